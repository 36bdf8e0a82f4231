// The sensor layer's platform calls, watched for the life of a test scope:
// each goes on to the system's function and is counted. What tests observe
// of the cells, the session records, the unit data block and the session's
// own lock, they observe here.
#pragma once

#include "ScopedPlatformCalls.h"
#include "SensorPlatform.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

class SensorCallWatch {
public:
    SensorCallWatch() : m_previous(s_current), m_installed(kWatched) { s_current = this; }
    ~SensorCallWatch() { s_current = m_previous; }
    SensorCallWatch(const SensorCallWatch&) = delete;
    SensorCallWatch& operator=(const SensorCallWatch&) = delete;

    // The watch in scope now; a watch opened inside another one stands for
    // it until it ends.
    static SensorCallWatch& Current() { return *s_current; }

    // Cell memory: calls made, and the pages committed through the seam
    // since the watch began and not decommitted since.
    size_t reserves = 0;
    size_t releases = 0;
    size_t commits = 0;
    size_t decommits = 0;
    std::set<std::uintptr_t> committedPages;

    // Session records allocated less those freed since the watch began: the
    // change in the number of live sessions.
    std::ptrdiff_t LiveRecords() const { return m_records; }

    // The unit data block: sizes asked for, blocks handed out and freed; an
    // allocation that fails on request.
    bool failUnitDataAllocations = false;
    std::vector<SIZE_T> unitDataRequested;
    std::vector<void*> unitDataAllocated;
    std::vector<void*> unitDataFreed;

    // The critical section that a session initialised inside its own
    // storage while some watch was in scope, and has not deleted since;
    // null when there is none.
    template <typename Object>
    static CRITICAL_SECTION* SectionIn(const Object& object) {
        const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(&object);
        const std::lock_guard<std::mutex> guard(Sections().mutex);
        const std::vector<CRITICAL_SECTION*>& live = Sections().live;
        for (auto it = live.rbegin(); it != live.rend(); ++it) {
            const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(*it);
            if (address >= first && address + sizeof(CRITICAL_SECTION) <= first + sizeof(Object)) {
                return *it;
            }
        }
        return nullptr;
    }

private:
    struct SectionRegistry {
        std::mutex mutex;
        std::vector<CRITICAL_SECTION*> live;
    };
    // Shared by all watches: a session outlives the watch it was made in
    // when watches nest.
    static SectionRegistry& Sections() {
        static SectionRegistry registry;
        return registry;
    }
    static void Forget(std::vector<CRITICAL_SECTION*>& live, CRITICAL_SECTION* section) {
        live.erase(std::remove(live.begin(), live.end(), section), live.end());
    }

    static size_t PageSize() {
        SYSTEM_INFO info = {};
        GetSystemInfo(&info);
        return info.dwPageSize;
    }

    // The pages of [address, address + size) as committed or not.
    static void MarkPages(LPVOID address, SIZE_T size, bool committed) {
        const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(address);
        for (std::uintptr_t page = first; page < first + size; page += PageSize()) {
            if (committed) {
                s_current->committedPages.insert(page);
            } else {
                s_current->committedPages.erase(page);
            }
        }
    }
    static LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
        LPVOID result = SystemSensorCalls().VirtualAlloc(address, size, type, protect);
        if (result != nullptr && (type & MEM_RESERVE) != 0) {
            ++s_current->reserves;
        }
        if (result != nullptr && (type & MEM_COMMIT) != 0) {
            ++s_current->commits;
            MarkPages(result, size, true);
        }
        return result;
    }
    static BOOL WINAPI VirtualFree(LPVOID address, SIZE_T size, DWORD type) {
        const BOOL done = SystemSensorCalls().VirtualFree(address, size, type);
        if (done && type == MEM_RELEASE) {
            ++s_current->releases;
        }
        if (done && type == MEM_DECOMMIT) {
            ++s_current->decommits;
            MarkPages(address, size, false);
        }
        return done;
    }
    static LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
        LPVOID block = SystemSensorCalls().HeapAlloc(heap, flags, size);
        if (block != nullptr) {
            ++s_current->m_records;
        }
        return block;
    }
    static BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID block) {
        --s_current->m_records;
        return SystemSensorCalls().HeapFree(heap, flags, block);
    }
    static void* __RPC_USER Allocate(SIZE_T size) {
        s_current->unitDataRequested.push_back(size);
        void* block = s_current->failUnitDataAllocations ? nullptr : SystemSensorCalls().MIDL_user_allocate(size);
        if (block != nullptr) {
            s_current->unitDataAllocated.push_back(block);
        }
        return block;
    }
    static void __RPC_USER Free(void* block) {
        s_current->unitDataFreed.push_back(block);
        SystemSensorCalls().MIDL_user_free(block);
    }

    static BOOL WINAPI InitializeSection(LPCRITICAL_SECTION section, DWORD spinCount) {
        const BOOL done = SystemSensorCalls().InitializeCriticalSectionAndSpinCount(section, spinCount);
        const std::lock_guard<std::mutex> guard(Sections().mutex);
        // Storage that held a section deleted out of any watch's sight holds
        // this one now.
        Forget(Sections().live, section);
        if (done) {
            Sections().live.push_back(section);
        }
        return done;
    }
    static void WINAPI EnterSection(LPCRITICAL_SECTION section) {
        SystemSensorCalls().EnterCriticalSection(section);
    }
    static void WINAPI LeaveSection(LPCRITICAL_SECTION section) {
        SystemSensorCalls().LeaveCriticalSection(section);
    }
    static void WINAPI DeleteSection(LPCRITICAL_SECTION section) {
        {
            const std::lock_guard<std::mutex> guard(Sections().mutex);
            Forget(Sections().live, section);
        }
        SystemSensorCalls().DeleteCriticalSection(section);
    }

    static inline const SensorCalls kWatched = {VirtualAlloc,      VirtualFree,  HeapAlloc,    HeapFree,
                                                Allocate,          Free,         InitializeSection,
                                                EnterSection,      LeaveSection, DeleteSection};
    static inline SensorCallWatch* s_current = nullptr;

    SensorCallWatch* m_previous;
    std::ptrdiff_t m_records = 0;
    ScopedPlatformCalls<SensorSeam, SensorCalls> m_installed;
};
