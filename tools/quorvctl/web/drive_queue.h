// The one thread that talks to the drive line for the commissioning page. Every library call of
// every browser tab runs here, one job after the other, so a composite (RelMove: VE, AC, DE, DI,
// FL) is never interleaved with another tab's commands. Jobs wait in four queues, taken in
// order of priority:
//   Stop     the STOP button: runs as soon as the job in hand ends; it also drops the node's
//            commands that were still waiting, so a Go queued a moment earlier cannot start a
//            move after the STOP;
//   Command  the user's actions (enable, move, jog, write a parameter);
//   Poll     the live readings of the watched nodes, one transaction per step, so that a
//            command never waits for more than one poll transaction;
//   Bulk     long series of reads (the parameter table, one transaction per job; the scan and
//            the overview's sweep, a few nodes per job).
// A jog runs only while the page keeps it alive: when its keep-alives stop (the tab closed,
// the browser hangs), the thread stops the jog itself. When the queue shuts down (the server
// ends), every jog still running is stopped, and every node that the page has started a move
// on gets a WriteStop: a move may still run, and the page that could stop it goes away.
#pragma once

#include <QuorvLib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvctl::web {

enum class Priority { Stop, Command, Poll, Bulk };

// One frame of the traffic trace.
struct TrafficEntry {
    std::uint64_t sequence;
    double time;           // seconds since the server started
    bool sent;             // false: bytes received
    std::string bytes;
    std::string origin;    // "poll", "command", "stop", "bulk"
};

// What a poll cycle of one node found.
struct NodeState {
    int node = 0;
    double time = 0;  // seconds since the server started
    bool ok = false;
    std::string error;  // the library's message when a reading failed
    int status = 0, alarm = 0, alarm1 = 0;
    bool alarm1Read = false;  // the drive answered the channel 1 alarm code
    int position = 0;
    double velocity = 0, current = 0, temperature = 0, voltage = 0;
};

class DriveQueue {
public:
    using Job = std::function<std::string()>;  // runs on the drive thread, gives a JSON text
    using Done = std::function<void(std::string)>;  // takes the job's JSON text
    using StateSink = std::function<void(const NodeState&)>;
    using TrafficSink = std::function<void(std::vector<TrafficEntry>)>;
    // Every frame of every port as the trace reports it, on the thread that made it.
    using TraceTap = std::function<void(int port, int direction, std::string_view bytes)>;

    // Takes the library's traffic trace (SetTraceCallback) for the frames of the port; tap,
    // when given, sees each of them first.
    DriveQueue(int port, StateSink onState, TrafficSink onTraffic, TraceTap tap = {});
    ~DriveQueue();  // Shutdown(), then waits for the thread
    // Ends the thread after the job in hand: every job still waiting, and every later one, is
    // answered "shutting down" at once; a running jog is stopped, and so is every node that a
    // move was started on (MoveStarted).
    void Shutdown();
    DriveQueue(const DriveQueue&) = delete;
    DriveQueue& operator=(const DriveQueue&) = delete;

    // Queues a job for a node; the future gives the job's JSON text, or the text of
    // kCancelledByStop when a STOP for the same node dropped it before it ran.
    std::future<std::string> Submit(Priority priority, int node, Job job);
    // The same, with the text handed to done: on the drive thread when the job has run, or on
    // the calling thread at once when the job is not run (shutting down, or a waiting command
    // dropped by this STOP on another's). done must not wait for the line.
    void Submit(Priority priority, int node, Job job, Done done);

    // The nodes whose readings are polled: one count per watching page.
    void Watch(int node);
    void Unwatch(int node);

    // Marks a jog as running on the node; it is stopped (WriteStopJogging) when no KeepJogAlive
    // comes for kJogDeadline. Called from jobs on the drive thread.
    void JogStarted(int node);
    void JogEnded(int node);
    bool KeepJogAlive(int node);  // false: no jog runs there
    // Marks a node as one that a move was started on, to be stopped when the queue shuts down.
    // Called from jobs on the drive thread.
    void MoveStarted(int node);

    // The last frames, oldest first (at most kTrafficKept).
    std::vector<TrafficEntry> RecentTraffic() const;

    double Now() const;  // seconds since start

    static constexpr auto kPollInterval = std::chrono::milliseconds(100);
    static constexpr auto kJogDeadline = std::chrono::milliseconds(750);
    static constexpr std::size_t kTrafficKept = 400;
    static const char* const kCancelledByStop;
    static const char* const kShuttingDown;

private:
    struct Pending {
        int node;
        Job job;
        Done done;
    };
    struct PollCursor {
        std::vector<int> nodes;  // the cycle's nodes
        std::size_t node = 0;    // index into nodes
        int step = 0;            // reading of that node
        NodeState state;
        bool active = false;
    };

    void Run();
    void PollStep();
    bool PollDue(std::chrono::steady_clock::time_point now) const;  // under mutex_
    void Record(int port, bool sent, std::string_view bytes);
    void FlushTraffic();
    static void QUORV_CALL OnTrace(void* context, int port, int direction, const char* bytes, int length);

    const int port_;
    StateSink onState_;
    TrafficSink onTraffic_;
    TraceTap tap_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::deque<Pending> queues_[4];
    std::map<int, int> watched_;                                      // node -> pages
    std::map<int, std::chrono::steady_clock::time_point> jogs_;       // node -> deadline
    std::map<int, bool> noChannel1_;                                  // AL1 refused once
    std::vector<int> moved_;                                          // MoveStarted, in order
    std::chrono::steady_clock::time_point nextCycle_{};
    PollCursor cursor_;  // drive thread only

    mutable std::mutex trafficMutex_;
    std::deque<TrafficEntry> recent_;
    std::vector<TrafficEntry> unsent_;
    std::uint64_t sequence_ = 0;
    const char* origin_ = "command";  // drive thread only: what the running job is

    std::thread thread_;
};

}  // namespace quorvctl::web
