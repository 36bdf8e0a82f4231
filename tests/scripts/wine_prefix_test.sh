#!/bin/sh
# scripts/wine-prefix.sh making a prefix as a copy of a template: a copy
# that fails part-way, as on a full disk, leaves neither the prefix nor its
# half-made copy behind, and the next start makes the prefix whole; a boot
# that writes no registry (wineboot on a full disk) makes no prefix. The
# template is a folder marked ready and wineboot a stand-in, so no Wine
# runs.
# Usage: wine_prefix_test.sh SOURCE_DIR
# -u and no -e: the test checks the status of each step itself and names the
# one that failed, where -e would end it without a word.
set -u
top=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $1"
    exit 1
}
template=$work/template
prefix=$work/pool/1
mkdir -p "$template/drive_c/windows/system32" "$work/bin"
echo system >"$template/system.reg"
touch "$template/.fp-ready"
# A cp that copies and then fails, as one that ran out of disk part-way.
real_cp=$(command -v cp)
cat >"$work/bin/cp" <<STUB
#!/bin/sh
"$real_cp" "\$@"
echo "cp: No space left on device" >&2
exit 1
STUB
chmod +x "$work/bin/cp"

PATH=$work/bin:$PATH sh "$top/scripts/wine-prefix.sh" "$prefix" "" "$template" 2>/dev/null &&
    fail "wine-prefix.sh reported success after its copy failed"
[ -e "$prefix.new" ] && fail "the half-made copy $prefix.new was left behind"
[ -e "$prefix" ] && fail "a prefix was put in place from a copy that failed"

sh "$top/scripts/wine-prefix.sh" "$prefix" "" "$template" || fail "wine-prefix.sh failed with a working cp"
[ -f "$prefix/.fp-ready" ] && [ -f "$prefix/system.reg" ] || fail "the prefix is not whole after the second start"
[ -e "$prefix.new" ] && fail "the copy $prefix.new is still there beside the prefix"
[ -f "$template/.fp-ready" ] || fail "the template lost its mark"
# A boot that ends well without writing the registry, as wineboot does on a
# full disk, makes no prefix.
booted=$work/booted
cat >"$work/bin/wineboot" <<'STUB'
#!/bin/sh
mkdir -p "$WINEPREFIX/drive_c/windows/system32"
: >"$WINEPREFIX/userdef.reg"
STUB
printf '#!/bin/sh\nexit 0\n' >"$work/bin/wineserver"
chmod +x "$work/bin/wineboot" "$work/bin/wineserver"
PATH=$work/bin:$PATH sh "$top/scripts/wine-prefix.sh" "$booted" 2>/dev/null &&
    fail "wine-prefix.sh marked ready a prefix whose boot wrote no registry"
[ -e "$booted" ] && fail "a prefix without a registry was put in place"
[ -e "$booted.new" ] && fail "the half-booted $booted.new was left behind"
echo "PASS"
