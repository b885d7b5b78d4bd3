#include "framework/image/OrvoZernike.h"

#include "framework/image/shared/DoublePair.h"
#include "platform/os/Threads.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace framework
{

namespace
{

// n! in double precision as the product 2 * 3 * ... * n.
double Factorial(int32_t n)
{
    double f = 1.0;
    for (int32_t i = 2; i <= n; ++i)
        f *= i;
    return f;
}

// x^p for p >= 0 by repeated squaring.
double IntPower(double x, int32_t p)
{
    double result = 1.0;
    double base = x;
    while (p > 0)
    {
        if (p & 1)
            result *= base;
        base *= base;
        p >>= 1;
    }
    return result;
}

bool IsTerm(int32_t j)
{
    return static_cast<uint32_t>(j) < static_cast<uint32_t>(ZernikeMaxTerms);
}

// Polar form of a pupil point: theta = atan2(-y, x), 0 at the centre.
struct TPolar
{
    double Rho = 0.0;
    double Theta = 0.0;
};

TPolar ToPolar(double x, double y)
{
    TPolar p;
    p.Rho = std::sqrt(x * x + y * y);
    p.Theta = p.Rho > 0.0 ? std::atan2(-y, x) : 0.0;
    return p;
}

// Everything the terms of one pupil point need: rho^k and cos(m theta), sin(m theta) for the
// orders up to Order. The angles come from cos theta = x / rho, sin theta = -y / rho by the
// rotation recurrence, so a point costs one square root and a few products instead of a sine,
// a cosine and a power per term (an evaluation of a map is dominated by this).
struct TPointPowers
{
    static constexpr int32_t kSin = ZernikeMaxOrder + 1;
    // Only the entries up to Order are set (by FillPointPowers), and only those are read:
    // clearing the rest on every point of a map would cost more than the sums themselves.
    int32_t Order = -1;
    std::array<double, ZernikeMaxOrder + 1> Rho;
    // cos(k theta) at k, then sin(k theta) at kSin + k: a term's angular factor is one index.
    std::array<double, 2 * (ZernikeMaxOrder + 1)> Angle;

    double Cos(int32_t k) const { return Angle[size_t(k)]; }
    double Sin(int32_t k) const { return Angle[size_t(kSin + k)]; }
};

// The index into TPointPowers::Angle of a term's angular factor; m = 0 takes cos 0, which is 1.
int32_t AngleIndex(int32_t m)
{
    return m >= 0 ? m : TPointPowers::kSin - m;
}

void FillPointPowers(TPointPowers& pp, double x, double y, int32_t order)
{
    order = std::clamp(order, 0, ZernikeMaxOrder);
    pp.Order = order;
    const double rho = std::sqrt(x * x + y * y);
    // At the centre theta is 0 (as atan2 is taken there).
    const double c1 = rho > 0.0 ? x / rho : 1.0;
    const double s1 = rho > 0.0 ? -y / rho : 0.0;
    double* cs = pp.Angle.data();
    double* sn = cs + TPointPowers::kSin;
    pp.Rho[0] = 1.0;
    cs[0] = 1.0;
    sn[0] = 0.0;
    for (int32_t k = 1; k <= order; ++k)
    {
        pp.Rho[k] = pp.Rho[k - 1] * rho;
        cs[k] = cs[k - 1] * c1 - sn[k - 1] * s1;
        sn[k] = sn[k - 1] * c1 + cs[k - 1] * s1;
    }
}

double TermValue(const TZernikeTerm& t, const TPointPowers& pp)
{
    double r = 0.0;
    for (int32_t s = 0; s < t.CoefCount; ++s)
        r += t.Coefs[s] * pp.Rho[t.Powers[s]];
    const double angular = t.M == 0 ? 1.0 : (t.M > 0 ? pp.Cos(t.M) : pp.Sin(t.AbsM));
    return t.Norm * r * angular;
}

// A list of terms arranged for whole rows of term values: Z(n, m) and Z(n, -m) share Norm * R,
// so a point costs one radial sum per pair (n, |m|) of the list, and each term only its
// angular factor. Each value is computed exactly as TermValue computes it (m = 0 takes cos 0,
// which is 1).
class TTermRowPlan
{
public:
    explicit TTermRowPlan(std::span<const int32_t> terms)
    {
        const TZernikeTermTable& table = ZernikeTermTable();
        std::array<int32_t, ZernikeMaxTerms> slotOfTerm;
        slotOfTerm.fill(-1);
        for (int32_t term : terms)
        {
            const TZernikeTerm& t = table[size_t(term)];
            // The pair's first listed term holds its radial sum.
            const int32_t pair = AnsiZernikeIndex(t.N, -t.AbsM);
            if (slotOfTerm[size_t(pair)] < 0)
            {
                slotOfTerm[size_t(pair)] = int32_t(radials_.size());
                radials_.push_back(&t);
            }
            slots_.push_back(slotOfTerm[size_t(pair)]);
            angles_.push_back(AngleIndex(t.M));
        }
        scaled_.resize(radials_.size());
    }

    // row[l] = the value of the l-th listed term at the point of pp.
    void Fill(const TPointPowers& pp, double* row)
    {
        for (size_t p = 0; p < radials_.size(); ++p)
        {
            const TZernikeTerm& t = *radials_[p];
            double r = 0.0;
            for (int32_t s = 0; s < t.CoefCount; ++s)
                r += t.Coefs[s] * pp.Rho[t.Powers[s]];
            scaled_[p] = t.Norm * r;
        }
        for (size_t l = 0; l < slots_.size(); ++l)
            row[l] = scaled_[size_t(slots_[l])] * pp.Angle[size_t(angles_[l])];
    }

private:
    std::vector<const TZernikeTerm*> radials_;
    std::vector<int32_t> slots_;
    std::vector<int32_t> angles_;
    std::vector<double> scaled_;
};

// The highest radial order among terms 0 .. last.
int32_t OrderOfTerms(const TZernikeTermTable& table, int64_t last)
{
    int32_t order = 0;
    for (int64_t j = 0; j <= last && j < ZernikeMaxTerms; ++j)
        order = std::max(order, table[size_t(j)].N);
    return order;
}

// The pairs (n, |m|) of all terms, in ANSI order of their first term: Z(n, -|m|) and Z(n, |m|)
// have the same radial polynomial and Norm.
constexpr size_t kZernikePairs = 64;

struct TZernikePairs
{
    std::array<const TZernikeTerm*, kZernikePairs> Radial{}; // the pair's first term
    std::array<uint8_t, ZernikeMaxTerms> Pair{};             // the pair of each term
    std::array<uint8_t, ZernikeMaxTerms> Angle{};            // AngleIndex of each term
    std::array<int32_t, ZernikeMaxOrder + 1> PairsUpTo{};    // pairs of the orders 0 .. n
};

const TZernikePairs& ZernikePairs()
{
    static const TZernikePairs pairs = []
    {
        TZernikePairs p;
        const TZernikeTermTable& table = ZernikeTermTable();
        size_t count = 0;
        std::array<std::array<uint8_t, ZernikeMaxOrder + 1>, ZernikeMaxOrder + 1> slot{};
        for (int32_t j = 0; j < ZernikeMaxTerms; ++j)
        {
            const TZernikeTerm& t = table[size_t(j)];
            if (t.M <= 0)
            {
                slot[size_t(t.N)][size_t(t.AbsM)] = uint8_t(count);
                p.Radial[count++] = &t;
            }
            p.Pair[size_t(j)] = slot[size_t(t.N)][size_t(t.AbsM)];
            p.Angle[size_t(j)] = uint8_t(AngleIndex(t.M));
            p.PairsUpTo[size_t(t.N)] = int32_t(count);
        }
        return p;
    }();
    return pairs;
}

std::string NameOfPair(int32_t n, int32_t m)
{
    return "Z(" + std::to_string(n) + "," + std::to_string(m) + ")";
}

} // namespace

void InitZernikeTable(TZernikeTermTable& table)
{
    for (int32_t j = 0; j < ZernikeMaxTerms; ++j)
    {
        TZernikeTerm& t = table[j];
        t = TZernikeTerm{};
        AnsiZernikeNM(j, t.N, t.M);
        t.AbsM = std::abs(t.M);
        t.Norm = t.M == 0 ? std::sqrt(double(t.N + 1)) : std::sqrt(2.0 * (t.N + 1));
        t.CoefCount = (t.N - t.AbsM) / 2 + 1;
        for (int32_t s = 0; s < t.CoefCount; ++s)
        {
            const double sign = (s % 2 == 0) ? 1.0 : -1.0;
            t.Powers[s] = t.N - 2 * s;
            t.Coefs[s] = sign * Factorial(t.N - s) /
                         (Factorial(s) * Factorial((t.N + t.AbsM) / 2 - s) * Factorial((t.N - t.AbsM) / 2 - s));
        }
    }
}

const TZernikeTermTable& ZernikeTermTable()
{
    static const TZernikeTermTable table = []
    {
        TZernikeTermTable t;
        InitZernikeTable(t);
        return t;
    }();
    return table;
}

// ---- Counting and numbering -------------------------------------------------------------------

int32_t ZernikeCount(int32_t n)
{
    if (n < 0)
        return 0;
    const int64_t count = (int64_t(n) + 1) * (int64_t(n) + 2) / 2;
    return static_cast<int32_t>(count);
}

int32_t ZernikeTermsForOrder(int32_t n)
{
    return ZernikeCount(n);
}

int32_t ZernikeOrderForCount(int32_t count)
{
    if (count < 1)
        return -1;
    // Start from the real root of (n + 1)(n + 2) / 2 = count and correct the rounding.
    int64_t n = static_cast<int64_t>((std::sqrt(8.0 * count + 1.0) - 3.0) / 2.0);
    auto countOf = [](int64_t k) { return (k + 1) * (k + 2) / 2; };
    while (n > 0 && countOf(n) > count)
        --n;
    while (countOf(n + 1) <= count)
        ++n;
    return static_cast<int32_t>(n);
}

int32_t AnsiZernikeIndex(int32_t n, int32_t m)
{
    if (n < 0 || std::abs(int64_t(m)) > n || (int64_t(n) - std::abs(int64_t(m))) % 2 != 0)
        return -1;
    return static_cast<int32_t>((int64_t(n) * (int64_t(n) + 2) + m) / 2);
}

void AnsiZernikeNM(int32_t j, int32_t& n, int32_t& m)
{
    int64_t order = 0;
    if (j > 0)
    {
        order = static_cast<int64_t>((std::sqrt(8.0 * j + 1.0) - 3.0) / 2.0);
        order = std::max<int64_t>(order, 0);
        while (order > 0 && j < (order) * (order + 1) / 2)
            --order;
        while (j >= (order + 1) * (order + 2) / 2)
            ++order;
    }
    n = static_cast<int32_t>(order);
    m = static_cast<int32_t>(2 * int64_t(j) - order * (order + 2));
}

bool FringeZernikeNM(int32_t k, int32_t& n, int32_t& m)
{
    n = 0;
    m = 0;
    if (k < 1 || k > 37)
        return false;
    if (k == 37)
    {
        n = 12;
        return true;
    }
    int32_t r = k - 1;
    int32_t d = 0;
    while (2 * d + 1 <= r)
    {
        r -= 2 * d + 1;
        ++d;
    }
    const int32_t absM = d - r / 2;
    n = d + r / 2;
    m = (absM != 0 && r % 2 == 1) ? -absM : absM;
    return n <= ZernikeMaxOrder;
}

int32_t FringeZernikeIndex(int32_t n, int32_t m)
{
    for (int32_t k = 1; k <= 37; ++k)
    {
        int32_t fn = 0;
        int32_t fm = 0;
        if (FringeZernikeNM(k, fn, fm) && fn == n && fm == m)
            return k;
    }
    return 0;
}

// ---- Names ------------------------------------------------------------------------------------

std::string ZernikeTermName(int32_t n, int32_t m)
{
    struct TNamed
    {
        int32_t N, M;
        const char* Name;
    };
    static constexpr TNamed names[] = {
        {0, 0, "Piston"},
        {1, -1, "Tilt Y"},
        {1, 1, "Tilt X"},
        {2, -2, "Astigmatism 45 deg"},
        {2, 0, "Defocus"},
        {2, 2, "Astigmatism 0 deg"},
        {3, -3, "Trefoil Y"},
        {3, -1, "Coma Y"},
        {3, 1, "Coma X"},
        {3, 3, "Trefoil X"},
        {4, 0, "Spherical aberration"},
    };
    for (const TNamed& e : names)
        if (e.N == n && e.M == m)
            return e.Name;
    return NameOfPair(n, m);
}

std::string ZernikeIndexName(int32_t j)
{
    int32_t n = 0;
    int32_t m = 0;
    AnsiZernikeNM(j, n, m);
    return ZernikeTermName(n, m);
}

std::string ZernikeLabel(int32_t j, bool useFringe)
{
    int32_t n = 0;
    int32_t m = 0;
    AnsiZernikeNM(j, n, m);
    const std::string name = ZernikeTermName(n, m);
    if (useFringe)
    {
        const int32_t k = FringeZernikeIndex(n, m);
        if (k > 0)
        {
            std::string label = "Z";
            label += std::to_string(k);
            label += ' ';
            label += name;
            return label;
        }
    }
    if (name.starts_with("Z("))
        return name;
    return NameOfPair(n, m) + " " + name;
}

// ---- Evaluation -------------------------------------------------------------------------------

double ZernikeValue(int32_t j, double x, double y)
{
    if (!IsTerm(j))
        return 0.0;
    const TZernikeTerm& t = ZernikeTermTable()[j];
    TPointPowers pp;
    FillPointPowers(pp, x, y, t.N);
    return TermValue(t, pp);
}

double ZernikeNormFactor(int32_t j)
{
    return IsTerm(j) ? ZernikeTermTable()[j].Norm : 1.0;
}

double ZernikeSum(const TDoubleVector& coefs, int32_t first, double x, double y)
{
    const int64_t last = std::min<int64_t>(int64_t(coefs.size()) - 1, ZernikeMaxTerms - 1);
    const TZernikeTermTable& table = ZernikeTermTable();
    int64_t highest = -1;
    for (int64_t j = last; j >= std::max(first, 0); --j)
        if (coefs[j] != 0.0)
        {
            highest = j;
            break;
        }
    if (highest < 0)
        return 0.0;
    TPointPowers pp;
    FillPointPowers(pp, x, y, table[size_t(highest)].N);
    // Z(n, -|m|) and Z(n, |m|) share Norm * R: the radial sums of all pairs up to the highest
    // order are computed once, and each term is then the value TermValue gives.
    const TZernikePairs& pairs = ZernikePairs();
    std::array<double, kZernikePairs> scaled;
    const int32_t used = pairs.PairsUpTo[size_t(table[size_t(highest)].N)];
    for (int32_t p = 0; p < used; ++p)
    {
        const TZernikeTerm& t = *pairs.Radial[size_t(p)];
        double r = 0.0;
        for (int32_t s = 0; s < t.CoefCount; ++s)
            r += t.Coefs[s] * pp.Rho[t.Powers[s]];
        scaled[size_t(p)] = t.Norm * r;
    }
    double sum = 0.0;
    for (int64_t j = std::max(first, 0); j <= highest; ++j)
        if (coefs[j] != 0.0)
            sum += coefs[j] * (scaled[pairs.Pair[size_t(j)]] * pp.Angle[pairs.Angle[size_t(j)]]);
    return sum;
}

void ZernikeGradient(int32_t j, double x, double y, double& dx, double& dy)
{
    dx = 0.0;
    dy = 0.0;
    if (!IsTerm(j) || j == 0)
        return;
    const TZernikeTerm& t = ZernikeTermTable()[j];
    const TPolar p = ToPolar(x, y);
    // dR/drho, and Q = R / rho for the powers >= 1 (finite at the centre).
    double dR = 0.0;
    double q = 0.0;
    for (int32_t s = 0; s < t.CoefCount; ++s)
    {
        if (t.Powers[s] >= 1)
        {
            const double lower = IntPower(p.Rho, t.Powers[s] - 1);
            dR += t.Coefs[s] * t.Powers[s] * lower;
            q += t.Coefs[s] * lower;
        }
    }
    const double cosT = std::cos(p.Theta);
    const double sinT = std::sin(p.Theta);
    if (t.M == 0)
    {
        dx = t.Norm * dR * cosT;
        dy = -t.Norm * dR * sinT;
        return;
    }
    double h = 0.0;
    double g = 0.0;
    if (t.M > 0)
    {
        h = std::cos(t.M * p.Theta);
        g = -t.M * std::sin(t.M * p.Theta);
    }
    else
    {
        h = std::sin(t.AbsM * p.Theta);
        g = t.AbsM * std::cos(t.AbsM * p.Theta);
    }
    dx = t.Norm * (dR * h * cosT - q * g * sinT);
    dy = -t.Norm * (dR * h * sinT + q * g * cosT);
}

// ---- Fitting ----------------------------------------------------------------------------------

namespace
{

// Least squares by Householder QR, fed with the samples in blocks: R (T x T) and Q'b are kept,
// each block of sample rows is stacked under them and reduced to zero. The conditioning of
// the design matrix enters once, not squared as in the normal equations, which lost three
// digits on narrow annuli (obstruction 0.8, 120 terms).
// Samples per thread of a fit: below this a thread costs more than it saves.
constexpr size_t kSamplesPerFitThread = 4096;

class TStreamingQr
{
public:
    explicit TStreamingQr(size_t terms)
        : t_(terms), pairs_((terms + 2) / 2), r_((terms + 1) * terms, 0.0), block_(pairs_ * kBlockRows * 2, 0.0),
          row_(pairs_ * 2, 0.0)
    {
    }

    // The sample row to fill before AddRow: the term values then the sample value.
    double* Row() { return row_.data(); }

    // Puts the filled row under the block (reducing the block first when it is full).
    void AddRow()
    {
        if (rows_ == kBlockRows)
            Reduce();
        for (size_t p = 0; p < pairs_; ++p)
        {
            double* cell = Pair(p) + 2 * rows_;
            cell[0] = row_[2 * p];
            cell[1] = row_[2 * p + 1];
        }
        ++rows_;
    }

    // Takes in the rows of another reduction (R and Q'b of other samples): the least-squares
    // problem of both sample sets together, as if all rows had come here.
    void Merge(TStreamingQr& other)
    {
        other.Reduce();
        for (size_t k = 0; k < t_; ++k)
        {
            std::copy_n(&other.R(k, 0), t_ + 1, Row());
            AddRow();
        }
    }

    // Back substitution; false for a rank-deficient system (such as a term listed twice).
    bool Solve(TDoubleVector& x)
    {
        Reduce();
        double largest = 0;
        for (size_t k = 0; k < t_; ++k)
            largest = std::max(largest, std::fabs(R(k, k)));
        if (!(largest > 0))
            return false;
        x.assign(t_, 0.0);
        for (size_t k = t_; k-- > 0;)
        {
            const double diagonal = R(k, k);
            if (!(std::fabs(diagonal) > largest * 1e-13))
                return false;
            double sum = R(k, t_);
            for (size_t c = k + 1; c < t_; ++c)
                sum -= R(k, c) * x[c];
            x[k] = sum / diagonal;
        }
        return true;
    }

private:
    static constexpr size_t kBlockRows = 256;

    double& R(size_t row, size_t col) { return r_[row * (t_ + 1) + col]; }
    // The block holds its columns in pairs: pair p is columns 2p and 2p + 1 of every row, side
    // by side, down the rows. A reflection then reads and writes whole streams of pairs instead
    // of one cache line per row for each few columns. An odd column count leaves the last
    // pair's second column unused.
    double* Pair(size_t p) { return &block_[p * kBlockRows * 2]; }
    double& B(size_t row, size_t col) { return Pair(col / 2)[2 * row + col % 2]; }

    // Householder reflections that zero the block under R, column by column. Below the diagonal
    // R is zero, so each reflection touches one row of R and the block.
    // Pairs of columns are taken four at a time: the sums down all rows (held in registers),
    // then the update while those columns are still in the cache. Every element gets the very
    // operations of a plain loop over the rows, in row order. The squares of the next column
    // are summed while that column is updated.
    void Reduce()
    {
        bool sigmaKnown = false;
        double sigma = 0;
        for (size_t k = 0; k < t_ && rows_ > 0; ++k)
        {
            if (!sigmaKnown)
            {
                sigma = 0;
                for (size_t i = 0; i < rows_; ++i)
                    sigma += B(i, k) * B(i, k);
            }
            sigmaKnown = false;
            if (sigma == 0)
                continue;
            const double x0 = R(k, k);
            const double alpha = x0 > 0 ? -std::sqrt(x0 * x0 + sigma) : std::sqrt(x0 * x0 + sigma);
            const double v0 = x0 - alpha;
            const double scale = 2.0 / (v0 * v0 + sigma);
            sigma = ReflectColumns(k, v0, scale);
            sigmaKnown = k + 1 < t_;
            for (size_t i = 0; i < rows_; ++i)
                B(i, k) = 0;
            R(k, k) = alpha;
        }
        rows_ = 0;
    }

    // R(k, c) of the lane's column, or 0 for a column outside k + 1 .. t_ (column k itself, in
    // the first pair, and the unused column of an odd count): such lanes are computed along and
    // never stored in R.
    TDouble2 RowOfR(size_t k, size_t p)
    {
        const size_t c = 2 * p;
        return TDouble2{c > k && c <= t_ ? R(k, c) : 0.0, c + 1 > k && c + 1 <= t_ ? R(k, c + 1) : 0.0};
    }

    void StoreRowOfR(size_t k, size_t p, TDouble2 s, double v0)
    {
        const size_t c = 2 * p;
        if (c > k && c <= t_)
            R(k, c) -= s[0] * v0;
        if (c + 1 > k && c + 1 <= t_)
            R(k, c + 1) -= s[1] * v0;
    }

    // The reflection of column k on the columns c = k + 1 .. t_ of R's row k and the block:
    // s = (v0 R(k, c) + sum over rows of B(i, k) B(i, c)) scale, R(k, c) -= s v0,
    // B(i, c) -= s B(i, k). Returns the sum of the squares of the new column k + 1.
    double ReflectColumns(size_t k, double v0, double scale)
    {
        const size_t rows = rows_;
        // Column k is read from a copy: the first pair may hold it, and its lane is overwritten
        // on the way (it is cleared afterwards).
        for (size_t i = 0; i < rows; ++i)
            column_[i] = B(i, k);
        const double* vk = column_.data();
        const size_t first = (k + 1) / 2;
        // Both lanes of the first pair are squared and summed in row order; the lane of column
        // k + 1 is the one asked for.
        TDouble2 next = Splat2(0);
        size_t p = first;
        for (; p + 4 <= pairs_; p += 4)
        {
            TDouble2 s[4];
            for (size_t q = 0; q < 4; ++q)
                s[q] = Splat2(v0) * RowOfR(k, p + q);
            double* u0 = Pair(p);
            double* u1 = Pair(p + 1);
            double* u2 = Pair(p + 2);
            double* u3 = Pair(p + 3);
            for (size_t i = 0; i < rows; ++i)
            {
                const TDouble2 vi = Splat2(vk[i]);
                s[0] += vi * Load2(u0 + 2 * i);
                s[1] += vi * Load2(u1 + 2 * i);
                s[2] += vi * Load2(u2 + 2 * i);
                s[3] += vi * Load2(u3 + 2 * i);
            }
            for (size_t q = 0; q < 4; ++q)
            {
                s[q] *= Splat2(scale);
                StoreRowOfR(k, p + q, s[q], v0);
            }
            if (p == first)
                for (size_t i = 0; i < rows; ++i)
                {
                    const TDouble2 vi = Splat2(vk[i]);
                    const TDouble2 n0 = Load2(u0 + 2 * i) - s[0] * vi;
                    Store2(u0 + 2 * i, n0);
                    Store2(u1 + 2 * i, Load2(u1 + 2 * i) - s[1] * vi);
                    Store2(u2 + 2 * i, Load2(u2 + 2 * i) - s[2] * vi);
                    Store2(u3 + 2 * i, Load2(u3 + 2 * i) - s[3] * vi);
                    next += n0 * n0;
                }
            else
                for (size_t i = 0; i < rows; ++i)
                {
                    const TDouble2 vi = Splat2(vk[i]);
                    Store2(u0 + 2 * i, Load2(u0 + 2 * i) - s[0] * vi);
                    Store2(u1 + 2 * i, Load2(u1 + 2 * i) - s[1] * vi);
                    Store2(u2 + 2 * i, Load2(u2 + 2 * i) - s[2] * vi);
                    Store2(u3 + 2 * i, Load2(u3 + 2 * i) - s[3] * vi);
                }
        }
        for (; p < pairs_; ++p)
        {
            TDouble2 s0 = Splat2(v0) * RowOfR(k, p);
            double* u = Pair(p);
            for (size_t i = 0; i < rows; ++i)
                s0 += Splat2(vk[i]) * Load2(u + 2 * i);
            s0 *= Splat2(scale);
            StoreRowOfR(k, p, s0, v0);
            if (p == first)
                for (size_t i = 0; i < rows; ++i)
                {
                    const TDouble2 n0 = Load2(u + 2 * i) - s0 * Splat2(vk[i]);
                    Store2(u + 2 * i, n0);
                    next += n0 * n0;
                }
            else
                for (size_t i = 0; i < rows; ++i)
                    Store2(u + 2 * i, Load2(u + 2 * i) - s0 * Splat2(vk[i]));
        }
        return next[(k + 1) % 2];
    }

    size_t t_;
    size_t pairs_;
    std::vector<double> r_; // T rows of T + 1: R and Q'b
    std::vector<double> block_;
    std::vector<double> row_;
    std::vector<double> column_ = std::vector<double>(kBlockRows);
    size_t rows_ = 0;
};

} // namespace

bool FitZernikeSamples(const TDoubleVector& xs, const TDoubleVector& ys, const TDoubleVector& values,
                       std::span<const int32_t> terms, TDoubleVector& coefs, int32_t threads)
{
    coefs.clear();
    const size_t t = terms.size();
    if (t == 0)
        return false;
    int32_t highest = -1;
    for (int32_t term : terms)
    {
        if (!IsTerm(term))
            return false;
        highest = std::max(highest, term);
    }
    const size_t samples = values.size();
    if (samples < t + 1 || xs.size() < samples || ys.size() < samples)
        return false;

    const TZernikeTermTable& table = ZernikeTermTable();
    const int32_t order = OrderOfTerms(table, highest);
    const auto reduceRange = [&](TStreamingQr& qr, size_t begin, size_t end)
    {
        TPointPowers pp;
        TTermRowPlan plan(terms);
        for (size_t i = begin; i < end; ++i)
        {
            FillPointPowers(pp, xs[i], ys[i], order);
            double* row = qr.Row();
            plan.Fill(pp, row);
            row[t] = values[i];
            qr.AddRow();
        }
    };
    // Large sample sets are reduced in parts on threads of their own; the parts' triangles are
    // then reduced together, which solves the same least-squares problem.
    const size_t parts = std::clamp<size_t>(samples / kSamplesPerFitThread, 1, size_t(std::max(threads, 1)));
    std::vector<TStreamingQr> qrs(parts, TStreamingQr(t));
    const size_t part = (samples + parts - 1) / parts;
    platform::RunConcurrently(int(parts),
                              [&](int p)
                              {
                                  const auto k = size_t(p);
                                  reduceRange(qrs[k], k * part, std::min(samples, (k + 1) * part));
                              });
    for (size_t p = 1; p < parts; ++p)
        qrs[0].Merge(qrs[p]);
    TDoubleVector x;
    if (!qrs[0].Solve(x))
        return false;
    // A NaN or infinite sample poisons the whole solution; that is a failed fit, not a result.
    if (!std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); }))
        return false;
    coefs.assign(size_t(highest) + 1, 0.0);
    for (size_t l = 0; l < t; ++l)
        coefs[terms[l]] = x[l];
    return true;
}

