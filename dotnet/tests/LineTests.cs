// Many lines at once: LineConcurrency and the Task calls, each line's on a worker of its own.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Threading;
using System.Threading.Tasks;
using Quorv.Interop;

namespace Quorv.Tests
{
    static class Lines
    {
        // The exception inside a faulted task (the task's own, not the AggregateException).
        static Exception FailureOf(Task task)
        {
            try
            {
                task.Wait();
            }
            catch (AggregateException e)
            {
                return e.InnerException;
            }
            return null;
        }

        [Test]
        public static void TasksOnEightLinesEachGetTheirOwnAnswers()
        {
            const int count = 8, rounds = 20;
            var sims = new List<Simulator>();
            var lines = new List<QuorvLine>();
            QuorvLibrary.LineConcurrency = true;
            try
            {
                for (int i = 0; i < count; i++)
                {
                    sims.Add(new Simulator("--set", "1:VE=" + (i + 1) + ".5"));
                    lines.Add(new QuorvLine(sims[i].Path, timeoutMs: 500));
                }
                Assert.True(QuorvLibrary.LineConcurrency, "the switch reads back");
                var tasks = new List<Task<object>>();
                for (int r = 0; r < rounds; r++)
                    for (int i = 0; i < count; i++) tasks.Add(lines[i].Drive(1).ReadAsync("VE"));
                Task.WaitAll(tasks.ToArray());
                for (int k = 0; k < tasks.Count; k++)
                    Assert.Equal((k % count) + 1.5, (double)tasks[k].Result, "line " + (k % count) + " round " + (k / count));
            }
            finally
            {
                QuorvLibrary.LineConcurrency = false;
                foreach (var l in lines) l.Dispose();
                foreach (var s in sims) s.Dispose();
            }
        }

        [Test]
        public static void ScanFindsTheNodesAndSaveReachesEach()
        {
            using (var sim = new Simulator("--drives", "3"))
            using (var line = new QuorvLine(sim.Path, timeoutMs: 50))
            {
                Assert.Equal("1,2,3", string.Join(",", line.Scan()), "Scan");
                var nodes = line.ScanAsync().Result;
                Assert.Equal("1,2,3", string.Join(",", nodes), "ScanAsync");
                line.Drive(1).Save();
                Task.WaitAll(nodes.Skip(1).Select(n => line.Drive(n).SaveAsync()).ToArray());
                var saved = sim.ReceivedFrames().Where(f => f.Length > 3 && f.Substring(1, 2) == "SA")
                               .Select(f => f.Substring(0, 3)).OrderBy(f => f);
                Assert.Equal("1SA,2SA,3SA", string.Join(",", saved), "the frames of Save");
            }
        }

        [Test]
        public static void OneLinesCallsRunInTheOrderMade()
        {
            using (var sim = new Simulator())
            using (var line = new QuorvLine(sim.Path, timeoutMs: 500))
            {
                var drive = line.Drive(1);
                var writes = Enumerable.Range(1, 5).Select(v => drive.WriteAsync("VE", (double)v)).ToArray();
                var read = drive.ReadAsync("VE");
                Task.WaitAll(writes);
                Assert.Equal(5.0, (double)read.Result, "the read after the writes");
            }
        }

        [Test]
        public static void ACancelledCallThatHasNotStartedIsNeverSent()
        {
            using (var sim = new Simulator("--fault", "VE:delay=200#1"))
            using (var line = new QuorvLine(sim.Path, timeoutMs: 1000))
            using (var cancel = new CancellationTokenSource())
            {
                var drive = line.Drive(1);
                var first = drive.ReadAsync("VE");
                var queued = drive.WriteAsync("DI", 1234, null, cancel.Token);
                cancel.Cancel();
                Assert.Equal(0.0, (double)first.Result, "the running read ends as it began");
                Assert.True(FailureOf(queued) is TaskCanceledException, "the queued write is cancelled");
                Assert.Equal(0, (int)drive.Read("DI"), "and never reached the drive");
            }
        }

        [Test]
        public static void FailuresFaultTheTaskWithTheCallsException()
        {
            using (var sim = new Simulator("--fault", "VE:reject=4"))
            using (var line = new QuorvLine(sim.Path, timeoutMs: 200))
            {
                var e = FailureOf(line.Drive(1).ReadAsync("VE")) as DriveRejectedException;
                Assert.True(e != null, "a DriveRejectedException");
                Assert.Equal(4, e.Number, "number");
                Assert.Equal("VE", e.Command, "command");
                Assert.Equal(0.0, (double)line.Drive(1).ReadAsync("AC").Result, "the line goes on");
            }
        }

