// Library-wide events: the data events and, where the library has it, the traffic trace.
using System;
using System.Threading;
using Quorv.Interop;

namespace Quorv
{
    /// <summary>The bytes of one frame written to a port or collected from it.</summary>
    public sealed class TrafficEventArgs : EventArgs
    {
        /// <summary>The library's port number.</summary>
        public int Port { get; private set; }
        /// <summary>True for bytes written, false for bytes read.</summary>
        public bool Sent { get; private set; }
        /// <summary>The bytes as they went over the line (frame or reply, CR included).</summary>
        public byte[] Bytes { get; private set; }

        /// <summary>The bytes <paramref name="bytes"/> written to (<paramref name="sent"/>) or
        /// read from port <paramref name="port"/>.</summary>
        public TrafficEventArgs(int port, bool sent, byte[] bytes)
        {
            Port = port;
            Sent = sent;
            Bytes = bytes;
        }
    }

    /// <summary>Events and settings of the whole library (all ports). Handlers run synchronously
    /// on the thread of the transaction, while it holds the library lock (or its port's lock,
    /// with LineConcurrency). An exception thrown by a handler is
    /// not let into the native library: it is passed to HandlerFailed, if anyone listens, and
    /// otherwise dropped.</summary>
    public static class QuorvLibrary
    {
        static readonly object gate = new object();

        // The native library loaded from where a project has it before any declaration binds
        // (Interop/NativeLoader.cs): the runtime binds them when it compiles their first caller.
        static QuorvLibrary()
        {
            NativeLoader.Preload();
        }

#if QUORV_HAS_GETLIBRARYVERSION
        /// <summary>The version of the native library this process has loaded ("1.0.0": the
        /// QuorvLib release it was built from; the assembly carries the same version).</summary>
        public static string Version
        {
            get
            {
                IntPtr block;
                if (!NativeMethods.GetLibraryVersion(out block)) throw new InvalidOperationException("GetLibraryVersion failed");
                return Text.Take(block);
            }
        }
#endif

        // The delegates handed to the library live as long as the assembly: the library keeps only
        // their function pointers.
        static readonly QuorvDataEvent sendThunk = () => Raise(ref dataSent);
        static readonly QuorvDataEvent receiveThunk = () => Raise(ref dataReceived);
        static EventHandler dataSent, dataReceived;
#if QUORV_HAS_SETTRACECALLBACK
        static readonly QuorvTraceCallback traceThunk = OnTrace;
        static EventHandler<TrafficEventArgs> traffic;
#endif

        /// <summary>Raised after every frame written (while the send trigger is 1, as after loading).</summary>
        public static event EventHandler DataSent
        {
            add { Subscribe(ref dataSent, value, h => NativeMethods.OnDataSend(h ? sendThunk : null)); }
            remove { Unsubscribe(ref dataSent, value, h => NativeMethods.OnDataSend(h ? sendThunk : null)); }
        }

        /// <summary>Raised once per transaction that collected a non-empty reply (trigger 1).</summary>
        public static event EventHandler DataReceived
        {
            add { Subscribe(ref dataReceived, value, h => NativeMethods.OnDataReceive(h ? receiveThunk : null)); }
            remove { Unsubscribe(ref dataReceived, value, h => NativeMethods.OnDataReceive(h ? receiveThunk : null)); }
        }

#if QUORV_HAS_SETTRACECALLBACK
        /// <summary>The traffic trace: every frame written and the bytes of every reply collected
        /// (also a failed, partial or timed-out one), on every port.</summary>
        public static event EventHandler<TrafficEventArgs> Traffic
        {
            add { Subscribe(ref traffic, value, h => NativeMethods.SetTraceCallback(h ? traceThunk : null, IntPtr.Zero)); }
            remove { Unsubscribe(ref traffic, value, h => NativeMethods.SetTraceCallback(h ? traceThunk : null, IntPtr.Zero)); }
        }

        static void OnTrace(IntPtr context, int port, int direction, IntPtr bytes, int length)
        {
            try
            {
                var handlers = Volatile.Read(ref traffic);
                if (handlers == null) return;
                var copy = new byte[Math.Max(length, 0)];
                if (copy.Length > 0) System.Runtime.InteropServices.Marshal.Copy(bytes, copy, 0, copy.Length);
                handlers(null, new TrafficEventArgs(port, direction == 0, copy));
            }
            catch (Exception e)
            {
                Failed(e);
            }
        }
#endif

#if QUORV_HAS_SETLINECONCURRENCY
        static int lineConcurrency;

        /// <summary>Line concurrency (SetLineConcurrency). False, as the library starts: one
        /// transaction runs at a time on all lines together. True: a transaction holds only its
        /// own port's lock, so threads (or the Task calls of different lines) exchange with their
        /// drives at the same time; one line's transactions stay one at a time. Then the event
        /// handlers of different lines may run at the same time on different threads, and the
        /// library-wide last error may be another thread's (the exceptions are always the
        /// caller's own). Takes effect for transactions that start afterwards.</summary>
        public static bool LineConcurrency
        {
            get { return Volatile.Read(ref lineConcurrency) != 0; }
            set
            {
                NativeMethods.SetLineConcurrency(value ? 1 : 0);
                Volatile.Write(ref lineConcurrency, value ? 1 : 0);
            }
        }
#endif

        /// <summary>Receives the exceptions that event handlers throw.</summary>
        public static event Action<Exception> HandlerFailed;

        static void Subscribe<T>(ref T field, T value, Action<bool> install) where T : class
        {
            if (value == null) return;
            lock (gate)
            {
                bool first = field == null;
                field = (T)(object)Delegate.Combine((Delegate)(object)field, (Delegate)(object)value);
                if (first) install(true);
            }
        }

        static void Unsubscribe<T>(ref T field, T value, Action<bool> install) where T : class
        {
            if (value == null) return;
            lock (gate)
            {
                if (field == null) return;
                field = (T)(object)Delegate.Remove((Delegate)(object)field, (Delegate)(object)value);
                if (field == null) install(false);
            }
        }

        static void Raise(ref EventHandler field)
        {
            try
            {
                var handlers = Volatile.Read(ref field);
                if (handlers != null) handlers(null, EventArgs.Empty);
            }
            catch (Exception e)
            {
                Failed(e);
            }
        }

        static void Failed(Exception e)
        {
            try
            {
                var h = HandlerFailed;
                if (h != null) h(e);
            }
            catch (Exception)
            {
                // Nothing raised may leave into the native library.
            }
        }
    }
}
