// The window's events and the operations they run; every other event runs nothing.
#include "window/config/address.h"
#include "window/config/params.h"
#include "window/measure/polling.h"
#include "window/measure/query.h"
#include "window/reply/reception.h"
#include "window/serial/portactions.h"
#include "window/ui/frmmain.h"
#include "window/ui/paintgate.h"

namespace kp {

// The constructor calls this after BuildLayout and after creating paintGate_, because the
// connections need those pointers; passing this as context ends them with the window.
void FrmMain::ConnectEvents() {
    connect(Combo1, &ComboBox::Click, this, [this] { PortSelection(*this); });
    connect(cmdCom, &QPushButton::clicked, this, [this] { SaveSettings(*this); });
    connect(comDoOnce, &QPushButton::clicked, this, [this] { SingleQuery(*this); });
    connect(cmdOneM, &QPushButton::clicked, this, [this] { StartPolling(*this); });
    connect(cmdStopOnce, &QPushButton::clicked, this, [this] { StopPolling(*this); });
    // A tick that falls due while a message box is open is dropped.
    connect(Timer2, &Timer::Tick, this, [this] {
        // MsgBox waits in a nested event loop, so ticks still arrive while a box is open.
        if (!MessageBoxOpen()) PollTick(*this);
    });
    // Reception goes first: its changes to the controls post the update request that ReplyShown
    // then delivers to the gate.
    connect(&MSComm1, &MSComm::OnComm, this, [this] {
        ReplyReception(*this);
        paintGate_->ReplyShown();
    });
    // Index is copied into each lambda, since the loop's binding is gone by the time of the click.
    for (const auto& [Index, button] : cmdREAD.Members())
        connect(button, &QPushButton::clicked, this, [this, Index = Index] { ParamRead(*this, Index); });
    for (const auto& [Index, button] : cmdSet.Members())
        connect(button, &QPushButton::clicked, this, [this, Index = Index] { ParamWrite(*this, Index); });
    connect(cmdChangeID, &QPushButton::clicked, this, [this] { AddressChange(*this); });
    connect(cmdReadAdd, &QPushButton::clicked, this, [this] { AddressQuery(*this); });
}

} // namespace kp