        [Test]
        public static void WaitUntilStoppedAsyncAwaitsTheMoveOrEndsByItsToken()
        {
            using (var sim = new Simulator("--time-scale", "5"))
            using (var line = new QuorvLine(sim.Path, timeoutMs: 500))
            using (var cancel = new CancellationTokenSource())
            {
                var drive = line.Drive(1);
                drive.Enable();
                drive.RelMoveAsync(20000, 1.0).Wait();
                var waiting = drive.WaitUntilStoppedAsync(TimeSpan.FromSeconds(10), 10, cancel.Token);
                cancel.Cancel();
                Assert.True(FailureOf(waiting) is OperationCanceledException, "cancelled between reads");
                Assert.True((drive.Status & Drive.Underway) != 0, "the move goes on");
                Assert.True(FailureOf(drive.WaitUntilStoppedAsync(TimeSpan.FromMilliseconds(1))) is TimeoutException, "time-out");
                drive.WaitUntilStoppedAsync(TimeSpan.FromSeconds(10)).Wait();
                Assert.Equal((Status)0, drive.Status & Drive.Underway, "stopped");
            }
        }

        // The worker threads of lines in this process, by the name the OS knows them by.
        static int Workers()
        {
            return Directory.GetDirectories("/proc/self/task").Count(task =>
            {
                try
                {
                    return File.ReadAllText(Path.Combine(task, "comm")).StartsWith("quorv line", StringComparison.Ordinal);
                }
                catch (IOException)
                {
                    return false;  // the thread ended meanwhile
                }
            });
        }

        [Test]
        public static void ExecuteAsyncRacingDisposeStartsNoWorker()
        {
            const int rounds = 3000;
            using (var sim = new Simulator())
            {
                int wrong = 0;
                string firstWrong = null;
                for (int r = 0; r < rounds; r++)
                {
                    var line = new QuorvLine(sim.Path, timeoutMs: 200);
                    if (r % 3 == 0) line.ExecuteAsync("VE", 1).Wait();  // a worker already runs
                    Task<string> task = null;
                    Exception thrown = null;
                    using (var go = new Barrier(2))
                    {
                        var racer = new Thread(() =>
                        {
                            go.SignalAndWait();
                            try
                            {
                                task = line.ExecuteAsync("VE", 1);
                            }
                            catch (Exception e)
                            {
                                thrown = e;
                            }
                        });
                        racer.Start();
                        go.SignalAndWait();
                        line.Dispose();
                        racer.Join();
                    }
                    // Refused at once, or queued before the Dispose and run to its end.
                    Exception failure = task != null ? FailureOf(task) : thrown;
                    if (failure != null && !(failure is ObjectDisposedException))
                    {
                        wrong++;
                        if (firstWrong == null) firstWrong = "round " + r + ": " + failure.GetType().Name + ": " + failure.Message;
                    }
                }
                int workers = Workers();
                Assert.Equal(0, wrong, "calls that failed otherwise than ObjectDisposedException (" + firstWrong + "; " + workers + " workers left)");
                Assert.Equal(0, workers, "worker threads left running after " + rounds + " rounds");
            }
        }

        // Node 2 answers 150 ms after its frame, long after its read has given up (10 ms); its
        // reply arrives during node 1's read, which node 1 answers after 400 ms.
        static Simulator LateNode2()
        {
            return new Simulator("--drives", "2", "--set", "1:VE=1.0", "--set", "2:VE=2.0",
                                 "--fault", "2/VE:delay=150#1", "--fault", "1/VE:delay=400#1");
        }

        // Node 2's read that times out, then node 1's read (sync or on the worker).
        static double ReadAfterLateNode2(QuorvLine line, bool async)
        {
            line.TimeoutMs = 10;
            Assert.Throws<NoResponseException>(() => line.Drive(2).Read("VE"), "node 2 too late for its own read");
            line.TimeoutMs = 1500;
            return (double)(async ? line.Drive(1).ReadAsync("VE").Result : line.Drive(1).Read("VE"));
        }

