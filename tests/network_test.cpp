// Ports on serial servers: socket:// (raw TCP) and rfc2217:// (telnet with the COM-PORT-OPTION).
// The telnet codec and the server paths on their own; the transports against a scripted
// RFC 2217 server in this process (what a server may put between reply bytes, which answers it
// gives); and the whole library against Debian's ser2net in front of the simulator's pty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "QuorvLib.h"
#include "quorv/sim.h"
#include "fake_line.h"
#include "loopback_listener.h"
#include "ser2net.h"
#include "net/telnet_codec.h"
#include "net/transport_network.h"
#include "test_support.h"

using namespace quorv::testing;
using namespace std::chrono_literals;
namespace telnet = quorv::telnet;
using quorv::ParseServerAddress;
using quorv::sim::Simulator;

namespace {

// A port's path and open state live in the library and outlast a test, so a test or its fixture
// closes what it opened and sets the path back to null before the next one runs.
constexpr int kPort = 21;
constexpr int kOtherPort = 22;
constexpr int kNode = 1;

// Puts one IAC in front of the given bytes and doubles none of them. That makes Iac({255}) the
// wire form of a single 0xFF line byte, and Iac({telnet::kSe}) the end of a subnegotiation.
std::string Iac(std::initializer_list<int> bytes) {
    std::string s{static_cast<char>(telnet::kIac)};
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}
// IAC SB COM-PORT-OPTION code value IAC SE, as it stands on the wire.
std::string ComPort(int code, std::string_view value) {
    return telnet::ClientCodec::ComPortCommand(static_cast<unsigned char>(code), value);
}
// The address '1' is the one that kNode has on the line. "VE=2.500" becomes "1VE=2.500{", a
// checksum byte and CR, 12 bytes in all; the tests below cut replies at fixed offsets of this
// layout.
std::string Frame(std::string_view text) { return quorv::sim::MakeFrame(text, '1'); }

// ---------------------------------------------------------------------------------------------
// Server paths
// ---------------------------------------------------------------------------------------------

struct PathCase {
    const char* path;
    const char* scheme;  // the transport's prefix; "" for a local path or a malformed server path
    // False where ParseServerAddress must give no value at all. A local path is valid too, but has
    // no transport, host or port.
    bool valid;
    // Expected without the brackets an IPv6 address has in the path, and with its zone kept:
    // "[fe80::1%eth0]" gives "fe80::1%eth0".
    const char* host;
    const char* port;
};

// The table fixes the limits of the parser: schemes match in either case, ports run from 1 to
// 65535 with digits alone, nothing may follow the port, and an IPv6 address needs its brackets,
// since "::1:4001" does not show where the host ends.
TEST(ServerPath, NamesIPv4AndBracketedIPv6WithAPort) {
    const PathCase cases[] = {
        {"/dev/ttyUSB0", "", true, "", ""},
        {"COM3", "", true, "", ""},
        {"socket://127.0.0.1:4001", "socket://", true, "127.0.0.1", "4001"},
        {"SOCKET://server.local:1", "socket://", true, "server.local", "1"},
        {"rfc2217://[::1]:65535", "rfc2217://", true, "::1", "65535"},
        {"RFC2217://[fe80::1%eth0]:2217", "rfc2217://", true, "fe80::1%eth0", "2217"},
        {"socket://127.0.0.1", "", false, "", ""},
        {"socket://127.0.0.1:", "", false, "", ""},
        {"socket://:4001", "", false, "", ""},
        {"socket://127.0.0.1:0", "", false, "", ""},
        {"socket://127.0.0.1:65536", "", false, "", ""},
        {"socket://127.0.0.1:40x1", "", false, "", ""},
        {"socket://127.0.0.1:4001/path", "", false, "", ""},
        {"socket://::1:4001", "", false, "", ""},
        {"rfc2217://[::1]4001", "", false, "", ""},
        {"rfc2217://[::1:4001", "", false, "", ""},
        {"rfc2217://[host]:4001", "", false, "", ""},
        // A scheme that no transport has names no local device either.
        {"tcp://127.0.0.1:4001", "", false, "", ""},
        {"socket+tls://127.0.0.1:4001", "", false, "", ""},
        {"Ser2net.v4-x://127.0.0.1:4001", "", false, "", ""},
        // What is no scheme: a path with a "://" further on, a drive letter, a digit first.
        {"/tmp/lines/a://b", "", true, "", ""},
        {"C://lines/a", "", true, "", ""},
        {"4tcp://127.0.0.1:4001", "", true, "", ""},
    };
    for (const PathCase& c : cases) {
        const auto address = ParseServerAddress(c.path);
        // An assertion rather than an expectation, because the lines below dereference the result;
        // on a mismatch the optional could be empty.
        ASSERT_EQ(address.has_value(), c.valid) << c.path;
        if (!c.valid) continue;
        // A local path comes back with a null transport, which is compared as the empty prefix.
        EXPECT_EQ(address->transport != nullptr ? address->transport->prefix : "", c.scheme) << c.path;
        EXPECT_EQ(address->host, c.host) << c.path;
        EXPECT_EQ(address->port, c.port) << c.path;
    }
}

// The reason of a failed Open of the path, as GetOpenFailure hands it out.
std::string OpenFailureOf(const std::string& path) {
    // The port keeps the refused path until the reason has been read; setting it back to null
    // comes last, so that no later test inherits it.
    EXPECT_EQ(SetPortDevicePath(kPort, path.c_str()), 1);
    EXPECT_EQ(Open(kPort, 9600), 0) << path;
    EXPECT_EQ(LastError(), (Recorded{100, "", "Fail to open serial port."})) << path;
    char* device = nullptr;
    char* reason = nullptr;
    GetOpenFailure(&device, &reason);
    // Copied before FreeBuffer, since both strings are buffers handed to the caller, who has to
    // release them. A null reason becomes an empty text, which then fails the caller's prefix
    // checks.
    const std::string text = reason != nullptr ? reason : "";
    FreeBuffer(device);
    FreeBuffer(reason);
    SetPortDevicePath(kPort, nullptr);
    return text;
}

// A malformed server path and a scheme of no transport are refused with the forms of every
// transport of the table, whole.
TEST(ServerPath, ARefusedPathListsEveryTransport) {
    // A known scheme with its port left out, so the refusal is about the form of the path and not
    // about the scheme.
    const std::string malformed = OpenFailureOf("socket://127.0.0.1");
    // rfind with position 0 can match at the start alone, so a result of 0 means that the reason
    // begins with this text.
    EXPECT_EQ(malformed.rfind("not a server path: ", 0), 0u) << malformed;
    const std::string unknown = OpenFailureOf("tcp://127.0.0.1:4001");
    EXPECT_EQ(unknown.rfind("the scheme tcp:// is none of the library's: ", 0), 0u) << unknown;
    // A scheme of 200 characters is refused without being repeated in the reason. The usage texts
    // checked below must still be there in full, so a long path may not push them out.
    const std::string longScheme = OpenFailureOf(std::string(200, 'x') + "://127.0.0.1:4001");
    EXPECT_EQ(longScheme.rfind("the path's scheme is none of the library's: ", 0), 0u) << longScheme;
    // With an empty table the loop below would check nothing and still pass.
    ASSERT_FALSE(quorv::Transports().empty());
    for (const std::string& text : {malformed, unknown, longScheme}) {
        for (const quorv::Transport& transport : quorv::Transports()) {
            EXPECT_NE(text.find(transport.usage), std::string::npos) << transport.usage << " in " << text;
        }
    }
}

// A server's name that does not resolve is said as such, not as a host without a route.
TEST(ServerPath, ANameThatDoesNotResolveIsNamedAsSuch) {
    // The top-level name "invalid" is reserved and never resolves, so the result does not depend
    // on the network the test runs in.
    const std::string reason = OpenFailureOf("socket://nosuchhost.invalid:4000");
    EXPECT_EQ(reason.rfind("the name nosuchhost.invalid does not resolve (", 0), 0u) << reason;
    EXPECT_EQ(reason.find("route"), std::string::npos) << reason;
}

// ---------------------------------------------------------------------------------------------
// The telnet codec
// ---------------------------------------------------------------------------------------------

struct DecodeCase {
    // One stream as the server sends it, with what the codec must make of it: the bytes passed on
    // as the line's, and the bytes to send back to the server.
    const char* name;
    bool binary;  // the server has agreed to send binary before these bytes
    std::string wire;
    std::string line;
    std::string answers;
};

// Commands are spliced into the reply by offset. Of "1VE=2.500{", checksum and CR, "1VE=" and
// "2.5" are the first 7 bytes, so substr(7) goes on with "00{"; likewise substr(9) starts at the
// brace. A changed reply text needs new offsets.
std::vector<DecodeCase> DecodeCases() {
    const std::string reply = Frame("VE=2.500");
    return {
        {"plain reply", true, reply, reply, ""},
        {"doubled IAC is one 0xFF line byte", true, "1A" + Iac({255}) + "\r", "1A\xFF\r", ""},
        {"NOTIFY-MODEMSTATE and NOTIFY-LINESTATE mid-reply", true,
         "1VE=" + ComPort(107, "\x30") + "2.5" + ComPort(106, "\x60") + reply.substr(7),
         reply, ""},
        {"a notification whose value holds a doubled IAC", true,
         "1V" + ComPort(107, "\xFF") + reply.substr(2), reply, ""},
        {"NOP, go-ahead and data mark carry nothing", true,
         "1" + Iac({241}) + "VE" + Iac({249}) + "=2.500" + Iac({242}) + reply.substr(9), reply,
         ""},
        {"negotiation mid-reply: ECHO refused, terminal type refused, SGA already asked", true,
         "1VE" + Iac({telnet::kWill, telnet::kEcho}) + "=2.500" + Iac({telnet::kDo, 24}) +
             Iac({telnet::kWill, telnet::kSuppressGoAhead}) + reply.substr(9),
         reply, Iac({telnet::kDont, telnet::kEcho}) + Iac({telnet::kWont, 24})},
        {"the server withdraws binary: answered once", true,
         "%" + Iac({telnet::kWont, telnet::kBinary}) + Iac({telnet::kWont, telnet::kBinary}) +
             "\r",
         "%\r", Iac({telnet::kDont, telnet::kBinary})},
        {"CR NUL is a bare CR while the server does not send binary", false, "%\r" + std::string(1, '\0') + "x",
         "%\rx", ""},
        {"CR NUL stays as it is in binary", true, "%\r" + std::string(1, '\0'),
         "%\r" + std::string(1, '\0'), ""},
    };
}

// The codec after the greeting, with the server's agreement to the greeting already taken.
telnet::ClientCodec AgreedCodec(bool binary) {
    // The greeting has to be produced first, though its bytes are dropped here: it is what makes
    // the server's DO and WILL below count as replies to the client's own requests. Without it
    // they would be new requests, which call for answers.
    telnet::ClientCodec codec;
    (void)codec.Greeting();
    std::string agreement = Iac({telnet::kDo, telnet::kComPortOption}) +
                            Iac({telnet::kDo, telnet::kSuppressGoAhead}) +
                            Iac({telnet::kWill, telnet::kSuppressGoAhead});
    // Binary is settled for both directions at once: DO and DONT decide about what the client
    // sends, WILL and WONT about what the server sends. Decode depends on the one and Encode on
    // the other, so a single flag serves the tests of both.
    agreement += binary ? Iac({telnet::kDo, telnet::kBinary}) + Iac({telnet::kWill, telnet::kBinary})
                        : Iac({telnet::kDont, telnet::kBinary}) + Iac({telnet::kWont, telnet::kBinary});
    std::string line;
    codec.Decode(reinterpret_cast<const unsigned char*>(agreement.data()), agreement.size(), line);
    // Negotiation alone must leave no line bytes behind, or the cases that use this codec would
    // start with some.
    EXPECT_EQ(line, "");
    EXPECT_EQ(codec.TakeAnswers(), "") << "agreement to our own requests is not answered";
    return codec;
}

// Bytes from a socket can end anywhere, also between IAC and its command or inside a
// subnegotiation, so the decoder has to carry its state from one call to the next.
TEST(TelnetCodec, LineBytesSurviveCommandsWhereverTheStreamIsCut) {
    for (const DecodeCase& c : DecodeCases()) {
        // Whole, cut in two at every position, and byte by byte.
        for (std::size_t cut = 0; cut <= c.wire.size() + 1; ++cut) {
            // A new codec for each cut, because decoder state, negotiated options and waiting
            // answers would otherwise carry over from the round before.
            telnet::ClientCodec codec = AgreedCodec(c.binary);
            std::string line;
            const auto* bytes = reinterpret_cast<const unsigned char*>(c.wire.data());
            if (cut <= c.wire.size()) {
                codec.Decode(bytes, cut, line);
                codec.Decode(bytes + cut, c.wire.size() - cut, line);
            } else {
                for (std::size_t i = 0; i < c.wire.size(); ++i) codec.Decode(bytes + i, 1, line);
            }
            EXPECT_EQ(line, c.line) << c.name << ", cut at " << cut;
            EXPECT_EQ(codec.TakeAnswers(), c.answers) << c.name << ", cut at " << cut;
        }
    }
}

// Arbitrary line bytes (0xFF among them) as a server sends them, with telnet commands put in
// at arbitrary places and the stream cut into arbitrary portions: the line bytes come out
// exactly, in order.
TEST(TelnetCodec, ArbitraryLineBytesSurviveArbitraryCommandsAndCuts) {
    // The seed is fixed and the numbers are taken by remainder, so the sequence is the same on
    // every run and a failing round can be repeated.
    std::mt19937 random(2217);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 2000; ++round) {
        std::string line;
        const int length = pick(40);
        for (int i = 0; i < length; ++i) {
            // At least a third of the bytes are 0xFF, so that runs of them, which double on the
            // wire, come up often.
            line.push_back(static_cast<char>(pick(3) == 0 ? 0xFF : pick(256)));
        }
        std::string wire;
        for (const char c : line) {
            // A command goes in front of a line byte, never between the two halves of a doubled
            // 0xFF, where the first half would be read as the start of another command.
            if (pick(4) == 0) {
                const std::string value(1, static_cast<char>(pick(256)));
                // None of these carries line bytes. The random value may itself be 0xFF, which
                // ComPort doubles, so an escaped byte inside a subnegotiation is covered as well.
                const std::string commands[] = {
                    Iac({241}), Iac({249}), Iac({telnet::kWill, telnet::kSuppressGoAhead}),
                    Iac({telnet::kDo, 24}), ComPort(107, value), ComPort(106, value),
                    ComPort(112, "\x01")};
                wire += commands[pick(7)];
            }
            wire.push_back(c);
            if (static_cast<unsigned char>(c) == telnet::kIac) wire.push_back(c);
        }
        telnet::ClientCodec codec = AgreedCodec(true);
        std::string decoded;
        for (std::size_t at = 0; at < wire.size();) {
            // Portions of 1 to 8 bytes, capped by what is left, so a cut can fall inside a command
            // and the last portion does not run past the end.
            const std::size_t portion = std::min<std::size_t>(1 + pick(8), wire.size() - at);
            codec.Decode(reinterpret_cast<const unsigned char*>(wire.data()) + at, portion, decoded);
            at += portion;
        }
        // Stops at the first failing round, whose number is enough to find it again under the
        // fixed seed.
        ASSERT_EQ(decoded, line) << "round " << round;
    }
}

