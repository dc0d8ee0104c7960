// The fixed action commands: one export per row of quorv/actions.def.
#include "QuorvLib.h"
#include "engine/transaction.h"
#include "families/motion_mechanisms.h"

using namespace quorv::exports;

// The rows expand at the include below, so the macros must be defined before it.
#define QUORV_ACTION(name, text)             \
    QUORV_EXPORT(name, (int port, int node), \
                 ::quorv::WriteCommand(port, node, text, ::quorv::ClosedPort::RecordsEmptyText))
// Differs from QUORV_ACTION only in the 101 of a closed port, which here carries the command text.
#define QUORV_ACTION_EXEC(name, text)        \
    QUORV_EXPORT(name, (int port, int node), \
                 ::quorv::WriteCommand(port, node, text, ::quorv::ClosedPort::RecordsCommandText))
#define QUORV_ACTION_FLAG(name, onText, offText)       \
    QUORV_EXPORT(name, (int port, int node, int flag), \
                 WriteChoice(port, node, flag, onText, offText))
#include "quorv/actions.def"
