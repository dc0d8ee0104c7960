// The command transaction. One library-wide lock serialises every exchange with a drive;
// waiting for a reply blocks in the OS (WaitReadable) and wakes as soon as a byte arrives.
#include "engine/transaction.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <new>
#include <stdexcept>

#include "core/library_object.h"
#include "core/platform.h"
#include "core/trace.h"
#include "engine/echo.h"
#include "engine/node_addressing.h"
#include "core/result_codes.h"

namespace quorv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxReadPerPass = 1024;
constexpr auto kLockWait = std::chrono::milliseconds(500);
// Recorded when the device itself fails inside a transaction (unplugged adapter, closed pty).
constexpr int kDeviceFailure = 10;  // "Comm port error."

// Collects reply bytes and applies the completion rules after every byte.
struct ReplyCollector {
    std::string text;
    std::ptrdiff_t checksumPos = -1;  // index of the first "{", or -1
    bool complete = false;

    void Add(char byte) {
        if (checksumPos < 0 && byte == '{') checksumPos = static_cast<std::ptrdiff_t>(text.size());
        text.push_back(byte);
        if (complete) return;
        if (checksumPos >= 1) {
            complete = byte == '\r' &&
                       static_cast<std::ptrdiff_t>(text.size()) >= checksumPos + 3;
        } else {
            // "%" followed by CR anywhere: it first appears when such a CR arrives.
            complete = byte == '\r' && text.size() >= 2 && text[text.size() - 2] == '%';
        }
    }
};

// The drive's error number after "?": white space, sign, decimal digits; no digits give 0.
long RejectionNumber(std::string_view rest) {
    std::size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || (rest[i] >= '\t' && rest[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) negative = rest[i++] == '-';
    long value = 0;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
        value = std::min<long>(value * 10 + (rest[i] - '0'), INT_MAX);
    }
    return negative ? -value : value;
}

// Send step on a slot that the caller has found. A write that fails records nothing; when the
// device has gone the failure is raised instead (CSerialException), for the caller to report.
int SendOnSlot(PortSlot& slot, int node, std::string_view command, bool withChecksum) {
    std::string frame;  // a copy for the trace, taken under the slot's mutex
    bool tracing = false;
    if (command.empty()) {
        RecordError(kCommandEmpty, command);
        return 0;
    }
    {
        std::lock_guard guard(slot.mutex);
        if (slot.removed) {
            RecordError(kPortNotOpen, {});
            return 0;
        }
        slot.lastSent = BuildFrame(NodeAddressCharLocked(slot, node), IsAddressedNode(node),
                                   command, withChecksum);
        try {
            slot.device->Write(slot.lastSent.data(), slot.lastSent.size());
        } catch (const CSerialException&) {
            // A device that is still there answers a wait that is already over; one that has
            // gone raises here, and that ends the caller's exchange at once.
            (void)slot.device->WaitReadable(Clock::now());
            return 0;  // a failed write records nothing and fires no event
        }
        tracing = TraceInstalled();
        if (tracing) frame = slot.lastSent;
    }
    // Only with the copy: a trace installed after the write sees the next frame.
    if (tracing) Trace(slot.portNumber, kTraceWritten, frame);
    FireSendEvent();
    return 1;
}

std::uint32_t ExecuteTimeOut(PortSlot& slot) {
    std::lock_guard guard(slot.mutex);
    return static_cast<std::uint32_t>(slot.executeTimeOut);
}

// A deadline "more milliseconds than the time-out" after start.
Clock::time_point DeadlineAfter(Clock::time_point start, std::uint32_t timeoutMs) {
    return start + std::chrono::milliseconds(static_cast<std::int64_t>(timeoutMs) + 1);
}

// One polling pass: blocks in the OS until bytes are waiting or the deadline passes, then
// takes what is waiting (at most kMaxReadPerPass bytes). Returns the bytes read.
std::size_t PollPass(PortSlot& slot, Clock::time_point deadline,
                     std::array<char, kMaxReadPerPass>& buffer) {
    if (!slot.device->WaitReadable(deadline)) return 0;
    return slot.device->ReadWaiting(buffer.data(), buffer.size());
}

// Strict addressing of a transaction: the addressed node's own character, when the port asks
// for it and the node is 1..32.
struct OwnAddress {
    bool strict = false;
    char address = 0;

    // A reply that began with another character belongs to another node (a late answer of a
    // slow drive): it is set aside, the bytes stay in the last-received bytes, the receive
    // event fires for it as for any reply received, and collecting starts afresh.
    bool SetAside(ReplyCollector& collector) const {
        if (!strict || collector.text.empty() || collector.text.front() == address) return false;
        FireReceiveEvent();
        collector = ReplyCollector{};
        return true;
    }
};

OwnAddress OwnAddressOf(PortSlot& slot, int node) {
    if (!IsAddressedNode(node)) return {};
    std::lock_guard guard(slot.mutex);
    return {slot.strictAddressing, NodeAddressCharLocked(slot, node)};
}

