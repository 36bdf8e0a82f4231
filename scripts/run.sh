#!/bin/sh
# The main job: builds everything and runs fpservice in console mode under
# Wine, against the simulated fingerprint unit. Ends with Ctrl+C.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FP_BUILD_DIR:-$top/build}
. "$top/scripts/wine-session.sh"
echo "fpservice is serving HsaKorRpc on ncalrpc:[HsaKorRpcEndpoint]. From another terminal:"
echo "  $build/wine-run $build/bin/fpclient.exe open get257 0 get256 0 data predesktop 0 close"
exec "$build/wine-run" "$build/bin/fpservice.exe" -console
