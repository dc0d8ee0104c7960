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
/* Written out from the result table quorv/results.def when the library is built. */
enum {
    QUORV_RESULT_COMMAND_TIMED_OUT = 1,       /* "Command timed out."; or "Waiting for thread
                                               * process time out." (LockTimeout) */
    QUORV_RESULT_PARAMETER_TOO_LONG = 2,      /* "Parameter is too long." */
    QUORV_RESULT_TOO_FEW_PARAMETERS = 3,      /* "Too few parameters." */
    QUORV_RESULT_TOO_MANY_PARAMETERS = 4,     /* "Too many parameters." */
    QUORV_RESULT_PARAMETER_OUT_OF_RANGE = 5,  /* "Parameter out of range." */
    QUORV_RESULT_QUEUE_FULL = 6,              /* "Command buffer (queue) full." */
    QUORV_RESULT_CANNOT_PROCESS = 7,          /* "Cannot process command." */
    QUORV_RESULT_PROGRAM_RUNNING = 8,         /* "Program running." */
    QUORV_RESULT_BAD_PASSWORD = 9,            /* "Bad password." */
    QUORV_RESULT_COMM_PORT_ERROR = 10,        /* "Comm port error." */
    QUORV_RESULT_BAD_CHARACTER = 11,          /* "Bad character." */
    QUORV_RESULT_IO_POINT_IN_USE = 12,        /* "I/O point already used by current Command
                                               * Mode, and cannot be changed (Omni I/O drives
                                               * only)." */
    QUORV_RESULT_IO_POINT_WRONG_USE = 13,     /* "I/O point configured for incorrect use
                                               * (i.e., input vs. output) (Omni I/O drives
                                               * only)." */
    QUORV_RESULT_OPEN_FAILED = 100,           /* "Fail to open serial port." */
    QUORV_RESULT_PORT_NOT_OPEN = 101,         /* "Port is not open." */
    QUORV_RESULT_NO_RESPONSE = 102,           /* "Drive did not respond." */
    QUORV_RESULT_INCORRECT_RESPONSE = 103,    /* "Incorrect response." */
    QUORV_RESULT_CHECKSUM_ERROR = 104,        /* "Check sum error." */
    QUORV_RESULT_COMMAND_EMPTY = 105,         /* "Command is empty." */
    QUORV_RESULT_INVALID_ARGUMENT = 106,      /* "Invalid argument." */
    QUORV_RESULT_NODE_QUARANTINED = 107,      /* "Node quarantined." */
    QUORV_RESULT_DRIVE_BUSY = 112,            /* "Drive is busy." */
    QUORV_RESULT_INVALID_NODE_ID = 113,       /* a message of its own at each place that
                                               * records it */
    QUORV_RESULT_INVALID_NODE_MAPPING = 114,  /* a message of its own at each place that
                                               * records it */
    QUORV_RESULT_UNKNOWN_EXCEPTION = 115      /* "Unknown exception." (UnknownException) */
};

/* Written out from the record table quorv/records.def when the library is built. */

/* Filled by GetLastErrorInfo(). command and message are new 255-byte blocks, zero-terminated,
 * owned by the caller (release with FreeBuffer). Texts longer than 254 characters are cut. */
typedef struct ErrorInfo {
    int code;      /* last-error code: 1..13 drive codes, 100..107, 112..115 library codes */
    char* command; /* command text the failure concerns (may be empty) */
    char* message; /* fixed English message of the failure */
} ErrorInfo;

/* Filled by GetLastCommandSent() / GetLastCommandReceived(). */
typedef struct CommandData {
    int length;                /* number of bytes in the sequence (may exceed 1024) */
    unsigned char bytes[1024]; /* first min(length, 1024) bytes; not zero-terminated */
} CommandData;

/* Filled by GetNodeCounters(): what the port's transactions with one node came to since the
 * port was opened or the node's counters were last reset (ResetNodeCounters). Node 0 holds the
 * frames sent without address character (nodes 0 and 33..255 of the calls). Every transaction
 * of every export counts, raw commands (ExecuteQuorvCommand, SendQuorvCommand) included; a
 * frame sent without a transaction (SendQuorvCommand, SetCommParam) counts as a transaction
 * that awaits no reply. Keeping them sends nothing. */
typedef struct QuorvNodeCounters {
    uint64_t transactions;    /* frames sent to the node: every transaction, each retry and
                               * each quarantine probe included; a frame that could not be
                               * written is not counted */
    uint64_t answered;        /* transactions that ended in a verified reply (the drive's
                               * acceptance, busy, rejection or a value; for ReadModelNumber
                               * any byte) */
    uint64_t timeouts;        /* transactions that ended in 102 "Drive did not respond." */
    uint64_t checksumErrors;  /* transactions whose reply failed its verification: 104 "Check
                               * sum error." (a wrong checksum) or 103 "Incorrect response."
                               * for the reply itself (no final CR, cut short, too long); a
                               * verified reply without the expected key is answered, not
                               * this */
    uint64_t rejected;        /* transactions the drive refused with its code ("?N", results
                               * 1..13) */
    uint64_t busy;            /* transactions that ended in 112 "Drive is busy." */
    uint64_t retries;         /* frames sent again after a query ended in 102 or 103
                               * (SetReadRetries); each is also one of transactions */
    uint64_t quarantined;     /* calls refused at once with 107 "Node quarantined." without a
                               * frame (SetNodeQuarantine) */
    uint64_t reopens;         /* times the port's device was opened again after it had gone
                               * (SetAutoReopen); the port's figure, the same in every node's
                               * record; ResetNodeCounters of node -1 sets it back to 0 */
    uint32_t lastRoundTripUs; /* microseconds from the start of the node's last answered
                               * transaction (the purge before its frame) to its verified
                               * reply; 0 before the first */
    uint32_t minRoundTripUs;  /* the shortest of those round trips; 0 before the first */
    uint32_t maxRoundTripUs;  /* the longest of those round trips; 0 before the first */
    uint64_t roundTripSumUs;  /* the sum of the round trips of every answered transaction
                               * (divided by answered: the mean) */
} QuorvNodeCounters;

/* One node's part of QueryNodes(): the node asked, the result code of its transaction and the
 * value text of its reply. */
typedef struct QuorvNodeReply {
    int node;       /* the node, as the caller's nodes array gives it */
    int code;       /* 0 when the node answered with a value; else the code its transaction
                     * recorded (102, 103, 104, 107, a drive's 1..13, 112, 10, 1 for the
                     * lock's time-out, 101 when the port was closed meanwhile) */
    char value[32]; /* the value text after the reply key, zero-terminated (cut at 31
                     * characters); "" when code is not 0 */
} QuorvNodeReply;

/* Data-event callback: no arguments, no result. Runs synchronously on the calling thread. */
typedef void(QUORV_CALL* QuorvDataEvent)(void);

/* Traffic trace callback (SetTraceCallback): the callback sees every frame written to any port
 * (direction 0: the whole frame, address character, checksum trailer and CR included, after the
 * write succeeded) and the bytes collected for every reply (direction 1: everything read for
 * it, as the port's last-received bytes hold it, also when the reply turns out wrong, stays
 * incomplete, or the device fails; length 0 when nothing arrived before the execute time-out).
 * For the model number (ReadModelNumber) the raw bytes collected. port is the port number (0 to
 * 255); bytes is not zero-terminated, belongs to the library and is valid only during the call.
 * The callback runs synchronously on the thread whose call led to it, as the data events do:
 * inside a transaction while the library lock is held (it may call the library's exports). */
typedef void(QUORV_CALL* QuorvTraceCallback)(void* context, int port, int direction,
                                             const char* bytes, int length);

#endif /* QUORVLIB_TYPES_H */

/* Written out from the function table quorv/functions.def when the library is built. */

/* ---------------------------------------------------------------------------------------------
 * Ports
 * ------------------------------------------------------------------------------------------- */

/* Opens COM<port> (8N1, no flow control, exclusive) at the given baud rate and registers it.
 * Fails with 100 "Fail to open serial port." when the device is missing or in use, the rate is
 * refused, the port is already open in this library, or 255 ports are open (GetOpenFailure says
 * which device was tried and why). On Linux, Open also sets the serial driver's low-latency
 * flag of the terminal (USB adapters then hand over received bytes after 1 ms instead of their
 * latency timer, 16 ms on FTDI's); a device that refuses opens as before. */
QUORV_API int QUORV_CALL Open(int port, int baudRate);
/* Closes the port; waits for a running transaction, however long it takes. Called from a
 * callback that runs inside a transaction (the send, receive or trace callback), Close waits at
 * most 500 ms in all instead, since the thread it waits for may be waiting for this callback's
 * transaction (another callback's Close, or a Close that began after line concurrency was
 * switched off): then it returns 0 with 1 "Waiting for thread process time out." (empty command
 * text) and the port stays open. The callback's own port is closed at once, with the locks its
 * transaction holds, unless line concurrency was switched off during that transaction. Returns
 * 1 also for a port that is not open. Records nothing else. */
QUORV_API int QUORV_CALL Close(int port);
/* 1 when the port is open, else 0. Records nothing. */
QUORV_API int QUORV_CALL IsOpen(int port);
/* Binds a port number to a device path for every later Open of that port (a pty, /dev/ttyUSB0,
 * a /dev/serial/by-id link, \\.\COM12). NULL or "" restores the default (/dev/ttyS<n-1> on
 * Linux, \\.\COM<n> on Windows). Returns 1; records nothing; an open port is not affected. A
 * path may name a serial device server instead: "socket://HOST:PORT" (the line's bytes over raw
 * TCP; the server keeps its own line settings, those of Open have no effect) or
 * "rfc2217://HOST:PORT" (telnet with the COM-PORT-OPTION: Open sets the server's line to its
 * baud rate and 8N1 without flow control and waits for the server to confirm), HOST a name, an
 * IPv4 address or an IPv6 address in brackets. Open then connects within 3 s; a lost connection
 * fails the transaction at once with 10 "Comm port error."; Close and Open connect again. */
QUORV_API int QUORV_CALL SetPortDevicePath(int port, const char* path);
/* Puts the drive into hexadecimal immediate values and protocol 77 ("IFH", "PR77", and "SA"
 * when save is non-zero). Writes frames only, reads no reply. 0 at the first frame not sent. */
QUORV_API int QUORV_CALL SetCommParam(int port, int node, int save);

/* ---------------------------------------------------------------------------------------------
 * Diagnostics, execute time-out and data events
 * None of these records anything, so asking never disturbs the answer.
 * ------------------------------------------------------------------------------------------- */

/* Copies the library-wide last-error record into *info (two new blocks). NULL: no effect. */
QUORV_API void QUORV_CALL GetLastErrorInfo(ErrorInfo* info);
/* Last frame written to the port. 1 when the port is open, else 0 (record untouched); 0 for
 * NULL. */
