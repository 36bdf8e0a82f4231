#!/bin/sh
# Runs the benchmarks and writes a report: results.md, the raw figures
# results.txt and, where Debian's python3-matplotlib is installed, the chart
# bench.png. Prints figures; asserts nothing. A default run measures for a
# few minutes; --full runs the large counts (100,000 session cycles, 10,000
# sessions left to rundown, more rounds, longer samples). The report says how
# long the run measured.
#
# Usage: scripts/bench.sh [--full] [--update-docs | --under-load]
#
# The report goes into the build tree ($build/bench/report); nothing that is
# committed changes unless asked:
#   --update-docs   writes the report into docs/bench/ as well (the committed
#                   report; make it with --full on a quiet machine)
#   --under-load    keeps this run's figures as docs/bench/under-load.txt, the
#                   run under load that every report shows beside its own
#                   (make it while the machine is busy, e.g. with test.sh on
#                   another build tree)
#
# It uses the build's own Wine prefix and its service control manager: do
# not run it while scripts/test.sh runs on the same build tree.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FP_BUILD_DIR:-$top/build}
docs="$top/docs/bench"

size=default
keep=""
for arg in "$@"; do
    case "$arg" in
        --full) size=full ;;
        --update-docs | --under-load) [ -z "$keep" ] || { echo "usage: scripts/bench.sh [--full] [--update-docs | --under-load]" >&2; exit 1; }; keep=$arg ;;
        *) echo "usage: scripts/bench.sh [--full] [--update-docs | --under-load]" >&2; exit 1 ;;
    esac
done
case $size in
    default) pairs=1000; inproc_pairs=1000; rounds=20; seconds=5;  cycles=0,2000,10000;   abandon_processes=2;  repeat=5;  tail=3000 ;;
    full)    pairs=5000; inproc_pairs=5000; rounds=50; seconds=20; cycles=0,10000,100000; abandon_processes=10; repeat=20; tail=10000 ;;
esac
# Live sessions: the counts held open, and the pairs and rounds at each.
case $size in
    default) held=0,2000,10000;   held_pairs=200;  held_rounds=10 ;;
    full)    held=0,10000,100000; held_pairs=1000; held_rounds=20 ;;
esac
abandon_sessions=1000

# Builds the tree first, which installs what the build and the report need
# (scripts/ensure-deps.sh, python3 among them).
. "$top/scripts/wine-session.sh"

# The report's arithmetic and its chart: Debian's own interpreter, with
# Debian's matplotlib for the chart. Without matplotlib the report is written
# all the same, without the chart.
python=/usr/bin/python3
if [ ! -x "$python" ]; then
    echo "missing package: python3 (scripts/ensure-deps.sh installs it)" >&2
    end_wine_session
    exit 1
fi
if ! "$python" -c 'import matplotlib' >/dev/null 2>&1; then
    if [ "$(id -u)" -eq 0 ] && { apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
            apt-get install -y -qq --no-install-recommends python3-matplotlib; } >/dev/null 2>&1; then
        echo "installed: python3-matplotlib (for the chart)" >&2
    else
        echo "python3-matplotlib could not be installed: the report comes without its chart" >&2
    fi
fi

run="$build/wine-run"
bin="$build/bin"
work="$build/bench"
out="$work/report"
mkdir -p "$work" "$out"
raw="$work/results.txt"
: >"$raw"

