# Sourced by the tests of the scripts: whether a wineserver serves the Wine
# prefix $1. The server's working folder is named after the prefix folder's
# device and inode (server-DEV-INODE, hex).
prefix_server_runs() {
    name=$(printf 'server-%s-%x' "$(stat -c %D "$1")" "$(stat -c %i "$1")")
    for pid in $(pgrep -x 'wineserver(64)?'); do
        case $(readlink "/proc/$pid/cwd" 2>/dev/null) in
        */"$name") return 0 ;;
        esac
    done
    return 1
}
