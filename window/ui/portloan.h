#pragma once
// The main window's port, lent to a view that needs its device for a while
// (the device search, the bus view): polling is paused so that no tick finds
// the port closed, and the port is closed. Given back as it was: opened again
// with its receive threshold, polling on at its period, and the window ready
// to send as it was, unless the user opened a port in the window meanwhile.
#include <QPointer>

#include <cstdint>

namespace kp {

class FrmMain;
class MSComm;

class PortLoan {
public:
    explicit PortLoan(FrmMain& f) : f_(f) {}
    ~PortLoan() { GiveBack(); }
    PortLoan(const PortLoan&) = delete;
    PortLoan& operator=(const PortLoan&) = delete;

    void Take();
    void GiveBack();
    bool Taken() const { return taken_; }

private:
    FrmMain& f_;
    bool taken_ = false;
    // The window's serial control while it is lent: gone when the window is
    // being destroyed before the borrower (which then gives nothing back).
    QPointer<MSComm> comm_;
    // The window's port and polling as the loan found them.
    bool portWasOpen_ = false;
    bool pollingWasOn_ = false;
    int16_t threshold_ = 0;
    int16_t portReady_ = 0;
};

} // namespace kp
