// What fpctl doctor prints: its help, the headings of its checks, what each
// check can see and the next steps it gives. In one place for the program,
// its tests and its documentation.
#pragma once

namespace fpctl {
namespace DoctorText {

inline constexpr wchar_t Help[] =
    L"Usage: fpctl doctor [--json]\n"
    L"\n"
    L"Finds out, read only, why the fingerprint maintenance may not work on this\n"
    L"machine. Checks, in order, each with its finding (ok, problem or cannot\n"
    L"tell), what it saw and, for a problem, the next step:\n"
    L"  service             KorHsaService registered; its state, start type,\n"
    L"                      account and image path (quoted, the file present,\n"
    L"                      its file version beside fpctl's)\n"
    L"  endpoint            ncalrpc:HsaKorRpcEndpoint reachable by its name and\n"
    L"                      through the endpoint mapper, with the RPC status\n"
    L"  biometricService    the Windows Biometric Service (WbioSrvc) present\n"
    L"                      and running\n"
    L"  units               every fingerprint unit WinBioEnumBiometricUnits lists,\n"
    L"                      which one the service chooses (the first with the\n"
    L"                      sensor capability whose manufacturer is exactly\n"
    L"                      Quelvarin) and why the others are passed over; that\n"
    L"                      unit locked for maintenance and unlocked again\n"
    L"  unitThroughService  a session of the service: both options read with a\n"
    L"                      value the service never gives, and the unit data\n"
    L"                      length, judged as fpctl status judges them\n"
    L"  sso                 the fingerprint driver's Sso value: present or\n"
    L"                      absent, its type and size, what it means for option\n"
    L"                      256\n"
    L"  firmwareSettings    Tarvik_BiosSetting in ROOT\\WMI and the two settings\n"
    L"                      it publishes, enabled or disabled\n"
    L"doctor writes nothing and sends the service nothing that writes. Where a\n"
    L"check needs rights this account lacks, it says \"cannot tell: run\n"
    L"elevated\".\n"
    L"\n"
    L"Exit code: the worst finding. 0 every check ok; 18 a check could not tell\n"
    L"and none found a problem; 19 a check found a problem.\n"
    L"\n"
    L"JSON: one object, one member per check, each\n"
    L"{\"finding\":\"ok\"|\"problem\"|\"cannotTell\",\"seen\":[\"...\"],\"next\":[\"...\"],...}\n"
    L"with what the check read besides.\n";

inline constexpr wchar_t Heading[] = L"fpctl doctor: the fingerprint maintenance on this machine\n";
inline constexpr wchar_t CheckHeading[] = L"\n%ls: %ls\n";
inline constexpr wchar_t SeenLine[] = L"  %ls\n";
inline constexpr wchar_t NextLine[] = L"  next: %ls\n";
inline constexpr wchar_t Worst[] = L"\nWorst finding: %ls (exit code %d).\n";

inline constexpr wchar_t FindingOk[] = L"ok";
inline constexpr wchar_t FindingProblem[] = L"problem";
inline constexpr wchar_t FindingCannotTell[] = L"cannot tell";

inline constexpr wchar_t RunElevated[] = L"cannot tell: run elevated (%ls failed w/err 0x%08lx: access denied)";
inline constexpr wchar_t RunElevatedNext[] = L"run fpctl doctor from an elevated prompt";

// The service and the biometric service, as the service control manager
// shows them.
inline constexpr wchar_t ServiceTitle[] = L"The service (%ls)";
inline constexpr wchar_t BiometricServiceTitle[] = L"The Windows Biometric Service (%ls)";
inline constexpr wchar_t ScmFailed[] = L"%ls failed w/err 0x%08lx: %ls";
inline constexpr wchar_t NotRegistered[] = L"not registered with the service control manager";
inline constexpr wchar_t ServiceState[] = L"registered: %ls, start type %ls, account %ls";
inline constexpr wchar_t ImagePath[] = L"image path %ls";
inline constexpr wchar_t ImageUnquoted[] =
    L"the image path is not quoted and its program's path has a blank: Windows may start another program\n"
    L"    in its place as %ls";
inline constexpr wchar_t ImagePresent[] = L"%ls: present, file version %ls (fpctl %ls)";
inline constexpr wchar_t ImageNoVersion[] = L"%ls: present, no file version (fpctl %ls)";
inline constexpr wchar_t ImageMissing[] = L"%ls: no such file";
inline constexpr wchar_t InstallServiceNext[] =
    L"install the package (msiexec /i fpmaint-<version>-x64.msi), or register the program where it lies:\n"
    L"    fpservice.exe -install (both as an administrator)";
inline constexpr wchar_t StartServiceNext[] = L"start it: sc start %ls (as an administrator)";
inline constexpr wchar_t EnableServiceNext[] =
    L"it is disabled: sc config %ls start= demand, then sc start %ls (as an administrator)";
inline constexpr wchar_t PendingNext[] = L"it is changing state: run fpctl doctor again in a moment";
inline constexpr wchar_t ReinstallNext[] = L"repair or reinstall the package (Programs and Features)";
inline constexpr wchar_t ServedOutsideScm[] =
    L"the endpoint is served all the same, by a program that the service control manager does not run\n"
    L"    (a console run)";
inline constexpr wchar_t EndConsoleRunNext[] =
    L"end that program (fpservice.exe -console) before you start or install the service: it holds the\n"
    L"    endpoint";
inline constexpr wchar_t NotLocalSystem[] = L"it runs as %ls, not LocalSystem: it cannot control the unit";
inline constexpr wchar_t BiometricServiceMissing[] =
    L"this Windows has no biometric framework service: no fingerprint unit can be reached";
inline constexpr wchar_t BiometricServiceMissingNext[] =
    L"use a Windows edition with the Windows Biometric Framework, or restore the service WbioSrvc";

// The endpoint.
inline constexpr wchar_t EndpointTitle[] = L"The endpoint";
inline constexpr wchar_t EndpointReachable[] = L"%ls: the server listens";
inline constexpr wchar_t EndpointUnreachable[] = L"%ls: not reached, %ls failed: RPC status %lu (0x%08lx): %ls";
inline constexpr wchar_t EndpointStartServiceNext[] =
    L"start the service (see above); fpservice.exe -console serves the same endpoint";
inline constexpr wchar_t EndpointNotServedNext[] =
    L"the service runs but does not serve its endpoint: restart it (sc stop, sc start %ls); if it stops\n"
    L"    at once, another program may hold the endpoint (fpservice.exe -console)";
inline constexpr wchar_t EndpointMapperNext[] =
    L"the endpoint mapper does not know the interface: check the RPC Endpoint Mapper service\n"
    L"    (RpcEptMapper), then restart %ls, which publishes it again";

// The units.
inline constexpr wchar_t UnitsTitle[] = L"The fingerprint units";
inline constexpr wchar_t NoFramework[] =
    L"winbio.dll cannot be loaded from the system folder (LoadLibraryExW failed w/err 0x%08lx: %ls): this\n"
    L"    Windows has no biometric framework";
inline constexpr wchar_t EnumerationFailed[] =
    L"WinBioEnumBiometricUnits failed w/err 0x%08lx: %ls;\n"
    L"    the service's sessions then find no unit: every command gives no value (exit code 10)";
inline constexpr wchar_t EnumerationNotOk[] =
    L"WinBioEnumBiometricUnits returned 0x%08lx, a success but not S_OK: the service's sessions take only\n"
    L"    S_OK and do nothing (exit code 10)";
inline constexpr wchar_t EnumerationFailedNext[] =
    L"check that the Windows Biometric Service runs (above) and the sensor is present in Device Manager";
inline constexpr wchar_t NoUnits[] = L"WinBioEnumBiometricUnits lists no fingerprint unit";
inline constexpr wchar_t NoUnitsNext[] =
    L"check Device Manager (Biometric devices) for the sensor and its driver; reinstall the sensor's driver";
inline constexpr wchar_t UnitLine[] =
    L"unit %lu: manufacturer \"%ls\", model \"%ls\", serial number \"%ls\", firmware %lu.%lu, capabilities 0x%lx: %ls";
inline constexpr wchar_t UnitChosen[] = L"the service chooses it";
inline constexpr wchar_t UnitAlsoFits[] = L"fits too, but the service chooses the first";
inline constexpr wchar_t UnitNoSensorCapability[] = L"passed over: it lacks the sensor capability (0x1)";
inline constexpr wchar_t UnitOtherCase[] =
    L"passed over: its manufacturer differs from \"%ls\" only in letter case, and the service compares exactly";
inline constexpr wchar_t UnitWithSuffix[] =
    L"passed over: its manufacturer is \"%ls\" with more after it, and the service compares the whole name";
inline constexpr wchar_t UnitOtherManufacturer[] = L"passed over: another manufacturer than \"%ls\"";
inline constexpr wchar_t NoUnitChosen[] =
    L"no unit is ours: the service's sessions reach no unit, options read 0 and there is no unit data\n"
    L"    (exit code 14)";
inline constexpr wchar_t NoUnitChosenNext[] =
    L"the sensor's driver must report the manufacturer exactly as \"%ls\" with the sensor capability:\n"
    L"    install the sensor's own driver package";
inline constexpr wchar_t UnitLocked[] = L"unit %lu: locked for maintenance and unlocked again";
inline constexpr wchar_t UnitLockFailed[] =
    L"unit %lu: WinBioLockUnit failed w/err 0x%08lx: %ls;\n"
    L"    the service's operations then read 0 and no data (exit code 14)";
inline constexpr wchar_t UnitLockFailedNext[] =
    L"another maintenance session may hold the unit: close other fingerprint tools, or restart the\n"
    L"    Windows Biometric Service";
inline constexpr wchar_t MaintenanceSessionFailed[] =
    L"WinBioOpenSession for maintenance failed w/err 0x%08lx: %ls";

// The unit through the service.
inline constexpr wchar_t ThroughServiceTitle[] = L"The unit through the service";
inline constexpr wchar_t ThroughServiceNotTried[] =
    L"not tried: the endpoint cannot be reached (see above)";
inline constexpr wchar_t ThroughServiceRead[] = L"option %lu %ls, option %lu %ls, unit data %ld bytes";
inline constexpr wchar_t ThroughServiceVerdict[] = L"verdict %ls: fpctl status would give exit code %d";
inline constexpr wchar_t SessionNotOpened[] = L"no session (fpctl status would give exit code %d; fpctl wrote why on standard error)";
inline constexpr wchar_t ThroughServiceReached[] = L"the answers came from the unit";
inline constexpr wchar_t ThroughServiceNotReached[] =
    L"the values fpctl sent came back: the session found no unit (its enumeration failed)";
inline constexpr wchar_t ThroughServiceMaybe[] =
    L"both options 0 and no unit data: the service may not have reached the unit (a failed read gives the\n"
    L"    same); the units above tell why";
inline constexpr wchar_t ThroughServiceNext[] = L"mend what the units check names";
inline constexpr wchar_t NoSessionNext[] = L"restart the service: sc stop %ls, then sc start %ls";
inline constexpr wchar_t CallFailedNext[] = L"the service may have stopped: sc query %ls";

// Sso.
inline constexpr wchar_t SsoTitle[] = L"The driver's Sso setting";
inline constexpr wchar_t SsoKeyAbsent[] =
    L"HKLM\\%ls (64-bit view) is absent: option 256 is the unit's own answer";
inline constexpr wchar_t SsoValueAbsent[] = L"HKLM\\%ls has no value Sso: option 256 is the unit's own answer";
inline constexpr wchar_t SsoValue[] = L"Sso: %ls, %lu bytes, data %ls";
inline constexpr wchar_t SsoDword[] =
    L"option 256 reads %ld from it whatever the unit says, and a write the unit takes updates it";
inline constexpr wchar_t SsoWrongTypeRead[] =
    L"not REG_DWORD: the service still reads its bytes as %lu, so option 256 reads %ld, and a write the unit\n"
    L"    takes replaces it with a REG_DWORD";
inline constexpr wchar_t SsoTooLarge[] =
    L"more than 4 bytes: the service takes it for no setting, so option 256 is the unit's own answer and a\n"
    L"    write does not update it";
inline constexpr wchar_t SsoFixNext[] =
    L"give it the type the driver expects: reg add \"HKLM\\%ls\" /v Sso /t REG_DWORD /d 0 /f /reg:64 (as an\n"
    L"    administrator; 0 or 1)";
inline constexpr wchar_t SsoNotReadAgain[] =
    L"it could not be read again as the service reads it (RegOpenKeyExW with KEY_READ, then\n"
    L"    RegQueryValueExW): what option 256 reads is not known";
inline constexpr wchar_t SsoReadFailed[] = L"RegQueryValueExW failed w/err 0x%08lx: %ls";

// The firmware settings.
inline constexpr wchar_t FirmwareTitle[] = L"The firmware settings";
inline constexpr wchar_t FirmwareStepFailed[] = L"%ls failed w/err 0x%08lx";
inline constexpr wchar_t FirmwareClassAbsent[] =
    L"%ls has no class %ls (Next failed w/err 0x%08lx): the service answers 1 for both settings\n"
    L"    (enabled, or not found disabled)";
inline constexpr wchar_t FirmwareNoInstance[] =
    L"%ls holds no instance of %ls (the class is absent or empty): the service answers 1 for both\n"
    L"    settings (enabled, or not found disabled)";
inline constexpr wchar_t FirmwareEnumerationFailed[] = L"the enumeration of %ls failed: Next failed w/err 0x%08lx";
inline constexpr wchar_t FirmwareProviderNext[] =
    L"the firmware's WMI provider is missing: install the machine vendor's firmware or platform driver\n"
    L"    package, then restart the service (it reads the settings once)";
inline constexpr wchar_t FirmwareInstances[] = L"%ls: %lu instances of %ls";
inline constexpr wchar_t FirmwareDisabled[] = L"%ls: %ls (disabled): the service answers 0";
inline constexpr wchar_t FirmwareEnabled[] = L"%ls: %ls (enabled): the service answers 1";
inline constexpr wchar_t FirmwareNotPublished[] =
    L"%ls: not published by any instance: the service answers 1 (not found disabled)";
inline constexpr wchar_t FirmwareNotPublishedNext[] =
    L"the firmware does not publish every setting: check the firmware setup for the fingerprint settings";
inline constexpr wchar_t FirmwareEndedEarly[] = L"the enumeration ended with 0x%08lx: later instances were not seen";

}  // namespace DoctorText
}  // namespace fpctl
