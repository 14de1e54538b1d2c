#pragma once

namespace kp {

class FrmMain;

// MSComm1's OnComm: counts the event, takes and shows the received bytes,
// and decodes them as the last request's kind.
void ReplyReception(FrmMain& f);

} // namespace kp
