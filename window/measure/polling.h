#pragma once

namespace kp {

class FrmMain;

void StartPolling(FrmMain& f); // cmdOneM's Click ("循环")
void PollTick(FrmMain& f);     // Timer2's tick
void StopPolling(FrmMain& f);  // cmdStopOnce's Click ("停止")

} // namespace kp
