#pragma once

#include "engines/ModularEngine.h"

#include <array>

namespace zevrin::test
{
/** One chain module's settings in a line, for the tables of tests and benchmarks. */
inline ModuleConfig module (int type, std::array<double, 4> values, bool enabled = true)
{
    ModuleConfig m;
    m.type = type;
    m.enabled = enabled;
    m.values = values;
    return m;
}
} // namespace zevrin::test
