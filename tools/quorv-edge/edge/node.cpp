#include "node.h"

#include <QuorvLib.h>
#include <quorv/sim.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "base/arguments.h"
#include "base/status_bits.h"

namespace quorvedge {

using Clock = std::chrono::steady_clock;
using sparkplug::DataType;
using sparkplug::Metric;
using sparkplug::Payload;
using sparkplug::Value;

namespace {

// Messages the link hands over that the edge has not taken yet; past this many (a flood of
// commands faster than the lines can carry out) new ones are dropped and counted. At most
// 64 KiB each (mqtt::Link::kMaxMessage): 16 MiB at the very most.
constexpr std::size_t kMaxEvents = 256;
// Commands waiting for the line; past this many a command is refused.
constexpr std::size_t kMaxCommands = 64;
// The metrics of one DDATA of kept values.
constexpr std::size_t kKeptPerMessage = 100;

std::string Describe(const Value& v) {
    if (std::holds_alternative<std::monostate>(v)) return "null";
    if (const bool* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
    if (const std::int64_t* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (const double* d = std::get_if<double>(&v)) {
        char text[32];
        const auto [end, ec] = std::to_chars(text, text + sizeof text, *d);
        return ec == std::errc() ? std::string(text, end) : std::string("?");
    }
    return "'" + std::get<std::string>(v) + "'";
}

// The calling thread's last failure, as "code 102 (Drive did not respond.)".
std::string LastFailure() {
    ErrorInfo info{};
    GetThreadErrorInfo(&info);
    std::string text = "code " + std::to_string(info.code);
    if (info.message && *info.message) text += " (" + std::string(info.message) + ")";
    FreeBuffer(info.command);
    FreeBuffer(info.message);
    return text;
}

// The code of the calling thread's last failure.
int LastCode() {
    ErrorInfo info{};
    GetThreadErrorInfo(&info);
    FreeBuffer(info.command);
    FreeBuffer(info.message);
    return info.code;
}

Value FromCatalogue(const quorvctl::Parameter& p, const quorvctl::Value& v) {
    switch (p.kind) {
        case quorvctl::ValueKind::Real: return std::get<double>(v);
        case quorvctl::ValueKind::Flag: return std::get<std::int64_t>(v) != 0;
        case quorvctl::ValueKind::Int:
        case quorvctl::ValueKind::Byte: return std::get<std::int64_t>(v);
        default: return quorvctl::FormatValue(v);
    }
}

// A host's value as the text that a parameter write of the page or of quorvctl set takes.
std::optional<std::string> ValueText(const Value& v) {
    if (const bool* b = std::get_if<bool>(&v)) return std::string(*b ? "1" : "0");
    if (const std::int64_t* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (const double* d = std::get_if<double>(&v)) {
        if (!std::isfinite(*d)) return std::nullopt;
        char text[32];
        const auto [end, ec] = std::to_chars(text, text + sizeof text, *d);
        if (ec != std::errc()) return std::nullopt;
        return std::string(text, end);
    }
    if (const std::string* s = std::get_if<std::string>(&v)) return *s;
    return std::nullopt;
}

}  // namespace

struct Edge::Line {
    const LineConfig* config = nullptr;
    int port = 0;
    std::unique_ptr<quorv::sim::Simulator> simulator;
    bool open = false;
    Clock::time_point nextSweep{};
};

struct Edge::Drive {
    std::size_t index = 0;
    int port = 0;
    int node = 0;
    std::string id;
    bool alive = false;  // answered its birth read and has not fallen silent since
    int failures = 0;    // failed polls in a row
    Clock::time_point nextReadings{}, nextProbe{}, nextCounters{}, nextParameters{};
    std::map<std::string, Value> last;  // what the host was last told (or the birth read found)
    std::vector<Metric> pending;        // changes not yet published or kept
    std::uint64_t refused = 0;
};

struct Edge::Event {
    enum Kind { Connected, Disconnected, Message, StopDone } kind = Message;
    std::uint64_t bdSeq = 0;
    std::string topic;
    std::string payload;      // a message's; StopDone: the failure
    bool stopTaken = false;   // Message: its STOP went to the STOP thread
    std::size_t drive = 0;    // StopDone
    bool ok = false;          // StopDone
};

struct Edge::Command {
    enum class Kind { Stop, Enable, Disable, AlarmReset, Write } kind = Kind::Stop;
    std::size_t drive = 0;
    std::string label;  // "Parameters/VE=2.5", "Command/Stop"
    quorvctl::ParameterRef parameter;
    quorvctl::Value value;
};

struct Edge::Kept {
    std::size_t drive = 0;
    Metric metric;
};

Edge::Edge(Config config, Log log, std::string version)
    : config_(std::move(config)), log_(std::move(log)), version_(std::move(version)) {
    rows_ = DriveMetrics(config_);
}

// Run has ended (or never got to its end: an exception left it): the link goes, and an edge
// that may command the drives leaves none moving behind it.
Edge::~Edge() {
    if (link_) link_->Stop();
    StopDrives();
    CloseLines();
}

void Edge::StopDrives() {
    if (!config_.commands.Any()) return;  // read only: nothing but queries goes to the drives
    for (auto& d : drives_) {
        for (const auto& line : lines_) {
            if (line->port == d->port && line->open) WriteStop(d->port, d->node, 0);
        }
    }
}

void Edge::Stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    wake_.notify_all();
}

std::string Edge::Topic(const std::string& type, const std::string& device) const {
    std::string t = "spBv1.0/" + config_.group + "/" + type + "/" + config_.edgeNode;
    if (!device.empty()) t += "/" + device;
    return t;
}

// ---- The lines -----------------------------------------------------------------------------

bool Edge::OpenLines() {
    for (std::size_t i = 0; i < config_.lines.size(); ++i) {
        const LineConfig& lc = config_.lines[i];
        auto line = std::make_unique<Line>();
        line->config = &lc;
        line->port = static_cast<int>(i) + 1;
        std::string device = lc.device;
        if (lc.simDrives) {
            quorv::sim::Options options;
            options.drives = lc.simDrives;
            line->simulator = std::make_unique<quorv::sim::Simulator>(options);
            device = line->simulator->DevicePath();
        }
        SetPortDevicePath(line->port, device.c_str());
        if (Open(line->port, lc.baud) != 1) {
            char* tried = nullptr;
            char* reason = nullptr;
            GetOpenFailure(&tried, &reason);
            log_("line " + lc.name + ": cannot open " + device + ": " + (reason ? reason : "?"));
            FreeBuffer(tried);
            FreeBuffer(reason);
            lines_.push_back(std::move(line));
            return false;
        }
        line->open = true;
        // A late reply of another node is never taken for the polled node's.
        SetStrictAddressing(line->port, 1);
        if (lc.timeoutMs) SetExecuteTimeOut(line->port, lc.timeoutMs);
        SetReadRetries(line->port, config_.retries);
        // A drive that stops answering costs the line one time-out per probe, not one per poll.
        SetNodeQuarantine(line->port, config_.silentAfter, config_.probeMs);
        // A cable pulled and put back, a serial server restarted: the port opens its device again
        // by itself, and the drives are born again once they answer.
        SetAutoReopen(line->port, 1);
        log_("line " + lc.name + ": " + (lc.simDrives ? "simulated, " + device : device) + " at " +
             std::to_string(lc.baud) + " baud, " + std::to_string(lc.nodes.size()) + " drives");
        for (int node : lc.nodes) {
            auto d = std::make_unique<Drive>();
            d->index = drives_.size();
            d->port = line->port;
            d->node = node;
            d->id = config_.lines.size() == 1 ? "drive" + std::to_string(node)
                                              : lc.name + "-drive" + std::to_string(node);
            drives_.push_back(std::move(d));
        }
        lines_.push_back(std::move(line));
    }
    return true;
}

void Edge::CloseLines() {
    for (auto& line : lines_) {
        if (line->open) Close(line->port);
        line->open = false;
        line->simulator.reset();
    }
}

// ---- Reading the drives --------------------------------------------------------------------

void Edge::Note(Drive& d, const std::string& name, Value v, std::uint64_t ts) {
    auto it = d.last.find(name);
    if (it != d.last.end()) {
        const double* now = std::get_if<double>(&v);
        const double* was = std::get_if<double>(&it->second);
        double deadband = 0;
        for (const MetricRow& s : rows_) {
            if (s.name == name) deadband = s.deadband;
        }
        if (now && was) {
            if (std::fabs(*now - *was) <= deadband && !(deadband == 0 && *now != *was)) return;
        } else if (deadband > 0 && std::holds_alternative<std::int64_t>(v) &&
                   std::holds_alternative<std::int64_t>(it->second)) {
            const auto delta = std::get<std::int64_t>(v) - std::get<std::int64_t>(it->second);
            if (static_cast<double>(std::llabs(delta)) <= deadband) return;
        } else if (it->second == v) {
            return;
        }
    }
    d.last[name] = v;
    const auto row = std::find_if(rows_.begin(), rows_.end(), [&](const MetricRow& s) { return s.name == name; });
    d.pending.push_back({name, row == rows_.end() ? DataType::String : row->type, std::move(v), ts, false});
}

void Edge::Failed(Drive& d, const std::string& what) {
    ++d.failures;
    // The library sets a node aside after silent_after time-outs in a row (SetNodeQuarantine);
    // other failures (wrong replies, refusals of a query) count here.
    const bool quarantined = IsNodeQuarantined(d.port, d.node) == 1;
    if (d.alive && (quarantined || d.failures >= config_.silentAfter)) {
        d.alive = false;
        d.pending.clear();
        log_(d.id + ": silent (" + what + " failed " + std::to_string(d.failures) + " times" +
             (quarantined ? ", quarantined" : "") + "): DDEATH");
        if (Online()) Publish("DDEATH", d.id, Payload{});
    }
    // A quarantined node's calls fail at once without a frame, except the library's probe once
    // every probe_ms: asking more often than that costs nothing and finds it sooner.
    if (!d.alive) d.nextProbe = Clock::now() + std::chrono::milliseconds(std::max(50, config_.probeMs / 8));
}

void Edge::Status(Drive& d, int status, int alarm, std::uint64_t ts) {
    d.failures = 0;
    for (const MetricRow& s : rows_) {
        switch (s.source) {
            case Source::StatusCode: Note(d, s.name, std::int64_t{status}, ts); break;
            case Source::AlarmCode: Note(d, s.name, std::int64_t{alarm}, ts); break;
            case Source::StatusBit: Note(d, s.name, quorvctl::IsSet(static_cast<std::uint32_t>(status), s.bit), ts); break;
            case Source::AlarmBit: Note(d, s.name, quorvctl::IsSet(static_cast<std::uint32_t>(alarm), s.bit), ts); break;
            default: break;
        }
    }
}

bool Edge::PollFast(Drive& d) {
    int status = 0;
    int alarm = 0;
    if (ReadStatusCode(d.port, d.node, &status) != 1) return Failed(d, "the status query (" + LastFailure() + ")"), false;
    if (ReadAlarmCode(d.port, d.node, &alarm) != 1) return Failed(d, "the alarm query (" + LastFailure() + ")"), false;
    Status(d, status, alarm, sparkplug::NowMs());
    return true;
}

// The status and alarm codes of every drive of the line that answers, one QueryNodes each: a
// STOP (on its own thread) waits for at most one node's transaction of it.
void Edge::Sweep(Line& line) {
    line.nextSweep = Clock::now() + std::chrono::milliseconds(config_.statusMs);
    std::vector<Drive*> drives;
    std::vector<int> nodes;
    for (auto& d : drives_) {
        if (d->port == line.port && d->alive) {
            drives.push_back(d.get());
            nodes.push_back(d->node);
        }
    }
    if (nodes.empty()) return;
    const int count = static_cast<int>(nodes.size());
    std::vector<QuorvNodeReply> status(nodes.size()), alarm(nodes.size());
    QueryNodes(line.port, nodes.data(), count, "SC", status.data());
    QueryNodes(line.port, nodes.data(), count, "AL", alarm.data());
    const std::uint64_t ts = sparkplug::NowMs();
    for (std::size_t i = 0; i < drives.size(); ++i) {
        Drive& d = *drives[i];
        const QuorvNodeReply& sc = status[i];
        const QuorvNodeReply& al = alarm[i];
        int codes[2] = {0, 0};
        bool ok = sc.code == 0 && al.code == 0;
        for (int k = 0; ok && k < 2; ++k) {
            const char* text = (k == 0 ? sc : al).value;
            const char* end = text + std::strlen(text);
            const auto [stop, ec] = std::from_chars(text, end, codes[k], 16);
            ok = ec == std::errc() && stop == end && end != text;
        }
        if (ok) {
            Status(d, codes[0], codes[1], ts);
        } else {
            Failed(d, "the status sweep (SC code " + std::to_string(sc.code) + ", AL code " +
                          std::to_string(al.code) + ")");
        }
        Flush(d);
    }
}

// Reads every metric of the drive that comes from a catalogue entry of the given source (a
// reading, a reported parameter), one transaction each; false at the first that fails.
bool Edge::ReadRows(Drive& d, Source source) {
    for (const MetricRow& s : rows_) {
        if (s.source != source) continue;
        quorvctl::Value v;
        if (s.parameter->read(d.port, d.node, 0, v) != 1) {
            return Failed(d, std::string(s.parameter->readName) + " (" + LastFailure() + ")"), false;
        }
        d.failures = 0;
        Note(d, s.name, FromCatalogue(*s.parameter, v), sparkplug::NowMs());
    }
    return true;
}

bool Edge::PollReadings(Drive& d) {
    d.nextReadings = Clock::now() + std::chrono::milliseconds(config_.readingsMs);
    // The channel 1 alarm code: a drive without the channel refuses the query with its own
    // code, which is no failure of the drive (its metrics are then null).
    int alarm1 = 0;
    const std::uint64_t ts = sparkplug::NowMs();
    if (ReadAlarmCodeWithChannel(d.port, d.node, 1, &alarm1) == 1) {
        for (const MetricRow& s : rows_) {
            if (s.source == Source::Alarm1Code) Note(d, s.name, std::int64_t{alarm1}, ts);
            if (s.source == Source::Alarm1Bit) Note(d, s.name, quorvctl::IsSet(static_cast<std::uint32_t>(alarm1), s.bit), ts);
        }
    } else if (const int code = LastCode(); code >= 1 && code <= 13) {
        for (const MetricRow& s : rows_) {
            if (s.source == Source::Alarm1Code || s.source == Source::Alarm1Bit) Note(d, s.name, Value{}, ts);
        }
    } else {
        return Failed(d, "the channel 1 alarm query (" + LastFailure() + ")"), false;
    }
    return ReadRows(d, Source::Reading);
}

// The line's counters of the node: kept by the library, no frame is sent for them.
void Edge::PollCounters(Drive& d) {
    d.nextCounters = Clock::now() + std::chrono::milliseconds(config_.countersMs);
    QuorvNodeCounters c{};
    if (GetNodeCounters(d.port, d.node, &c) != 1) return;
    const std::uint64_t ts = sparkplug::NowMs();
    for (const MetricRow& s : rows_) {
        if (s.source == Source::Counter) Note(d, s.name, s.counter(c), ts);
    }
}

// The reported parameters, at birth, after a write, and every parameters_ms for a change made
// by another program (quorvctl, the commissioning page, a terminal).
bool Edge::PollParameters(Drive& d) {
    d.nextParameters = Clock::now() + std::chrono::milliseconds(config_.parametersMs);
    return ReadRows(d, Source::Parameter);
}

bool Edge::BirthRead(Drive& d) {
    d.last.clear();
    d.pending.clear();
    if (!PollFast(d) || !PollReadings(d)) return false;
    const std::uint64_t ts = sparkplug::NowMs();
    unsigned char model = 0;
    if (ReadModelNumber(d.port, d.node, &model) != 1) return Failed(d, "the model number (" + LastFailure() + ")"), false;
    Note(d, "Identity/Model", std::int64_t{model}, ts);
    char* revision = nullptr;
    const int ok = ReadModelRevision(d.port, d.node, &revision);
    const std::string text = revision ? revision : "";
    FreeBuffer(revision);
    if (ok != 1) return Failed(d, "the revision (" + LastFailure() + ")"), false;
    Note(d, "Identity/Revision", text, ts);
    if (!PollParameters(d)) return false;
    PollCounters(d);
    for (const MetricRow& s : rows_) {
        if (s.source == Source::Command) d.last[s.name] = false;
    }
    d.last["Command/Result"] = std::string();
    d.last["Command/Refused"] = static_cast<std::int64_t>(d.refused);
    d.pending.clear();
    d.failures = 0;
    d.alive = true;
    return true;
}

// One poll that is due (the first due of the lines' sweeps and the drives' polls); false when
// none is due.
bool Edge::PollStep() {
    const Clock::time_point now = Clock::now();
    for (auto& line : lines_) {
        if (line->open && line->nextSweep <= now) {
            Sweep(*line);
            return true;
        }
    }
    Drive* due = nullptr;
    Clock::time_point when = Clock::time_point::max();
    for (auto& d : drives_) {
        const Clock::time_point t =
            d->alive ? std::min({d->nextReadings, d->nextCounters, d->nextParameters}) : d->nextProbe;
        if (t <= now && t < when) {
            due = d.get();
            when = t;
        }
    }
    if (!due) return false;
    Drive& d = *due;
    if (!d.alive) {
        if (BirthRead(d)) {
            log_(d.id + ": answers: DBIRTH");
            if (Online()) PublishBirth(d);
        }
        return true;
    }
    if (d.nextReadings <= now) {
        PollReadings(d);
    } else if (d.nextCounters <= now) {
        PollCounters(d);
    } else {
        PollParameters(d);
    }
    Flush(d);
    return true;
}

Clock::time_point Edge::NextDue() const {
    Clock::time_point when = Clock::time_point::max();
    for (const auto& line : lines_) {
        if (line->open) when = std::min(when, line->nextSweep);
    }
    for (const auto& d : drives_) {
        when = std::min(when, d->alive ? std::min({d->nextReadings, d->nextCounters, d->nextParameters})
                                       : d->nextProbe);
    }
    return when;
}

// ---- Publishing ----------------------------------------------------------------------------

bool Edge::Online() const { return connected_ && born_ && (config_.primaryHost.empty() || hostOnline_); }

bool Edge::Publish(const std::string& type, const std::string& device, Payload p) {
    if (p.timestamp == 0) p.timestamp = sparkplug::NowMs();
    if (type == "NBIRTH") {
        seq_ = 0;
    } else {
        seq_ = (seq_ + 1) % 256;
    }
    p.seq = seq_;
    return link_->Publish(Topic(type, device), sparkplug::Encode(p), 0, false);
}

void Edge::PublishBirth(Drive& d) {
    Payload p;
    const std::uint64_t ts = sparkplug::NowMs();
    for (const MetricRow& s : rows_) {
        auto it = d.last.find(s.name);
        p.metrics.push_back({s.name, s.type, it == d.last.end() ? Value{} : it->second, ts, false});
    }
    Publish("DBIRTH", d.id, std::move(p));
}

void Edge::Flush(Drive& d) {
    if (d.pending.empty()) return;
    std::vector<Metric> metrics = std::move(d.pending);
    d.pending.clear();
    if (Online()) {
        Payload p;
        p.metrics = metrics;
        if (Publish("DDATA", d.id, std::move(p))) return;
    }
    Keep(d.index, std::move(metrics));
}

void Edge::Keep(std::size_t drive, std::vector<Metric> metrics) {
    for (Metric& m : metrics) {
        m.historical = true;
        store_.push_back({drive, std::move(m)});
    }
    // The oldest values go first: what the host gets afterwards is the latest stretch.
    while (store_.size() > config_.storeLimit) {
        store_.pop_front();
        ++dropped_;
    }
}

void Edge::Deliver() {
    std::size_t delivered = 0;
    while (!store_.empty() && Online()) {
        const std::size_t drive = store_.front().drive;
        Payload p;
        while (!store_.empty() && store_.front().drive == drive && p.metrics.size() < kKeptPerMessage) {
            p.metrics.push_back(std::move(store_.front().metric));
            store_.pop_front();
        }
        Drive& d = *drives_[drive];
        if (!d.alive) {
            // No DBIRTH of this connection names the drive, so a host would refuse its data.
            dropped_ += p.metrics.size();
            continue;
        }
        const std::size_t count = p.metrics.size();
        const std::vector<Metric> metrics = p.metrics;
        if (!Publish("DDATA", d.id, std::move(p))) {
            // The connection went meanwhile: the values go back to the front of the store, in
            // their order, for the next births.
            for (auto it = metrics.rbegin(); it != metrics.rend(); ++it) store_.push_front({drive, *it});
            break;
        }
        delivered += count;
    }
    if (delivered) log_("store: " + std::to_string(delivered) + " kept values delivered as historical");
}

Payload Edge::NodeDeath(std::uint64_t bdSeq) const {
    Payload p;
    p.timestamp = sparkplug::NowMs();
    p.metrics.push_back({"bdSeq", DataType::UInt64, static_cast<std::int64_t>(bdSeq), 0, false});
    return p;
}

std::string Edge::LinesText() const {
    std::string text;
    for (const LineConfig& l : config_.lines) {
        if (!text.empty()) text += "; ";
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "text" + std::string&&.
        text += l.name;
        text += ": ";
        if (l.simDrives) {
            text += "sim:";
            text += std::to_string(l.simDrives);
        } else {
            text += l.device;
        }
        text += " nodes";
        for (int n : l.nodes) {
            text += ' ';
            text += std::to_string(n);
        }
    }
    return text;
}

void Edge::Births() {
    Payload p;
    const std::uint64_t ts = sparkplug::NowMs();
    char* libraryVersion = nullptr;
    GetLibraryVersion(&libraryVersion);
    const std::string library = libraryVersion ? libraryVersion : "";
    FreeBuffer(libraryVersion);
    const Value values[] = {
        static_cast<std::int64_t>(bdSeq_), false, false, version_, library, LinesText(),
        !config_.commands.Any(), static_cast<std::int64_t>(store_.size()), static_cast<std::int64_t>(dropped_),
        static_cast<std::int64_t>(badMessages_)};
    const std::vector<MetricRow> node = NodeMetrics();
    for (std::size_t i = 0; i < node.size(); ++i) p.metrics.push_back({node[i].name, node[i].type, values[i], ts, false});
    Publish("NBIRTH", {}, std::move(p));
    reportedKept_ = store_.size();
    reportedDropped_ = dropped_;
    reportedBad_ = badMessages_;
    born_ = true;
    std::size_t born = 0;
    for (auto& d : drives_) {
        if (!d->alive) continue;
        d->pending.clear();
        PublishBirth(*d);
        ++born;
    }
    log_("births: NBIRTH (bdSeq " + std::to_string(bdSeq_) + ") and " + std::to_string(born) + " DBIRTH");
    Deliver();
    NodeData();
}

void Edge::NodeData() {
    if (!Online()) return;
    const std::uint64_t ts = sparkplug::NowMs();
    Payload p;
    if (store_.size() != reportedKept_) {
        p.metrics.push_back({"Store/Kept", DataType::UInt64, static_cast<std::int64_t>(store_.size()), ts, false});
    }
    if (dropped_ != reportedDropped_) {
        p.metrics.push_back({"Store/Dropped", DataType::UInt64, static_cast<std::int64_t>(dropped_), ts, false});
    }
    if (badMessages_ != reportedBad_) {
        p.metrics.push_back({"Edge/Bad Messages", DataType::UInt64, static_cast<std::int64_t>(badMessages_), ts, false});
    }
    if (p.metrics.empty()) return;
    reportedKept_ = store_.size();
    reportedDropped_ = dropped_;
    reportedBad_ = badMessages_;
    Publish("NDATA", {}, std::move(p));
}

// ---- What arrives --------------------------------------------------------------------------

void Edge::OnEvent(Event& e) {
    switch (e.kind) {
        case Event::Connected:
            connected_ = true;
            born_ = false;
            hostOnline_ = false;
            bdSeq_ = e.bdSeq;
            if (config_.primaryHost.empty()) {
                Births();
            } else {
                log_("waiting for the primary host " + config_.primaryHost + " (STATE online)");
            }
            break;
        case Event::Disconnected:
            connected_ = false;
            born_ = false;
            break;
        case Event::StopDone: {
            Drive& d = *drives_[e.drive];
            Answer(d, e.ok, "Command/Stop=true", e.payload);
            Flush(d);
            break;
        }
        case Event::Message:
            if (e.topic == Topic("NCMD")) {
                OnNodeCommand(e.payload);
            } else if (const std::string prefix = Topic("DCMD") + "/"; e.topic.rfind(prefix, 0) == 0) {
                OnCommand(e.topic.substr(prefix.size()), e.payload, e.stopTaken);
            } else if (!config_.primaryHost.empty() && e.topic == "spBv1.0/STATE/" + config_.primaryHost) {
                OnState(e.payload);
            }
            break;
    }
}

void Edge::OnState(std::string_view payload) {
    // {"online": true, "timestamp": ...}; the plain ONLINE/OFFLINE of older hosts too.
    std::optional<bool> online;
    const std::size_t key = payload.find("\"online\"");
    if (key != std::string_view::npos) {
        std::size_t at = payload.find(':', key);
        if (at != std::string_view::npos) {
            at = payload.find_first_not_of(" \t\r\n", at + 1);
            if (at != std::string_view::npos && payload.substr(at, 4) == "true") online = true;
            if (at != std::string_view::npos && payload.substr(at, 5) == "false") online = false;
        }
    } else if (payload == "ONLINE") {
        online = true;
    } else if (payload == "OFFLINE") {
        online = false;
    }
    if (!online) {
        ++badMessages_;
        log_("STATE of " + config_.primaryHost + ": not understood, ignored");
        return;
    }
    if (*online == hostOnline_) return;
    hostOnline_ = *online;
    log_("primary host " + config_.primaryHost + (*online ? " online" : " offline: keeping data"));
    if (*online && connected_) {
        Births();
    } else if (!*online) {
        born_ = false;
    }
}

void Edge::OnNodeCommand(std::string_view payload) {
    std::string why;
    const auto p = sparkplug::Decode(payload, &why);
    if (!p) {
        ++badMessages_;
        log_("NCMD refused: " + why);
        NodeData();
        return;
    }
    for (const Metric& m : p->metrics) {
        const bool yes = std::holds_alternative<bool>(m.value) && std::get<bool>(m.value);
        if (m.name == "Node Control/Rebirth" && yes) {
            log_("NCMD: rebirth");
            if (connected_ && (config_.primaryHost.empty() || hostOnline_)) Births();
        } else if (m.name == "Node Control/Next Server" && yes) {
            log_("NCMD: next server: NDEATH (bdSeq " + std::to_string(bdSeq_) + ")");
            // A clean disconnect sends no will: the host is told here.
            link_->NextServer(mqtt::Will{Topic("NDEATH"), sparkplug::Encode(NodeDeath(bdSeq_)), 1, false});
        } else {
            ++badMessages_;
            log_("NCMD: " + m.name + " = " + Describe(m.value) + " refused (no such node command)");
        }
    }
    NodeData();
}

void Edge::Refuse(Drive* d, const std::string& why) {
    const Clock::time_point now = Clock::now();
    if (now - logWindow_ > std::chrono::seconds(10)) {
        if (unlogged_) log_("(" + std::to_string(unlogged_) + " more refusals not logged)");
        logWindow_ = now;
        logged_ = 0;
        unlogged_ = 0;
    }
    if (logged_ < 20) {
        ++logged_;
        log_("DCMD " + (d ? d->id : std::string("?")) + ": " + why);
    } else {
        ++unlogged_;
    }
    if (!d) return;
    ++d->refused;
    d->pending.push_back({"Command/Result", DataType::String, "refused: " + why, sparkplug::NowMs(), false});
    d->pending.push_back({"Command/Refused", DataType::UInt64, static_cast<std::int64_t>(d->refused),
                          sparkplug::NowMs(), false});
    d->last["Command/Refused"] = static_cast<std::int64_t>(d->refused);
}

void Edge::OnCommand(const std::string& deviceId, std::string_view payload, bool stopTaken) {
    Drive* d = nullptr;
    for (auto& drive : drives_) {
        if (drive->id == deviceId) d = drive.get();
    }
    if (!d) {
        ++badMessages_;
        Refuse(nullptr, "no drive " + deviceId + " on this edge");
        NodeData();
        return;
    }
    std::string why;
    const auto p = sparkplug::Decode(payload, &why);
    if (!p) {
        ++badMessages_;
        Refuse(d, "malformed payload: " + why);
        Flush(*d);
        NodeData();
        return;
    }
    const Commands& allowed = config_.commands;
    for (const Metric& m : p->metrics) {
        Command c;
        c.drive = d->index;
        c.label = m.name + "=" + Describe(m.value);
        bool permitted = false;
        bool known = true;
        if (m.name == "Command/Stop") {
            c.kind = Command::Kind::Stop;
            permitted = allowed.stop;
        } else if (m.name == "Command/Enable") {
            c.kind = Command::Kind::Enable;
            permitted = allowed.enable;
        } else if (m.name == "Command/Disable") {
            c.kind = Command::Kind::Disable;
            permitted = allowed.disable;
        } else if (m.name == "Command/Alarm Reset") {
            c.kind = Command::Kind::AlarmReset;
            permitted = allowed.alarmReset;
        } else if (m.name.rfind("Parameters/", 0) == 0) {
            c.kind = Command::Kind::Write;
            const std::string mn = m.name.substr(11);
            permitted = allowed.writes.count(mn) != 0;
            known = std::find(config_.parameters.begin(), config_.parameters.end(), mn) != config_.parameters.end();
        } else {
            known = false;
        }
        if (!known) {
            Refuse(d, c.label + ": no such metric to write");
            continue;
        }
        if (!permitted) {
            Refuse(d, c.label + ": not allowed" + (allowed.Any() ? "" : " (the edge is read-only)"));
            continue;
        }
        if (c.kind == Command::Kind::Write) {
            const auto text = ValueText(m.value);
            if (!text) {
                Refuse(d, c.label + ": no value");
                continue;
            }
            try {
                c.parameter = quorvctl::FindParameter(m.name.substr(11), "edge");
                c.value = quorvctl::ParseValue(c.parameter, *text, "edge");
            } catch (const quorvctl::UsageError& e) {
                Refuse(d, c.label + ": " + e.what());
                continue;
            }
        } else if (!(std::holds_alternative<bool>(m.value) && std::get<bool>(m.value))) {
            Refuse(d, c.label + ": a command is the Boolean true");
            continue;
        }
        if (c.kind == Command::Kind::Stop && stopTaken) {
            stopTaken = false;  // on its way to the drive already (the STOP thread)
            continue;
        }
        if (commands_.size() >= kMaxCommands) {
            Refuse(d, c.label + ": " + std::to_string(kMaxCommands) + " commands are waiting already");
            continue;
        }
        if (c.kind == Command::Kind::Stop) {
            // Ahead of every other command waiting (and so of every poll).
            const auto firstOther = std::find_if(commands_.begin(), commands_.end(),
                                                 [](const Command& q) { return q.kind != Command::Kind::Stop; });
            commands_.insert(firstOther, std::move(c));
        } else {
            commands_.push_back(std::move(c));
        }
    }
    Flush(*d);
}

// ---- Commands ------------------------------------------------------------------------------

// What became of a command, for the log and the drive's next DDATA.
void Edge::Answer(Drive& d, bool ok, const std::string& label, const std::string& failure) {
    const std::uint64_t ts = sparkplug::NowMs();
    const std::string result = ok ? "applied: " + label : "failed: " + label + ": " + failure;
    log_("DCMD " + d.id + ": " + result);
    if (!ok) {
        ++d.refused;
        d.pending.push_back({"Command/Refused", DataType::UInt64, static_cast<std::int64_t>(d.refused), ts, false});
        d.last["Command/Refused"] = static_cast<std::int64_t>(d.refused);
    }
    d.pending.push_back({"Command/Result", DataType::String, result, ts, false});
}

void Edge::Execute(Command& c) {
    Drive& d = *drives_[c.drive];
    int ok = 0;
    switch (c.kind) {
        case Command::Kind::Stop: ok = WriteStop(d.port, d.node, 0); break;
        case Command::Kind::Enable: ok = DriveEnable(d.port, d.node, 1); break;
        case Command::Kind::Disable: ok = DriveEnable(d.port, d.node, 0); break;
        case Command::Kind::AlarmReset: ok = WriteAlarmReset(d.port, d.node, 1); break;
        case Command::Kind::Write: ok = c.parameter.parameter->write(d.port, d.node, 0, c.value); break;
    }
    const std::uint64_t ts = sparkplug::NowMs();
    Answer(d, ok == 1, c.label, ok == 1 ? std::string() : LastFailure());
    if (ok == 1 && c.kind == Command::Kind::Write) {
        // The value the drive holds now, as the next DDATA reports it.
        quorvctl::Value v;
        const quorvctl::Parameter& p = *c.parameter.parameter;
        if (p.read(d.port, d.node, 0, v) == 1) Note(d, "Parameters/" + std::string(p.mnemonic), FromCatalogue(p, v), ts);
    }
    if (ok == 1 && c.kind != Command::Kind::Write) {
        for (auto& line : lines_) {
            if (line->port == d.port) line->nextSweep = Clock::now();  // the new status at once
        }
    }
    Flush(d);
}

void Edge::RunCommands(bool stopsOnly) {
    while (!commands_.empty() && (!stopsOnly || commands_.front().kind == Command::Kind::Stop)) {
        Command c = std::move(commands_.front());
        commands_.pop_front();
        AfterStops();
        Execute(c);
    }
}

// Takes what the link has handed over; false when the edge is stopping.
bool Edge::TakeEvents() {
    std::deque<Event> batch;
    {
        std::lock_guard lock(mutex_);
        if (stop_) return false;
        batch.swap(events_);
    }
    for (Event& e : batch) OnEvent(e);
    return true;
}

// The STOP thread: each STOP that a DCMD asks for goes to its drive from here, as soon as it
// has arrived, whatever the run's thread is in the middle of (a sweep of the whole line waits
// for the STOP after at most one node's transaction). What came of it goes back as an event.
void Edge::StopLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        stopWake_.wait(lock, [this] { return stopperEnd_ || !stops_.empty(); });
        if (stops_.empty()) return;
        const std::size_t index = stops_.front();
        stops_.pop_front();
        stopBusy_ = true;
        lock.unlock();
        const Drive& d = *drives_[index];
        const int ok = WriteStop(d.port, d.node, 0);
        Event done;
        done.kind = Event::StopDone;
        done.drive = index;
        done.ok = ok == 1;
        if (!done.ok) done.payload = LastFailure();
        lock.lock();
        stopBusy_ = false;
        events_.push_back(std::move(done));
        wake_.notify_all();
        stopWake_.notify_all();
    }
}

// Before a command goes to a drive: every STOP that arrived before it has gone out.
void Edge::AfterStops() {
    std::unique_lock lock(mutex_);
    stopWake_.wait(lock, [this] { return stops_.empty() && !stopBusy_; });
}

// On the link's thread, as a DCMD arrives: a STOP it asks for (when STOP is allowed) goes to
// the STOP thread at once. True when it went there.
bool Edge::StopAtOnce(const std::string& topic, std::string_view payload) {
    const std::string prefix = Topic("DCMD") + "/";
    if (!config_.commands.stop || topic.rfind(prefix, 0) != 0) return false;
    const auto p = sparkplug::Decode(payload, nullptr);
    if (!p) return false;
    const bool stop = std::any_of(p->metrics.begin(), p->metrics.end(), [](const Metric& m) {
        return m.name == "Command/Stop" && std::holds_alternative<bool>(m.value) && std::get<bool>(m.value);
    });
    if (!stop) return false;
    const std::string id = topic.substr(prefix.size());
    for (const auto& d : drives_) {
        if (d->id != id) continue;
        std::lock_guard lock(mutex_);
        if (stops_.size() >= kMaxCommands) return false;
        stops_.push_back(d->index);
        stopWake_.notify_all();
        return true;
    }
    return false;
}

// ---- The run -------------------------------------------------------------------------------

std::uint64_t Edge::LoadBdSeq() const {
    if (config_.stateFile.empty()) return 0;
    std::ifstream f(config_.stateFile);
    std::uint64_t next = 0;
    if (f >> next) return next % 256;
    return 0;
}

void Edge::SaveBdSeq(std::uint64_t next) const {
    if (config_.stateFile.empty()) return;
    const std::string temp = config_.stateFile + ".new";
    {
        std::ofstream f(temp, std::ios::trunc);
        f << next << "\n";
        if (!f) return;
    }
    std::rename(temp.c_str(), config_.stateFile.c_str());
}

bool Edge::Run() {
    if (!OpenLines()) {
        CloseLines();
        return false;
    }
    for (auto& d : drives_) {
        if (BirthRead(*d)) {
            log_(d->id + ": answers");
        } else {
            log_(d->id + ": does not answer (" + LastFailure() + "); tried again every " +
                 std::to_string(config_.probeMs) + " ms");
        }
    }
    nextBdSeq_ = LoadBdSeq();
    mqtt::Options options;
    options.brokers = config_.brokers;
    options.clientId = config_.clientId;
    options.keepAlive = config_.keepAlive;
    options.tls = config_.tls;
    options.username = config_.username;
    options.password = config_.password;
    options.subscriptions = {Topic("NCMD"), Topic("DCMD") + "/+"};
    if (!config_.primaryHost.empty()) options.subscriptions.push_back("spBv1.0/STATE/" + config_.primaryHost);

    auto push = [this](Event e) {
        std::lock_guard lock(mutex_);
        if (events_.size() >= kMaxEvents && e.kind == Event::Message) {
            ++droppedEvents_;
            return;
        }
        events_.push_back(std::move(e));
        wake_.notify_all();
    };
    std::uint64_t attemptBdSeq = 0;
    mqtt::Events events;
    events.will = [this, &attemptBdSeq] {
        attemptBdSeq = nextBdSeq_;
        return mqtt::Will{Topic("NDEATH"), sparkplug::Encode(NodeDeath(attemptBdSeq)), 1, false};
    };
    events.connected = [this, &attemptBdSeq, push](const mqtt::BrokerUrl&) {
        nextBdSeq_ = (attemptBdSeq + 1) % 256;
        SaveBdSeq(nextBdSeq_);
        push({Event::Connected, attemptBdSeq, {}, {}});
    };
    events.disconnected = [push](const std::string&) { push({Event::Disconnected, 0, {}, {}}); };
    events.message = [this, push](const std::string& topic, std::string_view payload) {
        Event e{Event::Message, 0, topic, std::string(payload)};
        e.stopTaken = StopAtOnce(topic, payload);
        push(std::move(e));
    };
    events.log = log_;
    link_ = std::make_unique<mqtt::Link>(options, events);
    std::thread stopper([this] { StopLoop(); });
    link_->Start();

    std::size_t reportedDroppedEvents = 0;
    while (TakeEvents()) {
        RunCommands(false);
        {
            std::lock_guard lock(mutex_);
            if (droppedEvents_ != reportedDroppedEvents) {
                log_("commands: " + std::to_string(droppedEvents_ - reportedDroppedEvents) +
                     " messages dropped (more than " + std::to_string(kMaxEvents) + " waiting)");
                badMessages_ += droppedEvents_ - reportedDroppedEvents;
                reportedDroppedEvents = droppedEvents_;
            }
        }
        if (store_.size() != reportedKept_ || dropped_ != reportedDropped_) {
            // The counts of the store go out with the node's data, at most every readings poll.
            if (Clock::now() - storeReported_ > std::chrono::milliseconds(config_.readingsMs)) {
                NodeData();
                storeReported_ = Clock::now();
            }
        }
        if (PollStep()) continue;
        std::unique_lock lock(mutex_);
        const Clock::time_point due = std::min(NextDue(), Clock::now() + std::chrono::seconds(1));
        wake_.wait_until(lock, due, [this] { return stop_ || !events_.empty(); });
    }

    {
        std::lock_guard lock(mutex_);
        stopperEnd_ = true;
        stopWake_.notify_all();
    }
    stopper.join();
    log_("stopping: NDEATH (bdSeq " + std::to_string(bdSeq_) + ")");
    if (connected_) {
        link_->Stop(mqtt::Will{Topic("NDEATH"), sparkplug::Encode(NodeDeath(bdSeq_)), 1, false});
    } else {
        link_->Stop();
    }
    // A host may have changed the drives' state: none is left moving behind the edge.
    StopDrives();
    CloseLines();
    return true;
}

}  // namespace quorvedge
