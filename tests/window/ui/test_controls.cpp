// The controls on the real window, driven by keyboard, mouse and focus
// changes: drop-down lists that take a choice only from their list, text
// boxes without a length limit, and the observation box's inner placement.
#include "harness/wait.h"
#include "harness/window.h"
#include "window/diag/linkview.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextDocument>
#include <QWheelEvent>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

using kp::Px;

namespace {

// Shows the window and makes it active, so that focus changes really happen.
void Activate(kp::FrmMain& f) {
    f.show();
    QApplication::setActiveWindow(&f);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
}

// Whether `w` has the focus (a combo box through its text field), waiting for it a bounded time.
bool FocusIn(QWidget* w) {
    return kptest::WaitUntil([w] {
        QWidget* focus = QApplication::focusWidget();
        return focus == w || (focus && focus->parentWidget() == w && qobject_cast<QComboBox*>(w));
    });
}

// Tab from the control before `w` in the focus order, so that `w` is entered as a user enters it.
void TabInto(kp::FrmMain& f, QWidget* w) {
    const std::vector<QWidget*> order = f.TabOrder();
    const auto at = std::find(order.begin(), order.end(), w);
    ASSERT_NE(at, order.end());
    QWidget* before = at == order.begin() ? order.back() : *(at - 1);
    before->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(FocusIn(before));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(FocusIn(w));
}

QWidget* NextInTabOrder(kp::FrmMain& f, QWidget* w) {
    const std::vector<QWidget*> order = f.TabOrder();
    const auto at = std::find(order.begin(), order.end(), w);
    return at + 1 == order.end() ? order.front() : *(at + 1);
}

class ComboListTest : public ::testing::Test {
protected:
    kptest::ProgramDir dir; // no comm.set: 9600 baud, no port selected
    kptest::Window w{dir.path()};
    kp::FrmMain& f = *w.f;

