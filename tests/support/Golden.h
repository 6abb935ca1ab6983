#pragma once

// Golden renders: a short render is compared with a reference file stored in tests/golden/.
// Run any test binary with ZEVRIN_REGENERATE_GOLDEN=1 to rewrite the references from the current
// code (then review the diff before committing).

#include <string>
#include <vector>

namespace zevrin::test
{

/** Compares samples with tests/golden/<name>.f32 (raw little-endian floats) within tolerance and
    records a gtest failure naming the first differing index. With ZEVRIN_REGENERATE_GOLDEN=1 it
    writes the file instead and passes. */
void expectMatchesGolden (const std::string& name, const std::vector<float>& samples, float tolerance = 1.0e-5f);

/** Like expectMatchesGolden, but the tolerance is counted in float steps (units in the last place):
    each sample may lie at most maxSteps representable floats away from the reference. Used where a
    faster form of the same formulas must render what the reference code rendered. */
void expectWithinFloatStepsOfGolden (const std::string& name, const std::vector<float>& samples, int maxSteps);

/** Interleaves two channels into one vector, left first, for a golden file. */
std::vector<float> interleave (const std::vector<float>& left, const std::vector<float>& right);

} // namespace zevrin::test
