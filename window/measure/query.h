#pragma once

namespace kp {

class FrmMain;

// comDoOnce's Click ("单次"), and every polling tick that may send: one read
// of the measurement registers named by the four Modbus fields.
void SingleQuery(FrmMain& f);

} // namespace kp
