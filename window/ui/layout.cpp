// The main window's controls: names, kinds, default texts, positions (in
// twips), colours and fonts, container by container.
#include "link/monitor/words.h"
#include "window/ui/frmmain.h"
#include "window/ui/place.h"

#include <QPainter>
#include <QPixmap>

namespace kp {

namespace {

// Window, frames, picture boxes and labels fill with this one grey, so a label's rectangle does
// not stand out from its container; the lamps inherit it from Picture2 through the palette.
const QColor kBack(224, 224, 224);
const QColor kRed(255, 0, 0);

// 宋体, with a Song-style font of this system where it is missing.
QFont SongFont(double points, bool bold = false) {
    QFont f;
    f.setFamilies({"SimSun", "宋体", "AR PL UMing CN", "AR PL UMing TW"});
    // The floating-point setter keeps fractional sizes such as the 14.25 points of the query
    // buttons.
    f.setPointSizeF(points);
    f.setBold(bold);
    // Lets Qt skip shaping for scripts that do not need it, which makes text layout cheaper.
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
}

// The unit labels' titling face; a serif of this system stands in for it.
QFont TitlingFont() {
    QFont f;
    f.setFamilies({"Perpetua Titling MT", "DejaVu Serif", "AR PL UMing CN"});
    f.setPointSizeF(18);
    f.setWeight(QFont::Light);
    return f;
}

} // namespace

void SetBack(QWidget* w, const QColor& c) {
    // Starting from the widget's current palette changes one role and keeps the rest, so SetBack
    // and SetFore can follow each other in either order.
    QPalette p = w->palette();
    p.setColor(QPalette::Window, c);
    w->setPalette(p);
    // Without this a plain child widget does not paint its Window colour and the parent shows
    // through.
    w->setAutoFillBackground(true);
}

void SetFore(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    w->setPalette(p);
}

// Positions count from the container's inner edge: inside a PictureBox's border.
void Place(QWidget* w, int left, int top, int width, int height) {
    // Each value is rounded to the nearest pixel by itself: 120, 360, 855, 255 twips become 8, 24,
    // 57 and 17 pixels.
    const QRect box(Px(left), Px(top), Px(width), Px(height));
    // The parent decides the origin, so w must already have been constructed with its container.
    if (auto* picture = qobject_cast<PictureBox*>(w->parentWidget()))
        picture->PlaceChild(w, box);
    else
        w->setGeometry(box);
}

// A GroupFrame is no PictureBox, so its children count from its outer corner, caption included.
// Their tops start at 240 twips (16 pixels) or lower, which leaves the caption's row free.
GroupFrame* MakeFrame(QWidget* parent, const char* caption, int l, int t, int w, int h) {
    auto* f = new GroupFrame(parent);
    f->setTitle(caption);
    Place(f, l, t, w, h);
    SetBack(f, kBack);
    return f;
}

Label* MakeLabel(QWidget* parent, const char* caption, int l, int t, int w, int h, const QColor& fore,
                 Qt::Alignment align) {
    auto* lbl = new Label(parent);
    lbl->setText(caption);
    // The align argument carries the horizontal part; the vertical part is fixed to the top here.
    lbl->setAlignment(align | Qt::AlignTop);
    Place(lbl, l, t, w, h);
    SetBack(lbl, kBack);
    SetFore(lbl, fore);
    lbl->setFocusPolicy(Qt::NoFocus);
    return lbl;
}

TextBox* MakeText(QWidget* parent, const char* text, int l, int t, int w, int h, bool centred) {
    auto* box = new TextBox(parent);
    box->setText(text);
    // The | binds tighter than ?:, so left and vertically centred together form the second
    // alternative.
    box->setAlignment(centred ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    Place(box, l, t, w, h);
    return box;
}

Button* MakeButton(QWidget* parent, const char* caption, int l, int t, int w, int h) {
    auto* b = new Button(parent);
    b->setText(caption);
    Place(b, l, t, w, h);
    return b;
}

namespace {

// A 16 x 16 lamp: a shaded disc in the lamp's colour with a dark rim.
QPixmap LampPicture(const QColor& colour) {
    QPixmap pm(16, 16);
    // A new pixmap has undefined content; the corners around the disc must be cleared to stay
    // transparent.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient's centre lies up and to the left of the disc's centre (8, 8), which puts the
    // highlight there and the darker shade at the lower right.
    QRadialGradient g(QPointF(6, 6), 8);
    g.setColorAt(0, colour.lighter(160));
    g.setColorAt(0.6, colour);
    g.setColorAt(1, colour.darker(150));
    p.setBrush(g);
    p.setPen(QPen(colour.darker(250), 1));
    // With the 1-pixel pen the rim runs from 0.5 to 15.5, so it is not cut off at the edge of the
    // 16-pixel picture.
    p.drawEllipse(QRectF(1, 1, 14, 14));
    return pm;
}

Image* MakeLamp(QWidget* parent, const QColor& colour, int l, int t, int w, int h) {
    auto* img = new Image(parent);
    img->setPixmap(LampPicture(colour));
    // Fits the 16-pixel picture to the widget: imgNotConnected is 225 twips wide, which gives 15
    // pixels.
    img->setScaledContents(true);
    // Opaque on the box's colour: the lamp in front hides those behind it,
    // which are then not painted.
    img->setAutoFillBackground(true);
    img->setToolTip("数据采集通讯状态指示");
    Place(img, l, t, w, h);
    return img;
}

QIcon AppIcon() {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(230, 150, 0), 2));
    // Eight rays, 45 degrees apart, each drawn from 10 to 15 pixels off the centre (16, 16). The
    // save and restore pair is needed because translate and rotate add to the current transform,
    // and the next ray would start from the last one's.
    for (int i = 0; i < 8; ++i) {
        p.save();
        p.translate(16, 16);
        p.rotate(45 * i);
        p.drawLine(0, 10, 0, 15);
        p.restore();
    }
    p.setBrush(QColor(255, 200, 0));
    p.drawEllipse(QPointF(16, 16), 8, 8);
    return QIcon(pm);
}

} // namespace