// The server answers a command under its code plus 100, while Answer is asked by the command's own
// code: 101 is found under kSetBaudRate, 105 under kSetControl and 112 under kPurgeData.
TEST(TelnetCodec, ServerAnswersAreKeptWithTheirIacBytesUndoubled) {
    telnet::ClientCodec codec = AgreedCodec(true);
    // The length 4 is given because the value starts with a zero byte, at which a plain string
    // literal would end.
    const std::string wire = ComPort(101, std::string("\x00\x00\xFF\x00", 4)) + ComPort(105, "\x01") +
                             ComPort(112, "\x01");
    std::string line;
    codec.Decode(reinterpret_cast<const unsigned char*>(wire.data()), wire.size(), line);
    EXPECT_EQ(line, "");
    EXPECT_EQ(codec.Answer(telnet::kSetBaudRate), std::string("\x00\x00\xFF\x00", 4));
    EXPECT_EQ(codec.Answer(telnet::kSetControl), "\x01");
    EXPECT_EQ(codec.Answer(telnet::kPurgeData), "\x01");
    // A setting that was not answered gives no value, which differs from an answer with an empty
    // one.
    EXPECT_EQ(codec.Answer(telnet::kSetParity), std::nullopt);
    // After this the setting looks as if it had never been answered, so an old answer cannot pass
    // for the answer to a repeated request.
    codec.ForgetAnswer(telnet::kSetControl);
    EXPECT_EQ(codec.Answer(telnet::kSetControl), std::nullopt);
}

