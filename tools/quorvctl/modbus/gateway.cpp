#include "gateway.h"

#include <QuorvLib.h>

#include <algorithm>
#include <future>
#include <limits>
#include <optional>

#include "recording/record.h"
#include "reply_texts.h"
#include "session/session.h"
#include "trace/trace.h"

namespace quorvctl::modbus {
namespace {

constexpr int kNoResponse = 102;   // results.def: the drive did not answer
constexpr int kQuarantined = 107;  // the library has set the node aside: nothing was sent

// A node that did not answer twice in a row is set aside by the library (SetNodeQuarantine):
// its transactions then fail at once, so a silent drive costs the line no time-out in each
// cycle, only one probe a second.
constexpr int kQuarantineAfter = 2;
constexpr int kProbeIntervalMs = 1000;

bool Silence(int code) { return code == kNoResponse || code == kQuarantined; }

// The counts that a function takes (the protocol's limits).
constexpr int kMaxReadBits = 2000;
constexpr int kMaxReadRegisters = 125;
constexpr int kMaxWriteBits = 1968;
constexpr int kMaxWriteRegisters = 123;

int Word(std::span<const std::uint8_t> pdu, std::size_t at) { return (pdu[at] << 8) | pdu[at + 1]; }

void PutWord(std::vector<std::uint8_t>& out, int value) {
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

int Call(int port, int node, CommandId command) {
    switch (command) {
        case CommandId::Stop: return WriteStop(port, node, 0);
        case CommandId::Enable: return WriteMotorEnable(port, node);
        case CommandId::Disable: return WriteMotorDisable(port, node);
        case CommandId::AlarmReset: return WriteAlarmReset(port, node, 1);
        case CommandId::FeedToLength: return WriteFeedtoLength(port, node, nullptr);
    }
    return 0;
}

// Runs a command: 0, or the library's code of its failure.
int RunCommand(int port, int node, CommandId command) {
    if (command == CommandId::Stop && IsNodeQuarantined(port, node) == 1) {
        // STOP goes out to a node set aside too, as a frame without a transaction (the
        // quarantine holds back transactions only); it is answered as the node's silence.
        SendQuorvCommand(port, node, "ST");
        return kQuarantined;
    }
    if (Call(port, node, command) == 1) return 0;
    const int code = ReadLastError().code;
    return code != 0 ? code : kNoResponse;
}

std::uint8_t FailureCode(int libraryCode) { return Silence(libraryCode) || libraryCode == 0 ? kTargetFailed : kDeviceFailure; }

// A write or a command that the queue did not run: dropped by a STOP for its node that came
// after it (04), or the tool ends (0B: the drive was not reached).
std::uint8_t NotRunCode(const std::string& text) {
    return text == web::DriveQueue::kCancelledByStop ? kDeviceFailure : kTargetFailed;
}

}  // namespace

std::vector<std::uint8_t> Exception(std::uint8_t function, std::uint8_t code) {
    return {static_cast<std::uint8_t>(function | 0x80), code};
}

Gateway::Gateway(int port, const RegisterMap& map, GatewayOptions options)
    : port_(port), map_(map), options_(std::move(options)) {
    for (const Register& r : map_.Rows()) {
        if (r.source == Source::Parameter) parameters_.push_back(&r);
        if (r.source == Source::Reading) readings_.push_back(&r);
    }
    for (const int node : options_.nodes) {
        Image& image = images_[node];
        image.input.assign(static_cast<std::size_t>(map_.Extent(Kind::Input)), 0);
        image.holding.assign(static_cast<std::size_t>(map_.Extent(Kind::Holding)), 0);
        image.stale.assign(parameters_.size(), true);
    }
    SetNodeQuarantine(port_, kQuarantineAfter, kProbeIntervalMs);
    queue_ = std::make_unique<web::DriveQueue>(port_, nullptr, nullptr);
    // The queue keeps the page's traffic, which a call of another thread (the poll) would race
    // with: the trace is taken back from it, for --trace and --record alone, which any thread
    // may feed.
    SetTraceCallback(&Gateway::OnTrace, this);
    // Every node served is stopped when the queue ends, whatever ends the tool.
    for (const int node : options_.nodes) queue_->MoveStarted(node);
}

Gateway::~Gateway() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    {
        std::lock_guard lock(lineMutex_);
        lineEnding_ = true;
    }
    lineTurn_.notify_all();
    if (poll_.joinable()) poll_.join();  // the transaction in hand ends first
    queue_.reset();  // stops every node served
    // A node set aside got no transaction, so no ST: it goes out as a frame beside.
    for (const int node : options_.nodes) {
        if (IsNodeQuarantined(port_, node) == 1) SendQuorvCommand(port_, node, "ST");
    }
}

void QUORV_CALL Gateway::OnTrace(void* context, int port, int direction, const char* bytes, int length) {
    const auto* gateway = static_cast<const Gateway*>(context);
    const std::string_view view(bytes, length > 0 ? static_cast<std::size_t>(length) : 0);
    if (Recorder* recorder = ActiveRecorder()) recorder->Add(port, direction, view);
    if (gateway->options_.trace) PrintTraceEvent(port, direction, view);
}

void Gateway::Start() {
    PollCycle(true);
    poll_ = std::thread([this] { PollLoop(); });
}

bool Gateway::Answering(int node) const {
    std::lock_guard lock(mutex_);
    const auto it = images_.find(node);
    return it != images_.end() && it->second.polled && !it->second.silent;
}

void Gateway::PollLoop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto next = std::chrono::steady_clock::now() + options_.pollInterval;
        lock.unlock();
        PollCycle(false);
        lock.lock();
        wake_.wait_until(lock, next, [this] { return stopping_; });
    }
}

