// The project's drive simulator (quorv-sim, path in QUORV_SIM) on a pty, for one test.
using System;
using System.Diagnostics;
using System.IO;
using System.Linq;

namespace Quorv.Tests
{
    sealed class Simulator : IDisposable
    {
        readonly Process process;

        /// <summary>The pty the simulated line serves.</summary>
        public string Path { get; private set; }

        public static string Program
        {
            get
            {
                string p = Environment.GetEnvironmentVariable("QUORV_SIM");
                if (string.IsNullOrEmpty(p) || !File.Exists(p)) throw new InvalidOperationException("QUORV_SIM does not name quorv-sim");
                return p;
            }
        }

        // quorv-sim --stdin-control ARGS: it serves until its stdin closes, so it also ends with
        // the test process.
        public Simulator(params string[] args)
        {
            var info = new ProcessStartInfo(Program, "--stdin-control " + string.Join(" ", args.Select(a => "\"" + a.Replace("\"", "\\\"") + "\"")))
            {
                UseShellExecute = false,
                RedirectStandardInput = true,
                RedirectStandardOutput = true,
            };
            process = Process.Start(info);
            Path = process.StandardOutput.ReadLine();
            if (string.IsNullOrEmpty(Path)) throw new InvalidOperationException("quorv-sim " + string.Join(" ", args) + " did not start");
        }

        public void Dispose()
        {
            try
            {
                process.StandardInput.Close();
                if (!process.WaitForExit(5000)) process.Kill();
            }
            finally
            {
                process.Dispose();
            }
        }
    }
}