TEST(TelnetCodec, EncodeDoublesIacAndSendsCrNulOnlyWithoutBinary) {
    // The 0xFF after the frame is the one byte that needs doubling. The expected text below leaves
    // the frame itself untouched, which holds as long as the checksum of "VE" is not 0xFF.
    const std::string frame = Frame("VE") + "\xFF";
    std::string doubled = frame.substr(0, frame.size() - 1) + "\xFF\xFF";
    for (const bool binary : {true, false}) {
        const telnet::ClientCodec codec = AgreedCodec(binary);
        std::string wire;
        codec.Encode(frame.data(), frame.size(), wire);
        std::string expected = doubled;
        // Without binary a bare CR has to go out as CR NUL. The frame's CR is followed by 0xFF
        // here, so the end of the wire becomes CR, NUL, 0xFF, 0xFF.
        if (!binary) expected.insert(expected.find('\r') + 1, 1, '\0');
        EXPECT_EQ(wire, expected) << (binary ? "binary" : "not binary");
    }
    // The value's two 0xFF bytes become four, while the IAC bytes that open and close the command
    // stay single, since those are commands and not data.
    EXPECT_EQ(ComPort(1, std::string("\x00\x00\xFF\xFF", 4)),
              Iac({telnet::kSb, 44, 1, 0, 0, 255, 255, 255, 255}) + Iac({telnet::kSe}));
}

// ---------------------------------------------------------------------------------------------
// A scripted RFC 2217 server in this process
// ---------------------------------------------------------------------------------------------

// Serves one client: agrees to the option, answers the settings as its policy says, and answers
// each frame with wire bytes from its script. Records the settings and purges it was sent, and
// the line bytes in the order they came.
class ScriptedServer {
public:
    enum class End { Never, Close, Reset };  // what the server does with the first frame
    // The tests fill this by position, as in {true, true, std::nullopt}, so the order of the first
    // three fields matters. The defaults describe a server that agrees to everything and stays
    // connected.
    struct Policy {
        bool refuseOption = false;
        // When false, settings are still logged but get no answer, which leaves the client to its
        // own time bound.
        bool answerSettings = true;
        std::optional<std::string> baudAnswer;  // instead of the value asked for
        End endOnFrame = End::Never;
        bool ipv6 = false;  // listens on [::1] instead of 127.0.0.1
    };
    using Script = std::function<std::string(const std::string& frame)>;

    // The socket is bound and listening before the thread starts, so Url can be used as soon as
    // the constructor returns; a client that connects before the thread accepts waits in the
    // queue.
    ScriptedServer(Policy policy, Script script) : policy_(std::move(policy)), script_(std::move(script)) {
        // Large enough for both address families, and zeroed, so the port is 0 and the system
        // picks a free one; getsockname below reads back which.
        sockaddr_storage address{};
        socklen_t length = 0;
        if (policy_.ipv6) {
            auto& a6 = reinterpret_cast<sockaddr_in6&>(address);
            a6.sin6_family = AF_INET6;
            a6.sin6_addr = in6addr_loopback;
            length = sizeof a6;
        } else {
            auto& a4 = reinterpret_cast<sockaddr_in&>(address);
            a4.sin_family = AF_INET;
            a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof a4;
        }
        listener_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The checks run in this order and stop at the first failure. The IPv6 test catches the
        // exception to skip itself on a machine without that loopback address.
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("listen");
        }
        port_ = ntohs(policy_.ipv6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                   : reinterpret_cast<sockaddr_in&>(address).sin_port);
        ::pipe2(stop_, O_CLOEXEC);
        // Last, because the thread uses the listener and the stop pipe from its first step.
        thread_ = std::thread([this] { Serve(); });
    }
    // A byte in the pipe wakes the thread from either of its polls. Nobody reads the byte, so the
    // pipe stays readable and the stop is also seen when it comes between the accept and the next
    // poll. The descriptors are closed after the join, since the thread uses them until then.
    ~ScriptedServer() {
        (void)!::write(stop_[1], "x", 1);
        thread_.join();
        for (int fd : {listener_, stop_[0], stop_[1]}) ::close(fd);
    }

    std::string Url() const {
        return (policy_.ipv6 ? "rfc2217://[::1]:" : "rfc2217://127.0.0.1:") + std::to_string(port_);
    }
    // Everything received in order: line bytes as they are, a COM-PORT command as "<code>".
    std::string Log() {
        // The server's thread appends while a test may read, so the text is copied out under the
        // lock.
        std::lock_guard g(mutex_);
        return log_;
    }

