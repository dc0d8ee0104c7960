// The simulator's server, shared by the platforms' files: the line and its frame log under one
// mutex, the answers waiting for their time, and the device the host opens. simulator.cpp holds
// what every platform does with the bytes; simulator_posix.cpp serves them on a pty,
// simulator_win32.cpp (Windows has no ptys) on a TCP port of the loopback interface, which the
// library opens as socket://.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "line.h"
#include "protocol.h"
#include "quorv/sim.h"

namespace quorv::sim {

inline constexpr std::size_t kMaxPendingOutput = 256 * 1024;  // beyond this the line drops bytes
// With wire timing a long sleep ends this much before an answer is due, and a second, short one
// ends at the due time: an idle processor wakes from a long sleep tens of microseconds late (on a
// virtual machine up to 100 us after 13 ms), from a short one within a few.
inline constexpr auto kWireLastSleep = std::chrono::microseconds(150);
// After a hang-up of the device the server looks again this much later.
inline constexpr int kHangupBackoffMs = 10;

struct Simulator::Impl {
    // Both in the platform's file, where Io is complete.
    explicit Impl(const Options& options);
    ~Impl();

    // The platform's part (simulator_posix.cpp, simulator_win32.cpp).
    struct Io;
    void Open();   // makes the device and sets devicePath; throws std::system_error
    void OpenLine();   // the device itself (Replug; on POSIX the pty and the link to it)
    void CloseLine();  // the device taken away (Unplug): the host's end hangs up
    void Serve();  // the server thread, until stopping
    void Wake();   // ends the server's wait (after stopping is set)
    void Flush();  // writes what it can of output
    // The time one byte takes on the wire at the baud rate the host set on the device.
    detail::Clock::duration ByteTime() const;

    // The shared part (simulator.cpp).
    // Runs task on the server thread between two waits and waits for it; what it raises is
    // raised here.
    void OnServer(std::function<void()> task);
    void RunTasks();
    // What was on its way to or from the host is lost with the device (CloseLine).
    void ForgetLine();
    // Feeds bytes that arrived from the host to the parser and answers the frames they end.
    void Take(std::string_view bytes, detail::Clock::time_point now);
    void Schedule(std::vector<detail::Chunk> chunks, detail::Clock::time_point arrived,
                  detail::Clock::duration byteTime, std::uint64_t serial);
    // How long the server may sleep; Clock::duration::max() for as long as nothing comes.
    detail::Clock::duration PollTimeout(detail::Clock::time_point now) const;
    // Moves the due answers into output, stamping the frames they answer.
    void TakeDue(detail::Clock::time_point now);

    struct Pending {
        detail::Clock::time_point due;
        std::string bytes;
        std::uint64_t frame = 0;  // serial number of the frame it answers
    };

    // Guarded by mutex: the line and the frame log.
    mutable std::mutex mutex;
    mutable std::condition_variable framesArrived;
    detail::Line line;
    std::vector<std::string> frames;
    std::function<void(const ReplayMismatch&)> onMismatch;
    std::vector<FrameTimes> times;   // beside frames
    std::uint64_t framesCleared = 0;  // frames dropped by clears: serial - this = index
    std::uint64_t framesSeen = 0;     // serial number of the next frame

    // Owned by the server thread after start.
    detail::FrameParser parser;
    std::deque<Pending> pending;  // ordered by due time
    std::string output;           // due bytes that the device has not taken yet
    detail::Clock::time_point wireFreeAt{};  // with wire timing: when the last byte on the wire ends
    detail::Clock::time_point hangupUntil{};

    std::unique_ptr<Io> io;
    std::string devicePath;
    std::atomic<bool> plugged{false};  // the device is there (Unplug, Replug)
    std::atomic<bool> stopping{false};
    std::thread thread;

    // The tasks of OnServer, oldest first.
    std::mutex taskMutex;
    std::deque<std::packaged_task<void()>> tasks;
};

}  // namespace quorv::sim