    kp::ComboBox* Combo(int n) const { return n == 1 ? f.Combo1 : f.Combo2; }
};

enum class Leave { Tab, ClickElsewhere };

// Text in the box, shown at start-up or typed, is never a choice: leaving the
// box selects no item and raises nothing.
TEST(ComboList, TextInTheBoxSelectsNothingWhenTheFocusLeaves) {
    struct Case {
        const char* name;
        int combo;
        int preselect;     // picked by the logic first; -1: left as start-up left it
        const char* typed; // nullptr: the box is only passed through
        Leave leave;
    };
    const Case cases[] = {
        {"port shown at start-up, tabbed through", 1, -1, nullptr, Leave::Tab},
        {"port shown at start-up, left by a click", 1, -1, nullptr, Leave::ClickElsewhere},
        {"port typed, left by Tab", 1, -1, "COM5", Leave::Tab},
        {"port typed, left by a click", 1, -1, "COM5", Leave::ClickElsewhere},
        {"port typed over a selection", 1, 2, "COM5", Leave::Tab},
        {"port typed that equals the selection", 1, 2, "COM3", Leave::ClickElsewhere},
        {"rate typed, left by Tab", 2, -1, "14400", Leave::Tab},
        {"rate typed, left by a click", 2, -1, "4800", Leave::ClickElsewhere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kptest::ProgramDir dir;
        kptest::Window w(dir.path()); // each case on a window as start-up left it
        kp::FrmMain& f = *w.f;
        ASSERT_NO_FATAL_FAILURE(Activate(f));
        kp::ComboBox* combo = c.combo == 1 ? f.Combo1 : f.Combo2;
        if (c.preselect >= 0) combo->SetListIndex(c.preselect);
        const int before = combo->ListIndex();
        const std::string shown = combo->Text();
        const int16_t commNum = f.st.CommNum;
        const bool portOpen = f.MSComm1.PortOpen();
        const size_t messages = w.messages.size();
        QSignalSpy clicks(combo, &kp::ComboBox::Click);

        ASSERT_NO_FATAL_FAILURE(TabInto(f, combo));
        if (c.typed) {
            QTest::keyClicks(combo->lineEdit(), c.typed); // entering by Tab selected all the text
            EXPECT_EQ(combo->Text(), c.typed);
            EXPECT_EQ(combo->ListIndex(), -1) << "typing drops the selection";
        }
        QWidget* next = c.leave == Leave::Tab ? NextInTabOrder(f, combo) : f.txtCommand;
        if (c.leave == Leave::Tab)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        else
            QTest::mouseClick(f.txtCommand, Qt::LeftButton);
        ASSERT_TRUE(FocusIn(next));

        EXPECT_EQ(combo->ListIndex(), c.typed ? -1 : before);
        EXPECT_EQ(combo->Text(), c.typed ? c.typed : shown);
        EXPECT_EQ(clicks.count(), 0);
        EXPECT_EQ(f.st.CommNum, commNum);
        EXPECT_EQ(f.MSComm1.PortOpen(), portOpen);
        EXPECT_EQ(w.messages.size(), messages);
    }
}

// Start-up finds no item for the saved rate and leaves "19200" in the box;
// tabbing through it does not make it the rate a save writes.
TEST(ComboList, RateTextTabbedThroughIsNotSaved) {
    kptest::ProgramDir dir;
    dir.WriteCommSet("3,1200\r\n");
    kptest::Window w(dir.path());
    kp::FrmMain& f = *w.f;
    ASSERT_EQ(f.Combo1->ListIndex(), 2);
    ASSERT_EQ(f.Combo2->ListIndex(), -1);
    ASSERT_EQ(f.Combo2->Text(), "19200");
    ASSERT_NO_FATAL_FAILURE(Activate(f));

    ASSERT_NO_FATAL_FAILURE(TabInto(f, f.Combo2));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(FocusIn(f.cmdCom));
    EXPECT_EQ(f.Combo2->ListIndex(), -1);

    QTest::keyClick(f.cmdCom, Qt::Key_Space);
    ASSERT_TRUE(kptest::WaitUntil([&] { return !w.messages.empty(); }));
    EXPECT_EQ(w.LastMessage(), "串口设置保存成功");
    EXPECT_EQ(dir.ReadCommSet(), "3,4800\r\n"); // no item selected: the first item's rate
}

// The wheel over a closed list, on the box or on its text field, picks nothing.
TEST_F(ComboListTest, WheelOverTheClosedListPicksNothing) {
    f.Combo1->SetListIndex(2);
    ASSERT_NO_FATAL_FAILURE(Activate(f));
    struct Case {
        const char* name;
        int combo;
        bool onTextField;
    };
    const Case cases[] = {
        {"port list", 1, false},
        {"port list's text field", 1, true},
        {"rate list", 2, false},
        {"rate list's text field", 2, true},
    };
    for (const Case& c : cases) {
        for (const int delta : {-120, 120}) {
            SCOPED_TRACE(std::string(c.name) + (delta < 0 ? " down" : " up"));
            kp::ComboBox* combo = Combo(c.combo);
            QWidget* target = c.onTextField ? static_cast<QWidget*>(combo->lineEdit()) : combo;
            const int before = combo->ListIndex();
            ASSERT_GE(before, 1); // both directions have an item to move to
            const std::string shown = combo->Text();
            const int16_t commNum = f.st.CommNum;
            QSignalSpy clicks(combo, &kp::ComboBox::Click);

            const QPointF at = QRectF(target->rect()).center();
            QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(target, &wheel);

            EXPECT_EQ(combo->ListIndex(), before);
            EXPECT_EQ(combo->Text(), shown);
            EXPECT_EQ(clicks.count(), 0);
            EXPECT_EQ(f.st.CommNum, commNum);
        }
    }
}

enum class Pick { Mouse, Keyboard, Logic };

// A choice from the open list, by mouse or keyboard, or a selection by the
// logic, selects the item and raises Click once; leaving the box afterwards
// raises nothing more.
TEST_F(ComboListTest, PickFromTheListSelectsAndClicksOnce) {
    struct Case {
        const char* name;
        int combo;
        Pick pick;
        int row;
        const char* text;
        int16_t commNum; // the port the action selects; 0: the rate list runs nothing
    };
    const Case cases[] = {
        {"port by mouse", 1, Pick::Mouse, 5, "COM6", 6},
        {"port by keyboard", 1, Pick::Keyboard, 7, "COM8", 8},
        {"port by the logic", 1, Pick::Logic, 10, "COM11", 11},
        {"rate by mouse", 2, Pick::Mouse, 3, "19200", 0},
        {"rate by keyboard", 2, Pick::Keyboard, 2, "14400", 0},
        {"rate by the logic", 2, Pick::Logic, 0, "4800", 0},
    };
    ASSERT_NO_FATAL_FAILURE(Activate(f));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kp::ComboBox* combo = Combo(c.combo);
        const int16_t commNum = f.st.CommNum;
        QSignalSpy clicks(combo, &kp::ComboBox::Click);
        QAbstractItemView* list = combo->view();

        if (c.pick == Pick::Logic) {
            combo->SetListIndex(c.row);
        } else {
            ASSERT_NO_FATAL_FAILURE(TabInto(f, combo));
            if (c.pick == Pick::Mouse)
                combo->showPopup();
            else
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_F4);
            ASSERT_TRUE(kptest::WaitUntil([&] { return list->isVisible(); }));
            const QModelIndex item = list->model()->index(c.row, 0);
            if (c.pick == Pick::Mouse) {
                list->scrollTo(item);
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(item).center());
            } else {
                for (int step = 0; step < 20 && list->currentIndex().row() != c.row; ++step)
                    QTest::keyClick(list, list->currentIndex().row() < c.row ? Qt::Key_Down : Qt::Key_Up);
                ASSERT_EQ(list->currentIndex().row(), c.row);
                QTest::keyClick(list, Qt::Key_Return);
            }
            ASSERT_TRUE(kptest::WaitUntil([&] { return !list->isVisible(); }));
        }

