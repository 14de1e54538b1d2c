#pragma once

namespace kp {

class FrmMain;

// cmdREAD(Index)'s Click ("读出"): read the row's register.
void ParamRead(FrmMain& f, int Index);
// cmdSet(Index)'s Click ("写入", "设置"): write the row's value with function 6.
void ParamWrite(FrmMain& f, int Index);

} // namespace kp