bool Gateway::PollTurn() {
    std::unique_lock lock(lineMutex_);
    lineTurn_.wait(lock, [this] { return jobs_ == 0 || lineEnding_; });
    if (lineEnding_) return false;
    polling_ = true;
    return true;
}

void Gateway::PollTurnEnded() {
    {
        std::lock_guard lock(lineMutex_);
        polling_ = false;
    }
    lineTurn_.notify_all();
}

void Gateway::JobSubmitted() {
    std::lock_guard lock(lineMutex_);
    ++jobs_;
}

void Gateway::JobStart() {
    std::unique_lock lock(lineMutex_);
    lineTurn_.wait(lock, [this] { return !polling_; });
}

void Gateway::JobEnded() {
    {
        std::lock_guard lock(lineMutex_);
        --jobs_;
    }
    lineTurn_.notify_all();
}

// One cycle: each reading is one sweep over the nodes, a QueryNodes transaction per node, on
// this thread. The queue's thread (STOP, the writes) takes the line between two of them, and
// the sweep waits while it has work (PollTurn). A node
// whose status or reading fails leaves the cycle, so a silent drive costs one time-out (and,
// once the library has set it aside, nothing).
void Gateway::PollCycle(bool all) {
    std::vector<const Register*> parameters;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        for (std::size_t i = 0; i < parameters_.size(); ++i) {
            bool stale = all;
            for (const auto& entry : images_) stale = stale || entry.second.stale[i];
            if (stale || (!all && i == nextParameter_)) parameters.push_back(parameters_[i]);
        }
        if (!parameters_.empty()) nextParameter_ = (nextParameter_ + 1) % parameters_.size();
    }
    std::vector<int> asked = options_.nodes;  // the nodes still in the cycle
    std::map<int, int> failure;               // node -> the code that ended its cycle
    std::map<int, std::vector<std::pair<const Register*, Value>>> values;
    std::vector<int> channel1Refused;
    auto sweep = [&](const Register& row, const std::vector<int>& nodes, bool essential) {
        if (nodes.empty()) return;
        std::vector<QuorvNodeReply> replies(nodes.size());
        for (QuorvNodeReply& r : replies) r.code = 106;  // left so when nothing was sent
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (!PollTurn()) break;  // the gateway ends: the cycle is not stored
            QueryNodes(port_, &nodes[i], 1, row.mnemonic.c_str(), &replies[i]);
            PollTurnEnded();
        }
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const QuorvNodeReply& r = replies[i];
            if (r.code == 0) {
                values[nodes[i]].emplace_back(&row, DecodeReply(row, r.value));
            } else if (row.statusRegister == 2 && row.source == Source::StatusCode && !Silence(r.code)) {
                channel1Refused.push_back(nodes[i]);  // a drive without a second alarm code
            } else if (essential || Silence(r.code)) {
                failure[nodes[i]] = r.code;
            }
            // A parameter that the drive refuses keeps its last value and is asked again in turn.
        }
        std::erase_if(asked, [&](int node) { return failure.contains(node); });
    };
    std::vector<int> withChannel1;
    {
        std::lock_guard lock(mutex_);
        for (const int node : options_.nodes) {
            if (!images_[node].noChannel1) withChannel1.push_back(node);
        }
    }
    for (const Register& row : map_.Rows()) {
        if (row.source != Source::StatusCode) continue;
        if (Stopping()) return;
        if (row.statusRegister == 2) {
            std::erase_if(withChannel1, [&](int node) { return failure.contains(node); });
            sweep(row, withChannel1, true);
        } else {
            sweep(row, asked, true);
        }
    }
    for (const Register* row : readings_) {
        if (Stopping()) return;
        sweep(*row, asked, true);
    }
    for (const Register* row : parameters) {
        if (Stopping()) return;
        sweep(*row, asked, false);
    }

    std::lock_guard lock(mutex_);
    if (stopping_) return;
    const auto now = std::chrono::steady_clock::now();
    for (const int node : options_.nodes) {
        Image& image = images_[node];
        if (std::find(channel1Refused.begin(), channel1Refused.end(), node) != channel1Refused.end()) {
            image.noChannel1 = true;
        }
        const auto failed = failure.find(node);
        const int code = failed == failure.end() ? 0 : failed->second;
        image.silent = Silence(code);
        image.result = code == 0 ? 1 : code;
        if (code == 0) {
            image.polled = true;
            image.at = now;
        }
        for (const auto& [row, value] : values[node]) {
            const std::vector<std::uint16_t> words = ToRegisters(*row, value);
            std::vector<std::uint16_t>& target = row->kind == Kind::Holding ? image.holding : image.input;
            std::copy(words.begin(), words.end(), target.begin() + row->address);
            if (row->source == Source::StatusCode) {
                image.codes[row->statusRegister] = static_cast<std::uint16_t>(std::get<std::int64_t>(value));
            }
            if (row->source == Source::Parameter) {
                const auto at = std::find(parameters_.begin(), parameters_.end(), row) - parameters_.begin();
                image.stale[static_cast<std::size_t>(at)] = false;
            }
        }
    }
}

