/*
 * Builds and checks the input records of the multi-plane fit: measurement planes, the pupil model
 * and the default options. Planes are initialised, given a position and then judged one by one and
 * as a set; the checks collect readable messages instead of raising, and an empty error text means
 * the input is accepted. The pupil builders do raise on bad arguments. They sample the aperture on
 * a square grid with fractional amplitudes at its edges, and a rebuild repeats this at another
 * resolution from the parameters stored in the record.
 */
#include "roddier/multiplane/DiffractionData.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "roddier/shared/RoddierZernike.h"

#include <algorithm>

namespace roddier
{
namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t kMinImageEdge = 16;
constexpr int64_t kMinValidPixels = 64;
constexpr int32_t kMinPupilSamples = 16;
// A pupil grid above this edge would not fit the FFT grids of the propagation plan anyway; the
// limit keeps N x N allocations checked.
constexpr int32_t kMaxPupilSamples = 16384;
// Upper limit for the summed harmonic amplitudes, which keeps the boundary radius between 0.8 and
// 1.2.
constexpr double kMaxDeformation = 0.2;

bool Positive(double v)
{
    return std::isfinite(v) && v > 0;
}

bool NonNegative(double v)
{
    return std::isfinite(v) && v >= 0;
}

// Runs before StartPupil in both builders, so a refused call leaves the caller's record as it was.
void CheckPupilArguments(int32_t samples, double diameterMm, double obstruction)
{
    if (samples < kMinPupilSamples)
        throw platform::Exception(platform::Format("Pupil grid needs at least %d samples across.", {kMinPupilSamples}));
    if (samples > kMaxPupilSamples)
        throw platform::Exception(
            platform::Format("Pupil grid of %d samples across is above the limit of %d.", {samples, kMaxPupilSamples}));
    // Obstruction gets its own finiteness test because NaN would pass both range comparisons.
    if (!Positive(diameterMm) || !std::isfinite(obstruction) || obstruction < 0 || obstruction >= 0.95)
        throw platform::Exception("Invalid pupil diameter or obstruction.");
}

// Replaces the whole record, including edge harmonics, offsets and amplitude terms of an earlier
// build; callers set those afterwards.
void StartPupil(TPupilModel& pupil, int32_t n, double diameterMm, double obstruction, double focalLengthMm,
                double wavelengthNm, double gridScale)
{
    pupil = TPupilModel();
    pupil.Samples = n;
    pupil.DiameterMm = diameterMm;
    pupil.Obstruction = obstruction;
    pupil.FocalLengthMm = focalLengthMm;
    pupil.WavelengthNm = wavelengthNm;
    pupil.GridScale = gridScale;
    // The grid spans gridScale pupil diameters: 200 mm at scale 1 on 256 samples gives 0.78125 mm.
    pupil.SamplePitchMm = diameterMm * gridScale / n;
    pupil.Mask = framework::TByteMask(n, n, 0);
    pupil.Amplitude = framework::TDoubleImage(n, n, 0.0);
}

} // namespace

// Figures that only exist once a check or estimate has succeeded start as NaN, since 0 would read
// as a measured result.
void ResetDiffractionDiagnostics(TDiffractionDiagnostics& d)
{
    d = TDiffractionDiagnostics();
    d.EstimatedGain = kNaN;
    d.EstimatedBackgroundNoiseE = kNaN;
    d.DiscAstigmatismNm = kNaN;
    d.DiscElongation = kNaN;
    d.StartAstigmatismNm = kNaN;
    d.EvenFraction = kNaN;
    d.EvenFractionInterior = kNaN;
    d.EvenFractionEdge = kNaN;
    d.EvenRmsPercent = kNaN;
    d.OddRmsPercent = kNaN;
}

// The plane has no position until SetKnownPosition is called; the NaN in ZMm keeps an accidental
// use of the value visible.
void InitMeasurementPlane(TMeasurementPlane& plane, const std::string& name)
{
    plane = TMeasurementPlane();
    plane.Name = name;
    plane.Enabled = true;
    plane.HasPosition = false;
    plane.ZMm = kNaN;
    plane.SigmaMm = 0;
    plane.Source = TPlanePositionSource::ppsUnknown;
    plane.CentreX = kNaN;
    plane.CentreY = kNaN;
    plane.Weight = 1;
}

