// The sensor layer's platform calls, watched for the life of a test scope:
// each goes on to the system's function and is counted, or fails on
// request. What tests observe of the cells, the session records and the unit
// data block, they observe here.
#pragma once

#include "ScopedPlatformCalls.h"
#include "SensorCalls.h"

#include <cstddef>
#include <cstdint>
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

    // The cell space's table of pages left behind: its allocations fail on
    // request, as on a heap that has run out.
    bool failTableAllocations = false;
    size_t tableAllocationsFailed = 0;

    // The unit data block: sizes asked for, blocks handed out and freed; an
    // allocation that fails on request.
    bool failUnitDataAllocations = false;
    std::vector<SIZE_T> unitDataRequested;
    std::vector<void*> unitDataAllocated;
    std::vector<void*> unitDataFreed;

private:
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
    // The process heap holds the session records; any other heap that the
    // layer reaches through its seam is the cell space's table.
    static LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
        const bool records = heap == GetProcessHeap();
        if (!records && s_current->failTableAllocations) {
            ++s_current->tableAllocationsFailed;
            return nullptr;
        }
        LPVOID block = SystemSensorCalls().HeapAlloc(heap, flags, size);
        if (block != nullptr && records) {
            ++s_current->m_records;
        }
        return block;
    }
    static BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID block) {
        if (heap == GetProcessHeap()) {
            --s_current->m_records;
        }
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

    static inline const SensorCalls kWatched = {VirtualAlloc, VirtualFree, HeapAlloc, HeapFree, Allocate, Free};
    static inline SensorCallWatch* s_current = nullptr;

    SensorCallWatch* m_previous;
    std::ptrdiff_t m_records = 0;
    ScopedPlatformCalls<SensorSeam, SensorCalls> m_installed;
};
