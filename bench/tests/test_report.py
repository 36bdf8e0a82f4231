"""The arithmetic of bench/report.py on fixed inputs: medians over rounds, the
bootstrap interval, the verdict rule, our own cost (routine less its platform
calls) and the rows under 1. Nothing here is timed."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import report  # noqa: E402


class MedianTest(unittest.TestCase):
    def test_odd_and_even_counts(self):
        self.assertEqual(report.median([3, 1, 2]), 2)
        self.assertEqual(report.median([4, 1, 3, 2]), 2.5)

    def test_nothing_is_an_error(self):
        with self.assertRaises(ValueError):
            report.median([])


class GeneratorTest(unittest.TestCase):
    def test_splitmix64_reference_outputs(self):
        # The published outputs of SplitMix64 for seeds 0 and 1234567.
        first = report.SplitMix64(0)
        self.assertEqual([first.next() for _ in range(3)],
                         [0xE220A8397B1DCDAF, 0x6E789E6AA1B965F4, 0x06C45D188009454F])
        second = report.SplitMix64(1234567)
        self.assertEqual([second.next() for _ in range(2)], [6457827717110365317, 3203168211198807973])


class IntervalTest(unittest.TestCase):
    def test_each_round_pairs_its_two_calls(self):
        # Rounds of 1.04, 1.1 and 1.02 under different loads: the figure is 1.04. Taking the medians of the calls
        # and of the null calls apart would mix the rounds and give 220 / 200 = 1.1.
        rounds = [(100.0, 104.0), (200.0, 220.0), (300.0, 306.0)]
        self.assertAlmostEqual(report.ratio_of_medians(rounds), 1.04)

    def test_two_rounds_give_every_resample(self):
        # Resamples of two rounds: both the first (ratio 1.0, a quarter of them), one of each (1.1, a half),
        # both the second (1.2, a quarter): the 95 % interval runs from the one end to the other.
        rounds = [(100.0, 100.0), (100.0, 120.0)]
        self.assertAlmostEqual(report.ratio_of_medians(rounds), 1.1)
        low, high = report.bootstrap_interval(rounds, report.ratio_of_medians)
        self.assertAlmostEqual(low, 1.0)
        self.assertAlmostEqual(high, 1.2)

    def test_agreeing_rounds_give_no_width(self):
        rounds = [(400.0, 420.0)] * 20
        self.assertEqual(report.bootstrap_interval(rounds, report.ratio_of_medians), (1.05, 1.05))

    def test_one_wild_round_does_not_move_the_interval(self):
        rounds = [(100.0, 105.0)] * 19 + [(100.0, 500.0)]
        low, high = report.bootstrap_interval(rounds, report.ratio_of_medians)
        self.assertAlmostEqual(low, 1.05)
        self.assertAlmostEqual(high, 1.05)

    def test_same_figures_same_interval(self):
        rounds = [(100.0 + i % 7, 110.0 + (i * 13) % 17) for i in range(30)]
        first = report.bootstrap_interval(rounds, report.ratio_of_medians)
        self.assertEqual(first, report.bootstrap_interval(rounds, report.ratio_of_medians))
        low, high = first
        self.assertLess(low, report.ratio_of_medians(rounds))
        self.assertGreater(high, report.ratio_of_medians(rounds))

    def test_ends_are_the_2_5th_and_97_5th_percentiles_by_nearest_rank(self):
        # A statistic that numbers the resamples 1, 2, ... 2000: the ends are the 50th and the 1950th.
        numbers = iter(range(1, report.RESAMPLES + 1))
        low, high = report.bootstrap_interval([(1.0, 1.0)], lambda sample: next(numbers))
        self.assertEqual((low, high), (50, 1950))

    def test_no_rounds_is_an_error(self):
        with self.assertRaises(ValueError):
            report.bootstrap_interval([], report.ratio_of_medians)


class VerdictTest(unittest.TestCase):
    CASES = [
        # name, low, high, target, verdict
        ("whole interval under", 0.98, 1.05, 1.1, report.WITHIN),
        ("high end on the target", 1.0, 1.1, 1.1, report.WITHIN),
        ("high end just over", 1.05, 1.1001, 1.1, report.CANNOT_TELL),
        ("low end on the target", 1.1, 1.2, 1.1, report.CANNOT_TELL),
        ("whole interval over", 1.1001, 1.2, 1.1, report.OVER),
        ("straddling a fraction", 0.04, 0.06, 0.05, report.CANNOT_TELL),
        ("a negative own cost", -0.01, 0.01, 0.05, report.WITHIN),
    ]

    def test_cases(self):
        for name, low, high, target, expected in self.CASES:
            with self.subTest(name):
                self.assertEqual(report.verdict(low, high, target), expected)

    def test_below_one(self):
        cases = [("interval under 1", 0.95, 0.99, "a difference between the calls"),
                 ("interval holding 1", 0.97, 1.02, "noise"),
                 ("not under 1", 1.01, 1.05, None)]
        for name, ratio, high, expected in cases:
            with self.subTest(name):
                self.assertEqual(report.below_one(ratio, high), expected)


class OwnCostTest(unittest.TestCase):
    # (null, routine, platform calls) per round: own fractions 0.02, 0.06 and 1/30, so the figure is 1/30. The
    # medians taken apart ((40 - 20) / 500 = 0.04) or the routine alone (40 / 500) would be other figures.
    ROUNDS = [(500.0, 30.0, 20.0), (500.0, 40.0, 10.0), (600.0, 50.0, 30.0)]

    def test_routine_less_its_platform_calls_over_the_null_call(self):
        self.assertAlmostEqual(report.own_fraction(self.ROUNDS), 1 / 30)

    def test_row_keeps_the_raw_figures_beside(self):
        lines = ["result inproc routine=GetOption257 samples=300 null_median_us=500.00 median_us=40.000 "
                 "p95_us=70.000 platform_median_us=20.000"]
        for i, (null, routine, platform) in enumerate(self.ROUNDS):
            lines.append(f"result inproc-round routine=GetOption257 round={i} samples=100 null_median_us={null} "
                         f"median_us={routine} platform_median_us={platform}")
        run = run_of(lines)
        row = [line for line in report.inproc_table(run, None) if line.startswith("| GetOption257 ")][0]
        cells = [cell.strip() for cell in row.split("|")]
        self.assertEqual(cells[4:8], ["40.00", "70.00", "20.00", "20.00"])  # routine, p95, platform, own
        self.assertTrue(cells[8].startswith("3.33 % ["), cells[8])


class SummaryTest(unittest.TestCase):
    def test_one_line_per_target_with_counts(self):
        lines = []
        for name, call in (("GetOption257", 105.0), ("GetOption256", 130.0), ("GetUnitData", None),
                           (report.CONTROL, 100.0)):
            for i in range(10):
                # GetUnitData straddles 1.1: half its rounds at 1.0, half at 1.2.
                value = call if call is not None else (100.0 if i % 2 else 120.0)
                lines.append(f"result latency-round procedure={name} round={i} pairs=10 null_median_us=100 "
                             f"median_us={value}")
        line = report.summary_line("Round trip", run_of(lines).latency_judged)
        self.assertEqual(line, "- Round trip: **missed**; met by 1, missed by 1 (GetOption256), "
                               "cannot tell for 1 (GetUnitData), of 3.")


def run_of(lines):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False, encoding="utf-8") as raw:
        raw.write("\n".join(lines) + "\n")
    try:
        return report.Run(raw.name)
    finally:
        os.remove(raw.name)


if __name__ == "__main__":
    unittest.main()