QUORV_API int QUORV_CALL GetLastCommandSent(int port, CommandData* data);
/* Every byte read for the port's last transaction. 1 when the port is open, else 0. */
QUORV_API int QUORV_CALL GetLastCommandReceived(int port, CommandData* data);
/* Milliseconds a transaction waits for a complete reply (50 after Open); compared unsigned. */
QUORV_API int QUORV_CALL SetExecuteTimeOut(int port, int milliseconds);
/* The port's execute time-out; 0 for a port that is not open. */
QUORV_API int QUORV_CALL GetExecuteTimeOut(int port);
/* Send callback: runs after every frame written (when the send trigger equals 1). */
QUORV_API void QUORV_CALL OnDataSend(QuorvDataEvent callback);
/* Receive callback: runs once per transaction that collected a non-empty reply (trigger 1). */
QUORV_API void QUORV_CALL OnDataReceive(QuorvDataEvent callback);
/* The send callback runs only while this flag equals 1 (1 after loading). */
QUORV_API void QUORV_CALL SetTriggerSendEvent(int flag);
/* The receive callback runs only while this flag equals 1 (1 after loading). */
QUORV_API void QUORV_CALL SetTriggerReceiveEvent(int flag);
/* Always 0. */
QUORV_API int QUORV_CALL GetSocketErrorCode(void);
/* Releases any block handed out by the library. NULL is allowed. */
QUORV_API void QUORV_CALL FreeBuffer(void* block);

/* ---------------------------------------------------------------------------------------------
 * Node addressing
 * ------------------------------------------------------------------------------------------- */

/* *mapping receives a new copy of the port's mapping (empty text and 101 when not open). Always
 * 1, but 0 for a NULL mapping. */
QUORV_API int QUORV_CALL GetAllNodeIDMapping(int port, char** mapping);
/* 1..32 distinct address characters from "123456789:;<=>?@!\"#$%&'()*+,-./0"; else 114. */
QUORV_API int QUORV_CALL SetAllNodeIDMapping(int port, const char* mapping);
/* Restores the default mapping of the port. */
QUORV_API int QUORV_CALL ResetNodeIDMapping(int port);
/* *address receives node's address character, or 0 on failure (113). */
QUORV_API int QUORV_CALL GetOneNodeIDMapping(int port, int node, char* address);
/* Gives node the address character (113 for a node outside 1..32, 114 for a character that is
 * not allowed or already taken). */
QUORV_API int QUORV_CALL SetOneNodeIDMapping(int port, int node, char address);

/* ---------------------------------------------------------------------------------------------
 * Raw commands
 * ------------------------------------------------------------------------------------------- */

/* Sends the command with checksum, reads no reply. One trailing CR is removed; a CR anywhere
 * else is refused with 106 and nothing is sent. */
QUORV_API int QUORV_CALL SendQuorvCommand(int port, int node, const char* command);
/* Runs one transaction; *response receives a new block with the reply text (also on failure:
 * the stripped reply, the raw reply when it had no CR, or ""; at most QUORV_MAX_REPLY bytes). A
 * NULL response returns 0. One trailing CR of the command is removed; a CR anywhere else is
 * refused with 106 and nothing is sent. */
QUORV_API int QUORV_CALL ExecuteQuorvCommand(int port, int node, const char* command, char** response);

/* ---------------------------------------------------------------------------------------------
 * Parameter exports
 * A byte read stores the low 8 bits of the reply value and stores 0 on failure; an integer read
 * stores the value (clamped to 32 bits) and 0 on failure; a real read leaves *value untouched
 * on failure. Writes print integers as decimal and reals with three decimals; a real that is
 * NaN, infinite or longer than QUORV_MAX_NUMBER_TEXT characters is refused with 106.
 * ------------------------------------------------------------------------------------------- */

