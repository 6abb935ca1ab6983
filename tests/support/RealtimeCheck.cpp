/*
 * Replaces the global operator new and delete, when ZEVRIN_COUNT_ALLOCATIONS is set, so that every
 * allocation of the process adds one to a shared atomic counter. RealtimeScope wraps the
 * RealtimeSanitizer enter and exit calls when that runtime is linked. allocationsDuring reads the
 * counter before and after running a function inside such a scope.
 */
#include "tests/support/RealtimeCheck.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if ZEVRIN_HAS_RTSAN
extern "C" void __rtsan_realtime_enter();
extern "C" void __rtsan_realtime_exit();
#endif

namespace
{
std::atomic<size_t> newCalls { 0 };

void* countedAllocate (size_t size)
{
    newCalls.fetch_add (1, std::memory_order_relaxed);
    // A zero-size request asks malloc for one byte, so new of zero bytes still returns a usable
    // pointer rather than depending on what malloc(0) gives.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedAllocateAligned (size_t size, std::align_val_t alignment)
{
    newCalls.fetch_add (1, std::memory_order_relaxed);
    const auto a = static_cast<size_t> (alignment);
    // aligned_alloc takes a size that is a multiple of the alignment, so the size is rounded up:
    // 10 bytes at alignment 16 become 16.
    if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
} // namespace

// ThreadSanitizer brings its own operator new, which these would collide with: its builds count nothing.
#if ZEVRIN_COUNT_ALLOCATIONS
void* operator new (size_t size) { return countedAllocate (size); }
void* operator new[] (size_t size) { return countedAllocate (size); }
void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms turn the bad_alloc from countedAllocate into a null return.
    try { return countedAllocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAllocate (size); } catch (...) { return nullptr; }
}
void* operator new (size_t size, std::align_val_t a) { return countedAllocateAligned (size, a); }
void* operator new[] (size_t size, std::align_val_t a) { return countedAllocateAligned (size, a); }
// Every form frees with std::free, since both allocation paths take memory from malloc or
// aligned_alloc.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, size_t) noexcept { std::free (p); }
void operator delete[] (void* p, size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { std::free (p); }
#endif

namespace zevrin::test
{

// Relaxed ordering is enough for a plain tally; the count includes allocations from every thread.
size_t allocationCount() noexcept { return newCalls.load (std::memory_order_relaxed); }

bool countsAllocations() noexcept { return ZEVRIN_COUNT_ALLOCATIONS != 0; }

bool hasRealtimeSanitizer() noexcept
{
#if ZEVRIN_HAS_RTSAN
    return true;
#else
    return false;
#endif
}

RealtimeScope::RealtimeScope() noexcept
{
#if ZEVRIN_HAS_RTSAN
    __rtsan_realtime_enter();
#endif
}

RealtimeScope::~RealtimeScope()
{
#if ZEVRIN_HAS_RTSAN
    __rtsan_realtime_exit();
#endif
}

size_t allocationsDuring (const std::function<void()>& fn)
{
    const auto before = allocationCount();
    {
        RealtimeScope scope;
        fn();
    }
    // The difference also counts allocations made by other threads while fn ran, and it stays 0
    // where counting is compiled out.
    return allocationCount() - before;
}

} // namespace zevrin::test
