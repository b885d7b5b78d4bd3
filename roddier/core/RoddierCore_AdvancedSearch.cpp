#include "roddier/core/RoddierCore_AdvancedSearch.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/Progress.h"
#include "roddier/shared/RoddierZernike.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace roddier
{

bool SearchAccepts(const TSearchObjective& f, double bestF, const TSearchObjective& than)
{
    return f.F < bestF && f.Intra <= than.Intra * kSearchPlaneTolerance &&
           f.Extra <= than.Extra * kSearchPlaneTolerance;
}

namespace
{

// A fixed-step pass that gains less than this share is not worth another pass at that step.
constexpr double kPassGain = 0.0005;

// The trials of one mode against the current map and its objectives.
class TModeSearch
{
public:
    TModeSearch(TDoubleImage& map, TSearchObjective& current, const TIntArray& px, const TIntArray& py,
                const TSearchObjectiveFunction& objective, int32_t& evaluations)
        : map_(map), current_(current), px_(px), py_(py), objective_(objective), evaluations_(evaluations),
          trial_(map.Clone()), best_(map.Clone())
    {
    }

    // Before the trials of a mode.
    void Begin()
    {
        bestF_ = current_.F;
        bestStep_ = 0;
        bestSteps_.clear();
        found_ = false;
        start_ = current_;
    }

    // The trial at step x of the mode; returns its joint objective.
    double Try(const TMode& mode, double x)
    {
        SetTrialMap(trial_, map_, mode.Map, x, px_, py_);
        double f = 0;
        if (EvaluateTrial(f))
            bestStep_ = x;
        return f;
    }

    // The trial at the steps x of the modes together; returns its joint objective.
    double TryJoint(const std::vector<const TMode*>& modes, const std::vector<double>& x)
    {
        SetTrialMap(trial_, map_, modes[0]->Map, x[0], px_, py_);
        for (size_t k = 1; k < modes.size(); ++k)
            AddScaledMode(trial_, modes[k]->Map, x[k], px_, py_);
        double f = 0;
        if (EvaluateTrial(f))
            bestSteps_ = x;
        return f;
    }

    // After the trials: the best trial becomes the current map when it is below the current value.
    bool Accept()
    {
        if (!found_ || !(best_objective_.F < current_.F))
            return false;
        std::swap(map_, best_);
        current_ = best_objective_;
        // The buffers stay copies of the map off the pupil: only pupil pixels are ever written.
        return true;
    }

    double BestStep() const { return bestStep_; }
    // The steps of the best joint trial.
    const std::vector<double>& BestSteps() const { return bestSteps_; }

private:
    // Evaluates the trial map into `f`; true when it is the best of the mode so far, which it
    // then becomes.
    bool EvaluateTrial(double& f)
    {
        const TSearchObjective trial = objective_(trial_);
        ++evaluations_;
        f = trial.F;
        if (!SearchAccepts(trial, bestF_, start_))
            return false;
        bestF_ = trial.F;
        best_objective_ = trial;
        found_ = true;
        std::swap(trial_, best_);
        return true;
    }

    TDoubleImage& map_;
    TSearchObjective& current_;
    const TIntArray& px_;
    const TIntArray& py_;
    const TSearchObjectiveFunction& objective_;
    int32_t& evaluations_;
    TDoubleImage trial_, best_;
    TSearchObjective start_, best_objective_;
    double bestF_ = 0, bestStep_ = 0;
    std::vector<double> bestSteps_;
    bool found_ = false;
};

void CheckPass(double fStart, double fEnd)
{
    const double rel = fStart > 0 ? (fStart - fEnd) / fStart : 0;
    if (rel < -1e-12)
        throw platform::Exception("Advanced objective increased during optimization.");
}

double PassGain(double fStart, double fEnd)
{
    return fStart > 0 ? (fStart - fEnd) / fStart : 0;
}

} // namespace

double Factorial(int32_t k)
{
    double f = 1;
    for (int32_t i = 2; i <= k; ++i)
        f *= i;
    return f;
}

double ZernikeModeValue(int32_t n, int32_t m, double x, double y, double& radial)
{
    const double rho = std::hypot(x, y), theta = std::atan2(y, x);
    const int32_t a = std::abs(m);
    double r = 0;
    if (n <= 12)
    {
        for (int32_t s = 0; s <= (n - a) / 2; ++s)
            r += (s % 2 ? -1.0 : 1.0) * Factorial(n - s) /
                 (Factorial(s) * Factorial((n + a) / 2 - s) * Factorial((n - a) / 2 - s)) * std::pow(rho, n - 2 * s);
    }
    else
        r = RadialPolynomialJacobi(n, a, rho);
    if (m == 0)
    {
        radial = std::sqrt(n + 1.0) * r;
        return radial;
    }
    radial = std::sqrt(2.0 * (n + 1)) * r;
    return radial * (m > 0 ? std::cos(m * theta) : std::sin(a * theta));
}

namespace
{

// Appends the term (n, m) on the pupil pixels, its mean removed, orthogonalised against the modes
// before it (modified Gram-Schmidt) and of unit mean square there.
void AppendMode(TModes& modes, int32_t n, int32_t m, int32_t w, int32_t h, double rMax, const TIntArray& px,
                const TIntArray& py)
{
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0, count = double(px.size());
    TMode mode{n, m, TDoubleImage(h, w, 0.0)};
    TDoubleImage& z = mode.Map;
    double radial = 0;
    for (size_t i = 0; i < px.size(); ++i)
        z[py[i]][px[i]] = ZernikeModeValue(n, m, (px[i] - cx) / rMax, (py[i] - cy) / rMax, radial);
    RemoveMeanOnPupil(z, px, py);
    for (const TMode& earlier : modes)
    {
        double dot = 0;
        for (size_t i = 0; i < px.size(); ++i)
            dot += z[py[i]][px[i]] * earlier.Map[py[i]][px[i]];
        const double c = dot / count;
        for (size_t i = 0; i < px.size(); ++i)
            z[py[i]][px[i]] -= c * earlier.Map[py[i]][px[i]];
    }
    double ss = 0;
    for (size_t i = 0; i < px.size(); ++i)
        ss += z[py[i]][px[i]] * z[py[i]][px[i]];
    const double norm = std::sqrt(ss / count);
    if (!(norm >= 1e-8))
        throw platform::Exception("Singular advanced basis.");
    for (size_t i = 0; i < px.size(); ++i)
        z[py[i]][px[i]] /= norm;
    modes.push_back(std::move(mode));
}

// The largest distance of a pupil pixel from the map's centre; raises "Empty pupil." for none.
double PupilRadius(int32_t w, int32_t h, const TIntArray& px, const TIntArray& py)
{
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    double rMax = 0;
    for (size_t i = 0; i < px.size(); ++i)
        rMax = std::max(rMax, std::hypot(px[i] - cx, py[i] - cy));
    if (px.empty() || !(rMax > 0))
        throw platform::Exception("Empty pupil.");
    return rMax;
}

} // namespace

void BuildModeBasis(TModes& modes, const TByteMask& sizeOf, int32_t order, bool includeDefocus, const TIntArray& px,
                    const TIntArray& py)
{
    modes.clear();
    const int32_t h = sizeOf.Height(), w = sizeOf.Width();
    const double rMax = PupilRadius(w, h, px, py);
    for (int32_t n = 2; n <= order; ++n)
        for (int32_t m = -n; m <= n; ++m)
            if ((n - std::abs(m)) % 2 == 0 && !(n == 2 && m == 0 && !includeDefocus))
                AppendMode(modes, n, m, w, h, rMax, px, py);
}

void AppendNuisanceTilt(TModes& modes, const TByteMask& sizeOf, const TIntArray& px, const TIntArray& py)
{
    const int32_t h = sizeOf.Height(), w = sizeOf.Width();
    const double rMax = PupilRadius(w, h, px, py);
    for (const int32_t m : {-1, 1})
        AppendMode(modes, 1, m, w, h, rMax, px, py);
}

namespace
{

// The search's place among its passes and modes.
void ReportStep(const TAdvancedOptions& options, int32_t pass, size_t mode, size_t modes)
{
    const double passes = std::max(options.MaxPasses, 1);
    platform::CheckProgress(options.Report, "DM search",
                            std::min(1.0, ((pass - 1) + double(mode) / double(std::max<size_t>(modes, 1))) / passes));
}

// The modes of one azimuthal term (the same m, cosine or sine), each group in basis order and the
// groups in the order of their first mode. On a round pupil the images couple the modes of one
// term (tilt with coma, astigmatism with its secondary, spherical with defocus and its
// secondary: their slopes overlap), modes of different terms hardly at all.
std::vector<std::vector<size_t>> CoupledGroups(const TModes& modes)
{
    std::vector<std::vector<size_t>> groups;
    for (size_t k = 0; k < modes.size(); ++k)
    {
        const auto same = std::find_if(groups.begin(), groups.end(),
                                       [&](const std::vector<size_t>& g) { return modes[g[0]].M == modes[k].M; });
        if (same == groups.end())
            groups.push_back({k});
        else
            same->push_back(k);
    }
    return groups;
}

// Solves the symmetric system a s = b in place of b by Cholesky; false when a is not positive
// definite (the quadratic has no minimum).
bool SolvePositiveDefinite(std::vector<double>& a, std::vector<double>& b, size_t d)
{
    for (size_t j = 0; j < d; ++j)
    {
        double diagonal = a[j * d + j];
        for (size_t k = 0; k < j; ++k)
            diagonal -= a[j * d + k] * a[j * d + k];
        if (!(diagonal > 0))
            return false;
        a[j * d + j] = std::sqrt(diagonal);
        for (size_t i = j + 1; i < d; ++i)
        {
            double v = a[i * d + j];
            for (size_t k = 0; k < j; ++k)
                v -= a[i * d + k] * a[j * d + k];
            a[i * d + j] = v / a[j * d + j];
        }
    }
    for (size_t i = 0; i < d; ++i)
    {
        for (size_t k = 0; k < i; ++k)
            b[i] -= a[i * d + k] * b[k];
        b[i] /= a[i * d + i];
    }
    for (size_t i = d; i-- > 0;)
    {
        for (size_t k = i + 1; k < d; ++k)
            b[i] -= a[k * d + i] * b[k];
        b[i] /= a[i * d + i];
    }
    return true;
}

// One step of the coupled modes `group` together at step h from the objective f0: the trials at
// -h and +h of each mode and at +h of each two together give the gradient and the curvatures of a
// quadratic, whose minimum (when it has one; scaled to at most two steps along every mode) is a
// last trial. Single-mode parabolas zig-zag along the valley of two coupled modes and stop on its
// side at their smallest step, short of the images' best. Returns whether a trial was accepted;
// `moved` is then the largest step of that trial; `estimate` gets the curvatures.
bool JointStep(TModeSearch& search, const TModes& modes, const std::vector<size_t>& group, double h, double f0,
               double minStep, double& moved, std::vector<double>& estimate)
{
    const size_t d = group.size();
    std::vector<const TMode*> members(d);
    for (size_t i = 0; i < d; ++i)
        members[i] = &modes[group[i]];
    std::vector<double> x(d, 0.0), plus(d), gradient(d), curvature(d * d);
    search.Begin();
    for (size_t i = 0; i < d; ++i)
    {
        x[i] = -h;
        const double minus = search.TryJoint(members, x);
        x[i] = +h;
        plus[i] = search.TryJoint(members, x);
        x[i] = 0;
        gradient[i] = -(plus[i] - minus) / (2 * h);
        curvature[i * d + i] = (plus[i] + minus - 2 * f0) / (h * h);
    }
    for (size_t i = 0; i < d; ++i)
        for (size_t j = i + 1; j < d; ++j)
        {
            x[i] = x[j] = h;
            const double both = search.TryJoint(members, x);
            x[i] = x[j] = 0;
            curvature[i * d + j] = curvature[j * d + i] = (both - plus[i] - plus[j] + f0) / (h * h);
        }
    estimate = curvature;
    if (SolvePositiveDefinite(curvature, gradient, d))
    {
        double largest = 0;
        for (const double v : gradient)
            largest = std::max(largest, std::abs(v));
        if (largest > 2 * h)
            for (double& v : gradient)
                v *= 2 * h / largest;
        const std::vector<double>& best = search.BestSteps();
        double away = 0;
        for (size_t i = 0; i < d; ++i)
            away = std::max(away, std::abs(gradient[i] - (best.empty() ? 0.0 : best[i])));
        if (std::min(largest, 2 * h) >= 0.25 * minStep && away > 0.25 * h)
            search.TryJoint(members, gradient);
    }
    if (!search.Accept())
        return false;
    moved = 0;
    for (const double v : search.BestSteps())
        moved = std::max(moved, std::abs(v));
    return true;
}

// The eigenvalues and eigenvectors (rows of `vectors`) of the symmetric d x d matrix a, by cyclic
// Jacobi rotations.
void SymmetricEigen(std::vector<double> a, size_t d, std::vector<double>& values, std::vector<double>& vectors)
{
    vectors.assign(d * d, 0.0);
    for (size_t i = 0; i < d; ++i)
        vectors[i * d + i] = 1;
    for (int32_t sweep = 0; sweep < 50; ++sweep)
    {
        double off = 0;
        for (size_t i = 0; i < d; ++i)
            for (size_t j = i + 1; j < d; ++j)
                off += a[i * d + j] * a[i * d + j];
        if (!(off > 1e-30))
            break;
        for (size_t p = 0; p < d; ++p)
            for (size_t q = p + 1; q < d; ++q)
            {
                if (a[p * d + q] == 0)
                    continue;
                const double theta = (a[q * d + q] - a[p * d + p]) / (2 * a[p * d + q]);
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), sn = t * c;
                for (size_t k = 0; k < d; ++k)
                {
                    const double akp = a[k * d + p], akq = a[k * d + q];
                    a[k * d + p] = c * akp - sn * akq;
                    a[k * d + q] = sn * akp + c * akq;
                }
                for (size_t k = 0; k < d; ++k)
                {
                    const double apk = a[p * d + k], aqk = a[q * d + k];
                    a[p * d + k] = c * apk - sn * aqk;
                    a[q * d + k] = sn * apk + c * aqk;
                }
                for (size_t k = 0; k < d; ++k)
                {
                    const double vpk = vectors[p * d + k], vqk = vectors[q * d + k];
                    vectors[p * d + k] = c * vpk - sn * vqk;
                    vectors[q * d + k] = sn * vpk + c * vqk;
                }
            }
    }
    values.resize(d);
    for (size_t i = 0; i < d; ++i)
        values[i] = a[i * d + i];
}

// The curvatures of the objective about `map` along the modes of a group and their pairs, from
// trials at +-h and at +h of two together.
std::vector<double> GroupCurvature(const TDoubleImage& map, double f0, const TModes& modes,
                                   const std::vector<size_t>& group, double h, const TIntArray& px, const TIntArray& py,
                                   const TSearchObjectiveFunction& objective, int32_t& evaluations)
{
    const size_t d = group.size();
    std::vector<double> plus(d), curvature(d * d);
    TDoubleImage trial = map.Clone();
    const auto at = [&](size_t i, double x, size_t j, double y)
    {
        SetTrialMap(trial, map, modes[group[i]].Map, x, px, py);
        if (y != 0)
            AddScaledMode(trial, modes[group[j]].Map, y, px, py);
        ++evaluations;
        return objective(trial).F;
    };
    for (size_t i = 0; i < d; ++i)
    {
        plus[i] = at(i, h, i, 0);
        curvature[i * d + i] = (plus[i] + at(i, -h, i, 0) - 2 * f0) / (h * h);
    }
    for (size_t i = 0; i < d; ++i)
        for (size_t j = i + 1; j < d; ++j)
            curvature[i * d + j] = curvature[j * d + i] = (at(i, h, j, h) - plus[i] - plus[j] + f0) / (h * h);
    return curvature;
}

} // namespace