// The source is tested before any field changes, so a refused call keeps the old position. z and
// sigma are stored unchecked; CheckMeasurementPlane reports values that are not finite.
void SetKnownPosition(TMeasurementPlane& plane, TPlanePositionSource source, double zMm, double sigmaMm)
{
    if (source == TPlanePositionSource::ppsUnknown)
        throw platform::Exception("A known plane position needs a position source.");
    plane.HasPosition = true;
    plane.Source = source;
    plane.ZMm = zMm == 0 ? 0.0 : zMm; // -0 is stored as +0
    plane.SigmaMm = sigmaMm;
}

// Both the flag and a finite z are needed for a known kind. Only exactly 0 counts as focus: 1e-7
// mm is extra, although SamePosition treats it as equal to 0.
TPlaneKind PlaneKindOf(const TMeasurementPlane& plane)
{
    if (!plane.HasPosition || !std::isfinite(plane.ZMm))
        return TPlaneKind::plkUnknown;
    if (plane.ZMm < 0)
        return TPlaneKind::plkIntra;
    if (plane.ZMm > 0)
        return TPlaneKind::plkExtra;
    return TPlaneKind::plkFocus;
}

std::string PlaneKindName(TPlaneKind kind)
{
    switch (kind)
    {
    case TPlaneKind::plkIntra:
        return "intra";
    case TPlaneKind::plkFocus:
        return "focus";
    case TPlaneKind::plkExtra:
        return "extra";
    default:
        return "unknown";
    }
}

std::string PositionSourceName(TPlanePositionSource source)
{
    switch (source)
    {
    case TPlanePositionSource::ppsExplicit:
        return "explicit";
    case TPlanePositionSource::ppsFocuser:
        return "focuser";
    case TPlanePositionSource::ppsLegacy:
        return "migrated INTRA/EXTRA";
    case TPlanePositionSource::ppsDiscEstimate:
        return "disc estimate";
    default:
        return "unknown";
    }
}

// The sigma part appears only for a positive value, for example: z = +1.2500 mm (extra, focuser,
// sigma 0.0100 mm).
std::string PlanePositionText(const TMeasurementPlane& plane)
{
    const TPlaneKind kind = PlaneKindOf(plane);
    if (kind == TPlaneKind::plkUnknown)
        return "z unknown";
    std::string t = "z = " + platform::FormatFloat("+0.0000;-0.0000;0.0000", plane.ZMm) + " mm (" +
                    PlaneKindName(kind) + ", " + PositionSourceName(plane.Source);
    if (plane.SigmaMm > 0)
        t += ", sigma " + platform::FormatFloat("0.0000", plane.SigmaMm) + " mm";
    return t + ")";
}

// index counts from 0 and the label from 1, so index 0 becomes plane 1. An index out of range
// still gives the bare number, and the file name is used only when Name is empty.
std::string PlaneLabel(const TMeasurementPlaneArray& planes, int32_t index)
{
    std::string t = platform::Format("plane %d", {index + 1});
    if (index < 0 || index >= static_cast<int32_t>(planes.size()))
        return t;
    const TMeasurementPlane& p = planes[static_cast<size_t>(index)];
    if (!p.Name.empty())
        t += " \"" + p.Name + "\"";
    else if (!p.FileName.empty())
        t += " \"" + platform::ExtractFileName(p.FileName) + "\"";
    return t;
}

// The tolerance is 1e-6 mm, or 1 nm. NaN equals nothing, not even itself.
bool SamePosition(double a, double b)
{
    return std::abs(a - b) <= 1e-6;
}

namespace
{

// For each enabled plane of known kind: whether an earlier such plane has the same position.
template <class F> void ForKnownEnabled(const TMeasurementPlaneArray& planes, F&& f)
{
    std::vector<double> seen;
    for (const TMeasurementPlane& p : planes)
    {
        if (!p.Enabled || PlaneKindOf(p) == TPlaneKind::plkUnknown)
            continue;
        const bool repeat = std::any_of(seen.begin(), seen.end(), [&](double z) { return SamePosition(z, p.ZMm); });
        // Repeats are stored as well, so positions can chain: 0, 0.8e-6 and 1.6e-6 mm count as one
        // position, because the third matches the second.
        seen.push_back(p.ZMm);
        f(repeat);
    }
}

} // namespace

