/*
 * Judges the defocused discs after a fit in two ways and writes the findings into the diagnostics
 * record. The elongation check thresholds the measured discs, brings their shapes into pupil axes
 * and splits them by a line fit into a part common to the discs and a part that follows the
 * defocus. The symmetry check needs a solver with its propagator, objective and prepared planes:
 * it simulates the planes with a large enough disc, smooths their residuals, samples them at
 * shared pupil points and hands the even and odd parts to the edge defect search and the summary.
 * NaN marks a figure that could not be determined.
 */
#include "roddier/multiplane/DiffractionChecks.h"

#include "framework/image/shared/OrvoLinear.h"
#include "platform/classlib/FloatText.h"
#include "roddier/multiplane/DiffractionSolver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace roddier
{
namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string F(const char* pattern, double v)
{
    return platform::FormatFloat(pattern, v);
}

double Degrees(double radians)
{
    return radians * 180 / std::numbers::pi;
}

// Pixel coordinates of a thresholded region with their running sums. Intensities carry no weight,
// so the shape is that of the outline and not of the light inside it.
struct TMoments
{
    double Sx = 0, Sy = 0, N = 0;
    // Kept because the centre is known only after the last Add; Shape then needs a second pass
    // over the pixels.
    std::vector<std::pair<int32_t, int32_t>> Pixels;
    // Gives (sxx - syy) / (sxx + syy) and 2 sxy / (sxx + syy), which do not depend on the disc
    // size. A uniform ellipse with half axes a (1 + t) and a (1 - t) along x and y gives e1 close
    // to 2 t, so t = 0.02 gives 0.04. The long axis lies at half of atan2(e2, e1).
    bool Shape(double& e1, double& e2) const
    {
        const double cx = Sx / N, cy = Sy / N;
        double sxx = 0, syy = 0, sxy = 0;
        for (const auto& [x, y] : Pixels)
        {
            sxx += (x - cx) * (x - cx);
            syy += (y - cy) * (y - cy);
            sxy += (x - cx) * (y - cy);
        }
        const double s = sxx + syy;
        // Also ends the case without pixels: the centre is then 0 / 0, but the loop adds nothing
        // and s stays 0.
        if (!(s > 0))
            return false;
        e1 = (sxx - syy) / s;
        e2 = 2 * sxy / s;
        return true;
    }
    void Add(int32_t x, int32_t y)
    {
        Sx += x;
        Sy += y;
        N += 1;
        Pixels.push_back({x, y});
    }
};

} // namespace

// Sorts the first count values and leaves the rest in place. A negative count sorts nothing, one
// above the size sorts everything.
void SortAscending(std::vector<double>& values, int32_t count)
{
    const size_t n = std::min(values.size(), size_t(std::max(count, 0)));
    std::sort(values.begin(), values.begin() + std::ptrdiff_t(n));
}

// The length of rhs sets n; a matrix of another size is refused before the elimination, and an
// empty system counts as solved.
bool SolveGaussJordan(std::vector<double>& a, std::vector<double>& rhs, double minPivot)
{
    const size_t n = rhs.size();
    if (a.size() != n * n)
        return false;
    return n == 0 || framework::GaussJordan(a, int32_t(n), &rhs, minPivot, framework::TGaussJordanOrder::DiagonalAtEnd);
}

// On failure value is NaN, so a caller that ignores the result cannot mistake it for a sample.
bool SampleBilinear(const framework::TDoubleImage& image, double column, double row, double& value)
{
    value = kNaN;
    if (!std::isfinite(column) || !std::isfinite(row))
        return false;
    const double fx = std::floor(column), fy = std::floor(row);
    // All four neighbours must exist: with 10 columns, column 8.9 works but 9.0 is refused because
    // column 10 would be read. The test has to precede the casts to int32_t, which are undefined
    // for values out of range.
    if (fx < 0 || fy < 0 || fx + 1 >= image.Width() || fy + 1 >= image.Height())
        return false;
    const int32_t x0 = int32_t(fx), y0 = int32_t(fy);
    const double v00 = image[y0][x0], v10 = image[y0][x0 + 1], v01 = image[y0 + 1][x0], v11 = image[y0 + 1][x0 + 1];
    // A NaN neighbour refuses the sample even at weight 0, because 0 times NaN is NaN and would
    // reach the sum.
    if (std::isnan(v00) || std::isnan(v10) || std::isnan(v01) || std::isnan(v11))
        return false;
    const double tx = column - fx, ty = row - fy;
    value = (1 - ty) * ((1 - tx) * v00 + tx * v10) + ty * ((1 - tx) * v01 + tx * v11);
    return true;
}

