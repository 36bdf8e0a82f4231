#include "SessionCells.h"

#include <rpc.h>
#include <rpcndr.h>

#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

namespace {

constexpr LONG64 kSessionRecordTag = 100;

// Guarded by ServiceLock, like every caller of this file.
std::unordered_set<const void*> s_liveCells;
std::vector<SensorSessionCell*> s_retiredCells;

SensorSessionCell* AllocateCell() {
    return static_cast<SensorSessionCell*>(MIDL_user_allocate(sizeof(SensorSessionCell)));
}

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
    void operator()(SensorSessionCell* cell) const { MIDL_user_free(cell); }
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

SensorSessionCell* CreateSensorSession() {
    unique_cell cell(AllocateCell());
    if (!cell) {
        return nullptr;
    }
    *cell = nullptr;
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
    auto* cell = static_cast<SensorSessionCell*>(handle);
    if (SensorSessionRecord* record = *cell) {
        record->m_session.CloseLeftoverUnitSession();
        FreeRecord(record);
        *cell = nullptr;
    }
    try {
        s_retiredCells.push_back(cell);
    } catch (const std::bad_alloc&) {
        // Without room to retire it, keeping the cell (a few bytes) is the
        // safe side: a late call may still carry its address.
    }
}

void ReleaseRetiredSessionCells() {
    for (SensorSessionCell* cell : s_retiredCells) {
        MIDL_user_free(cell);
    }
    s_retiredCells.clear();
}

size_t LiveSensorSessionCount() {
    return s_liveCells.size();
}

size_t RetiredSensorSessionCellCount() {
    return s_retiredCells.size();
}
