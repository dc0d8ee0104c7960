// config: a drive's configuration as a file. save reads every parameter into a file, diff
// compares two files or drives, load writes what differs from a file and reads it back, clone
// copies one drive's configuration onto others of the line. The format and the work on the
// drive are config/; this file is the command line around them.
#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/calendar.h"
#include "config/config_file.h"
#include "config/drive_config.h"
#include "operations.h"
#include "session/hints.h"

namespace quorvctl {
namespace {

using namespace config;

// Bounds for --from. A diff operand shares the upper bound but starts at 0, and clone refuses node
// 0 among its targets.
constexpr int kFirstNode = 1;
constexpr int kLastNode = 32;

// The time in UTC for a file's header. tm_year counts from 1900 and tm_mon from 0, so 124 and 2
// become 2024-03. Six ints of at most 11 characters, the separators and the terminator come to 73,
// so 80 characters hold them whatever the fields are.
std::string Now() {
    const std::tm t = CalendarTime(std::time(nullptr), Zone::Utc);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// Turns a format error into a usage error that names the file. load and diff call it while the
// command line is still being prepared, so a malformed file is reported before a line is opened.
// Other exceptions pass through unchanged.
Configuration ReadConfigurationFile(const std::string& path, const std::string& command) {
    try {
        return ReadFile(path);
    } catch (const FormatError& e) {
        throw UsageError(path + ": " + e.what(), command);
    }
}

// The progress of a read or a load on a terminal: one line redrawn in place, cleared at the end.
// Elsewhere nothing: the summary says what happened.
class ProgressLine {
public:
    // The terminal is kept by reference and must outlive this object; the text is owned.
    ProgressLine(const Terminal& terminal, std::string what) : terminal_(terminal), what_(std::move(what)) {}
    ~ProgressLine() { Clear(); }
    // The callback holds this object's address and the destructor erases the terminal line, so a
    // copy would clear a line it never drew.
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // The returned function captures this, so it may be called only while the ProgressLine lives.
    // The callers pass it straight into one read, plan or load inside the same scope.
    Progress Callback() {
        return [this](std::string_view label, std::size_t done, std::size_t total) {
            // Returning here leaves drawn_ false, so Clear() puts no escape codes into a pipe or a
            // log either.
            if (!terminal_.Interactive()) return;
            // The carriage return and the erase code replace the previous text, which may have
            // been longer. The label is a string_view without a sure terminator, hence the
            // explicit length.
            std::printf("\r\033[2K%s %zu/%zu %.*s", what_.c_str(), done, total, static_cast<int>(label.size()), label.data());
            // Without a newline the text could stay in stdout's buffer, so each redraw is flushed.
            std::fflush(stdout);
            drawn_ = true;
        };
    }
    // Does nothing unless something was drawn, and resets the flag, so a call before the
    // destructor does not erase twice.
    void Clear() {
        if (!drawn_) return;
        std::printf("\r\033[2K");
        std::fflush(stdout);
        drawn_ = false;
    }

private:
    const Terminal& terminal_;
    std::string what_;
    bool drawn_ = false;
};

// The file written whole or not at all: a save that fails halfway leaves the old file.
void WriteWhole(const std::string& path, const std::string& text) {
    // The temporary file sits beside the target, so the rename stays in one directory and puts the
    // finished file in place of the old one in a single step.
    const std::string temporary = path + ".part";
    {
        // Binary mode keeps the text byte for byte, with no translation of line ends.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing flushes the buffer, so a full disk may show only now. The stream is therefore
        // tested after the close, not after the write.
        out.close();
        if (!out) throw DriveFailure("cannot write " + temporary);
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        // The clean-up reuses the error code only to get the overload that does not throw; its
        // result is ignored, and the failed rename is what gets reported.
        std::filesystem::remove(temporary, error);
        throw DriveFailure("cannot write " + path);
    }
}

// The drive of a one-drive file, or the one of a line's file for the node.
const DriveConfig* SectionFor(const Configuration& file, int node) {
    // A single section matches whatever node is asked for: a file saved from node 3 also answers
    // for node 5. The result points into file.drives and is valid only while that vector is left
    // alone.
    if (file.drives.size() == 1) return &file.drives.front();
    // With several sections the node must match, and the first match wins.
    for (const DriveConfig& d : file.drives) {
        if (d.node == node) return &d;
    }
    return nullptr;
}

// What load and clone pass on to LoadDrive. dryRun and save are never both set, as PrepareConfig
// refuses the pair.
struct LoadOptions {
    bool dryRun = false;
    bool save = false;
    bool anyModel = false;
};

// One change as "label old -> new", with "?" for the old value when the plan has none.
std::string Arrow(const Change& c) {
    return c.entry.Label() + " " + (c.before ? ValueText(*c.before) : "?") + " -> " + ValueText(c.entry.value);
}

// An empty list prints nothing, not even its title.
void PrintChanges(const char* title, const std::vector<Change>& changes) {
    if (changes.empty()) return;
    std::printf("%s (%zu):\n", title, changes.size());
    for (const Change& c : changes) std::printf("  %s\n", Arrow(c).c_str());
}

// Loads one drive's section onto a node and prints what happened. Returns the exit status.
int LoadDrive(const Context& ctx, Session& line, const DriveConfig& file, int node, const LoadOptions& options) {
    const std::string who = "node " + std::to_string(node);
    // The model first: a file of another model is refused before anything else is sent.
    const Identity identity = ReadIdentity(line.Port(), node);
    // An empty text means the models match, so the tests below use it as the flag.
    const std::string mismatch = ModelMismatch(file, identity, node);
    if (!mismatch.empty() && !options.anyModel) {
        std::fprintf(stderr, "quorvctl: config: %s: refused: %s (--any-model loads it anyway)\n", who.c_str(),
                     mismatch.c_str());
        return kExitFailure;
    }
    if (!mismatch.empty()) std::printf("%s: %s; loading it anyway (--any-model)\n", who.c_str(), mismatch.c_str());
    // A different revision is only mentioned and never stops the load. It is compared only when
    // the model matches, since otherwise the mismatch has already been printed.
    if (mismatch.empty() && identity.revision != file.revision) {
        std::printf("%s: revision %s, the file's %s\n", who.c_str(), identity.revision.c_str(), file.revision.c_str());
    }
    // Declared outside the block so that the plan survives it while the progress line is cleared
    // before any result is printed. The outcome below follows the same pattern.
    Plan plan;
    {
        ProgressLine progress(ctx.terminal, who + ": comparing");
        plan = MakePlan(line.Port(), node, identity.model, file, progress.Callback());
    }
    // Entries the file holds but the drive does not have. Without --any-model one of them refuses
    // the whole load, before Apply has sent a write; with it they are named and the rest goes on.
    if (!plan.missing.empty()) {
        std::string names;
        for (const Entry& e : plan.missing) {
            if (!names.empty()) names += ' ';
            names += e.Label();
        }
        if (!options.anyModel) {
            std::fprintf(stderr,
                         "quorvctl: config: %s: refused: the drive has no %s (it refuses to read them); nothing "
                         "written (--any-model loads the rest)\n",
                         who.c_str(), names.c_str());
            return kExitFailure;
        }
        std::printf("%s: left out, not on this drive: %s\n", who.c_str(), names.c_str());
    }
    // Side a is the file and side b the drive. Both are dereferenced without a test, so an entry
    // of plan.readOnly must carry both values.
    for (const Difference& d : plan.readOnly) {
        std::printf("%s: read-only %s is %s on the drive, %s in the file (never written)\n", who.c_str(),
                    d.label.c_str(), d.b->c_str(), d.a->c_str());
    }
    // Returning before Apply is what keeps a dry run from writing. It comes after the refusals
    // above, so a dry run fails where the real load would be refused.
    if (options.dryRun) {
        std::printf("%s: %zu value%s would be written, %zu the same (--dry-run: only reads were sent)\n", who.c_str(),
                    plan.changes.size(), plan.changes.size() == 1 ? "" : "s", plan.unchanged);
        for (const Change& c : plan.changes) std::printf("  %s\n", Arrow(c).c_str());
        return kExitOk;
    }

    Outcome outcome;
    {
        ProgressLine progress(ctx.terminal, who + ": writing");
        // The last argument lets Apply ask whether an interrupt has come in, so that it can stop
        // and report what was done. load and clone each set up the InterruptScope before they call
        // this function.
        outcome = Apply(line.Port(), node, plan, options.save, progress.Callback(),
                        [] { return InterruptScope::Interrupted(); });
    }
    // A complete outcome means the values went through, but not that SA did: a failed SA is
    // reported on its own and still gives the failure status.
    if (outcome.Complete()) {
        std::printf("%s: %zu value%s written and read back, %zu the same\n", who.c_str(), outcome.written.size(),
                    outcome.written.size() == 1 ? "" : "s", plan.unchanged);
        for (const Change& c : outcome.written) std::printf("  %s\n", Arrow(c).c_str());
        if (outcome.saved) {
            std::printf("%s: saved (SA): the drive keeps these values over a power cycle\n", who.c_str());
        } else if (!outcome.saveFailure.empty()) {
            std::fprintf(stderr, "quorvctl: config: %s: SA failed: %s\n", who.c_str(), outcome.saveFailure.c_str());
            return kExitFailure;
        } else if (!outcome.written.empty()) {
            // Said only when something was written; with no differences there is nothing a power
            // cycle could undo.
            std::printf("%s: not saved (no SA): a power cycle brings back the drive's saved settings; --save keeps "
                        "the new values\n",
                        who.c_str());
        }
        return kExitOk;
    }

    // Stopped halfway: what is on the drive now, exactly.
    const Change* stopped = outcome.stopped ? &*outcome.stopped : nullptr;
    switch (outcome.why) {
        case Outcome::Stop::Interrupted:
            // With nothing left to write, the interrupt came between the last value and SA. The
            // joined string is a temporary that lives until printf returns, so its c_str() holds
            // that long.
            std::printf("%s: load stopped by %s before %s\n", who.c_str(), InterruptScope::Cause().c_str(),
                        outcome.notWritten.empty() ? "SA" : ("writing " + outcome.notWritten.front().entry.Label()).c_str());
            break;
        case Outcome::Stop::Refused:
            std::printf("%s: load stopped: the drive refused %s (%s)\n", who.c_str(), Arrow(*stopped).c_str(),
                        outcome.failure.c_str());
            break;
        case Outcome::Stop::NoAnswer:
            std::printf("%s: load stopped: no answer to the write of %s (%s)\n", who.c_str(), Arrow(*stopped).c_str(),
                        outcome.failure.c_str());
            break;
        case Outcome::Stop::ReadBackFailed:
            std::printf("%s: load stopped: the drive took %s but its read-back failed (%s)\n", who.c_str(),
                        Arrow(*stopped).c_str(), outcome.failure.c_str());
            break;
        case Outcome::Stop::ReadBackDiffers:
            // The failure text follows the change without parentheses, so it has to read as the
            // rest of the sentence.
            std::printf("%s: load stopped: %s %s\n", who.c_str(), Arrow(*stopped).c_str(), outcome.failure.c_str());
            break;
        case Outcome::Stop::None: break;
    }
    std::vector<Change> written = outcome.written;
    // In these two cases the drive accepted the write and only the check failed, so the value
    // counts as written. With four confirmed values the report says "written (5)" and marks the
    // fifth as not confirmed.
    const bool tookStopped = outcome.why == Outcome::Stop::ReadBackFailed || outcome.why == Outcome::Stop::ReadBackDiffers;
    if (tookStopped) written.push_back(*stopped);
    std::printf("written (%zu):\n", written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        std::printf("  %s%s\n", Arrow(written[i]).c_str(),
                    tookStopped && i + 1 == written.size() ? "  (not confirmed by its read-back)" : "");
    }
    // A write without an answer may or may not have taken effect, so it goes into neither list and
    // is shown by itself.
    if (outcome.why == Outcome::Stop::NoAnswer) {
        std::printf("perhaps written (1):\n  %s  (sent, no answer)\n", Arrow(*stopped).c_str());
    }
    std::vector<Change> notWritten = outcome.notWritten;
    // A refused value did not reach the drive. It goes to the front because it was next in the
    // order of writing.
    if (outcome.why == Outcome::Stop::Refused) notWritten.insert(notWritten.begin(), *stopped);
    PrintChanges("not written", notWritten);
    std::printf("%s: no SA sent: the drive's saved settings are as they were, and a power cycle brings them back\n",
                who.c_str());
    FlushOutput();
    // An interrupt has its own exit status, so a script can tell it from a drive that failed.
    return outcome.why == Outcome::Stop::Interrupted ? InterruptScope::ExitStatus() : kExitFailure;
}

// "node:3", or a file.
std::optional<int> NodeOperand(const std::string& operand, const std::string& command) {
    // No value means the operand is a file. A file whose name really starts with "node:" can still
    // be given with a path, as ./node:3.
    if (!operand.starts_with("node:")) return std::nullopt;
    return static_cast<int>(ParseInteger(operand.substr(5), 0, kLastNode, "the node of '" + operand + "'", command));
}

void PrintDiff(const std::vector<Difference>& differences, const std::string& a, const std::string& b) {
    // The first column starts at 9, the length of "parameter", and the others at the lengths of
    // their titles, so that the header fits too.
    std::size_t width[3] = {9, a.size(), b.size()};
    for (const Difference& d : differences) {
        // The 12 is the length of " (read-only)", which is appended when the row is printed: a
        // read-only label of 6 characters needs 18. The two places must change together.
        width[0] = std::max(width[0], d.label.size() + (d.readOnly ? 12 : 0));
        width[1] = std::max(width[1], d.a.value_or("(none)").size());
        width[2] = std::max(width[2], d.b.value_or("(none)").size());
    }
    std::printf("%-*s  %-*s  %s\n", static_cast<int>(width[0]), "parameter", static_cast<int>(width[1]), a.c_str(),
                b.c_str());
    for (const Difference& d : differences) {
        const std::string label = d.label + (d.readOnly ? " (read-only)" : "");
        std::printf("%-*s  %-*s  %s\n", static_cast<int>(width[0]), label.c_str(), static_cast<int>(width[1]),
                    d.a.value_or("(none)").c_str(), d.b.value_or("(none)").c_str());
    }
}

// Runs body on the line; a failure gets the hints that fit it while the line is open.
template <typename Body>
int OnLine(const Context& ctx, Body body) {
    // Opened outside the try block, because the hints need an open line: a failure to open it goes
    // to the caller without them.
    Session line(ctx.invocation.connection);
    try {
        return body(line);
    } catch (DriveFailure& failure) {
        // The exception is caught by non-const reference so that hints can be added to it, and the
        // bare throw passes on that same object.
        AddHints(line, ctx.invocation, failure);
        throw;
    }
}

std::string Tool() { return std::string("quorvctl ") + QUORVCTL_VERSION; }

}  // namespace

// Checks the command line and returns the action that does the work. Usage errors are thrown here,
// before a line is opened. The actions run after this function has returned, so they capture
// copies, not references to inv. There must be at least one operand, as the first is taken as the
// subcommand without a test.
static Action PrepareConfig(const Invocation& inv) {
    const std::string& command = inv.command;
    const std::string sub = inv.operands.front();
    const std::vector<std::string> args(inv.operands.begin() + 1, inv.operands.end());
    // The four subcommands share one option table, so each must itself refuse the options that
    // belong to the others.
    const auto only = [&](std::initializer_list<std::string_view> allowed) {
        for (const auto& [name, value] : inv.options) {
            if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
                throw UsageError("config " + sub + " takes no --" + name, command);
            }
        }
    };
    // Counts the operands after the subcommand word.
    const auto operands = [&](std::size_t count, const char* usage) {
        if (args.size() != count) throw UsageError(std::string("usage: quorvctl config ") + usage, command);
    };
    LoadOptions load;
    load.dryRun = inv.Has("dry-run");
    load.save = inv.Has("save");
    load.anyModel = inv.Has("any-model");
    // Tested before the subcommand is looked at, so this message comes first even for a subcommand
    // that takes neither option.
    if (load.dryRun && load.save) throw UsageError("--dry-run writes nothing, so it saves nothing: drop --save", command);

