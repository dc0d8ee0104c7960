/*
 * Shows progress and readings on stdout in two ways, chosen by Terminal::Interactive: escape
 * sequences that redraw lines in place, or plain lines that are only added. ProgressBar renders
 * one run; ProgressBlock owns several bars and, on a terminal, uses only their Line and Summary
 * and does the drawing itself. The display methods end in FlushOutput, which turns a failed write
 * into an interrupt, and PauseFor then returns false, so a loop that draws and pauses learns of
 * both in one place. The bars and blocks hold a reference to the Terminal, which must outlive
 * them.
 */
#include "terminal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <system_error>

// The terminal's size, the interrupts and the waits are the system's: terminal_posix.cpp,
// terminal_win32.cpp.
namespace quorvctl {
namespace {

// Cuts to tenths rather than rounding: 1290 ms gives 12 tenths, "1.2s". Integers keep the locale's
// decimal separator out.
std::string FormatSeconds(std::chrono::steady_clock::duration d) {
    char text[32];
    const long tenths = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 100);
    std::snprintf(text, sizeof text, "%ld.%lds", tenths / 10, tenths % 10);
    return text;
}

}  // namespace

// The escape codes add bytes but no columns, so text has to be measured and padded before it is
// painted.
std::string Terminal::Paint(std::string_view text, Colour colour) const {
    if (!colours_ || colour == Colour::None) return std::string(text);
    const char* code = "";
    switch (colour) {
        case Colour::None: break;
        case Colour::Bold: code = "1"; break;
        case Colour::Dim: code = "2"; break;
        case Colour::Red: code = "1;31"; break;
        case Colour::Green: code = "32"; break;
        case Colour::Yellow: code = "33"; break;
        case Colour::Cyan: code = "36"; break;
    }
    return std::string("\033[") + code + "m" + std::string(text) + "\033[0m";
}

// ---- ProgressBar ------------------------------------------------------------------------------

ProgressBar::ProgressBar(const Terminal& terminal, std::string label, std::int64_t from,
                         std::optional<std::int64_t> target)
    : terminal_(terminal), label_(std::move(label)), from_(from), target_(target),
      start_(std::chrono::steady_clock::now()), lastPlain_(start_) {
    if (!terminal_.Interactive()) {
        if (target_) {
            std::printf("%s: %lld -> %lld\n", label_.c_str(), static_cast<long long>(from_),
                        static_cast<long long>(*target_));
        } else {
            std::printf("%s: from %lld\n", label_.c_str(), static_cast<long long>(from_));
        }
        FlushOutput();
        // Quarter 0 counts as reported, since the start line has just been printed.
        lastQuarter_ = 0;
    }
}

int ProgressBar::Percent(std::int64_t position) const {
    // Also keeps a move of zero length from dividing by zero.
    if (!target_ || *target_ == from_) return 100;
    // Both differences carry the sign of the direction, so moves downwards work too: from 1000 to
    // 0, position 750 gives -250 / -1000, that is 25%. Positions outside the way are clamped to 0
    // or 100.
    const double done = static_cast<double>(position - from_) / static_cast<double>(*target_ - from_);
    return static_cast<int>(std::clamp(done, 0.0, 1.0) * 100.0);
}

std::string ProgressBar::Line(std::int64_t position) const {
    const std::string elapsed = FormatSeconds(std::chrono::steady_clock::now() - start_);
    // Numbers padded to the width of the longer end, so that the bar keeps its length.
    const int digits = static_cast<int>(std::max(std::to_string(from_).size(),
                                                 std::to_string(target_.value_or(from_)).size()));
    char tail[128];
    if (target_) {
        std::snprintf(tail, sizeof tail, " %3d%%  %*lld / %lld  %6s", Percent(position), digits,
                      static_cast<long long>(position), static_cast<long long>(*target_), elapsed.c_str());
    } else {
        std::snprintf(tail, sizeof tail, "  at %*lld  %6s", digits + 1, static_cast<long long>(position), elapsed.c_str());
    }
    // What the label, the brackets, both numbers and the rest of the tail leave for the bar: 80
    // columns, a label of 4 and 4 digits give 80 - (4 + 3 + 8 + 24) = 41.
    const int room = terminal_.Width() - static_cast<int>(label_.size() + 3 + 2 * static_cast<std::size_t>(digits) + 24);
    const int width = std::clamp(room, 10, 50);
    std::string bar(static_cast<std::size_t>(width), ' ');
    if (target_) {
        const auto filled = static_cast<std::size_t>(Percent(position) * width / 100);
        std::fill_n(bar.begin(), filled, '#');
    } else {
        // A marker running back and forth: the end is not known.
        const auto tick = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start_).count() / 100;
        const auto span = static_cast<long long>(width - 1);
        // One cell every 100 ms, there and back in 2 * span steps. With width 10, span is 9 and
        // phase 12 lands on cell 18 - 12 = 6. The minimum width of 10 keeps the divisor above
        // zero.
        const long long phase = tick % (2 * span);
        bar[static_cast<std::size_t>(phase <= span ? phase : 2 * span - phase)] = '#';
    }
    return label_ + " [" + terminal_.Paint(bar, Colour::Cyan) + "]" + tail;
}

