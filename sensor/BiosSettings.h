// The firmware setup's two fingerprint features, as the machine's firmware
// WMI provider publishes them, learnt once per process.
#pragma once

#include <atomic>

// Process-wide. Written only under ServiceLock, by QueryBiosSettings; the
// settings only ever go from 1 to 0 and fQueried only from 0 to 1. Atomic so
// that a call turned away from ServiceLock while the service shuts down can
// still read them.
struct BIOS_POLICY_CACHE {
    std::atomic<bool> fPredesktopAuthEnabled{true};
    std::atomic<bool> fSingleTouchAuthEnabled{true};
    std::atomic<bool> fQueried{false};
};

extern BIOS_POLICY_CACHE BiosPolicyCache;

// Queries the firmware settings through WMI, clears each setting that an
// instance's text disables, and marks the cache queried whatever the
// outcome. Failures are silent. Call with ServiceLock held.
void QueryBiosSettings();
