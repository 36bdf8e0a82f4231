// The handle cells behind SENSOR_SESSION_HANDLE: creation, lookup and
// destruction of client sessions. Every function here is called with
// ServiceLock held.
//
// The RPC run time does not serialize calls on one handle, and it resolves a
// call's context handle to its cell address before the procedure takes its
// first step. So a call can carry the address of a cell whose session was
// closed any time before, however long ago. Two rules keep such a late call
// off every other session:
//   - a handle is resolved only through the cell space, which reads a cell
//     only while its page holds memory, and a freed cell holds null for as
//     long as its page does; so a late call finds nothing and acts as on a
//     null handle, and never touches a page that has gone back;
//   - no address is ever handed out as a cell twice in the life of the
//     process (CSessionCellSpace), so the address a late call carries can
//     never name a session opened after its own was closed.
// Neither rule depends on when, or whether, the late call reaches its
// procedure.
#pragma once

#include "SensorSession.h"

#include <wil/resource.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

// The memory of the cell space's table of pages left behind: a heap of the
// space's own, reached through SensorSeam like the session records' heap,
// so that exhaustion shows here as it does for them. Throws bad_alloc, as
// containers expect, when the heap has no memory or could not be created.
template <typename T>
class CellTableAllocator {
public:
    using value_type = T;

    explicit CellTableAllocator(HANDLE heap) noexcept : m_heap(heap) {}
    template <typename U>
    CellTableAllocator(const CellTableAllocator<U>& other) noexcept : m_heap(other.Heap()) {}

    T* allocate(size_t count);
    void deallocate(T* block, size_t) noexcept;

    HANDLE Heap() const noexcept { return m_heap; }
    template <typename U>
    bool operator==(const CellTableAllocator<U>& other) const noexcept { return m_heap == other.Heap(); }
    template <typename U>
    bool operator!=(const CellTableAllocator<U>& other) const noexcept { return m_heap != other.Heap(); }

private:
    HANDLE m_heap;
};

// Handle cells taken, in address order, from ranges of address space that
// are reserved for cells and never given back, so no address is handed out
// twice. Pages are committed as the allocation cursor reaches them. A page
// the cursor has left is decommitted once its last live cell is freed; the
// page the cursor is on stays committed, so that opening and closing
// sessions one after another costs no commit, first-touch fault or decommit
// until the cursor has handed out a whole page of cells (512 cells of 8
// bytes on a 4 KiB page). Nor does it cost an allocation: the live cells of
// the cursor's page are a count, and a page enters the table of pages left
// behind only when the cursor leaves it with cells still live.
// The memory bound: the committed pages are the pages that hold a live cell,
// and the cursor's page; at most one page per live session plus one, and
// one page with no session open.
// Address space runs out only after the user address space has been filled
// at one cell per session (with 8-byte cells in 128 TiB, some 10^13
// sessions); from then on Allocate fails and the client gets a null handle.
class CSessionCellSpace {
public:
    // rangeBytes: the size of each reserved range, rounded up to whole
    // pages.
    explicit CSessionCellSpace(size_t rangeBytes);
    ~CSessionCellSpace();
    CSessionCellSpace(const CSessionCellSpace&) = delete;
    CSessionCellSpace& operator=(const CSessionCellSpace&) = delete;

    // A new cell, holding null, at an address never handed out before; null
    // when address space or memory runs out.
    SensorSessionCell* Allocate();
    // Gives back a cell that Allocate returned and that was not freed yet.
    // The cell holds null from then on, for as long as its page is
    // committed.
    void Free(SensorSessionCell* cell);
    // The cell at address when it is a cell handed out on a page that still
    // holds memory, so that it may be read: live, or freed and holding null.
    // Null for any other address; nothing at the address is read to decide.
    SensorSessionCell* Find(const void* address) const;

private:
    std::uintptr_t PageOf(std::uintptr_t address) const { return address & ~(std::uintptr_t{m_pageSize} - 1); }
    // Makes the page of m_next the cursor's page: commits it, and keeps the
    // page left behind if live cells remain on it or lets it go.
    bool EnterCursorPage();
    void Decommit(std::uintptr_t page);

    size_t m_pageSize;
    size_t m_rangeBytes;
    std::vector<void*> m_ranges;
    // The next address to hand out and the end of its range.
    std::uintptr_t m_next = 0;
    std::uintptr_t m_end = 0;
    // The committed page that holds m_next (0: none yet), and its live
    // cells.
    std::uintptr_t m_cursorPage = 0;
    size_t m_cursorLiveCells = 0;
    // The end of the cells handed out on the cursor's page.
    std::uintptr_t m_cursorEnd = 0;
    // The other committed pages: those the cursor has left, by address, with
    // the number of live cells on each (never 0). Declared after its heap,
    // so that it goes first.
    wil::unique_hheap m_tableHeap;
    using LeftPages = std::unordered_map<std::uintptr_t, size_t, std::hash<std::uintptr_t>,
                                         std::equal_to<std::uintptr_t>,
                                         CellTableAllocator<std::pair<const std::uintptr_t, size_t>>>;
    LeftPages m_leftPages;
};

// Creates a session: a cell, its record, and the unit choice. Returns null
// when memory runs out; nothing stays allocated then.
SensorSessionCell* CreateSensorSession();

// The session of a handle, or null for a null handle, a handle that is not
// (or no longer) a live cell, or a cell that holds no record.
CSensorSession* FindSensorSession(const void* handle);

// Destroys the session of a live cell: closes a biometric session that a
// failed close left open, frees the record and the cell. A null or unknown
// handle does nothing.
void DestroySensorSession(void* handle);
