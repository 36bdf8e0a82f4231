# Cross-compiles Windows x64 binaries with clang-14 for the mingw-w64 target,
# linked by lld-14: a second, stricter toolchain beside GCC and GNU ld
# (scripts/check-clang-build.sh). lld refuses a symbol that two pulled-in
# archives both define, where GNU ld takes the first and says nothing.
# clang-14 does not find Debian's "12-posix" GCC folder by itself, so its
# crt objects, libraries and libstdc++ headers are named here; that
# libstdc++ keeps its thread-locals emulated (-femulated-tls), and GCC's
# posix specs add -lpthread where clang's driver needs -pthread. GCC for this
# target predefines __GXX_TYPEINFO_EQUALITY_INLINE as 0 (type_info's
# operator== lives in libstdc++.a) and clang does not: without the same
# definition every object that compares type_infos defines it a second time.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(fp_mingw_target x86_64-w64-mingw32)
set(fp_mingw_gcc /usr/lib/gcc/${fp_mingw_target}/12-posix)
set(CMAKE_C_COMPILER   clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET   ${fp_mingw_target})
set(CMAKE_CXX_COMPILER_TARGET ${fp_mingw_target})
set(CMAKE_RC_COMPILER  ${fp_mingw_target}-windres)

set(CMAKE_C_FLAGS_INIT   "-B${fp_mingw_gcc} -femulated-tls")
set(CMAKE_CXX_FLAGS_INIT "-B${fp_mingw_gcc} -femulated-tls -D__GXX_TYPEINFO_EQUALITY_INLINE=0 -isystem ${fp_mingw_gcc}/include/c++ -isystem ${fp_mingw_gcc}/include/c++/${fp_mingw_target} -isystem ${fp_mingw_gcc}/include/c++/backward")
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld-14 -B${fp_mingw_gcc} -L${fp_mingw_gcc} -pthread")
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${fp_mingw_target})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(FP_WIDL widl-stable CACHE STRING "IDL compiler used for the cross build")