    if (sub == "save") {
        only({});
        operands(1, "save [--node N | --node LIST] FILE");
        const NodeSelection nodes = inv.connection.nodes;
        const std::string path = args[0];
        return [nodes, path](Context& ctx) {
            // A file being saved again names the indexes of a model whose indexes are not known.
            std::optional<Configuration> earlier;
            // A file that exists but does not parse counts as no earlier file. The save then goes
            // on and replaces it.
            try {
                if (std::filesystem::exists(path)) earlier = ReadFile(path);
            } catch (const FormatError&) {
            }
            return OnLine(ctx, [&](Session& line) {
                // The time is taken once, before the first read, so all sections of the file share
                // it.
                Configuration configuration{Tool(), Now(), {}};
                for (const int node : SelectedNodes(nodes, line)) {
                    ProgressLine progress(ctx.terminal, "node " + std::to_string(node) + ": reading");
                    const DriveConfig* asked = earlier ? SectionFor(*earlier, node) : nullptr;
                    configuration.drives.push_back(ReadDrive(line.Port(), node, asked, progress.Callback()));
                }
                // Reached only when every node has been read. A drive that fails throws out of the
                // loop, and the file on disk is not touched.
                WriteWhole(path, Write(configuration));
                for (const DriveConfig& d : configuration.drives) {
                    std::printf("node %d: model %s, revision %s: %zu parameters, %zu read-only\n", d.node,
                                ModelText(d.model).c_str(), d.revision.c_str(), d.parameters.size(), d.readOnly.size());
                }
                std::printf("saved to %s\n", path.c_str());
                return kExitOk;
            });
        };
    }