        [Test]
        public static void ALineTakesOnlyTheNodesOwnReply()
        {
            // (StrictAddressing set, read on the worker, the value node 1's read returns)
            var cases = new[]
            {
                Tuple.Create((bool?)null, false, 1.0),
                Tuple.Create((bool?)null, true, 1.0),
                Tuple.Create((bool?)true, false, 1.0),
                Tuple.Create((bool?)false, false, 2.0),  // node 2's reply, taken as node 1's
                Tuple.Create((bool?)false, true, 2.0),
            };
            foreach (var c in cases)
            {
                using (var sim = LateNode2())
                using (var line = new QuorvLine(sim.Path))
                {
                    Assert.True(line.StrictAddressing, "on after the open");
                    if (c.Item1.HasValue) line.StrictAddressing = c.Item1.Value;
                    string what = "StrictAddressing " + (c.Item1.HasValue ? c.Item1.Value.ToString() : "by default") + (c.Item2 ? ", ReadAsync" : ", Read");
                    Assert.Equal(c.Item3, ReadAfterLateNode2(line, c.Item2), what);
                }
            }
        }

        [Test]
        public static void TheRawExportsKeepTheLibrarysDefault()
        {
            // A port opened through NativeMethods, as a host of the C functions opens it: strict
            // addressing stays off, and node 1's read takes node 2's late reply.
            const int port = 9;
            using (var sim = LateNode2())
            {
                NativeMethods.SetPortDevicePath(port, sim.Path);
                Assert.True(NativeMethods.Open(port, 9600), "Open");
                try
                {
                    double value;
                    Assert.True(NativeMethods.SetExecuteTimeOut(port, 10), "SetExecuteTimeOut");
                    Assert.True(!NativeMethods.ReadVelocity(port, 2, out value), "node 2 too late for its own read");
                    Assert.True(NativeMethods.SetExecuteTimeOut(port, 1500), "SetExecuteTimeOut");
                    Assert.True(NativeMethods.ReadVelocity(port, 1, out value), "node 1's read");
                    Assert.Equal(2.0, value, "node 1's read returns node 2's reply");
                }
                finally
                {
                    NativeMethods.Close(port);
                    NativeMethods.SetPortDevicePath(port, null);
                }
            }
        }

        [Test]
        public static void AConstructorThatFailsAfterTheOpenClosesThePort()
        {
            using (var sim = new Simulator())
            {
                Assert.Throws<ArgumentOutOfRangeException>(() => new QuorvLine(sim.Path, timeoutMs: -1), "a negative time-out");
                using (var line = new QuorvLine(sim.Path, timeoutMs: 200))
                    Assert.Equal("VE=0.000", line.Execute("VE"), "the device is free again");
            }
        }

        // The line-health exports through their generated declarations: a record with 64-bit
        // counters handed out, the quarantine question, QueryNodes' arrays copied back.
        [Test]
        public static void LineHealthThroughTheDeclarations()
        {
            using (var sim = new Simulator("--drives", "2", "--fault", "2/*:silent"))
            using (var line = new QuorvLine(sim.Path, timeoutMs: 50))
            {
                Assert.True(NativeMethods.SetNodeQuarantine(line.Port, 1, 60000), "SetNodeQuarantine");
                Assert.True(!NativeMethods.IsNodeQuarantined(line.Port, 2), "not yet set aside");
                Assert.Throws<NoResponseException>(() => { line.Drive(2).Read("VE"); }, "the silent node");
                Assert.True(NativeMethods.IsNodeQuarantined(line.Port, 2), "set aside after one time-out");
                var e = Assert.Throws<NodeQuarantinedException>(() => { line.Drive(2).Read("VE"); }, "refused at once");
                Assert.Equal(107, e.Code, "code");
                QuorvNodeCounters c;
                Assert.True(NativeMethods.GetNodeCounters(line.Port, 2, out c), "GetNodeCounters");
                Assert.Equal(1UL, c.Transactions, "transactions");
                Assert.Equal(1UL, c.Timeouts, "time-outs");
                Assert.Equal(1UL, c.Quarantined, "refused");
                var replies = new QuorvNodeReply[2];
                Assert.Equal(1, NativeMethods.QueryNodes(line.Port, new[] { 1, 2 }, 2, "SC", replies), "answered");
                Assert.Equal(1, replies[0].Node, "node of the first reply");
                Assert.Equal(0, replies[0].Code, "the first node answered");
                Assert.True(replies[0].Value[0] != 0, "its value text");
                Assert.Equal(2, replies[1].Node, "node of the second reply");
                Assert.Equal(107, replies[1].Code, "the second node is set aside");
            }
        }
    }
}
