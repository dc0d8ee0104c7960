// The data events (and the traffic trace where the library has it) through QuorvLibrary.
using System;
using System.Linq;
using System.Threading;
using Quorv.Interop;

namespace Quorv.Tests
{
    static class Events
    {
        static void Collect()
        {
            for (int i = 0; i < 3; i++)
            {
                // Garbage enough to move things, then full collections.
                for (int j = 0; j < 1000; j++) GC.KeepAlive(new byte[1024]);
                GC.Collect();
                GC.WaitForPendingFinalizers();
            }
        }

        // The handlers are lambdas that only the event holds; the native callbacks survive
        // forced collections, and unsubscribing the last handler ends the calls.
        [Test]
        public static void DataEventsFireAfterCollections()
        {
            using (var sim = new Simulator())
            using (var line = new QuorvLine(sim.Path, timeoutMs: 200))
            {
                var drive = line.Drive();
                int sent = 0, received = 0;
                EventHandler onSent = (s, e) => Interlocked.Increment(ref sent);
                EventHandler onReceived = (s, e) => Interlocked.Increment(ref received);
                QuorvLibrary.DataSent += onSent;
                QuorvLibrary.DataReceived += onReceived;
                try
                {
                    Collect();
                    for (int i = 0; i < 20; i++)
                    {
                        drive.Velocity = i;
                        if (i % 5 == 0) Collect();
                    }
                    Assert.Equal(20, sent, "send events");
                    Assert.Equal(20, received, "receive events");
                }
                finally
                {
                    QuorvLibrary.DataSent -= onSent;
                    QuorvLibrary.DataReceived -= onReceived;
                }
                drive.Velocity = 1;
                Assert.Equal(20, sent, "no send event after unsubscribing");
                Assert.Equal(20, received, "no receive event after unsubscribing");
            }
        }

        // A handler that throws does not reach the library: the transaction completes and the
        // exception goes to HandlerFailed.
        [Test]
        public static void HandlerExceptionsStayOutOfTheLibrary()
        {
            using (var sim = new Simulator())
            using (var line = new QuorvLine(sim.Path, timeoutMs: 200))
            {
                var drive = line.Drive();
                Exception caught = null;
                EventHandler thrower = (s, e) => { throw new InvalidOperationException("from the handler"); };
                Action<Exception> failed = e => caught = e;
                QuorvLibrary.HandlerFailed += failed;
                QuorvLibrary.DataReceived += thrower;
                try
                {
                    drive.Velocity = 3.25;
                    Assert.Equal(3.25, drive.Velocity, "transactions with a throwing handler");
                }
                finally
                {
                    QuorvLibrary.DataReceived -= thrower;
                    QuorvLibrary.HandlerFailed -= failed;
                }
                Assert.True(caught is InvalidOperationException && caught.Message == "from the handler", "HandlerFailed got " + caught);
            }
        }

        // Delegates made inline and handed straight to the generated layer, which nobody else
        // holds, survive forced collections while the library holds them; null uninstalls.
        [Test]
        public static void TemporaryDelegatesOfTheRawLayerSurviveCollections()
        {
            using (var sim = new Simulator())
            using (var line = new QuorvLine(sim.Path, timeoutMs: 200))
            {
                int sent = 0, received = 0, traced = 0;
                Install(() => Interlocked.Increment(ref sent), () => Interlocked.Increment(ref received), () => Interlocked.Increment(ref traced));
                try
                {
                    for (int i = 0; i < 20; i++)
                    {
                        if (i % 5 == 0) Collect();
                        line.Execute("VE");
                    }
                }
                finally
                {
                    NativeMethods.OnDataSend(null);
                    NativeMethods.OnDataReceive(null);
#if QUORV_HAS_SETTRACECALLBACK
                    NativeMethods.SetTraceCallback(null, IntPtr.Zero);
#endif
                }
                Assert.Equal(20, sent, "send events");
                Assert.Equal(20, received, "receive events");
#if QUORV_HAS_SETTRACECALLBACK
                Assert.Equal(40, traced, "traces (frame and reply)");
#endif
                int before = sent + received + traced;
                line.Execute("VE");
                Assert.Equal(before, sent + received + traced, "calls after null uninstalled them");
            }
        }

        // In a frame of its own, so that no local of the test holds the delegates.
        static void Install(Action onSent, Action onReceived, Action onTraced)
        {
            NativeMethods.OnDataSend(new QuorvDataEvent(() => onSent()));
            NativeMethods.OnDataReceive(() => onReceived());
#if QUORV_HAS_SETTRACECALLBACK
            NativeMethods.SetTraceCallback((context, port, direction, bytes, length) => onTraced(), IntPtr.Zero);
#endif
        }

#if QUORV_HAS_SETTRACECALLBACK
        // The trace gives the bytes the port's records keep, with the port, after collections.
        [Test]
        public static void TrafficMatchesTheLastFrames()
        {
            using (var sim = new Simulator())
            using (var line = new QuorvLine(sim.Path, timeoutMs: 200))
            {
                var drive = line.Drive();
                TrafficEventArgs sent = null, received = null;
                EventHandler<TrafficEventArgs> onTraffic = (s, e) => { if (e.Sent) sent = e; else received = e; };
                QuorvLibrary.Traffic += onTraffic;
                try
                {
                    Collect();
                    drive.Velocity = 7.5;
                    Assert.True(sent != null && received != null, "both directions traced");
                    Assert.Equal(line.Port, sent.Port, "port");
                    Assert.True(sent.Bytes.SequenceEqual(line.LastSent), "sent bytes");
                    Assert.True(received.Bytes.SequenceEqual(line.LastReceived), "received bytes");
                }
                finally
                {
                    QuorvLibrary.Traffic -= onTraffic;
                }
            }
        }
#endif
    }
}
