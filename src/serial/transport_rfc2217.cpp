// rfc2217://HOST:PORT: telnet with the COM-PORT-OPTION. Open negotiates the option and sets
// the server's line to the settings of Open, awaiting the server's answer to each setting; the
// receive purge of a transaction also asks the server to drop what it has received from the
// line. Telnet commands and notifications are taken out of the received bytes wherever they
// fall, 0xFF line bytes are doubled on the wire in both directions.
#include <iterator>
#include <vector>

#include "serial/telnet_codec.h"
#include "serial/transport_network.h"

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
    if (s.dataBits < 5 || s.dataBits > 8) throw CSerialException(net::kErrorInvalid);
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

class TelnetConnection final : public ServerConnection {
public:
    using ServerConnection::ServerConnection;

    void Negotiate(const SerialSettings& serial, net::Clock::time_point deadline) {
        std::lock_guard guard(mutex_);
        SendLocked(codec_.Greeting());
        // The server agrees to the option (or refuses it) before it takes its commands.
        if (!AwaitLocked([&] { return codec_.Local(kComPortOption) != ClientCodec::State::Asked; },
                         deadline, net::kErrorRefused)) {
            throw CSerialException(net::kErrorTimedOut);
        }
        if (codec_.Local(kComPortOption) != ClientCodec::State::Yes) {
            throw CSerialException(net::kErrorProtocol);
        }
        const std::vector<Setting> settings = SettingsOf(serial);
        std::string commands;
        for (const Setting& s : settings) {
            if (!s.awaited) continue;
            codec_.ForgetAnswer(s.command);
            commands += ClientCodec::ComPortCommand(s.command, s.value);
        }
        SendLocked(commands);
        const auto answered = [&] {
            for (const Setting& s : settings) {
                if (s.awaited && !codec_.Answer(s.command)) return false;
            }
            return true;
        };
        if (!AwaitLocked(answered, deadline, net::kErrorRefused)) {
            throw CSerialException(net::kErrorTimedOut);
        }
        // The server answers with the setting its line now has: one it did not take fails.
        for (const Setting& s : settings) {
            if (s.awaited && *codec_.Answer(s.command) != s.value) {
                throw CSerialException(net::kErrorInvalid);
            }
        }
        // Then the requests whose answers are not awaited (they share their command with an
        // awaited one, so they go only after its answer is in).
        commands.clear();
        for (const Setting& s : settings) {
            if (!s.awaited) commands += ClientCodec::ComPortCommand(s.command, s.value);
        }
        SendLocked(commands);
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
        if (!answers.empty()) SendLocked(answers);
    }
    void Encode(const void* bytes, std::size_t count, std::string& wire) override {
        codec_.Encode(bytes, count, wire);
    }
    void Purged() override {
        SendLocked(ClientCodec::ComPortCommand(kPurgeData, "\x01"));  // the receive side
    }

private:
    ClientCodec codec_;
    bool established_ = false;
};

}  // namespace

std::unique_ptr<ServerConnection> OpenRfc2217(const ServerAddress& address,
                                              const SerialSettings& settings) {
    const NetworkBounds& bounds = Bounds();
    const net::Socket socket =
        net::Connect(address.host, address.port,
                     net::Clock::now() + std::chrono::milliseconds(bounds.connectMs.load()));
    auto connection = std::make_unique<TelnetConnection>(socket);
    connection->Negotiate(settings, net::Clock::now() +
                                        std::chrono::milliseconds(bounds.negotiationMs.load()));
    return connection;
}

}  // namespace quorv
