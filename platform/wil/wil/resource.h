// A small header in the shape of the Windows Implementation Libraries (WIL),
// which do not compile with mingw-w64. It carries only what this project
// uses: one owner template, a line per resource, a scope guard and a few
// error helpers.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <rpc.h>

#include <utility>

namespace wil {

// Owns one value of type T and releases it with Close when it goes.
template <typename T, auto Close, T Invalid = T()>
class unique_any {
public:
    unique_any() noexcept = default;
    explicit unique_any(T value) noexcept : m_value(value) {}
    unique_any(const unique_any&) = delete;
    unique_any& operator=(const unique_any&) = delete;
    unique_any(unique_any&& other) noexcept : m_value(other.release()) {}
    unique_any& operator=(unique_any&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~unique_any() { reset(); }

    T get() const noexcept { return m_value; }
    explicit operator bool() const noexcept { return m_value != Invalid; }
    bool is_valid() const noexcept { return m_value != Invalid; }

    void reset(T value = Invalid) noexcept {
        if (m_value != Invalid) {
            Close(m_value);
        }
        m_value = value;
    }
    T release() noexcept { return std::exchange(m_value, Invalid); }

    // For out parameters: releases what is held and hands out the slot.
    T* put() noexcept {
        reset();
        return &m_value;
    }
    T* addressof() noexcept { return &m_value; }

private:
    T m_value = Invalid;
};

namespace details {
inline void CloseHandleIgnore(HANDLE h) noexcept { ::CloseHandle(h); }
inline void RegCloseKeyIgnore(HKEY h) noexcept { ::RegCloseKey(h); }
inline void CloseServiceHandleIgnore(SC_HANDLE h) noexcept { ::CloseServiceHandle(h); }
inline void CoTaskMemFreeIgnore(void* p) noexcept { ::CoTaskMemFree(p); }
inline void SysFreeStringIgnore(BSTR s) noexcept { ::SysFreeString(s); }
inline void FreeSidIgnore(PSID p) noexcept { ::FreeSid(p); }
inline void LocalFreeIgnore(HLOCAL p) noexcept { ::LocalFree(p); }
inline void FreeLibraryIgnore(HMODULE h) noexcept { ::FreeLibrary(h); }
inline void CoUninitializeIgnore(bool) noexcept { ::CoUninitialize(); }
inline void RpcBindingFreeIgnore(RPC_BINDING_HANDLE h) noexcept { ::RpcBindingFree(&h); }
inline void RpcStringFreeIgnore(RPC_WSTR s) noexcept { ::RpcStringFreeW(&s); }
}  // namespace details

using unique_handle = unique_any<HANDLE, details::CloseHandleIgnore>;
using unique_event = unique_handle;
using unique_hkey = unique_any<HKEY, details::RegCloseKeyIgnore>;
using unique_schandle = unique_any<SC_HANDLE, details::CloseServiceHandleIgnore>;
using unique_cotaskmem = unique_any<void*, details::CoTaskMemFreeIgnore>;
using unique_bstr = unique_any<BSTR, details::SysFreeStringIgnore>;
using unique_sid = unique_any<PSID, details::FreeSidIgnore>;
using unique_hlocal = unique_any<HLOCAL, details::LocalFreeIgnore>;
using unique_hmodule = unique_any<HMODULE, details::FreeLibraryIgnore>;
using unique_rpc_binding = unique_any<RPC_BINDING_HANDLE, details::RpcBindingFreeIgnore>;
using unique_rpc_string = unique_any<RPC_WSTR, details::RpcStringFreeIgnore>;

// Balances a successful CoInitializeEx on this thread.
using unique_couninitialize_call = unique_any<bool, details::CoUninitializeIgnore, false>;

// LocalAlloc'd memory typed as T*.
template <typename T>
class unique_local_ptr {
public:
    unique_local_ptr() noexcept = default;
    explicit unique_local_ptr(T* p) noexcept : m_p(p) {}
    unique_local_ptr(const unique_local_ptr&) = delete;
    unique_local_ptr& operator=(const unique_local_ptr&) = delete;
    ~unique_local_ptr() { reset(); }
    T* get() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }
    void reset(T* p = nullptr) noexcept {
        if (m_p) {
            ::LocalFree(m_p);
        }
        m_p = p;
    }
    T** put() noexcept {
        reset();
        return &m_p;
    }

private:
    T* m_p = nullptr;
};

// A critical section that lives exactly as long as its owner.
class critical_section {
public:
    critical_section() noexcept { ::InitializeCriticalSection(&m_section); }
    ~critical_section() { ::DeleteCriticalSection(&m_section); }
    critical_section(const critical_section&) = delete;
    critical_section& operator=(const critical_section&) = delete;
    CRITICAL_SECTION* get() noexcept { return &m_section; }

private:
    CRITICAL_SECTION m_section;
};

// A slim reader/writer lock; lock_exclusive() and lock_shared() return
// guards that release it when they go.
class srwlock {
public:
    class guard {
    public:
        guard(SRWLOCK* lock, bool exclusive) noexcept : m_lock(lock), m_exclusive(exclusive) {}
        guard(guard&& other) noexcept : m_lock(std::exchange(other.m_lock, nullptr)), m_exclusive(other.m_exclusive) {}
        guard(const guard&) = delete;
        guard& operator=(const guard&) = delete;
        ~guard() { reset(); }
        // Releases the lock before the guard goes.
        void reset() noexcept {
            if (m_lock) {
                m_exclusive ? ::ReleaseSRWLockExclusive(m_lock) : ::ReleaseSRWLockShared(m_lock);
                m_lock = nullptr;
            }
        }

