// Task-returning calls: each line runs them on a worker thread of its own, one at a time, in
// the order they were made.
using System;
using System.Collections.Generic;
using System.Collections.Concurrent;
using System.Threading;
using System.Threading.Tasks;

namespace Quorv
{
    public sealed partial class QuorvLine
    {
        readonly object workerLock = new object();
        BlockingCollection<Action> queue;
        Thread worker;

        /// <summary>Runs call on the line's worker thread, after the calls queued before it; the
        /// task ends with its result or its exception. A token cancelled before the call has
        /// started leaves it out (the task is then cancelled); a call that has started runs to
        /// its end, so nothing stops on the wire half-way.</summary>
        /// <exception cref="ObjectDisposedException">Dispose has begun (also when it runs on
        /// another thread meanwhile): nothing is queued. A call queued before it runs first.</exception>
        public Task<T> RunAsync<T>(Func<T> call, CancellationToken cancellation = default(CancellationToken))
        {
            if (call == null) throw new ArgumentNullException("call");
            ThrowIfDisposed();
            var done = new TaskCompletionSource<T>();
            if (cancellation.IsCancellationRequested)
            {
                done.SetCanceled();
                return done.Task;
            }
            Enqueue(() =>
            {
                if (cancellation.IsCancellationRequested)
                {
                    done.TrySetCanceled();
                    return;
                }
                try
                {
                    done.TrySetResult(call());
                }
                catch (Exception e)
                {
                    done.TrySetException(e);
                }
            });
            return done.Task;
        }

        /// <summary>RunAsync for a call without result.</summary>
        public Task RunAsync(Action call, CancellationToken cancellation = default(CancellationToken))
        {
            if (call == null) throw new ArgumentNullException("call");
            return RunAsync<bool>(() => { call(); return true; }, cancellation);
        }

        /// <summary>Execute on the line's worker.</summary>
        public Task<string> ExecuteAsync(string command, int node = 0, CancellationToken cancellation = default(CancellationToken))
        {
            return RunAsync(() => Execute(command, node), cancellation);
        }

        // Queues job for the worker, starting it with the line's first job. Under workerLock,
        // against StopWorker: a job queued before the worker's end runs, and once Dispose has
        // begun nothing is queued and no worker is started (ObjectDisposedException).
        void Enqueue(Action job)
        {
            lock (workerLock)
            {
                ThrowIfDisposed();
                if (queue == null)
                {
                    var q = new BlockingCollection<Action>();
                    worker = new Thread(() =>
                    {
                        foreach (var next in q.GetConsumingEnumerable()) next();
                    });
                    worker.IsBackground = true;
                    worker.Name = "quorv line " + Port;
                    worker.Start();
                    queue = q;
                }
                queue.Add(job);
            }
        }

        // Lets the worker finish the calls queued so far, then ends it (before the port closes).
        void StopWorker()
        {
            Thread t;
            lock (workerLock)
            {
                if (queue == null) return;
                queue.CompleteAdding();
                t = worker;
                queue = null;
                worker = null;
            }
            if (t != Thread.CurrentThread) t.Join();
        }
    }

    public sealed partial class QuorvLine
    {
        /// <summary>Scan on the line's worker: the nodes 1 to 32 that answer.</summary>
        public Task<IList<int>> ScanAsync(CancellationToken cancellation = default(CancellationToken))
        {
            return RunAsync(() => Scan(), cancellation);
        }
    }

    public sealed partial class Drive
    {
        /// <summary>Save on the line's worker: the drive keeps its parameters ("SA").</summary>
        public Task SaveAsync(CancellationToken cancellation = default(CancellationToken))
        {
            return Line.RunAsync(() => Save(), cancellation);
        }

        /// <summary>Read on the line's worker.</summary>
        public Task<object> ReadAsync(string name, int? index = null, CancellationToken cancellation = default(CancellationToken))
        {
            return Line.RunAsync(() => Read(name, index), cancellation);
        }

        /// <summary>Write on the line's worker.</summary>
        public Task WriteAsync(string name, object value, int? index = null, CancellationToken cancellation = default(CancellationToken))
        {
            return Line.RunAsync(() => Write(name, value, index), cancellation);
        }

        /// <summary>The status code, read on the line's worker.</summary>
        public Task<Status> ReadStatusAsync(CancellationToken cancellation = default(CancellationToken))
        {
            return Line.RunAsync(() => Status, cancellation);
        }

        /// <summary>RelMove on the line's worker.</summary>
        public Task RelMoveAsync(int distance, double? velocity = null, double? acceleration = null, double? deceleration = null,
                                 CancellationToken cancellation = default(CancellationToken))
        {
            return Line.RunAsync(() => RelMove(distance, velocity, acceleration, deceleration), cancellation);
        }

        /// <summary>AbsMove on the line's worker.</summary>
        public Task AbsMoveAsync(int position, double? velocity = null, double? acceleration = null, double? deceleration = null,
                                 CancellationToken cancellation = default(CancellationToken))
        {
            return Line.RunAsync(() => AbsMove(position, velocity, acceleration, deceleration), cancellation);
        }

        /// <summary>Stop on the line's worker.</summary>
        public Task StopAsync(bool decelerate = false, CancellationToken cancellation = default(CancellationToken))
        {
            return Line.RunAsync(() => Stop(decelerate), cancellation);
        }

        /// <summary>Execute on the line's worker.</summary>
        public Task<string> ExecuteAsync(string command, CancellationToken cancellation = default(CancellationToken))
        {
            return Line.RunAsync(() => Execute(command), cancellation);
        }

        /// <summary>Reads the status on the line's worker every pollMs until none of the Underway
        /// bits is set, without holding a thread between reads. The token ends the wait between
        /// two reads (the task is then cancelled); a TimeoutException after timeout.</summary>
        public async Task WaitUntilStoppedAsync(TimeSpan timeout, int pollMs = 10, CancellationToken cancellation = default(CancellationToken))
        {
            if (pollMs < 1) throw new ArgumentOutOfRangeException("pollMs", pollMs, "at least 1");
            var started = System.Diagnostics.Stopwatch.StartNew();
            for (;;)
            {
                if ((await ReadStatusAsync(cancellation).ConfigureAwait(false) & Underway) == 0) return;
                var left = timeout - started.Elapsed;
                if (left <= TimeSpan.Zero)
                    throw new TimeoutException(string.Format("node {0} still under way after {1} ms", Node, (long)timeout.TotalMilliseconds));
                await Task.Delay(TimeSpan.FromMilliseconds(Math.Min(pollMs, Math.Max(1.0, left.TotalMilliseconds))), cancellation).ConfigureAwait(false);
            }
        }
    }
}
