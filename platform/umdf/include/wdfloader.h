// The contract between the framework's stub library (linked into a driver
// DLL) and the host that loads the DLL: the loader interface the host passes
// to FxDriverEntryUm and the bind record through which the stub asks for a
// framework version and receives its function table and driver globals.
#pragma once

#include <windows.h>

#include "wdf.h"

typedef struct _WDF_VERSION {
    ULONG Major;
    ULONG Minor;
    ULONG Build;
} WDF_VERSION;

typedef struct _WDF_BIND_INFO {
    ULONG Size;
    PCWSTR Component;
    WDF_VERSION Version;
    ULONG FuncCount;
    const WDFFUNC** FuncTable;
    PVOID Module;
} WDF_BIND_INFO, *PWDF_BIND_INFO;

typedef NTSTATUS (*PFN_WDF_VERSION_BIND)(PVOID Context, PUNICODE_STRING RegistryPath, PWDF_BIND_INFO BindInfo,
                                         PWDF_DRIVER_GLOBALS* Globals);
typedef NTSTATUS (*PFN_WDF_CLASS_EXTENSION_BIND)(PVOID Context, PWDF_BIND_INFO BindInfo, PCWSTR ClassName);

typedef struct _WUDF_LOADER_FX_INTERFACE {
    ULONG Size;
    PFN_WDF_VERSION_BIND VersionBind;
    PFN_WDF_CLASS_EXTENSION_BIND ClassExtensionBind;
} WUDF_LOADER_FX_INTERFACE, *PWUDF_LOADER_FX_INTERFACE;

// What a driver built against UMDF 2.15 binds to.
inline constexpr WCHAR WdfFrameworkLibraryName[] = L"WUDFx02000";
inline constexpr WDF_VERSION WdfFrameworkVersion = {2, 15, 0};
static_assert(WdfFrameworkVersion.Major == 2 && WdfFrameworkVersion.Minor == 15 && WdfFrameworkVersion.Build == 0,
              "UMDF 2.15");
static_assert(WdfFunctionTableNumEntries == 257, "the function table of UMDF 2.15");

typedef NTSTATUS (*PFN_FX_DRIVER_ENTRY_UM)(PVOID LoaderInterface, PVOID Context, PVOID DriverObject,
                                           PVOID RegistryPath);
inline constexpr char FxDriverEntryUmName[] = "FxDriverEntryUm";
