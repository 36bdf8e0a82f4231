#include "SessionCells.h"

#include "SensorCalls.h"

#include <cstdint>
#include <memory>
#include <new>

namespace {

constexpr LONG64 kSessionRecordTag = 100;

// Each range holds 2^27 cells.
constexpr size_t kCellRangeBytes = size_t{1} << 30;

// Guarded by ServiceLock, like every caller of this file.
CSessionCellSpace s_cellSpace(kCellRangeBytes);

SensorSessionRecord* AllocateRecord() {
    void* memory = SensorSeam::Get().HeapAlloc(GetProcessHeap(), 0, sizeof(SensorSessionRecord));
    if (memory == nullptr) {
        return nullptr;
    }
    auto* record = new (memory) SensorSessionRecord{0, {}};
    return record;
}

void FreeRecord(SensorSessionRecord* record) {
    record->~SensorSessionRecord();
    SensorSeam::Get().HeapFree(GetProcessHeap(), 0, record);
}

// Owners of a cell and a record until the session is complete; the cell then
// owns the record, and the client's context handle the cell.
struct CellFree {
    void operator()(SensorSessionCell* cell) const { s_cellSpace.Free(cell); }
};
struct RecordFree {
    void operator()(SensorSessionRecord* record) const { FreeRecord(record); }
};
using unique_cell = std::unique_ptr<SensorSessionCell, CellFree>;
using unique_record = std::unique_ptr<SensorSessionRecord, RecordFree>;

}  // namespace

template <typename T>
T* CellTableAllocator<T>::allocate(size_t count) {
    if (m_heap == nullptr || count > SIZE_MAX / sizeof(T)) {
        throw std::bad_alloc();
    }
    void* block = SensorSeam::Get().HeapAlloc(m_heap, 0, count * sizeof(T));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return static_cast<T*>(block);
}

template <typename T>
void CellTableAllocator<T>::deallocate(T* block, size_t) noexcept {
    SensorSeam::Get().HeapFree(m_heap, 0, block);
}

CSessionCellSpace::CSessionCellSpace(size_t rangeBytes)
    : m_tableHeap(HeapCreate(0, 0, 0)),
      m_leftPages(0, std::hash<std::uintptr_t>(), std::equal_to<std::uintptr_t>(),
                  LeftPages::allocator_type(m_tableHeap.get())) {
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    m_pageSize = info.dwPageSize;
    m_rangeBytes = (rangeBytes + m_pageSize - 1) / m_pageSize * m_pageSize;
}

CSessionCellSpace::~CSessionCellSpace() {
    for (void* range : m_ranges) {
        SensorSeam::Get().VirtualFree(range, 0, MEM_RELEASE);
    }
}

SensorSessionCell* CSessionCellSpace::Allocate() {
    if (m_next == m_end) {
        // A used range stays reserved for good: released, its addresses
        // could come back from a later reservation.
        void* range = SensorSeam::Get().VirtualAlloc(nullptr, m_rangeBytes, MEM_RESERVE, PAGE_NOACCESS);
        if (range == nullptr) {
            return nullptr;
        }
        try {
            m_ranges.push_back(range);
        } catch (const std::bad_alloc&) {
            // Nothing of it was handed out, so it may go back.
            SensorSeam::Get().VirtualFree(range, 0, MEM_RELEASE);
            return nullptr;
        }
        m_next = reinterpret_cast<std::uintptr_t>(range);
        m_end = m_next + m_rangeBytes;
    }
    if (PageOf(m_next) != m_cursorPage && !EnterCursorPage()) {
        return nullptr;
    }
    ++m_cursorLiveCells;
    auto* cell = reinterpret_cast<SensorSessionCell*>(m_next);
    m_next += sizeof(SensorSessionCell);
    m_cursorEnd = m_next;
    *cell = nullptr;
    return cell;
}

bool CSessionCellSpace::EnterCursorPage() {
    const std::uintptr_t page = PageOf(m_next);
    if (SensorSeam::Get().VirtualAlloc(reinterpret_cast<void*>(page), m_pageSize, MEM_COMMIT, PAGE_READWRITE) ==
        nullptr) {
        return false;
    }
    const std::uintptr_t left = m_cursorPage;
    if (left != 0 && m_cursorLiveCells != 0) {
        // Containers report exhaustion by throwing; the client then gets a
        // null handle and the cursor stays where it was.
        try {
            m_leftPages.emplace(left, m_cursorLiveCells);
        } catch (const std::bad_alloc&) {
            Decommit(page);
            return false;
        }
    } else if (left != 0) {
        Decommit(left);
    }
    m_cursorPage = page;
    m_cursorEnd = page;
    m_cursorLiveCells = 0;
    return true;
}

void CSessionCellSpace::Free(SensorSessionCell* cell) {
    *cell = nullptr;
    const std::uintptr_t page = PageOf(reinterpret_cast<std::uintptr_t>(cell));
    if (page == m_cursorPage) {
        --m_cursorLiveCells;
        return;
    }
    auto found = m_leftPages.find(page);
    if (found == m_leftPages.end() || --found->second != 0) {
        return;
    }
    m_leftPages.erase(found);
    Decommit(page);
}

SensorSessionCell* CSessionCellSpace::Find(const void* address) const {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t page = PageOf(at);
    // Cells lie back to back from the start of whole pages.
    if (at % sizeof(SensorSessionCell) != 0) {
        return nullptr;
    }
    // A page left behind was handed out whole.
    const bool handedOut = page == m_cursorPage ? at < m_cursorEnd : m_leftPages.count(page) != 0;
    return handedOut ? reinterpret_cast<SensorSessionCell*>(at) : nullptr;
}

void CSessionCellSpace::Decommit(std::uintptr_t page) {
    // The page's addresses stay reserved and are never handed out again;
    // only its memory goes back.
    SensorSeam::Get().VirtualFree(reinterpret_cast<void*>(page), m_pageSize, MEM_DECOMMIT);
}

SensorSessionCell* CreateSensorSession() {
    unique_cell cell(s_cellSpace.Allocate());
    if (!cell) {
        return nullptr;
    }
    unique_record record(AllocateRecord());
    if (!record) {
        return nullptr;
    }
    record->m_session.ChooseUnit();
    record->m_tag = kSessionRecordTag;
    *cell = record.release();
    return cell.release();
}

namespace {

// The record of a live cell; null for a null handle, an address that is not
// a cell, or a cell that was freed (or whose session is not complete yet).
SensorSessionRecord* RecordOf(const void* handle) {
    if (handle == nullptr) {
        return nullptr;
    }
    const SensorSessionCell* cell = s_cellSpace.Find(handle);
    return cell != nullptr ? *cell : nullptr;
}

}  // namespace

CSensorSession* FindSensorSession(const void* handle) {
    SensorSessionRecord* record = RecordOf(handle);
    return record != nullptr ? &record->m_session : nullptr;
}

void DestroySensorSession(void* handle) {
    SensorSessionRecord* record = RecordOf(handle);
    if (record == nullptr) {
        return;
    }
    record->m_session.CloseLeftoverUnitSession();
    FreeRecord(record);
    // Null from here on: the handle finds nothing.
    s_cellSpace.Free(static_cast<SensorSessionCell*>(handle));
}
