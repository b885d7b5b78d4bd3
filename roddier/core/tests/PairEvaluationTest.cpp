// The memory a pair's evaluation needs against the machine's: a pair that cannot fit is refused
// with its picture size and both figures, before anything is loaded.

#include "roddier/core/PairEvaluation.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace
{

constexpr int64_t GB = int64_t(1) << 30;

TEST(PairEvaluationMemory, APairTheMachineCannotHoldIsRefusedWithBothFigures)
{
    const struct
    {
        int64_t side, machine;
        const char* error;
    } cases[] = {
        {4000, 24 * GB, ""},
        {12000, 64 * GB, ""},
        {12000, 24 * GB,
         "the picture has 12000 x 12000 pixels: a pair of them needs about 30.0 GB, more than the 24.0 GB of this "
         "machine"},
        {12000, 0, ""}, // the machine's memory unknown
    };
    for (const auto& c : cases)
        EXPECT_EQ(roddier::PairMemoryError(c.side, c.side, c.machine), c.error) << c.side << " " << c.machine;
    // Sides whose product overflows 64 bits are still refused.
    EXPECT_NE(roddier::PairMemoryError(int64_t(1) << 40, int64_t(1) << 40, 24 * GB), "");
}

} // namespace
