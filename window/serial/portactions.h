#pragma once

namespace kp {

class FrmMain;

// Combo1's Click: move the serial control to the chosen port and open it.
void PortSelection(FrmMain& f);
// cmdCom's Click ("保存设置"): apply the chosen port and baud rate and save them.
void SaveSettings(FrmMain& f);
// Arms the receiver after a port was opened: an event for every byte.
void OpenOnComm(FrmMain& f);

} // namespace kp
