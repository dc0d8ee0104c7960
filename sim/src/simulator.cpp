// What the simulator does with the bytes of the line, whatever carries them: frames parsed and
// answered, answers held until they are due, and the public calls on the line and its log. The
// device itself is the platform's (simulator_posix.cpp, simulator_win32.cpp).
#include <algorithm>
#include <stdexcept>

#include "simulator_impl.h"

namespace quorv::sim {

using detail::Clock;

// Turns bytes read from the host into logged frames and timed answers, and lets other threads
// steer and inspect the simulated drives. On the server thread Take parses and logs frames and has
// the line answer them, Schedule files the answers by due time, and TakeDue moves due ones into
// output and stamps their frames. The parser, pending, output and the wire times belong to that
// thread and need no lock. The drives and the frame log are shared under mutex, while opening or
// closing the device is handed to the server thread through OnServer.
Clock::duration Simulator::Impl::PollTimeout(Clock::time_point now) const {
    Clock::duration timeout = Clock::duration::max();  // no limit
    if (!pending.empty()) {
        // Only the front counts, since pending is ordered by due time; an overdue answer gives
        // zero, not a negative wait.
        timeout = std::max(Clock::duration::zero(), pending.front().due - now);
        // An answer 13 ms away gives a sleep of 12.85 ms; the next call finds about 150 us left,
        // not above 300 us, and returns it whole for the short last sleep.
        if (line.options().wire && timeout > 2 * kWireLastSleep) timeout -= kWireLastSleep;
    }
    // During a back-off the POSIX server does not poll the device, so without this cap an empty
    // pending would let it sleep on with nothing to wake it.
    if (hangupUntil > now) {
        timeout = std::min<Clock::duration>(timeout, std::chrono::milliseconds(kHangupBackoffMs));
    }
    return timeout;
}

// Must not be called on the server thread, where a mismatch handler also runs: get() would wait
// for a task that only this same thread can run. The task is queued before Wake, so the woken
// server finds it.
void Simulator::Impl::OnServer(std::function<void()> task) {
    std::packaged_task<void()> packaged(std::move(task));
    std::future<void> done = packaged.get_future();
    {
        const std::lock_guard lock(taskMutex);
        tasks.push_back(std::move(packaged));
    }
    Wake();
    done.get();
}

// Each task runs with taskMutex released, so callers can queue more meanwhile. An exception from a
// task is kept in its future and raised in OnServer, not here.
void Simulator::Impl::RunTasks() {
    for (;;) {
        std::packaged_task<void()> task;
        {
            const std::lock_guard lock(taskMutex);
            if (tasks.empty()) return;
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        task();
    }
}

// Runs on the server thread, as it touches parser, pending and output without a lock. A
// half-received frame goes with the old parser, but the frame log stays; frames whose answers are
// dropped here get no further stamp.
void Simulator::Impl::ForgetLine() {
    plugged = false;
    parser = detail::FrameParser();
    pending.clear();
    output.clear();
    wireFreeAt = {};
    hangupUntil = {};
}

void Simulator::Impl::Take(std::string_view bytes, Clock::time_point now) {
    const auto got = static_cast<std::int64_t>(bytes.size());
    // With wire timing the bytes read now cross the wire once it is free, one byte time each.
    // A frame has arrived when its last byte has crossed; a frame begun in an earlier read is
    // counted from the start of this one.
    const bool wire = line.options().wire;
    const Clock::duration byteTime = wire ? ByteTime() : Clock::duration::zero();
    // Bytes read while earlier ones still occupy the wire queue behind them. At 9600 baud a byte
    // takes about 1.04 ms, so 8 bytes on a free wire keep it busy for about 8.3 ms, even if they
    // complete no frame.
    const Clock::time_point wireStart = std::max(wireFreeAt, now);
    if (wire) wireFreeAt = wireStart + byteTime * got;
    std::vector<detail::ReceivedFrame> received;
    parser.Feed(bytes, received);
    if (received.empty()) return;
    std::size_t crossed = 0;  // bytes of this read up to the end of the frame
    for (const detail::ReceivedFrame& frame : received) {
        // raw may hold bytes from an earlier read, so the sum is capped at this read's size: if 3
        // bytes came before and 5 now end an 8-byte frame, crossed is 5, not 8.
        crossed = std::min(bytes.size(), crossed + frame.raw.size());
        const Clock::time_point arrived =
            wire ? wireStart + byteTime * static_cast<std::int64_t>(crossed) : now;
        std::vector<detail::Chunk> chunks;
        std::vector<ReplayMismatch> mismatches;
        std::function<void(const ReplayMismatch&)> handler;
        std::uint64_t serial = 0;
        {
            // The log entry, its times and the serial number change under one lock, which keeps
            // frames and times parallel and serial - framesCleared a valid index.
            const std::lock_guard lock(mutex);
            frames.push_back(frame.raw);
            times.push_back(FrameTimes{arrived, {}});
            serial = framesSeen++;
            chunks = line.Handle(frame, now);
            if (detail::Replayer* replay = line.replayer()) {
                mismatches = replay->TakeFresh();
                handler = onMismatch;
            }
        }
        framesArrived.notify_all();
        // Called with mutex released, because TakeDue locks it again and it is not recursive.
        Schedule(std::move(chunks), arrived, byteTime, serial);
        // The handler copied under the lock is called outside it, so it may itself use public
        // calls that take mutex. It runs on the server thread, and later frames wait until it
        // returns.
        if (handler) {
            for (const ReplayMismatch& m : mismatches) handler(m);
        }
    }
}

void Simulator::Impl::Schedule(std::vector<detail::Chunk> chunks, Clock::time_point arrived,
                               Clock::duration byteTime, std::uint64_t serial) {
    const bool wire = line.options().wire;
    const auto turnaround = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(line.options().turnaroundMs));
    const auto add = [&](Clock::time_point due, std::string bytes) {
        // upper_bound puts a chunk behind those with the same due time, so equal times keep the
        // order in which they were added.
        const auto at =
            std::upper_bound(pending.begin(), pending.end(), due,
                             [](Clock::time_point t, const Pending& p) { return t < p.due; });
        pending.insert(at, Pending{due, std::move(bytes), serial});
    };
    for (detail::Chunk& chunk : chunks) {
        const Clock::time_point due = arrived + chunk.after;
        // These go out in one piece at their due time, without turnaround and without occupying
        // the wire. An empty chunk is queued too: it sends nothing, but TakeDue still stamps its
        // frame as answered.
        if (!wire || chunk.echo || chunk.bytes.empty()) {
            add(due, std::move(chunk.bytes));
            continue;
        }
        // The drive's bytes start after its turnaround, once the wire is free, and each reaches
        // the host as it has crossed, as a UART hands them over.
        const Clock::time_point start = std::max(due + turnaround, wireFreeAt);
        for (std::size_t i = 0; i < chunk.bytes.size(); ++i) {
            add(start + byteTime * static_cast<std::int64_t>(i + 1), std::string(1, chunk.bytes[i]));
        }
        wireFreeAt = start + byteTime * static_cast<std::int64_t>(chunk.bytes.size());
    }
    // What is already due leaves at once instead of waiting for the server's next round; the clock
    // is read afresh because handling the frame took time.
    TakeDue(Clock::now());
    Flush();
}

void Simulator::Impl::TakeDue(Clock::time_point now) {
    while (!pending.empty() && pending.front().due <= now) {
        // The limit is tested before appending, so output may pass it by one chunk. Beyond it a
        // chunk is dropped whole, yet its frame is still stamped.
        if (output.size() < kMaxPendingOutput) output += pending.front().bytes;
        {
            const std::lock_guard lock(mutex);
            const std::uint64_t serial = pending.front().frame;
            // A frame cleared from the log meanwhile has no entry to stamp; the first test also
            // keeps the unsigned subtraction from wrapping. After 5 cleared frames, serial 7 is
            // index 2.
            if (serial >= framesCleared && serial - framesCleared < times.size()) {
                // Each chunk overwrites the stamp, so a frame answered in several pieces ends with
                // the time of the last.
                times[static_cast<std::size_t>(serial - framesCleared)].answered = now;
            }
        }
        pending.pop_front();
    }
}

// The device is opened before the thread starts, so Serve finds it ready and a failure to open is
// thrown with no thread running.
Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(options)) {
    impl_->Open();
    impl_->thread = std::thread([impl = impl_.get()] { impl->Serve(); });
}