bool FitZernikeTerms(const TDoubleVector& xs, const TDoubleVector& ys, const TDoubleVector& values, int32_t termCount,
                     TDoubleVector& coefs, int32_t threads)
{
    const int32_t t = std::clamp(termCount, 1, ZernikeMaxTerms);
    TIntArray terms(t);
    for (int32_t j = 0; j < t; ++j)
        terms[j] = j;
    return FitZernikeSamples(xs, ys, values, terms, coefs, threads);
}

// ---- Conversion -------------------------------------------------------------------------------

TDoubleVector AnsiToFringeCoefficients(const TDoubleVector& ansi)
{
    TDoubleVector fringe(37, 0.0);
    for (int32_t k = 1; k <= 37; ++k)
    {
        int32_t n = 0;
        int32_t m = 0;
        FringeZernikeNM(k, n, m);
        const int32_t j = AnsiZernikeIndex(n, m);
        if (j >= 0 && size_t(j) < ansi.size())
        {
            const double v = ansi[j] * ZernikeNormFactor(j);
            fringe[k - 1] = m < 0 ? -v : v;
        }
    }
    return fringe;
}

TDoubleVector FringeToAnsiCoefficients(const TDoubleVector& fringe, int32_t count)
{
    const int32_t t = std::clamp(count, 1, ZernikeMaxTerms);
    TDoubleVector ansi(t, 0.0);
    const int32_t kMax = std::min<int32_t>(int32_t(std::min<size_t>(fringe.size(), 37)), 37);
    for (int32_t k = 1; k <= kMax; ++k)
    {
        int32_t n = 0;
        int32_t m = 0;
        FringeZernikeNM(k, n, m);
        const int32_t j = AnsiZernikeIndex(n, m);
        if (j >= 0 && j < t)
        {
            const double v = fringe[k - 1] / ZernikeNormFactor(j);
            ansi[j] = m < 0 ? -v : v;
        }
    }
    return ansi;
}

