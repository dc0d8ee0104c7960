// Typed query readers: the parameter, motion and identity exports read values through them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorv {

int QueryNumberValue(int port, int node, std::string_view command, std::string_view replyKey,
                     std::int32_t* value, int base);
// Keeps the low 8 bits of the number, so 300 stores 44 and still returns 1.
int QueryByteValue(int port, int node, std::string_view command, std::string_view replyKey,
                   std::uint8_t* value, int base);
// Only the return value tells a 0 read from the drive from the 0 stored on failure.
int QueryIntValue(int port, int node, std::string_view command, std::string_view replyKey,
                  std::int32_t* value, int base);
int QueryHexValue(int port, int node, std::string_view command, std::string_view replyKey,
                  std::uint32_t* value);
int QueryHexByteValue(int port, int node, std::string_view command, std::string_view replyKey,
                      std::uint8_t* value);
int QueryHexIntValue(int port, int node, std::string_view command, std::string_view replyKey,
                     std::int32_t* value);
int QueryRealValue(int port, int node, std::string_view command, std::string_view replyKey,
                   double* value);
// The text is read as hexadecimal, sign-corrected to 16 bits, then multiplied: FFF6 is -10, and a
// scale of 0.5 stores -5.0.
int QueryScaledValue(int port, int node, std::string_view command, std::string_view replyKey,
                     double* value, double scale);

}  // namespace quorv