    private:
        SRWLOCK* m_lock;
        bool m_exclusive;
    };

    srwlock() noexcept = default;
    srwlock(const srwlock&) = delete;
    srwlock& operator=(const srwlock&) = delete;
    [[nodiscard]] guard lock_exclusive() noexcept {
        ::AcquireSRWLockExclusive(&m_lock);
        return guard(&m_lock, true);
    }
    [[nodiscard]] guard lock_shared() noexcept {
        ::AcquireSRWLockShared(&m_lock);
        return guard(&m_lock, false);
    }

private:
    SRWLOCK m_lock = SRWLOCK_INIT;
};

// A COM interface pointer that releases its reference when it goes.
template <typename T>
class com_ptr {
public:
    com_ptr() noexcept = default;
    com_ptr(const com_ptr&) = delete;
    com_ptr& operator=(const com_ptr&) = delete;
    com_ptr(com_ptr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ~com_ptr() { reset(); }
    T* get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }
    void reset() noexcept {
        if (m_p) {
            m_p->Release();
            m_p = nullptr;
        }
    }
    T** put() noexcept {
        reset();
        return &m_p;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

private:
    T* m_p = nullptr;
};

// Runs a callable when the scope ends, unless dismissed.
template <typename F>
class scope_exit_guard {
public:
    explicit scope_exit_guard(F&& f) noexcept : m_f(std::move(f)) {}
    scope_exit_guard(const scope_exit_guard&) = delete;
    scope_exit_guard& operator=(const scope_exit_guard&) = delete;
    scope_exit_guard(scope_exit_guard&& other) noexcept
        : m_f(std::move(other.m_f)), m_active(std::exchange(other.m_active, false)) {}
    ~scope_exit_guard() {
        if (m_active) {
            m_f();
        }
    }
    void release() noexcept { m_active = false; }

private:
    F m_f;
    bool m_active = true;
};

template <typename F>
[[nodiscard]] scope_exit_guard<F> scope_exit(F&& f) noexcept {
    return scope_exit_guard<F>(std::forward<F>(f));
}

}  // namespace wil

// Error helpers for functions that return a status.
#define RETURN_IF_FAILED(expr)                 \
    do {                                       \
        const HRESULT hr_ = (expr);            \
        if (FAILED(hr_)) {                     \
            return hr_;                        \
        }                                      \
    } while (0)

#define RETURN_IF_WIN32_ERROR(expr)            \
    do {                                       \
        const DWORD err_ = (expr);             \
        if (err_ != ERROR_SUCCESS) {           \
            return err_;                       \
        }                                      \
    } while (0)

#define RETURN_LAST_ERROR_IF(cond)             \
    do {                                       \
        if (cond) {                            \
            return ::GetLastError();           \
        }                                      \
    } while (0)

#define RETURN_IF_WIN32_BOOL_FALSE(expr) RETURN_LAST_ERROR_IF(!(expr))
#define RETURN_LAST_ERROR_IF_NULL(ptr) RETURN_LAST_ERROR_IF((ptr) == nullptr)
