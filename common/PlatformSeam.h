// The one way product code reaches what a test replaces: each layer keeps
// its calls into the system in one table of function pointers (Calls) and
// calls through PlatformSeam<Calls, System>::Get(). The system's table is in
// use unless another one was installed.
//
//   struct SensorCalls { decltype(&::VirtualAlloc) VirtualAlloc; ... };
//   const SensorCalls& SystemSensorCalls();   // the real functions
//   using SensorSeam = PlatformSeam<SensorCalls, SystemSensorCalls>;
//   ... SensorSeam::Get().VirtualAlloc(...) ...
#pragma once

template <typename Calls, const Calls& (*System)()>
class PlatformSeam {
public:
    PlatformSeam() = delete;

    // The table the layer calls through.
    static const Calls& Get() noexcept { return s_installed ? *s_installed : System(); }

    // Puts a table in use (null: the system's again) and returns the one
    // in use until now. Only while no call of the layer runs: a program
    // installs once before it starts threads, a test around its case.
    static const Calls* Install(const Calls* calls) noexcept
    {
        const Calls* previous = s_installed ? s_installed : &System();
        s_installed = calls;
        return previous;
    }

private:
    // Constant-initialised, so no static constructor can see it unset.
    static inline const Calls* s_installed = nullptr;
};
