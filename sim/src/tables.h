// What the drives know about mnemonics, taken from the library's parameter tables.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace quorv::sim::detail {

struct Tables {
    using Names = std::set<std::string, std::less<>>;
    Names indexed;     // mnemonic followed by a one-character index
    Names realValued;  // read back as reals; "0.000" until written
    Names actions;     // mnemonics whose bare form is a command, not a query
    Names immediate;   // immediate readings, answered in the immediate format
    Names counters;    // immediate readings of 32 bits (the rest are 16-bit)

    static const Tables& Get();
};

}  // namespace quorv::sim::detail
