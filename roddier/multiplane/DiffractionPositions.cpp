/*
 * Checks the positions of the defocused planes by the size of their discs, and sets balanced
 * variances for the fit. CheckPlanePositions measures the data discs once, then simulates each
 * plane with a flat wavefront at its current position, measures that image with the same routine,
 * and reports the ratio or multiplies z by it. BalancedPlaneWeights is independent of this and
 * works on planes already prepared, replacing their variance maps. Both use GeometricDiscRadiusPx
 * to leave out discs too small to judge.
 */
#include "roddier/multiplane/DiffractionPositions.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "roddier/multiplane/DiffractionSolver.h"
#include "roddier/shared/RoddierPupilGeometry.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace roddier
{
namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A measurement that counts: flag set, edges on at least 2/3 of the 180 rays, positive radius.
bool Measured(const framework::TDoubleImage& image, double obstruction, int32_t minEdgePoints, double& radius)
{
    TDiscMeasurement m;
    if (!MeasureDisc(image, m, obstruction) || !m.Valid || m.EdgePoints < minEdgePoints || !(m.Radius > 0))
        return false;
    radius = m.Radius;
    return true;
}

} // namespace

// MinPad keeps its default unless the option is positive. FieldMargin, FftSamplesPerPixel and
// GridLimit are not taken from the options and stay at their defaults.
TPropagationSettings PropagationSettingsOf(const TDiffractionOptions& options)
{
    TPropagationSettings s = DefaultPropagationSettings();
    s.Propagation = options.Propagation;
    s.PupilSamples = options.PupilSamples;
    s.GridSize = options.GridSize;
    s.PixelSubsamples = std::max(1, options.PixelSubsamples);
    s.ExactDefocus = options.ExactDefocus;
    s.BandNm = options.BandNm;
    s.BandSamples = options.BandSamples;
    if (options.MinPad > 0)
        s.MinPad = options.MinPad;
    return s;
}

// At |z| from focus the beam is D |z| / f wide; half of that is the radius, and 1000 turns mm into
// um. D = 200, f = 2000, z = -2 and 5 um pixels give 0.1 mm, or 20 px.
double GeometricDiscRadiusPx(const TPupilModel& pupil, double zMm, double pitchUm)
{
    return pupil.DiameterMm * std::abs(zMm) / (2 * pupil.FocalLengthMm) * 1000 / pitchUm;
}

