// Many lines at once: LineConcurrency and the Task calls, each line's on a worker of its own.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Threading;
using System.Threading.Tasks;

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
    }
}