        EXPECT_EQ(combo->ListIndex(), c.row);
        EXPECT_EQ(combo->Text(), c.text);
        EXPECT_EQ(clicks.count(), 1);
        EXPECT_EQ(f.st.CommNum, c.commNum ? c.commNum : commNum);

        // Leaving the box is no second choice.
        combo->lineEdit()->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(FocusIn(combo));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(FocusIn(NextInTabOrder(f, combo)));
        EXPECT_EQ(combo->ListIndex(), c.row);
        EXPECT_EQ(clicks.count(), 1);
    }
}

QString LongText(int length) {
    QString text;
    text.reserve(length);
    for (int i = 0; i < length; ++i)
        text.append(QChar('0' + i % 10));
    return text;
}

// Text boxes keep texts past QLineEdit's usual 32767 characters, set or typed.
TEST(TextBoxLength, KeepsTextsLongerThan32767Characters) {
    kptest::ProgramDir dir;
    kptest::Window w(dir.path());
    kp::FrmMain& f = *w.f;
    const std::string text = LongText(40000).toStdString();
    const QList<kp::TextBox*> boxes = f.findChildren<kp::TextBox*>();
    ASSERT_FALSE(boxes.empty());
    for (kp::TextBox* box : boxes) {
        box->SetText(text);
        EXPECT_EQ(box->Text().size(), text.size());
        EXPECT_TRUE(box->Text() == text);
    }

    ASSERT_NO_FATAL_FAILURE(Activate(f));
    f.txtCommand->SetText(LongText(39995).toStdString());
    f.txtCommand->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(FocusIn(f.txtCommand));
    QTest::keyClick(f.txtCommand, Qt::Key_End);
    QTest::keyClicks(f.txtCommand, "56789");
    EXPECT_EQ(f.txtCommand->Text().size(), text.size());
    EXPECT_TRUE(f.txtCommand->Text() == text);
}

// The reply box takes the logic's texts in place and lays them out when it
// is painted: each shows whole and from its start, wherever the person had
// clicked or scrolled; none is an edit that Ctrl+Z would bring back; texts
// that follow one another between two paints go into the document once; and
// a person who reaches the box finds the last text set.
TEST(ReplyBox, ShowsEachTextFromItsStart) {
    kptest::ProgramDir dir;
    kptest::Window w(dir.path());
    kp::FrmMain& f = *w.f;
    ASSERT_NO_FATAL_FAILURE(Activate(f));
    kp::TextArea* box = f.txtState;
    const auto inDocument = [box](const std::string& t) {
        return kptest::WaitUntil([&] { return box->toPlainText().toStdString() == t; });
    };
    const std::string lines = " 01 03 06\n 04 D2\n 00 FA\n 02 58\n B1 2C\n" + LongText(3000).toStdString();
    const std::string texts[] = {lines, "", " 01 83 02 C0 F1", lines, " 01 03 06 04 D2 00 FA 02 58 B1 2C"};
    for (const std::string& t : texts) {
        SCOPED_TRACE(t.substr(0, 20));
        box->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(FocusIn(box));
        QTest::keyClick(box, Qt::Key_End, Qt::ControlModifier); // the cursor at the end, scrolled there
        f.Picture2->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(FocusIn(f.Picture2));
        QSignalSpy changes(box->document(), &QTextDocument::contentsChange);
        box->SetText("");
        box->SetText(t);
        EXPECT_TRUE(box->Text() == t);
        ASSERT_TRUE(inDocument(t));
        EXPECT_EQ(changes.count(), 1);
        EXPECT_EQ(box->textCursor().position(), 0);
        EXPECT_EQ(box->verticalScrollBar()->value(), 0);
        EXPECT_FALSE(box->document()->isUndoAvailable());
    }
    // Typed at once after a text was set: typed into that text, and it undoes.
    box->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(FocusIn(box));
    box->SetText(" 01 06 00 00");
    QTest::keyClicks(box, "ab");
    EXPECT_EQ(box->Text(), "ab 01 06 00 00");
    QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(box->Text(), " 01 06 00 00");
}

