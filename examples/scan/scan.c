/* scan: lists the drives of a multi-drop line, nodes 1 to 32, with their model revision.
 *
 *   scan DEVICE
 *
 * Each node is asked for its model number with its own address character (the port's node-ID
 * mapping gives node 1 "1", node 10 ":" and so on); a node that does not answer within the
 * execute time-out records 102 "Drive did not respond." and is not there. Exits 0 when at
 * least one node answered. */
#include <stdio.h>

#include <QuorvLib.h>

enum { kPort = 1, kBaud = 9600 };

int main(int argc, char** argv) {
    int node, found = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: scan DEVICE\n");
        return 2;
    }
    SetPortDevicePath(kPort, argv[1]);
    if (Open(kPort, kBaud) != 1) {
        char *device = NULL, *reason = NULL;
        GetOpenFailure(&device, &reason);
        fprintf(stderr, "scan: cannot open %s: %s\n", device, reason);
        FreeBuffer(device);
        FreeBuffer(reason);
        return 1;
    }
    SetExecuteTimeOut(kPort, 50); /* 32 nodes that do not answer take 32 time-outs */

    for (node = 1; node <= 32; ++node) {
        unsigned char model = 0;
        char* revision = NULL;
        char address = 0;
        if (ReadModelNumber(kPort, node, &model) != 1) continue;
        GetOneNodeIDMapping(kPort, node, &address);
        ReadModelRevision(kPort, node, &revision); /* a new block, also on failure */
        printf("node %2d  address '%c'  model 0x%02X  %s\n", node, address, model, revision);
        FreeBuffer(revision);
        ++found;
    }
    Close(kPort);
    printf("%d nodes answered\n", found);
    return found > 0 ? 0 : 1;
}
