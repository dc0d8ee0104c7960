// Each exception class from the fault that makes it, and from each row of the result table.
using System;
using System.Collections.Generic;
using System.IO;
using Quorv.Generator;
using Quorv.Interop;

namespace Quorv.Tests
{
    static class Errors
    {
        // One line, one drive per fault; each faulty drive fails a read and a write of VE.
        [Test]
        public static void DriveFaultsRaiseTheirClasses()
        {
            using (var sim = new Simulator("--drives", "7", "--fault", "2/*:silent", "--fault", "3/*:badsum",
                                           "--fault", "4/*:busy", "--fault", "5/*:reject=4", "--fault", "6/*:reject=10",
                                           "--fault", "7/*:raw=%\\r"))
            using (var line = new QuorvLine(sim.Path, timeoutMs: 30))
            {
                // Node 7's reply has no address character: a strict line would set it aside.
                line.StrictAddressing = false;
                var cases = new[]
                {
                    new { Node = 2, Type = typeof(NoResponseException), Code = 102, Message = "Drive did not respond." },
                    new { Node = 3, Type = typeof(ChecksumException), Code = 104, Message = "Check sum error." },
                    new { Node = 4, Type = typeof(DriveBusyException), Code = 112, Message = "Drive is busy." },
                    new { Node = 5, Type = typeof(DriveRejectedException), Code = 4, Message = "Too many parameters." },
                    new { Node = 6, Type = typeof(LineException), Code = 10, Message = "Comm port error." },
                    new { Node = 7, Type = typeof(IncorrectResponseException), Code = 103, Message = "Incorrect response." },
                };
                Assert.Equal(0.0, line.Drive(1).Velocity, "the healthy drive");
                foreach (var c in cases)
                {
                    var drive = line.Drive(c.Node);
                    var reads = new Action[] { () => { var v = drive.Velocity; }, () => drive.Velocity = 2.5 };
                    var commands = new[] { "VE", "VE2.500" };
                    for (int i = 0; i < reads.Length; i++)
                    {
                        if (c.Node == 7 && i == 1) continue; // "%" accepts a write
                        string what = "node " + c.Node + " " + commands[i];
                        QuorvException e = null;
                        try { reads[i](); }
                        catch (QuorvException x) { e = x; }
                        Assert.True(e != null, what + ": nothing thrown");
                        Assert.Equal(c.Type, e.GetType(), what + " class");
                        Assert.Equal(c.Code, e.Code, what + " code");
                        Assert.Equal(c.Message, e.Message, what + " message");
                        Assert.Equal(commands[i], e.Command, what + " command");
                        Assert.Equal(i == 0 ? "ReadVelocity" : "WriteVelocity", e.Export, what + " export");
                    }
                }
                Assert.Equal(4, Assert.Throws<DriveRejectedException>(() => line.Drive(5).RelMove(10), "rejected move").Number, "number");
            }
        }

        // Refusals of the library itself, before anything reaches a drive.
        [Test]
        public static void LibraryRefusalsRaiseTheirClasses()
        {
            using (var sim = new Simulator())
            using (var line = new QuorvLine(sim.Path, timeoutMs: 50))
            {
                var e1 = Assert.Throws<CommandEmptyException>(() => line.Send(""), "empty command");
                Assert.Equal(105, e1.Code, "code");
                var e2 = Assert.Throws<NodeAddressException>(() => line.NodeMapping = "11", "a mapping with a character twice");
                Assert.Equal(114, e2.Code, "code");
                Assert.Equal("123456789:;<=>?@!\"#$%&'()*+,-./0", line.NodeMapping, "mapping unchanged");
                line.NodeMapping = "21";
                Assert.Equal("21", line.NodeMapping, "mapping set");
            }
        }

