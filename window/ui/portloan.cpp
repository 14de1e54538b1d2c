#include "window/ui/portloan.h"

#include "window/ui/frmmain.h"

namespace kp {

void PortLoan::Take() {
    if (taken_) return;
    taken_ = true;
    comm_ = &f_.MSComm1;
    // No polling tick may find the port closed: it would stop polling with a message.
    pollingWasOn_ = f_.Timer2->Enabled();
    f_.Timer2->SetEnabled(false);
    portWasOpen_ = f_.MSComm1.PortOpen();
    threshold_ = f_.MSComm1.RThreshold();
    portReady_ = f_.st.PortReady;
    if (portWasOpen_) f_.MSComm1.SetPortOpen(false);
}

void PortLoan::GiveBack() {
    if (!taken_) return;
    taken_ = false;
    if (!comm_) return; // the window's members are gone: its destruction is under way
    if (portWasOpen_ && !f_.MSComm1.PortOpen()) {
        f_.MSComm1.SetPortOpen(true);
        f_.MSComm1.SetRThreshold(threshold_);
        // A request the window tried meanwhile found the port closed; it is open again.
        if (f_.MSComm1.PortOpen()) f_.st.PortReady = portReady_;
    }
    portWasOpen_ = false;
    // The next tick comes a period after the loan.
    if (pollingWasOn_) f_.Timer2->SetEnabled(true);
    pollingWasOn_ = false;
}

} // namespace kp