// Geometric projection of the pupil point (a, b), in pupil radii, onto the detector. With a
// diameter of 200 mm, a focal length of 2000 mm, z = 10 mm and a pitch of 5 um, the disc radius is
// 500 um or 100 px, and a = 1 lands 100 px below CentreX when there is no rotation or flip. The
// minus sign turns the disc by 180 degrees between the two sides of the focus, which lets both
// sides be compared at one pupil point.
void PupilToPixel(const TPlaneGeometry& g, const TPupilModel& pupil, double a, double b, double& column, double& row)
{
    const double s = -g.ZMm * pupil.DiameterMm / (2 * pupil.FocalLengthMm) * 1000;
    const double a1 = s * a, b1 = s * b;
    // The rotation comes before the flips; CheckDiscElongation undoes both in the opposite order,
    // so a change here must be matched there.
    const double u = a1 * std::cos(g.Rotation) + b1 * std::sin(g.Rotation);
    const double v = -a1 * std::sin(g.Rotation) + b1 * std::cos(g.Rotation);
    column = g.CentreX + (g.FlipX ? -u : u) / g.PitchXUm;
    row = g.CentreY + (g.FlipY ? -v : v) / g.PitchYUm;
}

// Marks the pixels above half the disc level and takes the moments of that region. On false the
// four figures stay NaN; border is true only when a bright pixel was found in the outer margin.
bool BrightRegionShape(const TPreparedPlane& plane, double& e1, double& e2, double& radius, double& noise, bool& border)
{
    e1 = e2 = radius = noise = kNaN;
    border = false;
    const framework::TDoubleImage& d = plane.Data;
    const int32_t w = d.Width(), h = d.Height();
    std::vector<double> values;
    for (size_t e = 0; e < d.Size() && int32_t(values.size()) < std::max(plane.ValidCount, 0); ++e)
        if (plane.Valid.Data()[e])
            values.push_back(d.Data()[e]);
    if (values.size() < 100)
        return false;
    SortAscending(values, int32_t(values.size()));
    const size_t n = values.size();
    // The 97th percentile serves as the bright level, so a few hot pixels do not set it: of 1001
    // sorted values, the one at index 970 is taken.
    const size_t at = std::min(n - 1, size_t(platform::Round(0.97 * double(n - 1))));
    // Halfway between background and bright level: 100 and 1100 ADU give 600.
    const double threshold = plane.BackgroundADU + 0.5 * (values[at] - plane.BackgroundADU);
    TMoments all, even, odd;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            if (!plane.Valid[y][x] || !(d[y][x] > threshold))
                continue;
            // A single bright pixel in the two outermost rows or columns ends the measurement,
            // since a cut disc would look elongated along the border.
            if (x < 2 || y < 2 || x >= w - 2 || y >= h - 2)
            {
                border = true;
                return false;
            }
            // The pixels also go into two checkerboard halves, which see the same disc shape but
            // separate pixels; their disagreement gives the noise.
            all.Add(x, y);
            ((x + y) % 2 == 0 ? even : odd).Add(x, y);
        }
    // The area of a disc of 10 px radius, about 314 pixels, so a returned radius is at least 10.
    if (all.N < 100 * std::numbers::pi)
        return false;
    double a1 = 0, a2 = 0, b1 = 0, b2 = 0, c1 = 0, c2 = 0;
    if (!all.Shape(a1, a2) || !even.Shape(b1, b2) || !odd.Shape(c1, c2))
        return false;
    e1 = a1;
    e2 = a2;
    radius = std::sqrt(all.N / std::numbers::pi);
    // With a scatter h per component in each half, the difference of the halves has an RMS length
    // of 2 h. The full region has about h / sqrt(2), which is that length divided by 2 sqrt(2).
    noise = std::hypot(b1 - c1, b2 - c2) / (2 * std::sqrt(2.0));
    return true;
}

