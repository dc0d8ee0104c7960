// One open serial line of drives.
using System;
using System.Collections.Generic;
using System.Threading;
using Quorv.Interop;

namespace Quorv
{
    /// <summary>An open serial line: a COM port of the library bound to a device, closed by
    /// Dispose. Drives on it are reached through Drive(node).</summary>
    /// <remarks>A line turns strict addressing on after Open (see StrictAddressing), so that a
    /// late reply of one node is never taken as another node's.</remarks>
    public sealed partial class QuorvLine : IDisposable
    {
        // The native library loaded from where a project has it before any declaration binds
        // (Interop/NativeLoader.cs).
        static QuorvLine()
        {
            NativeLoader.Preload();
        }

        static readonly object portsLock = new object();
        static readonly HashSet<int> portsTaken = new HashSet<int>();

        readonly bool boundPath;
        int disposed;  // 1 once Dispose has begun

        /// <summary>The library's port number of the line.</summary>
        public int Port { get; private set; }
        /// <summary>The device path (null when the line was opened by COM number).</summary>
        public string Device { get; private set; }
        /// <summary>The baud rate the line was opened with.</summary>
        public int BaudRate { get; private set; }

        /// <summary>Opens the device (a tty, a pty, /dev/ttyUSB0, \\.\COM12) under a port number
        /// that no line of this process uses and that the library has not open, counted down
        /// from 255 so that low COM numbers stay free for the host, with strict addressing on
        /// (see StrictAddressing); timeoutMs sets the execute time-out.</summary>
        /// <exception cref="PortOpenException">The device is missing, busy or refuses the rate.</exception>
        public QuorvLine(string device, int baudRate = 9600, int? timeoutMs = null)
        {
            Text.Check(device, "device");
            if (device.Length == 0) throw new ArgumentException("empty device path", "device");
            Device = device;
            BaudRate = baudRate;
            Port = TakePort(0);
            boundPath = true;
            NativeMethods.SetPortDevicePath(Port, device);
            OpenOrThrow(timeoutMs);
        }

        /// <summary>Opens COM comPort (on Linux /dev/ttyS(n-1) unless SetPortDevicePath bound it
        /// elsewhere), as a device path is opened.</summary>
        public QuorvLine(int comPort, int baudRate = 9600, int? timeoutMs = null)
        {
            if (comPort < 1 || comPort > 255) throw new ArgumentOutOfRangeException("comPort", comPort, "1 to 255");
            BaudRate = baudRate;
            Port = TakePort(comPort);
            OpenOrThrow(timeoutMs);
        }

        static int TakePort(int wanted)
        {
            lock (portsLock)
            {
                if (wanted != 0)
                {
                    if (!portsTaken.Add(wanted)) throw new InvalidOperationException("COM" + wanted + " is already a line of this process");
                    return wanted;
                }
                for (int p = 255; p >= 1; p--)
                {
                    if (portsTaken.Contains(p) || NativeMethods.IsOpen(p) != 0) continue;
                    portsTaken.Add(p);
                    return p;
                }
            }
            throw new InvalidOperationException("no free port number");
        }

        void OpenOrThrow(int? timeoutMs)
        {
            if (!NativeMethods.Open(Port, BaudRate))
            {
                var e = QuorvException.FromThread("Open", 0, Device);
                var open = e as PortOpenException;
                if (open != null) e = OpenFailure(open);
                Release();
                throw e;
            }
            try
            {
#if QUORV_HAS_SETSTRICTADDRESSING
                StrictAddressing = true;
#endif
                if (timeoutMs.HasValue) TimeoutMs = timeoutMs.Value;
            }
            catch
            {
                // The constructor fails: the port goes with it.
                NativeMethods.Close(Port);
                Release();
                throw;
            }
        }

        // The device and the system's reason of the last failed Open on this thread, where the
        // library reports them.
        PortOpenException OpenFailure(PortOpenException e)
        {
#if QUORV_HAS_GETOPENFAILURE
            IntPtr device, reason;
            NativeMethods.GetOpenFailure(out device, out reason);
            return e.WithReason(Text.Take(device), Text.Take(reason));
#else
            return e;
#endif
        }

        void Release()
        {
            if (boundPath) NativeMethods.SetPortDevicePath(Port, null);
            lock (portsLock) portsTaken.Remove(Port);
        }

        internal void ThrowIfDisposed()
        {
            if (Volatile.Read(ref disposed) != 0) throw new ObjectDisposedException("QuorvLine", "the line is closed");
        }

        /// <summary>Milliseconds a transaction waits for a complete reply (50 after opening).</summary>
        public int TimeoutMs
        {
            get { ThrowIfDisposed(); return NativeMethods.GetExecuteTimeOut(Port); }
            set
            {
                ThrowIfDisposed();
                if (value < 0) throw new ArgumentOutOfRangeException("value", value, "a time-out is not negative");
                if (!NativeMethods.SetExecuteTimeOut(Port, value)) throw QuorvException.FromThread("SetExecuteTimeOut");
            }
        }

#if QUORV_HAS_SETSTRICTADDRESSING
        volatile bool strictAddressing;