/* Reads the parameter AD (BYTE, base 10). */
QUORV_API int QUORV_CALL ReadAnalogDeadband(int port, int node, unsigned char* value);
/* Writes the parameter AD (BYTE). */
QUORV_API int QUORV_CALL WriteAnalogDeadband(int port, int node, unsigned char value);
/* Reads the parameter AF (INT, base 10). */
QUORV_API int QUORV_CALL ReadAnalogFilter(int port, int node, int* value);
/* Writes the parameter AF (INT). */
QUORV_API int QUORV_CALL WriteAnalogFilter(int port, int node, int value);
/* Reads the parameter AG (INT, base 10). */
QUORV_API int QUORV_CALL ReadAnalogVelocityGain(int port, int node, int* value);
/* Writes the parameter AG (INT). */
QUORV_API int QUORV_CALL WriteAnalogVelocityGain(int port, int node, int value);
/* Reads the parameter AI (BYTE, base 10). */
QUORV_API int QUORV_CALL ReadAlarmResetInput(int port, int node, unsigned char* value);
/* Writes the parameter AI (BYTE). */
QUORV_API int QUORV_CALL WriteAlarmResetInput(int port, int node, unsigned char value);
/* Reads the parameter AO (BYTE, base 10). */
QUORV_API int QUORV_CALL ReadAlarmOutput(int port, int node, unsigned char* value);
/* Writes the parameter AO (BYTE). */
QUORV_API int QUORV_CALL WriteAlarmOutput(int port, int node, unsigned char value);
/* Reads the parameter AP (INT, base 10). */
QUORV_API int QUORV_CALL ReadAnalogPositionGain(int port, int node, int* value);
/* Writes the parameter AP (INT). */
QUORV_API int QUORV_CALL WriteAnalogPositionGain(int port, int node, int value);
/* Reads the parameter AS (BYTE, base 10). */
QUORV_API int QUORV_CALL ReadAnalogScaling(int port, int node, unsigned char* value);
/* Writes the parameter AS (BYTE). */
QUORV_API int QUORV_CALL WriteAnalogScaling(int port, int node, unsigned char value);
/* Reads the parameter BO (BYTE, base 10). */
QUORV_API int QUORV_CALL ReadBrakeOutput(int port, int node, unsigned char* value);
/* Writes the parameter BO (BYTE). */
QUORV_API int QUORV_CALL WriteBrakeOutput(int port, int node, unsigned char value);
/* Reads the parameter BR (BYTE, base 10). */
QUORV_API int QUORV_CALL ReadBaudRate(int port, int node, unsigned char* value);
/* Reads the parameter CF (INT, base 10). */
QUORV_API int QUORV_CALL ReadAntiResonanceFilterFreq(int port, int node, int* value);
/* Writes the parameter CF (INT). */
QUORV_API int QUORV_CALL WriteAntiResonanceFilterFreq(int port, int node, int value);
/* Reads the parameter CG (INT, base 10). */
QUORV_API int QUORV_CALL ReadAntiResonanceFilterGain(int port, int node, int* value);
/* Writes the parameter CG (INT). */
QUORV_API int QUORV_CALL WriteAntiResonanceFilterGain(int port, int node, int value);
/* Reads the parameter CM (BYTE, base 10). */
QUORV_API int QUORV_CALL ReadCommandMode(int port, int node, unsigned char* value);
/* Writes the parameter CM (BYTE). */
QUORV_API int QUORV_CALL WriteCommandMode(int port, int node, unsigned char value);
/* Reads the parameter CN (BYTE, base 10). */
QUORV_API int QUORV_CALL ReadSecondaryCommandMode(int port, int node, unsigned char* value);
/* Writes the parameter CN (BYTE). */
QUORV_API int QUORV_CALL WriteSecondaryCommandMode(int port, int node, unsigned char value);
/* Reads the parameter DC (INT, base 10). */
QUORV_API int QUORV_CALL ReadChangeDistance(int port, int node, int* value);
/* Writes the parameter DC (INT). */
QUORV_API int QUORV_CALL WriteChangeDistance(int port, int node, int value);
/* Reads the parameter DD (BYTE, base 10). */
QUORV_API int QUORV_CALL ReadDefaultDisplay(int port, int node, unsigned char* value);
/* Writes the parameter DD (BYTE). */
QUORV_API int QUORV_CALL WriteDefaultDisplay(int port, int node, unsigned char value);
/* Reads the parameter DI (INT, base 10). */
QUORV_API int QUORV_CALL ReadDistanceOrPosition(int port, int node, int* value);
/* Writes the parameter DI (INT). */
QUORV_API int QUORV_CALL WriteDistanceOrPosition(int port, int node, int value);
/* Reads the parameter DL (BYTE, base 0). */
QUORV_API int QUORV_CALL ReadDefineLimits(int port, int node, unsigned char* value);
/* Writes the parameter DL (BYTE). */
QUORV_API int QUORV_CALL WriteDefineLimits(int port, int node, unsigned char value);
/* Reads the parameter DP (BYTE, base 0). */
QUORV_API int QUORV_CALL ReadDumpingPower(int port, int node, unsigned char* value);
/* Writes the parameter DP (BYTE). */
QUORV_API int QUORV_CALL WriteDumpingPower(int port, int node, unsigned char value);
/* Reads the parameter DS (BYTE, base 0). */
QUORV_API int QUORV_CALL ReadSwitchingElectronicGearing(int port, int node, unsigned char* value);
/* Writes the parameter DS (BYTE). */
QUORV_API int QUORV_CALL WriteSwitchingElectronicGearing(int port, int node, unsigned char value);
/* Reads the parameter ED (BYTE, base 0). */
QUORV_API int QUORV_CALL ReadEncoderDirection(int port, int node, unsigned char* value);
/* Writes the parameter ED (BYTE). */
QUORV_API int QUORV_CALL WriteEncoderDirection(int port, int node, unsigned char value);
/* Reads the parameter EF (BYTE, base 0). */
QUORV_API int QUORV_CALL ReadEncoderFunction(int port, int node, unsigned char* value);
/* Writes the parameter EF (BYTE). */
QUORV_API int QUORV_CALL WriteEncoderFunction(int port, int node, unsigned char value);
/* Reads the parameter EG (INT, base 10). */
QUORV_API int QUORV_CALL ReadElectronicGearing(int port, int node, int* value);
/* Writes the parameter EG (INT). */
QUORV_API int QUORV_CALL WriteElectronicGearing(int port, int node, int value);
/* Reads the parameter EI (BYTE, base 0). */
QUORV_API int QUORV_CALL ReadInputNoiseFilter(int port, int node, unsigned char* value);
/* Writes the parameter EI (BYTE). */
QUORV_API int QUORV_CALL WriteInputNoiseFilter(int port, int node, unsigned char value);
/* Reads the parameter EN (BYTE, base 0). */
QUORV_API int QUORV_CALL ReadElectronicGearingRatioNumerator(int port, int node, unsigned char* value);
/* Writes the parameter EN (BYTE). */
QUORV_API int QUORV_CALL WriteElectronicGearingRatioNumerator(int port, int node, unsigned char value);
/* Reads the parameter EP (INT, base 10). */
QUORV_API int QUORV_CALL ReadEncoderPosition(int port, int node, int* value);
/* Writes the parameter EP (INT). */
QUORV_API int QUORV_CALL WriteEncoderPosition(int port, int node, int value);
/* Reads the parameter ER (INT, base 10). */
QUORV_API int QUORV_CALL ReadEncoderResolution(int port, int node, int* value);
/* Writes the parameter ER (INT). */
QUORV_API int QUORV_CALL WriteEncoderResolution(int port, int node, int value);
/* Reads the parameter ES (BYTE, base 0). */
QUORV_API int QUORV_CALL ReadSingleEndedEncoderUsage(int port, int node, unsigned char* value);
/* Writes the parameter ES (BYTE). */
QUORV_API int QUORV_CALL WriteSingleEndedEncoderUsage(int port, int node, unsigned char value);
/* Reads the parameter EU (BYTE, base 0). */
QUORV_API int QUORV_CALL ReadElectronicGearingRatioDenominator(int port, int node, unsigned char* value);
/* Writes the parameter EU (BYTE). */
QUORV_API int QUORV_CALL WriteElectronicGearingRatioDenominator(int port, int node, unsigned char value);
/* Reads the parameter FX (BYTE, base 0). */
QUORV_API int QUORV_CALL ReadFilterSelectInputs(int port, int node, unsigned char* value);
/* Writes the parameter FX (BYTE). */
QUORV_API int QUORV_CALL WriteFilterSelectInputs(int port, int node, unsigned char value);
/* Reads the parameter GC (INT, base 10). */
QUORV_API int QUORV_CALL ReadCurrentCommand(int port, int node, int* value);
/* Writes the parameter GC (INT). */
QUORV_API int QUORV_CALL WriteCurrentCommand(int port, int node, int value);
/* Reads the parameter GG (BYTE, base 10). */
QUORV_API int QUORV_CALL ReadGlobalGainSelection(int port, int node, unsigned char* value);
/* Writes the parameter GG (BYTE). */
QUORV_API int QUORV_CALL WriteGlobalGainSelection(int port, int node, unsigned char value);
/* Reads the parameter HD (INT, base 10). */
QUORV_API int QUORV_CALL ReadHardStopFaultDelay(int port, int node, int* value);
/* Writes the parameter HD (INT). */
QUORV_API int QUORV_CALL WriteHardStopFaultDelay(int port, int node, int value);
/* Reads the parameter HG (INT, base 10). */
QUORV_API int QUORV_CALL ReadHarmonicFilterGain(int port, int node, int* value);
/* Writes the parameter HG (INT). */
QUORV_API int QUORV_CALL WriteHarmonicFilterGain(int port, int node, int value);
/* Reads the parameter HO (INT, base 10). */
QUORV_API int QUORV_CALL ReadHomingOffset(int port, int node, int* value);
/* Writes the parameter HO (INT). */
QUORV_API int QUORV_CALL WriteHomingOffset(int port, int node, int value);
/* Reads the parameter HP (INT, base 10). */
QUORV_API int QUORV_CALL ReadHarmonicFilterPhase(int port, int node, int* value);
/* Writes the parameter HP (INT). */
QUORV_API int QUORV_CALL WriteHarmonicFilterPhase(int port, int node, int value);
/* Reads the parameter JM (BYTE, base 10). */
QUORV_API int QUORV_CALL ReadJogMode(int port, int node, unsigned char* value);
/* Writes the parameter JM (BYTE). */
QUORV_API int QUORV_CALL WriteJogMode(int port, int node, unsigned char value);
/* Reads the parameter KC (INT, base 10). */
QUORV_API int QUORV_CALL ReadOverallServoFilter(int port, int node, int* value);
/* Writes the parameter KC (INT). */
QUORV_API int QUORV_CALL WriteOverallServoFilter(int port, int node, int value);
/* Reads the parameter KD (INT, base 10). */
QUORV_API int QUORV_CALL ReadDifferentialConstant(int port, int node, int* value);
/* Writes the parameter KD (INT). */
QUORV_API int QUORV_CALL WriteDifferentialConstant(int port, int node, int value);
/* Reads the parameter KE (INT, base 10). */
QUORV_API int QUORV_CALL ReadDifferentialFilter(int port, int node, int* value);
/* Writes the parameter KE (INT). */
QUORV_API int QUORV_CALL WriteDifferentialFilter(int port, int node, int value);
/* Reads the parameter KF (INT, base 10). */
QUORV_API int QUORV_CALL ReadVelocityFeedforwardConstant(int port, int node, int* value);
/* Writes the parameter KF (INT). */
QUORV_API int QUORV_CALL WriteVelocityFeedforwardConstant(int port, int node, int value);
/* Reads the parameter KG (BYTE, base 10). */
QUORV_API int QUORV_CALL ReadSecondaryGlobalGain(int port, int node, unsigned char* value);
/* Writes the parameter KG (BYTE). */
QUORV_API int QUORV_CALL WriteSecondaryGlobalGain(int port, int node, unsigned char value);
/* Reads the parameter KI (INT, base 10). */
QUORV_API int QUORV_CALL ReadIntegratorConstant(int port, int node, int* value);
/* Writes the parameter KI (INT). */
QUORV_API int QUORV_CALL WriteIntegratorConstant(int port, int node, int value);
/* Reads the parameter KJ (INT, base 10). */
QUORV_API int QUORV_CALL ReadJerkFilterFrequency(int port, int node, int* value);
/* Writes the parameter KJ (INT). */
QUORV_API int QUORV_CALL WriteJerkFilterFrequency(int port, int node, int value);
/* Reads the parameter KK (INT, base 10). */
QUORV_API int QUORV_CALL ReadInertiaFeedforwardConstant(int port, int node, int* value);
/* Writes the parameter KK (INT). */
QUORV_API int QUORV_CALL WriteInertiaFeedforwardConstant(int port, int node, int value);
/* Reads the parameter KP (INT, base 10). */
QUORV_API int QUORV_CALL ReadProportionalConstant(int port, int node, int* value);
/* Writes the parameter KP (INT). */
QUORV_API int QUORV_CALL WriteProportionalConstant(int port, int node, int value);
/* Reads the parameter KV (INT, base 10). */
QUORV_API int QUORV_CALL ReadVelocityFeedbackConstant(int port, int node, int* value);
/* Writes the parameter KV (INT). */
QUORV_API int QUORV_CALL WriteVelocityFeedbackConstant(int port, int node, int value);
/* Reads the parameter LA (BYTE, base 10). */
QUORV_API int QUORV_CALL ReadLeadAngleMaxValue(int port, int node, unsigned char* value);
/* Writes the parameter LA (BYTE). */
QUORV_API int QUORV_CALL WriteLeadAngleMaxValue(int port, int node, unsigned char value);
/* Reads the parameter LM (INT, base 10). */
QUORV_API int QUORV_CALL ReadSoftwareLimitCCW(int port, int node, int* value);
/* Writes the parameter LM (INT). */
QUORV_API int QUORV_CALL WriteSoftwareLimitCCW(int port, int node, int value);
/* Reads the parameter LP (INT, base 10). */
QUORV_API int QUORV_CALL ReadSoftwareLimitCW(int port, int node, int* value);
/* Writes the parameter LP (INT). */
QUORV_API int QUORV_CALL WriteSoftwareLimitCW(int port, int node, int value);
/* Reads the parameter LV (INT, base 10). */
QUORV_API int QUORV_CALL ReadLowVoltageThreshold(int port, int node, int* value);
/* Writes the parameter LV (INT). */
QUORV_API int QUORV_CALL WriteLowVoltageThreshold(int port, int node, int value);
/* Reads the parameter MO (BYTE, base 10). */
QUORV_API int QUORV_CALL ReadMotionOutput(int port, int node, unsigned char* value);
/* Writes the parameter MO (BYTE). */
QUORV_API int QUORV_CALL WriteMotionOutput(int port, int node, unsigned char value);
/* Reads the parameter MR (BYTE, base 10). */
QUORV_API int QUORV_CALL ReadMicrostepResolution(int port, int node, unsigned char* value);
/* Writes the parameter MR (BYTE). */
QUORV_API int QUORV_CALL WriteMicrostepResolution(int port, int node, unsigned char value);
/* Reads the parameter MS (BYTE, base 10). */
QUORV_API int QUORV_CALL ReadControlModeSelection(int port, int node, unsigned char* value);
/* Writes the parameter MS (BYTE). */
QUORV_API int QUORV_CALL WriteControlModeSelection(int port, int node, unsigned char value);
/* Reads the parameter MT (BYTE, base 10). */
QUORV_API int QUORV_CALL ReadMultiTasking(int port, int node, unsigned char* value);
/* Writes the parameter MT (BYTE). */
QUORV_API int QUORV_CALL WriteMultiTasking(int port, int node, unsigned char value);
/* Reads the parameter PB (BYTE, base 10). */
QUORV_API int QUORV_CALL ReadPowerupBaudRate(int port, int node, unsigned char* value);
/* Reads the parameter PD (INT, base 10). */
QUORV_API int QUORV_CALL ReadInPositionCounts(int port, int node, int* value);
/* Writes the parameter PD (INT). */
QUORV_API int QUORV_CALL WriteInPositionCounts(int port, int node, int value);
/* Reads the parameter PE (INT, base 10). */
QUORV_API int QUORV_CALL ReadInPositionTiming(int port, int node, int* value);
/* Writes the parameter PE (INT). */
QUORV_API int QUORV_CALL WriteInPositionTiming(int port, int node, int value);
/* Reads the parameter PF (INT, base 10). */
QUORV_API int QUORV_CALL ReadPositionFault(int port, int node, int* value);
/* Writes the parameter PF (INT). */
QUORV_API int QUORV_CALL WritePositionFault(int port, int node, int value);
/* Reads the parameter PH (INT, base 10). */
QUORV_API int QUORV_CALL ReadInhibitionOfPulseCommand(int port, int node, int* value);
/* Writes the parameter PH (INT). */
QUORV_API int QUORV_CALL WriteInhibitionOfPulseCommand(int port, int node, int value);
/* Reads the parameter PK (INT, base 10). */
QUORV_API int QUORV_CALL ReadParameterLock(int port, int node, int* value);
/* Writes the parameter PK (INT). */
QUORV_API int QUORV_CALL WriteParameterLock(int port, int node, int value);
/* Reads the parameter PL (INT, base 10). */
QUORV_API int QUORV_CALL ReadPositionLimit(int port, int node, int* value);
/* Writes the parameter PL (INT). */
QUORV_API int QUORV_CALL WritePositionLimit(int port, int node, int value);
/* Reads the parameter PM (BYTE, base 10). */
QUORV_API int QUORV_CALL ReadPowerupMode(int port, int node, unsigned char* value);
/* Writes the parameter PM (BYTE). */
QUORV_API int QUORV_CALL WritePowerupMode(int port, int node, unsigned char value);
/* Reads the parameter PR (BYTE, base 10). */
QUORV_API int QUORV_CALL ReadProtocol(int port, int node, unsigned char* value);
/* Reads the parameter PT (BYTE, base 10). */
QUORV_API int QUORV_CALL ReadPulseType(int port, int node, unsigned char* value);
/* Writes the parameter PT (BYTE). */
QUORV_API int QUORV_CALL WritePulseType(int port, int node, unsigned char value);
/* Reads the parameter PV (BYTE, base 10). */
QUORV_API int QUORV_CALL ReadSecondaryElectronicGearing(int port, int node, unsigned char* value);
/* Writes the parameter PV (BYTE). */
QUORV_API int QUORV_CALL WriteSecondaryElectronicGearing(int port, int node, unsigned char value);
/* Reads the parameter RO (FLAG, base 10). */
QUORV_API int QUORV_CALL ReadAntiResonanceOn(int port, int node, int* value);
/* Writes the parameter RO (FLAG). */
QUORV_API int QUORV_CALL WriteAntiResonanceOn(int port, int node, int value);
/* Reads the parameter RV (BYTE, base 10). */
QUORV_API int QUORV_CALL ReadRevisionLevel(int port, int node, unsigned char* value);
/* Reads the parameter SF (INT, base 10). */
QUORV_API int QUORV_CALL ReadStepFilterFrequency(int port, int node, int* value);
/* Writes the parameter SF (INT). */
QUORV_API int QUORV_CALL WriteStepFilterFrequency(int port, int node, int value);
/* Reads the parameter SI (BYTE, base 10). */
QUORV_API int QUORV_CALL ReadEnableInputUsage(int port, int node, unsigned char* value);
/* Writes the parameter SI (BYTE). */
QUORV_API int QUORV_CALL WriteEnableInputUsage(int port, int node, unsigned char value);
/* Reads the parameter SP (INT, base 10). */
QUORV_API int QUORV_CALL ReadSetPosition(int port, int node, int* value);
/* Writes the parameter SP (INT). */
QUORV_API int QUORV_CALL WriteSetPosition(int port, int node, int value);
/* Reads the parameter TD (INT, base 10). */
QUORV_API int QUORV_CALL ReadTransmitDelay(int port, int node, int* value);
/* Writes the parameter TD (INT). */
QUORV_API int QUORV_CALL WriteTransmitDelay(int port, int node, int value);
/* Reads the parameter TO (INT, base 10). */
QUORV_API int QUORV_CALL ReadTachOutput(int port, int node, int* value);
/* Writes the parameter TO (INT). */
QUORV_API int QUORV_CALL WriteTachOutput(int port, int node, int value);
/* Reads the parameter TT (INT, base 10). */
QUORV_API int QUORV_CALL ReadPulseCompleteTiming(int port, int node, int* value);
/* Writes the parameter TT (INT). */
QUORV_API int QUORV_CALL WritePulseCompleteTiming(int port, int node, int value);
/* Reads the parameter VI (INT, base 10). */
QUORV_API int QUORV_CALL ReadVelocityIntegratorConstant(int port, int node, int* value);
/* Writes the parameter VI (INT). */
QUORV_API int QUORV_CALL WriteVelocityIntegratorConstant(int port, int node, int value);
/* Reads the parameter VL (INT, base 10). */
QUORV_API int QUORV_CALL ReadVoltageLimit(int port, int node, int* value);
/* Writes the parameter VL (INT). */
QUORV_API int QUORV_CALL WriteVoltageLimit(int port, int node, int value);
/* Reads the parameter VP (INT, base 10). */
QUORV_API int QUORV_CALL ReadVelocityProportionalConstant(int port, int node, int* value);
/* Writes the parameter VP (INT). */
QUORV_API int QUORV_CALL WriteVelocityProportionalConstant(int port, int node, int value);
/* Reads the parameter ZC (INT, base 10). */
QUORV_API int QUORV_CALL ReadRegenResistorWattage(int port, int node, int* value);
/* Writes the parameter ZC (INT). */
QUORV_API int QUORV_CALL WriteRegenResistorWattage(int port, int node, int value);
/* Reads the parameter ZR (INT, base 10). */
QUORV_API int QUORV_CALL ReadRegenResistorValue(int port, int node, int* value);
/* Writes the parameter ZR (INT). */
QUORV_API int QUORV_CALL WriteRegenResistorValue(int port, int node, int value);
/* Reads the parameter ZT (INT, base 10). */
QUORV_API int QUORV_CALL ReadRegenResistorPeakTime(int port, int node, int* value);
/* Writes the parameter ZT (INT). */
QUORV_API int QUORV_CALL WriteRegenResistorPeakTime(int port, int node, int value);
/* Reads the real-valued parameter AC; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadAccelerationRate(int port, int node, double* value);
/* Writes the real-valued parameter AC ("AC%.3f"). */
QUORV_API int QUORV_CALL WriteAccelerationRate(int port, int node, double value);
/* Reads the real-valued parameter AM; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadMaxAcceleration(int port, int node, double* value);
/* Writes the real-valued parameter AM ("AM%.3f"). */
QUORV_API int QUORV_CALL WriteMaxAcceleration(int port, int node, double value);
/* Reads the real-valued parameter AN; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadAnalogTorqueGain(int port, int node, double* value);
/* Writes the real-valued parameter AN ("AN%.3f"). */
QUORV_API int QUORV_CALL WriteAnalogTorqueGain(int port, int node, double value);
/* Reads the real-valued parameter AT; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadAnalogThreshold(int port, int node, double* value);
/* Writes the real-valued parameter AT ("AT%.3f"). */
QUORV_API int QUORV_CALL WriteAnalogThreshold(int port, int node, double value);
/* Reads the real-valued parameter AV; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadAnalogOffset(int port, int node, double* value);
/* Writes the real-valued parameter AV ("AV%.3f"). */
QUORV_API int QUORV_CALL WriteAnalogOffset(int port, int node, double value);
/* Reads the real-valued parameter BD; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadBrakeDisengageDelay(int port, int node, double* value);
/* Writes the real-valued parameter BD ("BD%.3f"). */
QUORV_API int QUORV_CALL WriteBrakeDisengageDelay(int port, int node, double value);
/* Reads the real-valued parameter BE; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadBrakeEngageDelay(int port, int node, double* value);
/* Writes the real-valued parameter BE ("BE%.3f"). */
QUORV_API int QUORV_CALL WriteBrakeEngageDelay(int port, int node, double value);
/* Reads the real-valued parameter CA; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadChangeAccelerationCurrent(int port, int node, double* value);
/* Writes the real-valued parameter CA ("CA%.3f"). */
QUORV_API int QUORV_CALL WriteChangeAccelerationCurrent(int port, int node, double value);
/* Reads the real-valued parameter CC; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadChangeCurrent(int port, int node, double* value);
/* Writes the real-valued parameter CC ("CC%.3f"). */
QUORV_API int QUORV_CALL WriteChangeCurrent(int port, int node, double value);
/* Reads the real-valued parameter CD; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadIdleCurrentDelayTime(int port, int node, double* value);
/* Writes the real-valued parameter CD ("CD%.3f"). */
QUORV_API int QUORV_CALL WriteIdleCurrentDelayTime(int port, int node, double value);
/* Reads the real-valued parameter CI; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadChangeIdleCurrent(int port, int node, double* value);
/* Writes the real-valued parameter CI ("CI%.3f"). */
QUORV_API int QUORV_CALL WriteChangeIdleCurrent(int port, int node, double value);
/* Reads the real-valued parameter CP; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadChangePeakCurrent(int port, int node, double* value);
/* Writes the real-valued parameter CP ("CP%.3f"). */
QUORV_API int QUORV_CALL WriteChangePeakCurrent(int port, int node, double value);
/* Reads the real-valued parameter CS; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadChangeSpeed(int port, int node, double* value);
/* Writes the real-valued parameter CS ("CS%.3f"). */
QUORV_API int QUORV_CALL WriteChangeSpeed(int port, int node, double value);
/* Reads the real-valued parameter DE; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadDecelerationRate(int port, int node, double* value);
/* Writes the real-valued parameter DE ("DE%.3f"). */
QUORV_API int QUORV_CALL WriteDecelerationRate(int port, int node, double value);
/* Reads the real-valued parameter HC; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadHardStopCurrent(int port, int node, double* value);
/* Writes the real-valued parameter HC ("HC%.3f"). */
QUORV_API int QUORV_CALL WriteHardStopCurrent(int port, int node, double value);
/* Reads the real-valued parameter JA; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadJogAcceleration(int port, int node, double* value);
/* Writes the real-valued parameter JA ("JA%.3f"). */
QUORV_API int QUORV_CALL WriteJogAcceleration(int port, int node, double value);
/* Reads the real-valued parameter JC; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadVelocityModeSecondSpeed(int port, int node, double* value);
/* Writes the real-valued parameter JC ("JC%.3f"). */
QUORV_API int QUORV_CALL WriteVelocityModeSecondSpeed(int port, int node, double value);
/* Reads the real-valued parameter JL; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadJogDeceleration(int port, int node, double* value);
/* Writes the real-valued parameter JL ("JL%.3f"). */
QUORV_API int QUORV_CALL WriteJogDeceleration(int port, int node, double value);
/* Reads the real-valued parameter JS; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadJogSpeed(int port, int node, double* value);
/* Writes the real-valued parameter JS ("JS%.3f"). */
QUORV_API int QUORV_CALL WriteJogSpeed(int port, int node, double value);
/* Reads the real-valued parameter LS; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadLeadAngleSpeed(int port, int node, double* value);
/* Writes the real-valued parameter LS ("LS%.3f"). */
QUORV_API int QUORV_CALL WriteLeadAngleSpeed(int port, int node, double value);
/* Reads the real-valued parameter PA; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadPowerupAccelerationCurrent(int port, int node, double* value);
/* Writes the real-valued parameter PA ("PA%.3f"). */
QUORV_API int QUORV_CALL WritePowerupAccelerationCurrent(int port, int node, double value);
/* Reads the real-valued parameter PC; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadPowerupCurrent(int port, int node, double* value);
/* Writes the real-valued parameter PC ("PC%.3f"). */
QUORV_API int QUORV_CALL WritePowerupCurrent(int port, int node, double value);
/* Reads the real-valued parameter PI; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadPowerupIdleCurrent(int port, int node, double* value);
/* Writes the real-valued parameter PI ("PI%.3f"). */
QUORV_API int QUORV_CALL WritePowerupIdleCurrent(int port, int node, double value);
/* Reads the real-valued parameter PP; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadPowerupPeakCurrent(int port, int node, double* value);
/* Writes the real-valued parameter PP ("PP%.3f"). */
QUORV_API int QUORV_CALL WritePowerupPeakCurrent(int port, int node, double value);
/* Reads the real-valued parameter TV; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadTorqueRipple(int port, int node, double* value);
/* Writes the real-valued parameter TV ("TV%.3f"). */
QUORV_API int QUORV_CALL WriteTorqueRipple(int port, int node, double value);
/* Reads the real-valued parameter VC; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadVelocityChange(int port, int node, double* value);
/* Writes the real-valued parameter VC ("VC%.3f"). */
QUORV_API int QUORV_CALL WriteVelocityChange(int port, int node, double value);
/* Reads the real-valued parameter VE; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadVelocity(int port, int node, double* value);
/* Writes the real-valued parameter VE ("VE%.3f"). */
QUORV_API int QUORV_CALL WriteVelocity(int port, int node, double value);
/* Reads the real-valued parameter VM; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadMaximumVelocity(int port, int node, double* value);
/* Writes the real-valued parameter VM ("VM%.3f"). */
QUORV_API int QUORV_CALL WriteMaximumVelocity(int port, int node, double value);
/* Reads the real-valued parameter VR; *value is untouched after a failure. */
QUORV_API int QUORV_CALL ReadVelocityRipple(int port, int node, double* value);
/* Writes the real-valued parameter VR ("VR%.3f"). */
QUORV_API int QUORV_CALL WriteVelocityRipple(int port, int node, double value);

