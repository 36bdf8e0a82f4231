// The handle cells behind SENSOR_SESSION_HANDLE: creation, lookup and
// destruction of client sessions. Every function here is called with
// ServiceLock held.
//
// The RPC run time does not serialize calls on one handle, so a call can be
// dispatched with a handle and wait for ServiceLock while a close destroys
// that handle's session. Such a late call must neither read the freed cell
// nor reach another session that was given the same address meanwhile:
//   - a handle is resolved only through the table of cells handed out and
//     not destroyed, so a late call finds nothing and acts as on a null
//     handle, without touching the cell's memory;
//   - a destroyed cell is kept, empty, until no RPC call is in progress
//     (ReleaseRetiredSessionCells), so that its address cannot be handed to
//     a new session while a late call that carries it may still be waiting.
#pragma once

#include "SensorSession.h"

// Creates a session: a cell, its record, and the unit choice. Returns null
// when memory runs out; nothing stays allocated then.
SensorSessionCell* CreateSensorSession();

// The session of a handle, or null for a null handle, a handle that is not
// (or no longer) a live cell, or a cell that holds no record.
CSensorSession* FindSensorSession(const void* handle);

// Destroys the session of a live cell: closes a biometric session that a
// failed close left open, frees the record and retires the cell. A null or
// unknown handle does nothing.
void DestroySensorSession(void* handle);

// Frees the cells retired so far. Call only when no other RPC call is in
// progress.
void ReleaseRetiredSessionCells();

// For tests: live and retired cells.
size_t LiveSensorSessionCount();
size_t RetiredSensorSessionCellCount();
