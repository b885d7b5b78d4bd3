/*
 * Turns the evaluated spot images of one measurement set into a wavefront result: fitted
 * coefficients, maps, PV and RMS with uncertainties, and a reliability grade with its reasons. The
 * numbered steps run in a fixed order and share one work struct, in which each step leaves values
 * that later steps read. Spot displacements become slopes, slopes become coefficients by a modal
 * fit, and an independent zonal integration checks or replaces the modal map. The result is built
 * in a local object and handed over only when the last step is done. A failed check instead leaves
 * an empty result with a message.
 */
#include "shartman/engine/SHResult.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace shartman
{

using framework::TDoubleMatrix;
using framework::TDoubleVector;

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The maps and r.Mask are both n x n with this n. DrawZonalMap indexes Mask, Map and its own
// output with the same i and j, so their sizes must stay equal.
constexpr int32_t kMapSize = 256;
// The coarser grid serves the statistics that are repeated for each image and for 200 random
// draws. It has 64 * 64 = 4096 pixels against 65536 for the map, 16 times fewer per evaluation.
constexpr int32_t kStatSize = 64;

std::string Fixed(double v, int32_t digits)
{
    return framework::FloatToFixedStr(v, digits);
}

// A measured spot the result uses: accepted, with a displacement that is a number (a
// displacement that is not would turn every coefficient into NaN).
bool Usable(const TSHMeasSpot& s)
{
    return s.Valid && std::isfinite(s.DX) && std::isfinite(s.DY);
}

// The whole result is reset first, so figures from an earlier call cannot survive next to the
// message of a failed one.
void Fail(TSHResult& result, const std::string& message)
{
    result = TSHResult{};
    result.Message = message;
}

// The zonal map of 17.107: bilinear between lenslets, else the nearest lenslet within two lattice
// cells, else the modal map; the excluded terms projected out at the end.
void DrawZonalMap(TSHResult& r, const framework::TZAnnularBasis& basis, const TSHGrid& grid, double sx, double sy,
                  const TLatticeCells& cells, TDoubleMatrix& zmap)
{
    const int32_t n = kMapSize;
    zmap.Assign(n, n, 0.0);
    // Determinant of the 2 x 2 matrix whose columns are the lattice's column and row steps. Its
    // inverse turns a pixel offset from the grid origin into fractional lattice coordinates (p,
    // q).
    const double det = grid.ColStepX * grid.RowStepY - grid.RowStepX * grid.ColStepY;
    const double rp = r.Pupil.Radius;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
        {
            if (r.Mask[i][j] == 0)
                continue;
            const double x = (j + 0.5) / n * 2 - 1, y = 1 - (i + 0.5) / n * 2;
            // Inverse of the pupil coordinates in SelectLenslets. As sx and sy are +1 or -1,
            // multiplying by them undoes the flip just as dividing would. The minus sign for y is
            // there because sensor rows grow downwards while pupil y grows upwards.
            const double dx = r.Pupil.CenterX + sx * x * rp - grid.OriginX;
            const double dy = r.Pupil.CenterY - sy * y * rp - grid.OriginY;
            const double p = (grid.RowStepY * dx - grid.RowStepX * dy) / det;
            const double q = (-grid.ColStepY * dx + grid.ColStepX * dy) / det;
            // A zero determinant ends up here as infinity or NaN, and the pixel takes the modal
            // value. The test must come before the casts to int64_t, which are undefined for such
            // values.
            if (!std::isfinite(p) || !std::isfinite(q))
            {
                zmap[i][j] = r.Map[i][j];
                continue;
            }
            const double fp = std::floor(p), fq = std::floor(q);
            const double wp = p - fp, wq = q - fq;
            double ws = 0, vs = 0;
            // Bilinear weights of the four surrounding cells, in the same order as cc below. For p
            // = 2.25 and q = 3.5 they are 0.375, 0.125, 0.375 and 0.125, with sum 1.
            const double cw[4] = {(1 - wp) * (1 - wq), wp * (1 - wq), (1 - wp) * wq, wp * wq};
            const int64_t cc[4][2] = {{int64_t(fp), int64_t(fq)},
                                      {int64_t(fp) + 1, int64_t(fq)},
                                      {int64_t(fp), int64_t(fq) + 1},
                                      {int64_t(fp) + 1, int64_t(fq) + 1}};
            for (int32_t c = 0; c < 4; ++c)
            {
                const int32_t k = cells.Find(cc[c][0], cc[c][1]);
                if (k >= 0)
                {
                    ws += cw[c];
                    vs += cw[c] * r.Lenslets[size_t(k)].Zonal;
                }
            }
            // Dividing by ws renormalises the weights when corners have no lenslet. With both
            // cells of column 2 absent in the example above, ws is 0.25 and the pixel is the mean
            // of the two cells of column 3. At 0.05 or less the only lenslets found are almost a
            // full cell away, and the search below decides.
            if (ws > 0.05)
            {
                zmap[i][j] = vs / ws;
                continue;
            }
            const int64_t rp0 = int64_t(std::nearbyint(p)), rq0 = int64_t(std::nearbyint(q));
            double best = std::numeric_limits<double>::infinity();
            int32_t bk = -1;
            // Searches the 5 x 5 cells around the rounded position. Distances are in lattice
            // steps, not pixels, and the strict comparison keeps the first of two equally near
            // cells.
            for (int64_t c = rp0 - 2; c <= rp0 + 2; ++c)
                for (int64_t rr = rq0 - 2; rr <= rq0 + 2; ++rr)
                {
                    const int32_t k = cells.Find(c, rr);
                    if (k < 0)
                        continue;
                    const double d = std::hypot(double(c) - p, double(rr) - q);
                    if (d < best)
                    {
                        best = d;
                        bk = k;
                    }
                }
            zmap[i][j] = bk >= 0 ? r.Lenslets[size_t(bk)].Zonal : r.Map[i][j];
        }
    framework::AnnularRemoveTerms(basis, zmap, r.Excluded);
}

} // namespace

