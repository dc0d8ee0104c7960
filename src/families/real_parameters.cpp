// The Read and Write exports of the real-valued drive parameters: one export pair per row of
// quorv/real_parameters.def.
#include "QuorvLib.h"
#include "families/parameter_mechanisms.h"

using namespace quorv::exports;

#define QUORV_REAL_PARAM(mn, readName, writeName)               \
    QUORV_EXPORT(readName, (int port, int node, double* value), \
                 ReadRealParam(port, node, #mn, value))         \
    QUORV_EXPORT(writeName, (int port, int node, double value), \
                 WriteRealParam(port, node, #mn, value))
#include "quorv/real_parameters.def"
