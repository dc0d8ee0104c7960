/*
 * A Windows host of QuorvLib.dll, run under Wine against quorv-sim.
 *
 *   host.exe EXPORT_LIST PORT            the checks; prints "N passed, M failed"
 *   host.exe --bench PORT [COUNT [silent|answering|both]]
 *                                        times silent transactions (50 ms execute time-out)
 *                                        and answered ones
 *
 * The DLL is loaded with LoadLibraryA and every function is reached through GetProcAddress, by
 * the names a host would use: on 32-bit the stdcall-decorated name of RelMove, so that a wrong
 * byte count or calling convention in the DLL shows here. EXPORT_LIST holds every name that
 * the DLL must export, one a line.
 *
 * The simulator runs two drives on the line that COM<PORT> is mapped to:
 *   node 1 answers normally, with BO=3 and AF=12345 preset and the reply to AF split into
 *          three writes 5 ms apart;
 *   node 2 answers AC busy, DE with rejection 4, VE with a wrong checksum, and never XX.
 */
#include <objbase.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "QuorvLib.h"

/* These types restate the signatures by hand, because GetProcAddress returns an untyped pointer.
   The compiler does not compare them with the declarations in QuorvLib.h, so a changed signature
   has to be changed here as well. */
typedef int(QUORV_CALL* OpenFn)(int, int);
typedef int(QUORV_CALL* PortFn)(int);
typedef int(QUORV_CALL* PortIntFn)(int, int);
typedef int(QUORV_CALL* PortPathFn)(int, const char*);
typedef void(QUORV_CALL* ErrorInfoFn)(ErrorInfo*);
typedef int(QUORV_CALL* CommandDataFn)(int, CommandData*);
typedef void(QUORV_CALL* EventFn)(QuorvDataEvent);
typedef void(QUORV_CALL* FreeFn)(void*);
typedef int(QUORV_CALL* ReadByteFn)(int, int, unsigned char*);
typedef int(QUORV_CALL* ReadIntFn)(int, int, int*);
typedef int(QUORV_CALL* ReadRealFn)(int, int, double*);
typedef int(QUORV_CALL* WriteRealFn)(int, int, double);
typedef int(QUORV_CALL* ActionFn)(int, int);
/* The last argument receives a text block that the host owns afterwards and releases through
   FreeBuffer, also when the call returns 0. */
typedef int(QUORV_CALL* ExecuteFn)(int, int, const char*, char**);
typedef int(QUORV_CALL* MoveFn)(int, int, int, double*, double*, double*);

#if defined(_WIN64)
/* A 64-bit build has no stdcall decoration, so the byte count is dropped and the plain name is
   looked up. */
#define DECORATED(name, bytes) #name
#else
/* The number is the size of the arguments on the 32-bit stack. RelMove takes three ints and three
   pointers, 6 * 4 = 24 bytes, so DECORATED(RelMove, 24) gives _RelMove@24. */
#define DECORATED(name, bytes) "_" #name "@" #bytes
#endif

/* 12.345 has no exact binary form, so reading it back equal shows that the text sent to the drive
   and back keeps full double precision. */
static const double kReal = 12.345;
/* Set once in main before anything is looked up; Find, CheckExportList and CheckSameFunction
   search this module. */
static HMODULE dll;
/* Plain counters without locking: the worker threads count into their own FailingThread records,
   and the main thread turns those into checks after they have ended. */
static int passed;
static int failed;
/* Counted with InterlockedIncrement, so the totals hold whichever thread a callback runs on. The
   checks compare differences from a value saved beforehand, not the totals. */
static volatile LONG sends;
static volatile LONG receives;

/* Prints failures alone, so a quiet run is a good one; the totals come from main at the end. */
static void Check(int ok, const char* what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        printf("FAIL: %s\n", what);
    }
}

/* GetProcAddress gives a FARPROC; every function is cast through the generic function type. */
typedef void (*AnyFn)(void);
/* A missing name counts as a failure and yields NULL, so a caller must look at the pointer, or at
   failed, before it calls through it. */
static AnyFn Find(const char* name) {
    AnyFn fn = (AnyFn)GetProcAddress(dll, name);
    if (fn == NULL) {
        printf("FAIL: %s is not exported\n", name);
        ++failed;
    }
    return fn;
}
#define FIND(type, name) ((type)Find(name))

/* Looked up in Checks, but CheckError also uses it from FieldChecks and LineHealthChecks, so
   Checks has to run before them. */
static ErrorInfoFn getLastErrorInfo;

/* The last-error record: code and command text as expected; both blocks released with
 * CoTaskMemFree, as a host that does not know FreeBuffer would. */
static void CheckError(int code, const char* command, const char* message, const char* what) {
    ErrorInfo info;
    char line[256];
    /* No caller expects -1, so a call that leaves the record untouched fails the code check
       instead of passing on stack garbage. */
    info.code = -1;
    info.command = NULL;
    info.message = NULL;
    getLastErrorInfo(&info);
    snprintf(line, sizeof line, "%s: code %d (expected %d)", what, info.code, code);
    Check(info.code == code, line);
    snprintf(line, sizeof line, "%s: command \"%s\" (expected \"%s\")", what,
             info.command ? info.command : "(null)", command);
    Check(info.command != NULL && strcmp(info.command, command) == 0, line);
    if (message != NULL) {
        snprintf(line, sizeof line, "%s: message \"%s\" (expected \"%s\")", what,
                 info.message ? info.message : "(null)", message);
        Check(info.message != NULL && strcmp(info.message, message) == 0, line);
    }
    /* CoTaskMemFree accepts NULL, so a record without texts needs no test here. */
    CoTaskMemFree(info.command);
    CoTaskMemFree(info.message);
}

static void QUORV_CALL OnSend(void) {
    InterlockedIncrement(&sends);
}
static void QUORV_CALL OnReceive(void) {
    InterlockedIncrement(&receives);
}

