// Operations that several commands share (the demo runs them too).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"

namespace quorvctl {

// ---- Several nodes (nodes.cpp) -----------------------------------------------------------------

// Whether the command line names more than one node (a list, a range, all).
bool SeveralNodes(const Invocation& inv);
// The nodes 1 to 32 that answer ReadModelNumber, in order; throws DriveFailure when none does.
std::vector<int> AnsweringNodes(Session& line);
// The nodes of a selection on the line: those it names, the answering ones for all, and the
// session's one node when it names none.
std::vector<int> SelectedNodes(const NodeSelection& selection, Session& line);
// The nodes the command addresses: SelectedNodes of --node (--nodes).
std::vector<int> AddressedNodes(Context& ctx);
// A failure as quorvctl reports it: the call, the library's code, message and command.
std::string FailureText(const DriveFailure& failure);
// A table: the header in bold on a terminal, columns two blanks apart.
void PrintTable(const Terminal& terminal, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows);

// Fills a node's cells of the table (after the node's number); throws DriveFailure.
using NodeRow = std::function<void(int node, std::vector<std::string>& cells)>;
// Runs row for each addressed node, the session's node set to it, and prints a table with a
// column "node" and the header's columns. A node that fails keeps the cells it gave, the rest
// of its row marked, and the next node is asked; the failures follow the table on stderr.
// kExitFailure when any node failed.
int RunByNode(Context& ctx, std::vector<std::string> header, const NodeRow& row);

// ---- Status and motion ------------------------------------------------------------------------

// Prints the status code and the alarm code with the names of their set bits (every bit of the
// tables with all); channel1 adds the channel 1 alarm code.
void PrintStatus(Context& ctx, bool all, bool channel1);

struct Profile {
    std::optional<double> velocity;
    std::optional<double> acceleration;
    std::optional<double> deceleration;
};

struct MoveRequest {
    bool relative = true;
    std::int64_t amount = 0;  // distance or position
    Profile profile;
    bool wait = true;
};

// Starts the move (RelMove/AbsMove) and follows it with a progress bar; 128 + the signal after
// Ctrl-C or another signal that ends the tool (the drive stopped first; InterruptScope), throws
// DriveFailure when a call fails or the move ends off target.
int RunMove(Context& ctx, const MoveRequest& request);

}  // namespace quorvctl
