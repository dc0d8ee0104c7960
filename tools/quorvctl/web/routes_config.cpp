// The page's configuration card: the node's configuration downloaded as the file quorvctl
// config save writes, and a file uploaded, compared with the drive, and loaded onto it with
// read-back, SA offered afterwards only when every value arrived. The format and the plan are
// config/; every transaction is a job of its own in the drive queue (one read, or one write with
// its read-back), so that a STOP waits for one transaction at most, also in the middle of a load
// of a hundred values, and drops what of the load still waits.
#include <QuorvLib.h>

#include <array>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/calendar.h"
#include "base/json.h"
#include "config/config_file.h"
#include "config/drive_config.h"
#include "server_impl.h"

namespace quorvctl::web {
namespace {

using namespace config;

// An uploaded file larger than this is refused before it is read: a drive's file is some 5 KB.
constexpr std::size_t kMaxConfigBytes = 48 * 1024;

// A job of the series that never ran: a STOP dropped it, or quorvctl web is ending.
constexpr const char* kNotRun = "not read: STOP was pressed, or quorvctl web is ending";

std::string Now() {
    const std::tm t = CalendarTime(std::time(nullptr), Zone::Utc);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// The values of a series of reads, gathered from their jobs. A job that did not run (a STOP
// dropped it, the server shuts down) or whose drive failed leaves failure set.
struct Reads {
    std::mutex mutex;
    std::vector<std::optional<Value>> values;
    std::string failure;
    std::size_t left = 0;
};

std::string ChangesJson(const std::vector<Change>& changes) {
    std::string out = "[";
    for (const Change& c : changes) {
        if (out.size() > 1) out += ',';
        out += "{\"label\":" + JsonString(c.entry.Label()) + ",\"before\":" +
               (c.before ? JsonString(ValueText(*c.before)) : "null") + ",\"value\":" + JsonString(ValueText(c.entry.value)) +
               "}";
    }
    return out + "]";
}

std::string PlanJson(int node, const DriveConfig& file, const Identity& drive, const Plan& plan) {
    std::string out = "{\"ok\":true,\"node\":" + std::to_string(node) + ",\"mismatch\":" +
                      JsonString(ModelMismatch(file, drive, node)) + ",\"changes\":" + ChangesJson(plan.changes) +
                      ",\"unchanged\":" + std::to_string(plan.unchanged) + ",\"missing\":[";
    for (std::size_t i = 0; i < plan.missing.size(); ++i) out += (i ? "," : "") + JsonString(plan.missing[i].Label());
    out += "],\"readOnly\":[";
    for (std::size_t i = 0; i < plan.readOnly.size(); ++i) {
        const Difference& d = plan.readOnly[i];
        out += std::string(i ? "," : "") + "{\"label\":" + JsonString(d.label) + ",\"file\":" + JsonString(d.a.value_or("")) +
               ",\"drive\":" + JsonString(d.b.value_or("")) + "}";
    }
    return out + "]}";
}

const char* StopName(Outcome::Stop why) {
    switch (why) {
        case Outcome::Stop::None: return "";
        case Outcome::Stop::Refused: return "refused";
        case Outcome::Stop::NoAnswer: return "no answer";
        case Outcome::Stop::ReadBackFailed: return "read-back failed";
        case Outcome::Stop::ReadBackDiffers: return "read-back differs";
        case Outcome::Stop::Interrupted: return "stopped by STOP";
    }
    return "";
}

}  // namespace

void Server::Impl::ReadSeries(Priority priority, int node, std::vector<ParameterRef> refs,
                              std::function<void(std::vector<std::optional<Value>>, std::string)> done) {
    auto reads = std::make_shared<Reads>();
    reads->values.resize(refs.size());
    reads->left = refs.size();
    if (refs.empty()) return done({}, {});
    auto finish = std::make_shared<decltype(done)>(std::move(done));
    for (std::size_t i = 0; i < refs.size(); ++i) {
        queue->Submit(
            priority, node,
            [this, node, reads, ref = refs[i], i]() -> std::string {
                {
                    std::lock_guard lock(reads->mutex);
                    if (!reads->failure.empty()) return {};  // the series failed before this read
                }
                try {
                    auto value = ReadOne(port, node, ref);
                    std::lock_guard lock(reads->mutex);
                    reads->values[i] = value;
                } catch (const DriveFailure& e) {
                    std::lock_guard lock(reads->mutex);
                    reads->failure = e.what();
                }
                return {};
            },
            [reads, finish](std::string text) {
                std::unique_lock lock(reads->mutex);
                if (!text.empty() && reads->failure.empty()) reads->failure = kNotRun;
                if (--reads->left > 0) return;
                auto values = std::move(reads->values);
                std::string failure = reads->failure;
                lock.unlock();
                (*finish)(std::move(values), std::move(failure));
            });
    }
}

void Server::Impl::ReadIdentityJob(Priority priority, int node, std::function<void(std::optional<Identity>, std::string)> done) {
    auto result = std::make_shared<std::pair<std::optional<Identity>, std::string>>();
    queue->Submit(
        priority, node,
        [this, node, result]() -> std::string {
            try {
                result->first = ReadIdentity(port, node);
            } catch (const DriveFailure& e) {
                result->second = e.what();
            }
            return {};
        },
        [result, done = std::move(done)](std::string text) {
            if (!text.empty() && !result->first) result->second = kNotRun;
            done(result->first, result->second);
        });
}

// The plan of a file against the drive: its identity, then one read per value of the file that
// a drive of its model may have (NotOnModel: the others are missing without a frame). With
// refuseMismatch, a drive of another model gets no read at all: the answer is the mismatch.
void Server::Impl::PlanJobs(Priority priority, int node, std::shared_ptr<const DriveConfig> file, bool refuseMismatch,
                            std::function<void(std::optional<Identity>, std::shared_ptr<Plan>, std::string)> done) {
    ReadIdentityJob(priority, node, [this, priority, node, file, refuseMismatch, done](std::optional<Identity> identity,
                                                                                       std::string failure) {
        if (!identity) return done(std::nullopt, nullptr, "node " + std::to_string(node) + ": " + failure);
        if (const std::string mismatch = ModelMismatch(*file, *identity, node); refuseMismatch && !mismatch.empty()) {
            return done(identity, nullptr, mismatch);
        }
        std::vector<ParameterRef> refs;
        for (const auto* list : {&file->parameters, &file->readOnly}) {
            for (const Entry& e : *list) {
                if (!NotOnModel(identity->model, e.ref)) refs.push_back(e.ref);
            }
        }
        ReadSeries(priority, node, refs,
                   [node, file, identity, done](std::vector<std::optional<Value>> values, std::string readFailure) {
                       if (!readFailure.empty()) return done(identity, nullptr, "node " + std::to_string(node) + ": " + readFailure);
                       auto plan = std::make_shared<Plan>();
                       std::size_t i = 0;
                       for (const auto* list : {&file->parameters, &file->readOnly}) {
                           for (const Entry& e : *list) {
                               Consider(*plan, e, NotOnModel(identity->model, e.ref) ? std::nullopt : values[i++]);
                           }
                       }
                       done(identity, plan, {});
                   });
    });
}

// The section of an uploaded file for the node, or the reason it is refused.
std::shared_ptr<const DriveConfig> Server::Impl::UploadedSection(const http::Request& req, int node, int& status,
                                                                 std::string& why) {
    status = 400;
    if (req.body.size() > kMaxConfigBytes) {
        status = 413;
        why = "the file is larger than " + std::to_string(kMaxConfigBytes / 1024) + " KiB: no drive configuration";
        return nullptr;
    }
    Configuration file;
    try {
        file = Parse(req.body);
    } catch (const FormatError& e) {
        why = std::string("the file is refused: ") + e.what();
        return nullptr;
    }
    if (file.drives.size() == 1) return std::make_shared<const DriveConfig>(file.drives.front());
    for (const DriveConfig& d : file.drives) {
        if (d.node == node) return std::make_shared<const DriveConfig>(d);
    }
    why = "the file holds " + std::to_string(file.drives.size()) + " drives and none of node " + std::to_string(node);
    return nullptr;
}

void Server::Impl::ConfigRoutes() {
    // The node's configuration as the file of quorvctl config save.
    Get("/api/config", WithNode([this](const http::Request&, const http::Answer& answer, int n) {
        ReadIdentityJob(Priority::Bulk, n, [this, n, answer](std::optional<Identity> identity, std::string failure) {
            if (!identity) return Reply(answer, 200, Failure("node " + std::to_string(n) + ": " + failure));
            auto drive = std::make_shared<DriveConfig>();
            drive->node = n;
            drive->model = identity->model;
            drive->revision = identity->revision;
            const std::vector<ParameterRef> refs = ReadList(drive->model, nullptr, &drive->notes);
            ReadSeries(Priority::Bulk, n, refs,
                       [n, answer, drive, refs](std::vector<std::optional<Value>> values, std::string readFailure) {
                           if (!readFailure.empty()) return Reply(answer, 200, Failure("node " + std::to_string(n) + ": " + readFailure));
                           for (std::size_t i = 0; i < refs.size(); ++i) {
                               if (!values[i]) continue;  // not on this drive
                               (refs[i].parameter->ReadOnly() ? drive->readOnly : drive->parameters).push_back({refs[i], *values[i], 0});
                           }
                           Configuration file{std::string("quorvctl ") + QUORVCTL_VERSION, Now(), {*drive}};
                           answer.Reply({200, "application/toml; charset=utf-8", Write(file),
                                         {{"Content-Disposition", "attachment; filename=\"node" + std::to_string(n) + ".toml\""}}},
                                        true);
                       });
        });
    }));

    // An uploaded file against the drive: what a load would write (reads only).
    Post("/api/config/diff", WithNode([this](const http::Request& req, const http::Answer& answer, int n) {
        int status = 400;
        std::string why;
        auto file = UploadedSection(req, n, status, why);
        if (!file) return Reply(answer, status, Failure(why));
        PlanJobs(Priority::Bulk, n, file, false, [n, file, answer](std::optional<Identity> identity, std::shared_ptr<Plan> plan, std::string failure) {
            if (!plan) return Reply(answer, 200, Failure(failure));
            Reply(answer, 200, PlanJson(n, *file, *identity, *plan));
        });
    }));

    // Loads an uploaded file: compared again (the drive may have changed since the diff), then
    // each value that differs written and read back, one job each, in the tables' order. The
    // first value refused, unanswered or read back otherwise stops the load; a STOP drops the
    // jobs still waiting. No SA here: /api/config/save offers it when every value matched and
    // nothing else was written to the node meanwhile. One load per node at a time: a second is
    // refused with 409 until the first has answered; a load of another node goes on beside it.
    Post("/api/config/load", WithNode([this](const http::Request& req, const http::Answer& answer, int n) {
        int status = 400;
        std::string why;
        auto file = UploadedSection(req, n, status, why);
        if (!file) return Reply(answer, status, Failure(why));
        const bool anyModel = req.ParamOr("anyModel") == "1";
        const auto slot = static_cast<std::size_t>(n);
        if (bool idle = false; !configLoading[slot].compare_exchange_strong(idle, true)) {
            return Reply(answer, 409, Failure("node " + std::to_string(n) +
                                              ": another configuration load is under way on it (another tab or request); "
                                              "nothing was written: load again when it has ended"));
        }
        configMatched[slot] = false;
        const std::uint64_t writesBefore = configWrites[slot].load();
        // The end of the load, before its answer goes out: the next load of the node is let in.
        const auto answerLoad = [this, slot, answer](std::string json) {
            configLoading[slot] = false;
            Reply(answer, 200, std::move(json));
        };
        PlanJobs(Priority::Command, n, file, !anyModel, [this, n, slot, writesBefore, file, anyModel, answerLoad](
                                                 std::optional<Identity> identity, std::shared_ptr<Plan> plan,
                                                 std::string failure) {
            if (!plan) return answerLoad(Failure(failure + " (nothing was written)"));
            if (const std::string mismatch = ModelMismatch(*file, *identity, n); !mismatch.empty() && !anyModel) {
                return answerLoad(Failure(mismatch + " (nothing was written)"));
            }
            struct Load {
                std::mutex mutex;
                Outcome outcome;
                std::size_t left = 0;
                bool stopped = false;
            };
            auto load = std::make_shared<Load>();
            load->left = plan->changes.size();
            const auto finish = [this, n, slot, writesBefore, plan, answerLoad](Load& l) {
                Outcome& o = l.outcome;
                // The values after the stop, never sent: those neither written nor the stopped one.
                for (std::size_t i = o.written.size() + (o.stopped ? 1 : 0); i < plan->changes.size(); ++i) {
                    o.notWritten.push_back(plan->changes[i]);
                }
                // A write of the page that came between the load's own (a parameter set in another
                // tab, a move's profile) may have changed a value after its read-back.
                const bool interleaved = configWrites[slot].load() != writesBefore;
                const bool matched = o.Complete() && !interleaved;
                configMatched[slot] = matched;
                std::string out = "{\"ok\":true,\"node\":" + std::to_string(n) + ",\"complete\":" + (matched ? "true" : "false") +
                                  ",\"unchanged\":" + std::to_string(plan->unchanged) + ",\"written\":" + ChangesJson(o.written) +
                                  ",\"notWritten\":" + ChangesJson(o.notWritten) + ",\"stopped\":";
                if (o.stopped) {
                    out += "{\"label\":" + JsonString(o.stopped->entry.Label()) + ",\"why\":" + JsonString(StopName(o.why)) +
                           ",\"failure\":" + JsonString(o.failure) + ",\"sent\":" + (o.StoppedValueSent() ? "true" : "false") + "}";
                } else if (!matched) {
                    const std::string stopWhy = interleaved && o.Complete() ? "another write from the page came between"
                                                                            : StopName(o.why);
                    out += "{\"label\":\"\",\"why\":" + JsonString(stopWhy) + ",\"failure\":\"\",\"sent\":false}";
                } else {
                    out += "null";
                }
                answerLoad(out + "}");
            };
            if (plan->changes.empty()) return finish(*load);
            for (std::size_t i = 0; i < plan->changes.size(); ++i) {
                queue->Submit(
                    Priority::Command, n,
                    [this, n, plan, load, i]() -> std::string {
                        {
                            std::lock_guard lock(load->mutex);
                            if (load->stopped) return {};
                        }
                        std::string writeFailure;
                        const Outcome::Stop stop = WriteOne(port, n, plan->changes[i], writeFailure);
                        std::lock_guard lock(load->mutex);
                        if (stop == Outcome::Stop::None) {
                            load->outcome.written.push_back(plan->changes[i]);
                        } else {
                            load->stopped = true;
                            load->outcome.why = stop;
                            load->outcome.failure = writeFailure;
                            load->outcome.stopped = plan->changes[i];
                        }
                        return {};
                    },
                    [load, finish](std::string text) {
                        std::unique_lock lock(load->mutex);
                        if (!text.empty() && !load->stopped) {  // dropped by a STOP (or the end of the server)
                            load->stopped = true;
                            load->outcome.why = Outcome::Stop::Interrupted;
                        }
                        if (--load->left > 0) return;
                        lock.unlock();
                        finish(*load);
                    });
            }
        });
    }));

    // SA, only right after a load of this node that wrote and read back every value it had to.
    Post("/api/config/save", WithNode([this](const http::Request&, const http::Answer& answer, int n) {
        Run(Priority::Command, n, [this, n] {
            if (!configMatched[static_cast<std::size_t>(n)].exchange(false)) {
                return Failure("no load of node " + std::to_string(n) +
                               " that matched every value came before: SA was not sent");
            }
            return WriteSaveParameters(port, n) == 1 ? kOk : LibraryFailure("WriteSaveParameters");
        }, answer);
    }));
}

}  // namespace quorvctl::web
