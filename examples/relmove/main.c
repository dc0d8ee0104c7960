/* relmove: moves a drive by a distance and waits until it is there.
 *
 *   relmove DEVICE [DISTANCE]
 *
 * DEVICE is the serial device of the drive (/dev/ttyUSB0, or the pty that quorv-sim prints).
 * Exits 0 when the drive ends at its start position plus DISTANCE (default 4000 steps). */
#define _POSIX_C_SOURCE 200809L /* clock_gettime, nanosleep */

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <QuorvLib.h>

enum { kPort = 1, kNode = 0, kBaud = 9600 };

static int Fail(const char* call) {
    ErrorInfo e;
    GetLastErrorInfo(&e);
    fprintf(stderr, "relmove: %s failed: error %d: %s (command \"%s\")\n", call, e.code, e.message,
            e.command);
    FreeBuffer(e.command);
    FreeBuffer(e.message);
    Close(kPort);
    return 1;
}

static double Seconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    double velocity = 5.0, acceleration = 100.0, deceleration = 100.0;
    int start = 0, position = 0, distance = 4000, status = 0;
    double deadline;

    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: relmove DEVICE [DISTANCE]\n");
        return 2;
    }
    if (argc == 3) distance = atoi(argv[2]);

    SetPortDevicePath(kPort, argv[1]);
    if (Open(kPort, kBaud) != 1) return Fail("Open");
    SetExecuteTimeOut(kPort, 100);

    if (DriveEnable(kPort, kNode, 1) != 1) return Fail("DriveEnable");
    if (ReadImmediatePosition(kPort, kNode, &start) != 1) return Fail("ReadImmediatePosition");
    if (RelMove(kPort, kNode, distance, &velocity, &acceleration, &deceleration) != 1) {
        return Fail("RelMove");
    }

    /* IsMoving gives 0 for a failed query as well: the status code tells the two apart. */
    deadline = Seconds() + 30.0;
    for (;;) {
        if (ReadStatusCode(kPort, kNode, &status) != 1) return Fail("ReadStatusCode");
        if (!(status & 0x0010)) break; /* IsMoving: bit 4 */
        if (Seconds() > deadline) {
            fprintf(stderr, "relmove: the drive is still moving after 30 s\n");
            WriteStop(kPort, kNode, 0);
            Close(kPort);
            return 1;
        }
        nanosleep(&(struct timespec){0, 20 * 1000 * 1000}, NULL);
    }
    if (ReadImmediatePosition(kPort, kNode, &position) != 1) return Fail("ReadImmediatePosition");
    Close(kPort);

    printf("moved from %d to %d\n", start, position);
    if (position != start + distance) {
        fprintf(stderr, "relmove: expected to end at %d\n", start + distance);
        return 1;
    }
    return 0;
}
