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

/** Interleaves two channels into one vector, left first, for a golden file. */
std::vector<float> interleave (const std::vector<float>& left, const std::vector<float>& right);

} // namespace zevrin::test