int32_t CountDistinctPositions(const TMeasurementPlaneArray& planes)
{
    int32_t n = 0;
    ForKnownEnabled(planes, [&](bool repeat) { n += repeat ? 0 : 1; });
    return n;
}

// A plane without a mask counts all its pixels as valid. Widening one factor to 64 bits first
// keeps the product from overflowing.
int64_t ValidPixelCount(const TMeasurementPlane& plane)
{
    if (plane.ValidMask.Width() == 0 || plane.ValidMask.Height() == 0)
        return int64_t{plane.Image.Width()} * plane.Image.Height();
    const uint8_t* m = plane.ValidMask.Data();
    const int64_t n = int64_t{plane.ValidMask.Width()} * plane.ValidMask.Height();
    return std::count_if(m, m + n, [](uint8_t v) { return v != 0; });
}

// An empty message adds nothing, so callers need no test of their own and no stray separator
// appears.
void AppendPlaneMessage(std::string& text, const std::string& message)
{
    if (message.empty())
        return;
    if (!text.empty())
        text += "; ";
    text += message;
}

// Returns every problem found, joined into one text, and an empty string for a usable plane. A
// failed test does not stop the later ones, so the user sees them together.
std::string CheckMeasurementPlane(const TMeasurementPlane& plane)
{
    std::string t;
    const int32_t w = plane.Image.Width();
    const int32_t h = plane.Image.Height();
    if (w < kMinImageEdge || h < kMinImageEdge)
        AppendPlaneMessage(
            t, platform::Format("image %d x %d px is smaller than %d x %d", {w, h, kMinImageEdge, kMinImageEdge}));
    else
    {
        // The image type is rectangular by construction: no row can differ from the first.
        const bool hasMask = plane.ValidMask.Width() != 0 || plane.ValidMask.Height() != 0;
        if (hasMask && (plane.ValidMask.Height() != h || plane.ValidMask.Width() != w))
            AppendPlaneMessage(t, "valid-pixel mask does not match the image size");
        // Counted only while the text is empty, since a mask of another size would give a number
        // that says nothing about this image.
        if (t.empty() && ValidPixelCount(plane) < kMinValidPixels)
            AppendPlaneMessage(t, platform::Format("only %d valid pixels (at least %d needed)",
                                                   {ValidPixelCount(plane), kMinValidPixels}));
    }
    if (!plane.HasPosition)
        AppendPlaneMessage(t, "axial position unknown (enter the signed position z; 0 = focus)");
    else if (!std::isfinite(plane.ZMm))
        AppendPlaneMessage(t, "axial position is not a finite number");
    if (!NonNegative(plane.SigmaMm))
        AppendPlaneMessage(t, "position uncertainty must be finite and >= 0");
    if (plane.HasPosition && plane.Source == TPlanePositionSource::ppsUnknown)
        AppendPlaneMessage(t, "known position without a source");
    if (!Positive(plane.PitchXUm) || !Positive(plane.PitchYUm))
        AppendPlaneMessage(t, "pixel pitch must be positive");
    if (!std::isfinite(plane.Rotation))
        AppendPlaneMessage(t, "detector rotation is not finite");
    // Zero passes here and means unknown, unlike pitch and weight, which must be above 0.
    if (!NonNegative(plane.ExposureS) || !NonNegative(plane.GainElectronsPerADU) ||
        !NonNegative(plane.ReadNoiseElectrons))
        AppendPlaneMessage(t, "exposure, gain and read noise must be finite and >= 0 (0 = unknown)");
    if (!NonNegative(plane.SaturationADU))
        AppendPlaneMessage(t, "saturation level must be finite and >= 0 (0 = unknown)");
    if (!Positive(plane.Weight))
        AppendPlaneMessage(t, "user weight must be positive (disable the plane instead)");
    if (!NonNegative(plane.WavelengthNm))
        AppendPlaneMessage(t, "wavelength must be finite and >= 0 (0 = instrument wavelength)");
    return t;
}