// The filter for the echo of the frame just sent: the frame when the port's line echoes and
// the frame went out, else one that passes everything on.
EchoFilter EchoOf(PortSlot& slot, bool sent) {
    std::lock_guard guard(slot.mutex);
    return sent && slot.echoSuppression ? EchoFilter(slot.lastSent) : EchoFilter();
}

// Steps after the lock: purge, send, collect, verify, strip, judge.
int Transact(PortSlot& slot, int node, std::string_view command, std::string& reply) {
    const std::uint32_t timeout = ExecuteTimeOut(slot);
    const OwnAddress own = OwnAddressOf(slot, node);
    slot.device->ClearReceiveBuffer();
    // A failed send simply gets no reply.
    EchoFilter echo = EchoOf(slot, SendOnSlot(slot, node, command, true) == 1);
    {
        std::lock_guard guard(slot.mutex);
        slot.lastReceived.clear();
    }
    const Clock::time_point deadline = DeadlineAfter(Clock::now(), timeout);
    ReplyCollector collector;
    std::string received;    // every byte read for this reply, for the trace
    std::string replyBytes;  // the bytes of one pass that are not the echo
    std::array<char, kMaxReadPerPass> buffer{};
    try {
        for (;;) {
            const std::size_t n = PollPass(slot, deadline, buffer);
            if (n > 0) {
                {
                    std::lock_guard guard(slot.mutex);
                    slot.lastReceived.append(buffer.data(), n);
                }
                received.append(buffer.data(), n);
                replyBytes.clear();
                echo.Feed(std::string_view(buffer.data(), n), replyBytes);
                for (const char byte : replyBytes) {
                    collector.Add(byte);
                    // Another node's complete reply: the rest of the pass starts the next one.
                    if (collector.complete) own.SetAside(collector);
                }
                if (collector.complete) break;
            }
            if (Clock::now() >= deadline) break;
        }
    } catch (const CSerialException&) {
        Trace(slot.portNumber, kTraceReceived, received);  // what arrived before the failure
        throw;
    }
    Trace(slot.portNumber, kTraceReceived, received);
    replyBytes.clear();
    echo.Flush(replyBytes);  // a start of the echo that never completed: reply bytes after all
    for (const char byte : replyBytes) {
        collector.Add(byte);
        if (collector.complete) own.SetAside(collector);
    }
    // What is left of another node's reply at the deadline is set aside as well: the node's own
    // reply has not come.
    own.SetAside(collector);

    std::string& text = collector.text;
    // A reply that announced a checksum ("{" after its first byte) but did not complete by the
    // deadline cannot be verified: it is handed over as any other reply, but never a success.
    const bool unverified = !collector.complete && collector.checksumPos >= 1;
    if (collector.complete && collector.checksumPos >= 1) {
        const auto pos = static_cast<std::size_t>(collector.checksumPos);
        const auto expected = Checksum(std::string_view(text).substr(0, pos));
        if (static_cast<std::uint8_t>(text[pos + 1]) != expected) {
            RecordError(kChecksumError, command);
            return 0;
        }
        text.resize(pos);
        text.push_back('\r');
    }
    if (text.empty()) {
        RecordError(kNoResponse, command);
        return 0;
    }
    FireReceiveEvent();
    if (text.back() != '\r') {
        reply = text;
        RecordError(unverified ? kChecksumError : kIncorrectResponse, command);
        return 0;
    }
    text.pop_back();
    if (IsAddressedNode(node) && !text.empty()) {
        char address = 0;
        {
            std::lock_guard guard(slot.mutex);
            address = NodeAddressCharLocked(slot, node);
        }
        if (text.front() == address) text.erase(0, 1);
    }
    reply = text;

    if (unverified) {
        RecordError(kChecksumError, command);
        return 0;
    }
    if (text.empty()) {
        RecordError(kIncorrectResponse, command);
        return 0;
    }
    const char first = text.front();
    if (first == '%') return 1;
    if (first == '*') {
        RecordError(kDriveBusy, command);
        return 0;
    }
    if (text.size() == 1) {
        RecordError(kIncorrectResponse, command);
        return 0;
    }
    if (first == '?') {
        const long number = RejectionNumber(std::string_view(text).substr(1));
        if (number >= 1 && number <= 13) RecordError(static_cast<int>(number), command);
        return 0;
    }
    return 1;  // a value reply
}

}  // namespace

std::uint8_t Checksum(std::string_view bytes) noexcept {
    unsigned sum = 0;
    for (char c : bytes) sum += static_cast<unsigned char>(c);
    return static_cast<std::uint8_t>(~sum & 0xFFu);
}

std::string BuildFrame(char address, bool addressed, std::string_view command, bool withChecksum) {
    if (!command.empty() && command.back() == '\r') command.remove_suffix(1);
    std::string frame;
    frame.reserve(command.size() + 4);
    // A node of 1..32 always has its address position; a node beyond a shortened mapping
    // gets a NUL there, which no drive takes for its address.
    if (addressed) frame.push_back(address);
    frame.append(command);
    if (withChecksum) {
        const std::uint8_t sum = Checksum(frame);
        frame.push_back('{');
        frame.push_back(static_cast<char>(sum));
    }
    frame.push_back('\r');
    return frame;
}

