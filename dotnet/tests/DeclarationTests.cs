// The generated declarations against the export lists kept in exports/ and the built library.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using Quorv.Interop;

namespace Quorv.Tests
{
    static class Declarations
    {
        static HashSet<string> List(string file)
        {
            string dir = Environment.GetEnvironmentVariable("QUORV_EXPORTS_DIR");
            return new HashSet<string>(File.ReadAllLines(Path.Combine(dir, file)).Select(l => l.Trim()).Where(l => l.Length > 0), StringComparer.Ordinal);
        }

        static List<MethodInfo> Externs(string flavour)
        {
            var type = typeof(NativeMethods).GetNestedType(flavour, BindingFlags.NonPublic);
            Assert.True(type != null, "no declarations for " + flavour);
            return type.GetMethods(BindingFlags.Static | BindingFlags.NonPublic | BindingFlags.Public)
                       .Where(m => m.GetCustomAttributes(typeof(DllImportAttribute), false).Length > 0).ToList();
        }

        static DllImportAttribute Import(MethodInfo m)
        {
            return (DllImportAttribute)m.GetCustomAttributes(typeof(DllImportAttribute), false)[0];
        }

        static string Diff(IEnumerable<string> expected, IEnumerable<string> actual)
        {
            var e = new HashSet<string>(expected);
            var a = new HashSet<string>(actual);
            return "missing: " + string.Join(" ", e.Except(a).OrderBy(x => x)) + "; extra: " + string.Join(" ", a.Except(e).OrderBy(x => x));
        }

        // Every name of the list declared once, nothing else, for the POSIX and 64-bit Windows
        // libraries, with the attributes the library's calling convention and texts need.
        [Test]
        public static void EveryExportDeclaredOnceNothingElse()
        {
            var expected = List("exports.txt");
            foreach (var flavour in new[] { "Posix", "Windows64", "Windows32" })
            {
                var externs = Externs(flavour);
                var names = externs.Select(m => m.Name).ToList();
                Assert.True(names.Count == names.Distinct().Count(), flavour + ": a name declared twice");
                Assert.True(expected.SetEquals(names), flavour + ": " + Diff(expected, names));
                foreach (var m in externs)
                {
                    var a = Import(m);
                    Assert.Equal(flavour == "Posix" ? "libquorv.so.1" : "QuorvLib", a.Value, m.Name + " library");
                    Assert.Equal(CallingConvention.Winapi, a.CallingConvention, m.Name + " convention");
                    Assert.Equal(CharSet.Ansi, a.CharSet, m.Name + " texts");
                    Assert.True(a.ExactSpelling, m.Name + " spelled exactly");
                    if (flavour != "Windows32") Assert.Equal(m.Name, a.EntryPoint, m.Name + " entry point");
                }
            }
        }

        // Argument bytes on i686: 8 per double, 4 for everything else.
        static int StackBytes(MethodInfo m)
        {
            return m.GetParameters().Sum(p => p.ParameterType == typeof(double) ? 8 : 4);
        }

        // On 32-bit Windows every export is called by its decorated name, which the list of that
        // DLL must have, with the byte count its parameters take.
        [Test]
        public static void Windows32CallsDecoratedNamesOfTheList()
        {
            var x86 = List("exports-windows-x86.txt");
            var missing = new List<string>();
            foreach (var m in Externs("Windows32"))
            {
                string expected = "_" + m.Name + "@" + StackBytes(m);
                Assert.Equal(expected, Import(m).EntryPoint, m.Name + " decorated entry point");
                if (!x86.Contains(expected)) missing.Add(expected);
            }
            Assert.True(missing.Count == 0, "not in exports-windows-x86.txt: " + string.Join(" ", missing));
        }

        // Each POSIX declaration binds to a symbol of the built libquorv.so.
        [Test]
        public static void EveryDeclarationBindsInTheLibrary()
        {
            var unbound = new List<string>();
            foreach (var m in Externs("Posix"))
            {
                try { Marshal.Prelink(m); }
                catch (EntryPointNotFoundException) { unbound.Add(m.Name); }
            }
            Assert.True(unbound.Count == 0, "not in the library: " + string.Join(" ", unbound));
        }

        // The public methods are exactly the declarations (same parameter types), plus the
        // nullable overloads of those that take optional pointers.
        [Test]
        public static void PublicMethodsFollowTheDeclarations()
        {
            var externs = Externs("Posix").ToDictionary(m => m.Name);
            var publics = typeof(NativeMethods).GetMethods(BindingFlags.Public | BindingFlags.Static).ToList();
            foreach (var e in externs.Values)
            {
                var types = e.GetParameters().Select(p => p.ParameterType).ToArray();
                var m = typeof(NativeMethods).GetMethod(e.Name, BindingFlags.Public | BindingFlags.Static, null, types, null);
                Assert.True(m != null, "no public " + e.Name + " with the declared parameters");
                Assert.Equal(e.ReturnType, m.ReturnType, e.Name + " result");
            }
            foreach (var m in publics)
            {
                Assert.True(externs.ContainsKey(m.Name), "public " + m.Name + " is not an export");
                var decl = externs[m.Name].GetParameters();
                var ps = m.GetParameters();
                Assert.Equal(decl.Length, ps.Length, m.Name + " arguments");
                for (int i = 0; i < ps.Length; i++)
                {
                    var t = ps[i].ParameterType;
                    bool same = t == decl[i].ParameterType;
                    bool nullable = decl[i].ParameterType == typeof(IntPtr) && t.IsGenericType && t.GetGenericTypeDefinition() == typeof(Nullable<>);
                    Assert.True(same || nullable, m.Name + " argument " + ps[i].Name + " is " + t.Name);
                }
            }
        }

        // Results that are plain 1/0 are bool; those that carry other codes or values stay int.
        [Test]
        public static void ResultTypes()
        {
            var cases = new[]
            {
                new { Name = "ReadHexFormat", Type = typeof(int) },        // 101 on a closed port
                new { Name = "WritePowerupBaudRate", Type = typeof(int) }, // 103 for a refused code
                new { Name = "GetExecuteTimeOut", Type = typeof(int) },
                new { Name = "GetSocketErrorCode", Type = typeof(int) },
                new { Name = "ReadVelocity", Type = typeof(bool) },
                new { Name = "Open", Type = typeof(bool) },
                new { Name = "GetThreadErrorInfo", Type = typeof(void) },
                new { Name = "FreeBuffer", Type = typeof(void) },
            };
            var externs = Externs("Posix").ToDictionary(m => m.Name);
            foreach (var c in cases) Assert.Equal(c.Type, externs[c.Name].ReturnType, c.Name);
        }

        // Nothing beyond the base class library.
        [Test]
        public static void AssemblyReferencesOnlyTheBaseClassLibrary()
        {
            var allowed = new HashSet<string> { "mscorlib", "System", "System.Core" };
            foreach (var r in typeof(Drive).Assembly.GetReferencedAssemblies())
                Assert.True(allowed.Contains(r.Name), "Quorv.dll references " + r.FullName);
        }
    }
}
