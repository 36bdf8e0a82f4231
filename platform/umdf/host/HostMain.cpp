// umdfhost: loads a UMDF 2 driver DLL in the simulated host, adds its device,
// sends it device control requests with the given output buffer sizes and
// prints the trace as the driver writes it, decoded with the driver's trace
// message format files.
#include "TraceDecoder.h"
#include "UmdfHost.h"

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

struct HostOptions {
    std::wstring DriverPath;
    std::wstring FormatFolder;  // the driver's .tmf files
    UCHAR Level = TRACE_LEVEL_VERBOSE;
    ULONG Flags = 0xFFFFFFFF;
    bool HaveIoControlCode = false;
    ULONG IoControlCode = 0;
    bool PresentWithoutPowerUp = false;
    std::vector<size_t> OutputSizes;
};

void PrintUsage() {
    fwprintf(stderr,
             L"usage: umdfhost --driver PATH --code HEX [--tmf FOLDER] [--level N] [--flags HEX] [--present-in-d3]\n"
             L"                [SIZE ...]\n"
             L"  Loads the driver, adds its device and sends one device control request with that code per\n"
             L"  SIZE (output buffer bytes), letting the device idle to D3 between them. The trace is enabled\n"
             L"  at level N (default 5) with flags HEX (default all) and printed decoded with the trace\n"
             L"  message format files in FOLDER (default: the tmf folder beside the driver).\n"
             L"  --present-in-d3 presents requests without powering the device up, as no real host does.\n");
}

std::wstring FolderOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".\\") : path.substr(0, slash + 1);
}

bool ParseNumber(PCWSTR text, int base, ULONG* value) {
    PWSTR end;
    *value = wcstoul(text, &end, base);
    return *text != L'\0' && *end == L'\0';
}

bool ParseOptions(int argc, wchar_t** argv, HostOptions* options) {
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = argv[i];
        bool hasValue = i + 1 < argc;
        ULONG value;
        if (arg == L"--driver" && hasValue) {
            options->DriverPath = argv[++i];
        } else if (arg == L"--level" && hasValue && ParseNumber(argv[++i], 10, &value) && value <= 0xFF) {
            options->Level = static_cast<UCHAR>(value);
        } else if (arg == L"--flags" && hasValue && ParseNumber(argv[++i], 16, &value)) {
            options->Flags = value;
        } else if (arg == L"--code" && hasValue && ParseNumber(argv[++i], 16, &value)) {
            options->IoControlCode = value;
            options->HaveIoControlCode = true;
        } else if (arg == L"--tmf" && hasValue) {
            options->FormatFolder = argv[++i];
        } else if (arg == L"--present-in-d3") {
            options->PresentWithoutPowerUp = true;
        } else if (ParseNumber(argv[i], 10, &value)) {
            options->OutputSizes.push_back(value);
        } else {
            return false;
        }
    }
    if (options->FormatFolder.empty()) {
        options->FormatFolder = FolderOf(options->DriverPath) + L"tmf";
    }
    return !options->DriverPath.empty() && options->HaveIoControlCode;
}

std::wstring HexBytes(const std::vector<BYTE>& bytes) {
    std::wstring text;
    for (BYTE b : bytes) {
        WCHAR hex[4];
        swprintf(hex, ARRAYSIZE(hex), L" %02X", b);
        text += hex;
    }
    return text.empty() ? L" (none)" : text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Unbuffered, so that the trace up to an assertion failure is not lost.
    setvbuf(stdout, nullptr, _IONBF, 0);
    HostOptions options;
    if (!ParseOptions(argc, argv, &options)) {
        PrintUsage();
        return 2;
    }

    umdfhost::CTraceFormats formats;
    std::wstring error;
    if (!formats.LoadFolder(options.FormatFolder, &error)) {
        fwprintf(stderr, L"umdfhost: %ls\n", error.c_str());
        return 2;
    }

    umdfhost::CUmdfHost host;
    host.SetTraceListener([&formats](const umdfhost::CapturedTraceMessage& message) {
        wprintf(L"trace: %ls\n", formats.Decode(message).c_str());
    });
    host.SetVerifierListener([](const std::string& what) { wprintf(L"verifier: %hs\n", what.c_str()); });
    host.EnableTraceAtRegistration(options.Level, options.Flags);
    host.SetPresentWithoutPowerUp(options.PresentWithoutPowerUp);

    NTSTATUS status = host.LoadDriver(options.DriverPath);
    wprintf(L"host: loaded %ls: status 0x%08lX\n", options.DriverPath.c_str(), static_cast<ULONG>(status));
    if (!NT_SUCCESS(status)) {
        return 1;
    }
    status = host.AddDevice();
    wprintf(L"host: device add: status 0x%08lX\n", static_cast<ULONG>(status));
    if (!NT_SUCCESS(status)) {
        host.UnloadDriver();
        return 1;
    }
    if (!options.PresentWithoutPowerUp) {
        host.PowerUp();
        wprintf(L"host: device started in D0\n");
    }
    for (size_t size : options.OutputSizes) {
        if (!options.PresentWithoutPowerUp && !host.DeviceInD0()) {
            wprintf(L"host: the request powers the device up to D0\n");
        }
        umdfhost::IoControlResult result = host.SendIoControl({options.IoControlCode, {}, size});
        wprintf(L"host: control code 0x%08lX, output buffer %zu bytes: status 0x%08lX, information %llu, output%ls\n",
                options.IoControlCode, size, static_cast<ULONG>(result.Status),
                static_cast<unsigned long long>(result.Information), HexBytes(result.Output).c_str());
        if (host.IdleTimeElapsed()) {
            wprintf(L"host: idle time elapsed, device in D3\n");
        }
    }
    host.UnloadDriver();
    wprintf(L"host: driver unloaded, %d verifier break(s)\n", host.VerifierBreakCount());
    return 0;
}
