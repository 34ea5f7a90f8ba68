"""The fuzz runs' verdict: each run is set against its target's goal for the run's own
length (the rate of the goal for 300 s), and only a run below a tenth of that fails."""
import os
import subprocess
import unittest

VERDICT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fuzz", "verdict.sh")


class FuzzVerdictTest(unittest.TestCase):
    def test_runs_are_judged_against_a_goal_of_their_own_length(self):
        rows = [
            # goal for 300 s, inputs run, seconds -> verdict, exit status
            ("10000000", "700000", "20", "goal for 20 s: 666666, met\n", 0),
            ("10000000", "666666", "20", "goal for 20 s: 666666, met\n", 0),
            ("10000000", "666665", "20", "goal for 20 s: 666666, missed\n", 0),
            ("1000000", "66666", "20", "goal for 20 s: 66666, met\n", 0),
            # The gate's editor run, a tenth of its goal: missed, but the machine's load
            # may explain it.
            ("1000000", "6667", "20", "goal for 20 s: 66666, missed\n", 0),
            ("1000000", "6666", "20", "goal for 20 s: 66666, missed: below a tenth of it\n", 1),
            ("1000000", "0", "20", "goal for 20 s: 66666, missed: below a tenth of it\n", 1),
            # The long run keeps the goals for 300 s.
            ("1000000", "999999", "300", "goal for 300 s: 1000000, missed\n", 0),
            ("10000000", "18400000", "300", "goal for 300 s: 10000000, met\n", 0),
            ("10000000", "900000", "300", "goal for 300 s: 10000000, missed: below a tenth of it\n", 1),
            ("0", "5", "20", "", 0),  # no goal
            ("1000000", "", "20", "", 2),
            ("1000000", "12x", "20", "", 2),
        ]
        for goal, runs, seconds, said, rc in rows:
            r = subprocess.run(["bash", VERDICT, goal, runs, seconds], capture_output=True, text=True)
            self.assertEqual((r.stdout, r.returncode), (said, rc), (goal, runs, seconds, r.stderr))


if __name__ == "__main__":
    unittest.main()