int SendCommand(int port, int node, std::string_view command, bool withChecksum) {
    const SlotPtr slot = App().Slot(port);
    if (!slot) {
        RecordError(kPortNotOpen, {});
        return 0;
    }
    try {
        return SendOnSlot(*slot, node, command, withChecksum);
    } catch (const CSerialException&) {
        RecordError(kDeviceFailure, command);
        return 0;
    }
}

namespace {

// The slot that was found before waiting for the lock, once the lock is held: the same slot
// unless Close removed it meanwhile; then the port is looked up again (it may have been opened
// anew), and nullptr when it is not open now.
SlotPtr SlotUnderLock(SlotPtr found, int port) {
    {
        std::lock_guard guard(found->mutex);
        if (!found->removed) return found;
    }
    return App().Slot(port);
}

// The transaction on a slot the caller has found: one registry lookup per transaction.
int ExecuteFound(SlotPtr found, int port, int node, std::string_view command, std::string& reply) {
    CQuorvLibApp& app = App();
    if (!app.Lock().TryLockFor(kLockWait)) {
        RecordErrorText(1, command, kLockTimeoutMessage);
        return 0;
    }
    LockHold hold(app.Lock());
    const SlotPtr slot = SlotUnderLock(std::move(found), port);
    if (!slot) {
        RecordError(kPortNotOpen, command);
        return 0;
    }
    try {
        return Transact(*slot, node, command, reply);
    } catch (const CSerialException&) {
        RecordError(kDeviceFailure, command);
        return 0;
    }
}

}  // namespace

int ExecuteCommand(int port, int node, std::string_view command, std::string& reply) {
    SlotPtr slot = App().Slot(port);
    if (!slot) {
        RecordError(kPortNotOpen, command);
        return 0;
    }
    return ExecuteFound(std::move(slot), port, node, command, reply);
}

void QueryRawReply(int port, int node, std::string_view command, int minimumLength,
                   std::string& reply) {
    CQuorvLibApp& app = App();
    SlotPtr found = app.Slot(port);
    if (!found) {
        RecordError(kPortNotOpen, command);
        return;
    }
    if (!app.Lock().TryLockFor(kLockWait)) return;
    LockHold hold(app.Lock());
    const SlotPtr slot = SlotUnderLock(std::move(found), port);
    if (!slot) {
        RecordError(kPortNotOpen, command);
        return;
    }
    try {
        const std::uint32_t timeout = ExecuteTimeOut(*slot);
        slot->device->ClearReceiveBuffer();
        EchoFilter echo = EchoOf(*slot, SendOnSlot(*slot, node, command, true) == 1);
        const Clock::time_point deadline = DeadlineAfter(Clock::now(), timeout);
        const std::size_t wanted = minimumLength > 0 ? static_cast<std::size_t>(minimumLength) : 0;
        std::string received;  // every byte read, for the trace
        std::string collected;
        std::array<char, kMaxReadPerPass> buffer{};
        try {
            for (;;) {
                const std::size_t n = PollPass(*slot, deadline, buffer);
                received.append(buffer.data(), n);
                echo.Feed(std::string_view(buffer.data(), n), collected);
                if (collected.size() >= wanted || Clock::now() >= deadline) break;
            }
        } catch (const CSerialException&) {
            Trace(slot->portNumber, kTraceReceived, received);
            throw;
        }
        Trace(slot->portNumber, kTraceReceived, received);
        echo.Flush(collected);
        if (!collected.empty()) reply = std::move(collected);
    } catch (const CSerialException&) {
        RecordError(kDeviceFailure, command);
    }
}

int WriteCommand(int port, int node, std::string_view command) {
    SlotPtr slot = App().Slot(port);  // the open query, and the slot for the transaction
    if (!slot) {
        RecordError(kPortNotOpen, {});
        return 0;
    }
    std::string reply;
    return ExecuteFound(std::move(slot), port, node, command, reply);
}

int QueryCommand(int port, int node, std::string_view command, std::string_view replyKey,
                 std::string& value) {
    try {
        SlotPtr slot = App().Slot(port);  // the open query, and the slot for the transaction
        if (!slot) {
            RecordError(kPortNotOpen, command);
            return 0;
        }
        std::string reply;
        if (ExecuteFound(std::move(slot), port, node, command, reply) == 0) return 0;
        const std::size_t key = reply.find(replyKey);
        if (key == std::string::npos) {
            RecordError(kIncorrectResponse, command);
            return 0;
        }
        const std::size_t start = key + replyKey.size();
        const std::size_t end = reply.find('{', start);
        value = reply.substr(start, end == std::string::npos ? std::string::npos : end - start);
        return 1;
    } catch (const std::exception& failure) {
        // Text handling ran out of memory or was handed an invalid argument.
        ShowInternalFailure(failure.what());
        RecordErrorText(kUnknownException, command, kUnknownExceptionMessage);
        return 0;
    }
}

}  // namespace quorv
