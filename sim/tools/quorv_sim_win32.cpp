// quorv-sim on Windows, which has no ptys: serves a line of simulated drives on a TCP port
// (--listen, 127.0.0.1 and a free port without it) that the library opens as socket://HOST:PORT,
// one client at a time, until Ctrl-C, Ctrl-Break, the console's closing or (with
// --stdin-control) the end of stdin.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "quorv/sim.h"
#include "sim_program.h"

namespace quorv::sim::program {
const char* const kPlatformNote =
    "On Windows the line is always served on a TCP port, as with --listen (127.0.0.1 and a free\n"
    "port when --listen is not given); the first line is the socket:// path. There is no --link.\n";
}  // namespace quorv::sim::program

namespace {

using namespace quorv::sim::program;

// Set by the console's control events, by a --strict mismatch and by the end of stdin: the
// main thread waits for it (manual reset, never reset).
HANDLE gStop = nullptr;
std::atomic<bool> gStrictStop{false};  // --strict: a frame did not match

BOOL WINAPI OnConsoleControl(DWORD) {
    ::SetEvent(gStop);
    return TRUE;  // the main thread ends the program (a closing console waits for it)
}

// The lines of --stdin-control, read on a thread of their own and carried out by the main
// thread, which alone calls the simulator. The queue is never freed: the reader may still sit
// in its blocking read when the program ends.
struct ControlLines {
    std::mutex mutex;
    std::deque<std::string> lines;
    bool ended = false;
    HANDLE ready = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
};

void ReadControlLines(ControlLines* queue) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::lock_guard lock(queue->mutex);
        queue->lines.push_back(line);
        ::SetEvent(queue->ready);
    }
    const std::lock_guard lock(queue->mutex);
    queue->ended = true;
    ::SetEvent(queue->ready);
}

// The simulator serves its TCP port itself: 'stop-listening' takes the line away (the port
// closed, connections refused) and 'start-listening' serves it again at the same port, as
// 'unplug' and 'replug' do.
struct WindowsHooks : LineHooks {
    explicit WindowsHooks(quorv::sim::Simulator& s) : sim(s) {}
    bool StopListening() override {
        sim.Unplug();
        return true;
    }
    bool StartListening() override {
        sim.Replug();
        return true;
    }
    quorv::sim::Simulator& sim;
};

}  // namespace

int main(int argc, char** argv) {
    std::optional<Arguments> parsed;
    std::optional<quorv::sim::Recording> recording;
    if (const std::optional<int> status = Prepare(argc, argv, parsed, recording)) return *status;
    const Arguments& args = *parsed;
    if (!args.link.empty()) {
        std::fprintf(stderr,
                     "quorv-sim: --link: Windows has no ptys to link to; the line is served on the "
                     "socket:// path of the first line (--listen HOST:PORT to choose it)\n");
        return 2;
    }
    gStop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (gStop == nullptr || ::SetConsoleCtrlHandler(OnConsoleControl, TRUE) == 0) {
        std::fprintf(stderr, "quorv-sim: cannot watch the console's Ctrl-C (error %lu)\n",
                     ::GetLastError());
        return 1;
    }
    try {
        quorv::sim::Options options = args.options;
        if (!args.listenHost.empty()) options.listen = args.listenHost + ":" + args.listenPort;
        quorv::sim::Simulator sim(options);
        Configure(sim, args);
        if (recording) {
            const bool strict = args.replayOptions.strict;
            sim.OnReplayMismatch([strict](const quorv::sim::ReplayMismatch& m) {
                std::fputs(MismatchText(m, strict).c_str(), stderr);
                if (strict) {
                    gStrictStop.store(true);
                    ::SetEvent(gStop);
                }
            });
            sim.Replay(*recording, args.replayOptions);
        }
        std::cout << sim.DevicePath() << std::endl;

        ControlLines* control = nullptr;
        if (args.stdinControl) {
            control =
                new ControlLines;  // NOLINT(cppcoreguidelines-owning-memory): outlives the reader
            std::thread(ReadControlLines, control).detach();
        }
        WindowsHooks hooks(sim);
        bool running = true;
        while (running) {
            const HANDLE handles[2] = {gStop, control != nullptr ? control->ready : gStop};
            ::WaitForMultipleObjects(control != nullptr ? 2 : 1, handles, FALSE, INFINITE);
            if (::WaitForSingleObject(gStop, 0) == WAIT_OBJECT_0) break;
            std::deque<std::string> lines;
            bool ended = false;
            {
                const std::lock_guard lock(control->mutex);
                lines.swap(control->lines);
                ended = control->ended;
            }
            for (const std::string& line : lines) {
                if (running) running = Control(sim, hooks, line);
            }
            if (ended) running = false;
        }
        if (recording) PrintReplaySummary(sim, recording->exchanges.size());
        std::fflush(stdout);
        return gStrictStop.load() ? 1 : 0;
    } catch (const std::exception& e) {
        std::cerr << "quorv-sim: " << e.what() << '\n';
        return 1;
    }
}