void Gateway::Store(int node, const Register& row, const Value& value) {
    const std::vector<std::uint16_t> words = ToRegisters(row, value);
    std::vector<std::uint16_t>& image = row.kind == Kind::Holding ? images_[node].holding : images_[node].input;
    std::copy(words.begin(), words.end(), image.begin() + row.address);
}

bool Gateway::Stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void Gateway::Handle(std::uint8_t unit, std::span<const std::uint8_t> pdu, Reply reply) {
    if (pdu.empty()) return reply(Exception(0, kIllegalFunction));
    const std::uint8_t function = pdu[0];
    const int node = unit == 255 ? 0 : unit;
    if (std::find(options_.nodes.begin(), options_.nodes.end(), node) == options_.nodes.end()) {
        return reply(Exception(function, kPathUnavailable));
    }
    switch (function) {
        case 0x01:
        case 0x02:
        case 0x03:
        case 0x04:
            if (pdu.size() != 5) return reply(Exception(function, kIllegalValue));
            return reply(Read(node, function, Word(pdu, 1), Word(pdu, 3)));
        case 0x05:
        case 0x06:
        case 0x0F:
        case 0x10: return Write(node, pdu, std::move(reply));
        default: return reply(Exception(function, kIllegalFunction));
    }
}

std::vector<std::uint8_t> Gateway::Read(int node, std::uint8_t function, int address, int count) {
    const bool bits = function <= 0x02;
    if (count < 1 || count > (bits ? kMaxReadBits : kMaxReadRegisters)) return Exception(function, kIllegalValue);
    const Kind kind = function == 0x01 ? Kind::Coil : function == 0x02 ? Kind::Discrete
                    : function == 0x03 ? Kind::Holding : Kind::Input;
    // Every address must be in the map; the discrete inputs are every bit of SC, AL and AL1,
    // those without a name as the drive reports them.
    for (int a = address; a < address + count; ++a) {
        if (kind == Kind::Discrete ? a >= kDiscreteCount : map_.At(kind, a) == nullptr) {
            return Exception(function, kIllegalAddress);
        }
    }
    std::vector<std::uint8_t> out{function};
    if (kind == Kind::Coil) {  // the commands read as 0: they act when written
        out.push_back(static_cast<std::uint8_t>((count + 7) / 8));
        out.resize(out.size() + static_cast<std::size_t>((count + 7) / 8), 0);
        return out;
    }
    std::lock_guard lock(mutex_);
    const Image& image = images_.at(node);
    if (!image.polled || image.silent) return Exception(function, kTargetFailed);
    if (kind == Kind::Discrete) {
        out.push_back(static_cast<std::uint8_t>((count + 7) / 8));
        out.resize(out.size() + static_cast<std::size_t>((count + 7) / 8), 0);
        for (int i = 0; i < count; ++i) {
            const int a = address + i;
            if ((image.codes[a / 16] >> (a % 16)) & 1) out[2 + i / 8] |= static_cast<std::uint8_t>(1 << (i % 8));
        }
        return out;
    }
    const std::vector<std::uint16_t>& words = kind == Kind::Holding ? image.holding : image.input;
    out.push_back(static_cast<std::uint8_t>(2 * count));
    for (int a = address; a < address + count; ++a) {
        int value = words[static_cast<std::size_t>(a)];
        const Register* row = map_.At(kind, a);
        if (row->source == Source::PollAge) {
            const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - image.at);
            value = static_cast<int>(std::min<std::int64_t>(age.count(), 0xFFFF));
        } else if (row->source == Source::PollResult) {
            value = image.result;
        }
        PutWord(out, value);
    }
    return out;
}

