#pragma once

#include <cstdint>
#include <cstring>

namespace zevrin::test
{
/** Distance in representable doubles; works across zero. */
inline int64_t ulpDistance (double a, double b)
{
    int64_t x, y;
    std::memcpy (&x, &a, sizeof x);
    std::memcpy (&y, &b, sizeof y);
    if (x < 0)
        x = INT64_MIN - x;
    if (y < 0)
        y = INT64_MIN - y;
    return x > y ? x - y : y - x;
}
} // namespace zevrin::test