// Fits e = A x + B to both elongation components of the measured discs. A is the astigmatism in
// nm, because x is the elongation one nm would cause, and B is what the discs share whatever their
// defocus.
void CheckDiscElongation(const TMeasurementPlaneArray& planes, const TMpIntArray& inUse,
                         const TPreparedPlaneArray& prepared, const TPlaneGeometryArray& geometries,
                         const TPupilModel& pupil, double sorAstigmatismNm, const TMpIntArray& modeN,
                         const TMpIntArray& modeM, const TDoubleVector& coefficients, const TPlaneFitArray& fits,
                         TDiffractionDiagnostics& diagnostics)
{
    diagnostics.DiscShapeText.clear();
    diagnostics.DiscAstigmatismNm = kNaN;
    diagnostics.DiscElongation = kNaN;
    // Only grows the array, so that the writes to Planes[k] below stay in range and existing
    // entries keep their other fields.
    if (diagnostics.Planes.size() < inUse.size())
        diagnostics.Planes.resize(inUse.size());
    for (size_t k = 0; k < inUse.size(); ++k)
        diagnostics.Planes[k].ElongationC = diagnostics.Planes[k].ElongationS = kNaN;
    std::string lines;
    struct TEntry
    {
        double X, E1, E2, Noise;
    };
    std::vector<TEntry> entries;
    bool intra = false, extra = false;
    const double fd = pupil.FocalLengthMm / pupil.DiameterMm;
    for (size_t k = 0; k < inUse.size() && k < prepared.size() && k < geometries.size(); ++k)
    {
        const TPlaneGeometry& g = geometries[k];
        if (g.ZMm == 0)
            continue;
        const std::string name =
            inUse[k] >= 0 && size_t(inUse[k]) < planes.size() ? planes[size_t(inUse[k])].Name : std::string();
        double e1 = 0, e2 = 0, radius = 0, noise = 0;
        bool border = false;
        if (BrightRegionShape(prepared[k], e1, e2, radius, noise, border) && radius >= 10)
        {
            // Mirroring one axis reverses the sign of the xy moment; mirroring both leaves it as
            // it is.
            if (g.FlipX != g.FlipY)
                e2 = -e2;
            const double r = g.Rotation;
            // An elongation repeats after 180 degrees, so its components turn by twice the
            // detector rotation. At 45 degrees, (0.1, 0) on the detector becomes (0, 0.1) in the
            // pupil.
            const double c1 = std::cos(2 * r) * e1 - std::sin(2 * r) * e2;
            const double c2 = std::sin(2 * r) * e1 + std::cos(2 * r) * e2;
            diagnostics.Planes[k].ElongationC = c1;
            diagnostics.Planes[k].ElongationS = c2;
            // Astigmatism of 1 nm RMS shifts edge rays by an amount independent of z while the
            // disc grows with |z|, hence the 1 / |z|; the sign changes across the focus. At f/10
            // and 10 mm, x is about 0.00039 per nm, so 100 nm gives 0.039, printed as 2.0 %.
            const double x = (g.ZMm < 0 ? -1.0 : 1.0) * 16 * std::sqrt(6.0) * fd * fd / (std::abs(g.ZMm) * 1e6);
            entries.push_back({x, c1, c2, noise});
            (g.ZMm < 0 ? intra : extra) = true;
            // The factor 50 turns a component length into a half-axis deviation in percent, as the
            // moments give twice that deviation.
            AppendNote(lines, name + ": elongation " + F("0.0", 50 * std::hypot(c1, c2)) + " +- " +
                                  F("0.0", 50 * noise) + " % at " + F("0", Degrees(std::atan2(c2, c1) / 2)) +
                                  " deg (disc " + F("0", 2 * radius) + " px)");
        }
        else if (border)
            AppendNote(lines, name + ": disc cut by the image border, not used");
    }
    if (entries.empty())
    {
        diagnostics.DiscShapeText = "no defocused disc with a radius >= 10 px";
        return;
    }
    double fitted = 0;
    for (size_t k = 0; k < modeN.size() && k < modeM.size() && k < coefficients.size(); ++k)
        if (modeN[k] == 2 && std::abs(modeM[k]) == 2)
            fitted += coefficients[k] * coefficients[k];
    // Both astigmatism terms are combined in quadrature, which makes the figure independent of the
    // axis: 30 and 40 nm give 50 nm.
    fitted = std::sqrt(fitted);
    // On one side of the focus the x values share their sign and may lie close together, which
    // leaves slope and offset hard to tell apart.
    if (!intra || !extra)
        AppendNote(lines, "astigmatism from the disc edges needs planes on both sides of the focus");
    else
    {
        double k = 0, sx = 0, sxx = 0, s1 = 0, s2 = 0, sx1 = 0, sx2 = 0, noise2 = 0;
        for (const TEntry& e : entries)
        {
            k += 1;
            sx += e.X;
            sxx += e.X * e.X;
            s1 += e.E1;
            s2 += e.E2;
            sx1 += e.X * e.E1;
            sx2 += e.X * e.E2;
            noise2 += e.Noise * e.Noise;
        }
        // Zero when all x are equal; discs from both sides give x of both signs and so a positive
        // value.
        const double det = sxx * k - sx * sx;
        if (det > 0)
        {
            const double a1 = (k * sx1 - sx * s1) / det, a2 = (k * sx2 - sx * s2) / det;
            const double b1 = (sxx * s1 - sx * sx1) / det, b2 = (sxx * s2 - sx * sx2) / det;
            const double edge = std::hypot(a1, a2);
            // The half converts from moment components to half-axis deviation, as in the printed
            // lines. The slope needs no such factor because x already contains it.
            const double common = 0.5 * std::hypot(b1, b2);
            diagnostics.DiscAstigmatismNm = edge;
            diagnostics.DiscElongation = common;
            // One mean variance for all discs; the next two lines are the usual standard errors of
            // offset and slope in an unweighted line fit.
            const double sigma2 = noise2 / k;
            const double sigmaC = 0.5 * std::sqrt(sxx / det * sigma2);
            const double sigmaA = std::sqrt(k / det * sigma2);
            const bool sor = !std::isnan(sorAstigmatismNm);
            const std::string suffix = sor ? ", SOR start " + F("0.0", sorAstigmatismNm) + " nm" : "";
            const double angle = Degrees(std::atan2(b2, b1) / 2);
            AppendNote(lines, "common elongation of all discs " + F("0.0", 100 * common) + " +- " +
                                  F("0.0", 100 * sigmaC) + " % at " + F("0", angle) +
                                  " deg; astigmatism from the disc edges " + F("0.0", edge) + " +- " +
                                  F("0.0", sigmaA) + " nm, fitted " + F("0.0", fitted) + " nm" + suffix);
            // Both the fixed floor of 0.75 % and three standard errors must be exceeded.
            if (common > std::max(0.0075, 3 * sigmaC))
                AppendNote(diagnostics.Warnings,
                           "all discs are elongated in the same direction by " + F("0.0", 100 * common) + " % at " +
                               F("0", angle) +
                               " deg (drift / wind / atmospheric dispersion during the exposure, not astigmatism): "
                               "the joint fit has no blur model and may turn it into astigmatism - compare with DM "
                               "/ SOR");
            double chi = 0;
            for (const TPlaneFit& f : fits)
                chi = std::max(chi, f.Reduced);
            // The largest of three tolerances counts: with sigmaA small, 60 nm fitted against 20
            // nm from the edges differs by 40 nm, more than half of 60, and warns; 60 against 35
            // differs by 25 and does not.
            if (std::abs(fitted - edge) > std::max({15.0, 3 * sigmaA, 0.5 * std::max(edge, fitted)}))
                AppendNote(diagnostics.Warnings,
                           "fitted astigmatism " + F("0.0", fitted) + " nm disagrees with the disc edges (" +
                               F("0.0", edge) + " nm)" +
                               (sor ? " and the SOR start (" + F("0.0", sorAstigmatismNm) + " nm)" : "") +
                               ", chi^2/nu up to " + F("0.0", chi) +
                               ": the joint fit attributes structure of the images (seeing, scintillation, blur, "
                               "vignetting) to the wavefront - check with DM / SOR");
        }
    }
    diagnostics.DiscShapeText = lines;
}