void Gateway::Write(int node, std::span<const std::uint8_t> pdu, Reply reply) {
    const std::uint8_t function = pdu[0];
    const bool coils = function == 0x05 || function == 0x0F;
    const bool single = function == 0x05 || function == 0x06;
    if (single ? pdu.size() != 5 : pdu.size() < 6) return reply(Exception(function, kIllegalValue));
    const int address = Word(pdu, 1);
    const int count = single ? 1 : Word(pdu, 3);
    if (!single) {
        const int limit = coils ? kMaxWriteBits : kMaxWriteRegisters;
        const std::size_t bytes = coils ? static_cast<std::size_t>((count + 7) / 8) : 2 * static_cast<std::size_t>(count);
        if (count < 1 || count > limit || pdu[5] != bytes || pdu.size() != 6 + bytes) {
            return reply(Exception(function, kIllegalValue));
        }
    }
    const Kind kind = coils ? Kind::Coil : Kind::Holding;
    for (int a = address; a < address + count; ++a) {
        if (map_.At(kind, a) == nullptr) return reply(Exception(function, kIllegalAddress));
    }
    // The echo of a single write, or the address and the count of a multiple one.
    std::vector<std::uint8_t> response(pdu.begin(), pdu.begin() + 5);

    if (coils) {
        std::vector<CommandId> commands;
        for (int i = 0; i < count; ++i) {
            bool on = false;
            if (single) {
                const int value = Word(pdu, 3);
                if (value != 0xFF00 && value != 0x0000) return reply(Exception(function, kIllegalValue));
                on = value == 0xFF00;
            } else {
                on = ((pdu[6 + i / 8] >> (i % 8)) & 1) != 0;
            }
            if (on) commands.push_back(map_.At(Kind::Coil, address + i)->command);
        }
        const bool stopOnly = std::all_of(commands.begin(), commands.end(), [](CommandId c) { return c == CommandId::Stop; });
        if (!options_.allowWrites && !stopOnly) return reply(Exception(function, kIllegalFunction));
        if (commands.empty()) return reply(std::move(response));  // 0 written: nothing to run
        return Commands(node, std::move(commands), std::move(response), std::move(reply));
    }

    if (!options_.allowWrites) return reply(Exception(function, kIllegalFunction));
    // Whole values only, every one of them in its parameter's range, before anything is sent.
    std::vector<std::uint16_t> words;
    for (int i = 0; i < count; ++i) words.push_back(static_cast<std::uint16_t>(Word(pdu, single ? 3 : 6 + 2 * i)));
    std::vector<std::pair<const Register*, Value>> writes;
    for (int at = 0; at < count;) {
        const Register* row = map_.At(Kind::Holding, address + at);
        if (row->address != address + at || at + row->count > count || !row->writable) {
            return reply(Exception(function, kIllegalAddress));
        }
        const std::optional<Value> value =
            FromRegisters(*row, std::span<const std::uint16_t>(words).subspan(static_cast<std::size_t>(at), row->count));
        if (!value) return reply(Exception(function, kIllegalValue));
        writes.emplace_back(row, *value);
        at += row->count;
    }
    if (!Answering(node)) return reply(Exception(function, kTargetFailed));
    JobSubmitted();
    queue_->Submit(
        web::Priority::Command, node,
        [this, node, writes, response, reply]() {
            JobStart();
            for (const auto& [row, value] : writes) {
                if (row->parameter->write(port_, node, 0, value) != 1) {
                    const int code = ReadLastError().code;
                    std::lock_guard lock(mutex_);
                    if (Silence(code)) images_[node].silent = true;
                    // Read again in the next cycle: the drive may or may not have taken it.
                    const auto at = std::find(parameters_.begin(), parameters_.end(), row) - parameters_.begin();
                    images_[node].stale[static_cast<std::size_t>(at)] = true;
                    reply(Exception(response[0], FailureCode(code)));
                    return std::string("written");
                }
                // Served as written at once, and read back in the next cycle (the drive keeps a
                // real to its own digits).
                std::lock_guard lock(mutex_);
                Store(node, *row, value);
                const auto at = std::find(parameters_.begin(), parameters_.end(), row) - parameters_.begin();
                images_[node].stale[static_cast<std::size_t>(at)] = true;
            }
            reply(response);
            return std::string("written");
        },
        [this, reply, response](std::string text) {
            JobEnded();
            if (text != "written") reply(Exception(response[0], NotRunCode(text)));
        });
}

