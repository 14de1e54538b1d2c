/*
 * Reads a written list of device addresses into numbers and writes numbers back as a compact list.
 * The parser takes the items from left to right, expands each range as it goes, and drops
 * everything gathered so far at the first bad item. Repeats survive parsing; a caller that wants
 * each address once passes the result through Distinct.
 */
#include "proto/sensor/addresses.h"

#include "proto/core/convert.h"
#include "proto/sensor/model.h"

#include <set>

namespace kp {

namespace {

// Returns a view into the caller's text, which must outlive it. Text of blanks alone gives an
// empty view, which the parser tests for.
std::string_view Trimmed(std::string_view s) {
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// A whole number within the sensor's range, or the reason it is not.
std::optional<AddressListError::Kind> AddressOf(std::string_view text, int& into) {
    const std::optional<double> n = ParseNumber(text);
    if (!n) return AddressListError::NotANumber;
    // The range is tested before the cast below, because converting a double that does not fit an
    // int is undefined.
    if (*n != IntegerPart(*n) || *n < kFirstAddress || *n > kLastAddress)
        return AddressListError::NotAnAddress;
    into = static_cast<int>(*n);
    return std::nullopt;
}

} // namespace

AddressList ParseAddressList(std::string_view text) {
    AddressList out;
    const auto refuse = [&](AddressListError::Kind kind, std::string_view item) {
        // Earlier items may already have added addresses; clearing them means a refused list never
        // carries a partial result.
        out.addresses.clear();
        out.error = AddressListError{kind, std::string(item)};
        return out;
    };
    if (Trimmed(text).empty()) return refuse(AddressListError::Empty, "");
    size_t at = 0;
    while (true) {
        const size_t comma = text.find(',', at);
        const std::string_view item =
            Trimmed(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
        // Also catches a trailing comma: in "1," the next item starts at the end of the text,
        // where substr still succeeds and returns nothing.
        if (item.empty()) return refuse(AddressListError::Empty, item);
        // A dash after the first character separates a range; a leading one is a sign.
        const size_t dash = item.find('-', 1);
        int first = 0, last = 0;
        if (dash == std::string_view::npos) {
            if (const auto why = AddressOf(item, first)) return refuse(*why, item);
            last = first;
        } else {
            const std::string_view from = Trimmed(item.substr(0, dash)), to = Trimmed(item.substr(dash + 1));
            if (from.empty() || to.empty()) return refuse(AddressListError::NotANumber, item);
            // A bad end is reported alone, while a fault of the range as a whole reports the full
            // item.
            if (const auto why = AddressOf(from, first)) return refuse(*why, from);
            if (const auto why = AddressOf(to, last)) return refuse(*why, to);
            // Equal ends are allowed: "5-5" gives 5 once.
            if (last < first) return refuse(AddressListError::Descending, item);
        }
        for (int a = first; a <= last; ++a)
            out.addresses.push_back(a);
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    return out;
}

std::vector<int> Distinct(const std::vector<int>& addresses) {
    std::vector<int> out;
    // Only tests for repeats; the order comes from the input, since the set itself is sorted.
    std::set<int> seen;
    for (int a : addresses)
        if (seen.insert(a).second) out.push_back(a);
    return out;
}

std::string AddressListText(const std::vector<int>& addresses) {
    std::string text;
    for (size_t i = 0; i < addresses.size();) {
        size_t j = i;
        // Leaves j on the last address of the run that starts at i: for 1,2,3,5 the first pass
        // stops at 3 and writes "1-3".
        while (j + 1 < addresses.size() && addresses[j + 1] == addresses[j] + 1)
            ++j;
        if (!text.empty()) text += ",";
        // A difference of 2 means three addresses. A pair such as 7,8 is written singly, its
        // second address by the next pass.
        if (j - i >= 2) {
            text += PlainDecimal(addresses[i]) + "-" + PlainDecimal(addresses[j]);
            i = j + 1;
        } else {
            text += PlainDecimal(addresses[i]);
            ++i;
        }
    }
    return text;
}

} // namespace kp
