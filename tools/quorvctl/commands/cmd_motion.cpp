// move and home: start through the composite exports, then follow the drive to the end of the
// motion. Ctrl-C, and every other way the tool is ended from outside that it can catch (see
// InterruptScope), stops the drive before the tool exits.
#include <QuorvLib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/status_bits.h"
#include "operations.h"
#include "recording/record.h"

namespace quorvctl {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);
// Polls in a row without motion before a move that is not at its target counts as ended: a
// drive may report the move a moment after accepting it.
constexpr int kQuietPolls = 3;
// A poll that fails (a reply that came late, a byte lost) is asked again. Only a drive that
// answers none of the polls for kSilentFor, and at least kSilentPolls of them in a row, counts
// as silent: then quorvctl stops it.
constexpr auto kSilentFor = std::chrono::seconds(1);
constexpr int kSilentPolls = 5;

double* Pointer(std::optional<double>& value) { return value ? &*value : nullptr; }

Profile ParseProfile(const Invocation& inv) {
    Profile p;
    if (const auto* v = inv.Option("vel")) p.velocity = ParseReal(*v, "--vel", inv.command);
    if (const auto* v = inv.Option("accel")) p.acceleration = ParseReal(*v, "--accel", inv.command);
    if (const auto* v = inv.Option("decel")) p.deceleration = ParseReal(*v, "--decel", inv.command);
    return p;
}

std::int64_t Position(Session& line) {
    int position = 0;
    line.Check(ReadImmediatePosition(line.Port(), line.Node(), &position), "ReadImmediatePosition");
    return position;
}

