// rfc2217://HOST:PORT: telnet with the COM-PORT-OPTION. Open negotiates the option and sets
// the server's line to the settings of Open, awaiting the server's answer to each setting; the
// receive purge of a transaction also asks the server to drop what it has received from the
// line. Telnet commands and notifications are taken out of the received bytes wherever they
// fall, 0xFF line bytes are doubled on the wire in both directions.
#include <algorithm>
#include <iterator>
#include <vector>

#include "net/telnet_codec.h"
#include "net/transport_network.h"

namespace quorv {

namespace {

using namespace telnet;

// SET-CONTROL values of each flow-control mode: how the server's line controls its output, and
// how it holds back its input (not awaited: servers in front of lines without those control
// lines leave such requests unanswered).
struct FlowControlRow {
    unsigned char outbound;
    unsigned char inbound;  // 0: not asked for
};
constexpr FlowControlRow kFlowControl[] = {
    {1, 0},    // 0 none (the DTR and RTS lines are left as they are)
    {3, 16},   // 1 CTS/RTS: hardware flow both ways
    {3, 18},   // 2 CTS/DTR
    {19, 16},  // 3 DSR/RTS
    {19, 18},  // 4 DSR/DTR
    {2, 15},   // 5 XON/XOFF both ways
};
// SET-PARITY values of parity 0 none, 1 odd, 2 even, 3 mark, 4 space.
constexpr unsigned char kParity[] = {1, 2, 3, 4, 5};
// SET-STOPSIZE values of stop bits 0 one, 1 one and a half, 2 two.
constexpr unsigned char kStopSize[] = {1, 3, 2};

struct Setting {
    unsigned char command;
    std::string value;
    bool awaited;
};

template <class Table>
bool InTable(const Table& table, int index) {
    return index >= 0 && index < static_cast<int>(std::size(table));
}

std::vector<Setting> SettingsOf(const SerialSettings& s) {
    std::vector<Setting> settings;
    const auto baud = static_cast<std::uint32_t>(s.baudRate);
    settings.push_back({kSetBaudRate,
                        {static_cast<char>(baud >> 24), static_cast<char>(baud >> 16),
                         static_cast<char>(baud >> 8), static_cast<char>(baud)},
                        true});
    if (s.dataBits < 5 || s.dataBits > 8) {
        throw CSerialOpenDescribed(net::kErrorInvalid,
                                   "data bits " + std::to_string(s.dataBits) + " refused");
    }
    settings.push_back({kSetDataSize, {static_cast<char>(s.dataBits)}, true});
    // A value outside a table leaves that setting of the server's line as it is.
    if (InTable(kParity, s.parity)) {
        settings.push_back({kSetParity, {static_cast<char>(kParity[s.parity])}, true});
    }
    if (InTable(kStopSize, s.stopBits)) {
        settings.push_back({kSetStopSize, {static_cast<char>(kStopSize[s.stopBits])}, true});
    }
    if (InTable(kFlowControl, s.flowControl)) {
        const FlowControlRow& row = kFlowControl[s.flowControl];
        settings.push_back({kSetControl, {static_cast<char>(row.outbound)}, true});
        if (row.inbound != 0) {
            settings.push_back({kSetControl, {static_cast<char>(row.inbound)}, false});
        }
    }
    return settings;
}

const char* SettingName(unsigned char command) {
    switch (command) {
        case kSetBaudRate: return "baud rate";
        case kSetDataSize: return "data bits";
        case kSetParity: return "parity";
        case kSetStopSize: return "stop bits";
        default: return "flow control";
    }
}

// The value of a setting as the host gave it (the baud rate) or as the option codes it.
std::string Shown(const Setting& s) {
    std::uint32_t value = 0;
    for (const char c : s.value) value = (value << 8) | static_cast<unsigned char>(c);
    return std::to_string(value);
}

class TelnetConnection final : public ServerConnection {
public:
    using ServerConnection::ServerConnection;

