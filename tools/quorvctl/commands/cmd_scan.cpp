// scan: which nodes of a multi-drop line answer, with model number and revision.
#include <QuorvLib.h>

#include <cstdio>
#include <string>

#include "commands.h"
#include "recording/record.h"
#include "session/hints.h"

namespace quorvctl {
namespace {

constexpr int kFirstNode = 1;
constexpr int kLastNode = 32;

std::string ModelText(unsigned char model) {
    char text[16];
    if (model >= 0x20 && model < 0x7f) {
        std::snprintf(text, sizeof text, "0x%02X '%c'", model, model);
    } else {
        std::snprintf(text, sizeof text, "0x%02X", model);
    }
    return text;
}

}  // namespace

static Action PrepareScan(const Invocation& inv) {
    const bool echoSuppressed = inv.connection.echo;
    return [echoSuppressed](Context& ctx) {
        Session& line = ctx.Line();
        const Terminal& t = ctx.terminal;
        int found = 0;
        std::printf("%s\n", t.Paint("node  address  model       revision", Colour::Bold).c_str());
        for (int node = kFirstNode; node <= kLastNode; ++node) {
            if (t.Interactive()) {
                std::printf("\r\033[2Kasking node %d of %d", node, kLastNode);
                std::fflush(stdout);
            }
            unsigned char model = 0;
            const int modelRead = ReadModelNumber(line.Port(), node, &model);
            NameCall("ReadModelNumber");
            if (modelRead != 1) continue;
            char* revision = nullptr;
            const int revisionRead = ReadModelRevision(line.Port(), node, &revision);
            NameCall("ReadModelRevision");
            const std::string revisionText = revisionRead == 1 && revision != nullptr ? revision : "(no answer)";
            FreeBuffer(revision);
            if (!echoSuppressed && ReplyWasEcho(line.Port())) {
                // The "revision" is the echo of the frame sent, and the "model" the address
                // character it begins with: every node, drive or none, would pass for one.
                if (t.Interactive()) std::printf("\r\033[2K");
                DriveFailure failure("node " + std::to_string(node) +
                                     "'s answer to ReadModelRevision began with the frame sent, byte for byte: no "
                                     "drive counted");
                failure.AddNote(EchoNote());
                throw failure;
            }
            char address = 0;
            GetOneNodeIDMapping(line.Port(), node, &address);
            if (t.Interactive()) std::printf("\r\033[2K");
            std::printf("%4d  '%c'      %-10s  %s\n", node, address, ModelText(model).c_str(), revisionText.c_str());
            std::fflush(stdout);
            ++found;
        }
        if (t.Interactive()) std::printf("\r\033[2K");
        if (found == 0) {
            // ReadModelNumber records nothing of its own when no byte arrives.
            DriveFailure failure("no node from 1 to 32 answered ReadModelNumber within the execute time-out of " +
                                 std::to_string(GetExecuteTimeOut(line.Port())) + " ms");
            failure.AddNote("hint: check the baud rate (--baud; it must be the drives'), the wiring (TX and RX "
                            "crossed, RS-485 A and B, a common ground) and the drives' power; drives or an adapter "
                            "that answer later need a longer --timeout (--timeout 200)");
            throw failure;
        }
        std::printf("%d node%s answered\n", found, found == 1 ? "" : "s");
        return kExitOk;
    };
}

// The entry of the table of commands (commands.def): the name, the usage, the help page, the
// options and the operands.
const CommandSpec kScanCommand{
    "scan", "scan", "list the nodes 1 to 32 of the line that answer",
    "Asks nodes 1 to 32 of a multi-drop line for their model number (ReadModelNumber) and\n"
    "revision (ReadModelRevision) and lists those that answer. A silent node costs the\n"
    "port's execute time-out (see --timeout). --node does not apply.\n",
    kNoOptions, 0, 0, Needs::Drive, &PrepareScan};

}  // namespace quorvctl
