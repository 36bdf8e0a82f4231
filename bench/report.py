"""Turns the figures of scripts/bench.sh into results.md (and bench.png).

Each input line reads "result <kind> key=value ..." as the benchmark programs
print them (bench/BenchSupport.h), or "meta <key> <text>" as scripts/bench.sh
adds them. The arithmetic (medians over rounds, the bootstrap interval, the
verdict rule, our own cost) is in the functions at the top; bench/tests/
test_report.py checks it on fixed inputs.
"""
import argparse
import math
import os

LATENCY_TARGET = 1.1
INPROC_TARGET = 0.01
# A run whose null call, the yardstick, moved by more than this (the slowest
# round's median over the fastest round's, in any phase with rounds) says so
# at the top of its report instead of passing for a quiet run.
MOVED_LIMIT = 1.5
FIRST_FIRMWARE_QUERY = "first-firmware-query"
CONTROL = "control:null-after-null"
CONTROL_NOTHING_OUT = "control:null-nothing-out"
NOTHING_OUT = "nothing out"

# The bootstrap: so many resamples of the rounds, from a generator of our own
# with a fixed seed, so that the same figures give the same interval on every
# machine and every Python.
RESAMPLES = 2000
SEED = 0x16B3
CONFIDENCE = 0.95

WITHIN = "within"
OVER = "over"
CANNOT_TELL = "cannot tell at this noise"


# --- arithmetic --------------------------------------------------------------

def median(values):
    ordered = sorted(values)
    n = len(ordered)
    if n == 0:
        raise ValueError("median of nothing")
    middle = n // 2
    return ordered[middle] if n % 2 else (ordered[middle - 1] + ordered[middle]) / 2


class SplitMix64:
    """Steele, Lea and Flood's SplitMix64: small, fixed and the same everywhere."""

    MASK = (1 << 64) - 1

    def __init__(self, seed):
        self.state = seed & self.MASK

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & self.MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & self.MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & self.MASK
        return z ^ (z >> 31)

    def below(self, n):
        """0 to n-1 (the bias of the modulo is below 2**-50 for any n here)."""
        return self.next() % n


def ratio_of_medians(rounds):
    """rounds: (null median, call median) per round. Each round's ratio of the call's median to the null
    call's, then the median over the rounds: the two calls of a round were made side by side, so the load of
    that moment touches both, and a busier round weighs no more than a quiet one."""
    return median(call / null for null, call in rounds)


def own_fraction(rounds):
    """rounds: (null median, routine median, platform-calls median) per round. Our own cost, the routine less
    its platform calls, as a fraction of the null call in each round; then the median over the rounds."""
    return median((routine - platform) / null for null, routine, platform in rounds)


def bootstrap_interval(rounds, statistic, resamples=RESAMPLES, seed=SEED, confidence=CONFIDENCE):
    """The percentile interval of statistic over resamples of the rounds (drawn with replacement, as many as
    there are). Returns (low, high)."""
    n = len(rounds)
    if n == 0:
        raise ValueError("no rounds")
    rng = SplitMix64(seed)
    values = sorted(statistic([rounds[rng.below(n)] for _ in range(n)]) for _ in range(resamples))
    tail = (1 - confidence) / 2

    def rank(share):
        # Nearest rank, as the benchmark programs take their percentiles; rounded first, so that
        # 0.025 * 2000 is the 50th and not, by a float's last bit, the 51st.
        return max(math.ceil(round(share * resamples, 6)), 1) - 1

    return values[rank(tail)], values[rank(1 - tail)]


def verdict(low, high, target):
    """Within the target only when the whole interval is; over only when the whole interval is above it."""
    if high <= target:
        return WITHIN
    if low > target:
        return OVER
    return CANNOT_TELL


def below_one(ratio, high):
    """What a ratio under 1 (faster than the null call) is: None when it is not under 1."""
    if ratio >= 1:
        return None
    if high < 1:
        return "a difference between the calls"
    return "noise"


def null_spread(rows):
    """rows: the per-round rows of one phase, each with its round and null_median_us. The null call's median
    in each round (the median of the round's null medians, one per procedure or routine); then (fastest,
    median, slowest) over the rounds, or None without rounds."""
    by_round = {}
    for r in rows:
        by_round.setdefault(r["round"], []).append(num(r, "null_median_us"))
    if not by_round:
        return None
    per_round = [median(values) for values in by_round.values()]
    return min(per_round), median(per_round), max(per_round)


def moved(spread, limit=MOVED_LIMIT):
    """Whether the null call moved more than the limit over a phase's rounds."""
    return spread is not None and spread[2] > limit * spread[0]


class Judged:
    """One row's point figure, interval and verdict."""

    def __init__(self, name, rounds, statistic, target):
        self.name = name
        self.rounds = len(rounds)
        self.value = statistic(rounds)
        self.low, self.high = bootstrap_interval(rounds, statistic)
        self.verdict = verdict(self.low, self.high, target)


# --- figures -----------------------------------------------------------------

def parse(path):
    results, meta = {}, {}
    with open(path, encoding="utf-8", errors="replace") as raw:
        for line in raw:
            words = line.split()
            if len(words) >= 2 and words[0] == "meta":
                meta[words[1]] = line.split(None, 2)[2].strip() if len(words) > 2 else ""
            if len(words) < 2 or words[0] != "result":
                continue
            fields = dict(word.split("=", 1) for word in words[2:] if "=" in word)
            results.setdefault(words[1], []).append(fields)
    return results, meta


def num(fields, key):
    return float(fields[key])


def is_target(name):
    return name != FIRST_FIRMWARE_QUERY and not name.startswith(("part:", "control:"))


def judge_latency(results, kind):
    rounds = {}
    for r in results.get(kind + "-round", []):
        rounds.setdefault(r["procedure"], []).append((num(r, "null_median_us"), num(r, "median_us")))
    return {name: Judged(name, rows, ratio_of_medians, LATENCY_TARGET) for name, rows in rounds.items()}


