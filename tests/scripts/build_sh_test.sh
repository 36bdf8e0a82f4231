#!/bin/sh
# scripts/build.sh on a small build tree of its own (FP_BUILD_DIR), its
# output as a log sees it (no terminal): a line per tenth of the work, none
# when there is nothing to do, and one line when a step is killed (as the
# kernel kills a compiler short of memory) before it builds again.
# Usage: build_sh_test.sh SOURCE_DIR
# -u and no -e: the test checks the status of each step itself and names the
# one that failed, where -e would end it without a word.
set -u
top=$1
work=$(mktemp -d)
out=$work/out

fail() {
    echo "FAIL: $1"
    echo "--- scripts/build.sh printed:"
    cat -A "$out"
    rm -rf "$work"
    exit 1
}

mkdir -p "$work/src"
cat >"$work/src/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.13)
project(build_sh_probe NONE)
# Forty steps of no weight, and one that runs step.sh.
foreach(i RANGE 1 40)
    add_custom_command(OUTPUT out${i} COMMAND ${CMAKE_COMMAND} -E touch out${i})
    list(APPEND outputs out${i})
endforeach()
add_custom_command(OUTPUT probe COMMAND sh ${CMAKE_SOURCE_DIR}/step.sh ${CMAKE_BINARY_DIR})
add_custom_target(all_steps ALL DEPENDS ${outputs} probe)
EOF
# step.sh: "killed-once" kills itself the first time, as the kernel kills a
# compiler; "fails" always fails; anything else succeeds.
cat >"$work/src/step.sh" <<'EOF'
mode=$(cat "$1/mode")
if [ "$mode" = killed-once ] && [ ! -f "$1/killed" ]; then
    touch "$1/killed"
    kill -s KILL $$
fi
[ "$mode" = fails ] && { echo "step.sh: this step fails"; exit 1; }
touch "$1/probe"
EOF
cmake -S "$work/src" -B "$work/build" -G Ninja >/dev/null 2>&1 || fail "cannot configure the probe tree"

# $1: step.sh's mode. Sets $status.
run_build() {
    echo "$1" >"$work/build/mode"
    status=0
    FP_BUILD_DIR=$work/build sh "$top/scripts/build.sh" >"$out" 2>&1 </dev/null || status=$?
}
# Forgets that the probe step was built.
rebuild_probe() { rm -f "$work/build/probe" "$work/build/killed"; }

# A first build: progress lines only, each whole, at most one per tenth.
run_build succeeds
[ "$status" -eq 0 ] || fail "the build failed"
! grep -q "$(printf '\r')" "$out" || fail "carriage returns in a log"
! grep -v '^building: step [0-9]* of [0-9]*$' "$out" | grep -q . || fail "lines other than progress"
lines=$(grep -c . "$out")
[ "$lines" -ge 2 ] && [ "$lines" -le 11 ] || fail "$lines progress lines for 41 steps, not 2 to 11"
tail -n 1 "$out" | grep -q '^building: step \([0-9]*\) of \1$' || fail "the last progress line is not the last step"

# Nothing to do: nothing printed.
run_build succeeds
[ "$status" -eq 0 ] || fail "the second build failed"
[ ! -s "$out" ] || fail "output when there was nothing to build"

# A step killed once: one line says so, the second build completes it.
rebuild_probe
run_build killed-once
[ "$status" -eq 0 ] || fail "the build after a killed step failed"
[ -f "$work/build/killed" ] || fail "the probe step was not killed"
[ "$(grep -c '^build stopped at probe; building again with [0-9]* parallel jobs$' "$out")" -eq 1 ] ||
    fail "no one line saying the build stopped at the probe and goes on"
[ -f "$work/build/probe" ] || fail "the second build did not build the probe step"

# A step that always fails: said once, the build fails, with the step's own
# message.
rebuild_probe
run_build fails
[ "$status" -ne 0 ] || fail "a failing step gave exit 0"
[ "$(grep -c '^build stopped at probe; building again with' "$out")" -eq 1 ] || fail "not one line about building again"
grep -q '^step.sh: this step fails$' "$out" || fail "the step's own message is missing"

rm -rf "$work"
echo "scripts/build.sh: progress by tenths in a log, quiet with nothing to do, one line before building again"
