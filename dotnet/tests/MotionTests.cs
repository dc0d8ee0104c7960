// Moves, waiting and the status and alarm bits, against the simulator.
using System;
using System.Linq;
using System.Reflection;
using Quorv.Interop;

namespace Quorv.Tests
{
    static class Motion
    {
        [Test]
        public static void MovesReachTheirTargets()
        {
            using (var sim = new Simulator("--time-scale", "20"))
            using (var line = new QuorvLine(sim.Path, timeoutMs: 200))
            {
                var drive = line.Drive();
                drive.Velocity = 2;
                drive.AccelerationRate = 7;
                drive.RelMove(4000);                          // no profile value: VE stays
                drive.WaitUntilStopped(5000);
                Assert.Equal(4000, drive.ImmediatePosition, "after RelMove");
                Assert.Equal(2.0, drive.Velocity, "VE left as it was");
                drive.AbsMove(-1500, velocity: 5, deceleration: 50);
                drive.WaitUntilStopped(5000);
                Assert.Equal(-1500, drive.ImmediatePosition, "after AbsMove");
                Assert.Equal(5.0, drive.Velocity, "VE from AbsMove");
                Assert.Equal(50.0, drive.DecelerationRate, "DE from AbsMove");
                Assert.Equal(7.0, drive.AccelerationRate, "AC left out by AbsMove");
                Assert.True((drive.Status & Status.InPosition) != 0, "in position at rest");
                drive.SeekHome(1, 'L', velocity: 4);
                drive.WaitUntilStopped(5000);
                Assert.Equal(0, drive.ImmediatePosition, "after SeekHome");
            }
        }

        // The nullable overloads of the generated layer for each pointee type: a value is passed
        // through a pointer, null passes a null pointer (the bare command).
        [Test]
        public static void OptionalPointersOfEveryType()
        {
            using (var sim = new Simulator())
            using (var line = new QuorvLine(sim.Path, timeoutMs: 200))
            {
                int p = line.Port;
                var cases = new[]
                {
                    new { Call = (Func<bool>)(() => NativeMethods.WriteFeedtoLength(p, 0, (int?)-500)), Sent = "FL-500" },
                    new { Call = (Func<bool>)(() => NativeMethods.WriteFeedtoLength(p, 0, (int?)null)), Sent = "FL" },
                    new { Call = (Func<bool>)(() => NativeMethods.WriteOnInput(p, 0, (byte?)3, (byte?)'L', 0)), Sent = "OI3L" },
                    new { Call = (Func<bool>)(() => NativeMethods.WriteOnInput(p, 0, (byte?)3, null, 0)), Sent = "OI" },
                    new { Call = (Func<bool>)(() => NativeMethods.SetP2PProfile(p, 0, null, 12.5, null)), Sent = "AC12.500" },
                };
                foreach (var c in cases)
                {
                    Assert.True(c.Call(), c.Sent + " accepted");
                    Assert.Equal(c.Sent, Values.Sent(line), "frame");
                }
            }
        }

        [Test]
        public static void StatusWhileMovingAndStopping()
        {
            using (var sim = new Simulator())
            using (var line = new QuorvLine(sim.Path, timeoutMs: 200))
            {
                var drive = line.Drive();
                drive.RelMove(2000000, velocity: 1);           // 100 s at 1 rev/s
                var s = drive.Status;
                Assert.True((s & Status.Moving) != 0 && (s & Status.MotorEnabled) != 0, "moving: " + s);
                Assert.Throws<TimeoutException>(() => drive.WaitUntilStopped(50), "bounded wait");
                drive.Stop();
                drive.WaitUntilStopped(1000);
                Assert.True((drive.Status & Status.Moving) == 0, "stopped");
                int at = drive.ImmediatePosition;
                Assert.True(at > 0 && at < 2000000, "stopped on the way: " + at);
                drive.Disable();
                Assert.Equal(Status.None, drive.Status & Status.MotorEnabled, "disabled");
                var e = Assert.Throws<DriveRejectedException>(() => drive.RelMove(100), "a move while disabled");
                Assert.Equal(7, e.Number, "cannot process");
                drive.Enable();
                Assert.Equal(Status.MotorEnabled, drive.Status & Status.MotorEnabled, "enabled again");
            }
        }

        // Node k reports only bit k-1 in its status and alarm codes: each member of the
        // generated enums decodes as the library's own Is... export of that bit sees it.
        [Test]
        public static void FlagEnumsAgreeWithTheBitExports()
        {
            var args = Enumerable.Range(1, 16).SelectMany(k => new[]
            {
                "--set", k + ":SC=" + (1 << (k - 1)).ToString("X4"),
                "--set", k + ":AL=" + (1 << (k - 1)).ToString("X4"),
                "--set", k + ":AL1=" + (1 << (k - 1)).ToString("X4"),
            }).Concat(new[] { "--drives", "16" }).ToArray();
            using (var sim = new Simulator(args))
            using (var line = new QuorvLine(sim.Path, timeoutMs: 200))
            {
                Check<Status>(line, "Is", d => d.Status);
                Check<Alarm>(line, "IsInAlarm", d => d.Alarms);
                Check<ChannelAlarm>(line, "IsInAlarm", d => d.ChannelAlarms);
            }
        }

        static void Check<T>(QuorvLine line, string prefix, Func<Drive, T> read) where T : struct
        {
            int members = 0;
            foreach (T flag in Enum.GetValues(typeof(T)))
            {
                uint mask = Convert.ToUInt32(flag);
                if (mask == 0) continue;
                members++;
                int bit = 0;
                while ((mask >> bit) != 1) bit++;
                int node = bit + 1;
                Assert.Equal(flag, read(line.Drive(node)), typeof(T).Name + " of node " + node);
                var export = typeof(NativeMethods).GetMethod(prefix + flag, new[] { typeof(int), typeof(int) });
                Assert.True(export != null, "no export " + prefix + flag);
                Assert.Equal(1, Convert.ToInt32(export.Invoke(null, new object[] { line.Port, node })), prefix + flag + " on node " + node);
                int other = node % 16 + 1;
                Assert.Equal(0, Convert.ToInt32(export.Invoke(null, new object[] { line.Port, other })), prefix + flag + " on node " + other);
            }
            Assert.True(members >= 4, typeof(T).Name + " has only " + members + " members");
        }
    }
}
