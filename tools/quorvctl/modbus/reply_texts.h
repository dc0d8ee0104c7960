// The value text of a QueryNodes reply read as the library's own readers read the same row:
// the status codes and the immediate readings in hexadecimal (a scaled reading a signed 16-bit
// number times its scale, a counter the 32-bit pattern), a parameter in the base of its row
// (0: automatic, "0x" hexadecimal and a leading 0 octal), a byte its low 8 bits, a flag 1 only
// for 1, a real a decimal number. Integers are read as on a 32-bit long: white space and a sign
// first, digits up to the first other character, clamped to the 32-bit range.
#pragma once

#include <string_view>

#include "register_map.h"

namespace quorvctl::modbus {

// The value of the row's register; the status codes give their 16 bits as a whole number.
Value DecodeReply(const Register& row, std::string_view text);

}  // namespace quorvctl::modbus
