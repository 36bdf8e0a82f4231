# Sourced by the tests that read the built package's tables (with top and
# build set), in their shell (which sets the shell's options): a scratch
# folder, removed at exit; fail and give_up, which count failures in
# $failures; and the package, built by make-msi.sh from the install layout,
# in $msi.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/fpmsipackage.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }
give_up() { fail "$*"; exit 1; }

for tool in wixl msibuild msiinfo python3; do
    command -v "$tool" >/dev/null || give_up "$tool is missing (scripts/ensure-deps.sh installs it)"
done
cmake --install "$build" --prefix "$scratch/layout" >/dev/null || give_up "cmake --install failed"
msi="$scratch/fpmaint.msi"
sh "$top/scripts/make-msi.sh" "$build" "$scratch/layout" "$msi" || give_up "make-msi.sh failed"