namespace
{

// A plane with a defocused disc of 10 px or more, and its residual smoothed over 5 x 5 px.
struct TUse
{
    int32_t Plane;
    bool Extra;
    // Geometric disc radius in pixels of the finer pitch, at least 10.
    double R;
    framework::TDoubleImage Smoothed;
};

// The mean of the residual's numbers in the 5 x 5 neighbourhood, where more than 12 of them are.
framework::TDoubleImage SmoothResidual(const framework::TDoubleImage& residual)
{
    const int32_t w = residual.Width(), h = residual.Height();
    framework::TDoubleImage smooth(h, w, kNaN);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            double s = 0;
            int32_t n = 0;
            for (int32_t yy = std::max(0, y - 2); yy <= std::min(h - 1, y + 2); ++yy)
                for (int32_t xx = std::max(0, x - 2); xx <= std::min(w - 1, x + 2); ++xx)
                    if (!std::isnan(residual[yy][xx]))
                    {
                        s += residual[yy][xx];
                        ++n;
                    }
            // At least 13 of the 25 cells must hold numbers. An image corner has only 9 cells in
            // reach and therefore stays NaN, and SampleBilinear then refuses points there.
            if (n > 12)
                smooth[y][x] = s / n;
        }
    return smooth;
}

// Every plane's residual against the simulated plane, in units of its disc level.
std::vector<TUse> SmoothedResiduals(TSolver& solver, const TDoubleVector& coefficients, const TPupilModel& pupil)
{
    TMultiPlanePropagator& prop = *solver.Propagator;
    const int32_t planes = prop.PlaneCount();
    const double obstruction = pupil.Obstruction;
    std::vector<TUse> used;
    for (int32_t k = 0; k < planes; ++k)
    {
        const TPlaneGeometry& g = prop.PlaneGeometry(k);
        const double r =
            pupil.DiameterMm * std::abs(g.ZMm) / (2 * pupil.FocalLengthMm) * 1000 / std::min(g.PitchXUm, g.PitchYUm);
        // Written as a negated comparison so that a NaN radius is skipped too.
        if (g.ZMm == 0 || !(r >= 10))
            continue;
        framework::TDoubleImage m;
        double alpha = 0, b = 0;
        solver.Objective->SimulatePlane(k, coefficients, m, alpha, b);
        // Without a positive flux scale the level below could not serve as a divisor.
        if (!(alpha > 0))
            continue;
        double sum = 0;
        for (size_t e = 0; e < m.Size(); ++e)
            sum += m.Data()[e];
        // The model flux spread over the ring the pupil projects to; an obstruction of 0.3 leaves
        // 0.91 of the full circle. Dividing by it makes residuals of planes with different defocus
        // and exposure comparable.
        const double level = alpha * sum / (std::numbers::pi * r * r * (1 - obstruction * obstruction));
        if (!(level > 0))
            continue;
        const TPreparedPlane& p = (*solver.Planes)[size_t(k)];
        const int32_t w = m.Width(), h = m.Height();
        framework::TDoubleImage residual(h, w, kNaN);
        // Model and data share the index e, so both images must have the same size. Invalid pixels
        // stay NaN and drop out of the smoothing.
        for (size_t e = 0; e < m.Size(); ++e)
            if (p.Valid.Data()[e])
                residual.Data()[e] = (p.Data.Data()[e] - (alpha * m.Data()[e] + b)) / level;
        framework::TDoubleImage smooth = SmoothResidual(residual);
        used.push_back({k, g.ZMm > 0, r, std::move(smooth)});
    }
    return used;
}

