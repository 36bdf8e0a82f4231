#include "SessionCells.h"

#include <memory>
#include <new>
#include <unordered_set>

namespace {

constexpr LONG64 kSessionRecordTag = 100;

// Each range holds 2^27 cells.
constexpr size_t kCellRangeBytes = size_t{1} << 30;

// Guarded by ServiceLock, like every caller of this file.
CSessionCellSpace s_cellSpace(kCellRangeBytes);
std::unordered_set<const void*> s_liveCells;

SensorSessionRecord* AllocateRecord() {
    void* memory = HeapAlloc(GetProcessHeap(), 0, sizeof(SensorSessionRecord));
    if (memory == nullptr) {
        return nullptr;
    }
    auto* record = new (memory) SensorSessionRecord{0, {}};
    return record;
}

void FreeRecord(SensorSessionRecord* record) {
    record->~SensorSessionRecord();
    HeapFree(GetProcessHeap(), 0, record);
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

// Containers report exhaustion by throwing; the session layer reports it as
// a null handle.
bool TrackLiveCell(SensorSessionCell* cell) {
    try {
        s_liveCells.insert(cell);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

CSessionCellSpace::CSessionCellSpace(size_t rangeBytes) {
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    m_pageSize = info.dwPageSize;
    m_rangeBytes = (rangeBytes + m_pageSize - 1) / m_pageSize * m_pageSize;
}

CSessionCellSpace::~CSessionCellSpace() {
    for (void* range : m_ranges) {
        VirtualFree(range, 0, MEM_RELEASE);
    }
}

SensorSessionCell* CSessionCellSpace::Allocate() {
    if (m_next == m_end) {
        // A used range stays reserved for good: released, its addresses
        // could come back from a later reservation.
        void* range = VirtualAlloc(nullptr, m_rangeBytes, MEM_RESERVE, PAGE_NOACCESS);
        if (range == nullptr) {
            return nullptr;
        }
        try {
            m_ranges.push_back(range);
        } catch (const std::bad_alloc&) {
            // Nothing of it was handed out, so it may go back.
            VirtualFree(range, 0, MEM_RELEASE);
            return nullptr;
        }
        m_next = reinterpret_cast<std::uintptr_t>(range);
        m_end = m_next + m_rangeBytes;
    }
    const std::uintptr_t page = m_next & ~(std::uintptr_t{m_pageSize} - 1);
    auto found = m_liveCellsPerPage.find(page);
    if (found == m_liveCellsPerPage.end()) {
        if (VirtualAlloc(reinterpret_cast<void*>(page), m_pageSize, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
            return nullptr;
        }
        try {
            found = m_liveCellsPerPage.emplace(page, 0).first;
        } catch (const std::bad_alloc&) {
            VirtualFree(reinterpret_cast<void*>(page), m_pageSize, MEM_DECOMMIT);
            return nullptr;
        }
    }
    ++found->second;
    auto* cell = reinterpret_cast<SensorSessionCell*>(m_next);
    m_next += sizeof(SensorSessionCell);
    *cell = nullptr;
    return cell;
}

void CSessionCellSpace::Free(SensorSessionCell* cell) {
    const std::uintptr_t page = reinterpret_cast<std::uintptr_t>(cell) & ~(std::uintptr_t{m_pageSize} - 1);
    auto found = m_liveCellsPerPage.find(page);
    if (found == m_liveCellsPerPage.end() || --found->second != 0) {
        return;
    }
    // The page's addresses stay reserved and are never handed out again;
    // only its memory goes back.
    VirtualFree(reinterpret_cast<void*>(page), m_pageSize, MEM_DECOMMIT);
    m_liveCellsPerPage.erase(found);
}

SensorSessionCell* CreateSensorSession() {
    unique_cell cell(s_cellSpace.Allocate());
    if (!cell) {
        return nullptr;
    }
    unique_record record(AllocateRecord());
    if (!record || !TrackLiveCell(cell.get())) {
        return nullptr;
    }
    record->m_session.ChooseUnit();
    record->m_tag = kSessionRecordTag;
    *cell = record.release();
    return cell.release();
}

CSensorSession* FindSensorSession(const void* handle) {
    // The table first: the memory of a cell that is not live is never read.
    if (handle == nullptr || s_liveCells.count(handle) == 0) {
        return nullptr;
    }
    SensorSessionRecord* record = *static_cast<const SensorSessionCell*>(handle);
    return record != nullptr ? &record->m_session : nullptr;
}

void DestroySensorSession(void* handle) {
    if (handle == nullptr || s_liveCells.erase(handle) == 0) {
        return;
    }
    unique_cell cell(static_cast<SensorSessionCell*>(handle));
    if (SensorSessionRecord* record = *cell) {
        record->m_session.CloseLeftoverUnitSession();
        FreeRecord(record);
        *cell = nullptr;
    }
}

size_t LiveSensorSessionCount() {
    return s_liveCells.size();
}

size_t CommittedSessionCellPages() {
    return s_cellSpace.CommittedPages();
}
