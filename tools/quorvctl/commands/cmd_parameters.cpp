// send, get and set: raw commands and parameters through the exports of the tables.
#include <QuorvLib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/catalogue.h"
#include "commands.h"
#include "recording/record.h"
#include "session/hints.h"

namespace quorvctl {

static Action PrepareSend(const Invocation& inv) {
    for (const std::string& text : inv.operands) {
        if (text.empty()) throw UsageError("an empty command text", inv.command);
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte > 0x7e) {
                throw UsageError("command text '" + text + "' holds a control or non-ASCII character", inv.command);
            }
        }
    }
    const std::vector<std::string> texts = inv.operands;
    return [texts](Context& ctx) {
        Session& line = ctx.Line();
        for (const std::string& text : texts) {
            char* response = nullptr;
            const int result = ExecuteQuorvCommand(line.Port(), line.Node(), text.c_str(), &response);
            NameCall("ExecuteQuorvCommand");
            const std::string reply = response != nullptr ? response : "";
            FreeBuffer(response);
            if (result != 1) {
                const LastError e = ReadLastError();
                if (!reply.empty()) std::fprintf(stderr, "reply: %s\n", reply.c_str());
                throw DriveFailure("ExecuteQuorvCommand(\"" + text + "\")", e.code, e.command, e.message);
            }
            std::printf("%s\n", reply.c_str());
            std::fflush(stdout);
            if (reply == text && !ctx.invocation.connection.echo) {
                // No drive answers a command with the command itself.
                std::fprintf(stderr, "quorvctl: send: the reply to %s is the command itself\nquorvctl: %s\n",
                             text.c_str(), EchoNote().c_str());
            }
        }
        return kExitOk;
    };
}

static Action PrepareGet(const Invocation& inv) {
    std::vector<ParameterRef> refs;
    for (const std::string& name : inv.operands) refs.push_back(FindParameter(name, inv.command));
    return [refs](Context& ctx) {
        Session& line = ctx.Line();
        for (const ParameterRef& ref : refs) {
            Value value;
            const int result = ref.parameter->read(line.Port(), line.Node(), ref.index.value_or(0), value);
            line.Check(result, ref.parameter->readName);
            std::printf("%s=%s\n", ref.Label().c_str(), FormatValue(value).c_str());
            std::fflush(stdout);
        }
        return kExitOk;
    };
}

static Action PrepareSet(const Invocation& inv) {
    if (inv.operands.size() % 2 != 0) {
        throw UsageError("'" + inv.operands.back() + "' has no value: set takes NAME VALUE pairs", inv.command);
    }
    struct Assignment {
        ParameterRef ref;
        Value value;
    };
    std::vector<Assignment> assignments;
    for (std::size_t i = 0; i < inv.operands.size(); i += 2) {
        const ParameterRef ref = FindParameter(inv.operands[i], inv.command);
        if (ref.parameter->ReadOnly()) {
            throw UsageError(ref.Label() + " is read-only (" + std::string(ref.parameter->readName) +
                                 " has no write export)",
                             inv.command);
        }
        assignments.push_back({ref, ParseValue(ref, inv.operands[i + 1], inv.command)});
    }
    return [assignments](Context& ctx) {
        Session& line = ctx.Line();
        for (const Assignment& a : assignments) {
            const int result = a.ref.parameter->write(line.Port(), line.Node(), a.ref.index.value_or(0), a.value);
            line.Check(result, a.ref.parameter->writeName);
            std::printf("%s=%s written\n", a.ref.Label().c_str(), FormatValue(a.value).c_str());
            std::fflush(stdout);
        }
        if (line.Simulator() != nullptr) {
            // A later 'quorvctl --sim get' talks to a new line that never saw these values.
            std::fprintf(stderr,
                         "quorvctl: note: --sim made a simulated line for this run only; it ends now, and the values "
                         "with it (quorv-sim --link PATH keeps a line running)\n");
        }
        return kExitOk;
    };
}

// The entry of the table of commands (commands.def): the name, the usage, the help page, the
// options and the operands.
const CommandSpec kSendCommand{
    "send", "send TEXT...", "send raw drive commands and print the replies",
    "Sends each TEXT as one command line through ExecuteQuorvCommand and prints the drive's\n"
    "reply on a line of its own: \"%\" when the drive accepted a command, \"KEY=value\" for a\n"
    "query. The library adds the node's address character, the checksum and CR. Stops at the\n"
    "first command that fails.\n"
    "\n"
    "  quorvctl --sim send VE12.5 VE\n",
    kNoOptions, 1, -1, Needs::Drive, &PrepareSend};

const CommandSpec kGetCommand{
    "get", "get NAME...", "read parameters by mnemonic or export name",
    "Reads each parameter through the export that the library's tables name for it and prints\n"
    "NAME=value. A NAME is a mnemonic (VE, AC, DI, IP), an export name (ReadVelocity,\n"
    "WriteVelocity) or an export name without Read/Write (Velocity), in any case. Indexed\n"
    "parameters take their index in brackets or as one digit after the mnemonic (HV[2], HV2,\n"
    "ReadHomingVelocity[2]). The Omni I/O pairs are MN/omni (AI/omni, ReadAlarmResetInputOmniIO)\n"
    "beside the plain byte parameter MN (AI) and print as AI/omni=FIRST SECOND. 'quorvctl help\n"
    "parameters' lists every name.\n"
    "\n"
    "  quorvctl --device /dev/ttyUSB0 get VE AC DE\n",
    kNoOptions, 1, -1, Needs::Drive, &PrepareGet};

const CommandSpec kSetCommand{
    "set", "set NAME VALUE [NAME VALUE]...", "write parameters by mnemonic or export name",
    "Writes each VALUE through the write export of the parameter NAME (names as for get). The\n"
    "value must fit the parameter's kind: byte 0 to 255, integer 32-bit, flag 0 or 1, real a\n"
    "decimal number with a point, an Omni I/O pair two bytes FIRST,SECOND in one value (3,1),\n"
    "the direction SD a number 0 to 255 and one letter (1L). Every NAME VALUE is checked before\n"
    "the first one is sent. Under --sim the values last for this run only: each run gets a fresh\n"
    "simulated line (quorv-sim --link PATH keeps one running).\n"
    "\n"
    "  quorvctl --device /dev/ttyUSB0 set VE 12.5 AC 100 DI -4000\n"
    "  quorvctl --device /dev/ttyUSB0 set AI/omni 3,1 SD 1L\n",
    kNoOptions, 2, -1, Needs::Drive, &PrepareSet};

}  // namespace quorvctl
