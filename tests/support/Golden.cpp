/*
 * Checks rendered float samples against raw float reference files named after the test, or
 * rewrites those files when the regeneration variable is set. expectWithinFloatStepsOfGolden
 * measures each sample's distance in float steps and reports the worst one, using readGolden and
 * writeGolden for file access. expectMatchesGolden repeats the same reading and writing inline,
 * uses an absolute tolerance, and stops at the first mismatch. interleave packs two channels into
 * the single vector these checks take.
 */
#include "tests/support/Golden.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace zevrin::test
{

namespace
{
std::string goldenPath (const std::string& name) { return std::string (ZEVRIN_GOLDEN_DIR) + "/" + name + ".f32"; }

// Position of a float on the line of all floats, so that neighbours differ by one (-0 and +0 meet).
int64_t floatLinePosition (float x)
{
    int32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    // Negative floats have the sign bit set and so read as negative integers; mapping them to
    // minus their magnitude bits puts -0 at 0, the smallest negative subnormal at -1 and the
    // smallest positive at +1, which are two steps apart.
    return bits < 0 ? -static_cast<int64_t> (bits & 0x7fffffff) : static_cast<int64_t> (bits);
}

bool regenerating()
{
    const char* flag = std::getenv ("ZEVRIN_REGENERATE_GOLDEN");
    // Any non-empty value other than "0" turns regeneration on; an unset or empty variable, or
    // "0", leaves it off.
    return flag != nullptr && std::strcmp (flag, "0") != 0 && flag[0] != '\0';
}

std::vector<float> readGolden (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::vector<float> expected;
    float value;
    // Only whole floats are read, in host byte order; trailing bytes shorter than a float are
    // dropped.
    while (in.read (reinterpret_cast<char*> (&value), sizeof (float)))
        expected.push_back (value);
    return expected;
}

void writeGolden (const std::string& path, const std::vector<float>& samples)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (samples.data()), static_cast<std::streamsize> (samples.size() * sizeof (float)));
    // A failed assertion here ends only writeGolden, and the caller returns right after in either
    // case.
    ASSERT_TRUE (out.good()) << "could not write " << path;
}
} // namespace

void expectWithinFloatStepsOfGolden (const std::string& name, const std::vector<float>& samples, int maxSteps)
{
    const auto path = goldenPath (name);
    if (regenerating())
    {
        writeGolden (path, samples);
        return;
    }

    // A missing reference is a fatal failure for the calling test; nothing is compared.
    ASSERT_TRUE (std::ifstream (path).good()) << "missing golden file " << path << " (run with ZEVRIN_REGENERATE_GOLDEN=1)";
    const auto expected = readGolden (path);
    ASSERT_EQ (expected.size(), samples.size()) << "golden " << name << " has another length";

    int64_t largest = 0;
    size_t where = 0, differing = 0;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        // A non-finite value on either side fails at once, because the step distance is only
        // meaningful between finite floats.
        ASSERT_TRUE (std::isfinite (samples[i]) && std::isfinite (expected[i])) << "golden " << name << " sample " << i;
        // For example, 1.0f against the next float above it gives 1 step, and +0 against -0 gives
        // 0.
        const auto steps = std::abs (floatLinePosition (samples[i]) - floatLinePosition (expected[i]));
        differing += steps != 0 ? 1u : 0u;
        if (steps > largest)
        {
            largest = steps;
            where = i;
        }
    }
    // where stays 0 when no sample differs; the count of differing samples appears only in the
    // failure message.
    EXPECT_LE (largest, maxSteps) << "golden " << name << ": " << differing << " samples differ, the most by " << largest
                                  << " float steps at sample " << where << " (expected " << expected[where] << ", got "
                                  << samples[where] << ")";
}

void expectMatchesGolden (const std::string& name, const std::vector<float>& samples, float tolerance)
{
    const auto path = goldenPath (name);

    if (regenerating())
    {
        std::ofstream out (path, std::ios::binary | std::ios::trunc);
        out.write (reinterpret_cast<const char*> (samples.data()), static_cast<std::streamsize> (samples.size() * sizeof (float)));
        ASSERT_TRUE (out.good()) << "could not write " << path;
        return;
    }

    std::ifstream in (path, std::ios::binary);
    ASSERT_TRUE (in.good()) << "missing golden file " << path << " (run with ZEVRIN_REGENERATE_GOLDEN=1)";
    std::vector<float> expected;
    float value;
    while (in.read (reinterpret_cast<char*> (&value), sizeof (float)))
        expected.push_back (value);

    ASSERT_EQ (expected.size(), samples.size()) << "golden " << name << " has another length";

    for (size_t i = 0; i < samples.size(); ++i)
    {
        // NaN on both sides counts as equal, while NaN on one side fails because the difference
        // comparison is false.
        const bool same = (std::isnan (expected[i]) && std::isnan (samples[i]))
                       || std::abs (expected[i] - samples[i]) <= tolerance;
        if (! same)
        {
            ADD_FAILURE() << "golden " << name << " differs at sample " << i << ": expected " << expected[i]
                          << ", got " << samples[i];
            // Only the first mismatch is reported, so one bad render records a single failure.
            return;
        }
    }
}

std::vector<float> interleave (const std::vector<float>& left, const std::vector<float>& right)
{
    std::vector<float> out;
    out.reserve (left.size() + right.size());
    // The shorter channel is padded with zeros; left {a,b,c} and right {x} give a,x,b,0,c,0.
    for (size_t i = 0; i < std::max (left.size(), right.size()); ++i)
    {
        out.push_back (i < left.size() ? left[i] : 0.0f);
        out.push_back (i < right.size() ? right[i] : 0.0f);
    }
    return out;
}

} // namespace zevrin::test
