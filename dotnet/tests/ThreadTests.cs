// Eight threads failing calls side by side: each exception describes its own thread's call.
using System;
using System.Globalization;
using System.Threading;
using Quorv.Interop;

namespace Quorv.Tests
{
    static class Threads
    {
        [Test]
        public static void EachThreadSeesOnlyItsOwnErrors()
        {
            const int threads = 8, calls = 1500;
            // Drive k rejects everything with code k+1; threads 6 and 7 use a second line whose
            // port is closed under it (101, no transaction).
            using (var sim = new Simulator("--drives", "6", "--fault", "1/*:reject=2", "--fault", "2/*:reject=3", "--fault", "3/*:reject=4",
                                           "--fault", "4/*:reject=5", "--fault", "5/*:reject=6", "--fault", "6/*:reject=7"))
            using (var other = new Simulator())
            using (var line = new QuorvLine(sim.Path, timeoutMs: 200))
            using (var closed = new QuorvLine(other.Path, timeoutMs: 200))
            {
                NativeMethods.Close(closed.Port);
                int failures = 0, wrong = 0, lockWaits = 0;
                string firstWrong = null;
                var workers = new Thread[threads];
                for (int t = 0; t < threads; t++)
                {
                    int me = t;
                    workers[t] = new Thread(() =>
                    {
                        var drive = me < 6 ? line.Drive(me + 1) : closed.Drive(me - 5);
                        int expected = me < 6 ? me + 2 : 101;
                        for (int i = 0; i < calls; i++)
                        {
                            // A text that names this thread and call: VE<thread>.<call>
                            double value = me + i / 1000.0;
                            string command = "VE" + value.ToString("F3", CultureInfo.InvariantCulture);
                            string seen = null;
                            try
                            {
                                drive.Velocity = value;
                                seen = "success";
                            }
                            catch (QuorvException e)
                            {
                                Interlocked.Increment(ref failures);
                                // A call that waited too long for the library lock on a loaded
                                // machine failed on its own account, with its own command.
                                bool lockWait = e is LockTimeoutException && e.Command == command;
                                if (lockWait) Interlocked.Increment(ref lockWaits);
                                else if (e.Code != expected || (me < 6 && e.Command != command))
                                    seen = e.Code + " [" + e.Command + "]";
                            }
                            if (seen != null)
                            {
                                Interlocked.Increment(ref wrong);
                                Interlocked.CompareExchange(ref firstWrong, "thread " + me + " wanted " + expected + " [" + command + "], saw " + seen, null);
                            }
                        }
                    });
                }
                foreach (var w in workers) w.Start();
                foreach (var w in workers) w.Join();
                Assert.Equal(0, wrong, "misattributed (" + firstWrong + ")");
                Assert.Equal(threads * calls, failures, "failures");
                Console.WriteLine("{0} failures, {1} of them waits for the library lock", failures, lockWaits);
            }
        }
    }
}
