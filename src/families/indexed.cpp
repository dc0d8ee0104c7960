// The indexed, Omni I/O and ZSeries parameter exports: one row each in quorv/indexed.def, and
// the direction setting "SD".
#include "QuorvLib.h"
#include "families/parameter_mechanisms.h"

using namespace quorv::exports;

#define QUORV_ARG_U8 unsigned char
#define QUORV_ARG_I32 int

// Indexed reads by value kind; a real read has no number base.
#define QUORV_INDEXED_READ_BYTE(name, mn, indexType, base)                        \
    QUORV_EXPORT(name, (int port, int node, indexType idx, unsigned char* value), \
                 ReadIndexedByte(port, node, mn, idx, value, base))
#define QUORV_INDEXED_READ_INT(name, mn, indexType, base)               \
    QUORV_EXPORT(name, (int port, int node, indexType idx, int* value), \
                 ReadIndexedInt(port, node, mn, idx, value, base))
#define QUORV_INDEXED_READ_REAL(name, mn, indexType, base)                 \
    QUORV_EXPORT(name, (int port, int node, indexType idx, double* value), \
                 ReadIndexedReal(port, node, mn, idx, value))
#define QUORV_INDEXED_WRITE_BYTE(name, mn, indexType)                            \
    QUORV_EXPORT(name, (int port, int node, indexType idx, unsigned char value), \
                 WriteIndexedByte(port, node, mn, idx, value))
#define QUORV_INDEXED_WRITE_INT(name, mn, indexType)                   \
    QUORV_EXPORT(name, (int port, int node, indexType idx, int value), \
                 WriteIndexedInt(port, node, mn, idx, value))
#define QUORV_INDEXED_WRITE_REAL(name, mn, indexType)                     \
    QUORV_EXPORT(name, (int port, int node, indexType idx, double value), \
                 WriteIndexedReal(port, node, mn, idx, value))

#define QUORV_INDEXED(mn, readName, writeName, index, kind, base)     \
    QUORV_INDEXED_READ_##kind(readName, #mn, QUORV_ARG_##index, base) \
        QUORV_INDEXED_WRITE_##kind(writeName, #mn, QUORV_ARG_##index)
// The write of this row is a second name of the Omni I/O write (QUORV_OMNI_SHARED below).
#define QUORV_INDEXED_SHARED(mn, readName, writeName, index, kind, base) \
    QUORV_INDEXED_READ_##kind(readName, #mn, QUORV_ARG_##index, base)

#define QUORV_OMNI(mn, readName, writeName)                                                   \
    QUORV_EXPORT(readName, (int port, int node, unsigned char* first, unsigned char* second), \
                 ReadOmniPair(port, node, #mn, first, second))                                \
    QUORV_EXPORT(writeName, (int port, int node, unsigned char first, unsigned char second),  \
                 WriteOmniPair(port, node, #mn, first, second))

// One function under two names. ELF takes the second name as an alias of the first symbol; on
// Windows the second name is a forwarding export.
#if !defined(_WIN32)
#define QUORV_SECOND_NAME(secondName, firstName)                                           \
    extern "C" QUORV_API int QUORV_CALL secondName(int, int, unsigned char, unsigned char) \
        __attribute__((alias(#firstName)));
#else
#define QUORV_SECOND_NAME(secondName, firstName)                                              \
    QUORV_EXPORT(secondName, (int port, int node, unsigned char first, unsigned char second), \
                 firstName(port, node, first, second))
#endif

#define QUORV_OMNI_SHARED(mn, readName, writeName, sharedWith) \
    QUORV_OMNI(mn, readName, writeName) QUORV_SECOND_NAME(sharedWith, writeName)

#include "quorv/indexed.def"

// Direction setting: a byte read in base 2 (only 0 and 1 are digits), a number and a letter.
QUORV_EXPORT(ReadSetDirection, (int port, int node, unsigned char* value),
             ReadByteParam(port, node, "SD", value, 2))
QUORV_EXPORT(WriteSetDirection, (int port, int node, unsigned char number, char letter),
             WriteText(port, node, "SD", "%d%c", number, letter))
