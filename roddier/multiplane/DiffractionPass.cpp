/*
 * Fits one wavefront, as Zernike coefficients in nm, to several defocused star images and fills an
 * output map, per-plane figures and report texts. ReconstructPass runs RunPass under
 * ResetOnFailure. RunPass plans the grid, prepares the planes and the propagator, sets up the
 * parameter groups, finds a start, raises the radial order in rounds and then derives the
 * diagnostics. TPassState carries the solver and the earlier results between these stages, so
 * their order matters. With an unknown focus offset, Z(2,0) stands for a common shift of the
 * planes: it is set to 0 for reporting and put back whenever model images are compared with the
 * data. The pair-start hook is process-wide and guarded by a mutex.
 */
#include "roddier/multiplane/DiffractionPass.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "roddier/multiplane/DiffractionBlur.h"
#include "roddier/multiplane/DiffractionChecks.h"
#include "roddier/multiplane/DiffractionDumps.h"
#include "roddier/multiplane/DiffractionPositions.h"
#include "roddier/multiplane/DiffractionSolver.h"
#include "roddier/shared/RoddierZernike.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>

namespace roddier
{
namespace
{

using framework::TDoubleImage;
using platform::Format;
using platform::FormatFloat;

// Marks a figure that was not fitted or is not known; later stages test for it with std::isfinite,
// so 0 cannot take its place.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char* kPrefix = "Multi-plane reconstruction: ";

// Guards pairStart. It is held just long enough to store, test or copy the hook, not while the
// hook runs.
std::mutex pairStartLock;
TPairStartHook pairStart;

// An unset variable and one set to nothing both give an empty string, and the callers then write
// no dump.
std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Position of mode (wn, wm) in the parallel lists n and m, or -1 when it is absent. Test the sign
// before a cast to size_t, because -1 would become a huge index.
int32_t ModeIndex(const TMpIntArray& n, const TMpIntArray& m, int32_t wn, int32_t wm)
{
    for (size_t k = 0; k < n.size() && k < m.size(); ++k)
        if (n[k] == wn && m[k] == wm)
            return int32_t(k);
    return -1;
}

// Root of the summed squares of the Z(2,-2) and Z(2,2) coefficients, so the size does not depend
// on the axis: 30 nm and 40 nm give 50 nm. Lists of unequal length are read up to the shortest.
double AstigmatismOf(const TMpIntArray& n, const TMpIntArray& m, const TDoubleVector& c)
{
    double s = 0;
    for (size_t k = 0; k < n.size() && k < m.size() && k < c.size(); ++k)
        if (n[k] == 2 && std::abs(m[k]) == 2)
            s += c[k] * c[k];
    return std::sqrt(s);
}

// The state of one pass beyond the solver: what later stages read of earlier ones.
struct TPassState
{
    // This reference and the next two point at the caller's objects, which must outlive the state;
    // writes to Diag go straight into the caller's diagnostics.
    const TMeasurementPlaneArray& Planes;
    const TDiffractionOptions& Options;
    TDiffractionDiagnostics& Diag;
    // Indices of the enabled planes in Planes, ascending. Position k here matches position k in
    // Geometries, in the solver's per-plane arrays and in the fit results, so go through InUse[k]
    // to reach the measurement itself.
    TMpIntArray InUse;
    TPlaneGeometryArray Geometries;
    TPropagationPlan Plan;
    int32_t MaxOrder = 2;
    // At most 4, and lower when MaxOrder is lower, except that a given wavefront raises it to
    // MaxOrder.
    int32_t StartOrder = 2;
    double FocusK = 0; // Z(2,0) nm per mm
    // True when corrections are requested and at least one plane in use has a positive sigma; the
    // request alone does not set it.
    bool Corrections = false;
    // Copy of the blur start values, so that each start of the multi-start begins from the same
    // blur.
    TDoubleVector InitialBlur;
    TSolver Solver;

