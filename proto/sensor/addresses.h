#pragma once
// Lists of device addresses as people write them: "1,2,5-8". The command
// line, the simulator and the bus view read them here, each telling a
// refusal in its own words.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kp {

struct AddressListError {
    enum Kind {
        Empty,        // nothing, or an empty item ("1,,2")
        NotANumber,   // an item that is no number or no range of two
        NotAnAddress, // a number that is not a whole one within 1 to 249
        Descending,   // a range whose end comes before its start ("8-5")
    } kind;
    std::string item; // the item as written, without blanks around it
};

struct AddressList {
    std::vector<int> addresses; // as written, ranges spelled out, repeats kept
    std::optional<AddressListError> error;
    bool Ok() const { return !error; }
};

// Items separated by commas, each an address or a range FIRST-LAST; blanks
// around an item are allowed. A number is read as the numeric test reads it
// (ParseNumber: "2.0" is 2) and must be whole and within kFirstAddress to
// kLastAddress. The first item that fails refuses the list.
AddressList ParseAddressList(std::string_view text);

// The addresses in their order, each once.
std::vector<int> Distinct(const std::vector<int>& addresses);

// The shortest text that ParseAddressList reads back as these addresses in
// this order: runs of three or more become ranges ("1-3,5,7,8").
std::string AddressListText(const std::vector<int>& addresses);

} // namespace kp
