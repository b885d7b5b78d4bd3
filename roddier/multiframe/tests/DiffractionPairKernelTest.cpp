// The pair kernel: the choice of the kernel, the checks of the multi-plane kernel, its planes
// (sign convention, centres, disc radius, crop), its options, its reruns and the conversion of
// the joint fit into the pair result types. The joint fit is reached through its one entry; until
// the multi-plane reconstruction is installed there, these tests put a recording stand-in in its
// place that returns known diagnostics.

#include "roddier/multiframe/DiffractionPairKernel.h"

#include "platform/classlib/Exception.h"
#include "roddier/multiplane/DiffractionPropagation.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace roddier
{
namespace
{

const TRoddierInstrument kInstrument{200, 1000, 3.76, 1, 550, 0};

TDoubleImage Disc(int32_t w, int32_t h, double cx, double cy, double r)
{
    TDoubleImage img(h, w, 1.0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (std::hypot(x - cx, y - cy) <= r)
                img[y][x] = 100 + x; // a ramp, so that a turn by 180 degrees shows
    return img;
}

TRoddierCalibration Calibration(double defocusMm)
{
    TRoddierCalibration c;
    std::string error;
    TRoddierInstrument at = kInstrument;
    at.DefocusMm = defocusMm;
    EXPECT_TRUE(BuildRoddierCalibration(at, 1, c, error, 30, 2800, 0)) << error;
    return c;
}

// The solver's timing profile goes to a file of this process, set before its first line.
const std::string kProfileFile =
    orvo::testing::TestProgramDir() + "/pair_kernel_profile_" + std::to_string(getpid()) + ".txt";
const bool kProfileOn = (std::remove(kProfileFile.c_str()), setenv("RODDIER_MP_PROFILE", kProfileFile.c_str(), 1)) == 0;

// The entry's stand-in: records the planes and options of every call and answers with diagnostics
// made of known Zernike terms, or raises what it is told to.
struct TStandIn
{
    int32_t Calls = 0;
    TMeasurementPlaneArray Planes;
    std::vector<TDiffractionOptions> Options;
    std::vector<double> Chi2 = {1.2, 1.4};
    std::string RaiseFirst;
    TStandIn()
    {
        SetPairKernelReconstruction(
            [this](const TMeasurementPlaneArray& planes, const TPupilModel&, const TDiffractionOptions& o,
                   TDiffractionDiagnostics& d)
            {
                ++Calls;
                Planes.clear();
                for (const TMeasurementPlane& p : planes)
                    Planes.push_back(TMeasurementPlane(p));
                Options.push_back(o);
                if (!RaiseFirst.empty() && Calls == 1)
                    throw platform::Exception(RaiseFirst);
                ResetDiffractionDiagnostics(d);
                d.ModeN = {2, 2, 3};
                d.ModeM = {2, 0, 1};
                d.Coefficients = {30, 5, -12};
                d.StartJ = 12.5;
                d.FinalJ = 3.25;
                d.Evaluations = 41;
                d.StartText = "SOR pair";
                d.StopText = "converged";
                d.BackendText = "CPU";
                d.GridText = "N 256\r\nsecond line";
                for (size_t k = 0; k < planes.size(); ++k)
                {
                    TPlaneDiagnostics p;
                    p.ZMm = planes[k].ZMm;
                    p.ReducedChi2 = Chi2[k];
                    p.PositionScale = 1;
                    d.Planes.push_back(p);
                }
                d.GainEstimated = o.EstimateGain;
                d.EstimatedGain = 1.5;
            });
    }
    ~TStandIn() { SetPairKernelReconstruction(nullptr); }
};

TEST(DiffractionPairKernel, SmallRoutines)
{
    EXPECT_EQ(PairKernelModeName(TAdvancedPairKernel::apkMultiPlane), "multi-plane joint fit");
    EXPECT_EQ(PairKernelModeName(TAdvancedPairKernel::apkDM), "DM (pair)");
    EXPECT_EQ(PairKernelModeName(TAdvancedPairKernel(7)), "DM (pair)");
    const TPairRawImages none = InitPairRawImages();
    EXPECT_FALSE(none.Valid);
    EXPECT_TRUE(std::isnan(none.IntraCentreX) && std::isnan(none.ExtraCentreY));
    const TDoubleImage a(4, 5, 1.0), empty;
    EXPECT_TRUE(MakePairRawImages(a, a, 1, 2, 3, 4, 3.76).Valid);
    EXPECT_FALSE(MakePairRawImages(a, empty, 1, 2, 3, 4, 3.76).Valid);
    EXPECT_FALSE(MakePairRawImages(a, a, 1, 2, 3, 4, 0).Valid);

    // HalfMaxCentroid: flat image -> its centre; otherwise the weighted mean above half-way.
    double cx = 0, cy = 0;
    HalfMaxCentroid(TDoubleImage(5, 7, 3.0), cx, cy);
    EXPECT_EQ(cx, 3);
    EXPECT_EQ(cy, 2);
    TDoubleImage spots(10, 10, 0.0);
    spots[2][3] = 10; // weight 5
    spots[6][8] = 8;  // weight 3
    spots[1][1] = 4;  // below half-way
    HalfMaxCentroid(spots, cx, cy);
    EXPECT_DOUBLE_EQ(cx, (5 * 3 + 3 * 8) / 8.0);
    EXPECT_DOUBLE_EQ(cy, (5 * 2 + 3 * 6) / 8.0);

    // Half-even rounding and the crop window: h = ceil(1.25 R) + 12.
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(3.5), 4);
    EXPECT_EQ(RoundHalfEven(-0.5), 0);
    EXPECT_EQ(RoundHalfEven(2.51), 3);
    const struct
    {
        int32_t W, H;
        double Cx, Cy, R;
        int32_t X0, Y0, Cw, Ch;
    } crops[] = {
        {200, 200, 100.5, 99.5, 20, 100 - 37, 100 - 37, 75, 75}, // both halves round to 100
        {200, 200, 101.5, 98.5, 20, 102 - 37, 98 - 37, 75, 75},
        {200, 200, 10, 190, 20, 0, 200 - 75, 75, 75},          // clipped at the edges
        {60, 50, 30, 25, 20, 0, 0, 60, 50},                    // window larger than the image
        {200, 200, 100, 100, 8.1, 100 - 23, 100 - 23, 47, 47}, // ceil(10.125) = 11
    };
    for (const auto& c : crops)
    {
        const TPairKernelCrop k = PairKernelCropWindow(c.W, c.H, c.Cx, c.Cy, c.R);
        EXPECT_EQ(k.X0, c.X0) << c.Cx;
        EXPECT_EQ(k.Y0, c.Y0) << c.Cy;
        EXPECT_EQ(k.Width, c.Cw) << c.R;
        EXPECT_EQ(k.Height, c.Ch) << c.R;
    }

    // The disc radius: geometric R = D dz / (2 f) 1000 / pitch (2 mm: 53.19 px), raised to a
    // measured radius below 2 R only.
    const double r = 200 * 2.0 / 2000 * 1000 / 3.76;
    EXPECT_NEAR(PairKernelDiscRadius(Disc(300, 300, 150, 150, 1.2 * r), 200, 1000, 2.0, 3.76, 0), 1.2 * r, 1.0);
    EXPECT_DOUBLE_EQ(PairKernelDiscRadius(Disc(300, 300, 150, 150, 0.5 * r), 200, 1000, 2.0, 3.76, 0), r);
    EXPECT_DOUBLE_EQ(PairKernelDiscRadius(Disc(400, 400, 200, 200, 2.5 * r / 1.8), 200, 1000, 2.0 / 1.8, 3.76, 0),
                     r / 1.8 * 1.0);
    EXPECT_DOUBLE_EQ(PairKernelDiscRadius(TDoubleImage(20, 20, 0.0), 200, 1000, 2.0, 3.76, 0), r);
}

TEST(DiffractionPairKernel, OptionsAndTheirSwitches)
{
    const char* names[] = {"RODDIER_MP_KERNEL_DISCSCALE", "RODDIER_MP_KERNEL_OBSTR", "RODDIER_MP_KERNEL_SHAPE",
                           "RODDIER_MP_KERNEL_OFFSET",    "RODDIER_MP_KERNEL_BLUR",  "RODDIER_MP_KERNEL_AMP",
                           "RODDIER_MP_KERNEL_DEFECTS",   "RODDIER_MP_KERNEL_CHECK"};
    TAdvancedOptions a = DefaultAdvancedOptions();
    const TDiffractionOptions defaults = DefaultDiffractionOptions();
    using M = TDiscScaleMode;
    const struct
    {
        const char* Value; // nullptr: unset
        M Disc, Obstr, Shape, Offset;
        bool Blur, Amp, Defects, Check;
    } rows[] = {
        {nullptr, M::dsmScale, M::dsmScale, M::dsmScale, M::dsmScale, false, true, true, true},
        {"1", M::dsmScale, M::dsmScale, M::dsmScale, M::dsmScale, true, true, true, true},
        {"0", M::dsmCheck, M::dsmCheck, M::dsmCheck, defaults.ObstructionOffsetFromDiscs, false, false, false, false},
    };
    for (const auto& row : rows)
    {
        std::vector<std::unique_ptr<orvo::testing::TScopedEnv>> env;
        for (const char* n : names)
            env.push_back(std::make_unique<orvo::testing::TScopedEnv>(n, row.Value));
        for (int32_t order : {1, 8, 30})
        {
            a.ZernikeOrder = order;
            a.RemoveAstigmatism = true;
            const TDiffractionOptions o = PairKernelDiffractionOptions(a);
            EXPECT_EQ(o.Order, std::clamp(order, 2, 20));
            EXPECT_EQ(o.Variance, TDiffractionVarianceModel::dvmGainReadNoise);
            EXPECT_TRUE(o.EstimateGain);
            EXPECT_EQ(o.MaxIterations, 300);
            EXPECT_EQ(o.OutputRadiusPx, -1);
            EXPECT_TRUE(o.RemoveTilt && o.RemoveDefocus && o.RemoveComa && o.RemoveAstigmatism);
            EXPECT_FALSE(o.RemoveSpherical || o.Autocollimation);
            EXPECT_EQ(o.DiscScale, row.Disc);
            EXPECT_EQ(o.ObstructionFromDiscs, row.Obstr);
            EXPECT_EQ(o.PupilShapeFromDiscs, row.Shape);
            EXPECT_EQ(o.ObstructionOffsetFromDiscs, row.Offset);
            EXPECT_EQ(o.FitBlur, row.Blur);
            EXPECT_EQ(o.AmplitudeFromResiduals, row.Amp);
            EXPECT_EQ(o.RemeasureWithFit, row.Defects);
            EXPECT_EQ(o.MaskEdgeDefects, row.Defects);
            EXPECT_EQ(o.WeightCheck, row.Check);
        }
    }
}

TEST(DiffractionPairKernel, ChecksPlanesAndSignConvention)
{
    const TDoubleImage intra = Disc(90, 80, 44.5, 39.5, 30), extra = Disc(90, 80, 44.5, 39.5, 30);
    TByteMask mask;
    MakeDiscMask(mask, 90, 80, 44.5, 39.5, 30);
    const TRoddierCalibration cal = Calibration(1.0);
    TAdvancedOptions o = DefaultAdvancedOptions();
    o.PairKernel = TAdvancedPairKernel::apkMultiPlane;
    const TPairRawImages none = InitPairRawImages();
    TAdvancedDiagnostics d;
    TWavefrontResult r;

    // Without an installed joint fit the kernel says so, after its checks.
    EXPECT_THROW(
        try { SolvePairKernel(r, intra, extra, mask, kInstrument, cal, o, none, d); } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "Multi-plane kernel: the joint multi-plane fit is not available in this build");
            throw;
        },
        std::exception);

    TStandIn standIn;
    // The three checks, raised before any work.
    auto message = [&](const TDoubleImage& i, const TDoubleImage& e, const TByteMask& m, const TRoddierCalibration& c,
                       const TAdvancedOptions& opt)
    {
        try
        {
            SolvePairKernel(r, i, e, m, kInstrument, c, opt, none, d);
        }
        catch (const std::exception& x)
        {
            return std::string(x.what());
        }
        return std::string();
    };
    TRoddierCalibration small = cal, noDefocus = cal;
    small.DiscRadiusPx = 2;
    noDefocus.DefocusMm = 0;
    EXPECT_EQ(message(intra, Disc(91, 80, 44, 39, 30), mask, cal, o),
              "Multi-plane kernel: INTRA, EXTRA and mask differ in size");
    EXPECT_EQ(message(intra, extra, TByteMask(80, 89), cal, o),
              "Multi-plane kernel: INTRA, EXTRA and mask differ in size");
    EXPECT_EQ(message(intra, extra, mask, small, o), "Multi-plane kernel: disc radius must be > 2 px");
    EXPECT_EQ(message(intra, extra, mask, noDefocus, o), "Multi-plane kernel: the defocus of the pair is unknown");
    EXPECT_EQ(standIn.Calls, 0);

    // The calibration's defocus for both planes; with sign -1 INTRA is the plane at +dzI and,
    // without raw images, the INTRA image is the one turned by 180 degrees.
    for (int32_t sign : {1, -1})
    {
        o.DefocusSign = sign;
        o.IntraDefocusMm = 0;
        o.ExtraDefocusMm = 1.3;
        o.IntraScale = 0;
        o.ExtraScale = 2;
        EXPECT_EQ(message(intra, extra, mask, cal, o), "");
        ASSERT_EQ(standIn.Planes.size(), 2u);
        const TMeasurementPlane &pi = standIn.Planes[0], &pe = standIn.Planes[1];
        EXPECT_EQ(pi.Name, "INTRA");
        EXPECT_EQ(pe.Name, "EXTRA");
        EXPECT_DOUBLE_EQ(pi.ZMm, -sign * cal.DefocusMm);
        EXPECT_DOUBLE_EQ(pe.ZMm, sign * 1.3);
        EXPECT_EQ(pi.Source, TPlanePositionSource::ppsLegacy);
        EXPECT_DOUBLE_EQ(d.IntraSignedDefocusMm, -sign * cal.DefocusMm);
        EXPECT_DOUBLE_EQ(d.ExtraDefocusMm, 1.3);
        EXPECT_DOUBLE_EQ(pi.PitchXUm, cal.PixelUm);
        EXPECT_DOUBLE_EQ(pe.PitchXUm, 2 * cal.PixelUm);
        // The ramp rises to the right in the images; a turned plane shows it falling.
        const TMeasurementPlane& turned = sign > 0 ? pe : pi;
        const TMeasurementPlane& kept = sign > 0 ? pi : pe;
        const int32_t y = int32_t(turned.CentreY);
        EXPECT_GT(turned.Image[y][int32_t(turned.CentreX) - 5], turned.Image[y][int32_t(turned.CentreX) + 5]);
        EXPECT_LT(kept.Image[y][int32_t(kept.CentreX) - 5], kept.Image[y][int32_t(kept.CentreX) + 5]);
        EXPECT_EQ(d.StatusText.rfind("multi-plane kernel (prepared pair images): z ", 0), 0u) << d.StatusText;
    }

    // Raw images: the recorded image and centre; a centre NaN in x only is replaced in both
    // coordinates by the half-maximum centroid.
    o.DefocusSign = 1;
    const TDoubleImage rawIntra = Disc(200, 180, 80, 95, 30);
    const TDoubleImage rawExtra = Disc(200, 180, 120, 70, 30);
    TPairRawImages raw = MakePairRawImages(rawIntra, rawExtra, std::nan(""), 3.0, 120, 70, 3.76);
    SolvePairKernel(r, intra, extra, mask, kInstrument, cal, o, raw, d);
    double hx = 0, hy = 0;
    HalfMaxCentroid(rawIntra, hx, hy);
    const TPairKernelCrop c =
        PairKernelCropWindow(200, 180, hx, hy, PairKernelDiscRadius(rawIntra, 200, 1000, cal.DefocusMm, 3.76, 0));
    EXPECT_DOUBLE_EQ(standIn.Planes[0].CentreX, hx - c.X0);
    EXPECT_DOUBLE_EQ(standIn.Planes[0].CentreY, hy - c.Y0);
    EXPECT_EQ(standIn.Planes[0].Image.Width(), c.Width);
    EXPECT_DOUBLE_EQ(
        standIn.Planes[1].CentreX,
        120 - PairKernelCropWindow(200, 180, 120, 70, PairKernelDiscRadius(rawExtra, 200, 1000, 1.3, 3.76, 0)).X0);
    EXPECT_DOUBLE_EQ(standIn.Planes[1].PitchXUm, 3.76);
    EXPECT_EQ(d.StatusText.rfind("multi-plane kernel (recorded images): z ", 0), 0u) << d.StatusText;
}

