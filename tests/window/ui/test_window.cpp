// The main window against its tables: every control's kind, container, text,
// position and size; fonts, colours, tooltips, arrays, lamps and focus order.
#include "harness/window.h"

#include <QApplication>
#include <QFontInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using kp::Px;

namespace {

std::string TextOf(QWidget* w) {
    if (auto* t = qobject_cast<QLineEdit*>(w)) return t->text().toStdString();
    if (auto* t = qobject_cast<QPlainTextEdit*>(w)) return t->toPlainText().toStdString();
    if (auto* t = qobject_cast<QLabel*>(w)) return t->text().toStdString();
    if (auto* t = qobject_cast<QAbstractButton*>(w)) return t->text().toStdString();
    if (auto* t = qobject_cast<QGroupBox*>(w)) return t->title().toStdString();
    if (auto* t = qobject_cast<QComboBox*>(w)) return t->currentText().toStdString();
    return "";
}

class WindowTest : public ::testing::Test {
protected:
    kptest::ProgramDir dir; // no comm.set: 9600 baud, no port
    kptest::Window w{dir.path()};
};

TEST_F(WindowTest, ControlsMatchTheLayoutTables) {
    kp::FrmMain& f = *w.f;
    struct Row {
        const char* name;
        QWidget* control;
        const char* kind;
        QWidget* container;
        const char* text;
        int l, t, wd, ht;
    };
    const Row rows[] = {
        {"Frame10", f.Frame10, "kp::GroupFrame", &f, "MODBUS设置", 120, 120, 6135, 735},
        {"Frame2", f.Frame2, "kp::GroupFrame", &f, "观察窗", 120, 960, 6135, 5415},
        {"Frame11", f.Frame11, "kp::GroupFrame", &f, "数据查询操作", 120, 6600, 13575, 1215},
        {"Frame1", f.Frame1, "kp::GroupFrame", &f, "二次开发命令观察窗口", 120, 7920, 13575, 1335},
        {"Frame5", f.Frame5, "kp::GroupFrame", &f, "串口设置", 6360, 120, 7275, 900},
        {"Frame6", f.Frame6, "kp::GroupFrame", &f, "运行状态指示", 6360, 1080, 7335, 615},
        {"Frame7", f.Frame7, "kp::GroupFrame", &f, "参数", 6360, 1800, 7335, 3375},
        {"Frame12", f.Frame12, "kp::GroupFrame", &f, "设备地址修改操作", 6360, 5280, 7335, 1095},
        {"Label4", f.Label4, "kp::Label", &f, nullptr, 120, 9480, 12375, 255},
        {"Label8(0)", f.Label8(0), "kp::Label", f.Frame10, "设备地址", 120, 360, 855, 255},
        {"txtStationID", f.txtStationID, "kp::TextBox", f.Frame10, "1", 840, 360, 495, 270},
        {"Label8(3)", f.Label8(3), "kp::Label", f.Frame10, "功 能 码", 1560, 360, 855, 255},
        {"txtFunID", f.txtFunID, "kp::TextBox", f.Frame10, "3", 2280, 360, 495, 270},
        {"Label8(1)", f.Label8(1), "kp::Label", f.Frame10, "超始地址", 2880, 360, 855, 255},
        {"txtStartID", f.txtStartID, "kp::TextBox", f.Frame10, "0", 3600, 360, 495, 270},
        {"Label8(2)", f.Label8(2), "kp::Label", f.Frame10, "数据长度", 4320, 360, 735, 255},
        {"txtDataLength", f.txtDataLength, "kp::TextBox", f.Frame10, "3", 5040, 360, 495, 270},
        {"PictureShow", f.PictureShow, "kp::PictureBox", f.Frame2, nullptr, 120, 240, 5895, 5055},
        {"lblDanWei(2)", f.lblDanWei(2), "kp::Label", f.PictureShow, "光 照 度", 240, 720, 1455, 495},
        {"txtValue(0)", f.txtValue(0), "kp::TextBox", f.PictureShow, "0", 1920, 600, 2895, 780},
        {"lblDanWei(0)", f.lblDanWei(0), "kp::Label", f.PictureShow, "LX", 5040, 960, 735, 495},
        {"lblDanWei(1)", f.lblDanWei(1), "kp::Label", f.PictureShow, "温     度", 240, 2160, 1455, 495},
        {"txtValue(1)", f.txtValue(1), "kp::TextBox", f.PictureShow, "0", 1920, 1800, 2895, 780},
        {"lblDanWei(5)", f.lblDanWei(5), "kp::Label", f.PictureShow, "湿     度", 240, 3480, 1695, 615},
        {"txtValue(2)", f.txtValue(2), "kp::TextBox", f.PictureShow, "0", 1920, 3360, 2895, 780},
        {"lblDanWei(3)", f.lblDanWei(3), "kp::Label", f.PictureShow, "℃", 6240, 4680, 495, 495},
        {"lblDanWei(10)", f.lblDanWei(10), "kp::Label", f.PictureShow, "", 6120, 4800, 495, 495},
        {"lblDanWei(4)", f.lblDanWei(4), "kp::Label", f.PictureShow, "", 6240, 6000, 495, 495},
        {"lblDanWei(7)", f.lblDanWei(7), "kp::Label", f.PictureShow, "气     压", 360, 7080, 2535, 735},
        {"txtValue(3)", f.txtValue(3), "kp::TextBox", f.PictureShow, "0", 3120, 6960, 2895, 780},
        {"Label8(4)", f.Label8(4), "kp::Label", f.Frame11, "定时时长(ms)", 960, 480, 1215, 255},
        {"txtTimerSet", f.txtTimerSet, "kp::TextBox", f.Frame11, "1000", 2400, 480, 615, 270},
        {"comDoOnce", f.comDoOnce, "kp::Button", f.Frame11, "单次", 3240, 360, 1680, 600},
        {"cmdOneM", f.cmdOneM, "kp::Button", f.Frame11, "循环", 5280, 360, 1920, 600},
        {"cmdStopOnce", f.cmdStopOnce, "kp::Button", f.Frame11, "停止", 7440, 360, 1800, 600},
        {"Label1", f.Label1, "kp::Label", f.Frame1, "发送命令:", 120, 240, 855, 255},
        {"txtCommand", f.txtCommand, "kp::TextBox", f.Frame1, "", 960, 240, 4575, 315},
        {"Label7", f.Label7, "kp::Label", f.Frame1, "接收命令:", 120, 600, 855, 255},
        {"txtState", f.txtState, "kp::TextArea", f.Frame1, "", 960, 600, 12375, 615},
        {"Label3", f.Label3, "kp::Label", f.Frame5, "串口号", 120, 240, 615, 255},
        {"Combo1", f.Combo1, "kp::ComboBox", f.Frame5, "COM4", 720, 240, 1095, 300},
        {"Label5(2)", f.Label5(2), "kp::Label", f.Frame5, "波特率", 2040, 240, 615, 255},
        {"Combo2", f.Combo2, "kp::ComboBox", f.Frame5, "9600", 2640, 240, 1095, 300},
        {"cmdCom", f.cmdCom, "kp::Button", f.Frame5, "保存设置", 5400, 240, 1095, 495},
        {"Picture2", f.Picture2, "kp::PictureBox", f.Frame6, nullptr, 120, 240, 900, 255},
        {"lblErrCounter", f.lblErrCounter, "kp::Label", f.Frame6, "0", 1200, 240, 855, 255},
        {"lblCounter", f.lblCounter, "kp::Label", f.Frame6, "0", 2280, 240, 735, 255},
        {"imgNotConnected", f.imgNotConnected, "kp::Image", f.Picture2, nullptr, 360, 0, 225, 240},
        {"ImgYellow", f.ImgYellow, "kp::Image", f.Picture2, nullptr, 360, 0, 240, 240},
        {"imgConnected", f.imgConnected, "kp::Image", f.Picture2, nullptr, 360, 0, 240, 240},
        {"Label2(7)", f.Label2(7), "kp::Label", f.Frame12, "将地址       改为", 120, 360, 1575, 255},
        {"txtSetID(0)", f.txtSetID(0), "kp::TextBox", f.Frame12, "1", 720, 360, 435, 270},
        {"txtSetID(1)", f.txtSetID(1), "kp::TextBox", f.Frame12, "1", 2040, 360, 555, 270},
        {"cmdChangeID", f.cmdChangeID, "kp::Button", f.Frame12, "执行", 3000, 240, 1215, 495},
        {"cmdReadAdd", f.cmdReadAdd, "kp::Button", f.Frame12, "读地址", 4800, 240, 1215, 495},
        {"Label2(13)", f.Label2(13), "kp::Label", f.Frame12, "地址值范围为：1-249", 120, 720, 1815, 255},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_NE(r.control, nullptr);
        EXPECT_STREQ(r.control->metaObject()->className(), r.kind);
        EXPECT_EQ(r.control->parentWidget(), r.container);
        if (r.text) {
            EXPECT_EQ(TextOf(r.control), r.text);
        }
        EXPECT_EQ(r.control->geometry(), QRect(Px(r.l), Px(r.t), Px(r.wd), Px(r.ht)));
    }

    struct ParamRow {
        const char* name;
        int nameWidth, boxLeft, boxWidth;
        const char* value;
        const char* write;
        int hint;
        const char* hintText;
        int hintWidth;
    };
    const ParamRow params[6] = {
        {"光照缩放系数", 1215, 1320, 855, "1.0000", "写入", 1, "值范围为：0.2000-5.0000", 2175},
        {"通讯方式", 1095, 1320, 855, "0.00", "设置", 3, "值范围为：1-查询方式  2-主动上传", 2895},
        {"主动上传定时间隔", 1575, 1680, 495, "1", "设置", 6, "值范围为：1-65000", 1695},
        {"光照度校正", 1575, 1680, 495, "1", "设置", 0, "值范围为：1-2000，默认为1000", 2655},
        {"温度值校正", 1575, 1680, 495, "1", "设置", 2, "值范围为：1-2000，默认为1000", 2655},
        {"湿度值", 1575, 1680, 495, "1", "设置", 4, "值范围为：1-2000，默认为1000", 2655},
    };
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const ParamRow& p = params[i];
        const int top = 360 + 480 * i, buttonTop = 240 + 480 * i;
        EXPECT_EQ(TextOf(f.lblsetValue(i)), p.name);
        EXPECT_EQ(f.lblsetValue(i)->geometry(), QRect(Px(120), Px(top), Px(p.nameWidth), Px(255)));
        EXPECT_EQ(TextOf(f.txtsetValue(i)), p.value);
        EXPECT_EQ(f.txtsetValue(i)->geometry(), QRect(Px(p.boxLeft), Px(top), Px(p.boxWidth), Px(270)));
        EXPECT_EQ(f.txtsetValue(i)->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
        EXPECT_EQ(TextOf(f.cmdREAD(i)), "读出");
        EXPECT_EQ(f.cmdREAD(i)->geometry(), QRect(Px(2280), Px(buttonTop), Px(855), Px(375)));
        EXPECT_EQ(TextOf(f.cmdSet(i)), p.write);
        EXPECT_EQ(f.cmdSet(i)->geometry(), QRect(Px(3240), Px(buttonTop), Px(855), Px(375)));
        ASSERT_NE(f.Label2(p.hint), nullptr);
        EXPECT_EQ(TextOf(f.Label2(p.hint)), p.hintText);
        EXPECT_EQ(f.Label2(p.hint)->geometry(), QRect(Px(4200), Px(top), Px(p.hintWidth), Px(255)));
        EXPECT_EQ(f.Label2(p.hint)->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    }
}

TEST_F(WindowTest, ArraysKeepTheirIndexGaps) {
    const auto keys = [](const auto& array) {
        std::vector<int> k;
        for (const auto& [index, member] : array.Members())
            k.push_back(index);
        return k;
    };
    EXPECT_EQ(keys(w->Label2), (std::vector<int>{0, 1, 2, 3, 4, 6, 7, 13}));
    EXPECT_EQ(keys(w->lblDanWei), (std::vector<int>{0, 1, 2, 3, 4, 5, 7, 10}));
    EXPECT_EQ(keys(w->Label8), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(keys(w->txtValue), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(keys(w->Label5), (std::vector<int>{2}));
    EXPECT_EQ(w->Label2(5), nullptr);
}

TEST_F(WindowTest, WindowLooksAndFonts) {
    kp::FrmMain& f = *w.f;
    EXPECT_EQ(f.size(), QSize(919, 653)); // 13785 x 9795 twips
    EXPECT_TRUE(f.windowTitle().startsWith("KP7316光照度传感器工具软件-"));
    EXPECT_TRUE(f.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(f.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(f.palette().color(QPalette::Window), QColor(224, 224, 224));
    EXPECT_EQ(f.lblErrCounter->toolTip(), "误码率");
    EXPECT_EQ(f.lblCounter->toolTip(), "测试统计");
    for (QWidget* lamp : {static_cast<QWidget*>(f.imgNotConnected), static_cast<QWidget*>(f.ImgYellow),
                          static_cast<QWidget*>(f.imgConnected)})
        EXPECT_EQ(lamp->toolTip(), "数据采集通讯状态指示");

    for (int i = 0; i < 4; ++i) {
        const QFont font = f.txtValue(i)->font();
        EXPECT_DOUBLE_EQ(font.pointSizeF(), 36);
        EXPECT_FALSE(font.bold());
        EXPECT_TRUE(f.txtValue(i)->alignment() & Qt::AlignHCenter);
        // A Song-style CJK face stands in for 宋体.
        EXPECT_TRUE(QFontInfo(font).family().contains("Ming") || QFontInfo(font).family().contains("Sun"))
            << QFontInfo(font).family().toStdString();
    }
    for (QWidget* b : {static_cast<QWidget*>(f.comDoOnce), static_cast<QWidget*>(f.cmdOneM),
                       static_cast<QWidget*>(f.cmdStopOnce)}) {
        EXPECT_DOUBLE_EQ(b->font().pointSizeF(), 14.25);
        EXPECT_TRUE(b->font().bold());
    }
    for (const auto& [index, label] : f.lblDanWei.Members()) {
        SCOPED_TRACE(index);
        EXPECT_DOUBLE_EQ(label->font().pointSizeF(), 18);
        EXPECT_EQ(label->font().weight(), QFont::Light);
        EXPECT_FALSE(label->autoFillBackground()); // transparent
        const QColor fore = label->palette().color(QPalette::WindowText);
        const bool red = index == 0 || index == 3 || index == 4 || index == 10;
        EXPECT_EQ(fore, red ? QColor(255, 0, 0) : QColor(Qt::black));
    }
    // Outside PictureShow, and so never seen.
    const QRect inside = f.PictureShow->rect();
    for (QWidget* hidden : {static_cast<QWidget*>(f.txtValue(3)), static_cast<QWidget*>(f.lblDanWei(3)),
                            static_cast<QWidget*>(f.lblDanWei(4)), static_cast<QWidget*>(f.lblDanWei(7)),
                            static_cast<QWidget*>(f.lblDanWei(10))})
        EXPECT_FALSE(inside.intersects(hidden->geometry())) << hidden->geometry().x();
    for (QWidget* seen : {static_cast<QWidget*>(f.txtValue(0)), static_cast<QWidget*>(f.txtValue(2)),
                          static_cast<QWidget*>(f.lblDanWei(0))})
        EXPECT_TRUE(inside.contains(seen->geometry()));
    // The address boxes lie over the sentence label.
    const QObjectList& kids = f.Frame12->children();
    EXPECT_GT(kids.indexOf(f.txtSetID(0)), kids.indexOf(f.Label2(7)));
}

// The lamp in front is the one that is seen, and the three look different.
TEST_F(WindowTest, LampsStackAndAreToldApart) {
    kp::FrmMain& f = *w.f;
    const auto seen = [&f] {
        const QImage shot = f.Picture2->grab().toImage();
        const QColor c = shot.pixelColor(f.imgConnected->geometry().center());
        if (c.red() > 150 && c.green() > 150 && c.blue() < 120) return std::string("yellow");
        if (c.red() > 150 && c.green() < 100) return std::string("red");
        if (c.green() > 150 && c.red() < 100) return std::string("green");
        return std::string("unknown");
    };
    EXPECT_EQ(kptest::FrontLamp(f), "red");
    EXPECT_EQ(seen(), "red");
    f.ImgYellow->ZOrderFront();
    EXPECT_EQ(kptest::FrontLamp(f), "yellow");
    EXPECT_EQ(seen(), "yellow");
    f.imgConnected->ZOrderFront();
    EXPECT_EQ(kptest::FrontLamp(f), "green");
    EXPECT_EQ(seen(), "green");
    f.imgNotConnected->ZOrderFront();
    EXPECT_EQ(seen(), "red");
}

TEST_F(WindowTest, TabMovesThroughTheFocusOrderAndWraps) {
    kp::FrmMain& f = *w.f;
    f.show();
    QApplication::setActiveWindow(&f);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    const std::vector<QWidget*> order = f.TabOrder();
    ASSERT_EQ(order.size(), 41u);
    EXPECT_EQ(QApplication::focusWidget(), order.front());
    const auto owner = [](QWidget* w) -> QWidget* {
        if (w && qobject_cast<QComboBox*>(w->parentWidget()))
            return w->parentWidget(); // a combo's text field
        return w;
    };
    for (size_t i = 1; i <= order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(owner(QApplication::focusWidget()), order[i % order.size()]) << "step " << i;
    }
}

TEST_F(WindowTest, TypedPortTextSelectsNothingAndRunsNothing) {
    kp::FrmMain& f = *w.f;
    w.f->Combo1->SetListIndex(2); // no device behind COM3 here: the port stays closed
    ASSERT_EQ(f.Combo1->ListIndex(), 2);
    const int16_t commNum = f.st.CommNum;
    f.Combo1->lineEdit()->selectAll();
    QTest::keyClicks(f.Combo1->lineEdit(), "COM7");
    QTest::keyClick(f.Combo1->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(f.Combo1->ListIndex(), -1);
    EXPECT_EQ(f.Combo1->Text(), "COM7");
    EXPECT_EQ(f.st.CommNum, commNum) << "typing must not run the port-selection action";
    EXPECT_TRUE(w.messages.empty());
    // A pick from the list runs it.
    emit f.Combo1->activated(6);
    EXPECT_EQ(f.Combo1->ListIndex(), 6);
    EXPECT_EQ(f.st.CommNum, 7);
    EXPECT_EQ(f.Combo1->ListText(16), "");
}

TEST_F(WindowTest, WriteButtonsShareOneHandlerByIndex) {
    kp::FrmMain& f = *w.f;
    // With the port closed the write shows its frame but sends nothing: the Index shows in byte 3.
    f.txtsetValue(0)->SetText("1.0000");
    f.cmdSet(0)->click();
    EXPECT_EQ(f.txtCommand->Text(), "01 06 0A 04 27 10 D1 EF ");
    f.txtsetValue(2)->SetText("1000");
    f.cmdSet(2)->click();
    EXPECT_EQ(f.txtCommand->Text(), "01 06 0A 06 03 E8 6A AD ");
}

// The real box speaks the window's language and is closed here by a click.
TEST(MessageBox, RealBoxHasChineseOkButtonAndTitle) {
    kp::QtMessageBoxes boxes;
    std::string title, button;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle().toStdString();
        ASSERT_EQ(box->buttons().size(), 1);
        button = box->buttons().front()->text().toStdString();
        box->buttons().front()->click();
    });
    boxes.Show(nullptr, {"请选择端口"});
    EXPECT_EQ(title, kp::kProgramTitle);
    EXPECT_EQ(button, "确定");
}

} // namespace