// ---- Annular basis ----------------------------------------------------------------------------

namespace
{

// Pupil cells of a mask, row by row, columns ascending.
void CollectPupilCells(const TByteMask& mask, TZAnnularBasis& b)
{
    for (int32_t r = 0; r < mask.Height(); ++r)
    {
        const uint8_t* row = mask[r];
        for (int32_t c = 0; c < mask.Width(); ++c)
        {
            if (row[c] != 0)
            {
                b.PixelX.push_back(c);
                b.PixelY.push_back(r);
            }
        }
    }
    b.PixelCount = int32_t(b.PixelX.size());
}

// Modified Gram-Schmidt of row l against rows 0 .. l - 1, then unit RMS. False when the row vanishes.
bool OrthonormaliseRow(TDoubleMatrix& basis, int32_t l, int32_t pixels, double threshold)
{
    double* bl = basis[l];
    for (int32_t c = 0; c < l; ++c)
    {
        const double* bc = basis[c];
        double s = 0.0;
        for (int32_t i = 0; i < pixels; ++i)
            s += bl[i] * bc[i];
        const double f = s / pixels;
        for (int32_t i = 0; i < pixels; ++i)
            bl[i] -= f * bc[i];
    }
    double sq = 0.0;
    for (int32_t i = 0; i < pixels; ++i)
        sq += bl[i] * bl[i];
    const double e = std::sqrt(sq / pixels);
    if (!(e >= threshold))
        return false;
    for (int32_t i = 0; i < pixels; ++i)
        bl[i] /= e;
    return true;
}

// Builds Basis from the raw term values already in b.Basis and the whole-square values zs.
bool FinishAnnularBasis(TZAnnularBasis& b, const TDoubleMatrix& zs, double threshold)
{
    const int32_t t = b.TermCount;
    const int32_t p = b.PixelCount;
    for (int32_t l = 0; l < t; ++l)
        if (!OrthonormaliseRow(b.Basis, l, p, threshold))
            return false;
    b.Transform.Assign(t, t, 0.0);
    for (int32_t l = 0; l < t; ++l)
    {
        const double* bl = b.Basis[l];
        for (int32_t m = 0; m < t; ++m)
        {
            const double* zm = zs[m];
            double s = 0.0;
            for (int32_t i = 0; i < p; ++i)
                s += bl[i] * zm[i];
            b.Transform[l][m] = s / p;
        }
    }
    b.Valid = true;
    return true;
}

// A basis may be applied to a map of another size: cells beyond its edges are skipped.
bool CellInside(const TDoubleMatrix& map, int32_t r, int32_t c)
{
    return r >= 0 && r < map.Height() && c >= 0 && c < map.Width();
}

bool IsRemoved(const std::vector<bool>& removed, int32_t l)
{
    return l >= 0 && size_t(l) < removed.size() && removed[l];
}

} // namespace

