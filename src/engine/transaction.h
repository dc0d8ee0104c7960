// The command transaction: one exchange with a drive through the port's device. The frames and
// the judgement of replies are engine/framing's; this is the lock, the I/O and the records.
#pragma once

#include <string>
#include <string_view>

#include "engine/framing.h"

namespace quorv {

// Send step: frames and writes one command; no lock, reads nothing. 1 when written.
int SendCommand(int port, int node, std::string_view command, bool withChecksum);

// Full transaction under the library lock. reply receives the stripped reply text where a reply
// is handed back (see the header of ExecuteQuorvCommand), else it is left as passed.
int ExecuteCommand(int port, int node, std::string_view command, std::string& reply);

// Reduced transaction: collects raw bytes until minimumLength arrived or the time-out passed.
void QueryRawReply(int port, int node, std::string_view command, int minimumLength,
                   std::string& reply);

// Write front end: port check (101 with empty command text), then the transaction.
int WriteCommand(int port, int node, std::string_view command);

// Query front end: port check, transaction, then the value text after replyKey (up to "{").
int QueryCommand(int port, int node, std::string_view command, std::string_view replyKey,
                 std::string& value);

}  // namespace quorv
