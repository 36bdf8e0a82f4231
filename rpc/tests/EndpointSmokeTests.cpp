// The real start on the real run time: a client of this process reaches the
// endpoint by its name and through the endpoint mapper; a disconnect then
// withdraws the endpoint-map entries. Calls into the procedures are the
// client tests' business.
#include "HsaKorRpc.h"
#include "RpcConstants.h"
#include "RpcServer.h"

#include <gtest/gtest.h>

#include <wil/resource.h>

#include <cstdio>
#include <string>

namespace {

constexpr DWORD kBoundMs = 10000;
constexpr DWORD kPollMs = 20;

using wil::unique_rpc_binding;
using wil::unique_rpc_string;

RPC_WSTR RpcString(const wchar_t* text) {
    return reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(text));
}

// A binding to the local protocol sequence, with the endpoint or without it
// (then the endpoint mapper has to supply it).
unique_rpc_binding Bind(const wchar_t* endpoint) {
    unique_rpc_string text;
    unique_rpc_binding binding;
    if (::RpcStringBindingComposeW(nullptr, RpcString(kEndpointProtseq), nullptr,
                                   endpoint ? RpcString(endpoint) : nullptr, nullptr,
                                   text.put()) == RPC_S_OK) {
        ::RpcBindingFromStringBindingW(text.get(), binding.put());
    }
    return binding;
}

std::wstring EndpointOf(RPC_BINDING_HANDLE binding) {
    unique_rpc_string text;
    unique_rpc_string endpoint;
    if (::RpcBindingToStringBindingW(binding, text.put()) != RPC_S_OK ||
        ::RpcStringBindingParseW(text.get(), nullptr, nullptr, nullptr, endpoint.put(), nullptr) != RPC_S_OK) {
        return L"<unparsable binding>";
    }
    return endpoint ? reinterpret_cast<const wchar_t*>(endpoint.get()) : L"";
}

// Asks the endpoint mapper for the interface's endpoint on a fresh binding.
RPC_STATUS Resolve(std::wstring* endpoint) {
    unique_rpc_binding binding = Bind(nullptr);
    if (!binding) {
        return RPC_S_INVALID_BINDING;
    }
    const RPC_STATUS status = ::RpcEpResolveBinding(binding.get(), HsaKorRpc_v1_0_s_ifspec);
    if (status == RPC_S_OK && endpoint) {
        *endpoint = EndpointOf(binding.get());
    }
    return status;
}

DWORD g_connectResult = 0;

// Wine's RpcEpUnregister reports success but leaves the entry in the map.
bool RunsOnWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

DWORD WINAPI ServerThread(void*) {
    g_connectResult = RpcServerConnect();
    return 0;
}

}  // namespace

TEST(EndpointSmoke, ClientsReachTheEndpointByNameAndThroughTheMapperUntilDisconnect) {
    // On success RpcServerConnect stays in the listen for the life of the
    // process, so its thread is left running; the process still exits.
    wil::unique_handle server(::CreateThread(nullptr, 0, ServerThread, nullptr, 0, nullptr));
    ASSERT_TRUE(server);

    // Ready once the endpoint answers and the endpoint mapper knows the
    // interface.
    std::wstring resolvedEndpoint;
    RPC_STATUS resolved = RPC_S_NOT_LISTENING;
    for (DWORD waited = 0; waited < kBoundMs; waited += kPollMs) {
        unique_rpc_binding probe = Bind(kEndpointName);
        if (probe && ::RpcMgmtIsServerListening(probe.get()) == RPC_S_OK) {
            resolved = Resolve(&resolvedEndpoint);
            if (resolved == RPC_S_OK) {
                break;
            }
        }
        if (::WaitForSingleObject(server.get(), kPollMs) == WAIT_OBJECT_0) {
            break;
        }
    }
    ASSERT_EQ(::WaitForSingleObject(server.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "RpcServerConnect returned " << g_connectResult;
    ASSERT_EQ(resolved, RPC_S_OK);
    EXPECT_EQ(resolvedEndpoint, kEndpointName);

    unique_rpc_binding byName = Bind(kEndpointName);
    ASSERT_TRUE(byName);
    EXPECT_EQ(::RpcMgmtIsServerListening(byName.get()), RPC_S_OK);

    unique_rpc_binding byMapper = Bind(nullptr);
    ASSERT_TRUE(byMapper);
    ASSERT_EQ(::RpcEpResolveBinding(byMapper.get(), HsaKorRpc_v1_0_s_ifspec), RPC_S_OK);
    EXPECT_EQ(::RpcMgmtIsServerListening(byMapper.get()), RPC_S_OK);

    RpcServerDisconnect();

    // The endpoint itself stays, as does the listen; the endpoint-map
    // entries are withdrawn.
    EXPECT_EQ(::RpcMgmtIsServerListening(byName.get()), RPC_S_OK);
    EXPECT_EQ(::WaitForSingleObject(server.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    if (RunsOnWine()) {
        std::printf("note: Wine's endpoint mapper keeps the entry after RpcEpUnregister; "
                    "its withdrawal is checked on Windows only\n");
    } else {
        EXPECT_NE(Resolve(nullptr), RPC_S_OK);
    }

    // A second disconnect finds nothing left to withdraw or free.
    RpcServerDisconnect();
    EXPECT_EQ(::RpcMgmtIsServerListening(byName.get()), RPC_S_OK);
}
