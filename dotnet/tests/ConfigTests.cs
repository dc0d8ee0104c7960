// Drive.SaveConfig, Drive.LoadConfig and Configuration.Diff: the bytes of quorvctl config (each
// reads the other's files), a load that writes only what differs and reads each value back, and
// one that stops halfway without SA.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;

namespace Quorv.Tests
{
    static class Configs
    {
        // Node 1 of a servo line set up with values of every kind (channels, homing indexes).
        static readonly string[] setUp = { "AC=100.000", "VE=2.500", "DE=50.000", "DI=-400", "KP=1200", "CM=7", "AD2=5", "HV1=3.500", "MO3=1" };

        static Simulator ServoLine(int drives = 3)
        {
            var args = new List<string> { "--drives", drives.ToString(), "--model", "servo" };
            foreach (var s in setUp) args.AddRange(new[] { "--set", "1:" + s });
            return new Simulator(args.ToArray());
        }

        static string Quorvctl(Simulator sim, params string[] args)
        {
            string program = Environment.GetEnvironmentVariable("QUORVCTL");
            if (string.IsNullOrEmpty(program) || !File.Exists(program)) throw new InvalidOperationException("QUORVCTL does not name quorvctl");
            var all = new[] { "--device", sim.Path, "--timeout", "40" }.Concat(args);
            var info = new ProcessStartInfo(program, string.Join(" ", all.Select(a => "\"" + a + "\"")))
            {
                UseShellExecute = false,
                RedirectStandardOutput = true,
                RedirectStandardError = true,
            };
            using (var p = Process.Start(info))
            {
                string output = p.StandardOutput.ReadToEnd() + p.StandardError.ReadToEnd();
                p.WaitForExit();
                return p.ExitCode + ":" + output;
            }
        }

        static string[] WithoutToolAndTime(string text)
        {
            return text.Split('\n').Where(l => !l.StartsWith("tool = ", StringComparison.Ordinal) && !l.StartsWith("saved = ", StringComparison.Ordinal)).ToArray();
        }

        // The command texts received (address character, checksum trailer and CR taken off).
        static List<string> Texts(Simulator sim, int since = 0)
        {
            return sim.ReceivedFrames().Skip(since).Select(f => f.Substring(1, f.LastIndexOf('{') - 1)).ToList();
        }

        // What of sent is no query of the configuration's parameters nor of the identity.
        static List<string> Writes(IEnumerable<string> sent, DriveConfiguration config)
        {
            var queries = new HashSet<string> { "MN", "MV" };
            foreach (var e in config.Parameters.Concat(config.ReadOnly))
                queries.Add(e.Label.Split('/')[0].Replace("[", "").Replace("]", ""));
            return sent.Where(t => !queries.Contains(t)).ToList();
        }

        static string TempFile(string name)
        {
            string dir = Path.Combine(Path.GetTempPath(), "quorv-config-" + Process.GetCurrentProcess().Id);
            Directory.CreateDirectory(dir);
            return Path.Combine(dir, name);
        }

        [Test]
        public static void SaveWritesTheBytesOfQuorvctlAndEachReadsTheOthers()
        {
            using (var sim = ServoLine())
            {
                string theirs = TempFile("quorvctl.toml"), ours = TempFile("dotnet.toml");
                string saved = Quorvctl(sim, "--node", "1", "config", "save", theirs);
                Assert.True(saved.StartsWith("0:", StringComparison.Ordinal), "quorvctl config save: " + saved);
                Configuration config;
                using (var line = new QuorvLine(sim.Path, timeoutMs: 500))
                    config = line.Drive(1).SaveConfig(ours);
                string text = File.ReadAllText(ours);
                Assert.Equal(string.Join("\n", WithoutToolAndTime(File.ReadAllText(theirs))), string.Join("\n", WithoutToolAndTime(text)), "the file of quorvctl");
                Assert.Equal(text, config.ToText(), "the file is the configuration's text");
                Assert.Equal(File.ReadAllText(theirs), Configuration.Load(theirs).ToText(), "quorvctl's file read and written again");
                Assert.Equal(2.5, (double)Configuration.Load(theirs).Drives[0]["VE"], "VE of quorvctl's file");

                string loaded = Quorvctl(sim, "--node", "2", "config", "load", ours);
                Assert.True(loaded.StartsWith("0:", StringComparison.Ordinal), "quorvctl config load of the .NET file: " + loaded);
                using (var line = new QuorvLine(sim.Path, timeoutMs: 500))
                {
                    var result = line.Drive(3).LoadConfig(theirs);
                    Assert.Equal(setUp.Length, result.Written.Count, "values written onto node 3");
                    Assert.Equal(0, Configuration.Diff(line.Drive(1).ReadConfig(), line.Drive(2).ReadConfig()).Count, "node 2 (by quorvctl) against node 1");
                    Assert.Equal(0, Configuration.Diff(line.Drive(1).ReadConfig(), line.Drive(3).ReadConfig()).Count, "node 3 (by .NET) against node 1");
                }
            }
        }

