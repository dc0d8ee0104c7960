// The shared mechanisms behind the motion, program, register, I/O, wait, status and action
// exports (defined in motion_mechanisms.cpp).
#pragma once

#include <cstdint>
#include <string_view>

#include "families/parameter_mechanisms.h"

namespace quorv::exports {

// ---------------------------------------------------------------------------------------------
// Motion, program, register, I/O and wait commands
// ---------------------------------------------------------------------------------------------

// "MN" [letter when expansion != 0] number condition, through WriteCommand (a closed port
// records an empty command text, as for every write below).
int Conditioned(int port, int node, std::string_view mnemonic, char letter, std::uint8_t number,
                char condition, int expansion);
// As Conditioned with the pointed-to values when both pointers are non-null; otherwise the bare
// mnemonic (the flag is then ignored). The pointers are read only when both are non-null.
int ConditionedPointers(int port, int node, std::string_view mnemonic, char letter,
                        const std::uint8_t* number, const char* condition, int expansion);
// "MN" ["Y" when expansion != 0] number.
int OutputCommand(int port, int node, std::string_view mnemonic, std::uint8_t number,
                  int expansion);
// "MN%d" with the value pointed to, the bare mnemonic for a null pointer.
int OptionalNumberCommand(int port, int node, std::string_view mnemonic, const int* value);
// "RL" for a non-zero register-load selector, "RX" for zero.
std::string_view RegisterLoadMnemonic(int selector) noexcept;
// QueryIntValue in base 10 of "RL<reg>" / "RX<reg>" with the key "RL<reg>=" / "RX<reg>=".
int ReadRegisterLoadValue(int port, int node, char reg, std::int32_t* value, int selector);

// ---------------------------------------------------------------------------------------------
// Status and alarm bits: 1 when the query succeeded and (code & mask) == mask, else 0
// ---------------------------------------------------------------------------------------------

int IsStatusBitSet(int port, int node, std::uint32_t mask);         // "SC", key "SC="
int IsAlarmBitSet(int port, int node, std::uint32_t mask);          // "AL", key "AL="
int IsChannel1AlarmBitSet(int port, int node, std::uint32_t mask);  // "AL1", key "AL="

// ---------------------------------------------------------------------------------------------
// Fixed texts
// ---------------------------------------------------------------------------------------------

// WriteCommand with onText for a non-zero flag, offText for zero; a closed port records an
// empty command text.
int WriteChoice(int port, int node, int flag, const char* onText, const char* offText);

}  // namespace quorv::exports
