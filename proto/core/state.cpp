/*
 * Appends fixed settings to the baud rate: 9600 gives "9600,N,8,1".
 */
#include "proto/core/state.h"

#include "proto/core/convert.h"

namespace kp {

std::string SettingsText(int16_t CommRate) {
    return PlainDecimal(CommRate) + ",N,8,1";
}

} // namespace kp