// A sample of the edge band 0.8 .. 1.1.
struct TEdge
{
    // Even later loses the median of its ring in FindEdgeDefects, while OneSided keeps the value
    // as sampled.
    double X, Y, Rho, Even, OneSided;
};

// The even and odd parts of the residual on the common pupil grid: their energies inside and in the edge band,
// the normal equations of the even amplitude's Zernike fit, and the edge samples.
struct TEvenOdd
{
    // Both lists begin with one entry 0, the constant term; SampleEvenOdd appends the higher
    // orders behind it.
    TMpIntArray ModeN{0}, ModeM{0};
    std::vector<double> Normal, Right;
    std::vector<TEdge> Edge;
    // Index 0 is rho below 0.8, index 1 the edge band.
    double Even2[2] = {0, 0}, Odd2[2] = {0, 0};
    int32_t Points[2] = {0, 0}, InteriorPoints = 0;
};

// Walks a square grid over the pupil and averages the residuals of each side at every point. The
// planes used must include both sides, since the sums are divided by the counts per side, and rmin
// must be positive.
TEvenOdd SampleEvenOdd(const std::vector<TUse>& used, const TMultiPlanePropagator& prop, const TPupilModel& pupil,
                       int32_t amplitudeOrder, double rmin)
{
    TEvenOdd eo;
    const double obstruction = pupil.Obstruction;
    TMpIntArray& modeN = eo.ModeN;
    TMpIntArray& modeM = eo.ModeM;
    std::vector<double>& normal = eo.Normal;
    std::vector<double>& right = eo.Right;
    std::vector<TEdge>& edge = eo.Edge;
    double* even2 = eo.Even2;
    double* odd2 = eo.Odd2;
    int32_t* points = eo.Points;
    int32_t& interiorPoints = eo.InteriorPoints;
    // Order 4 gives 1 + 2 + 3 + 4 + 5 = 15 modes with the constant.
    const int32_t order = std::clamp(amplitudeOrder, 1, 8);
    for (int32_t n = 1; n <= order; ++n)
        for (int32_t m = -n; m <= n; m += 2)
        {
            modeN.push_back(n);
            modeM.push_back(m);
        }
    const size_t modes = modeN.size();
    normal.assign(modes * modes, 0.0);
    right.assign(modes, 0.0);
    std::vector<double> basis(modes);
    // One step is one pixel of the smallest disc, so larger discs are sampled more coarsely. For
    // rmin = 25 the step is 0.04 and the indices run from -28 to 28, enough to cover rho = 1.1.
    const double step = 1 / rmin;
    const int32_t half = int32_t(std::ceil(1.1 * rmin));
    for (int32_t j = -half; j <= half; ++j)
        for (int32_t i = -half; i <= half; ++i)
        {
            const double x = i * step, y = j * step, rho = std::hypot(x, y);
            if (rho > 1.1)
                continue;
            double sumE = 0, sumI = 0;
            int32_t nE = 0, nI = 0;
            bool ok = true;
            for (const TUse& u : used)
            {
                double c = 0, r = 0, v = 0;
                PupilToPixel(prop.PlaneGeometry(u.Plane), pupil, x, y, c, r);
                // A point counts only when every used plane has a value there; otherwise the mean
                // of a side would change its set of planes from point to point.
                if (!SampleBilinear(u.Smoothed, c, r, v))
                {
                    ok = false;
                    break;
                }
                (u.Extra ? sumE : sumI) += v;
                ++(u.Extra ? nE : nI);
            }
            if (!ok)
                continue;
            const double e = sumE / nE, in = sumI / nI;
            // Residuals of 0.10 behind and 0.06 before the focus give even 0.08 and odd 0.02.
            const double even = (e + in) / 2, odd = (e - in) / 2;
            // The amplitude fit keeps away from the outer edge and from the obstruction's shadow.
            // It reaches 0.88, so points from 0.8 on enter both the fit and the edge band.
            if (rho <= 0.88 && (obstruction <= 0 || std::hypot(x - pupil.ObstructionOffsetX,
                                                               y - pupil.ObstructionOffsetY) >= obstruction + 0.1))
            {
                for (size_t k = 0; k < modes; ++k)
                    basis[k] = ZernikeTermValue(modeN[k], modeM[k], rho, std::atan2(y, x));
                for (size_t k = 0; k < modes; ++k)
                {
                    for (size_t l = 0; l < modes; ++l)
                        normal[k * modes + l] += basis[k] * basis[l];
                    // Intensity goes with the square of the amplitude, so a small relative change
                    // of intensity is twice that of the amplitude: even = 0.08 asks for 0.04.
                    right[k] += basis[k] * 0.5 * even;
                }
                ++interiorPoints;
            }
            // The last member is the smaller of the two magnitudes when the signs agree: 0.3 and
            // 0.2 give 0.2, while 0.3 and -0.1 give 0.
            if (rho >= 0.8)
                edge.push_back({x, y, rho, even, e * in > 0 ? std::min(std::abs(e), std::abs(in)) : 0.0});
            const int32_t zone = rho < 0.8 ? 0 : 1;
            even2[zone] += even * even;
            odd2[zone] += odd * odd;
            ++points[zone];
        }
    return eo;
}

