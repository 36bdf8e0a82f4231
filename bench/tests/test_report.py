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
        self.assertEqual(cells[3], "null call (in, out)")  # figures without a floor: the in/out null call
        self.assertEqual(cells[5:9], ["40.00", "70.00", "20.00", "20.00"])  # routine, p95, platform, own
        self.assertTrue(cells[9].startswith("3.33 % ["), cells[9])


class FloorTest(unittest.TestCase):
    """Each row names the null call it was set beside, and says so where that is not the one of its shape."""

    def rows(self, floor_of):
        lines = []
        for name in ("GetOption257", "SetOption257"):
            floor = floor_of[name]
            lines.append(f"result latency procedure={name} opnum=2 pairs=30 floor={floor} null_median_us=100 "
                         "null_p95_us=120 null_p99_us=130 median_us=110 p95_us=130 p99_us=140")
            lines.append(f"result inproc routine={name} samples=30 floor={floor} null_median_us=100 median_us=2 "
                         "p95_us=3 platform_median_us=1")
            for i in range(3):
                lines.append(f"result latency-round procedure={name} round={i} pairs=10 floor={floor} "
                             "null_median_us=100 median_us=110")
                lines.append(f"result inproc-round routine={name} round={i} samples=10 floor={floor} "
                             "null_median_us=100 median_us=2 platform_median_us=1")
        run = run_of(lines)
        cells = {}
        for table, column in ((report.latency_table(run, None), 4), (report.inproc_table(run, None), 3)):
            for line in table:
                for name in ("GetOption257", "SetOption257"):
                    if line.startswith(f"| {name} "):
                        cells.setdefault(name, []).append(line.split("|")[column].strip())
        return cells

    def test_each_row_shows_the_null_call_of_its_shape(self):
        cells = self.rows({"GetOption257": "null-call", "SetOption257": "null-send"})
        self.assertEqual(cells["GetOption257"], ["null call (in, out)"] * 2)
        self.assertEqual(cells["SetOption257"], ["null send (in, nothing out)"] * 2)

    def test_a_floor_of_another_shape_is_flagged(self):
        cells = self.rows({"GetOption257": "null-send", "SetOption257": "null-call"})
        for name in ("GetOption257", "SetOption257"):
            for cell in cells[name]:
                self.assertIn("not this procedure's shape", cell)


class HeldTest(unittest.TestCase):
    """Whose cost a rise with live sessions is: the run time's when it follows the held handles to the null
    server and our own code stays flat; ours when our own code grows."""

    @staticmethod
    def lines(service_call, null_call_on_null, own_us, service_call_when_null_holds=(100, 100)):
        """service_call: GetOption257's median with (0, top) sessions held on fpservice; null_call_on_null: the
        null call's with (0, top) contexts held on the null server, when fpservice's call takes
        service_call_when_null_holds; own_us: our own µs in-process at (0, top)."""
        out = []
        for index, held in enumerate((0, 100000)):
            for i in range(5):
                for procedure in ("GetOption257", "open+close"):
                    out.append(f"result held-round held={held} holder=fpservice procedure={procedure} round={i} "
                               f"null_median_us=100 median_us={service_call[index]}")
                    out.append(f"result held-round held={held} holder=null procedure={procedure} round={i} "
                               f"null_median_us={null_call_on_null[index]} "
                               f"median_us={service_call_when_null_holds[index]}")
                out.append(f"result inproc-held-round routine=GetOption257 round={i} samples=10 held={held} "
                           f"floor=null-call null_median_us=100 median_us={20 + own_us[index]} platform_median_us=20")
            out.append(f"result held-memory held={held} rss_kb_before=1000 rss_kb_after={1000 + held // 1000 * 420} "
                       f"private_kb_before=500 private_kb_after={500 + held // 1000 * 400}")
        return out

    def verdict(self, *args):
        run = run_of(self.lines(*args))
        return "\n".join(report.held_verdict(report.held_ratios(run.results), report.held_own(run.results)))

    def test_a_rise_that_moves_to_the_null_call_is_the_servers_run_time(self):
        text = self.verdict((100, 140), (100, 140), (0.5, 0.5))
        self.assertIn("the RPC run time's, in the server that holds the handles", text)
        self.assertNotIn("**ours**", text)

    def test_a_rise_that_stays_while_the_null_server_holds_the_handles_is_the_clients_run_time(self):
        # The null call stays as the null server holds the handles, and fpservice's call still rises.
        text = self.verdict((100, 140), (100, 100), (0.5, 0.5), (100, 140))
        self.assertIn("the RPC run time's, in the client that holds the handles", text)

    def test_a_rise_with_our_own_code_growing_is_ours(self):
        self.assertIn("**ours**", self.verdict((100, 140), (100, 100), (0.5, 5)))

    def test_a_rise_that_stays_with_fpservice_alone_cannot_be_told(self):
        self.assertIn("cannot tell", self.verdict((100, 140), (100, 100), (0.5, 0.5)))

    def test_no_rise(self):
        self.assertIn("no rise", self.verdict((100, 101), (100, 100), (0.5, 0.5)))

    def test_memory_per_live_session(self):
        run = run_of(self.lines((100, 100), (100, 100), (0.5, 0.5)))
        self.assertEqual([(h, round(r), round(p)) for h, r, p in report.held_memory(run.results)],
                         [(100000, 430, 410)])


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