// The radius and scale arrays cover the whole plane list, disabled planes included, with NaN or
// scale 1 where nothing was measured. The result is false when the check is off, no disc is
// measurable or no sampling plan can be built.
bool CheckPlanePositions(const TMeasurementPlaneArray& planes, const TPupilModel& pupil,
                         const TDiffractionOptions& options, TMeasurementPlaneArray& scaled,
                         TDoubleVector& measuredRadii, TDoubleVector& modelRadii, TDoubleVector& scales,
                         std::string& text, std::string& warning)
{
    scaled.clear();
    for (const TMeasurementPlane& p : planes)
        scaled.push_back(TMeasurementPlane(p));
    measuredRadii.assign(planes.size(), kNaN);
    modelRadii.assign(planes.size(), kNaN);
    scales.assign(planes.size(), 1.0);
    text.clear();
    warning.clear();
    if (options.DiscScale == TDiscScaleMode::dsmOff)
        return false;
    const bool scale = options.DiscScale == TDiscScaleMode::dsmScale;
    std::vector<size_t> inUse;
    for (size_t i = 0; i < planes.size(); ++i)
        if (planes[i].Enabled)
            inUse.push_back(i);
    std::vector<bool> measured(planes.size(), false);
    bool any = false;
    for (size_t i : inUse)
    {
        const TMeasurementPlane& p = planes[i];
        if (!p.HasPosition || p.ZMm == 0)
            continue;
        const double r = GeometricDiscRadiusPx(pupil, p.ZMm, (p.PitchXUm + p.PitchYUm) / 2);
        double radius = 0;
        if (r >= 20 && Measured(p.Image, pupil.Obstruction, 120, radius))
        {
            measuredRadii[i] = radius;
            measured[i] = any = true;
        }
    }
    if (!any)
    {
        text = "no defocused disc measurable (radius >= 20 px, edge on >= 2/3 of the rays)";
        return false;
    }
    // The simulated radius need not be proportional to z, so scaling takes a second pass from the
    // scaled position and multiplies in the remainder. With 50 px measured and model radii of 40,
    // then 49.5, the factors 1.25 and 1.0101 give 1.2626.
    for (int32_t pass = 0; pass < (scale ? 2 : 1); ++pass)
    {
        TPlaneGeometryArray geometries;
        for (size_t i : inUse)
        {
            TPlaneGeometry g = PlaneGeometryOf(scaled[i]);
            double x = 0, y = 0;
            // PlaneGeometryOf puts a missing axis at the image middle; the centroid, when found,
            // replaces that guess.
            if ((!std::isfinite(scaled[i].CentreX) || !std::isfinite(scaled[i].CentreY)) &&
                BrightCentroid(scaled[i].Image, x, y))
            {
                g.CentreX = x;
                g.CentreY = y;
            }
            geometries.push_back(g);
        }
        TPropagationPlan plan;
        std::string error;
        if (!BuildPropagationPlan(geometries, PropagationSettingsOf(options), plan, error, GridDiameter(pupil),
                                  pupil.FocalLengthMm, pupil.WavelengthNm))
        {
            text = "not checked (" + error + ")";
            return false;
        }
        TPupilModel rebuilt;
        // The propagator and the zero OPD map both need the pupil grid chosen by the plan, which
        // may differ from that of the given pupil.
        RebuildPupil(rebuilt, pupil, plan.PupilSamples, std::max(1, options.PupilEdgeSubsamples));
        const framework::TDoubleImage zero(plan.PupilSamples, plan.PupilSamples, 0.0);
        TMultiPlanePropagator propagator(rebuilt, geometries, plan);
        for (size_t k = 0; k < inUse.size(); ++k)
        {
            const size_t i = inUse[k];
            if (!measured[i])
                continue;
            framework::TDoubleImage model;
            // geometries was filled in the order of inUse, so the propagator counts by k while the
            // result arrays count by i. Nothing is kept, as no adjoint follows.
            propagator.Forward(int32_t(k), model, zero, false);
            double radius = 0;
            TDiscMeasurement m;
            if (MeasureDisc(model, m, pupil.Obstruction) && m.Valid && m.Radius > 0)
            {
                radius = m.Radius;
                modelRadii[i] = radius;
                if (scale)
                {
                    // Both radii are positive, so the factor keeps the sign of z and cannot move a
                    // plane through focus.
                    const double s = measuredRadii[i] / radius;
                    scaled[i].ZMm *= s;
                    scales[i] *= s;
                }
            }
            else
            {
                // The plane drops out of the remaining passes, and the last loop gives it back its
                // given position, even if the first pass had scaled it.
                measured[i] = false;
                modelRadii[i] = kNaN;
            }
        }
    }
    std::string lines;
    double largest = 0;
    for (size_t i : inUse)
    {
        if (!measured[i] || !std::isfinite(modelRadii[i]))
            continue;
        const double ratio = scale ? scales[i] : measuredRadii[i] / modelRadii[i];
        largest = std::max(largest, std::abs(ratio - 1));
        AppendNote(lines, planes[i].Name + ": disc radius " + platform::FormatFloat("0.00", measuredRadii[i]) +
                              " px (data) / " + platform::FormatFloat("0.00", measuredRadii[i] / ratio) +
                              " px (model), " + platform::FormatFloat("+0.00;-0.00;0.00", 100 * (ratio - 1)) +
                              " %, |z| " + platform::FormatFloat("0.0000", std::abs(planes[i].ZMm)) + " -> " +
                              platform::FormatFloat("0.0000", std::abs(planes[i].ZMm) * ratio) + " mm");
        // Refers the model radius to the given position, not the scaled one: 50 px measured at
        // scale 1.25 is reported against 40 px. In check mode the value does not change.
        modelRadii[i] = measuredRadii[i] / ratio;
    }
    if (scale)
        text = "positions scaled to the measured discs (defocus of the wavefront not measured): " + lines;
    else
    {
        text = "positions checked against the measured discs: " + lines;
        if (largest > 0.02)
            warning = "the discs differ from the model of the given positions by up to " +
                      platform::FormatFloat("0.0", 100 * largest) +
                      " % (wrong focuser reading, pixel pitch or focal length): the wavefront cannot represent "
                      "it and the joint fit is biased - check the positions or use DiscScale=scale";
    }
    for (size_t i : inUse)
        if (!measured[i])
        {
            scales[i] = 1;
            scaled[i].ZMm = planes[i].ZMm;
        }
    return true;
}