private:
    // Runs on the server's thread and handles a single client. It takes the stream apart like a
    // telnet decoder, passing line bytes to Line and finished subnegotiations to Command, until
    // the client leaves, the policy ends the connection or the destructor asks for a stop.
    void Serve() {
        const int client = Accept();
        if (client < 0) return;
        // Sent straight after the accept, without waiting for the client's greeting.
        Send(client, Iac({policy_.refuseOption ? telnet::kDont : telnet::kDo, telnet::kComPortOption}) +
                         Iac({telnet::kWill, telnet::kBinary}) + Iac({telnet::kDo, telnet::kBinary}));
        // The state and the two buffers live outside the receive loop, so a command or a frame
        // split over two recv calls is put together again.
        enum { Data, Cmd, Verb, Sub, SubIac } state = Data;
        std::string sub, frame;
        for (;;) {
            pollfd fds[2] = {{client, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            // There is no time limit, so a quiet client is kept; the stop pipe is what ends the
            // wait then.
            if (::poll(fds, 2, -1) <= 0 || fds[1].revents != 0) break;
            unsigned char buffer[4096];
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            // Zero means that the client closed the connection, a negative result that it failed;
            // both end the service.
            if (got <= 0) break;
            // ended_ is tested for each byte, so what follows the ending frame in the same buffer
            // is neither logged nor answered.
            for (ssize_t i = 0; i < got && !ended_; ++i) {
                const unsigned char b = buffer[i];
                switch (state) {
                    case Data:
                        if (b == telnet::kIac) {
                            state = Cmd;
                        } else {
                            Line(client, frame, static_cast<char>(b));
                        }
                        break;
                    case Cmd:
                        if (b == telnet::kIac) {
                            // IAC IAC is the escaped form of one 0xFF line byte, which can occur
                            // as a frame's checksum.
                            Line(client, frame, static_cast<char>(b));
                            state = Data;
                        } else {
                            // SB opens a subnegotiation. WILL and the codes above it (WONT, DO,
                            // DONT) are followed by an option byte, which Verb swallows; lower
                            // codes are complete by themselves.
                            state = b == telnet::kSb ? Sub : b >= telnet::kWill ? Verb : Data;
                            sub.clear();
                        }
                        break;
                    // The option byte is dropped and nothing is sent back: this server has already
                    // stated its own side at the start.
                    case Verb: state = Data; break;
                    case Sub:
                        if (b == telnet::kIac) state = SubIac; else sub.push_back(static_cast<char>(b));
                        break;
                    case SubIac:
                        // Inside a subnegotiation a doubled IAC is one byte of the value; IAC with
                        // something else after it ends the command.
                        if (b == telnet::kIac) {
                            sub.push_back(static_cast<char>(b));
                            state = Sub;
                        } else {
                            Command(client, sub);
                            state = Data;
                        }
                        break;
                }
            }
            // Leads to the close below, which ends the connection as the policy wants: with a
            // reset if Line has set the linger option, else in the ordinary way.
            if (ended_) break;
        }
        ::close(client);
    }
    // Gives the client's descriptor, or -1 when the server is stopped before a client comes or the
    // poll fails.
    int Accept() {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || fds[1].revents != 0) return -1;
        return ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    void Line(int client, std::string& frame, char b) {
        {
            std::lock_guard g(mutex_);
            log_.push_back(b);
        }
        frame.push_back(b);
        // A frame ends with CR after "{" and the checksum byte.
        const auto brace = frame.find('{');
        // Two bytes must follow the brace, so that a checksum equal to CR does not end the frame
        // early. In "1VE{" the brace is at index 3 and a frame needs 6 bytes: a CR as the fifth
        // byte is the checksum, as the sixth the end.
        if (b == '\r' && brace != std::string::npos && frame.size() >= brace + 3) {
            frame.clear();
            if (policy_.endOnFrame != End::Never) {
                if (policy_.endOnFrame == End::Reset) {
                    const linger abort{1, 0};  // closing sends a reset
                    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                }
                // The descriptor is not closed here because Serve is still working through its
                // buffer; the flag makes Serve leave its loops and close it.
                ended_ = true;
                return;
            }
            Send(client, script_(frame));
        }
    }
    void Command(int client, const std::string& sub) {
        // A command is the option, its code and then the value, so fewer than two bytes hold no
        // code. Subnegotiations of other options are left out of the log.
        if (sub.size() < 2 || static_cast<unsigned char>(sub[0]) != telnet::kComPortOption) return;
        const int code = static_cast<unsigned char>(sub[1]);
        {
            std::lock_guard g(mutex_);
            // Logged before the policy is looked at, so the log shows what the client sent even
            // when the server refuses or stays silent.
            log_ += "<" + std::to_string(code) + ">";
        }
        // A purge gets no answer from this server under any policy, so a client that waited for
        // one would run into its time bound.
        if (policy_.refuseOption || code == telnet::kPurgeData) return;
        if (!policy_.answerSettings) return;
        std::string value = sub.substr(2);
        // Sending back the requested value tells the client that the setting was taken; the policy
        // can put another baud rate in its place.
        if (code == telnet::kSetBaudRate && policy_.baudAnswer) value = *policy_.baudAnswer;
        // The answer to a command has its code plus 100, so setting 1 is answered as 101.
        Send(client, ComPort(code + 100, value));
    }
    // MSG_NOSIGNAL keeps a client that has already gone from ending the whole test process with
    // SIGPIPE. The result is not needed: Serve notices the loss at its next recv.
    static void Send(int client, const std::string& bytes) {
        (void)!::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    Policy policy_;
    Script script_;
    int listener_ = -1;
    int port_ = 0;
    int stop_[2] = {-1, -1};
    bool ended_ = false;  // the server's thread only
    std::mutex mutex_;
    std::string log_;
    std::thread thread_;
};

class ScriptedServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The bounds are shared by the whole process, so the old value is put back in TearDown for
        // the tests that follow.
        savedNegotiation_ = quorv::Bounds().negotiationMs.load();
        quorv::Bounds().negotiationMs = 200;  // the bound a silent server is given up after
    }
    void TearDown() override {
        // Covers tests that leave early through a failed assertion with the port still open.
        Close(kPort);
        SetPortDevicePath(kPort, nullptr);
        quorv::Bounds().negotiationMs = savedNegotiation_;
    }
    int savedNegotiation_ = 0;
};

