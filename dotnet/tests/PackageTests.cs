// The NuGet package the build lays out.
using System;
using System.IO;
using System.IO.Compression;
using System.Linq;
using System.Xml.Linq;

namespace Quorv.Tests
{
    static class Package
    {
        [Test]
        public static void LayoutAndContents()
        {
            string path = Environment.GetEnvironmentVariable("QUORV_NUPKG");
            using (var zip = ZipFile.OpenRead(path))
            {
                var names = zip.Entries.Select(e => e.FullName).ToList();
                foreach (var wanted in new[] { "Quorv.nuspec", "[Content_Types].xml", "_rels/.rels", "lib/netstandard2.0/Quorv.dll", "lib/netstandard2.0/Quorv.xml", "runtimes/linux-x64/native/libquorv.so" })
                    Assert.True(names.Contains(wanted), path + " lacks " + wanted);
                foreach (var n in names.Where(n => n.StartsWith("runtimes/", StringComparison.Ordinal) && !n.EndsWith("/", StringComparison.Ordinal)))
                {
                    var parts = n.Split('/');
                    Assert.True(parts.Length == 4 && parts[2] == "native" && new[] { "linux-x64", "win-x86", "win-x64" }.Contains(parts[1])
                                && parts[3] == (parts[1] == "linux-x64" ? "libquorv.so" : "QuorvLib.dll"), "misplaced " + n);
                }

                var packed = Read(zip.GetEntry("lib/netstandard2.0/Quorv.dll"));
                Assert.True(packed.SequenceEqual(File.ReadAllBytes(typeof(Drive).Assembly.Location)), "the packed Quorv.dll is the built one");

                XNamespace ns = "http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd";
                var meta = XDocument.Load(zip.GetEntry("Quorv.nuspec").Open()).Root.Element(ns + "metadata");
                Assert.Equal("Quorv", (string)meta.Element(ns + "id"), "id");
                Assert.Equal(Environment.GetEnvironmentVariable("QUORV_VERSION"), (string)meta.Element(ns + "version"), "version");
            }
        }

        [Test]
        public static void OneVersionInAssemblyAndLibrary()
        {
            string version = Environment.GetEnvironmentVariable("QUORV_VERSION");
            var assembly = typeof(Drive).Assembly;
            Assert.Equal(new Version(version + ".0"), assembly.GetName().Version, "assembly version");
            var informational = (System.Reflection.AssemblyInformationalVersionAttribute)Attribute.GetCustomAttribute(
                assembly, typeof(System.Reflection.AssemblyInformationalVersionAttribute));
            Assert.Equal(version, informational.InformationalVersion, "informational version");
#if QUORV_HAS_GETLIBRARYVERSION
            Assert.Equal(version, QuorvLibrary.Version, "the native library's version");
#else
            Assert.True(false, "this library has no GetLibraryVersion");
#endif
        }

        static byte[] Read(ZipArchiveEntry entry)
        {
            using (var s = entry.Open())
            using (var m = new MemoryStream())
            {
                s.CopyTo(m);
                return m.ToArray();
            }
        }
    }
}
