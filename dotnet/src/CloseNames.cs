// Close matches for a name that no row of the tables has, counted as quorvctl counts them: the
// edit distance with transpositions, ignoring case, within a bound that grows with the length
// of the name; then the names that contain it (from three characters on).
using System;
using System.Collections.Generic;
using System.Linq;

namespace Quorv
{
    static class CloseNames
    {
        internal static int Distance(string a, string b)
        {
            a = a.ToLowerInvariant();
            b = b.ToLowerInvariant();
            var before = new int[b.Length + 1];
            var previous = new int[b.Length + 1];
            var current = new int[b.Length + 1];
            for (int j = 0; j <= b.Length; j++) previous[j] = j;
            for (int i = 1; i <= a.Length; i++)
            {
                current[0] = i;
                for (int j = 1; j <= b.Length; j++)
                {
                    int cost = a[i - 1] == b[j - 1] ? 0 : 1;
                    current[j] = Math.Min(Math.Min(previous[j] + 1, current[j - 1] + 1), previous[j - 1] + cost);
                    if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                        current[j] = Math.Min(current[j], before[j - 2] + 1);
                }
                var oldest = before;
                before = previous;
                previous = current;
                current = oldest;
            }
            return previous[b.Length];
        }

        internal static List<string> Matches(string word, IEnumerable<string> candidates, int limit)
        {
            int allowed = Math.Max(1, word.Length / 3);
            string lower = word.ToLowerInvariant();
            var scored = new List<Tuple<int, int, int, int, string>>();
            int order = 0;
            foreach (var candidate in candidates)
            {
                int distance = Distance(word, candidate);
                if (distance > allowed)
                {
                    if (word.Length < 3 || candidate.ToLowerInvariant().IndexOf(lower, StringComparison.Ordinal) < 0)
                    {
                        order++;
                        continue;
                    }
                    distance = allowed + 1;
                }
                int prefix = candidate.StartsWith(word, StringComparison.OrdinalIgnoreCase) ? 0 : 1;
                scored.Add(Tuple.Create(distance, prefix, Math.Abs(candidate.Length - word.Length), order++, candidate));
            }
            return scored.OrderBy(s => s.Item1).ThenBy(s => s.Item2).ThenBy(s => s.Item3).ThenBy(s => s.Item4)
                         .Select(s => s.Item5).Distinct().Take(limit).ToList();
        }

        // "; did you mean VE (Velocity), ...?" over the parameters and immediate readings, or "".
        internal static string DidYouMean(string name, IEnumerable<ParameterInfo> parameters, IEnumerable<ImmediateInfo> readings)
        {
            var named = new List<KeyValuePair<string, string>>();
            foreach (var p in parameters)
            {
                string shown = p.ToString();
                named.Add(new KeyValuePair<string, string>(p.Kind == ValueKind.Omni ? p.Mnemonic + "/omni" : p.Mnemonic, shown));
                named.Add(new KeyValuePair<string, string>(p.Name, shown));
                named.Add(new KeyValuePair<string, string>(p.ReadExport, shown));
                if (p.WriteExport != null) named.Add(new KeyValuePair<string, string>(p.WriteExport, shown));
            }
            foreach (var r in readings)
            {
                string shown = r.ToString();
                named.Add(new KeyValuePair<string, string>(r.Command, shown));
                named.Add(new KeyValuePair<string, string>(r.Name, shown));
                named.Add(new KeyValuePair<string, string>(r.ReadExport, shown));
            }
            var shownRows = new List<string>();
            foreach (var match in Matches(name, named.Select(n => n.Key), 24))
            {
                foreach (var n in named)
                {
                    if (n.Key == match && !shownRows.Contains(n.Value) && shownRows.Count < 6) shownRows.Add(n.Value);
                }
            }
            return shownRows.Count == 0 ? "" : "; did you mean " + string.Join(", ", shownRows) + "?";
        }
    }
}