/* ---------------------------------------------------------------------------------------------
 * Indexed, Omni I/O and ZSeries variants
 * An indexed read asks "MN<index>" and expects the key "MN<index>="; the write sends
 * "MN<index><value>". An Omni I/O read asks "MN" and splits the low 8 bits b of the value into
 * two numbers: first is b divided by 10 while it is above 10 (so 31 gives 3 and 1, 105 gives 10
 * and 5, 110 gives 1 and 10); both are 0 after a failure. A drive whose parameter has no index
 * takes "MN<index>" as a write of the plain parameter ("AD1" sets AD to 1, and the read then
 * fails with 103 on the acknowledgement): ask an index only of a drive that has it.
 * ------------------------------------------------------------------------------------------- */

/* Reads the indexed parameter AD ("AD<index>", BYTE). */
QUORV_API int QUORV_CALL ReadAnalogDeadbandWithChannel(int port, int node, unsigned char index, unsigned char* value);
/* Writes the indexed parameter AD ("AD<index><value>", BYTE). */
QUORV_API int QUORV_CALL WriteAnalogDeadbandWithChannel(int port, int node, unsigned char index, unsigned char value);
/* Reads the indexed parameter FA ("FA<index>", BYTE). */
QUORV_API int QUORV_CALL ReadFunctionofAnalogInput(int port, int node, unsigned char index, unsigned char* value);
/* Writes the indexed parameter FA ("FA<index><value>", BYTE). */
QUORV_API int QUORV_CALL WriteFunctionofAnalogInput(int port, int node, unsigned char index, unsigned char value);
/* Reads the indexed parameter FI ("FI<index>", INT). */
QUORV_API int QUORV_CALL ReadFilterInput(int port, int node, unsigned char index, int* value);
/* Writes the indexed parameter FI ("FI<index><value>", INT). */
QUORV_API int QUORV_CALL WriteFilterInput(int port, int node, unsigned char index, int value);
/* Reads the indexed parameter MO ("MO<index>", BYTE). */
QUORV_API int QUORV_CALL ReadMotionOutputZSeries(int port, int node, unsigned char index, unsigned char* value);
/* Writes the indexed parameter MO ("MO<index><value>", BYTE). */
QUORV_API int QUORV_CALL WriteMotionOutputZSeries(int port, int node, unsigned char index, unsigned char value);
/* Reads the indexed parameter AV ("AV<index>", REAL). */
QUORV_API int QUORV_CALL ReadAnalogOffsetZSeries(int port, int node, unsigned char index, double* value);
/* Writes the indexed parameter AV ("AV<index><value>", REAL). */
QUORV_API int QUORV_CALL WriteAnalogOffsetZSeries(int port, int node, unsigned char index, double value);
/* Reads the indexed parameter JC ("JC<index>", REAL). */
QUORV_API int QUORV_CALL ReadVelocityModeSecondSpeedZSeries(int port, int node, unsigned char index, double* value);
/* Writes the indexed parameter JC ("JC<index><value>", REAL). */
QUORV_API int QUORV_CALL WriteVelocityModeSecondSpeedZSeries(int port, int node, unsigned char index, double value);
/* Reads the indexed parameter HA ("HA<index>", REAL). */
QUORV_API int QUORV_CALL ReadHomingAcceleration(int port, int node, int index, double* value);
/* Writes the indexed parameter HA ("HA<index><value>", REAL). */
QUORV_API int QUORV_CALL WriteHomingAcceleration(int port, int node, int index, double value);
/* Reads the indexed parameter HL ("HL<index>", REAL). */
QUORV_API int QUORV_CALL ReadHomingDeceleration(int port, int node, int index, double* value);
/* Writes the indexed parameter HL ("HL<index><value>", REAL). */
QUORV_API int QUORV_CALL WriteHomingDeceleration(int port, int node, int index, double value);
/* Reads the indexed parameter HV ("HV<index>", REAL). */
QUORV_API int QUORV_CALL ReadHomingVelocity(int port, int node, int index, double* value);
/* Writes the indexed parameter HV ("HV<index><value>", REAL). */
QUORV_API int QUORV_CALL WriteHomingVelocity(int port, int node, int index, double value);
/* Reads the Omni I/O pair AI (the value split in two; both 0 after a failure). */
QUORV_API int QUORV_CALL ReadAlarmResetInputOmniIO(int port, int node, unsigned char* first, unsigned char* second);
/* Writes the Omni I/O pair AI ("AI<first><second>"). */
QUORV_API int QUORV_CALL WriteAlarmResetInputOmniIO(int port, int node, unsigned char first, unsigned char second);
/* Reads the Omni I/O pair AO (the value split in two; both 0 after a failure). */
QUORV_API int QUORV_CALL ReadAlarmOutputOmniIO(int port, int node, unsigned char* first, unsigned char* second);
/* Writes the Omni I/O pair AO ("AO<first><second>"). */
QUORV_API int QUORV_CALL WriteAlarmOutputOmniIO(int port, int node, unsigned char first, unsigned char second);
/* Reads the Omni I/O pair BO (the value split in two; both 0 after a failure). */
QUORV_API int QUORV_CALL ReadBrakeOutputOmniIO(int port, int node, unsigned char* first, unsigned char* second);
/* Writes the Omni I/O pair BO ("BO<first><second>"). */
QUORV_API int QUORV_CALL WriteBrakeOutputOmniIO(int port, int node, unsigned char first, unsigned char second);
/* Reads the Omni I/O pair MO (the value split in two; both 0 after a failure). */
QUORV_API int QUORV_CALL ReadMotionOutputOmniIO(int port, int node, unsigned char* first, unsigned char* second);
/* Writes the Omni I/O pair MO ("MO<first><second>"). */
QUORV_API int QUORV_CALL WriteMotionOutputOmniIO(int port, int node, unsigned char first, unsigned char second);
/* Reads the Omni I/O pair SI (the value split in two; both 0 after a failure). */
QUORV_API int QUORV_CALL ReadEnableInputUsageOmniIO(int port, int node, unsigned char* first, unsigned char* second);
/* Writes the Omni I/O pair SI ("SI<first><second>"). */
QUORV_API int QUORV_CALL WriteEnableInputUsageOmniIO(int port, int node, unsigned char first, unsigned char second);
/* Reads the direction setting SD (base 2). */
QUORV_API int QUORV_CALL ReadSetDirection(int port, int node, unsigned char* value);
/* Writes the direction setting SD ("SD%d%c": a number and a letter). */
QUORV_API int QUORV_CALL WriteSetDirection(int port, int node, unsigned char number, char letter);

