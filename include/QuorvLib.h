/*
 * QuorvLib.h - host library for Quorv stepper and servo drives on serial lines.
 *
 * Every function takes the port number first (n names COMn; only the low 8 bits count) and,
 * for drive operations, the node number second (1 to 32 address a drive on a multi-drop line
 * through the port's node-ID mapping; 0 and 33 to 255 send without an address character).
 *
 * Results: nearly every function returns 1 on success and 0 on failure. The cause of a failure
 * is kept in one library-wide last-error record, read with GetLastErrorInfo(). A success never
 * clears that record. Exceptions to the 1/0 rule are noted at each function. The codes of the
 * record have named constants (QUORV_RESULT_NO_RESPONSE is 102 "Drive did not respond.", see
 * Result codes below): 1 to 13 are the drive's own refusals ("?N"), 100 and above the library's.
 * Code 1 has two meanings, told apart by the message: the drive's QUORV_RESULT_COMMAND_TIMED_OUT
 * "Command timed out.", and "Waiting for thread process time out." when another thread held the
 * library lock for longer than 500 ms.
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
 *
 * Bounds (each refusal below happens before anything is sent; code 106 is
 * QUORV_RESULT_INVALID_ARGUMENT "Invalid argument."):
 *   - A command text may end in one CR, which is removed; a CR anywhere else would make two
 *     commands of one, and the text is refused with 106.
 *   - A real-valued argument (every real write, move, profile value and the wait time) that is
 *     NaN or infinite, or whose number text ("%.3f", the wait time "%.2f", sign and point
 *     included) is longer than QUORV_MAX_NUMBER_TEXT characters, is refused with 106.
 *   - A reply is collected up to QUORV_MAX_REPLY bytes: a device that sends more without
 *     completing a reply ends the transaction at once with 103 "Incorrect response.", and the
 *     reply text handed back (ExecuteQuorvCommand) is cut at the bound.
 *   - Every send and every wait of a transaction ends by its deadline, the port's execute
 *     time-out from the start of the transaction, on every kind of line (a local tty, socket://,
 *     rfc2217://): a device or server that takes no bytes fails the call within the time-out.
 *     A send outside a transaction (SendQuorvCommand, SetCommParam) has the same bound.
 * No call waits without a bound, with one exception: Close waits for a running transaction on
 * any port, however long its time-out, so a host that sets a huge execute time-out and closes
 * from another thread waits that long. Close from a callback inside a transaction waits at most
 * 500 ms, as a transaction does (see Close).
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

/* The longest number text of a real-valued argument, in characters (see Bounds above). */
#define QUORV_MAX_NUMBER_TEXT 20
/* The longest reply collected, in bytes (see Bounds above). */
#define QUORV_MAX_REPLY 65536

/* The fixed-width integers of the counters (QuorvNodeCounters). */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * Result codes, records and callback types (guarded on their own as well, so that the installed
 * header and this one can be checked against each other in one translation unit)
 * ------------------------------------------------------------------------------------------- */
#ifndef QUORVLIB_TYPES_H
#define QUORVLIB_TYPES_H

/* Result codes: the code of ErrorInfo, and the result of the few functions whose result is a
 * code. */
/* BEGIN RESULT TABLE */
/* Every code is a row of the table quorv/results.def, expanded here into its constant
 * QUORV_RESULT_<NAME>; the installed header has the constants written out, each with its
 * message. */
#define QUORV_RESULT(code, name, constant, cls, message) QUORV_RESULT_##constant = code,
enum {
#include "quorv/results.def"
};
/* END RESULT TABLE */

/* BEGIN RECORD TABLE */
/* Records and callback types: each is a row of the table quorv/records.def, expanded here into
 * its typedef; the installed header has them written out, each with its description. */
#define QUORV_RECORD(name, doc, fields) typedef struct name { fields } name;
#define QUORV_FIELD(type, name, doc) type name;
#define QUORV_FIELD_ARRAY(type, name, length, doc) type name[length];
#define QUORV_CALLBACK_TYPE(ret, name, doc, params) typedef ret(QUORV_CALL* name) params;
#define QUORV_ARG(type, name) type name
#define QUORV_VOID void
#include "quorv/records.def"
/* END RECORD TABLE */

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
#define QUORV_IN_ARRAY(type, name) type name
#define QUORV_OUT_ARRAY(type, name) type name
#define QUORV_VOID void
#include "quorv/functions.def"
/* END FUNCTION TABLE */

#ifdef __cplusplus
}
#endif

#endif /* QUORVLIB_H */