    if (sub == "diff") {
        only({});
        operands(2, "diff A B (each a FILE or node:N)");
        // One operand of diff. Either node or file is set, never both, and the code below tells
        // the kinds apart by that.
        struct Side {
            std::string name;
            std::optional<int> node;
            std::optional<Configuration> file;
        };
        std::vector<Side> sides;
        for (const std::string& operand : args) {
            Side side{operand, NodeOperand(operand, command), std::nullopt};
            if (!side.node) side.file = ReadConfigurationFile(operand, command);
            sides.push_back(std::move(side));
        }
        // Mutable because a line's file may be cut down to one section further on, which changes
        // the captured copy.
        return [sides](Context& ctx) mutable {
            // Pairs the drives by position, not by node number: the first of A with the first of
            // B. Different counts end the comparison with the failure status before any value is
            // compared.
            const auto compare = [&](const std::vector<DriveConfig>& a, const std::vector<DriveConfig>& b) {
                if (a.size() != b.size()) {
                    std::printf("%s holds %zu drives, %s %zu\n", sides[0].name.c_str(), a.size(), sides[1].name.c_str(),
                                b.size());
                    return kExitFailure;
                }
                bool same = true;
                for (std::size_t i = 0; i < a.size(); ++i) {
                    const auto differences = Compare(a[i], b[i]);
                    if (differences.empty()) continue;
                    if (a.size() > 1) std::printf("drive %zu (node %d, node %d):\n", i + 1, a[i].node, b[i].node);
                    PrintDiff(differences, sides[0].name, sides[1].name);
                    same = false;
                }
                if (same) std::printf("no differences\n");
                return same ? kExitOk : kExitFailure;
            };
            // Gives a file's sections as they are, or reads the one drive of a node side. The line
            // is used only for a node.
            const auto drives = [&](const Side& side, Session* line, const std::vector<DriveConfig>* other) {
                if (side.file) return side.file->drives;
                // A drive is read as the other side asks, so that a drive of a model whose indexes
                // are not known is compared at the file's indexes.
                const DriveConfig* asked = other != nullptr && !other->empty() ? &other->front() : nullptr;
                ProgressLine progress(ctx.terminal, "node " + std::to_string(*side.node) + ": reading");
                return std::vector<DriveConfig>{ReadDrive(line->Port(), *side.node, asked, progress.Callback())};
            };
            // Two files are compared without opening a line, so this works with no drive
            // connected.
            if (sides[0].file && sides[1].file) return compare(sides[0].file->drives, sides[1].file->drives);
            // A drive against a line's file: against the file's section of that node.
            for (std::size_t i = 0; i < 2; ++i) {
                Side& file = sides[1 - i];
                // A file with one section is left alone and compared whatever node it names.
                if (!sides[i].node || !file.file || file.file->drives.size() < 2) continue;
                const DriveConfig* section = SectionFor(*file.file, *sides[i].node);
                if (section == nullptr) {
                    throw DriveFailure(file.name + " holds no drive of node " + std::to_string(*sides[i].node));
                }
                // The braces copy the section before the assignment replaces the vector it points
                // into; after this the pointer is no longer valid. Each side now holds one drive,
                // so the counts in compare agree.
                file.file->drives = {*section};
            }
            return OnLine(ctx, [&](Session& line) {
                // The order matters. Side A is read first, guided by B only if B is a file; B is
                // then read as A asks. For node:2 against node:3, node 2 is read unguided and node
                // 3 with node 2's configuration.
                const std::vector<DriveConfig> a = drives(sides[0], &line, sides[1].file ? &sides[1].file->drives : nullptr);
                const std::vector<DriveConfig> b = drives(sides[1], &line, &a);
                return compare(a, b);
            });
        };
    }