// A search run to its end finds the model's best, which the images determine well along some
// combinations of coupled terms and hardly at all along others: there a small disagreement of
// model and images moves the terms by nanometres for a gain the images do not show. Each group's
// change from the start is split along the principal axes of the objective's curvature (the
// search's last estimate, else one made at the end), and a part is kept only when the images
// support it (PartSupported; otherwise the start's terms stay there). (A part that one plane's
// model error favoured by a fiftieth of the other's gain was taken back on a noiseless pair, and
// spherical ended 0.45 nm off where the search had brought it within 0.12 nm.) False, with `map`
// the start again, when no part is kept.
constexpr double kSupportedGain = 0.005;
constexpr double kPlaneDissent = 0.1;
constexpr double kAgreedGain = 0.002;
constexpr double kAgreedShare = 0.25;

namespace
{

// Whether taking a part back raises the objective `fEnd` enough: by kSupportedGain of it with
// neither plane's part falling by more than kPlaneDissent of the rise (a change one image rejects
// is the model's, not the optics'), or by kAgreedGain of it with each plane carrying kAgreedShare of
// the rise or more. The smaller gain does not hold for the groups of tilt and coma: a change of
// coma comes with one of the tilt the registration leaves, which the images tell apart poorly, and
// on the noiseless pair both images favoured coma 0.5 nm off the truth by 0.36 %. (Without the
// smaller gain, astigmatism on a pair of derived defocus ended 0.5 nm farther from the truth than
// the SOR result, where both images favoured the search's step towards it by 0.26 %.)
bool PartSupported(double rise, double intraRise, double extraRise, double fEnd, bool tiltGroup)
{
    if (rise >= kSupportedGain * fEnd && intraRise > -kPlaneDissent * rise && extraRise > -kPlaneDissent * rise)
        return true;
    return !tiltGroup && rise >= kAgreedGain * fEnd && intraRise >= kAgreedShare * rise &&
           extraRise >= kAgreedShare * rise;
}

} // namespace

