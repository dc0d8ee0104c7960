// A QuorvLine owns its port number for its lifetime only: a disposed line never reaches the
// port that another line opened under the same number since, and never closes it.
using System;
using System.Collections.Generic;
using System.Linq;
using Quorv.Interop;

namespace Quorv.Tests
{
    static class Ownership
    {
        // Every way of using a line and its drives; each must refuse once the line is disposed.
        static readonly KeyValuePair<string, Action<QuorvLine, Drive>>[] StaleCalls =
        {
            Use("Execute", (l, d) => l.Execute("VE")),
            Use("Send", (l, d) => l.Send("VE")),
            Use("TimeoutMs", (l, d) => { var t = l.TimeoutMs; }),
            Use("TimeoutMs=", (l, d) => l.TimeoutMs = 7),
            Use("NodeMapping", (l, d) => { var m = l.NodeMapping; }),
            Use("NodeMapping=", (l, d) => l.NodeMapping = "123"),
            Use("LastSent", (l, d) => { var b = l.LastSent; }),
            Use("Drive()", (l, d) => l.Drive(1)),
            Use("property", (l, d) => { var v = d.Velocity; }),
            Use("property=", (l, d) => d.Velocity = 2.5),
            Use("indexed", (l, d) => { var v = d.HomingVelocity[1]; }),
            Use("Read", (l, d) => d.Read("VE")),
            Use("Write", (l, d) => d.Write("VE", 2.5)),
            Use("RelMove", (l, d) => d.RelMove(10, 1.0)),
            Use("Status", (l, d) => { var s = d.Status; }),
            Use("ModelRevision", (l, d) => { var r = d.ModelRevision; }),
            Use("Drive.Execute", (l, d) => d.Execute("VE")),
        };

        static KeyValuePair<string, Action<QuorvLine, Drive>> Use(string name, Action<QuorvLine, Drive> action)
        {
            return new KeyValuePair<string, Action<QuorvLine, Drive>>(name, action);
        }

        static byte[] Sent(int port)
        {
            CommandData data;
            Assert.True(NativeMethods.GetLastCommandSent(port, out data), "GetLastCommandSent of port " + port);
            return data.Bytes.Take(data.Length).ToArray();
        }

        [Test]
        public static void DisposedLineLeavesTheNewOwnerAlone()
        {
            using (var sim = new Simulator())
            {
                var failures = new List<string>();
                foreach (var call in StaleCalls)
                {
                    var stale = new QuorvLine(sim.Path);
                    var drive = stale.Drive();
                    stale.Dispose();
                    using (var owner = new QuorvLine(sim.Path, timeoutMs: 200))
                    {
                        Assert.Equal(stale.Port, owner.Port, call.Key + ": the number is free at once");
                        owner.Execute("DE");
                        var sent = Sent(owner.Port);
                        int timeout = owner.TimeoutMs;
                        try
                        {
                            call.Value(stale, drive);
                            failures.Add(call.Key + ": nothing thrown");
                        }
                        catch (ObjectDisposedException)
                        {
                        }
                        catch (Exception e)
                        {
                            failures.Add(call.Key + ": " + e.GetType().Name + ": " + e.Message);
                        }
                        stale.Dispose();
                        if (!Sent(owner.Port).SequenceEqual(sent) || owner.TimeoutMs != timeout)
                            failures.Add(call.Key + ": reached the owner's port");
                        if (NativeMethods.IsOpen(owner.Port) != 1 || owner.Execute("VE") != "VE=0.000")
                            failures.Add(call.Key + ": the owner's port was closed");
                    }
                    Assert.Equal(0, NativeMethods.IsOpen(stale.Port), call.Key + ": closed by its owner");
                }
                Assert.True(failures.Count == 0, string.Join("\n", failures));
            }
        }

        // 100 rounds of two lines on one number: the stale one refuses and closes nothing, the
        // owner's port stays open until its own Dispose, and the number is free after each round.
        [Test]
        public static void TwoLinesOnOneNumberLeakNothing()
        {
            using (var sim = new Simulator())
            {
                int number;
                using (var first = new QuorvLine(sim.Path)) number = first.Port;
                for (int i = 0; i < 100; i++)
                {
                    var a = new QuorvLine(sim.Path);
                    a.Dispose();
                    var b = new QuorvLine(sim.Path);
                    Assert.Equal(number, a.Port, "round " + i + ": first line's number");
                    Assert.Equal(number, b.Port, "round " + i + ": second line's number");
                    a.Dispose();
                    Assert.Throws<ObjectDisposedException>(() => a.Execute("VE"), "round " + i + ": the stale line");
                    Assert.Equal(1, NativeMethods.IsOpen(number), "round " + i + ": the owner's port");
                    b.Dispose();
                    b.Dispose();
                    Assert.Equal(0, NativeMethods.IsOpen(number), "round " + i + ": closed");
                }
                using (var again = new QuorvLine(sim.Path)) Assert.Equal(number, again.Port, "the number after 100 rounds");
            }
        }
    }
}