/* ---------------------------------------------------------------------------------------------
 * Immediate readings
 * Scaled readings leave *value untouched on failure; counters store 0.
 * ------------------------------------------------------------------------------------------- */

/* Immediate reading IA, scaled to its unit. */
QUORV_API int QUORV_CALL ReadImmediateAnalog(int port, int node, double* value);
/* Immediate reading IA of a channel ("IA<channel>"), scaled. */
QUORV_API int QUORV_CALL ReadImmediateAnalogWithChannel(int port, int node, int channel, double* value);
/* Immediate reading IC, scaled to its unit. */
QUORV_API int QUORV_CALL ReadImmediateCommandedCurrent(int port, int node, double* value);
/* Immediate reading IQ, scaled to its unit. */
QUORV_API int QUORV_CALL ReadImmediateActualCurrent(int port, int node, double* value);
/* Immediate reading IT, scaled to its unit. */
QUORV_API int QUORV_CALL ReadImmediateTemperature(int port, int node, double* value);
/* Immediate reading IT of a channel ("IT<channel>"), scaled. */
QUORV_API int QUORV_CALL ReadImmediateTemperatureWithChannel(int port, int node, int channel, double* value);
/* Immediate reading IU, scaled to its unit. */
QUORV_API int QUORV_CALL ReadImmediateVoltage(int port, int node, double* value);
/* Immediate reading IU of a channel ("IU<channel>"), scaled. */
QUORV_API int QUORV_CALL ReadImmediateVoltageWithChannel(int port, int node, int channel, double* value);
/* Immediate reading IV0, scaled to its unit. */
QUORV_API int QUORV_CALL ReadImmediateActualVelocity(int port, int node, double* value);
/* Immediate reading IV1, scaled to its unit. */
QUORV_API int QUORV_CALL ReadImmediateTargetVelocity(int port, int node, double* value);
/* Immediate reading ID, a 32-bit counter. */
QUORV_API int QUORV_CALL ReadImmediateDistance(int port, int node, int* value);
/* Immediate reading IE, a 32-bit counter. */
QUORV_API int QUORV_CALL ReadImmediateEncoder(int port, int node, int* value);
/* Immediate reading IP, a 32-bit counter. */
QUORV_API int QUORV_CALL ReadImmediatePosition(int port, int node, int* value);
/* Immediate reading IX, a 32-bit counter. */
QUORV_API int QUORV_CALL ReadImmediatePositionError(int port, int node, int* value);

/* ---------------------------------------------------------------------------------------------
 * Identity and special reads
 * ------------------------------------------------------------------------------------------- */

/* First raw byte the drive sends to "MN"; 0 and result 0 when nothing arrives. The CR that
 * follows the byte is read with it (waited for 20 ms at most), so that it does not arrive in
 * front of the next reply. */
QUORV_API int QUORV_CALL ReadModelNumber(int port, int node, unsigned char* model);
/* *revision receives a new block with the reply to "MV" (also on failure). */
QUORV_API int QUORV_CALL ReadModelRevision(int port, int node, char** revision);
/* The option board code ("OP", hexadecimal). */
QUORV_API int QUORV_CALL ReadOptionBoard(int port, int node, unsigned char* board);
/* 1 for "IF=D" (*hex = 0) or "IF=H" (*hex = 1), 0 otherwise; returns 101, recording nothing,
 * when the port is not open (0 for a NULL hex, also then). */
