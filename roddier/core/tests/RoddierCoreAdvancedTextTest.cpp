// The text block of a DM fit: golden texts for a CPU fit, a GPU fit and a GPU fit that fell back,
// the line variants, unknown memory, the prefix and a record without geometry.

#include "roddier/core/RoddierCore_AdvancedText.h"
#include "roddier/core/RoddierSorForward.h"
#include "roddier/shared/RoddierCore.h"
#include "roddier/tests/SolverSettingsForTest.h"
#include "testing/CommaLocale.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace roddier
{
namespace
{

// Checks the report of a fit by formatting hand-filled diagnostics records and comparing the text,
// whole or in part. CpuFit gives the base record and each case changes a few fields of a copy, so
// a difference in the text can be traced to those fields. Golden holds the lines common to the CPU
// and GPU reports, and the caller adds the solver line and the ending. The solver settings must be
// set before formatting, because the report also reads them. The last tests cover number
// formatting under a comma locale and for unknown memory sizes.
TAdvancedDiagnostics CpuFit()
{
    TAdvancedDiagnostics d;
    d.GeometryValid = true;
    d.MapWidth = 150;
    d.MapHeight = 140;
    d.CameraPixelUm = 3.76;
    d.Binning = 2;
    // Must stay camera pixel x binning, 3.76 x 2. Times the EXTRA scale of 1.5 it gives the
    // 11.2800 um map pitch in the golden text.
    d.EffectivePixelUm = 7.52;
    d.IntraScale = 1;
    d.ExtraScale = 1.5;
    d.DiscRadiusPx = 31.9;
    d.ActiveMapPixels = 3197;
    d.PupilStepMm = 3.125;
    d.SamplesAcross = 64;
    d.ApertureMm = 200;
    d.ActiveSamples = 3209;
    // The formatter prints this value and builds others from it: x 1.5 = 1.485 loaded-image px for
    // EXTRA, and x 2 for the binning = 2.970 sensor px.
    d.MapPxPerSample = 0.99;
    d.GridSize = 512;
    d.ProfileText = "precise";
    d.RequestedText = "auto";
    d.PreciseGrid = 512;
    // 512 samples of 1.25 um give the 640.0 um field. The two sampling values below follow from it
    // as well: 7.52 / 1.25 = 6.016, and 1.5 times that is 9.024.
    d.DetectorStepUm = 1.25;
    d.IntraFftPerMapPx = 6.016;
    d.ExtraFftPerMapPx = 9.024;
    d.PixelSubsamples = 2;
    d.RadialOrder = 4;
    // Orders 2 to 4 have 3 + 4 + 5 = 12 modes, and leaving out defocus makes 11. The 15 reported
    // coefficients are all the modes of orders 0 to 4.
    d.ModeCount = 11;
    d.ZernikeCount = 15;
    d.SorIterationsDone = 2500;
    d.SorOmegaUsed = 1.65;
    d.SorResidual = 1.234e-7;
    d.SorSourceMean = -2.5e-3;
    d.SorSweepChange = 4.5e-9;
    d.StartObjective = 1.2345678e-4;
    d.FinalObjective = 9.87654321e-5;
    d.Improved = true;
    d.Passes = 3;
    d.Evaluations = 57;
    // NaN marks the estimate as unknown, and the CPU report then has no GPU memory line at all.
    d.GpuEstimateMiB = std::numeric_limits<double>::quiet_NaN();
    d.BackendText = "CPU";
    return d;
}

// The prefix p goes before each line. sorLine comes without prefix or line end, which are added
// here, while tail must bring both itself because it may hold several lines. The buffer line
// follows from the grid: 512 x 512 x 16 bytes = 4 MiB for double precision and half of that for
// single.
std::string Golden(const std::string& p, const std::string& sorLine, const std::string& tail)
{
    return p +
           "Input to the solver: 150 x 140 map px; camera pixel 3.7600 um x binning 2.000 = 7.5200 um per "
           "loaded-image px\r\n" +
           p +
           "Software scale (loaded-image px per map px): INTRA 1.0000, EXTRA 1.5000 -> map pitch INTRA 7.5200 "
           "um, EXTRA 11.2800 um\r\n" +
           p + "Pupil on the map: diameter 63.80 map px, 3197 active map px (SOR and Zernike-fit samples)\r\n" + p +
           "DM pupil grid: step 3.12500 mm, 64.0 samples across the 200.00 mm aperture, 3209 active samples, 0.990 "
           "map px per sample\r\n" +
           p +
           "One DM pupil sample = 0.990 loaded-image px INTRA / 1.485 EXTRA = 1.980 / 2.970 sensor px (x "
           "binning)\r\n" +
           p +
           "DM pupil grid is not coarser than the map: samples are interpolated bilinearly from the map, no added "
           "pupil detail\r\n" +
           p +
           "FFT grid: 512 x 512 (profile precise; requested auto; precise grid 512; limit auto 2048 / manual "
           "4096); detector-plane step 1.2500 um, field 640.0 um\r\n" +
           p + "FFT buffer: 4 MiB complex FP64 (2 MiB FP32 on GPU), without FFT library workspace\r\n" + p +
           "Detector sampling: 6.02 FFT samples per map px INTRA, 9.02 EXTRA; model: pixel integration, mean of 2x2 "
           "bilinear samples per pixel\r\n" +
           p +
           "FFT padding only refines the detector-plane grid; the pupil detail is set by the DM pupil grid and "
           "the map\r\n" +
           p +
           "Parameters: radial order 4; DM optimized modes 11 (n = 2..4, no piston/tilt, defocus excluded); "
           "reported Zernike coefficients 15\r\n" +
           p + sorLine + "\r\n" + p +
           "DM search: objective seed 1.2346E-04 -> result 9.8765E-05 (improved), 3 passes, 57 model evaluations\r\n" + tail;
}

TEST(RoddierCoreAdvancedText, GoldenTexts)
{
    // The words "auto (optimal for the mask, max 1.95)" come from the process-wide settings and
    // not from the record, so they are fixed here to keep the golden text independent of the
    // environment and of earlier tests.
    SetSolverSetting(&TRoddierSolverSettings::SorFixedOmega, 0);
    SetSolverSetting(&TRoddierSolverSettings::SorAutoOmega, true);
    SetSolverSetting(&TRoddierSolverSettings::SorOmegaMax, 1.95);
    const std::string sor = "Start SOR: 2500 iterations, omega 1.6500 (auto (optimal for the mask, max 1.95)), "
                            "relative residual of the Neumann-Poisson system 1.23E-07 (converged), incompatible source "
                            "mean -2.50E-03, last relative sweep change 4.50E-09";
    std::string text;
    const std::string p = "  ";

    AdvancedDiagnosticsText(text, CpuFit(), p);
    EXPECT_EQ(text, Golden(p, sor, p + "Backend: CPU\r\n"));

    TAdvancedDiagnostics gpu = CpuFit();
    gpu.BackendText = "CUDA: Fake GPU (8.0 GB) FP32";
    // Sizes are rounded to whole MiB in the text: 37.4 becomes 37 and the work area's 6.2 becomes
    // 6.
    gpu.GpuEstimateMiB = 37.4;
    gpu.GpuContextMiB = 41;
    gpu.GpuFftWorkMiB = 6.2;
    gpu.GpuFreeMiB = 7000;
    gpu.GpuTotalMiB = 8192;
    AdvancedDiagnosticsText(text, gpu, p);
    EXPECT_EQ(text, Golden(p, sor,
                           p +
                               "GPU memory: estimate 37 MiB; context 41 MiB (FFT work area 6 MiB); free 7000 of 8192 "
                               "MiB\r\n" +
                               p + "Backend: CUDA: Fake GPU (8.0 GB) FP32\r\n"));

    // A fit whose model was blurred for the seeing says by how much, after the search's line.
    TAdvancedDiagnostics blurred = CpuFit();
    blurred.BlurIntraPx = 0.97;
    blurred.BlurExtraPx = 1.2;
    AdvancedDiagnosticsText(text, blurred, p);
    // The search begins with the end of the DM search line, so it checks the position of the blur
    // line as well as its words.
    EXPECT_NE(text.find(" model evaluations\r\n" + p +
                        "DM model blur (seeing, Gaussian sigma): INTRA 0.97 px, EXTRA 1.20 px\r\n"),
              std::string::npos)
        << text;

    // A fit that fell back, its memory unknown, with the forward correction and the fast profile.
    TAdvancedDiagnostics fallback = CpuFit();
    fallback.BackendText = "CPU fallback: GPU memory too small";
    fallback.GpuEstimateMiB = 37.4;
    // Unknown memory is given in both of its forms, a negative number and NaN; both must print as
    // "-".
    fallback.GpuFreeMiB = -1;
    fallback.GpuTotalMiB = fallback.GpuContextMiB = fallback.GpuFftWorkMiB = std::nan("");
    // The flag alone brings the fallback line. The 512 in it is the base record's PreciseGrid,
    // printed as it stands.
    fallback.FastFallback = true;
    fallback.ForwardText = "SOR forward correction: 2 of 3 iterations accepted";
    fallback.ForwardMs = 1234;
    // One subsample switches the model text from the pixel mean to a point sample. Just below, 1.5
    // map px per sample is above 1 and so selects the "coarser than the map" line.
    fallback.PixelSubsamples = 1;
    fallback.MapPxPerSample = 1.5;
    AdvancedDiagnosticsText(text, fallback, "");
    EXPECT_NE(text.find("\r\nDetector sampling: 6.02 FFT samples per map px INTRA, 9.02 EXTRA; model: bilinear point "
                        "sample at the pixel centre (no pixel integration)\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("\r\nDM pupil grid is coarser than the map: map detail finer than one sample is not seen by "
                        "the DM objective\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("\r\nSOR forward correction: 2 of 3 iterations accepted (1.2 s)\r\nDM search:"),
              std::string::npos);
    // The end of the text is compared, so the order is fixed too: memory, then the grid fallback,
    // then the backend. A backend text that tells of a fallback is introduced by "Fallback:"
    // instead of "Backend:".
    EXPECT_TRUE(text.ends_with("GPU memory: estimate 37 MiB; context - MiB (FFT work area - MiB); free - of - MiB\r\n"
                               "Fallback: precise FFT grid 512 > 2048, fast profile used\r\n"
                               "Fallback: CPU fallback: GPU memory too small\r\n"))
        << text;

    // Every line carries the prefix.
    AdvancedDiagnosticsText(text, fallback, "# ");
    size_t lines = 0;
    // Each step jumps just past the next line end, so at is always the start of a line. The 17
    // lines are the 13 common ones plus the forward correction, the memory line and two fallback
    // lines.
    for (size_t at = 0; at < text.size(); ++lines)
    {
        EXPECT_EQ(text.compare(at, 2, "# "), 0) << at;
        at = text.find("\r\n", at) + 2;
    }
    EXPECT_EQ(lines, 17u);

    // A kept seed: its objective is the result's, with the reason; a defocus matched to the images'
    // disc edges is named with the model's disc beside the result's pupil.
    TAdvancedDiagnostics kept = CpuFit();
    // FinalObjective still holds 9.8765E-05 from the base record, but the report must show the
    // seed's 1.2346E-04 on both sides, because the seed is what was kept.
    kept.Improved = false;
    kept.KeptText = "no trial step of the search lowered the objective (3 passes)";
    kept.DerivedDefocusMm = 2.3456;
    kept.IntraDefocusMm = kept.ExtraDefocusMm = 2.41234;
    // Printed as a diameter, 2 x 32.8 = 65.60, in the same way as the pupil's 31.9 becomes 63.80
    // in the line before it.
    kept.ModelDiscRadiusPx = 32.8;
    kept.ModelMapPixels = 3380;
    AdvancedDiagnosticsText(text, kept, p);
    EXPECT_NE(text.find(p + "Pupil on the map: diameter 63.80 map px, 3197 active map px (SOR and Zernike-fit samples)"
                            "\r\n" +
                        p +
                        "Defocus derived from the disc 2.3456 mm, matched to the images' disc edges: 2.4123 mm; the DM "
                        "model's disc at it: diameter 65.60 map px, 3380 map px\r\n" +
                        p + "DM pupil grid:"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(p + "DM search: objective seed 1.2346E-04 -> result 1.2346E-04 (not improved, SOR result "
                            "kept: no trial step of the search lowered the objective (3 passes)), 3 passes, 57 model "
                            "evaluations\r\n"),
              std::string::npos)
        << text;

    TAdvancedDiagnostics invalid = CpuFit();
    invalid.GeometryValid = false;
    // The old content shows that the output is cleared for a record without valid geometry, not
    // just left alone.
    text = "old";
    AdvancedDiagnosticsText(text, invalid, p);
    EXPECT_EQ(text, "");
}

// The report reads the same under a comma locale: every number keeps its point.
TEST(RoddierCoreAdvancedText, CommaLocale)
{
    TAdvancedDiagnostics d = CpuFit();
    // A residual of 0.5 is above the 1.0E-03 limit, so the longer "NOT converged" wording, which
    // has a number of its own, is also compared under both locales.
    d.SorResidual = 0.5;
    d.ForwardText = "SOR forward correction: objective " + ScientificText(1.25e-3);
    d.ForwardMs = 1500;
    std::string point;
    // The reference text is made before the locale changes; the later comparison then covers every
    // number in the report at once.
    AdvancedDiagnosticsText(point, d, "  ");
    EXPECT_NE(point.find("1.250E-03 (1.5 s)"), std::string::npos) << point;
    EXPECT_NE(point.find("5.00E-01 (NOT converged: residual > 1.0E-03 - increase"), std::string::npos) << point;
    orvo::testing::TCommaLocale comma;
    // Not every system has such a locale. The checks above have already run by then, so only the
    // comparison is skipped.
    if (!comma.Active())
        GTEST_SKIP() << "no comma locale could be made";
    std::string text;
    AdvancedDiagnosticsText(text, d, "  ");
    EXPECT_EQ(text, point);
    // Runs while the comma locale is still active, so it tests the helper directly and with a
    // negative number.
    EXPECT_EQ(ScientificText(-2.5e-12), "-2.500E-12");
}

// Negative and NaN both mean unknown and give "-", while 0 is a real size and is printed. Values
// are rounded and not cut off: 1023.6 gives 1024.
TEST(RoddierCoreAdvancedText, MiBText)
{
    EXPECT_EQ(MiBText(std::nan("")), "-");
    EXPECT_EQ(MiBText(-1), "-");
    EXPECT_EQ(MiBText(0), "0");
    EXPECT_EQ(MiBText(1023.6), "1024");
}

} // namespace
} // namespace roddier