// Each plane that takes part gets a variance proportional to (radius x level)^2, normalised so
// that these variances sum to the summed squared background sigmas. Sigmas 3 and 4 give s1 = 25;
// products 1000 and 2000 give s2 = 5e6, hence variances 5 and 20. The other planes keep the
// variance they came with.
void BalancedPlaneWeights(TPreparedPlaneArray& prepared, const TPlaneGeometryArray& geometries,
                          const TPupilModel& pupil, std::string& message)
{
    std::vector<double> radius(prepared.size(), 0.0), level(prepared.size(), 0.0);
    std::vector<bool> part(prepared.size(), false);
    double s1 = 0, s2 = 0;
    int32_t count = 0;
    for (size_t k = 0; k < prepared.size() && k < geometries.size(); ++k)
    {
        const TPlaneGeometry& g = geometries[k];
        const double r = GeometricDiscRadiusPx(pupil, g.ZMm, std::min(g.PitchXUm, g.PitchYUm));
        if (!(r >= 10))
            continue;
        const TPreparedPlane& p = prepared[k];
        double flux = 0;
        for (size_t e = 0; e < p.Data.Size(); ++e)
            if (p.Valid.Data()[e])
                flux += p.Data.Data()[e] - p.BackgroundADU;
        // The mean disc level: flux above background over the valid pixels, divided by the disc
        // area in pixels less the central obstruction. A plane without positive net flux is left
        // out.
        const double l = flux / (std::numbers::pi * r * r * (1 - pupil.Obstruction * pupil.Obstruction));
        if (!(l > 0))
            continue;
        radius[k] = r;
        level[k] = l;
        part[k] = true;
        ++count;
        s1 += p.BackgroundSigmaADU * p.BackgroundSigmaADU;
        s2 += (r * l) * (r * l);
    }
    // A zero s1 would make every variance zero and a zero s2 would divide by zero; this returns
    // before any plane is changed.
    if (count == 0 || !(s1 > 0) || !(s2 > 0))
    {
        message = "balanced weights not applicable (no defocused disc >= 10 px): background variance used";
        return;
    }
    for (size_t k = 0; k < prepared.size(); ++k)
    {
        if (!part[k])
            continue;
        const double s = radius[k] * level[k];
        const double v = s1 / s2 * s * s;
        prepared[k].Variance.Fill(v);
        prepared[k].NoiseModelText = "balanced: sigma " + platform::FormatFloat("0.###", std::sqrt(v)) +
                                     " ADU (disc radius " + platform::FormatFloat("0.0", radius[k]) + " px x level " +
                                     platform::FormatFloat("0.#", level[k]) + " ADU)";
    }
    message = platform::Format("balanced plane weights for %d defocused plane(s)", {count});
}

} // namespace roddier