/* The checksum byte of a frame, worked out independently of the DLL so that an error there cannot
   hide itself. It covers the node digits and the command text, but neither the brace nor the CR. */
static unsigned char FrameChecksum(const char* bytes, size_t count) {
    unsigned sum = 0;
    size_t i;
    for (i = 0; i < count; ++i) sum += (unsigned char)bytes[i];
    /* The one's complement of the low byte of the sum. For 1BO: 0x31 + 0x42 + 0x4F = 0xC2, and its
       complement is 0x3D. */
    return (unsigned char)(~sum & 0xFFu);
}

/* Resolves every name of the list; 0 when the list cannot be read. */
static int CheckExportList(const char* path) {
    char name[256];
    int names = 0;
    FILE* list = fopen(path, "r");
    if (list == NULL) {
        printf("FAIL: cannot read %s\n", path);
        /* An unreadable list is a failure in itself, which also makes Checks stop before it calls
           into the DLL. */
        ++failed;
        return 0;
    }
    while (fgets(name, sizeof name, list) != NULL) {
        /* Cuts at the first CR or LF, so a list with Windows line ends and a last line without a
           line end both give clean names. */
        name[strcspn(name, "\r\n")] = '\0';
        /* Blank lines and lines that start with # are not names and are not counted. */
        if (name[0] == '\0' || name[0] == '#') continue;
        ++names;
        if (GetProcAddress(dll, name) == NULL) {
            printf("FAIL: %s is not exported\n", name);
            ++failed;
        } else {
            ++passed;
        }
    }
    fclose(list);
    printf("%d export names resolved from %s\n", names, path);
    return names;
}

/* Two exported names are aliases when GetProcAddress gives one address for both. The NULL test is
   needed because two missing names would also compare equal. */
static void CheckSameFunction(const char* first, const char* second) {
    char line[256];
    FARPROC a = GetProcAddress(dll, first);
    FARPROC b = GetProcAddress(dll, second);
    snprintf(line, sizeof line, "%s and %s are one function", first, second);
    Check(a != NULL && a == b, line);
}

/* ---- the caller's own error record ------------------------------------------------------- */

static ErrorInfoFn getThreadErrorInfo;

/* The input and the result of one worker thread. The thread alone writes wrong while it runs, and
   the creator reads it after waiting for the thread, so the record must outlive the thread. */
struct FailingThread {
    ReadRealFn read;
    int port;        /* never opened */
    const char* key; /* the command text its failures record */
    LONG wrong;      /* failures whose thread record named anything else */
};

/* The code and command text of this thread's record, blocks released. */
static int ThreadRecord(char* command, size_t size) {
    ErrorInfo info;
    int code;
    info.code = -1;
    info.command = NULL;
    info.message = NULL;
    getThreadErrorInfo(&info);
    code = info.code;
    /* The text is copied out before its block is released below, so the caller's buffer stays
       valid. */
    snprintf(command, size, "%s", info.command ? info.command : "(null)");
    CoTaskMemFree(info.command);
    CoTaskMemFree(info.message);
    return code;
}

/* Repeats a failing read and looks at the thread's own record after each one. The two threads
   started with this function fail with different commands, so a record shared between them would
   sooner or later show the other's text. */
static DWORD WINAPI FailSideBySide(LPVOID parameter) {
    struct FailingThread* t = (struct FailingThread*)parameter;
    char command[256];
    double value;
    int i;
    for (i = 0; i < 2000; ++i) {
        /* The order of the tests matters: the read has to fail first, then ThreadRecord fetches
           the code and fills command, and only then is command compared. */
        if (t->read(t->port, 0, &value) != 0 || ThreadRecord(command, sizeof command) != 101 ||
            strcmp(command, t->key) != 0)
            InterlockedIncrement(&t->wrong);
    }
    return 0;
}

/* Threads that fail one call each and end: each ending thread destroys the records the library
 * keeps for it. Afterwards every heap of the process is whole. */
#define SHORT_THREADS 16

/* The same test as one round of FailSideBySide. The thread ends right after its first failure, so
   its record is created and destroyed within a very short life. */
static DWORD WINAPI FailOnce(LPVOID parameter) {
    struct FailingThread* t = (struct FailingThread*)parameter;
    char command[256];
    double value;
    if (t->read(t->port, 0, &value) != 0 || ThreadRecord(command, sizeof command) != 101 ||
        strcmp(command, t->key) != 0)
        InterlockedIncrement(&t->wrong);
    return 0;
}

static int HeapsAreWhole(void) {
    HANDLE heaps[256];
    /* GetProcessHeaps returns the number of heaps even when the array is too small for them. More
       than 256 therefore means that handles are missing, and the function reports failure rather
       than checking a part. */
    DWORD count = GetProcessHeaps(256, heaps);
    DWORD i;
    if (count == 0 || count > 256) return 0;
    for (i = 0; i < count; ++i) {
        /* With a NULL block HeapValidate walks the entire heap, so damage done by an earlier wrong
           or double free can be found here. */
        if (!HeapValidate(heaps[i], 0, NULL)) return 0;
    }
    return 1;
}

/* Needs getThreadErrorInfo, which ThreadErrorChecks looks up before it calls this. */
static void ShortThreadChecks(ReadRealFn readVelocity) {
    struct FailingThread threads[SHORT_THREADS];
    HANDLE handles[SHORT_THREADS];
    LONG wrong = 0;
    int i;
    for (i = 0; i < SHORT_THREADS; ++i) {
        threads[i].read = readVelocity;
        /* Ports 200 to 215, none of which is open at this point, so the reads fail with code 101
           without touching the line. */
        threads[i].port = 200 + i;
        threads[i].key = "VE";
        threads[i].wrong = 0;
        handles[i] = CreateThread(NULL, 0, FailOnce, &threads[i], 0, NULL);
    }
    /* Waits for all threads, because their records are on this stack frame. One wait takes at most
       MAXIMUM_WAIT_OBJECTS (64) handles, which limits how far SHORT_THREADS can be raised. */
    WaitForMultipleObjects(SHORT_THREADS, handles, TRUE, INFINITE);
    for (i = 0; i < SHORT_THREADS; ++i) {
        CloseHandle(handles[i]);
        wrong += threads[i].wrong;
    }
    Check(wrong == 0, "threads that fail once and end see their own failure");
    /* Done after the wait: a thread's handle is signalled once the thread has ended, so the
       library's clean-up for these threads lies behind us. */
    Check(HeapsAreWhole(), "the process heaps are whole after threads that called the library ended");
}