        // A handler that holds the library lock (it runs inside a transaction) past 500 ms: the
        // call another thread makes meanwhile times out on the lock.
        [Test]
        public static void LockHeldTooLongRaisesLockTimeout()
        {
            using (var sim = new Simulator())
            using (var line = new QuorvLine(sim.Path, timeoutMs: 200))
            {
                var drive = line.Drive();
                Exception seen = null;
                int once = 0;
                EventHandler hold = (s, e) =>
                {
                    if (System.Threading.Interlocked.Exchange(ref once, 1) != 0) return;
                    var other = new System.Threading.Thread(() =>
                    {
                        try { drive.Velocity = 4; }
                        catch (Exception x) { seen = x; }
                    });
                    other.Start();
                    other.Join();
                };
                QuorvLibrary.DataReceived += hold;
                try
                {
                    drive.Velocity = 3;
                }
                finally
                {
                    QuorvLibrary.DataReceived -= hold;
                }
                var timeout = seen as LockTimeoutException;
                Assert.True(timeout != null, "the other thread saw " + seen);
                Assert.Equal(1, timeout.Code, "code");
                Assert.Equal("VE4.000", timeout.Command, "its own command");
                Assert.Equal(3.0, drive.Velocity, "the holding call completed");
            }
        }

        // A port that another part of the host closed: the records say 101; ReadHexFormat
        // returns 101 without recording, and still raises the class of 101.
        [Test]
        public static void ClosedPortRaisesPortNotOpen()
        {
            using (var sim = new Simulator())
            using (var line = new QuorvLine(sim.Path, timeoutMs: 50))
            {
                var drive = line.Drive();
                Assert.True(drive.HexFormat, "hexadecimal immediate format");
                NativeMethods.Close(line.Port);
                var e = Assert.Throws<PortNotOpenException>(() => { var v = drive.Velocity; }, "read on a closed port");
                Assert.Equal(101, e.Code, "code");
                Assert.Equal("Port is not open.", e.Message, "message");
                e = Assert.Throws<PortNotOpenException>(() => { var h = drive.HexFormat; }, "ReadHexFormat on a closed port");
                Assert.Equal(101, e.Code, "code from the result");
                Assert.Equal("ReadHexFormat", e.Export, "export");
                line.Dispose();
                Assert.Throws<ObjectDisposedException>(() => { var v = drive.Velocity; }, "a drive of a disposed line");
            }
        }

        [Test]
        public static void MissingDeviceRaisesPortOpen()
        {
            string dir = Path.Combine(Path.GetTempPath(), Path.GetRandomFileName());
            Directory.CreateDirectory(dir);
            try
            {
                string device = Path.Combine(dir, "no-such-tty");
                var e = Assert.Throws<PortOpenException>(() => new QuorvLine(device), "open");
                Assert.Equal(100, e.Code, "code");
                Assert.Equal("Fail to open serial port.", e.Message, "message");
                Assert.Equal(device, e.Device, "device");
#if QUORV_HAS_GETOPENFAILURE
                Assert.True(!string.IsNullOrEmpty(e.Reason), "the system's reason");
#endif
            }
            finally
            {
                Directory.Delete(dir, true);
            }
        }

        // The simulator goes away under an open line: the device fails (10).
        [Test]
        public static void LostDeviceRaisesLineException()
        {
            var sim = new Simulator();
            using (var line = new QuorvLine(sim.Path, timeoutMs: 50))
            {
                var drive = line.Drive();
                drive.Velocity = 1;
                sim.Dispose();
                var e = Assert.Throws<LineException>(() => { var v = drive.Velocity; }, "read on a lost device");
                Assert.Equal(10, e.Code, "code");
            }
        }

        // WritePowerupBaudRate refuses codes other than 1..5 with the result 103, recording
        // nothing and sending nothing: the class of 103 all the same.
        [Test]
        public static void RefusedBaudCodeRaisesItsResult()
        {
            using (var sim = new Simulator())
            using (var line = new QuorvLine(sim.Path, timeoutMs: 50))
            {
                var drive = line.Drive();
                drive.Write("PB", 3);
                Assert.Equal<object>((byte)3, drive.Read("PB"), "PB written");
                var e = Assert.Throws<IncorrectResponseException>(() => drive.Write("PB", 9), "code 9");
                Assert.Equal(103, e.Code, "code");
                Assert.Equal("WritePowerupBaudRate", e.Export, "export");
                Assert.Equal<object>((byte)3, drive.Read("PB"), "PB unchanged");
            }
        }

