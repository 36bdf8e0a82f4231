# Sourced by the tests of the scripts, in their shell (which sets the
# shell's options): whether a wineserver serves the Wine prefix $1. The
# server's working folder is named after the prefix folder's device and
# inode (server-DEV-INODE, hex).
prefix_server_runs() {
    name=$(printf 'server-%s-%x' "$(stat -c %D "$1")" "$(stat -c %i "$1")")
    for pid in $(pgrep -x 'wineserver(64)?'); do
        case $(readlink "/proc/$pid/cwd" 2>/dev/null) in
        */"$name") return 0 ;;
        esac
    done
    return 1
}

# Waits, at most 10 s, until no wineserver serves the prefix $1; false when
# one still does then.
prefix_server_ends() {
    tries=0
    while prefix_server_runs "$1"; do
        tries=$((tries + 1))
        [ "$tries" -gt 100 ] && return 1
        sleep 0.1
    done
    return 0
}
