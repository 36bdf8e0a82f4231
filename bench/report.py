"""Turns the result lines of scripts/bench.sh into results.md and bench.png.

Each input line reads "result <kind> key=value ...", as the benchmark
programs print them (bench/BenchSupport.h).
"""
import argparse
import os
import statistics

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

LATENCY_TARGET = 1.1
INPROC_TARGET = 0.05
FIRST_FIRMWARE_QUERY = "first-firmware-query"


def parse(path):
    results = {}
    with open(path, encoding="utf-8", errors="replace") as raw:
        for line in raw:
            words = line.split()
            if len(words) < 2 or words[0] != "result":
                continue
            fields = dict(word.split("=", 1) for word in words[2:] if "=" in word)
            results.setdefault(words[1], []).append(fields)
    return results


def num(fields, key):
    return float(fields[key])


def verdict(value, target):
    return "yes" if value <= target else "**no**"


def latency_table(rows):
    out = ["| Procedure | Opnum | Pairs | Null median (µs) | Null p95 (µs) | Median (µs) | p95 (µs) "
           "| Ratio of medians | Within 1.1 |",
           "|---|---:|---:|---:|---:|---:|---:|---:|:---:|"]
    for r in rows:
        ratio = num(r, "ratio")
        target = "(not a target)" if r["procedure"] == FIRST_FIRMWARE_QUERY else verdict(ratio, LATENCY_TARGET)
        out.append(f"| {r['procedure']} | {r['opnum']} | {r['pairs']} | {num(r, 'null_median_us'):.1f} "
                   f"| {num(r, 'null_p95_us'):.1f} | {num(r, 'median_us'):.1f} | {num(r, 'p95_us'):.1f} "
                   f"| {ratio:.3f} | {target} |")
    return out


def inproc_table(rows, latency_null_us):
    """Each routine beside two null calls: this process's own, and the median null call of the latency run
    (a dedicated client, so usually the faster one). The target is judged on the larger of the two
    fractions."""
    out = ["| Manager routine | Samples | Median (µs) | p95 (µs) | Null RPC median here (µs) | Fraction of it "
           "| Fraction of the latency run's null call | Within 5 % |",
           "|---|---:|---:|---:|---:|---:|---:|:---:|"]
    for r in rows:
        median = num(r, "median_us")
        fraction = num(r, "fraction")
        against_latency = median / latency_null_us if latency_null_us else float("nan")
        worst = max(fraction, against_latency) if latency_null_us else fraction
        name = r["routine"]
        if name == FIRST_FIRMWARE_QUERY or name.startswith("part:"):
            target = "(not a target)"
        else:
            target = verdict(worst, INPROC_TARGET)
        out.append(f"| {name} | {r['samples']} | {median:.2f} | {num(r, 'p95_us'):.2f} "
                   f"| {num(r, 'null_median_us'):.1f} | {100 * fraction:.2f} % | {100 * against_latency:.2f} % "
                   f"| {target} |")
    return out


def latency_null_median(rows):
    """The median of the latency run's per-procedure null medians (the first firmware query's single pair
    left out)."""
    nulls = sorted(num(r, "null_median_us") for r in rows if r["procedure"] != FIRST_FIRMWARE_QUERY)
    return statistics.median(nulls) if nulls else 0.0


def throughput_table(rows):
    out = ["| Client processes | Seconds | Calls | Calls per second | Longest single call (ms) "
           "| Worst client's median (µs) | Calls per client, fewest to most | Fewest / most |",
           "|---:|---:|---:|---:|---:|---:|---|---:|"]
    for r in rows:
        out.append(f"| {r['clients']} | {r['seconds']} | {r['calls']} | {r['calls_per_s']} "
                   f"| {num(r, 'max_wait_us') / 1000:.1f} | {num(r, 'worst_client_median_us'):.1f} "
                   f"| {r['min_client_calls']} to {r['max_client_calls']} | {num(r, 'fairness'):.3f} |")
    return out


def growth_table(rows):
    out = ["| After | Handles | Private (KiB) | Threads | RSS as Linux sees it (KiB) |",
           "|---|---:|---:|---:|---:|"]
    for r in rows:
        what = (f"{int(r['count']):,} open-use-close cycles" if r["phase"] == "cycles"
                else f"{int(r['count']):,} sessions left to rundown")
        out.append(f"| {what} | {r['handles']} | {r['private_kb']} | {r['threads']} | {r['rss_kb']} |")
    return out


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


