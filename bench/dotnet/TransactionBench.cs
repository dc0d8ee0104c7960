// What the assembly adds to a transaction: Drive.Velocity (property, error check, exception
// machinery in place) against the bare generated NativeMethods.ReadVelocity, on one simulated
// line. Interleaved short blocks; prints the median of the pairwise ratios (drifts of a shared
// machine cancel out) and the median time per call of each.
//
//   mono QuorvBench.exe QUORV_SIM_PATH [BLOCKS] [CALLS_PER_BLOCK]
using System;
using System.Diagnostics;
using System.Globalization;
using System.Linq;
using Quorv;
using Quorv.Interop;

static class TransactionBench
{
    static int Main(string[] args)
    {
        if (args.Length < 1)
        {
            Console.Error.WriteLine("usage: QuorvBench.exe QUORV_SIM [BLOCKS] [CALLS_PER_BLOCK]");
            return 2;
        }
        int blocks = args.Length > 1 ? int.Parse(args[1], CultureInfo.InvariantCulture) : 40;
        int calls = args.Length > 2 ? int.Parse(args[2], CultureInfo.InvariantCulture) : 50;
        var sim = Process.Start(new ProcessStartInfo(args[0], "--stdin-control") { UseShellExecute = false, RedirectStandardInput = true, RedirectStandardOutput = true });
        try
        {
            string path = sim.StandardOutput.ReadLine();
            using (var line = new QuorvLine(path, timeoutMs: 200))
            {
                var drive = line.Drive();
                drive.Velocity = 2.5;
                Func<double> wrapped = () =>
                {
                    var clock = Stopwatch.StartNew();
                    double sum = 0;
                    for (int i = 0; i < calls; i++) sum += drive.Velocity;
                    GC.KeepAlive(sum);
                    return clock.Elapsed.TotalMilliseconds * 1000 / calls;
                };
                Func<double> bare = () =>
                {
                    var clock = Stopwatch.StartNew();
                    for (int i = 0; i < calls; i++)
                    {
                        double v;
                        if (!NativeMethods.ReadVelocity(line.Port, 0, out v)) throw new InvalidOperationException("ReadVelocity failed");
                    }
                    return clock.Elapsed.TotalMilliseconds * 1000 / calls;
                };
                wrapped();
                bare();
                var w = new double[blocks];
                var b = new double[blocks];
                for (int i = 0; i < blocks; i++)
                {
                    // Alternate which goes first.
                    if (i % 2 == 0) { w[i] = wrapped(); b[i] = bare(); }
                    else { b[i] = bare(); w[i] = wrapped(); }
                }
                var ratios = w.Zip(b, (x, y) => x / y).ToArray();
                Console.WriteLine(string.Format(CultureInfo.InvariantCulture,
                    "Drive.Velocity {0:F1} us, NativeMethods.ReadVelocity {1:F1} us per transaction; ratio (median of {2} blocks of {3}) {4:F3}",
                    Median(w), Median(b), blocks, calls, Median(ratios)));
            }
            return 0;
        }
        finally
        {
            sim.StandardInput.Close();
            if (!sim.WaitForExit(5000)) sim.Kill();
        }
    }

    static double Median(double[] values)
    {
        var s = values.OrderBy(v => v).ToArray();
        return s.Length % 2 == 1 ? s[s.Length / 2] : (s[s.Length / 2 - 1] + s[s.Length / 2]) / 2;
    }
}
