// The lane toolkit's one out-of-line function, built for 256-bit registers.

#include "engines/Lanes.h"

namespace zevrin::lanes
{

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__ ((target ("avx2"))) void squareRootsByFour (double* values, size_t count) noexcept
{
    squareRoots<Quad> (values, count);
}
#endif

} // namespace zevrin::lanes