        static IEnumerable<Dictionary<string, object>> Rows(string table)
        {
            var data = (Dictionary<string, object>)Json.Parse(File.ReadAllText(Environment.GetEnvironmentVariable("QUORV_SIGNATURES")));
            foreach (var row in (List<object>)data[table]) yield return (Dictionary<string, object>)row;
        }

        // Every row of the signature data's result table (and each text row) names a class of the
        // assembly, and a failure with its code (and exactly the text) is of that class.
        [Test]
        public static void EveryResultOfTheDataHasItsClass()
        {
            int rows = 0;
            foreach (var table in new[] { "results", "result_texts" })
            {
                foreach (var row in Rows(table))
                {
                    int code = (int)(double)row["code"];
                    string message = (string)row["message"], what = table + " " + code + " " + row["name"];
                    var type = typeof(QuorvException).Assembly.GetType("Quorv." + row["class"] + "Exception");
                    Assert.True(type != null && typeof(QuorvException).IsAssignableFrom(type), what + ": no class " + row["class"] + "Exception");
                    var e = QuorvException.Create(code, message, "VE", "ReadVelocity");
                    Assert.Equal(type, e.GetType(), what + " class");
                    Assert.Equal(code, e.Code, what + " code");
                    Assert.Equal(message, e.Message, what + " message");
                    Assert.Equal("VE", e.Command, what + " command");
                    rows++;
                }
            }
            Assert.True(rows > 20, "the data has " + rows + " result rows");
        }

        // The class of each kind of code, fixed here so that a wrong class in the table shows; the
        // message only matters for code 1.
        [Test]
        public static void EachCodeRaisesItsClass()
        {
            var cases = new[]
            {
                new { Code = 1, Message = "Command timed out.", Type = typeof(DriveRejectedException) },
                new { Code = 1, Message = "Waiting for thread process time out.", Type = typeof(LockTimeoutException) },
                new { Code = 9, Message = "Bad password.", Type = typeof(DriveRejectedException) },
                new { Code = 10, Message = "Comm port error.", Type = typeof(LineException) },
                new { Code = 13, Message = "", Type = typeof(DriveRejectedException) },
                new { Code = 100, Message = "", Type = typeof(PortOpenException) },
                new { Code = 101, Message = "", Type = typeof(PortNotOpenException) },
                new { Code = 102, Message = "", Type = typeof(NoResponseException) },
                new { Code = 103, Message = "", Type = typeof(IncorrectResponseException) },
                new { Code = 104, Message = "", Type = typeof(ChecksumException) },
                new { Code = 105, Message = "", Type = typeof(CommandEmptyException) },
                new { Code = 106, Message = "Invalid argument.", Type = typeof(InvalidArgumentException) },
                new { Code = 107, Message = "Node quarantined.", Type = typeof(NodeQuarantinedException) },
                new { Code = 112, Message = "", Type = typeof(DriveBusyException) },
                new { Code = 113, Message = "Invalid Node ID: 40", Type = typeof(NodeAddressException) },
                new { Code = 114, Message = "Duplicate Node ID: 1", Type = typeof(NodeAddressException) },
                new { Code = 115, Message = "Unknown exception.", Type = typeof(QuorvException) },
                new { Code = 0, Message = "", Type = typeof(QuorvException) },   // codes without a row
                new { Code = 14, Message = "", Type = typeof(QuorvException) },
                new { Code = 108, Message = "", Type = typeof(QuorvException) },
            };
            foreach (var c in cases)
                Assert.Equal(c.Type, QuorvException.Create(c.Code, c.Message, "", null).GetType(), c.Code + " \"" + c.Message + "\"");
            var open = (PortOpenException)QuorvException.Create(100, "Fail to open serial port.", "", "Open", "/dev/none");
            Assert.Equal("/dev/none", open.Device, "the device of a failed open");
            Assert.Equal(null, open.Reason, "no reason yet");
        }
    }
}
