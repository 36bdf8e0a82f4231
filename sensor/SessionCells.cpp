#include "SessionCells.h"

#include <rpc.h>
#include <rpcndr.h>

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
    SensorSessionCell* cell = AllocateCell();
    if (cell == nullptr) {
        return nullptr;
    }
    *cell = nullptr;
    SensorSessionRecord* record = AllocateRecord();
    if (record == nullptr || !TrackLiveCell(cell)) {
        if (record != nullptr) {
            FreeRecord(record);
        }
        MIDL_user_free(cell);
        return nullptr;
    }
    record->m_session.ChooseUnit();
    record->m_tag = kSessionRecordTag;
    *cell = record;
    return cell;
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
