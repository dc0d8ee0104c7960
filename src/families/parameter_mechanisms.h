// The shared mechanisms behind the parameter exports (plain, indexed, Omni I/O and immediate
// readings), and the export-defining macro and command-text helpers that every family uses.
//
// The exports themselves are rows of the tables in include/quorv/*.def, expanded by the macros
// of the .cpp file of each table: every export body is one call of one function declared here,
// in motion_mechanisms.h, or of a reader or adapter of the engine, wrapped by quorv::Guard.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "QuorvLib.h"
#include "core/guard.h"
#include "engine/conversions.h"
#include "engine/transaction.h"

// Defines one export: the C signature of its declaration in QuorvLib.h and a body that runs one
// expression under the library's guard, so nothing raised leaves the export.
#define QUORV_EXPORT(name, params, call)              \
    extern "C" QUORV_API int QUORV_CALL name params { \
        return ::quorv::Guard([&] { return call; });  \
    }

namespace quorv::exports {

// ---------------------------------------------------------------------------------------------
// Command texts
// ---------------------------------------------------------------------------------------------

// The mnemonic followed by the arguments formatted by pattern (%d, %c, %.3f, %.2f; a point as
// decimal separator). The mnemonic is copied as it is, so it may hold any character.
template <class... Args>
std::string CommandText(std::string_view mnemonic, std::string_view pattern, Args... args) {
    std::string text(mnemonic);
    text::FmtTo(text, pattern, args...);
    return text;
}

// The reply key of a query: the query text followed by "=".
std::string ReplyKey(std::string_view query);

// Whether a real argument of a write fits a command (text::RealTextFits with the decimals of its
// "%.Nf"): 1 when it does; otherwise 106 "Invalid argument." is recorded with the mnemonic and
// the value's number text, and 0 comes back before anything is sent.
int RealArgumentFits(std::string_view mnemonic, double value, int decimals);

// Formats the mnemonic and arguments and sends the text through WriteCommand; a closed port
// records an empty command text.
template <class... Args>
int WriteText(int port, int node, std::string_view mnemonic, std::string_view pattern,
              Args... args) {
    return WriteCommand(port, node, CommandText(mnemonic, pattern, args...),
                        ClosedPort::RecordsEmptyText);
}

// Every read below refuses a null output pointer as the engine's readers do: it returns 0 and
// sends, stores and records nothing. A pair read refuses it when either pointer is null.

// ---------------------------------------------------------------------------------------------
// Plain parameters (one value, no index): write "MN<value>", read "MN" with key "MN="
// ---------------------------------------------------------------------------------------------

// The writes of a table row name what a closed port records (the row's VIA column).
// "MN%d" with the byte's value 0..255.
int WriteByteParam(int port, int node, std::string_view mnemonic, std::uint8_t value,
                   ClosedPort closed);
// "MN%d" with the signed value.
int WriteIntParam(int port, int node, std::string_view mnemonic, std::int32_t value,
                  ClosedPort closed);
// "MN1" for a non-zero flag, "MN0" for zero.
int WriteFlagParam(int port, int node, std::string_view mnemonic, std::int32_t on,
                   ClosedPort closed);
// "MN%.3f", through WriteCommand; a closed port records an empty command text.
int WriteRealParam(int port, int node, std::string_view mnemonic, double value);

// QueryByteValue in the base: the low 8 bits on success, 0 after a failure.
int ReadByteParam(int port, int node, std::string_view mnemonic, std::uint8_t* value, int base);
// QueryIntValue in the base: the value on success, 0 after a failure.
int ReadIntParam(int port, int node, std::string_view mnemonic, std::int32_t* value, int base);
// A byte read into a work byte that starts at 0; *on becomes 1 only when that byte is 1, also
// after a failure (then 0).
int ReadFlagParam(int port, int node, std::string_view mnemonic, std::int32_t* on, int base);
// QueryRealValue: the value on success, *value untouched after a failure.
int ReadRealParam(int port, int node, std::string_view mnemonic, double* value);

// ---------------------------------------------------------------------------------------------
// Indexed parameters: read "MN<index>" with key "MN<index>=", write "MN<index><value>"
// ---------------------------------------------------------------------------------------------

// The index arrives as an int: 8-bit indexes print 0..255, 32-bit indexes with their sign.
int ReadIndexedByte(int port, int node, std::string_view mnemonic, int index, std::uint8_t* value,
                    int base);
int ReadIndexedInt(int port, int node, std::string_view mnemonic, int index, std::int32_t* value,
                   int base);
int ReadIndexedReal(int port, int node, std::string_view mnemonic, int index, double* value);
int WriteIndexedByte(int port, int node, std::string_view mnemonic, int index, std::uint8_t value);
int WriteIndexedInt(int port, int node, std::string_view mnemonic, int index, std::int32_t value);
int WriteIndexedReal(int port, int node, std::string_view mnemonic, int index, double value);

// ---------------------------------------------------------------------------------------------
// Omni I/O pairs: write "MN<first><second>", read "MN" and split the value in two
// ---------------------------------------------------------------------------------------------

// The split of an Omni I/O reply value b (already cut to 8 bits): first starts at b and loses
// its last digit while it is greater than 10; second is what remains of b after first's digits.
// 31 -> (3, 1), 10 -> (10, 0), 105 -> (10, 5), 110 -> (1, 10), 255 -> (2, 55).
std::pair<std::uint8_t, std::uint8_t> SplitOmniValue(std::uint8_t b) noexcept;

// QueryIntValue in base 10 into a work value (0 after a failure), cut to 8 bits and split;
// both outputs are written also after a failure (then both 0).
int ReadOmniPair(int port, int node, std::string_view mnemonic, std::uint8_t* first,
                 std::uint8_t* second);
int WriteOmniPair(int port, int node, std::string_view mnemonic, std::uint8_t first,
                  std::uint8_t second);

// ---------------------------------------------------------------------------------------------
// Immediate readings
// ---------------------------------------------------------------------------------------------

// QueryScaledValue with the query "MN<channel>" (channel as "%d") and the plain key.
int ReadScaledChannel(int port, int node, std::string_view mnemonic, std::string_view replyKey,
                      int channel, double* value, double scale);

}  // namespace quorv::exports