def judge_inproc(results, kind):
    rounds = {}
    for r in results.get(kind + "-round", []):
        rounds.setdefault(r["routine"], []).append(
            (num(r, "null_median_us"), num(r, "median_us"), num(r, "platform_median_us")))
    return {name: Judged(name, rows, own_fraction, INPROC_TARGET) for name, rows in rounds.items()}


class Run:
    """One run's figures, judged: the main phases, and the deletions made with templates to delete
    ("-reenrol")."""

    def __init__(self, path):
        self.results, self.meta = parse(path)
        self.latency = {r["procedure"]: r for r in self.results.get("latency", [])}
        self.inproc = {r["routine"]: r for r in self.results.get("inproc", [])}
        self.latency_judged = judge_latency(self.results, "latency")
        self.inproc_judged = judge_inproc(self.results, "inproc")
        self.deleting_latency = {r["procedure"]: r for r in self.results.get("latency-reenrol", [])}
        self.deleting_inproc = {r["routine"]: r for r in self.results.get("inproc-reenrol", [])}
        self.deleting_latency_judged = judge_latency(self.results, "latency-reenrol")
        self.deleting_inproc_judged = judge_inproc(self.results, "inproc-reenrol")
        self.phases = {r["name"]: r for r in self.results.get("phase", [])}

    def spread(self, phase):
        """The null call's spread over a phase's rounds, for the phases measured in rounds."""
        return null_spread(self.results.get(phase + "-round", []))

    def moved_phases(self):
        return [p for p in ROUND_PHASES if moved(self.spread(p))]


# The phases measured in rounds, whose null call has a spread.
ROUND_PHASES = ("latency", "inproc", "latency-reenrol", "inproc-reenrol")


def summary_line(what, judged):
    """One target's summary: met, missed or cannot tell, and how many procedures each."""
    rows = [j for j in judged.values() if is_target(j.name)]
    if not rows:
        return f"- {what}: no figures"
    groups = {v: [j.name for j in rows if j.verdict == v] for v in (WITHIN, OVER, CANNOT_TELL)}
    if groups[OVER]:
        overall = "missed"
    elif groups[CANNOT_TELL]:
        overall = "cannot tell"
    else:
        overall = "met"
    parts = [f"met by {len(groups[WITHIN])}"]
    for label, key in (("missed by", OVER), ("cannot tell for", CANNOT_TELL)):
        if groups[key]:
            parts.append(f"{label} {len(groups[key])} ({', '.join(groups[key])})")
        else:
            parts.append(f"{label} 0")
    return f"- {what}: **{overall}**; {', '.join(parts)}, of {len(rows)}."


def percent_label(fraction):
    return f"{100 * fraction:g} %"


def summary_lines(run):
    lines = [summary_line(f"Round trip within {LATENCY_TARGET} × null call", run.latency_judged),
             summary_line(f"Own code at most {percent_label(INPROC_TARGET)} of a null call", run.inproc_judged)]
    if run.deleting_latency_judged or run.deleting_inproc_judged:
        lines += [summary_line(f"Deletions that delete, round trip within {LATENCY_TARGET} × null call",
                               run.deleting_latency_judged),
                  summary_line(f"Deletions that delete, own code at most {percent_label(INPROC_TARGET)}",
                               run.deleting_inproc_judged)]
    return lines


def interval_text(j, percent=False):
    if percent:
        return f"{100 * j.value:.2f} % [{100 * j.low:.2f}, {100 * j.high:.2f}]"
    return f"{j.value:.3f} [{j.low:.3f}, {j.high:.3f}]"


def verdict_text(j, target_label):
    return {WITHIN: f"within {target_label}", OVER: f"**over** {target_label}",
            CANNOT_TELL: CANNOT_TELL}[j.verdict]


# --- tables ------------------------------------------------------------------

WIRE = {
    "OpenSensorSession": "binding in; context handle out",
    "CloseSensorSession": "context handle in and out",
    "GetOption257": "context handle, long in; long out (the null call's shape)",
    "SetOption257": "context handle, long in; nothing out",
    "GetOption256": "context handle, long in; long out (the null call's shape)",
    "SetOption256": "context handle, long in; nothing out",
    "GetUnitData": "context handle in; long and 16 bytes out",
    "DeleteAllTemplates": "context handle in; nothing out",
    "DeleteTemplatesForSid": "context handle, 68 bytes, long in; nothing out",
    "GetPredesktopAuthSetting": "context handle, long in; long out (the null call's shape)",
    "GetSingleTouchAuthSetting": "context handle, long in; long out (the null call's shape)",
    CONTROL: "the null call itself",
    CONTROL_NOTHING_OUT: "context handle, long in; nothing out",
}


# The floor of each row: the null call of its shape (bench/BenchNullClient.h). Figures from before the
# floors were told apart name none; their rows were all set beside the in/out null call.
FLOORS = {
    "null-call": "null call (in, out)",
    "null-send": "null send (in, nothing out)",
}


def floor_text(row, name):
    """The row's floor, and a warning where it is not the null call of the procedure's shape (WIRE)."""
    floor = row.get("floor", "null-call")
    text = FLOORS.get(floor, floor)
    # The controls are set beside the in/out null call on purpose: they measure the pairing and the shape.
    if "floor" in row and is_target(name) and name in WIRE and (floor == "null-send") != WIRE[name].endswith(NOTHING_OUT):
        text += " (**not this procedure's shape**)"
    return text


# What our own code does in a routine beyond its platform calls, for the
# report to say why a routine misses the own-code target.
OWN_WORK = {
    "OpenSensorSession": "creates the session: a cell from the cell space (no page work and no allocation while"
                         " the allocation cursor stays on its page), the record and its critical section on the"
                         " heap; these first touches of memory after a null call cost about 2 µs on a quiet"
                         " machine and several µs when other work keeps the caches cold",
    "CloseSensorSession": "closes a leftover biometric session if any, deletes the critical section, frees the"
                          " record and gives back the cell",
    "DeleteAllTemplates": "takes the session's lock and fills in a wildcard identity; the deletion itself is the"
                          " platform's",
}


