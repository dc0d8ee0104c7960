// FirstMove: enables a drive, moves it by a distance and waits until it is there.
//
//   mcs -r:Quorv.dll FirstMove.cs && mono FirstMove.exe DEVICE [DISTANCE]
//
// DEVICE is the drive's serial device (/dev/ttyUSB0, or the pty that quorv-sim prints); Quorv.dll
// finds libquorv.so beside itself (where the NuGet package's project puts it), at QUORV_LIBRARY,
// or where the dynamic loader does (LD_LIBRARY_PATH). Exits 0 when the drive
// ends at its start position plus DISTANCE (default 4000 steps).
using System;
using Quorv;

static class FirstMove
{
    static int Main(string[] args)
    {
        if (args.Length < 1 || args.Length > 2)
        {
            Console.Error.WriteLine("usage: FirstMove.exe DEVICE [DISTANCE]");
            return 2;
        }
        int distance = args.Length == 2 ? int.Parse(args[1]) : 4000;
        try
        {
            using (var line = new QuorvLine(args[0], 9600, timeoutMs: 100))
            {
                var drive = line.Drive();                 // node 0: the drive alone on its line
                drive.Enable();                           // "ME"
                int start = drive.ImmediatePosition;      // "IP"
                drive.RelMove(distance, velocity: 5, acceleration: 100, deceleration: 100);
                drive.WaitUntilStopped(TimeSpan.FromSeconds(30));
                int position = drive.ImmediatePosition;
                Console.WriteLine("moved from {0} to {1}", start, position);
                return position == start + distance ? 0 : 1;
            }
        }
        catch (QuorvException e)                          // code, message and command
        {
            Console.Error.WriteLine("FirstMove: error {0}: {1} (command \"{2}\")", e.Code, e.Message, e.Command);
            return 1;
        }
    }
}
