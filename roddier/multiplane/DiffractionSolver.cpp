/*
 * Fits the mode coefficients and any optional groups (plane centres, focus, blur, pupil amplitude,
 * coma) by running one L-BFGS loop over a flat vector. RunOrderRounds chooses the route: with a
 * joint group on, the loop calls EvalJoint, which unpacks each trial into the solver and
 * objective, otherwise it calls EvalCoefficients, which leaves the solver's coefficients alone.
 * PackJoint, UnpackJoint and the gradient in EvalJoint share one layout and one set of scale
 * factors and must change together. An objective has to exist before an evaluation, and
 * RebuildObjective needs Propagator to be set. Cancellation travels as an exception out of the
 * minimiser, so a stopped joint fit leaves the solver at its last trial point.
 */
#include "roddier/multiplane/DiffractionSolver.h"

#include "platform/classlib/Format.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>

namespace roddier
{

// The functions here read the flag without clearing it, so once set it also stops the next run
// until someone resets it.
std::atomic<bool> DiffractionStopFlag{false};

namespace
{

using framework::TDoubleImage;

struct TProfile
{
    // Guards all the fields below. An injected Clock is called while this is held, and std::mutex
    // is not recursive, so the clock must not call ProfileMark, SetProfileClock or
    // DiffractionClockMs.
    std::mutex Lock;
    bool Started = false;
    bool On = false;
    std::string Target;
    double Start = 0, Last = 0;
    std::function<double()> Clock;
};

TProfile& Profile()
{
    static TProfile* profile = new TProfile; // used until the process ends
    return *profile;
}

double SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs over the length of a, so b must be at least as long.
double Dot(const TDoubleVector& a, const TDoubleVector& b)
{
    double s = 0;
    for (size_t k = 0; k < a.size(); ++k)
        s += a[k] * b[k];
    return s;
}

double Norm(const TDoubleVector& a)
{
    return std::sqrt(Dot(a, a));
}

} // namespace

void CheckCancelled()
{
    if (DiffractionStopFlag.load())
        throw EDiffractionCancelled();
}

// The flag is tested before the report is called, so a run that is already stopped neither logs
// nor reports the step. A report that returns true means stop; an empty report is skipped.
void ReportProgress(const platform::TProgressReport& report, const std::string& text)
{
    CheckCancelled();
    ProfileMark(text);
    if (report && report(text, 0))
        throw EDiffractionCancelled();
}

void SetProfileClock(std::function<double()> clock)
{
    TProfile& p = Profile();
    const std::lock_guard<std::mutex> hold(p.Lock);
    p.Clock = std::move(clock);
}

double DiffractionClockMs()
{
    TProfile& p = Profile();
    const std::lock_guard<std::mutex> hold(p.Lock);
    return 1000 * (p.Clock ? p.Clock() : SteadySeconds());
}

// The first call fixes the start time and reads the environment variable; later changes to the
// variable have no effect. In each line the first number is seconds since that first call and the
// second is seconds since the previous mark: marks at 10.0, 10.5 and 12.0 print 0.000 +0.000,
// 0.500 +0.500 and 2.000 +1.500.
void ProfileMark(const std::string& text)
{
    TProfile& p = Profile();
    const std::lock_guard<std::mutex> hold(p.Lock);
    const double now = p.Clock ? p.Clock() : SteadySeconds();
    if (!p.Started)
    {
        p.Started = true;
        const char* v = std::getenv("RODDIER_MP_PROFILE");
        p.Target = v ? v : "";
        p.On = !p.Target.empty();
        p.Start = p.Last = now;
    }
    if (!p.On)
        return;
    const std::string line = platform::Format("%9.3f  +%8.3f  %s", {now - p.Start, now - p.Last, text});
    p.Last = now;
    // The value 1 sends lines to standard output; any other non-empty value is a file name. The
    // file is opened in append mode for each mark and closed again, so lines already written
    // survive a later crash of the process.
    if (p.Target == "1")
    {
        std::cout << line << '\n' << std::flush;
        return;
    }
    std::ofstream out(p.Target, std::ios::app | std::ios::binary);
    out << line << '\n';
}

// Minimises fn from x, and x holds the best accepted point on return. Each pass builds a direction
// from up to kMemory stored step and gradient-change pairs, then shortens the step until the value
// drops enough. Accepted values do not rise above the starting one. With maxIterations 0 the
// function is evaluated once and x stays as it was. fn must fill the gradient to the length of x.
double MinimizeLbfgs(const TEvalFunction& fn, TDoubleVector& x, int32_t maxIterations, int32_t& iterations,
                     int32_t& evaluations, std::string& stopReason, double firstStep, double relativeTolerance,
                     double stepTolerance)
{
    constexpr int32_t kMemory = 8;
    stopReason = "iteration limit";
    iterations = 0;
    evaluations = 1;
    CheckCancelled();
    const size_t n = x.size();
    TDoubleVector g(n, 0.0);
    double f = fn(x, g);
    if (n == 0)
    {
        stopReason = "no variables";
        return f;
    }
    std::vector<TDoubleVector> sMem(kMemory), yMem(kMemory);
    double rho[kMemory] = {};
    double alpha[kMemory] = {};
    int32_t stored = 0, newest = -1;
    int32_t small = 0;
    TDoubleVector q(n), d(n), xt(n), gt(n);
    for (;;)
    {
        if (iterations >= maxIterations)
            return f;
        // First loop of the two-loop recursion, newest pair to oldest; the second loop must run in
        // the opposite order and reuse the same alpha values.
        q = g;
        for (int32_t k = 0; k < stored; ++k)
        {
            // The pairs sit in a ring, and adding kMemory keeps the index from going negative:
            // newest 1 and k 3 give (1 - 3 + 8) % 8 = 6.
            const int32_t i = (newest - k + kMemory) % kMemory;
            alpha[i] = rho[i] * Dot(sMem[size_t(i)], q);
            for (size_t e = 0; e < n; ++e)
                q[e] -= alpha[i] * yMem[size_t(i)][e];
        }
        // Without history the direction is the negative gradient scaled to length firstStep: a
        // gradient norm of 4 with firstStep 20 gives gamma 5. With history the newest pair
        // supplies the curvature scale. The 1e-300 floor prevents a division by zero, and a zero
        // gradient then ends in the branch below.
        const double gamma = stored == 0 ? firstStep / std::max(Norm(g), 1e-300)
                                         : Dot(sMem[size_t(newest)], yMem[size_t(newest)]) /
                                               Dot(yMem[size_t(newest)], yMem[size_t(newest)]);
        for (double& v : q)
            v *= gamma;
        for (int32_t k = stored - 1; k >= 0; --k)
        {
            const int32_t i = (newest - k + kMemory) % kMemory;
            const double beta = rho[i] * Dot(yMem[size_t(i)], q);
            for (size_t e = 0; e < n; ++e)
                q[e] += sMem[size_t(i)][e] * (alpha[i] - beta);
        }
        for (size_t e = 0; e < n; ++e)
            d[e] = -q[e];
        double gd = Dot(g, d);
        // The recursion gave no downhill direction; the negated test also catches NaN. The history
        // is dropped and steepest descent of length firstStep is tried, and a slope of exactly
        // zero after that means the gradient has vanished.
        if (!(gd < 0))
        {
            stored = 0;
            newest = -1;
            const double scale = firstStep / std::max(Norm(g), 1e-300);
            for (size_t e = 0; e < n; ++e)
                d[e] = -g[e] * scale;
            gd = Dot(g, d);
            if (gd == 0)
            {
                stopReason = "zero gradient";
                return f;
            }
        }
        double t = 1, ft = 0;
        bool accepted = false;
        for (int32_t trial = 0; trial < 31; ++trial)
        {
            for (size_t e = 0; e < n; ++e)
                xt[e] = x[e] + t * d[e];
            CheckCancelled();
            ft = fn(xt, gt);
            ++evaluations;
            // Sufficient decrease: with t = 1 and gd = -5 the value must fall by at least 0.0005.
            // The gradient at the accepted point is already in gt, so no further evaluation is
            // needed.
            if (!std::isnan(ft) && ft <= f + 1e-4 * t * gd)
            {
                accepted = true;
                break;
            }
            if (!std::isfinite(ft))
                t *= 0.1;
            else
            {
                // Minimum of the parabola through f, the slope gd and ft, held between 0.1 and 0.5
                // of the current step so that the search neither stalls nor collapses. With f = 1,
                // gd = -1, t = 1 and ft = 2 it gives 1 / (2 * 2) = 0.25. A value that is not
                // finite gives no parabola, hence the plain factor 0.1 above.
                const double tq = -gd * t * t / (2 * (ft - f - gd * t));
                t = std::clamp(std::isfinite(tq) ? tq : 0.1 * t, 0.1 * t, 0.5 * t);
            }
        }
        // x, g and f still describe the last accepted point, although fn was last called at a
        // rejected one. A callback that keeps state must therefore be set back to x by its caller.
        if (!accepted)
        {
            stopReason = "line search failed (minimum within rounding)";
            return f;
        }
        ++iterations;
        TDoubleVector s(n), y(n);
        double maxStep = 0;
        for (size_t e = 0; e < n; ++e)
        {
            s[e] = t * d[e];
            y[e] = gt[e] - g[e];
            maxStep = std::max(maxStep, std::abs(s[e]));
        }
        const double sy = Dot(s, y);
        // A pair is kept only if its curvature is clearly positive. That keeps rho positive and
        // the implied inverse Hessian positive definite, which makes the next direction point
        // downhill. A skipped pair leaves the history as it was.
        if (sy > 1e-12 * std::sqrt(Dot(s, s) * Dot(y, y)))
        {
            newest = (newest + 1) % kMemory;
            sMem[size_t(newest)] = std::move(s);
            yMem[size_t(newest)] = std::move(y);
            rho[newest] = 1 / sy;
            stored = std::min(stored + 1, kMemory);
        }
        // Three small decreases in succession are needed, so one short step does not end the fit;
        // a larger decrease resets the count.
        if (f - ft <= relativeTolerance * std::max(std::abs(f), 1e-300))
            ++small;
        else
            small = 0;
        x = xt;
        g = gt;
        f = ft;
        if (small >= 3)
        {
            stopReason = "converged (relative decrease)";
            return f;
        }
        if (maxStep < stepTolerance)
        {
            stopReason = "converged (step)";
            return f;
        }
    }
}

// Lists n from 2 up, with m from -n to n in steps of 2, so n 0 and 1 are left out. Order 4 gives 3
// + 4 + 5 = 12 modes. The last entry has n equal to the order, which RunOrderRounds uses to
// recognise the current order.
int32_t BuildModeList(int32_t order, TMpIntArray& modeN, TMpIntArray& modeM)
{
    modeN.clear();
    modeM.clear();
    for (int32_t n = 2; n <= order; ++n)
        for (int32_t m = -n; m <= n; m += 2)
        {
            modeN.push_back(n);
            modeM.push_back(m);
        }
    return int32_t(modeN.size());
}

// ---------------------------------------------------------------------------------------------

TSolver::~TSolver()
{
    // The objective was constructed on *Propagator, so it goes first.
    Objective.reset();
    Propagator.reset();
}

int32_t TSolver::FocusCount() const
{
    if (!FitFocus)
        return 0;
    // A plane whose sigma is not positive keeps its offset fixed and takes no slot in the joint
    // vector.
    int32_t count = 0;
    for (double s : FocusSigmas)
        count += s > 0 ? 1 : 0;
    return count;
}

bool TSolver::AnyJointGroup() const
{
    return FitCentres || FocusCount() > 0 || FitBlur || FitAmplitude || FitComa;
}

// Sends the groups that are on to the objective. It must run after each change of these parameters
// and after a new objective is made, which starts without them.
void TSolver::ApplyGroups()
{
    if (FitFocus)
        Objective->SetFocusOffsets(FocusOffsets);
    if (FitBlur)
    {
        TDoubleVector blur = BlurParameters;
        // Blur has three values per plane, so k / 3 is the plane: k = 4 belongs to plane 1. Held
        // planes are zeroed in the copy, and BlurParameters itself stays unchanged here.
        for (size_t k = 0; k < blur.size(); ++k)
            if (Held(k / 3))
                blur[k] = 0;
        Objective->SetBlurParameters(blur);
    }
    if (FitAmplitude)
        Objective->SetAmplitudeModes(AmplitudeN, AmplitudeM, AmplitudeCoefficients);
    if (FitComa)
        Objective->SetComaTerms(ComaSlopes);
}

void TSolver::RebuildObjective(int32_t order)
{
    TMpIntArray n, m;
    BuildModeList(order, n, m);
    TDoubleVector c(n.size(), 0.0);
    // Coefficients are carried over by their (n, m) pair, not by position, so raising the order
    // keeps the fitted values and starts new modes at 0, while lowering it drops the modes that no
    // longer exist.
    for (size_t k = 0; k < n.size(); ++k)
        for (size_t j = 0; j < ModeN.size() && j < Coefficients.size(); ++j)
            if (ModeN[j] == n[k] && ModeM[j] == m[k])
                c[k] = Coefficients[j];
    Objective.reset();
    Objective = std::make_unique<TMultiPlaneObjective>(*Propagator, Pupil, Planes, n, m, Settings);
    ModeN = std::move(n);
    ModeM = std::move(m);
    Coefficients = std::move(c);
    ApplyGroups();
}

// Quadratic penalties that hold the extra groups near zero: a focus offset of twice its sigma adds
// 4, an amplitude coefficient of 0.5 adds 1. The derivatives are written out by hand in EvalJoint,
// so a change here needs the matching change there.
double TSolver::PriorPenalty() const
{
    double p = 0;
    if (FitFocus)
        for (size_t k = 0; k < FocusSigmas.size() && k < FocusOffsets.size(); ++k)
            if (FocusSigmas[k] > 0)
                p += (FocusOffsets[k] / FocusSigmas[k]) * (FocusOffsets[k] / FocusSigmas[k]);
    if (FitAmplitude)
        for (double a : AmplitudeCoefficients)
            p += (2 * a) * (2 * a);
    if (FitComa)
        for (double c : ComaSlopes)
            p += (c * ComaScale / 100) * (c * ComaScale / 100);
    return p;
}

// Leaves out PriorPenalty, which is 0 when no joint group is on, so the values remain comparable
// with ValueWithPenalty.
double TSolver::EvalCoefficients(const TDoubleVector& x, TDoubleVector& gradient)
{
    ++Evaluations;
    TDoubleVector centres;
    TPlaneFitArray fits;
    return Objective->ValueAndGradient(x, gradient, centres, fits);
}

double TSolver::ValueWithPenalty()
{
    ++Evaluations;
    TPlaneFitArray fits;
    return Objective->Value(Coefficients, fits) + PriorPenalty();
}

void TSolver::SetPlaneCentres(const TDoubleVector& centres)
{
    for (int32_t i = 0; i < Propagator->PlaneCount() && size_t(2 * i + 1) < centres.size(); ++i)
    {
        TPlaneGeometry g = Propagator->PlaneGeometry(i);
        g.CentreX = centres[size_t(2 * i)];
        g.CentreY = centres[size_t(2 * i + 1)];
        Propagator->SetPlaneGeometry(i, g);
    }
}

TDoubleVector TSolver::GetPlaneCentres() const
{
    TDoubleVector c;
    for (int32_t i = 0; i < Propagator->PlaneCount(); ++i)
    {
        c.push_back(Propagator->PlaneGeometry(i).CentreX);
        c.push_back(Propagator->PlaneGeometry(i).CentreY);
    }
    return c;
}

// Flattens the fit in the order modes, centres, focus, blur, amplitude, coma, each group
// multiplied by a scale that brings its steps to a similar size for the minimiser. Twelve modes,
// three planes with centres and blur, two free focus offsets and coma make 12 + 6 + 2 + 9 + 2 = 31
// entries.
TDoubleVector TSolver::PackJoint() const
{
    TDoubleVector x = Coefficients;
    const int32_t planes = Propagator->PlaneCount();
    if (FitCentres)
    {
        const TDoubleVector c = GetPlaneCentres();
        for (int32_t i = 0; i < planes; ++i)
        {
            const double s = size_t(i) < CentreScales.size() ? CentreScales[size_t(i)] : 1.0;
            x.push_back(c[size_t(2 * i)] * s);
            x.push_back(c[size_t(2 * i + 1)] * s);
        }
    }
    if (FitFocus)
        for (size_t k = 0; k < FocusSigmas.size(); ++k)
            if (FocusSigmas[k] > 0)
                x.push_back(FocusOffsets[k]);
    // Held planes still take their three slots, with 0, so the layout does not depend on which
    // planes are held.
    if (FitBlur)
        for (size_t k = 0; k < BlurParameters.size(); ++k)
            x.push_back(Held(k / 3) ? 0.0 : BlurParameters[k] * 10);
    if (FitAmplitude)
        for (double a : AmplitudeCoefficients)
            x.push_back(a * 100);
    if (FitComa)
        for (double c : ComaSlopes)
            x.push_back(c * ComaScale);
    return x;
}

// Inverse of PackJoint; x must have exactly its length, since nothing is checked here. EvalJoint
// makes that check before calling.
void TSolver::UnpackJoint(const TDoubleVector& x)
{
    size_t at = 0;
    Coefficients.assign(x.begin(), x.begin() + std::ptrdiff_t(ModeN.size()));
    at = ModeN.size();
    const int32_t planes = Propagator->PlaneCount();
    if (FitCentres)
    {
        TDoubleVector c(size_t(2 * planes));
        for (int32_t i = 0; i < planes; ++i)
        {
            const double s = size_t(i) < CentreScales.size() ? CentreScales[size_t(i)] : 1.0;
            c[size_t(2 * i)] = x[at++] / s;
            c[size_t(2 * i + 1)] = x[at++] / s;
        }
        SetPlaneCentres(c);
    }
    if (FitFocus)
        for (size_t k = 0; k < FocusSigmas.size(); ++k)
            if (FocusSigmas[k] > 0)
                FocusOffsets[k] = x[at++];
    if (FitBlur)
        for (size_t k = 0; k < BlurParameters.size(); ++k, ++at)
            BlurParameters[k] = Held(k / 3) ? 0.0 : x[at] / 10;
    if (FitAmplitude)
        for (double& a : AmplitudeCoefficients)
            a = x[at++] / 100;
    if (FitComa)
        for (double& c : ComaSlopes)
            c = x[at++] / ComaScale;
    ApplyGroups();
}

double TSolver::EvalJoint(const TDoubleVector& x, TDoubleVector& gradient)
{
    ++Evaluations;
    if (x.size() != PackJoint().size())
        throw platform::Exception("Solver: the joint vector has the wrong length");
    UnpackJoint(x);
    TDoubleVector g, centres;
    TPlaneFitArray fits;
    const double value = Objective->ValueAndGradient(Coefficients, g, centres, fits) + PriorPenalty();
    // By the chain rule, a parameter packed as p * s has its gradient divided by s. For amplitude,
    // the penalty (2a)^2 has the derivative 8a, and both parts are divided by the packing factor
    // 100.
    gradient = g;
    const int32_t planes = Propagator->PlaneCount();
    if (FitCentres)
        for (int32_t i = 0; i < planes; ++i)
        {
            const double s = size_t(i) < CentreScales.size() ? CentreScales[size_t(i)] : 1.0;
            gradient.push_back(centres[size_t(2 * i)] / s);
            gradient.push_back(centres[size_t(2 * i + 1)] / s);
        }
    if (FitFocus)
        for (size_t k = 0; k < FocusSigmas.size(); ++k)
            if (FocusSigmas[k] > 0)
                gradient.push_back(Objective->FocusGradients()[k] +
                                   2 * FocusOffsets[k] / (FocusSigmas[k] * FocusSigmas[k]));
    if (FitBlur)
        for (size_t k = 0; k < BlurParameters.size(); ++k)
            gradient.push_back(Held(k / 3) ? 0.0 : Objective->BlurGradients()[k] / 10);
    if (FitAmplitude)
        for (size_t k = 0; k < AmplitudeCoefficients.size(); ++k)
            gradient.push_back((Objective->AmplitudeGradients()[k] + 8 * AmplitudeCoefficients[k]) / 100);
    if (FitComa)
        for (size_t k = 0; k < 2; ++k)
            gradient.push_back(Objective->ComaGradients()[k] / ComaScale + 2 * ComaSlopes[k] * ComaScale / 10000);
    return value;
}

double RunOrderRounds(TSolver& solver, int32_t order, int32_t maxIterations, int32_t rounds, std::string& stopReason)
{
    if (!solver.Objective || solver.Coefficients.size() != solver.ModeN.size() || solver.ModeN.empty() ||
        solver.ModeN.back() != order)
        solver.RebuildObjective(order);
    double value = 0;
    // At least one round runs. Each round starts from the previous result with an empty L-BFGS
    // history, which can free a search that had stalled.
    for (int32_t round = 1; round <= std::max(1, rounds); ++round)
    {
        int32_t iterations = 0, evaluations = 0;
        if (solver.AnyJointGroup())
        {
            TDoubleVector x = solver.PackJoint();
            value = MinimizeLbfgs([&](const TDoubleVector& v, TDoubleVector& g) { return solver.EvalJoint(v, g); }, x,
                                  maxIterations, iterations, evaluations, stopReason, 20, 1e-8, 1e-4);
            // The last evaluation may have been a rejected trial, so the accepted vector is
            // written back to the solver and objective.
            solver.UnpackJoint(x);
            ProfileMark(platform::Format("  L-BFGS joint order %d round %d: %d iterations, %d evaluations, %s",
                                         {order, round, iterations, evaluations, stopReason}));
        }
        else
        {
            value =
                MinimizeLbfgs([&](const TDoubleVector& v, TDoubleVector& g) { return solver.EvalCoefficients(v, g); },
                              solver.Coefficients, maxIterations, iterations, evaluations, stopReason, 20, 1e-8, 1e-4);
            ProfileMark(platform::Format("  L-BFGS order %d round %d: %d iterations, %d evaluations, %s",
                                         {order, round, iterations, evaluations, stopReason}));
        }
    }
    return value;
}

// Centroid of the pixels clearly above the background, in pixel indices. The level and noise come
// from a border three pixels wide, using the median and the median absolute deviation, so a few
// bright border pixels hardly matter. With level 100 and sigma 4, a pixel of 150 passes the limit
// of 120 and weighs 50. Returns false, with x and y at 0, for too few border samples or nothing
// bright.
bool BrightCentroid(const TDoubleImage& image, double& x, double& y)
{
    x = y = 0;
    const int32_t w = image.Width(), h = image.Height();
    std::vector<double> samples;
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
            if ((c < 3 || r < 3 || c >= w - 3 || r >= h - 3) && std::isfinite(image[r][c]))
                samples.push_back(image[r][c]);
    if (samples.size() <= 7)
        return false;
    const double m = MedianInPlace(samples);
    for (double& s : samples)
        s = std::abs(s - m);
    const double sigma = 1.4826 * MedianInPlace(samples);
    double sw = 0, sx = 0, sy = 0;
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
        {
            const double v = image[r][c];
            if (std::isfinite(v) && v > m + 5 * sigma)
            {
                sw += v - m;
                sx += (v - m) * c;
                sy += (v - m) * r;
            }
        }
    if (!(sw > 0))
        return false;
    x = sx / sw;
    y = sy / sw;
    return true;
}

// A plane wavelength that is not positive means that the plane uses the pupil's.
double PlaneWavelength(const TMeasurementPlane& plane, const TPupilModel& pupil)
{
    return plane.WavelengthNm > 0 ? plane.WavelengthNm : pupil.WavelengthNm;
}

// Entries beyond the shorter vector are ignored.
double VectorDistance(const TDoubleVector& a, const TDoubleVector& b)
{
    double s = 0;
    for (size_t k = 0; k < a.size() && k < b.size(); ++k)
        s += (a[k] - b[k]) * (a[k] - b[k]);
    return std::sqrt(s);
}

void AppendNote(std::string& text, const std::string& note)
{
    if (note.empty())
        return;
    text = text.empty() ? note : text + "; " + note;
}

} // namespace roddier