QUORV_API int QUORV_CALL ReadHexFormat(int port, int node, int* hex);
/* code 1..5 (low 8 bits); returns 103, sending and recording nothing, for any other code. */
QUORV_API int QUORV_CALL WritePowerupBaudRate(int port, int node, unsigned char code);

/* ---------------------------------------------------------------------------------------------
 * Motion command builders
 * Condition characters are copied unchanged; a non-zero expansion flag selects the X (input) or
 * Y (output) form.
 * ------------------------------------------------------------------------------------------- */

/* "FL" and the distance; NULL sends the bare "FL". */
QUORV_API int QUORV_CALL WriteFeedtoLength(int port, int node, int* distance);
/* "FP" and the position; NULL sends the bare "FP". */
QUORV_API int QUORV_CALL WriteFeedtoPosition(int port, int node, int* position);
/* "FD" with two inputs and their conditions. */
QUORV_API int QUORV_CALL WriteFeedtoDoubleSensor(int port, int node, unsigned char input1, char condition1, unsigned char input2, char condition2);
/* "FH" and the value. */
QUORV_API int QUORV_CALL WriteFindHome(int port, int node, int value);
/* "HS1" for a non-zero selector, "HS0" for zero. */
QUORV_API int QUORV_CALL WriteHardStopHoming(int port, int node, int selector);
/* "FS" [expansion letter] number condition. */
QUORV_API int QUORV_CALL WriteFeedtoSensor(int port, int node, unsigned char number, char condition, int expansion);
/* "FM" [expansion letter] number condition. */
QUORV_API int QUORV_CALL WriteFeedtoSensorwithMaskDistance(int port, int node, unsigned char number, char condition, int expansion);
/* "FY" [expansion letter] number condition. */
QUORV_API int QUORV_CALL WriteFeedtoSensorwithSafetyDistance(int port, int node, unsigned char number, char condition, int expansion);
/* "SH" [expansion letter] number condition. */
QUORV_API int QUORV_CALL WriteSeekHome(int port, int node, unsigned char number, char condition, int expansion);
/* "EH" [expansion letter] number condition. */
QUORV_API int QUORV_CALL WriteExtendedHoming(int port, int node, unsigned char number, char condition, int expansion);
/* "FE" [expansion letter] number condition. */
QUORV_API int QUORV_CALL WriteFollowEncoder(int port, int node, unsigned char number, char condition, int expansion);
/* "HW" [expansion letter] number condition. */
QUORV_API int QUORV_CALL WriteHandWheel(int port, int node, unsigned char number, char condition, int expansion);
/* "FO" [expansion letter] number condition. */
QUORV_API int QUORV_CALL WriteFeedtoLengthandSetOutput(int port, int node, unsigned char number, char condition, int expansion);
/* "SO" [expansion letter] number condition. */
QUORV_API int QUORV_CALL WriteSetOutput(int port, int node, unsigned char number, char condition, int expansion);
/* "FC" [expansion letter] number condition; the bare "FC" when either pointer is NULL. */
QUORV_API int QUORV_CALL WriteFeedtoLengthwithSpeedChange(int port, int node, unsigned char* number, char* condition, int expansion);
/* "QX" and one 8-bit number. */
QUORV_API int QUORV_CALL WriteQueueLoadAndExecute(int port, int node, unsigned char number);
/* "OF" and one 8-bit number. */
QUORV_API int QUORV_CALL WriteOnFault(int port, int node, unsigned char number);
/* "OI" [expansion letter] number condition; the bare "OI" when either pointer is NULL. */
QUORV_API int QUORV_CALL WriteOnInput(int port, int node, unsigned char* number, char* condition, int expansion);
/* "RR", a register and a number. */
QUORV_API int QUORV_CALL WriteRegisterRead(int port, int node, char reg, unsigned char number);
/* "RW", a register and a number. */
QUORV_API int QUORV_CALL WriteRegisterWrite(int port, int node, char reg, unsigned char number);
/* "RM" and two registers. */
QUORV_API int QUORV_CALL WriteRegisterMove(int port, int node, char first, char second);
/* "R+" and two registers. */
QUORV_API int QUORV_CALL WriteRegisterAdd(int port, int node, char first, char second);
/* "R-" and two registers. */
QUORV_API int QUORV_CALL WriteRegisterSubstract(int port, int node, char first, char second);
/* "R*" and two registers. */
QUORV_API int QUORV_CALL WriteRegisterMultiply(int port, int node, char first, char second);
/* "R/" and two registers. */
QUORV_API int QUORV_CALL WriteRegisterDivide(int port, int node, char first, char second);
/* "R&" and two registers. */
QUORV_API int QUORV_CALL WriteRegisterAnd(int port, int node, char first, char second);
/* "R|" and two registers. */
QUORV_API int QUORV_CALL WriteRegisterOr(int port, int node, char first, char second);
/* "CR" and two registers. */
QUORV_API int QUORV_CALL WriteCompareRegisters(int port, int node, char first, char second);
/* "RI" and a register. */
QUORV_API int QUORV_CALL WriteRegisterIncrement(int port, int node, char reg);
/* "RD" and a register. */
QUORV_API int QUORV_CALL WriteRegisterDecrement(int port, int node, char reg);
/* "DR" and a register. */
QUORV_API int QUORV_CALL WriteDataRegisterforCapture(int port, int node, char reg);
/* "RC" [expansion letter] number condition; the bare "RC" when either pointer is NULL. */
QUORV_API int QUORV_CALL WriteRegisterCounter(int port, int node, unsigned char* number, char* condition, int expansion);
/* "IH" ["Y" when expansion is non-zero] number. */
QUORV_API int QUORV_CALL WriteImmediateHighOutput(int port, int node, unsigned char number, int expansion);
/* "IL" ["Y" when expansion is non-zero] number. */
QUORV_API int QUORV_CALL WriteImmediateLowOutput(int port, int node, unsigned char number, int expansion);
/* "IO" ["Y" when expansion is non-zero] number. */
QUORV_API int QUORV_CALL WriteOutputStatus(int port, int node, unsigned char number, int expansion);
/* "TI" [expansion letter] number condition. */
QUORV_API int QUORV_CALL WriteTestInput(int port, int node, unsigned char number, char condition, int expansion);
/* "WI" [expansion letter] number condition. */
QUORV_API int QUORV_CALL WriteWaitforInput(int port, int node, unsigned char number, char condition, int expansion);
/* "WD" and one character. */
QUORV_API int QUORV_CALL WriteWaitDelay(int port, int node, char character);
/* "SM" and one character. */
QUORV_API int QUORV_CALL WriteStopMove(int port, int node, char character);

/* ---------------------------------------------------------------------------------------------
 * Composite motion operations
 * A short series of transactions that stops at the first failure. A NULL pointer leaves its
 * step out.
 * ------------------------------------------------------------------------------------------- */

/* Sends VE, AC, DE for the values given. */
QUORV_API int QUORV_CALL SetP2PProfile(int port, int node, double* velocity, double* acceleration, double* deceleration);
/* Sends JA, JL, JS in that order. */
QUORV_API int QUORV_CALL SetJogProfile(int port, int node, double* speed, double* acceleration, double* deceleration);
/* The profile, then "FL" and the distance. */
QUORV_API int QUORV_CALL RelMove(int port, int node, int distance, double* velocity, double* acceleration, double* deceleration);
/* The profile, then "FP" and the position. */
QUORV_API int QUORV_CALL AbsMove(int port, int node, int position, double* velocity, double* acceleration, double* deceleration);
/* The profile, the distance ("DI"), then "FS" with the input and condition. */
QUORV_API int QUORV_CALL FeedtoSensor(int port, int node, int* distance, unsigned char input, char condition, double* velocity, double* acceleration, double* deceleration);
/* The distances ("DI", "DC"), the profile and the velocity change ("VC"), then "FC". */
QUORV_API int QUORV_CALL P2PMoveWithVelocityChange(int port, int node, int* distance, int* changeDistance, unsigned char* input, char* condition, double* velocity, double* velocityChange, double* acceleration, double* deceleration);
/* The distances ("DI", "DC") and the profile, then "FO" with the output and condition. */
QUORV_API int QUORV_CALL P2PMoveAndSetOutput(int port, int node, int* distance, int* changeDistance, unsigned char output, char condition, double* velocity, double* acceleration, double* deceleration);
/* The profile, then "FD" with two inputs and their conditions. */
QUORV_API int QUORV_CALL FeedtoDoubleSensor(int port, int node, unsigned char input1, char condition1, unsigned char input2, char condition2, double* velocity, double* acceleration, double* deceleration);
/* The profile, the distance ("DI") and the mask distance ("DC"), then "FM". */
QUORV_API int QUORV_CALL FeedtoSensorWithMaskDistance(int port, int node, int* distance, int* maskDistance, unsigned char input, char condition, double* velocity, double* acceleration, double* deceleration);
/* The profile, then "SH" with the input and condition. */
QUORV_API int QUORV_CALL SeekHome(int port, int node, unsigned char input, char condition, double* velocity, double* acceleration, double* deceleration);
/* The homing profile (HV, HA, HL for slots 1 to 3), then "EH" with the input and condition. */
QUORV_API int QUORV_CALL ExtendedSeekHome(int port, int node, unsigned char input, char condition, double* velocity1, double* velocity2, double* velocity3, double* acceleration1, double* acceleration2, double* acceleration3, double* deceleration1, double* deceleration2, double* deceleration3);
/* The homing profile (HV, HA, HL for slots 1 to 3), then "HS" with the selector. */
QUORV_API int QUORV_CALL HardStopHoming(int port, int node, int selector, double* velocity1, double* velocity2, double* velocity3, double* acceleration1, double* acceleration2, double* acceleration3, double* deceleration1, double* deceleration2, double* deceleration3);
/* "SO" for the first output, then for each further output whose two pointers are given. */
QUORV_API int QUORV_CALL SetDriveOutput(int port, int node, unsigned char output1, char condition1, unsigned char* output2, char* condition2, unsigned char* output3, char* condition3, unsigned char* output4, char* condition4, unsigned char* output5, char* condition5, unsigned char* output6, char* condition6);
/* "ME" for a non-zero flag, "MD" for zero. */
QUORV_API int QUORV_CALL DriveEnable(int port, int node, int enable);

/* ---------------------------------------------------------------------------------------------
 * Program, register, I/O and wait commands beyond the table above
 * ------------------------------------------------------------------------------------------- */

