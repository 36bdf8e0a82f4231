// Where the tests find the driver's package in the build tree.
#pragma once

#include <string>

namespace fptest {

// The folder of the driver package of this build, with a trailing
// backslash: driver-testbuild beside bin for the mingw-w64 build,
// driver-package for the Windows build (the top CMakeLists.txt).
std::wstring DriverPackageDirectory();

}  // namespace fptest
