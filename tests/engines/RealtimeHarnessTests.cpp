/*
 * Checks that real-time code stays free of heap allocation. The delay engine renders at three
 * rates while its targets change, a reset runs mid-stream, block sizes vary and a NaN sits in the
 * input, and the allocation counter must read zero. Two further cases check the checks themselves:
 * the counter must see a known allocation, and with the sanitizer linked the same allocation
 * inside a RealtimeScope must end the process.
 */
#include "engines/DelayEngine.h"
#include "tests/support/RealtimeCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#if ZEVRIN_HAS_RTSAN
extern "C" void __rtsan_off();
extern "C" void __rtsan_on();
#endif

namespace
{
using zevrin::test::allocationsDuring;
using zevrin::test::RealtimeScope;

// Keeps allocations observable so the compiler cannot drop a new/delete pair.
void* volatile allocationSink = nullptr;

void allocateSomething()
{
    // This makes two heap allocations, the vector object and its 4096-float buffer, which is why
    // the counter test expects at least 2.
    auto block = std::make_unique<std::vector<float>> (4096, 1.0f);
    allocationSink = block.get();
}

TEST (RealtimeHarness, DelayEngineRendersWithoutAllocating)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        zevrin::DelayEngine engine;
        engine.prepare (rate, { 300, 0.8, 0.5, 2000, 0.5 });

        std::vector<float> left (512), right (512);
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = right[i] = static_cast<float> (std::sin (0.05 * static_cast<double> (i)));
        // The NaN enters the delay lines. Output written in place stays finite afterwards, so a
        // bad sample does not spread.
        left[17] = std::numeric_limits<float>::quiet_NaN();

        const auto allocations = allocationsDuring ([&]
        {
            for (size_t block = 0; block < 200; ++block)
            {
                if (block == 50)
                    engine.target = { 12, 0.95, 1, 300, 1 };
                if (block == 120)
                {
                    engine.target = { 2000, 0.2, 0.3, 20000, 0 };
                    // The reset runs inside the measured scope, so it must not allocate either.
                    engine.reset();
                }
                // Since block stays below 512, sizes run 1, 2, … 200, covering every length up to
                // 200.
                engine.process (left.data(), right.data(), 1 + block % left.size());
            }
        });

        EXPECT_EQ (allocations, 0u);
        EXPECT_TRUE (std::isfinite (left[3]));
    }
}

TEST (RealtimeHarness, AllocationCounterCountsInsideTheScope)
{
    if (! zevrin::test::countsAllocations())
        GTEST_SKIP() << "no allocation counter in this build";

    const auto allocations = allocationsDuring ([]
    {
#if ZEVRIN_HAS_RTSAN
        // Look past the sanitizer here: this case checks the counter on its own.
        __rtsan_off();
#endif
        allocateSomething();
#if ZEVRIN_HAS_RTSAN
        __rtsan_on();
#endif
    });

    EXPECT_GE (allocations, 2u);
}

TEST (RealtimeHarnessDeathTest, SanitizerStopsAnAllocationInARealtimeScope)
{
    if (! zevrin::test::hasRealtimeSanitizer())
        GTEST_SKIP() << "RealtimeSanitizer runtime not linked into this build";

    // The threadsafe style re-executes the test binary for the dying statement instead of forking
    // the current process.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_DEATH (
        {
            RealtimeScope scope;
            allocateSomething();
        },
        "Real-time violation: intercepted call to real-time unsafe function `malloc`");

    // Leaving the scope ends the check: the same allocation is fine out here.
    allocateSomething();
}

} // namespace