/* Each thread's record tells what its own last call recorded, in Windows threads too. */
static void ThreadErrorChecks(ReadRealFn readVelocity, ReadRealFn readAccelerationRate,
                              PortFn isOpen) {
    /* Different ports and different commands, so that a mixed-up record can be recognised; the
       read functions are filled in below. */
    struct FailingThread threads[2] = {{NULL, 200, "VE", 0}, {NULL, 201, "AC", 0}};
    HANDLE handles[2];
    char command[256];
    double value;
    int i;
    getThreadErrorInfo = FIND(ErrorInfoFn, DECORATED(GetThreadErrorInfo, 4));
    /* Find has already counted the missing name, and the threads would otherwise call through
       NULL. */
    if (getThreadErrorInfo == NULL) return;
    threads[0].read = readVelocity;
    threads[1].read = readAccelerationRate;

    /* The left operand makes the failure and the next one reads its record, so the order within
       the condition is part of the test. */
    Check(readVelocity(200, 0, &value) == 0 && ThreadRecord(command, sizeof command) == 101 &&
              strcmp(command, "VE") == 0,
          "GetThreadErrorInfo after a failure: 101 with its command");
    /* Here the thread's record differs from GetLastErrorInfo: a call that records nothing clears
       this one, while the last-error record keeps the earlier failure, as Checks verifies. */
    Check(isOpen(200) == 0 && ThreadRecord(command, sizeof command) == 0 &&
              strcmp(command, "") == 0,
          "GetThreadErrorInfo after a call that records nothing: code 0, empty text");

    for (i = 0; i < 2; ++i) {
        handles[i] = CreateThread(NULL, 0, FailSideBySide, &threads[i], 0, NULL);
    }
    WaitForMultipleObjects(2, handles, TRUE, INFINITE);
    for (i = 0; i < 2; ++i) CloseHandle(handles[i]);
    Check(threads[0].wrong == 0 && threads[1].wrong == 0,
          "two threads failing side by side each see only their own failures");
    ShortThreadChecks(readVelocity);
}

/* The steps build on each other: the port is opened, used and closed again, and values written
   earlier are read back later. It leaves the port closed, because FieldChecks and LineHealthChecks
   open the same one. */