// The break goes in front of a line and only when text is already there, so the text has no
// leading or trailing line break.
void AppendLine(std::string& text, const std::string& line)
{
    if (!text.empty())
        text += "\r\n";
    text += line;
}

// Starts at the highest grade and lets each reason pull it down, then writes separate notes that
// do not touch the grade. It needs the final RMS, its sigma, the zonal figures and the best conic,
// so it has to run after all of them are set.
void GradeResult(TSHResult& r, const TSHGradeInput& in)
{
    int32_t grade = int32_t(TSHReliability::srHigh);
    std::string text;
    // The lowest level named by any reason wins, whatever the order of the checks. This relies on
    // the numeric values of TSHReliability rising with reliability.
    auto reason = [&](int32_t level, const std::string& t)
    {
        grade = std::min(grade, level);
        AppendLine(text, "- " + t);
    };
    const double lambda = in.WavelengthNm;
    const double across = r.LensletsAcross;
    if (across < 6)
        reason(0, "only " + Fixed(across, 1) + " lenslets across the pupil");
    else if (across < 10)
        reason(1, "only " + Fixed(across, 1) + " lenslets across the pupil");
    else if (across < 15)
        reason(2, Fixed(across, 1) + " lenslets across the pupil (fine zones not resolved)");
    if (in.ImagesOk == 1)
        reason(2, "one image only (seeing / vibration not averaged, uncertainty from the fit)");
    if (r.IdealGrid)
        reason(2, "no reference image: ideal grid, the result depends on the nominal pitch and pixel size");
    else if (in.NominalPitch > 0 && std::abs(r.RefPitch / in.NominalPitch - 1) > 0.03)
        reason(1, "pitch of the reference " + Fixed(r.RefPitch, 2) + " px differs from the nominal " +
                      Fixed(in.NominalPitch, 2) + " px - check the pixel size and the lenslet pitch");
    // The limit is 2 % of the spots that were present. With 500 spots and 100 missing it is 8, so
    // 9 saturated spots give the reason. The max keeps the limit above zero when no spot is
    // present.
    if (in.Saturated > 0.02 * std::max(1, in.Total - in.Missing))
        reason(1, std::to_string(in.Saturated) + " saturated spots");
    if (in.RefSaturated > 0.02 * in.RefSpots)
        reason(1, std::to_string(in.RefSaturated) + " saturated reference spots");
    if (in.MaxDeviation > 0.42)
        reason(1, "spots near the edge of their sub-apertures (dynamic range of the sensor)");
    if (in.ImagesOk >= 2 && in.Missing > 0.1 * in.Total)
        reason(1, Fixed(100.0 * in.Missing / in.Total, 0) + " % of the spots missing in some images");
    if (in.ImagesOk >= 2)
    {
        double s = 0, s2 = 0;
        int32_t c = 0;
        // An image whose own fit failed has NaN as its RMS and is skipped, as one NaN would spoil
        // both sums.
        for (double v : r.ImageRms)
            if (!std::isnan(v))
            {
                s += v;
                s2 += v * v;
                ++c;
            }
        if (c >= 2)
        {
            const double q = s / c;
            // Standard deviation from the mean of squares, where max catches a slightly negative
            // difference from rounding. For RMS values of 20 and 60 nm, q is 40, s2 / c is 2000
            // and sd is sqrt(2000 - 1600) = 20. That is 0.5 of the mean, which falls in the milder
            // band between 0.35 and 0.7.
            const double sd = std::sqrt(std::max(0.0, s2 / c - q * q));
            if (q > lambda / 100 && sd > 0.7 * q)
                reason(0, "large scatter of the images (RMS " + Fixed(q, 1) + " +- " + Fixed(sd, 1) + " nm)");
            else if (q > lambda / 100 && sd > 0.35 * q)
                reason(1, "scatter of the images (RMS " + Fixed(q, 1) + " +- " + Fixed(sd, 1) + " nm)");
        }
    }
    // The relative limit applies only above lambda / 100. For a nearly perfect wavefront even a
    // tiny sigma is a large fraction of the RMS and would lower the grade for nothing.
    if (r.RmsNm > lambda / 100 && r.RmsSigma > 0.25 * r.RmsNm)
        reason(1, "uncertainty of the RMS " + Fixed(r.RmsSigma, 1) + " nm");
    if (text.empty())
        text = "- enough lenslets, several images, consistent results";
    r.Reliability = TSHReliability(grade);
    r.ReliabilityText = text;

    std::string notes;
    if (r.OrderReduced)
        AppendLine(notes, "Zernike order reduced to " + std::to_string(r.ZernikeOrder) + " (" +
                              std::to_string(r.ModeCount) + " modes, only " + std::to_string(r.Lenslets.size()) +
                              " lenslets).");
    // Both a relative and an absolute difference are required. At 550 nm, a zonal RMS of 60 and a
    // modal RMS of 40 differ by 20 nm, which exceeds 0.3 * 60 = 18 and 550 / 50 = 11, so the note
    // appears.
    if (!std::isnan(r.ZonalRms) && std::abs(r.ZonalRms - r.ModalRms) > 0.3 * std::max(r.ModalRms, r.ZonalRms) &&
        std::abs(r.ZonalRms - r.ModalRms) > lambda / 50)
        AppendLine(notes, "Zonal RMS " + Fixed(r.ZonalRms, 1) + " nm differs from the modal RMS " +
                              Fixed(r.ModalRms, 1) + " nm: structure not described by " + std::to_string(r.ModeCount) +
                              " modes (or noise) - compare the zonal map.");
    if (r.PupilAuto && in.Obstruction == 0 && r.Pupil.Radius > 0)
    {
        // One and a half lenslet pitches in pupil units, for example 1.5 * 20 / 200 = 0.15. An
        // unobstructed pupil should have a lenslet centre within that distance of its own centre.
        const double lim = 1.5 * r.RefPitch / r.Pupil.Radius;
        const bool central =
            std::any_of(r.Lenslets.begin(), r.Lenslets.end(),
                        [lim](const TSHLenslet& l) { return l.PupilX * l.PupilX + l.PupilY * l.PupilY < lim * lim; });
        if (!central)
            AppendLine(notes, "No valid spot near the centre of the pupil - enter the central obstruction.");
    }
    // BestConic is NaN when the search had no result, and the note is then left out.
    if (in.CenterOfCurvature && !std::isnan(r.BestConic) && std::abs(r.BestConic - in.ConicTarget) > 0.1)
        AppendLine(notes, "Best-fit conic " + Fixed(r.BestConic, 3) + " differs from the target " +
                              Fixed(in.ConicTarget, 3) + ".");
    r.Notes = notes;
}

