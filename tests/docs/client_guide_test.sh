#!/bin/sh
# The client guide's "Building a client" as a client developer follows it on
# this build machine: its sh block of build commands, run as written in a
# folder of their own with the tree's rpc/ beside them, builds its whole
# client (its cpp block). With no service running the client reports it and
# exits cleanly (exit code 4, no crash); then it reads option 257 of
# fpservice.exe -console (the default unit: 3) and says so. The guide's MIDL
# command targets x64 as the build's own does.
# Usage: client_guide_test.sh SOURCE_DIR BUILD_DIR
# -u and no -e: the test checks the status of each step itself and names the
# one that failed, where -e would end it without a word.
set -u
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
section_block c >"$work/HsaKorRpcWidlClient.c"
[ -s "$work/commands" ] || fail "no sh block of build commands in the guide's section on building a client"
[ -s "$work/hsakor_client.cpp" ] || fail "no cpp block with the client in the guide's section on building a client"
[ -s "$work/HsaKorRpcWidlClient.c" ] || fail "no c block with HsaKorRpcWidlClient.c in the guide's section on building a client"
ln -s "$top/rpc" "$work/rpc"
(
    cd "$work" || exit 1
    while IFS= read -r command; do
        echo "\$ $command"
        sh -c "$command" || exit 1
    done <commands
) >"$work/build.log" 2>&1 || fail "a build command of the guide failed"
[ -f "$work/hsakor_client.exe" ] || fail "the guide's commands built no hsakor_client.exe"

# The guide's widl form, made from the package's two files alone, is the
# build's own (rpc/widl/DeriveWidlForms.cmake) but for its notice and blank
# lines: the guide's steps cannot drift from what the vendor's build does.
cmake -DFORM=client -DIDL="$top/rpc/HsaKorRpc.idl" -DACF="$top/rpc/HsaKorRpc.acf" -DOUT="$work/build-form" \
    -P "$top/rpc/widl/DeriveWidlForms.cmake" >>"$work/build.log" 2>&1 || fail "DeriveWidlForms.cmake failed"
for file in HsaKorRpc.idl HsaKorRpc.acf; do
    [ -f "$work/widl-form/$file" ] || fail "the guide's commands made no widl-form/$file"
    grep -v '^// Derived from the HsaKorRpc contract\|^// rpc/widl/DeriveWidlForms.cmake, which says why' \
        "$work/build-form/$file" | grep -v '^[[:space:]]*$' >"$work/build-form.$file"
    grep -v '^[[:space:]]*$' "$work/widl-form/$file" >"$work/guide-form.$file"
    cmp -s "$work/build-form.$file" "$work/guide-form.$file" ||
        fail "the guide's widl form of $file differs from the build's: $(diff "$work/build-form.$file" "$work/guide-form.$file")"
done
# And its HsaKorRpcWidlClient.c is the build's, comments and blank lines aside.
code_of() { sed '/\/\*/,/\*\//d' "$1" | grep -v '^[[:space:]]*$'; }
[ "$(code_of "$work/HsaKorRpcWidlClient.c")" = "$(code_of "$top/rpc/widl/HsaKorRpcWidlClient.c")" ] ||
    fail "the guide's HsaKorRpcWidlClient.c differs from rpc/widl/HsaKorRpcWidlClient.c"

# The MIDL command of the guide and of the build name the same target.
guide_env=$(section_block bat | sed -n 's|^midl .*/env \([a-z0-9]*\) .*|\1|p')
build_env=$(sed -n 's|.*COMMAND midl .*/env \([a-z0-9]*\) .*|\1|p' "$top/rpc/CMakeLists.txt")
[ -n "$guide_env" ] || fail "no midl command with /env in the guide's bat block"
[ "$guide_env" = "$build_env" ] || fail "the guide's MIDL command has /env $guide_env, the build /env $build_env"

# No service: this test holds the endpoint, and no server of it runs yet.
code=0
"$build/wine-run" "$work/hsakor_client.exe" >"$work/client.log" 2>&1 </dev/null || code=$?
[ "$code" -eq 4 ] || fail "without a service the guide's client exited with $code, not 4"
tr -d '\r' <"$work/client.log" | grep -q '^hsakor_client: cannot reach the service: RPC status [0-9]* (0x[0-9a-f]\{8\})\.$' ||
    fail "without a service the guide's client did not say that it cannot reach it"

"$build/wine-run" "$build/bin/fpservice.exe" -console >"$work/server.log" 2>&1 </dev/null &
server=$!
# fpctl tells when the service answers; the guide's client has no guard for
# a server that is not there yet.
. "$build/generated/fpctl-exit-codes.sh"
unreachable=$fpctl_service_unreachable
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
echo "docs/client-guide.md: its build commands built its client, which reported no service, then read option 257 = 3;" \
    "its MIDL command targets /env $guide_env as the build's"