null_pid=""
service_pid=""
sso_created=""
stop_server() {  # the process we started, by its id
    [ -n "$1" ] || return 0
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
cleanup() {
    stop_server "$service_pid"
    stop_server "$null_pid"
    "$run" "$bin/fpservice.exe" -remove >/dev/null 2>&1 || true
    [ -z "$sso_created" ] || "$run" "$bin/fpbench.exe" sso-off || true
    end_wine_session
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step=0
steps=12
say() {
    step=$((step + 1))
    echo "[$step/$steps] $*" >&2
}
bench() {
    "$run" "$bin/fpbench.exe" "$@" | tee -a "$raw" | sed 's/^result /  /' >&2
}
# The conditions of each phase, kept beside its figures: the load average
# (1 minute) at its start and at its end, and how long it took. The report
# adds the null call's spread over the phase's rounds.
phase_start() {
    phase=$1
    phase_load=$(cut -d' ' -f1 /proc/loadavg)
    phase_began=$(date +%s)
}
phase_end() {
    echo "result phase name=$phase load_start=$phase_load load_end=$(cut -d' ' -f1 /proc/loadavg)" \
        "seconds=$(( $(date +%s) - phase_began ))" >>"$raw"
}

started=$(date -u '+%Y-%m-%d %H:%M UTC')
started_s=$(date +%s)
load=$(cut -d' ' -f1-3 /proc/loadavg)

say "starting the null server and fpservice -console (default simulated unit, no journal, Sso present)"
# Option 256 is read with the driver's setting in place, as on a machine
# with the driver installed; a value made for the run goes afterwards.
if "$run" "$bin/fpbench.exe" sso-on | grep -q created; then
    sso_created=1
fi
# Neither server may see a script or journal of an earlier session, and the
# simulated unit takes nothing from the registry: it then looks up nothing
# outside the process at a call, and its own cost stays out of the figures.
unset FP_WINBIO_SCRIPT FP_WINBIO_JOURNAL
export FP_WINBIO_SOURCE=environment
"$run" "$bin/fpbench_null_server.exe" >"$work/null-server.log" 2>&1 &
null_pid=$!
"$run" "$bin/fpservice.exe" -console >"$work/fpservice.log" 2>&1 &
service_pid=$!
"$run" "$bin/fpbench.exe" wait-ready
bench servers --phase start

say "growth: handles, private bytes, threads and RSS over $cycles session cycles, then $((abandon_processes * abandon_sessions)) sessions left to rundown"
phase_start growth
bench growth --cycles "$cycles" --abandon-processes "$abandon_processes" --abandon-sessions "$abandon_sessions" \
    --unix-pid "$service_pid"
phase_end

say "latency: $pairs calls of each procedure, each after a null call, in $rounds rounds"
phase_start latency
bench latency --pairs "$pairs" --rounds "$rounds"
phase_end
bench servers --phase after-latency

say "tail: $tail wineserver requests, thread wake-ups and null calls, interleaved"
phase_start tail
bench tail --samples "$tail"
phase_end

say "in-process: $inproc_pairs calls of each manager routine and of its platform calls, beside a null call, in $rounds rounds"
phase_start inproc
"$run" "$bin/fpbench_inproc.exe" --pairs "$inproc_pairs" --rounds "$rounds" | tee -a "$raw" | sed 's/^result /  /' >&2
phase_end

say "live sessions: with $held sessions held open by a client, a call and an open and close beside the null call (on fpservice, then with as many held on the null server); their own code in-process with as many open"
phase_start held
bench held --held "$held" --pairs "$held_pairs" --rounds "$held_rounds" --unix-pid "$service_pid"
for count in $(echo "$held" | tr , ' '); do
    "$run" "$bin/fpbench_inproc.exe" --pairs "$held_pairs" --rounds "$held_rounds" --kind inproc-held --held "$count" \
        --only OpenSensorSession,CloseSensorSession,GetOption257 | tee -a "$raw" | sed 's/^result /  /' >&2
done
phase_end

for clients in 1 4 16; do
    # The null server first, then fpservice, with the same clients: the
    # report gives fpservice's rate as a share of the null server's.
    say "throughput: $clients client process(es) for $seconds s, on the null server and then on fpservice"
    phase_start "throughput-$clients"
    bench throughput --clients "$clients" --seconds "$seconds" --server null
    bench throughput --clients "$clients" --seconds "$seconds"
    phase_end
done

stop_server "$service_pid"
service_pid=""
say "deletions that delete: the two deletions again, the simulated unit enrolling its templates anew at every biometric session"
# The simulation's script (platform/winbio/README.md): the default unit,
# whose templates come back at every WinBioOpenSession.
reenrol="$work/reenrol-script.txt"
printf 'use default\nreenrol OpenSession\n' >"$reenrol"
deletions=DeleteAllTemplates,DeleteTemplatesForSid
FP_WINBIO_SCRIPT=$(winepath -w "$reenrol") "$run" "$bin/fpservice.exe" -console >"$work/fpservice-reenrol.log" 2>&1 &
service_pid=$!
"$run" "$bin/fpbench.exe" wait-ready
phase_start latency-reenrol
bench latency --pairs "$pairs" --rounds "$rounds" --kind latency-reenrol --only "$deletions"
phase_end
stop_server "$service_pid"
service_pid=""
phase_start inproc-reenrol
FP_WINBIO_SCRIPT=$(winepath -w "$reenrol") "$run" "$bin/fpbench_inproc.exe" --pairs "$inproc_pairs" \
    --rounds "$rounds" --kind inproc-reenrol --only "$deletions" | tee -a "$raw" | sed 's/^result /  /' >&2
phase_end

say "start and stop under the service control manager, $repeat times"
phase_start startstop
bench startstop --repeat "$repeat"
phase_end

stop_server "$null_pid"
null_pid=""

command="scripts/bench.sh${1:+ $*}"
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
memory=$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
{
    echo "meta command $command"
    echo "meta date $started"
    echo "meta machine $cpu, $(nproc) cores, $memory; $(uname -sr); $(wine --version)"
    echo "meta load $load at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
    echo "meta duration $(( $(date +%s) - started_s )) s"
} >>"$raw"
under_load="$docs/under-load.txt"
if [ "$keep" = --under-load ]; then
    cp "$raw" "$under_load"
fi
report() {
    "$python" "$top/bench/report.py" --raw "$raw" --under-load "$under_load" --out "$1" >&2
}
report "$out"
echo "report: $out/results.md" >&2
if [ "$keep" = --update-docs ]; then
    report "$docs"
    echo "report: $docs/results.md (committed; this run's figures in $docs/results.txt)" >&2
elif [ "$keep" = --under-load ]; then
    echo "figures under load: $under_load (shown beside every report's own)" >&2
fi