// The reply to "VE" with telnet commands put between its bytes by the server.
struct Interleaving {
    const char* name;
    std::function<std::string(const std::string& reply)> wire;
};

TEST_F(ScriptedServerTest, RepliesComeThroughWhateverTheServerPutsBetweenTheirBytes) {
    const std::string reply = Frame("VE=2.500");
    const Interleaving cases[] = {
        {"nothing", [](const std::string& r) { return r; }},
        {"modem-state notification after the address",
         [](const std::string& r) { return r.substr(0, 1) + ComPort(107, "\xB0") + r.substr(1); }},
        {"negotiation and a purge answer before the checksum",
         [](const std::string& r) {
             // The brace stands directly before the checksum, so the commands land between the
             // text and the end of the frame.
             const auto brace = r.find('{');
             return r.substr(0, brace) + Iac({telnet::kWill, telnet::kEcho}) +
                    ComPort(112, "\x01") + r.substr(brace);
         }},
        {"a notification before the final CR",
         [](const std::string& r) { return r.substr(0, r.size() - 1) + ComPort(106, "\x10") + "\r"; }},
    };
    for (const Interleaving& c : cases) {
        // One server per case, since it serves a single client and then ends its thread. The
        // script runs on that thread and refers to the case and the reply, which both outlive the
        // server.
        ScriptedServer server({}, [&](const std::string&) { return c.wire(reply); });
        ASSERT_EQ(SetPortDevicePath(kPort, server.Url().c_str()), 1);
        ASSERT_EQ(Open(kPort, 9600), 1) << c.name;
        ASSERT_EQ(SetExecuteTimeOut(kPort, 2000), 1);
        int result = 0;
        EXPECT_EQ(Execute(kPort, kNode, "VE", &result), "VE=2.500") << c.name;
        EXPECT_EQ(result, 1) << c.name;
        // The recorded reply is compared as well: the server's commands must be gone from it, not
        // merely skipped when the value is read.
        EXPECT_EQ(LastReceived(kPort), reply) << c.name;
        Close(kPort);
    }
}

TEST_F(ScriptedServerTest, OpenSetsTheLineAndTheServerIsPurgedWhenItMayHoldBytes) {
    const std::string reply = Frame("%");
    int frames = 0;  // the server's thread only
    ScriptedServer server({}, [&](const std::string&) {
        // Counts frames, not commands, so the settings and purges in between do not shift it. An
        // empty script result sends nothing, and SI runs into its time-out.
        return ++frames == 3 ? std::string() : reply;  // the third frame goes unanswered
    });
    ASSERT_EQ(SetPortDevicePath(kPort, server.Url().c_str()), 1);
    ASSERT_EQ(Open(kPort, 19200), 1);
    // Short, because the unanswered SI waits for all of it.
    ASSERT_EQ(SetExecuteTimeOut(kPort, 200), 1);
    int result = 0;
    Execute(kPort, kNode, "ME", &result);
    EXPECT_EQ(result, 1);
    Execute(kPort, kNode, "MD", &result);
    EXPECT_EQ(result, 1);
    Execute(kPort, kNode, "SI", &result);  // unanswered: a late reply may still come
    EXPECT_EQ(result, 0);
    Execute(kPort, kNode, "MV", &result);
    EXPECT_EQ(result, 1);
    // Baud rate, data size, parity, stop size, flow control; the purge of the new connection,
    // in the same send as the first frame; after a complete reply no purge of the server;
    // after the time-out the next frame goes after one.
    EXPECT_EQ(server.Log(), "<1><2><3><4><5><12>" + Frame("ME") + Frame("MD") + Frame("SI") +
                                "<12>" + Frame("MV"));
}

TEST_F(ScriptedServerTest, OpenFailsWhenTheServerRefusesOrDoesNotTakeTheSettings) {
    struct Case {
        const char* name;
        ScriptedServer::Policy policy;
    };
    // The last answer is 0x00002580, which is 9600 with the high byte first, while Open below asks
    // for 19200, or 0x4B00. A server that answers with another rate has not taken the setting,
    // although it did answer.
    const Case cases[] = {
        {"refuses the COM-PORT-OPTION", {true, true, std::nullopt}},
        {"never answers the settings", {false, false, std::nullopt}},
        {"answers another baud rate", {false, true, std::string("\x00\x00\x25\x80", 4)}},
    };
    for (const Case& c : cases) {
        ScriptedServer server(c.policy, [](const std::string&) { return std::string(); });
        ASSERT_EQ(SetPortDevicePath(kPort, server.Url().c_str()), 1);
        EXPECT_EQ(Open(kPort, 19200), 0) << c.name;
        EXPECT_EQ(LastError(), (Recorded{100, "", "Fail to open serial port."})) << c.name;
        // A failed Open must not leave the port half open after the connection itself had
        // succeeded.
        EXPECT_EQ(IsOpen(kPort), 0) << c.name;
    }
}

TEST_F(ScriptedServerTest, AConnectionLostMidTransactionFailsItWithCode10AndTheNextSend) {
    using End = ScriptedServer::End;
    // An orderly close reaches the client as the end of the stream and a reset as a socket error;
    // both must end in the same code 10.
    for (const End end : {End::Close, End::Reset}) {
        const char* name = end == End::Close ? "closed by the server" : "reset by the server";
        ScriptedServer::Policy policy;
        policy.endOnFrame = end;
        ScriptedServer server(policy, [](const std::string&) { return std::string(); });
        ASSERT_EQ(SetPortDevicePath(kPort, server.Url().c_str()), 1);
        ASSERT_EQ(Open(kPort, 9600), 1) << name;
        // Far longer than the loss takes to arrive, so the time measured below tells the two ways
        // of ending apart.
        ASSERT_EQ(SetExecuteTimeOut(kPort, 5000), 1);
        const auto start = std::chrono::steady_clock::now();
        // Starts at neither 0 nor 1, so the 0 expected below must have been written by Execute.
        int result = -1;
        Execute(kPort, kNode, "VE", &result);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(result, 0) << name;
        EXPECT_EQ(LastError(), (Recorded{10, "VE", "Comm port error."})) << name;
        EXPECT_LT(took, 5s) << name << ": ended by the loss, not by the time-out";
        // The port has not been closed or opened again, so the lost connection must go on failing
        // sends, also outside a transaction.
        EXPECT_EQ(SendQuorvCommand(kPort, kNode, "VE"), 0) << name;
        Close(kPort);
    }
}

