// A small operation in the product's procedure frame that runs only the
// per-operation bracket: how the unit operations use a session, without any
// unit work. It holds the session's lock as the operations do, found through
// the session's probe.
#pragma once

// True when the handle named a live session (and the bracket ran).
bool RunUnitBracketOperation(const void* handle, bool maintenance);