bool BuildAnnularBasis(const TByteMask& mask, int32_t termCount, TZAnnularBasis& b)
{
    b = TZAnnularBasis{};
    const int32_t rows = mask.Height();
    if (rows <= 0)
        return false;
    const int32_t cols = mask.Width();
    const int32_t t = std::clamp(termCount, 1, ZernikeMaxTerms);
    b.TermCount = t;

    const double cx = (cols - 1) * 0.5;
    const double cy = (rows - 1) * 0.5;
    CollectPupilCells(mask, b);
    double rMax = 0.0;
    for (int32_t i = 0; i < b.PixelCount; ++i)
    {
        const double dx = b.PixelX[i] - cx;
        const double dy = b.PixelY[i] - cy;
        rMax = std::max(rMax, std::sqrt(dx * dx + dy * dy));
    }
    if (b.PixelCount < t || rMax <= 0.0)
        return false;

    const int32_t p = b.PixelCount;
    const TZernikeTermTable& table = ZernikeTermTable();
    b.Basis.Assign(t, p, 0.0);
    TDoubleMatrix zs(t, p, 0.0);
    const int32_t order = OrderOfTerms(table, t - 1);
    TPointPowers local, square;
    for (int32_t i = 0; i < p; ++i)
    {
        FillPointPowers(local, (b.PixelX[i] - cx) / rMax, -(b.PixelY[i] - cy) / rMax, order);
        FillPointPowers(square, (b.PixelX[i] + 0.5) / cols * 2.0 - 1.0, 1.0 - (b.PixelY[i] + 0.5) / rows * 2.0, order);
        for (int32_t l = 0; l < t; ++l)
        {
            b.Basis[l][i] = TermValue(table[l], local);
            zs[l][i] = TermValue(table[l], square);
        }
    }
    return FinishAnnularBasis(b, zs, 1e-14);
}

