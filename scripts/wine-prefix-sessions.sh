# Sourced by wine-session.sh and wine-run, in their shell (which sets the
# shell's options): who uses the Wine prefix $WINEPREFIX. Each user holds a
# lock on a file of its own in $WINEPREFIX.sessions for as long as it uses
# the prefix: a session of test.sh, run.sh or bench.sh (named by its shell's
# process id), or wine-run's hold on the prefix's persistent wineserver
# ("wine-run").
# $WINEPREFIX.session-lock keeps two of them from starting or ending the
# server at once.
prefix_sessions="$WINEPREFIX.sessions"

# Whether a user other than the one named $1 holds the prefix; forgets the
# files of users that are gone.
prefix_used_by_other_than() {
    for session in "$prefix_sessions"/*; do
        [ -e "$session" ] && [ "${session##*/}" != "$1" ] || continue
        if flock -n -x "$session" true; then
            rm -f "$session"  # its user is gone
        else
            return 0
        fi
    done
    return 1
}
