// QuorvGen on a small signature file of every type and role, record, callback type and kind of
// result row: what it declares, and the data it refuses.
using System;
using System.Diagnostics;
using System.IO;
using System.Linq;

namespace Quorv.Tests
{
    static class Generator
    {
        static string Sample { get { return File.ReadAllText(Path.Combine(Environment.GetEnvironmentVariable("QUORV_TEST_DATA"), "sample-exports.json")); } }

        // Runs the generator on text; the exit code, its messages and the directory written.
        static int Run(string json, out string errors, out string dir)
        {
            dir = Path.Combine(Path.GetTempPath(), Path.GetRandomFileName());
            Directory.CreateDirectory(dir);
            string input = Path.Combine(dir, "exports.json");
            File.WriteAllText(input, json);
            var info = new ProcessStartInfo("mono", "\"" + Environment.GetEnvironmentVariable("QUORV_GEN") + "\" \"" + input + "\" \"" + Path.Combine(dir, "out") + "\"")
            {
                UseShellExecute = false,
                RedirectStandardError = true,
            };
            using (var p = Process.Start(info))
            {
                errors = p.StandardError.ReadToEnd();
                p.WaitForExit();
                return p.ExitCode;
            }
        }

        static string Squeeze(string s)
        {
            return string.Join(" ", s.Split(new[] { ' ', '\n', '\r' }, StringSplitOptions.RemoveEmptyEntries));
        }

        [Test]
        public static void DeclaresEveryTypeAndRole()
        {
            string errors, dir;
            Assert.Equal(0, Run(Sample, out errors, out dir), "exit code (" + errors + ")");
            try
            {
                string native = Squeeze(File.ReadAllText(Path.Combine(dir, "out", "NativeMethods.g.cs")));
                string drive = Squeeze(File.ReadAllText(Path.Combine(dir, "out", "Drive.g.cs")));
                string classes = Squeeze(File.ReadAllText(Path.Combine(dir, "out", "Errors.g.cs")));
                string features = File.ReadAllText(Path.Combine(dir, "out", "features.rsp"));
                var expected = new[]
                {
                    "internal static extern bool ReadVelocity(int port, int node, out double value);",
                    "[return: MarshalAs(UnmanagedType.Bool)] internal static extern bool ReadVelocity(",
                    "internal static extern bool ReadAnalogDeadband(int port, int node, out byte value);",
                    "internal static extern int ReadHexFormat(int port, int node, out int hex);",
                    "internal static extern int GetExecuteTimeOut(int port);",
                    "internal static extern bool RelMove(int port, int node, int distance, IntPtr velocity, IntPtr acceleration, IntPtr condition);",
                    "public static unsafe bool RelMove(int port, int node, int distance, double? velocity, double? acceleration, byte? condition)",
                    "velocity.HasValue ? (IntPtr)(&velocityValue) : IntPtr.Zero",
                    "internal static extern bool WriteSeekHome(int port, int node, byte number, byte condition, int @base);",
                    "internal static extern bool ExecuteQuorvCommand(int port, int node, string command, out IntPtr response);",
                    "internal static extern void GetThreadErrorInfo(out ErrorInfo info);",
                    "internal static extern bool GetLastCommandSent(int port, out CommandData data);",
                    "internal static extern void OnDataSend(QuorvDataEvent callback);",
                    "internal static extern void SetTraceCallback(QuorvTraceCallback callback, IntPtr context);",
                    "internal static extern void FreeBuffer(IntPtr block);",
                    "[DllImport(PosixLibrary, EntryPoint = \"RelMove\", CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Ansi, ExactSpelling = true)]",
                    "[DllImport(WindowsLibrary, EntryPoint = \"_RelMove@24\", CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Ansi, ExactSpelling = true)]",
                    "case LibraryFlavour.Windows32: return Windows32.ReadVelocity(port, node, out value);",
                    "case LibraryFlavour.Windows32: Windows32.FreeBuffer(block); return;",
                    "/// <summary>Reads VE &amp; &lt;co&gt;.</summary>",
                    "/// <summary>The error &amp; its texts.</summary> [StructLayout(LayoutKind.Sequential)] public struct ErrorInfo { /// <summary>the code</summary> public int Code; /// <summary>the command</summary> public IntPtr Command; }",
                    "public int Length; /// <summary>the bytes</summary> [MarshalAs(UnmanagedType.ByValArray, SizeConst = 16)] public byte[] Bytes; }",
                    "[UnmanagedFunctionPointer(CallingConvention.Winapi)] public delegate void QuorvDataEvent();",
                    "[UnmanagedFunctionPointer(CallingConvention.Winapi)] public delegate void QuorvTraceCallback(IntPtr context, int port, IntPtr bytes, int length);",
                };
                foreach (var e in expected) Assert.True(native.Contains(e), "NativeMethods.g.cs lacks: " + e);
                var expectedDrive = new[]
                {
                    "public double Velocity {",
                    "set { Check(NativeMethods.WriteVelocity(Port, Node, Values.Real(value, \"WriteVelocity\")), \"WriteVelocity\"); }",
                    "public byte AnalogDeadband { get {",
                    "public Indexed<double> HomingVelocity",
                    "NativeMethods.ReadHomingVelocity(Port, Node, index, out v0)",
                    "public int ImmediatePosition { get {",
                    "Moving = 1u << 4,",
                    "OverTemp = 1u << 3,",
                };
                foreach (var e in expectedDrive) Assert.True(drive.Contains(e), "Drive.g.cs lacks: " + e);
                var expectedErrors = new[]
                {
                    "internal const string LockTimeoutMessage = \"Waiting for \\\"the\\\" lock.\";",
                    "if (code == 1 && message == LockTimeoutMessage) return new LockTimeoutException(code, message, command, export); switch (code) {",
                    "case 1: return new DriveRejectedException(code, message, command, export);",
                    "case 10: return new LineException(code, message, command, export);",
                    "case 102: return new NoResponseException(code, message, command, export);",
                    "case 115: return new QuorvException(code, message, command, export); default: return new QuorvException(code, message, command, export);",
                };
                foreach (var e in expectedErrors) Assert.True(classes.Contains(e), "Errors.g.cs lacks: " + e);
                Assert.True(!drive.Contains("AnalogDeadband { get { byte v0; Check(NativeMethods.ReadAnalogDeadband(Port, Node, out v0), \"ReadAnalogDeadband\"); return v0; } set"), "a read-only row has no setter");
                Assert.True(features.Split('\n').Contains("-define:QUORV_HAS_SETTRACECALLBACK"), "feature define");
            }
            finally
            {
                Directory.Delete(dir, true);
            }
        }