// Disabled planes only produce a warning. The result is false as soon as there is one error;
// warnings never change it.
bool ValidatePlanes(const TMeasurementPlaneArray& planes, std::string& errors, std::string& warnings)
{
    errors.clear();
    warnings.clear();
    int32_t disabled = 0, enabled = 0, intra = 0, focus = 0, extra = 0;
    for (size_t i = 0; i < planes.size(); ++i)
    {
        const TMeasurementPlane& p = planes[i];
        if (!p.Enabled)
        {
            ++disabled;
            continue;
        }
        ++enabled;
        const std::string problems = CheckMeasurementPlane(p);
        if (!problems.empty())
        {
            // The label uses the index in the full array, so the number stays right when disabled
            // planes come before this one.
            AppendPlaneMessage(errors, PlaneLabel(planes, static_cast<int32_t>(i)) + ": " + problems);
            // A faulty plane still counts as enabled but not towards the sides of the focus.
            continue;
        }
        switch (PlaneKindOf(p))
        {
        case TPlaneKind::plkIntra:
            ++intra;
            break;
        case TPlaneKind::plkFocus:
            ++focus;
            break;
        case TPlaneKind::plkExtra:
            ++extra;
            break;
        default:
            break;
        }
    }
    if (disabled > 0)
        AppendPlaneMessage(warnings, platform::Format("%d disabled plane(s) ignored", {disabled}));
    if (enabled < 2)
        AppendPlaneMessage(errors,
                           platform::Format("at least two enabled planes are required (%d enabled)", {enabled}));
    const int32_t distinct = CountDistinctPositions(planes);
    // Reported only when nothing else is wrong, because a plane with an unknown position would
    // lower the count and make this message misleading.
    if (enabled >= 2 && distinct < 2 && errors.empty())
        AppendPlaneMessage(errors, platform::Format("at least two different axial positions are required (%d planes, "
                                                    "%d position); repeated images of one position add no axial "
                                                    "diversity",
                                                    {enabled, distinct}));
    // Together with the distinct positions this adds up to the number of enabled planes of known
    // kind.
    int32_t repeats = 0;
    ForKnownEnabled(planes, [&](bool repeat) { repeats += repeat ? 1 : 0; });
    if (repeats > 0)
        AppendPlaneMessage(warnings, platform::Format("%d plane(s) repeat an already used position (no new axial "
                                                      "diversity)",
                                                      {repeats}));
    // One focus plane is enough to suppress the warning: positions -5 and -3 mm warn, -3 and 0 mm
    // do not.
    if (errors.empty() && focus == 0 && (intra == 0 || extra == 0))
        AppendPlaneMessage(warnings, "all planes on one side of the focus (allowed; check the sign of the positions)");
    return errors.empty();
}

// Boundary radius in units of the nominal radius, from cosine and sine pairs whose orders start at
// 2. A constant term would change the diameter, and order 1 would to first order only shift the
// circle. The pair (0.02, 0) gives 1.02 at 0 degrees and 0.98 at 90 degrees; a last element
// without a partner is ignored.
double PupilBoundaryRadius(const TDoubleVector& edgeHarmonics, double theta)
{
    double r = 1;
    for (size_t k = 0; k + 1 < edgeHarmonics.size(); k += 2)
    {
        const double order = static_cast<double>(k / 2 + 2);
        r += edgeHarmonics[k] * std::cos(order * theta) + edgeHarmonics[k + 1] * std::sin(order * theta);
    }
    return r;
}

// Positive m takes the cosine, negative m the sine of |m| theta. The factors are those that give
// standard Zernike terms an RMS of 1 over the full unit disc, for example sqrt(6) for n = 2 and m
// = 2.
double AmplitudeZernikeTerm(int32_t n, int32_t m, double rho, double theta)
{
    const int32_t am = std::abs(m);
    const double r = RadialPolynomialJacobi(n, am, rho);
    if (m == 0)
        return std::sqrt(static_cast<double>(n) + 1) * r;
    const double norm = std::sqrt(2.0 * (n + 1));
    return norm * r * (m > 0 ? std::cos(m * theta) : std::sin(am * theta));
}