bool BuildAnnularBasisAt(const TByteMask& mask, int32_t termCount, TZAnnularBasis& b, double cx, double cy,
                         double radius)
{
    b = TZAnnularBasis{};
    if (!(radius > 0.0) || mask.Height() <= 0)
        return false;
    const int32_t t = std::clamp(termCount, 1, ZernikeMaxTerms);
    b.TermCount = t;
    CollectPupilCells(mask, b);
    const double limit = (1.02 * radius) * (1.02 * radius);
    for (int32_t i = 0; i < b.PixelCount; ++i)
    {
        const double dx = b.PixelX[i] - cx;
        const double dy = b.PixelY[i] - cy;
        if (!(dx * dx + dy * dy <= limit))
            return false;
    }
    if (b.PixelCount < t)
        return false;

    const int32_t p = b.PixelCount;
    const TZernikeTermTable& table = ZernikeTermTable();
    b.Basis.Assign(t, p, 0.0);
    const int32_t order = OrderOfTerms(table, t - 1);
    TPointPowers local;
    for (int32_t i = 0; i < p; ++i)
    {
        FillPointPowers(local, (b.PixelX[i] - cx) / radius, (cy - b.PixelY[i]) / radius, order);
        for (int32_t l = 0; l < t; ++l)
            b.Basis[l][i] = TermValue(table[l], local);
    }
    const TDoubleMatrix zs = b.Basis.Clone();
    return FinishAnnularBasis(b, zs, 1e-12);
}

