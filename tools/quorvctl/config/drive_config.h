// A drive's configuration read from the drive, and a configuration loaded onto a drive: first
// compared, then only what differs written, each value read back and compared at the drive's
// precision, and the drive told to save (SA) only when every value arrived. The calls take a
// port and node and reach the drive through the exports only, one at a time, so that any
// caller that holds the line (quorvctl's commands, the page's queue) can run them; progress and
// cancelling are the caller's callbacks.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config_file.h"

namespace quorvctl::config {

// Where a step of a read or a load is: the parameter's label, how many of total are done.
using Progress = std::function<void(std::string_view label, std::size_t done, std::size_t total)>;
// Asked before every write: true stops the load at once (Ctrl-C).
using Cancelled = std::function<bool()>;

// The indexes of the indexed parameters that a model of drive has, where they are known: the
// labels ("HV[1]", "AD[2]") of every indexed entry a configuration of the model holds. An
// Omni I/O pair or a channel stands in place of its plain parameter: the plain one is left out.
// nullopt for a model whose indexes are not known.
std::optional<std::vector<ParameterRef>> KnownIndexes(std::uint8_t model);

// Whether a drive of the model, where its indexes are known, has no such value: an indexed
// entry at an index the model has not (or of a parameter it does not index), or a plain one
// that its channels replace. Such an entry is never sent, not even as a read: to a drive
// without the channels "AD1" is the write of AD = 1, and to one with them a plain "AD5" is no
// plain write. false for a model whose indexes are not known.
bool NotOnModel(std::uint8_t model, const ParameterRef& ref);

// Reads the drive's configuration: its identity, every parameter of the configuration that the
// drive has (one it refuses to read is not on this drive and is left out), the indexed ones at
// the model's indexes or, for a model whose indexes are not known, at those of asked (a file
// being saved again), else none (with a note saying so). Throws DriveFailure when the drive
// does not answer or the library fails.
DriveConfig ReadDrive(int port, int node, const DriveConfig* asked, const Progress& progress);

// The parts of ReadDrive, MakePlan and Apply one value at a time, for a caller that runs each
// transaction as a job of its own (the page's drive queue, where a STOP must never wait for a
// whole load).
//
// What ReadDrive reads of a drive of the model, in order, and the notes its file gets.
std::vector<ParameterRef> ReadList(std::uint8_t model, const DriveConfig* asked, std::vector<std::string>* notes);
// One parameter: its value, nullopt when the drive refuses it; throws DriveFailure otherwise.
std::optional<Value> ReadOne(int port, int node, const ParameterRef& ref);
struct Identity {
    std::uint8_t model = 0;
    std::string revision;
};
// ReadModelNumber and ReadModelRevision; throws DriveFailure.
Identity ReadIdentity(int port, int node);

// The drive's model against the file's: empty when they match, else what differs.
std::string ModelMismatch(const DriveConfig& file, const Identity& drive, int node);

struct Change {
    Entry entry;                  // the file's value
    std::optional<Value> before;  // the drive's value before the load
};

// What a load has to do, found by reading every value of the file from the drive, but those
// that NotOnModel says a drive of its model has not: they go to missing without a frame.
struct Plan {
    std::vector<Change> changes;     // the values that differ, in the tables' order
    std::size_t unchanged = 0;
    std::vector<Entry> missing;      // parameters of the file the drive has not (or refuses to read)
    std::vector<Difference> readOnly;  // read-only values that differ (never written)
};
// model: the drive's, read before (ReadIdentity).
Plan MakePlan(int port, int node, std::uint8_t model, const DriveConfig& file, const Progress& progress);
// Adds an entry of the file, with the drive's value (nullopt: refused), to the plan.
void Consider(Plan& plan, const Entry& entry, const std::optional<Value>& current);

struct Outcome {
    std::vector<Change> written;   // written and read back equal
    // The value being written when the load stopped: written (the drive accepted it) but its
    // read-back failed or differed, or refused, or sent without an answer.
    std::optional<Change> stopped;
    enum class Stop { None, Refused, NoAnswer, ReadBackFailed, ReadBackDiffers, Interrupted } why = Stop::None;
    std::string failure;           // the library's error or the value read back
    std::vector<Change> notWritten;  // after the stop, never sent
    bool saved = false;            // SA sent and accepted
    std::string saveFailure;       // SA refused or unanswered

    bool Complete() const { return why == Stop::None; }
    // Whether the stopped value is (or may be) on the drive now.
    bool StoppedValueSent() const { return why == Stop::NoAnswer || why == Stop::ReadBackFailed || why == Stop::ReadBackDiffers; }
};
// Writes one change and reads it back: Stop::None when the value arrived, else why not, with
// the library's error or the value read back in failure.
Outcome::Stop WriteOne(int port, int node, const Change& change, std::string& failure);

// Writes the changes of the plan in order, each read back; with save, SA once every value
// matched. Stops at the first value refused, unanswered or read back otherwise, and when
// cancelled (asked before each write and before SA); sends no SA then.
Outcome Apply(int port, int node, const Plan& plan, bool save, const Progress& progress, const Cancelled& cancelled);

}  // namespace quorvctl::config