        [Test]
        public static void LoadWritesOnlyWhatDiffersAndReadsEachBack()
        {
            using (var sim = ServoLine(2))
            using (var line = new QuorvLine(sim.Path, timeoutMs: 500))
            {
                var file = line.Drive(1).SaveConfig().Drives[0];
                line.Drive(2).Write("KP", 1200);  // as the file has it: not written again
                int before = sim.ReceivedFrames().Length;
                var dry = line.Drive(2).LoadConfig(file, dryRun: true);
                Assert.Equal("CM DI AC DE VE AD[2] MO[3] HV[1]", string.Join(" ", dry.Changes.Select(c => c.Label)), "what differs");
                Assert.Equal(0, Writes(Texts(sim, before), file).Count, "writes of a dry run");

                before = sim.ReceivedFrames().Length;
                var result = line.Drive(2).LoadConfig(file, save: true);
                Assert.True(result.Complete && result.SavedOnDrive, "complete and saved: " + result);
                var sent = Texts(sim, before);
                var writes = Writes(sent, file);
                Assert.Equal("CM7 DI-400 AC100.000 DE50.000 VE2.500 AD25 MO31 HV13.500 SA", string.Join(" ", writes), "the writes");
                for (int i = 0; i + 1 < writes.Count; i++)
                {
                    string label = result.Written[i].Label;
                    Assert.Equal(label.Replace("[", "").Replace("]", ""), sent[sent.IndexOf(writes[i]) + 1], "the read-back of " + writes[i]);
                }
                Assert.Equal(0, Configuration.Diff(file, line.Drive(2).ReadConfig()).Count(d => d.Label != "model"), "node 2 after the load");
            }
        }

        // A servo's file onto a stepper: its channel entries are missing without a frame, for the
        // stepper takes "AD1" as the write AD = 1; the dry run sends reads only (a bare mnemonic,
        // or a homing index the stepper has).
        [Test]
        public static void AServoFileSendsNoChannelTextToAStepper()
        {
            var args = new List<string> { "--drives", "2", "--model", "1:servo", "--model", "2:stepper", "--set", "2:AD=7" };
            foreach (var s in setUp) args.AddRange(new[] { "--set", "1:" + s });
            var channels = new HashSet<string> { "AD", "FA", "FI", "MO", "AV", "JC" };
            using (var sim = new Simulator(args.ToArray()))
            using (var line = new QuorvLine(sim.Path, timeoutMs: 500))
            {
                var file = line.Drive(1).SaveConfig().Drives[0];
                var stepper = line.Drive(2);
                foreach (bool dryRun in new[] { true, false })
                {
                    int before = sim.ReceivedFrames().Length;
                    var result = stepper.LoadConfig(file, dryRun: dryRun, anyModel: true);
                    var sent = Texts(sim, before);
                    Assert.Equal("", string.Join(" ", sent.Where(t => t.Length > 2 && channels.Contains(t.Substring(0, 2)))), "channel texts sent, dryRun " + dryRun);
                    if (dryRun)
                        Assert.Equal("", string.Join(" ", sent.Where(t => t.Length > 2 && !(new[] { "HA", "HL", "HV" }.Contains(t.Substring(0, 2)) && t.Length == 3 && char.IsDigit(t[2])))), "no read of the dry run");
                    Assert.True(new[] { "AD[1]", "AD[2]", "FI[4]", "MO[3]" }.All(result.Missing.Contains), "missing: " + string.Join(" ", result.Missing));
                }
                Assert.Equal(7, Convert.ToInt32(stepper.Read("AD")), "the stepper's AD");
            }
        }

