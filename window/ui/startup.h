#pragma once

namespace kp {

class FrmMain;

// The window's Load event: restores the saved port and baud rate, configures
// the serial control and selects the saved port, which opens it.
void StartUp(FrmMain& f);

} // namespace kp