void Gateway::Commands(int node, std::vector<CommandId> commands, std::vector<std::uint8_t> response, Reply reply) {
    const bool stop = std::find(commands.begin(), commands.end(), CommandId::Stop) != commands.end();
    // STOP is sent whatever the last poll found; any other command only to a node that answers.
    if (!stop && !Answering(node)) return reply(Exception(response[0], kTargetFailed));
    if (stop) {  // STOP first, then what else was set in the same request
        commands.erase(std::remove(commands.begin(), commands.end(), CommandId::Stop), commands.end());
        commands.insert(commands.begin(), CommandId::Stop);
    }
    JobSubmitted();
    queue_->Submit(
        stop ? web::Priority::Stop : web::Priority::Command, node,
        [this, node, commands, response, reply]() {
            JobStart();
            for (const CommandId command : commands) {
                if (const int code = RunCommand(port_, node, command); code != 0) {
                    if (Silence(code)) {
                        std::lock_guard lock(mutex_);
                        images_[node].silent = true;
                    }
                    reply(Exception(response[0], FailureCode(code)));
                    return std::string("written");
                }
            }
            reply(response);
            return std::string("written");
        },
        [this, reply, response](std::string text) {
            JobEnded();
            if (text != "written") reply(Exception(response[0], NotRunCode(text)));
        });
}

}  // namespace quorvctl::modbus