// The local devices installed in place of the platform's (here the in-memory devices of the
// unit tests) are not where a network port goes: each port keeps the device its path chose.
TEST_F(ScriptedServerTest, AnInstalledLocalBackendLeavesNetworkPortsAlone) {
    ScriptedServer server({}, [](const std::string&) { return Frame("VE=1.000"); });
    FakeLine line;
    // A different value from the server's, so the text read back shows which device answered.
    line.RespondAlways(Frame("VE=9.000"));
    ASSERT_EQ(SetPortDevicePath(kPort, server.Url().c_str()), 1);
    ASSERT_EQ(SetPortDevicePath(kOtherPort, "fake-line"), 1);
    ASSERT_EQ(Open(kPort, 9600), 1);
    ASSERT_EQ(Open(kOtherPort, 9600), 1);
    ASSERT_EQ(SetExecuteTimeOut(kPort, 2000), 1);
    EXPECT_EQ(Execute(kPort, kNode, "VE"), "VE=1.000");
    EXPECT_EQ(Execute(kOtherPort, kNode, "VE"), "VE=9.000");
    // Had the network port's frame gone to the fake line as well, there would be two frames here.
    EXPECT_EQ(line.Frames(), std::vector<std::string>{Frame("VE")}) << "one frame, the local port's";
    // The fixture's TearDown looks after kPort alone, so this port is given back here.
    Close(kOtherPort);
    SetPortDevicePath(kOtherPort, nullptr);
}

TEST_F(ScriptedServerTest, AServerOnIPv6LoopbackIsReachedByItsBracketedAddress) {
    ScriptedServer::Policy policy;
    policy.ipv6 = true;
    // Declared outside the try block so that the server lives until the end of the test; a
    // throwing constructor leaves the pointer empty, and the skip leaves the test.
    std::unique_ptr<ScriptedServer> server;
    try {
        server = std::make_unique<ScriptedServer>(policy, [](const std::string&) { return Frame("VE=1.000"); });
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "no IPv6 loopback";
    }
    ASSERT_EQ(SetPortDevicePath(kPort, server->Url().c_str()), 1);
    ASSERT_EQ(Open(kPort, 9600), 1) << server->Url();
    ASSERT_EQ(SetExecuteTimeOut(kPort, 2000), 1);
    EXPECT_EQ(Execute(kPort, kNode, "VE"), "VE=1.000");
}

TEST(NetworkPorts, AClosedTcpPortFailsOpenAtOnce) {
    const int port = FreeTcpPort();  // nothing listens there any more
    for (const char* scheme : {"socket://127.0.0.1:", "rfc2217://127.0.0.1:"}) {
        const std::string url = scheme + std::to_string(port);
        ASSERT_EQ(SetPortDevicePath(kPort, url.c_str()), 1);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Open(kPort, 9600), 0) << url;
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(LastError(), (Recorded{100, "", "Fail to open serial port."})) << url;
        // Refused, not waited out: far below the connect bound.
        EXPECT_LT(took, std::chrono::milliseconds(quorv::Bounds().connectMs.load() / 2)) << url;
    }
    SetPortDevicePath(kPort, nullptr);
}

// A server whose line never stops sending: Open neither hangs nor piles up what comes.
TEST(NetworkPorts, AServerThatFloodsTheLineDoesNotHoldOpen) {
    sockaddr_in address{};
    // The listener's address comes back through the second argument; its port goes into the URLs
    // below.
    const int listener = LoopbackListener(4, address);
    ASSERT_GE(listener, 0);
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const std::string bytes(4096, 'X');
        while (!stop) {
            // The short wait lets the thread look at the stop flag even when no client comes.
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            // Sends until the client's side is closed, which makes send fail and frees the thread
            // for the next client. The second scheme is served only after the connection of the
            // first has ended.
            while (!stop && ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL) > 0) {
            }
            ::close(client);
        }
    });
    const int saved = quorv::Bounds().negotiationMs.load();
    // This test does not use the fixture, so it shortens the bound and restores it by itself. The
    // RFC 2217 attempt waits for as long as this bound, since the stream of 'X' holds no IAC and
    // so no answer.
    quorv::Bounds().negotiationMs = 200;
    const std::string where = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    // Raw TCP takes the line as it comes; RFC 2217 never hears the option's answer.
    for (const auto& [scheme, opens] : {std::pair{"socket://", 1}, std::pair{"rfc2217://", 0}}) {
        const std::string url = scheme + where;
        ASSERT_EQ(SetPortDevicePath(kPort, url.c_str()), 1);
        EXPECT_EQ(Open(kPort, 9600), opens) << url;
        // Also ends the raw connection that is being flooded, without which the flooding thread
        // could stay blocked in send.
        Close(kPort);
    }
    quorv::Bounds().negotiationMs = saved;
    stop = true;
    // Joined before the listener is closed, because the thread polls it until it sees the flag.
    flood.join();
    ::close(listener);
    SetPortDevicePath(kPort, nullptr);
}