class TargetTest(unittest.TestCase):
    def test_own_code_target_is_one_percent(self):
        # A routine whose own code is 1.2 % of the null call in every round is over the target; 0.8 % is within.
        for own, expected in ((0.012, report.OVER), (0.008, report.WITHIN)):
            lines = [f"result inproc-round routine=GetOption257 round={i} samples=10 null_median_us=1000 "
                     f"median_us={30 + 1000 * own} platform_median_us=30" for i in range(10)]
            with self.subTest(own):
                self.assertEqual(run_of(lines).inproc_judged["GetOption257"].verdict, expected)


class OwnMissTest(unittest.TestCase):
    def test_a_routine_over_the_target_is_named_with_its_figures(self):
        lines = ["result inproc routine=OpenSensorSession samples=20 null_median_us=500.00 median_us=30.000 "
                 "p95_us=40.000 platform_median_us=20.000",
                 "result inproc routine=GetOption257 samples=20 null_median_us=500.00 median_us=20.000 "
                 "p95_us=40.000 platform_median_us=19.000"]
        for i in range(10):
            lines += [f"result inproc-round routine=OpenSensorSession round={i} samples=2 null_median_us=500 "
                      "median_us=30 platform_median_us=20",
                      f"result inproc-round routine=GetOption257 round={i} samples=2 null_median_us=500 "
                      "median_us=20 platform_median_us=19"]
        misses = report.own_misses(run_of(lines))
        self.assertEqual(len(misses), 1, misses)
        self.assertTrue(misses[0].startswith("- OpenSensorSession: own 2.00 % [2.00, 2.00] (**over** 1 %): the routine"
                                             " 30.00 µs, its platform calls alone 20.00 µs, the null call 500 µs."),
                        misses[0])
        self.assertIn(report.OWN_WORK["OpenSensorSession"], misses[0])


