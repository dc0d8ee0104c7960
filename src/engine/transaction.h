// The command transaction: one exchange with a drive through the port's device. The frames and
// the judgement of replies are engine/framing's; this is the lock, the I/O and the records.
#pragma once

#include <string>
#include <string_view>

#include "engine/framing.h"

namespace quorv {

// What a port that is not open records as the command text of its 101 "Port is not open.".
// Which of the two an export records is part of its documented behaviour.
enum class ClosedPort { RecordsEmptyText, RecordsCommandText };

// What an exchange waits for once its frame has gone out.
enum class Awaits {
    // Nothing: the frame goes out beside any transaction, without the library lock.
    Nothing,
    // The reply, judged; out receives the stripped reply text where the verdict hands it back
    // (see the header of ExecuteQuorvCommand), else it is left as passed.
    Reply,
    // The reply, judged; on success out receives the value text after the reply key (up to
    // "{"), and a reply without the key fails with 103. A failure leaves out as passed.
    Value,
    // The bytes that are not the echo, unjudged, until minimumLength of them arrived and then
    // the CR after them (waited for a short while only, for a drive that sends none), or the
    // time-out passed; out receives them when there are any. A lock that stays taken past its
    // wait records nothing here.
    RawBytes,
};

struct Exchange {
    ClosedPort closedPort = ClosedPort::RecordsCommandText;
    Awaits awaits = Awaits::Reply;
    std::string_view replyKey = {};  // Awaits::Value
    int minimumLength = 0;           // Awaits::RawBytes
    bool withChecksum = true;        // the frame carries "{" and the checksum
    // Awaits::Reply: the exchange only reads from the drive, so a failed attempt may be sent
    // again (SetReadRetries). Every Awaits::Value and Awaits::RawBytes exchange reads; so does
    // a raw text that the tables know as a read (engine/query_texts).
    bool readsOnly = false;
    // One step of a series (QueryNodes): the locks are taken behind the threads already
    // waiting for them, so that another thread's call gets in between two steps.
    bool behindWaiters = false;
};

// The one entry of every exchange. A port that is not open records 101 as exchange.closedPort
// says; a command text with a CR anywhere but at its very end records 106 "Invalid argument."
// with the text, before anything is sent or waited for. A transaction (all but
// Awaits::Nothing) to a node that is set aside (SetNodeQuarantine) records 107 "Node
// quarantined." at once, unless it is the node's probe; else it waits at most 500 ms for the
// library lock (then 1 "Waiting for thread process time out."), purges the receive side, sends,
// collects and judges; a device that fails inside it records 10 "Comm port error.". A read that
// ends in 102, 103 or 104 is sent again as the port's read retries say, each attempt a
// transaction of its own; only the last records. Every attempt counts in the node's counters.
// 1 on success (for Awaits::Nothing: the frame was written; for Awaits::RawBytes: bytes came),
// else 0.
int Transact(int port, int node, std::string_view command, const Exchange& exchange,
             std::string* out = nullptr);

// The front ends, as the families and exports name them.

// A frame without a transaction; a closed port records an empty command text.
inline int SendCommand(int port, int node, std::string_view command, bool withChecksum) {
    return Transact(port, node, command,
                    {.closedPort = ClosedPort::RecordsEmptyText,
                     .awaits = Awaits::Nothing,
                     .withChecksum = withChecksum});
}

// The full transaction; reply as Awaits::Reply says.
inline int ExecuteCommand(int port, int node, std::string_view command, std::string& reply) {
    return Transact(port, node, command, {.awaits = Awaits::Reply}, &reply);
}

// The full transaction of a write: the reply is judged and dropped.
inline int WriteCommand(int port, int node, std::string_view command, ClosedPort closed) {
    return Transact(port, node, command, {.closedPort = closed, .awaits = Awaits::Reply});
}

// A query as one step of a series (behindWaiters): value as Awaits::Value says.
inline int QueryStep(int port, int node, std::string_view command, std::string_view replyKey,
                     std::string& value) {
    return Transact(port, node, command,
                    {.awaits = Awaits::Value, .replyKey = replyKey, .behindWaiters = true},
                    &value);
}

// The full transaction of a query: value as Awaits::Value says.
inline int QueryCommand(int port, int node, std::string_view command, std::string_view replyKey,
                        std::string& value) {
    return Transact(port, node, command, {.awaits = Awaits::Value, .replyKey = replyKey}, &value);
}

// The full transaction of a read whose reply is handed back whole (Awaits::Reply, read only).
inline int ExecuteQuery(int port, int node, std::string_view command, std::string& reply) {
    return Transact(port, node, command, {.awaits = Awaits::Reply, .readsOnly = true}, &reply);
}

// The reduced transaction of raw replies (Awaits::RawBytes).
inline void QueryRawReply(int port, int node, std::string_view command, int minimumLength,
                          std::string& reply) {
    (void)Transact(port, node, command,
                   {.awaits = Awaits::RawBytes, .minimumLength = minimumLength}, &reply);
}

}  // namespace quorv