        /// <summary>Strict addressing (SetStrictAddressing), true from the open on: a call to node 1
        /// to 32 takes only a reply that begins with that node's own address character. On a
        /// multi-drop line a drive that answers after the time-out would otherwise have its late
        /// reply taken as the reply of the next call to another node: node 2's velocity returned as
        /// node 1's. Set it false (<c>new QuorvLine(path) { StrictAddressing = false }</c>) for
        /// drives that answer without their address character; that is the library's own default,
        /// which a port opened by NativeMethods.Open keeps. Reads what the line last set.</summary>
        public bool StrictAddressing
        {
            get { ThrowIfDisposed(); return strictAddressing; }
            set
            {
                ThrowIfDisposed();
                if (!NativeMethods.SetStrictAddressing(Port, value ? 1 : 0)) throw QuorvException.FromThread("SetStrictAddressing");
                strictAddressing = value;
            }
        }
#endif

        /// <summary>The drive at node (1 to 32 on a multi-drop line; 0 sends without address).</summary>
        public Drive Drive(int node = 0)
        {
            ThrowIfDisposed();
            if (node < 0 || node > 255) throw new ArgumentOutOfRangeException("node", node, "0 to 255");
            return new Drive(this, node);
        }

        /// <summary>The nodes 1 to 32 that answer (ReadModelNumber), in order. A node that does
        /// not answer costs the execute time-out: set a short one (timeoutMs) for the scan. On a
        /// line disposed meanwhile, ObjectDisposedException.</summary>
        public IList<int> Scan()
        {
            var found = new List<int>();
            for (int node = 1; node <= 32; ++node)
            {
                ThrowIfDisposed();
                byte model;
                if (NativeMethods.ReadModelNumber(Port, node, out model)) found.Add(node);
            }
            ThrowIfDisposed();
            return found;
        }

        /// <summary>Sends one command and returns the drive's reply text.</summary>
        public string Execute(string command, int node = 0)
        {
            ThrowIfDisposed();
            CheckCommand(command, "ExecuteQuorvCommand");
            IntPtr reply;
            bool ok = NativeMethods.ExecuteQuorvCommand(Port, node, command, out reply);
            // The error record first: every other export starts by clearing it, FreeBuffer too.
            var error = ok ? null : QuorvException.FromThread("ExecuteQuorvCommand");
            string text = Text.Take(reply);
            if (error != null) throw error;
            return text;
        }

        /// <summary>Sends one command with its checksum and reads no reply.</summary>
        public void Send(string command, int node = 0)
        {
            ThrowIfDisposed();
            CheckCommand(command, "SendQuorvCommand");
            if (!NativeMethods.SendQuorvCommand(Port, node, command)) throw QuorvException.FromThread("SendQuorvCommand");
        }

        // A command text: not null (ArgumentNullException), characters the line carries
        // (ArgumentException), not empty (the class of the library's own refusal of an empty text,
        // 105, which SendQuorvCommand records; ExecuteQuorvCommand would wait out the time-out).
        static void CheckCommand(string command, string export)
        {
            Text.Check(command, "command");
            if (command.Length == 0) throw QuorvException.Create(105, QuorvException.MessageOf(105), "", export);
        }

        /// <summary>The port's node-ID mapping: the address characters of nodes 1, 2, ...
        /// (1 to 32 distinct characters of "123456789:;&lt;=&gt;?@!\"#$%&amp;'()*+,-./0").</summary>
        /// <exception cref="NodeAddressException">The mapping is refused (114).</exception>
        public string NodeMapping
        {
            get
            {
                ThrowIfDisposed();
                IntPtr block;
                NativeMethods.GetAllNodeIDMapping(Port, out block);
                return Text.Take(block);
            }
            set
            {
                ThrowIfDisposed();
                Text.Check(value, "value");
                if (!NativeMethods.SetAllNodeIDMapping(Port, value)) throw QuorvException.FromThread("SetAllNodeIDMapping");
            }
        }

        /// <summary>The bytes last written to the line.</summary>
        public byte[] LastSent { get { return Last(true); } }
        /// <summary>The bytes read for the line's last transaction.</summary>
        public byte[] LastReceived { get { return Last(false); } }

        byte[] Last(bool sent)
        {
            ThrowIfDisposed();
            CommandData data;
            bool ok = sent ? NativeMethods.GetLastCommandSent(Port, out data) : NativeMethods.GetLastCommandReceived(Port, out data);
            if (!ok) throw new PortNotOpenException(101, "Port is not open.", "", sent ? "GetLastCommandSent" : "GetLastCommandReceived");
            var bytes = new byte[Math.Min(Math.Max(data.Length, 0), data.Bytes.Length)];
            Array.Copy(data.Bytes, bytes, bytes.Length);
            return bytes;
        }

        /// <summary>Closes the port; waits for a transaction that runs on it. The line owns its
        /// port number until then only: afterwards every member throws ObjectDisposedException
        /// without reaching the library, and a second Dispose (also on another thread, also after
        /// another line has opened the same number) does nothing.</summary>
        public void Dispose()
        {
            if (Interlocked.Exchange(ref disposed, 1) != 0) return;
            StopWorker();
            NativeMethods.Close(Port);
            Release();
        }
    }
}