def plot(results, path):
    latency = [r for r in results.get("latency", []) if r["procedure"] != FIRST_FIRMWARE_QUERY]
    growth = results.get("growth", [])
    fig, (left, right) = plt.subplots(1, 2, figsize=(11, 4.2), dpi=80)
    names = [r["procedure"] for r in latency]
    left.barh(names, [num(r, "ratio") for r in latency], color="#4878a8")
    left.axvline(1.0, color="black", linewidth=0.8)
    left.axvline(LATENCY_TARGET, color="#c03030", linestyle="--", linewidth=1, label="target 1.1")
    left.invert_yaxis()
    left.set_xlabel("median round trip / median null call")
    left.set_title("Latency ratio per procedure")
    left.legend(loc="lower right", fontsize=8)
    left.tick_params(axis="y", labelsize=8)

    labels = [(f"{int(r['count']):,}" if r["phase"] == "cycles" else f"+{int(r['count']):,}\nrundown")
              for r in growth]
    xs = list(range(len(growth)))
    right.plot(xs, [int(r["private_kb"]) for r in growth], marker="o", label="private KiB")
    right.plot(xs, [int(r["rss_kb"]) for r in growth], marker="s", label="RSS KiB")
    right.set_xticks(xs)
    right.set_xticklabels(labels, fontsize=8)
    right.set_xlabel("session open-use-close cycles")
    right.set_ylabel("KiB")
    right.set_ylim(bottom=0)
    counts = right.twinx()
    counts.plot(xs, [int(r["handles"]) for r in growth], marker="^", color="#808080", label="handles")
    counts.plot(xs, [int(r["threads"]) for r in growth], marker="v", color="#b0b030", label="threads")
    counts.set_ylabel("handles, threads")
    counts.set_ylim(bottom=0)
    lines = right.get_legend_handles_labels()
    more = counts.get_legend_handles_labels()
    right.legend(lines[0] + more[0], lines[1] + more[1], loc="lower right", fontsize=8)
    right.set_title("fpservice growth")
    fig.tight_layout()
    fig.savefig(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--raw", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--date", required=True)
    parser.add_argument("--command", required=True)
    parser.add_argument("--machine", required=True)
    args = parser.parse_args()
    results = parse(args.raw)
    lines = [
        "# Benchmark results",
        "",
        f"- Command: `{args.command}`",
        f"- Date: {args.date}",
        f"- Machine: {args.machine}",
        "- fpservice ran as `fpservice.exe -console` under Wine on the default simulated unit, with no journal,"
        " the simulation taking nothing from the registry (`FP_WINBIO_SOURCE=environment`, so that its calls"
        " look up nothing outside the process) and the driver's `Sso` setting present (so option 256 is read"
        " from the registry);"
        " the null call is BenchNull's, served by `fpbench_null_server.exe`, a process built like fpservice.",
        "- Every measured call was made right after a null call on the same client thread, so that the drift of"
        " a shared machine touches both alike. The figures are of one run: they vary from run to run with the"
        " load of the machine.",
        "",
        "![latency ratio per procedure and growth over cycles](bench.png)",
        "",
        "## Round trip per procedure, beside the null call",
        "",
    ]
    lines += latency_table(results.get("latency", []))
    lines += [
        "",
        "The first firmware query runs the WMI query once per process; it is measured once and is not a target.",
        "",
        "## Our own cost: each manager routine in-process",
        "",
        "Each routine called directly in one process, with the procedure layer, `ServiceLock`, the session's"
        " bracket, the simulated unit and the registry, set beside the median null RPC call of the same run."
        " The `part:` rows time parts of that work alone: `ServiceLock` with the procedure frame, and the"
        " maintenance bracket (open, lock, unlock, close), whose cost is the simulated biometric framework's,"
        " not ours.",
        "",
        "Under Wine a registry value read, a wait or a handle closed is a request to the wineserver that costs"
        " a sizeable part of the null call, so the routines that use the registry (options 256 read and write"
        " the `Sso` mirror) stand out from the others by that much.",
        "",
    ]
    lines += inproc_table(results.get("inproc", []), latency_null_median(results.get("latency", [])))
    lines += [
        "",
        "## Throughput and fairness",
        "",
        "Each client process calls `GetOption257` on a session of its own as fast as it can, all starting"
        " together. Every call serialises on `ServiceLock`.",
        "",
    ]
    lines += throughput_table(results.get("throughput", []))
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
    lines += growth_table(results.get("growth", []))
    lines += [
        "",
        "## Start and stop under the service control manager",
        "",
    ]
    lines += startstop_table(results.get("startstop", []))
    lines.append("")
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "results.md"), "w", encoding="utf-8") as md:
        md.write("\n".join(lines))
    # Read before writing: --raw may be the very copy (a report made again from committed figures).
    with open(args.raw, encoding="utf-8", errors="replace") as raw:
        figures = raw.read()
    with open(os.path.join(args.out, "results.txt"), "w", encoding="utf-8") as raw_copy:
        raw_copy.write(figures)
    plot(results, os.path.join(args.out, "bench.png"))


if __name__ == "__main__":
    main()
