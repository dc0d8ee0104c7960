// Commands over several nodes: the nodes that --node LIST names (or, for all, the nodes of the
// line that answer), and the table by node that get, set, status and save print for them.
#include <QuorvLib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "operations.h"
#include "recording/record.h"

namespace quorvctl {

bool SeveralNodes(const Invocation& inv) { return inv.connection.nodes.Several(); }

std::vector<int> AnsweringNodes(Session& line) {
    std::vector<int> nodes;
    for (int node = 1; node <= 32; ++node) {
        unsigned char model = 0;
        const int answered = ReadModelNumber(line.Port(), node, &model);
        NameCall("ReadModelNumber");
        if (answered == 1) nodes.push_back(node);
    }
    if (nodes.empty()) {
        throw DriveFailure("--node all: no node from 1 to 32 answered ReadModelNumber within the execute time-out of " +
                           std::to_string(GetExecuteTimeOut(line.Port())) + " ms");
    }
    return nodes;
}

std::vector<int> SelectedNodes(const NodeSelection& selection, Session& line) {
    if (selection.all) return AnsweringNodes(line);
    if (!selection.nodes.empty()) return selection.nodes;
    return {line.Node()};
}

std::vector<int> AddressedNodes(Context& ctx) { return SelectedNodes(ctx.invocation.connection.nodes, ctx.Line()); }

std::string FailureText(const DriveFailure& e) {
    if (!e.HasRecord()) return e.Call();
    if (e.Code() == 0 && e.Message().empty()) return e.Call() + " failed (the library recorded no error)";
    std::string text = e.Call() + " failed: error " + std::to_string(e.Code()) + ": " +
                       (e.Message().empty() ? std::string("(no message)") : e.Message());
    if (!e.Command().empty()) text += " [command \"" + e.Command() + "\"]";
    return text;
}

void PrintTable(const Terminal& terminal, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths(header.size(), 0);
    for (std::size_t c = 0; c < header.size(); ++c) widths[c] = header[c].size();
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    // The last column is not padded: no line ends in blanks.
    const auto line = [&widths](const std::vector<std::string>& cells) {
        std::string text;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            text += cells[c];
            if (c + 1 < cells.size()) text += std::string(widths[c] - cells[c].size() + 2, ' ');
        }
        return text;
    };
    std::printf("%s\n", terminal.Paint(line(header), Colour::Bold).c_str());
    for (const auto& row : rows) std::printf("%s\n", line(row).c_str());
    FlushOutput();
}

int RunByNode(Context& ctx, std::vector<std::string> header, const NodeRow& row) {
    Session& line = ctx.Line();
    const std::vector<int> nodes = AddressedNodes(ctx);
    header.insert(header.begin(), "node");
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> failures;
    for (const int node : nodes) {
        line.SetNode(node);
        std::vector<std::string> cells{std::to_string(node)};
        try {
            row(node, cells);
        } catch (const DriveFailure& failure) {
            // The cells the node gave before its failure stay; the rest of its row is marked.
            cells.push_back("failed");
            failures.push_back("node " + std::to_string(node) + ": " + FailureText(failure));
        }
        while (cells.size() < header.size()) cells.emplace_back("-");
        rows.push_back(std::move(cells));
    }
    PrintTable(ctx.terminal, header, rows);
    for (const std::string& failure : failures) {
        std::fprintf(stderr, "quorvctl: %s: %s\n", ctx.invocation.command.c_str(), failure.c_str());
    }
    if (!failures.empty()) {
        std::fprintf(stderr, "quorvctl: %s: %zu of %zu nodes failed\n", ctx.invocation.command.c_str(),
                     failures.size(), nodes.size());
    }
    return failures.empty() ? kExitOk : kExitFailure;
}

}  // namespace quorvctl
