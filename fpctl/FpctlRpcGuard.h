// What fpctl does when a call fails in the RPC run time.
//
// The run time reports a failed call (no server, a broken connection, bad
// stub data) by raising a structured exception with the RPC status as its
// code. g++ has no __try/__except, and catch (...) does not see structured
// exceptions, so a failed call cannot be caught where it was made. fpctl
// runs one command per process and has nothing left to do once a call has
// failed, so a last-chance filter for the whole process is enough: it tells
// what failed, in words, and ends the process with the exit code of that
// error. Destructors do not run on that path; what they would release goes
// with the process, and the service runs down a session left open.
//
// Only an exception raised while a call is marked in progress is taken as
// an RPC failure; any other is left to the system as a crash.
#pragma once

#include <string>

namespace fpctl {

// Installs the filter. target names where the service was looked for.
void InstallRpcFailureReport(const std::wstring& target);

// Marks one procedure call in progress for the filter.
class CRpcCallInProgress {
public:
    explicit CRpcCallInProgress(const wchar_t* procedure);
    ~CRpcCallInProgress();
    CRpcCallInProgress(const CRpcCallInProgress&) = delete;
    CRpcCallInProgress& operator=(const CRpcCallInProgress&) = delete;
};

// After the first call has come back, a failure no longer means that the
// service could not be reached.
void MarkServiceAnswered();

// The message and exit code for a call that failed with status.
struct RpcFailureReport {
    int exitCode;
    std::wstring message;
};
RpcFailureReport DescribeRpcFailure(const wchar_t* procedure, bool serviceAnswered, unsigned long status,
                                    const std::wstring& target);

// For a command that has more to say than the failure (doctor): the filter
// hands the report to handler, which prints what it has to and returns the
// exit code, instead of printing the report itself. Null: the report alone.
using RpcFailureHandler = int (*)(const RpcFailureReport& report);
void SetRpcFailureHandler(RpcFailureHandler handler);

}  // namespace fpctl
