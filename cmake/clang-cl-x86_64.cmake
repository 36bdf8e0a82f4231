# Windows x64 with an MSVC-style compiler on the Linux build machine:
# Debian's clang-cl, lld-link and LLVM's lib, rc and mt stand in for Visual
# Studio's tools, and CMake takes its MSVC path (MSVC is true). This
# configures and generates the FP_PLATFORM=windows build; it cannot compile
# it, since no Windows headers or libraries are here. scripts/test.sh runs it
# against an empty Windows Kits tree.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(CMAKE_C_COMPILER   clang-cl-14)
set(CMAKE_CXX_COMPILER clang-cl-14)
set(CMAKE_LINKER       lld-link-14)
set(CMAKE_AR           llvm-lib-14)
set(CMAKE_RC_COMPILER  llvm-rc-14)
set(CMAKE_MT           llvm-mt-14)

# Without the C run time's and Windows' libraries no test program links:
# CMake's compiler checks build a static library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