// Runs once, early in the constructor, and sets the control pointers that the later steps and
// ConnectEvents use. Siblings stack in the order they are created, so moving a creation line can
// change which control covers which.
void FrmMain::BuildLayout() {
    setWindowTitle(QString(kCaptionBase) + kDeveloper + " " + kWebAddress);
    setWindowIcon(AppIcon());
    // Naming the hints one by one leaves out the maximize button. The flags are set before the
    // window is shown, since changing them on a visible window hides it.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // Children without a font of their own inherit this one; the unit labels, value boxes and
    // query buttons set theirs.
    setFont(SongFont(9));
    SetBack(this, kBack);
    // Gives a starting size of 919 x 653 pixels. The controls have fixed positions and no layout
    // manager, so resizing does not move them.
    resize(Px(13785), Px(9795));

    // Controls that are windows of their own are made after the labels of
    // their container, so they are drawn above them.
    Frame10 = MakeFrame(this, "MODBUS设置", 120, 120, 6135, 735);
    // The index is the control's identity, not its position: from left to right this frame holds
    // 0, 3, 1, 2, and index 4 belongs to Frame11.
    Label8.Add(0, MakeLabel(Frame10, "设备地址", 120, 360, 855, 255));
    Label8.Add(3, MakeLabel(Frame10, "功 能 码", 1560, 360, 855, 255));
    Label8.Add(1, MakeLabel(Frame10, "超始地址", 2880, 360, 855, 255));
    Label8.Add(2, MakeLabel(Frame10, "数据长度", 4320, 360, 735, 255));
    txtStationID = MakeText(Frame10, "2", 840, 360, 495, 270, true);
    txtFunID = MakeText(Frame10, "3", 2280, 360, 495, 270, true);
    txtStartID = MakeText(Frame10, "0", 3600, 360, 495, 270, true);
    txtDataLength = MakeText(Frame10, "3", 5040, 360, 495, 270, true);

    Frame2 = MakeFrame(this, "观察窗", 120, 960, 6135, 5415);
    PictureShow = new PictureBox(Frame2);
    Place(PictureShow, 120, 240, 5895, 5055);
    SetBack(PictureShow, kBack);
    PictureShow->setFrameShape(QFrame::Box);
    PictureShow->setFrameShadow(QFrame::Plain);
    PictureShow->setLineWidth(1);
    struct Unit {
        int index;
        const char* caption;
        int l, t, w, h;
        QColor fore;
    };
    // PictureShow is 5895 x 5055 twips and clips its children, so entries 3, 10 and 4 (left 6120
    // or more) and 7 (top 7080) exist in lblDanWei but lie outside the visible area.
    const Unit units[] = {
        {2, "光 照 度", 240, 720, 1455, 495, Qt::black},
        {0, "LX", 5040, 960, 735, 495, kRed},
        {1, "温     度", 240, 2160, 1455, 495, Qt::black},
        {5, "湿     度", 240, 3480, 1695, 615, Qt::black},
        {3, "℃", 6240, 4680, 495, 495, kRed},
        {10, "", 6120, 4800, 495, 495, kRed},
        {4, "", 6240, 6000, 495, 495, kRed},
        {7, "气     压", 360, 7080, 2535, 735, Qt::black},
    };
    for (const Unit& u : units) {
        Label* lbl = MakeLabel(PictureShow, u.caption, u.l, u.t, u.w, u.h, u.fore);
        // MakeLabel has turned the fill on through SetBack; it is turned off again so that the
        // label's rectangle does not paint over its surroundings.
        lbl->setAutoFillBackground(false); // transparent
        lbl->setFont(TitlingFont());
        lblDanWei.Add(u.index, lbl);
    }
    // Box i takes valueTop[i] and valueLeft[i]. The last one, at 6960, lies below PictureShow's
    // lower edge like its label, index 7.
    const int valueTop[] = {600, 1800, 3360, 6960};
    const int valueLeft[] = {1920, 1920, 1920, 3120};
    for (int i = 0; i < 4; ++i) {
        TextBox* box = MakeText(PictureShow, "0", valueLeft[i], valueTop[i], 2895, 780, true);
        box->SetFlatFrame();
        box->setFont(SongFont(36));
        txtValue.Add(i, box);
    }

    Frame11 = MakeFrame(this, "数据查询操作", 120, 6600, 13575, 1215);
    // Continues the Label8 array in another container; an index used twice across the frames would
    // clash.
    Label8.Add(4, MakeLabel(Frame11, "定时时长(ms)", 960, 480, 1215, 255));
    txtTimerSet = MakeText(Frame11, "1000", 2400, 480, 615, 270, false);
    comDoOnce = MakeButton(Frame11, "单次", 3240, 360, 1680, 600);
    cmdOneM = MakeButton(Frame11, "循环", 5280, 360, 1920, 600);
    cmdStopOnce = MakeButton(Frame11, "停止", 7440, 360, 1800, 600);
    for (Button* b : {comDoOnce, cmdOneM, cmdStopOnce})
        b->setFont(SongFont(14.25, true));
    Timer2 = new Timer(this);

    Frame1 = MakeFrame(this, "二次开发命令观察窗口", 120, 7920, 13575, 1335);
    Label1 = MakeLabel(Frame1, "发送命令:", 120, 240, 855, 255);
    Label7 = MakeLabel(Frame1, "接收命令:", 120, 600, 855, 255);
    txtCommand = MakeText(Frame1, "", 960, 240, 4575, 315, false);
    txtState = new TextArea(Frame1);
    Place(txtState, 960, 600, 12375, 615);

    Frame5 = MakeFrame(this, "串口设置", 6360, 120, 7275, 900);
    Label3 = MakeLabel(Frame5, "串口号", 120, 240, 615, 255);
    Label5.Add(2, MakeLabel(Frame5, "波特率", 2040, 240, 615, 255));
    Combo1 = new ComboBox(Frame5);
    Place(Combo1, 720, 240, 1095, 300);
    for (int n = 1; n <= 16; ++n)
        Combo1->addItem(QString("COM%1").arg(n));
    Combo1->setEditText("COM4");
    Combo2 = new ComboBox(Frame5);
    Place(Combo2, 2640, 240, 1095, 300);
    Combo2->addItems({"4800", "9600", "14400", "19200"});
    Combo2->setEditText("19200");
    // Adding the first item to an empty combo box selects it. Index -1 undoes that, so the text
    // shown is not tied to a list entry, and the blocker keeps the combo box from signalling the
    // change.
    for (ComboBox* c : {Combo1, Combo2}) {
        const QSignalBlocker block(c);
        c->setCurrentIndex(-1);
    }
    // Clearing the selection also empties an editable combo box's text, so both defaults have to
    // be set after the loop.
    Combo1->setEditText("COM4");
    Combo2->setEditText("19200");
    cmdCom = MakeButton(Frame5, "保存设置", 5400, 240, 1095, 495);

    Frame6 = MakeFrame(this, "运行状态指示", 6360, 1080, 7335, 615);
    lblErrCounter = MakeLabel(Frame6, "0", 1200, 240, 855, 255, Qt::black, Qt::AlignHCenter);
    lblErrCounter->setToolTip("误码率");
    // Slants from (144, 16) down to (136, 32) in pixels, as a slash between the two counters.
    Line1 = new Line(Frame6, QPoint(Px(2160), Px(240)), QPoint(Px(2040), Px(480)));
    lblCounter = MakeLabel(Frame6, "0", 2280, 240, 735, 255, Qt::black, Qt::AlignHCenter);
    lblCounter->setToolTip("测试统计");
    Picture2 = new PictureBox(Frame6);
    Place(Picture2, 120, 240, 900, 255);
    SetBack(Picture2, kBack);
    Picture2->setFrameShape(QFrame::NoFrame);
    // Made back to front: the red lamp starts in front, then yellow, then green.
    imgConnected = MakeLamp(Picture2, QColor(0, 200, 0), 360, 0, 240, 240);
    ImgYellow = MakeLamp(Picture2, QColor(255, 210, 0), 360, 0, 240, 240);
    imgNotConnected = MakeLamp(Picture2, QColor(230, 0, 0), 360, 0, 225, 240);

    Frame7 = MakeFrame(this, "参数", 6360, 1800, 7335, 3375);
    struct Row {
        int nameWidth;
        int boxLeft, boxWidth;
        const char* value;
        const char* writeCaption;
        int hintIndex;
        const char* hint;
        int hintWidth;
    };
    // Row i describes parameter i, whose label, box and buttons get index i. The hint goes into
    // Label2 under hintIndex instead: rows 0 to 5 use 1, 3, 6, 0, 2, 4.
    const Row rows[6] = {
        {1215, 1320, 855, "1.0000", "写入", 1, "值范围为：0.2000-5.0000", 2175},
        {1095, 1320, 855, "0.00", "设置", 3, "值范围为：1-查询方式  2-主动上传", 2895},
        {1575, 1680, 495, "1", "设置", 6, "值范围为：1-65000", 1695},
        {1575, 1680, 495, "1", "设置", 0, "值范围为：1-2000，默认为1000", 2655},
        {1575, 1680, 495, "1", "设置", 2, "值范围为：1-2000，默认为1000", 2655},
        {1575, 1680, 495, "1", "设置", 4, "值范围为：1-2000，默认为1000", 2655},
    };
    for (int i = 0; i < 6; ++i) {
        const Row& r = rows[i];
        // Rows are 480 twips (32 pixels) apart: row 5 starts at 2760 and its label ends at 3015,
        // inside the frame's 3375.
        const int top = 360 + 480 * i;
        // kParamLabels must have an entry for each of the six rows.
        lblsetValue.Add(i, MakeLabel(Frame7, kParamLabels[i], 120, top, r.nameWidth, 255));
        Label2.Add(r.hintIndex, MakeLabel(Frame7, r.hint, 4200, top, r.hintWidth, 255, kRed));
    }
    // A second pass, so that the boxes lie above the labels where they overlap. In row 0 the name
    // ends at 120 + 1215 = 1335 twips but the box starts at 1320, and the box covers that pixel.
    for (int i = 0; i < 6; ++i) {
        const Row& r = rows[i];
        txtsetValue.Add(i, MakeText(Frame7, r.value, r.boxLeft, 360 + 480 * i, r.boxWidth, 270, true));
        cmdREAD.Add(i, MakeButton(Frame7, "读出", 2280, 240 + 480 * i, 855, 375));
        cmdSet.Add(i, MakeButton(Frame7, r.writeCaption, 3240, 240 + 480 * i, 855, 375));
    }

    Frame12 = MakeFrame(this, "设备地址修改操作", 6360, 5280, 7335, 1095);
    // The spaces in the caption leave the gap over which txtSetID(0) is laid, at 720 to 1155
    // twips; changing the text or font shifts the words against the box.
    Label2.Add(7, MakeLabel(Frame12, "将地址       改为", 120, 360, 1575, 255));
    Label2.Add(13, MakeLabel(Frame12, "地址值范围为：1-249", 120, 720, 1815, 255, kRed));
    txtSetID.Add(0, MakeText(Frame12, "1", 720, 360, 435, 270, false));
    txtSetID.Add(1, MakeText(Frame12, "1", 2040, 360, 555, 270, false));
    cmdChangeID = MakeButton(Frame12, "执行", 3000, 240, 1215, 495);
    cmdReadAdd = MakeButton(Frame12, "读地址", 4800, 240, 1215, 495);

    Label4 = MakeLabel(
        this, "开发：KP7316 Tool Team    联系电话：000-0000-0000    网址：https://example.org/kp7316", 120,
        9480, 12375, 255);

    // Keyboard focus order.
    PictureShow->setFocusPolicy(Qt::StrongFocus);
    // StrongFocus accepts the focus by Tab and by click. Picture2 also gets it in showEvent, so no
    // text box is being edited when the window first opens.
    Picture2->setFocusPolicy(Qt::StrongFocus);
    // The Tab sequence, which differs from the order on screen. The arrays are read by index here,
    // so this must come after their Add calls; a new control that takes the focus needs an entry
    // too.
    tabOrder_ = {Picture2,       txtFunID,       txtDataLength,  txtStartID,     txtStationID, cmdStopOnce,
                 cmdOneM,        comDoOnce,      txtTimerSet,    Combo2,         cmdCom,       Combo1,
                 txtCommand,     txtState,       PictureShow,    txtsetValue(0), cmdSet(0),    cmdSet(1),
                 cmdSet(2),      txtsetValue(1), txtsetValue(2), txtValue(1),    txtValue(2),  txtValue(3),
                 cmdREAD(0),     cmdREAD(1),     cmdREAD(2),     cmdReadAdd,     txtSetID(0),  txtSetID(1),
                 cmdChangeID,    txtValue(0),    cmdREAD(3),     txtsetValue(3), cmdSet(3),    cmdREAD(4),
                 txtsetValue(4), cmdSet(4),      cmdREAD(5),     txtsetValue(5), cmdSet(5)};
    // Links neighbours in list order, 40 pairs for the 41 entries. The order of the calls matters,
    // because each one places the second widget right behind the first in the focus chain.
    for (size_t i = 0; i + 1 < tabOrder_.size(); ++i)
        setTabOrder(tabOrder_[i], tabOrder_[i + 1]);
    // Closes the ring: Tab on cmdSet(5) leads back to Picture2.
    setTabOrder(tabOrder_.back(), tabOrder_.front());
}

} // namespace kp