static int Checks(const char* listPath, int port) {
    OpenFn open = FIND(OpenFn, "Open");
    PortFn close = FIND(PortFn, "Close");
    PortFn isOpen = FIND(PortFn, "IsOpen");
    PortIntFn setExecuteTimeOut = FIND(PortIntFn, "SetExecuteTimeOut");
    PortFn getExecuteTimeOut = FIND(PortFn, "GetExecuteTimeOut");
    PortPathFn setPortDevicePath = FIND(PortPathFn, "SetPortDevicePath");
    CommandDataFn getLastCommandSent = FIND(CommandDataFn, "GetLastCommandSent");
    CommandDataFn getLastCommandReceived = FIND(CommandDataFn, "GetLastCommandReceived");
    EventFn onDataSend = FIND(EventFn, "OnDataSend");
    EventFn onDataReceive = FIND(EventFn, "OnDataReceive");
    FreeFn freeBuffer = FIND(FreeFn, "FreeBuffer");
    ReadByteFn readBrakeOutput = FIND(ReadByteFn, "ReadBrakeOutput");
    ReadIntFn readAnalogFilter = FIND(ReadIntFn, "ReadAnalogFilter");
    ReadRealFn readAccelerationRate = FIND(ReadRealFn, "ReadAccelerationRate");
    WriteRealFn writeAccelerationRate = FIND(WriteRealFn, "WriteAccelerationRate");
    ReadRealFn readDecelerationRate = FIND(ReadRealFn, "ReadDecelerationRate");
    ReadRealFn readVelocity = FIND(ReadRealFn, "ReadVelocity");
    ActionFn writeMotorEnable = FIND(ActionFn, "WriteMotorEnable");
    ExecuteFn executeQuorvCommand = FIND(ExecuteFn, "ExecuteQuorvCommand");
    MoveFn relMove = FIND(MoveFn, DECORATED(RelMove, 24));
    getLastErrorInfo = FIND(ErrorInfoFn, "GetLastErrorInfo");

    CheckExportList(listPath);
    CheckSameFunction("WriteMotionOutputOmniIO", "WriteMotionOutputZSeries");
    CheckSameFunction(DECORATED(WriteMotionOutputOmniIO, 16),
                      DECORATED(WriteMotionOutputZSeries, 16));
    /* On 64-bit both names are the plain one, so this merely confirms the export; on 32-bit it
       shows that the plain and the decorated name lead to one function. */
    CheckSameFunction("RelMove", DECORATED(RelMove, 24));
    if (failed > 0) return 1; /* without its functions nothing below can run */

    {
        /* The starting values differ from the presets 3 and 12345, so a read that reports success
           without storing a value is noticed. */
        unsigned char byteValue = 0xEE;
        int intValue = -1;
        double real = -1.0;
        long sendsBefore;
        long receivesBefore;
        char* response = NULL;
        char path[32];
        CommandData data;

        /* Has to come before any failing call: code 0 and two empty texts are expected only while
           nothing has been recorded. */
        CheckError(0, "", "", "a freshly loaded library");

        Check(open(port, 9600) == 1, "Open of the mapped COM port");
        Check(isOpen(port) == 1, "IsOpen after Open");
        /* The port number is expected to count by its low byte: with port 5 open, 261 must name
           the same port. */
        Check(isOpen(port + 256) == 1, "IsOpen of the same port number plus 256");
        Check(getExecuteTimeOut(port) == 50, "execute time-out 50 after Open");
        /* Shortens the waits for node 2's silence, yet leaves room for the AF reply, whose three
           pieces 5 ms apart take about 10 ms. */
        Check(setExecuteTimeOut(port, 30) == 1, "SetExecuteTimeOut 30");

        onDataSend(OnSend);
        onDataReceive(OnReceive);

        /* A byte read: one frame out, one reply in, one event of each. */
        sendsBefore = sends;
        receivesBefore = receives;
        Check(readBrakeOutput(port, 1, &byteValue) == 1, "ReadBrakeOutput succeeds");
        Check(byteValue == 3, "ReadBrakeOutput reads the preset 3");
        Check(sends - sendsBefore == 1, "one send event for one transaction");
        Check(receives - receivesBefore == 1, "one receive event for one transaction");
        /* Zeroed first, so that leftover stack bytes cannot pass for a frame. */
        memset(&data, 0, sizeof data);
        Check(getLastCommandSent(port, &data) == 1, "GetLastCommandSent");
        /* Six bytes: the three characters 1BO, the brace, the checksum 0x3D and the CR. */
        Check(data.length == 6 && memcmp(data.bytes, "1BO{", 4) == 0 &&
                  data.bytes[4] == FrameChecksum("1BO", 3) && data.bytes[5] == '\r',
              "the frame of node 1's BO query");

        /* An integer read whose reply arrives in three pieces. */
        Check(readAnalogFilter(port, 1, &intValue) == 1, "ReadAnalogFilter, reply in pieces");
        Check(intValue == 12345, "ReadAnalogFilter reads the preset 12345");

        /* A real value written and read back exactly. (Compared through a double variable:
         * on 32-bit x87 a constant in an expression carries long double precision.) */
        Check(writeAccelerationRate(port, 1, kReal) == 1, "WriteAccelerationRate 12.345");
        Check(readAccelerationRate(port, 1, &real) == 1, "ReadAccelerationRate");
        if (real != kReal) printf("read back %.17g\n", real);
        Check(real == kReal, "the real value comes back exactly");

        /* The failure paths, each with its code and command in the last-error record. */
        real = -1.0;
        Check(readAccelerationRate(port, 2, &real) == 0, "a busy drive fails the read");
        Check(real == -1.0, "a failed real read leaves the value alone");
        CheckError(112, "AC", "Drive is busy.", "busy");
        /* The number in the drive's rejection becomes the recorded code, so ?4 gives 4; the
           failures that the library itself detects in these checks have codes from 100 up. */
        Check(readDecelerationRate(port, 2, &real) == 0, "a rejection fails the read");
        CheckError(4, "DE", "Too many parameters.", "rejection ?4");
        Check(readVelocity(port, 2, &real) == 0, "a wrong reply checksum fails the read");
        CheckError(104, "VE", "Check sum error.", "checksum mismatch");

        sendsBefore = sends;
        receivesBefore = receives;
        Check(executeQuorvCommand(port, 2, "XX", &response) == 0, "a silent drive times out");
        CheckError(102, "XX", "Drive did not respond.", "silent drive");
        /* Even a failed command hands back a block, holding an empty text, so the host has to
           release it in this case too. */
        Check(response != NULL && response[0] == '\0', "no reply text from a silent drive");
        freeBuffer(response);
        Check(sends - sendsBefore == 1 && receives == receivesBefore,
              "a silent drive: a send event and no receive event");
        /* Filled with a non-zero pattern, so a length of 0 can only come from the library writing
           it. */
        memset(&data, 0x55, sizeof data);
        Check(getLastCommandReceived(port, &data) == 1 && data.length == 0,
              "nothing received from a silent drive");

        /* The failures stay recorded over a success. */
        Check(readBrakeOutput(port, 1, &byteValue) == 1, "a read after the failures");
        CheckError(102, "XX", NULL, "a success keeps the last failure");

        /* RelMove through the name a 32-bit host links to, with its double pointers. */
        {
            /* These three values are exact in binary, so they can be compared with constants below
               even where expressions are evaluated with more precision. */
            double velocity = 2.5, acceleration = 10.25, deceleration = 20.125;
            const char* feed = "1FL4000";
            Check(writeMotorEnable(port, 1) == 1, "WriteMotorEnable");
            /* Taken after WriteMotorEnable, which sends a frame of its own and would otherwise
               make the count five. */
            sendsBefore = sends;
            Check(relMove(port, 1, 4000, &velocity, &acceleration, &deceleration) == 1,
                  "RelMove with a profile");
            Check(sends - sendsBefore == 4, "RelMove sends VE, AC, DE and FL");
            memset(&data, 0, sizeof data);
            /* Ten bytes: seven characters of 1FL4000, the brace, the checksum and the CR. The
               characters add up to 0x187; the low byte 0x87 inverted is 0x78. This must come
               before the reads below, which replace the last command. */
            Check(getLastCommandSent(port, &data) == 1 && data.length == 10 &&
                      memcmp(data.bytes, feed, 7) == 0 && data.bytes[7] == '{' &&
                      data.bytes[8] == FrameChecksum(feed, 7) && data.bytes[9] == '\r',
                  "RelMove ends with the frame of FL4000");
            Check(readVelocity(port, 1, &real) == 1 && real == 2.5, "RelMove set VE 2.5");
            Check(readAccelerationRate(port, 1, &real) == 1 && real == 10.25,
                  "RelMove set AC 10.25");
            Check(readDecelerationRate(port, 1, &real) == 1 && real == 20.125,
                  "RelMove set DE 20.125");
            /* The three reads above sent frames as well, so the starting count is taken again. */
            sendsBefore = sends;
            /* A NULL pointer leaves that part of the profile out, so no VE, AC or DE goes out and
               the drive keeps its settings. */
            Check(relMove(port, 1, -100, NULL, NULL, NULL) == 1, "RelMove without a profile");
            Check(sends - sendsBefore == 1, "RelMove without a profile sends FL alone");
        }

        /* NULL removes a callback; the read that follows still works but must leave the count as
           it is. */
        onDataSend(NULL);
        onDataReceive(NULL);
        sendsBefore = sends;
        Check(readBrakeOutput(port, 1, &byteValue) == 1 && sends == sendsBefore,
              "no events once the callbacks are cleared");

        /* One open per port. */
        Check(open(port, 9600) == 0, "a second Open of the same port fails");
        CheckError(100, "", "Fail to open serial port.", "second Open");

        Check(close(port) == 1, "Close");
        Check(isOpen(port) == 0, "IsOpen after Close");
        Check(readBrakeOutput(port, 1, &byteValue) == 0, "a read on a closed port fails");
        CheckError(101, "BO", "Port is not open.", "closed port");

        /* A port number bound to another device path, and a COM port that does not exist. */
        snprintf(path, sizeof path, "\\\\.\\COM%d", port);
        Check(setPortDevicePath(port + 2, path) == 1, "SetPortDevicePath");
        Check(open(port + 2, 19200) == 1, "Open of a port bound to another COM port's path");
        Check(readBrakeOutput(port + 2, 1, &byteValue) == 1 && byteValue == 3,
              "a read through the bound path");
        Check(close(port + 2) == 1, "Close of the bound port");
        Check(open(200, 9600) == 0, "Open of a COM port that does not exist fails");
        CheckError(100, "", NULL, "missing COM port");

        ThreadErrorChecks(readVelocity, readAccelerationRate, isOpen);
    }
    return failed > 0 ? 1 : 0;
}

