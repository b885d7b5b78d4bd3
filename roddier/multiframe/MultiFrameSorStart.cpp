/*
 * Derives a starting coefficient vector for the joint multi-plane fit by running the multi-frame
 * SOR analysis on just two of its planes. SorStartFromPair searches the planes in use for the most
 * evenly defocused pair, rewrites both as frames, hands them to AnalyzeMultiFrame and copies the
 * matching coefficients out. Those are written only after the last check has passed, so an early
 * return leaves the vector zero. InstallMultiFrameHooks registers the search and the joint fit as
 * hooks.
 */
#include "roddier/multiframe/MultiFrameSorStart.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "roddier/multiframe/DiffractionPairKernel.h"
#include "roddier/multiframe/MultiFrameAnalysis.h"
#include "roddier/multiplane/DiffractionReconstruction.h"

#include <algorithm>
#include <cmath>

namespace roddier
{

double SorStartPlaneWavelength(const TMeasurementPlane& plane, const TPupilModel& pupil)
{
    return plane.WavelengthNm > 0 ? plane.WavelengthNm : pupil.WavelengthNm;
}

bool SorStartFromPair(const TMeasurementPlaneArray& planes, const std::vector<int32_t>& used, const TPupilModel& pupil,
                      int32_t order, const std::vector<int32_t>& modeN, const std::vector<int32_t>& modeM,
                      std::vector<double>& start, std::string& message)
{
    // 1.
    start.assign(modeN.size(), 0.0);
    message.clear();
    // 2. The pair of the smallest asymmetry, the first one in list order on ties.
    const auto valid = [&planes](int32_t i) { return i >= 0 && size_t(i) < planes.size(); };
    double best = 1e9;
    int32_t bi = -1, bj = -1;
    for (int32_t i : used)
        for (int32_t j : used)
        {
            if (!valid(i) || !valid(j))
                continue;
            const TMeasurementPlane &a = planes[size_t(i)], &b = planes[size_t(j)];
            // A plane at z = 0 or with a NaN position fails this test. The index i always stands
            // for the INTRA side, so a pair is met in one order only.
            if (!(a.ZMm < 0 && b.ZMm > 0))
                continue;
            // One instrument record with a single pixel size and wavelength has to serve both
            // frames, so planes that differ in either cannot form a pair.
            if (std::fabs(a.PitchXUm - b.PitchXUm) > 1e-9 ||
                std::fabs(SorStartPlaneWavelength(a, pupil) - SorStartPlaneWavelength(b, pupil)) > 1e-6)
                continue;
            // Difference of the two distances over their mean: z = -2 and +2.5 give 0.5 / 2.25 =
            // 0.22. The signs tested above keep the divisor positive.
            const double asym = std::fabs(b.ZMm - std::fabs(a.ZMm)) / (0.5 * (b.ZMm + std::fabs(a.ZMm)));
            if (asym < best - 1e-12)
            {
                best = asym;
                bi = i;
                bj = j;
            }
        }
    // 3., 4.
    if (bi < 0)
    {
        message = "no INTRA/EXTRA pair for the SOR start";
        return false;
    }
    TMultiFrameOptions options = DefaultMultiFrameOptions();
    // The limit itself passes: -3 and +5 give 2 / 4 = 0.5, while -2 and +4 give 2 / 3 = 0.67 and
    // are turned down.
    if (best > options.MaxAsymmetry)
    {
        message = platform::Format(
            "SOR start: best INTRA/EXTRA pair too asymmetric (%s > %s)",
            {platform::FormatFloat("0.00", best), platform::FormatFloat("0.00", options.MaxAsymmetry)});
        return false;
    }
    const TMeasurementPlane &pi = planes[size_t(bi)], &pe = planes[size_t(bj)];
    // 5. - 7.
    TRoddierInstrument instrument;
    instrument.ApertureMm = pupil.DiameterMm;
    instrument.FocalLengthMm = pupil.FocalLengthMm;
    instrument.PixelSizeUm = pi.PitchXUm;
    instrument.Binning = 1;
    instrument.WavelengthNm = SorStartPlaneWavelength(pi, pupil);
    instrument.DefocusMm = 0;
    TRoddierFrameArray frames;
    for (const TMeasurementPlane* p : {&pi, &pe})
    {
        TRoddierFrame f;
        f.Kind = p == &pi ? TRoddierFrameKind::rfkIntra : TRoddierFrameKind::rfkExtra;
        // Clears everything except Kind, so it has to come after Kind is set and before the other
        // fields are filled.
        InitRoddierFrame(f);
        f.FileName = p->Name;
        f.Image = p->Image.Clone();
        f.DefocusMm = std::fabs(p->ZMm);
        AppendRoddierFrame(frames, f);
    }
    // An order of 12 is solved as 8; modes of the fit that the solve does not deliver keep their
    // zero start.
    const int32_t clamped = std::clamp(order, 2, 8);
    options.Model = TMultiFrameModel::mfmSOR;
    options.ZernikeOrder = clamped;
    options.RotateExtra180 = true;
    // The default symmetric mode comes with a tolerance of 0.05 mm, whereas the search above
    // accepts larger differences, such as 0.5 mm for -2 and +2.5.
    options.PairingMode = TPairingMode::pmAllowAsymmetric;
    options.AutoCollimation = false;
    // The default options remove tilt, defocus and coma; this is switched off so that their
    // coefficients can reach the start vector.
    options.RemoveTilt = options.RemoveDefocus = options.RemoveComa = false;
    options.RemoveAstigmatism = options.RemoveSpherical = false;
    // 8., 9.
    TRoddierPairResultArray pairs;
    TWavefrontResult combined;
    TMultiFrameStatistics statistics;
    try
    {
        AnalyzeMultiFrame(frames, instrument, 1, options, 0, pupil.Obstruction, pairs, combined, statistics);
        if (pairs.empty() || !pairs[0].Accepted)
        {
            message = "SOR start: pair rejected";
            return false;
        }
    }
    catch (const std::exception& e)
    {
        message = std::string("SOR start failed: ") + e.what();
        return false;
    }
    // 10. Mode by mode.
    for (const TZernikeCoefficient& z : combined.Coefficients)
        for (size_t k = 0; k < modeN.size() && k < modeM.size(); ++k)
            if (z.N == modeN[k] && z.M == modeM[k])
                start[k] = z.Value;
    // 11.
    message = platform::Format("SOR start from the pair %s / %s (z %s / %s mm, asymmetry %s, order %d)",
                               {pi.Name, pe.Name, platform::FormatFloat("+0.000;-0.000", pi.ZMm),
                                platform::FormatFloat("+0.000;-0.000", pe.ZMm), platform::FormatFloat("0.00", best),
                                clamped});
    return true;
}

void InstallMultiFrameHooks()
{
    SetPairStartHook(SorStartFromPair);
    SetPairKernelReconstruction(
        [](const TMeasurementPlaneArray& planes, const TPupilModel& pupil, const TDiffractionOptions& options,
           TDiffractionDiagnostics& diagnostics)
        {
            TWavefrontResult unused; // the kernel builds its wavefront from the coefficients
            ReconstructMultiPlane(unused, planes, pupil, options, diagnostics);
        });
}

} // namespace roddier
