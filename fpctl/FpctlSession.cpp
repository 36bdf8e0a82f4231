#include "FpctlSession.h"

#include "FpctlConsole.h"
#include "FpctlFormat.h"
#include "RpcConstants.h"

namespace fpctl {

void FreeUnitData(unsigned char* data) { MIDL_user_free(data); }

std::wstring TargetText(bool useEndpointMapper) {
    return useEndpointMapper ? FormatText(Text::EndpointMapperTarget, kEndpointProtseq)
                             : FormatText(Text::EndpointTarget, kEndpointProtseq, kEndpointName);
}

ExitCode Print(const std::wstring& text) {
    if (WriteOutput(text)) {
        return ExitCode::Ok;
    }
    const DWORD error = GetLastError();
    (void)WriteError(FormatText(Text::OutputLost, error, SystemErrorText(error).c_str()));
    return ExitCode::OutputLost;
}

ExitCode Fail(ExitCode code, const std::wstring& message) {
    return WriteError(message) ? code : ExitCode::OutputLost;
}

}  // namespace fpctl
