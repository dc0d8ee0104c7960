/*
 * QuorvLib.dll on ports of serial servers, run under Wine against ser2net on the Linux side
 * (tests/wine/run.sh starts ser2net in front of quorv-sim and talks to this program through its
 * standard streams). Linked against the DLL's import library, so every call goes through the
 * declarations of QuorvLib.h.
 *
 *   net_check.exe SOCKET_URL RFC2217_URL CLOSED_URL
 *
 * SOCKET_URL and RFC2217_URL reach the same simulated line (one drive, node 1; its reply to
 * "CE" is held back 3 s); CLOSED_URL is a TCP port on which nothing listens. Lines to stdout
 * ask the script for something and wait for its answer on stdin:
 *   "STOP-SERVER"   stop ser2net now (printed from the send event of the held-back command)
 *   "STOP-SERVER-WAIT"  stop it and answer "stopped" once it has ended
 *   "START-SERVER"  start it again; answered "started"
 *   "SPEED?"        answered with the speed of the pty behind the server
 * Prints "N passed, M failed"; exit status 0 when nothing failed.
 */
#include <objbase.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "QuorvLib.h"

enum { kPort = 6, kOtherPort = 7, kNode = 1 };

static int passed;
static int failed;
static volatile LONG stopOnSend;
static volatile LONG framesSent;

static void Check(int ok, const char* what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        printf("FAIL: %s\n", what);
        fflush(stdout);
    }
}

static int LastCode(void) {
    ErrorInfo info;
    info.code = -1;
    info.command = NULL;
    info.message = NULL;
    GetLastErrorInfo(&info);
    FreeBuffer(info.command);
    FreeBuffer(info.message);
    return info.code;
}

/* Asks the script and returns its one-line answer (empty when none is expected). */
static void Ask(const char* request, char* answer, size_t capacity) {
    printf("%s\n", request);
    fflush(stdout);
    if (answer == NULL) return;
    answer[0] = '\0';
    if (fgets(answer, (int)capacity, stdin) != NULL) answer[strcspn(answer, "\r\n")] = '\0';
}

static void QUORV_CALL OnSend(void) {
    InterlockedIncrement(&framesSent);
    if (InterlockedExchange(&stopOnSend, 0) != 0) Ask("STOP-SERVER", NULL, 0);
}

static unsigned char FrameChecksum(const char* bytes) {
    unsigned sum = 0;
    for (; *bytes != '\0'; ++bytes) sum += (unsigned char)*bytes;
    return (unsigned char)(~sum & 0xFFu);
}

/* A value text "d.ddd" for which the checksum of prefix and text is 0xFF. */
static double ValueWithChecksumFF(const char* prefix, char* text, size_t capacity) {
    int k;
    char whole[64];
    for (k = 1000; k < 100000; ++k) {
        snprintf(text, capacity, "%d.%03d", k / 1000, k % 1000);
        snprintf(whole, sizeof whole, "%s%s", prefix, text);
        if (FrameChecksum(whole) == 0xFF) return k / 1000.0;
    }
    return -1.0;
}

/* A server takes a new client on a line only some milliseconds after the last one left. */
static int OpenOnceServed(int port, int baud) {
    const DWORD start = GetTickCount();
    while (!Open(port, baud)) {
        if (GetTickCount() - start > 3000) return 0;
        Sleep(5);
    }
    return 1;
}