def own_misses(run):
    """One line for each routine whose own code is not shown within the target, in either in-process phase: its
    figures, what the code does there, and whether the phase's null call moved."""
    out = []
    for phase, label, judged, rows in (("inproc", "", run.inproc_judged, run.inproc),
                                       ("inproc-reenrol", "deletions that delete, ", run.deleting_inproc_judged,
                                        run.deleting_inproc)):
        spread = run.spread(phase)
        for name, j in judged.items():
            if not is_target(name) or j.verdict == WITHIN:
                continue
            line = f"- {label}{name}: own {interval_text(j, True)} ({verdict_text(j, percent_label(INPROC_TARGET))})"
            r = rows.get(name)
            if r:
                line += (f": the routine {num(r, 'median_us'):.2f} µs, its platform calls alone"
                         f" {num(r, 'platform_median_us'):.2f} µs, the null call {num(r, 'null_median_us'):.0f} µs")
            if name in OWN_WORK:
                line += f". Our code there {OWN_WORK[name]}"
            if moved(spread):
                line += (f". The null call moved {spread[2] / spread[0]:.1f}× within this phase: the routine and"
                         " its platform calls were timed against a floor that the machine's other work kept moving")
            out.append(line + ".")
    return out


def platform_share(inproc, name):
    """The platform calls of a procedure, timed alone in-process, over the null call of that run."""
    row = inproc.get(name)
    if row is None or name == FIRST_FIRMWARE_QUERY:
        return ""
    return f"{100 * num(row, 'platform_median_us') / num(row, 'null_median_us'):.1f} %"


def latency_table(run, loaded, deleting=False):
    """The main latency phase, or (deleting) the phase whose deletions have templates to delete."""
    rows = run.deleting_latency if deleting else run.latency
    judged = run.deleting_latency_judged if deleting else run.latency_judged
    loaded_judged = (loaded.deleting_latency_judged if deleting else loaded.latency_judged) if loaded else {}
    inproc = run.deleting_inproc if deleting else run.inproc
    out = ["| Procedure | Opnum | Pairs in rounds | Floor | Null median (µs) | Median (µs) | p95 (µs) "
           "| Null p95 (µs) | Ratio [95 % interval] | Verdict | Under load: ratio [interval], verdict "
           "| Its platform calls alone / null call |",
           "|---|---:|---:|:---|---:|---:|---:|---:|---:|:---|:---|---:|"]
    for name, r in rows.items():
        j = judged.get(name)
        if j is None:  # measured once, not in rounds
            out.append(f"| {name} | {r['opnum']} | {r['pairs']} | {floor_text(r, name)} | {num(r, 'null_median_us'):.1f} "
                       f"| {num(r, 'median_us'):.1f} | {num(r, 'p95_us'):.1f} | {num(r, 'null_p95_us'):.1f} "
                       f"| {num(r, 'median_us') / num(r, 'null_median_us'):.3f} | (not a target) | | |")
            continue
        target = verdict_text(j, "1.1") if is_target(name) else "(not a target)"
        other = loaded_judged.get(name)
        beside = (f"{interval_text(other)}, {verdict_text(other, '1.1') if is_target(name) else 'control'}"
                  if other else "")
        out.append(f"| {name} | {r['opnum']} | {r['pairs']} in {j.rounds} | {floor_text(r, name)} "
                   f"| {num(r, 'null_median_us'):.1f} | {num(r, 'median_us'):.1f} | {num(r, 'p95_us'):.1f} | {num(r, 'null_p95_us'):.1f} "
                   f"| {interval_text(j)} | {target} | {beside} | {platform_share(inproc, name)} |")
    return out


def inproc_table(run, loaded, deleting=False):
    rows = run.deleting_inproc if deleting else run.inproc
    judged = run.deleting_inproc_judged if deleting else run.inproc_judged
    loaded_judged = (loaded.deleting_inproc_judged if deleting else loaded.inproc_judged) if loaded else {}
    out = ["| Manager routine | Samples in rounds | Floor | Null RPC median (µs) | Routine median (µs) "
           "| Routine p95 (µs) | Its platform calls alone, median (µs) | Own = routine − platform (µs) "
           "| Own / null call [95 % interval] | Verdict | Under load: own / null [interval], verdict |",
           "|---|---:|:---|---:|---:|---:|---:|---:|---:|:---|:---|"]
    for name, r in rows.items():
        j = judged.get(name)
        routine, platform = num(r, "median_us"), num(r, "platform_median_us")
        if j is None:
            out.append(f"| {name} | {r['samples']} | {floor_text(r, name)} | {num(r, 'null_median_us'):.1f} | {routine:.2f} "
                       f"| {num(r, 'p95_us'):.2f} | | | {100 * routine / num(r, 'null_median_us'):.2f} % "
                       f"| (not a target) | |")
            continue
        target = verdict_text(j, percent_label(INPROC_TARGET)) if is_target(name) else "(not a target)"
        other = loaded_judged.get(name)
        beside = (f"{interval_text(other, True)}, "
                  f"{verdict_text(other, percent_label(INPROC_TARGET)) if is_target(name) else 'part'}"
                  if other else "")
        out.append(f"| {name} | {r['samples']} in {j.rounds} | {floor_text(r, name)} | {num(r, 'null_median_us'):.1f} "
                   f"| {routine:.2f} "
                   f"| {num(r, 'p95_us'):.2f} | {platform:.2f} | {routine - platform:.2f} "
                   f"| {interval_text(j, True)} | {target} | {beside} |")
    return out


def below_one_notes(run):
    out = []
    shape = run.latency_judged.get(CONTROL_NOTHING_OUT)
    for name, j in run.latency_judged.items():
        kind = below_one(j.value, j.high)
        if kind is None or name.startswith("control:"):
            continue
        line = f"- {name}: {j.value:.3f} [{j.low:.3f}, {j.high:.3f}], {kind}"
        if kind != "noise":
            line += f" (what travels: {WIRE.get(name, '?')})"
            if shape and WIRE.get(name, "").endswith(NOTHING_OUT):
                line += (f"; a call that does nothing and sends nothing back is {shape.value:.3f}"
                         f" [{shape.low:.3f}, {shape.high:.3f}] of the null call")
        out.append(line + ".")
    return out or ["- none in this run."]


