// Every value kind of the tables through Drive, against the simulator.
using System;
using System.Collections.Generic;
using System.Linq;
using Quorv.Interop;

namespace Quorv.Tests
{
    static class Values
    {
        // A value of the row's kind that the drive stores and reports back unchanged.
        static object Sample(ParameterInfo p, int salt)
        {
            switch (p.Kind)
            {
                case ValueKind.Byte: return (byte)(200 + salt % 50);
                case ValueKind.Int: return -123450 - salt;
                case ValueKind.Flag: return salt % 2 == 0;
                case ValueKind.Real: return 12.125 + salt;
                case ValueKind.Omni: return new OmniPair(3, (byte)(1 + salt % 9));
                default: throw new ArgumentException(p.ToString());
            }
        }

        // Write through Drive.Write, read back through Drive.Read, for every writable row of
        // every kind (indexed rows at index 2); the direction setting has its own test.
        [Test]
        public static void EveryWritableParameterRoundTrips()
        {
            using (var sim = new Simulator())
            using (var line = new QuorvLine(sim.Path, timeoutMs: 200))
            {
                var drive = line.Drive();
                var failures = new List<string>();
                var kinds = new HashSet<string>();
                int salt = 0;
                foreach (var p in Drive.Parameters.Where(p => p.WriteExport != null && p.Kind != ValueKind.Direction))
                {
                    if (p.Mnemonic == "PB") continue; // the power-up baud rate takes codes 1..5: its own test
                    object value = Sample(p, salt++);
                    int? index = p.Index == IndexKind.None ? (int?)null : 2;
                    string name = p.Kind == ValueKind.Omni ? p.Mnemonic + "/omni" : p.Mnemonic;
                    try
                    {
                        drive.Write(name, value, index);
                        object back = drive.Read(name, index);
                        if (!value.Equals(back)) failures.Add(string.Format("{0}: wrote {1}, read {2}", p, value, back));
                        kinds.Add(p.Kind + "/" + p.Index);
                    }
                    catch (Exception e)
                    {
                        failures.Add(p + ": " + e.Message);
                    }
                }
                Assert.True(failures.Count == 0, string.Join("\n", failures));
                foreach (var k in new[] { "Byte/None", "Int/None", "Flag/None", "Real/None", "Omni/None", "Byte/Byte", "Int/Byte", "Real/Byte", "Real/Int" })
                    Assert.True(kinds.Contains(k), "no row of kind " + k);
            }
        }

        // The typed properties reach the same drive values as Read/Write by name.
        [Test]
        public static void PropertiesAndNamesAgree()
        {
            using (var sim = new Simulator())
            using (var line = new QuorvLine(sim.Path, timeoutMs: 200))
            {
                var drive = line.Drive();
                drive.Velocity = 2.5;
                Assert.Equal<object>(2.5, drive.Read("VE"), "VE by mnemonic");
                Assert.Equal<object>(2.5, drive.Read("Velocity"), "VE by name");
                Assert.Equal<object>(2.5, drive.Read("ReadVelocity"), "VE by export");
                drive.Write("WriteDistanceOrPosition", -4000);
                Assert.Equal(-4000, drive.DistanceOrPosition, "DI property");
                drive.HomingVelocity[-3] = 1.5;
                Assert.Equal<object>(1.5, drive.Read("HV", -3), "HV index -3 (a 32-bit index)");
                drive.AlarmResetInputOmniIO = new OmniPair(10, 5);
                Assert.Equal(new OmniPair(10, 5), drive.AlarmResetInputOmniIO, "AI Omni I/O pair");
                drive.WriteSetDirection(new Direction(1, 'L'));
                Assert.Equal("SD1L", Sent(line), "direction frame");
                Assert.Equal<object>((byte)1, drive.Read("SD"), "SD read back (base 2 of \"1L\")");
                drive.Execute("SD10");
                Assert.Equal(2, (int)drive.SetDirection, "SD=10 in base 2");
                drive.Write("AntiResonanceOn", true);
                Assert.Equal("RO1", Sent(line), "flag written as 1");
                drive.AntiResonanceOn = false;
                Assert.Equal("RO0", Sent(line), "flag written as 0");
            }
        }

