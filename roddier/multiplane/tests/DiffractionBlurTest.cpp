// The per-plane blur: the smooth FFT sizes, the covariance projection and ellipse, Apply against
// a zero-padded numpy FFT convolution, the adjoint by the dot-product test and by central
// differences of the parameters, the kept transfer table and the raised messages.

#include "roddier/multiplane/DiffractionBlur.h"

#include "platform/classlib/Exception.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

namespace
{

using namespace roddier;
using framework::TDoubleImage;
using orvo::testing::GeneratedDir;

// Reference for NextSmooth235 by trial division: the smallest k not below n, and at least 2, whose
// prime factors are 2, 3 and 5 only. For n = 7 the candidate 7 is refused and 8 returned; 1, 0 and
// negative n give 2.
int64_t BruteSmooth(int64_t n)
{
    for (int64_t k = std::max<int64_t>(n, 2);; ++k)
    {
        int64_t r = k;
        for (int64_t p = 2; p * p <= r; ++p)
            while (r % p == 0)
            {
                // Smaller factors are already divided out, so a p that divides r is prime. One
                // above 5 rules out k, and the goto leaves both inner loops at once.
                if (p > 5)
                    goto next;
                r /= p;
            }
        // The loop stops when p * p exceeds r, so the rest is 1 or a prime. For k = 14 the rest is
        // 7, which is refused here and not by the test inside the loop.
        if (r <= 5)
            return k;
    next:;
    }
}

TEST(DiffractionBlur, NextSmooth235AgainstFactoring)
{
    // Starting below zero also covers the inputs that are raised to 2.
    for (int64_t n = -3; n <= 3000; ++n)
        ASSERT_EQ(NextSmooth235(n), BruteSmooth(n)) << n;
    // The transform is longer than the image: 100 px become 135 = 27 * 5 and 1 px becomes 36 = 4 *
    // 9. The first argument sets Nx, the second Ny.
    EXPECT_EQ(TPlaneBlur(100, 1).Nx(), 135);
    EXPECT_EQ(TPlaneBlur(1, 100).Nx(), 36);
    EXPECT_EQ(TPlaneBlur(1, 100).Ny(), 135);
}

TEST(DiffractionBlur, ProjectionAndEllipse)
{
    struct TCase
    {
        double Sxx, Syy, Sxy;       // given
        double Pxx, Pyy, Pxy;       // projected
        double Major, Minor, Angle; // ellipse
    };
    // The first row has the eigenvalues 3 and -1. Setting -1 to 0 leaves 3 along the diagonal, so
    // each entry is 1.5, the major axis sqrt(3) and the angle 45 degrees. A major axis along y has
    // the angle 90, and a covariance with no positive eigenvalue becomes zero with the angle 0.
    const TCase cases[] = {
        {1, 1, 2, 1.5, 1.5, 1.5, std::sqrt(3.0), 0, 45},
        {4, 1, 0, 4, 1, 0, 2, 1, 0},
        {1, 4, 0, 1, 4, 0, 2, 1, 90},
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
        {-1, -2, 0, 0, 0, 0, 0, 0, 0},
        {2, -1, 0, 2, 0, 0, std::sqrt(2.0), 0, 0},
    };
    for (const TCase& c : cases)
    {
        double a = c.Sxx, b = c.Syy, d = c.Sxy;
        // The projection overwrites its arguments, hence the copies. BlurEllipse below gets the
        // unprojected values and has to reach the projected ellipse by itself.
        ProjectCovariance(a, b, d);
        EXPECT_NEAR(a, c.Pxx, 1e-12);
        EXPECT_NEAR(b, c.Pyy, 1e-12);
        EXPECT_NEAR(d, c.Pxy, 1e-12);
        double major, minor, angle;
        BlurEllipse(c.Sxx, c.Syy, c.Sxy, major, minor, angle);
        // The axes are square roots: a rounding error of 1e-15 in a zero eigenvalue becomes about
        // 3e-8 in the axis, so 1e-12 would be too tight here.
        EXPECT_NEAR(major, c.Major, 1e-7);
        EXPECT_NEAR(minor, c.Minor, 1e-7);
        EXPECT_NEAR(angle, c.Angle, 1e-9);
    }
}

// Reads raw doubles in the machine's byte order up to the first incomplete one. A file that can't
// be opened gives an empty vector, not an error.
std::vector<double> ReadDoubles(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<double> v;
    double x;
    while (in.read(reinterpret_cast<char*>(&x), sizeof x))
        v.push_back(x);
    return v;
}

// Copies all of v, so v must not hold more than w * h values. The image constructor takes the
// height first, unlike this function.
TDoubleImage FromVector(const std::vector<double>& v, int32_t w, int32_t h)
{
    TDoubleImage img(h, w);
    std::copy(v.begin(), v.end(), img.Data());
    return img;
}

TEST(DiffractionBlur, ApplyEqualsNumpyConvolution)
{
    struct TCase
    {
        int32_t W, H;
        double Sxx, Syy, Sxy;
    };
    const TCase cases[] = {{23, 17, 2.5, 0.7, 0.4}, {40, 31, 1.0, 3.0, -1.2}, {1, 1, 0.5, 0.5, 0}, {7, 9, 0, 0, 0}};
    std::vector<std::string> args;
    auto name = [](const TCase& c)
    {
        char buf[96];
        // The name is both the argument of the generator and, with ':' replaced by '_', the stem
        // of its files. %g drops trailing zeros: the second case is "40x31:1:3:-1.2" and its input
        // "40x31_1_3_-1.2_in.bin".
        std::snprintf(buf, sizeof buf, "%dx%d:%g:%g:%g", c.W, c.H, c.Sxx, c.Syy, c.Sxy);
        return std::string(buf);
    };
    for (const TCase& c : cases)
        args.push_back(name(c));
    const std::string dir = GeneratedDir("roddier/multiplane/tests/blur_oracle.py", args);
    for (const TCase& c : cases)
    {
        std::string base = name(c);
        for (char& ch : base)
            if (ch == ':')
                ch = '_';
        const std::vector<double> in = ReadDoubles(dir + "/" + base + "_in.bin");
        const std::vector<double> want = ReadDoubles(dir + "/" + base + "_out.bin");
        // Stops on an absent or short input file before FromVector copies it into an image of
        // fixed size.
        ASSERT_EQ(in.size(), size_t(c.W) * c.H);
        TPlaneBlur blur(c.W, c.H);
        TDoubleImage out;
        blur.Apply(out, FromVector(in, c.W, c.H), c.Sxx, c.Syy, c.Sxy);
        ASSERT_EQ(out.Width(), c.W);
        ASSERT_EQ(out.Height(), c.H);
        double maxErr = 0, maxVal = 0;
        for (size_t k = 0; k < want.size(); ++k)
        {
            maxErr = std::max(maxErr, std::abs(out.Data()[k] - want[k]));
            maxVal = std::max(maxVal, std::abs(want[k]));
        }
        // Relative to the largest expected value, but never tighter than 1e-10 absolute.
        EXPECT_LE(maxErr, 1e-10 * std::max(maxVal, 1.0)) << base;
    }
}

// The same seed repeats the same image; different seeds give the unrelated images that the adjoint
// test needs.
TDoubleImage RandomImage(int32_t w, int32_t h, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> nd;
    TDoubleImage img(h, w);
    for (int32_t k = 0; k < w * h; ++k)
        img.Data()[k] = nd(rng);
    return img;
}

double Dot(const TDoubleImage& a, const TDoubleImage& b)
{
    double s = 0;
    for (int32_t k = 0; k < a.Width() * a.Height(); ++k)
        s += a.Data()[k] * b.Data()[k];
    return s;
}

// With A the blur, Dot(A x, g) must equal Dot(x, A^T g). The three gradients are the derivatives
// of Dot(A x, g) by Sxx, Syy and Sxy.
TEST(DiffractionBlur, AdjointPassesDotProductAndParameterDifferences)
{
    const int32_t w = 29, h = 21;
    const TDoubleImage x = RandomImage(w, h, 1);
    const TDoubleImage g = RandomImage(w, h, 2);
    const double p[3] = {1.7, 0.9, 0.35};
    TPlaneBlur blur(w, h);
    TDoubleImage ax, atg;
    blur.Apply(ax, x, p[0], p[1], p[2]);
    double grad[3];
    // Adjoint is given neither model nor covariance and works from the last Apply, so it has to
    // run before the shifted Apply calls below.
    blur.Adjoint(g, atg, grad[0], grad[1], grad[2]);
    const double lhs = Dot(ax, g);
    const double rhs = Dot(x, atg);
    EXPECT_NEAR(lhs, rhs, 1e-10 * std::max(1.0, std::abs(lhs)));

    for (int k = 0; k < 3; ++k)
    {
        // The covariance stays positive definite under this step (1.7 * 0.9 is far above 0.35
        // squared), so the projection doesn't bend the differences.
        const double step = 1e-5;
        double plus[3] = {p[0], p[1], p[2]}, minus[3] = {p[0], p[1], p[2]};
        plus[k] += step;
        minus[k] -= step;
        TDoubleImage bp, bm;
        blur.Apply(bp, x, plus[0], plus[1], plus[2]);
        blur.Apply(bm, x, minus[0], minus[1], minus[2]);
        const double numeric = (Dot(bp, g) - Dot(bm, g)) / (2 * step);
        EXPECT_NEAR(grad[k], numeric, 1e-6 * std::max(1.0, std::abs(numeric))) << "parameter " << k;
    }
}

TEST(DiffractionBlur, EqualParametersReuseTheTransferTable)
{
    TPlaneBlur blur(12, 10);
    const TDoubleImage x = RandomImage(12, 10, 3);
    TDoubleImage out;
    blur.Apply(out, x, 1, 2, 0.5);
    blur.Apply(out, x, 1, 2, 0.5);
    EXPECT_EQ(blur.TransferBuilds(), 1);
    // Equal after the projection: (1, 1, 2) is stored projected.
    blur.Apply(out, x, 1, 1, 2);
    blur.Apply(out, x, 1, 1, 2);
    // (1, 1, 2) is kept as (1.5, 1.5, 1.5). Comparing the raw parameters with the kept ones would
    // build again on the repeat and count 3.
    EXPECT_EQ(blur.TransferBuilds(), 2);
    // A zero covariance returns the model.
    blur.Apply(out, x, 0, 0, 0);
    for (int32_t k = 0; k < 120; ++k)
        EXPECT_NEAR(out.Data()[k], x.Data()[k], 1e-12);
}

TEST(DiffractionBlur, RaisedMessages)
{
    // Returns the text of the exception, or an empty string when nothing is raised, so a missing
    // exception fails the comparison.
    auto message = [](auto&& f) -> std::string
    {
        try
        {
            f();
        }
        catch (const platform::Exception& e)
        {
            return e.what();
        }
        return "";
    };
    TPlaneBlur blur(12, 10);
    TDoubleImage out;
    double a, b, c;
    // Must come before the first successful Apply. The gradient image has the right size, 10 rows
    // by 12 columns, so only the missing Apply can be reported.
    EXPECT_EQ(message([&] { blur.Adjoint(TDoubleImage(10, 12), out, a, b, c); }), "PlaneBlur: Adjoint without Apply");
    // Rows and columns swapped: the pixel count is still 120, so width and height have to be
    // compared separately.
    EXPECT_EQ(message([&] { blur.Apply(out, TDoubleImage(12, 10), 1, 1, 0); }), "PlaneBlur: model size differs");
    EXPECT_EQ(message([&] { blur.Apply(out, TDoubleImage(), 1, 1, 0); }), "PlaneBlur: model size differs");
    // This valid Apply lets the next Adjoint get past the missing-Apply check and fail on the
    // size.
    blur.Apply(out, TDoubleImage(10, 12), 1, 1, 0);
    EXPECT_EQ(message([&] { blur.Adjoint(TDoubleImage(3, 3), out, a, b, c); }), "PlaneBlur: model size differs");
    EXPECT_EQ(message([] { TPlaneBlur(-1, 5); }), "PlaneBlur: invalid image size");
    EXPECT_EQ(message([] { TPlaneBlur(5, 1 << 30); }), "PlaneBlur: invalid image size");

    // A blur for a 0-wide image works on empty images.
    TPlaneBlur empty(0, 4);
    empty.Apply(out, TDoubleImage(4, 0), 1, 1, 0);
    EXPECT_EQ(out.Width(), 0);
    // The gradients must be written even without pixels: a still holds no value from the calls
    // above, which all raised.
    empty.Adjoint(TDoubleImage(4, 0), out, a, b, c);
    EXPECT_EQ(a, 0.0);
}

} // namespace
