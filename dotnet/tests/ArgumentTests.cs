// Mistakes in the arguments are refused before anything is sent: the simulated line receives no
// byte of them. A null text throws ArgumentNullException; an empty command text the class of the
// library's own refusal of one (105, CommandEmptyException); real values that are NaN, infinite
// or too long as number text the class of the library's own refusal of an argument (106).
using System;
using System.Collections.Generic;
using System.Linq;

namespace Quorv.Tests
{
    static class Arguments
    {
        // The class of code 106, as the result table gives it.
        static readonly Type Refused = QuorvException.Create(106, "", "", "").GetType();

        sealed class Case
        {
            public string Name;
            public Action<QuorvLine, Drive> Use;
            public Type Throws;
        }

        static Case Row(string name, Type throws, Action<QuorvLine, Drive> use)
        {
            return new Case { Name = name, Use = use, Throws = throws };
        }

        static readonly Case[] RefusedCases =
        {
            Row("Execute(null)", typeof(ArgumentNullException), (l, d) => l.Execute(null)),
            Row("Execute(\"\")", typeof(CommandEmptyException), (l, d) => l.Execute("")),
            Row("Send(null)", typeof(ArgumentNullException), (l, d) => l.Send(null)),
            Row("Send(\"\")", typeof(CommandEmptyException), (l, d) => l.Send("")),
            Row("Drive.Execute(\"\")", typeof(CommandEmptyException), (l, d) => d.Execute("")),
            Row("Velocity = NaN", Refused, (l, d) => d.Velocity = double.NaN),
            Row("Velocity = +inf", Refused, (l, d) => d.Velocity = double.PositiveInfinity),
            Row("Velocity = -inf", Refused, (l, d) => d.Velocity = double.NegativeInfinity),
            Row("Velocity = 1e300", Refused, (l, d) => d.Velocity = 1e300),
            Row("Velocity = 1e16", Refused, (l, d) => d.Velocity = 1e16),
            Row("Velocity = -1e15", Refused, (l, d) => d.Velocity = -1e15),
            Row("Write VE NaN", Refused, (l, d) => d.Write("VE", double.NaN)),
            Row("indexed NaN", Refused, (l, d) => d.HomingVelocity[1] = double.NaN),
            Row("RelMove velocity NaN", Refused, (l, d) => d.RelMove(10, velocity: double.NaN)),
            Row("AbsMove deceleration inf", Refused, (l, d) => d.AbsMove(10, deceleration: double.PositiveInfinity)),
            Row("SetProfile acceleration 1e300", Refused, (l, d) => d.SetProfile(acceleration: 1e300)),
            Row("SeekHome velocity NaN", Refused, (l, d) => d.SeekHome(1, 'L', double.NaN)),
            Row("FeedToSensor velocity NaN", Refused, (l, d) => d.FeedToSensor(1, 'L', 100, double.NaN)),
            Row("Read(null)", typeof(ArgumentNullException), (l, d) => d.Read(null)),
            Row("Write(null)", typeof(ArgumentNullException), (l, d) => d.Write(null, 1)),
        };

        [Test]
        public static void RefusedBeforeAnythingIsSent()
        {
            using (var sim = new Simulator())
            using (var line = new QuorvLine(sim.Path, timeoutMs: 200))
            {
                var drive = line.Drive(1);
                var failures = new List<string>();
                foreach (var c in RefusedCases)
                {
                    try
                    {
                        c.Use(line, drive);
                        failures.Add(c.Name + ": nothing thrown");
                    }
                    catch (Exception e)
                    {
                        if (e.GetType() != c.Throws) failures.Add(c.Name + ": " + e.GetType().Name + " (" + e.Message + "), not " + c.Throws.Name);
                        var q = e as QuorvException;
                        if (c.Throws == Refused && (q == null || q.Code != 106)) failures.Add(c.Name + ": not code 106");
                    }
                    var frames = sim.ReceivedFrames();
                    if (frames.Length != 0) failures.Add(c.Name + ": sent " + string.Join(" ", frames.Select(f => f.Replace("\r", "\\r"))));
                }
                Assert.True(failures.Count == 0, string.Join("\n", failures));
                Assert.Equal("VE=0.000", line.Execute("VE"), "the line after the refusals");
            }
        }

        // The longest number texts that go out: 20 characters as "%.3f" prints them.
        [Test]
        public static void TheLongestNumberTextIsSent()
        {
            using (var sim = new Simulator())
            using (var line = new QuorvLine(sim.Path, timeoutMs: 200))
            {
                var drive = line.Drive(1);
                drive.Velocity = 1e15;
                drive.RelMove(5, velocity: -1e14);
                var frames = sim.ReceivedFrames();
                Assert.True(frames.Length == 3, "three frames, not " + frames.Length);
                Assert.True(frames[0].StartsWith("1VE1000000000000000.000{", StringComparison.Ordinal), "sent " + frames[0]);
                Assert.True(frames[1].StartsWith("1VE-100000000000000.000{", StringComparison.Ordinal), "sent " + frames[1]);
            }
        }

        // The library refuses a NaN itself (106) when the assembly's check is bypassed; its class
        // is the one the assembly's own check throws.
        [Test]
        public static void TheLibrarysOwnRefusalIsTheSameClass()
        {
            using (var sim = new Simulator())
            using (var line = new QuorvLine(sim.Path, timeoutMs: 200))
            {
                Assert.True(!Interop.NativeMethods.WriteVelocity(line.Port, 1, double.NaN), "the library refuses NaN");
                Interop.ErrorInfo info;
                Interop.NativeMethods.GetThreadErrorInfo(out info);
                Interop.NativeMethods.FreeBuffer(info.Command);
                Interop.NativeMethods.FreeBuffer(info.Message);
                Assert.Equal(106, info.Code, "the library's code");
                Assert.Equal(typeof(InvalidArgumentException), Refused, "the class of 106");
                var e = Assert.Throws<InvalidArgumentException>(() => line.Drive(1).Velocity = double.NaN, "the assembly's check");
                Assert.Equal(106, e.Code, "code");
                Assert.Equal(0, sim.ReceivedFrames().Length, "frames");
            }
        }

        [Test]
        public static void DevicePathsWithNulOrEmptyAreRefused()
        {
            using (var sim = new Simulator())
            {
                var rows = new[] { sim.Path + "\0junk", "", "socket://127.0.0.1:1\0x" };
                foreach (var device in rows)
                    Assert.Throws<ArgumentException>(() => new QuorvLine(device), "device " + device.Replace("\0", "\\0"));
                Assert.Throws<ArgumentNullException>(() => new QuorvLine(null), "device null");
                using (var line = new QuorvLine(sim.Path)) Assert.Equal(1, Interop.NativeMethods.IsOpen(line.Port), "the device is free");
                Assert.Equal(0, sim.ReceivedFrames().Length, "frames");
            }
        }
    }
}
