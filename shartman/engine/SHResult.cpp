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
constexpr int32_t kMapSize = 256;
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
    const double det = grid.ColStepX * grid.RowStepY - grid.RowStepX * grid.ColStepY;
    const double rp = r.Pupil.Radius;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
        {
            if (r.Mask[i][j] == 0)
                continue;
            const double x = (j + 0.5) / n * 2 - 1, y = 1 - (i + 0.5) / n * 2;
            const double dx = r.Pupil.CenterX + sx * x * rp - grid.OriginX;
            const double dy = r.Pupil.CenterY - sy * y * rp - grid.OriginY;
            const double p = (grid.RowStepY * dx - grid.RowStepX * dy) / det;
            const double q = (-grid.ColStepY * dx + grid.ColStepX * dy) / det;
            if (!std::isfinite(p) || !std::isfinite(q))
            {
                zmap[i][j] = r.Map[i][j];
                continue;
            }
            const double fp = std::floor(p), fq = std::floor(q);
            const double wp = p - fp, wq = q - fq;
            double ws = 0, vs = 0;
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
            if (ws > 0.05)
            {
                zmap[i][j] = vs / ws;
                continue;
            }
            const int64_t rp0 = int64_t(std::nearbyint(p)), rq0 = int64_t(std::nearbyint(q));
            double best = std::numeric_limits<double>::infinity();
            int32_t bk = -1;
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

void AppendLine(std::string& text, const std::string& line)
{
    if (!text.empty())
        text += "\r\n";
    text += line;
}

void GradeResult(TSHResult& r, const TSHGradeInput& in)
{
    int32_t grade = int32_t(TSHReliability::srHigh);
    std::string text;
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
            const double sd = std::sqrt(std::max(0.0, s2 / c - q * q));
            if (q > lambda / 100 && sd > 0.7 * q)
                reason(0, "large scatter of the images (RMS " + Fixed(q, 1) + " +- " + Fixed(sd, 1) + " nm)");
            else if (q > lambda / 100 && sd > 0.35 * q)
                reason(1, "scatter of the images (RMS " + Fixed(q, 1) + " +- " + Fixed(sd, 1) + " nm)");
        }
    }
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
    if (!std::isnan(r.ZonalRms) && std::abs(r.ZonalRms - r.ModalRms) > 0.3 * std::max(r.ModalRms, r.ZonalRms) &&
        std::abs(r.ZonalRms - r.ModalRms) > lambda / 50)
        AppendLine(notes, "Zonal RMS " + Fixed(r.ZonalRms, 1) + " nm differs from the modal RMS " +
                              Fixed(r.ModalRms, 1) + " nm: structure not described by " + std::to_string(r.ModeCount) +
                              " modes (or noise) - compare the zonal map.");
    if (r.PupilAuto && in.Obstruction == 0 && r.Pupil.Radius > 0)
    {
        const double lim = 1.5 * r.RefPitch / r.Pupil.Radius;
        const bool central =
            std::any_of(r.Lenslets.begin(), r.Lenslets.end(),
                        [lim](const TSHLenslet& l) { return l.PupilX * l.PupilX + l.PupilY * l.PupilY < lim * lim; });
        if (!central)
            AppendLine(notes, "No valid spot near the centre of the pupil - enter the central obstruction.");
    }
    if (in.CenterOfCurvature && !std::isnan(r.BestConic) && std::abs(r.BestConic - in.ConicTarget) > 0.1)
        AppendLine(notes, "Best-fit conic " + Fixed(r.BestConic, 3) + " differs from the target " +
                              Fixed(in.ConicTarget, 3) + ".");
    r.Notes = notes;
}