def servers_text(run):
    rows = {r.get("phase", "now"): r for r in run.results.get("servers", [])}
    if not rows:
        return "(no thread count in these figures)"
    said = []
    for phase, when in (("start", "right after both had started"), ("after-latency", "after the latency run"),
                        ("now", "after the latency run")):
        r = rows.get(phase)
        if r:
            said.append(f"{when} fpservice held {r['fpservice_threads']} threads and the null server"
                        f" {r['null_server_threads']}")
    text = "while one client was connected to each and had made a call: " + "; ".join(said)
    start, later = rows.get("start"), rows.get("after-latency")
    if start and later and later["fpservice_threads"] != later["null_server_threads"]:
        text += (" (what differs later comes from what only fpservice has done by then: the growth run's client"
                 " processes and their rundowns, the firmware query through COM and WMI)")
    return text


def control_text(run):
    j = run.latency_judged.get(CONTROL)
    if j is None:
        return "(no control in these figures)"
    return f"{j.value:.3f} [{j.low:.3f}, {j.high:.3f}]"


def tail_section(run):
    rows = {r["what"]: r for r in run.results.get("tail", [])}
    out = ["| What | Samples | Median (µs) | p95 (µs) | p99 (µs) | Longest (µs) | Over 2 ms | p95 / median |",
           "|---|---:|---:|---:|---:|---:|---:|---:|"]
    names = {"wineserver-request": "one wineserver request (SetEvent, nobody waiting)",
             "thread-wakeup": "a wake-up of another thread and its answer (two events)",
             "null-call": "the null RPC call"}
    for key, label in names.items():
        r = rows.get(key)
        if r:
            out.append(f"| {label} | {r['samples']} | {num(r, 'median_us'):.1f} | {num(r, 'p95_us'):.1f} "
                       f"| {num(r, 'p99_us'):.1f} | {num(r, 'max_us'):.1f} | {r['over_2ms']} "
                       f"| {num(r, 'p95_us') / num(r, 'median_us'):.1f} |")
    if len(out) == 2:
        return ["(no tail figures in this run)"]
    null_row, wake, request = rows.get("null-call"), rows.get("thread-wakeup"), rows.get("wineserver-request")
    measured = [r for n, r in run.latency.items() if is_target(n) and n in run.latency_judged]
    if null_row and wake and request and measured:
        procedures = median(num(r, "p95_us") / num(r, "median_us") for r in measured)
        null_spread = median(num(r, "null_p95_us") / num(r, "null_median_us") for r in measured)
        shared = abs(procedures - null_spread) <= 0.25 * null_spread
        out += ["", f"In the latency run the procedures' p95 is {procedures:.1f} times their median, the p95 of the"
                    f" null calls beside them {null_spread:.1f} times theirs (medians over the procedures). "
                    + ("The null call, which does nothing, has the procedures' tail: the tail belongs to the round"
                       " trip under Wine, not to our code. " if shared else
                       "The procedures' tail differs from the null call's by more than a quarter: part of it is"
                       " theirs. ")
                    + "A round trip under Wine is several wineserver requests and at least two wake-ups across"
                    f" two processes; here a lone wineserver request has a p95 of {num(request, 'p95_us'):.0f} µs"
                    f" and a wake-up of another thread one of {num(wake, 'p95_us'):.0f} µs, against the null"
                    f" call's {num(null_row, 'p95_us'):.0f} µs. The slow round trips are those in which some of"
                    " these requests and wake-ups wait for the wineserver or for a core among the machine's other"
                    " work; the run under load shows how the tail grows with that work."]
    return out


def growth_label(r):
    count = int(r["count"])
    if r["phase"] == "cycles":
        return "start (0 cycles)" if count == 0 else f"{count:,} cycles"
    return f"+{count:,} rundowns"


def growth_table(rows):
    out = ["| After | Handles | Private (KiB) | Threads | RSS as Linux sees it (KiB) |",
           "|---|---:|---:|---:|---:|"]
    for r in rows:
        what = (f"{int(r['count']):,} open-use-close cycles" if r["phase"] == "cycles"
                else f"{int(r['count']):,} sessions left to rundown")
        out.append(f"| {what} | {r['handles']} | {r['private_kb']} | {r['threads']} | {r['rss_kb']} |")
    return out


def throughput_pairs(rows):
    """Throughput rows by client count: (null server's row or None, fpservice's row or None). Figures from
    before the null server was measured have no server field: they are fpservice's."""
    pairs = {}
    for r in rows:
        null_row, service_row = pairs.get(int(r["clients"]), (None, None))
        if r.get("server") == "null":
            null_row = r
        else:
            service_row = r
        pairs[int(r["clients"])] = (null_row, service_row)
    return [pairs[c] for c in sorted(pairs)]


def throughput_ratio(null_row, service_row):
    """fpservice's calls per second as a share of the null server's with the same clients, or None."""
    if not null_row or not service_row or num(null_row, "calls_per_s") <= 0:
        return None
    return num(service_row, "calls_per_s") / num(null_row, "calls_per_s")


def throughput_table(rows, loaded_rows=()):
    loaded = {int(s["clients"]): throughput_ratio(n, s) for n, s in throughput_pairs(loaded_rows) if s}
    out = ["| Client processes | Measured (s) | Null server: calls per second | fpservice: calls | calls per second "
           "| fpservice / null server | Under load: fpservice / null | Longest single call (ms) "
           "| Worst client's median (µs) | Calls per client, fewest to most | Fewest / most |",
           "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|"]
    for null_row, r in throughput_pairs(rows):
        if r is None:
            continue
        ratio = throughput_ratio(null_row, r)
        other = loaded.get(int(r["clients"]))
        measured = r.get("measured_s", r["seconds"] + " (asked)")
        out.append(f"| {r['clients']} | {measured} | {null_row['calls_per_s'] if null_row else ''} | {r['calls']} "
                   f"| {r['calls_per_s']} | {f'{ratio:.3f}' if ratio is not None else ''} "
                   f"| {f'{other:.3f}' if other is not None else ''} "
                   f"| {num(r, 'max_wait_us') / 1000:.1f} | {num(r, 'worst_client_median_us'):.1f} "
                   f"| {r['min_client_calls']} to {r['max_client_calls']} | {num(r, 'fairness'):.3f} |")
    return out


