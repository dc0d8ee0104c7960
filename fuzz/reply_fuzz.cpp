// Fuzz target: whatever a line delivers in answer to a frame, through the in-memory device into
// the transaction, the query front end and the typed readers.
//
// Input: one byte of settings, then the bytes the drive sends back.
//   bit 0     node 1 (address character '1') instead of node 0
//   bit 1     strict addressing on
//   bit 2     echo suppression on (the line hands back the frame first)
//   bits 3-5  which export asks: raw transaction, real, integer, byte, hexadecimal counter,
//             scaled reading, model number (raw bytes), model revision
// Every reply must be judged without a crash, a leak or undefined behaviour; the judgement must
// keep what the library promises about it (checked below; a broken promise traps).
#include <cstddef>
#include <cstdint>
#include <string>

#include "QuorvLib.h"
#include "fake_line.h"

namespace {

constexpr int kPort = 1;

void Require(bool promise) {
    if (!promise) __builtin_trap();
}

quorv::testing::FakeLine& Line() {
    static quorv::testing::FakeLine* line = [] {
        auto* l = new quorv::testing::FakeLine;
        Open(kPort, 9600);
        SetExecuteTimeOut(kPort, 0);  // one pass, and at most about a millisecond of waiting
        return l;
    }();
    return *line;
}

std::string Text(char* block) {
    std::string text = block != nullptr ? block : "";
    FreeBuffer(block);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    quorv::testing::FakeLine& line = Line();
    const std::uint8_t settings = data[0];
    const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
    const int node = (settings & 1) != 0 ? 1 : 0;
    SetStrictAddressing(kPort, (settings >> 1) & 1);
    SetEchoSuppression(kPort, (settings >> 2) & 1);
    const bool echo = (settings & 4) != 0;
    line.Respond([&](const std::string& frame) { return echo ? frame + reply : reply; });

    int result = -1;
    switch ((settings >> 3) & 7) {
        case 0: {
            char* response = nullptr;
            result = ExecuteQuorvCommand(kPort, node, "VE", &response);
            const std::string text = Text(response);
            Require(text.size() <= reply.size());
            // The host's copy ends at the first NUL; the rules below are about whole texts.
            if (result == 1 && reply.find('\0') == std::string::npos) {
                Require(!text.empty() && text[0] != '*' && text[0] != '?');
                Require(text.size() != 1 || text == "%");
            }
            break;
        }
        case 1: {
            double value = 0;
            result = ReadVelocity(kPort, node, &value);
            break;
        }
        case 2: {
            int value = 0;
            result = ReadImmediatePosition(kPort, node, &value);
            break;
        }
        case 3: {
            unsigned char value = 0;
            result = ReadAlarmResetInput(kPort, node, &value);
            break;
        }
        case 4: {
            int value = 0;
            result = ReadStatusCode(kPort, node, &value);
            break;
        }
        case 5: {
            double value = 0;
            result = ReadImmediateTemperature(kPort, node, &value);
            break;
        }
        case 6: {
            unsigned char value = 0;
            result = ReadModelNumber(kPort, node, &value);
            break;
        }
        default: {
            char* revision = nullptr;
            result = ReadModelRevision(kPort, node, &revision);
            Require(Text(revision).size() <= reply.size());
            break;
        }
    }
    Require(result == 0 || result == 1);
    // What arrived is kept as it arrived (the first 1024 bytes).
    CommandData received{};
    if (((settings >> 3) & 7) != 6) {
        Require(GetLastCommandReceived(kPort, &received) == 1);
        const std::size_t sent = (echo ? line.Frames().back().size() : 0) + reply.size();
        // Within one pass (1024 bytes) everything waiting is read, also after a complete reply.
        if (sent <= 1024) Require(static_cast<std::size_t>(received.length) == sent);
        Require(static_cast<std::size_t>(received.length) <= sent);
    }
    line.ClearFrames();
    return 0;
}
