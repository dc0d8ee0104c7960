/*
 * Moves a configuration between a drive and its file form, one parameter at a time, through the
 * read and write functions that the parameter tables carry. Reading a drive goes from ReadIdentity
 * to ReadList, which picks the parameters by model, and then to ReadValue for each. A load takes
 * two passes: MakePlan reads and sorts the file's entries without writing, then Apply writes the
 * differing ones and may finish with SA. A refused read is an ordinary result, an absent value;
 * other read failures throw DriveFailure, except in the read-back after a write, where they become
 * the reason for stopping.
 */
#include "drive_config.h"

#include <QuorvLib.h>

#include <algorithm>
#include <set>

#include "session/session.h"

namespace quorvctl::config {
namespace {

// The drive refused the command ("?N"): the parameter is not on this drive, or the value is not
// one it takes. Code 10 is also the library's for a line that failed, so it is no refusal.
bool Refused(int code) { return code >= 1 && code <= 13 && code != 10; }

// What the tool knows of the models: the indexes of their indexed parameters, and the plain
// parameters that their channels stand in place of.
struct ModelIndexes {
    std::uint8_t model;
    // Both ends count: {"FI", {1, 4}} stands for FI[1], FI[2], FI[3] and FI[4].
    std::vector<std::pair<std::string_view, std::pair<int, int>>> indexes;  // mnemonic, first..last
    // For 'Z' the plain AD is left out in favour of AD[1] and AD[2], while HV is indexed without
    // being listed here.
    std::set<std::string_view> replaced;  // plain mnemonics the channels replace
};

// A constant table built before main; a program that cannot allocate it cannot start at all.
// NOLINTNEXTLINE(cert-err58-cpp)
const ModelIndexes kModels[] = {
    {'S', {{"HA", {1, 3}}, {"HL", {1, 3}}, {"HV", {1, 3}}}, {}},
    {'Z',
     {{"AD", {1, 2}}, {"FA", {1, 2}}, {"FI", {1, 4}}, {"MO", {1, 3}}, {"AV", {1, 2}}, {"JC", {1, 3}},
      {"HA", {1, 3}}, {"HL", {1, 3}}, {"HV", {1, 3}}},
     {"AD", "FA", "FI", "MO", "AV", "JC"}},
};

// The result points into kModels and stays valid for the whole run. Null means that the indexes
// are unknown, which callers keep apart from a model that has none.
const ModelIndexes* FindModel(std::uint8_t model) {
    for (const ModelIndexes& m : kModels) {
        if (m.model == model) return &m;
    }
    return nullptr;
}

// Callers rely on the throw: the code after a call to Fail runs on as if the library call had
// succeeded.
[[noreturn]] void Fail(std::string_view call) {
    const LastError e = ReadLastError();
    throw DriveFailure(std::string(call), e.code, e.command, e.message);
}

// Reads one parameter: the value, nullopt when the drive refuses it; throws otherwise.
std::optional<Value> ReadValue(int port, int node, const ParameterRef& ref) {
    Value value;
    // Success is exactly 1. A parameter without an index passes 0 in its place.
    if (ref.parameter->read(port, node, ref.index.value_or(0), value) == 1) return value;
    const LastError e = ReadLastError();
    // Code 3, say, gives nullopt, but code 10 goes on to throw: after a failed line the parameter
    // must not pass for one the drive lacks.
    if (Refused(e.code)) return std::nullopt;
    throw DriveFailure(std::string(ref.parameter->readName) + " (" + Name(ref) + ")", e.code, e.command, e.message);
}

}  // namespace

// On 'Z' a plain AD gives true, AD[2] false and AD[3] true. On 'S' a plain AD gives false, but
// AD[1] gives true, since that model's row has no range for AD.
bool NotOnModel(std::uint8_t model, const ParameterRef& ref) {
    const ModelIndexes* known = FindModel(model);
    if (known == nullptr) return false;
    const std::string_view mnemonic = ref.parameter->mnemonic;
    if (!ref.index) return known->replaced.contains(mnemonic);
    for (const auto& [mn, range] : known->indexes) {
        if (mn == mnemonic) return *ref.index < range.first || *ref.index > range.second;
    }
    return true;
}

// The parameter tables form the outer loop, so the result follows their order, whatever the order
// of the ranges in kModels.
std::optional<std::vector<ParameterRef>> KnownIndexes(std::uint8_t model) {
    const ModelIndexes* known = FindModel(model);
    if (known == nullptr) return std::nullopt;
    std::vector<ParameterRef> refs;
    for (const Parameter& p : Parameters()) {
        if (!p.Indexed() || !InConfiguration(p)) continue;
        for (const auto& [mn, range] : known->indexes) {
            if (mn != p.mnemonic) continue;
            // HV with the range 1 to 3 becomes three refs that share one table entry and differ
            // only in the index.
            for (int i = range.first; i <= range.second; ++i) refs.push_back({&p, i});
        }
    }
    return refs;
}

// Plain parameters come first, then the indexed ones. For a model in kModels neither asked nor
// notes is used; both matter only when the indexes are unknown.
std::vector<ParameterRef> ReadList(std::uint8_t model, const DriveConfig* asked, std::vector<std::string>* notes) {
    const ModelIndexes* known = FindModel(model);
    std::vector<ParameterRef> refs;
    for (const Parameter& p : Parameters()) {
        // Indexed parameters and pairs need more than the table to be read rightly, so this loop
        // leaves them to the steps below.
        if (!InConfiguration(p) || p.Indexed() || p.kind == ValueKind::Pair) continue;
        if (known != nullptr && known->replaced.contains(p.mnemonic)) continue;
        refs.push_back({&p, std::nullopt});
    }
    // This has a value exactly when known is not null, so everything after this block concerns
    // unknown models alone.
    if (const auto indexes = KnownIndexes(model)) {
        refs.insert(refs.end(), indexes->begin(), indexes->end());
        return refs;
    }
    // Without an earlier file the list stays at the plain parameters, and the note below is still
    // added.
    if (asked != nullptr) {
        // The indexed parameters and Omni I/O pairs that the file being saved again names.
        for (const Entry& e : asked->parameters) {
            if (e.ref.index || e.ref.parameter->kind == ValueKind::Pair) refs.push_back(e.ref);
        }
    }
    if (notes != nullptr) {
        notes->push_back("The indexes of model " + ModelText(model) +
                         " are not known: its indexed parameters and Omni I/O pairs");
        notes->push_back("are those this file names (as \"HV[1]\" = 0.000): add them and save again into it.");
    }
    return refs;
}

std::optional<Value> ReadOne(int port, int node, const ParameterRef& ref) { return ReadValue(port, node, ref); }

// The identity has to be read first because the model decides which parameters are asked for. An
// exception on the way discards everything read so far.
DriveConfig ReadDrive(int port, int node, const DriveConfig* asked, const Progress& progress) {
    DriveConfig drive;
    drive.node = node;
    const Identity identity = ReadIdentity(port, node);
    drive.model = identity.model;
    drive.revision = identity.revision;
    const std::vector<ParameterRef> refs = ReadList(drive.model, asked, &drive.notes);

    std::size_t done = 0;
    for (const ParameterRef& ref : refs) {
        if (progress) progress(Name(ref), done, refs.size());
        // A refused parameter leaves no entry in either list but still counts as done, so the
        // progress reaches its total.
        if (auto value = ReadValue(port, node, ref)) {
            (ref.parameter->ReadOnly() ? drive.readOnly : drive.parameters).push_back({ref, *value, 0});
        }
        ++done;
    }
    // An empty label with done equal to total tells the callback that the reading is over.
    if (progress) progress("", done, refs.size());
    return drive;
}

Identity ReadIdentity(int port, int node) {
    Identity identity;
    if (ReadModelNumber(port, node, &identity.model) != 1) Fail("ReadModelNumber");
    char* revision = nullptr;
    const int revisionRead = ReadModelRevision(port, node, &revision);
    // The text is copied before the library's buffer is released, and the buffer is released
    // before Fail can throw, so a failed call does not leak it.
    identity.revision = revision != nullptr ? revision : "";
    FreeBuffer(revision);
    if (revisionRead != 1) Fail("ReadModelRevision");
    return identity;
}

// Only the model byte decides. Two revisions of the same model count as a match, and the revisions
// appear just to help the reader of the message.
std::string ModelMismatch(const DriveConfig& file, const Identity& drive, int node) {
    if (file.model == drive.model) return {};
    return "the file's drive is model " + ModelText(file.model) + " (revision " + file.revision + "), node " +
           std::to_string(node) + " is model " + ModelText(drive.model) + " (revision " + drive.revision + ")";
}

void Consider(Plan& plan, const Entry& e, const std::optional<Value>& current) {
    // Tested first, so that a read-only entry can never reach changes, from which Apply writes.
    // One that is equal or absent on the drive leaves no trace in the plan, not even in unchanged.
    if (e.ref.parameter->ReadOnly()) {
        if (current && !SameValue(*current, e.value)) {
            plan.readOnly.push_back({e.Label(), ValueText(e.value), ValueText(*current), true});
        }
    } else if (!current) {
        plan.missing.push_back(e);
    } else if (SameValue(*current, e.value)) {
        ++plan.unchanged;
    } else {
        // The drive's present value is kept beside the file's, so a caller can still show what was
        // there before the load.
        plan.changes.push_back({e, *current});
    }
}

Plan MakePlan(int port, int node, std::uint8_t model, const DriveConfig& file, const Progress& progress) {
    Plan plan;

    const std::size_t total = file.parameters.size() + file.readOnly.size();
    std::size_t done = 0;
    for (const auto* list : {&file.parameters, &file.readOnly}) {
        for (const Entry& e : *list) {
            if (progress) progress(e.Label(), done++, total);
            // An entry the model lacks is handed on as absent without calling ReadValue. A failure
            // that is no refusal throws here, before anything has been written.
            Consider(plan, e, NotOnModel(model, e.ref) ? std::nullopt : ReadValue(port, node, e.ref));
        }
    }
    if (progress) progress("", done, total);
    return plan;
}

Outcome::Stop WriteOne(int port, int node, const Change& change, std::string& failure) {
    const ParameterRef& ref = change.entry.ref;
    if (ref.parameter->write(port, node, ref.index.value_or(0), change.entry.value) != 1) {
        const LastError e = ReadLastError();
        failure = std::string(ref.parameter->writeName) + ": error " + std::to_string(e.code) + ": " + e.message;
        // Anything that is no refusal, code 10 included, counts as NoAnswer: the value may have
        // reached the drive all the same.
        return Refused(e.code) ? Outcome::Stop::Refused : Outcome::Stop::NoAnswer;
    }
    Value back;
    // Even a refusal is ReadBackFailed here, because the write was already accepted and the drive
    // may hold the new value.
    if (ref.parameter->read(port, node, ref.index.value_or(0), back) != 1) {
        const LastError e = ReadLastError();
        failure = std::string(ref.parameter->readName) + ": error " + std::to_string(e.code) + ": " + e.message;
        return Outcome::Stop::ReadBackFailed;
    }
    if (!SameValue(back, change.entry.value)) {
        failure = "read back " + ValueText(back);
        return Outcome::Stop::ReadBackDiffers;
    }
    return Outcome::Stop::None;
}

// Each change ends in exactly one of written, stopped and notWritten. A failed write is reported
// in the outcome instead of being thrown, so the caller learns what was already changed.
Outcome Apply(int port, int node, const Plan& plan, bool save, const Progress& progress, const Cancelled& cancelled) {
    Outcome outcome;
    const std::size_t total = plan.changes.size();
    for (std::size_t i = 0; i < total; ++i) {
        const Change& change = plan.changes[i];
        const ParameterRef& ref = change.entry.ref;
        // With five changes and a failure at i = 2, two are written, the third is stopped and the
        // last two are notWritten. A cancel at i = 2 passes includeThis as true: stopped stays
        // empty and three are notWritten.
        const auto stop = [&](Outcome::Stop why, std::string failure, bool includeThis) {
            outcome.why = why;
            outcome.failure = std::move(failure);
            if (!includeThis) outcome.stopped = change;
            outcome.notWritten.assign(plan.changes.begin() + static_cast<std::ptrdiff_t>(includeThis ? i : i + 1),
                                      plan.changes.end());
        };
        if (cancelled && cancelled()) {
            stop(Outcome::Stop::Interrupted, {}, true);
            break;
        }
        if (progress) progress(Name(ref), i, total);
        std::string failure;
        if (const Outcome::Stop why = WriteOne(port, node, change, failure); why != Outcome::Stop::None) {
            stop(why, std::move(failure), false);
            break;
        }
        outcome.written.push_back(change);
    }
    // Counts what was written, so after a stop the last report stays below the total.
    if (progress) progress("", outcome.written.size(), total);
    // Cancelled after the last write (or while the plan was read): no SA either.
    if (outcome.Complete() && cancelled && cancelled()) outcome.why = Outcome::Stop::Interrupted;
    // A plan without changes is complete as well, so SA is still sent for it when save is set. If
    // SA fails, Complete() stays true and only saved and saveFailure tell of it.
    if (outcome.Complete() && save) {
        if (WriteSaveParameters(port, node) == 1) {
            outcome.saved = true;
        } else {
            const LastError e = ReadLastError();
            outcome.saveFailure = "WriteSaveParameters: error " + std::to_string(e.code) + ": " + e.message;
        }
    }
    return outcome;
}

}  // namespace quorvctl::config