// The position read before a motion starts and after Ctrl-C has stopped it, outside Follow's
// polls but with their patience: a read that fails is asked again at the next interval, and the
// last failure is thrown only once the drive has answered none of kSilentPolls reads in a row
// for kSilentFor. The pause is not cut short by Ctrl-C (the read after the stop is asked again
// however often the user presses it).
std::int64_t PatientPosition(Session& line) {
    const auto first = std::chrono::steady_clock::now();
    for (int failed = 1;; ++failed) {
        try {
            return Position(line);
        } catch (const DriveFailure&) {
            const bool silent = std::chrono::steady_clock::now() - first >= kSilentFor;
            if (failed >= kSilentPolls && silent) throw;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

// IsMoving gives 0 both for a drive at rest and for a query that failed; a 0 is confirmed
// through the status code, whose read reports a failure.
bool StillMoving(Session& line, bool homing) {
    const int moving = IsMoving(line.Port(), line.Node());
    NameCall("IsMoving");
    if (moving == 1) return true;
    int status = 0;
    line.Check(ReadStatusCode(line.Port(), line.Node(), &status), "ReadStatusCode");
    const auto code = static_cast<std::uint32_t>(status);
    return IsSet(code, BitNumber("IsMoving")) || (homing && IsSet(code, BitNumber("IsHoming")));
}

void StopDrive(Session& line) {
    line.Check(WriteStop(line.Port(), line.Node(), 0), "WriteStop");
}

std::string Seconds(std::chrono::steady_clock::duration d) {
    return FormatFixed(std::chrono::duration<double>(d).count(), 1);
}

struct Outcome {
    std::int64_t position;
    bool interrupted;
};

// Follows a motion that has been started; the InterruptScope was opened before the start. A
// failed poll is asked again at the next interval; a drive silent for kSilentFor is stopped
// (WriteStop) and the last failure thrown, with a note that says so.
Outcome Follow(Context& ctx, const std::string& label, std::int64_t from, std::optional<std::int64_t> target,
               bool homing) {
    using Clock = std::chrono::steady_clock;
    Session& line = ctx.Line();
    ProgressBar bar(ctx.terminal, label, from, target);
    std::int64_t position = from;
    int quiet = 0;
    int failedInRow = 0;
    Clock::time_point lastAnswer = Clock::now();
    while (!InterruptScope::Interrupted()) {
        try {
            position = Position(line);
            bar.Update(position);
            const bool moving = StillMoving(line, homing);
            failedInRow = 0;
            lastAnswer = Clock::now();
            if (moving) {
                quiet = 0;
            } else if (!target || position == *target || ++quiet >= kQuietPolls) {
                position = Position(line);
                bar.Finish(position, "stopped");
                return {position, false};
            }
        } catch (DriveFailure& failure) {
            const auto silent = Clock::now() - lastAnswer;
            if (++failedInRow >= kSilentPolls && silent >= kSilentFor) {
                // The drive may still be moving: stop it, then report the last failure.
                const bool stopped = WriteStop(line.Port(), line.Node(), 0) == 1;
                NameCall("WriteStop");
                if (ctx.terminal.Interactive()) std::printf("\n");  // end the progress line
                std::fflush(stdout);
                failure.AddNote("the drive answered none of " + std::to_string(failedInRow) + " polls in a row for " +
                                Seconds(silent) + " s, so quorvctl stopped it: " +
                                (stopped ? "WriteStop was accepted"
                                         : "WriteStop was sent but not answered either; the drive may still be moving"));
                throw;
            }
        }
        PauseFor(kPollInterval);
        InterruptScope::OutputGone();  // a reader of stdout that has gone ends the move at once
    }
    StopDrive(line);
    position = PatientPosition(line);
    bar.Finish(position, "stopped by " + InterruptScope::Cause());
    return {position, true};
}

// One drive of a motion on several: what Follow keeps for one, and where it ended.
struct Runner {
    int node = 0;
    std::int64_t from = 0;
    std::optional<std::int64_t> target;
    std::size_t bar = 0;
    bool started = false;
    bool done = false;
    std::int64_t position = 0;
    int quiet = 0;
    int failedInRow = 0;
    std::chrono::steady_clock::time_point lastAnswer;
    std::string failure;  // why the drive ended badly; empty when it reached its end
};

// Stops every drive started that has not ended (WriteStop to each in turn: Ctrl-C stops all).
void StopAll(Session& line, std::vector<Runner>& runners) {
    for (Runner& r : runners) {
        if (!r.started || r.done) continue;
        line.SetNode(r.node);
        const int stopped = WriteStop(line.Port(), r.node, 0);
        NameCall("WriteStop");
        if (stopped != 1) r.failure = "WriteStop was not accepted; the drive may still be moving";
    }
}

// Starts the motion on each drive right after the other and follows them all to their ends
// with a progress line each, polling them in turn as Follow polls one. A drive silent for
// kSilentFor is stopped and counted as failed, the others go on. A drive that fails to start
// stops the ones started before it. Ctrl-C, and every other way to end the tool that
// InterruptScope catches, stops every drive still moving. Returns the exit status.
int FollowSeveral(Context& ctx, std::vector<Runner>& runners, const std::string& label, bool homing,
                  const std::function<void(Session&)>& start) {
    using Clock = std::chrono::steady_clock;
    Session& line = ctx.Line();
    InterruptScope scope;
    for (Runner& r : runners) {
        if (InterruptScope::Interrupted()) break;  // Ctrl-C while they start: start no more
        line.SetNode(r.node);
        try {
            start(line);
        } catch (DriveFailure& failure) {
            StopAll(line, runners);
            failure.AddNote("node " + std::to_string(r.node) + " did not start; the nodes started before it were stopped");
            throw;
        }
        r.started = true;
        r.position = r.from;
        r.lastAnswer = Clock::now();
    }
    ProgressBlock block(ctx.terminal);
    for (Runner& r : runners) {
        r.bar = block.Add("node " + std::to_string(r.node) + " " + label, r.from, r.target);
        if (r.started) continue;
        r.done = true;
        block.Finish(r.bar, r.from, "not started");
    }
    const auto running = [&runners] {
        return std::any_of(runners.begin(), runners.end(), [](const Runner& r) { return !r.done; });
    };
    while (running() && !InterruptScope::Interrupted()) {
        for (Runner& r : runners) {
            if (r.done || InterruptScope::Interrupted()) continue;
            line.SetNode(r.node);
            try {
                r.position = Position(line);
                block.Update(r.bar, r.position);
                const bool moving = StillMoving(line, homing);
                r.failedInRow = 0;
                r.lastAnswer = Clock::now();
                if (moving) {
                    r.quiet = 0;
                } else if (!r.target || r.position == *r.target || ++r.quiet >= kQuietPolls) {
                    r.position = Position(line);
                    r.done = true;
                    if (r.target && r.position != *r.target) {
                        r.failure = "the move ended at " + std::to_string(r.position) + ", not at its target " +
                                    std::to_string(*r.target);
                    }
                    block.Finish(r.bar, r.position, "stopped");
                }
            } catch (const DriveFailure& failure) {
                const auto silent = Clock::now() - r.lastAnswer;
                if (++r.failedInRow >= kSilentPolls && silent >= kSilentFor) {
                    const bool stopped = WriteStop(line.Port(), r.node, 0) == 1;
                    NameCall("WriteStop");
                    r.done = true;
                    r.failure = FailureText(failure) + "; the drive answered none of " + std::to_string(r.failedInRow) +
                                " polls in a row for " + Seconds(silent) + " s, so quorvctl stopped it: " +
                                (stopped ? "WriteStop was accepted"
                                         : "WriteStop was sent but not answered either; the drive may still be moving");
                    block.Finish(r.bar, r.position, "not answering");
                }
            }
        }
        if (!running()) break;
        PauseFor(kPollInterval);
        InterruptScope::OutputGone();
    }
    const bool interrupted =
        running() || (InterruptScope::Interrupted() &&
                      std::any_of(runners.begin(), runners.end(), [](const Runner& r) { return !r.started; }));
    if (interrupted) {
        StopAll(line, runners);
        for (Runner& r : runners) {
            if (r.done) continue;
            line.SetNode(r.node);
            try {
                r.position = PatientPosition(line);
            } catch (const DriveFailure& failure) {
                r.failure = FailureText(failure);
            }
            r.done = true;
            block.Finish(r.bar, r.position, "stopped by " + InterruptScope::Cause());
        }
    }
    block.Close();
    int failed = 0;
    for (const Runner& r : runners) {
        if (r.failure.empty()) continue;
        std::fprintf(stderr, "quorvctl: %s: node %d: %s\n", ctx.invocation.command.c_str(), r.node, r.failure.c_str());
        ++failed;
    }
    if (interrupted) return InterruptScope::ExitStatus();
    return failed == 0 ? kExitOk : kExitFailure;
}

// The nodes of a motion on several, with where each starts.
std::vector<Runner> Runners(Context& ctx) {
    std::vector<Runner> runners;
    Session& line = ctx.Line();
    for (const int node : AddressedNodes(ctx)) {
        line.SetNode(node);
        Runner r;
        r.node = node;
        r.from = PatientPosition(line);
        runners.push_back(std::move(r));
    }
    return runners;
}

int RunMoves(Context& ctx, const MoveRequest& request) {
    std::vector<Runner> runners = Runners(ctx);
    for (Runner& r : runners) {
        r.target = request.relative ? r.from + request.amount : request.amount;
        if (*r.target < std::numeric_limits<std::int32_t>::min() || *r.target > std::numeric_limits<std::int32_t>::max()) {
            throw DriveFailure("node " + std::to_string(r.node) + ": the target " + std::to_string(*r.target) +
                               " lies beyond the drive's 32-bit position");
        }
    }
    const auto amount = static_cast<int>(request.amount);
    Profile profile = request.profile;
    const auto start = [&](Session& line) {
        if (request.relative) {
            line.Check(RelMove(line.Port(), line.Node(), amount, Pointer(profile.velocity),
                               Pointer(profile.acceleration), Pointer(profile.deceleration)),
                       "RelMove");
        } else {
            line.Check(AbsMove(line.Port(), line.Node(), amount, Pointer(profile.velocity),
                               Pointer(profile.acceleration), Pointer(profile.deceleration)),
                       "AbsMove");
        }
    };
    if (!request.wait) {
        Session& line = ctx.Line();
        for (const Runner& r : runners) {
            line.SetNode(r.node);
            start(line);
            std::printf("node %d: move started: %lld -> %lld\n", r.node, static_cast<long long>(r.from),
                        static_cast<long long>(*r.target));
        }
        FlushOutput();
        return kExitOk;
    }
    return FollowSeveral(ctx, runners, request.relative ? "move (rel)" : "move (abs)", false, start);
}

}  // namespace

int RunMove(Context& ctx, const MoveRequest& request) {
    if (SeveralNodes(ctx.invocation)) return RunMoves(ctx, request);
    Session& line = ctx.Line();
    const std::int64_t from = PatientPosition(line);
    const std::int64_t target = request.relative ? from + request.amount : request.amount;
    if (target < std::numeric_limits<std::int32_t>::min() || target > std::numeric_limits<std::int32_t>::max()) {
        throw DriveFailure("the target " + std::to_string(target) + " lies beyond the drive's 32-bit position");
    }
    Profile profile = request.profile;
    InterruptScope scope;
    const auto amount = static_cast<int>(request.amount);
    if (request.relative) {
        line.Check(RelMove(line.Port(), line.Node(), amount, Pointer(profile.velocity),
                           Pointer(profile.acceleration), Pointer(profile.deceleration)),
                   "RelMove");
    } else {
        line.Check(AbsMove(line.Port(), line.Node(), amount, Pointer(profile.velocity),
                           Pointer(profile.acceleration), Pointer(profile.deceleration)),
                   "AbsMove");
    }
    if (!request.wait) {
        std::printf("move started: %lld -> %lld\n", static_cast<long long>(from), static_cast<long long>(target));
        return kExitOk;
    }
    const Outcome outcome = Follow(ctx, request.relative ? "move (rel)" : "move (abs)", from, target, false);
    if (outcome.interrupted) return InterruptScope::ExitStatus();
    if (outcome.position != target) {
        throw DriveFailure("the move ended at " + std::to_string(outcome.position) + ", not at its target " +
                           std::to_string(target));
    }
    return kExitOk;
}

static Action PrepareMove(const Invocation& inv) {
    const std::string* rel = inv.Option("rel");
    const std::string* abs = inv.Option("abs");
    if ((rel != nullptr) == (abs != nullptr)) {
        throw UsageError("move needs exactly one of --rel D and --abs P", inv.command);
    }
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    MoveRequest request;
    request.relative = rel != nullptr;
    request.amount = ParseInteger(rel != nullptr ? *rel : *abs, kMin, kMax, rel != nullptr ? "--rel" : "--abs", inv.command);
    request.profile = ParseProfile(inv);
    request.wait = !inv.Has("no-wait");
    return [request](Context& ctx) { return RunMove(ctx, request); };
}

static Action PrepareHome(const Invocation& inv) {
    struct Homing {
        unsigned char input = 1;
        char condition = 'L';
        Profile profile;
        bool wait = true;
    } homing;
    if (const auto* v = inv.Option("input")) {
        homing.input = static_cast<unsigned char>(ParseInteger(*v, 0, 255, "--input", inv.command));
    }
    if (const auto* v = inv.Option("condition")) {
        const std::string c = *v;
        if (c.size() != 1 || std::string_view("LHFRlhfr").find(c[0]) == std::string_view::npos) {
            throw UsageError("--condition: '" + c + "' is none of L, H, F, R", inv.command);
        }
        homing.condition = static_cast<char>(c[0] & ~0x20);  // upper case
    }
    homing.profile = ParseProfile(inv);
    homing.wait = !inv.Has("no-wait");
    return [homing](Context& ctx) {
        Session& line = ctx.Line();
        Profile profile = homing.profile;
        const auto start = [&](Session& on) {
            on.Check(SeekHome(on.Port(), on.Node(), homing.input, homing.condition, Pointer(profile.velocity),
                              Pointer(profile.acceleration), Pointer(profile.deceleration)),
                     "SeekHome");
        };
        if (SeveralNodes(ctx.invocation)) {
            std::vector<Runner> runners = Runners(ctx);
            if (!homing.wait) {
                for (const Runner& r : runners) {
                    line.SetNode(r.node);
                    start(line);
                    std::printf("node %d: homing started\n", r.node);
                }
                FlushOutput();
                return kExitOk;
            }
            return FollowSeveral(ctx, runners, "home", true, start);
        }
        const std::int64_t from = PatientPosition(line);
        InterruptScope scope;
        line.Check(SeekHome(line.Port(), line.Node(), homing.input, homing.condition, Pointer(profile.velocity),
                            Pointer(profile.acceleration), Pointer(profile.deceleration)),
                   "SeekHome");
        if (!homing.wait) {
            std::printf("homing started\n");
            return kExitOk;
        }
        const Outcome outcome = Follow(ctx, "home", from, std::nullopt, true);
        return outcome.interrupted ? InterruptScope::ExitStatus() : kExitOk;
    };
}

// The entry of the table of commands (commands.def): the name, the usage, the help page, the
// options and the operands.
// "quorvctl move 4000": the distance or the position is an option of move, not an operand.
static std::string MoveOperandAsOption(const std::string& operand) {
    return "move takes the distance or the position as an option: --rel " + operand + " moves by " + operand +
           " steps, --abs " + operand + " to the position " + operand;
}

constexpr std::array kMoveOptions{
    OptionSpec{"rel", ArgumentKind::Required, "D", "move by D steps (RelMove)"},
    OptionSpec{"abs", ArgumentKind::Required, "P", "move to position P (AbsMove)"},
    OptionSpec{"vel", ArgumentKind::Required, "V", "velocity in rev/s (VE); unchanged when not given"},
    OptionSpec{"accel", ArgumentKind::Required, "A", "acceleration in rev/s/s (AC)"},
    OptionSpec{"decel", ArgumentKind::Required, "D", "deceleration in rev/s/s (DE)"},
    OptionSpec{"no-wait", ArgumentKind::None, "", "start the move and return at once"},
};

const CommandSpec kMoveCommand{
    "move", "move (--rel D | --abs P) [--vel V] [--accel A] [--decel D] [--no-wait]",
    "start a move and follow it to its end",
    "Sets the given parts of the profile and starts the move through RelMove or AbsMove, then\n"
    "follows ReadImmediatePosition with a progress bar until IsMoving clears. A poll that fails\n"
    "(a reply later than the execute time-out) is asked again; a drive that answers no poll for\n"
    "a second is stopped (WriteStop) and the failure reported. Ctrl-C stops the drive before\n"
    "quorvctl exits with status 130, and so do SIGTERM, SIGHUP, SIGQUIT and a closed stdout\n"
    "(status 128 + the signal; see 'quorvctl --help', Stopping). A move that ends away from\n"
    "its target is a failure (status 1). With several nodes (--node 1,2,3, 1-4, all) the moves\n"
    "start one right after the other and quorvctl follows them all to their ends, a progress\n"
    "line each; Ctrl-C stops them all.\n"
    "\n"
    "  quorvctl --device /dev/ttyUSB0 move --rel 20000 --vel 5 --accel 100 --decel 100\n"
    "  quorvctl --device /dev/ttyUSB0 --node 1-3 move --abs 0\n",
    kMoveOptions, 0, 0, Needs::Drive, &PrepareMove, &MoveOperandAsOption, true};

constexpr std::array kHomeOptions{
    OptionSpec{"input", ArgumentKind::Required, "N", "home switch input (default 1)"},
    OptionSpec{"condition", ArgumentKind::Required, "C", "L low, H high, F falling, R rising edge (default L)"},
    OptionSpec{"vel", ArgumentKind::Required, "V", "velocity in rev/s (VE)"},
    OptionSpec{"accel", ArgumentKind::Required, "A", "acceleration in rev/s/s (AC)"},
    OptionSpec{"decel", ArgumentKind::Required, "D", "deceleration in rev/s/s (DE)"},
    OptionSpec{"no-wait", ArgumentKind::None, "", "start homing and return at once"},
};

const CommandSpec kHomeCommand{
    "home", "home [--input N] [--condition C] [--vel V] [--accel A] [--decel D] [--no-wait]",
    "seek the home switch and follow the run",
    "Starts homing through SeekHome (\"SH\" with the input and its condition) and follows the\n"
    "position until the drive no longer moves or homes, polls as for move. Ctrl-C stops the\n"
    "drive (WriteStop), as SIGTERM, SIGHUP, SIGQUIT and a closed stdout do (as for move). With\n"
    "several nodes, as for move: started one after the other, followed together, all stopped\n"
    "by Ctrl-C.\n"
    "\n"
    "  quorvctl --device /dev/ttyUSB0 --node 1,2 home --input 3 --condition F\n",
    kHomeOptions, 0, 0, Needs::Drive, &PrepareHome, nullptr, true};

}  // namespace quorvctl