    void Establish(const SerialSettings& serial, net::Clock::time_point openBy) override {
        const auto deadline = std::min(
            openBy, net::Clock::now() + std::chrono::milliseconds(Bounds().negotiationMs.load()));
        std::lock_guard guard(mutex_);
        try {
            NegotiateLocked(serial, deadline);
        } catch (const CSerialOpenDescribed&) {
            throw;
        } catch (const CSerialException& failure) {
            if (failure.m_dwError == kErrorTimedOut) {
                throw CSerialOpenDescribed(net::kErrorTimedOut,
                                           "the server took no more bytes within the bound of "
                                           "the negotiation");
            }
            // A send failed: the server has closed the connection, perhaps after saying why.
            DrainLocked(deadline);
            RaiseRefusalLocked();
        }
    }

private:
    void NegotiateLocked(const SerialSettings& serial, net::Clock::time_point deadline) {
        SendLocked(codec_.Greeting(), deadline);
        // The server agrees to the option (or refuses it) before it takes its commands.
        if (!AwaitLocked([&] { return codec_.Local(kComPortOption) != ClientCodec::State::Asked; },
                         deadline)) {
            throw CSerialOpenDescribed(net::kErrorTimedOut,
                                       "the server did not answer the offer of the COM-PORT-OPTION");
        }
        if (codec_.Local(kComPortOption) != ClientCodec::State::Yes) {
            throw CSerialOpenDescribed(net::kErrorProtocol,
                                       "the server refused the COM-PORT-OPTION (not an RFC 2217 "
                                       "port; socket:// may reach it)");
        }
        const std::vector<Setting> settings = SettingsOf(serial);
        std::string commands;
        for (const Setting& s : settings) {
            if (!s.awaited) continue;
            codec_.ForgetAnswer(s.command);
            commands += ClientCodec::ComPortCommand(s.command, s.value);
        }
        SendLocked(commands, deadline);
        const auto answered = [&] {
            for (const Setting& s : settings) {
                if (s.awaited && !codec_.Answer(s.command)) return false;
            }
            return true;
        };
        if (!AwaitLocked(answered, deadline)) {
            throw CSerialOpenDescribed(net::kErrorTimedOut,
                                       "the server did not answer the line settings");
        }
        // The server answers with the setting its line now has: one it did not take fails.
        for (const Setting& s : settings) {
            if (s.awaited && *codec_.Answer(s.command) != s.value) {
                throw CSerialOpenDescribed(net::kErrorInvalid,
                                           std::string("the server did not take the ") +
                                               SettingName(s.command) + " " + Shown(s));
            }
        }
        // Then the requests whose answers are not awaited (they share their command with an
        // awaited one, so they go only after its answer is in).
        commands.clear();
        for (const Setting& s : settings) {
            if (!s.awaited) commands += ClientCodec::ComPortCommand(s.command, s.value);
        }
        SendLocked(commands, deadline);
        established_ = true;
    }

protected:
    void Decode(const unsigned char* bytes, std::size_t count, std::string& line) override {
        const std::size_t before = line.size();
        codec_.Decode(bytes, count, line);
        std::string answers = codec_.TakeAnswers();
        // A portion of nothing but telnet commands (the answer to a purge, a notification) is
        // acknowledged at once by a NOP where nothing else goes back: a server that holds its
        // next small write until the last one is acknowledged (Nagle) would otherwise hold the
        // reply that follows until the delayed acknowledgement, 40 ms or more.
        if (established_ && answers.empty() && line.size() == before) {
            answers = {static_cast<char>(kIac), static_cast<char>(kNop)};
        }
        // Answers never wait for room in the send buffer: a server that floods commands and
        // does not read cannot hold the caller (see QueueLocked).
        if (!answers.empty()) {
            QueueLocked(answers, true);
            FlushLocked();
        }
    }
    void Encode(const void* bytes, std::size_t count, std::string& wire) override {
        codec_.Encode(bytes, count, wire);
    }
    // The request to drop what the server has received from the line goes out with the next
    // frame, in the same send.
    void Purged() override {
        QueueLocked(ClientCodec::ComPortCommand(kPurgeData, "\x01"), false);  // the receive side
    }

private:
    ClientCodec codec_;
    bool established_ = false;
};

}  // namespace

std::unique_ptr<ServerConnection> TelnetConnectionOn(net::Socket socket) {
    return std::make_unique<TelnetConnection>(socket);
}

}  // namespace quorv
