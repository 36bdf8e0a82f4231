// Our stand-in for the framework's driver stub library: it supplies the
// driver DLL's loader entry, binds the driver to UMDF 2.15 through the host's
// loader interface and then runs the driver's DriverEntry.
#include "wdfloader.h"

extern "C" DRIVER_INITIALIZE DriverEntry;
extern "C" IMAGE_DOS_HEADER __ImageBase;  // the driver DLL's own module

extern "C" {
PWDF_DRIVER_GLOBALS WdfDriverGlobals = nullptr;
const WDFFUNC* WdfFunctions_02015 = nullptr;
}

namespace {

WDF_BIND_INFO s_bindInfo = {
    sizeof(WDF_BIND_INFO), WdfFrameworkLibraryName, WdfFrameworkVersion,
    WdfFunctionTableNumEntries, &WdfFunctions_02015, nullptr,
};

// A driver that uses a framework class extension lists it here; ours uses none.
constexpr PCWSTR s_classExtensions[] = {nullptr};

bool IsUsableLoaderInterface(const WUDF_LOADER_FX_INTERFACE* loader) {
    return loader != nullptr && loader->Size >= sizeof(WUDF_LOADER_FX_INTERFACE) &&
           loader->VersionBind != nullptr && loader->ClassExtensionBind != nullptr;
}

}  // namespace

extern "C" NTSTATUS FxDriverEntryUm(PVOID LoaderInterface, PVOID Context, PVOID DriverObject, PVOID RegistryPath) {
    auto loader = static_cast<PWUDF_LOADER_FX_INTERFACE>(LoaderInterface);
    if (!IsUsableLoaderInterface(loader)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto registryPath = static_cast<PUNICODE_STRING>(RegistryPath);
    s_bindInfo.Module = &__ImageBase;
    NTSTATUS status = loader->VersionBind(Context, registryPath, &s_bindInfo, &WdfDriverGlobals);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (WdfFunctions_02015 == nullptr || WdfDriverGlobals == nullptr) {
        return STATUS_DRIVER_INTERNAL_ERROR;
    }
    for (PCWSTR className : s_classExtensions) {
        if (className == nullptr) {
            break;
        }
        status = loader->ClassExtensionBind(Context, &s_bindInfo, className);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return DriverEntry(static_cast<PDRIVER_OBJECT>(DriverObject), registryPath);
}
