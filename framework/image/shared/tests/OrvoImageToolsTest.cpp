// The shared image routines against numpy and scipy (imagetools_reference.py beside this file,
// run at test time): Otsu's threshold of seeded two-level images with NaN samples, the robust
// circle fit of noisy rim points with far outliers, and both box means.

#include "framework/image/shared/OrvoImageTools.h"

#include "framework/image/shared/tests/ReferenceScript.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace framework
{
namespace
{

// Checks the shared image routines against records printed by a Python script. The reader takes in
// the whole output when constructed and then hands it out token by token, so the reads below must
// follow the script's printing order exactly. The main test loops over records that start with a
// kind word, followed by sizes, inputs and expected results. One read too many or too few would
// shift every later value.
class TReference
{
public:
    TReference() { Lines.str(oracle::RunReference("imagetools_reference.py")); }
    double Next()
    {
        std::string token;
        // Going through a string lets a "nan" token become NaN; extracting a double directly would
        // set the stream's fail state and end the reading early.
        Lines >> token;
        return std::strtod(token.c_str(), nullptr);
    }
    TDoubleImage NextImage(int32_t w, int32_t h)
    {
        // The constructor takes height before width, the reverse of this method's parameters.
        TDoubleImage img(h, w);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                img[y][x] = Next();
        return img;
    }
    std::istringstream Lines;
};

TEST(OrvoImageTools, MatchesNumpy)
{
    TReference ref;
    std::string kind;
    int otsus = 0, circles = 0, boxes = 0;
    while (ref.Lines >> kind)
    {
        if (kind == "otsu")
        {
            int32_t w = 0, h = 0;
            ref.Lines >> w >> h;
            const TDoubleImage img = ref.NextImage(w, h);
            // The tolerance below is relative: an expected 0.5 allows a difference of 5e-10.
            const double expected = ref.Next();
            for (const int32_t threads : {1, 4})
                EXPECT_NEAR(OtsuThreshold(img, threads), expected, 1e-9 * std::abs(expected)) << w << "x" << h;
            ++otsus;
        }
        else if (kind == "circle")
        {
            size_t n = 0;
            ref.Lines >> n;
            TDoubleVector xs(n), ys(n);
            for (double& v : xs)
                v = ref.Next();
            for (double& v : ys)
                v = ref.Next();
            // Declarators in one declaration are initialised left to right, so the three reads
            // keep stream order; as arguments of one call they might not.
            const double ex = ref.Next(), ey = ref.Next(), er = ref.Next();
            double cx = 0, cy = 0, r = 0;
            ASSERT_TRUE(RobustCircleFit(xs, ys, cx, cy, r)) << n;
            EXPECT_NEAR(cx, ex, 1e-7 * er) << n;
            EXPECT_NEAR(cy, ey, 1e-7 * er) << n;
            EXPECT_NEAR(r, er, 1e-7 * er) << n;
            ++circles;
        }
        else
        {
            // An unknown kind ends the test, as its length in tokens is unknown.
            ASSERT_EQ(kind, "box");
            int32_t w = 0, h = 0, r = 0;
            ref.Lines >> w >> h >> r;
            const TDoubleImage img = ref.NextImage(w, h);
            const TDoubleImage replicated = ref.NextImage(w, h), clipped = ref.NextImage(w, h);
            TDoubleImage a, b;
            BoxMeanReplicate(img, r, a, 2);
            BoxBlur(img, r, b, 2);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                {
                    EXPECT_NEAR(a[y][x], replicated[y][x], 1e-11) << x << "," << y;
                    EXPECT_NEAR(b[y][x], clipped[y][x], 1e-11) << x << "," << y;
                }
            ++boxes;
        }
    }
    // Without these counts, empty or truncated script output would pass with nothing compared.
    EXPECT_EQ(otsus, 2);
    EXPECT_EQ(circles, 2);
    EXPECT_EQ(boxes, 2);
}

TEST(OrvoImageTools, TooFewPointsAndEmptyImages)
{
    const TDoubleVector xs(11, 1.0), ys(11, 2.0);
    double cx = 0, cy = 0, r = 0;
    EXPECT_FALSE(RobustCircleFit(xs, ys, cx, cy, r));
    // Starts non-empty, so the final check proves that the call cleared it.
    TDoubleImage res(2, 2, 5.0);
    BoxBlur(TDoubleImage(), 1, res, 1);
    EXPECT_TRUE(res.Empty());
}

} // namespace
} // namespace framework