/* ---- the extensions for lines in the field ------------------------------------------------- */

typedef void(QUORV_CALL* SetTraceFn)(QuorvTraceCallback, void*);
typedef int(QUORV_CALL* TwoBlocksFn)(char**, char**);
typedef int(QUORV_CALL* OneBlockFn)(char**);

/* Holds the first four events, of up to 64 bytes each. The count runs on past four, so surplus
   events still show up in the check of the count. */
struct TraceLog {
    int count;
    int ports[4];
    int directions[4];
    char bytes[4][64];
    int lengths[4];
};

static void QUORV_CALL RecordTrace(void* context, int port, int direction, const char* bytes, int length) {
    struct TraceLog* log = (struct TraceLog*)context;
    /* Keeps the copy inside the arrays. An event that does not fit is counted below but its slot
       stays zeroed, so the comparison of lengths then fails. */
    if (log->count < 4 && length >= 0 && length <= 64) {
        log->ports[log->count] = port;
        log->directions[log->count] = direction;
        log->lengths[log->count] = length;
        /* Copied during the callback, so the log does not depend on how long the library keeps its
           buffer. */
        memcpy(log->bytes[log->count], bytes, (size_t)length);
    }
    ++log->count;
}

/* The registry that run.sh wrote: COM7 an FTDI adapter, COM9 a USB CDC device whose texts are
 * INF references, COM12 a port that no device of the Ports class describes. */
static const char* const kExpectedPorts[] = {
    "\\\\.\\COM7\tCOM7\tUSB Serial Port\tFTDI\t0403:6001\tA50285BIA\tFTSER2K\t2\n",
    "\\\\.\\COM9\tCOM9\tUSB Serial Device\tMicrosoft\t2e8a:000a\tE6605838\tusbser\t\n",
    "\\\\.\\COM12\tCOM12\t\t\t\t\t\t\n",
};

/* Expects the port to be closed on entry and leaves it closed. It uses the extensions by their
   decorated names on 32-bit. */