/* "RL%c%d" for a non-zero selector, "RX%c%d" for zero. */
QUORV_API int QUORV_CALL WriteRegisterLoad(int port, int node, char reg, int value, int selector);
/* Queries "RL<reg>" for a non-zero selector, "RX<reg>" for zero. */
QUORV_API int QUORV_CALL ReadRegisterLoad(int port, int node, char reg, int* value, int selector);
/* "TR", a register and a 32-bit value. */
QUORV_API int QUORV_CALL WriteTestRegister(int port, int node, char reg, int value);
/* Query "IO" / "IOY", key "IO=", base 2. */
QUORV_API int QUORV_CALL ReadOutputStatus(int port, int node, unsigned char* value, int expansion);
/* Query "IS" / "ISX", key "IS=", base 2. */
QUORV_API int QUORV_CALL ReadInputStatus(int port, int node, int* value, int expansion);
/* "WT%.2f". */
QUORV_API int QUORV_CALL WriteWaitTime(int port, int node, double seconds);

/* ---------------------------------------------------------------------------------------------
 * Status and alarm queries
 * ------------------------------------------------------------------------------------------- */

/* The status code ("SC", hexadecimal). */
QUORV_API int QUORV_CALL ReadStatusCode(int port, int node, int* code);
/* The alarm code ("AL", hexadecimal). */
QUORV_API int QUORV_CALL ReadAlarmCode(int port, int node, int* code);
/* The alarm code of a channel ("AL<channel>"). */
QUORV_API int QUORV_CALL ReadAlarmCodeWithChannel(int port, int node, unsigned char channel, int* code);
/* The communication error code ("CE"). */
QUORV_API int QUORV_CALL ReadCommunicationError(int port, int node, int* code);
/* The free places of the command buffer ("BS"). */
QUORV_API int QUORV_CALL ReadBufferStatus(int port, int node, unsigned char* value);
/* *text receives a new block with the value of the reply to "RS" (empty on failure). */
QUORV_API int QUORV_CALL ReadRequestStatus(int port, int node, char** text);
/* 1 when bit 0 of the status code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsMotorEnabled(int port, int node);
/* 1 when bit 1 of the status code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsSampling(int port, int node);
/* 1 when bit 2 of the status code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsInFault(int port, int node);
/* 1 when bit 3 of the status code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsInPosition(int port, int node);
/* 1 when bit 4 of the status code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsMoving(int port, int node);
/* 1 when bit 5 of the status code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsJogging(int port, int node);
/* 1 when bit 6 of the status code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsStopping(int port, int node);
/* 1 when bit 7 of the status code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsWaitingforInput(int port, int node);
/* 1 when bit 8 of the status code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsSavingParam(int port, int node);
/* 1 when bit 9 of the status code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsInAlarm(int port, int node);
/* 1 when bit 10 of the status code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsHoming(int port, int node);
/* 1 when bit 11 of the status code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsWaitingforTime(int port, int node);
/* 1 when bit 12 of the status code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsRunningWizard(int port, int node);
/* 1 when bit 13 of the status code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsCheckingEncoder(int port, int node);
/* 1 when bit 14 of the status code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsRunningQProgram(int port, int node);
/* 1 when bit 15 of the status code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsInitializingOrServoReady(int port, int node);
/* 1 when bit 0 of the alarm code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsInAlarmPositionLimit(int port, int node);
/* 1 when bit 1 of the alarm code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsInAlarmCCWLimit(int port, int node);
/* 1 when bit 2 of the alarm code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsInAlarmCWLimit(int port, int node);
/* 1 when bit 3 of the alarm code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsInAlarmOverTemp(int port, int node);
/* 1 when bit 5 of the alarm code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsInAlarmOverVoltage(int port, int node);
/* 1 when bit 6 of the alarm code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsInAlarmUnderVoltage(int port, int node);
/* 1 when bit 7 of the alarm code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsInAlarmOverCurrent(int port, int node);
/* 1 when bit 9 of the alarm code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsInAlarmEncoderFault(int port, int node);
/* 1 when bit 10 of the alarm code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsInAlarmCommError(int port, int node);
/* 1 when bit 11 of the alarm code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsInAlarmBadFlash(int port, int node);
/* 1 when bit 12 of the alarm code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsInAlarmMoveWhileDisabled(int port, int node);
/* 1 when bit 14 of the alarm code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsInAlarmBlankQSegment(int port, int node);
/* 1 when bit 15 of the alarm code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsInAlarmMoveWhileDisabledZSeries(int port, int node);
/* 1 when bit 0 of the channel 1 alarm code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsInAlarmACPowerPhasseLostZSeries(int port, int node);
/* 1 when bit 1 of the channel 1 alarm code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsInAlarmSafeTorqueOffZSeries(int port, int node);
/* 1 when bit 3 of the channel 1 alarm code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsInAlarmVelocityLimitZSeries(int port, int node);
/* 1 when bit 4 of the channel 1 alarm code is set, 0 when it is clear or the query failed. */
QUORV_API int QUORV_CALL IsInAlarmVoltageWarningZSeries(int port, int node);

/* ---------------------------------------------------------------------------------------------
 * Action commands
 * One fixed command each; the flag forms pick the first text when non-zero.
 * ------------------------------------------------------------------------------------------- */

/* Sends "AZ". */
QUORV_API int QUORV_CALL WriteAnalogZero(int port, int node);
/* Sends "CJ". */
QUORV_API int QUORV_CALL WriteCommenceJogging(int port, int node);
/* Sends "JD". */
QUORV_API int QUORV_CALL WriteJogDisable(int port, int node);
/* Sends "JE". */
QUORV_API int QUORV_CALL WriteJogEnable(int port, int node);
/* Sends "MD". */
QUORV_API int QUORV_CALL WriteMotorDisable(int port, int node);
/* Sends "ME". */
QUORV_API int QUORV_CALL WriteMotorEnable(int port, int node);
/* Sends "PN". */
QUORV_API int QUORV_CALL WriteProbeonDemand(int port, int node);
/* Sends "QE". */
QUORV_API int QUORV_CALL WriteQueueExecute(int port, int node);
/* Sends "QK". */
QUORV_API int QUORV_CALL WriteQueueKill(int port, int node);
/* Sends "RE". */
QUORV_API int QUORV_CALL WriteRestart(int port, int node);
/* Sends "SA". */
QUORV_API int QUORV_CALL WriteSaveParameters(int port, int node);
/* Sends "SJ". */
QUORV_API int QUORV_CALL WriteStopJogging(int port, int node);
/* Sends "TS". */
QUORV_API int QUORV_CALL WriteTimeStamp(int port, int node);
/* Sends "WM". */
QUORV_API int QUORV_CALL WriteWaitonMove(int port, int node);
/* Sends "WP". */
QUORV_API int QUORV_CALL WriteWaitPosition(int port, int node);
/* Sends "STD" for a non-zero flag, "ST" for zero. */
QUORV_API int QUORV_CALL WriteStop(int port, int node, int flag);
/* Sends "SKD" for a non-zero flag, "SK" for zero. */
QUORV_API int QUORV_CALL WriteStopAndKill(int port, int node, int flag);
/* Sends "AR" for a non-zero flag, "AX" for zero. */
QUORV_API int QUORV_CALL WriteAlarmReset(int port, int node, int flag);

/* ---------------------------------------------------------------------------------------------
 * Extensions
 * ------------------------------------------------------------------------------------------- */

/* The caller's own error. Beside the library-wide record of GetLastErrorInfo, each thread has a
 * record of its own that describes the last function this thread called (other than
 * GetThreadErrorInfo itself): every function clears it when it starts, and whatever the call
 * records goes into both records. Fills *info from it as GetLastErrorInfo does from the
 * library-wide record (code, and two new 255-byte blocks owned by the caller, released with
 * FreeBuffer); code 0 and two empty texts when that call recorded nothing. Read it right after
 * the call it is about: whatever other threads do, it never shows their errors. It records
 * nothing and leaves both records as they are. NULL: no effect. */
QUORV_API void QUORV_CALL GetThreadErrorInfo(ErrorInfo* info);
/* Traffic trace (records nothing): installs the callback that sees every frame written and the
 * bytes collected for every reply on any port (see QuorvTraceCallback). One callback for the
 * whole library with one host context pointer, passed back unchanged; SetTraceCallback replaces
 * the previous pair, NULL uninstalls (context is then ignored). A call already under way on
 * another thread may still complete after SetTraceCallback. */
QUORV_API void QUORV_CALL SetTraceCallback(QuorvTraceCallback callback, void* context);
/* Why the calling thread's last failed Open failed (records nothing): *device receives the
 * device path tried ("" when the port number has none) and *reason the system's reason, such as
 * "No such file or directory", "Permission denied", "Is a directory", "not a serial device
 * (...)", "Device or resource busy (held by another program)", "the device is open already as
 * port 3", "baud rate 12345 refused by the device (...)". Both are new blocks owned by the
 * caller (FreeBuffer); a NULL pointer is skipped. Returns 1 when this thread has had a failed
 * Open, else 0 with two empty texts. A later successful Open does not clear it. Open itself
 * still records only 100 "Fail to open serial port." with an empty command text. */
QUORV_API int QUORV_CALL GetOpenFailure(char** device, char** reason);
/* The serial ports present (records nothing; opens no port). *list receives a new block owned
 * by the caller (FreeBuffer): one line per port, each ended by "\n", of eight fields separated
 * by tabs, always in this order (a field that is not known is empty; fields hold no tab or line
 * end): 1 device path (/dev/ttyUSB0, \\.\COM3: what SetPortDevicePath takes); 2 stable alias
 * (/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0, by-path where there is no
 * by-id link; COM3 on Windows); 3 description (the product, "FT232R USB UART"; on Windows the
 * device description); 4 manufacturer ("FTDI"); 5 USB VID:PID ("0403:6001", four lower-case hex
 * digits each); 6 serial number ("A50285BI"); 7 driver (ftdi_sio, cp210x, cdc_acm, serial;
 * FTSER2K, usbser on Windows); 8 latency timer (the adapter's latency timer in ms where the
 * system shows it, "16"). Lines are sorted by device (ttyUSB2 before ttyUSB10). Linux: the ttys
 * of sysfs that have a device behind them (USB adapters at any depth, UARTs; a legacy 8250 port
 * only when a UART was found there); the environment variables QUORV_SYSFS_ROOT and
 * QUORV_DEV_ROOT replace /sys and /dev (for tests, or a system that mounts them elsewhere).
 * Windows: the COM ports of HARDWARE\DEVICEMAP\SERIALCOMM, described through SetupAPI (the FTDI
 * latency timer from the device's LatencyTimer parameter). Returns 1; 0 when list is NULL
 * (nothing stored) or the system's list of ports cannot be read (then *list is an empty text). */
