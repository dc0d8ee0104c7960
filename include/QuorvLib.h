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
 * Records and callback type
 * ------------------------------------------------------------------------------------------- */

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

/* ---------------------------------------------------------------------------------------------
 * Ports
 * ------------------------------------------------------------------------------------------- */

/* Opens COM<port> (8N1, no flow control, exclusive) at the given baud rate and registers it.
 * Fails with 100 "Fail to open serial port." when the device is missing or in use, the rate is
 * refused, the port is already open in this library, or 255 ports are open (GetOpenFailure says
 * which device was tried and why). On Linux, Open also sets the serial driver's low-latency flag
 * of the terminal (USB adapters then hand over received bytes after 1 ms instead of their
 * latency timer, 16 ms on FTDI's); a device that refuses opens as before. */
QUORV_API int QUORV_CALL Open(int port, int baudRate);
/* Closes the port; waits for a running transaction. Returns 1 also for a port that is not open. */
QUORV_API int QUORV_CALL Close(int port);
/* 1 when the port is open, else 0. Records nothing. */
QUORV_API int QUORV_CALL IsOpen(int port);
/* Binds a port number to a device path for every later Open of that port (a pty, /dev/ttyUSB0,
 * a /dev/serial/by-id link, \\.\COM12). NULL or "" restores the default (/dev/ttyS<n-1> on
 * Linux, \\.\COM<n> on Windows). Returns 1; records nothing; an open port is not affected.
 * A path may name a serial device server instead: "socket://HOST:PORT" (the line's bytes over
 * raw TCP; the server keeps its own line settings, those of Open have no effect) or
 * "rfc2217://HOST:PORT" (telnet with the COM-PORT-OPTION: Open sets the server's line to its
 * baud rate and 8N1 without flow control and waits for the server to confirm), HOST a name, an
 * IPv4 address or an IPv6 address in brackets. Open then connects within 3 s; a lost connection
 * fails the transaction at once with 10 "Comm port error."; Close and Open connect again. */
QUORV_API int QUORV_CALL SetPortDevicePath(int port, const char* path);
/* Puts the drive into hexadecimal immediate values and protocol 77 ("IFH", "PR77", and "SA" when
 * save is non-zero). Writes frames only, reads no reply. 0 at the first frame not sent. */
QUORV_API int QUORV_CALL SetCommParam(int port, int node, int save);

/* ---------------------------------------------------------------------------------------------
 * Diagnostics, execute time-out and data events (none of these records anything)
 * ------------------------------------------------------------------------------------------- */

/* Copies the last-error record into *info (two new blocks). NULL: no effect. */
QUORV_API void QUORV_CALL GetLastErrorInfo(ErrorInfo* info);
/* Last frame written to the port. 1 when the port is open, else 0 (record untouched); 0 for NULL. */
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
QUORV_API void QUORV_CALL SetTriggerSendEvent(int flag);
QUORV_API void QUORV_CALL SetTriggerReceiveEvent(int flag);
/* Always 0. */
QUORV_API int QUORV_CALL GetSocketErrorCode(void);
/* Releases any block handed out by the library. NULL is allowed. */
QUORV_API void QUORV_CALL FreeBuffer(void* block);

/* ---------------------------------------------------------------------------------------------
 * Node addressing
 * ------------------------------------------------------------------------------------------- */

/* *mapping receives a new copy of the port's mapping (empty text and 101 when not open). Always 1,
 * but 0 for a NULL mapping. */
QUORV_API int QUORV_CALL GetAllNodeIDMapping(int port, char** mapping);
/* 1..32 distinct address characters from "123456789:;<=>?@!\"#$%&'()*+,-./0"; else 114. */
QUORV_API int QUORV_CALL SetAllNodeIDMapping(int port, const char* mapping);
QUORV_API int QUORV_CALL ResetNodeIDMapping(int port);
/* *address receives node's address character, or 0 on failure (113). */
QUORV_API int QUORV_CALL GetOneNodeIDMapping(int port, int node, char* address);
QUORV_API int QUORV_CALL SetOneNodeIDMapping(int port, int node, char address);