TEST(DiffractionPairKernel, ConversionRerunsAndTheDmChoice)
{
    const TDoubleImage intra = Disc(90, 90, 44.5, 44.5, 30), extra = Disc(90, 90, 44.5, 44.5, 30);
    TByteMask mask;
    MakeDiscMask(mask, 90, 90, 44.5, 44.5, 30);
    const TRoddierCalibration cal = Calibration(1.0);
    TAdvancedOptions o = DefaultAdvancedOptions();
    o.PairKernel = TAdvancedPairKernel::apkMultiPlane;
    o.ZernikeOrder = 3;
    TStandIn standIn;
    TAdvancedDiagnostics d;
    TWavefrontResult r;
    SolvePairKernel(r, intra, extra, mask, kInstrument, cal, o, InitPairRawImages(), d);
    EXPECT_EQ(standIn.Calls, 1);
    EXPECT_EQ(d.Passes, 1); // the number of fits the kernel ran
    EXPECT_EQ(d.StartObjective, 12.5);
    EXPECT_EQ(d.FinalObjective, 3.25);
    EXPECT_TRUE(d.Improved);
    EXPECT_EQ(d.Evaluations, 41);
    EXPECT_EQ(d.BackendText, "multi-plane kernel, CPU");
    EXPECT_EQ(d.GridText, "multi-plane plan: N 256");
    EXPECT_EQ(d.OptimizerText, "L-BFGS (joint fit of the pair)");
    EXPECT_TRUE(std::isnan(d.SorResidual));
    // The summary is the kernel's note that the analyses show.
    EXPECT_EQ(d.KernelText, "multi-plane kernel (prepared pair images): z -1.000 / +1.000 mm, start SOR pair, J "
                            "1.250E+01 -> 3.250E+00, 41 evaluations, stop: converged, chi^2/nu 1.200 / 1.400, noise "
                            "photon + read noise, gain estimated 1.500 e/ADU");
    EXPECT_EQ(d.StatusText, d.KernelText);
    // The three profile lines of the kernel, in order.
    ASSERT_TRUE(kProfileOn);
    const std::string profile = orvo::testing::ReadTextFile(kProfileFile);
    const size_t a = profile.find("  pair kernel: start\n"), b = profile.find("  pair kernel: planes cropped\n"),
                 c = profile.find("  pair kernel: done\n");
    EXPECT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos && a < b && b < c)
        << profile;
    // The map of the fitted terms on the INTRA grid, refitted: the coefficients come back.
    ASSERT_FALSE(r.Coefficients.empty());
    auto value = [&r](int32_t n, int32_t m)
    {
        for (const TZernikeCoefficient& z : r.Coefficients)
            if (z.N == n && z.M == m)
                return z.Value;
        return std::nan("");
    };
    EXPECT_NEAR(value(2, 2), 30, 0.5);
    EXPECT_NEAR(value(3, 1), -12, 0.5);
    EXPECT_EQ(r.Signal.Width(), 90);
    EXPECT_NEAR(r.FilteredRms, 30, 0.6); // defocus and coma removed

    // Autocollimation halves; a dominating plane reruns once with balanced weights and no gain.
    o.Autocollimation = true;
    standIn.Chi2 = {150, 2};
    SolvePairKernel(r, intra, extra, mask, kInstrument, cal, o, InitPairRawImages(), d);
    EXPECT_EQ(standIn.Calls, 3);
    EXPECT_EQ(standIn.Options.back().Variance, TDiffractionVarianceModel::dvmBalanced);
    EXPECT_FALSE(standIn.Options.back().EstimateGain);
    EXPECT_EQ(d.Passes, 2);
    EXPECT_NEAR(value(2, 2), 15, 0.3);
    // The noise text after the rerun names the model as the solver does.
    EXPECT_NE(d.KernelText.find(", noise balanced planes (uniform per plane, ~ (disc radius x level)^2)"),
              std::string::npos)
        << d.KernelText;

    // "background sigma is zero" reruns with uniform variance; any other error passes through.
    standIn.Chi2 = {1, 1};
    standIn.RaiseFirst = "plane 1: background sigma is zero";
    standIn.Calls = 0;
    SolvePairKernel(r, intra, extra, mask, kInstrument, cal, o, InitPairRawImages(), d);
    EXPECT_EQ(standIn.Calls, 2);
    EXPECT_EQ(standIn.Options.back().Variance, TDiffractionVarianceModel::dvmUniform);
    EXPECT_NE(d.KernelText.find("photon + read noise, gain estimated"), std::string::npos) << d.KernelText;
    standIn.RaiseFirst = "something else";
    standIn.Calls = 0;
    EXPECT_THROW(SolvePairKernel(r, intra, extra, mask, kInstrument, cal, o, InitPairRawImages(), d), std::exception);

    // With the DM kernel the joint fit is not touched and the raw images are ignored.
    standIn.Calls = 0;
    o.PairKernel = TAdvancedPairKernel::apkDM;
    o.ManualGrid = 3; // refused by the DM fit at once
    EXPECT_THROW(SolvePairKernel(r, intra, extra, mask, kInstrument, cal, o,
                                 MakePairRawImages(TDoubleImage(3, 3, 1.0), intra, 0, 0, 0, 0, 1), d),
                 std::exception);
    EXPECT_EQ(standIn.Calls, 0);
}

} // namespace
} // namespace roddier