        [Test]
        public static void ALoadThatStopsHalfwaySendsNoSave()
        {
            using (var sim = ServoLine(2))
            using (var line = new QuorvLine(sim.Path, timeoutMs: 100))
            {
                var file = line.Drive(1).SaveConfig();
                var old = line.Drive(2).ReadConfig();
                sim.Control("fault 2/*:hang=5");
                sim.ReceivedFrames();  // a control line acts before the answer to the frames after it
                var e = Assert.Throws<ConfigLoadException>(() => line.Drive(2).LoadConfig(file, save: true), "the load");
                var r = e.Result;
                Assert.Equal("CM DI KP AC", string.Join(" ", r.Written.Select(c => c.Label)), "written and read back");
                Assert.Equal("DE", r.Stopped.Label, "stopped at");
                Assert.Equal(ConfigStop.ReadBackFailed, r.Why, "why");
                Assert.True(r.StoppedValueSent, "the fifth write was sent");
                Assert.Equal("VE AD[2] MO[3] HV[1]", string.Join(" ", r.NotWritten.Select(c => c.Label)), "not written");
                Assert.True(!r.SavedOnDrive && e.InnerException is QuorvException, "no SA, the drive's error inside");
                Assert.True(e.Message.Contains("no SA was sent"), e.Message);
                Assert.True(!Texts(sim).Contains("SA"), "SA on the wire");
                sim.Control("power-cycle 2");
                sim.ReceivedFrames();
                Assert.Equal(0, Configuration.Diff(old, line.Drive(2).ReadConfig()).Count, "node 2 after the power cycle");
            }
        }

        [Test]
        public static void DiffNamesTheValuesThatDiffer()
        {
            using (var sim = ServoLine(2))
            using (var line = new QuorvLine(sim.Path, timeoutMs: 500))
            {
                var one = line.Drive(1).SaveConfig();
                line.Drive(2).LoadConfig(one);
                line.Drive(2).Write("VE", 7.25);
                line.Drive(2).Write("HV", 1.0, 1);
                line.Drive(2).Write("KP", 900);
                var d = Configuration.Diff(one.Drives[0], line.Drive(2).ReadConfig());
                Assert.Equal("KP: 1200 / 900, VE: 2.500 / 7.250, HV[1]: 3.500 / 1.000", string.Join(", ", d.Select(x => x.ToString())), "the differences");
                var other = Configuration.Parse(one.ToText().Replace("node = 1", "node = 9").Replace("VE = 2.500", "VE = 2.5"));
                Assert.Equal(0, Configuration.Diff(one, other).Count, "node and a real's digits");
            }
        }

        [Test]
        public static void BrokenFilesAreRefusedWithTheirLine()
        {
            const string head = "format = 1\ntool = \"t\"\nsaved = \"s\"\n[[drive]]\nmodel = 90\n[drive.parameters]\n";
            var cases = new[]
            {
                Tuple.Create(head + "VE 2.5\n", 7, "expected NAME = VALUE"),
                Tuple.Create(head + "VX = 1\n", 7, "no drive parameter"),
                Tuple.Create(head + "CM = 300\n", 7, "out of range"),
                Tuple.Create(head + "VE = 1.0\nVE = 2.0\n", 8, "given twice"),
                Tuple.Create(head + "BR = 1\n", 7, "read-only"),
                Tuple.Create(head + "VE = \"fast\"\n", 7, "takes a number"),
                Tuple.Create(head + "CM = 07\n", 7, "no value of this format"),
                Tuple.Create(head + "HV = 1.0\n", 7, "no drive parameter"),
                Tuple.Create("format = 1\ntool = \"t\"\nsaved = \"s\"\n[[drive]]\nrevision = \"3.02\n", 5, "closing quote"),
                Tuple.Create("format = 1\ntool = \"t\"\nsaved = \"s\"\n[[drive]]\nmodel = 90\n[drive.params]\n", 6, "unknown table"),
                Tuple.Create("tool = \"t\"\nsaved = \"s\"\n[[drive]]\nmodel = 90\n", 3, "no 'format = 1'"),
            };
            foreach (var c in cases)
            {
                var e = Assert.Throws<ConfigFormatException>(() => Configuration.Parse(c.Item1), c.Item1);
                Assert.Equal(c.Item2, e.Line, "the line of: " + e.Message);
                Assert.True(e.Message.Contains(c.Item3), c.Item3 + " in: " + e.Message);
            }
        }
    }
}