PHASE_NAMES = {
    "growth": "growth", "latency": "round trips", "tail": "the tail", "inproc": "in-process",
    "throughput-1": "throughput, 1 client", "throughput-4": "throughput, 4 clients",
    "throughput-16": "throughput, 16 clients", "latency-reenrol": "deletions that delete, round trips",
    "inproc-reenrol": "deletions that delete, in-process", "startstop": "start and stop", "held": "live sessions",
}


def conditions_table(run):
    """Each phase's conditions: its length, the load average at its start and end, and for the phases in
    rounds the null call's median per round, fastest to slowest."""
    names = list(run.phases) or [p for p in ROUND_PHASES if run.spread(p)]
    if not names:
        return ["(this run recorded no conditions per phase)"]
    out = ["| Phase | Seconds | Load average, start to end | Null call per round, fastest / median / slowest (µs) "
           "| Slowest / fastest |",
           "|---|---:|---|---|---:|"]
    for name in names:
        r = run.phases.get(name, {"seconds": "?", "load_start": "?", "load_end": "?"})
        spread = run.spread(name) if name in ROUND_PHASES else None
        if spread:
            rounds = f"{spread[0]:.0f} / {spread[1]:.0f} / {spread[2]:.0f}"
            ratio = f"{spread[2] / spread[0]:.2f}" + (" (**moved**)" if moved(spread) else "")
        else:
            rounds, ratio = "(not in rounds)", ""
        out.append(f"| {PHASE_NAMES.get(name, name)} | {r['seconds']} | {r['load_start']} to {r['load_end']} "
                   f"| {rounds} | {ratio} |")
    return out


def conditions_line(run):
    """The run's own verdict on its conditions, for the top of the report."""
    moved_phases = run.moved_phases()
    if moved_phases:
        said = "; ".join(f"{PHASE_NAMES.get(p, p)} {run.spread(p)[0]:.0f} to {run.spread(p)[2]:.0f} µs"
                         for p in moved_phases)
        return (f"- **Not a quiet run**: the null call's median per round moved by more than {MOVED_LIMIT}×"
                f" within a phase ({said}); figures of such a phase are ratios to a moving floor.")
    if not run.phases:
        return "- Conditions: the load was not recorded per phase in these figures."
    return (f"- Conditions: the null call's median per round stayed within {MOVED_LIMIT}× of its fastest round"
            " in every phase with rounds (table under \"Conditions of each phase\").")


def startstop_table(rows):
    out = ["| From | Repeats | Median (ms) | Longest (ms) |", "|---|---:|---:|---:|"]
    names = {
        "start-to-running": "start request to RUNNING",
        "start-to-first-session": "start request to the first session served",
        "stop-to-stopped": "stop request to STOPPED",
        "stop-to-process-exit": "stop request to the end of the process",
    }
    for r in rows:
        out.append(f"| {names.get(r['phase'], r['phase'])} | {r['repeat']} | {num(r, 'median_ms'):.1f} "
                   f"| {num(r, 'max_ms'):.1f} |")
    return out


# --- chart -------------------------------------------------------------------

def plot(run, loaded, path):
    """False when matplotlib is missing."""
    try:
        import matplotlib
    except ImportError:
        return False
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig = plt.figure(figsize=(13, 9), dpi=80)
    grid = fig.add_gridspec(2, 3)
    latency_axis = fig.add_subplot(grid[0, 0:2])
    inproc_axis = fig.add_subplot(grid[0, 2])
    memory_axis = fig.add_subplot(grid[1, 0])
    handles_axis = fig.add_subplot(grid[1, 1])
    threads_axis = fig.add_subplot(grid[1, 2])

    def intervals(axis, judged, other, scale, target, target_label, xlabel, title):
        names = [n for n in judged if n != FIRST_FIRMWARE_QUERY]
        ys = list(range(len(names)))
        values = [scale * judged[n].value for n in names]
        errors = [[scale * (judged[n].value - judged[n].low) for n in names],
                  [scale * (judged[n].high - judged[n].value) for n in names]]
        axis.errorbar(values, [y - 0.15 for y in ys], xerr=errors, fmt="o", color="#4878a8", capsize=3,
                      label="this run, 95 % interval")
        if other:
            shown = [n for n in names if n in other]
            axis.errorbar([scale * other[n].value for n in shown], [names.index(n) + 0.15 for n in shown],
                          xerr=[[scale * (other[n].value - other[n].low) for n in shown],
                                [scale * (other[n].high - other[n].value) for n in shown]],
                          fmt="s", color="#c08030", capsize=3, label="under load")
        axis.axvline(target, color="#c03030", linestyle="--", linewidth=1, label=target_label)
        axis.set_yticks(ys)
        axis.set_yticklabels(names, fontsize=8)
        axis.invert_yaxis()
        axis.set_xlabel(xlabel)
        axis.set_title(title)
        axis.legend(loc="lower right", fontsize=7)

    intervals(latency_axis, run.latency_judged, loaded.latency_judged if loaded else None, 1, LATENCY_TARGET,
              "target 1.1", "median round trip / median null call (ratio, no unit)",
              "Round trip per procedure, beside the null call")
    latency_axis.axvline(1.0, color="black", linewidth=0.8)
    intervals(inproc_axis, run.inproc_judged, loaded.inproc_judged if loaded else None, 100,
              100 * INPROC_TARGET, f"target {percent_label(INPROC_TARGET)}", "own cost / null call (%)",
              "Own cost in-process")

    growth = run.results.get("growth", [])
    labels = [growth_label(r) for r in growth]
    xs = list(range(len(growth)))
    for axis, series, unit, title in (
            (memory_axis, (("private_kb", "private bytes", "o"), ("rss_kb", "RSS (Linux)", "s")), "KiB",
             "fpservice memory"),
            (handles_axis, (("handles", "handles", "^"),), "handles (count)", "fpservice handles"),
            (threads_axis, (("threads", "threads", "v"),), "threads (count)", "fpservice threads")):
        for key, label, marker in series:
            axis.plot(xs, [int(r[key]) for r in growth], marker=marker, label=label)
        axis.set_xticks(xs)
        axis.set_xticklabels(labels, fontsize=7, rotation=20)
        axis.set_xlabel("point of the run (in order, not to scale)")
        axis.set_ylabel(unit)
        axis.set_ylim(bottom=0)
        axis.set_title(title)
        if len(series) > 1:
            axis.legend(loc="lower right", fontsize=7)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)
    return True


