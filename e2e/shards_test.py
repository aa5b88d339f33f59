"""Tests of how the suite splits its scenarios into shards, on the registered scenarios."""

import unittest

import catalog
import shards


def registered():
    return list(catalog.load())


class Split(unittest.TestCase):
    def test_every_scenario_once_in_registry_order(self):
        chosen = registered()
        for n in (1, 2, 3, 4, len(chosen), len(chosen) + 5):
            parts = shards.split(chosen, n)
            self.assertEqual(len(parts), min(n, len(chosen)))
            self.assertTrue(all(parts), "an empty shard")
            self.assertEqual(sorted(chosen.index(c) for shard in parts for c in shard), list(range(len(chosen))))
            for shard in parts:
                where = [chosen.index(c) for c in shard]
                self.assertEqual(where, sorted(where), "a shard out of registry order")

    def test_balanced(self):
        # Longest first, each to the shard with the least: no shard exceeds another by more
        # than the longest scenario.
        chosen = registered()
        longest = max(shards.expected_seconds(n) for n, _ in chosen)
        for n in (2, 3, 4):
            loads = [sum(shards.expected_seconds(name) for name, _ in shard)
                     for shard in shards.split(chosen, n)]
            self.assertLessEqual(max(loads) - min(loads), longest, loads)

    def test_expected_times_name_registered_scenarios(self):
        # A renamed scenario would fall out of the table and count as short.
        names = [n for n, _ in registered()]
        for start, _ in shards.EXPECTED_SECONDS:
            self.assertTrue(any(n.startswith(start) for n in names), "no scenario starts with %r" % start)


if __name__ == "__main__":
    unittest.main()
