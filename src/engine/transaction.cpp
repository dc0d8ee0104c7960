// The command transaction. The library lock serialises every exchange with a drive (unless
// line concurrency is on: then each port's line lock serialises that port's exchanges);
// waiting for a reply blocks in the OS (WaitReadable) and wakes as soon as a byte arrives.
#include "engine/transaction.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>

#include "core/library_object.h"
#include "core/line_health.h"
#include "core/platform.h"
#include "core/result_codes.h"
#include "core/trace.h"
#include "engine/echo.h"
#include "engine/node_addressing.h"
#include "engine/query_texts.h"
#include "serial/reopen.h"

namespace quorv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxReadPerPass = 1024;
// Recorded when the device itself fails inside a transaction (unplugged adapter, closed pty).
constexpr int kDeviceFailure = 10;  // "Comm port error."
// How long a raw reply waits for its CR once its bytes came: several byte times at 1200 baud
// (8.3 ms a byte), the slowest rate, and about what a USB adapter may hold a last byte back.
// Only a drive that sends no CR waits it out.
constexpr auto kRawCrWait = std::chrono::milliseconds(20);

// The slot's settings that one exchange uses, read under the slot's mutex in one go.
struct SlotSettings {
    NodeAddress address;
    std::uint32_t executeTimeOut = 0;
    bool echoSuppression = false;  // the line hands back every frame
    bool strictAddressing = false;
    int readRetries = 0;
};

SlotSettings ReadSettings(PortSlot& slot, int node) {
    std::lock_guard guard(slot.mutex);
    return {{IsAddressedNode(node), NodeAddressCharLocked(slot, node)},
            static_cast<std::uint32_t>(slot.executeTimeOut),
            slot.echoSuppression,
            slot.strictAddressing,
            slot.readRetries};
}

// One attempt of a transaction as the node's counters see it, and the retries the port allows.
struct Attempt {
    bool sent = false;  // the frame was written
    Ending ending = Ending::NotSent;
    int readRetries = 0;
};

// How a judged reply ends an attempt whose frame went out.
Ending EndingOf(const Verdict& verdict) {
    switch (verdict.code) {
        case 0: return Ending::Answered;
        case kNoResponse: return Ending::TimedOut;
        case kIncorrectResponse:
        case kChecksumError: return Ending::Damaged;
        case kDriveBusy: return Ending::Busy;
        default: return verdict.code >= 1 && verdict.code <= 13 ? Ending::Rejected : Ending::Failed;
    }
}

// Frames the command and writes the frame through the slot's device, which keeps it as the
// port's last-sent bytes; frame receives it. True when written. An empty command records 105
// and sends nothing. The write ends by the deadline: a device that has not taken the frame by
// then fails it. A write that fails records nothing and fires no event; when the device has
// gone the failure is raised instead (CSerialException), for the caller to report.
bool Send(PortSlot& slot, NodeAddress address, std::string_view command, bool withChecksum,
          Clock::time_point deadline, std::string& frame) {
    if (command.empty()) {
        RecordError(kCommandEmpty, command);
        return false;
    }
    frame = BuildFrame(address.character, address.addressed, command, withChecksum);
    bool tracing = false;
    {
        std::lock_guard guard(slot.mutex);
        if (slot.removed.load(std::memory_order_relaxed)) {
            RecordError(kPortNotOpen, {});
            return false;
        }
        slot.lastSent = frame;
        try {
            slot.device->Write(frame.data(), frame.size(), deadline);
        } catch (const CSerialException&) {
            // A device that is still there answers a wait that is already over; one that has
            // gone raises here, and that ends the caller's exchange at once.
            (void)slot.device->WaitReadable(Clock::now());
            return false;
        }
        // A trace installed after the write sees the next frame.
        tracing = TraceInstalled();
    }
    if (tracing) Trace(slot.portNumber, kTraceWritten, frame);
    FireSendEvent();
    return true;
}

// The first step of a transaction: purges the receive side and sends the command. Gives the
// filter for the echo of the frame: the frame when the port's line echoes and the frame went
// out, else one that passes everything on. A failed send simply gets no reply.
EchoFilter PurgeAndSend(PortSlot& slot, const SlotSettings& settings, std::string_view command,
                        Clock::time_point deadline, Attempt& attempt) {
    slot.device->ClearReceiveBuffer();
    std::string frame;
    attempt.sent = Send(slot, settings.address, command, true, deadline, frame);
    if (!attempt.sent || !settings.echoSuppression) return EchoFilter();
    return EchoFilter(std::move(frame));
}

// A deadline "more milliseconds than the time-out" after now. A transaction takes it before its
// purge: the send and the wait for the reply both end by it.
Clock::time_point DeadlineAfterTimeOut(std::uint32_t timeoutMs) {
    return Clock::now() + std::chrono::milliseconds(static_cast<std::int64_t>(timeoutMs) + 1);
}

// The first kMaxReplyBytes of bytes appended to kept; the rest is dropped.
void AppendBounded(std::string& kept, std::string_view bytes) {
    if (kept.size() < kMaxReplyBytes) kept.append(bytes.substr(0, kMaxReplyBytes - kept.size()));
}

