// Where the HsaKorRpc server listens and whom it admits; shared by the server
// and its clients.
#pragma once

// The local protocol sequence and the endpoint of the server.
inline constexpr wchar_t kEndpointProtseq[] = L"ncalrpc";
inline constexpr wchar_t kEndpointName[] = L"HsaKorRpcEndpoint";

// App-container processes that declare this custom capability may call the
// server, besides every ordinary local process.
inline constexpr wchar_t kCustomCapabilityName[] = L"Quelvarin.touchpad_4hzq7wm2tx9ke";