void ProgressBar::Update(std::int64_t position) {
    if (terminal_.Interactive()) {
        // Back to the first column and erase the line; without a newline the next update
        // overwrites it.
        std::printf("\r\033[2K%s", Line(position).c_str());
        drawn_ = true;
    } else if (target_) {
        const int quarter = Percent(position) / 25;
        // A jump over several quarters prints only the last one reached, and a step back prints
        // nothing. The fourth quarter is left to Finish.
        if (quarter > lastQuarter_ && quarter < 4) {
            std::printf("%s: %lld (%d%%)\n", label_.c_str(), static_cast<long long>(position), quarter * 25);
            lastQuarter_ = quarter;
        }
    } else if (std::chrono::steady_clock::now() - lastPlain_ >= std::chrono::seconds(1)) {
        std::printf("%s: at %lld\n", label_.c_str(), static_cast<long long>(position));
        lastPlain_ = std::chrono::steady_clock::now();
    }
    // Needed on a terminal too, as a line without a newline could otherwise stay in the buffer.
    FlushOutput();
}

std::string ProgressBar::Summary(std::int64_t position, std::string_view outcome) const {
    return label_ + ": " + std::string(outcome) + " at " + std::to_string(position) + " after " +
           FormatSeconds(std::chrono::steady_clock::now() - start_);
}

void ProgressBar::Finish(std::int64_t position, std::string_view outcome) {
    if (terminal_.Interactive()) {
        std::printf("\r\033[2K%s\n", Line(position).c_str());
    }
    std::printf("%s\n", Summary(position, outcome).c_str());
    FlushOutput();
}

// ---- ProgressBlock ------------------------------------------------------------------------------

ProgressBlock::~ProgressBlock() { Close(); }

std::size_t ProgressBlock::Add(std::string label, std::int64_t from, std::optional<std::int64_t> target) {
    // Off a terminal the bar's constructor prints its start line here; on one, nothing shows until
    // the next Draw. Runs are never removed, so the returned index stays valid.
    runs_.push_back(Run{ProgressBar(terminal_, std::move(label), from, target), from, {}});
    return runs_.size() - 1;
}

void ProgressBlock::Update(std::size_t run, std::int64_t position) {
    if (!terminal_.Interactive()) {
        runs_[run].bar.Update(position);
        return;
    }
    runs_[run].position = position;
    Draw();
}

void ProgressBlock::Finish(std::size_t run, std::int64_t position, std::string_view outcome) {
    if (!terminal_.Interactive()) {
        runs_[run].bar.Finish(position, outcome);
        return;
    }
    runs_[run].position = position;
    // Taken now, so that the elapsed time is that of the run's end although Close prints it later.
    // A summary that is not empty also marks the run as ended.
    runs_[run].summary = runs_[run].bar.Summary(position, outcome);
    Draw();
}

void ProgressBlock::Draw() {
    // Up to the first line of the last drawing; runs added since then get new lines below. The
    // guard matters because terminals take a count of 0 as 1.
    if (drawn_ > 0) std::printf("\033[%zuA", drawn_);
    for (const Run& run : runs_) std::printf("\r\033[2K%s\n", run.bar.Line(run.position).c_str());
    drawn_ = runs_.size();
    FlushOutput();
}

void ProgressBlock::Close() {
    // The flag keeps the destructor from printing the summaries again after an explicit Close. Off
    // a terminal, Finish has already printed them.
    if (closed_ || !terminal_.Interactive()) return;
    closed_ = true;
    for (const Run& run : runs_) {
        if (!run.summary.empty()) std::printf("%s\n", run.summary.c_str());
    }
    FlushOutput();
}

// ---- LiveBlock --------------------------------------------------------------------------------

void LiveBlock::Show(const std::vector<std::pair<std::string, std::string>>& readings) {
    if (!terminal_.Interactive()) {
        std::string joined;
        for (const auto& [label, value] : readings) joined += (joined.empty() ? "" : "  ") + label + " " + value;
        std::printf("%s\n", joined.c_str());
    } else {
        std::size_t width = 0;
        for (const auto& reading : readings) width = std::max(width, reading.first.size());
        if (shown_ > 0) std::printf("\033[%zuA", shown_);
        for (const auto& [label, value] : readings) {
            // Only the label is padded; the painted value comes last, where its escape codes
            // cannot upset the columns.
            std::printf("\r\033[2K%-*s  %s\n", static_cast<int>(width), label.c_str(),
                        terminal_.Paint(value, Colour::Bold).c_str());
        }
        shown_ = readings.size();
    }
    FlushOutput();
}

std::string FormatFixed(double value, int decimals) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    // to_chars writes no terminating zero, so result.ptr gives the end.
    return std::string(text, result.ptr);
}

void FlushOutput() {
    // Cleared first, so that a stream error left by an earlier printf is not reported with an
    // unrelated old errno; with none set, EIO stands in.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        const int error = errno != 0 ? errno : EIO;
        // Otherwise the sticky error flag would report the same failure at each later flush.
        std::clearerr(stdout);
        InterruptScope::OutputFailed(error);
    }
}

bool PauseFor(std::chrono::milliseconds duration) {
    // A fixed end, so that waits that return early do not lengthen the pause; the loop sleeps
    // again for what is left. Under 1 ms left counts as done.
    const auto end = std::chrono::steady_clock::now() + duration;
    while (!InterruptScope::Interrupted()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        detail::SleepUnlessInterrupted(left);
    }
    return false;
}

}  // namespace quorvctl
