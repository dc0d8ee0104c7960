// The edge node: the drives of the configured lines polled and reported to a Sparkplug host
// through the brokers, and the host's commands carried out.
//
// One thread (Run's caller) owns the drives, the sequence numbers and the store: it polls, takes
// the link's events from a queue, publishes, and carries out the commands, a STOP ahead of
// everything else queued. The link's thread only connects and hands over what arrives.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "edge/config.h"
#include "edge/metrics.h"
#include "mqtt/link.h"
#include "sparkplug/payload.h"

namespace quorv::sim {
class Simulator;
}

namespace quorvedge {

using Log = std::function<void(const std::string&)>;

class Edge {
public:
    Edge(Config config, Log log, std::string version);
    ~Edge();
    Edge(const Edge&) = delete;
    Edge& operator=(const Edge&) = delete;

    // Opens the lines (false, logged, when one cannot be opened), connects and serves until
    // Stop; then publishes NDEATH, disconnects and, when commands are allowed, stops every
    // drive of the lines before closing them.
    bool Run();
    void Stop();  // from any thread, or a signal thread

private:
    struct Drive;
    struct Line;
    struct Event;
    struct Command;
    struct Kept;

    bool OpenLines();
    void CloseLines();
    void StopDrives();
    bool TakeEvents();
    void StopLoop();
    void AfterStops();
    bool StopAtOnce(const std::string& topic, std::string_view payload);
    void OnEvent(Event& e);
    void OnCommand(const std::string& deviceId, std::string_view payload, bool stopTaken);
    void Answer(Drive& d, bool ok, const std::string& label, const std::string& failure);
    void OnNodeCommand(std::string_view payload);
    void OnState(std::string_view payload);
    void RunCommands(bool stopsOnly);
    void Execute(Command& c);
    bool PollStep();
    std::chrono::steady_clock::time_point NextDue() const;
    void Status(Drive& d, int status, int alarm, std::uint64_t ts);
    bool PollFast(Drive& d);
    void Sweep(Line& line);
    bool ReadRows(Drive& d, Source source);
    bool PollReadings(Drive& d);
    void PollCounters(Drive& d);
    bool PollParameters(Drive& d);
    bool BirthRead(Drive& d);
    void Failed(Drive& d, const std::string& what);
    void Note(Drive& d, const std::string& name, sparkplug::Value v, std::uint64_t ts);
    void Flush(Drive& d);
    bool Online() const;
    void Births();
    void PublishBirth(Drive& d);
    bool Publish(const std::string& type, const std::string& device, sparkplug::Payload p);
    void Keep(std::size_t drive, std::vector<sparkplug::Metric> metrics);
    void Deliver();
    void NodeData();
    sparkplug::Payload NodeDeath(std::uint64_t bdSeq) const;
    std::string Topic(const std::string& type, const std::string& device = {}) const;
    std::string LinesText() const;
    std::uint64_t LoadBdSeq() const;
    void SaveBdSeq(std::uint64_t next) const;
    void Refuse(Drive* d, const std::string& why);

    Config config_;
    Log log_;
    std::string version_;
    std::vector<MetricRow> rows_;
    std::vector<std::unique_ptr<Line>> lines_;
    std::vector<std::unique_ptr<Drive>> drives_;

    // Filled by the link's thread, emptied by Run's.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Event> events_;
    bool stop_ = false;
    std::size_t droppedEvents_ = 0;
    std::condition_variable stopWake_;
    std::deque<std::size_t> stops_;  // drives to stop, for the STOP thread
    bool stopperEnd_ = false;
    bool stopBusy_ = false;          // the STOP thread is sending one

    // The link's thread's own: the bdSeq of the next connection.
    std::uint64_t nextBdSeq_ = 0;

    // Run's thread's own.
    std::unique_ptr<mqtt::Link> link_;
    bool connected_ = false;
    bool hostOnline_ = false;
    bool born_ = false;
    std::uint64_t bdSeq_ = 0;
    std::uint64_t seq_ = 0;
    std::deque<Command> commands_;
    std::deque<Kept> store_;
    std::uint64_t dropped_ = 0;
    std::uint64_t badMessages_ = 0;
    std::uint64_t reportedKept_ = 0, reportedDropped_ = 0, reportedBad_ = 0;
    std::chrono::steady_clock::time_point storeReported_{};
    // Refusals logged in the current ten seconds, and those left out of the log there.
    std::chrono::steady_clock::time_point logWindow_{};
    int logged_ = 0;
    std::uint64_t unlogged_ = 0;
};

}  // namespace quorvedge