void ComputeSetResult(TSHResult& result, const TSHSensor& sensor, const TSHSystem& system, const TSHOptions& options,
                      const TSHReference& ref, const TSHImageEvals& evals, const framework::TIntArray& setIndex)
{
    TSHResult r;
    // 1. Checks.
    std::string msg = CheckSensor(sensor);
    if (msg.empty())
        CheckSystem(msg, system);
    if (!msg.empty())
        return Fail(result, msg);
    if (!ref.Valid)
        return Fail(result, "No reference (calibration image, file or ideal grid).");
    const size_t nRef = ref.Spots.size();
    std::vector<size_t> ok;
    for (size_t u = 0; u < evals.size(); ++u)
        if (evals[u].Ok && evals[u].Spots.size() == nRef)
            ok.push_back(u);
    const auto m = int32_t(ok.size());
    if (m == 0)
        return Fail(result, "No evaluated measurement image.");
    const bool coc = system.TestMode == TSHTestMode::tmCenterOfCurvature;

    // 2. Set-up.
    const double e = std::min(0.9, std::max(0.0, system.ObstructionPct / 100));
    const double pix = sensor.PixelUm * 0.001;
    const double sx = options.FlipX ? -1 : 1, sy = options.FlipY ? -1 : 1, sw = options.InvertSign ? -1 : 1;
    r.IdealGrid = ref.IdealGrid;
    r.RefPitch = ref.Grid.Pitch;

    // 3. Pupil.
    if (options.Pupil.Valid && options.Pupil.Radius > 2)
    {
        r.Pupil = options.Pupil;
        r.PupilAuto = false;
    }
    else
    {
        r.Pupil = AutoPupil(ref, evals, e);
        r.PupilAuto = true;
    }
    if (!r.Pupil.Valid)
        return Fail(result, "The pupil could not be determined (too few valid spots).");
    const double rp = r.Pupil.Radius;
    const double rs = rp * pix;
    r.LensletsAcross = 2 * rp / std::max(r.RefPitch, 1e-9);

    // 4. Lenslets inside the pupil.
    const int32_t need = std::max(1, (m + 1) / 2);
    const TSHGrid& g = ref.Grid;
    const double ax = sx * g.ColStepX / rp, ay = -sy * g.ColStepY / rp;
    const double bx = sx * g.RowStepX / rp, by = -sy * g.RowStepY / rp;
    std::vector<TSampleSet> samples;
    for (size_t j = 0; j < nRef; ++j)
    {
        int32_t valid = 0;
        for (size_t u : ok)
            valid += Usable(evals[u].Spots[j]) ? 1 : 0;
        if (valid < need)
            continue;
        TSHLenslet l;
        l.Index = int32_t(j);
        l.Col = ref.Spots[j].Col;
        l.Row = ref.Spots[j].Row;
        l.RefX = ref.Spots[j].X;
        l.RefY = ref.Spots[j].Y;
        l.PupilX = sx * (l.RefX - r.Pupil.CenterX) / rp;
        l.PupilY = -sy * (l.RefY - r.Pupil.CenterY) / rp;
        l.ValidImages = valid;
        TSampleSet set;
        LensletSubSamples(set, l.PupilX, l.PupilY, ax, ay, bx, by, e);
        l.Coverage = double(set.size()) / 25;
        if (set.size() < 3)
            continue;
        r.Lenslets.push_back(l);
        samples.push_back(std::move(set));
    }
    const auto nl = int32_t(r.Lenslets.size());
    if (nl < 12)
        return Fail(result, "Only " + std::to_string(nl) + " lenslets inside the pupil.");

    // 5. Order.
    int32_t o = std::clamp(options.ZernikeOrder, 1, 10);
    const int32_t h = std::max(3, 2 * nl / 3);
    if (framework::ZernikeCount(o) > h)
    {
        while (o > 1 && framework::ZernikeCount(o) > h)
            --o;
        r.OrderReduced = true;
    }
    if (coc && o < 4 && framework::ZernikeCount(4) <= h)
        o = 4;
    const int32_t M = framework::ZernikeCount(o);
    r.ZernikeOrder = o;
    r.ModeCount = M;

    // 6. Fit rows and the conic null.
    TFitRows rows;
    BuildFitRows(rows, samples, M);
    const double radiusMm = system.FocalMm, semi = system.DiameterMm / 2, k0 = system.ConicTarget;
    if (coc)
        for (int32_t k = 0; k < nl; ++k)
            NullSlopes(samples[size_t(k)], k0, radiusMm, semi, r.Lenslets[size_t(k)].NullSlopeX,
                       r.Lenslets[size_t(k)].NullSlopeY);

    // 7. Test factor and excluded terms.
    const double t = system.TestMode == TSHTestMode::tmDoublePass ? 0.5 : 1;
    r.Excluded.assign(size_t(M), false);
    for (int32_t j = 0; j < std::min(M, 3); ++j)
        r.Excluded[size_t(j)] = true;
    if (M > 4 && (options.RemoveDefocus || coc))
        r.Excluded[4] = true;

    // 8. Masks and bases.
    framework::TZAnnularBasis basis, basis64;
    framework::TByteMask mask64;
    MakePupilMask(r.Mask, kMapSize, e);
    MakePupilMask(mask64, kStatSize, e);
    if (!framework::BuildAnnularBasis(r.Mask, M, basis) || !framework::BuildAnnularBasis(mask64, M, basis64))
        return Fail(result, "Singular Zernike basis on the pupil mask.");

    // 9. Slopes of a displacement.
    const double f = sensor.LensletFocalMm;
    auto slopeX = [&](double dx) { return sw * sx * rs * (dx * pix / f) * 1000000; };
    auto slopeY = [&](double dy) { return -sw * sy * rs * (dy * pix / f) * 1000000; };

    // 10. One fit per image.
    int32_t saturated = 0, missing = 0, total = 0;
    double maxDev = 0;
    std::vector<TDoubleVector> imageCoefs;
    TDoubleVector isx(static_cast<size_t>(nl)), isy(static_cast<size_t>(nl));
    std::vector<bool> use(static_cast<size_t>(nl));
    for (size_t u : ok)
    {
        const TSHImageEval& ev = evals[u];
        maxDev = std::max(maxDev, ev.Info.MaxDeviation);
        int32_t used = 0;
        for (int32_t k = 0; k < nl; ++k)
        {
            const TSHLenslet& l = r.Lenslets[size_t(k)];
            const TSHMeasSpot& s = ev.Spots[size_t(l.Index)];
            ++total;
            use[size_t(k)] = Usable(s);
            if (use[size_t(k)])
            {
                isx[size_t(k)] = t * (slopeX(s.DX) - l.NullSlopeX);
                isy[size_t(k)] = t * (slopeY(s.DY) - l.NullSlopeY);
                ++used;
                saturated += s.Saturated ? 1 : 0;
            }
            else
            {
                isx[size_t(k)] = isy[size_t(k)] = 0;
                ++missing;
            }
        }
        TDoubleVector c;
        double res;
        TDoubleMatrix cov;
        double pv = kNaN, rms = kNaN, tx = kNaN, ty = kNaN, df = kNaN;
        if (FitSlopes(rows, isx, isy, use, M, c, res, cov))
        {
            AnnularStatistics(basis64, c, r.Excluded, pv, rms);
            const TDoubleVector a = framework::AnnularBasisApply(basis, c);
            tx = M > 2 ? a[2] : kNaN;
            ty = M > 1 ? a[1] : kNaN;
            df = M > 4 ? a[4] : kNaN;
            imageCoefs.push_back(std::move(c));
        }
        r.ImagePv.push_back(pv);
        r.ImageRms.push_back(rms);
        r.ImageTiltX.push_back(tx);
        r.ImageTiltY.push_back(ty);
        r.ImageDefocus.push_back(df);
        r.ImageIndex.push_back(u < setIndex.size() ? setIndex[u] : int32_t(u));
        r.ImageValidSpots.push_back(used);
    }
    r.ImageCount = m;

    // 11. Averaged slopes.
    TDoubleVector msx(static_cast<size_t>(nl)), msy(static_cast<size_t>(nl));
    std::vector<bool> all(size_t(nl), true);
    for (int32_t k = 0; k < nl; ++k)
    {
        TSHLenslet& l = r.Lenslets[size_t(k)];
        double dx = 0, dy = 0;
        int32_t c = 0;
        for (size_t u : ok)
        {
            const TSHMeasSpot& s = evals[u].Spots[size_t(l.Index)];
            if (Usable(s))
            {
                dx += s.DX;
                dy += s.DY;
                ++c;
            }
        }
        l.MeanDX = dx / c;
        l.MeanDY = dy / c;
        l.SlopeX = t * (slopeX(l.MeanDX) - l.NullSlopeX);
        l.SlopeY = t * (slopeY(l.MeanDY) - l.NullSlopeY);
        msx[size_t(k)] = l.SlopeX;
        msy[size_t(k)] = l.SlopeY;
    }

    // 12. Averaged modal fit.
    TDoubleMatrix cov;
    if (!FitSlopes(rows, msx, msy, all, M, r.Coefficients, r.FitResidual, cov))
        return Fail(result, "The fit of the slopes failed (singular system - too few lenslets?).");
    for (int32_t k = 0; k < nl; ++k)
    {
        double fx = 0, fy = 0;
        for (int32_t p = 1; p < M; ++p)
        {
            fx += rows.RowsX[k][p - 1] * r.Coefficients[size_t(p)];
            fy += rows.RowsY[k][p - 1] * r.Coefficients[size_t(p)];
        }
        r.Lenslets[size_t(k)].ResidualX = msx[size_t(k)] - fx;
        r.Lenslets[size_t(k)].ResidualY = msy[size_t(k)] - fy;
    }

    // 13. Uncertainty of the coefficients.
    TDoubleMatrix c(M, M, 0.0);
    if (cov.Height() == M && cov.Width() == M)
        c = cov.Clone();
    const auto nb = int32_t(imageCoefs.size());
    if (m > 1 && nb >= 2)
    {
        TDoubleVector mean(size_t(M), 0.0);
        for (const TDoubleVector& v : imageCoefs)
            for (int32_t i = 0; i < M; ++i)
                mean[size_t(i)] += v[size_t(i)] / nb;
        for (const TDoubleVector& v : imageCoefs)
            for (int32_t i = 0; i < M; ++i)
                for (int32_t j = 0; j < M; ++j)
                    c[i][j] += (v[size_t(i)] - mean[size_t(i)]) * (v[size_t(j)] - mean[size_t(j)]) / (nb - 1) / nb;
    }
    r.CoefficientSigma.assign(size_t(M), 0.0);
    for (int32_t i = 0; i < M; ++i)
        r.CoefficientSigma[size_t(i)] = std::sqrt(std::max(0.0, c[i][i]));
    r.Annular = framework::AnnularBasisApply(basis, r.Coefficients);
    r.AnnularSigma.assign(size_t(M), 0.0);
    for (int32_t d = 0; d < M; ++d)
    {
        double s = 0;
        for (int32_t i = 0; i < M; ++i)
            for (int32_t j = 0; j < M; ++j)
                s += basis.Transform[d][i] * c[i][j] * basis.Transform[d][j];
        r.AnnularSigma[size_t(d)] = std::sqrt(std::max(0.0, s));
    }

    // 14. Raw coefficients: the wavefront as the test sees it.
    r.RawCoefficients = r.Coefficients;
    TDoubleVector nsx(static_cast<size_t>(nl)), nsy(static_cast<size_t>(nl));
    auto sphericalForConic = [&](double k)
    {
        for (int32_t i = 0; i < nl; ++i)
            NullSlopes(samples[size_t(i)], k, radiusMm, semi, nsx[size_t(i)], nsy[size_t(i)]);
        TDoubleVector cf;
        double res;
        TDoubleMatrix cv;
        if (!FitSlopes(rows, nsx, nsy, all, M, cf, res, cv))
            return TDoubleVector();
        return cf;
    };
    if (coc)
    {
        const TDoubleVector nullFit = sphericalForConic(k0);
        for (size_t i = 1; i < nullFit.size() && i < r.RawCoefficients.size(); ++i)
            r.RawCoefficients[i] += nullFit[i];
    }
    if (system.TestMode == TSHTestMode::tmDoublePass)
        for (size_t i = 1; i < r.RawCoefficients.size(); ++i)
            r.RawCoefficients[i] /= t;

    // 15. Modal map.
    r.Map.Assign(kMapSize, kMapSize, 0.0);
    framework::AnnularSurface(basis, r.Annular, r.Excluded, r.Map);
    MapStatistics(r.Map, r.Mask, r.ModalPv, r.ModalRms);

    // 16. Zonal integration and map.
    r.ZonalPv = r.ZonalRms = kNaN;
    TSHSpots cellsOf(static_cast<size_t>(nl));
    for (int32_t k = 0; k < nl; ++k)
    {
        cellsOf[size_t(k)].Col = r.Lenslets[size_t(k)].Col;
        cellsOf[size_t(k)].Row = r.Lenslets[size_t(k)].Row;
    }
    const TLatticeCells cells(cellsOf);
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
    if (ReconstructZonal(zin, nl, nbr, 4, zonal))
    {
        TDoubleVector px(static_cast<size_t>(nl)), py(static_cast<size_t>(nl)), fitted;
        for (int32_t k = 0; k < nl; ++k)
        {
            px[size_t(k)] = r.Lenslets[size_t(k)].PupilX;
            py[size_t(k)] = r.Lenslets[size_t(k)].PupilY;
        }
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
        DrawZonalMap(r, basis, g, sx, sy, cells, zmap);
        MapStatistics(zmap, r.Mask, r.ZonalPv, r.ZonalRms);
        if (options.Reconstruction == TSHReconstruction::rcZonal && !std::isnan(r.ZonalRms))
            r.Map = std::move(zmap);
    }

    // 17. Reported PV and RMS.
    const bool zonalChosen = options.Reconstruction == TSHReconstruction::rcZonal && !std::isnan(r.ZonalRms);
    r.PvNm = zonalChosen ? r.ZonalPv : r.ModalPv;
    r.RmsNm = zonalChosen ? r.ZonalRms : r.ModalRms;

    // 18. Monte Carlo uncertainty of PV and RMS, seeded per call.
    framework::TOrvoRandom rng;
    framework::RandomSeed(rng, 12345);
    double pv0, rms0;
    AnnularStatistics(basis64, r.Coefficients, r.Excluded, pv0, rms0);
    double spv = 0, srms = 0;
    TDoubleVector draw(static_cast<size_t>(M));
    for (int32_t k = 0; k < 200; ++k)
    {
        for (int32_t i = 0; i < M; ++i)
            draw[size_t(i)] = r.Coefficients[size_t(i)] + r.CoefficientSigma[size_t(i)] * framework::RandomGauss(rng);
        double pv, rms;
        AnnularStatistics(basis64, draw, r.Excluded, pv, rms);
        spv += (pv - pv0) * (pv - pv0);
        srms += (rms - rms0) * (rms - rms0);
    }
    r.PvSigma = std::sqrt(spv / 200);
    r.RmsSigma = std::sqrt(srms / 200);

    // 19. Strehl ratio and surface figures.
    const double lambda = sensor.WavelengthNm;
    r.Strehl = framework::GaussianFactor(r.RmsNm, lambda);
    r.StrehlSigma = std::abs(framework::GaussianFactor(r.RmsNm + r.RmsSigma, lambda) - r.Strehl);
    r.SurfacePv = r.PvNm / 2;
    r.SurfaceRms = r.RmsNm / 2;

    // 20. Magnitudes and defocus.
    const TDoubleVector& a = r.Annular;
    r.Astigmatism = M > 5 ? std::hypot(a[3], a[5]) : kNaN;
    r.Coma = M > 9 ? std::hypot(a[7], a[8]) : kNaN;
    r.Trefoil = M > 9 ? std::hypot(a[6], a[9]) : kNaN;
    r.Spherical = M > 12 ? a[12] : kNaN;
    r.DefocusMm = (M > 4 && !coc) ? 8 * (system.FocalMm / system.DiameterMm) * (system.FocalMm / system.DiameterMm) *
                                        2 * 1.7320508075688772 * a[4] * 0.000001
                                  : kNaN;

    // 21. Best-fit conic at the centre of curvature.
    r.BestConic = r.BestConicSigma = r.ConicPercent = kNaN;
    if (coc && M > 12)
    {
        const double target = r.RawCoefficients[12];
        auto fk = [&](double k)
        {
            const TDoubleVector cf = sphericalForConic(k);
            return cf.size() > 12 ? cf[12] - target : kNaN;
        };
        double ka = k0, kb = k0 + 0.1, fa = fk(ka), fb = fk(kb), slope = kNaN;
        for (int32_t step = 0; step < 8; ++step)
        {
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
            r.BestConicSigma = r.CoefficientSigma[12] / std::abs(slope);
            if (std::abs(k0) > 0.01)
                r.ConicPercent = 100 * kb / k0;
        }
    }

    // 22. Grade.
    TSHGradeInput in;
    in.ImagesOk = m;
    in.NominalPitch = NominalPitchPx(sensor);
    in.Saturated = saturated;
    in.Missing = missing;
    in.Total = total;
    in.RefSaturated = ref.SaturatedCount;
    in.RefSpots = int32_t(nRef);
    in.MaxDeviation = maxDev;
    in.WavelengthNm = lambda;
    in.Obstruction = e;
    in.CenterOfCurvature = coc;
    in.ConicTarget = k0;
    GradeResult(r, in);

    // 23.
    r.Valid = true;
    result = std::move(r);
}

} // namespace shartman