// A listening port whose queue of connections is full: the system drops further connection
// requests unanswered, as an unreachable server leaves them.
TEST(NetworkPorts, AConnectThatIsNeverAnsweredFailsOpenAtTheBound) {
    const FullListener unreachable;
    // If the queue had room, the connection would be made and the test would measure something
    // else.
    ASSERT_TRUE(unreachable.Filled()) << "the listening queue did not fill";

    const int saved = quorv::Bounds().connectMs.load();
    quorv::Bounds().connectMs = 300;
    ASSERT_EQ(SetPortDevicePath(kPort, unreachable.Url().c_str()), 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Open(kPort, 9600), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    // Restored before the checks, so a failure among them cannot leave the short bound to other
    // tests.
    quorv::Bounds().connectMs = saved;
    EXPECT_EQ(LastError(), (Recorded{100, "", "Fail to open serial port."}));
    // The lower limit shows that Open really waited; a port that refused the connection would have
    // failed at once.
    EXPECT_GE(took, 300ms) << "given up before the bound";
    char* device = nullptr;
    char* reason = nullptr;
    GetOpenFailure(&device, &reason);
    EXPECT_NE(std::string(reason).find("no connection to 127.0.0.1 port"), std::string::npos) << reason;
    FreeBuffer(device);
    FreeBuffer(reason);
    SetPortDevicePath(kPort, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Against ser2net in front of the simulator's pty
// ---------------------------------------------------------------------------------------------

using Kind = Ser2net::Kind;

// Gives the instances readable names in the test output. GoogleTest accepts letters, digits and
// underscores here, and the names must differ.
std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
    return info.param == Kind::RawTcp ? "socket" : "rfc2217";
}

class Ser2netLine : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        // Without the program the test body is not run, but TearDown still is.
        if (Ser2net::Program().empty()) GTEST_SKIP() << "ser2net is not installed";
        // The order is fixed: the simulator creates the pty, ser2net needs its path to start, and
        // Open needs the URL of the running server.
        sim_ = std::make_unique<Simulator>(FastDrive());
        server_ = std::make_unique<Ser2net>(sim_->DevicePath(), GetParam());
        ASSERT_EQ(SetPortDevicePath(kPort, server_->Url().c_str()), 1);
        ASSERT_EQ(Open(kPort, 9600), 1) << server_->Log();
        ASSERT_EQ(SetExecuteTimeOut(kPort, 1000), 1);
    }
    void TearDown() override {
        Close(kPort);
        Close(kOtherPort);
        SetPortDevicePath(kPort, nullptr);
        SetPortDevicePath(kOtherPort, nullptr);
    }
    static quorv::sim::Options FastDrive() {
        quorv::sim::Options options;
        options.timeScale = 5.0;
        return options;
    }
    // A value text "d.ddd" for which the checksum of prefix + text is 0xFF.
    static std::string TextWithChecksumFF(const std::string& prefix) {
        // Tries 1.000 to 99.999 in steps of a thousandth; k = 1007 gives "1.007". The prefix
        // belongs to the checksum, so a write ("1VE") and a reply ("1VE=") need separate searches.
        // Without a match the text is empty, which callers check.
        for (int k = 1000; k < 100000; ++k) {
            char text[32];
            std::snprintf(text, sizeof text, "%d.%03d", k / 1000, k % 1000);
            if (quorv::sim::Checksum(prefix + text) == 0xFF) return text;
        }
        return {};
    }

    // ser2net takes a new client on a line only some milliseconds after the last one has left
    // (until then it refuses it, as it refuses a second client): Open again until it is served.
    static bool OpenOnceServed(int port, int baud) {
        // The deadline is looked at after a failed try, so there is at least one attempt, and a
        // server that never takes the client makes the test fail instead of hang.
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (Open(port, baud) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Declared before the server, so it is destroyed after it: ser2net is gone before the pty it
    // serves.
    std::unique_ptr<Simulator> sim_;
    std::unique_ptr<Ser2net> server_;
};

TEST_P(Ser2netLine, ParameterMotionAndStatusRoundTrips) {
    ASSERT_EQ(WriteVelocity(kPort, kNode, 2.5), 1) << LastError().message;
    double velocity = 0;
    ASSERT_EQ(ReadVelocity(kPort, kNode, &velocity), 1) << LastError().message;
    // An exact comparison is sound because 2.5 has an exact binary form and passes through the
    // text "2.500" unchanged.
    EXPECT_EQ(velocity, 2.5);
    EXPECT_EQ(sim_->Value(kNode, "VE"), "2.500");

    ASSERT_EQ(DriveEnable(kPort, kNode, 1), 1) << LastError().message;
    double speed = 4.0, rate = 100.0;
    ASSERT_EQ(RelMove(kPort, kNode, 8000, &speed, &rate, &rate), 1) << LastError().message;
    // The position is compared exactly, so it must not be read while the motor is still moving.
    ASSERT_TRUE(sim_->WaitForStop(kNode, 5s));
    int position = 0;
    ASSERT_EQ(ReadImmediatePosition(kPort, kNode, &position), 1) << LastError().message;
    EXPECT_EQ(position, 8000);

    sim_->SetAlarm(kNode, 0x0008);
    int status = 0, alarm = 0;
    ASSERT_EQ(ReadStatusCode(kPort, kNode, &status), 1) << LastError().message;
    ASSERT_EQ(ReadAlarmCode(kPort, kNode, &alarm), 1) << LastError().message;
    EXPECT_EQ(status, static_cast<int>(sim_->StatusCode(kNode)));
    EXPECT_EQ(alarm, 0x0008);
    EXPECT_EQ(IsMotorEnabled(kPort, kNode), 1);
    EXPECT_EQ(IsMoving(kPort, kNode), 0);
}

// 0xFF is the byte that telnet has to double, so a checksum with this value shows whether both
// directions escape and unescape it. Over raw TCP the same byte must pass without any doubling.
TEST_P(Ser2netLine, FramesAndRepliesWhoseChecksumIsFFComeThroughIntact) {
    const std::string written = TextWithChecksumFF("1VE");
    ASSERT_FALSE(written.empty());
    ASSERT_EQ(WriteVelocity(kPort, kNode, std::stod(written)), 1) << LastError().message;
    EXPECT_EQ(sim_->Value(kNode, "VE"), written);
    EXPECT_EQ(sim_->ReceivedFrames().back(), Frame("VE" + written));
    // A frame ends with checksum and CR, so the byte at end()[-2] is the checksum. This makes sure
    // that the library's own frame really held the 0xFF the test is about.
    EXPECT_EQ(static_cast<unsigned char>(LastSent(kPort).end()[-2]), 0xFF);

    const std::string stored = TextWithChecksumFF("1VE=");
    ASSERT_FALSE(stored.empty());
    // Put straight into the simulator, because here the reply has to carry the 0xFF checksum and
    // not a frame sent by the library.
    sim_->SetValue(kNode, "VE", stored);
    double velocity = 0;
    ASSERT_EQ(ReadVelocity(kPort, kNode, &velocity), 1) << LastError().message;
    EXPECT_EQ(velocity, std::stod(stored));
    EXPECT_EQ(LastReceived(kPort), Frame("VE=" + stored));
    EXPECT_EQ(static_cast<unsigned char>(LastReceived(kPort).end()[-2]), 0xFF);
}

// A host that reconnects after an error closes and opens again at once: the server has let go
// of the line by the time Close returns, on both transports.
TEST_P(Ser2netLine, CloseThenOpenAtOnceOpensEveryTime) {
    int opened = 0, served = 0;
    for (int cycle = 0; cycle < 40; ++cycle) {
        double velocity = 0;
        if (ReadVelocity(kPort, kNode, &velocity) == 1) ++served;
        ASSERT_EQ(Close(kPort), 1);
        // A single try with no waiting, unlike OpenOnceServed, because the point is that Close has
        // already waited for the server. Results are counted so that a failure shows how many of
        // the 40 cycles went wrong.
        if (Open(kPort, 9600) == 1) ++opened;
    }
    EXPECT_EQ(opened, 40) << server_->Log();
    EXPECT_EQ(served, 40);
}

TEST_P(Ser2netLine, ASecondClientIsRefusedByTheServer) {
    ASSERT_EQ(SetPortDevicePath(kOtherPort, server_->Url().c_str()), 1);
    // ser2net accepts the connection first and then closes it with a message, so a successful
    // connect alone must not count as an open port, on raw TCP either.
    EXPECT_EQ(Open(kOtherPort, 9600), 0);
    EXPECT_EQ(LastError(), (Recorded{100, "", "Fail to open serial port."}));
    EXPECT_EQ(IsOpen(kOtherPort), 0);
    double velocity = 0;
    EXPECT_EQ(ReadVelocity(kPort, kNode, &velocity), 1) << "the first client is still served";
}

TEST_P(Ser2netLine, AServerStoppedMidTransactionFailsItWithCode10AndOpenReconnects) {
    // Holds back the reply to VE, so that the transaction is still waiting when the server goes
    // away.
    sim_->AddFault("VE$:delay=3000#1");
    ASSERT_EQ(SetExecuteTimeOut(kPort, 5000), 1);
    // WaitForFrames must be satisfied by this test's frame and not by an earlier one, so the list
    // is emptied before the thread starts.
    sim_->ClearReceivedFrames();
    std::thread stopper([&] {
        // Stops the server once the frame has arrived at the simulator, which puts the loss in the
        // middle of the transaction.
        if (sim_->WaitForFrames(1, 5s)) server_->Stop();
    });
    double velocity = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadVelocity(kPort, kNode, &velocity), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    // The thread uses server_, so it has to be finished before the server is started again.
    stopper.join();
    EXPECT_EQ(LastError().code, 10);
    EXPECT_EQ(LastError().command, "VE");
    EXPECT_LT(took, 5s) << "ended by the lost connection, not by the time-out";
    // Outside a transaction the next send fails as well.
    EXPECT_EQ(SendQuorvCommand(kPort, kNode, "VE"), 0);

    server_->Start();
    // The lost port has to be closed and opened again before it works. No new path is set, so the
    // restarted server is expected at the same URL.
    EXPECT_EQ(Close(kPort), 1);
    ASSERT_EQ(Open(kPort, 9600), 1) << server_->Log();
    ASSERT_EQ(SetExecuteTimeOut(kPort, 1000), 1);
    ASSERT_EQ(ReadVelocity(kPort, kNode, &velocity), 1) << LastError().message;
}

// A client of the server that is not the library: a bare connection, kept once the server has
// served it for a moment (it may refuse it while it still lets go of the library's port).
int BareClient(int port) {
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        // A successful connect does not mean being served: ser2net may take the connection, send
        // its refusal and close it. Hence the reading below.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            bool ended = false;
            for (;;) {  // what the server says within 100 ms, up to its close
                pollfd p{fd, POLLIN, 0};
                // 100 ms of silence on an open connection counts as being served. Whatever the
                // server says before that is read and dropped, since the close that may follow it
                // is what decides.
                if (::poll(&p, 1, 100) <= 0) break;
                char buffer[256];
                if (::recv(fd, buffer, sizeof buffer, 0) <= 0) {
                    ended = true;
                    break;
                }
            }
            if (!ended) return fd;
        }
        ::close(fd);
        std::this_thread::sleep_for(5ms);
    }
    return -1;
}

