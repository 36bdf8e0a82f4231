#include "SampleService.h"

#include "CSLock.h"
#include "RpcServerCalls.h"
#include "ServiceHostCalls.h"
#include "ServiceLock.h"
#include "ServiceMessages.h"
#include "ConsoleOutput.h"

namespace {
// The worker's RpcServerConnect can fail after the service object is gone
// (a stop withdrew the interface, the dispatcher returned, the entry
// function destroyed the object). The worker stops the service only while
// the object it was given is still the live one; the destructor clears it
// under the same lock, so the object cannot go while the worker uses it.
wil::critical_section s_liveServiceLock;
CSampleService* s_liveService = nullptr;
}  // namespace

CSampleService::CSampleService()
    : CServiceBase(kServiceName, kServiceControlsAccepted), m_serverWork(nullptr), m_echoToConsole(false) {
    if (!InitializeServiceLock()) {
        LogEvent(EventText::LockInitFailed, kLevelError);
    }
    CCSLock live(s_liveServiceLock.get());
    s_liveService = this;
}

CSampleService::~CSampleService() {
    {
        CCSLock live(s_liveServiceLock.get());
        if (s_liveService == this) {
            s_liveService = nullptr;
        }
    }
    // RPC calls may still be arriving: retirement waits for those inside.
    RetireServiceLock();
}

void CSampleService::LogEvent(PCWSTR message, UCHAR level) {
    if (m_echoToConsole) {
        ConsolePrint(ConsoleText::EventEcho, static_cast<int>(level), message);
    }
    CServiceBase::LogEvent(message, level);
}

void CSampleService::OnStart(DWORD, LPWSTR*) {
    LogEvent(EventText::InOnStart, kLevelInformation);
    m_serverWork = ServiceHostSeam::Get().CreateThreadpoolWork(ServerWorkCallback, this, nullptr);
    if (m_serverWork == nullptr) {
        LogEvent(EventText::CreateWorkFailed, kLevelError);
        return;
    }
    ServiceHostSeam::Get().SubmitThreadpoolWork(m_serverWork);
}

void CSampleService::OnStop() {
    LogEvent(EventText::InOnStop, kLevelInformation);
    RpcServerSeam::Get().Disconnect();
}

void CALLBACK CSampleService::ServerWorkCallback(PTP_CALLBACK_INSTANCE, PVOID context, PTP_WORK) {
    if (RpcServerSeam::Get().Connect() == 0) {
        return;
    }
    CCSLock live(s_liveServiceLock.get());
    if (s_liveService == context) {
        static_cast<CSampleService*>(context)->Stop();
    }
}
