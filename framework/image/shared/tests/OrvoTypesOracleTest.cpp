// The numeric routines against independent references computed by the seeded Python generators
// beside this file: random_reference.py (the generator re-written with Python integers) and
// numeric_reference.py (numpy.linalg.solve / inv and math.erf). Both run at test time.

#include "framework/image/shared/OrvoTypes.h"
#include "testing/OrvoTesting.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace framework
{
namespace
{

// Runs the Python generators, parses the records they print and holds the numeric routines to
// them. The linear-algebra and erf tests share one output, loaded once for the suite and filtered
// by the kind word that opens each line. Each record is then consumed token by token, so the order
// of the read calls is the record format. The random test instead replays its lines in sequence
// through a single generator whose state carries over. Solutions and inverses are judged by bounds
// that scale with size and conditioning, the generator bit for bit.
constexpr double kEps = DBL_EPSILON;

// Runs one generator of this folder and returns what it printed; empty on failure.
std::string RunReference(const std::string& script)
{
    const auto run = orvo::testing::RunTool(
        {orvo::testing::Python(), orvo::testing::SourcePath("framework/image/shared/tests/" + script)}, {}, 60000);
    // Output of a failed run is dropped whole, so that a truncated set of records can't pass for a
    // complete one.
    return run.ExitCode == 0 ? run.Output : std::string();
}

// Goes through strtod because stream extraction into a double does not reliably accept hexadecimal
// floats. A missing token gives 0, so a short record shows only in the fail state of the stream.
double ReadDouble(std::istream& in)
{
    std::string token;
    in >> token;
    return std::strtod(token.c_str(), nullptr); // float.hex text reads back exactly
}

// Unlike ReadDouble, this throws on a missing or non-hexadecimal token, as std::stoull does.
uint64_t ReadHex(std::istream& in)
{
    std::string token;
    in >> token;
    return std::stoull(token, nullptr, 16);
}

TDoubleMatrix ReadMatrix(std::istream& in, int32_t n)
{
    TDoubleMatrix m;
    NewZeroMatrix(m, n, n);
    // Values() runs row by row, so a record has to list the matrix in that order.
    for (double& v : m.Values())
        v = ReadDouble(in);
    return m;
}

TDoubleVector ReadVector(std::istream& in, int32_t n)
{
    TDoubleVector v(static_cast<size_t>(n));
    for (double& x : v)
        x = ReadDouble(in);
    return v;
}

double MaxAbs(std::span<const double> v)
{
    double m = 0;
    for (const double x : v)
        m = std::max(m, std::abs(x));
    return m;
}

// Loops over the length of a alone, so b must be at least as long; callers assert the result's
// size first.
double MaxAbsDifference(std::span<const double> a, std::span<const double> b)
{
    double m = 0;
    for (size_t i = 0; i < a.size(); ++i)
        m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

// Both LAPACK and our elimination are backward stable, so their forward errors, and so the
// distance between the two answers, grow with cond(A) n eps (seen below 0.2 n eps cond here).
double ForwardTolerance(int32_t n, double cond)
{
    // For n = 10 and cond = 100 this is 2 * 10 * 2.2e-16 * 100, about 4.4e-13.
    return 2.0 * n * kEps * cond;
}

class NumericReference : public ::testing::Test
{
protected:
    // The string exists even when the script fails; it is then empty and Records returns no lines.
    static void SetUpTestSuite() { output_ = new std::string(RunReference("numeric_reference.py")); }
    static void TearDownTestSuite()
    {
        delete output_;
        output_ = nullptr;
    }
    // The lines of one record kind, the kind word removed.
    static std::vector<std::string> Records(const std::string& kind)
    {
        std::vector<std::string> lines;
        std::istringstream all(*output_);
        std::string line;
        // The blank belongs to the compared prefix: without it the kind "erf" would also pick up
        // the "erfr" records, which hold values of another formula.
        while (std::getline(all, line))
            if (line.compare(0, kind.size() + 1, kind + " ") == 0)
                lines.push_back(line.substr(kind.size() + 1));
        return lines;
    }
    static std::string* output_;
};
std::string* NumericReference::output_ = nullptr;

TEST_F(NumericReference, SolveLinearSystemMatchesNumpy)
{
    const auto records = Records("solve");
    // A loop over no records would pass, so the count is checked before it.
    ASSERT_GE(records.size(), 50u) << "numeric_reference.py gave no output";
    for (const std::string& record : records)
    {
        std::istringstream in(record);
        std::string name;
        int32_t n = 0;
        double cond = 0;
        in >> name >> n >> cond;
        const TDoubleMatrix a = ReadMatrix(in, n);
        const TDoubleVector b = ReadVector(in, n);
        const TDoubleVector expected = ReadVector(in, n);
        // Checked after the last read, as one missing token leaves the fail state set for all
        // reads that follow.
        ASSERT_TRUE(in) << name;

        TDoubleVector x;
        ASSERT_TRUE(SolveLinearSystem(a, b, x)) << name << " cond " << cond;
        ASSERT_EQ(x.size(), size_t(n)) << name;
        // Relative error in the maximum norm, which needs an expected solution that is not all
        // zero.
        const double error = MaxAbsDifference(x, expected) / MaxAbs(expected);
        EXPECT_LE(error, ForwardTolerance(n, cond)) << name << " cond " << cond;

        // Backward error, independent of the conditioning: |A x - b| / (|A| |x| + |b|).
        double residual = 0, normA = 0;
        for (int32_t i = 0; i < n; ++i)
        {
            // Summed in long double, so that where that type is wider the rounding of this check
            // stays below the residual it measures.
            long double sum = -(long double)b[size_t(i)];
            double rowSum = 0;
            for (int32_t j = 0; j < n; ++j)
            {
                sum += (long double)a[i][j] * x[size_t(j)];
                // The largest absolute row sum is the matrix norm that belongs to the maximum norm
                // used for x and b.
                rowSum += std::abs(a[i][j]);
            }
            residual = std::max(residual, double(std::abs(sum)));
            normA = std::max(normA, rowSum);
        }
        EXPECT_LE(residual / (normA * MaxAbs(x) + MaxAbs(b)), n * kEps) << name;
    }
}

TEST_F(NumericReference, InvertMatrixMatchesNumpy)
{
    const auto records = Records("inv");
    ASSERT_GE(records.size(), 50u) << "numeric_reference.py gave no output";
    for (const std::string& record : records)
    {
        std::istringstream in(record);
        std::string name;
        int32_t n = 0;
        double cond = 0;
        in >> name >> n >> cond;
        const TDoubleMatrix a = ReadMatrix(in, n);
        const TDoubleMatrix expected = ReadMatrix(in, n);
        ASSERT_TRUE(in) << name;

        // The snapshot shows that the inversion works on a copy and leaves its argument as it was.
        const TDoubleMatrix before = a.Clone();
        TDoubleMatrix inv;
        ASSERT_TRUE(InvertMatrix(a, inv)) << name << " cond " << cond;
        ASSERT_EQ(inv.Height(), n);
        ASSERT_EQ(inv.Width(), n);
        EXPECT_EQ(a, before) << name;
        const double error = MaxAbsDifference(inv.Values(), expected.Values()) / MaxAbs(expected.Values());
        EXPECT_LE(error, ForwardTolerance(n, cond)) << name << " cond " << cond;
    }
}

TEST_F(NumericReference, SingularSystemsFail)
{
    const auto records = Records("singular");
    ASSERT_GE(records.size(), 5u) << "numeric_reference.py gave no output";
    for (const std::string& record : records)
    {
        std::istringstream in(record);
        std::string name;
        int32_t n = 0;
        in >> name >> n;
        const TDoubleMatrix a = ReadMatrix(in, n);
        const TDoubleVector b = ReadVector(in, n);
        ASSERT_TRUE(in) << name;

        // Starts non-empty, so the check below proves that a failure clears the result instead of
        // leaving an old one.
        TDoubleVector x = {1};
        EXPECT_FALSE(SolveLinearSystem(a, b, x)) << name;
        EXPECT_TRUE(x.empty()) << name;
        TDoubleMatrix inv;
        NewZeroMatrix(inv, 2, 2);
        EXPECT_FALSE(InvertMatrix(a, inv)) << name;
        EXPECT_TRUE(inv.Empty()) << name;
    }
}

TEST_F(NumericReference, ErfApproxAccuracy)
{
    const auto records = Records("erf");
    ASSERT_GE(records.size(), 100u) << "numeric_reference.py gave no output";
    for (const std::string& record : records)
    {
        std::istringstream in(record);
        const double x = ReadDouble(in);
        const double expected = ReadDouble(in);
        // The series is exact to rounding below |x| = 2; the tail formula is good to 1.5e-7.
        const double tolerance = std::abs(x) < 2 ? 8 * kEps * std::max(std::abs(expected), 1e-300) + 1e-300 : 1.5e-7;
        // A purely relative bound would vanish at an expected 0, where the floors leave about
        // 1e-300. For an expected 0.5 the bound is 8 * 2.2e-16 * 0.5, about 8.9e-16.
        EXPECT_NEAR(ErfApprox(x), expected, tolerance) << std::hexfloat << x;
    }
}

TEST_F(NumericReference, ErfApproxTakesTheTailFormulaFromTwo)
{
    const auto records = Records("erfr");
    ASSERT_GE(records.size(), 10u) << "numeric_reference.py gave no output";
    for (const std::string& record : records)
    {
        std::istringstream in(record);
        const double x = ReadDouble(in);
        const double formula = ReadDouble(in);
        // Equality holds only if the same formula is evaluated in the same way, so a moved branch
        // point shows up here.
        EXPECT_EQ(ErfApprox(x), formula) << x;
    }
    // Just below 2 the series is used: far closer to erf than the tail formula's 1e-7.
    const double below = std::nextafter(2.0, 0.0);
    EXPECT_NEAR(ErfApprox(below), std::erf(below), 1e-15);
    // The series would agree to about 1e-15, so an error above 1e-9 proves that 2.0 itself already
    // takes the tail formula.
    EXPECT_GT(std::abs(ErfApprox(2.0) - std::erf(2.0)), 1e-9);
}

TEST(RandomReference, BitExactAgainstPython)
{
    const std::string output = RunReference("random_reference.py");
    ASSERT_FALSE(output.empty()) << "random_reference.py gave no output";
    std::istringstream lines(output);
    std::string line;
    // One generator serves all lines: a record continues from the state the previous one left,
    // until a seed record resets it.
    TOrvoRandom r;
    int checked = 0;
    bool sawTop = false;
    for (int number = 1; std::getline(lines, line); ++number)
    {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "seed")
        {
            const uint64_t seed = ReadHex(in);
            RandomSeed(r, seed);
            ASSERT_EQ(r.State, ReadHex(in)) << "line " << number;
            continue;
        }
        double value = 0;
        // For "next" and "gauss" this is the state expected after the call, for "top" the state to
        // install before it.
        const uint64_t state = ReadHex(in);
        const double expected = ReadDouble(in);
        if (kind == "next")
            value = RandomNext(r);
        else if (kind == "gauss")
            value = RandomGauss(r);
        else if (kind == "top")
        {
            r.State = state;
            value = RandomNext(r);
            // Rounding must not carry the largest outputs up to 1, since callers may rely on a
            // half-open range.
            EXPECT_LT(value, 1.0);
            sawTop = true;
        }
        else
            FAIL() << "unknown record at line " << number;
        if (kind != "top")
        {
            ASSERT_EQ(r.State, state) << "line " << number << ": " << line;
        }
        // Comparing bit patterns also tells -0 from +0, which == would not.
        ASSERT_EQ(std::bit_cast<uint64_t>(value), std::bit_cast<uint64_t>(expected))
            << "line " << number << ": " << line << std::hexfloat << " got " << value;
        ++checked;
    }
    // Guards against output that ends early but is otherwise correct.
    EXPECT_GE(checked, 9000);
    EXPECT_TRUE(sawTop);
}

} // namespace
} // namespace framework
