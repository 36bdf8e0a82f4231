# The Windows SDK's and WDK's libraries for FP_PLATFORM=windows, found where
# the kits install them: the Windows Kits 10 root of the registry
# (HKLM\SOFTWARE\Microsoft\Windows Kits\Installed Roots, KitsRoot10), of a
# Developer Command Prompt (WindowsSdkDir) or of FP_WINDOWS_KITS_ROOT. The
# results are cache entries: set FP_WDK_UMDF_INCLUDE_DIR and
# FP_WDK_UMDF_STUB_LIBRARY to take UMDF from anywhere else.
set(FP_WINDOWS_KITS_ROOT "" CACHE PATH "Windows Kits 10 root of the SDK and WDK (empty: from the registry or the environment)")
set(FP_UMDF_VERSION 2.15)

if(NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
    message(FATAL_ERROR "FP_PLATFORM=windows builds x64 only (-A x64)")
endif()

set(fp_kits_roots
    ${FP_WINDOWS_KITS_ROOT}
    "$ENV{WindowsSdkDir}"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows Kits\\Installed Roots;KitsRoot10]"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows Kits\\Installed Roots;KitsRoot10]")
find_path(FP_WDK_UMDF_INCLUDE_DIR wdf.h
    PATHS ${fp_kits_roots} PATH_SUFFIXES Include/wdf/umdf/${FP_UMDF_VERSION} NO_DEFAULT_PATH
    DOC "The WDK's UMDF ${FP_UMDF_VERSION} headers (the folder of wdf.h)")
find_library(FP_WDK_UMDF_STUB_LIBRARY WdfDriverStubUm
    PATHS ${fp_kits_roots} PATH_SUFFIXES Lib/wdf/umdf/x64/${FP_UMDF_VERSION} NO_DEFAULT_PATH
    DOC "The WDK's UMDF ${FP_UMDF_VERSION} driver stub library (WdfDriverStubUm.lib, x64)")
if(NOT FP_WDK_UMDF_INCLUDE_DIR OR NOT FP_WDK_UMDF_STUB_LIBRARY)
    message(FATAL_ERROR "The WDK's UMDF ${FP_UMDF_VERSION} was not found under the Windows Kits 10 root "
            "(Include/wdf/umdf/${FP_UMDF_VERSION}, Lib/wdf/umdf/x64/${FP_UMDF_VERSION}). Install the WDK, or set "
            "FP_WINDOWS_KITS_ROOT, or FP_WDK_UMDF_INCLUDE_DIR and FP_WDK_UMDF_STUB_LIBRARY.")
endif()
