// Which command texts only read from a drive, told from the tables: the read of every parameter
// row, every immediate reading and the status queries. A raw command whose text is one of them
// may be sent again after a failed attempt (SetReadRetries) and asked of many nodes at once
// (QueryNodes); any other text may change something on the drive and goes out once.
#pragma once

#include <optional>
#include <string_view>

namespace quorv {

// The reply key of the read whose command text is command ("VE" gives "VE=", "IV0" "IV=", "AL1"
// "AL="), or nothing when command is not exactly such a read. The read of a parameter is its
// mnemonic alone; an indexed parameter's read ("HV1") is not taken, since its text cannot be
// told from a write ("HV1" and a value); an immediate reading of a channel is its command
// followed by the channel's decimal number. A text that is also an action or a command of the
// tables is never a read.
std::optional<std::string_view> QueryReplyKey(std::string_view command);

// Whether command stops motion: the text of an action of the tables whose export is a stop
// (WriteStop, WriteStopAndKill, WriteStopJogging: "ST", "STD", "SK", "SKD", "SJ") or of a
// command of the tables that is one ("SM" and its one character). Such a frame is never held back
// for a node set aside as silent: a drive that has come back must still get its stop.
bool StopsMotion(std::string_view command);

}  // namespace quorv