bool KeepSupportedChanges(TDoubleImage& map, TSearchObjective& current, const TDoubleImage& start, const TModes& modes,
                          const TSearchEnd& ended, const TIntArray& px, const TIntArray& py,
                          const TSearchObjectiveFunction& objective, int32_t& evaluations)
{
    const TDoubleImage end = map.Clone();
    const TSearchObjective atEnd = current;
    const double fEnd = current.F, count = double(px.size());
    TDoubleImage trial = map.Clone();
    bool changed = false, kept = false;
    const std::vector<std::vector<size_t>> groups = CoupledGroups(modes);
    for (size_t g = 0; g < groups.size(); ++g)
    {
        const std::vector<size_t>& group = groups[g];
        const size_t d = group.size();
        std::vector<double> delta(d, 0.0);
        double largest = 0;
        for (size_t i = 0; i < d; ++i)
        {
            const TDoubleImage& mode = modes[group[i]].Map;
            for (size_t k = 0; k < px.size(); ++k)
                delta[i] += (end[py[k]][px[k]] - start[py[k]][px[k]]) * mode[py[k]][px[k]];
            delta[i] /= count;
            largest = std::max(largest, std::abs(delta[i]));
        }
        if (largest < 0.05)
            continue;
        std::vector<double> values, vectors;
        // The search's last estimate when it made one (the GPU library's search gives none).
        const bool estimated = g < ended.Curvature.size() && ended.Curvature[g].size() == d * d;
        SymmetricEigen(estimated ? ended.Curvature[g]
                                 : GroupCurvature(end, fEnd, modes, group, 1.0, px, py, objective, evaluations),
                       d, values, vectors);
        for (size_t j = 0; j < d; ++j)
        {
            double a = 0;
            for (size_t i = 0; i < d; ++i)
                a += vectors[j * d + i] * delta[i];
            if (std::abs(a) < 0.05)
                continue;
            trial = end.Clone();
            for (size_t i = 0; i < d; ++i)
                AddScaledMode(trial, modes[group[i]].Map, -a * vectors[j * d + i], px, py);
            const TSearchObjective back = objective(trial);
            ++evaluations;
            const double rise = back.F - fEnd;
            if (PartSupported(rise, back.Intra - atEnd.Intra, back.Extra - atEnd.Extra, fEnd,
                              std::abs(modes[group[0]].M) == 1))
            {
                kept = true;
                continue;
            }
            for (size_t i = 0; i < d; ++i)
                AddScaledMode(map, modes[group[i]].Map, -a * vectors[j * d + i], px, py);
            changed = true;
        }
    }
    if (!kept)
    {
        map = start.Clone();
        return false;
    }
    if (changed)
    {
        current = objective(map);
        ++evaluations;
    }
    return true;
}

