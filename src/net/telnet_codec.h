// The client side of a telnet connection with the COM-PORT-OPTION (RFC 2217), as a serial
// server speaks it: line bytes in and out of the telnet stream, the option negotiation, and the
// server's answers to the COM-PORT-OPTION commands. No I/O: the connection feeds it the bytes
// it receives and sends what it hands back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorv::telnet {

inline constexpr unsigned char kIac = 255;
inline constexpr unsigned char kDont = 254;
inline constexpr unsigned char kDo = 253;
inline constexpr unsigned char kWont = 252;
inline constexpr unsigned char kWill = 251;
inline constexpr unsigned char kSb = 250;
inline constexpr unsigned char kSe = 240;
inline constexpr unsigned char kNop = 241;

inline constexpr unsigned char kBinary = 0;
inline constexpr unsigned char kEcho = 1;
inline constexpr unsigned char kSuppressGoAhead = 3;
inline constexpr unsigned char kComPortOption = 44;

// COM-PORT-OPTION commands of the client; the server answers command c as c + 100.
inline constexpr unsigned char kSetBaudRate = 1;
inline constexpr unsigned char kSetDataSize = 2;
inline constexpr unsigned char kSetParity = 3;
inline constexpr unsigned char kSetStopSize = 4;
inline constexpr unsigned char kSetControl = 5;
inline constexpr unsigned char kPurgeData = 12;
inline constexpr unsigned char kServerOffset = 100;

class ClientCodec {
public:
    // The negotiation a client opens with: it offers COM-PORT-OPTION, and binary transmission
    // and suppressed go-aheads in both directions.
    std::string Greeting();

    // Removes the telnet commands from received bytes and appends the line bytes to line. The
    // stream may be cut anywhere; a command cut in two is completed by the next call.
    void Decode(const unsigned char* bytes, std::size_t count, std::string& line);
    // Negotiation answers that Decode produced, to be sent to the server.
    std::string TakeAnswers();

    // Line bytes as they go on the wire (IAC doubled; CR NUL while we do not send binary).
    void Encode(const void* bytes, std::size_t count, std::string& wire) const;
    // IAC SB COM-PORT-OPTION command value IAC SE, the value's IAC bytes doubled.
    static std::string ComPortCommand(unsigned char command, std::string_view value);

    enum class State : unsigned char { No, Yes, Asked };
    State Local(unsigned char option) const { return local_[option]; }

    // The server's last answer to a COM-PORT-OPTION command (1 to 12), its value bytes.
    std::optional<std::string> Answer(unsigned char command) const;
    void ForgetAnswer(unsigned char command);

private:
    void Negotiate(unsigned char verb, unsigned char option);
    void Subnegotiation();
    void Send(unsigned char verb, unsigned char option);

    enum class Parse : unsigned char { Data, Iac, Verb, Sub, SubIac };
    static constexpr std::size_t kMaxSub = 64;

    Parse parse_ = Parse::Data;
    unsigned char verb_ = 0;
    bool afterCr_ = false;
    std::string sub_;
    std::string answers_;
    std::array<State, 256> local_{};
    std::array<State, 256> remote_{};
    std::array<std::optional<std::string>, 13> comPortAnswers_{};
};

}  // namespace quorv::telnet