QUORV_API int QUORV_CALL ListSerialPorts(char** list);
/* Echo suppression (records nothing), for two-wire RS-485 adapters that hand back every byte
 * the host sends. With enable non-zero, every transaction on the port takes the copy of the
 * frame it has just written off the front of what it receives before it collects the reply:
 * only a complete, exact copy is removed; at the first byte that differs from the frame, the
 * bytes held as a possible echo count as reply bytes, so a partial, corrupted or missing echo
 * loses no byte (the reply is then judged with them). GetLastCommandReceived, the receive event
 * and the trace still see every byte read, the echo included. Frames sent without a transaction
 * (SendQuorvCommand, SetCommParam) leave their echo in the receive buffer, which the next
 * transaction discards. 1 for an open port (the setting lasts until Close; Open starts
 * without), 0 for a port that is not open. enable 0 switches it off. */
QUORV_API int QUORV_CALL SetEchoSuppression(int port, int enable);
/* Strict addressing, for multi-drop lines where a slow drive's late reply can arrive during the
 * next transaction to another node. With enable non-zero, a transaction to node 1..32 on this
 * port takes only a reply that begins with that node's own address character: any other reply
 * (another node's, or one without address character) is set aside when it is complete, or when
 * the execute time-out ends while it is incomplete. A reply set aside stays in the port's
 * last-received bytes and fires the receive event like any reply received (so the receive
 * callback may run more than once in one transaction); the transaction then waits on for the
 * node's own reply within the same execute time-out, and fails with 102 "Drive did not
 * respond." when none comes. Frames to node 0 or 33..255 are not affected. enable 0 (the
 * setting of every port when it is opened; Open resets it) takes the first reply, whatever its
 * first character, as the drives that answer without their address need. Returns 1; 0 and 101
 * "Port is not open." (empty command text) when the port is not open. Takes no library lock. */
QUORV_API int QUORV_CALL SetStrictAddressing(int port, int enable);
/* Line concurrency, for hosts that drive several lines from several threads. Off (enable 0, the
 * mode the library starts in), one library-wide lock serialises every transaction on every
 * port, and Close waits for a running transaction on any port. With enable non-zero, a
 * transaction holds only its own port's lock, so transactions on different ports run at the
 * same time; transactions on one port still run one at a time, each waiting at most 500 ms for
 * the port (then failing with 1 "Waiting for thread process time out." as before), and Close
 * waits for a running transaction on its own port only. What a host gives up when it is on: the
 * send and receive callbacks and the trace callback of different ports may run at the same time
 * on different threads (a callback that touches shared state guards it itself), and the
 * library-wide last-error record (GetLastErrorInfo) holds the most recent failure of any
 * thread, which another port's thread may already have replaced; the per-thread record
 * (GetThreadErrorInfo) stays exact. The switch takes effect for transactions and Closes that
 * start afterwards; those already running finish as they began. Returns 1; records nothing;
 * takes no lock. */
QUORV_API int QUORV_CALL SetLineConcurrency(int enable);
/* Reopening after a drop, for lines that must run unattended across an unplugged and re-plugged
 * USB adapter, a pulled cable or a restarted serial server. With on non-zero, a transaction
 * that finds the port's device gone (a tty that vanished, a network connection that the server
 * closed or reset) fails with 10 "Comm port error." as it always does and closes the device;
 * the next transaction on the port opens the same device path again with the baud rate and line
 * settings of Open, and after a failed attempt at most one transaction in every 500 ms tries
 * again. Until the device is back every other transaction fails at once with 10, without
 * sending anything or waiting for its execute time-out. A reopen keeps everything the port
 * holds (the node ID mapping, the execute time-out, echo suppression, strict addressing), and
 * the transaction that reopened goes on as usual, purging the new device first: nothing
 * received before the drop is taken as a reply. The attempt runs on the calling thread, inside
 * the transaction, and ends by the port's execute time-out (at least 100 ms): a local device
 * path that is not there fails at once, and a serial server that refuses the connection too;
 * one that does not answer holds that transaction no longer than a drive that does not answer
 * would. A path that comes back as another device (a /dev/serial/by-id link, a simulator's
 * link) is reopened where it now leads. Frames sent without a transaction (SendQuorvCommand,
 * SetCommParam) never reopen: they fail with 10 while the device is away. on 0 (the setting of
 * every port when it is opened; Open resets it) leaves a port whose device has gone failing
 * with 10 until Close and Open. Returns 1; 0 and 101 "Port is not open." (empty command text)
 * when the port is not open. Takes no library lock. */
QUORV_API int QUORV_CALL SetAutoReopen(int port, int on);
/* The version of the library (records nothing; takes no library lock): *version receives a new
 * block owned by the caller (FreeBuffer) with the version text "MAJOR.MINOR.PATCH" of the
 * QuorvLib release the library was built from, such as "1.0.0" (the version that quorvctl
 * --version, the Python package and the .NET assembly also carry). Returns 1; 0 when version is
 * NULL (nothing stored) or memory is exhausted (*version NULL). */
QUORV_API int QUORV_CALL GetLibraryVersion(char** version);

/* ---------------------------------------------------------------------------------------------
 * Line health
 * For lines that run unattended: counters per node, read retries, quarantine of a node that has
 * stopped answering, and one query to many nodes in one call. Everything runs on the calling
 * thread, inside the calls; the library starts no thread. The settings belong to the open port
 * (Open starts with retries and quarantine off and every counter at 0) and last until Close.
 * None of these calls takes the library lock except QueryNodes, whose transactions are those of
 * any query.
 * ------------------------------------------------------------------------------------------- */

/* Copies the counters of one node of the port into *out (see QuorvNodeCounters): node 1..32, or
 * 0 for the frames sent without address character (to node 0 or 33..255). Keeping the counters
 * changes nothing on the wire. Returns 1; 0 with 101 "Port is not open." (empty command text)
 * for a port that is not open, 0 with 113 for a node outside 0..32; 0 without record (whatever
 * the port) for a NULL out. The record is a consistent copy: a transaction that runs meanwhile
 * is either wholly in it or not at all. */
QUORV_API int QUORV_CALL GetNodeCounters(int port, int node, QuorvNodeCounters* out);
/* Sets the counters of one node (0..32, as GetNodeCounters) back to 0, or with node -1 those of
 * every node of the port and the port's count of reopens. The state of quarantine is not
 * touched. Returns 1; 0 with 101 (empty command text) for a port that is not open, 0 with 113
 * for any other node. */
QUORV_API int QUORV_CALL ResetNodeCounters(int port, int node);
/* Read retries: with count 1..5, a transaction that changes nothing on a drive and ends in 102
 * "Drive did not respond.", 103 "Incorrect response." (for the reply itself, not for a verified
 * reply without its key) or 104 "Check sum error." is sent again, up to count more times, each
 * as a transaction of its own (the locks are released and taken again between them, so a call
 * from another thread may come in between). Such a transaction is that of every read export
 * (the parameter, indexed, Omni I/O, immediate, identity and status reads, the Is... bits), a
 * QueryNodes node, and a raw command (ExecuteQuorvCommand) whose text is the read of a row of
 * the tables: a parameter's mnemonic alone ("VE"), an immediate reading's command ("IP", "IV0",
 * a channel's "IA1"), a status query ("SC", "AL", "AL1"). A write, a motion command, an action,
 * any other raw text and every frame sent without a transaction (SendQuorvCommand) go out once,
 * whatever happens. Only the last attempt records: a read that succeeds on a retry leaves both
 * error records as they were. A retry is not sent to a node that the attempt before it put into
 * quarantine (the call ends with that attempt's code). Each retry counts in the node's
 * transactions and retries. count 0 (the setting of every port when it is opened) sends every
 * transaction once. Returns 1; 0 with 101 (empty command text) for a port that is not open, 0
 * with 106 "Invalid argument." (empty command text) for a count outside 0..5, the setting
 * unchanged. */
QUORV_API int QUORV_CALL SetReadRetries(int port, int count);
/* Quarantine of silent nodes: with afterTimeouts 1 or more, a node whose transactions ended in
 * 102 "Drive did not respond." that many times in a row (any reply, even a wrong one, ends the
 * row) is set aside. Its transactions then fail at once with 107 "Node quarantined." and the
 * command text, sending nothing, waiting for nothing and counting in the node's quarantined;
 * except one in every probeIntervalMs milliseconds (counted from the moment the node was set
 * aside, then from each probe), which is sent as usual, the probe. Any verified reply (an
 * acceptance, a value, the drive's rejection, busy) lifts the quarantine at once. Node 0
 * (frames without address character) is one node like the others. Frames sent without a
 * transaction (SendQuorvCommand, SetCommParam) always go out, and so does every stop
 * (WriteStop, WriteStopAndKill, WriteStopJogging, WriteStopMove, and the raw texts "ST", "STD",
 * "SK", "SKD", "SJ" and "SM" with its character): a drive that has come back gets its stop, and
 * its answer lifts the quarantine. afterTimeouts 0 (the setting of every port when it is
 * opened) switches it off and lifts every quarantine of the port; any other change of the
 * setting restarts every row of time-outs and leaves the nodes set aside as they are (their
 * next probe as the new interval says). Returns 1; 0 with 101 (empty command text) for a port
 * that is not open, 0 with 106 "Invalid argument." (empty command text) for a negative
 * afterTimeouts, or a probeIntervalMs below 1 while afterTimeouts is 1 or more, the setting
 * unchanged. */
QUORV_API int QUORV_CALL SetNodeQuarantine(int port, int afterTimeouts, int probeIntervalMs);
/* 1 when the node (0..32, as GetNodeCounters) of the port is set aside (SetNodeQuarantine), 0
 * when it is not. 0 also with 101 (empty command text) for a port that is not open and with 113
 * for a node outside 0..32; a 0 that records nothing means not set aside. */
QUORV_API int QUORV_CALL IsNodeQuarantined(int port, int node);
/* The same query to each of count nodes in turn, in the order of the nodes array: command must
 * be the read of a row of the tables (as SetReadRetries names them: "SC", "IP", "VE", ...),
 * whose reply key it also gives ("SC="). Each node is a transaction of its own, with the port's
 * execute time-out, retries and quarantine, taking and releasing the locks as any query does,
 * so a call from another thread (a STOP) waits for at most one node's transaction. replies[i]
 * receives nodes[i], the code of its transaction (0 when it answered with a value) and the
 * value text (see QuorvNodeReply). Returns the number of nodes that answered with a value. Each
 * failed node records its code with the command text, as its own query would, so the error
 * records hold the last node that failed. Before anything is sent, 0 is returned and the
 * replies are left as they are: with 101 (the command text) for a port that is not open, with
 * 106 "Invalid argument." and the command text for a text that is not such a read or a count
 * outside 0..255, and with 113 and the command text for a node outside 0..255 (the nodes are
 * checked before the first is sent); with count above 0 and NULL nodes or replies, 0 is
 * returned without record, whatever the port. count 0 returns 0. */
QUORV_API int QUORV_CALL QueryNodes(int port, const int* nodes, int count, const char* command, QuorvNodeReply* replies);

#ifdef __cplusplus
}
#endif

#endif /* QUORVLIB_H */