// Local defects of the edge band: samples that differ on both sides of the focus, each band of radius
// referred to its median.
void FindEdgeDefects(std::vector<TEdge>& edge, const std::vector<TUse>& used, const TMultiPlanePropagator& prop,
                     const TPupilModel& pupil, TDiffractionDiagnostics& d)
{
    const int32_t planes = prop.PlaneCount();
    d.DefectX.clear();
    d.DefectY.clear();
    d.DefectCentres.clear();
    d.DefectRadiusPx.assign(size_t(planes), 0.0);
    d.EdgeDefectText.clear();
    if (edge.size() > 100)
    {
        // Rings of width 0.02 from rho = 0.8; rho = 0.85 falls into ring 2. Subtracting the ring
        // median removes errors that run round the whole edge, such as a wrong scale, and leaves
        // the local ones.
        for (int32_t bin = 0; bin < 16; ++bin)
        {
            std::vector<double> v;
            for (const TEdge& p : edge)
                if (int32_t(std::floor((p.Rho - 0.8) / 0.02)) == bin)
                    v.push_back(p.Even);
            if (v.empty())
                continue;
            SortAscending(v, int32_t(v.size()));
            const double median = v[v.size() / 2];
            for (TEdge& p : edge)
                if (int32_t(std::floor((p.Rho - 0.8) / 0.02)) == bin)
                    p.Even -= median;
        }
        std::vector<double> absolute;
        for (const TEdge& p : edge)
            absolute.push_back(std::abs(p.Even));
        SortAscending(absolute, int32_t(absolute.size()));
        // The median magnitude is hardly moved by a few strong defects. A median of 0.03 gives a
        // limit of about 0.222; below about 0.024 the floor of 0.18 applies.
        const double limit = std::max(0.18, 7.413 * absolute[absolute.size() / 2]);
        for (const TUse& u : used)
            d.DefectRadiusPx[size_t(u.Plane)] = 0.15 * u.R;
        // The deviation from the ring must exceed the limit, and each side alone must show more
        // than half of it with the same sign.
        for (const TEdge& p : edge)
            if (std::abs(p.Even) > limit && p.OneSided > 0.5 * limit)
            {
                d.DefectX.push_back(p.X);
                d.DefectY.push_back(p.Y);
            }
        const double share = double(d.DefectX.size()) / double(edge.size());
        if (double(d.DefectX.size()) > 0.15 * double(edge.size()))
        {
            d.EdgeDefectText = F("0", 100 * share) + " % of the edge band differs on both sides - not local defects";
            d.DefectX.clear();
            d.DefectY.clear();
        }
        else if (!d.DefectX.empty())
        {
            // The centres are stored defect by defect, with a column and row for every plane of
            // the propagator, used or not. Defect k on plane p starts at index 2 (k planes + p):
            // with 3 planes, defect 1 on plane 2 starts at 10.
            for (size_t k = 0; k < d.DefectX.size(); ++k)
                for (int32_t p = 0; p < planes; ++p)
                {
                    double c = 0, r = 0;
                    PupilToPixel(prop.PlaneGeometry(p), pupil, d.DefectX[k], d.DefectY[k], c, r);
                    d.DefectCentres.push_back(c);
                    d.DefectCentres.push_back(r);
                }
            d.EdgeDefectText = F("0.0", 100 * share) +
                               " % of the edge band (0.8 .. 1.1) differs on both sides of the "
                               "focus (limit " +
                               F("0", 100 * limit) + " % of the level)";
        }
    }
}

