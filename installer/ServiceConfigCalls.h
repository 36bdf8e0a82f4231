// The installer's custom actions' calls into the service control manager, in
// one table (see PlatformSeam.h). The package's DLL uses the system's table;
// a test puts one of its own in place to fail a step or to watch what the
// action asks for.
#pragma once

#include <windows.h>

#include "PlatformSeam.h"

struct ServiceConfigCalls {
    decltype(&::OpenSCManagerW) OpenSCManagerW;
    decltype(&::OpenServiceW) OpenServiceW;
    decltype(&::ChangeServiceConfigW) ChangeServiceConfigW;
    decltype(&::ChangeServiceConfig2W) ChangeServiceConfig2W;
};

const ServiceConfigCalls& SystemServiceConfigCalls();
using ServiceConfigSeam = PlatformSeam<ServiceConfigCalls, SystemServiceConfigCalls>;
