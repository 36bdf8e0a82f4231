// Installs a table of a layer's platform calls for the life of a test scope
// and puts the previous one back.
#pragma once

template <typename Seam, typename Calls>
class ScopedPlatformCalls {
public:
    explicit ScopedPlatformCalls(const Calls& calls) : m_previous(Seam::Install(&calls)) {}
    ~ScopedPlatformCalls() { Seam::Install(m_previous); }
    ScopedPlatformCalls(const ScopedPlatformCalls&) = delete;
    ScopedPlatformCalls& operator=(const ScopedPlatformCalls&) = delete;

private:
    const Calls* m_previous;
};
