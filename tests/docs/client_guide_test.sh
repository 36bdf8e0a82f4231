#!/bin/sh
# The client guide's "Building a client" as a client developer follows it on
# this build machine: its sh block of build commands, run as written in a
# folder of their own with the tree's rpc/ beside them, builds its whole
# client (its cpp block); the client then reads option 257 of fpservice.exe
# -console (the default unit: 3) and says so.
# Usage: client_guide_test.sh SOURCE_DIR BUILD_DIR
top=$1
build=$2
guide=$top/docs/client-guide.md
work=$(mktemp -d)
server=

clean_up() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null
        tries=0
        while kill -0 "$server" 2>/dev/null && [ "$tries" -lt 50 ]; do
            tries=$((tries + 1))
            sleep 0.1
        done
        kill -KILL "$server" 2>/dev/null
        wait "$server" 2>/dev/null
    fi
    rm -rf "$work"
}
fail() {
    echo "FAIL: $1"
    for log in build.log client.log server.log; do
        if [ -s "$work/$log" ]; then
            echo "--- $log:"
            tr -d '\r' <"$work/$log"
        fi
    done
    clean_up
    exit 1
}

# The lines of the first fenced block of kind $1 in the guide's section on
# building a client.
section_block() {
    awk -v fence="\`\`\`$1" '
        /^## / { in_section = index($0, "## Building a client") == 1; next }
        in_section && !in_block && $0 == fence { in_block = 1; next }
        in_block && /^```/ { exit }
        in_block { print }
    ' "$guide"
}

section_block sh >"$work/commands"
section_block cpp >"$work/hsakor_client.cpp"
[ -s "$work/commands" ] || fail "no sh block of build commands in the guide's section on building a client"
[ -s "$work/hsakor_client.cpp" ] || fail "no cpp block with the client in the guide's section on building a client"
ln -s "$top/rpc" "$work/rpc"
(
    cd "$work" || exit 1
    while IFS= read -r command; do
        echo "\$ $command"
        sh -c "$command" || exit 1
    done <commands
) >"$work/build.log" 2>&1 || fail "a build command of the guide failed"
[ -f "$work/hsakor_client.exe" ] || fail "the guide's commands built no hsakor_client.exe"

"$build/wine-run" "$build/bin/fpservice.exe" -console >"$work/server.log" 2>&1 </dev/null &
server=$!
# fpctl tells when the service answers; the guide's client has no guard for
# a server that is not there yet.
unreachable=$(sed -n 's/^ *ServiceUnreachable = \([0-9]*\),.*/\1/p' "$top/fpctl/FpctlTexts.h")
tries=0
while :; do
    code=0
    "$build/wine-run" "$build/bin/fpctl.exe" option get 257 >/dev/null 2>&1 </dev/null || code=$?
    [ "$code" != "$unreachable" ] && break
    kill -0 "$server" 2>/dev/null || fail "fpservice.exe -console ended"
    tries=$((tries + 1))
    [ "$tries" -gt 150 ] && fail "the service did not answer within 30 seconds"
    sleep 0.2
done

code=0
"$build/wine-run" "$work/hsakor_client.exe" >"$work/client.log" 2>&1 </dev/null || code=$?
[ "$code" -eq 0 ] || fail "the guide's client exited with $code"
[ "$(tr -d '\r' <"$work/client.log")" = "option 257: 3" ] || fail "the guide's client printed something else"
clean_up
echo "docs/client-guide.md: its build commands built its client, which read option 257 = 3"
