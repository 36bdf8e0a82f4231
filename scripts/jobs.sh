# Sourced by build.sh, run-ctest.sh and wine-session.sh, in their shell (so
# it sets no shell option of its own): how many jobs the build and the tests
# run at once. FP_JOBS, when set, is that number (fewer on a shared
# machine); otherwise one per core.
fp_jobs() {
    case ${FP_JOBS:-} in
    '') nproc 2>/dev/null || echo 1 ;;
    *[!0-9]* | 0*)
        echo "FP_JOBS is the number of parallel jobs, a whole number from 1, not \"$FP_JOBS\"" >&2
        return 1
        ;;
    *) echo "$FP_JOBS" ;;
    esac
}