// stopping is set before Wake, so the woken server sees it at the top of its loop; the join comes
// before impl_ is destroyed, which the thread still uses.
Simulator::~Simulator() {
    impl_->stopping.store(true);
    impl_->Wake();
    impl_->thread.join();
}

// The reference leads to a string that a Replug assigns anew; copy it to keep the old path.
const std::string& Simulator::DevicePath() const {
    return impl_->devicePath;
}

void Simulator::Silence(int node, std::chrono::milliseconds duration) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.Silence(node, Clock::now() + duration);
}

// Returns once the server thread has closed the device; on an unplugged line it does nothing.
void Simulator::Unplug() {
    impl_->OnServer([impl = impl_.get()] {
        if (impl->plugged) impl->CloseLine();
    });
}

// What OpenLine throws is raised here through OnServer, and plugged then stays false.
void Simulator::Replug() {
    impl_->OnServer([impl = impl_.get()] {
        if (!impl->plugged) impl->OpenLine();
    });
}

bool Simulator::Plugged() const {
    return impl_->plugged;
}

const Options& Simulator::GetOptions() const {
    return impl_->line.options();
}

// Nodes count from 1, so node 1 reads the first entry of the default table.
char Simulator::AddressOf(int node) const {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.At(node);
    return kDefaultAddresses[static_cast<std::size_t>(node - 1)];
}