static void CheckKind(const char* url, int telnet) {
    char what[256];
    char text[32];
    char answer[64];
    double velocity = 0.0, speed = 4.0, rate = 100.0, value;
    int from = -1, position = -1, status = 0, result;
    CommandData data;
    const char* kind = telnet ? "rfc2217" : "socket";

    Check(SetPortDevicePath(kPort, url) == 1, "SetPortDevicePath");
    snprintf(what, sizeof what, "%s: Open %s", kind, url);
    Check(OpenOnceServed(kPort, telnet ? 19200 : 9600), what);
    SetExecuteTimeOut(kPort, 1000);
    if (telnet) {
        Ask("SPEED?", answer, sizeof answer);
        snprintf(what, sizeof what, "rfc2217: the pty runs at %s after Open at 19200", answer);
        Check(strcmp(answer, "19200") == 0, what);
    }

    /* Parameter, motion and status round trips. */
    snprintf(what, sizeof what, "%s: WriteVelocity and ReadVelocity", kind);
    Check(WriteVelocity(kPort, kNode, 2.5) == 1 && ReadVelocity(kPort, kNode, &velocity) == 1 &&
              velocity == 2.5,
          what);
    if (DriveEnable(kPort, kNode, 1) == 1 && ReadImmediatePosition(kPort, kNode, &from) == 1 &&
        RelMove(kPort, kNode, 8000, &speed, &rate, &rate) == 1) {
        const DWORD began = GetTickCount();
        while (IsMoving(kPort, kNode) == 1 && GetTickCount() - began < 5000) {
            Sleep(10);
        }
        ReadImmediatePosition(kPort, kNode, &position);
    }
    snprintf(what, sizeof what, "%s: RelMove 8000 from %d ends at %d", kind, from, position);
    Check(from >= 0 && position == from + 8000, what);
    snprintf(what, sizeof what, "%s: ReadStatusCode, IsMotorEnabled", kind);
    Check(ReadStatusCode(kPort, kNode, &status) == 1 && (status & 1) == 1 &&
              IsMotorEnabled(kPort, kNode) == 1,
          what);

    /* A frame and a reply whose checksum byte is 0xFF. */
    value = ValueWithChecksumFF("1VE", text, sizeof text);
    velocity = 0.0;
    snprintf(what, sizeof what, "%s: VE%s (frame checksum 0xFF) written and read back", kind, text);
    Check(value > 0 && WriteVelocity(kPort, kNode, value) == 1 &&
              ReadVelocity(kPort, kNode, &velocity) == 1 && velocity == value,
          what);
    value = ValueWithChecksumFF("1VE=", text, sizeof text);
    velocity = 0.0;
    snprintf(what, sizeof what, "%s: VE=%s (reply checksum 0xFF) read", kind, text);
    Check(value > 0 && WriteVelocity(kPort, kNode, value) == 1 &&
              ReadVelocity(kPort, kNode, &velocity) == 1 && velocity == value &&
              GetLastCommandReceived(kPort, &data) == 1 && data.length >= 2 &&
              data.bytes[data.length - 2] == 0xFF,
          what);

    /* A second client is refused by the server. */
    SetPortDevicePath(kOtherPort, url);
    snprintf(what, sizeof what, "%s: a second client fails Open with 100", kind);
    Check(Open(kOtherPort, 9600) == 0 && LastCode() == 100 && IsOpen(kOtherPort) == 0, what);

    /* The server stopped in the middle of a transaction. */
    SetExecuteTimeOut(kPort, 5000);
    InterlockedExchange(&stopOnSend, 1);
    {
        char* reply = NULL;
        const DWORD start = GetTickCount();
        DWORD took;
        result = ExecuteQuorvCommand(kPort, kNode, "CE", &reply);
        took = GetTickCount() - start;
        FreeBuffer(reply);
        snprintf(what, sizeof what, "%s: server stopped mid-transaction: result %d, code %d, %lu ms",
                 kind, result, LastCode(), (unsigned long)took);
        Check(result == 0 && LastCode() == 10 && took < 5000, what);
    }
    snprintf(what, sizeof what, "%s: the next send fails", kind);
    Check(SendQuorvCommand(kPort, kNode, "VE") == 0, what);
    Ask("START-SERVER", answer, sizeof answer);
    Check(Close(kPort) == 1, "Close");
    snprintf(what, sizeof what, "%s: Open after the restart", kind);
    Check(Open(kPort, 9600) == 1, what);
    SetExecuteTimeOut(kPort, 1000);
    snprintf(what, sizeof what, "%s: a transaction after the restart", kind);
    Check(ReadVelocity(kPort, kNode, &velocity) == 1, what);

    /* The server restarted under a port that reopens its device: while the server is away the
     * calls fail with 10 and send nothing (a call that waited out the 30 s time-out instead
     * would end the run), and once it is back the port reads again without Close and Open. */
    snprintf(what, sizeof what, "%s: SetAutoReopen on an open port", kind);
    Check(SetAutoReopen(kPort, 1) == 1, what);
    SetExecuteTimeOut(kPort, 30000);
    Ask("STOP-SERVER-WAIT", answer, sizeof answer);
    snprintf(what, sizeof what, "%s: the call that finds the server gone fails with 10", kind);
    Check(ReadVelocity(kPort, kNode, &value) == 0 && LastCode() == 10, what);
    {
        const LONG sent = framesSent;
        int i, away = 1;
        for (i = 0; i < 10; ++i) {
            if (ReadVelocity(kPort, kNode, &value) != 0 || LastCode() != 10) away = 0;
        }
        snprintf(what, sizeof what, "%s: calls while the server is away fail with 10, no frame sent", kind);
        Check(away && framesSent == sent, what);
    }
    Ask("START-SERVER", answer, sizeof answer);
    {
        const DWORD began = GetTickCount();
        value = -1.0;
        while (ReadVelocity(kPort, kNode, &value) != 1 && GetTickCount() - began < 10000) {
            Sleep(50);
        }
        snprintf(what, sizeof what, "%s: the port reads %g again after the restart (%g before)", kind,
                 value, velocity);
        Check(value == velocity, what);
        snprintf(what, sizeof what, "%s: the execute time-out kept across the reopen", kind);
        Check(GetExecuteTimeOut(kPort) == 30000, what);
    }
    Close(kPort);
}

int main(int argc, char** argv) {
    DWORD start, took;
    if (argc != 4) {
        fprintf(stderr, "usage: net_check.exe SOCKET_URL RFC2217_URL CLOSED_URL\n");
        return 2;
    }
    OnDataSend(OnSend);
    CheckKind(argv[1], 0);
    CheckKind(argv[2], 1);

    SetPortDevicePath(kPort, argv[3]);
    start = GetTickCount();
    Check(Open(kPort, 9600) == 0 && LastCode() == 100, "a closed TCP port fails Open with 100");
    took = GetTickCount() - start;
    Check(took < 1500, "a closed TCP port fails Open at once, not at the connect bound");

    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