// The observation box places its children from the inner edge of its border.
// A text that shows whole is drawn from a cached layout, pixel for pixel as
// the document draws it, and goes into the document once it has stood for a
// while; a text that does not fit goes into the document before the paint,
// and so does every text while the box is being edited.
TEST(ReplyBox, DrawsTextsThatFitFromACachedLayoutAsTheDocumentWould) {
    kptest::ProgramDir dir;
    kptest::Window w(dir.path());
    kp::FrmMain& f = *w.f;
    ASSERT_NO_FATAL_FAILURE(Activate(f));
    kp::TextArea* box = f.txtState;
    f.Picture2->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(FocusIn(f.Picture2));
    const std::string texts[] = {" 01 03 06 04 D2 09 2E 11 A8 1C 7F", "", " 01 83 02 C0 F1",
                                 LongText(150).toStdString()};
    for (const std::string& t : texts) {
        SCOPED_TRACE(t);
        box->SetText(t);
        ASSERT_TRUE(box->DrawnFromCache());
        QSignalSpy changes(box->document(), &QTextDocument::contentsChange);
        const QImage cached = box->viewport()->grab().toImage();
        EXPECT_EQ(changes.count(), 0) << "painted without the document";
        EXPECT_TRUE(box->Text() == t);
        box->ApplyText();
        EXPECT_FALSE(box->DrawnFromCache());
        EXPECT_TRUE(box->toPlainText().toStdString() == t);
        EXPECT_EQ(cached, box->viewport()->grab().toImage());
    }
    // Stood for a while: in the document too.
    box->SetText(" 01 03 06");
    EXPECT_TRUE(box->DrawnFromCache());
    ASSERT_TRUE(kptest::WaitUntil([&] { return box->toPlainText() == " 01 03 06"; }));
    EXPECT_FALSE(box->DrawnFromCache());

    // More lines than the box shows: laid out by the document before the paint.
    const std::string lines = " 01\n 03\n 06\n 04\n D2";
    box->SetText(lines);
    EXPECT_FALSE(box->DrawnFromCache());
    box->BeforePaint();
    EXPECT_TRUE(box->toPlainText().toStdString() == lines);
    // While the box is being edited its document shows every text.
    box->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(FocusIn(box));
    box->SetText(" 01 03 06");
    EXPECT_FALSE(box->DrawnFromCache());
}

// Every caption of the window drawn from its cached layout looks as QLabel
// draws it: each beside a QLabel of the same text, font, palette, alignment
// and size; also after its text changed (a counter, the result line).
TEST(CachedLabel, EveryCaptionLooksAsQLabelDrawsIt) {
    kptest::ProgramDir dir;
    kptest::Window w(dir.path());
    kp::FrmMain& f = *w.f;
    ASSERT_NO_FATAL_FAILURE(Activate(f));
    const auto same = [](kp::Label* label) {
        QLabel twin;
        twin.setTextFormat(Qt::PlainText);
        twin.setText(label->text());
        twin.setFont(label->font());
        twin.setPalette(label->palette());
        twin.setAutoFillBackground(label->autoFillBackground());
        twin.setBackgroundRole(label->backgroundRole());
        twin.setForegroundRole(label->foregroundRole());
        twin.setAlignment(label->alignment());
        twin.setFrameStyle(label->frameStyle());
        twin.resize(label->size());
        twin.setEnabled(label->isEnabled());
        // As pixels: the two may come in different formats.
        const QImage a = label->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage b = twin.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        return a == b;
    };
    int cached = 0;
    for (kp::Label* label : f.findChildren<kp::Label*>()) {
        if (!label->DrawnFromCache()) continue;
        ++cached;
        EXPECT_TRUE(same(label)) << label->Caption();
    }
    EXPECT_GT(cached, 20);
    for (const char* text : {"12345", "正常 13.2 ms", "应答 998/1000  超时 2  CRC错 0  异常 0", "1"}) {
        f.linkView->lblResult->SetCaption(text);
        ASSERT_TRUE(f.linkView->lblResult->DrawnFromCache());
        EXPECT_TRUE(same(f.linkView->lblResult)) << text;
        f.lblCounter->SetCaption(text);
        EXPECT_TRUE(same(f.lblCounter)) << text;
    }
}

