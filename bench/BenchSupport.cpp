#include "BenchSupport.h"

#include "RpcConstants.h"

#include <wil/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <utility>

namespace fpbench {

double NowUs() {
    static const double ticksPerUs = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart) / 1e6;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / ticksPerUs;
}

Summary Summarize(std::vector<double> samples) {
    Summary summary;
    summary.count = samples.size();
    if (samples.empty()) {
        return summary;
    }
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    summary.median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    // Nearest rank.
    const auto percentile = [&](size_t percent) {
        const size_t rank = (percent * n + 99) / 100;
        return samples[std::min(n, std::max<size_t>(rank, 1)) - 1];
    };
    summary.p95 = percentile(95);
    summary.p99 = percentile(99);
    summary.max = samples.back();
    return summary;
}

Summary RoundSamples::All() const {
    std::vector<double> all;
    for (const auto& round : m_rounds) {
        all.insert(all.end(), round.begin(), round.end());
    }
    return Summarize(std::move(all));
}

namespace {
void Line(FILE* stream, const char* lead, const char* format, va_list args) {
    fputs(lead, stream);
    vfprintf(stream, format, args);
    fputc('\n', stream);
    fflush(stream);
}
}  // namespace

void Result(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Line(stdout, "result ", format, args);
    va_end(args);
}

void Progress(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Line(stderr, "  ", format, args);
    va_end(args);
}

handle_t BindLocal(const wchar_t* endpoint) {
    wil::unique_rpc_string stringBinding;
    if (RpcStringBindingComposeW(nullptr, RpcString(kEndpointProtseq), nullptr, RpcString(endpoint), nullptr,
                                 stringBinding.put()) != RPC_S_OK) {
        return nullptr;
    }
    handle_t binding = nullptr;
    if (RpcBindingFromStringBindingW(stringBinding.get(), &binding) != RPC_S_OK) {
        binding = nullptr;
    }
    return binding;
}

namespace {
LONG WINAPI ReportAndExit(EXCEPTION_POINTERS* info) {
    fprintf(stderr, "rpc failed status=0x%08lx\n", info->ExceptionRecord->ExceptionCode);
    fflush(stderr);
    ExitProcess(3);
}
}  // namespace

void ExitOnRpcException() { SetUnhandledExceptionFilter(ReportAndExit); }

bool Listed(const std::wstring& list, const char* name) {
    if (list.empty()) {
        return true;
    }
    const std::wstring wide = L"," + list + L",";
    return wide.find(L"," + std::wstring(name, name + strlen(name)) + L",") != std::wstring::npos;
}

std::string Ascii(const std::wstring& text) {
    std::string ascii;
    for (wchar_t c : text) {
        ascii.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return ascii;
}

std::wstring ArgText(int argc, wchar_t** argv, const wchar_t* name, const std::wstring& fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (wcscmp(argv[i], name) == 0) {
            return argv[i + 1];
        }
    }
    return fallback;
}

long ArgValue(int argc, wchar_t** argv, const wchar_t* name, long fallback) {
    const std::wstring text = ArgText(argc, argv, name, L"");
    return text.empty() ? fallback : wcstol(text.c_str(), nullptr, 0);
}

}  // namespace fpbench
