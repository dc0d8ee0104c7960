#include "hints.h"

#include <QuorvLib.h>

#include <string>

namespace quorvctl {
namespace {

constexpr int kNoResponse = 102;     // the drive did not respond
constexpr int kNoKey = 103;          // the reply lacks the key of the query
constexpr int kLibraryTimeout = 50;  // the execute time-out after Open
constexpr int kFirstNode = 1;
constexpr int kLastNode = 32;

std::string Bytes(const CommandData& data) {
    const int length = data.length < 0 ? 0 : (data.length > 1024 ? 1024 : data.length);
    return std::string(reinterpret_cast<const char*>(data.bytes), static_cast<std::size_t>(length));
}

// The first node from 1 to 32 that answers ReadModelNumber with its address, or 0. A line
// where a command without address goes unanswered but a node answers is a multi-drop line.
int FirstAddressedNode(int port) {
    for (int node = kFirstNode; node <= kLastNode; ++node) {
        unsigned char model = 0;
        if (ReadModelNumber(port, node, &model) == 1) return node;
    }
    return 0;
}

std::string TimeoutText(int port) {
    const int ms = GetExecuteTimeOut(port);
    return std::to_string(ms) + " ms" + (ms == kLibraryTimeout ? " (the library's default)" : "");
}

}  // namespace

bool ReplyWasEcho(int port) {
    CommandData sent{};
    CommandData received{};
    if (GetLastCommandSent(port, &sent) != 1 || GetLastCommandReceived(port, &received) != 1) return false;
    // The echo is a complete copy at the front; the drive's reply may follow it in the same read.
    return sent.length > 0 && Bytes(received).starts_with(Bytes(sent));
}

std::string EchoNote() {
    return "hint: the line hands back every frame sent (an echo, as a two-wire RS-485 adapter gives it), and the "
           "echo was taken for the drive's reply; --echo takes the echo off each reply";
}

void AddHints(const Session& line, const Invocation& inv, DriveFailure& failure) {
    if (!failure.HasRecord()) return;
    const int port = line.Port();
    const int code = failure.Code();
    if ((code == kNoResponse || code == kNoKey) && !inv.connection.echo && ReplyWasEcho(port)) {
        failure.AddNote(EchoNote());
        return;
    }
    if (code != kNoResponse || inv.command == "scan") return;
    const int node = line.Node();
    if (inv.connection.strictAddressing && node >= kFirstNode && node <= kLastNode) {
        // A reply that strict addressing set aside is still the port's last received bytes.
        CommandData received{};
        char address = 0;
        if (GetLastCommandReceived(port, &received) == 1 &&
            GetOneNodeIDMapping(port, node, &address) == 1) {
            const std::string bytes = Bytes(received);
            if (!bytes.empty() && bytes.front() != address) {
                failure.AddNote(
                    std::string("hint: a reply came that does not begin with node ") +
                    std::to_string(node) + "'s address '" + address +
                    "', and it was set aside as another node's; drives that answer without their "
                    "address need --no-strict-addressing");
                return;
            }
        }
    }
    const std::string timeout = TimeoutText(port);
    unsigned char model = 0;
    if (ReadModelNumber(port, node, &model) == 1) {
        // The drive is there and answers: this command's reply came too late, or not at all.
        failure.AddNote("hint: the drive answers (ReadModelNumber) but did not answer this command within the "
                        "execute time-out of " + timeout +
                        "; a drive or adapter that answers later needs a longer one (--timeout 200)");
        return;
    }
    const std::string silentLine =
        "check the baud rate (--baud; " + std::to_string(inv.connection.baud) +
        " now, it must be the drive's), the wiring (TX and RX crossed, RS-485 A and B, a common ground) and the "
        "drive's power; the execute time-out was " + timeout +
        ", and a drive or adapter that answers later needs a longer one (--timeout 200)";
    if (node != 0) {
        failure.AddNote("hint: node " + std::to_string(node) +
                        " did not answer ('scan' lists the nodes that answer); " + silentLine);
        return;
    }
    if (const int addressed = FirstAddressedNode(port); addressed != 0) {
        failure.AddNote("hint: without --node the command goes without address, which no drive of a line of "
                        "several answers, and node " + std::to_string(addressed) +
                        " answers with its address: give --node " + std::to_string(addressed) +
                        " ('scan' lists the nodes that answer)");
        return;
    }
    failure.AddNote("hint: no drive answered: " + silentLine);
}

}  // namespace quorvctl
