// Lines that run unattended through QuorvLine and Drive: the settings as properties, counters
// per node, QueryNodes with its values decoded from the tables, a silent node set aside.
using System;
using System.Collections.Generic;
using System.Linq;
using Quorv.Interop;

namespace Quorv.Tests
{
    static class LineHealth
    {
        // Node 3 of four never answers; node 2 has values to decode.
        static Simulator FourDrives()
        {
            return new Simulator("--drives", "4", "--fault", "3/*:silent", "--set", "2:IP=FFFFFFFB",
                                 "--set", "2:IT=FF9C", "--set", "2:IV0=0078", "--set", "2:SC=0019", "--set", "2:VE=2.500");
        }

        [Test]
        public static void SettingsReachThePortAndASilentNodeIsSetAside()
        {
            using (var sim = FourDrives())
            using (var line = new QuorvLine(sim.Path, timeoutMs: 50) { ReadRetries = 2, Quarantine = new QuarantineSetting(2, 60000) })
            {
                Assert.Equal(2, line.ReadRetries, "retries as set");
                Assert.Equal(new QuarantineSetting(2, 60000), line.Quarantine.Value, "quarantine as set");
                var silent = line.Drive(3);
                // The retry makes the second time-out in a row: the node is set aside and the
                // second retry is not sent.
                Assert.Throws<NoResponseException>(() => { silent.Read("VE"); }, "the silent node");
                Assert.True(silent.Quarantined, "set aside");
                Assert.Throws<NodeQuarantinedException>(() => { silent.Read("VE"); }, "refused at once");
                QuorvNodeCounters c = silent.Counters;
                Assert.Equal(2UL, c.Transactions, "transactions");
                Assert.Equal(2UL, c.Timeouts, "time-outs");
                Assert.Equal(1UL, c.Retries, "retries");
                Assert.Equal(1UL, c.Quarantined, "refused");
                Assert.Equal(0UL, line.Counters(1).Transactions, "node 1 untouched");

                line.Quarantine = null;
                Assert.True(!silent.Quarantined && !line.Quarantine.HasValue, "off lifts it");
                silent.ResetCounters();
                Assert.Equal(0UL, silent.Counters.Transactions, "reset");
                Assert.Throws<InvalidArgumentException>(() => { line.ReadRetries = 6; }, "six retries");
                Assert.Equal(2, line.ReadRetries, "unchanged");
                Assert.Throws<InvalidArgumentException>(() => { line.Quarantine = new QuarantineSetting(1, 0); }, "no interval");
                Assert.Throws<NodeAddressException>(() => { line.Counters(33); }, "node 33");
                line.AutoReopen = true;
                Assert.True(line.AutoReopen, "auto reopen");
            }
        }

        [Test]
        public static void QueryNodesDecodesFromTheTables()
        {
            var cases = new[]
            {
                new { Command = "SC", Text = "0019", Value = (object)(Status.MotorEnabled | Status.InPosition | Status.Moving) },
                new { Command = "IP", Text = "FFFFFFFB", Value = (object)(-5) },        // 32-bit two's complement
                new { Command = "IT", Text = "FF9C", Value = (object)(-10.0) },         // signed 16 bits times 1/10
                new { Command = "IV0", Text = "0078", Value = (object)(120 / 60.0) },   // times 1/60
                new { Command = "VE", Text = "2.500", Value = (object)2.5 },            // a real parameter
            };
            // Base 0 (DL), as strtol reads it: octal and hexadecimal.
            Assert.Equal((object)10, Drive.DecodeValue("DL", "012"), "octal");
            Assert.Equal((object)31, Drive.DecodeValue("DL", "0x1F"), "hexadecimal");
            Assert.Equal((object)"xyz", Drive.DecodeValue("DL", "xyz"), "no number: the text");
            using (var sim = FourDrives())
            using (var line = new QuorvLine(sim.Path, timeoutMs: 50))
            {
                foreach (var c in cases)
                {
                    var replies = line.QueryNodes(c.Command, new[] { 2, 3 });
                    Assert.Equal(2, replies.Count, c.Command + ": replies");
                    Assert.Equal(2, replies[0].Node, c.Command + ": first node");
                    Assert.True(replies[0].Answered, c.Command + ": node 2 answered");
                    Assert.Equal(c.Text, replies[0].Value, c.Command + ": value text");
                    Assert.Equal(c.Value.GetType(), replies[0].Decoded.GetType(), c.Command + ": decoded type");
                    if (c.Value is double)
                        Assert.True(Math.Abs((double)c.Value - (double)replies[0].Decoded) < 1e-9, c.Command + ": " + replies[0].Decoded);
                    else
                        Assert.Equal(c.Value, replies[0].Decoded, c.Command + ": decoded");
                    Assert.Equal(102, replies[1].Code, c.Command + ": node 3 silent");
                    Assert.True(replies[1].Decoded == null && replies[1].Value == "", c.Command + ": nothing decoded");
                }
            }
        }

        [Test]
        public static void ASweepSkipsTheQuarantinedNodeAndRefusalsSendNothing()
        {
            using (var sim = FourDrives())
            using (var line = new QuorvLine(sim.Path, timeoutMs: 50) { Quarantine = new QuarantineSetting(1, 60000) })
            {
                var status = line.QueryStatus(new[] { 1, 2, 3, 4 });
                Assert.True(!status[3].HasValue && status[1].HasValue && status[4].HasValue, "node 3 alone without status");
                int sent = sim.ReceivedFrames().Length;
                var positions = line.QueryPositions(new[] { 1, 2, 3, 4 });
                Assert.Equal(-5, positions[2].Value, "node 2's position");
                Assert.True(!positions[3].HasValue, "node 3 set aside");
                Assert.Equal(sent + 3, sim.ReceivedFrames().Length, "no frame to the quarantined node");
                Assert.Equal(107, line.QueryNodes("AL", new[] { 3 })[0].Code, "refused at once");

                sent = sim.ReceivedFrames().Length;
                Assert.Throws<InvalidArgumentException>(() => { line.QueryNodes("JE", new[] { 1 }); }, "not a read");
                Assert.Throws<NodeAddressException>(() => { line.QueryNodes("SC", new[] { 300 }); }, "node 300");
                Assert.Equal(sent, sim.ReceivedFrames().Length, "nothing sent for a refusal");
                Assert.Equal(0, line.QueryNodes("SC", new int[0]).Count, "no nodes");

                var task = line.QueryNodesAsync("SC", new[] { 1, 4 });
                Assert.Equal(2, task.Result.Count(r => r.Answered), "on the worker");
            }
        }
    }
}
