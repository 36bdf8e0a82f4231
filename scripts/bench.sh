#!/bin/sh
# Runs the benchmarks and writes docs/bench/results.md and docs/bench/bench.png
# (and the raw figures, docs/bench/results.txt). Prints figures; asserts
# nothing. A default run takes a few minutes; --full runs the large counts
# (100,000 session cycles, 10,000 sessions left to rundown, longer samples).
#
# Usage: scripts/bench.sh [--full]
#
# It uses the build's own Wine prefix and its service control manager: do
# not run it while scripts/test.sh runs on the same build tree.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FP_BUILD_DIR:-$top/build}
out=${FP_BENCH_OUT:-$top/docs/bench}

case "${1:-}" in
    "")     pairs=1000; inproc_pairs=2000; seconds=5;  cycles=0,2000,10000;   abandon_processes=2;  repeat=5  ;;
    --full) pairs=5000; inproc_pairs=10000; seconds=20; cycles=0,10000,100000; abandon_processes=10; repeat=20 ;;
    *) echo "usage: scripts/bench.sh [--full]" >&2; exit 1 ;;
esac
abandon_sessions=1000

# The plot: Debian's matplotlib, with Debian's own interpreter.
python=/usr/bin/python3
if ! "$python" -c 'import matplotlib' >/dev/null 2>&1; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing package: python3-matplotlib (run as root to install it)" >&2
        exit 1
    fi
    echo "installing: python3-matplotlib"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends python3-matplotlib >/dev/null
fi

. "$top/scripts/wine-session.sh"
run="$build/wine-run"
bin="$build/bin"
work="$build/bench"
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
steps=8
say() {
    step=$((step + 1))
    echo "[$step/$steps] $*" >&2
}
bench() {
    "$run" "$bin/fpbench.exe" "$@" | tee -a "$raw" | sed 's/^result /  /' >&2
}

started=$(date -u '+%Y-%m-%d %H:%M UTC')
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

say "growth: handles, private bytes, threads and RSS over $cycles session cycles, then $((abandon_processes * abandon_sessions)) sessions left to rundown"
bench growth --cycles "$cycles" --abandon-processes "$abandon_processes" --abandon-sessions "$abandon_sessions" \
    --unix-pid "$service_pid"

say "latency: $pairs rounds of the eleven procedures, each after a null call"
bench latency --pairs "$pairs"

say "in-process: $inproc_pairs rounds of each manager routine beside a null call"
"$run" "$bin/fpbench_inproc.exe" --pairs "$inproc_pairs" | tee -a "$raw" | sed 's/^result /  /' >&2

for clients in 1 4 16; do
    say "throughput: $clients client process(es) for $seconds s"
    bench throughput --clients "$clients" --seconds "$seconds"
done

stop_server "$service_pid"
service_pid=""
say "start and stop under the service control manager, $repeat times"
bench startstop --repeat "$repeat"

stop_server "$null_pid"
null_pid=""

command="scripts/bench.sh${1:+ $1}"
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
memory=$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
machine="$cpu, $(nproc) cores, $memory; $(uname -sr); $(wine --version); load average at start $load"
"$python" "$top/bench/report.py" --raw "$raw" --out "$out" --date "$started" --command "$command" --machine "$machine"
echo "results: $out/results.md, $out/bench.png" >&2
