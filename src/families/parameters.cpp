// The Read and Write exports of the plain drive parameters: one export pair per row of
// quorv/parameters.def (byte, integer and flag values).
#include "QuorvLib.h"
#include "families/parameter_mechanisms.h"

using namespace quorv::exports;

// The VIA column: what a closed port records with its 101.
#define QUORV_VIA_WRITE ::quorv::ClosedPort::RecordsEmptyText
#define QUORV_VIA_EXEC ::quorv::ClosedPort::RecordsCommandText

#define QUORV_DEFINE_READ_BYTE(name, mn, base)                     \
    QUORV_EXPORT(name, (int port, int node, unsigned char* value), \
                 ReadByteParam(port, node, mn, value, base))
#define QUORV_DEFINE_READ_INT(name, mn, base) \
    QUORV_EXPORT(name, (int port, int node, int* value), ReadIntParam(port, node, mn, value, base))
#define QUORV_DEFINE_READ_FLAG(name, mn, base) \
    QUORV_EXPORT(name, (int port, int node, int* value), ReadFlagParam(port, node, mn, value, base))
#define QUORV_DEFINE_WRITE_BYTE(name, mn, via)                    \
    QUORV_EXPORT(name, (int port, int node, unsigned char value), \
                 WriteByteParam(port, node, mn, value, via))
#define QUORV_DEFINE_WRITE_INT(name, mn, via) \
    QUORV_EXPORT(name, (int port, int node, int value), WriteIntParam(port, node, mn, value, via))
#define QUORV_DEFINE_WRITE_FLAG(name, mn, via) \
    QUORV_EXPORT(name, (int port, int node, int value), WriteFlagParam(port, node, mn, value, via))

#define QUORV_PARAM(mn, readName, writeName, kind, base, via) \
    QUORV_DEFINE_READ_##kind(readName, #mn, base)             \
        QUORV_DEFINE_WRITE_##kind(writeName, #mn, QUORV_VIA_##via)
#define QUORV_PARAM_RO(mn, readName, kind, base) QUORV_DEFINE_READ_##kind(readName, #mn, base)
// The write of such a row (WritePowerupBaudRate) checks its code; it is in identity.cpp.
#define QUORV_PARAM_OWN_WRITE(mn, readName, writeName, kind, base) \
    QUORV_DEFINE_READ_##kind(readName, #mn, base)
#include "quorv/parameters.def"
