# The names by which the tests, CTest and the scripts speak of the pool of
# Wine prefixes (cmake/FpTesting.cmake says what it is for), defined here
# only: CTest's resource, the environment variable that tells CTest's test
# file that the run has the pool, and the lock on the build's own prefix.
# build/wine-run and build/wineprefix-pool.sh (for scripts/wine-pool.sh)
# get them from here.
set(FP_PREFIX_RESOURCE wine_prefix)
set(FP_PREFIX_POOL_ENV FP_WINE_PREFIX_POOL)
set(FP_BUILD_PREFIX_LOCK fp_build_prefix)
# What CTest sets for a test given one prefix of the pool: id:N,slots:1.
string(TOUPPER "CTEST_RESOURCE_GROUP_0_${FP_PREFIX_RESOURCE}" FP_PREFIX_GROUP_ENV)