    TPassState(const TMeasurementPlaneArray& planes, const TDiffractionOptions& options, TDiffractionDiagnostics& diag)
        : Planes(planes), Options(options), Diag(diag)
    {
    }
    bool UnknownOffset() const { return Options.PositionMode == TDiffractionPositionMode::dpoUnknownFocusOffset; }
    // Z(2,0) of the solver set to the common offset (under an unknown focus offset) or to 0.
    void SetFocusTerm(bool restore)
    {
        // With calibrated positions Z(2,0) is a measured part of the wavefront and must stay as
        // fitted.
        if (!UnknownOffset())
            return;
        const int32_t k = ModeIndex(Solver.ModeN, Solver.ModeM, 2, 0);
        // The offset in mm times FocusK gives nm: 0.5 mm at 360 nm per mm puts back 180 nm. Before
        // the offset is known it is NaN, and a restore then writes 0 instead of spreading NaN into
        // the fit.
        if (k >= 0 && size_t(k) < Solver.Coefficients.size())
            Solver.Coefficients[size_t(k)] =
                restore && std::isfinite(Diag.FocusOffsetMm) ? Diag.FocusOffsetMm * FocusK : 0.0;
    }
};

// Returns the fitted extra groups to their start values. Without this a later start would inherit
// blur, amplitude or coma from the one before, and their J values could not be compared fairly.
void ResetGroups(TPassState& s)
{
    TSolver& sv = s.Solver;
    if (sv.FitBlur)
        sv.BlurParameters = s.InitialBlur;
    if (sv.FitAmplitude)
        std::fill(sv.AmplitudeCoefficients.begin(), sv.AmplitudeCoefficients.end(), 0.0);
    if (sv.FitComa)
        sv.ComaSlopes = {0, 0};
}

// Replaces the mode list and the coefficients together. A short c is padded with zeros and a long
// one cut, which keeps one coefficient per mode; the objective is rebuilt last, when both are in
// place.
void TakeStart(TSolver& sv, const TMpIntArray& n, const TMpIntArray& m, const TDoubleVector& c, int32_t order)
{
    sv.ModeN = n;
    sv.ModeM = m;
    sv.Coefficients = c;
    sv.Coefficients.resize(n.size(), 0.0);
    sv.RebuildObjective(order);
}

// Makes a short low-order fit from a flat wavefront and from plus and minus an eighth of the
// wavelength in four single modes, then keeps the start with the lowest J. At 640 nm the amplitude
// is 80 nm, and with all four modes in the list there are 1 + 4 * 2 = 9 starts. This lowers the
// risk of ending in a poor local minimum.
void MultiStart(TPassState& s)
{
    TSolver& sv = s.Solver;
    TDiffractionDiagnostics& d = s.Diag;
    const double wavelength = sv.Pupil.WavelengthNm;
    const double a = wavelength / 8;
    TMpIntArray n, m;
    BuildModeList(s.StartOrder, n, m);
    std::vector<TStart> starts;
    starts.push_back({"zero", TDoubleVector(n.size(), 0.0), {}, 0});
    const std::string amp = FormatFloat("0", a);
    for (const auto& [wn, wm] : {std::pair{2, 0}, std::pair{2, 2}, std::pair{2, -2}, std::pair{4, 0}})
    {
        const int32_t k = ModeIndex(n, m, wn, wm);
        // A low start order may not contain the mode, for example Z(4,0) at order 2; its two
        // starts are then left out.
        if (k < 0)
            continue;
        for (const double sign : {1.0, -1.0})
        {
            TStart st;
            st.Name = Format("%s%s nm Z(%d,%d)", {sign > 0 ? "+" : "-", amp, wn, wm});
            st.Coefficients.assign(n.size(), 0.0);
            st.Coefficients[size_t(k)] = sign * a;
            starts.push_back(std::move(st));
        }
    }
    const int32_t count = int32_t(starts.size());
    size_t best = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        TStart& st = starts[size_t(i)];
        ReportProgress(s.Options.Report, Format("multi-start %d / %d: %s", {i + 1, count, st.Name}));
        // The groups are reset before TakeStart, so the objective is rebuilt with their start
        // values already in the solver.
        ResetGroups(s);
        TakeStart(sv, n, m, st.Coefficients, s.StartOrder);
        // The previous start may have moved the plane centres, so they go back to the initial
        // geometry before this one is judged.
        for (int32_t p = 0; p < sv.Propagator->PlaneCount(); ++p)
            sv.Propagator->SetPlaneGeometry(p, sv.InitialGeometries[size_t(p)]);
        // StartJ is therefore the value of the flat wavefront before any optimisation, not that of
        // the start chosen in the end.
        if (i == 0)
            d.StartJ = sv.ValueWithPenalty();
        std::string stop;
        // The 25 takes the place of the larger budget that RunPass passes for its own rounds.
        st.J = RunOrderRounds(sv, s.StartOrder, 25, 1, stop);
        // The next start overwrites the solver, so the fitted wavefront and centres are saved with
        // the start, replacing its initial coefficients.
        st.Coefficients = sv.Coefficients;
        st.Centres = sv.GetPlaneCentres();
        // Start 0 has received its J by the time it is compared with itself. The strict comparison
        // keeps the earlier start on a tie.
        if (st.J < starts[best].J)
            best = size_t(i);
    }
    const TStart& b = starts[best];
    d.StartText = Format("low-order multi-start (%d starts, order %d, amplitude %s nm), best: %s",
                         {count, s.StartOrder, amp, b.Name});
    std::string entries;
    for (const TStart& st : starts)
    {
        const double dist = VectorDistance(st.Coefficients, b.Coefficients);
        AppendNote(entries,
                   Format("%s: J %s, |dW| %s nm", {st.Name, FormatFloat("0.000E+00", st.J), FormatFloat("0.0", dist)}));
        // Two starts that fit almost equally well but disagree on the wavefront show that the data
        // hardly tell them apart. With a best J of 2.00 at 640 nm, a start with J up to 2.02 and a
        // distance above 16 nm is reported.
        if (&st != &b && st.J <= 1.01 * b.J && dist > wavelength / 40)
            AppendNote(d.Warnings, Format("weak identifiability: start \"%s\" reaches J within 1 %% of the best with a "
                                          "wavefront %s nm RMS different",
                                          {st.Name, FormatFloat("0.0", dist)}));
    }
    d.MultiStartText = entries;
    // The solver still holds the last start tried, so the wavefront of the best one is loaded
    // again, and its centres follow once the objective is rebuilt.
    TakeStart(sv, n, m, b.Coefficients, s.StartOrder);
    sv.SetPlaneCentres(b.Centres);
}

// Picks the start by option. A given wavefront is used directly; the pair start comes from the
// hook and, if it fails, ends the pass under dinSORPair but falls back to the multi-start under
// dinAuto. Other settings go straight to the multi-start.
void ObtainStart(TPassState& s)
{
    TSolver& sv = s.Solver;
    TDiffractionDiagnostics& d = s.Diag;
    const TDiffractionOptions& o = s.Options;
    TMpIntArray n, m;
    BuildModeList(s.StartOrder, n, m);
    bool have = false;
    TDoubleVector start;
    if (o.Start == TDiffractionInitialization::dinGiven)
    {
        // Starting at the full order keeps the higher given terms and makes the order loop in
        // RunPass go directly to the final rounds. The mode list must be built again, because the
        // one above has the lower order.
        s.StartOrder = s.MaxOrder;
        BuildModeList(s.StartOrder, n, m);
        start.assign(n.size(), 0.0);
        // Missing given terms stay 0 and surplus ones are ignored.
        for (size_t k = 0; k < start.size() && k < o.GivenStart.size(); ++k)
            start[k] = o.GivenStart[k];
        d.StartText = "given wavefront";
        have = true;
    }
    else if (o.Start == TDiffractionInitialization::dinAuto || o.Start == TDiffractionInitialization::dinSORPair)
    {
        ReportProgress(s.Options.Report, "SOR start from an INTRA/EXTRA pair ...");
        std::string text;
        have = PairStartFromHook(s.Planes, s.InUse, sv.Pupil, s.StartOrder, n, m, start, text);
        // If the automatic choice falls back, MultiStart replaces this text with its own.
        d.StartText = text;
        // Kept as the preferred reference for the later check of the disc elongation.
        if (have)
            d.StartAstigmatismNm = AstigmatismOf(n, m, start);
        else if (o.Start == TDiffractionInitialization::dinSORPair)
            throw platform::Exception(kPrefix + text);
    }
    if (!have)
    {
        // MultiStart loads the solver and writes StartJ and both start texts itself, so the steps
        // below must not run after it.
        MultiStart(s);
        return;
    }
    TakeStart(sv, n, m, start, s.StartOrder);
    ProfileMark("  start ready: " + d.StartText);
    // Valid only after TakeStart, which rebuilt the objective for this wavefront.
    d.StartJ = sv.ValueWithPenalty();
    ProfileMark("  objective created, first value");
    const std::string dump = Env("RODDIER_MP_DUMP_START");
    if (!dump.empty())
        WritePlaneDumps(dump, sv, s.Planes, s.InUse);
    d.MultiStartText.clear();
}

// Refits the mode coefficients with one plane at a time left out and reports how well that fit
// predicts the omitted image, and how far the wavefront moved. A large change points to a plane
// that dominates the result. The joint solution is put back at the end.
void LeaveOneOut(TPassState& s)
{
    TSolver& sv = s.Solver;
    TDiffractionDiagnostics& d = s.Diag;
    // The fitted images contain the common focus offset, so the refits need it in Z(2,0); it is
    // cleared again on the last line.
    s.SetFocusTerm(true);
    const TDoubleVector joint = sv.Coefficients;
    const TDoubleVector centres = sv.GetPlaneCentres();
    // Keeps the original planes alive while sv.Planes points at altered copies.
    const TSharedPreparedPlanes shared = sv.Planes;
    const int32_t count = int32_t(shared->size());
    std::string entries;
    try
    {
        for (int32_t i = 0; i < count; ++i)
        {
            ReportProgress(s.Options.Report, Format("leave-one-out %d / %d ...", {i + 1, count}));
            // The plane stays in the copied list with weight 0 instead of being removed, so the
            // indices do not shift and fits[i] can still be read for it.
            auto copy = std::make_shared<TPreparedPlaneArray>(*shared);
            (*copy)[size_t(i)].Weight = 0;
            sv.Planes = copy;
            // Each refit starts from the joint solution, not from the previous refit, so the
            // reported changes do not depend on the order of the planes.
            sv.Coefficients = joint;
            sv.RebuildObjective(s.MaxOrder);
            int32_t iterations = 0, evaluations = 0;
            std::string stop;
            MinimizeLbfgs([&](const TDoubleVector& x, TDoubleVector& g) { return sv.EvalCoefficients(x, g); },
                          sv.Coefficients, s.Options.MaxIterations, iterations, evaluations, stop, 5, 1e-7, 1e-4);
            TPlaneFitArray fits;
            sv.Objective->Value(sv.Coefficients, fits);
            ++sv.Evaluations;
            const double own = size_t(i) < fits.size() ? fits[size_t(i)].Reduced : kNaN;
            const TPlaneDiagnostics& pd = d.Planes[size_t(i)];
            AppendNote(entries, Format("without %s: its chi^2/nu %s (joint fit %s), wavefront change %s nm RMS",
                                       {pd.Name, FormatFloat("0.000", own), FormatFloat("0.000", pd.ReducedChi2),
                                        FormatFloat("0.00", VectorDistance(sv.Coefficients, joint))}));
        }
    }
    catch (...)
    {
        // The plane list alone is put back here; the exception then ends the pass, and
        // ResetOnFailure clears the result and the diagnostics.
        sv.Planes = shared;
        throw;
    }
    d.LeaveOneOutText = entries;
    sv.Planes = shared;
    sv.Coefficients = joint;
    // The planes and coefficients must be back before this rebuild, or the objective would still
    // belong to the last refit. The centres are set after it.
    sv.RebuildObjective(s.MaxOrder);
    sv.SetPlaneCentres(centres);
    s.SetFocusTerm(false);
}

// Evaluates the reported coefficients on a square grid and lets the annular fit remove the chosen
// terms. A negative radius leaves the result empty, as RunPass reset it, and 0 means 100 pixels.
void OutputMap(TPassState& s, TWavefrontResult& result)
{
    const TDiffractionOptions& o = s.Options;
    TDiffractionDiagnostics& d = s.Diag;
    int32_t r = o.OutputRadiusPx;
    if (r < 0)
    {
        ProfileMark("  no output map");
        return;
    }
    if (r == 0)
        r = 100;
    // Leaves two pixels free around the disc: r = 100 gives 205 pixels with centre 102, and the
    // disc spans 2 to 202.
    const int32_t size = 2 * r + 5;
    const double c = (size - 1) / 2.0;
    TByteMask mask;
    MakeAnnularMask(mask, size, size, c, c, r, r * std::max(0.0, s.Solver.Pupil.Obstruction));
    TDoubleImage map(size, size, 0.0);
    for (int32_t i = 0; i < size; ++i)
        for (int32_t j = 0; j < size; ++j)
        {
            if (!mask[i][j])
                continue;
            // Pupil coordinates with 1 at the rim: for r = 100, column 202 gives x = (202 - 102) /
            // 100 = 1.
            const double x = (j - c) / r, y = (i - c) / r;
            const double rho = std::hypot(x, y), theta = std::atan2(y, x);
            double w = 0;
            // Reads the coefficients kept in the diagnostics, in which Z(2,0) is 0 under an
            // unknown focus offset, so the map then shows no common defocus.
            for (size_t k = 0; k < d.ModeN.size() && k < d.Coefficients.size(); ++k)
                if (d.Coefficients[k] != 0)
                    w += d.Coefficients[k] * ZernikeTermValue(d.ModeN[k], d.ModeM[k], rho, theta);
            map[i][j] = w;
        }
    TWavefrontResult out;
    NewImage(out.Signal, size, size, 0.0);
    TDoubleImage modal;
    FitAnnularZernike(map, mask, s.MaxOrder, o.RemoveTilt, o.RemoveDefocus, o.RemoveComa, o.RemoveAstigmatism,
                      o.RemoveSpherical, out.Coefficients, modal, out.FilteredMap, out.ModalRms, out.ModalPv,
                      out.FilteredRms, out.FilteredPv);
    // The map and mask are moved only now because the fit above still reads them.
    out.Wavefront = std::move(map);
    out.Mask = std::move(mask);
    // Acts on the map result alone; the coefficients in the diagnostics are not halved.
    if (o.Autocollimation)
        HalveWavefrontResult(out);
    result = std::move(out);
    ProfileMark("  output map");
}

// Describes the position model and may also add a warning to the diagnostics. With free = 3 and
// fixed = 1 it reads "3 of 4 planes, 1 fixed".
std::string PositionText(TPassState& s, int32_t free, int32_t fixed)
{
    const TDiffractionOptions& o = s.Options;
    std::string t = s.UnknownOffset() ? "unknown focus offset: common offset of all positions fitted (Z(2,0) of the "
                                        "wavefront reinterpreted, defocus not measured)"
                                      : "calibrated positions";
    if (s.Corrections)
    {
        t += Format("; per-plane position corrections with prior sigma (%d of %d planes, %d fixed)",
                    {free, free + fixed, fixed});
        // Moving all planes by the same amount looks like defocus, so at least one fixed plane
        // must anchor the scale. An unknown offset needs no such warning, since defocus is then
        // not reported as measured.
        if (fixed == 0 && !s.UnknownOffset())
            AppendNote(s.Diag.Warnings,
                       "all plane positions are corrected: their mean shift is not separable from the defocus of the "
                       "wavefront (give sigma 0 to at least one reference plane)");
    }
    else if (o.FitPlanePositions)
        t += "; position corrections requested but no plane has a position sigma";
    if (o.Propagation == TDiffractionPropagation::dpmFresnel && (s.Corrections || s.UnknownOffset()))
        t += " (Fresnel model: position corrections to first order)";
    return t;
}

// Sets the switches, scales and start values of the solver's parameter groups. It must run before
// ObtainStart, which reads InitialGeometries and InitialBlur.
void SetUpGroups(TPassState& s)
{
    TSolver& sv = s.Solver;
    const TDiffractionOptions& o = s.Options;
    const TPupilModel& pupil = sv.Pupil;
    const size_t count = s.Geometries.size();
    sv.FitCentres = o.FitShifts;
    sv.CentreScales.assign(count, 1.0);
    for (size_t k = 0; k < count; ++k)
    {
        const TPlaneGeometry& g = s.Geometries[k];
        // Converts a centre shift of one pixel into nm of wavefront, comparable with the mode
        // coefficients: 5 um pitch, D = 200 mm and f = 2000 mm give 5000 * 200 / 8000 = 125 nm.
        sv.CentreScales[k] = std::min(g.PitchXUm, g.PitchYUm) * 1000 * pupil.DiameterMm / (4 * pupil.FocalLengthMm);
    }
    sv.InitialGeometries = s.Geometries;
    s.FocusK = FocusPriorFactor(pupil);
    sv.FocusSigmaFactor = s.FocusK;
    sv.FocusOffsets.assign(count, 0.0);
    sv.FocusSigmas.assign(count, 0.0);
    int32_t free = 0;
    if (o.FitPlanePositions)
        for (size_t k = 0; k < count; ++k)
        {
            const double sigma = s.Planes[size_t(s.InUse[k])].SigmaMm;
            // A sigma of 0 marks a reference plane: its FocusSigmas entry stays 0, which
            // PlaneDiagnostics later reads as not corrected.
            if (sigma > 0)
            {
                sv.FocusSigmas[k] = sigma * s.FocusK;
                ++free;
            }
        }
    s.Corrections = o.FitPlanePositions && free > 0;
    sv.FitFocus = s.Corrections;
    sv.FitBlur = o.FitBlur;
    sv.FitComa = o.FitComaSlope;
    sv.FitAmplitude = o.FitPupilAmplitude;
    sv.ComaSlopes = {0, 0};
    double meanZ = 0;
    for (const TPlaneGeometry& g : s.Geometries)
        meanZ += std::abs(g.ZMm);
    // Typical defocus distance that scales the coma slopes. The floor of 0.1 mm keeps it above 0
    // when the planes lie near focus, and the test on count avoids a division by zero.
    sv.ComaScale = std::max(0.1, count > 0 ? meanZ / double(count) : 0.0);
    sv.AmplitudeN.clear();
    sv.AmplitudeM.clear();
    // Steps of 2 in m give the valid Zernike pairs: order 2 yields (1,-1), (1,1), (2,-2), (2,0)
    // and (2,2). The constant term n = 0 is left out, as it would merely scale the brightness.
    for (int32_t n = 1; n <= std::clamp(o.AmplitudeOrder, 1, 8); ++n)
        for (int32_t m = -n; m <= n; m += 2)
        {
            sv.AmplitudeN.push_back(n);
            sv.AmplitudeM.push_back(m);
        }
    sv.AmplitudeCoefficients.assign(sv.AmplitudeN.size(), 0.0);
    // Three blur numbers per plane, stored from index 3 * k.
    sv.BlurParameters.assign(3 * count, 0.0);
    sv.BlurHeld.assign(count, false);
    for (size_t k = 0; k < count; ++k)
    {
        const TPlaneGeometry& g = s.Geometries[k];
        // Where the geometric disc has a radius below 10 pixels the blur is held at 0, and the
        // plane table shows NaN for it.
        if (GeometricDiscRadiusPx(pupil, g.ZMm, std::min(g.PitchXUm, g.PitchYUm)) < 10)
            sv.BlurHeld[k] = true;
        else
        {
            sv.BlurParameters[3 * k] = 0.25;
            sv.BlurParameters[3 * k + 1] = 0.25;
        }
    }
    // Must follow the loop above, so that the copy holds the final start values.
    s.InitialBlur = sv.BlurParameters;
    s.Diag.PositionsText = PositionText(s, free, int32_t(count) - free);
    // Stays NaN until RunPass derives the offset after the final rounds; with calibrated positions
    // it remains NaN.
    s.Diag.FocusOffsetMm = kNaN;
}

// Builds one entry per plane in use from the solver's final parameters and the fits of the last
// evaluation; k runs in step through all of these arrays.
void PlaneDiagnostics(TPassState& s, const TPlaneFitArray& fits)
{
    TSolver& sv = s.Solver;
    TDiffractionDiagnostics& d = s.Diag;
    d.Planes.clear();
    for (size_t k = 0; k < s.InUse.size(); ++k)
    {
        const TMeasurementPlane& p = s.Planes[size_t(s.InUse[k])];
        TPlaneDiagnostics pd;
        pd.PlaneIndex = s.InUse[k];
        pd.Name = p.Name;
        pd.ZMm = p.ZMm;
        pd.Source = p.Source;
        pd.Kind = PlaneKindOf(p);
        pd.WavelengthNm = PlaneWavelength(p, sv.Pupil);
        if (k < fits.size())
        {
            pd.ValidPixels = fits[k].PixelCount;
            pd.CriterionSum = fits[k].Sum;
            pd.ReducedChi2 = fits[k].Reduced;
            pd.Flux = fits[k].Flux;
            pd.BackgroundADU = fits[k].Background;
        }
        const TPlaneGeometry& g = sv.Propagator->PlaneGeometry(int32_t(k));
        // Shift against the initial centre, which may itself come from the bright centroid rather
        // than from the user's value.
        pd.ShiftXPx = g.CentreX - sv.InitialGeometries[k].CentreX;
        pd.ShiftYPx = g.CentreY - sv.InitialGeometries[k].CentreY;
        pd.FftGrid = s.Plan.GridSize;
        pd.SigmaMm = p.SigmaMm;
        if (sv.FitBlur && !sv.BlurHeld[k])
            BlurEllipse(sv.BlurParameters[3 * k], sv.BlurParameters[3 * k + 1], sv.BlurParameters[3 * k + 2],
                        pd.BlurMajorPx, pd.BlurMinorPx, pd.BlurAngleDeg);
        else
            pd.BlurMajorPx = pd.BlurMinorPx = pd.BlurAngleDeg = kNaN;
        // The solver keeps position offsets in nm of Z(2,0); dividing by FocusK returns mm, for
        // example 36 nm / 360 = 0.1 mm.
        pd.PositionCorrectionMm = s.Corrections && sv.FocusSigmas[k] > 0 ? sv.FocusOffsets[k] / s.FocusK : 0.0;
        if (k < s.Plan.SamplesPerPixel.size() && s.Plan.SamplesPerPixel[k] < 4)
            pd.Note = Format("%s FFT samples per pixel", {FormatFloat("0.0", s.Plan.SamplesPerPixel[k])});
        pd.DiscRadiusPx = pd.ModelDiscRadiusPx = kNaN;
        pd.PositionScale = 1;
        d.Planes.push_back(std::move(pd));
    }
}

void Texts(TPassState& s)
{
    TSolver& sv = s.Solver;
    TDiffractionDiagnostics& d = s.Diag;
    const TDiffractionOptions& o = s.Options;
    const TPupilModel& pupil = sv.Pupil;
    // INTRA lies at -|z| and EXTRA at +|z|, so their difference is -2 * slope * |z|: a slope of 5
    // nm/mm at 3 mm gives -30 nm.
    if (sv.FitComa)
        d.ComaSlopeText =
            Format("coma of a plane = common + z x slope: Z(3,-1) %s, Z(3,1) %s nm/mm (difference INTRA - "
                   "EXTRA at the mean |z| %s mm: %s / %s nm; reported wavefront = coma at z = 0)",
                   {FormatFloat("0.000", sv.ComaSlopes[0]), FormatFloat("0.000", sv.ComaSlopes[1]),
                    FormatFloat("0.000", sv.ComaScale), FormatFloat("0.0", -2 * sv.ComaSlopes[0] * sv.ComaScale),
                    FormatFloat("0.0", -2 * sv.ComaSlopes[1] * sv.ComaScale)});
    if (sv.FitAmplitude)
    {
        double sum = 0;
        std::string list;
        for (size_t k = 0; k < sv.AmplitudeCoefficients.size(); ++k)
        {
            sum += sv.AmplitudeCoefficients[k] * sv.AmplitudeCoefficients[k];
            list += Format(" (%d,%d)=%s",
                           {sv.AmplitudeN[k], sv.AmplitudeM[k], FormatFloat("0.000", sv.AmplitudeCoefficients[k])});
        }
        const double rms = std::sqrt(sum);
        // Intensity is the square of the amplitude, so a small log-amplitude error counts twice,
        // and in percent by 200: an RMS of 0.05 is about 10 %.
        d.AmplitudeFitText = Format("log-amplitude RMS %s (intensity RMS ~%s %%), coefficients:%s",
                                    {FormatFloat("0.000", rms), FormatFloat("0.0", 200 * rms), list});
    }
    bool differ = false;
    std::string waves;
    for (int32_t i : s.InUse)
    {
        const double w = PlaneWavelength(s.Planes[size_t(i)], pupil);
        // The tolerance keeps rounding in the wavelengths from being reported as a real
        // difference.
        differ = differ || std::abs(w - pupil.WavelengthNm) > 1e-6;
        waves += (waves.empty() ? "" : " / ") + FormatFloat("0.#", w);
    }
    std::string wave;
    if (differ)
    {
        wave = Format("reference wavelength %s nm, plane wavelengths %s nm (OPD in nm common to all planes, no "
                      "chromatic aberration model)",
                      {FormatFloat("0.#", pupil.WavelengthNm), waves});
        if (!o.FitPlanePositions)
            AppendNote(d.Warnings, "planes at different wavelengths: a chromatic focus shift (refractor) is not "
                                   "modelled - give the planes of the other wavelengths a Sigma z and enable the "
                                   "position corrections");
    }
    else
        wave = Format("common wavelength %s nm", {FormatFloat("0.#", pupil.WavelengthNm)});
    // The position mode is named as in the positions text (an unknown offset is no calibration).
    d.ModelText = Format(
        "piston and tilt fixed at 0; %s; %s; pupil D %s mm, obstruction %s; propagation %s; criterion %s; variance %s; "
        "shifts %s",
        {s.UnknownOffset() ? "unknown focus offset (common offset fitted)" : "calibrated positions", wave,
         FormatFloat("0.###", pupil.DiameterMm), FormatFloat("0.###", pupil.Obstruction),
         o.Propagation == TDiffractionPropagation::dpmFresnel ? "Fresnel (L = f + z)" : "focal scale (L = f, as DM)",
         CriterionName(o.Criterion), VarianceModelName(o.Variance), o.FitShifts ? "fitted per plane" : "fixed"});
    d.BackendText = sv.Propagator->BackendText();
    // Depends on the wording of the backend text: if that text stops containing "FP32", a GPU run
    // is reported as FP64.
    d.PrecisionText = sv.Propagator->HasGpu() && d.BackendText.find("FP32") != std::string::npos
                          ? "FP32 (GPU), photometry and optimiser FP64"
                          : "FP64";
}

} // namespace

