#include "DriverPackage.h"

#include "ChildProcess.h"

namespace fptest {

std::wstring DriverPackageDirectory() { return BinDirectory() + L"..\\" FP_DRIVER_PACKAGE_FOLDER L"\\"; }

}  // namespace fptest
