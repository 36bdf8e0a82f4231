#!/bin/sh
# The README's "As a service" lines as a person types them: one at a time,
# each a process of its own. After sc start, a pause longer than a
# wineserver without a persistent server outlives its last process (about
# 2 s, after which services.exe and the service are gone): the service that
# sc start started must still answer fpctl status then, and be there for
# sc stop. (The other lines leave nothing running that a pause could take
# away, so they follow at once.) The block's last line,
# build/wine-run --end, must end the prefix's wineserver. In a prefix of this
# test's own, which no session of the scripts holds: BUILD_DIR's programs
# under BUILD_DIR/readme_service_test/build, with a wine-run of its own.
# Usage: readme_service_test.sh SOURCE_DIR BUILD_DIR
# -u and no -e: the test checks the status of each step itself and names the
# one that failed, where -e would end it without a word.
set -u
top=$1
build=$2
here=$build/readme_service_test
prefix=$here/build/wineprefix
out=$here/line.out
pause=4
. "$(dirname "$0")/prefix_server.sh"

clean_up() {
    # The hold's holder waits for the server and goes with it.
    [ -f "$prefix/.fp-ready" ] && WINEPREFIX=$prefix wineserver -k 2>/dev/null
}
fail() {
    echo "FAIL: $1"
    [ -s "$out" ] && tr -d '\r' <"$out"
    clean_up
    exit 1
}

# The lines of the first sh block of the README's section "As a service".
readme_block() {
    awk '
        /^## / { in_section = $0 == "## As a service"; next }
        in_section && !in_block && $0 == "```sh" { in_block = 1; next }
        in_block && /^```/ { exit }
        in_block { print }
    ' "$top/README.md"
}

mkdir -p "$here/build"
ln -sfn "$build/bin" "$here/build/bin"
sed "s|=\"$build/wineprefix\"|=\"$prefix\"|" "$build/wine-run" >"$here/build/wine-run"
chmod +x "$here/build/wine-run"
grep -q "\"$prefix\"" "$here/build/wine-run" || fail "cannot point wine-run at the test's prefix"
clean_up

# The first program of a fresh prefix, its output piped, as a developer
# types build/wine-run x 2>&1 | tail: the pipe must end with the program,
# although the persistent wineserver and the prefix's own services that
# wine-run starts for it live on.
# Into a file, not $(...): a pipe left held would hold that too.
timeout 60 sh -c "cd '$here' && build/wine-run build/bin/fpctl.exe --version 2>&1 | cat" >"$out" 2>&1 </dev/null ||
    fail "a piped build/wine-run did not end within 60 s (something of the prefix holds the pipe)"
piped=$(tr -d '\r' <"$out")
case $piped in
fpctl\ *) ;;
*) fail "a piped build/wine-run printed '$piped', not fpctl's version" ;;
esac
prefix_server_runs "$prefix" || fail "no wineserver kept for the prefix after the piped run"

readme_block >"$here/lines"
[ "$(wc -l <"$here/lines")" -ge 5 ] || fail "no block of commands in the README's section \"As a service\""
tail -n 1 "$here/lines" | grep -q '^build/wine-run --end$' || fail "the block does not end with build/wine-run --end"
grep -q 'sc.exe start KorHsaService$' "$here/lines" || fail "the block does not start the service"
grep -q 'fpctl.exe status$' "$here/lines" || fail "the block does not run fpctl status"

paused=
while IFS= read -r line; do
    code=0
    (cd "$here" && sh -c "$line") >"$out" 2>&1 </dev/null || code=$?
    echo "\$ $line: exit $code"
    [ "$code" -eq 0 ] || fail "'$line' exited with $code${paused:+, $pause s after the line before it}"
    paused=
    case $line in
    *"fpctl.exe status")
        tr -d '\r' <"$out" | grep -q '^  option 257  *3$' || fail "fpctl status did not read option 257 = 3"
        ;;
    *"sc.exe start KorHsaService" | *"-install")
        prefix_server_runs "$prefix" || fail "no wineserver kept for the prefix after '$line'"
        ;;
    esac
    case $line in
    *"sc.exe start KorHsaService")
        sleep "$pause"
        paused=1
        ;;
    esac
done <"$here/lines"
prefix_server_ends "$prefix" || fail "build/wine-run --end left the prefix's wineserver running"
[ ! -e "$prefix.sessions/wine-run" ] || fail "build/wine-run --end left its hold on the prefix"
echo "README \"As a service\": a piped build/wine-run ended with its program; each line ran as a process of" \
    "its own; $pause s after sc start the service answered fpctl status; build/wine-run --end ended the prefix's" \
    "wineserver"