/* ---------------------------------------------------------------------------------------------
 * Raw commands
 * ------------------------------------------------------------------------------------------- */

/* Sends the command with checksum, reads no reply. */
QUORV_API int QUORV_CALL SendQuorvCommand(int port, int node, const char* command);
/* Runs one transaction; *response receives a new block with the reply text (also on failure:
 * the stripped reply, the raw reply when it had no CR, or ""). A NULL response returns 0. */
QUORV_API int QUORV_CALL ExecuteQuorvCommand(int port, int node, const char* command,
                                             char** response);

/* ---------------------------------------------------------------------------------------------
 * Parameter exports, from the tables in quorv/
 *
 * A byte read stores the low 8 bits of the reply value and stores 0 on failure; an integer read
 * stores the value (clamped to 32 bits) and 0 on failure; a real read leaves *value untouched on
 * failure. Writes print integers as decimal and reals with three decimals.
 * ------------------------------------------------------------------------------------------- */

#define QUORV_DECLARE_READ_BYTE(name) QUORV_API int QUORV_CALL name(int port, int node, unsigned char* value);
#define QUORV_DECLARE_READ_INT(name) QUORV_API int QUORV_CALL name(int port, int node, int* value);
#define QUORV_DECLARE_READ_FLAG(name) QUORV_API int QUORV_CALL name(int port, int node, int* value);
#define QUORV_DECLARE_WRITE_BYTE(name) QUORV_API int QUORV_CALL name(int port, int node, unsigned char value);
#define QUORV_DECLARE_WRITE_INT(name) QUORV_API int QUORV_CALL name(int port, int node, int value);
#define QUORV_DECLARE_WRITE_FLAG(name) QUORV_API int QUORV_CALL name(int port, int node, int value);

/* Integer, byte and flag parameters. */
#define QUORV_PARAM(mn, readName, writeName, kind, base, via) \
    QUORV_DECLARE_READ_##kind(readName) QUORV_DECLARE_WRITE_##kind(writeName)
#define QUORV_PARAM_RO(mn, readName, kind, base) QUORV_DECLARE_READ_##kind(readName)
/* The write of such a row is declared by hand below (WritePowerupBaudRate). */
#define QUORV_PARAM_OWN_WRITE(mn, readName, writeName, kind, base) QUORV_DECLARE_READ_##kind(readName)
#include "quorv/parameters.def"

/* Real-valued parameters. */
#define QUORV_REAL_PARAM(mn, readName, writeName)                                  \
    QUORV_API int QUORV_CALL readName(int port, int node, double* value); \
    QUORV_API int QUORV_CALL writeName(int port, int node, double value);
#include "quorv/real_parameters.def"

/* Indexed, Omni I/O and ZSeries variants. An indexed read asks "MN<index>" and expects the key
 * "MN<index>="; the write sends "MN<index><value>". An Omni I/O read asks "MN" and splits the low
 * 8 bits b of the value into two numbers: first is b divided by 10 while it is above 10 (so 31
 * gives 3 and 1, 105 gives 10 and 5, 110 gives 1 and 10); both are 0 after a failure. */