static void FieldChecks(int port) {
    OpenFn open = FIND(OpenFn, "Open");
    PortFn close = FIND(PortFn, "Close");
    PortIntFn setExecuteTimeOut = FIND(PortIntFn, "SetExecuteTimeOut");
    CommandDataFn getLastCommandSent = FIND(CommandDataFn, "GetLastCommandSent");
    CommandDataFn getLastCommandReceived = FIND(CommandDataFn, "GetLastCommandReceived");
    FreeFn freeBuffer = FIND(FreeFn, "FreeBuffer");
    ExecuteFn executeQuorvCommand = FIND(ExecuteFn, "ExecuteQuorvCommand");
    SetTraceFn setTraceCallback = FIND(SetTraceFn, DECORATED(SetTraceCallback, 8));
    TwoBlocksFn getOpenFailure = FIND(TwoBlocksFn, DECORATED(GetOpenFailure, 8));
    PortIntFn setEchoSuppression = FIND(PortIntFn, DECORATED(SetEchoSuppression, 8));
    PortIntFn setAutoReopen = FIND(PortIntFn, DECORATED(SetAutoReopen, 8));
    OneBlockFn listSerialPorts = FIND(OneBlockFn, DECORATED(ListSerialPorts, 4));
    if (!open || !close || !setExecuteTimeOut || !getLastCommandSent || !getLastCommandReceived ||
        !freeBuffer || !executeQuorvCommand || !setTraceCallback || !getOpenFailure ||
        !setEchoSuppression || !setAutoReopen || !listSerialPorts) {
        return;
    }

    /* The trace sees the frame and the reply bytes, with the port and the host's context. */
    if (open(port, 9600) == 1) {
        struct TraceLog log;
        CommandData sent, received;
        char* response = NULL;
        memset(&log, 0, sizeof log);
        setExecuteTimeOut(port, 30);
        /* The library now holds a pointer to log, which lives on this stack frame, so the callback
           has to be removed before the block ends. */
        setTraceCallback(RecordTrace, &log);
        Check(executeQuorvCommand(port, 1, "BO", &response) == 1, "a transaction with the trace installed");
        freeBuffer(response);
        setTraceCallback(NULL, NULL);
        /* Fetched before the next transaction, which would replace both records that the trace is
           compared with. */
        Check(getLastCommandSent(port, &sent) == 1 && getLastCommandReceived(port, &received) == 1,
              "the last bytes of the traced transaction");
        Check(log.count == 2, "two trace events for one transaction");
        /* Direction 0 is the frame going out and direction 1 the reply coming in; the lengths are
           compared first, so that memcmp covers the whole frame. */
        Check(log.ports[0] == port && log.directions[0] == 0 && log.lengths[0] == sent.length &&
                  memcmp(log.bytes[0], sent.bytes, (size_t)sent.length) == 0,
              "the traced frame is the frame sent");
        Check(log.ports[1] == port && log.directions[1] == 1 && log.lengths[1] == received.length &&
                  memcmp(log.bytes[1], received.bytes, (size_t)received.length) == 0,
              "the traced reply is the bytes received");
        Check(executeQuorvCommand(port, 1, "BO", &response) == 1 && log.count == 2,
              "no trace after uninstalling");
        freeBuffer(response);

        /* A line without echo: suppression on loses no byte of the reply. */
        Check(setEchoSuppression(port, 1) == 1, "SetEchoSuppression on an open port");
        Check(executeQuorvCommand(port, 1, "BO", &response) == 1 && response != NULL &&
                  strcmp(response, "BO=3") == 0,
              "with echo suppression and no echo the reply is whole");
        freeBuffer(response);

        /* Reopening after a drop switched on: the transactions of a device that is there go on
         * as before. */
        Check(setAutoReopen(port, 1) == 1, "SetAutoReopen on an open port");
        Check(executeQuorvCommand(port, 1, "BO", &response) == 1 && response != NULL &&
                  strcmp(response, "BO=3") == 0,
              "a transaction with reopening on");
        freeBuffer(response);
        /* Closed here because the two calls after this block are meant to find a closed port. */
        close(port);
    } else {
        Check(0, "Open for the trace checks");
    }
    Check(setEchoSuppression(port, 1) == 0, "SetEchoSuppression on a closed port");
    Check(setAutoReopen(port, 1) == 0, "SetAutoReopen on a closed port");
    /* Both calls above fail; the record holds the later one, from SetAutoReopen. */
    CheckError(101, "", NULL, "SetAutoReopen on a closed port");

    /* Why an Open failed. */
    {
        char* device = NULL;
        char* reason = NULL;
        Check(open(200, 9600) == 0, "Open of a COM port that does not exist");
        Check(getOpenFailure(&device, &reason) == 1, "GetOpenFailure after the failed Open");
        Check(device != NULL && strcmp(device, "\\\\.\\COM200") == 0, "the device path tried");
        /* The wording depends on the system, so any non-empty text passes, and it is printed for
           the reader. */
        Check(reason != NULL && reason[0] != '\0', "a reason");
        printf("Open(200): %s: %s\n", device != NULL ? device : "(null)", reason != NULL ? reason : "(null)");
        freeBuffer(device);
        freeBuffer(reason);
    }

    /* The ports of the registry. */
    {
        char* list = NULL;
        size_t i;
        const char* previous = NULL;
        Check(listSerialPorts(&list) == 1 && list != NULL, "ListSerialPorts");
        printf("ListSerialPorts:\n%s", list != NULL ? list : "(null)\n");
        for (i = 0; list != NULL && i < sizeof kExpectedPorts / sizeof kExpectedPorts[0]; ++i) {
            const char* line = strstr(list, kExpectedPorts[i]);
            char what[128];
            snprintf(what, sizeof what, "port line %u as the registry describes it", (unsigned)i);
            /* The expected text ends with a newline and must begin at the start of a line, so a
               match inside a longer line does not count. The test for the start of the list comes
               first, which keeps line[-1] from reading before the block. */
            Check(line != NULL && (line == list || line[-1] == '\n'), what);
            /* Both pointers lie in one block, so a higher address means a later line. */
            Check(line != NULL && (previous == NULL || line > previous), "ports in COM number order");
            /* After a missing line this is NULL, and the next line's order has nothing to be
               compared with; the missing line itself has already failed. */
            previous = line;
        }
        freeBuffer(list);
        Check(listSerialPorts(NULL) == 0, "ListSerialPorts(NULL)");
    }
}

/* ---- the line's health ------------------------------------------------------------------- */

typedef int(QUORV_CALL* CountersFn)(int, int, QuorvNodeCounters*);
typedef int(QUORV_CALL* QuarantineFn)(int, int, int);
/* Port, node array, count, command and reply array: five arguments of 4 bytes, hence the 20 in the
   decorated name on 32-bit. The reply array needs one element for each node asked. */
typedef int(QUORV_CALL* QueryNodesFn)(int, const int*, int, const char*, QuorvNodeReply*);

/* Counters, retries, quarantine and QueryNodes through the names a host uses (decorated on
 * 32-bit), on the line of Checks: node 2 damages VE and never answers XX. */
