// The project's drive simulator (quorv-sim, path in QUORV_SIM) on a pty, for one test.
using System;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Text.RegularExpressions;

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

        /// <summary>The frames the simulated line has received so far, each as it came (address
        /// character, command text, checksum trailer, CR), one character per byte.</summary>
        public string[] ReceivedFrames()
        {
            process.StandardInput.WriteLine("frames");
            process.StandardInput.Flush();
            string head = process.StandardOutput.ReadLine() ?? "";
            if (!head.StartsWith("frames ", StringComparison.Ordinal)) throw new InvalidOperationException("quorv-sim did not answer 'frames': " + head);
            var frames = new string[int.Parse(head.Substring(7), System.Globalization.CultureInfo.InvariantCulture)];
            for (int i = 0; i < frames.Length; i++)
                frames[i] = Regex.Replace(process.StandardOutput.ReadLine(), @"\\x([0-9A-F]{2})", m => ((char)Convert.ToInt32(m.Groups[1].Value, 16)).ToString());
            return frames;
        }

        /// <summary>One control line ("fault RULE", "power-cycle NODE"); it acts shortly after,
        /// and before the answer to any later "frames".</summary>
        public void Control(string line)
        {
            process.StandardInput.WriteLine(line);
            process.StandardInput.Flush();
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
