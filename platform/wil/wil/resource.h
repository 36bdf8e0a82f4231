// A small header in the shape of the Windows Implementation Libraries (WIL),
// which do not compile with mingw-w64. It carries only what this project
// uses: one owner template, a line per resource, two locks and the owner of
// an entered critical section, a scope guard;
// the COM pointer is in wil/com.h and the error helper in
// wil/result_macros.h, as in WIL. Add an owner here when code needs it, not
// before.
//
// As WIL's resource.h, it includes no Windows header itself: an owner is
// declared only when the header of the function that releases it was
// included before this one (windows.h for handles, keys, service handles,
// local memory and modules; oleauto.h for BSTRs; objbase.h for COM's
// initialisation; rpc.h for RPC bindings and strings), and including this
// header again after more of them adds their owners. Code that compiles
// here therefore includes what it would need with WIL itself.
#ifndef _WINDOWS_
#error "include <windows.h> before <wil/resource.h>"
#endif

#ifndef FP_WIL_RESOURCE_CORE
#define FP_WIL_RESOURCE_CORE

#include <utility>

#include "result_macros.h"

namespace wil {

namespace details {
// The value an owner holds when it holds nothing: T() unless given.
template <typename T>
struct default_invalid {
    static T value() noexcept { return T(); }
};
// A file handle is INVALID_HANDLE_VALUE when CreateFileW fails, not null;
// a pointer value cannot be a template argument, so it comes from here.
struct invalid_handle_value {
    static HANDLE value() noexcept { return INVALID_HANDLE_VALUE; }
};
}  // namespace details

// Owns one value of type T and releases it with Close when it goes.
template <typename T, auto Close, typename Invalid = details::default_invalid<T>>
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
    explicit operator bool() const noexcept { return m_value != Invalid::value(); }

    void reset(T value = Invalid::value()) noexcept {
        if (m_value != Invalid::value()) {
            Close(m_value);
        }
        m_value = value;
    }
    T release() noexcept { return std::exchange(m_value, Invalid::value()); }

    // For out parameters: releases what is held and hands out the slot.
    T* put() noexcept {
        reset();
        return &m_value;
    }

private:
    T m_value = Invalid::value();
};

namespace details {
inline void CloseHandleIgnore(HANDLE h) noexcept { ::CloseHandle(h); }
inline void RegCloseKeyIgnore(HKEY h) noexcept { ::RegCloseKey(h); }
inline void CloseServiceHandleIgnore(SC_HANDLE h) noexcept { ::CloseServiceHandle(h); }
inline void LocalFreeIgnore(HLOCAL p) noexcept { ::LocalFree(p); }
inline void FreeLibraryIgnore(HMODULE h) noexcept { ::FreeLibrary(h); }
struct call_not_made {
    static bool value() noexcept { return false; }
};
}  // namespace details

// A handle that is null when there is none (processes, threads, events).
using unique_handle = unique_any<HANDLE, details::CloseHandleIgnore>;
// A file handle from CreateFileW: INVALID_HANDLE_VALUE when there is none.
using unique_hfile = unique_any<HANDLE, details::CloseHandleIgnore, details::invalid_handle_value>;
using unique_event = unique_handle;
using unique_hkey = unique_any<HKEY, details::RegCloseKeyIgnore>;
using unique_schandle = unique_any<SC_HANDLE, details::CloseServiceHandleIgnore>;
using unique_hlocal = unique_any<HLOCAL, details::LocalFreeIgnore>;
using unique_hmodule = unique_any<HMODULE, details::FreeLibraryIgnore>;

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

namespace details {
inline void LeaveCriticalSectionIgnore(CRITICAL_SECTION* section) noexcept { ::LeaveCriticalSection(section); }
inline void HeapDestroyIgnore(HANDLE heap) noexcept { ::HeapDestroy(heap); }
}  // namespace details

// A private heap from HeapCreate.
using unique_hheap = unique_any<HANDLE, details::HeapDestroyIgnore>;

// Leaves the critical section it holds when it goes.
using cs_leave_scope_exit = unique_any<CRITICAL_SECTION*, details::LeaveCriticalSectionIgnore>;

// Enters the critical section and returns the owner that leaves it.
[[nodiscard]] inline cs_leave_scope_exit EnterCriticalSection(CRITICAL_SECTION* section) noexcept {
    ::EnterCriticalSection(section);
    return cs_leave_scope_exit(section);
}

// A critical section that lives exactly as long as its owner.
class critical_section {
public:
    explicit critical_section(ULONG spinCount = 0) noexcept {
        // Cannot fail on the supported versions of Windows.
        ::InitializeCriticalSectionAndSpinCount(&m_section, spinCount);
    }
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

#endif  // FP_WIL_RESOURCE_CORE

// The owners whose release functions come from headers beyond windows.h,
// each once its header has been included.
#if defined(_OLEAUTO_H_) && !defined(FP_WIL_RESOURCE_OLEAUTO)
#define FP_WIL_RESOURCE_OLEAUTO
namespace wil {
namespace details {
inline void SysFreeStringIgnore(BSTR s) noexcept { ::SysFreeString(s); }
}  // namespace details
using unique_bstr = unique_any<BSTR, details::SysFreeStringIgnore>;
}  // namespace wil
#endif

#if defined(_OBJBASE_H_) && !defined(FP_WIL_RESOURCE_OBJBASE)
#define FP_WIL_RESOURCE_OBJBASE
namespace wil {
namespace details {
inline void CoUninitializeIgnore(bool) noexcept { ::CoUninitialize(); }
}  // namespace details
// Balances a successful CoInitializeEx on this thread.
using unique_couninitialize_call = unique_any<bool, details::CoUninitializeIgnore, details::call_not_made>;
}  // namespace wil
#endif

#if defined(__RPC_H__) && !defined(FP_WIL_RESOURCE_RPC)
#define FP_WIL_RESOURCE_RPC
namespace wil {
namespace details {
inline void RpcBindingFreeIgnore(RPC_BINDING_HANDLE h) noexcept { ::RpcBindingFree(&h); }
inline void RpcStringFreeIgnore(RPC_WSTR s) noexcept { ::RpcStringFreeW(&s); }
}  // namespace details
using unique_rpc_binding = unique_any<RPC_BINDING_HANDLE, details::RpcBindingFreeIgnore>;
using unique_rpc_string = unique_any<RPC_WSTR, details::RpcStringFreeIgnore>;
}  // namespace wil
#endif
