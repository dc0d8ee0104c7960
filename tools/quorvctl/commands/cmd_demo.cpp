// demo: a scripted tour of the library against the simulator that quorvctl runs itself.
#include <QuorvLib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/catalogue.h"
#include "base/status_bits.h"
#include "operations.h"

#if QUORVCTL_WITH_SIM
#include <quorv/sim.h>
#endif

namespace quorvctl {
namespace {

#if QUORVCTL_WITH_SIM
// Prints the heading of one tour step. The text goes out by length, since a string_view need not
// end in a null, and the flush shows the heading before the step's calls to the drive, even when
// stdout is a pipe and fully buffered.
void Step(const Terminal& t, int number, std::string_view title, std::string_view text) {
    const std::string heading = std::to_string(number) + ". " + std::string(title);
    std::printf("\n%s  %.*s\n", t.Paint(heading, Colour::Bold).c_str(), static_cast<int>(text.size()), text.data());
    std::fflush(stdout);
}

// Runs one library read that fills a double and returns it as text. The result is checked before
// the value is used, with the call's name passed along for the report, so a failed read is not
// formatted as the initial 0.
std::string Real(Session& line, int(QUORV_CALL* read)(int, int, double*), std::string_view call) {
    double value = 0;
    line.Check(read(line.Port(), line.Node(), &value), call);
    return FormatReal(value);
}

// How the user reaches this program from a shell: "quorvctl" when the PATH leads to it, else
// its full path (the demo runs from the build tree, which is not on the PATH).
std::string HowToRun() {
    namespace fs = std::filesystem;
    // With an error_code a failed lookup, as on a system without /proc, comes back as a value
    // instead of an exception, and the plain name is used.
    std::error_code error;
    const fs::path self = fs::canonical("/proc/self/exe", error);
    if (error) return "quorvctl";
    // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in quorvctl sets the environment.
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "";
    while (!dirs.empty()) {
        // Clamping npos to the size makes the last entry end at the end of the text and keeps
        // colon + 1 from wrapping. For "/usr/bin:/bin", colon is 8 and 9 characters go; then colon
        // is 4, the size, and the remaining 4 go, which ends the loop.
        const std::size_t colon = std::min(dirs.find(':'), dirs.size());
        // An empty entry in PATH means the current directory.
        const fs::path candidate = fs::path(dirs.substr(0, colon).empty() ? "." : dirs.substr(0, colon)) / "quorvctl";
        // Compares the files themselves, not their paths, so a symbolic link to this program
        // counts too. A candidate that does not exist just moves the search on.
        if (fs::equivalent(candidate, self, error) && !error) return "quorvctl";
        dirs.remove_prefix(std::min(colon + 1, dirs.size()));
    }
    return self.string();
}

// Runs the steps in order on one session, and later steps lean on earlier ones: the move needs the
// enabled motor and the profile, the reset needs the raised alarm. The simulator pointer is
// dereferenced untested, so the command must keep Needs::Simulator.
int Tour(Context& ctx) {
    Session& line = ctx.Line();
    const Terminal& t = ctx.terminal;
    quorv::sim::Simulator& sim = *line.Simulator();
    const auto start = std::chrono::steady_clock::now();
    // Node 0 goes without address to the line's only drive, node 1.
    const int simNode = line.Node() == 0 ? 1 : line.Node();

    std::printf("%s\n", t.Paint("QuorvLib demo: a simulated drive on " + line.Where() + ", port COM" +
                                    std::to_string(line.Port()) + ", node " + std::to_string(line.Node()),
                                Colour::Bold)
                            .c_str());

    Step(t, 1, "Identity", "ReadModelNumber, ReadModelRevision");
    unsigned char model = 0;
    line.Check(ReadModelNumber(line.Port(), line.Node(), &model), "ReadModelNumber");
    char* revision = nullptr;
    const int revisionRead = ReadModelRevision(line.Port(), line.Node(), &revision);
    // The text is copied before FreeBuffer releases the library's buffer, and the result is
    // checked only after that, so a Check that throws cannot leak it.
    const std::string revisionText = revision != nullptr ? revision : "";
    FreeBuffer(revision);
    line.Check(revisionRead, "ReadModelRevision");
    std::printf("   model '%c', revision %s\n", model, revisionText.c_str());

    Step(t, 2, "Enable", "DriveEnable(1) sends ME");
    line.Check(DriveEnable(line.Port(), line.Node(), 1), "DriveEnable");
    std::printf("   IsMotorEnabled: %d\n", IsMotorEnabled(line.Port(), line.Node()));

    Step(t, 3, "Profile", "SetP2PProfile(VE 2, AC 50, DE 50), read back");
    double velocity = 2.0, acceleration = 50.0, deceleration = 50.0;
    line.Check(SetP2PProfile(line.Port(), line.Node(), &velocity, &acceleration, &deceleration), "SetP2PProfile");
    std::printf("   VE=%s  AC=%s  DE=%s\n", Real(line, &ReadVelocity, "ReadVelocity").c_str(),
                Real(line, &ReadAccelerationRate, "ReadAccelerationRate").c_str(),
                Real(line, &ReadDecelerationRate, "ReadDecelerationRate").c_str());

    Step(t, 4, "Move", "RelMove by 40000 steps (two revolutions at 2 rev/s), followed until IsMoving clears");
    MoveRequest move;
    move.relative = true;
    move.amount = 40000;
    // A move that does not end well ends the tour with its status as the exit status; no alarm is
    // raised then.
    if (const int status = RunMove(ctx, move); status != kExitOk) return status;

    Step(t, 5, "Status", "ReadStatusCode, ReadAlarmCode");
    PrintStatus(ctx, false, false);

    Step(t, 6, "Alarm", "the simulator raises an over-temperature alarm");
    // The alarm is set in the simulator directly, not by a command on the line, and takes a mask:
    // a bit number of 3 would give 1u << 3, or 8.
    sim.SetAlarm(simNode, 1u << BitNumber("IsInAlarmOverTemp"));
    PrintStatus(ctx, false, false);
    std::printf("   IsInAlarmOverTemp: %d\n", IsInAlarmOverTemp(line.Port(), line.Node()));

    Step(t, 7, "Alarm reset", "WriteAlarmReset(1) sends AR");
    line.Check(WriteAlarmReset(line.Port(), line.Node(), 1), "WriteAlarmReset");
    PrintStatus(ctx, false, false);

    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string self = HowToRun();
    std::printf("\nDemo finished in %s s. Try: %s --sim move --rel 20000 --vel 5, %s help\n",
                FormatFixed(elapsed, 1).c_str(), self.c_str(), self.c_str());
    return kExitOk;
}
#endif

}  // namespace

static Action PrepareDemo(const Invocation& inv) {
    // Tested ahead of the build check, so --device gets this message even in a build without the
    // simulator.
    if (inv.connection.device) {
        throw UsageError("the demo runs on the simulator only (it raises an alarm through it); drop --device",
                         inv.command);
    }
#if QUORVCTL_WITH_SIM
    return &Tour;
#else
    throw UsageError("this quorvctl was built without the simulator, which the demo needs", inv.command);
#endif
}

// The entry of the table of commands (commands.def): the name, the usage, the help page, the
// options and the operands.
const CommandSpec kDemoCommand{
    "demo", "demo", "a short tour of the library on the simulator",
    "Starts a simulated drive inside quorvctl and runs a scripted tour: identity, enable,\n"
    "profile, a move with its progress bar, status, an alarm raised by the simulator and reset\n"
    "with WriteAlarmReset. Takes a few seconds; needs no hardware.\n",
    kNoOptions, 0, 0, Needs::Simulator, &PrepareDemo};

}  // namespace quorvctl
