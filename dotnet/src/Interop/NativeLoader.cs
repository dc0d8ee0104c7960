// Finding the native library before the first call binds it.
//
// The runtime looks for a P/Invoke library beside the calling assembly and then through the
// system's loader (Mono on Linux: the dynamic loader, with LD_LIBRARY_PATH and ld.so.cache).
// NativeLoader first loads the library by its full path from the places a project of the NuGet
// package has it: $QUORV_LIBRARY, beside Quorv.dll, the runtimes/<rid>/native folder beside
// Quorv.dll and the package's own runtimes folder (lib/netstandard2.0/../../runtimes). The
// declarations then bind to the library already in the process: on Linux they name it by its
// SONAME (libquorv.so.1), which the dynamic loader matches against the loaded library whatever
// its file is called; on Windows the module of the same name is the loaded one. When nothing
// is found, QuorvLibraryNotFoundException replaces the runtime's bare DllNotFoundException,
// naming every place looked at and what to set.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;

namespace Quorv
{
    /// <summary>The native library (libquorv.so, QuorvLib.dll) could not be loaded. The message
    /// names every place looked at and what to set: QUORV_LIBRARY to the library's path, or the
    /// library put beside Quorv.dll (which the package's build/Quorv.targets does).</summary>
    public sealed class QuorvLibraryNotFoundException : DllNotFoundException
    {
        /// <summary>The places looked at, in order, each with what was found there.</summary>
        public IList<string> Looked { get; private set; }

        /// <summary>The failure with its message, the places looked at and the runtime's own
        /// exception.</summary>
        public QuorvLibraryNotFoundException(string message, IList<string> looked, Exception inner)
            : base(message, inner)
        {
            Looked = looked;
        }
    }
}

namespace Quorv.Interop
{
    static class NativeLoader
    {
        const int RtldNow = 2, RtldGlobal = 0x100;

        [DllImport("libdl.so.2", EntryPoint = "dlopen")]
        static extern IntPtr DlOpen(string path, int mode);
        [DllImport("libdl.so.2", EntryPoint = "dlerror")]
        static extern IntPtr DlError();
        [DllImport("kernel32", EntryPoint = "LoadLibraryW", CharSet = CharSet.Unicode, SetLastError = true)]
        static extern IntPtr LoadLibrary(string path);

        static readonly object gate = new object();
        static List<string> looked;

        static bool Windows
        {
            get { return NativeMethods.Flavour != LibraryFlavour.Posix; }
        }

        /// <summary>The file name of the library on this platform.</summary>
        internal static string FileName
        {
            get { return Windows ? "QuorvLib.dll" : "libquorv.so"; }
        }

        static string Rid
        {
            get
            {
                if (!Windows) return "linux-x64";
                return NativeMethods.Flavour == LibraryFlavour.Windows32 ? "win-x86" : "win-x64";
            }
        }

        static List<string> Candidates()
        {
            var found = new List<string>();
            string own = Environment.GetEnvironmentVariable("QUORV_LIBRARY");
            if (!string.IsNullOrEmpty(own))
            {
                found.Add(own);
                return found;
            }
            string here = null;
            try
            {
                here = Path.GetDirectoryName(typeof(NativeLoader).Assembly.Location);
            }
            catch (Exception)
            {
                // An assembly loaded from bytes has no location: only the system's search is left.
            }
            if (string.IsNullOrEmpty(here)) return found;
            found.Add(Path.Combine(here, FileName));
            if (!Windows) found.Add(Path.Combine(here, NativeMethods.PosixLibrary));
            found.Add(Path.Combine(here, "runtimes", Rid, "native", FileName));
            found.Add(Path.GetFullPath(Path.Combine(here, "..", "..", "runtimes", Rid, "native", FileName)));
            return found;
        }

        /// <summary>Loads the library from the first place of Candidates that has it, once; the
        /// places looked at are kept for the message of a failure. Throws nothing.</summary>
        internal static void Preload()
        {
            lock (gate)
            {
                if (looked != null) return;
                looked = new List<string>();
                try
                {
                    bool own = !string.IsNullOrEmpty(Environment.GetEnvironmentVariable("QUORV_LIBRARY"));
                    foreach (string path in Candidates())
                    {
                        string what = own ? "QUORV_LIBRARY=" + path : path;
                        if (!File.Exists(path))
                        {
                            looked.Add(what + " (no such file)");
                            continue;
                        }
                        string error = Load(path);
                        if (error == null)
                        {
                            looked.Add(what + " (loaded)");
                            return;
                        }
                        looked.Add(what + " (" + error + ")");
                    }
                    if (!own) looked.Add("QUORV_LIBRARY (not set)");
                }
                catch (Exception e)
                {
                    looked.Add("(the search stopped: " + e.Message + ")");
                }
            }
        }

        static string Load(string path)
        {
            if (Windows)
            {
                if (LoadLibrary(path) != IntPtr.Zero) return null;
                return "LoadLibrary failed with error " + Marshal.GetLastWin32Error();
            }
            if (DlOpen(path, RtldNow | RtldGlobal) != IntPtr.Zero) return null;
            IntPtr text = DlError();
            return text == IntPtr.Zero ? "dlopen failed" : Marshal.PtrToStringAnsi(text);
        }

        /// <summary>The exception for the runtime's failure to bind the library: what was looked
        /// at, and what to set.</summary>
        internal static Exception NotFound(DllNotFoundException e)
        {
            Preload();
            var places = new List<string>();
            lock (gate) places.AddRange(looked);
            string system = Windows
                ? "then Windows' search for QuorvLib.dll (the program's folder, the system folders, PATH)"
                : "then the dynamic loader's search for " + NativeMethods.PosixLibrary + " (LD_LIBRARY_PATH=" +
                      (Environment.GetEnvironmentVariable("LD_LIBRARY_PATH") ?? "") + ", /etc/ld.so.cache)";
            places.Add(system + ": " + e.Message);
            string message = "QuorvLib's native library " + FileName + " was not found. Looked at: " +
                             string.Join("; ", places) + ". Put " + FileName + " beside Quorv.dll (a project " +
                             "that imports the package's build/Quorv.targets has it copied there), or set " +
                             "QUORV_LIBRARY to the library's path" +
                             (Windows ? "." : ", or LD_LIBRARY_PATH to its folder.");
            return new QuorvLibraryNotFoundException(message, places, e);
        }
    }
}
