// Array semantics and the edge cases of the numeric routines; the oracle comparisons (numpy,
// math.erf, the Python generator reference) are in OrvoTypesOracleTest.cpp.

#include "framework/image/shared/OrvoTypes.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numeric>
#include <type_traits>

namespace framework
{
namespace
{

// Checks the array type and the numeric helpers on inputs small enough to work out by hand. Two
// builders, one from nested lists and one counting upwards, supply most of the matrices and
// images. Many checks preset the output with a wrong value or size, so that a routine that forgets
// to write or clear it is caught. Pointer comparisons tell a copied buffer from one that was
// handed over. Sorting, the median and the bin factor are also compared with a plainer calculation
// over many inputs.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Takes the width from the first row, so there must be at least one row and all rows must have the
// same length.
TDoubleMatrix MatrixOf(std::initializer_list<std::initializer_list<double>> rows)
{
    TDoubleMatrix m;
    NewZeroMatrix(m, int32_t(rows.size()), int32_t(rows.begin()->size()));
    int32_t r = 0;
    for (const auto& row : rows)
        std::copy(row.begin(), row.end(), m[r++]);
    return m;
}

// Cell [r][c] holds r * width + c, so Ramp(2, 3)[1][2] is 5 and a value tells where it came from.
// The height comes first here, but NewDoubleMatrix takes the width first.
TDoubleImage Ramp(int32_t height, int32_t width)
{
    TDoubleImage image;
    NewDoubleMatrix(image, width, height, 0.0);
    std::iota(image.Data(), image.Data() + image.Size(), 0.0);
    return image;
}

// ---- TArray2D ----

static_assert(!std::is_convertible_v<const TDoubleImage&, TDoubleImage>,
              "copies of planes are written out: the copy constructor stays explicit");
static_assert(std::is_constructible_v<TDoubleImage, const TDoubleImage&>);
// Containers such as std::vector move their elements on growth only if the move cannot throw.
static_assert(std::is_nothrow_move_constructible_v<TDoubleImage>);
static_assert(std::is_nothrow_move_assignable_v<TDoubleImage>);
static_assert(!std::is_copy_assignable_v<TDoubleImage>,
              "a plain a = b must not copy a plane silently: assign a.Clone() instead");

TEST(TArray2D, RowMajorIndexing)
{
    const TDoubleImage image = Ramp(3, 4);
    ASSERT_EQ(image.Height(), 3);
    ASSERT_EQ(image.Width(), 4);
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 4; ++c)
        {
            EXPECT_EQ(image[r][c], r * 4 + c) << r << "," << c;
            // Equal addresses prove that the rows lie back to back, with no padding between them.
            EXPECT_EQ(&image[r][c], image.Data() + r * 4 + c);
            EXPECT_EQ(image.Row(r)[size_t(c)], image.At(r, c));
        }
}

TEST(TArray2D, CopiesAreDeep)
{
    TDoubleImage source = Ramp(2, 3);
    TDoubleImage cloned = source.Clone();
    TDoubleImage copied(source);
    TDoubleImage assigned;
    assigned = source.Clone();
    // Written after all three copies were made; a copy that shared the buffer would show -7
    // instead of 5.
    source[1][2] = -7;
    for (const TDoubleImage* copy : {&cloned, &copied, &assigned})
    {
        EXPECT_EQ(copy->Height(), 2);
        EXPECT_EQ(copy->Width(), 3);
        EXPECT_EQ((*copy)[1][2], 5);
        EXPECT_NE(copy->Data(), source.Data());
    }
}

TEST(TArray2D, MoveTakesTheStorageAndEmptiesTheSource)
{
    TDoubleImage source = Ramp(2, 3);
    // Remembered before the move, because the source gives up its buffer; an equal address
    // afterwards means that nothing was copied.
    const double* storage = source.Data();

    TDoubleImage moved(std::move(source));
    EXPECT_EQ(moved.Data(), storage);
    EXPECT_EQ(moved[1][2], 5);
    EXPECT_TRUE(source.Empty());
    EXPECT_EQ(source.Width(), 0);
    EXPECT_EQ(source.Height(), 0);

    // The target already owns 25 cells, so the assignment has to replace both its buffer and its
    // size.
    TDoubleImage target = Ramp(5, 5);
    target = std::move(moved);
    EXPECT_EQ(target.Data(), storage);
    EXPECT_EQ(target.Height(), 2);
    EXPECT_TRUE(moved.Empty());
    EXPECT_EQ(moved.Width(), 0);
    EXPECT_EQ(moved.Height(), 0);
}

TEST(OrvoTypes, MatrixCreationArgumentOrder)
{
    // Begins at 7 x 7 with other values, so the old size and contents must both go.
    TDoubleImage m = Ramp(7, 7);
    NewDoubleMatrix(m, 3, 2, 1.0); // width first
    EXPECT_EQ(MatrixHeight(m), 2);
    EXPECT_EQ(MatrixWidth(m), 3);
    for (const double v : m.Values())
        EXPECT_EQ(v, 1.0);

    NewZeroMatrix(m, 3, 2); // rows first
    EXPECT_EQ(MatrixHeight(m), 3);
    EXPECT_EQ(MatrixWidth(m), 2);
    for (const double v : m.Values())
        EXPECT_EQ(v, 0.0);

    const TDoubleImage empty;
    EXPECT_EQ(MatrixWidth(empty), 0);
    EXPECT_EQ(MatrixHeight(empty), 0);
    // A zero width is accepted and gives an empty matrix.
    NewDoubleMatrix(m, 0, 4, 1.0);
    EXPECT_EQ(MatrixWidth(m), 0);
}

// ---- numbers and text ----

TEST(OrvoTypes, TryStrToFloatDot)
{
    struct Case
    {
        const char* text;
        bool ok;
        double value;
    };
    // A lone comma counts as the decimal sign, but a comma together with a dot is refused, so
    // "1,234.5" is not read as a number with a thousands separator. "1e999" is refused because it
    // exceeds the range of a double.
    const Case cases[] = {
        {" 2,5 ", true, 2.5},  {"1.5e-3", true, 1.5e-3}, {"\t-3\r\n", true, -3.0}, {"-0,125", true, -0.125},
        {"1,234.5", false, 0}, {"NaN", false, 0},        {"Inf", false, 0},        {"-Inf", false, 0},
        {"", false, 0},        {" \t ", false, 0},       {"1e999", false, 0},      {"1 2", false, 0},
        {"2.5x", false, 0},    {",", false, 0},
    };
    for (const Case& c : cases)
    {
        // A failed parse must leave the caller's variable alone, so 99 has to survive it.
        double value = 99;
        EXPECT_EQ(TryStrToFloatDot(c.text, value), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(value, c.ok ? c.value : 99) << '"' << c.text << '"';
        EXPECT_EQ(StrToFloatDotDef(c.text, 7), c.ok ? c.value : 7) << '"' << c.text << '"';
    }
}

TEST(OrvoTypes, FloatToFixedStr)
{
    EXPECT_EQ(FloatToFixedStr(-1.5, 2), "-1.50");
    EXPECT_EQ(FloatToFixedStr(3.0, 0), "3");
    EXPECT_EQ(FloatToFixedStr(1234567.31, 1), "1234567.3"); // no thousands separator
    // Negative digit counts act as 0. Comparing with the zero-digit text leaves open how the tie
    // at 0.5 rounds.
    EXPECT_EQ(FloatToFixedStr(0.5, -3), FloatToFixedStr(0.5, 0));
    // Non-finite values (diagnostics only) read as the class library writes them.
    EXPECT_EQ(FloatToFixedStr(kNaN, 2), "Nan");
    EXPECT_EQ(FloatToFixedStr(kInf, 2), "+Inf");
    EXPECT_EQ(FloatToFixedStr(-kInf, 2), "-Inf");
    // 1e20 is exact in a double but beyond a 64-bit integer, so formatting through an integer
    // would fail here.
    EXPECT_EQ(FloatToFixedStr(1e20, 1), "100000000000000000000.0");
}

// ---- linear algebra ----

TEST(SolveLinearSystem, FailsWithEmptyResult)
{
    struct Case
    {
        const char* name;
        TDoubleMatrix a;
        TDoubleVector b;
    };
    // A pivot must exceed 1e-14 times the largest entry: with a largest entry of 2 the limit is
    // 2e-14, and a pivot of exactly that still fails. The rows 1 to 9 have determinant 0, but
    // rounding can leave a tiny pivot, which the relative limit catches. In the last case 1e300 /
    // 1e-10 = 1e310 is beyond the largest double, so the finished solution has to be checked too.
    const Case cases[] = {
        {"all zero", MatrixOf({{0, 0}, {0, 0}}), {1, 2}},
        {"3 rows, 2 values", MatrixOf({{1, 0}, {0, 1}, {1, 1}}), {1, 2}},
        {"empty", TDoubleMatrix(), {}},
        {"2 columns, 3 values", MatrixOf({{1, 0}, {0, 1}, {1, 1}}), {1, 2, 3}},
        {"identical rows", MatrixOf({{1, 2, 3}, {2, 5, 1}, {1, 2, 3}}), {1, 2, 3}},
        {"singular to working precision", MatrixOf({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}), {1, 2, 3}},
        {"pivot exactly 1e-14 amax", MatrixOf({{1, 0}, {0, 1e-14}}), {1, 1}},
        {"pivot exactly 1e-14 amax, amax 2", MatrixOf({{0, 2}, {2e-14, 0}}), {1, 1}},
        {"NaN in A", MatrixOf({{1, 0}, {0, kNaN}}), {1, 1}},
        {"infinity in B", MatrixOf({{1, 0}, {0, 1}}), {1, kInf}},
        {"overflowing solution", MatrixOf({{1e-10, 0}, {0, 1}}), {1e300, 1}},
    };
    for (const Case& c : cases)
    {
        // The stale entry must be gone after a failure, so that no caller can take it for a
        // solution.
        TDoubleVector x = {42};
        EXPECT_FALSE(SolveLinearSystem(c.a, c.b, x)) << c.name;
        EXPECT_TRUE(x.empty()) << c.name;
    }
}

TEST(SolveLinearSystem, SolvesSmallSystems)
{
    struct Case
    {
        const char* name;
        TDoubleMatrix a;
        TDoubleVector b;
        TDoubleVector x;
    };
    // In the swap case the first pivot is 0: row 0 gives x[1] = 3 and row 1 gives 2 * x[0] = 4.
    // The pivot 2e-14 is twice the limit and gives 1 / 2e-14 = 5e13.
    const Case cases[] = {
        {"1 x 1", MatrixOf({{4}}), {2}, {0.5}},
        {"row swap at column 0", MatrixOf({{0, 1}, {2, 0}}), {3, 4}, {2, 3}},
        {"pivot just above 1e-14 amax", MatrixOf({{1, 0}, {0, 2e-14}}), {1, 1}, {1, 5e13}},
        {"3 x 3", MatrixOf({{2, 1, -1}, {-3, -1, 2}, {-2, 1, 2}}), {8, -11, -3}, {2, 3, -1}},
    };
    for (const Case& c : cases)
    {
        const TDoubleMatrix before = c.a.Clone();
        const TDoubleVector bBefore = c.b;
        TDoubleVector x;
        ASSERT_TRUE(SolveLinearSystem(c.a, c.b, x)) << c.name;
        ASSERT_EQ(x.size(), c.x.size()) << c.name;
        // The tolerance is relative, so an expected 0 would demand an exact result; none of the
        // cases has one.
        for (size_t i = 0; i < x.size(); ++i)
            EXPECT_NEAR(x[i], c.x[i], 1e-12 * std::abs(c.x[i])) << c.name << " x[" << i << "]";
        EXPECT_EQ(c.a, before) << c.name;
        EXPECT_EQ(c.b, bBefore) << c.name;
    }
}

TEST(InvertMatrix, EdgeCases)
{
    TDoubleMatrix inv = MatrixOf({{9}});
    EXPECT_FALSE(InvertMatrix(TDoubleMatrix(), inv));
    EXPECT_TRUE(inv.Empty());
    // The four matrices are all zero, have proportional rows, have a pivot at the limit, and are
    // not square. They are bound by reference because a matrix has no implicit copy.
    for (const TDoubleMatrix& a : {MatrixOf({{0, 0}, {0, 0}}), MatrixOf({{1, 2}, {2, 4}}),
                                   MatrixOf({{1, 0}, {0, 1e-14}}), MatrixOf({{1, 2}, {3, 4}, {5, 6}})})
    {
        inv = MatrixOf({{9}});
        EXPECT_FALSE(InvertMatrix(a, inv));
        EXPECT_TRUE(inv.Empty());
    }

    // A zero at [0][0] needs a row swap; the inverse of a permutation is its transpose.
    const TDoubleMatrix a = MatrixOf({{0, 1, 0}, {0, 0, 1}, {1, 0, 0}});
    ASSERT_TRUE(InvertMatrix(a, inv));
    // Exact equality is fair here: the entries are 0 and 1 and the pivots are 1, so nothing
    // rounds.
    EXPECT_EQ(inv, MatrixOf({{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}));
    EXPECT_EQ(a, MatrixOf({{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}));
}

// ---- sorting and statistics ----

TEST(SortDoubles, SortsTheRangeOnly)
{
    TDoubleVector a = {9, 5, 3, 8, 1, 1, 7, -2, 0};
    // Both bounds are inclusive: the entries 3, 8, 1, 1, 7 at 2 to 6 are sorted, and the two on
    // either side stay put.
    SortDoubles(a, 2, 6);
    EXPECT_EQ(a, (TDoubleVector{9, 5, 1, 1, 3, 7, 8, -2, 0}));
    SortDoubleRange(a, 0, 8);
    EXPECT_EQ(a, (TDoubleVector{-2, 0, 1, 1, 3, 5, 7, 8, 9}));
    TDoubleVector b = {3, 2, 1};
    QuickSortDoubles(b, 2, 0); // L >= R does nothing
    QuickSortDoubles(b, 1, 1);
    EXPECT_EQ(b, (TDoubleVector{3, 2, 1}));
    QuickSortDoubles(b, -5, 99); // out-of-range bounds stay inside the array
    EXPECT_EQ(b, (TDoubleVector{1, 2, 3}));
}

// Sorted, reversed and constant arrays drive a naive quicksort into quadratic time or deep
// recursion, so they are run at a size where that would hurt.
TEST(SortDoubles, MatchesStdSortOnAdverseInputs)
{
    TOrvoRandom random;
    RandomSeed(random, 7);
    const int32_t n = 20001;
    std::vector<TDoubleVector> inputs(6, TDoubleVector(size_t(n)));
    for (int32_t i = 0; i < n; ++i)
    {
        inputs[0][size_t(i)] = RandomNext(random);
        inputs[1][size_t(i)] = i;                     // sorted
        inputs[2][size_t(i)] = n - i;                 // reversed
        inputs[3][size_t(i)] = 4;                     // all equal
        inputs[4][size_t(i)] = i % 3;                 // few distinct
        inputs[5][size_t(i)] = i < n / 2 ? i : n - i; // organ pipe
    }
    for (size_t k = 0; k < inputs.size(); ++k)
    {
        TDoubleVector expected = inputs[k];
        std::sort(expected.begin(), expected.end());
        SortDoubles(inputs[k], 0, n - 1);
        EXPECT_EQ(inputs[k], expected) << "input " << k;
    }
}

// Comparisons with NaN are false, so no order is promised. What must hold is that no sample is
// lost or doubled: three NaN and the values 1, 2, 3 remain.
TEST(SortDoubles, NaNLeavesTheArrayAPermutation)
{
    TDoubleVector a = {3, kNaN, 1, kNaN, 2, kNaN};
    SortDoubles(a, 0, 5);
    EXPECT_EQ(std::count_if(a.begin(), a.end(), [](double v) { return std::isnan(v); }), 3);
    TDoubleVector finite;
    std::copy_if(a.begin(), a.end(), std::back_inserter(finite), [](double v) { return !std::isnan(v); });
    std::sort(finite.begin(), finite.end());
    EXPECT_EQ(finite, (TDoubleVector{1, 2, 3}));
}

TEST(MedianOfDoubles, Cases)
{
    const TDoubleVector odd = {3, 1, 2};
    EXPECT_EQ(MedianOfDoubles(odd), 2);
    // The selection inside must not reorder the caller's samples.
    EXPECT_EQ(odd, (TDoubleVector{3, 1, 2}));
    // With an even count the two middle samples are averaged: (2 + 3) / 2.
    EXPECT_EQ(MedianOfDoubles({4, 1, 3, 2}), 2.5);
    EXPECT_EQ(MedianOfDoubles({-1}), -1);
    EXPECT_TRUE(std::isnan(MedianOfDoubles({})));
}

// The median by selection gives the sort's value on long and short sets, odd and even, with ties;
// with NaN among the samples the sort's own result stays.
TEST(MedianOfDoubles, SameValueAsTheSort)
{
    // Reference by full sort: for 5 samples it takes index 2, for 6 the mean of indices 2 and 3.
    auto bySort = [](TDoubleVector v)
    {
        SortDoubles(v, 0, int32_t(v.size()) - 1);
        const size_t n = v.size(), mid = n / 2;
        return n % 2 == 1 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
    };
    // A fixed start state makes every run test the same samples.
    uint64_t state = 88172645463325252ull;
    auto next = [&]
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The upper 53 bits divided by 2^53 give a double in [0, 1) without rounding.
        return double(state >> 11) / 9007199254740992.0;
    };
    for (const size_t n : {2u, 5u, 6u, 1500u, 5001u, 5002u})
        for (int kind = 0; kind < 3; ++kind)
        {
            // Kind 0 has spread values, kind 1 only the eight values 0 to 7 and so many ties, kind
            // 2 has NaN placed at n / 3 and at the end.
            TDoubleVector v(n);
            for (double& x : v)
                x = kind == 1 ? std::floor(8 * next()) : 1e3 * next() * next();
            if (kind == 2)
                v[n / 3] = v[n - 1] = kNaN;
            const double expected = bySort(v);
            const double got = MedianOfDoubles(v);
            // NaN never equals itself, so an expected NaN needs its own check.
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan(got)) << n << " " << kind;
            else
                EXPECT_EQ(got, expected) << n << " " << kind;
        }
}

TEST(ImagePercentile, SmallImages)
{
    TDoubleImage image;
    // With no finite sample, whether the image is empty, NaN or infinite, the result is 0.
    EXPECT_EQ(ImagePercentile(image, 50), 0);
    NewDoubleMatrix(image, 1, 1, kNaN);
    EXPECT_EQ(ImagePercentile(image, 50), 0);
    NewDoubleMatrix(image, 3, 1, kInf);
    image[0][1] = -kInf;
    EXPECT_EQ(ImagePercentile(image, 50), 0);

    struct Case
    {
        TDoubleVector row;
        double percent;
        double expected;
    };
    // The sorted finite samples are indexed by percent / 100 * (count - 1), rounded half to even.
    // For four samples at 50 percent that is 1.5, hence index 2 and value 3. The last row keeps
    // only 1 and 2.
    const Case cases[] = {
        {{4, 2, 1, 3}, 50, 3},       // index round(1.5) = 2
        {{6, 1, 5, 2, 4, 3}, 50, 3}, // index round(2.5) = 2, halves to even
        {{4, 2, 1, 3}, 0, 1},
        {{4, 2, 1, 3}, 100, 4},
        {{4, 2, 1, 3}, -10, 1},
        {{4, 2, 1, 3}, 1e300, 4},            // clamped to the samples
        {{kInf, 2, kNaN, 1, -kInf}, 100, 2}, // only finite samples count
    };
    for (const Case& c : cases)
    {
        NewDoubleMatrix(image, int32_t(c.row.size()), 1, 0.0);
        std::copy(c.row.begin(), c.row.end(), image[0]);
        EXPECT_EQ(ImagePercentile(image, c.percent), c.expected) << c.percent << " of " << c.row.size();
    }
    // The image still holds finite samples here, so this NaN comes from the percentage and not
    // from missing data, which would give 0.
    EXPECT_TRUE(std::isnan(ImagePercentile(image, kNaN)));
}

TEST(ImagePercentile, SamplesOnAGridWithHalfEvenStep)
{
    // sqrt(W H / 200000) is 2.236 -> 2, exactly 2.5 -> 2 (half to even), exactly 3.5 -> 4.
    struct Case
    {
        int32_t width, height, step;
    };
    // 300 x 200 gives sqrt(0.3) = 0.55, which rounds to 1, so each pixel is sampled.
    for (const Case& c : {Case{1000, 1000, 2}, Case{1250, 1000, 2}, Case{1750, 1400, 4}, Case{300, 200, 1}})
    {
        TDoubleImage image;
        NewDoubleMatrix(image, c.width, c.height, 5.0);
        // Markers on the diagonal off the grid must stay unseen: any other step would see one.
        for (int32_t k = 1; k <= 2 * c.step + 1; ++k)
            if (k % c.step != 0)
                image[k][k] = -1;
        // This cell lies on the grid and must come out as the minimum; a step that misses it
        // returns -1 or 5 instead.
        image[c.step][c.step] = -3;
        EXPECT_EQ(ImagePercentile(image, 0), -3) << c.width << "x" << c.height;
        EXPECT_EQ(ImagePercentile(image, 50), 5) << c.width << "x" << c.height;
    }
}

TEST(ImageMaxValue, StartsFromZero)
{
    TDoubleImage image;
    EXPECT_EQ(ImageMaxValue(image), 0);
    NewDoubleMatrix(image, 3, 2, -4.0);
    // The running maximum starts at 0, so an image of -4 throughout reports 0.
    EXPECT_EQ(ImageMaxValue(image), 0);
    image[1][2] = 7.5;
    // A NaN must not displace or block the maximum found in the other cells.
    image[0][1] = kNaN;
    EXPECT_EQ(ImageMaxValue(image), 7.5);
}

// ---- binning ----

TEST(BinFactor, Cases)
{
    struct Case
    {
        int32_t width, height, maxSize, factor;
    };
    // The factor is the smallest that brings both sides, rounded up, within the limit: 1001 needs
    // 2 for 1000. A limit of 15 gives 1 although the image is larger. In the last case size +
    // factor - 1 exceeds a 32-bit integer, so the rounding up must not overflow.
    const Case cases[] = {
        {4000, 3000, 1000, 4}, {4000, 3000, 15, 1},
        {1000, 1000, 1000, 1}, {1001, 10, 1000, 2},
        {10, 1001, 1000, 2},   {17, 1, 16, 2},
        {16, 16, 16, 1},       {0, 0, 16, 1},
        {-5, -5, 100, 1},      {2147483647, 1, 16, 134217728},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BinFactor(c.width, c.height, c.maxSize), c.factor)
            << c.width << "x" << c.height << " into " << c.maxSize;
}

TEST(BinFactor, EqualsTheSmallestFactorThatFits)
{
    for (int32_t size = 0; size <= 700; size += 7)
        for (int32_t maxSize = 16; maxSize <= 260; maxSize += 11)
        {
            int32_t f = 1;
            // Tries factors from 1 upwards with the division rounded up. For 700 into 16, factor
            // 43 gives 17 and 44 gives 16, so 44 is the answer.
            while ((size + f - 1) / f > maxSize)
                ++f;
            ASSERT_EQ(BinFactor(size, size / 2, maxSize), f) << size << " into " << maxSize;
        }
}

TEST(BinImage, MeansOfBlocksDroppingTheRemainder)
{
    const TDoubleImage image = Ramp(3, 5); // rows 0..4, 5..9, 10..14
    // Column 4 and row 2 don't fill a 2 x 2 block and are dropped; the two blocks left have the
    // means 3 and 5.
    const TDoubleImage binned = BinImage(image, 2);
    ASSERT_EQ(binned.Width(), 2);
    ASSERT_EQ(binned.Height(), 1);
    EXPECT_EQ(binned[0][0], (0 + 1 + 5 + 6) / 4.0);
    EXPECT_EQ(binned[0][1], (2 + 3 + 7 + 8) / 4.0);

    const TDoubleImage three = BinImage(Ramp(3, 6), 3);
    ASSERT_EQ(three.Width(), 2);
    ASSERT_EQ(three.Height(), 1);
    // The sum is 90 and the mean 10; a few units in the last place are allowed, as the division by
    // 9 may round.
    EXPECT_DOUBLE_EQ(three[0][1], (3 + 4 + 5 + 9 + 10 + 11 + 15 + 16 + 17) / 9.0);

    // The image is only 3 rows high, so not one whole block fits.
    EXPECT_TRUE(BinImage(image, 4).Empty()); // larger than the image
}

TEST(BinImage, FactorOneOrBelowKeepsTheImage)
{
    const TDoubleImage image = Ramp(3, 5);
    for (const int32_t f : {1, 0, -3})
    {
        const TDoubleImage same = BinImage(image, f);
        EXPECT_EQ(same, image) << f;
        EXPECT_NE(same.Data(), image.Data()) << f; // an lvalue is copied, never emptied
    }

    TDoubleImage owned = Ramp(3, 5);
    const double* storage = owned.Data();
    const TDoubleImage moved = BinImage(std::move(owned), 1);
    EXPECT_EQ(moved.Data(), storage); // a temporary is handed back, not copied
    EXPECT_EQ(moved, image);

    TDoubleImage big = Ramp(4, 4);
    // Real binning of a temporary must give the same means as the ordinary path.
    const TDoubleImage binned = BinImage(std::move(big), 2);
    EXPECT_EQ(binned, BinImage(Ramp(4, 4), 2));
}

// ---- miscellaneous ----

TEST(GaussianFactor, Cases)
{
    EXPECT_EQ(GaussianFactor(0, 10), 1);
    EXPECT_DOUBLE_EQ(GaussianFactor(1, 6.283185307179586), std::exp(-1.0));
    // The exponent is -(2 pi a / period) squared, so the sign of the first argument drops out:
    // -2.5 / 10 squared is 0.25 squared.
    EXPECT_DOUBLE_EQ(GaussianFactor(-2.5, 10), std::exp(-std::pow(6.283185307179586 * 0.25, 2)));
    // The square overflows to infinity, and exp of minus infinity is 0 rather than NaN.
    EXPECT_EQ(GaussianFactor(1e200, 1), 0);
    // A period that is zero, negative or NaN gives 0 even where the first argument alone would
    // give 1.
    for (const double period : {0.0, -1.0, kNaN})
        EXPECT_EQ(GaussianFactor(1, period), 0) << period;
}

TEST(RandomGenerator, SeedingAndRange)
{
    TOrvoRandom r;
    // Seeding with this constant lands on the fallback state, which keeps the generator off zero,
    // while seed 0 lands on the constant itself.
    RandomSeed(r, 0x9E3779B97F4A7C15ull);
    EXPECT_EQ(r.State, 88172645463325252ull);
    RandomSeed(r, 0);
    EXPECT_EQ(r.State, 0x9E3779B97F4A7C15ull);

    // Drawn in turn, the two generators agree only if all state lives in the object.
    TOrvoRandom a, b;
    RandomSeed(a, 123);
    RandomSeed(b, 123);
    for (int i = 0; i < 1000; ++i)
    {
        const double v = RandomNext(a);
        EXPECT_EQ(v, RandomNext(b));
        ASSERT_GE(v, 0.0);
        ASSERT_LT(v, 1.0);
    }
}

TEST(RandomGenerator, UnseededGeneratorDoesNotStick)
{
    // State 0 is a fixed point of xorshift: it continues from the seeding fallback state.
    TOrvoRandom unseeded;
    TOrvoRandom fallback;
    RandomSeed(fallback, 0x9E3779B97F4A7C15ull);
    EXPECT_EQ(RandomNext(unseeded), RandomNext(fallback));
    EXPECT_EQ(unseeded.State, fallback.State);
    TOrvoRandom gauss;
    EXPECT_TRUE(std::isfinite(RandomGauss(gauss)));
}

TEST(RandomGenerator, GaussMoments)
{
    TOrvoRandom r;
    // The fixed seed makes the moments the same in every run, so the narrow bounds can't fail by
    // chance.
    RandomSeed(r, 2026);
    const int n = 200000;
    double sum = 0, sum2 = 0;
    for (int i = 0; i < n; ++i)
    {
        const double g = RandomGauss(r);
        sum += g;
        sum2 += g * g;
    }
    EXPECT_NEAR(sum / n, 0.0, 0.01); // 4.5 standard errors
    // The square of a standard normal has variance 2, so the standard error is sqrt(2 / 200000) =
    // 0.0032 and the bound is about 4.7 of them.
    EXPECT_NEAR(sum2 / n, 1.0, 0.015);
}

TEST(ErfApprox, SymmetryAndBranches)
{
    EXPECT_EQ(ErfApprox(0), 0);
    // Arguments on both sides of the branch at 2; the equality is exact, so the sign must not
    // affect any rounding.
    for (const double x : {1e-12, 0.3, 1.0, 1.999, 2.0, 3.5, 9.0})
        EXPECT_EQ(ErfApprox(-x), -ErfApprox(x)) << x;
    EXPECT_TRUE(std::isnan(ErfApprox(kNaN)));
    EXPECT_EQ(ErfApprox(kInf), 1);
    EXPECT_EQ(ErfApprox(-kInf), -1);
}

} // namespace
} // namespace framework
