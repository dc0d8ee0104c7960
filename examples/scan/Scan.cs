// Scan: lists the drives of a multi-drop line, nodes 1 to 32, with their model revision.
//
//   mcs -r:Quorv.dll Scan.cs && mono Scan.exe DEVICE
//
// Each node is asked for its model number with its own address character; a node that does
// not answer within the execute time-out is not there. Exits 0 when at least one answered.
using System;
using Quorv;
using Quorv.Interop;

static class Scan
{
    static int Main(string[] args)
    {
        if (args.Length != 1)
        {
            Console.Error.WriteLine("usage: Scan.exe DEVICE");
            return 2;
        }
        int found = 0;
        using (var line = new QuorvLine(args[0], 9600, timeoutMs: 50))
        {
            for (int node = 1; node <= 32; ++node)
            {
                byte model;
                if (!NativeMethods.ReadModelNumber(line.Port, node, out model)) continue;
                Console.WriteLine("node {0,2}  {1}", node, line.Execute("MV", node));
                ++found;
            }
        }
        Console.WriteLine("{0} nodes answered", found);
        return found > 0 ? 0 : 1;
    }
}
