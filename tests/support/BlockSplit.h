#pragma once

// Block-size independence: render the same signal in one block and in random sub-blocks.

#include <cstddef>
#include <functional>
#include <random>
#include <vector>

namespace zevrin::test
{

/** Splits total samples into consecutive sub-blocks of random sizes from 1 to maxBlock
    (reproducible for a seed). */
inline std::vector<size_t> randomBlocks (size_t total, size_t maxBlock, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_int_distribution<size_t> size (1, maxBlock);
    std::vector<size_t> blocks;
    for (size_t done = 0; done < total;)
    {
        const auto n = std::min (size (rng), total - done);
        blocks.push_back (n);
        done += n;
    }
    return blocks;
}

/** Calls render(offset, n) for each block of the split. */
inline void renderInBlocks (const std::vector<size_t>& blocks, const std::function<void (size_t, size_t)>& render)
{
    size_t offset = 0;
    for (auto n : blocks)
    {
        render (offset, n);
        offset += n;
    }
}

} // namespace zevrin::test
