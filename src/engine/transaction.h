// The command transaction: framing, sending, collecting and judging one reply.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorv {

// Checksum of a frame: bitwise NOT of the low 8 bits of the byte sum.
std::uint8_t Checksum(std::string_view bytes) noexcept;

// Builds the frame for one command: address character (nodes 1..32), the text without one
// trailing CR, optionally "{" and the checksum, CR.
std::string BuildFrame(char address, bool addressed, std::string_view command, bool withChecksum);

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