// The even amplitude's coefficients, the energy fractions and the summary text.
void SymmetryFigures(TEvenOdd& eo, const TPupilModel& pupil, TDiffractionDiagnostics& d)
{
    const double obstruction = pupil.Obstruction;
    const size_t modes = eo.ModeN.size();
    const double* even2 = eo.Even2;
    const double* odd2 = eo.Odd2;
    const int32_t total = eo.Points[0] + eo.Points[1];
    TMpIntArray& modeN = eo.ModeN;
    TMpIntArray& modeM = eo.ModeM;
    std::vector<double>& normal = eo.Normal;
    std::vector<double>& right = eo.Right;
    const int32_t interiorPoints = eo.InteriorPoints;
    d.EvenAmplitudeCoefficients.clear();
    // More than 20 points per mode are required, so 15 modes need over 300. The solver overwrites
    // right with the coefficients, which is why eo is not const.
    if (20 * modes < size_t(interiorPoints) && SolveGaussJordan(normal, right))
    {
        d.EvenAmplitudeN = modeN;
        d.EvenAmplitudeM = modeM;
        d.EvenAmplitudeCoefficients = right;
    }
    // A zone without energy leaves its fraction at the NaN set by the caller.
    if (even2[0] + odd2[0] > 0)
        d.EvenFractionInterior = even2[0] / (even2[0] + odd2[0]);
    if (even2[1] + odd2[1] > 0)
        d.EvenFractionEdge = even2[1] / (even2[1] + odd2[1]);
    const double all = even2[0] + even2[1] + odd2[0] + odd2[1];
    if (all > 0)
        d.EvenFraction = (even2[0] + even2[1]) / all;
    // The caller guarantees at least 50 points, so total is not zero here. For independent noise
    // on the two sides, sum and difference have equal variance, which is where the 0.5 in the text
    // comes from.
    d.EvenRmsPercent = 100 * std::sqrt((even2[0] + even2[1]) / total);
    d.OddRmsPercent = 100 * std::sqrt((odd2[0] + odd2[1]) / total);
    d.SymmetryText = "even (common to both sides: pupil, scale, blur, spectrum, detector) " +
                     F("0.00", d.EvenRmsPercent) + " % / odd (wavefront-like) " + F("0.00", d.OddRmsPercent) +
                     " % of the disc level RMS (5 x 5 px smoothed, " + std::to_string(total) +
                     " pupil points); even energy fraction " + F("0.00", d.EvenFraction) +
                     " (interior rho < 0.8: " + F("0.00", d.EvenFractionInterior) +
                     ", edge band 0.8..1.1: " + F("0.00", d.EvenFractionEdge) + "; white noise 0.5)";
    if (obstruction > 0)
        d.SymmetryText +=
            "; the shadow of the obstruction (rho < " + F("0.00", obstruction) + ") is in the interior zone";
}

} // namespace