        // Immediate readings: a 32-bit counter and 16-bit scaled readings, with and without a
        // channel, as properties and through Read by command.
        [Test]
        public static void ImmediateReadings()
        {
            using (var sim = new Simulator("--set", "1:IP=FFFFFF38", "--set", "1:IT=00FA", "--set", "1:IT2=FF9C"))
            using (var line = new QuorvLine(sim.Path, timeoutMs: 200))
            {
                var drive = line.Drive();
                Assert.Equal(-200, drive.ImmediatePosition, "IP");
                Assert.Equal<object>(-200, drive.Read("IP"), "IP by command");
                Assert.Equal(25.0, drive.ImmediateTemperature, "IT, tenths of a degree");
                Assert.Equal(-10.0, drive.ImmediateTemperatureWithChannel(2), "IT2");
                Assert.Equal<object>(-10.0, drive.Read("IT", 2), "IT2 by command and channel");
                Assert.Equal("IT2", Sent(line), "channel frame");
            }
        }

        // A name that no row has: ArgumentException with the close matches of the tables, and
        // nothing sent.
        [Test]
        public static void UnknownNamesOfferCloseMatches()
        {
            using (var sim = new Simulator())
            using (var line = new QuorvLine(sim.Path, timeoutMs: 200))
            {
                var drive = line.Drive();
                Assert.Equal(0.0, drive.Velocity, "VE");
                var cases = new[]
                {
                    new { Name = "VEL", Offered = "VE (Velocity)" },
                    new { Name = "Velocty", Offered = "VE (Velocity)" },
                    new { Name = "ReadVelocty", Offered = "VE (Velocity)" },
                    new { Name = "WriteAccelerationRat", Offered = "AC (AccelerationRate)" },
                    new { Name = "IPP", Offered = "IP (" },
                };
                foreach (var c in cases)
                {
                    var read = Assert.Throws<ArgumentException>(() => drive.Read(c.Name), "Read " + c.Name);
                    var write = Assert.Throws<ArgumentException>(() => drive.Write(c.Name, 1.0), "Write " + c.Name);
                    foreach (var e in new[] { read, write })
                    {
                        Assert.True(e.Message.StartsWith("no parameter or reading '" + c.Name + "'; did you mean ", StringComparison.Ordinal), e.Message);
                        Assert.True(e.Message.Contains(c.Offered), c.Name + " does not offer " + c.Offered + ": " + e.Message);
                    }
                }
                var none = Assert.Throws<ArgumentException>(() => drive.Read("XQZZY"), "Read XQZZY");
                Assert.True(!none.Message.Contains("did you mean"), none.Message);
                Assert.Equal("VE", Sent(line), "nothing was sent for the unknown names");
            }
        }

        // The last frame written, up to its "{".
        internal static string Sent(QuorvLine line)
        {
            var bytes = line.LastSent;
            int end = Array.IndexOf(bytes, (byte)'{');
            return new string(bytes.Take(end < 0 ? bytes.Length : end).Select(b => (char)b).ToArray());
        }

        // Values that do not fit the row's kind, names that do not exist and read-only rows are
        // refused before anything reaches the line.
        [Test]
        public static void WrongValuesAreRefusedUnsent()
        {
            using (var sim = new Simulator())
            using (var line = new QuorvLine(sim.Path, timeoutMs: 200))
            {
                var drive = line.Drive();
                drive.Velocity = 1;
                string before = Sent(line);
                var cases = new Action[]
                {
                    () => drive.Write("AD", 256),            // byte out of range
                    () => drive.Write("AD", -1),
                    () => drive.Write("DI", 1L << 32),      // beyond 32 bits
                    () => drive.Write("DI", 1.5),           // a real for an integer
                    () => drive.Write("VE", "2.5"),         // text for a real
                    () => drive.Write("AI/omni", 31),       // a number for a pair
                    () => drive.Write("HV", 1.0),           // indexed row without index
                    () => drive.Write("VE", 1.0, 2),        // index for a plain row
                    () => drive.Write("XX", 1),             // no such parameter
                    () => drive.Write("BR", (byte)1),       // read-only
                    () => drive.AnalogDeadbandWithChannel[256] = 1, // 8-bit index
                    () => line.Execute("VE\u00e9"),         // non-ASCII text
                    () => line.Execute("VE\r"),             // a CR would end the frame
                    () => line.Execute("VE\0AC"),
                    () => drive.SeekHome(1, '\u00c4'),
                };
                for (int i = 0; i < cases.Length; i++)
                {
                    try
                    {
                        cases[i]();
                        Assert.True(false, "case " + i + " was accepted");
                    }
                    catch (ArgumentException) { }
                    catch (InvalidOperationException) { }
                    Assert.Equal(before, Sent(line), "case " + i + " sent something");
                }
            }
        }
    }
}
