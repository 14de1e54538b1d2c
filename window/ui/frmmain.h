#pragma once
// The main window frmMain: its controls by name, the program state and the
// serial control. The handlers of the other folders work on it.
#include "core/state.h"
#include "serial/mscomm.h"
#include "ui/messages.h"
#include "ui/toolkit.h"

#include <QWidget>

#include <memory>
#include <string>

namespace kp {

inline constexpr const char* kCaptionBase = "KP7316光照度传感器工具软件-";
inline constexpr const char* kDeveloper = "KP7316 Tool Team";
inline constexpr const char* kWebAddress = "https://example.org/kp7316";

class FrmMain : public QWidget {
    Q_OBJECT
public:
    // programDir holds comm.set and any COMn port entries. The window's Load
    // event, start-up (StartUp in ui/startup.h), is run by its owner before
    // the window is first shown.
    explicit FrmMain(std::string programDir, std::unique_ptr<MessageBoxes> boxes = nullptr,
                     QWidget* parent = nullptr);

    // Opens a message box unless one is open already, and waits until it is closed.
    void MsgBox(const Message& message);
    bool MessageBoxOpen() const { return boxOpen_; }
    MessageBoxes& Boxes() { return *boxes_; }

    const std::string& ProgramDir() const { return programDir_; }
    std::string CommSetPath() const;

    ProgramState st;
    MSComm MSComm1;

    // The refusal a polling tick showed last, with the texts it refused;
    // empty when the last tick was not refused.
    std::string tickRefusalShown;

    // Frames and containers.
    GroupFrame *Frame10, *Frame2, *Frame11, *Frame1, *Frame5, *Frame6, *Frame7, *Frame12;
    PictureBox *PictureShow, *Picture2;
    Label* Label4;

    // MODBUS设置
    ControlArray<Label> Label8;
    TextBox *txtStationID, *txtFunID, *txtStartID, *txtDataLength;

    // 观察窗
    ControlArray<Label> lblDanWei;
    ControlArray<TextBox> txtValue;

    // 数据查询操作
    TextBox* txtTimerSet;
    Button *comDoOnce, *cmdOneM, *cmdStopOnce;
    Timer* Timer2;

    // 二次开发命令观察窗口
    Label *Label1, *Label7;
    TextBox* txtCommand;
    TextArea* txtState;

    // 串口设置
    Label* Label3;
    ControlArray<Label> Label5;
    ComboBox *Combo1, *Combo2;
    Button* cmdCom;

    // 运行状态指示
    Label *lblErrCounter, *lblCounter;
    Line* Line1;
    Image *imgNotConnected, *ImgYellow, *imgConnected;

    // 参数
    ControlArray<Label> lblsetValue, Label2;
    ControlArray<TextBox> txtsetValue;
    ControlArray<Button> cmdREAD, cmdSet;

    // 设备地址修改操作
    ControlArray<TextBox> txtSetID;
    Button *cmdChangeID, *cmdReadAdd;

    // The controls that take the focus, in Tab order.
    std::vector<QWidget*> TabOrder() const { return tabOrder_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildLayout();
    void ConnectEvents();

    std::string programDir_;
    std::unique_ptr<MessageBoxes> boxes_;
    bool boxOpen_ = false;
    bool shownOnce_ = false;
    std::vector<QWidget*> tabOrder_;
};

// Twips (1/1440 inch) to the window's pixels: 15 twips a pixel at 96 dpi;
// Qt scales these device-independent pixels to the screen.
constexpr int Px(int twips) {
    return (twips + 7) / 15;
}

} // namespace kp
