// What every benchmark program shares: the clock, the statistics, the
// result lines that scripts/bench.sh collects, and the bindings.
#pragma once

#include <windows.h>
#include <rpc.h>

#include <cstdarg>
#include <string>
#include <vector>

namespace fpbench {

// The endpoint of the null server; no product process listens there.
inline constexpr wchar_t kNullEndpoint[] = L"FpBenchNullEndpoint";

// Microseconds on the performance counter.
double NowUs();

// How long work took, in microseconds.
template <typename Work>
double TimeUs(Work work) {
    const double start = NowUs();
    work();
    return NowUs() - start;
}

struct Summary {
    size_t count = 0;
    double median = 0;
    double p95 = 0;
    double p99 = 0;
    double max = 0;
};
// Sorts a copy; an empty sample gives zeros.
Summary Summarize(std::vector<double> samples);

// The samples of one quantity, kept apart by the round they were taken in:
// the report judges a figure by how it varies from round to round.
class RoundSamples {
public:
    explicit RoundSamples(long rounds) : m_rounds(static_cast<size_t>(rounds)) {}
    void Add(long round, double us) { m_rounds[static_cast<size_t>(round)].push_back(us); }
    Summary Round(long round) const { return Summarize(m_rounds[static_cast<size_t>(round)]); }
    // All rounds together.
    Summary All() const;

private:
    std::vector<std::vector<double>> m_rounds;
};

// One result line on standard output: "result <kind> key=value ...".
// scripts/bench.sh keeps these lines; everything else is progress.
void Result(const char* format, ...);
// A progress line on standard error, so that a terminal shows the run.
void Progress(const char* format, ...);

// Binds to ncalrpc at an endpoint of this machine; null on failure.
handle_t BindLocal(const wchar_t* endpoint);

// Turns an RPC exception that nothing handles into a message and exit code
// 3: g++ cannot catch SEH exceptions, and a benchmark that lost its server
// has nothing more to measure.
void ExitOnRpcException();

// Whether name is in a comma-separated list; an empty list holds every name.
bool Listed(const std::wstring& list, const char* name);
// ASCII text of an argument (result kinds and names are ASCII).
std::string Ascii(const std::wstring& text);

// "--name value" of a command line, or the default.
long ArgValue(int argc, wchar_t** argv, const wchar_t* name, long fallback);
std::wstring ArgText(int argc, wchar_t** argv, const wchar_t* name, const std::wstring& fallback);

}  // namespace fpbench