// Samples a centred ring on a grid exactly one pupil diameter wide. Samples near an edge get the
// fraction of their area inside as amplitude; with subsamples of 1 or less only the sample centre
// decides.
void BuildCircularPupil(TPupilModel& pupil, int32_t samples, int32_t subsamples, double diameterMm, double obstruction,
                        double focalLengthMm, double wavelengthNm)
{
    CheckPupilArguments(samples, diameterMm, obstruction);
    const int32_t n = samples;
    StartPupil(pupil, n, diameterMm, obstruction, focalLengthMm, wavelengthNm, 1.0);
    // For an even n the centre lies between two samples, so the grid is symmetric: with n = 16 the
    // outermost centres are at -0.9375 and +0.9375.
    const double c = (n - 1) / 2.0;
    const double h = n / 2.0;
    // In pupil radii a sample is 2 / n wide and its half diagonal is about 1.414 / n, so the band
    // catches every sample an edge can cross.
    const double band = 1.5 / n; // three quarters of a sample
    const int32_t s = subsamples;
    const double o2 = obstruction * obstruction;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
        {
            const double x = (j - c) / h;
            const double y = (i - c) / h;
            const double r = std::sqrt(x * x + y * y);
            const bool nearEdge = std::abs(r - 1) <= band || (obstruction > 0 && std::abs(r - obstruction) <= band);
            if (s > 1 && nearEdge)
            {
                int32_t k = 0;
                for (int32_t p = 0; p < s; ++p)
                    for (int32_t q = 0; q < s; ++q)
                    {
                        // Subsamples sit at the centres of s x s cells; for s = 4 the offsets are
                        // -0.375, -0.125, 0.125 and 0.375 of a sample.
                        const double sx = (j + (q + 0.5) / s - 0.5 - c) / h;
                        const double sy = (i + (p + 0.5) / s - 0.5 - c) / h;
                        const double r2 = sx * sx + sy * sy;
                        if (r2 >= o2 && r2 <= 1)
                            ++k;
                    }
                // The mask is set as soon as one subsample is inside, so masked samples have an
                // amplitude above 0. With s = 8, 40 hits of 64 give 0.625.
                if (k > 0)
                {
                    pupil.Mask[i][j] = 1;
                    pupil.Amplitude[i][j] = static_cast<double>(k) / (static_cast<double>(s) * s);
                }
            }
            else if (r * r >= o2 && r * r <= 1)
            {
                pupil.Mask[i][j] = 1;
                pupil.Amplitude[i][j] = 1;
            }
        }
}

