/*
 * Runs queued jobs, poll readings and jog stops one at a time on a single thread. Callers change
 * the queues, watch counts and jog deadlines under mutex_ and wake the thread; Run picks the next
 * action under that lock and releases it before it talks to the line or calls back. Frames arrive
 * through the trace callback, are kept under a mutex of their own, and go to the traffic sink in
 * batches after each action.
 */
#include "drive_queue.h"

#include <QuorvLib.h>

#include <algorithm>


namespace quorvctl::web {
namespace {

// Copies the library's last error into the text before freeing its two strings. PollStep calls it
// straight after the failed reading, before another library call is made.
std::string ErrorText(const char* call) {
    ErrorInfo e{};
    GetLastErrorInfo(&e);
    std::string text = std::string(call) + " failed: error " + std::to_string(e.code) + ": " +
                       (e.message != nullptr ? e.message : "");
    if (e.command != nullptr && e.command[0] != '\0') text += std::string(" [command \"") + e.command + "\"]";
    FreeBuffer(e.command);
    FreeBuffer(e.message);
    return text;
}

}  // namespace

const char* const DriveQueue::kShuttingDown = R"({"ok":false,"error":"the server is shutting down"})";
const char* const DriveQueue::kCancelledByStop =
    R"({"ok":false,"error":"not sent: STOP was pressed before it ran"})";

DriveQueue::DriveQueue(int port, StateSink onState, TrafficSink onTraffic, TraceTap tap)
    : port_(port), onState_(std::move(onState)), onTraffic_(std::move(onTraffic)), tap_(std::move(tap)) {
    // Set before the thread starts, so that the frames of its first job are traced too.
    SetTraceCallback(&DriveQueue::OnTrace, this);
    thread_ = std::thread([this] { Run(); });
}

void DriveQueue::Shutdown() {
    {
        // Set under the lock: otherwise the thread could test the flag, miss the notification and
        // go to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
}

DriveQueue::~DriveQueue() {
    Shutdown();
    // Joined before the callback is removed: Run's closing stops are still traced, and the
    // callback's context is this object.
    thread_.join();
    SetTraceCallback(nullptr, nullptr);
}

double DriveQueue::Now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::future<std::string> DriveQueue::Submit(Priority priority, int node, Job job) {
    // Shared because std::function needs a copyable callable and a promise can only be moved. A
    // job must not wait on such a future: the thread that would fulfil it is the one waiting.
    auto promise = std::make_shared<std::promise<std::string>>();
    std::future<std::string> result = promise->get_future();
    Submit(priority, node, std::move(job), [promise](std::string text) { promise->set_value(std::move(text)); });
    return result;
}

void DriveQueue::Submit(Priority priority, int node, Job job, Done done) {
    std::vector<Done> cancelled;  // answered after the lock is released
    bool refused = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            refused = true;
        } else {
            if (priority == Priority::Stop) {
                // Only waiting commands of this node go. With commands for nodes 1, 2, 1 queued, a
                // STOP for node 1 answers two as cancelled and leaves node 2's; bulk jobs stay as
                // well.
                auto& commands = queues_[static_cast<int>(Priority::Command)];
                for (auto it = commands.begin(); it != commands.end();) {
                    if (it->node == node) {
                        cancelled.push_back(std::move(it->done));
                        it = commands.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            queues_[static_cast<int>(priority)].push_back(Pending{node, std::move(job), std::move(done)});
        }
    }
    wake_.notify_all();
    // done was moved into the queue only when the job was not refused.
    if (refused) done(kShuttingDown);  // NOLINT(bugprone-use-after-move)
    for (Done& d : cancelled) d(kCancelledByStop);
}

void DriveQueue::Watch(int node) {
    {
        std::lock_guard lock(mutex_);
        ++watched_[node];
    }
    wake_.notify_all();
}

void DriveQueue::Unwatch(int node) {
    std::lock_guard lock(mutex_);
    // With two pages on a node the first Unwatch leaves a count of 1; the second removes the
    // entry, so that an empty map means there is nothing to poll.
    if (auto it = watched_.find(node); it != watched_.end() && --it->second <= 0) watched_.erase(it);
}

void DriveQueue::JogStarted(int node) {
    {
        std::lock_guard lock(mutex_);
        jogs_[node] = std::chrono::steady_clock::now() + kJogDeadline;
    }
    wake_.notify_all();  // the thread may sleep longer than the jog's deadline
}

void DriveQueue::JogEnded(int node) {
    std::lock_guard lock(mutex_);
    jogs_.erase(node);
}

bool DriveQueue::KeepJogAlive(int node) {
    std::lock_guard lock(mutex_);
    const auto it = jogs_.find(node);
    if (it == jogs_.end()) return false;
    // No wake is needed, since a later deadline only makes the thread wake early once. A jog that
    // has lapsed is already out of the map, so a late keep-alive cannot revive it.
    it->second = std::chrono::steady_clock::now() + kJogDeadline;
    return true;
}

void DriveQueue::MoveStarted(int node) {
    std::lock_guard lock(mutex_);
    if (std::find(moved_.begin(), moved_.end(), node) == moved_.end()) moved_.push_back(node);
}

bool DriveQueue::PollDue(std::chrono::steady_clock::time_point now) const {
    // A cycle under way goes on without a pause; the interval only holds back the start of the
    // next one.
    return cursor_.active || (!watched_.empty() && now >= nextCycle_);
}

void DriveQueue::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // A jog whose page went quiet is stopped before anything else.
        std::optional<int> lapsedJog;
        // Upper bound of the sleep, shortened by the nearest deadline: with a jog due in 300 ms
        // and a cycle in 40 ms, the thread sleeps 40 ms.
        auto wakeAt = now + std::chrono::seconds(10);
        for (const auto& [node, deadline] : jogs_) {
            if (deadline <= now) {
                lapsedJog = node;
                break;
            }
            wakeAt = std::min(wakeAt, deadline);
        }
        if (lapsedJog) {
            const int node = *lapsedJog;
            // Erased before the lock is released, so that the stop is sent once and KeepJogAlive
            // reports the jog as gone.
            jogs_.erase(node);
            lock.unlock();
            origin_ = "stop";
            WriteStopJogging(port_, node);
            FlushTraffic();
            lock.lock();
            continue;
        }
        // Leaves the loop with the lock held, which the code after it relies on to empty the
        // queues.
        if (stopping_) break;

        std::optional<Pending> next;
        for (Priority p : {Priority::Stop, Priority::Command}) {
            auto& q = queues_[static_cast<int>(p)];
            if (!q.empty()) {
                next.emplace(std::move(q.front()));
                q.pop_front();
                origin_ = p == Priority::Stop ? "stop" : "command";
                break;
            }
        }
        if (!next && PollDue(now)) {
            // PollStep takes mutex_ itself, so holding it here would deadlock.
            lock.unlock();
            origin_ = "poll";
            PollStep();
            FlushTraffic();
            lock.lock();
            continue;
        }
        // Bulk jobs get the line only between poll cycles, one per pass, so that a STOP or command
        // queued meanwhile comes next.
        if (!next) {
            auto& bulk = queues_[static_cast<int>(Priority::Bulk)];
            if (!bulk.empty()) {
                next.emplace(std::move(bulk.front()));
                bulk.pop_front();
                origin_ = "bulk";
            }
        }
        if (!next) {
            if (!watched_.empty()) wakeAt = std::min(wakeAt, nextCycle_);
            // An early or spurious wake does no harm: the next pass works everything out again.
            wake_.wait_until(lock, wakeAt);
            continue;
        }
        lock.unlock();
        std::string result;
        try {
            result = next->job();
        } catch (const std::exception& e) {
            result = std::string(R"({"ok":false,"error":"internal error"})");
        }
        // Called even when the job threw a standard exception, so that its caller is not left
        // waiting.
        next->done(std::move(result));
        FlushTraffic();
        lock.lock();
    }
    // Shutting down: every job still waiting is answered; a running jog is stopped.
    std::vector<Pending> waiting;
    for (auto& q : queues_) {
        waiting.insert(waiting.end(), std::make_move_iterator(q.begin()), std::make_move_iterator(q.end()));
        q.clear();
    }
    const auto jogs = jogs_;
    jogs_.clear();
    const std::vector<int> moved = std::move(moved_);
    moved_.clear();
    lock.unlock();
    for (Pending& p : waiting) p.done(kShuttingDown);
    origin_ = "stop";
    for (const auto& entry : jogs) WriteStopJogging(port_, entry.first);
    // Nodes stay in this list after their move has ended, so they are stopped here too.
    for (const int node : moved) WriteStop(port_, node, 0);
    FlushTraffic();
}

// One transaction of the poll cycle. A cycle reads every watched node in turn; the first
// reading that fails ends that node's part of the cycle, so a silent drive costs one time-out.
void DriveQueue::PollStep() {
    if (!cursor_.active) {
        std::lock_guard lock(mutex_);
        cursor_ = PollCursor{};
        // The cycle works on its own copy of the nodes: a Watch or Unwatch during it counts from
        // the next cycle.
        for (const auto& entry : watched_) cursor_.nodes.push_back(entry.first);
        cursor_.active = !cursor_.nodes.empty();
        // Counted from the start of the cycle, so a cycle of 60 ms leaves 40 ms until the next.
        nextCycle_ = std::chrono::steady_clock::now() + kPollInterval;
        // The last page may have gone between PollDue and this lock.
        if (!cursor_.active) return;
        cursor_.state = NodeState{};
        cursor_.state.node = cursor_.nodes[0];
    }
    NodeState& s = cursor_.state;
    const int node = s.node;
    bool skipChannel1 = false;
    {
        std::lock_guard lock(mutex_);
        skipChannel1 = noChannel1_.contains(node);
    }
    bool failed = false;
    auto check = [&](int result, const char* call) {
        if (result != 1) {
            failed = true;
            s.error = ErrorText(call);
        }
    };
    // The order of the readings. kSteps must stay last: it is their number, 8, and ends the node's
    // part.
    enum { kStatus, kAlarm, kAlarm1, kPosition, kVelocity, kCurrent, kTemperature, kVoltage, kSteps };
    switch (cursor_.step) {
        case kStatus: check(ReadStatusCode(port_, node, &s.status), "ReadStatusCode"); break;
        case kAlarm: check(ReadAlarmCode(port_, node, &s.alarm), "ReadAlarmCode"); break;
        case kAlarm1:
            if (!skipChannel1) {
                // Drives without a second alarm code refuse it: then it is not asked again.
                if (ReadAlarmCodeWithChannel(port_, node, 1, &s.alarm1) == 1) {
                    s.alarm1Read = true;
                } else {
                    std::lock_guard lock(mutex_);
                    noChannel1_[node] = true;
                }
            }
            break;
        case kPosition: check(ReadImmediatePosition(port_, node, &s.position), "ReadImmediatePosition"); break;
        case kVelocity: check(ReadImmediateActualVelocity(port_, node, &s.velocity), "ReadImmediateActualVelocity"); break;
        case kCurrent: check(ReadImmediateActualCurrent(port_, node, &s.current), "ReadImmediateActualCurrent"); break;
        case kTemperature: check(ReadImmediateTemperature(port_, node, &s.temperature), "ReadImmediateTemperature"); break;
        case kVoltage: check(ReadImmediateVoltage(port_, node, &s.voltage), "ReadImmediateVoltage"); break;
    }
    ++cursor_.step;
    // After a failure the state still goes out, with ok false, the error, and zeros for what was
    // not read.
    if (failed || cursor_.step == kSteps) {
        s.ok = !failed;
        s.time = Now();
        if (onState_) onState_(s);
        cursor_.step = 0;
        if (++cursor_.node < cursor_.nodes.size()) {
            // s refers to cursor_.state, so this clears the slot and no reading carries over to
            // the next node.
            s = NodeState{};
            s.node = cursor_.nodes[cursor_.node];
        } else {
            cursor_.active = false;
        }
    }
}

void DriveQueue::Record(int port, bool sent, std::string_view bytes) {
    if (port != port_) return;
    // The sequence number is filled in under the lock, so that the numbers follow the order in
    // both lists.
    TrafficEntry entry{0, Now(), sent, std::string(bytes), origin_};
    std::lock_guard lock(trafficMutex_);
    entry.sequence = ++sequence_;
    recent_.push_back(entry);
    while (recent_.size() > kTrafficKept) recent_.pop_front();
    // Not trimmed like recent_: after 401 frames in one job recent_ holds 2 to 401, while the sink
    // still gets all of them.
    unsent_.push_back(std::move(entry));
}

void DriveQueue::FlushTraffic() {
    std::vector<TrafficEntry> batch;
    {
        std::lock_guard lock(trafficMutex_);
        // Swapped out so that the sink runs without the lock and may call RecentTraffic.
        batch.swap(unsent_);
    }
    if (!batch.empty() && onTraffic_) onTraffic_(std::move(batch));
}

std::vector<TrafficEntry> DriveQueue::RecentTraffic() const {
    std::lock_guard lock(trafficMutex_);
    return {recent_.begin(), recent_.end()};
}

void QUORV_CALL DriveQueue::OnTrace(void* context, int port, int direction, const char* bytes, int length) {
    auto* queue = static_cast<DriveQueue*>(context);
    const std::string_view view(bytes, length > 0 ? static_cast<std::size_t>(length) : 0);
    // The tap sees frames of every port; Record then drops those of other ports.
    if (queue->tap_) queue->tap_(port, direction, view);
    queue->Record(port, direction == 0, view);
}

}  // namespace quorvctl::web