static void LineHealthChecks(int port) {
    OpenFn open = FIND(OpenFn, "Open");
    PortFn close = FIND(PortFn, "Close");
    PortIntFn setExecuteTimeOut = FIND(PortIntFn, "SetExecuteTimeOut");
    ReadRealFn readVelocity = FIND(ReadRealFn, DECORATED(ReadVelocity, 12));
    ExecuteFn executeQuorvCommand = FIND(ExecuteFn, "ExecuteQuorvCommand");
    FreeFn freeBuffer = FIND(FreeFn, "FreeBuffer");
    CountersFn getNodeCounters = FIND(CountersFn, DECORATED(GetNodeCounters, 12));
    PortIntFn resetNodeCounters = FIND(PortIntFn, DECORATED(ResetNodeCounters, 8));
    PortIntFn setReadRetries = FIND(PortIntFn, DECORATED(SetReadRetries, 8));
    QuarantineFn setNodeQuarantine = FIND(QuarantineFn, DECORATED(SetNodeQuarantine, 12));
    PortIntFn isNodeQuarantined = FIND(PortIntFn, DECORATED(IsNodeQuarantined, 8));
    QueryNodesFn queryNodes = FIND(QueryNodesFn, DECORATED(QueryNodes, 20));
    QuorvNodeCounters c;
    QuorvNodeReply replies[2];
    const int nodes[2] = {1, 2};
    double real = 0;
    char* response = NULL;
    if (!open || !close || !setExecuteTimeOut || !readVelocity || !executeQuorvCommand ||
        !freeBuffer || !getNodeCounters || !resetNodeCounters || !setReadRetries ||
        !setNodeQuarantine || !isNodeQuarantined || !queryNodes) {
        return;
    }
    if (open(port, 9600) != 1) {
        Check(0, "Open for the line-health checks");
        return;
    }
    setExecuteTimeOut(port, 30);
    /* Node -1 stands for all nodes. It gives the exact counts below a zero to start from. */
    Check(resetNodeCounters(port, -1) == 1, "ResetNodeCounters of every node");

    /* Two retries of a read that is damaged each time: three frames, one failure. */
    Check(setReadRetries(port, 2) == 1, "SetReadRetries");
    Check(readVelocity(port, 2, &real) == 0, "a read whose every reply is damaged fails");
    CheckError(104, "VE", "Check sum error.", "the read's last attempt");
    /* The fill pattern is non-zero, so the fields expected to be 0 must really have been written. */
    memset(&c, 0xEE, sizeof c);
    Check(getNodeCounters(port, 2, &c) == 1, "GetNodeCounters");
    /* Attempts are counted as transactions: one try and two retries make 3, each with a checksum
       error. None counts as answered, so the longest round trip stays 0. */
    Check(c.transactions == 3 && c.checksumErrors == 3 && c.retries == 2 && c.answered == 0 &&
              c.timeouts == 0 && c.quarantined == 0 && c.reopens == 0 && c.maxRoundTripUs == 0,
          "the counters of the retried read");
    Check(readVelocity(port, 1, &real) == 1, "a read of node 1");
    /* With a single answered transaction the sum of the round trips equals the last one, and the
       shortest cannot exceed the longest. */
    Check(getNodeCounters(port, 1, &c) == 1 && c.transactions == 1 && c.answered == 1 &&
              c.minRoundTripUs <= c.maxRoundTripUs && c.roundTripSumUs == c.lastRoundTripUs,
          "the counters of node 1");
    Check(getNodeCounters(port, 33, &c) == 0, "GetNodeCounters of node 33");
    CheckError(113, "", NULL, "node 33");

    /* Quarantine after one time-out; QueryNodes then answers for node 1 and refuses node 2. */
    Check(setNodeQuarantine(port, 1, 60000) == 1, "SetNodeQuarantine");
    Check(executeQuorvCommand(port, 2, "XX", &response) == 0, "a silent node times out");
    freeBuffer(response);
    Check(isNodeQuarantined(port, 2) == 1 && isNodeQuarantined(port, 1) == 0,
          "IsNodeQuarantined after the time-out");
    Check(readVelocity(port, 2, &real) == 0, "a quarantined node's read fails at once");
    CheckError(107, "VE", "Node quarantined.", "the quarantined node");
    memset(replies, 0xEE, sizeof replies);
    /* The call succeeds although node 2 is refused; the code in each reply tells which node
       answered. */
    Check(queryNodes(port, nodes, 2, "BO", replies) == 1, "QueryNodes answered by one node");
    Check(replies[0].node == 1 && replies[0].code == 0 && strcmp(replies[0].value, "3") == 0,
          "node 1's reply to QueryNodes");
    Check(replies[1].node == 2 && replies[1].code == 107 && replies[1].value[0] == '\0',
          "node 2's reply to QueryNodes");
    /* Two refusals, the VE read and node 2's share of QueryNodes, and one time-out from XX,
       although two read retries are still set. */
    Check(getNodeCounters(port, 2, &c) == 1 && c.quarantined == 2 && c.timeouts == 1,
          "the refusals counted");
    Check(setNodeQuarantine(port, 0, 0) == 1 && isNodeQuarantined(port, 2) == 0,
          "quarantine off lifts the node");
    /* The whole call is refused because of the command, before it matters which nodes are listed. */
    Check(queryNodes(port, nodes, 2, "ME", replies) == 0, "QueryNodes refuses an action");
    CheckError(106, "ME", "Invalid argument.", "QueryNodes of an action");
    Check(setReadRetries(port, 6) == 0, "SetReadRetries refuses 6");
    close(port);
    Check(getNodeCounters(port, 1, &c) == 0, "GetNodeCounters on a closed port");
    CheckError(101, "", "Port is not open.", "closed port's counters");
}

/* Kernel and user time of all threads in the process, in milliseconds, or -1 if it cannot be read.
   Callers use the difference of two readings. */
static double ProcessCpuMs(void) {
    FILETIME creation, exitTime, kernel, user;
    ULARGE_INTEGER k, u;
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exitTime, &kernel, &user)) return -1;
    k.LowPart = kernel.dwLowDateTime;
    k.HighPart = kernel.dwHighDateTime;
    u.LowPart = user.dwLowDateTime;
    u.HighPart = user.dwHighDateTime;
    /* A FILETIME counts units of 100 ns, so 10,000 of them make a millisecond: 156,250 units give
       15.625 ms. */
    return (double)(k.QuadPart + u.QuadPart) / 1e4;
}

/* The same for the calling thread alone. Where the process figure in Bench is higher, the rest was
   spent on other threads. */