TEST_P(Ser2netLine, AnOpenRefusedByTheServerFailsWithItsWordsAsTheReason) {
    // The fixture's port holds the line, and ser2net serves one client at a time, so it must let
    // go before the bare client can take the place.
    Close(kPort);
    const int other = BareClient(server_->Port());
    ASSERT_GE(other, 0) << "the server took no client";
    // The bare client's descriptor stays open during this call; closing it earlier would free the
    // line and let Open succeed.
    EXPECT_EQ(Open(kPort, 9600), 0);
    EXPECT_EQ(LastError(), (Recorded{100, "", "Fail to open serial port."}));
    char* device = nullptr;
    char* reason = nullptr;
    GetOpenFailure(&device, &reason);
    EXPECT_STREQ(device, server_->Url().c_str());
    EXPECT_NE(std::string(reason).find("the server closed the connection: \"Port already in use\""),
              std::string::npos)
        << reason;
    FreeBuffer(device);
    FreeBuffer(reason);
    ::close(other);
}

TEST_P(Ser2netLine, ALocalPortAndANetworkPortWorkSideBySide) {
    Simulator local;
    // The two simulators hold different values, so a reply that reached the wrong port would show
    // in the reads below.
    local.SetValue(kNode, "VE", "7.000");
    sim_->SetValue(kNode, "VE", "3.000");
    ASSERT_EQ(SetPortDevicePath(kOtherPort, local.DevicePath().c_str()), 1);
    ASSERT_EQ(Open(kOtherPort, 9600), 1);
    ASSERT_EQ(SetExecuteTimeOut(kOtherPort, 1000), 1);
    for (int round = 0; round < 3; ++round) {
        double network = 0, pty = 0;
        EXPECT_EQ(ReadVelocity(kPort, kNode, &network), 1) << LastError().message;
        EXPECT_EQ(ReadVelocity(kOtherPort, kNode, &pty), 1) << LastError().message;
        EXPECT_EQ(network, 3.0);
        EXPECT_EQ(pty, 7.0);
    }
    // Closed here, while the local simulator still exists; it is destroyed at the end of this
    // body, before the fixture's TearDown.
    EXPECT_EQ(Close(kOtherPort), 1);
    double network = 0;
    EXPECT_EQ(ReadVelocity(kPort, kNode, &network), 1) << "closing the local port leaves the other";
}

INSTANTIATE_TEST_SUITE_P(BothKinds, Ser2netLine, ::testing::Values(Kind::RawTcp, Kind::Rfc2217),
                         KindName);

using Ser2netRfc2217 = Ser2netLine;

TEST_P(Ser2netRfc2217, TheBaudRateOfOpenBecomesTheSpeedOfTheLineBehindTheServer) {
    struct Rate {
        int baud;
        speed_t speed;
    };
    // None of these is the 9600 that the fixture opened with, and each differs from the one
    // before, so a speed left over from an earlier Open cannot pass.
    for (const Rate& r : {Rate{19200, B19200}, Rate{115200, B115200}, Rate{4800, B4800}}) {
        Close(kPort);
        ASSERT_TRUE(OpenOnceServed(kPort, r.baud)) << r.baud << ": " << server_->Log();
        // The pty's settings as ser2net left them (read through a descriptor of our own).
        const int fd = ::open(sim_->DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        termios tio{};
        ASSERT_EQ(::tcgetattr(fd, &tio), 0);
        ::close(fd);
        EXPECT_EQ(cfgetospeed(&tio), r.speed) << r.baud;
        EXPECT_EQ(cfgetispeed(&tio), r.speed) << r.baud;
        ASSERT_EQ(SetExecuteTimeOut(kPort, 1000), 1);
        double velocity = 0;
        EXPECT_EQ(ReadVelocity(kPort, kNode, &velocity), 1) << r.baud;
    }
}

// GoogleTest keeps suites by name, so the alias makes a suite of its own that can be given one
// kind. Raw TCP is left out because it has no means to tell the server a baud rate.
INSTANTIATE_TEST_SUITE_P(Telnet, Ser2netRfc2217, ::testing::Values(Kind::Rfc2217), KindName);

}  // namespace