// The general builder for a deformed edge or a shifted obstruction. An exception leaves pupil
// unchanged, as the arguments are tested before StartPupil.
void BuildPupil(TPupilModel& pupil, int32_t samples, int32_t subsamples, const TDoubleVector& edgeHarmonics,
                double diameterMm, double obstruction, double focalLengthMm, double wavelengthNm,
                double obstructionOffsetX, double obstructionOffsetY)
{
    // Only an empty list takes the circular path, with a grid scale of 1. A list of zeros
    // describes the same circle but gets the scale 1.01, and so a pitch 1 % larger.
    if (edgeHarmonics.empty() && obstructionOffsetX == 0 && obstructionOffsetY == 0)
    {
        BuildCircularPupil(pupil, samples, subsamples, diameterMm, obstruction, focalLengthMm, wavelengthNm);
        return;
    }
    CheckPupilArguments(samples, diameterMm, obstruction);
    double total = 0;
    // The length of each pair is the amplitude of that harmonic, so the sum bounds the deviation
    // at any angle, whatever the phases.
    for (size_t k = 0; k + 1 < edgeHarmonics.size(); k += 2)
        total += std::hypot(edgeHarmonics[k], edgeHarmonics[k + 1]);
    // A NaN or infinite term is refused like a large one: no boundary could be drawn from it.
    if (!(total <= kMaxDeformation) || !std::isfinite(obstructionOffsetX) || !std::isfinite(obstructionOffsetY))
        throw platform::Exception("Pupil boundary deformation above 20 %.");
    const int32_t n = samples;
    // The grid is widened to hold the largest possible radius plus 1 %: a total of 0.05 gives
    // 1.06. StartPupil clears the record, so edgeHarmonics must not refer to the list inside
    // pupil, or it would be empty from here on.
    StartPupil(pupil, n, diameterMm, obstruction, focalLengthMm, wavelengthNm, 1 + total + 0.01);
    pupil.EdgeHarmonics = edgeHarmonics;
    pupil.ObstructionOffsetX = obstructionOffsetX;
    pupil.ObstructionOffsetY = obstructionOffsetY;
    const double c = (n - 1) / 2.0;
    // Sample spacing in nominal pupil radii; x and y below therefore compare directly with the
    // boundary radius and the obstruction.
    const double sc = pupil.GridScale / (n / 2.0);
    const int32_t s = std::max(1, subsamples);
    // The obstruction is tested around its own shifted centre, the outer edge around the origin.
    auto inside = [&](double x, double y)
    {
        return std::hypot(x, y) <= PupilBoundaryRadius(edgeHarmonics, std::atan2(y, x)) &&
               std::hypot(x - obstructionOffsetX, y - obstructionOffsetY) >= obstruction;
    };
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
        {
            const double x = (j - c) * sc;
            const double y = (i - c) * sc;
            const double rb = PupilBoundaryRadius(edgeHarmonics, std::atan2(y, x));
            // Twice the band of the circular builder. The gap is measured along the radius, which
            // on a deformed edge can exceed the true distance; a band too wide costs only time,
            // one too narrow would leave jagged samples.
            const bool nearEdge =
                std::abs(std::hypot(x, y) - rb) <= 1.5 * sc ||
                (obstruction > 0 &&
                 std::abs(std::hypot(x - obstructionOffsetX, y - obstructionOffsetY) - obstruction) <= 1.5 * sc);
            if (s > 1 && nearEdge)
            {
                int32_t k = 0;
                for (int32_t p = 0; p < s; ++p)
                    for (int32_t q = 0; q < s; ++q)
                        if (inside((j + (q + 0.5) / s - 0.5 - c) * sc, (i + (p + 0.5) / s - 0.5 - c) * sc))
                            ++k;
                if (k > 0)
                {
                    pupil.Mask[i][j] = 1;
                    pupil.Amplitude[i][j] = static_cast<double>(k) / (static_cast<double>(s) * s);
                }
            }
            else if (inside(x, y))
            {
                pupil.Mask[i][j] = 1;
                pupil.Amplitude[i][j] = 1;
            }
        }
}

// Samples the same aperture again and applies the amplitude terms anew at the new sample
// positions, so nothing is interpolated from the old grid.
void RebuildPupil(TPupilModel& pupil, const TPupilModel& source, int32_t samples, int32_t subsamples)
{
    // Without the copy, the reset in StartPupil would wipe the harmonics and amplitude terms while
    // they are still needed.
    const TPupilModel src = source; // pupil and source may be one record
    BuildPupil(pupil, samples, subsamples, src.EdgeHarmonics, src.DiameterMm, src.Obstruction, src.FocalLengthMm,
               src.WavelengthNm, src.ObstructionOffsetX, src.ObstructionOffsetY);
    if (src.AmplitudeCoefficients.empty())
        return;
    pupil.AmplitudeN = src.AmplitudeN;
    pupil.AmplitudeM = src.AmplitudeM;
    pupil.AmplitudeCoefficients = src.AmplitudeCoefficients;
    // Lists of unequal length are cut to the shortest, so the index stays valid in all three.
    const size_t terms = std::min({src.AmplitudeCoefficients.size(), src.AmplitudeN.size(), src.AmplitudeM.size()});
    const int32_t n = pupil.Samples;
    const double c = (n - 1) / 2.0;
    // The same coordinates as in the builders; for the circular grid the scale is 1 and this is 1
    // / h.
    const double sc = pupil.GridScale / (n / 2.0);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
        {
            if (pupil.Mask[i][j] == 0)
                continue;
            const double x = (j - c) * sc;
            const double y = (i - c) * sc;
            const double rho = std::hypot(x, y);
            const double theta = std::atan2(y, x);
            double e = 0;
            for (size_t k = 0; k < terms; ++k)
                e += src.AmplitudeCoefficients[k] *
                     AmplitudeZernikeTerm(src.AmplitudeN[k], src.AmplitudeM[k], rho, theta);
            // The terms describe the logarithm of the amplitude, so the factor is positive for any
            // coefficients: a sum of 0.1 gives about 1.105. Multiplying keeps the partial coverage
            // at the edges.
            pupil.Amplitude[i][j] *= std::exp(e);
        }
}