// Waits for reply bytes until take(bytes of one pass) says the reply is complete or the
// deadline has passed. Each pass blocks in the OS until bytes are waiting or the deadline
// passes, then takes what is waiting (at most kMaxReadPerPass bytes). Every byte read (up to
// kMaxReplyBytes) goes to the trace when the wait ends, also when the device fails during it;
// with keep, the bytes also go to the port's last-received bytes as they arrive.
// take may move a deadline it holds by reference, for the passes after its call.
template <class Take>
void Listen(PortSlot& slot, const Clock::time_point& deadline, bool keep, Take&& take) {
    std::string received;  // the bytes read, for the trace
    std::array<char, kMaxReadPerPass> buffer;  // filled by each read, never read beyond it
    try {
        for (;;) {
            std::size_t n = 0;
            if (slot.device->WaitReadable(deadline)) {
                n = slot.device->ReadWaiting(buffer.data(), buffer.size());
            }
            const std::string_view bytes(buffer.data(), n);
            if (keep && n > 0) {
                std::lock_guard guard(slot.mutex);
                AppendBounded(slot.lastReceived, bytes);
            }
            AppendBounded(received, bytes);
            if (take(bytes)) break;
            if (Clock::now() >= deadline) break;
        }
    } catch (const CSerialException&) {
        Trace(slot.portNumber, kTraceReceived, received);  // what arrived before the failure
        throw;
    }
    Trace(slot.portNumber, kTraceReceived, received);
}

// Purge, send and collect one reply into collector (its completion rules end the wait early).
// The replies that strict addressing sets aside fire the receive event as they are set aside.
void CollectReply(PortSlot& slot, const SlotSettings& settings, std::string_view command,
                  ReplyCollector& collector, Attempt& attempt) {
    const Clock::time_point deadline = DeadlineAfterTimeOut(settings.executeTimeOut);
    EchoFilter echo = PurgeAndSend(slot, settings, command, deadline, attempt);
    {
        std::lock_guard guard(slot.mutex);
        slot.lastReceived.clear();
    }
    std::string replyBytes;  // the bytes of one pass that are not the echo
    const auto add = [&] {
        for (const char byte : replyBytes) {
            if (collector.Add(byte)) FireReceiveEvent();
        }
    };
    Listen(slot, deadline, true, [&](std::string_view bytes) {
        replyBytes.clear();
        echo.Feed(bytes, replyBytes);
        add();
        return collector.Done();
    });
    replyBytes.clear();
    echo.Flush(replyBytes);  // a start of the echo that never completed: reply bytes after all
    add();
    if (collector.EndWait()) FireReceiveEvent();
}

// Purge, send and collect the bytes that are not the echo until minimumLength of them came and
// then the CR that ends the drive's raw reply, which is waited for at most kRawCrWait after
// them (never past the deadline); out receives them when there are any. Nothing is judged,
// kept or fired for them. The CR is taken because it belongs to this reply: left on a slow
// line it would arrive after the next transaction's purge, in front of that one's reply.
int CollectRawBytes(PortSlot& slot, const SlotSettings& settings, std::string_view command,
                    int minimumLength, std::string* out, Attempt& attempt) {
    const Clock::time_point deadline = DeadlineAfterTimeOut(settings.executeTimeOut);
    EchoFilter echo = PurgeAndSend(slot, settings, command, deadline, attempt);
    const std::size_t wanted = minimumLength > 0 ? static_cast<std::size_t>(minimumLength) : 0;
    std::string collected;
    Clock::time_point until = deadline;  // shortened to the CR's wait once wanted bytes came
    bool tail = false;
    Listen(slot, until, false, [&](std::string_view bytes) {
        echo.Feed(bytes, collected);
        if (collected.size() < wanted) return false;
        if (collected.find('\r', wanted) != std::string::npos) return true;
        if (!tail) {
            tail = true;
            until = std::min(deadline, Clock::now() + kRawCrWait);
        }
        return false;
    });
    echo.Flush(collected);
    if (collected.empty()) return 0;
    if (out != nullptr) *out = std::move(collected);
    return 1;
}

// What the verdict hands back to the caller, as the exchange asks.
int HandOver(const Verdict& verdict, const Exchange& exchange, std::string_view command,
             std::string* out) {
    if (exchange.awaits == Awaits::Reply) {
        if (verdict.received && out != nullptr) out->assign(verdict.reply);
        return verdict.result;
    }
    if (verdict.result == 0) return 0;
    const auto value = ValueAfterKey(verdict.reply, exchange.replyKey);
    if (!value) {
        RecordError(kIncorrectResponse, command);
        return 0;
    }
    if (out != nullptr) out->assign(*value);
    return 1;
}

