/*
 * QuorvLib.h - host library for Quorv stepper and servo drives on serial lines.
 *
 * Every function takes the port number first (n names COMn; only the low 8 bits count) and,
 * for drive operations, the node number second (1 to 32 address a drive on a multi-drop line
 * through the port's node-ID mapping; 0 and 33 to 255 send without an address character).
 *
 * Results: nearly every function returns 1 on success and 0 on failure. The cause of a failure
 * is kept in one library-wide last-error record, read with GetLastErrorInfo(). A success never
 * clears that record. Exceptions to the 1/0 rule are noted at each function.
 *
 * Output pointers: a function that stores a result through a pointer (every Read..., the
 * node-ID mapping getters, GetLastCommandSent/Received, ExecuteQuorvCommand, ...) returns 0 when
 * that pointer is NULL, before anything else: it sends nothing, stores nothing and records
 * nothing, so the last-error record still shows the previous failure (GetLastErrorInfo(NULL)
 * and GetThreadErrorInfo(NULL) do nothing; GetOpenFailure skips a NULL pointer and fills the
 * other, see there). For every valid pointer it behaves as described at the function. Pointers
 * that pass optional input values (the profile values of RelMove, WriteFeedtoLength's distance)
 * are not outputs: NULL leaves that value or step out, as noted there.
 *
 * Memory: every text block that the library hands out (GetAllNodeIDMapping, ExecuteQuorvCommand,
 * ReadModelRevision, ReadRequestStatus, the two texts of GetLastErrorInfo) is a new block owned by
 * the caller. Release it with FreeBuffer() (on Windows CoTaskMemFree() works as well).
 *
 * Threads: every function may be called from any thread. Transactions with the drives are
 * serialised by one library lock; a transaction waits at most 500 ms for it.
 *
 * Numbers on the wire are locale-independent: reals always carry a point as decimal separator.
 */
#ifndef QUORVLIB_H
#define QUORVLIB_H

#if defined(_WIN32) && !defined(_WIN64)
#define QUORV_CALL __stdcall
#else
#define QUORV_CALL
#endif

#if defined(_WIN32)
#if defined(QUORV_BUILDING_LIBRARY)
#define QUORV_API __declspec(dllexport)
#else
#define QUORV_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define QUORV_API __attribute__((visibility("default")))
#else
#define QUORV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * Records and callback type (guarded on their own as well, so that the installed header and
 * this one can be checked against each other in one translation unit)
 * ------------------------------------------------------------------------------------------- */
#ifndef QUORVLIB_TYPES_H
#define QUORVLIB_TYPES_H

/* Filled by GetLastErrorInfo(). command and message are new 255-byte blocks, zero-terminated,
 * owned by the caller (release with FreeBuffer). Texts longer than 254 characters are cut. */
typedef struct ErrorInfo {
    int code;      /* last-error code: 1..13 drive codes, 100..105, 112..115 library codes */
    char* command; /* command text the failure concerns (may be empty) */
    char* message; /* fixed English message of the failure */
} ErrorInfo;

/* Filled by GetLastCommandSent() / GetLastCommandReceived(). */
typedef struct CommandData {
    int length;           /* number of bytes in the sequence (may exceed 1024) */
    unsigned char bytes[1024]; /* first min(length, 1024) bytes; not zero-terminated */
} CommandData;

/* Data-event callback: no arguments, no result. Runs synchronously on the calling thread. */
typedef void(QUORV_CALL* QuorvDataEvent)(void);

/* Traffic trace callback (SetTraceCallback): the callback sees every frame written to any port
 * (direction 0: the whole frame, address character, checksum trailer and CR included, after the
 * write succeeded) and the bytes collected for every reply (direction 1: everything read for it,
 * as the port's last-received bytes hold it, also when the reply turns out wrong, stays
 * incomplete, or the device fails; length 0 when nothing arrived before the execute time-out).
 * For the model number (ReadModelNumber) the raw bytes collected. port is the port number (0 to
 * 255); bytes is not zero-terminated, belongs to the library and is valid only during the call.
 * The callback runs synchronously on the thread whose call led to it, as the data events do:
 * inside a transaction while the library lock is held (it may call the library's exports). */
typedef void(QUORV_CALL* QuorvTraceCallback)(void* context, int port, int direction,
                                             const char* bytes, int length);

#endif /* QUORVLIB_TYPES_H */

/* BEGIN FUNCTION TABLE */
/* ---------------------------------------------------------------------------------------------
 * Functions
 *
 * Every function is a row of the table quorv/functions.def (the regular families are tables of
 * their own, included there), expanded here into its declaration. The installed header has the
 * same declarations written out, each with its description, so that grepping a name finds its
 * prototype: it is this header with everything between the two marker lines replaced.
 * ------------------------------------------------------------------------------------------- */
#define QUORV_FUNCTION(ret, name, result, doc, params) QUORV_API ret QUORV_CALL name params;
#define QUORV_IN(type, name) type name
#define QUORV_IN_OPT(type, name) type name
#define QUORV_OUT(type, name) type name
#define QUORV_OUT_BLOCK(type, name) type name
#define QUORV_CALLBACK(type, name) type name
#define QUORV_CONTEXT(type, name) type name
#define QUORV_VOID void
#include "quorv/functions.def"
/* END FUNCTION TABLE */

#ifdef __cplusplus
}
#endif

#endif /* QUORVLIB_H */