TEST(PictureShowLayout, ChildrenArePlacedFromInsideTheBorder) {
    kptest::ProgramDir dir;
    kptest::Window w(dir.path());
    kp::FrmMain& f = *w.f;
    struct Row {
        const char* name;
        QWidget* child;
        int l, t, wd, ht;
    };
    const Row rows[] = {
        {"lblDanWei(2)", f.lblDanWei(2), 240, 720, 1455, 495},
        {"txtValue(0)", f.txtValue(0), 1920, 600, 2895, 780},
        {"lblDanWei(0)", f.lblDanWei(0), 5040, 960, 735, 495},
        {"lblDanWei(1)", f.lblDanWei(1), 240, 2160, 1455, 495},
        {"txtValue(1)", f.txtValue(1), 1920, 1800, 2895, 780},
        {"lblDanWei(5)", f.lblDanWei(5), 240, 3480, 1695, 615},
        {"txtValue(2)", f.txtValue(2), 1920, 3360, 2895, 780},
        {"lblDanWei(3)", f.lblDanWei(3), 6240, 4680, 495, 495},
        {"lblDanWei(10)", f.lblDanWei(10), 6120, 4800, 495, 495},
        {"lblDanWei(4)", f.lblDanWei(4), 6240, 6000, 495, 495},
        {"lblDanWei(7)", f.lblDanWei(7), 360, 7080, 2535, 735},
        {"txtValue(3)", f.txtValue(3), 3120, 6960, 2895, 780},
    };
    const QPoint inner = f.PictureShow->contentsRect().topLeft();
    ASSERT_EQ(inner, QPoint(1, 1)); // the single-line border
    const QList<QWidget*> children = f.PictureShow->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    EXPECT_EQ(children.size(), static_cast<qsizetype>(std::size(rows)));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_NE(r.child, nullptr);
        EXPECT_EQ(r.child->parentWidget(), f.PictureShow);
        EXPECT_EQ(r.child->geometry(), QRect(inner + QPoint(Px(r.l), Px(r.t)), QSize(Px(r.wd), Px(r.ht))));
    }
}

} // namespace

// The value boxes draw their text themselves while they are not edited; they
// must show what QLineEdit shows when it draws them (read-only, so without a
// cursor), in the colour the logic set, also one set while it was edited.
TEST(FlatValueBox, ShowsWhatQLineEditShows) {
    kptest::ProgramDir dir;
    kptest::Window w{dir.path()};
    kp::FrmMain& f = *w.f;
    Activate(f);
    kp::TextBox* box = f.txtValue(0);
    box->setReadOnly(true);
    const auto colourShown = [box](const QImage& shot, const QColor& colour) {
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixelColor(x, y) == colour) return true;
        return false;
    };
    struct Case {
        const char* text;
        QColor colour;
        bool setWhileEdited;
    };
    const Case cases[] = {{"0", Qt::black, false},    {"1234", QColor(255, 0, 0), false},
                          {"-12.5", Qt::black, true}, {"65535", QColor(255, 0, 0), true},
                          {"1.5", Qt::black, false},  {"12345678901234567890", Qt::black, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        box->SetText(c.text);
        if (c.setWhileEdited) {
            box->setFocus(Qt::OtherFocusReason);
            ASSERT_TRUE(FocusIn(box));
        }
        box->SetForeColor(c.colour);
        EXPECT_EQ(box->ForeColor(), c.colour);
        f.txtStationID->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(FocusIn(f.txtStationID));
        const QImage cached = box->grab().toImage();
        box->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(FocusIn(box));
        const QImage byQLineEdit = box->grab().toImage();
        EXPECT_EQ(cached, byQLineEdit);
        EXPECT_TRUE(colourShown(cached, c.colour));
    }
}