// Replaces the hook for the whole process; an empty function removes it. A pair start already
// running keeps its own copy.
void SetPairStartHook(TPairStartHook hook)
{
    const std::lock_guard<std::mutex> hold(pairStartLock);
    pairStart = std::move(hook);
}

// The answer may be out of date as soon as it is returned, so PairStartFromHook tests its own copy
// instead of relying on it.
bool HasPairStartHook()
{
    const std::lock_guard<std::mutex> hold(pairStartLock);
    return bool(pairStart);
}

// On return start has one entry per mode, and they are all 0 when the result is false.
bool PairStartFromHook(const TMeasurementPlaneArray& planes, const TMpIntArray& used, const TPupilModel& pupil,
                       int32_t order, const TMpIntArray& modeN, const TMpIntArray& modeM, TDoubleVector& start,
                       std::string& text)
{
    // The hook is copied under the lock and called after its release. A long run then blocks no
    // other thread, and a hook that itself sets or queries the hook does not deadlock on the
    // mutex.
    TPairStartHook hook;
    {
        const std::lock_guard<std::mutex> hold(pairStartLock);
        hook = pairStart;
    }
    start.assign(modeN.size(), 0.0);
    text.clear();
    if (!hook)
    {
        text = kNoPairStartText;
        return false;
    }
    const bool ok = hook(planes, used, pupil, order, modeN, modeM, start, text);
    // The hook may have changed the length, and the callers index start by mode.
    start.resize(modeN.size(), 0.0);
    if (!ok)
        std::fill(start.begin(), start.end(), 0.0);
    return ok;
}