        // Each change of the sample makes the generator stop with a message naming the place, and
        // write nothing.
        [Test]
        public static void RefusesDataItCannotMap()
        {
            var cases = new[]
            {
                new { From = "\"type\": \"double*\", \"role\": \"out\"", To = "\"type\": \"float*\", \"role\": \"out\"", Message = "function ReadVelocity: parameter value: type 'float*' with role 'out' has no .NET form" },
                new { From = "\"type\": \"char**\", \"role\": \"out_block\"", To = "\"type\": \"char**\", \"role\": \"out\"", Message = "parameter response: type 'char**' with role 'out'" },
                new { From = "\"result\": \"code\"", To = "\"result\": \"bool\"", Message = "function ReadHexFormat: returns 'int' with result 'bool'" },
                new { From = "\"name\": \"GetExecuteTimeOut\", \"returns\": \"int\", \"result\": \"value\",", To = "\"name\": \"GetExecuteTimeOut\", \"returns\": \"int\",", Message = "function GetExecuteTimeOut: 'result' missing" },
                new { From = "\"name\": \"IsMoving\"", To = "\"name\": \"IsInAlarmOverTemp\"", Message = "function IsInAlarmOverTemp: listed twice" },
                new { From = "\"write\": \"WriteVelocity\"", To = "\"write\": \"WriteVelocityX\"", Message = "parameter VE (ReadVelocity): no function 'WriteVelocityX'" },
                new { From = "\"kind\": \"byte\"", To = "\"kind\": \"word\"", Message = "parameter AD (ReadAnalogDeadband): unknown kind 'word'" },
                new { From = "\"mnemonic\": \"AD\", \"read\": \"ReadAnalogDeadband\"", To = "\"mnemonic\": \"AD\", \"read\": \"ReadImmediatePosition\"", Message = "ReadImmediatePosition does not read the kind 'byte'" },
                new { From = "\"bit\": 4, \"table\": \"status\"", To = "\"bit\": 4, \"table\": \"state\"", Message = "status bit IsMoving: unknown table 'state'" },
                new { From = "\"stdcall_bytes\": 4, \"doc\": \"The time-out.\"", To = "\"doc\": \"The time-out.\"", Message = "function GetExecuteTimeOut: 'stdcall_bytes' missing" },
                new { From = "\"immediate\": [", To = "\"immediate\": [,", Message = "line 54: unexpected character ','" },
                new { From = "\"type\": \"int\", \"array_length\": null, \"doc\": \"the code\"", To = "\"type\": \"float\", \"array_length\": null, \"doc\": \"the code\"", Message = "record ErrorInfo: field code: type 'float' has no .NET form" },
                new { From = "\"type\": \"char*\", \"array_length\": null", To = "\"type\": \"char*\", \"array_length\": 4", Message = "record ErrorInfo: field command: type 'char*'[4] has no .NET form" },
                new { From = "{\"name\": \"CommandData\", \"doc\"", To = "{\"name\": \"CommandRecord\", \"doc\"", Message = "function GetLastCommandSent: parameter data: type 'CommandData*' with role 'out' has no .NET form" },
                new { From = "\"name\": \"QuorvDataEvent\", \"returns\"", To = "\"name\": \"QuorvEvent\", \"returns\"", Message = "function OnDataSend: parameter callback: type 'QuorvDataEvent' with role 'callback' has no .NET form" },
                new { From = "{\"name\": \"bytes\", \"type\": \"const char*\"}", To = "{\"name\": \"bytes\", \"type\": \"char**\"}", Message = "callback type QuorvTraceCallback: parameter bytes: type 'char**' has no .NET form" },
                new { From = "\"class\": \"Line\"", To = "\"class\": \"Line Error\"", Message = "results 10: name 'CommPortError' or class 'Line Error' is not a name" },
                new { From = "\"code\": 1, \"name\": \"LockTimeout\"", To = "\"code\": 7, \"name\": \"LockTimeout\"", Message = "result text LockTimeout: code 7 has no result row" },
                new { From = "\"code\": 115,", To = "\"code\": 102,", Message = "result 102: listed twice" },
                new { From = " \"records\": [", To = " \"recorded\": [", Message = "top level: 'records' missing" },
            };
            string sample = Sample;
            foreach (var c in cases)
            {
                Assert.True(sample.Contains(c.From), "the sample has " + c.From);
                string errors, dir;
                int code = Run(sample.Replace(c.From, c.To), out errors, out dir);
                try
                {
                    Assert.Equal(1, code, c.To + ": exit code");
                    Assert.True(errors.Contains(c.Message), c.To + ": message '" + errors.Trim() + "' lacks '" + c.Message + "'");
                    Assert.True(!Directory.Exists(Path.Combine(dir, "out")), c.To + ": wrote files");
                }
                finally
                {
                    Directory.Delete(dir, true);
                }
            }
        }
    }
}