namespace
{

// What the steps of a set result share besides the result they fill: the inputs, the set-up
// values and what one step leaves for the next.
struct TSetResultWork
{
    TSetResultWork(const TSHSensor& sensor, const TSHSystem& system, const TSHOptions& options, const TSHReference& ref,
                   const TSHImageEvals& evals, const framework::TIntArray& setIndex)
        : Sensor(sensor), System(system), Options(options), Ref(ref), Evals(evals), SetIndex(setIndex)
    {
    }
    const TSHSensor& Sensor;
    const TSHSystem& System;
    const TSHOptions& Options;
    const TSHReference& Ref;
    const TSHImageEvals& Evals;
    const framework::TIntArray& SetIndex;
    // These are indices into Evals and not copies, so that FitEachImage can still look up the
    // matching entry of SetIndex.
    std::vector<size_t> Ok; // the evaluations in use
    int32_t ImagesOk = 0;   // m
    bool Coc = false;
    double E = 0, Pix = 0, Sx = 1, Sy = 1, Sw = 1; // obstruction ratio, pixel in mm, signs
    double Rs = 0;                                 // pupil radius on the sensor (mm)
    std::vector<TSampleSet> Samples;               // of each lenslet
    int32_t Nl = 0;                                // lenslets
    int32_t M = 0;                                 // modes
    TFitRows Rows;
    double RadiusMm = 0, Semi = 0, K0 = 0; // the mirror for the conic null
    double T = 1;                          // test factor
    framework::TZAnnularBasis Basis, Basis64;
    framework::TByteMask Mask64;
    int32_t Saturated = 0, Missing = 0, Total = 0;
    double MaxDeviation = 0;
    std::vector<TDoubleVector> ImageCoefs; // of the images whose own fit succeeded
    TDoubleVector MeanSlopeX, MeanSlopeY;
    std::vector<bool> All;
    TDoubleMatrix FitCovariance, Covariance;