# --- the report --------------------------------------------------------------

def run_lines(run, what):
    m = run.meta
    return [f"- {what}: `{m.get('command', '?')}`, {m.get('date', '?')}, {m.get('duration', '?')} of measuring;"
            f" load average {m.get('load', '?')}.",
            f"  Machine: {m.get('machine', '?')}."]


def report(run, loaded, chart):
    lines = ["# Benchmark results", ""]
    lines += run_lines(run, "This run")
    lines.append(conditions_line(run))
    if loaded:
        lines += run_lines(loaded, "Beside it, the same benchmark under load (docs/bench/under-load.txt)")
    lines += [
        "",
        "## Targets",
        "",
        "The yardstick is the null call: BenchNull's call, which does nothing, served by `fpbench_null_server.exe`"
        " (started by fpservice's own server start, see below). It is the floor of any procedure: a call of the"
        " same run time can cost no less. Each procedure is set beside the null call of its own shape (the"
        " Floor column): those that send a value back beside `BenchNullCall` (a long in and out), those that"
        " send nothing back (`SetOption257`, `SetOption256` and the two deletions) beside `BenchNullSend` (a"
        " long in, nothing out), a cheaper call that beside the in/out one would make them look cheaper than"
        " they are. The platform calls that a procedure must make (the biometric"
        " framework's session, lock, control, unlock and close, the registry read of `Sso`) add to it; our own"
        " code should add next to nothing.",
        "",
        f"- **Round trip within {LATENCY_TARGET} times the null call.** The median round trip of each procedure"
        " over the median of the null call made beside it. 1.1 leaves a tenth of the floor for the platform"
        " calls and our code together; a procedure over it costs a client noticeably more than the run time"
        " does. The last column of the table shows how much of that the platform calls alone take here.",
        f"- **Our own code at most {percent_label(INPROC_TARGET)} of a null call.** Each manager routine called"
        " in-process, less its platform calls timed alone (\"own\" = routine − platform calls), over the null"
        " call made beside it. On Windows every biometric call a procedure makes is itself a call into the"
        " biometric service in another process, so a procedure's time is the platform's: the round trip to"
        " fpservice and the round trips that fpservice makes in turn. Our code between those calls checks a"
        " handle, takes two locks and copies a few bytes; it should be next to nothing beside one round trip,"
        f" and {percent_label(INPROC_TARGET)} of the null call is that bound, for every procedure, judged by"
        " the same interval rule.",
        "",
        "How each verdict is reached: the calls are made in rounds spread over the run (each round goes through"
        " every procedure in turn, each call paired with a null call, the null call first in one pair and"
        " second in the next). A figure is the median over the rounds of each round's figure (for the round"
        " trip: the procedure's median in the round over the null call's median in the same round); its"
        " interval is the"
        f" {100 * CONFIDENCE:.0f} % percentile interval of {RESAMPLES} bootstrap resamples of the rounds (a"
        f" fixed generator and seed, {SEED:#x}, so the report is reproducible from results.txt:"
        " `python3 bench/report.py --raw results.txt --out DIR`). A verdict reads \"within\" only when the whole"
        " interval is within the target, \"over\" only when the whole interval is above it, and \"cannot tell"
        " at this noise\" otherwise.",
        "",
        "## Summary",
        "",
        "This run:",
        "",
    ]
    lines += summary_lines(run)
    misses = own_misses(run)
    if misses:
        lines += ["", f"Not shown within the own-code target of {percent_label(INPROC_TARGET)}, and why:", ""]
        lines += misses
    if loaded:
        lines += [
            "",
            f"Under load ({loaded.meta.get('command', '?')}, load average {loaded.meta.get('load', '?')}):",
            "",
        ]
        lines += summary_lines(loaded)
    lines += [
        "",
        "## Conditions of each phase",
        "",
        "The load average (1 minute, as Linux reports it) when each phase began and ended, and for the phases"
        " measured in rounds the null call's median in each round: a ratio is taken against the null call of its"
        f" own round, but a floor that moved more than {MOVED_LIMIT}× within a phase means the machine's other"
        " work came and went while it ran.",
        "",
    ]
    lines += conditions_table(run)
    if loaded:
        lines += ["", "Under load:", ""]
        lines += conditions_table(loaded)
    if chart:
        lines += ["", "![intervals of both targets; growth of the service process](bench.png)"]
    lines += [
        "",
        "## Round trip per procedure, beside the null call",
        "",
        "fpservice ran as `fpservice.exe -console` under Wine on the default simulated unit, with no journal,"
        " the simulation taking nothing from the registry (`FP_WINBIO_SOURCE=environment`) and the driver's"
        " `Sso` setting present (so option 256 reads and writes the registry).",
        "",
    ]
    lines += latency_table(run, loaded)
    lines += [
        "",
        "The first firmware query runs the WMI query once per process; it is measured once and is not a target."
        f" `{CONTROL}` is the null call measured beside a null call: it shows what the pairing itself does to a"
        f" ratio (1 within its interval when it does nothing). `{CONTROL_NOTHING_OUT}` is the null server's call"
        " that sends nothing back, beside the null call.",
        "",
        "The deletion rows here delete from an empty store: the default unit's five templates go with the"
        " first deletion, in the warm-up that is not kept, and every later call is the framework's bracket and a"
        " delete that finds nothing. They measure a deletion request; the deletions that remove templates"
        " follow, under \"Deletions that delete\".",
        "",
        "### Rows below 1",
        "",
        "A procedure cannot really be faster than a call that does nothing. A ratio under 1 whose interval"
        " holds 1 is noise; one whose whole interval is under 1 is a difference between the two calls. The two"
        " servers are not it: the null server is started by the same code as fpservice -console"
        " (`RpcServerConnect` of rpc/RpcServer.cpp, given the null interface and endpoint through the endpoint's"
        " seam: the same security descriptor, `ncalrpc` with"
        " `RPC_C_PROTSEQ_MAX_REQS_DEFAULT`, `RPC_IF_AUTOLISTEN | RPC_IF_ALLOW_LOCAL_ONLY` with"
        " `RPC_C_LISTEN_MAX_CALLS_DEFAULT`, the endpoint mapper, `RpcServerListen(1, ...)` on the main thread),"
        f" and {servers_text(run)}. What differs is what travels (listed per row; `{CONTROL_NOTHING_OUT}` measures"
        " a reply with nothing in it against the null call's reply with a long) and where the call stands in"
        f" its pair (`{CONTROL}`: {control_text(run)}).",
        "",
    ]
    lines += below_one_notes(run)
    lines += [
        "",
        "### The tail",
        "",
        "Where the slow round trips come from, measured in the same run, interleaved:",
        "",
    ]
    lines += tail_section(run)
    lines += [
        "",
        "## Our own cost: each manager routine in-process",
        "",
        "Each routine called directly in one process, with the procedure layer, `ServiceLock`, the session's"
        " bracket, the simulated unit and the registry. Beside it, in the same rounds, its platform calls made"
        " directly (the simulated framework's session, lock, controls, unlock and close or delete; the `Sso`"
        " value opened, read, written and closed) and a null RPC call. \"Own\" is the routine less its platform"
        " calls: the code of ours in between. The raw figures stay beside it. The `part:` rows time parts of"
        " the work alone: `ServiceLock` with the procedure frame, and the maintenance bracket. The firmware"
        " settings answer from what the first query kept, with no platform call. The routine and its platform"
        " calls take turns coming first after a null call, the cold place (the routine first in one pass over"
        " the routines, its platform calls first in the next); an untimed null call opens every pass, so that"
        " the first routine in the list is placed as every other one is (without it, the same platform calls"
        " timed in both places differed by about 5 µs in the first place and by under 1 µs in the others).",
        "",
    ]
    lines += inproc_table(run, loaded)
    if run.deleting_latency or run.deleting_inproc:
        lines += [
            "",
            "## Deletions that delete",
            "",
            "The same two deletions measured again, the round trips on an fpservice started anew and the routines"
            " in a process of their own, with a script for the simulated unit (`use default`, `reenrol"
            " OpenSession`: every biometric session opened finds the default unit's five templates enrolled"
            " again, see platform/winbio/README.md). So `DeleteAllTemplates` removes five templates at every call"
            " and `DeleteTemplatesForSid` two. With a script the simulation checks the script file's time at"
            " each of its calls, a cost of the stand-in: it is in the round trips here, and in both the routine"
            " and its platform calls in-process, so not in \"own\".",
            "",
        ]
        lines += latency_table(run, loaded, deleting=True)
        lines.append("")
        lines += inproc_table(run, loaded, deleting=True)
    lines += [
        "",
        "## Throughput and fairness",
        "",
        "Each client process calls `GetOption257` on a session of its own as fast as it can, all starting"
        " together. Every call serialises on `ServiceLock`. Right before, the same client processes call the"
        " null server's null call the same way: its rate is the floor's, set by how fast Wine wakes threads"
        " (about 24 wineserver requests per call), and the figure to judge is fpservice's rate as a share of"
        " it. Calls per second divide by the time measured, from the first client's first call to the last"
        " client's last answer.",
        "",
    ]
    lines += throughput_table(run.results.get("throughput", []), loaded.results.get("throughput", []) if loaded else ())
    lines += [
        "",
        "## Growth of the service process",
        "",
        "Handles (the system handle table: Wine's `GetProcessHandleCount` answers 0), private bytes"
        " (`GetProcessMemoryInfo`), threads (a Toolhelp snapshot) and the resident set as Linux reports it"
        " (`/proc/<pid>/status`). A cycle is `OpenSensorSession`, `GetOption257`, `GetUnitData`,"
        " `CloseSensorSession`. For the rundown, client processes open 1,000 sessions each, use each once and"
        " exit without closing them; each figure is taken once two samples a second apart agree.",
        "",
    ]
    lines += growth_table(run.results.get("growth", []))
    lines += [
        "",
        "## Cost against live sessions",
        "",
        "A client holds sessions open on fpservice (0 and then more), and measures in rounds, beside the null"
        " call, `GetOption257` on one more session and an open and a close; then the same with as many null"
        " contexts held open on the null server instead of sessions on fpservice. The null server runs none of"
        " our code: a cost that follows the held handles to whichever server holds them is the RPC run time's."
        " In-process, the manager routines' own code is timed as above with as many sessions open in the"
        " process. fpservice's memory per live session is its resident set (and private bytes) after the"
        " sessions were opened less before, over their number.",
        "",
    ]
    lines += held_section(run)
    lines += [
        "",
        "## Start and stop under the service control manager",
        "",
    ]
    lines += startstop_table(run.results.get("startstop", []))
    lines.append("")
    return "\n".join(lines)


