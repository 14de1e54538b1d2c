#pragma once

namespace kp {

class FrmMain;

// cmdChangeID's Click ("执行"): write the new address to the device at the old one.
void AddressChange(FrmMain& f);
// cmdReadAdd's Click ("读地址"): ask the device on the line for its address.
void AddressQuery(FrmMain& f);

} // namespace kp
