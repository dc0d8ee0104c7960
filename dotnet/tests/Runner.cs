// A small self-checking test runner: QuorvTests.exe GROUP [CASE...] runs the [Test] methods of
// the class GROUP (all, or those named) and exits 0 when every one passed, 1 otherwise.
// QuorvTests.exe --list prints GROUP.CASE for every test; --groups G... exits 1 unless G... are
// exactly the groups there are.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Reflection;

namespace Quorv.Tests
{
    [AttributeUsage(AttributeTargets.Method)]
    sealed class TestAttribute : Attribute { }

    sealed class AssertionException : Exception
    {
        public AssertionException(string message) : base(message) { }
    }

    static class Assert
    {
        public static void True(bool condition, string what)
        {
            if (!condition) throw new AssertionException(what);
        }

        public static void Equal<T>(T expected, T actual, string what)
        {
            if (!EqualityComparer<T>.Default.Equals(expected, actual))
                throw new AssertionException(string.Format("{0}: expected <{1}>, got <{2}>", what, expected, actual));
        }

        public static TException Throws<TException>(Action action, string what) where TException : Exception
        {
            try
            {
                action();
            }
            catch (TException e)
            {
                if (e.GetType() != typeof(TException))
                    throw new AssertionException(string.Format("{0}: expected {1}, got {2}: {3}", what, typeof(TException).Name, e.GetType().Name, e.Message));
                return e;
            }
            catch (Exception e)
            {
                throw new AssertionException(string.Format("{0}: expected {1}, got {2}: {3}", what, typeof(TException).Name, e.GetType().Name, e.Message));
            }
            throw new AssertionException(string.Format("{0}: expected {1}, nothing was thrown", what, typeof(TException).Name));
        }
    }

    static class Runner
    {
        static IEnumerable<MethodInfo> Tests(Type t)
        {
            return t.GetMethods(BindingFlags.Public | BindingFlags.Static).Where(m => m.GetCustomAttributes(typeof(TestAttribute), false).Length > 0);
        }

        static int Main(string[] args)
        {
            var groups = typeof(Runner).Assembly.GetTypes().Where(t => Tests(t).Any()).ToDictionary(t => t.Name);
            if (args.Length == 1 && args[0] == "--list")
            {
                foreach (var g in groups.Values.OrderBy(t => t.Name))
                    foreach (var m in Tests(g)) Console.WriteLine(g.Name + "." + m.Name);
                return 0;
            }
            if (args.Length >= 1 && args[0] == "--groups")
            {
                // The groups the build runs must be every group there is.
                var named = new HashSet<string>(args.Skip(1));
                var missing = groups.Keys.Where(g => !named.Contains(g)).OrderBy(g => g).ToList();
                var unknown = named.Where(g => !groups.ContainsKey(g)).OrderBy(g => g).ToList();
                if (missing.Count > 0) Console.WriteLine("groups not run by the build: " + string.Join(" ", missing));
                if (unknown.Count > 0) Console.WriteLine("groups the build names that do not exist: " + string.Join(" ", unknown));
                return missing.Count + unknown.Count == 0 ? 0 : 1;
            }
            Type group;
            if (args.Length < 1 || !groups.TryGetValue(args[0], out group))
            {
                Console.Error.WriteLine("usage: QuorvTests.exe --list | GROUP [CASE...]; groups: " + string.Join(" ", groups.Keys.OrderBy(k => k)));
                return 2;
            }
            var wanted = new HashSet<string>(args.Skip(1));
            var cases = Tests(group).Where(m => wanted.Count == 0 || wanted.Contains(m.Name)).ToList();
            if (cases.Count == 0 || (wanted.Count > 0 && cases.Count != wanted.Count))
            {
                Console.Error.WriteLine("unknown case in " + string.Join(" ", wanted));
                return 2;
            }
            int failed = 0;
            foreach (var m in cases)
            {
                var clock = Stopwatch.StartNew();
                try
                {
                    m.Invoke(null, null);
                    Console.WriteLine("[  OK  ] {0}.{1} ({2} ms)", group.Name, m.Name, clock.ElapsedMilliseconds);
                }
                catch (TargetInvocationException e)
                {
                    failed++;
                    var inner = e.InnerException;
                    Console.WriteLine("[ FAIL ] {0}.{1}: {2}", group.Name, m.Name, inner is AssertionException ? inner.Message : inner.ToString());
                    if (inner is AssertionException) Console.WriteLine(inner.StackTrace);
                }
            }
            Console.WriteLine("{0} of {1} passed", cases.Count - failed, cases.Count);
            return failed == 0 ? 0 : 1;
        }
    }
}
