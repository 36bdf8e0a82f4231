#!/bin/sh
# Every shell script of the tree (the tracked *.sh files and those that
# start with #!/bin/sh) stops at an unset variable and at a failed command,
# or says why it does not:
#  - set -eu;
#  - set -u with a comment that says "no -e" at most three lines above it
#    (a test that checks each step's status itself and names the one that
#    failed);
#  - or a first line "# Sourced by ...": the script runs in the shell of the
#    one that sources it, under that one's options.
# Prints the scripts that do none of these and fails. Run by
# scripts/check-build.sh.
# Usage: scripts/check-shell-options.sh [SOURCE_DIR]
set -eu
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$top"
if ! files=$(git ls-files 2>/dev/null); then
    echo "check-shell-options: $top is not a git checkout; the scripts' options are not checked"
    exit 0
fi
missing=
for file in $files; do
    case $file in
    *.sh) ;;
    *) head -n 1 "$file" 2>/dev/null | grep -q '^#!/bin/sh' || continue ;;
    esac
    if ! awk 'FNR == 1 && /^# Sourced by / { ok = 1 }
              /^#.*no -e/ { reason = FNR }
              /^set -eu( |$)/ { ok = 1 }
              /^set -u( |$)/ && reason && FNR - reason <= 3 { ok = 1 }
              END { exit !ok }' "$file"; then
        missing="$missing  $file
"
    fi
done
if [ -n "$missing" ]; then
    printf '%s' "$missing"
    echo "check-shell-options: these scripts neither set -eu nor say why not (see scripts/check-shell-options.sh)" >&2
    exit 1
fi
