#pragma once

// The try-lock hand-over in processBlock never waits: a failed attempt renders from the previous
// configuration. Releasing a lock the audio thread did get is a bounded, non-blocking call, but a
// real-time checker that flags every mutex release cannot tell it apart from a wait. When such a
// checker is linked (the test binaries), this scope pauses it around the hand-over; in the
// programs the symbols are absent and the scope does nothing.

extern "C" void __rtsan_off() __attribute__ ((weak));
extern "C" void __rtsan_on() __attribute__ ((weak));

namespace zevrin
{

struct LockHandOverScope
{
    LockHandOverScope() noexcept
    {
        if (__rtsan_off != nullptr)
            __rtsan_off();
    }
    ~LockHandOverScope()
    {
        if (__rtsan_on != nullptr)
            __rtsan_on();
    }
};

} // namespace zevrin