class ConditionsTest(unittest.TestCase):
    @staticmethod
    def rounds(kind, key, medians):
        # Two rows per round, whose null medians straddle the round's figure.
        return [f"result {kind}-round {key}={name} round={i} pairs=10 null_median_us={m + d} median_us={m + d} "
                f"platform_median_us=1"
                for i, m in enumerate(medians) for name, d in (("GetOption257", -5), ("GetOption256", 5))]

    def test_spread_is_over_each_rounds_median(self):
        rows = run_of(self.rounds("latency", "procedure", [100, 120, 110])).results["latency-round"]
        self.assertEqual(report.null_spread(rows), (100, 110, 120))
        self.assertIsNone(report.null_spread([]))

    def test_moved_at_its_limit(self):
        limit = report.MOVED_LIMIT
        self.assertFalse(report.moved((100, 120, 100 * limit)))
        self.assertTrue(report.moved((100, 120, 100 * limit + 1)))
        self.assertFalse(report.moved(None))

    def test_a_run_whose_null_call_moved_says_so_at_the_top(self):
        phases = ["result phase name=latency load_start=0.20 load_end=0.40 seconds=60",
                  "result phase name=inproc load_start=0.40 load_end=3.10 seconds=50"]
        quiet = run_of(phases + self.rounds("latency", "procedure", [100, 120, 110])
                       + self.rounds("inproc", "routine", [100, 101, 102]))
        moving = run_of(phases + self.rounds("latency", "procedure", [100, 120, 110])
                        + self.rounds("inproc", "routine", [100, 300, 102]))
        self.assertTrue(report.conditions_line(quiet).startswith("- Conditions: "))
        line = report.conditions_line(moving)
        self.assertTrue(line.startswith("- **Not a quiet run**"), line)
        self.assertIn("in-process 100 to 300 µs", line)
        self.assertNotIn("round trips", line)
        self.assertIn(line, report.report(moving, None, False).split("## Targets")[0])

    def test_each_phase_shows_its_load_and_spread(self):
        run = run_of(["result phase name=latency load_start=0.20 load_end=0.40 seconds=60",
                      "result phase name=tail load_start=0.40 load_end=0.50 seconds=9"]
                     + self.rounds("latency", "procedure", [100, 200, 110]))
        rows = report.conditions_table(run)[2:]
        self.assertEqual([cell.strip() for cell in rows[0].split("|")][1:-1],
                         ["round trips", "60", "0.20 to 0.40", "100 / 110 / 200", "2.00 (**moved**)"])
        self.assertEqual([cell.strip() for cell in rows[1].split("|")][1:-1],
                         ["the tail", "9", "0.40 to 0.50", "(not in rounds)", ""])


class ThroughputTest(unittest.TestCase):
    LINES = ["result throughput server=null clients=4 seconds=5 measured_s=5.200 calls=5200 calls_per_s=1000.0 "
             "max_wait_us=900 worst_client_median_us=800 min_client_calls=1200 max_client_calls=1400 fairness=0.857",
             "result throughput server=fpservice clients=4 seconds=5 measured_s=5.100 calls=4080 calls_per_s=800.0 "
             "max_wait_us=950 worst_client_median_us=850 min_client_calls=1000 max_client_calls=1040 fairness=0.962"]

    def test_rate_beside_the_null_servers_under_the_same_clients(self):
        run = run_of(self.LINES)
        (null_row, service_row), = report.throughput_pairs(run.results["throughput"])
        self.assertAlmostEqual(report.throughput_ratio(null_row, service_row), 0.8)
        row = report.throughput_table(run.results["throughput"])[2]
        cells = [cell.strip() for cell in row.split("|")][1:-1]
        self.assertEqual(cells[:6], ["4", "5.100", "1000.0", "4080", "800.0", "0.800"])

    def test_figures_without_a_null_server_are_fpservices(self):
        old = ["result throughput clients=1 seconds=20 calls=9409 calls_per_s=470 max_wait_us=30400 "
               "worst_client_median_us=1223.5 min_client_calls=9409 max_client_calls=9409 fairness=1.000"]
        (null_row, service_row), = report.throughput_pairs(run_of(old).results["throughput"])
        self.assertIsNone(null_row)
        self.assertIsNone(report.throughput_ratio(null_row, service_row))


def run_of(lines):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False, encoding="utf-8") as raw:
        raw.write("\n".join(lines) + "\n")
    try:
        return report.Run(raw.name)
    finally:
        os.remove(raw.name)


if __name__ == "__main__":
    unittest.main()