// The steps under the library lock: settings, then purge, send, collect, judge. attempt
// receives how it ended.
int Converse(PortSlot& slot, int node, std::string_view command, const Exchange& exchange,
             std::string* out, Attempt& attempt) {
    const SlotSettings settings = ReadSettings(slot, node);
    attempt.readRetries = settings.readRetries;
    if (exchange.awaits == Awaits::RawBytes) {
        const int result =
            CollectRawBytes(slot, settings, command, exchange.minimumLength, out, attempt);
        if (attempt.sent) attempt.ending = result != 0 ? Ending::Answered : Ending::TimedOut;
        return result;
    }
    ReplyCollector collector({settings.address, settings.strictAddressing});
    CollectReply(slot, settings, command, collector, attempt);
    const Verdict verdict = JudgeReply(collector);
    if (attempt.sent) attempt.ending = EndingOf(verdict);
    if (verdict.received) FireReceiveEvent();
    if (verdict.code != 0) RecordError(verdict.code, command);
    return HandOver(verdict, exchange, command, out);
}

// A frame beside any transaction: no lock, nothing collected; the write has the bound of a
// transaction's, the port's execute time-out.
int SendBeside(PortSlot& slot, int node, std::string_view command, bool withChecksum) {
    const SlotSettings settings = ReadSettings(slot, node);
    std::string frame;
    return Send(slot, settings.address, command, withChecksum,
                DeadlineAfterTimeOut(settings.executeTimeOut), frame)
               ? 1
               : 0;
}

// Whether an exchange only reads from the drive: every exchange that awaits a value or raw
// bytes, one that says so, and a raw text that the tables know as a read.
bool ReadsOnly(const Exchange& exchange, std::string_view command) {
    return exchange.awaits == Awaits::Value || exchange.awaits == Awaits::RawBytes ||
           exchange.readsOnly || QueryReplyKey(command).has_value();
}

// Runs one step on a slot's device; a device that fails in it records 10 with the command text.
template <class Step>
int OnDevice(std::string_view command, Step&& step) {
    try {
        return step();
    } catch (const CSerialException&) {
        RecordError(kDeviceFailure, command);
        return 0;
    }
}

// Transact without the guard of a query's text handling.
int Run(int port, int node, std::string_view command, const Exchange& exchange, std::string* out) {
    CQuorvLibApp& app = App();
    SlotPtr found = app.Slot(port);  // the open query, and the slot for the exchange
    if (!found) {
        RecordError(kPortNotOpen, exchange.closedPort == ClosedPort::RecordsCommandText
                                      ? command
                                      : std::string_view());
        return 0;
    }
    // A CR inside the text would end the frame there: what follows would be a second command.
    if (HoldsInnerCr(command)) {
        RecordError(kInvalidArgument, command);
        return 0;
    }
    if (exchange.awaits == Awaits::Nothing) {
        const int sent = OnDevice(
            command, [&] { return SendBeside(*found, node, command, exchange.withChecksum); });
        if (sent != 0) found->health.NoteSentBeside(node);
        return sent;
    }
    for (int attempt = 0;; ++attempt) {
        // A stop goes out to a node set aside as well (it costs at most one time-out).
        if (!StopsMotion(command) && found->health.Admit(node) == Admission::Refuse) {
            RecordError(kNodeQuarantined, command);
            return 0;
        }
        const TransactionHold hold(found, port, kLockWait, exchange.behindWaiters);
        if (hold.TimedOut()) {
            if (exchange.awaits != Awaits::RawBytes) {
                RecordErrorText(1, command, kLockTimeoutMessage);
            }
            return 0;
        }
        const SlotPtr& slot = hold.Slot();
        if (!slot) {
            RecordError(kPortNotOpen, command);
            return 0;
        }
        // A device that has gone and is not back yet (SetAutoReopen): nothing is sent or
        // awaited, and nothing counts.
        if (!DeviceReady(*slot)) {
            RecordError(kDeviceFailure, command);
            return 0;
        }
        Attempt tried;
        RecordHold held;  // what this attempt records, dropped when it is sent again
        const Clock::time_point start = Clock::now();
        const int result = OnDevice(command, [&] {
            try {
                return Converse(*slot, node, command, exchange, out, tried);
            } catch (const CSerialException&) {
                NoteDeviceFailure(*slot);
                throw;
            }
        });
        if (tried.sent && tried.ending == Ending::NotSent) tried.ending = Ending::Failed;
        const Clock::time_point end = Clock::now();
        const bool setAside = slot->health.Note(node, tried.ending, attempt > 0, end - start, end);
        if (result == 0 && !setAside && attempt < tried.readRetries &&
            (tried.ending == Ending::TimedOut || tried.ending == Ending::Damaged) &&
            ReadsOnly(exchange, command)) {
            held.Drop();
            found = slot;  // the slot of the port as it is now
            continue;
        }
        held.Commit();
        return result;
    }
}

}  // namespace

int Transact(int port, int node, std::string_view command, const Exchange& exchange,
             std::string* out) {
    if (exchange.awaits != Awaits::Value) return Run(port, node, command, exchange, out);
    // A query records what goes wrong in its text handling with its command text.
    try {
        return Run(port, node, command, exchange, out);
    } catch (const std::exception& failure) {
        // Text handling ran out of memory or was handed an invalid argument.
        ShowInternalFailure(failure.what());
        RecordErrorText(kUnknownException, command, kUnknownExceptionMessage);
        return 0;
    }
}

}  // namespace quorv