# --- cost against live sessions ----------------------------------------------

HELD_CALLS = ("GetOption257", "open+close")
HELD_ROUTINES = ("OpenSensorSession", "CloseSensorSession", "GetOption257")
# How far a ratio may move before the report calls it a rise, and how much of the null call our own code may
# add as sessions are held before the rise is called ours.
HELD_RISE = 0.1
HELD_OWN_RISE = 0.01


def held_ratios(results):
    """{(held, holder, procedure): Judged ratio of medians over the rounds} from the held-round lines."""
    rounds = {}
    for r in results.get("held-round", []):
        key = (int(r["held"]), r["holder"], r["procedure"])
        rounds.setdefault(key, []).append((num(r, "null_median_us"), num(r, "median_us")))
    return {key: Judged(key[2], rows, ratio_of_medians, LATENCY_TARGET) for key, rows in rounds.items()}


def held_own(results):
    """{(held, routine): Judged own fraction} from the inproc-held-round lines."""
    rounds = {}
    for r in results.get("inproc-held-round", []):
        key = (int(r["held"]), r["routine"])
        rounds.setdefault(key, []).append(
            (num(r, "null_median_us"), num(r, "median_us"), num(r, "platform_median_us")))
    return {key: Judged(key[1], rows, own_fraction, INPROC_TARGET) for key, rows in rounds.items()}


