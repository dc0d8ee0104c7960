// scan: which nodes of a multi-drop line answer, with model number and revision.
#include <QuorvLib.h>

#include <cstdio>
#include <string>

#include "commands.h"

namespace quorvctl {
namespace {

// Both bounds are part of the loop. The text thrown when nothing answers spells out 1 and 32 by
// itself, so it has to change along with them.
constexpr int kFirstNode = 1;
constexpr int kLastNode = 32;

// Adds the character when the byte is printable ASCII: 0x41 gives 0x41 'A', while 0x07 gives 0x07
// alone, so no control character reaches the terminal.
std::string ModelText(unsigned char model) {
    char text[16];
    if (model >= 0x20 && model < 0x7f) {
        std::snprintf(text, sizeof text, "0x%02X '%c'", model, model);
    } else {
        std::snprintf(text, sizeof text, "0x%02X", model);
    }
    return text;
}

}  // namespace

Action PrepareScan(const Invocation&) {
    return [](Context& ctx) {
        Session& line = ctx.Line();
        const Terminal& t = ctx.terminal;
        int found = 0;
        std::printf("%s\n", t.Paint("node  address  model       revision", Colour::Bold).c_str());
        for (int node = kFirstNode; node <= kLastNode; ++node) {
            if (t.Interactive()) {
                // Rewrites one line in place, so it is kept to an interactive terminal. Without a
                // newline the text may sit in the buffer, hence the flush.
                std::printf("\r\033[2Kasking node %d of %d", node, kLastNode);
                std::fflush(stdout);
            }
            unsigned char model = 0;
            // A silent node is left before the two further calls, so it costs one wait.
            if (ReadModelNumber(line.Port(), node, &model) != 1) continue;
            char* revision = nullptr;
            const int revisionRead = ReadModelRevision(line.Port(), node, &revision);
            // Copied into a string because the buffer is released on the next line.
            const std::string revisionText = revisionRead == 1 && revision != nullptr ? revision : "(no answer)";
            FreeBuffer(revision);
            char address = 0;
            GetOneNodeIDMapping(line.Port(), node, &address);
            if (t.Interactive()) std::printf("\r\033[2K");
            std::printf("%4d  '%c'      %-10s  %s\n", node, address, ModelText(model).c_str(), revisionText.c_str());
            std::fflush(stdout);
            ++found;
        }
        if (t.Interactive()) std::printf("\r\033[2K");
        if (found == 0) {
            // ReadModelNumber records nothing of its own when no byte arrives.
            throw DriveFailure("no node from 1 to 32 answered ReadModelNumber within the execute time-out");
        }
        std::printf("%d node%s answered\n", found, found == 1 ? "" : "s");
        return kExitOk;
    };
}

}  // namespace quorvctl