    if (sub == "load") {
        only({"dry-run", "save", "any-model"});
        operands(1, "load FILE [--node N | --node LIST] [--dry-run] [--save] [--any-model]");
        const Configuration file = ReadConfigurationFile(args[0], command);
        const NodeSelection nodes = inv.connection.nodes;
        if (file.drives.size() > 1 && nodes.Given()) {
            throw UsageError(args[0] + " holds " + std::to_string(file.drives.size()) +
                                 " drives, each loaded onto its own node: drop --node",
                             command);
        }
        return [file, nodes, load](Context& ctx) {
            return OnLine(ctx, [&](Session& line) {
                // A line's file onto the nodes it names; a one-drive file onto each node of
                // --node (a list, a range, all), else onto the node it names.
                std::vector<std::pair<const DriveConfig*, int>> loads;
                // A file of several drives together with --node was refused above, so front()
                // stands for the whole file here.
                if (nodes.Given()) {
                    for (const int node : SelectedNodes(nodes, line)) loads.emplace_back(&file.drives.front(), node);
                } else {
                    for (const DriveConfig& drive : file.drives) loads.emplace_back(&drive, drive.node);
                }
                // One scope spans all the nodes, so an interrupt during one load is still seen
                // when the loop decides about the next.
                InterruptScope scope;
                for (std::size_t i = 0; i < loads.size(); ++i) {
                    const int status = LoadDrive(ctx, line, *loads[i].first, loads[i].second, load);
                    // An interrupt can arrive too late to stop a load that completed. The status
                    // is then good, but the next node must not be started.
                    if (status == kExitOk && !InterruptScope::Interrupted()) continue;
                    // Names the nodes never reached: with 2, 3 and 5 to load and a failure on 3,
                    // it prints "node 5: not started".
                    for (std::size_t j = i + 1; j < loads.size(); ++j) {
                        std::printf("node %d: not started\n", loads[j].second);
                    }
                    return status != kExitOk ? status : InterruptScope::ExitStatus();
                }
                return kExitOk;
            });
        };
    }

