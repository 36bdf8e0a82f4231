# cmake -DDLL=<stand-in> -DPREFIX=<Wine prefix> -P FpRefreshStandIn.cmake
# Puts a freshly built stand-in into the prefix's system32, once the prefix
# exists (scripts/wine-prefix.sh copies the stand-ins when it creates one).
# Through a new name and a rename: a process of the prefix may have the old
# file mapped, and rewriting it in place would change the code under it.
if(NOT EXISTS "${PREFIX}/.fp-ready")
    return()
endif()
get_filename_component(name "${DLL}" NAME)
set(system32 "${PREFIX}/drive_c/windows/system32")
file(COPY_FILE "${DLL}" "${system32}/${name}.new")
file(RENAME "${system32}/${name}.new" "${system32}/${name}")
