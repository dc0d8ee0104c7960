// The routes that act on the drives: enable, disable, alarm reset and STOP, moves, jogs, the
// parameters read and written and the identity of a node (the scan of the line and its
// overview are in routes_line.cpp). Every drive call runs as a job of the one drive queue.
#include <QuorvLib.h>

#include <cstdint>
#include <limits>
#include <string>

#include "base/catalogue.h"
#include "base/json.h"
#include "server_impl.h"

namespace quorvctl::web {

// Runs on the drive thread: the node's model and revision, or "" when it does not answer.
std::string Server::Impl::Identify(int n) const {
    unsigned char model = 0;
    if (ReadModelNumber(port, n, &model) != 1) return {};
    char* revision = nullptr;
    const bool revisionRead = ReadModelRevision(port, n, &revision) == 1 && revision != nullptr;
    const std::string text = revisionRead ? revision : "";
    FreeBuffer(revision);
    return "{\"ok\":true,\"node\":" + std::to_string(n) + ",\"model\":" + std::to_string(model) +
           ",\"revision\":" + JsonString(text) + "}";
}

// Runs on the drive thread.
std::string Server::Impl::ReadParameter(int node, std::size_t id, std::int64_t index) const {
    const Parameter& p = Parameters()[id];
    Value value;
    if (p.read(port, node, index, value) != 1) return LibraryFailure(p.readName);
    return "{\"ok\":true,\"id\":" + std::to_string(id) + ",\"value\":" + JsonString(FormatValue(value)) + "}";
}

void Server::Impl::RunAll(int count, const std::function<std::optional<std::pair<int, DriveQueue::Job>>(int)>& jobOf,
                          const http::Answer& answer, bool skipEmpty) {
    struct Gathered {
        std::mutex mutex;
        std::vector<std::string> texts;
        int left;
    };
    auto gathered = std::make_shared<Gathered>();
    std::vector<std::pair<int, DriveQueue::Job>> jobs;
    for (int i = 0; i < count; ++i) {
        if (auto job = jobOf(i)) jobs.push_back(std::move(*job));
    }
    gathered->texts.resize(jobs.size());
    gathered->left = static_cast<int>(jobs.size());
    if (jobs.empty()) return Reply(answer, 200, "[]");
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        queue->Submit(Priority::Bulk, jobs[i].first, std::move(jobs[i].second),
                      [gathered, i, answer, skipEmpty](std::string text) {
                          std::lock_guard lock(gathered->mutex);
                          gathered->texts[i] = std::move(text);
                          if (--gathered->left > 0) return;
                          std::string out = "[";
                          for (const std::string& t : gathered->texts) {
                              if (skipEmpty && t.empty()) continue;
                              if (out.size() > 1) out += ',';
                              out += t;
                          }
                          Reply(answer, 200, out + "]");
                      });
    }
}