    if (sub == "clone") {
        only({"from", "to", "dry-run", "save", "any-model"});
        operands(0, "clone --from N --to LIST [--dry-run] [--save] [--any-model]");
        if (!inv.Has("from") || !inv.Has("to")) throw UsageError("config clone needs --from N and --to LIST", command);
        const int from = static_cast<int>(ParseInteger(*inv.Option("from"), kFirstNode, kLastNode, "--from", command));
        // --to all: every node that answers but the one cloned from.
        const NodeSelection targets = ParseNodeList(*inv.Option("to"), "--to", command);
        // Node 0 addresses the whole line, so it cannot stand for one target whose values are
        // compared and read back.
        if (std::find(targets.nodes.begin(), targets.nodes.end(), 0) != targets.nodes.end()) {
            throw UsageError("--to: node 0 (no address) reaches every drive of the line; name nodes 1 to 32", command);
        }
        if (std::find(targets.nodes.begin(), targets.nodes.end(), from) != targets.nodes.end()) {
            throw UsageError("--to names node " + std::to_string(from) + ", the node cloned from", command);
        }
        return [from, targets, load](Context& ctx) {
            return OnLine(ctx, [&](Session& line) {
                std::vector<int> to = SelectedNodes(targets, line);
                // Naming the source outright was refused above, so this matters for --to all,
                // where the source answers like the others.
                to.erase(std::remove(to.begin(), to.end(), from), to.end());
                DriveConfig source;
                {
                    ProgressLine progress(ctx.terminal, "node " + std::to_string(from) + ": reading");
                    // No earlier configuration guides this read, so the source is read by its own
                    // model alone.
                    source = ReadDrive(line.Port(), from, nullptr, progress.Callback());
                }
                std::printf("node %d: model %s, revision %s: %zu parameters read\n", from, ModelText(source.model).c_str(),
                            source.revision.c_str(), source.parameters.size());
                InterruptScope scope;
                for (std::size_t i = 0; i < to.size(); ++i) {
                    // The source is read once and goes through the same checks as a file would:
                    // model, missing parameters, comparison, read-back. The first node that does
                    // not succeed ends the run, and the rest are listed as not started.
                    const int status = LoadDrive(ctx, line, source, to[i], load);
                    if (status != kExitOk) {
                        for (std::size_t j = i + 1; j < to.size(); ++j) {
                            std::printf("node %d: not started\n", to[j]);
                        }
                        return status;
                    }
                }
                return kExitOk;
            });
        };
    }
    throw UsageError("unknown config command '" + sub + "' (save, diff, load, clone)", command);
}

// The entry of the table of commands (commands.def): the name, the usage, the help page, the
// options and the operands.
constexpr std::array kConfigOptions{
    OptionSpec{"dry-run", ArgumentKind::None, "", "load, clone: compare and show what would be written; only reads"},
    OptionSpec{"save", ArgumentKind::None, "", "load, clone: end with SA once every value was read back equal"},
    OptionSpec{"any-model", ArgumentKind::None, "", "load, clone: load onto a drive of another model too"},
    OptionSpec{"from", ArgumentKind::Required, "N", "clone: the node to copy"},
    OptionSpec{"to", ArgumentKind::Required, "LIST", "clone: the nodes to copy onto, as 2,3, 2-4 or all (every other that answers)"},
};

// One entry serves all four subcommands. A new option has to go into the table above, into the
// only() list of each subcommand that takes it, and into the texts here; one missing from the list
// is refused with a usage error.
const CommandSpec kConfigCommand{
    "config", "config save FILE | diff A B | load FILE | clone --from N --to LIST [--dry-run] [--save] [--any-model]",
    "save, compare, load and clone drive configurations",
    "A drive's configuration as a text file (TOML): a header (model, revision, the tool,\n"
    "the time, the node), then one parameter a line in the order of the library's tables,\n"
    "with the value as the drive gives it and the parameter's name as a comment.\n"
    "\n"
    "  config save [--node N | --node LIST] FILE\n"
    "      reads every parameter the drive has into FILE (several drives, --node 1,2,5-7, 1-4\n"
    "      or all: one section each)\n"
    "  config diff A B\n"
    "      A and B each a FILE or a drive (node:3): a table of the values that differ; exit\n"
    "      status 0 when they are the same, 1 when they differ (the node and the time of the\n"
    "      header are not compared)\n"
    "  config load FILE [--node N | --node LIST] [--dry-run] [--save] [--any-model]\n"
    "      compares first and writes only the values that differ, reads each one back and\n"
    "      compares it at the drive's precision; --save ends with SA once every value matched.\n"
    "      A load that stops halfway (a value refused, a drive that stops answering, Ctrl-C)\n"
    "      says which values were written and which not, and sends no SA: the drive's saved\n"
    "      settings stay as they were, and a power cycle brings them back\n"
    "  config clone --from N --to LIST [--dry-run] [--save] [--any-model]\n"
    "      copies one drive's configuration onto others of the line, as a load\n"
    "\n"
    "A file from a drive of another model is refused with the difference named; --any-model\n"
    "loads it anyway (and leaves out the parameters the drive has not). A one-drive file goes\n"
    "to --node (each node of a list), else to the node it names; a line's file to the nodes it\n"
    "names.\n"
    "\n"
    "  quorvctl --device /dev/ttyUSB0 --node 3 config save axis3.toml\n"
    "  quorvctl --device /dev/ttyUSB0 config diff node:2 node:3\n"
    "  quorvctl --device /dev/ttyUSB0 --node 3 config load axis3.toml --save\n",
    kConfigOptions, 1, -1, Needs::Nothing, &PrepareConfig, nullptr, true};

}  // namespace quorvctl
