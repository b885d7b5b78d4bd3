#include "roddier/multiplane/DiffractionPupilFromDiscs.h"

#include "platform/classlib/FloatText.h"
#include "roddier/multiplane/DiffractionChecks.h"
#include "roddier/multiplane/DiffractionPositions.h"
#include "roddier/multiplane/DiffractionSolver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace roddier
{
namespace
{

using framework::TDoubleImage;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string F(const char* pattern, double v)
{
    return platform::FormatFloat(pattern, v);
}

// The planes in use with their geometries (a centre that is not finite taken from the bright
// centroid when that succeeds).
void PlanesInUse(const TMeasurementPlaneArray& planes, std::vector<size_t>& inUse, TPlaneGeometryArray& geometries)
{
    inUse.clear();
    geometries.clear();
    for (size_t i = 0; i < planes.size(); ++i)
    {
        if (!planes[i].Enabled)
            continue;
        TPlaneGeometry g = PlaneGeometryOf(planes[i]);
        double x = 0, y = 0;
        if ((!std::isfinite(planes[i].CentreX) || !std::isfinite(planes[i].CentreY)) &&
            BrightCentroid(planes[i].Image, x, y))
        {
            g.CentreX = x;
            g.CentreY = y;
        }
        inUse.push_back(i);
        geometries.push_back(g);
    }
}

// The model image of every plane in use (empty at z = 0) with the pupil; false with the plan's error.
bool DiscModels(const TPlaneGeometryArray& geometries, const TPupilModel& pupil, const TDiffractionOptions& options,
                std::vector<TDoubleImage>& models, std::string& error)
{
    models.clear();
    TPropagationPlan plan;
    if (!BuildPropagationPlan(geometries, PropagationSettingsOf(options), plan, error, GridDiameter(pupil),
                              pupil.FocalLengthMm, pupil.WavelengthNm))
        return false;
    TPupilModel rebuilt;
    RebuildPupil(rebuilt, pupil, plan.PupilSamples, std::max(1, options.PupilEdgeSubsamples));
    const TDoubleImage opd = GivenWavefrontOpd(rebuilt, options);
    TMultiPlanePropagator propagator(rebuilt, geometries, plan);
    models.resize(geometries.size());
    for (size_t k = 0; k < geometries.size(); ++k)
        if (geometries[k].ZMm != 0)
            propagator.Forward(int32_t(k), models[k], opd, false);
    return true;
}

bool Qualifies(const TDoubleImage& image, double obstruction, TDiscMeasurement& m)
{
    return MeasureDisc(image, m, obstruction) && m.Valid && m.Radius >= 20 && m.EdgePoints >= 120;
}

double MedianOfSorted(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

TDoubleImage GivenWavefrontOpd(const TPupilModel& pupil, const TDiffractionOptions& options)
{
    TMpIntArray n, m;
    if (!options.PreviousCoefficients.empty() &&
        size_t(BuildModeList(options.Order, n, m)) == options.PreviousCoefficients.size())
    {
        TDoubleImage map;
        ZernikeOpdMap(map, pupil, n, m, options.PreviousCoefficients);
        return map;
    }
    return TDoubleImage(pupil.Samples, pupil.Samples, 0.0);
}

int32_t TraceShadowEdge(const TDoubleImage& image, const TDiscMeasurement& disc, TDoubleVector& radii,
                        TDoubleVector& angles)
{
    radii.clear();
    angles.clear();
    if (!disc.Valid || !(disc.Radius > 0) || !(disc.Plateau > disc.Background))
        return 0;
    const double threshold = disc.Background + 0.5 * (disc.Plateau - disc.Background);
    const double cx = disc.CenterX, cy = disc.CenterY, big = disc.Radius;
    for (int32_t i = 0; i < 180; ++i)
    {
        const double t = 2 * std::numbers::pi * i / 180;
        const double c = std::cos(t), s = std::sin(t);
        bool dark = false, havePrev = false;
        double rPrev = 0, vPrev = 0;
        for (double r = 0.03 * big; r <= 0.95 * big; r += 0.25)
        {
            double a = 0, b = 0, d = 0;
            if (!SampleBilinear(image, cx + (r - 0.5) * c, cy + (r - 0.5) * s, a) ||
                !SampleBilinear(image, cx + r * c, cy + r * s, b) ||
                !SampleBilinear(image, cx + (r + 0.5) * c, cy + (r + 0.5) * s, d))
                break;
            const double v = std::max(std::min(a, b), std::min(std::max(a, b), d));
            if (v < threshold)
                dark = true;
            else if (dark)
            {
                const double edge = havePrev && v > vPrev ? rPrev + (threshold - vPrev) / (v - vPrev) * (r - rPrev) : r;
                radii.push_back(edge);
                angles.push_back(t);
                break;
            }
            rPrev = r;
            vPrev = v;
            havePrev = true;
        }
    }
    return int32_t(radii.size());
}

double ShadowRadiusPx(const TDoubleImage& image, const TDiscMeasurement& disc)
{
    TDoubleVector radii, angles;
    if (TraceShadowEdge(image, disc, radii, angles) < 60)
        return kNaN;
    return MedianOfSorted(radii);
}

bool MeasureObstructionFromDiscs(const TMeasurementPlaneArray& planes, const TPupilModel& pupil,
                                 const TDiffractionOptions& options, double& obstruction, double& dataRatio,
                                 std::string& text, std::string& warning)
{
    const double entered = pupil.Obstruction;
    obstruction = entered;
    dataRatio = kNaN;
    text.clear();
    warning.clear();
    const TDiscScaleMode mode = options.ObstructionFromDiscs;
    if (mode == TDiscScaleMode::dsmOff)
        return false;
    std::vector<size_t> inUse;
    TPlaneGeometryArray geometries;
    PlanesInUse(planes, inUse, geometries);
    double o = entered, qd = 0, qm = 0;
    const int32_t passes = mode == TDiscScaleMode::dsmScale && entered > 0 ? 2 : 1;
    for (int32_t pass = 0; pass < passes; ++pass)
    {
        double dataShadow = 0, dataRadius = 0, modelShadow = 0, modelRadius = 0;
        bool intra = false, extra = false;
        std::vector<TDoubleImage> models;
        if (o > 0)
        {
            TPupilModel trial;
            BuildPupil(trial, pupil.Samples, 1, pupil.EdgeHarmonics, pupil.DiameterMm, o, pupil.FocalLengthMm,
                       pupil.WavelengthNm, 0, 0);
            std::string error;
            if (!DiscModels(geometries, trial, options, models, error))
            {
                text = "not measured (" + error + ")";
                return false;
            }
        }
        for (size_t k = 0; k < inUse.size(); ++k)
        {
            const TMeasurementPlane& p = planes[inUse[k]];
            if (!p.HasPosition || p.ZMm == 0 ||
                !(GeometricDiscRadiusPx(pupil, p.ZMm, (p.PitchXUm + p.PitchYUm) / 2) >= 20))
                continue;
            TDiscMeasurement m;
            if (!Qualifies(p.Image, o, m))
                continue;
            double shadow = ShadowRadiusPx(p.Image, m);
            if (std::isnan(shadow))
            {
                if (o > 0)
                    continue;
                shadow = 0;
            }
            if (!models.empty())
            {
                TDiscMeasurement mm;
                if (models[k].Size() == 0 || !MeasureDisc(models[k], mm, o) || !mm.Valid)
                    continue;
                const double ms = ShadowRadiusPx(models[k], mm);
                if (std::isnan(ms))
                    continue;
                modelShadow += ms;
                modelRadius += mm.Radius;
            }
            dataShadow += shadow;
            dataRadius += m.Radius;
            (p.ZMm < 0 ? intra : extra) = true;
        }
        if (!intra || !extra || !(dataRadius > 0))
        {
            text = "not measured (needs defocused discs >= 20 px with a measurable shadow on both sides of the focus)";
            return false;
        }
        qd = dataShadow / dataRadius;
        dataRatio = qd;
        if (o <= 0)
        {
            text = "obstruction 0 entered; shadow in the discs " + F("0.000", qd);
            if (qd > 0.1)
                warning = "the discs show a central shadow (ratio " + F("0.00", qd) + ") but no obstruction is entered";
            return true;
        }
        if (!(modelRadius > 0))
        {
            text = "not measured (no shadow in the model)";
            return false;
        }
        qm = modelShadow / modelRadius;
        if (mode == TDiscScaleMode::dsmScale)
        {
            o = o * qd / qm;
            if (o < 0.02 || o > 0.8 || std::abs(o - entered) > 0.15)
            {
                warning = "obstruction from the discs " + F("0.000", o) + " implausible (entered " +
                          F("0.000", entered) + ") - entered value used";
                text = "measured " + F("0.000", o) + ", not used";
                return false;
            }
        }
    }
    if (mode == TDiscScaleMode::dsmScale)
    {
        obstruction = o;
        text = "central obstruction from the shadows in the discs " + F("0.000", o) + " (entered " +
               F("0.000", entered) + "; data " + F("0.000", qd) + ", model " + F("0.000", qm) +
               " of the shadow / disc radius)";
        return true;
    }
    const double od = entered * qd / qm;
    text = "central obstruction entered " + F("0.000", entered) + ", from the shadows in the discs " + F("0.000", od) +
           " (not used)";
    if (std::abs(od - entered) > 0.02)
        warning = "the shadows in the discs indicate the obstruction " + F("0.000", od) + ", entered " +
                  F("0.000", entered) +
                  " (the joint fit is sensitive to it) - check the obstruction or use ObstructionFromDiscs=scale";
    return true;
}

void MeasureObstructionOffsetFromDiscs(const TMeasurementPlaneArray& planes, const TPupilModel& pupil,
                                       const TDiffractionOptions& options, TPupilModel& used, std::string& text,
                                       std::string& warning)
{
    (void)planes;
    (void)options;
    used = TPupilModel(pupil);
    text = "not measured (not available in this build)";
    warning.clear();
}

bool MeasurePupilShapeFromDiscs(const TMeasurementPlaneArray& planes, const TPupilModel& pupil,
                                const TDiffractionOptions& options, TDoubleVector& harmonics, std::string& text,
                                std::string& warning)
{
    (void)planes;
    (void)pupil;
    harmonics.clear();
    warning.clear();
    text = options.PupilShapeFromDiscs == TDiscScaleMode::dsmOff ? "" : "not measured (not available in this build)";
    return false;
}

} // namespace roddier