// Resets the figures first, so that each early return leaves NaN and a text with the reason.
void CheckResidualSymmetry(TSolver& solver, const TDoubleVector& coefficients, const TPupilModel& pupil,
                           int32_t amplitudeOrder, TDiffractionDiagnostics& diagnostics)
{
    TDiffractionDiagnostics& d = diagnostics;
    d.EvenFraction = d.EvenFractionInterior = d.EvenFractionEdge = d.EvenRmsPercent = d.OddRmsPercent = kNaN;
    d.SymmetryText.clear();
    const TMultiPlanePropagator& prop = *solver.Propagator;
    const std::vector<TUse> used = SmoothedResiduals(solver, coefficients, pupil);
    bool intra = false, extra = false;
    double rmin = 0;
    for (const TUse& u : used)
    {
        (u.Extra ? extra : intra) = true;
        // 0 means no disc seen yet; real radii are 10 or more.
        rmin = rmin == 0 ? u.R : std::min(rmin, u.R);
    }
    if (!intra || !extra)
    {
        d.SymmetryText = "not available (needs defocused discs >= 10 px on both sides of the focus)";
        return;
    }
    TEvenOdd eo = SampleEvenOdd(used, prop, pupil, amplitudeOrder, rmin);
    const int32_t total = eo.Points[0] + eo.Points[1];
    if (total < 50)
    {
        d.SymmetryText = "not available (too few common valid pupil points)";
        return;
    }
    FindEdgeDefects(eo.Edge, used, prop, pupil, d);
    SymmetryFigures(eo, pupil, d);
}

} // namespace roddier