    // Wavefront slope in nm per pupil radius from a displacement in pixels: pixels to mm, divided
    // by the focal length to an angle, times the pupil radius in mm, then mm to nm. With 0.1 px,
    // 0.005 mm pixels, 5 mm focal length and Rs = 2 mm this is 0.0001 * 2 * 1000000 = 200 nm. Rs
    // is 0 until FixPupil has run.
    double SlopeX(double dx) const { return Sw * Sx * Rs * (dx * Pix / Sensor.LensletFocalMm) * 1000000; }
    // The extra minus turns the downward row direction of the sensor into the upward y of the
    // pupil.
    double SlopeY(double dy) const { return -Sw * Sy * Rs * (dy * Pix / Sensor.LensletFocalMm) * 1000000; }
};

// 1. The sensor and system checks, the reference and the evaluations in use.
std::string CheckInputs(TSetResultWork& w)
{
    std::string msg = CheckSensor(w.Sensor);
    if (msg.empty())
        CheckSystem(msg, w.System);
    if (!msg.empty())
        return msg;
    if (!w.Ref.Valid)
        return "No reference (calibration image, file or ideal grid).";
    for (size_t u = 0; u < w.Evals.size(); ++u)
        if (w.Evals[u].Ok && w.Evals[u].Spots.size() == w.Ref.Spots.size())
            w.Ok.push_back(u);
    w.ImagesOk = int32_t(w.Ok.size());
    if (w.ImagesOk == 0)
        return "No evaluated measurement image.";
    return {};
}

// 2. Obstruction, pixel size, signs and the reference's kind and pitch.
void SetUp(TSetResultWork& w, TSHResult& r)
{
    w.Coc = w.System.TestMode == TSHTestMode::tmCenterOfCurvature;
    // The percentage becomes a ratio, so 35 gives 0.35. The clamp to 0.9 keeps an annulus of some
    // width even for an entry of 100.
    w.E = std::min(0.9, std::max(0.0, w.System.ObstructionPct / 100));
    w.Pix = w.Sensor.PixelUm * 0.001;
    w.Sx = w.Options.FlipX ? -1 : 1;
    w.Sy = w.Options.FlipY ? -1 : 1;
    w.Sw = w.Options.InvertSign ? -1 : 1;
    r.IdealGrid = w.Ref.IdealGrid;
    r.RefPitch = w.Ref.Grid.Pitch;
}

// 3. The entered pupil or the automatic one; false when there is none.
bool FixPupil(TSetResultWork& w, TSHResult& r)
{
    // An entered circle counts only when it is marked valid and has a radius above 2 pixels.
    // Anything else falls back to the automatic search, and PupilAuto records which way was taken.
    if (w.Options.Pupil.Valid && w.Options.Pupil.Radius > 2)
    {
        r.Pupil = w.Options.Pupil;
        r.PupilAuto = false;
    }
    else
    {
        r.Pupil = AutoPupil(w.Ref, w.Evals, w.E);
        r.PupilAuto = true;
    }
    if (!r.Pupil.Valid)
        return false;
    w.Rs = r.Pupil.Radius * w.Pix;
    // Pupil diameter in lenslet pitches: a radius of 200 px at a pitch of 20 px gives 20. The
    // lower bound on the pitch avoids a division by zero.
    r.LensletsAcross = 2 * r.Pupil.Radius / std::max(r.RefPitch, 1e-9);
    return true;
}

// 4. The lenslets valid in at least half the images, with enough sub-samples in the pupil.
void SelectLenslets(TSetResultWork& w, TSHResult& r)
{
    // Half the images, rounded up: 1 of 1, 2 of 3, 2 of 4, 3 of 5.
    const int32_t need = std::max(1, (w.ImagesOk + 1) / 2);
    const double rp = r.Pupil.Radius;
    const TSHGrid& g = w.Ref.Grid;
    // The lattice steps go through the same scaling and flips as the lenslet centres below.
    // Otherwise the sub-samples would spread over a cell that is mirrored against its neighbours.
    const double ax = w.Sx * g.ColStepX / rp, ay = -w.Sy * g.ColStepY / rp;
    const double bx = w.Sx * g.RowStepX / rp, by = -w.Sy * g.RowStepY / rp;
    for (size_t j = 0; j < w.Ref.Spots.size(); ++j)
    {
        int32_t valid = 0;
        for (size_t u : w.Ok)
            valid += Usable(w.Evals[u].Spots[j]) ? 1 : 0;
        if (valid < need)
            continue;
        TSHLenslet l;
        l.Index = int32_t(j);
        l.Col = w.Ref.Spots[j].Col;
        l.Row = w.Ref.Spots[j].Row;
        l.RefX = w.Ref.Spots[j].X;
        l.RefY = w.Ref.Spots[j].Y;
        l.PupilX = w.Sx * (l.RefX - r.Pupil.CenterX) / rp;
        l.PupilY = -w.Sy * (l.RefY - r.Pupil.CenterY) / rp;
        l.ValidImages = valid;
        TSampleSet set;
        LensletSubSamples(set, l.PupilX, l.PupilY, ax, ay, bx, by, w.E);
        l.Coverage = double(set.size()) / 25;
        // At least 3 of 25 sub-samples, a coverage of 0.12, must lie in the annulus. A slope
        // averaged over fewer points describes the cell too poorly to enter the fit.
        if (set.size() < 3)
            continue;
        // Lenslet and sample set are pushed together, after the last continue, so that both lists
        // keep the same index.
        r.Lenslets.push_back(l);
        w.Samples.push_back(std::move(set));
    }
    w.Nl = int32_t(r.Lenslets.size());
}

// 5. The Zernike order the lenslets support (at least 4 at the centre of curvature).
void ChooseOrder(TSetResultWork& w, TSHResult& r)
{
    int32_t o = std::clamp(w.Options.ZernikeOrder, 1, 10);
    // The mode count may reach two thirds of the lenslet count. Each lenslet gives two slopes, so
    // the fit keeps about three equations per mode. With 30 lenslets h is 20; if an order o has
    // the usual (o + 1)(o + 2) / 2 modes, order 5 with 21 is too many and order 4 with 15 is used.
    const int32_t h = std::max(3, 2 * w.Nl / 3);
    if (framework::ZernikeCount(o) > h)
    {
        while (o > 1 && framework::ZernikeCount(o) > h)
            --o;
        r.OrderReduced = true;
    }
    // Raises a low chosen order so that term 12, which BestFitConic needs, is part of the fit. An
    // order that was just reduced below 4 is not raised again, because the mode count of order 4
    // then exceeds h.
    if (w.Coc && o < 4 && framework::ZernikeCount(4) <= h)
        o = 4;
    w.M = framework::ZernikeCount(o);
    r.ZernikeOrder = o;
    r.ModeCount = w.M;
}

// 6. The fit rows and, at the centre of curvature, the conic's null slopes.
void BuildRowsAndNull(TSetResultWork& w, TSHResult& r)
{
    BuildFitRows(w.Rows, w.Samples, w.M);
    w.RadiusMm = w.System.FocalMm;
    w.Semi = w.System.DiameterMm / 2;
    w.K0 = w.System.ConicTarget;
    // NullSlopes fills the slopes that FitEachImage and AverageSlopes subtract from the measured
    // ones, so this has to come before both.
    if (w.Coc)
        for (int32_t k = 0; k < w.Nl; ++k)
            NullSlopes(w.Samples[size_t(k)], w.K0, w.RadiusMm, w.Semi, r.Lenslets[size_t(k)].NullSlopeX,
                       r.Lenslets[size_t(k)].NullSlopeY);
}

// 7. The test factor and the terms left out of the figures.
void ExcludeTerms(TSetResultWork& w, TSHResult& r)
{
    // In double pass the light meets the tested optics twice and the measured wavefront error is
    // doubled, hence the factor 0.5 on every slope.
    w.T = w.System.TestMode == TSHTestMode::tmDoublePass ? 0.5 : 1;
    r.Excluded.assign(size_t(w.M), false);
    // Piston and the two tilts are left out in every mode, defocus on request and always at the
    // centre of curvature. The terms stay in the coefficients; the flags only keep them out of
    // maps and figures.
    for (int32_t j = 0; j < std::min(w.M, 3); ++j)
        r.Excluded[size_t(j)] = true;
    if (w.M > 4 && (w.Options.RemoveDefocus || w.Coc))
        r.Excluded[4] = true;
}

// 8. The pupil masks of the map and of the statistics with their bases; false when singular.
bool BuildBases(TSetResultWork& w, TSHResult& r)
{
    MakePupilMask(r.Mask, kMapSize, w.E);
    MakePupilMask(w.Mask64, kStatSize, w.E);
    // The mask fixes which pixels a basis is orthogonal over, so each grid size needs a basis of
    // its own. One basis cannot stand in for the other.
    return framework::BuildAnnularBasis(r.Mask, w.M, w.Basis) && framework::BuildAnnularBasis(w.Mask64, w.M, w.Basis64);
}

// 10. One modal fit per image for the image-to-image scatter, and the spot counts of the grade.
void FitEachImage(TSetResultWork& w, TSHResult& r, const platform::TProgressReport& progress)
{
    const int32_t nl = w.Nl, M = w.M;
    TDoubleVector isx(static_cast<size_t>(nl)), isy(static_cast<size_t>(nl));
    std::vector<bool> use(static_cast<size_t>(nl));
    for (size_t n = 0; n < w.Ok.size(); ++n)
    {
        platform::CheckProgress(progress, "Analysing", 0.7 + 0.1 * double(n) / double(w.Ok.size()));
        const size_t u = w.Ok[n];
        const TSHImageEval& ev = w.Evals[u];
        w.MaxDeviation = std::max(w.MaxDeviation, ev.Info.MaxDeviation);
        int32_t used = 0;
        for (int32_t k = 0; k < nl; ++k)
        {
            const TSHLenslet& l = r.Lenslets[size_t(k)];
            const TSHMeasSpot& s = ev.Spots[size_t(l.Index)];
            ++w.Total;
            // The vectors are reused from image to image, so each entry of use, isx and isy is
            // written anew for every lenslet, also for a missing spot.
            use[size_t(k)] = Usable(s);
            if (use[size_t(k)])
            {
                isx[size_t(k)] = w.T * (w.SlopeX(s.DX) - l.NullSlopeX);
                isy[size_t(k)] = w.T * (w.SlopeY(s.DY) - l.NullSlopeY);
                ++used;
                w.Saturated += s.Saturated ? 1 : 0;
            }
            else
            {
                isx[size_t(k)] = isy[size_t(k)] = 0;
                ++w.Missing;
            }
        }
        TDoubleVector c;
        double res;
        TDoubleMatrix cov;
        double pv = kNaN, rms = kNaN, tx = kNaN, ty = kNaN, df = kNaN;
        // When the fit of one image fails, its figures stay NaN but are still appended below. The
        // per-image lists therefore keep the same length, while ImageCoefs receives successful
        // fits only.
        if (FitSlopes(w.Rows, isx, isy, use, M, c, res, cov))
        {
            AnnularStatistics(w.Basis64, c, r.Excluded, pv, rms);
            const TDoubleVector a = framework::AnnularBasisApply(w.Basis, c);
            tx = M > 2 ? a[2] : kNaN;
            ty = M > 1 ? a[1] : kNaN;
            df = M > 4 ? a[4] : kNaN;
            w.ImageCoefs.push_back(std::move(c));
        }
        r.ImagePv.push_back(pv);
        r.ImageRms.push_back(rms);
        r.ImageTiltX.push_back(tx);
        r.ImageTiltY.push_back(ty);
        r.ImageDefocus.push_back(df);
        r.ImageIndex.push_back(u < w.SetIndex.size() ? w.SetIndex[u] : int32_t(u));
        r.ImageValidSpots.push_back(used);
    }
    r.ImageCount = w.ImagesOk;
}

// 11. The mean displacements and slopes of every lenslet over the images it is valid in.
void AverageSlopes(TSetResultWork& w, TSHResult& r)
{
    w.MeanSlopeX.assign(size_t(w.Nl), 0.0);
    w.MeanSlopeY.assign(size_t(w.Nl), 0.0);
    w.All.assign(size_t(w.Nl), true);
    for (int32_t k = 0; k < w.Nl; ++k)
    {
        TSHLenslet& l = r.Lenslets[size_t(k)];
        double dx = 0, dy = 0;
        int32_t c = 0;
        for (size_t u : w.Ok)
        {
            const TSHMeasSpot& s = w.Evals[u].Spots[size_t(l.Index)];
            if (Usable(s))
            {
                dx += s.DX;
                dy += s.DY;
                ++c;
            }
        }
        // c is at least 1 here, because SelectLenslets kept only lenslets with enough usable spots
        // and applied the same test.
        l.MeanDX = dx / c;
        l.MeanDY = dy / c;
        // Converting the mean displacement gives the same slope as averaging the slopes of the
        // images, as the conversion is linear and the null slope does not change between images.
        l.SlopeX = w.T * (w.SlopeX(l.MeanDX) - l.NullSlopeX);
        l.SlopeY = w.T * (w.SlopeY(l.MeanDY) - l.NullSlopeY);
        w.MeanSlopeX[size_t(k)] = l.SlopeX;
        w.MeanSlopeY[size_t(k)] = l.SlopeY;
    }
}

// 12. The modal fit of the mean slopes and each lenslet's residual; false when it fails.
bool FitAverage(TSetResultWork& w, TSHResult& r)
{
    if (!FitSlopes(w.Rows, w.MeanSlopeX, w.MeanSlopeY, w.All, w.M, r.Coefficients, r.FitResidual, w.FitCovariance))
        return false;
    for (int32_t k = 0; k < w.Nl; ++k)
    {
        double fx = 0, fy = 0;
        // Term 0 is piston, which has no slope and hence no column in the rows. Term p is
        // therefore found in column p - 1.
        for (int32_t p = 1; p < w.M; ++p)
        {
            fx += w.Rows.RowsX[k][p - 1] * r.Coefficients[size_t(p)];
            fy += w.Rows.RowsY[k][p - 1] * r.Coefficients[size_t(p)];
        }
        r.Lenslets[size_t(k)].ResidualX = w.MeanSlopeX[size_t(k)] - fx;
        r.Lenslets[size_t(k)].ResidualY = w.MeanSlopeY[size_t(k)] - fy;
    }
    return true;
}

// 13. The covariance of the fit plus the scatter of the images' own fits; the coefficients and
// their uncertainties in the annular basis.
void CoefficientUncertainty(TSetResultWork& w, TSHResult& r)
{
    const int32_t M = w.M;
    TDoubleMatrix& c = w.Covariance;
    // Starts from zeros, so a fit covariance of an unexpected size adds nothing and is never read
    // out of range. The matrix is cloned because the scatter is added in place below.
    c = TDoubleMatrix(M, M, 0.0);
    if (w.FitCovariance.Height() == M && w.FitCovariance.Width() == M)
        c = w.FitCovariance.Clone();
    const auto nb = int32_t(w.ImageCoefs.size());
    if (w.ImagesOk > 1 && nb >= 2)
    {
        TDoubleVector mean(size_t(M), 0.0);
        for (const TDoubleVector& v : w.ImageCoefs)
            for (int32_t i = 0; i < M; ++i)
                mean[size_t(i)] += v[size_t(i)] / nb;
        for (const TDoubleVector& v : w.ImageCoefs)
            for (int32_t i = 0; i < M; ++i)
                for (int32_t j = 0; j < M; ++j)
                    c[i][j] += (v[size_t(i)] - mean[size_t(i)]) * (v[size_t(j)] - mean[size_t(j)]) / (nb - 1) / nb;
    }
    r.CoefficientSigma.assign(size_t(M), 0.0);
    for (int32_t i = 0; i < M; ++i)
        r.CoefficientSigma[size_t(i)] = std::sqrt(std::max(0.0, c[i][i]));
    r.Annular = framework::AnnularBasisApply(w.Basis, r.Coefficients);
    r.AnnularSigma.assign(size_t(M), 0.0);
    for (int32_t d = 0; d < M; ++d)
    {
        double s = 0;
        // Diagonal of Transform * c * Transform transposed. The off-diagonal covariances take
        // part, so errors shared by several Zernike terms are carried over correctly instead of
        // being added as if independent.
        for (int32_t i = 0; i < M; ++i)
            for (int32_t j = 0; j < M; ++j)
                s += w.Basis.Transform[d][i] * c[i][j] * w.Basis.Transform[d][j];
        r.AnnularSigma[size_t(d)] = std::sqrt(std::max(0.0, s));
    }
}

// The fit of the null slopes of conic k at every lenslet; empty when it fails.
TDoubleVector NullFit(const TSetResultWork& w, double k)
{
    TDoubleVector nsx(static_cast<size_t>(w.Nl)), nsy(static_cast<size_t>(w.Nl));
    for (int32_t i = 0; i < w.Nl; ++i)
        NullSlopes(w.Samples[size_t(i)], k, w.RadiusMm, w.Semi, nsx[size_t(i)], nsy[size_t(i)]);
    TDoubleVector cf;
    double res;
    TDoubleMatrix cv;
    if (!FitSlopes(w.Rows, nsx, nsy, w.All, w.M, cf, res, cv))
        return TDoubleVector();
    return cf;
}

// 14. The coefficients of the wavefront as the test sees it.
void RawCoefficients(const TSetResultWork& w, TSHResult& r)
{
    r.RawCoefficients = r.Coefficients;
    if (w.Coc)
    {
        const TDoubleVector nullFit = NullFit(w, w.K0);
        for (size_t i = 1; i < nullFit.size() && i < r.RawCoefficients.size(); ++i)
            r.RawCoefficients[i] += nullFit[i];
    }
    if (w.System.TestMode == TSHTestMode::tmDoublePass)
        for (size_t i = 1; i < r.RawCoefficients.size(); ++i)
            r.RawCoefficients[i] /= w.T;
}

// 15. The modal map and its figures.
void ModalMap(const TSetResultWork& w, TSHResult& r)
{
    r.Map.Assign(kMapSize, kMapSize, 0.0);
    framework::AnnularSurface(w.Basis, r.Annular, r.Excluded, r.Map);
    MapStatistics(r.Map, r.Mask, r.ModalPv, r.ModalRms);
}

// 16. The zonal integration over the lattice neighbours and its map (the map of the result when
// zonal is chosen); its figures stay NaN when it fails.
void ZonalMap(const TSetResultWork& w, TSHResult& r)
{
    const int32_t nl = w.Nl;
    r.ZonalPv = r.ZonalRms = kNaN;
    // The lookup is built from the selected lenslets in their own order, so what Find returns is
    // directly an index into r.Lenslets.
    TSHSpots cellsOf(static_cast<size_t>(nl));
    for (int32_t k = 0; k < nl; ++k)
    {
        cellsOf[size_t(k)].Col = r.Lenslets[size_t(k)].Col;
        cellsOf[size_t(k)].Row = r.Lenslets[size_t(k)].Row;
    }
    const TLatticeCells cells(cellsOf);
    // Four entries per lenslet, for the next and previous column and the next and previous row.
    std::vector<int32_t> nbr(size_t(nl) * 4, -1);
    std::vector<TZonalInput> zin(static_cast<size_t>(nl));
    for (int32_t k = 0; k < nl; ++k)
    {
        const TSHLenslet& l = r.Lenslets[size_t(k)];
        const int64_t cc[4][2] = {
            {l.Col + 1LL, l.Row}, {l.Col - 1LL, l.Row}, {l.Col, l.Row + 1LL}, {l.Col, l.Row - 1LL}};
        for (int32_t q = 0; q < 4; ++q)
            nbr[size_t(k) * 4 + size_t(q)] = cells.Find(cc[q][0], cc[q][1]);
        zin[size_t(k)] = {l.PupilX, l.PupilY, l.SlopeX, l.SlopeY};
    }
    TDoubleVector zonal;
    if (!ReconstructZonal(zin, nl, nbr, 4, zonal))
        return;
    TDoubleVector px(static_cast<size_t>(nl)), py(static_cast<size_t>(nl)), fitted;
    for (int32_t k = 0; k < nl; ++k)
    {
        px[size_t(k)] = r.Lenslets[size_t(k)].PupilX;
        py[size_t(k)] = r.Lenslets[size_t(k)].PupilY;
    }
    // Slopes leave the constant of the integrated values open, so piston and tilts, and defocus
    // when excluded, are fitted at the lenslet centres and subtracted. DrawZonalMap projects the
    // terms out once more over the pixels, since pixels and lenslet centres sample the pupil
    // differently.
    std::vector<int32_t> low = {0, 1, 2};
    if (r.Excluded.size() > 4 && r.Excluded[4])
        low.push_back(4);
    const bool lowOk = framework::FitZernikeSamples(px, py, zonal, low, fitted);
    for (int32_t k = 0; k < nl; ++k)
    {
        double v = zonal[size_t(k)];
        if (lowOk)
            for (int32_t j : low)
                if (size_t(j) < fitted.size())
                    v -= fitted[size_t(j)] * framework::ZernikeValue(j, px[size_t(k)], py[size_t(k)]);
        r.Lenslets[size_t(k)].Zonal = v;
    }
    TDoubleMatrix zmap;
    DrawZonalMap(r, w.Basis, w.Ref.Grid, w.Sx, w.Sy, cells, zmap);
    MapStatistics(zmap, r.Mask, r.ZonalPv, r.ZonalRms);
    // The modal map is replaced only after DrawZonalMap has finished reading it, and under the
    // same condition that ReportedFigures uses, so map and figures belong to the same
    // reconstruction.
    if (w.Options.Reconstruction == TSHReconstruction::rcZonal && !std::isnan(r.ZonalRms))
        r.Map = std::move(zmap);
}

// 17. The reported PV and RMS: zonal when chosen and integrated, else modal.
void ReportedFigures(const TSetResultWork& w, TSHResult& r)
{
    const bool zonalChosen = w.Options.Reconstruction == TSHReconstruction::rcZonal && !std::isnan(r.ZonalRms);
    r.PvNm = zonalChosen ? r.ZonalPv : r.ModalPv;
    r.RmsNm = zonalChosen ? r.ZonalRms : r.ModalRms;
}

// 18. The Monte Carlo uncertainty of PV and RMS, seeded per call.
void MonteCarloSigma(const TSetResultWork& w, TSHResult& r)
{
    framework::TOrvoRandom rng;
    // The fixed seed gives the same uncertainties each time the same data is evaluated.
    framework::RandomSeed(rng, 12345);
    double pv0, rms0;
    // The reference figures are computed on the 64-pixel grid like those of the draws. Taking
    // ModalPv from the finer map would add the difference between the grids to the sigma.
    AnnularStatistics(w.Basis64, r.Coefficients, r.Excluded, pv0, rms0);
    double spv = 0, srms = 0;
    TDoubleVector draw(static_cast<size_t>(w.M));
    for (int32_t k = 0; k < 200; ++k)
    {
        for (int32_t i = 0; i < w.M; ++i)
            draw[size_t(i)] = r.Coefficients[size_t(i)] + r.CoefficientSigma[size_t(i)] * framework::RandomGauss(rng);
        double pv, rms;
        AnnularStatistics(w.Basis64, draw, r.Excluded, pv, rms);
        // Deviations are taken from the undisturbed figures and not from the mean of the draws, so
        // a systematic rise of PV or RMS caused by noise is part of the sigma.
        spv += (pv - pv0) * (pv - pv0);
        srms += (rms - rms0) * (rms - rms0);
    }
    r.PvSigma = std::sqrt(spv / 200);
    r.RmsSigma = std::sqrt(srms / 200);
}

// 19. The Strehl ratio and the surface figures.
void StrehlAndSurface(const TSetResultWork& w, TSHResult& r)
{
    const double lambda = w.Sensor.WavelengthNm;
    r.Strehl = framework::GaussianFactor(r.RmsNm, lambda);
    // The change of the ratio when the RMS grows by one sigma. The absolute value is needed
    // because the ratio falls as the RMS rises.
    r.StrehlSigma = std::abs(framework::GaussianFactor(r.RmsNm + r.RmsSigma, lambda) - r.Strehl);
    // A reflecting surface error changes the light path on the way in and on the way out, so the
    // surface figures are half those of the wavefront.
    r.SurfacePv = r.PvNm / 2;
    r.SurfaceRms = r.RmsNm / 2;
}

// 20. The aberration magnitudes and the focus error.
void Magnitudes(const TSetResultWork& w, TSHResult& r)
{
    // Each magnitude needs the order that holds its terms; where the fit stopped below it the
    // figure is NaN, not zero, which would read as free of that aberration.
    const int32_t M = w.M;
    const TDoubleVector& a = r.Annular;
    r.Astigmatism = M > 5 ? std::hypot(a[3], a[5]) : kNaN;
    r.Coma = M > 9 ? std::hypot(a[7], a[8]) : kNaN;
    r.Trefoil = M > 9 ? std::hypot(a[6], a[9]) : kNaN;
    r.Spherical = M > 12 ? a[12] : kNaN;
    const double fn = w.System.FocalMm / w.System.DiameterMm;
    // The normalised defocus term changes by 2 * sqrt(3) * a[4] from centre to edge, and a focus
    // shift is 8 times the squared focal ratio times that amount. At f/5 with a[4] = 100 nm this
    // is 200 * 346.4 nm, or about 0.069 mm.
    r.DefocusMm = (M > 4 && !w.Coc) ? 8 * fn * fn * 2 * 1.7320508075688772 * a[4] * 0.000001 : kNaN;
}

// 21. At the centre of curvature: the conic whose null gives the measured spherical term
// (secant search).
void BestFitConic(const TSetResultWork& w, TSHResult& r)
{
    r.BestConic = r.BestConicSigma = r.ConicPercent = kNaN;
    if (!w.Coc || w.M <= 12)
        return;
    // The raw term contains the null of the target conic, so at k0 the function below equals minus
    // the measured residual of term 12. A mirror that matches its target starts the search almost
    // at the root.
    const double target = r.RawCoefficients[12];
    auto fk = [&](double k)
    {
        const TDoubleVector cf = NullFit(w, k);
        return cf.size() > 12 ? cf[12] - target : kNaN;
    };
    const double k0 = w.K0;
    // The second point lies 0.1 away to give the first slope. With k0 = -1, fa = -20 and fb = -15,
    // the slope is 50 and the next conic is -0.9 + 15 / 50 = -0.6.
    double ka = k0, kb = k0 + 0.1, fa = fk(ka), fb = fk(kb), slope = kNaN;
    for (int32_t step = 0; step < 8; ++step)
    {
        // Stops on a failed null fit or when both values agree so closely that the division would
        // give a meaningless step. If that happens in the first pass, slope is still NaN and no
        // conic is reported.
        if (std::isnan(fa) || std::isnan(fb) || std::abs(fb - fa) < 1e-12)
            break;
        slope = (fb - fa) / (kb - ka);
        const double kn = kb - fb / slope;
        ka = kb;
        fa = fb;
        kb = kn;
        fb = fk(kb);
        if (std::abs(kb - ka) < 1e-6)
            break;
    }
    if (!std::isnan(fb) && std::isfinite(slope))
    {
        r.BestConic = kb;
        // The last secant slope says how many nm term 12 changes per unit of conic constant, so
        // dividing by it turns the sigma of the coefficient into one of the conic.
        r.BestConicSigma = r.CoefficientSigma[12] / std::abs(slope);
        // The percentage is left at NaN for a target close to a sphere, where the division by k0
        // would blow up. A target of -1 and a fit of -0.95 give 95.
        if (std::abs(k0) > 0.01)
            r.ConicPercent = 100 * kb / k0;
    }
}

// 22. The grade, its reasons and the notes.
void Grade(const TSetResultWork& w, TSHResult& r)
{
    TSHGradeInput in;
    in.ImagesOk = w.ImagesOk;
    in.NominalPitch = NominalPitchPx(w.Sensor);
    in.Saturated = w.Saturated;
    in.Missing = w.Missing;
    in.Total = w.Total;
    in.RefSaturated = w.Ref.SaturatedCount;
    in.RefSpots = int32_t(w.Ref.Spots.size());
    in.MaxDeviation = w.MaxDeviation;
    in.WavelengthNm = w.Sensor.WavelengthNm;
    in.Obstruction = w.E;
    in.CenterOfCurvature = w.Coc;
    in.ConicTarget = w.K0;
    GradeResult(r, in);
}

} // namespace