void Simulator::AddFault(const Fault& fault) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.AddFault(fault);
}

// Takes no lock of its own: the overload it ends in locks mutex, and a second lock by the same
// thread would block.
void Simulator::AddFault(std::string_view rule) {
    std::string error;
    const auto fault = ParseFault(rule, &error);
    if (!fault) throw std::invalid_argument("fault '" + std::string(rule) + "': " + error);
    AddFault(*fault);
}

void Simulator::ClearFaults() {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.ClearFaults();
}

std::vector<std::string> Simulator::ReceivedFrames() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->frames;
}

void Simulator::ClearReceivedFrames() {
    const std::lock_guard lock(impl_->mutex);
    // Must precede the clear, which zeroes the size. With 5 frames cleared, the next one has
    // serial 5 and index 0.
    impl_->framesCleared += impl_->frames.size();
    impl_->frames.clear();
    impl_->times.clear();
}

std::vector<FrameTimes> Simulator::ReceivedFrameTimes() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->times;
}

// Counts the frames now in the log, so a clear starts the count again. A count of 0 is met at
// once; false means the time ran out first.
bool Simulator::WaitForFrames(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->framesArrived.wait_for(lock, timeout,
                                         [&] { return impl_->frames.size() >= count; });
}

void Simulator::Replay(const Recording& recording, ReplayOptions options) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.Replay(recording, options);
}

void Simulator::OnReplayMismatch(std::function<void(const ReplayMismatch&)> handler) {
    const std::lock_guard lock(impl_->mutex);
    impl_->onMismatch = std::move(handler);
}

std::vector<ReplayMismatch> Simulator::ReplayMismatches() const {
    const std::lock_guard lock(impl_->mutex);
    const detail::Replayer* replay = impl_->line.replayer();
    return replay != nullptr ? replay->Mismatches() : std::vector<ReplayMismatch>{};
}

std::size_t Simulator::ReplayMatched() const {
    const std::lock_guard lock(impl_->mutex);
    const detail::Replayer* replay = impl_->line.replayer();
    return replay != nullptr ? replay->Matched() : 0;
}

std::size_t Simulator::ReplayRemaining() const {
    const std::lock_guard lock(impl_->mutex);
    const detail::Replayer* replay = impl_->line.replayer();
    return replay != nullptr ? replay->Remaining() : 0;
}

bool Simulator::ReplayStopped() const {
    const std::lock_guard lock(impl_->mutex);
    const detail::Replayer* replay = impl_->line.replayer();
    return replay != nullptr && replay->Stopped();
}