void Server::Impl::DriveRoutes() {
    // Enable, disable, alarm reset, save (SA) and STOP.
    Post("/api/action", WithNode([this](const http::Request& req, const http::Answer& answer, int n) {
        const std::string op = req.ParamOr("op");
        if (op == "stop") {
            return Run(Priority::Stop, n, [this, n] {
                queue->JogEnded(n);
                return WriteStop(port, n, 0) == 1 ? kOk : LibraryFailure("WriteStop");
            }, answer);
        }
        if (op == "enable" || op == "disable") {
            const int on = op == "enable" ? 1 : 0;
            return Run(Priority::Command, n, [this, n, on] {
                return DriveEnable(port, n, on) == 1 ? kOk : LibraryFailure("DriveEnable");
            }, answer);
        }
        if (op == "alarm-reset") {
            return Run(Priority::Command, n, [this, n] {
                return WriteAlarmReset(port, n, 1) == 1 ? kOk : LibraryFailure("WriteAlarmReset");
            }, answer);
        }
        if (op == "save") {
            // SA: the drive keeps its present settings over a power cycle.
            return Run(Priority::Command, n, [this, n] {
                return WriteSaveParameters(port, n) == 1 ? kOk : LibraryFailure("WriteSaveParameters");
            }, answer);
        }
        Reply(answer, 400, Failure("unknown action '" + op + "'"));
    }));

    // A relative or absolute move with the profile parts given (empty ones are left out).
    Post("/api/move", WithNode([this](const http::Request& req, const http::Answer& answer, int n) {
        struct Move {
            bool relative;
            int amount;
            std::optional<double> velocity, acceleration, deceleration;
        } m{};
        try {
            const std::string mode = req.ParamOr("mode");
            if (mode != "rel" && mode != "abs") throw UsageError("mode must be rel or abs");
            m.relative = mode == "rel";
            m.amount = static_cast<int>(ParseInteger(req.ParamOr("amount"), std::numeric_limits<std::int32_t>::min(),
                                                     std::numeric_limits<std::int32_t>::max(),
                                                     m.relative ? "the distance" : "the position"));
            auto real = [&](const char* field, const char* what, std::optional<double>& out) {
                const std::string text = req.ParamOr(field);
                if (!text.empty()) out = ParseReal(text, what);
            };
            real("velocity", "the velocity", m.velocity);
            real("accel", "the acceleration", m.acceleration);
            real("decel", "the deceleration", m.deceleration);
        } catch (const UsageError& e) {
            return Reply(answer, 400, Failure(std::string(e.what()) + " (nothing was sent)"));
        }
        Run(Priority::Command, n, [this, n, m]() mutable {
            auto ptr = [](std::optional<double>& v) { return v ? &*v : nullptr; };
            queue->MoveStarted(n);  // stopped when the server ends, should the move still run
            ConfigWritten(n);  // the profile values are written
            const int ok = m.relative ? RelMove(port, n, m.amount, ptr(m.velocity), ptr(m.acceleration), ptr(m.deceleration))
                                      : AbsMove(port, n, m.amount, ptr(m.velocity), ptr(m.acceleration), ptr(m.deceleration));
            return ok == 1 ? kOk : LibraryFailure(m.relative ? "RelMove" : "AbsMove");
        }, answer);
    }));

    // Jogging while a button is held: start, keep-alive, stop.
    Post("/api/jog", WithNode([this](const http::Request& req, const http::Answer& answer, int n) {
        const std::string op = req.ParamOr("op");
        if (op == "alive") {
            return Reply(answer, 200, queue->KeepJogAlive(n) ? kOk : Failure("no jog runs on this node"));
        }
        if (op == "stop") {
            return Run(Priority::Command, n, [this, n] {
                queue->JogEnded(n);
                return WriteStopJogging(port, n) == 1 ? kOk : LibraryFailure("WriteStopJogging");
            }, answer);
        }
        if (op != "start") return Reply(answer, 400, Failure("unknown jog operation '" + op + "'"));
        double speed = 0;
        int direction = 1;
        try {
            speed = ParseReal(req.ParamOr("speed"), "the jog speed");
            if (!(speed > 0)) throw UsageError("the jog speed must be above 0");
            const std::string dir = req.ParamOr("direction");
            if (dir != "+" && dir != "-") throw UsageError("the jog direction must be + or -");
            direction = dir == "+" ? 1 : -1;
        } catch (const UsageError& e) {
            return Reply(answer, 400, Failure(std::string(e.what()) + " (nothing was sent)"));
        }
        Run(Priority::Command, n, [this, n, speed, direction]() mutable {
            // The drive jogs at JS in the direction of the sign of DI.
            ConfigWritten(n);  // JS and DI are written
            if (SetJogProfile(port, n, &speed, nullptr, nullptr) != 1) return LibraryFailure("SetJogProfile");
            if (WriteDistanceOrPosition(port, n, direction) != 1) return LibraryFailure("WriteDistanceOrPosition");
            if (WriteCommenceJogging(port, n) != 1) return LibraryFailure("WriteCommenceJogging");
            queue->JogStarted(n);
            return kOk;
        }, answer);
    }));

    // The parameter table: every entry without index read, one transaction per queue job. An
    // indexed entry is read only with the index its row gives: the read of a channel ("AD1") is
    // also the text of a write of the plain parameter (AD=1) to a drive without channels, so a
    // table read may not guess an index.
    Get("/api/parameters", WithNode([this](const http::Request&, const http::Answer& answer, int n) {
        const auto params = Parameters();
        RunAll(static_cast<int>(params.size()),
               [this, n, params](int i) -> std::optional<std::pair<int, DriveQueue::Job>> {
                   const auto id = static_cast<std::size_t>(i);
                   if (params[id].Indexed()) {
                       return std::pair<int, DriveQueue::Job>{n, [] {
                           return Failure("not read: an indexed parameter is read with its index (the row's Read)");
                       }};
                   }
                   return std::pair<int, DriveQueue::Job>{n, [this, n, id] { return ReadParameter(n, id, 0); }};
               },
               answer, false);
    }));

    Get("/api/parameter", WithNode([this](const http::Request& req, const http::Answer& answer, int n) {
        std::size_t id = 0;
        std::int64_t index = 0;
        try {
            id = static_cast<std::size_t>(ParseInteger(req.ParamOr("id"), 0,
                                                       static_cast<std::int64_t>(Parameters().size()) - 1, "id"));
            if (Parameters()[id].Indexed()) {
                index = ParseInteger(req.ParamOr("index"), std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max(), "the index");
            }
        } catch (const UsageError& e) {
            return Reply(answer, 400, Failure(e.what()));
        }
        Run(Priority::Command, n, [this, n, id, index] { return ReadParameter(n, id, index); }, answer);
    }));

    // Writes one parameter after checking the value against its kind, then reads it back.
    Post("/api/parameter", WithNode([this](const http::Request& req, const http::Answer& answer, int n) {
        ParameterRef ref;
        Value value;
        try {
            const auto id = static_cast<std::size_t>(ParseInteger(req.ParamOr("id"), 0,
                                                                  static_cast<std::int64_t>(Parameters().size()) - 1, "id"));
            ref.parameter = &Parameters()[id];
            if (ref.parameter->ReadOnly()) {
                throw UsageError(std::string(ref.parameter->mnemonic) + " is read-only (" +
                                 std::string(ref.parameter->readName) + " has no write export)");
            }
            if (ref.parameter->Indexed()) {
                ref.index = ref.parameter->index == IndexKind::U8
                                ? ParseInteger(req.ParamOr("index"), 0, 255, "the index")
                                : ParseInteger(req.ParamOr("index"), std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max(), "the index");
            }
            value = ParseValue(ref, req.ParamOr("value"), "web");
        } catch (const UsageError& e) {
            return Reply(answer, 400, Failure(std::string(e.what()) + " (nothing was sent)"));
        }
        const std::size_t id = static_cast<std::size_t>(ref.parameter - Parameters().data());
        Run(Priority::Command, n, [this, n, ref, value, id] {
            const Parameter& p = *ref.parameter;
            ConfigWritten(n);  // SA would save this value too
            if (p.write(port, n, ref.index.value_or(0), value) != 1) return LibraryFailure(p.writeName);
            return ReadParameter(n, id, ref.index.value_or(0));
        }, answer);
    }));

    // The model and revision of one node.
    Get("/api/identity", WithNode([this](const http::Request&, const http::Answer& answer, int n) {
        queue->Submit(Priority::Bulk, n, [this, n] { return Identify(n); }, [answer, n](std::string found) {
            Reply(answer, 200, found.empty() ? Failure("node " + std::to_string(n) + " did not answer ReadModelNumber") : found);
        });
    }));
}

}  // namespace quorvctl::web
