#!/bin/sh
# Our stand-in headers demand what their Windows counterparts demand of
# their includers, and declare their parts only where the counterpart does
# (platform/README.md): each case below compiles a small unit with the
# build's C++ compiler and either compiles or fails with the message given.
# Usage: header_includes_test.sh CXX INCLUDE_DIR...
# -u and no -e: the test checks the status of each step itself and names the
# one that failed, where -e would end it without a word.
set -u
cxx=$1
shift
flags="-std=c++17 -fsyntax-only -DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0A00"
for dir in "$@"; do flags="$flags -I$dir"; done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/fpheaders.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }

# NAME | the unit's lines, separated by "~" | "ok" or the message expected
cases='wdf.h without windows.h|#include <wdf.h>|include <windows.h> before <wdf.h>
wdf.h after windows.h|#include <windows.h>~#include <wdf.h>~NTSTATUS s = STATUS_NOT_SUPPORTED; WDFDEVICE d = nullptr; PCUNICODE_STRING u = nullptr;~int f() { return NT_SUCCESS(s) + (d != nullptr) + (u != nullptr); }|ok
winbio.h without windows.h|#include <winbio.h>|include <windows.h> before <winbio.h>
winbio.h after windows.h|#include <windows.h>~#include <winbio.h>~WINBIO_UNIT_ID unit = 0;|ok
wil/resource.h without windows.h|#include <wil/resource.h>|include <windows.h> before <wil/resource.h>
unique_bstr without oleauto.h|#define WIN32_LEAN_AND_MEAN~#include <windows.h>~#include <wil/resource.h>~wil::unique_bstr b;|unique_bstr
unique_bstr once oleauto.h is in|#define WIN32_LEAN_AND_MEAN~#include <windows.h>~#include <wil/resource.h>~#include <oleauto.h>~#include <wil/resource.h>~wil::unique_bstr b; wil::unique_handle h;|ok
unique_rpc_binding without rpc.h|#define WIN32_LEAN_AND_MEAN~#include <windows.h>~#include <wil/resource.h>~wil::unique_rpc_binding b;|unique_rpc_binding
unique_rpc_binding after rpc.h|#define WIN32_LEAN_AND_MEAN~#include <windows.h>~#include <rpc.h>~#include <wil/resource.h>~wil::unique_rpc_binding b;|ok
com_ptr without wil/com.h|#include <windows.h>~#include <wil/resource.h>~wil::com_ptr<IUnknown> p;|com_ptr
com_ptr from wil/com.h|#include <windows.h>~#include <wil/com.h>~wil::com_ptr<IUnknown> p;|ok
RETURN_IF_FAILED from wil/resource.h|#include <windows.h>~#include <wil/resource.h>~HRESULT f() { RETURN_IF_FAILED(E_FAIL); return S_OK; }|ok'

printf '%s\n' "$cases" >"$scratch/cases"
n=0
while IFS='|' read -r name unit expected; do
    n=$((n + 1))
    printf '%s\n' "$unit" | tr '~' '\n' >"$scratch/unit$n.cpp"
    # shellcheck disable=SC2086
    if $cxx $flags "$scratch/unit$n.cpp" >"$scratch/out" 2>&1; then
        [ "$expected" = ok ] || fail "$name: compiled; expected a failure naming '$expected'"
    elif [ "$expected" = ok ]; then
        fail "$name: did not compile:"
        head -n 5 "$scratch/out" | sed 's/^/  /'
    elif ! grep -qF -- "$expected" "$scratch/out"; then
        fail "$name: failed, but without '$expected':"
        head -n 5 "$scratch/out" | sed 's/^/  /'
    fi
done <"$scratch/cases"
[ "$n" -gt 0 ] || fail "no case ran"
[ "$failures" -eq 0 ] && echo "$n cases: the stand-in headers ask for what their Windows counterparts ask for"
exit "$failures"
