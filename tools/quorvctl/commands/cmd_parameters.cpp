// send, get, set and save: raw commands and parameters through the exports of the tables.
#include <QuorvLib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/catalogue.h"
#include "operations.h"
#include "recording/record.h"
#include "session/hints.h"

namespace quorvctl {

// How a simulated line outlives one run: a named pty on Linux; on Windows, which has no pty, a
// TCP port of the loopback interface, reached as socket://.
#ifdef _WIN32
#define QUORVCTL_SIM_KEPT                                                              \
    "quorv-sim.exe --listen 127.0.0.1:PORT keeps a line running, reached as --device " \
    "socket://127.0.0.1:PORT"
// The help variant carries its own newline because the set help page is wrapped by hand; the other
// one is for the running text of a note and has none.
#define QUORVCTL_SIM_KEPT_HELP                          \
    "quorv-sim.exe --listen 127.0.0.1:PORT keeps one\n" \
    "running, reached as --device socket://127.0.0.1:PORT"
#else
// Both names must expand to plain string literals on each platform: the note in PrepareSet and the
// help text of kSetCommand join them to the literals on either side, which a const char* constant
// could not do.
#define QUORVCTL_SIM_KEPT "quorv-sim --link PATH keeps a line running"
#define QUORVCTL_SIM_KEPT_HELP "quorv-sim --link PATH keeps one running"
#endif

// Checks every text before returning the action, so a bad third text is refused before the first
// has been sent. The action talks to the one node the session has selected; there is no branch for
// several nodes.
static Action PrepareSend(const Invocation& inv) {
    for (const std::string& text : inv.operands) {
        if (text.empty()) throw UsageError("an empty command text", inv.command);
        for (const char c : text) {
            // Plain char may be signed; the cast makes the range check below see 0 to 255 on every
            // platform. The first UTF-8 byte of an accented e, for example, is 0xC3, seen as 195
            // and refused.
            const auto byte = static_cast<unsigned char>(c);
            // Only printable ASCII passes, space (0x20) to tilde (0x7e). This also refuses CR
            // (0x0d), so one operand cannot carry a second command line.
            if (byte < 0x20 || byte > 0x7e) {
                throw UsageError("command text '" + text + "' holds a control or non-ASCII character", inv.command);
            }
        }
    }
    // The action owns a copy of the texts and so does not depend on the lifetime of inv.
    const std::vector<std::string> texts = inv.operands;
    return [texts](Context& ctx) {
        Session& line = ctx.Line();
        for (const std::string& text : texts) {
            char* response = nullptr;
            const int result = ExecuteQuorvCommand(line.Port(), line.Node(), text.c_str(), &response);
            NameCall("ExecuteQuorvCommand");
            // The reply is copied and the library's buffer released before the result is looked
            // at, so the throw below leaves nothing unfreed.
            const std::string reply = response != nullptr ? response : "";
            FreeBuffer(response);
            if (result != 1) {
                const LastError e = ReadLastError();
                // A reply that came with a failed command goes to stderr; stdout then holds only
                // the replies of commands that succeeded. The throw after it ends the loop, and
                // the remaining texts are not sent.
                if (!reply.empty()) std::fprintf(stderr, "reply: %s\n", reply.c_str());
                throw DriveFailure("ExecuteQuorvCommand(\"" + text + "\")", e.code, e.command, e.message);
            }
            std::printf("%s\n", reply.c_str());
            // Flushed for each command, so a script sees this reply before the note below and
            // before the next command is tried.
            std::fflush(stdout);
            // Sending VE and reading back "VE" triggers the note, while "VE=12.5" does not. It is
            // only a hint: the loop goes on and the exit status stays kExitOk. With the
            // connection's echo option set the test is skipped.
            if (reply == text && !ctx.invocation.connection.echo) {
                // No drive answers a command with the command itself.
                std::fprintf(stderr, "quorvctl: send: the reply to %s is the command itself\nquorvctl: %s\n",
                             text.c_str(), EchoNote().c_str());
            }
        }
        return kExitOk;
    };
}

// What get --all reads: every parameter of the tables that takes no index, in the tables'
// order (the readings of the moment, IP and the like, are no settings and are left out);
// with writable only those that set writes.
static std::vector<ParameterRef> EveryParameter(bool writable) {
    std::vector<ParameterRef> refs;
    for (const Parameter& p : Parameters()) {
        // An indexed parameter has no single value to print, so it is left out whether or not it
        // can be written.
        if (p.Indexed() || p.family == Family::Immediate || (writable && p.ReadOnly())) continue;
        // The refs hold the addresses of table entries, not copies, so the table must stay in
        // place for as long as an action uses them.
        refs.push_back({&p, std::nullopt});
    }
    return refs;
}

// Settles names and options first, so an unknown name is reported before anything is read. The
// action then has three forms of output: NAME=value lines for one node, a row per parameter for
// --all on several nodes, and a row per node for named parameters.
static Action PrepareGet(const Invocation& inv) {
    const bool all = inv.Has("all");
    const bool writable = inv.Has("writable");
    if (writable && !all) throw UsageError("--writable belongs to --all", inv.command);
    if (all && !inv.operands.empty()) {
        throw UsageError("get --all reads every parameter; it takes no names ('" + inv.operands.front() + "')",
                         inv.command);
    }
    if (!all && inv.operands.empty()) throw UsageError("get needs the names of the parameters, or --all", inv.command);
    std::vector<ParameterRef> refs;
    if (all) {
        refs = EveryParameter(writable);
    } else {
        for (const std::string& name : inv.operands) refs.push_back(FindParameter(name, inv.command));
    }
    // Decided here and captured, because the form of the output depends on it; the nodes
    // themselves are looked up only when the action runs.
    const bool several = SeveralNodes(inv);
    return [refs, all, several](Context& ctx) {
        Session& line = ctx.Line();
        const auto read = [&line](const ParameterRef& ref) {
            Value value;
            // A parameter without an index is read with index 0. The node comes from the session,
            // so the caller must have selected it before calling this.
            const int result = ref.parameter->read(line.Port(), line.Node(), ref.index.value_or(0), value);
            line.Check(result, ref.parameter->readName);
            return FormatValue(value);
        };
        if (!several) {
            for (const ParameterRef& ref : refs) {
                // The value is read before anything is printed: a failing read leaves no half
                // line, and the lines before it are already flushed.
                const std::string value = read(ref);
                std::printf("%s=%s\n", ref.Label().c_str(), value.c_str());
                FlushOutput();
            }
            return kExitOk;
        }
        if (all) {
            // A column per node and a row per parameter: a hundred columns would help nobody.
            const std::vector<int> nodes = AddressedNodes(ctx);
            std::vector<std::string> header{"parameter"};
            std::vector<std::vector<std::string>> rows;
            // Each row starts with its label; every node then adds one cell to the header and one
            // to each row, which keeps all rows as long as the header.
            for (const ParameterRef& ref : refs) rows.push_back({ref.Label()});
            std::vector<std::string> failures;
            for (const int node : nodes) {
                line.SetNode(node);
                header.push_back("node " + std::to_string(node));
                std::string failed;
                for (std::size_t i = 0; i < refs.size(); ++i) {
                    try {
                        // After the first failure the node is not asked again and its remaining
                        // cells get "-". With three parameters and a failure on the second, the
                        // column reads value, "failed", "-". The next node starts afresh, as
                        // failed is local to the loop.
                        rows[i].push_back(failed.empty() ? read(refs[i]) : "-");
                    } catch (const DriveFailure& failure) {
                        failed = FailureText(failure);
                        rows[i].push_back("failed");
                    }
                }
                if (!failed.empty()) failures.push_back("node " + std::to_string(node) + ": " + failed);
            }
            // The table is printed even when nodes failed; the reasons follow on stderr, and one
            // failed node is enough for a failure status.
            PrintTable(ctx.terminal, header, rows);
            for (const std::string& failure : failures) std::fprintf(stderr, "quorvctl: get: %s\n", failure.c_str());
            return failures.empty() ? kExitOk : kExitFailure;
        }
        std::vector<std::string> header;
        for (const ParameterRef& ref : refs) header.push_back(ref.Label());
        // The node number is ignored because read takes the node from the session. The cells must
        // be added in the order of the header, one for each ref.
        return RunByNode(ctx, header, [&](int, std::vector<std::string>& cells) {
            for (const ParameterRef& ref : refs) cells.push_back(read(ref));
        });
    };
}

// Parses and checks all assignments before the action exists, so a mistake in the last pair means
// that not even the first is written.
static Action PrepareSet(const Invocation& inv) {
    struct Assignment {
        ParameterRef ref;
        Value value;
    };
    std::vector<Assignment> assignments;
    // NAME VALUE pairs, or NAME=VALUE in one word as get prints it: 'quorvctl set $(quorvctl
    // get --all --writable)' writes back what get read.
    for (std::size_t i = 0; i < inv.operands.size(); ++i) {
        const std::string& word = inv.operands[i];
        std::string name = word;
        std::string value;
        // Only the first equals sign splits the word, and such a word does not use up the next
        // operand: "VE=" hands an empty value to ParseValue.
        if (const auto equals = word.find('='); equals != std::string::npos) {
            name = word.substr(0, equals);
            value = word.substr(equals + 1);
        } else if (i + 1 < inv.operands.size()) {
            value = inv.operands[++i];
        } else {
            throw UsageError("'" + word + "' has no value: set takes NAME VALUE pairs (or NAME=VALUE)", inv.command);
        }
        const ParameterRef ref = FindParameter(name, inv.command);
        // Tested before the value is parsed, so a read-only name is reported as such whatever
        // value came with it.
        if (ref.parameter->ReadOnly()) {
            throw UsageError(ref.Label() + " is read-only (" + std::string(ref.parameter->readName) +
                                 " has no write export)",
                             inv.command);
        }
        assignments.push_back({ref, ParseValue(ref, value, inv.command)});
    }
    const bool several = SeveralNodes(inv);
    return [assignments, several](Context& ctx) {
        Session& line = ctx.Line();
        const auto write = [&line](const Assignment& a) {
            const int result = a.ref.parameter->write(line.Port(), line.Node(), a.ref.index.value_or(0), a.value);
            line.Check(result, a.ref.parameter->writeName);
        };
        // Kept in a variable rather than returned from the branches, so that the note on simulated
        // lines below follows both of them.
        int status = kExitOk;
        if (several) {
            std::vector<std::string> header;
            for (const Assignment& a : assignments) header.push_back(a.ref.Label() + "=" + FormatValue(a.value));
            status = RunByNode(ctx, header, [&](int, std::vector<std::string>& cells) {
                for (const Assignment& a : assignments) {
                    // The cell is added only once the write has passed its check, so "written"
                    // does not appear for a value that was refused.
                    write(a);
                    cells.emplace_back("written");
                }
            });
        } else {
            // Values are written in the order given. A failure ends the loop without undoing the
            // earlier writes, and the lines already printed tell which ones took effect.
            for (const Assignment& a : assignments) {
                write(a);
                std::printf("%s=%s written\n", a.ref.Label().c_str(), FormatValue(a.value).c_str());
                FlushOutput();
            }
        }
        // Goes to stderr to keep stdout to the written values. A write that throws on a single
        // node skips this note.
        if (line.Simulator() != nullptr) {
            // A later 'quorvctl --sim get' talks to a new line that never saw these values.
            std::fprintf(stderr,
                         "quorvctl: note: --sim made a simulated line for this run only; it ends now, and the values "
                         "with it (" QUORVCTL_SIM_KEPT ")\n");
        }
        return status;
    };
}

// Nothing to check beyond the operand count; only the choice between one message and a table by
// node is made here.
static Action PrepareSave(const Invocation& inv) {
    const bool several = SeveralNodes(inv);
    return [several](Context& ctx) {
        Session& line = ctx.Line();
        if (!several) {
            line.Check(WriteSaveParameters(line.Port(), line.Node()), "WriteSaveParameters");
            std::printf("saved: the drive keeps its parameters over a power cycle\n");
            FlushOutput();
            return kExitOk;
        }
        return RunByNode(ctx, {"saved"}, [&line](int, std::vector<std::string>& cells) {
            // Uses the node selected in the session, like the single case, and reaches "yes" only
            // when the check passed.
            line.Check(WriteSaveParameters(line.Port(), line.Node()), "WriteSaveParameters");
            cells.emplace_back("yes");
        });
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

// PrepareGet asks for these options by the same strings, so a name changed here must be changed
// there too.
constexpr std::array kGetOptions{
    OptionSpec{"all", ArgumentKind::None, "", "every parameter without index, in the order of the tables"},
    OptionSpec{"writable", ArgumentKind::None, "", "with --all: only the parameters that set writes"},
};

// The minimum of 0 operands is needed for --all, which takes no names; PrepareGet itself refuses a
// plain get without any.
const CommandSpec kGetCommand{
    "get", "get NAME... | get --all [--writable]", "read parameters by mnemonic or export name",
    "Reads each parameter through the export that the library's tables name for it and prints\n"
    "NAME=value, in the form set takes back. A NAME is a mnemonic (VE, AC, DI, IP), an export\n"
    "name (ReadVelocity, WriteVelocity) or an export name without Read/Write (Velocity), in any\n"
    "case. Indexed parameters take their index in brackets or as one digit after the mnemonic\n"
    "(HV[2], HV2, ReadHomingVelocity[2]). The Omni I/O pairs are MN/omni (AI/omni,\n"
    "ReadAlarmResetInputOmniIO) beside the plain byte parameter MN (AI) and print as\n"
    "AI/omni=FIRST,SECOND; SD prints the base-2 number it reads (SD=101). --all reads every\n"
    "parameter without index in the order of the tables, --all --writable those set writes, so\n"
    "that 'quorvctl set $(quorvctl get --all --writable)' writes them back. With several nodes\n"
    "(--node 1,2,3, 1-4, all) the values come as a table, a row per node (with --all a column\n"
    "per node). 'quorvctl help parameters' lists every name.\n"
    "\n"
    "  quorvctl --device /dev/ttyUSB0 get VE AC DE\n"
    "  quorvctl --device /dev/ttyUSB0 --node 1-3 get VE IP\n"
    "  quorvctl --device /dev/ttyUSB0 --node 1 get --all --writable > drive1.txt\n",
    kGetOptions, 0, -1, Needs::Drive, &PrepareGet, nullptr, true};

// The minimum of 1 catches a set without operands; whether each name has a value is left to
// PrepareSet, since NAME=VALUE is one operand and NAME VALUE two.
const CommandSpec kSetCommand{
    "set", "set NAME VALUE [NAME VALUE]... | set NAME=VALUE...", "write parameters by mnemonic or export name",
    "Writes each VALUE through the write export of the parameter NAME (names as for get), given\n"
    "as NAME VALUE or in one word NAME=VALUE as get prints it: every value get prints, set takes\n"
    "back. The value must fit the parameter's kind: byte 0 to 255, integer 32-bit, flag 0 or 1,\n"
    "real a decimal number with a point, an Omni I/O pair two bytes FIRST,SECOND in one value\n"
    "(3,1), the direction SD a number 0 to 255 and one letter (1L) or the base-2 number it reads\n"
    "(101), and the range the library knows (PB 1 to 5). Every NAME VALUE is checked before\n"
    "the first one is sent. With several nodes every node gets every value, and a table by\n"
    "node says what was written. Under --sim the values last for this run only: each run gets\n"
    "a fresh simulated line (" QUORVCTL_SIM_KEPT_HELP "). 'quorvctl save' makes a\n"
    "drive keep them over a power cycle.\n"
    "\n"
    "  quorvctl --device /dev/ttyUSB0 set VE 12.5 AC 100 DI -4000\n"
    "  quorvctl --device /dev/ttyUSB0 set AI/omni 3,1 SD 1L\n"
    "  quorvctl --device /dev/ttyUSB0 --node 2 set $(cat drive1.txt)\n",
    kNoOptions, 1, -1, Needs::Drive, &PrepareSet, nullptr, true};

const CommandSpec kSaveCommand{
    "save", "save", "make the drive keep its parameters over a power cycle (SA)",
    "Sends SA through WriteSaveParameters: the drive stores the parameters it holds now, which\n"
    "it otherwise loses at the next power cycle. With several nodes (--node 1,2,3, 1-4, all)\n"
    "each node saves, and a table by node says which did.\n"
    "\n"
    "  quorvctl --device /dev/ttyUSB0 --node 1-3 save\n",
    kNoOptions, 0, 0, Needs::Drive, &PrepareSave, nullptr, true};

}  // namespace quorvctl