// Only the first two characters of key are passed on; a shorter key is passed whole.
std::string DriveValueText(std::string_view key, std::string_view valueText) {
    return detail::DriveReal(key.substr(0, 2), valueText);
}

void Simulator::SetValue(int node, std::string_view key, std::string_view valueText) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.At(node).Store(key, valueText);
}

void Simulator::ClearValue(int node, std::string_view key) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.At(node).Erase(key);
}

// Asks the drive as a query would. A raw reply gives its first character, any other the text after
// its first '=', so "XX=100" gives "100"; without '=' the whole text is returned.
std::string Simulator::Value(int node, std::string_view queryText) const {
    const std::lock_guard lock(impl_->mutex);
    const auto reply = impl_->line.At(node).Query(queryText, Clock::now());
    if (!reply) throw std::invalid_argument("'" + std::string(queryText) + "' is no query");
    if (reply->raw) return reply->text.substr(0, 1);
    const std::size_t equals = reply->text.find('=');
    return equals == std::string::npos ? reply->text : reply->text.substr(equals + 1);
}

void Simulator::SetModelNumber(int node, std::uint8_t model) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.At(node).model = model;
}

void Simulator::SetRevision(int node, std::string_view revision) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.At(node).revision = revision;
}

void Simulator::SetModel(int node, std::string_view name) {
    const detail::ModelProfile* profile = detail::FindModel(name);
    const std::lock_guard lock(impl_->mutex);
    impl_->line.At(node).SetModel(profile);
}

std::vector<std::string> Simulator::ModelNames() { return detail::ModelNames(); }

void Simulator::SaveParameters(int node) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.At(node).SaveParameters();
}

void Simulator::PowerCycle(int node) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.At(node).PowerCycle();
}

bool Simulator::Hung(int node) const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->line.At(node).hung;
}

// Replaces the whole mask rather than adding to it: 5 sets bits 0 and 2 and clears the rest. Index
// 1 holds the expansion inputs, index 0 the main ones.
void Simulator::SetInputs(int node, std::uint32_t mask, bool expansion) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.At(node).inputs[expansion ? 1 : 0] = mask;
}

void Simulator::SetOutputs(int node, std::uint32_t mask, bool expansion) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.At(node).outputs[expansion ? 1 : 0] = mask;
}

std::uint32_t Simulator::Outputs(int node, bool expansion) const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->line.At(node).outputs[expansion ? 1 : 0];
}

void Simulator::SetAlarm(int node, std::uint32_t alarmCode) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.At(node).alarm = alarmCode;
}

void Simulator::SetEnabled(int node, bool enabled) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.At(node).enabled = enabled;
}

std::uint32_t Simulator::StatusCode(int node) const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->line.At(node).StatusCode(Clock::now());
}

std::int64_t Simulator::Position(int node) const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->line.At(node).Position(Clock::now());
}

void Simulator::SetPosition(int node, std::int64_t position) {
    const std::lock_guard lock(impl_->mutex);
    impl_->line.At(node).SetPosition(position, Clock::now());
}

bool Simulator::IsMoving(int node) const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->line.At(node).Moving(Clock::now());
}

// Takes the lock anew for each look and sleeps without it, so the server can go on answering.
// Motion is tested before the deadline, so a zero timeout still gets one look.
bool Simulator::WaitForStop(int node, std::chrono::milliseconds timeout) const {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        Clock::time_point wakeAt;
        {
            const std::lock_guard lock(impl_->mutex);
            const detail::Drive& drive = impl_->line.At(node);
            const Clock::time_point now = Clock::now();
            if (!drive.Moving(now)) return true;
            // A jog has no end of its own: look again now and then.
            wakeAt = drive.MotionEnd().value_or(now + std::chrono::milliseconds(5));
        }
        if (Clock::now() >= deadline) return false;
        // A move ending in 40 ms under a 100 ms timeout sleeps 40 ms and is looked at again, which
        // also catches a move begun meanwhile.
        std::this_thread::sleep_until(std::min(wakeAt, deadline));
    }
}

}  // namespace quorv::sim
