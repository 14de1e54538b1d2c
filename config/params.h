#pragma once

#include <cstdint>
#include <string>

namespace kp {

class FrmMain;

// cmdREAD(Index)'s Click ("读出"): read the row's register.
void ParamRead(FrmMain& f, int Index);
// cmdSet(Index)'s Click ("写入", "设置"): write the row's value with function 6.
void ParamWrite(FrmMain& f, int Index);

// The data word a parameter write sends for a value text in row Index, or
// nothing when the text is no number or the value does not fit in 16 bits.
// Works in single precision like the sensor's own tools: row 0 is scaled by
// 10000, row 3 maps 1, 2, 4, 8 to its codes 12 to 15, negative values wrap.
struct WriteWord {
    bool refused = true;
    uint16_t word = 0;
};
WriteWord ParamWriteWord(int Index, const std::string& valueText);

} // namespace kp
