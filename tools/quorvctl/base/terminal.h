// Terminal output: colour and in-place redrawing only when stdout is a terminal; plain lines
// otherwise (a pipe, a file, a build log). Also the Ctrl-C handling of the long-running commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvctl {

enum class Colour { None, Bold, Dim, Red, Green, Yellow, Cyan };

class Terminal {
public:
    Terminal();  // looks at stdout once
    bool Interactive() const { return interactive_; }  // a terminal: redraw in place
    bool Colours() const { return colours_; }          // and NO_COLOR not set, TERM not "dumb"
    int Width() const;                                 // columns (80 when unknown)
    std::string Paint(std::string_view text, Colour colour) const;

private:
    bool interactive_ = false;
    bool colours_ = false;
};

// Progress of a move from a start position to a target, or of a run without a known end
// (homing). On a terminal one line redrawn in place; otherwise a line at the start, at each
// quarter of the way and at the end (for a run without target, at most one line a second).
class ProgressBar {
public:
    ProgressBar(const Terminal& terminal, std::string label, std::int64_t from,
                std::optional<std::int64_t> target);
    void Update(std::int64_t position);
    void Finish(std::int64_t position, std::string_view outcome);

    // The bar as drawn on a terminal, and the line that ends a run ("move: stopped at 4000
    // after 1.2 s"), for ProgressBlock.
    std::string Line(std::int64_t position) const;
    std::string Summary(std::int64_t position, std::string_view outcome) const;

private:
    int Percent(std::int64_t position) const;

    const Terminal& terminal_;
    std::string label_;
    std::int64_t from_;
    std::optional<std::int64_t> target_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastPlain_;
    int lastQuarter_ = -1;
    bool drawn_ = false;
};

// The progress of several runs at once (a move on several drives), one line each: on a terminal
// a block of bars redrawn in place and the lines that end the runs after it; otherwise the
// plain lines of each ProgressBar as they come.
class ProgressBlock {
public:
    explicit ProgressBlock(const Terminal& terminal) : terminal_(terminal) {}
    ProgressBlock(const ProgressBlock&) = delete;
    ProgressBlock& operator=(const ProgressBlock&) = delete;
    ~ProgressBlock();  // the block's end (Close), if not yet closed
    std::size_t Add(std::string label, std::int64_t from, std::optional<std::int64_t> target);
    void Update(std::size_t run, std::int64_t position);
    void Finish(std::size_t run, std::int64_t position, std::string_view outcome);
    // Draws the block a last time and prints the lines that end the runs (a terminal only).
    void Close();

private:
    struct Run {
        ProgressBar bar;
        std::int64_t position;
        std::string summary;  // empty while the run goes on
    };
    void Draw();

    const Terminal& terminal_;
    std::vector<Run> runs_;
    std::size_t drawn_ = 0;
    bool closed_ = false;
};

// Labelled readings redrawn in place on a terminal (monitor), one per line; elsewhere each
// refresh is printed as one line "label value  label value ...".
class LiveBlock {
public:
    explicit LiveBlock(const Terminal& terminal) : terminal_(terminal) {}
    void Show(const std::vector<std::pair<std::string, std::string>>& readings);

private:
    const Terminal& terminal_;
    std::size_t shown_ = 0;
};

// While an InterruptScope lives, the signals that end a program from outside (SIGINT, SIGTERM,
// SIGHUP of a closed terminal or SSH session, SIGQUIT, SIGPIPE of an output whose reader is
// gone) set a flag instead of ending the process, so that the command can stop the drive first
// and then exit with 128 + the signal's number, as the shell reports a program that a signal
// ended. A write to stdout that fails (EPIPE) ends the command the same way. A SIGHUP that was
// ignored when the scope opened (nohup) stays ignored. On Windows: Ctrl-C and Ctrl-Break.
class InterruptScope {
public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
    static bool Interrupted();
    // The exit status for the interruption: 128 + the signal (130 for Ctrl-C); a write to stdout
    // that failed otherwise than with EPIPE gives 1.
    static int ExitStatus();
    // What ended the command, for "stopped by ...": "Ctrl-C", "SIGHUP", "a closed output", ...
    static std::string Cause();
    // Called after a write to stdout: a failed one (errno error) interrupts as SIGPIPE does.
    static void OutputFailed(int error);
    // Whether stdout is a pipe or socket whose reader has gone (checked without writing);
    // interrupts as a failed write does when so.
    static bool OutputGone();
};

// fflush(stdout), and a failure handed to InterruptScope::OutputFailed.
void FlushOutput();

// A real number with a fixed count of decimals and a point as separator, whatever the locale.
std::string FormatFixed(double value, int decimals);

// Sleeps, returning early (false) when interrupted.
bool PauseFor(std::chrono::milliseconds duration);

namespace detail {
// A wait of the system for at most duration that an interrupt ends early (PauseFor's).
void SleepUnlessInterrupted(std::chrono::milliseconds duration);
}  // namespace detail

}  // namespace quorvctl
