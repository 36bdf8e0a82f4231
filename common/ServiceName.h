// The name under which fpservice is registered with the service control
// manager: for the service itself, its installer and its clients.
#pragma once

inline constexpr wchar_t kServiceName[] = L"KorHsaService";