void ComputeSetResult(TSHResult& result, const TSHSensor& sensor, const TSHSystem& system, const TSHOptions& options,
                      const TSHReference& ref, const TSHImageEvals& evals, const framework::TIntArray& setIndex,
                      const platform::TProgressReport& progress)
{
    TSetResultWork w(sensor, system, options, ref, evals, setIndex);
    // All steps write to this local object, so an exception on the way, for instance out of the
    // progress callback, leaves the caller's result as it was.
    TSHResult r;
    const auto report = [&](double fraction) { platform::CheckProgress(progress, "Analysing", fraction); };
    if (const std::string error = CheckInputs(w); !error.empty()) // 1
        return Fail(result, error);
    SetUp(w, r);         // 2
    if (!FixPupil(w, r)) // 3
        return Fail(result, "The pupil could not be determined (too few valid spots).");
    SelectLenslets(w, r); // 4
    // SelectLenslets must have run before this test. From here on the steps can rely on at least
    // 12 lenslets, so no vector sized by Nl is empty.
    if (w.Nl < 12)
        return Fail(result, "Only " + std::to_string(w.Nl) + " lenslets inside the pupil.");
    ChooseOrder(w, r);      // 5
    BuildRowsAndNull(w, r); // 6
    ExcludeTerms(w, r);     // 7
    if (!BuildBases(w, r))  // 8
        return Fail(result, "Singular Zernike basis on the pupil mask.");
    FitEachImage(w, r, progress); // 9, 10
    AverageSlopes(w, r);          // 11
    if (!FitAverage(w, r))        // 12
        return Fail(result, "The fit of the slopes failed (singular system - too few lenslets?).");
    CoefficientUncertainty(w, r); // 13
    RawCoefficients(w, r);        // 14
    ModalMap(w, r);               // 15
    report(0.82);
    ZonalMap(w, r);        // 16
    ReportedFigures(w, r); // 17
    report(0.88);
    MonteCarloSigma(w, r);  // 18
    StrehlAndSurface(w, r); // 19
    Magnitudes(w, r);       // 20
    report(0.9);
    BestFitConic(w, r); // 21
    Grade(w, r);        // 22
    // Set last, after every step has succeeded, so a valid flag means that the grade and notes are
    // filled in too.
    r.Valid = true;     // 23
    result = std::move(r);
}

} // namespace shartman
