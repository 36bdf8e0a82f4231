// The endpoint's calls into the system, in one table (see PlatformSeam.h):
// the security functions that build its descriptor and the RPC run time's
// registration, listen and withdrawal. The program uses the system's table;
// a test puts one of its own in place to fail a step or to watch the
// arguments, since Wine neither enforces the descriptor nor lets two
// servers collide on an endpoint.
#pragma once

#include <windows.h>
#include <aclapi.h>
#include <rpc.h>

#include "PlatformSeam.h"

struct RpcEndpointCalls {
    BOOL(WINAPI* DeriveCapabilitySidsFromName)(LPCWSTR, PSID**, DWORD*, PSID**, DWORD*);
    BOOL(WINAPI* AllocateAndInitializeSid)(PSID_IDENTIFIER_AUTHORITY, BYTE, DWORD, DWORD, DWORD,
                                           DWORD, DWORD, DWORD, DWORD, DWORD, PSID*);
    DWORD(WINAPI* SetEntriesInAclW)(ULONG, PEXPLICIT_ACCESS_W, PACL, PACL*);
    BOOL(WINAPI* InitializeSecurityDescriptor)(PSECURITY_DESCRIPTOR, DWORD);
    BOOL(WINAPI* SetSecurityDescriptorDacl)(PSECURITY_DESCRIPTOR, BOOL, PACL, BOOL);
    RPC_STATUS(RPC_ENTRY* RpcServerUseProtseqEpW)(RPC_WSTR, unsigned int, RPC_WSTR, void*);
    RPC_STATUS(RPC_ENTRY* RpcServerRegisterIf3)(RPC_IF_HANDLE, UUID*, RPC_MGR_EPV*, unsigned int,
                                                unsigned int, unsigned int, RPC_IF_CALLBACK_FN*, void*);
    RPC_STATUS(RPC_ENTRY* RpcServerInqBindings)(RPC_BINDING_VECTOR**);
    RPC_STATUS(RPC_ENTRY* RpcEpRegisterW)(RPC_IF_HANDLE, RPC_BINDING_VECTOR*, UUID_VECTOR*, RPC_WSTR);
    RPC_STATUS(RPC_ENTRY* RpcServerListen)(unsigned int, unsigned int, unsigned int);
    HLOCAL(WINAPI* LocalFree)(HLOCAL);
    PVOID(WINAPI* FreeSid)(PSID);
    RPC_STATUS(RPC_ENTRY* RpcServerUnregisterIf)(RPC_IF_HANDLE, UUID*, unsigned int);
    RPC_STATUS(RPC_ENTRY* RpcEpUnregister)(RPC_IF_HANDLE, RPC_BINDING_VECTOR*, UUID_VECTOR*);
    RPC_STATUS(RPC_ENTRY* RpcBindingVectorFree)(RPC_BINDING_VECTOR**);
};

const RpcEndpointCalls& SystemRpcEndpointCalls();
using RpcEndpointSeam = PlatformSeam<RpcEndpointCalls, SystemRpcEndpointCalls>;
