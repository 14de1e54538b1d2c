#pragma once
// The main window frmMain: its controls by name, the program state and the
// serial control. The handlers of the other folders work on it.
#include "link/monitor/linkmonitor.h"
#include "link/serial/mscomm.h"
#include "proto/modbus/frame.h"
#include "window/form/state.h"
#include "window/ui/messages.h"
#include "window/ui/toolkit.h"

#include <QWidget>

#include <memory>
#include <string>

namespace kp {

class LinkView;
class PaintGate;

inline constexpr const char* kCaptionBase = "KP7316光照度传感器工具软件-";
inline constexpr const char* kDeveloper = "KP7316 Tool Team";
inline constexpr const char* kWebAddress = "https://example.org/kp7316";

class FrmMain : public QWidget {
    Q_OBJECT
public:
    // programDir is the program's own directory: comm.set lives there or in
    // the user's configuration directory (SettingsDir in core/commset.h), and
    // COMn port entries are looked for in both. The window's Load event,
    // start-up (StartUp in ui/startup.h), is run by its owner before the
    // window is first shown.
    explicit FrmMain(std::string programDir, std::unique_ptr<MessageBoxes> boxes = nullptr,
                     QWidget* parent = nullptr);

    // Opens a message box unless one is open already, and waits until it is closed.
    void MsgBox(const Message& message);
    bool MessageBoxOpen() const { return boxOpen_; }
    MessageBoxes& Boxes() { return *boxes_; }

    const std::string& ProgramDir() const { return programDir_; }
    // Where comm.set is read and saved, decided anew each time.
    std::string CommSetPath() const;

    ProgramState st;
    MSComm MSComm1;
    // Sees every frame on the line; the views beside the seed read it.
    LinkMonitor monitor;

    // The refusal a polling tick showed last, with the texts it refused;
    // empty when the last tick was not refused.
    std::string tickRefusalShown;

    // The request whose reply the window waits for: set when a request is
    // written, gone once a receive event took its reply or its transaction
    // closed. Bytes that come while none waits renew no value and no row.
    struct AwaitedReply {
        Frame request;
        uint64_t transaction; // the link monitor's id of the request
    };
    std::optional<AwaitedReply> awaited;

    // Frames and containers.
    GroupFrame *Frame10 = nullptr, *Frame2 = nullptr, *Frame11 = nullptr, *Frame1 = nullptr,
               *Frame5 = nullptr, *Frame6 = nullptr, *Frame7 = nullptr, *Frame12 = nullptr;
    PictureBox *PictureShow = nullptr, *Picture2 = nullptr;
    Label* Label4 = nullptr;

    // MODBUS设置
    ControlArray<Label> Label8;
    TextBox *txtStationID = nullptr, *txtFunID = nullptr, *txtStartID = nullptr, *txtDataLength = nullptr;

    // 观察窗
    ControlArray<Label> lblDanWei;
    ControlArray<TextBox> txtValue;

    // 数据查询操作
    TextBox* txtTimerSet = nullptr;
    Button *comDoOnce = nullptr, *cmdOneM = nullptr, *cmdStopOnce = nullptr;
    Timer* Timer2 = nullptr;

    // 二次开发命令观察窗口
    Label *Label1 = nullptr, *Label7 = nullptr;
    TextBox* txtCommand = nullptr;
    TextArea* txtState = nullptr;

    // 串口设置
    Label* Label3 = nullptr;
    ControlArray<Label> Label5;
    ComboBox *Combo1 = nullptr, *Combo2 = nullptr;
    Button* cmdCom = nullptr;

    // 运行状态指示
    Label *lblErrCounter = nullptr, *lblCounter = nullptr;
    Line* Line1 = nullptr;
    Image *imgNotConnected = nullptr, *ImgYellow = nullptr, *imgConnected = nullptr;

    // 参数
    ControlArray<Label> lblsetValue, Label2;
    ControlArray<TextBox> txtsetValue;
    ControlArray<Button> cmdREAD, cmdSet;

    // 设备地址修改操作
    ControlArray<TextBox> txtSetID;
    Button *cmdChangeID = nullptr, *cmdReadAdd = nullptr;

    // Beside the seed's controls: what the link monitor saw.
    LinkView* linkView = nullptr;

    // The controls that take the focus, in Tab order.
    std::vector<QWidget*> TabOrder() const { return tabOrder_; }

protected:
    void showEvent(QShowEvent* event) override;
    // Closing the window ends the program: the views beside it close with it.
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildLayout();
    void ConnectEvents();

    std::string programDir_;
    std::unique_ptr<MessageBoxes> boxes_;
    bool boxOpen_ = false;
    bool shownOnce_ = false;
    std::vector<QWidget*> tabOrder_;
    PaintGate* paintGate_ = nullptr;
};

// Twips (1/1440 inch) to the window's pixels: 15 twips a pixel at 96 dpi;
// Qt scales these device-independent pixels to the screen.
constexpr int Px(int twips) {
    return (twips + 7) / 15;
}

} // namespace kp