#define QUORV_INDEX_TYPE_U8 unsigned char
#define QUORV_INDEX_TYPE_I32 int
#define QUORV_VALUE_TYPE_BYTE unsigned char
#define QUORV_VALUE_TYPE_INT int
#define QUORV_VALUE_TYPE_REAL double
#define QUORV_INDEXED(mn, readName, writeName, index, kind, base)                                   \
    QUORV_API int QUORV_CALL readName(int port, int node, QUORV_INDEX_TYPE_##index index_,          \
                                      QUORV_VALUE_TYPE_##kind* value);                            \
    QUORV_API int QUORV_CALL writeName(int port, int node, QUORV_INDEX_TYPE_##index index_,         \
                                       QUORV_VALUE_TYPE_##kind value);
#define QUORV_OMNI(mn, readName, writeName)                                                          \
    QUORV_API int QUORV_CALL readName(int port, int node, unsigned char* first, unsigned char* second); \
    QUORV_API int QUORV_CALL writeName(int port, int node, unsigned char first, unsigned char second);
/* The Omni I/O write of "MO" is the same function as the ZSeries write (same text). */
#define QUORV_OMNI_SHARED(mn, readName, writeName, sharedWith) QUORV_OMNI(mn, readName, writeName)
#define QUORV_INDEXED_SHARED(mn, readName, writeName, index, kind, base) \
    QUORV_INDEXED(mn, readName, writeName, index, kind, base)
#include "quorv/indexed.def"

/* Direction setting "SD": read in base 2; write "SD%d%c". */
QUORV_API int QUORV_CALL ReadSetDirection(int port, int node, unsigned char* value);
QUORV_API int QUORV_CALL WriteSetDirection(int port, int node, unsigned char number, char letter);

/* Immediate readings: scaled readings leave *value untouched on failure; counters store 0. */
#define QUORV_SCALED(readName, command, key, scale) \
    QUORV_API int QUORV_CALL readName(int port, int node, double* value);
#define QUORV_SCALED_CHANNEL(readName, command, key, scale) \
    QUORV_API int QUORV_CALL readName(int port, int node, int channel, double* value);
#define QUORV_COUNTER(readName, command, key) \
    QUORV_API int QUORV_CALL readName(int port, int node, int* value);
#include "quorv/immediate.def"

/* Identity and special reads. */
/* First raw byte the drive sends to "MN"; 0 and result 0 when nothing arrives. */
QUORV_API int QUORV_CALL ReadModelNumber(int port, int node, unsigned char* model);
/* *revision receives a new block with the reply to "MV" (also on failure). */
QUORV_API int QUORV_CALL ReadModelRevision(int port, int node, char** revision);
QUORV_API int QUORV_CALL ReadOptionBoard(int port, int node, unsigned char* board);
/* 1 for "IF=D" (*hex = 0) or "IF=H" (*hex = 1), 0 otherwise; returns 101, recording nothing,
 * when the port is not open (0 for a NULL hex, also then). */
QUORV_API int QUORV_CALL ReadHexFormat(int port, int node, int* hex);
/* code 1..5 (low 8 bits); returns 103, sending and recording nothing, for any other code. */
QUORV_API int QUORV_CALL WritePowerupBaudRate(int port, int node, unsigned char code);

/* ---------------------------------------------------------------------------------------------
 * Motion command builders. Condition characters are copied unchanged; a non-zero expansion flag
 * selects the X (input) or Y (output) form.
 * ------------------------------------------------------------------------------------------- */

/* NULL sends the bare "FL" / "FP". */
QUORV_API int QUORV_CALL WriteFeedtoLength(int port, int node, int* distance);
QUORV_API int QUORV_CALL WriteFeedtoPosition(int port, int node, int* position);
QUORV_API int QUORV_CALL WriteFeedtoDoubleSensor(int port, int node, unsigned char input1,
                                                 char condition1, unsigned char input2,
                                                 char condition2);
QUORV_API int QUORV_CALL WriteFindHome(int port, int node, int value);
/* "HS1" for a non-zero selector, "HS0" for zero. */
QUORV_API int QUORV_CALL WriteHardStopHoming(int port, int node, int selector);

/* Conditioned commands "<MN>[X|Y]<number><condition>". The pointer forms send the bare mnemonic
 * when either pointer is NULL. */
#define QUORV_CONDITIONED(name, mn, letter)                                                   \
    QUORV_API int QUORV_CALL name(int port, int node, unsigned char number, char condition, \
                                  int expansion);
#define QUORV_CONDITIONED_PTR(name, mn, letter)                                                 \
    QUORV_API int QUORV_CALL name(int port, int node, unsigned char* number, char* condition, \
                                  int expansion);
/* Output commands "<MN>[Y]<number>". */
#define QUORV_OUTPUT(name, mn) \
    QUORV_API int QUORV_CALL name(int port, int node, unsigned char number, int expansion);
/* Register commands. */
#define QUORV_REG1(name, mn) QUORV_API int QUORV_CALL name(int port, int node, char reg);
#define QUORV_REG2(name, mn) \
    QUORV_API int QUORV_CALL name(int port, int node, char first, char second);
#define QUORV_REG_NUMBER(name, mn) \
    QUORV_API int QUORV_CALL name(int port, int node, char reg, unsigned char number);
/* One character or one 8-bit number after the mnemonic. */
#define QUORV_CHAR(name, mn) QUORV_API int QUORV_CALL name(int port, int node, char character);
#define QUORV_NUMBER(name, mn) \
    QUORV_API int QUORV_CALL name(int port, int node, unsigned char number);
#include "quorv/commands.def"

/* ---------------------------------------------------------------------------------------------
 * Composite motion operations: a short series of transactions that stops at the first failure.
 * A NULL pointer leaves its step out.
 * ------------------------------------------------------------------------------------------- */

QUORV_API int QUORV_CALL SetP2PProfile(int port, int node, double* velocity, double* acceleration,
                                       double* deceleration);
/* Sends JA, JL, JS in that order. */
QUORV_API int QUORV_CALL SetJogProfile(int port, int node, double* speed, double* acceleration,
                                       double* deceleration);
QUORV_API int QUORV_CALL RelMove(int port, int node, int distance, double* velocity,
                                 double* acceleration, double* deceleration);
QUORV_API int QUORV_CALL AbsMove(int port, int node, int position, double* velocity,
                                 double* acceleration, double* deceleration);
QUORV_API int QUORV_CALL FeedtoSensor(int port, int node, int* distance, unsigned char input,
                                      char condition, double* velocity, double* acceleration,
                                      double* deceleration);
QUORV_API int QUORV_CALL P2PMoveWithVelocityChange(int port, int node, int* distance,
                                                   int* changeDistance, unsigned char* input,
                                                   char* condition, double* velocity,
                                                   double* velocityChange, double* acceleration,
                                                   double* deceleration);
QUORV_API int QUORV_CALL P2PMoveAndSetOutput(int port, int node, int* distance,
                                             int* changeDistance, unsigned char output,
                                             char condition, double* velocity,
                                             double* acceleration, double* deceleration);
QUORV_API int QUORV_CALL FeedtoDoubleSensor(int port, int node, unsigned char input1,
                                            char condition1, unsigned char input2,
                                            char condition2, double* velocity,
                                            double* acceleration, double* deceleration);
QUORV_API int QUORV_CALL FeedtoSensorWithMaskDistance(int port, int node, int* distance,
                                                      int* maskDistance, unsigned char input,
                                                      char condition, double* velocity,
                                                      double* acceleration, double* deceleration);
QUORV_API int QUORV_CALL SeekHome(int port, int node, unsigned char input, char condition,
                                  double* velocity, double* acceleration, double* deceleration);
QUORV_API int QUORV_CALL ExtendedSeekHome(int port, int node, unsigned char input, char condition,
                                          double* velocity1, double* velocity2, double* velocity3,
                                          double* acceleration1, double* acceleration2,
                                          double* acceleration3, double* deceleration1,
                                          double* deceleration2, double* deceleration3);
QUORV_API int QUORV_CALL HardStopHoming(int port, int node, int selector, double* velocity1,
                                        double* velocity2, double* velocity3,
                                        double* acceleration1, double* acceleration2,
                                        double* acceleration3, double* deceleration1,
                                        double* deceleration2, double* deceleration3);
QUORV_API int QUORV_CALL SetDriveOutput(int port, int node, unsigned char output1,
                                        char condition1, unsigned char* output2,
                                        char* condition2, unsigned char* output3,
                                        char* condition3, unsigned char* output4,
                                        char* condition4, unsigned char* output5,
                                        char* condition5, unsigned char* output6,
                                        char* condition6);
/* "ME" for a non-zero flag, "MD" for zero. */
QUORV_API int QUORV_CALL DriveEnable(int port, int node, int enable);

/* ---------------------------------------------------------------------------------------------
 * Program, register, I/O and wait commands beyond the table above
 * ------------------------------------------------------------------------------------------- */

/* "RL%c%d" for a non-zero selector, "RX%c%d" for zero. */
QUORV_API int QUORV_CALL WriteRegisterLoad(int port, int node, char reg, int value, int selector);
QUORV_API int QUORV_CALL ReadRegisterLoad(int port, int node, char reg, int* value, int selector);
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

QUORV_API int QUORV_CALL ReadStatusCode(int port, int node, int* code);
QUORV_API int QUORV_CALL ReadAlarmCode(int port, int node, int* code);
QUORV_API int QUORV_CALL ReadAlarmCodeWithChannel(int port, int node, unsigned char channel,
                                                  int* code);
QUORV_API int QUORV_CALL ReadCommunicationError(int port, int node, int* code);
QUORV_API int QUORV_CALL ReadBufferStatus(int port, int node, unsigned char* value);
/* *text receives a new block with the value of the reply to "RS" (empty on failure). */
QUORV_API int QUORV_CALL ReadRequestStatus(int port, int node, char** text);

/* One bit each: 1 when set, 0 when clear or when the query failed. */
#define QUORV_STATUS_BIT(name, bit) QUORV_API int QUORV_CALL name(int port, int node);
#define QUORV_ALARM_BIT(name, bit) QUORV_API int QUORV_CALL name(int port, int node);
#define QUORV_ALARM1_BIT(name, bit) QUORV_API int QUORV_CALL name(int port, int node);
#include "quorv/status.def"

/* ---------------------------------------------------------------------------------------------
 * Action commands: one fixed command each; the flag forms pick the first text when non-zero.
 * ------------------------------------------------------------------------------------------- */

#define QUORV_ACTION(name, text) QUORV_API int QUORV_CALL name(int port, int node);
#define QUORV_ACTION_EXEC(name, text) QUORV_API int QUORV_CALL name(int port, int node);
#define QUORV_ACTION_FLAG(name, onText, offText) \
    QUORV_API int QUORV_CALL name(int port, int node, int flag);
#include "quorv/actions.def"

/* ---------------------------------------------------------------------------------------------
 * Extensions
 * ------------------------------------------------------------------------------------------- */

/* The caller's own error. Beside the library-wide record of GetLastErrorInfo, each thread has a
 * record of its own that describes the last function this thread called (other than
 * GetThreadErrorInfo itself): every function clears it when it starts, and whatever the call
 * records goes into both records. GetThreadErrorInfo fills *info from it as GetLastErrorInfo does
 * from the library-wide record (code, and two new 255-byte blocks owned by the caller, released
 * with FreeBuffer); code 0 and two empty texts when that call recorded nothing. Read it right
 * after the call it is about: whatever other threads do, it never shows their errors. It records
 * nothing and leaves both records as they are. NULL: no effect. */
QUORV_API void QUORV_CALL GetThreadErrorInfo(ErrorInfo* info);

/* Traffic trace (records nothing). The callback sees every frame written to any port (direction 0: the whole
 * frame, address character, checksum trailer and CR included, after the write succeeded) and
 * the bytes collected for every reply (direction 1: everything read for it, as the port's
 * last-received bytes hold it, also when the reply turns out wrong, stays incomplete, or the
 * device fails; length 0 when nothing arrived before the execute time-out). For the model
 * number (ReadModelNumber) the raw bytes collected. port is the port number (0 to 255); bytes
 * is not zero-terminated, belongs to the library and is valid only during the call.
 * The callback runs synchronously on the thread whose call led to it, as the data events do:
 * inside a transaction while the library lock is held (it may call the library's exports).
 * One callback for the whole library with one host context pointer, passed back unchanged;
 * SetTraceCallback replaces the previous pair, NULL uninstalls (context is then ignored).
 * A call already under way on another thread may still complete after SetTraceCallback. */
typedef void(QUORV_CALL* QuorvTraceCallback)(void* context, int port, int direction,
                                             const char* bytes, int length);
QUORV_API void QUORV_CALL SetTraceCallback(QuorvTraceCallback callback, void* context);

/* Why the calling thread's last failed Open failed (records nothing): *device receives the device path tried
 * ("" when the port number has none) and *reason the system's reason, such as "No such file
 * or directory", "Permission denied", "Is a directory", "not a serial device (...)",
 * "Device or resource busy (held by another program)", "the device is open already as port
 * 3", "baud rate 12345 refused by the device (...)". Both are new blocks owned by the caller
 * (FreeBuffer); a NULL pointer is skipped. Returns 1 when this thread has had a failed Open,
 * else 0 with two empty texts. A later successful Open does not clear it. Open itself still
 * records only 100 "Fail to open serial port." with an empty command text. */
QUORV_API int QUORV_CALL GetOpenFailure(char** device, char** reason);

/* Echo suppression (records nothing), for two-wire RS-485 adapters that hand back every byte the
 * host sends. With enable non-zero, every transaction on the port takes the copy of the frame it
 * has just written off the front of what it receives before it collects the reply: only a
 * complete, exact copy is removed; at the first byte that differs from the frame, the bytes
 * held as a possible echo count as reply bytes, so a partial, corrupted or missing echo loses
 * no byte (the reply is then judged with them). GetLastCommandReceived, the receive event and
 * the trace still see every byte read, the echo included. Frames sent without a transaction
 * (SendQuorvCommand, SetCommParam) leave their echo in the receive buffer, which the next
 * transaction discards. 1 for an open port (the setting lasts until Close; Open starts
 * without), 0 for a port that is not open. enable 0 switches it off. */
QUORV_API int QUORV_CALL SetEchoSuppression(int port, int enable);

/* The serial ports present (records nothing; opens no port). *list receives a new block owned by
 * the caller (FreeBuffer): one line per port, each ended by "\n", of eight fields separated by
 * tabs, always in this order (a field that is not known is empty; fields hold no tab or line end):
 *   1 device path          /dev/ttyUSB0, \\.\COM3 (what SetPortDevicePath takes)
 *   2 stable alias         /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
 *                          (by-path where there is no by-id link); COM3 on Windows
 *   3 description          the product ("FT232R USB UART"; on Windows the device description)
 *   4 manufacturer         "FTDI"
 *   5 USB VID:PID          "0403:6001", four lower-case hex digits each
 *   6 serial number        "A50285BI"
 *   7 driver               ftdi_sio, cp210x, cdc_acm, serial; FTSER2K, usbser on Windows
 *   8 latency timer        the adapter's latency timer in ms where the system shows it ("16")
 * Lines are sorted by device (ttyUSB2 before ttyUSB10). Linux: the ttys of sysfs that have a
 * device behind them (USB adapters at any depth, UARTs; a legacy 8250 port only when a UART was
 * found there); the environment variables QUORV_SYSFS_ROOT and QUORV_DEV_ROOT replace /sys and
 * /dev (for tests, or a system that mounts them elsewhere). Windows: the COM ports of
 * HARDWARE\DEVICEMAP\SERIALCOMM, described through SetupAPI (the FTDI latency timer from the
 * device's LatencyTimer parameter). Returns 1; 0 when list is NULL (nothing stored) or the
 * system's list of ports cannot be read (then *list is an empty text). */
QUORV_API int QUORV_CALL ListSerialPorts(char** list);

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

#undef QUORV_DECLARE_READ_BYTE
#undef QUORV_DECLARE_READ_INT
#undef QUORV_DECLARE_READ_FLAG
#undef QUORV_DECLARE_WRITE_BYTE
#undef QUORV_DECLARE_WRITE_INT
#undef QUORV_DECLARE_WRITE_FLAG
#undef QUORV_INDEX_TYPE_U8
#undef QUORV_INDEX_TYPE_I32
#undef QUORV_VALUE_TYPE_BYTE
#undef QUORV_VALUE_TYPE_INT
#undef QUORV_VALUE_TYPE_REAL

#ifdef __cplusplus
}
#endif

#endif /* QUORVLIB_H */
