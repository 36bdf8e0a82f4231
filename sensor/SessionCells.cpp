#include "SessionCells.h"

#include "SensorPlatform.h"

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
    ++m_liveCellsPerPage.find(m_cursorPage)->second;
    auto* cell = reinterpret_cast<SensorSessionCell*>(m_next);
    m_next += sizeof(SensorSessionCell);
    *cell = nullptr;
    return cell;
}

bool CSessionCellSpace::EnterCursorPage() {
    const std::uintptr_t page = PageOf(m_next);
    if (SensorSeam::Get().VirtualAlloc(reinterpret_cast<void*>(page), m_pageSize, MEM_COMMIT, PAGE_READWRITE) ==
        nullptr) {
        return false;
    }
    try {
        m_liveCellsPerPage.emplace(page, 0);
    } catch (const std::bad_alloc&) {
        Decommit(page);
        return false;
    }
    const std::uintptr_t left = m_cursorPage;
    m_cursorPage = page;
    auto found = m_liveCellsPerPage.find(left);
    if (found != m_liveCellsPerPage.end() && found->second == 0) {
        m_liveCellsPerPage.erase(found);
        Decommit(left);
    }
    return true;
}

void CSessionCellSpace::Free(SensorSessionCell* cell) {
    const std::uintptr_t page = PageOf(reinterpret_cast<std::uintptr_t>(cell));
    auto found = m_liveCellsPerPage.find(page);
    if (found == m_liveCellsPerPage.end() || --found->second != 0 || page == m_cursorPage) {
        return;
    }
    m_liveCellsPerPage.erase(found);
    Decommit(page);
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