void RunCpuSearch(TDoubleImage& map, TSearchObjective& current, const TModes& modes, const TIntArray& px,
                  const TIntArray& py, const TAdvancedOptions& options, const TSearchObjectiveFunction& objective,
                  int32_t& passes, int32_t& evaluations, TSearchEnd* end, const TSearchNuisanceFit& nuisance)
{
    passes = 0;
    TSearchEnd ended;
    TModeSearch search(map, current, px, py, objective, evaluations);
    if (options.Optimizer == TAdvancedOptimizer::aoAdaptiveParabolic)
    {
        const std::vector<std::vector<size_t>> groups = CoupledGroups(modes);
        std::vector<double> steps(groups.size(), options.InitialStep);
        ended.Curvature.assign(groups.size(), {});
        for (int32_t pass = 1; pass <= options.MaxPasses; ++pass)
        {
            bool improved = nuisance && nuisance(map, current);
            int32_t active = 0;
            const double fStart = current.F;
            for (size_t g = 0; g < groups.size(); ++g)
            {
                if (!(steps[g] > 0))
                    continue;
                ReportStep(options, pass, groups[g][0], modes.size());
                ++active;
                const double h = steps[g], f0 = current.F;
                bool accepted = false;
                double moved = 0;
                if (groups[g].size() > 1)
                    accepted = JointStep(search, modes, groups[g], h, f0, options.MinStep, moved, ended.Curvature[g]);
                else
                {
                    const TMode& mode = modes[groups[g][0]];
                    search.Begin();
                    const double fMinus = search.Try(mode, -h);
                    const double fPlus = search.Try(mode, +h);
                    const double c = fPlus + fMinus - 2 * f0;
                    ended.Curvature[g] = {c / (h * h)};
                    if (c > 0)
                    {
                        // The vertex of the parabola through the three values, at most two steps away.
                        const double x = std::clamp(0.5 * h * (fMinus - fPlus) / c, -2 * h, 2 * h);
                        if (std::abs(x) >= 0.25 * options.MinStep && std::abs(x - search.BestStep()) > 0.25 * h)
                            search.Try(mode, x);
                    }
                    accepted = search.Accept();
                    moved = std::abs(search.BestStep());
                }
                if (accepted)
                {
                    improved = true;
                    ++ended.Accepted;
                    steps[g] = std::min(std::max(moved, options.MinStep), 2 * options.InitialStep);
                }
                else
                    steps[g] = h > options.MinStep ? std::max(options.MinStep, h / 2) : 0;
            }
            passes = pass;
            CheckPass(fStart, current.F);
            const bool anyActive = std::any_of(steps.begin(), steps.end(), [](double s) { return s > 0; });
            if (active == 0 || (!improved && !anyActive))
            {
                ended.Converged = true;
                break;
            }
        }
        if (end)
            *end = ended;
        return;
    }

    double h = options.InitialStep;
    int32_t stall = 0;
    for (int32_t pass = 1; pass <= options.MaxPasses; ++pass)
    {
        bool improved = nuisance && nuisance(map, current);
        const double fStart = current.F;
        for (size_t k = 0; k < modes.size(); ++k)
        {
            const TMode& mode = modes[k];
            ReportStep(options, pass, k, modes.size());
            search.Begin();
            search.Try(mode, -h);
            search.Try(mode, +h);
            if (search.Accept())
            {
                improved = true;
                ++ended.Accepted;
            }
        }
        passes = pass;
        CheckPass(fStart, current.F);
        if (improved && PassGain(fStart, current.F) >= kPassGain)
            stall = 0;
        else if (h > options.MinStep)
        {
            h = std::max(options.MinStep, h / 2);
            stall = 0;
        }
        else if (++stall >= 2)
        {
            ended.Converged = true;
            break;
        }
    }
    if (end)
        *end = ended;
}

int32_t FixedStepPassesToEnd(const TAdvancedOptions& options)
{
    // An infinite first step never comes down: the count stops far beyond any pass limit.
    constexpr int32_t cap = 1 << 16;
    int32_t passes = 2;
    for (double h = options.InitialStep; h > options.MinStep && passes < cap; h = std::max(options.MinStep, h / 2))
        ++passes;
    return passes;
}

} // namespace roddier