def held_memory(results):
    """[(held, bytes of resident set per held session, bytes of private memory per held session)]."""
    out = []
    for r in results.get("held-memory", []):
        held = int(r["held"])
        if held > 0 and float(r["rss_kb_before"]) >= 0:
            out.append((held, 1024 * (num(r, "rss_kb_after") - num(r, "rss_kb_before")) / held,
                        1024 * (num(r, "private_kb_after") - num(r, "private_kb_before")) / held))
    return out


def held_verdict(ratios, own):
    """Whose cost the rise at the largest count is. Ours when our own code grows in-process. Otherwise the RPC
    run time's: in the client that holds the handles when fpservice's calls rise just as much while the null
    server holds them instead (fpservice then holds no more than before); in the server that holds them when
    the rise moves with them to the null call. Cannot tell when it stays with fpservice alone; no rise when
    fpservice's calls stay within a tenth."""
    counts = sorted({held for held, _, _ in ratios})
    if len(counts) < 2 or counts[0] != 0:
        return None
    top = counts[-1]
    lines = []
    for procedure in HELD_CALLS:
        base, service = ratios.get((0, "fpservice", procedure)), ratios.get((top, "fpservice", procedure))
        null_base, on_null = ratios.get((0, "null", procedure)), ratios.get((top, "null", procedure))
        if not (base and service and null_base and on_null):
            continue
        rise = service.value / base.value
        rise_elsewhere = on_null.value / null_base.value
        own_rise = max((own[(top, r)].value - own[(0, r)].value for r in HELD_ROUTINES
                        if (top, r) in own and (0, r) in own), default=None)
        figures = (f"{procedure}: {base.value:.2f} → {service.value:.2f} of the null call with {top:,} sessions"
                   f" held on fpservice; {null_base.value:.2f} → {on_null.value:.2f} with as many null contexts"
                   " held on the null server instead")
        if own_rise is not None:
            figures += f"; our own code in-process moved by {100 * own_rise:+.2f} % of the null call at most"
        if rise < 1 + HELD_RISE:
            whose = "no rise"
        elif own_rise is not None and own_rise > HELD_OWN_RISE:
            whose = "**ours**: our own code grows with the live sessions"
        elif own_rise is None:
            whose = "cannot tell without the in-process figures"
        elif rise_elsewhere >= 1 + HELD_RISE:
            whose = ("**the RPC run time's, in the client that holds the handles**, not ours: the call on"
                     " fpservice rises as much while the handles are held on the null server, when fpservice holds"
                     " no more than before, and our own code stays flat")
        elif rise_elsewhere <= 1 / (1 + HELD_RISE / 2):
            whose = ("**the RPC run time's, in the server that holds the handles** (its lookup of a context"
                     " handle), not ours: the rise moves to the null call when the null server, which runs none of"
                     " our code, holds them, and our own code stays flat")
        else:
            whose = "cannot tell from these figures: the rise stays with fpservice, but not in our own code"
        lines.append(f"- {figures}: {whose}.")
    return lines


def held_section(run):
    ratios, own = held_ratios(run.results), held_own(run.results)
    if not ratios:
        return ["(no live-session figures in this run)"]
    out = ["| Held open | Held on | GetOption257 / null call [95 % interval] | open+close / null call [95 % interval] |",
           "|---:|:---|---:|---:|"]
    for held, holder in sorted({(h, w) for h, w, _ in ratios}, key=lambda k: (k[0], k[1] != "fpservice")):
        cells = [interval_text(ratios[(held, holder, p)]) if (held, holder, p) in ratios else "" for p in HELD_CALLS]
        where = "fpservice (its sessions)" if holder == "fpservice" else "the null server (null contexts)"
        out.append(f"| {held:,} | {where} | {cells[0]} | {cells[1]} |")
    if own:
        out += ["", "Our own code in-process, with as many sessions open in the process:", "",
                "| Held open | " + " | ".join(f"{r} own / null call" for r in HELD_ROUTINES) + " |",
                "|---:|" + "---:|" * len(HELD_ROUTINES)]
        for held in sorted({h for h, _ in own}):
            cells = [interval_text(own[(held, r)], True) if (held, r) in own else "" for r in HELD_ROUTINES]
            out.append(f"| {held:,} | " + " | ".join(cells) + " |")
    memory = held_memory(run.results)
    if memory:
        out += [""] + [f"- fpservice's memory with {held:,} sessions held: {rss:.0f} bytes of resident set and"
                       f" {private:.0f} bytes of private memory per live session." for held, rss, private in memory]
    verdict = held_verdict(ratios, own)
    if verdict:
        out += ["", "Whose cost the rise is:", ""] + verdict
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--raw", required=True, help="the figures of this run")
    parser.add_argument("--under-load", help="the figures of a run under load, shown beside (if the file exists)")
    parser.add_argument("--out", required=True, help="folder of results.md, results.txt and bench.png")
    args = parser.parse_args()
    run = Run(args.raw)
    loaded = None
    # Read before writing: --raw may be the very copy (a report made again from committed figures).
    with open(args.raw, encoding="utf-8", errors="replace") as raw:
        figures = raw.read()
    if args.under_load and os.path.exists(args.under_load):
        with open(args.under_load, encoding="utf-8", errors="replace") as other:
            if other.read() != figures:  # not this very run
                loaded = Run(args.under_load)
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "results.txt"), "w", encoding="utf-8") as raw_copy:
        raw_copy.write(figures)
    chart = plot(run, loaded, os.path.join(args.out, "bench.png"))
    if not chart:
        print("no chart: python3-matplotlib is not installed")
        # An older chart would not show these figures.
        if os.path.exists(os.path.join(args.out, "bench.png")):
            os.remove(os.path.join(args.out, "bench.png"))
    with open(os.path.join(args.out, "results.md"), "w", encoding="utf-8") as md:
        md.write(report(run, loaded, chart))


if __name__ == "__main__":
    main()
