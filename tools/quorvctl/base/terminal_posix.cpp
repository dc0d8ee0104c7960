// The terminal and the interrupts on POSIX: isatty and TIOCGWINSZ; the ending signals caught
// for as long as an InterruptScope lives.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <system_error>

#include "terminal.h"

namespace quorvctl {
namespace {

// The signal that interrupted (0: none); SIGPIPE also for a failed write to stdout.
volatile sig_atomic_t gInterrupted = 0;

extern "C" void OnInterrupt(int signal) {
    if (gInterrupted == 0) gInterrupted = signal;
}

// The signals that end a process from outside and that a program can catch.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
// A write to stdout that failed otherwise than with EPIPE (0: none).
int gOutputError = 0;

}  // namespace

Terminal::Terminal() {
    interactive_ = isatty(STDOUT_FILENO) == 1;
    // Nothing in quorvctl sets the environment, so reading it races with no writer.
    const char* term = std::getenv("TERM");          // NOLINT(concurrency-mt-unsafe)
    const char* noColour = std::getenv("NO_COLOR");  // NOLINT(concurrency-mt-unsafe)
    colours_ = interactive_ && (term == nullptr || std::strcmp(term, "dumb") != 0) &&
               (noColour == nullptr || noColour[0] == '\0');
}

int Terminal::Width() const {
    winsize size{};
    if (interactive_ && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
    return 80;
}

namespace {
struct sigaction gPrevious[std::size(kEndingSignals)] {};
}  // namespace

InterruptScope::InterruptScope() {
    gInterrupted = 0;
    gOutputError = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the library's reads and writes carry on; our pauses end early
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
        // A SIGHUP ignored from the start stays ignored: nohup asks the move to go on when the
        // terminal closes. (A script's background job starts with SIGINT ignored, and its
        // Ctrl-C or kill -INT still stops the drive, as it always did.)
        sigaction(kEndingSignals[i], nullptr, &gPrevious[i]);
        if (kEndingSignals[i] != SIGHUP || gPrevious[i].sa_handler != SIG_IGN) {
            sigaction(kEndingSignals[i], &action, nullptr);
        }
    }
}

InterruptScope::~InterruptScope() {
    // After a closed output, what is still buffered for stdout meets it again at exit: EPIPE
    // then, not a second SIGPIPE that would end the process before the line is closed.
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
        if (kEndingSignals[i] == SIGPIPE && gInterrupted == SIGPIPE) {
            signal(SIGPIPE, SIG_IGN);
        } else {
            sigaction(kEndingSignals[i], &gPrevious[i], nullptr);
        }
    }
}

void detail::SleepUnlessInterrupted(std::chrono::milliseconds duration) {
    poll(nullptr, 0, static_cast<int>(duration.count()));  // a signal ends it with EINTR
}

bool InterruptScope::Interrupted() { return gInterrupted != 0; }

int InterruptScope::ExitStatus() {
    if (gOutputError != 0) return 1;
    return 128 + (gInterrupted != 0 ? static_cast<int>(gInterrupted) : SIGINT);
}

std::string InterruptScope::Cause() {
    if (gOutputError != 0) return std::string("a failed write to stdout (") + std::generic_category().message(gOutputError) + ")";
    switch (gInterrupted) {
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGQUIT: return "SIGQUIT";
        case SIGPIPE: return "a closed output (SIGPIPE)";
        default: break;
    }
    return "Ctrl-C";
}

void InterruptScope::OutputFailed(int error) {
    if (gInterrupted != 0) return;
    if (error != EPIPE) gOutputError = error;
    gInterrupted = SIGPIPE;
}

bool InterruptScope::OutputGone() {
    // A pipe whose reader has closed it polls as POLLERR, a socket as POLLHUP; a terminal that
    // goes away sends SIGHUP.
    struct stat st {};
    if (fstat(STDOUT_FILENO, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return false;
    pollfd out{STDOUT_FILENO, 0, 0};
    if (poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0) {
        OutputFailed(EPIPE);
        return true;
    }
    return false;
}

}  // namespace quorvctl
