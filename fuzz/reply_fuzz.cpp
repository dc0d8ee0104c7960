// Fuzz target: whatever a line delivers in answer to a frame, through the rules of the engine
// that judge it (engine/framing and the echo filter), as a transaction applies them, and on to
// the value conversions of the typed readers. No lock, no device: the rules are pure.
//
// Input: one byte of settings, then the bytes the drive sends back.
//   bit 0     node 1 (address character '1') instead of node 0
//   bit 1     strict addressing on
//   bit 2     echo suppression on (the line hands back the frame first)
//   bits 3-5  which read asks: raw transaction, real, hexadecimal counter, byte, integer in
//             base 16, scaled reading, model number (raw bytes), model revision
// Every reply must be judged without a crash, a leak or undefined behaviour; the judgement must
// keep what the library promises about it (checked below; a broken promise traps).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result_codes.h"
#include "engine/conversions.h"
#include "engine/echo.h"
#include "engine/framing.h"

namespace {

// What a transaction takes from the device in one pass.
constexpr std::size_t kPass = 1024;

void Require(bool promise) {
    if (!promise) __builtin_trap();
}

enum class Decode { None, Real, Counter, Byte, Hex, Scaled, RawByte };

struct Read {
    std::string_view command;
    std::string_view replyKey;  // empty: the reply text itself is what the read hands back
    Decode decode;
};

// The reads of the settings' bits 3-5 (ReadVelocity, ReadImmediatePosition, ReadAlarmResetInput,
// ReadStatusCode, ReadImmediateTemperature, ReadModelNumber, ReadModelRevision).
constexpr Read kReads[8] = {
    {"VE", "", Decode::None},         {"VE", "VE=", Decode::Real},
    {"IP", "IP=", Decode::Counter},   {"AI", "AI=", Decode::Byte},
    {"SC", "SC=", Decode::Hex},       {"IT", "IT=", Decode::Scaled},
    {"MN", "", Decode::RawByte},      {"MV", "", Decode::None},
};

bool IsRecordedCode(int code) {
    return (code >= 0 && code <= 13) || code == quorv::kNoResponse ||
           code == quorv::kIncorrectResponse || code == quorv::kChecksumError ||
           code == quorv::kDriveBusy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t settings = data[0];
    const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
    const quorv::NodeAddress own = (settings & 1) != 0 ? quorv::NodeAddress{true, '1'}
                                                       : quorv::NodeAddress{};
    const bool strict = (settings & 2) != 0;
    const bool echo = (settings & 4) != 0;
    const Read& read = kReads[(settings >> 3) & 7];

    const std::string frame = quorv::BuildFrame(own.character, own.addressed, read.command, true);
    std::string line = echo ? frame : std::string();
    line.append(reply);
    quorv::EchoFilter filter = echo ? quorv::EchoFilter(frame) : quorv::EchoFilter();

    if (read.decode == Decode::RawByte) {
        // The raw reply: what is not the echo, up to the first pass that brought a byte.
        std::string raw;
        for (std::size_t at = 0; at < line.size() && raw.empty(); at += kPass) {
            filter.Feed(std::string_view(line).substr(at, kPass), raw);
        }
        filter.Flush(raw);
        // The whole echo goes, and no byte of the drive's is lost.
        if (line.size() <= kPass) Require(raw == reply);
        return 0;
    }

    // Passes of the transaction: the one in which the reply completes is the last.
    quorv::ReplyCollector collector({own, strict});
    std::string replyBytes;
    const auto add = [&] {
        for (const char byte : replyBytes) (void)collector.Add(byte);
    };
    for (std::size_t at = 0; at < line.size() && !collector.Complete(); at += kPass) {
        replyBytes.clear();
        filter.Feed(std::string_view(line).substr(at, kPass), replyBytes);
        add();
    }
    replyBytes.clear();
    filter.Flush(replyBytes);
    add();
    (void)collector.EndWait();

    const quorv::Verdict verdict = quorv::JudgeReply(collector);
    Require(verdict.result == 0 || verdict.result == 1);
    Require(IsRecordedCode(verdict.code));
    Require(verdict.result == 0 || verdict.code == 0);  // a success records nothing
    Require(verdict.received || (verdict.result == 0 && verdict.reply.empty() &&
                                 (verdict.code == quorv::kNoResponse ||
                                  verdict.code == quorv::kChecksumError)));
    Require(verdict.reply.size() <= reply.size());
    if (verdict.result == 1) {
        Require(!verdict.reply.empty() && verdict.reply[0] != '*' && verdict.reply[0] != '?');
        Require(verdict.reply.size() != 1 || verdict.reply == "%");
    }
    if (verdict.result == 0 || read.replyKey.empty()) return 0;

    const auto value = quorv::ValueAfterKey(verdict.reply, read.replyKey);
    if (!value) return 0;
    Require(value->size() < verdict.reply.size() && value->find('{') == std::string_view::npos);
    switch (read.decode) {
        case Decode::Real:
            (void)quorv::text::ToReal(*value);
            break;
        case Decode::Counter:
            (void)quorv::text::ToUInt32Hex(*value);
            break;
        case Decode::Byte:
            (void)(quorv::text::ToInt32(*value, 10) & 0xFF);
            break;
        case Decode::Hex:
            (void)quorv::text::ToInt32(*value, 16);
            break;
        case Decode::Scaled:
            (void)(quorv::text::SignCorrect16(quorv::text::ToInt32(*value, 16)) * 0.1);
            break;
        default:
            break;
    }
    return 0;
}