// Z(2,0) in nm caused by 1 mm of defocus; it depends on the ratio D / f alone. D = 200 mm and f =
// 2000 mm give 0.01 / 27.7128 * 1000000, about 361 nm per mm. The focal length must not be 0.
double FocusPriorFactor(const TPupilModel& pupil)
{
    return pupil.DiameterMm * pupil.DiameterMm / (pupil.FocalLengthMm * pupil.FocalLengthMm * 27.712812921102035) *
           1000000;
}

namespace
{

// Carries out the numbered stages in order. Errors leave as exceptions and may leave the outputs
// half filled, which is why it is called through ResetOnFailure.
void RunPass(TWavefrontResult& result, const TMeasurementPlaneArray& planes, const TPupilModel& pupil,
             const TDiffractionOptions& options, TDiffractionDiagnostics& diag)
{
    // 1. Reset.
    result = TWavefrontResult();
    ResetDiffractionDiagnostics(diag);
    const double started = DiffractionClockMs();
    TPassState s(planes, options, diag);
    TSolver& sv = s.Solver;
    const TDiffractionOptions& o = options;
    // 2. Validation.
    std::string errors, warnings;
    if (!ValidatePlanes(planes, errors, warnings))
        throw platform::Exception(kPrefix + errors);
    diag.Warnings = warnings;
    // 3. Orders.
    s.MaxOrder = std::clamp(o.Order, 2, 20);
    s.StartOrder = std::min(s.MaxOrder, 4);
    // 4. Plane list and geometry.
    for (size_t i = 0; i < planes.size(); ++i)
    {
        const TMeasurementPlane& p = planes[i];
        if (!p.Enabled)
            continue;
        s.InUse.push_back(int32_t(i));
        TPlaneGeometry g = PlaneGeometryOf(p);
        // If either coordinate is not finite, both are replaced by the centroid, so a single given
        // coordinate is not mixed with a measured one.
        if (!std::isfinite(p.CentreX) || !std::isfinite(p.CentreY))
        {
            double x = 0, y = 0;
            if (BrightCentroid(p.Image, x, y))
            {
                g.CentreX = x;
                g.CentreY = y;
            }
            else
                AppendNote(diag.Warnings,
                           Format("%s: no star found for the rough centre (image centre used)", {p.Name}));
        }
        s.Geometries.push_back(g);
    }
    diag.PlanesInFit = int32_t(s.InUse.size());
    diag.DistinctPositions = CountDistinctPositions(planes);
    // 5. Sampling plan.
    std::string planError;
    if (!BuildPropagationPlan(s.Geometries, PropagationSettingsOf(o), s.Plan, planError, GridDiameter(pupil),
                              pupil.FocalLengthMm, pupil.WavelengthNm))
        throw platform::Exception(kPrefix + planError);
    diag.GridText = s.Plan.Text;
    ProfileMark(Format("core fit: plan %d x %d grid, start mode %d, variance %d",
                       {s.Plan.GridSize, s.Plan.PupilSamples, int32_t(o.Start), int32_t(o.Variance)}));
    // 6. Solver and pupil.
    RebuildPupil(sv.Pupil, pupil, s.Plan.PupilSamples, std::max(1, o.PupilEdgeSubsamples));
    sv.Settings = DefaultObjectiveSettings();
    sv.Settings.Variance = o.Variance;
    sv.Settings.Criterion = o.Criterion;
    sv.Settings.FitBackground = o.FitBackground;
    sv.Settings.UserWeights = o.UserWeights;
    // 7. Plane preparation.
    auto prepared = std::make_shared<TPreparedPlaneArray>(s.InUse.size());
    for (size_t k = 0; k < s.InUse.size(); ++k)
    {
        const TMeasurementPlane& p = planes[size_t(s.InUse[k])];
        const double pitch = std::min(p.PitchXUm, p.PitchYUm);
        const double radius =
            BackgroundRadiusPx(pupil.DiameterMm, pupil.FocalLengthMm, PlaneWavelength(p, sv.Pupil), p.ZMm, pitch);
        TPreparedPlane& pp = (*prepared)[k];
        PreparePlane(pp, p, s.Geometries[k], sv.Settings, TDoubleImage(), radius);
        pp.PlaneIndex = s.InUse[k];
        if (!pp.NoiseNote.empty())
            AppendNote(diag.Warnings, Format("plane %s: %s; the noise model of this plane is uncertain - use images "
                                             "without clipping of the background",
                                             {p.Name, pp.NoiseNote}));
    }
    // 8. Balanced variance.
    if (o.Variance == TDiffractionVarianceModel::dvmBalanced)
    {
        std::string text;
        // Works on the prepared planes while they are still modifiable here, so it must come
        // before they are handed to the solver.
        BalancedPlaneWeights(*prepared, s.Geometries, sv.Pupil, text);
        // The case is recognised by the wording of the text, so the phrase must stay the same in
        // both places.
        if (text.find("not applicable") != std::string::npos)
            AppendNote(diag.Warnings, text);
    }
    sv.Planes = prepared;
    ProfileMark("  planes prepared");
    // 9. Propagator.
    sv.Propagator = std::make_unique<TMultiPlanePropagator>(sv.Pupil, s.Geometries, s.Plan);
    ProfileMark("  propagator created (" + sv.Propagator->BackendText() + ")");
    // 10., 11. Parameter groups and the position text.
    SetUpGroups(s);
    // 12. Start.
    ObtainStart(s);
    // 13. Iteration budget.
    const int32_t budget =
        o.MaxIterations * (1 + (sv.FitComa ? 1 : 0) + (sv.FitBlur ? 1 : 0) + 2 * (sv.FitAmplitude ? 1 : 0));
    // 14. Radial-order rounds.
    std::string stop;
    // Raises the order by 2 per round so that low terms settle before high ones join. From 4 to 7
    // the loop fits orders 4 and 6, then reaches 7 and leaves; order 7 belongs to the final
    // rounds.
    for (int32_t k = s.StartOrder;;)
    {
        ReportProgress(options.Report,
                       Format("optimisation, radial order %d of %d ...", {std::min(k, s.MaxOrder), s.MaxOrder}));
        if (k >= s.MaxOrder)
            break;
        // The budget grows with the extra groups: with MaxIterations = 50 and coma, blur and
        // amplitude all fitted it is 50 * (1 + 1 + 1 + 2) = 250.
        RunOrderRounds(sv, k, budget, 1, stop);
        k = std::min(k + 2, s.MaxOrder);
    }
    // 15. Final rounds.
    diag.FinalJ = RunOrderRounds(sv, s.MaxOrder, budget, 3, stop);
    diag.StopText = stop;
    ProfileMark("  optimisation done");
    // 16. Unknown focus offset.
    if (s.UnknownOffset())
    {
        // Reads the fitted Z(2,0) as a common shift of the planes: 180 nm at 360 nm per mm is 0.5
        // mm. Then the term is set to 0, so it is not reported as defocus.
        const int32_t k = ModeIndex(sv.ModeN, sv.ModeM, 2, 0);
        const double c = k >= 0 ? sv.Coefficients[size_t(k)] : 0.0;
        diag.FocusOffsetMm = c / s.FocusK;
        s.SetFocusTerm(false);
    }
    // 17. - 19. Modes and the group texts.
    diag.ModeCount = int32_t(sv.ModeN.size());
    diag.ModeN = sv.ModeN;
    diag.ModeM = sv.ModeM;
    // Copied while Z(2,0) is still cleared; after the restore below, the focus offset would appear
    // in the reported wavefront.
    diag.Coefficients = sv.Coefficients;
    Texts(s);
    // 20. Final criterion.
    s.SetFocusTerm(true);
    TPlaneFitArray fits;
    // Evaluated with the offset restored, since the model images would otherwise be out of focus
    // against the data. The value replaces that of the final rounds, and fits feeds the per-plane
    // stages.
    diag.FinalJ = sv.Objective->Value(sv.Coefficients, fits);
    ++sv.Evaluations;
    // 21. Residual noise.
    if (o.EstimateGain)
    {
        TDoubleVector levels, values;
        // Residuals also need the restored focus term, as do the dumps below, so both stand before
        // it is cleared.
        sv.Objective->ResidualNoiseSamples(sv.Coefficients, levels, values);
        diag.ResidualNoise.Source = "fit residuals";
        FitNoise(diag.ResidualNoise, levels, values, int32_t(levels.size()), true, 2.0);
    }
    // 22. Dumps.
    const std::string dump = Env("RODDIER_MP_DUMP");
    if (!dump.empty())
        WritePlaneDumps(dump, sv, planes, s.InUse);
    // Saves the full solution for the symmetry check, which runs after the focus term has been
    // cleared.
    const TDoubleVector restored = sv.Coefficients;
    s.SetFocusTerm(false);
    // 23. - 25. Per-plane diagnostics, wavelength and model texts.
    PlaneDiagnostics(s, fits);
    ProfileMark("  per-plane diagnostics and residual noise");
    // 26. Disc shapes.
    TPlaneGeometryArray fitted;
    // The propagator holds the fitted centres, whereas s.Geometries still has the initial ones.
    for (int32_t k = 0; k < sv.Propagator->PlaneCount(); ++k)
        fitted.push_back(sv.Propagator->PlaneGeometry(k));
    // The astigmatism of the pair start comes first, then a positive value from the options; NaN
    // tells the check that there is no reference.
    const double reference = std::isfinite(diag.StartAstigmatismNm) ? diag.StartAstigmatismNm
                             : o.StartAstigmatismNm > 0             ? o.StartAstigmatismNm
                                                                    : kNaN;
    CheckDiscElongation(planes, s.InUse, *sv.Planes, fitted, sv.Pupil, reference, diag.ModeN, diag.ModeM,
                        diag.Coefficients, fits, diag);
    ProfileMark("  disc shapes checked");
    // 27. Residual symmetry.
    CheckResidualSymmetry(sv, restored, sv.Pupil, o.AmplitudeOrder, diag);
    ProfileMark("  residual symmetry checked");
    // 28. Leave-one-out.
    if (o.LeaveOneOut && s.InUse.size() >= 3)
        LeaveOneOut(s);
    // 29. Evaluations.
    diag.Evaluations = sv.Evaluations;
    // 30. Output map.
    OutputMap(s, result);
    diag.ElapsedMs = DiffractionClockMs() - started;
}

} // namespace

// Gives all or nothing: if work throws, both outputs are cleared and the same exception goes on to
// the caller, so a failed pass leaves no partial figures behind.
void ResetOnFailure(TWavefrontResult& result, TDiffractionDiagnostics& diag, const std::function<void()>& work)
{
    try
    {
        work();
    }
    catch (...)
    {
        result = TWavefrontResult();
        ResetDiffractionDiagnostics(diag);
        throw;
    }
}

void ReconstructPass(TWavefrontResult& result, const TMeasurementPlaneArray& planes, const TPupilModel& pupil,
                     const TDiffractionOptions& options, TDiffractionDiagnostics& diag)
{
    // Capturing by reference is sound because the work runs and ends within this call.
    ResetOnFailure(result, diag, [&] { RunPass(result, planes, pupil, options, diag); });
}

} // namespace roddier
