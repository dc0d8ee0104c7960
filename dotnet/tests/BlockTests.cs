// Every block the library hands out is released: the C heap in use stays flat over thousands of
// calls that return texts or error records, while the same calls without FreeBuffer make it grow
// by what they leak. Measured with glibc's mallinfo2 (the main arena: the library allocates on
// the calling thread, here the main thread).
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using Quorv.Interop;

namespace Quorv.Tests
{
    static class Blocks
    {
        [StructLayout(LayoutKind.Sequential)]
        struct MallInfo2
        {
            public UIntPtr arena, ordblks, smblks, hblks, hblkhd, usmblks, fsmblks, uordblks, fordblks, keepcost;
        }

        [DllImport("libc.so.6")]
        static extern MallInfo2 mallinfo2();

        static long InUse()
        {
            var m = mallinfo2();
            return (long)m.uordblks.ToUInt64() + (long)m.hblkhd.ToUInt64();
        }

        [Test]
        public static void ReturnedBlocksAreReleased()
        {
            const int rounds = 3000;
            string revision = new string('R', 200);
            using (var sim = new Simulator("--drives", "2", "--set", "1:MV=" + revision, "--fault", "2/*:reject=5"))
            using (var line = new QuorvLine(sim.Path, timeoutMs: 200))
            {
                var good = line.Drive(1);
                var bad = line.Drive(2);
                Action round = () =>
                {
                    Assert.Equal(revision, good.ModelRevision, "revision");      // one block
                    Assert.Equal(revision, line.Execute("MV", 1), "reply");        // one block
                    try { bad.Velocity = 1; } catch (DriveRejectedException) { } // two blocks
                };
                for (int i = 0; i < 200; i++) round();
                long before = InUse();
                for (int i = 0; i < rounds; i++) round();
                long kept = InUse() - before;

                // The control: the same reply blocks, not released until measured.
                var leaked = new List<IntPtr>();
                long start = InUse();
                for (int i = 0; i < rounds; i++)
                {
                    IntPtr block;
                    NativeMethods.ExecuteQuorvCommand(line.Port, 1, "MV", out block);
                    leaked.Add(block);
                }
                long leak = InUse() - start;
                foreach (var b in leaked) NativeMethods.FreeBuffer(b);

                Assert.True(leak >= rounds * 200L, "the measure sees leaked blocks (" + leak + " bytes)");
                Assert.True(kept < leak / 10, string.Format("heap grew by {0} bytes over {1} rounds (a leak of one reply per round: {2})", kept, rounds, leak));
            }
        }
    }
}