// Equals the sample pitch times the number of samples for a built pupil. A scale that is not
// positive falls back to the plain diameter.
double GridDiameter(const TPupilModel& pupil)
{
    return pupil.GridScale > 0 ? pupil.DiameterMm * pupil.GridScale : pupil.DiameterMm;
}

int64_t CountInsideSamples(const TPupilModel& pupil)
{
    const uint8_t* m = pupil.Mask.Data();
    const int64_t n = int64_t{pupil.Mask.Width()} * pupil.Mask.Height();
    return std::count_if(m, m + n, [](uint8_t v) { return v != 0; });
}

// Checks the record itself rather than the builder's arguments, for pupils filled or changed
// elsewhere. The grid tests form a chain and report the first mismatch only, while the physical
// values are each reported.
bool CheckPupilModel(const TPupilModel& pupil, std::string& error)
{
    error.clear();
    if (pupil.Samples <= 15)
        AppendPlaneMessage(error, platform::Format("pupil grid needs at least %d samples across", {kMinPupilSamples}));
    else if (pupil.Mask.Height() != pupil.Samples || pupil.Amplitude.Height() != pupil.Samples ||
             pupil.Amplitude.Width() != pupil.Samples)
        AppendPlaneMessage(error, "pupil mask / amplitude do not match the pupil grid");
    else if (pupil.Mask.Width() != pupil.Samples)
        AppendPlaneMessage(error, "pupil mask is not square");
    if (!Positive(pupil.DiameterMm))
        AppendPlaneMessage(error, "pupil diameter must be positive");
    if (!Positive(pupil.SamplePitchMm))
        AppendPlaneMessage(error, "pupil sample pitch must be positive");
    if (!Positive(pupil.FocalLengthMm))
        AppendPlaneMessage(error, "reference focal length must be positive");
    if (!Positive(pupil.WavelengthNm))
        AppendPlaneMessage(error, "wavelength must be positive");
    // Counted only when the tests before found nothing, so the mask is known to match the grid.
    if (error.empty() && CountInsideSamples(pupil) < 64)
        AppendPlaneMessage(error, "pupil has too few samples inside the aperture");
    return error.empty();
}

// Fields not named here keep their zero, false or empty value, so an option added to the record is
// off until it gets a line of its own.
TDiffractionOptions DefaultDiffractionOptions()
{
    TDiffractionOptions o; // every field zeroed, false or empty
    o.Order = 8;
    o.Propagation = TDiffractionPropagation::dpmFocalScale;
    o.PositionMode = TDiffractionPositionMode::dpoCalibrated;
    o.Start = TDiffractionInitialization::dinAuto;
    o.PixelSubsamples = 4;
    o.MinPad = 4;
    o.PupilEdgeSubsamples = 8;
    o.MaxIterations = 60;
    o.FitShifts = true;
    o.UserWeights = true;
    o.Variance = TDiffractionVarianceModel::dvmBackground;
    o.Criterion = TDiffractionCriterion::dcLeastSquares;
    o.FitBackground = true;
    o.EstimateGain = true;
    o.OutputRadiusPx = 100;
    // The four settings taken from the discs share one mode here.
    o.DiscScale = TDiscScaleMode::dsmCheck;
    o.ObstructionFromDiscs = TDiscScaleMode::dsmCheck;
    o.PupilShapeFromDiscs = TDiscScaleMode::dsmCheck;
    o.ObstructionOffsetFromDiscs = TDiscScaleMode::dsmCheck;
    o.AmplitudeOrder = 4;
    o.RemoveTilt = true;
    o.RemoveDefocus = true;
    return o;
}

} // namespace roddier
