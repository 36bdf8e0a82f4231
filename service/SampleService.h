// CSampleService: the service KorHsaService. Its start runs the RPC server
// on a thread-pool worker, its stop withdraws it; it owns ServiceLock and
// can echo its event log to the console.
#pragma once

#include "ServiceBase.h"

class CSampleService : public CServiceBase {
public:
    CSampleService();
    ~CSampleService() override;

    void LogEvent(PCWSTR message, UCHAR level) override;

    // Console mode: every event-log line also goes to standard output.
    void EnableConsoleEcho() { m_echoToConsole = true; }

    static void CALLBACK ServerWorkCallback(PTP_CALLBACK_INSTANCE instance, PVOID context, PTP_WORK work);

protected:
    void OnStart(DWORD argc, LPWSTR* argv) override;
    void OnStop() override;

private:
    PTP_WORK m_serverWork;
    bool m_echoToConsole;
};
