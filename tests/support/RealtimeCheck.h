#pragma once

// Real-time checking for renders: RealtimeSanitizer (when linked) reports any allocation, lock or
// blocking call made inside a RealtimeScope, and the operator-new counter counts every allocation
// of this process, so a test can assert that a render made none.

#include <cstddef>
#include <functional>

namespace zevrin::test
{

/** Number of operator-new calls (all threads) since the process started. */
size_t allocationCount() noexcept;

/** False in ThreadSanitizer builds, where allocationCount stays 0. */
bool countsAllocations() noexcept;

/** True when the RealtimeSanitizer runtime is linked into this binary. */
bool hasRealtimeSanitizer() noexcept;

/** Marks the current thread as real-time for its lifetime (RealtimeSanitizer aborts the process
    on the first allocation or blocking call inside, with RTSAN_OPTIONS=halt_on_error=true). */
class RealtimeScope
{
public:
    RealtimeScope() noexcept;
    ~RealtimeScope();
    RealtimeScope (const RealtimeScope&) = delete;
    RealtimeScope& operator= (const RealtimeScope&) = delete;
};

/** Runs fn inside a RealtimeScope and returns how many allocations it made. */
size_t allocationsDuring (const std::function<void()>& fn);

} // namespace zevrin::test