static double ThreadCpuMs(void) {
    FILETIME creation, exitTime, kernel, user;
    ULARGE_INTEGER k, u;
    if (!GetThreadTimes(GetCurrentThread(), &creation, &exitTime, &kernel, &user)) return -1;
    k.LowPart = kernel.dwLowDateTime;
    k.HighPart = kernel.dwHighDateTime;
    u.LowPart = user.dwLowDateTime;
    u.HighPart = user.dwHighDateTime;
    return (double)(k.QuadPart + u.QuadPart) / 1e4;
}

/* Silent transactions with the default 50 ms execute time-out, then answered ones: wall and CPU
 * time each. */
static int Bench(int port, int count, int silent, int answering) {
    OpenFn open = FIND(OpenFn, "Open");
    PortFn close = FIND(PortFn, "Close");
    ExecuteFn executeQuorvCommand = FIND(ExecuteFn, "ExecuteQuorvCommand");
    FreeFn freeBuffer = FIND(FreeFn, "FreeBuffer");
    ReadByteFn readBrakeOutput = FIND(ReadByteFn, "ReadBrakeOutput");
    LARGE_INTEGER frequency, start, end;
    double processBefore, threadBefore, processCpu, threadCpu, wall;
    int i, timedOut = 0, answered = 0;
    /* Find counts missing names in failed, so this stops before a call through NULL. */
    if (failed > 0) return 1;
    if (open(port, 9600) != 1) {
        printf("FAIL: Open of COM%d\n", port);
        return 1;
    }
    QueryPerformanceFrequency(&frequency);
    processBefore = ProcessCpuMs();
    threadBefore = ThreadCpuMs();
    QueryPerformanceCounter(&start);
    for (i = 0; silent && i < count; ++i) {
        char* response = NULL;
        if (executeQuorvCommand(port, 2, "XX", &response) == 0) ++timedOut;
        /* Released inside the loop, since each timed-out command returns its own block. */
        freeBuffer(response);
    }
    QueryPerformanceCounter(&end);
    processCpu = ProcessCpuMs() - processBefore;
    threadCpu = ThreadCpuMs() - threadBefore;
    /* Ticks to milliseconds: 500,000 ticks at 10,000,000 per second are 50 ms. */
    wall = (double)(end.QuadPart - start.QuadPart) * 1000.0 / (double)frequency.QuadPart;
    /* The test of count also keeps the averages below from dividing by zero. */
    if (silent && count > 0) {
        printf("silent drive, 50 ms execute time-out: %d transactions (%d timed out)\n", count,
               timedOut);
        printf("  wall time   %.2f ms per transaction\n", wall / count);
        printf("  process CPU %.3f ms per transaction (%.1f ms in all)\n", processCpu / count,
               processCpu);
        printf("  thread CPU  %.3f ms per transaction (%.1f ms in all)\n", threadCpu / count,
               threadCpu);
    }

    /* An answering drive: a reply with checksum ends the wait as soon as its CR is in. */
    processBefore = ProcessCpuMs();
    QueryPerformanceCounter(&start);
    for (i = 0; answering && i < count; ++i) {
        unsigned char value = 0;
        if (readBrakeOutput(port, 1, &value) == 1) ++answered;
    }
    QueryPerformanceCounter(&end);
    processCpu = ProcessCpuMs() - processBefore;
    wall = (double)(end.QuadPart - start.QuadPart) * 1000.0 / (double)frequency.QuadPart;
    /* Closed after the clocks have been read, so the time for closing is not part of the figures. */
    close(port);
    if (answering && count > 0) {
        printf("answering drive (BO query, reply with checksum): %d transactions (%d answered)\n",
               count, answered);
        printf("  wall time   %.3f ms per transaction\n", wall / count);
        printf("  process CPU %.3f ms per transaction (%.1f ms in all)\n", processCpu / count,
               processCpu);
    }
    /* A skipped phase cannot fail the run; in a phase that ran, one transaction with the wrong
       outcome is enough for exit code 1. */
    return (!silent || timedOut == count) && (!answering || answered == count) ? 0 : 1;
}

int main(int argc, char** argv) {
    int bench = argc >= 2 && strcmp(argv[1], "--bench") == 0;
    int result;
    /* Unbuffered, so the lines printed before a crash inside the DLL still reach the reader. */
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc < 3) {
        fprintf(stderr,
                "usage: host.exe EXPORT_LIST PORT | "
                "host.exe --bench PORT [COUNT [silent|answering|both]]\n");
        return 2;
    }
    dll = LoadLibraryA("QuorvLib.dll");
    if (dll == NULL) {
        printf("FAIL: LoadLibraryA(QuorvLib.dll): error %lu\n", GetLastError());
        /* The same form as the normal summary, so whoever reads the last line finds a result here
           as well. */
        printf("0 passed, 1 failed\n");
        return 1;
    }
    if (bench) {
        /* The word silent switches the answering phase off and answering switches the silent one
           off; any other word runs both. */
        const char* which = argc >= 5 ? argv[4] : "both";
        result = Bench(atoi(argv[2]), argc >= 4 ? atoi(argv[3]) : 40,
                       strcmp(which, "answering") != 0, strcmp(which, "silent") != 0);
    } else {
        /* The order matters: Checks looks up the error function for the other two, and each of the
           three needs the port that the one before has closed. */
        result = Checks(argv[1], atoi(argv[2]));
        FieldChecks(atoi(argv[2]));
        LineHealthChecks(atoi(argv[2]));
        /* The host's own reference was the only one: FreeLibrary unloads the DLL, whose detach
         * destroys the library's objects and the records of every thread that called it. */
        Check(FreeLibrary(dll) != 0, "FreeLibrary");
        Check(GetModuleHandleA("QuorvLib.dll") == NULL, "FreeLibrary unloads QuorvLib.dll");
        Check(HeapsAreWhole(), "the process heaps are whole after the unload");
        /* Checks worked out its result before the later checks ran, so their failures are brought
           in here. */
        if (failed > 0) result = 1;
        printf("%d passed, %d failed\n", passed, failed);
        return result;
    }
    FreeLibrary(dll);
    return result;
}