TDoubleVector AnnularProjectMap(const TZAnnularBasis& b, const TDoubleMatrix& map)
{
    const int32_t t = std::min(b.TermCount, b.Basis.Height());
    TDoubleVector a(size_t(std::max(b.TermCount, 0)), 0.0);
    const double divisor = b.PixelCount > 0 ? double(b.PixelCount) : 1.0;
    const int32_t p = std::min(b.PixelCount, b.Basis.Width());
    for (int32_t l = 0; l < t; ++l)
    {
        const double* bl = b.Basis[l];
        double s = 0.0;
        for (int32_t i = 0; i < p; ++i)
            if (CellInside(map, b.PixelY[i], b.PixelX[i]))
                s += map[b.PixelY[i]][b.PixelX[i]] * bl[i];
        a[l] = s / divisor;
    }
    return a;
}

TDoubleVector AnnularBasisApply(const TZAnnularBasis& b, const TDoubleVector& coefs)
{
    TDoubleVector r(size_t(std::max(b.TermCount, 0)), 0.0);
    const int32_t rows = std::min(b.TermCount, b.Transform.Height());
    const int32_t last = int32_t(std::min<int64_t>(int64_t(coefs.size()), std::min(b.TermCount, b.Transform.Width())));
    for (int32_t l = 0; l < rows; ++l)
    {
        double s = 0.0;
        for (int32_t m = 0; m < last; ++m)
            s += b.Transform[l][m] * coefs[m];
        r[l] = s;
    }
    return r;
}

