// The main window against its tables: every control's kind, container, text,
// position and size; fonts, colours, tooltips, arrays, lamps and focus order.
#include "harness/window.h"

#include <QApplication>
#include <QFontInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <set>

#include <gtest/gtest.h>

using kp::Px;

// Rectangles in failure messages as x,y width x height.
void PrintTo(const QRect& r, std::ostream* os) {
    *os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

namespace {

// Reads the text a user would see on a control, whatever its class. The casts are tried in turn
// and the first that fits answers, so kp::TextArea comes ahead of QPlainTextEdit to have its own
// Text() used. QAbstractButton covers push buttons, a group box gives its title and a combo box
// the text in its field. A class that is not listed gives an empty string, which is why the seed
// table marks picture boxes and lamps with nullptr rather than with a text.
std::string TextOf(QWidget* w) {
    if (auto* t = qobject_cast<QLineEdit*>(w)) return t->text().toStdString();
    if (auto* t = qobject_cast<kp::TextArea*>(w)) return t->Text();
    if (auto* t = qobject_cast<QPlainTextEdit*>(w)) return t->toPlainText().toStdString();
    if (auto* t = qobject_cast<QLabel*>(w)) return t->text().toStdString();
    if (auto* t = qobject_cast<QAbstractButton*>(w)) return t->text().toStdString();
    if (auto* t = qobject_cast<QGroupBox*>(w)) return t->title().toStdString();
    if (auto* t = qobject_cast<QComboBox*>(w)) return t->currentText().toStdString();
    return "";
}

// Builds a fresh program directory and main window for each test, so a test may move lamps, type
// text or change selections without affecting the next. The order of the two members matters: the
// window is built from dir.path(), and since members are destroyed in reverse order the window is
// gone before its directory.
class WindowTest : public ::testing::Test {
protected:
    kptest::ProgramDir dir; // no comm.set: 9600 baud, no port
    kptest::Window w{dir.path()};
};

// Where a container's children are placed from, and the area they are seen in:
// a PictureBox counts from inside its border, the other containers from their
// corner.
QPoint Origin(const QWidget* container) {
    // A default QPoint is (0,0), so for containers other than a PictureBox the seed position is
    // used unshifted.
    return qobject_cast<const kp::PictureBox*>(container) ? container->contentsRect().topLeft() : QPoint();
}

// Pairs with Origin: for a PictureBox both come from contentsRect(), so the area that children
// must lie in starts exactly where they are counted from.
QRect Inner(const QWidget* container) {
    return qobject_cast<const kp::PictureBox*>(container) ? container->contentsRect() : container->rect();
}

// Every control of the seed with its kind, container, text and place in
// twips; each lies inside its container, except the ones placed beyond
// PictureShow, which are never seen.
TEST_F(WindowTest, ControlsMatchTheSeedAndLieInsideTheirContainers) {
    kp::FrmMain& f = *w.f;
    struct Seed {
        // Names the row in failure messages through SCOPED_TRACE; it is not compared with anything
        // in the window.
        const char* name;
        QWidget* control;
        const char* kind;
        QWidget* container;
        const char* text; // nullptr: none to compare
        // Left, top, width and height in twips, converted by Px before they are compared with the
        // pixel geometry.
        int l, t, wd, ht;
    };
    // A row's position counts from its own container, not from the window. Array members are
    // listed by their index, and the indexes have gaps. A new control needs a row here to have its
    // kind, text and exact place checked; without one it is only checked for lying inside its
    // container, and only if that container appears in some row.
    const Seed seed[] = {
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
        {"lblsetValue(0)", f.lblsetValue(0), "kp::Label", f.Frame7, "光照缩放系数", 120, 360, 1215, 255},
        {"txtsetValue(0)", f.txtsetValue(0), "kp::TextBox", f.Frame7, "1.0000", 1320, 360, 855, 270},
        {"cmdREAD(0)", f.cmdREAD(0), "kp::Button", f.Frame7, "读出", 2280, 240, 855, 375},
        {"cmdSet(0)", f.cmdSet(0), "kp::Button", f.Frame7, "写入", 3240, 240, 855, 375},
        {"Label2(1)", f.Label2(1), "kp::Label", f.Frame7, "值范围为：0.2000-5.0000", 4200, 360, 2175, 255},
        {"lblsetValue(1)", f.lblsetValue(1), "kp::Label", f.Frame7, "通讯方式", 120, 840, 1095, 255},
        {"txtsetValue(1)", f.txtsetValue(1), "kp::TextBox", f.Frame7, "0.00", 1320, 840, 855, 270},
        {"cmdREAD(1)", f.cmdREAD(1), "kp::Button", f.Frame7, "读出", 2280, 720, 855, 375},
        {"cmdSet(1)", f.cmdSet(1), "kp::Button", f.Frame7, "设置", 3240, 720, 855, 375},
        {"Label2(3)", f.Label2(3), "kp::Label", f.Frame7, "值范围为：1-查询方式  2-主动上传", 4200, 840, 2895,
         255},
        {"lblsetValue(2)", f.lblsetValue(2), "kp::Label", f.Frame7, "主动上传定时间隔", 120, 1320, 1575, 255},
        {"txtsetValue(2)", f.txtsetValue(2), "kp::TextBox", f.Frame7, "1", 1680, 1320, 495, 270},
        {"cmdREAD(2)", f.cmdREAD(2), "kp::Button", f.Frame7, "读出", 2280, 1200, 855, 375},
        {"cmdSet(2)", f.cmdSet(2), "kp::Button", f.Frame7, "设置", 3240, 1200, 855, 375},
        {"Label2(6)", f.Label2(6), "kp::Label", f.Frame7, "值范围为：1-65000", 4200, 1320, 1695, 255},
        {"lblsetValue(3)", f.lblsetValue(3), "kp::Label", f.Frame7, "光照度校正", 120, 1800, 1575, 255},
        {"txtsetValue(3)", f.txtsetValue(3), "kp::TextBox", f.Frame7, "1", 1680, 1800, 495, 270},
        {"cmdREAD(3)", f.cmdREAD(3), "kp::Button", f.Frame7, "读出", 2280, 1680, 855, 375},
        {"cmdSet(3)", f.cmdSet(3), "kp::Button", f.Frame7, "设置", 3240, 1680, 855, 375},
        {"Label2(0)", f.Label2(0), "kp::Label", f.Frame7, "值范围为：1-2000，默认为1000", 4200, 1800, 2655,
         255},
        {"lblsetValue(4)", f.lblsetValue(4), "kp::Label", f.Frame7, "温度值校正", 120, 2280, 1575, 255},
        {"txtsetValue(4)", f.txtsetValue(4), "kp::TextBox", f.Frame7, "1", 1680, 2280, 495, 270},
        {"cmdREAD(4)", f.cmdREAD(4), "kp::Button", f.Frame7, "读出", 2280, 2160, 855, 375},
        {"cmdSet(4)", f.cmdSet(4), "kp::Button", f.Frame7, "设置", 3240, 2160, 855, 375},
        {"Label2(2)", f.Label2(2), "kp::Label", f.Frame7, "值范围为：1-2000，默认为1000", 4200, 2280, 2655,
         255},
        {"lblsetValue(5)", f.lblsetValue(5), "kp::Label", f.Frame7, "湿度值", 120, 2760, 1575, 255},
        {"txtsetValue(5)", f.txtsetValue(5), "kp::TextBox", f.Frame7, "1", 1680, 2760, 495, 270},
        {"cmdREAD(5)", f.cmdREAD(5), "kp::Button", f.Frame7, "读出", 2280, 2640, 855, 375},
        {"cmdSet(5)", f.cmdSet(5), "kp::Button", f.Frame7, "设置", 3240, 2640, 855, 375},
        {"Label2(4)", f.Label2(4), "kp::Label", f.Frame7, "值范围为：1-2000，默认为1000", 4200, 2760, 2655,
         255},
        {"Label2(7)", f.Label2(7), "kp::Label", f.Frame12, "将地址       改为", 120, 360, 1575, 255},
        {"txtSetID(0)", f.txtSetID(0), "kp::TextBox", f.Frame12, "1", 720, 360, 435, 270},
        {"txtSetID(1)", f.txtSetID(1), "kp::TextBox", f.Frame12, "1", 2040, 360, 555, 270},
        {"cmdChangeID", f.cmdChangeID, "kp::Button", f.Frame12, "执行", 3000, 240, 1215, 495},
        {"cmdReadAdd", f.cmdReadAdd, "kp::Button", f.Frame12, "读地址", 4800, 240, 1215, 495},
        {"Label2(13)", f.Label2(13), "kp::Label", f.Frame12, "地址值范围为：1-249", 120, 720, 1815, 255},
    };
    // Collected from the rows, so the second loop visits each container once however many controls
    // it holds.
    std::set<QWidget*> containers;
    for (const Seed& s : seed) {
        SCOPED_TRACE(s.name);
        // Stops the test before the pointer is used: an array asked for an index it does not have
        // gives nullptr, as Label2(5) does.
        ASSERT_NE(s.control, nullptr);
        containers.insert(s.container);
        // Compares the exact class name from the meta-object, so a plain QLabel where a kp::Label
        // is expected fails even though it would look much the same.
        EXPECT_STREQ(s.control->metaObject()->className(), s.kind);
        // An assertion rather than an expectation, because the geometry below is relative to the
        // parent and would mean nothing under a different one.
        ASSERT_EQ(s.control->parentWidget(), s.container);
        if (s.text) {
            EXPECT_EQ(TextOf(s.control), s.text);
        }
        // At 15 twips to the pixel, txtValue(0) at 1920,600 sized 2895 x 780 becomes 128,40 sized
        // 193 x 52, then moves right and down by the border of PictureShow. For a control in a
        // group frame the shift is zero: txtStationID at 840,360 is expected at 56,24.
        EXPECT_EQ(s.control->geometry(),
                  QRect(Px(s.l), Px(s.t), Px(s.wd), Px(s.ht)).translated(Origin(s.container)));
    }
    // Every control in these containers, also those not in the seed.
    const std::set<QWidget*> unseen{f.txtValue(3), f.lblDanWei(3), f.lblDanWei(4), f.lblDanWei(7),
                                    f.lblDanWei(10)};
    // Walks the real children instead of the table, so a control added to one of these containers
    // without a seed row is still checked for its place.
    for (QWidget* container : containers) {
        for (QWidget* child : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // A child that is a window of its own has its geometry in screen coordinates, which
            // cannot be compared with the container's rectangle.
            if (child->isWindow()) continue;
            const QRect place = child->geometry();
            // Names the child by class and rectangle, as it may have no row and so no name here.
            // The rectangle is printed by the PrintTo overload for QRect.
            SCOPED_TRACE(child->metaObject()->className() + (" at " + testing::PrintToString(place)));
            if (unseen.count(child)) {
                // Must not touch even the border, hence rect() and not Inner(). PictureShow is
                // 5895 x 5055 twips, or 393 x 337 pixels: lblDanWei(3) starts at x 416, past the
                // right edge, and txtValue(3) at y 464, below the bottom.
                EXPECT_FALSE(container->rect().intersects(place)) << "placed beyond its container on purpose";
            } else {
                // contains() wants the whole rectangle inside, so a control cut off by a single
                // pixel fails, and so does one that overlaps a picture box's border.
                EXPECT_TRUE(Inner(container).contains(place))
                    << "inside " << testing::PrintToString(Inner(container));
            }
        }
    }

    // Masked with AlignHCenter because the alignment also carries vertical bits, which are left
    // unchecked.
    for (const auto& [index, box] : f.txtsetValue.Members())
        EXPECT_EQ(box->alignment() & Qt::AlignHCenter, Qt::AlignHCenter) << index;
    // The parameter hints and the address range are red; the sentence over the address boxes is not.
    for (const auto& [index, label] : f.Label2.Members()) {
        // Index 7 is the sentence that the first address box is laid over; the other members are
        // hints about allowed ranges.
        if (index != 7) {
            EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(255, 0, 0)) << index;
        }
    }
}

// Handlers and tables reach array members by index, so closing a gap would quietly move a number
// to another control. The test compares the full index list of five arrays and then asks for an
// index inside a gap.
TEST_F(WindowTest, ArraysKeepTheirIndexGaps) {
    // Generic over the array, since the arrays hold different control classes. The indexes are
    // collected in the order Members() gives them, so the comparisons also require that order to
    // be ascending.
    const auto keys = [](const auto& array) {
        std::vector<int> k;
        for (const auto& [index, member] : array.Members())
            k.push_back(index);
        // The vector holds only indexes that have a member; a gap does not appear as an entry.
        return k;
    };
    EXPECT_EQ(keys(w->Label2), (std::vector<int>{0, 1, 2, 3, 4, 6, 7, 13}));
    EXPECT_EQ(keys(w->lblDanWei), (std::vector<int>{0, 1, 2, 3, 4, 5, 7, 10}));
    EXPECT_EQ(keys(w->Label8), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(keys(w->txtValue), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(keys(w->Label5), (std::vector<int>{2}));
    // Index 5 lies between the members 4 and 6: asking for it gives nullptr and neither creates a
    // label nor returns a neighbour.
    EXPECT_EQ(w->Label2(5), nullptr);
}

TEST_F(WindowTest, WindowLooksAndFonts) {
    kp::FrmMain& f = *w.f;
    EXPECT_EQ(f.size(), QSize(919, 653)); // 13785 x 9795 twips
    // Only the start is compared, so whatever follows the dash may change without breaking the
    // test.
    EXPECT_TRUE(f.windowTitle().startsWith("KP7316光照度传感器工具软件-"));
    // The window can be minimized but not maximized, which suits controls placed at fixed pixel
    // positions.
    EXPECT_TRUE(f.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(f.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(f.palette().color(QPalette::Window), QColor(224, 224, 224));
    EXPECT_EQ(f.lblErrCounter->toolTip(), "误码率");
    EXPECT_EQ(f.lblCounter->toolTip(), "测试统计");
    for (QWidget* lamp : {static_cast<QWidget*>(f.imgNotConnected), static_cast<QWidget*>(f.ImgYellow),
                          static_cast<QWidget*>(f.imgConnected)})
        EXPECT_EQ(lamp->toolTip(), "数据采集通讯状态指示");

    // The four value boxes include txtValue(3), which lies beyond PictureShow but is styled like
    // the rest.
    for (int i = 0; i < 4; ++i) {
        const QFont font = f.txtValue(i)->font();
        // Checks the size asked for in points; the face is checked through QFontInfo below, which
        // reports the font really found on the machine.
        EXPECT_DOUBLE_EQ(font.pointSizeF(), 36);
        EXPECT_FALSE(font.bold());
        EXPECT_TRUE(f.txtValue(i)->alignment() & Qt::AlignHCenter);
        // A Song-style CJK face stands in for 宋体.
        EXPECT_TRUE(QFontInfo(font).family().contains("Ming") || QFontInfo(font).family().contains("Sun"))
            << QFontInfo(font).family().toStdString();
    }
    // The casts give the list one element type, so the loop can handle the three query buttons as
    // plain widgets.
    for (QWidget* b : {static_cast<QWidget*>(f.comDoOnce), static_cast<QWidget*>(f.cmdOneM),
                       static_cast<QWidget*>(f.cmdStopOnce)}) {
        EXPECT_DOUBLE_EQ(b->font().pointSizeF(), 14.25);
        EXPECT_TRUE(b->font().bold());
    }
    // Covers both the quantity names and the units, which share size, weight and transparency and
    // differ only in colour.
    for (const auto& [index, label] : f.lblDanWei.Members()) {
        SCOPED_TRACE(index);
        EXPECT_DOUBLE_EQ(label->font().pointSizeF(), 18);
        EXPECT_EQ(label->font().weight(), QFont::Light);
        EXPECT_FALSE(label->autoFillBackground()); // transparent
        const QColor fore = label->palette().color(QPalette::WindowText);
        // The units are red: LX at 0, ℃ at 3 and the two empty labels at 4 and 10. The quantity
        // names at 1, 2, 5 and 7 are black.
        const bool red = index == 0 || index == 3 || index == 4 || index == 10;
        EXPECT_EQ(fore, red ? QColor(255, 0, 0) : QColor(Qt::black));
    }
    // The address boxes lie over the sentence label.
    const QObjectList& kids = f.Frame12->children();
    // Qt paints siblings in the order of the children list, so a later index means further in
    // front. The label spans 120 to 1695 twips and the box 720 to 1155, so in the opposite order
    // the label would cover the box. txtSetID(1) starts at 2040, clear of the label, and needs no
    // such check.
    EXPECT_GT(kids.indexOf(f.txtSetID(0)), kids.indexOf(f.Label2(7)));
}

// The lamp in front is the one that is seen, and the three look different.
TEST_F(WindowTest, LampsStackAndAreToldApart) {
    // The test asks two independent questions after each change: FrontLamp for the stacking, and
    // seen() for the colour that is really painted. Either alone could pass while the user sees
    // the wrong lamp.
    kp::FrmMain& f = *w.f;
    // Names the lamp colour from one pixel of a rendered picture. The limits leave room between
    // the colours, so a washed-out or mixed pixel gives "unknown" and fails the comparison instead
    // of passing as the nearest colour.
    const auto seen = [&f] {
        // Renders Picture2 together with its children, so the shot shows the lamps as they
        // overlap.
        const QImage shot = f.Picture2->grab().toImage();
        // The three lamps start at the same corner and are nearly the same size, so the centre of
        // one lies within the others. The lamp's geometry is in Picture2's coordinates, the same
        // ones the shot uses.
        const QColor c = shot.pixelColor(f.imgConnected->geometry().center());
        // Red is high in both this case and the next; green tells them apart, above 150 for yellow
        // and below 100 for red.
        if (c.red() > 150 && c.green() > 150 && c.blue() < 120) return std::string("yellow");
        if (c.red() > 150 && c.green() < 100) return std::string("red");
        if (c.green() > 150 && c.red() < 100) return std::string("green");
        return std::string("unknown");
    };
    // Red is in front before anything has been raised.
    EXPECT_EQ(kptest::FrontLamp(f), "red");
    EXPECT_EQ(seen(), "red");
    f.ImgYellow->ZOrderFront();
    EXPECT_EQ(kptest::FrontLamp(f), "yellow");
    EXPECT_EQ(seen(), "yellow");
    f.imgConnected->ZOrderFront();
    EXPECT_EQ(kptest::FrontLamp(f), "green");
    EXPECT_EQ(seen(), "green");
    // Raising red again shows that a lamp can return to the front after the other two have covered
    // it.
    f.imgNotConnected->ZOrderFront();
    EXPECT_EQ(seen(), "red");
}

// Sends real Tab key presses and compares the focused widget with TabOrder() after each, for one
// full round. This catches a control that is skipped, visited twice or unable to take the focus.
TEST_F(WindowTest, TabMovesThroughTheFocusOrderAndWraps) {
    kp::FrmMain& f = *w.f;
    f.show();
    // Key presses follow the focus, and focusWidget() is null while no window of the program is
    // active, so activation is requested and then awaited before the first key is sent.
    QApplication::setActiveWindow(&f);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    const std::vector<QWidget*> order = f.TabOrder();
    // The length is fixed, so a control that joins or leaves the focus order has to be reflected
    // here.
    ASSERT_EQ(order.size(), 41u);
    EXPECT_EQ(QApplication::focusWidget(), order.front());
    // An editable combo box gives the focus to the line edit inside it, while the order lists the
    // combo itself. The lookup steps up to the combo in that case and leaves any other widget, or
    // null, unchanged.
    const auto owner = [](QWidget* w) -> QWidget* {
        if (w && qobject_cast<QComboBox*>(w->parentWidget()))
            return w->parentWidget(); // a combo's text field
        return w;
    };
    // Starts at 1 because the first control already has the focus, and runs up to the size itself:
    // on step 41 the index is 41 % 41 = 0, which is the wrap from the last control to the first.
    for (size_t i = 1; i <= order.size(); ++i) {
        // Sent to the widget that has the focus at that moment, as a user's key press would be,
        // not to the one the order expects.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(owner(QApplication::focusWidget()), order[i % order.size()]) << "step " << i;
    }
}

TEST_F(WindowTest, TypedPortTextSelectsNothingAndRunsNothing) {
    kp::FrmMain& f = *w.f;
    w.f->Combo1->SetListIndex(2); // no device behind COM3 here: the port stays closed
    ASSERT_EQ(f.Combo1->ListIndex(), 2);
    // Remembered after the selection above, so the later comparison sees only what the typing
    // does.
    const int16_t commNum = f.st.CommNum;
    // Selecting everything first makes the typed text replace COM3 instead of being inserted into
    // it.
    f.Combo1->lineEdit()->selectAll();
    QTest::keyClicks(f.Combo1->lineEdit(), "COM7");
    QTest::keyClick(f.Combo1->lineEdit(), Qt::Key_Return);
    // COM7 is also an item of the list, yet typing it clears the selection to -1 rather than
    // moving it to that item.
    EXPECT_EQ(f.Combo1->ListIndex(), -1);
    EXPECT_EQ(f.Combo1->Text(), "COM7");
    EXPECT_EQ(f.st.CommNum, commNum) << "typing must not run the port-selection action";
    EXPECT_TRUE(w.messages.empty());
    // A pick from the list runs it.
    emit f.Combo1->activated(6);
    // Items count from 0 and ports from 1: item 6 is COM7, so the pick sets CommNum to 7.
    EXPECT_EQ(f.Combo1->ListIndex(), 6);
    EXPECT_EQ(f.st.CommNum, 7);
    // Item 15 is COM16, the last one, and an index past the end gives an empty text.
    EXPECT_EQ(f.Combo1->ListText(16), "");
}

TEST_F(WindowTest, WriteButtonsShareOneHandlerByIndex) {
    kp::FrmMain& f = *w.f;
    // With the port closed the write shows its frame but sends nothing: the Index shows in byte 3.
    f.txtsetValue(0)->SetText("1.0000");
    // The click runs the whole write handler, and the frame is then read from the command box, so
    // no device is needed.
    f.cmdSet(0)->click();
    // Register 0A 04 belongs to index 0. The factor is sent in ten-thousandths: 1.0000 becomes
    // 10000, which is 27 10. The final two bytes are the checksum.
    EXPECT_EQ(f.txtCommand->Text(), "01 06 0A 04 27 10 D1 EF ");
    f.txtsetValue(2)->SetText("1000");
    f.cmdSet(2)->click();
    // Index 2 moves the register up by two, to 0A 06, and this value goes out unscaled: 1000 is 03
    // E8.
    EXPECT_EQ(f.txtCommand->Text(), "01 06 0A 06 03 E8 6A AD ");
}

// The real box speaks the window's language and is closed here by a click.
TEST(MessageBox, RealBoxHasChineseOkButtonAndTitle) {
    // The real implementation, not the harness's recorder, so Show opens a visible box and does
    // not return until it is closed.
    kp::QtMessageBoxes boxes;
    std::string title, button;
    // Queued before Show is called, because Show blocks. The box's own event loop runs the timer,
    // and by then the box is the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // Copied out while the box still exists; the comparisons run after Show has returned.
        title = box->windowTitle().toStdString();
        // Exactly one button, so the click below can only be the confirmation.
        ASSERT_EQ(box->buttons().size(), 1);
        button = box->buttons().front()->text().toStdString();
        // Ends the box's event loop, which lets Show return; without it the test would wait for a
        // person.
        box->buttons().front()->click();
    });
    // The strings captured by reference are filled during this call, so they are ready on the next
    // line.
    boxes.Show(nullptr, {"请选择端口"});
    EXPECT_EQ(title, kp::kProgramTitle);
    EXPECT_EQ(button, "确定");
}

} // namespace