void AnnularSurface(const TZAnnularBasis& b, const TDoubleVector& coefs, const std::vector<bool>& removed,
                    TDoubleMatrix& map)
{
    const int32_t t = int32_t(std::min<int64_t>(int64_t(coefs.size()), std::min(b.TermCount, b.Basis.Height())));
    const int32_t p = std::min(b.PixelCount, b.Basis.Width());
    for (int32_t i = 0; i < p; ++i)
    {
        if (!CellInside(map, b.PixelY[i], b.PixelX[i]))
            continue;
        double v = 0.0;
        for (int32_t l = 0; l < t; ++l)
            if (!IsRemoved(removed, l) && coefs[l] != 0.0)
                v += coefs[l] * b.Basis[l][i];
        map[b.PixelY[i]][b.PixelX[i]] = v;
    }
}

void AnnularRemoveTerms(const TZAnnularBasis& b, TDoubleMatrix& map, const std::vector<bool>& removed)
{
    const int32_t t = std::min(b.TermCount, b.Basis.Height());
    const int32_t p = std::min(b.PixelCount, b.Basis.Width());
    const double divisor = b.PixelCount > 0 ? double(b.PixelCount) : 1.0;
    for (int32_t l = 0; l < t; ++l)
    {
        if (!IsRemoved(removed, l))
            continue;
        const double* bl = b.Basis[l];
        double s = 0.0;
        for (int32_t i = 0; i < p; ++i)
            if (CellInside(map, b.PixelY[i], b.PixelX[i]))
                s += map[b.PixelY[i]][b.PixelX[i]] * bl[i];
        const double f = s / divisor;
        for (int32_t i = 0; i < p; ++i)
            if (CellInside(map, b.PixelY[i], b.PixelX[i]))
                map[b.PixelY[i]][b.PixelX[i]] -= f * bl[i];
    }
}

} // namespace framework
