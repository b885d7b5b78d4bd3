// The multi-frame analysis driver end to end on generated frames with a known wavefront
// (roddier_pair_gen.py), its stages, counts, errors and summary; the protocol, option listing,
// preview and status texts with the user's decimal separator; the notes of the real multi-plane pair
// kernel; and the SOR start of the joint fit.

#include "roddier/multiframe/MultiFrameAnalysis.h"

#include "platform/classlib/UserDecimal.h"
#include "roddier/multiframe/DiffractionPairKernel.h"
#include "roddier/multiframe/MultiFrameProtocol.h"
#include "roddier/multiframe/MultiFrameSorStart.h"
#include "roddier/multiplane/DiffractionPass.h"
#include "roddier/shared/RoddierSolverTexts.h"
#include "roddier/shared/RoddierSor.h"
#include "roddier/tests/RoddierGeneratedPair.h"
#include "testing/CommaLocale.h"

#include <cmath>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace roddier
{
namespace
{

using orvo::testing::TScopedEnv;
using testing::GeneratePair;
using testing::TGeneratedPair;

// Aperture and focal length of 200 and 1000 mm give f/5, so a defocus of z mm makes a disc of z *
// 1000 / 5 / 3.76 px on the 3.76 um pixels. For 1.6 mm that is 320 um or 85 px, for 2.2 mm 117 px.
// The image sizes passed to the generator and the expected protocol texts depend on these numbers,
// so they must change together.
const TRoddierInstrument kInstrument{200, 1000, 3.76, 1, 550, 0};

// Both images come from one generator call, so INTRA and EXTRA share the same wavefront: 40 nm in
// Z(2,2) and 30 nm in Z(4,0), the truth that the tests compare with. At 112 px a disc of 85 px
// (1.6 mm) still has a margin. The seed fixes the Poisson noise, so pairs with different seeds
// differ only in noise.
TGeneratedPair Pair(double defocusMm, int32_t seed)
{
    return GeneratePair({"--terms", "2,2,40;4,0,30", "--defocus-mm", std::to_string(defocusMm), "--size", "112",
                         "--turn-extra", "--level", "3000", "--background", "20", "--poisson", "--seed",
                         std::to_string(seed)});
}

TRoddierFrame Frame(TRoddierFrameKind kind, const TDoubleImage& image, double defocusMm, const std::string& name)
{
    TRoddierFrame f;
    // Kind is set before InitRoddierFrame; the remaining fields are assigned after it, so they win
    // over whatever defaults it stores.
    f.Kind = kind;
    InitRoddierFrame(f);
    // The directory is there on purpose: labels and error texts are expected to show the bare file
    // name, as in "#1 INTRA i0".
    f.FileName = "/data/" + name;
    // The frame gets its own pixels, so one generated pair can feed several frames, as the failure
    // test does with g.Intra.
    f.Image = image.Clone();
    f.DefocusMm = defocusMm;
    // The sign convention is negative for INTRA and positive for EXTRA, while DefocusMm keeps the
    // magnitude for both kinds.
    f.SignedDefocusMm = kind == TRoddierFrameKind::rfkIntra ? -defocusMm : defocusMm;
    return f;
}

// 3 INTRA and 3 EXTRA frames: two pairs at 1.6 mm and one at 1.3 mm (discs of 85 and 69 px),
// each with its own noise.
TRoddierFrameArray Series()
{
    // The order is i0, e0, i1, e1, i2, e2, so pair k has the array indices 2k and 2k + 1 and the
    // labels #2k+1 and #2k+2. The middle pair at 1.3 mm is the one that makes a second defocus
    // group.
    TRoddierFrameArray frames;
    const double defocus[] = {1.6, 1.3, 1.6};
    for (int32_t i = 0; i < 3; ++i)
    {
        // The seeds 11, 12 and 13 give each pair its own noise; with equal seeds the two 1.6 mm
        // pairs would be identical and would add nothing to the scatter that the repeatability
        // check measures.
        const TGeneratedPair g = Pair(defocus[i], 11 + i);
        AppendRoddierFrame(frames, Frame(TRoddierFrameKind::rfkIntra, g.Intra, defocus[i], "i" + std::to_string(i)));
        AppendRoddierFrame(frames, Frame(TRoddierFrameKind::rfkExtra, g.Extra, defocus[i], "e" + std::to_string(i)));
    }
    return frames;
}

TMultiFrameOptions Options()
{
    // The rest stays at the defaults. Order 4 is enough for the two generated terms, and 1000
    // iterations instead of the default 2500 shorten each solve.
    TMultiFrameOptions o = DefaultMultiFrameOptions();
    o.ZernikeOrder = 4;
    o.Iterations = 1000;
    return o;
}

double Combined(const TWavefrontResult& r, int32_t n, int32_t m)
{
    // A mode missing from the result gives NaN, which fails every EXPECT_NEAR, so a lost
    // coefficient cannot pass as zero.
    for (const TZernikeCoefficient& z : r.Coefficients)
        if (z.N == n && z.M == m)
            return z.Value;
    return std::nan("");
}

std::string WithoutTimeLine(const std::string& protocol)
{
    // Cuts from the label up to, but not including, its CR LF, so an empty line remains and the
    // other lines stay comparable. If the label is absent, both positions are npos and substr
    // throws, which fails the test instead of comparing uncut texts.
    const size_t a = protocol.find("Analysis time: "), b = protocol.find("\r\n", a);
    return protocol.substr(0, a) + protocol.substr(b);
}

TEST(MultiFrameAnalysis, EndToEndOnGeneratedFrames)
{
    const TRoddierFrameArray frames = Series();
    const TMultiFrameOptions o = Options();
    // The version text is process-wide state that the analysis copies into its statistics. The
    // test sets it before the run and empties it at the end so that later tests do not inherit it.
    SetMultiFrameVersionText("test 1.0");
    TRoddierPairResultArray pairs;
    TWavefrontResult combined;
    TMultiFrameStatistics s;
    AnalyzeMultiFrame(frames, kInstrument, 1, o, 0, 0, pairs, combined, s);
    // This is an ASSERT because the lines below index PairSummaries and pairs, which would run out
    // of bounds with fewer entries.
    ASSERT_EQ(s.PairCount, 3);
    EXPECT_EQ(s.UsedPairs, 3);
    EXPECT_EQ(s.RejectedPairs, 0);
    EXPECT_EQ(s.SorPairs, 3);
    EXPECT_EQ(s.GroupCount, 2);
    EXPECT_EQ(s.Groups.size(), 2u);
    EXPECT_EQ(s.VersionText, "test 1.0");
    EXPECT_EQ(s.Frames.size(), 6u);
    EXPECT_EQ(s.PairSummaries.size(), 3u);
    EXPECT_EQ(s.PairSummaries[0].Label, "#1 INTRA i0 + #2 EXTRA e0");
    // The truth within max(4 nm, 10 %).
    EXPECT_NEAR(Combined(combined, 2, 2), 40, 4);
    EXPECT_NEAR(Combined(combined, 4, 0), 30, 4);
    // The terms are orthogonal and given as RMS values, so they add in quadrature: sqrt(40^2 +
    // 30^2) = 50 nm.
    EXPECT_NEAR(s.RmsNm, 50, 5);
    // The repeatability agrees with the scatter of the pairs about the combination.
    double d2 = 0;
    for (const TRoddierPairResult& p : pairs)
        d2 += p.DeviationNm * p.DeviationNm;
    // With equal weights, leaving out a pair that lies d from the mean of three moves the mean of
    // the other two by d / 2 to the opposite side, so the distance becomes 3d / 2. For d = 2 nm
    // the others average 1 nm on the far side and the deviation is 3 nm. The bounds of 0.4 and 2.5
    // ask only for the same order of size, since three pairs give a rough estimate.
    const double scatter = std::sqrt(d2 / 3) * 3 / 2; // a leave-one-out deviation is n / (n - 1) times larger
    EXPECT_GT(s.RepeatabilityNm, 0.4 * scatter);
    EXPECT_LT(s.RepeatabilityNm, 2.5 * scatter);
    // Astigmatism with its sigma and the advice.
    const double astig = std::hypot(Combined(combined, 2, 2), Combined(combined, 2, -2));
    EXPECT_NEAR(s.AstigmatismNm, astig, 1e-9);
    // First-order error propagation through hypot(a, b): sigma = sqrt((a * sa)^2 + (b * sb)^2) /
    // hypot(a, b). The factor sqrt(pi / 2), about 1.253, is the usual large-sample ratio of the
    // standard error of a median to that of a mean for normal data. With a = 40, b = 0 and sa = 1
    // nm, q is 1600 and sigma is 1.253 nm.
    double q = 0;
    for (const TCoefficientStatistics& c : s.Coefficients)
        if (c.N == 2 && std::abs(c.M) == 2)
            q += std::pow(c.Combined * c.SEM, 2);
    EXPECT_NEAR(s.AstigmatismSigmaNm, std::sqrt(q * M_PI / 2) / astig, 1e-9);
    // The 5 is the focal ratio 1000 / 200 of kInstrument and 3.76 its pixel size; a change to the
    // instrument has to be repeated here.
    EXPECT_NEAR(s.EdgeEllipticityPx, AstigmatismEllipticityPx(astig, 5, 3.76), 1e-12);
    std::string advice;
    // The advice is rebuilt from the statistics' own ellipticity and mean disc, so the check
    // covers the inputs handed to AddReliabilityNotes and not its wording.
    AddReliabilityNotes(advice, 3, "    ", s.EdgeEllipticityPx, s.DiscMeanPx);
    EXPECT_EQ(s.Advice, advice);

    // A second run gives the same statistics but for the time and the GPU counters.
    TRoddierPairResultArray pairs2;
    TWavefrontResult combined2;
    TMultiFrameStatistics s2;
    AnalyzeMultiFrame(frames, kInstrument, 1, o, 0, 0, pairs2, combined2, s2);
    // Comparing the written protocols covers every value they print in one step, but only to the
    // printed number of digits.
    EXPECT_EQ(WithoutTimeLine(WriteMultiFrameProtocol(s2)), WithoutTimeLine(WriteMultiFrameProtocol(s)));
    EXPECT_EQ(MultiFrameSummary(s2), MultiFrameSummary(s));

    // The frame statuses after the analysis, with entries outside the array skipped.
    TRoddierFrameArray shown;
    for (const TRoddierFrame& f : frames)
        AppendRoddierFrame(shown, f);
    // With six frames the valid indices are 0 to 5. Index 17 here, and -1 and 9 in the extra pair
    // below, must be skipped without touching memory outside the array.
    s.Unpaired.push_back({17, "far away"});
    // The explicit temporary is complete before the array grows, so the source element cannot be
    // moved away during the copy.
    pairs.push_back(TRoddierPairResult(pairs[0]));
    pairs.back().IntraFrame = -1;
    pairs.back().ExtraFrame = 9;
    ApplyPairResultsToFrames(shown, pairs, s);
    EXPECT_EQ(shown[0].Status, TRoddierFrameStatus::rfsSolved);
    // rfind with position 0 can match only at the start, which makes this a prefix test; the group
    // number that follows is left open.
    EXPECT_EQ(shown[0].StatusText.rfind("OK (SOR Neumann, group ", 0), 0u) << shown[0].StatusText;
    SetMultiFrameVersionText("");
}

TEST(MultiFrameAnalysis, StagesErrorsAndCounts)
{
    const TGeneratedPair g = Pair(1.6, 11);
    TMultiFrameOptions o = Options();
    TRoddierPairResultArray pairs;
    TWavefrontResult combined;
    TMultiFrameStatistics s;
    // Turns an exception into its message and success into an empty string. Everything is captured
    // by reference, so a later change to o takes effect in the next call, and pairs and s can be
    // inspected even after a call that threw.
    auto error = [&](const TRoddierFrameArray& frames, double defaultDisc = 0)
    {
        try
        {
            AnalyzeMultiFrame(frames, kInstrument, 1, o, defaultDisc, 0, pairs, combined, s);
        }
        catch (const std::exception& e)
        {
            return std::string(e.what());
        }
        return std::string();
    };
    // Only INTRA frames.
    TRoddierFrameArray intraOnly;
    AppendRoddierFrame(intraOnly, Frame(TRoddierFrameKind::rfkIntra, g.Intra, 1.6, "a.fits"));
    AppendRoddierFrame(intraOnly, Frame(TRoddierFrameKind::rfkIntra, g.Intra, 1.6, "b.fits"));
    EXPECT_EQ(error(intraOnly), "No INTRA/EXTRA pair could be formed. #1 INTRA a.fits: no free EXTRA frame left "
                                "(surplus INTRA); #2 INTRA b.fits: no free EXTRA frame left (surplus INTRA)");
    // The unpaired frames are recorded before the error is thrown, so a caller can still show the
    // reason for each frame.
    EXPECT_EQ(s.Unpaired.size(), 2u);
    // The same frames failed with the pairing message above, so getting this text instead shows
    // that the disc argument is checked before the pairing.
    EXPECT_EQ(error(intraOnly, -1), "The default disc diameter must not be negative.");

    // Two pairs, the second failing in its reconstruction: 1 of 2 used, and the analysis goes on.
    TRoddierFrameArray frames;
    for (int32_t i = 0; i < 2; ++i)
    {
        AppendRoddierFrame(frames, Frame(TRoddierFrameKind::rfkIntra, g.Intra, 1.6, "i" + std::to_string(i)));
        AppendRoddierFrame(frames, Frame(TRoddierFrameKind::rfkExtra, g.Extra, 1.6, "e" + std::to_string(i)));
    }
    // Index 3 is the EXTRA frame of the second pair. The limit is strict, so exactly 4 px is still
    // refused, and this hits the boundary value.
    frames[3].DiscDiameterPx = 4;
    // Both INTRA frames find their partner at 1.6 mm, so the EXTRA frame at 3.5 mm is left over
    // and becomes frame #5 in the warning.
    TRoddierFrame spare = Frame(TRoddierFrameKind::rfkExtra, g.Extra, 3.5, "spare");
    AppendRoddierFrame(frames, spare);
    // An empty string means no exception: a failed pair and a surplus frame are reported in the
    // results and do not stop an analysis that still has one usable pair.
    EXPECT_EQ(error(frames), "");
    EXPECT_EQ(s.PairCount, 2);
    EXPECT_EQ(s.UsedPairs, 1);
    EXPECT_EQ(s.RejectedPairs, 1);
    EXPECT_TRUE(pairs[1].Failed);
    EXPECT_EQ(pairs[1].RejectionReason, "Entered disc diameter must be greater than 4 px.");
    EXPECT_NE(MultiFrameSummary(s).find("pairs: 1 used / 2 total"), std::string::npos);
    EXPECT_NE(s.Warnings.find("1 frame(s) not paired: #5 EXTRA spare: no free INTRA frame left (surplus EXTRA)"),
              std::string::npos)
        << s.Warnings;
    TRoddierFrameArray shown;
    for (const TRoddierFrame& f : frames)
        AppendRoddierFrame(shown, f);
    ApplyPairResultsToFrames(shown, pairs, s);
    // The disc was entered for frame 3 only, yet its partner, frame 2, is marked too, since a
    // failure belongs to the pair and neither image was used.
    EXPECT_EQ(shown[2].Status, TRoddierFrameStatus::rfsError);
    EXPECT_EQ(shown[3].StatusText, "Entered disc diameter must be greater than 4 px.");
    EXPECT_EQ(shown[4].Status, TRoddierFrameStatus::rfsRejected);
    EXPECT_EQ(shown[4].StatusText, "not paired: no free INTRA frame left (surplus EXTRA)");

    // Every pair below the correlation gate.
    frames[3].DiscDiameterPx = 0;
    o.MinCorrelation = 0.999999;
    EXPECT_EQ(error(frames), "No valid image pair remains after quality control.");
    // The rejected pairs remain in the array after the error, each with Accepted false, so that
    // their reasons can still be shown.
    EXPECT_EQ(pairs.size(), 2u);
    EXPECT_FALSE(pairs[0].Accepted || pairs[1].Accepted);
}

TEST(MultiFrameAnalysis, MixedModels)
{
    // At 2.2 mm the disc is 117 px wide and needs the larger frame of 150 px. No noise option is
    // passed here, unlike in Pair.
    const TGeneratedPair g = GeneratePair({"--terms", "2,2,40;4,0,30", "--defocus-mm", "2.2", "--size", "150",
                                           "--turn-extra", "--mode", "diffraction", "--level", "2000"});
    TRoddierFrameArray frames;
    AppendRoddierFrame(frames, Frame(TRoddierFrameKind::rfkIntra, g.Intra, 2.2, "i0"));
    AppendRoddierFrame(frames, Frame(TRoddierFrameKind::rfkExtra, g.Extra, 2.2, "e0"));
    AppendRoddierFrame(frames, Frame(TRoddierFrameKind::rfkIntra, g.Intra, 2.2, "i1"));
    // The image is the 2.2 mm one, only labelled 3.2 mm, because the test is about the choice of
    // the model. The asymmetry is the difference over the mean, 1.0 / 2.7 = 37 %: above the 30 %
    // at which the diffraction model takes over and below the 50 % at which a pair is refused.
    AppendRoddierFrame(frames, Frame(TRoddierFrameKind::rfkExtra, g.Extra, 3.2, "e1"));
    TMultiFrameOptions o = Options();
    o.PairingMode = TPairingMode::pmAllowAsymmetric;
    o.AutoModelByAsymmetry = true;
    o.GroupCombination = TGroupCombination::gcAllGroups; // the two pairs form two defocus groups
    // The fixed grid and the single pass keep the diffraction solve short; this test does not
    // check its accuracy.
    o.DM.ManualGrid = 512;
    o.DM.MaxPasses = 1;
    TRoddierPairResultArray pairs;
    TWavefrontResult combined;
    TMultiFrameStatistics s;
    AnalyzeMultiFrame(frames, kInstrument, 1, o, 0, 0, pairs, combined, s);
    ASSERT_EQ(s.PairCount, 2);
    EXPECT_EQ(s.SorPairs, 1) << pairs[0].RejectionReason;
    EXPECT_EQ(s.DmPairs, 1) << pairs[1].RejectionReason;
    EXPECT_EQ(s.AsymmetricPairs, 1);
    // The model in the statistics stays the one chosen in the options, even though one pair was
    // switched to the diffraction model; the mix shows only in the counts and the warning.
    EXPECT_EQ(s.Model, TMultiFrameModel::mfmSOR);
    EXPECT_NE(s.Warnings.find("models mixed: 1 SOR and 1 DM pair(s)"), std::string::npos) << s.Warnings;
    EXPECT_FALSE(s.PairSummaries[1].DiagnosticsText.empty());
    EXPECT_NE(WriteMultiFrameProtocol(s).find("Pairs - scales of the DM reconstruction (HiResolution stage 1):"),
              std::string::npos);
}

// The window may change the solver settings while an analysis runs (here from another thread
// during the first pair's solve, through the GPU SOR entry that every SOR asks first): every pair,
// SOR or DM, is solved with the settings the analysis started with, reports the GPU fallback of its
// own solve, and the protocol lists those settings, not the ones in force when it is written.
TEST(MultiFrameAnalysis, KeepsTheSettingsItStartedWith)
{
    // The two asserts make sure that the settings changed later really differ from the starting
    // ones. If the GPU were already off or the omega already 1.5, the test would pass without
    // showing anything.
    const TRoddierSolverSettings start = CurrentSolverSettings();
    ASSERT_TRUE(start.SORUseGPU);
    ASSERT_EQ(start.SorFixedOmega, 0);
    const TGeneratedPair g = GeneratePair({"--terms", "2,2,40;4,0,30", "--defocus-mm", "2.2", "--size", "150",
                                           "--turn-extra", "--mode", "diffraction", "--level", "2000"});
    TRoddierFrameArray frames;
    for (int32_t i = 0; i < 2; ++i)
    {
        AppendRoddierFrame(frames, Frame(TRoddierFrameKind::rfkIntra, g.Intra, 2.2, "i" + std::to_string(i)));
        AppendRoddierFrame(frames, Frame(TRoddierFrameKind::rfkExtra, g.Extra, 2.2, "e" + std::to_string(i)));
    }
    for (const TMultiFrameModel model : {TMultiFrameModel::mfmSOR, TMultiFrameModel::mfmDiffraction})
    {
        SCOPED_TRACE(MultiFrameModelName(model));
        TMultiFrameOptions o = Options();
        o.Model = model;
        o.DM.ManualGrid = 512;
        o.DM.MaxPasses = 1;
        std::vector<double> omegas; // the relaxation factor each SOR asked the GPU with
        // The entry stands in for a GPU that refuses each request: returning false with a message
        // sends the solve to the CPU, and the message must turn up in CpuFallback. It holds omegas
        // by reference, so it has to be removed before that vector goes out of scope at the end of
        // the loop body.
        SetSorGpuEntry(
            [&](const TSorGpuRequest& request, TSorGpuReply& reply)
            {
                // Only the first request changes the settings, and the thread is joined at once.
                // The change is therefore complete while the first pair is still being solved and
                // before the second one starts, which makes the timing repeatable.
                if (omegas.empty())
                    std::thread(
                        []
                        {
                            ChangeSolverSettings(
                                [](TRoddierSolverSettings& s)
                                {
                                    s.SORUseGPU = false;
                                    s.SorFixedOmega = 1.5;
                                });
                        })
                        .join();
                omegas.push_back(request.Omega);
                reply.Message = "no GPU here";
                return false;
            });
        TRoddierPairResultArray pairs;
        TWavefrontResult combined;
        TMultiFrameStatistics s;
        AnalyzeMultiFrame(frames, kInstrument, 1, o, 0, 0, pairs, combined, s);
        SetSorGpuEntry(nullptr);
        // The protocol has to be written before the settings are restored. Written afterwards, it
        // would show the right values even if it read the current settings.
        const std::string protocol = WriteMultiFrameProtocol(s); // written under the changed settings
        const TRoddierSolverSettings changed = CurrentSolverSettings();
        // Restored before the assertions, because a failed ASSERT leaves the test at once and
        // would pass the changed settings on to the tests that follow.
        SetSolverSettings(start);
        ASSERT_FALSE(changed.SORUseGPU); // the change happened during the analysis
        ASSERT_EQ(pairs.size(), 2u);
        // The change switched SORUseGPU off, so a second pair that read the current settings would
        // not ask the GPU and only one request would be recorded.
        EXPECT_EQ(omegas.size(), 2u); // each pair's solve still tried the GPU
        if (omegas.size() == 2)
        {
            // Both pairs hold identical images and so need the same relaxation factor; a second
            // solve that picked up the new fixed omega of 1.5 would stand out here.
            EXPECT_NEAR(omegas[1], omegas[0], 1e-12);
        }
        for (const TRoddierPairResult& p : pairs)
        {
            ASSERT_FALSE(p.Failed) << p.RejectionReason;
            EXPECT_EQ(p.CpuFallback, "no GPU here");
            if (model == TMultiFrameModel::mfmDiffraction)
            {
                EXPECT_EQ(p.Diagnostics.Settings.SorFixedOmega, start.SorFixedOmega);
            }
        }
        EXPECT_NE(protocol.find("  SOROmega = " + SorOmegaText(start) + "\r\n"), std::string::npos);
        EXPECT_NE(protocol.find("  SORDiscEdge = " + SorEdgeModeText(start) + "\r\n"), std::string::npos);
        EXPECT_EQ(protocol.find(SorOmegaText(changed)), std::string::npos);
    }
}

// Two pairs through the real multi-plane pair kernel (the joint fit installed as the program does
// it): each pair carries the kernel's summary as its warning, and the analysis warnings, which the
// protocol shows, name every such pair.
TEST(MultiFrameAnalysis, MultiPlaneKernelNotesOfEveryPair)
{
    // These are named objects and not temporaries, so they live to the end of the test and cover
    // the whole analysis.
    const TScopedEnv cpu("RODDIER_MP_GPU", "0"), check("RODDIER_MP_KERNEL_CHECK", "0"),
        amp("RODDIER_MP_KERNEL_AMP", "0"), defects("RODDIER_MP_KERNEL_DEFECTS", "0");
    struct THooks // installed for this test only
    {
        // The constructor installs the hooks and the destructor clears both of them, so they are
        // removed even when an ASSERT ends the test early. Left in place, they would apply to
        // later analyses in the same process.
        THooks() { InstallMultiFrameHooks(); }
        ~THooks()
        {
            SetPairStartHook(nullptr);
            SetPairKernelReconstruction(nullptr);
        }
    } hooks;
    TRoddierFrameArray frames;
    for (int32_t i = 0; i < 2; ++i)
    {
        // 1.0 mm gives a disc of 53 px in a frame of 72 px. The seeds 11 and 12 give the two pairs
        // different noise.
        const TGeneratedPair g = GeneratePair({"--terms", "2,2,40;4,0,30", "--defocus-mm", "1.0", "--size", "72",
                                               "--mode", "diffraction", "--turn-extra", "--level", "3000",
                                               "--background", "20", "--poisson", "--seed", std::to_string(11 + i)});
        AppendRoddierFrame(frames, Frame(TRoddierFrameKind::rfkIntra, g.Intra, 1.0, "i" + std::to_string(i)));
        AppendRoddierFrame(frames, Frame(TRoddierFrameKind::rfkExtra, g.Extra, 1.0, "e" + std::to_string(i)));
    }
    TMultiFrameOptions o = Options();
    o.Model = TMultiFrameModel::mfmDiffraction;
    o.DM.PairKernel = TAdvancedPairKernel::apkMultiPlane;
    TRoddierPairResultArray pairs;
    TWavefrontResult combined;
    TMultiFrameStatistics s;
    AnalyzeMultiFrame(frames, kInstrument, 1, o, 0, 0, pairs, combined, s);
    ASSERT_EQ(pairs.size(), 2u);
    const std::string protocol = WriteMultiFrameProtocol(s);
    for (size_t i = 0; i < 2; ++i)
    {
        const TRoddierPairResult& p = pairs[i];
        ASSERT_FALSE(p.Failed) << p.RejectionReason;
        // The note is followed through each level: the kernel text becomes the pair's warning with
        // "multi-plane kernel: " in front, the analysis adds "pair N, " with N counted from 1, and
        // the protocol prints the result. The last search needs a point as the decimal separator,
        // because the protocol converts numbers inside embedded texts as well.
        const std::string& note = p.Diagnostics.KernelText;
        EXPECT_EQ(note.rfind("multi-plane kernel (recorded images): z -1.000 / +1.000 mm, start ", 0), 0u) << note;
        EXPECT_NE(p.Warnings.find("multi-plane kernel: " + note), std::string::npos) << p.Warnings;
        const std::string warning = "pair " + std::to_string(i + 1) + ", multi-plane kernel: " + note;
        EXPECT_NE(s.Warnings.find(warning), std::string::npos) << s.Warnings;
        EXPECT_NE(protocol.find(warning), std::string::npos) << warning;
    }
    EXPECT_NEAR(Combined(combined, 2, 2), 40, 4) << protocol;
    EXPECT_NEAR(Combined(combined, 4, 0), 30, 4);
}

TEST(MultiFrameAnalysis, SummaryClauses)
{
    TMultiFrameStatistics s;
    s.Model = TMultiFrameModel::mfmSOR;
    s.UsedPairs = 1;
    s.PairCount = 1;
    // NaN marks a statistic that could not be computed, and the summary prints it as n/a; a zero
    // is printed as a number. With a single pair there is no spread to derive these four from.
    s.PairRmsCI95 = s.StudentT = s.RepeatabilityNm = s.RmsCI95Nm = std::nan("");
    s.RemovedModes = "piston";
    s.WavefrontKind = "single";
    s.GroupCount = 1;
    const std::string bare = MultiFrameSummary(s);
    EXPECT_EQ(bare, "Model: SOR Neumann; pairs: 1 used / 1 total; combined map: RMS 0.000 nm, PV 0.000 nm, Strehl "
                    "0.00000 (removed: piston; single); pair RMS mean 0.000 +/- 0.000 nm (SEM 0.000 nm, 95% CI +/- "
                    "n/a nm, t = n/a); pair PV mean 0.000 +/- 0.000 nm; map repeatability (leave-one-out) n/a nm "
                    "RMS; |defocus| 0.000000 +/- 0.000000 mm; disc 0.00 +/- 0.00 px; reference radius 0.00 px; "
                    "correlation n/a (no registered pair)");
    // Each field set from here on switches on one optional clause that the bare summary left out.
    // The counts need not agree with the single pair above, since the summary formats them without
    // checking one against another.
    s.RmsCI95Nm = 1.5;
    s.RmsCorrectedNm = 20;
    s.DiscDerivedPairs = 2;
    s.AsymmetricPairs = 3;
    s.GroupCount = 2;
    s.Unpaired.push_back({0, "x"});
    s.Backends = "CPU";
    s.Warnings = "w";
    s.RegisteredPairs = 2;
    s.CorrelationMean = 0.95;
    s.CorrelationMin = 0.9;
    // The comparison starts where the correlation clause began in the bare text. This works
    // because none of the changed fields is printed before it; a change to an earlier number that
    // alters its length would shift the offset.
    EXPECT_EQ(MultiFrameSummary(s).substr(bare.size() - std::string("correlation n/a (no registered pair)").size()),
              "correlation mean 0.9500, min 0.9000 (2 registered); combined RMS 95% CI +/- 1.500 nm, corrected for "
              "noise 20.000 nm; defocus derived from disc in 2 pair(s); asymmetric pairs: 3; defocus groups: 2; "
              "unpaired frames: 1; backend: CPU; warnings: w");
}

// A statistics record with every field set, for the texts.
TMultiFrameStatistics Record(bool dm, bool single)
{
    TMultiFrameStatistics s;
    s.Model = dm ? TMultiFrameModel::mfmDiffraction : TMultiFrameModel::mfmSOR;
    s.Options = DefaultMultiFrameOptions();
    s.Options.Model = s.Model;
    s.Instrument = {200, 1000, 3.76, 1, 550, 0};
    s.DefaultDiscPx = 0;
    s.Obstruction = 0.25;
    s.DefocusSign = 1;
    s.VersionText = dm ? "" : "OrvoRoddier 2.1";
    s.AnalysisTime = "2026-01-02 03:04:05";
    s.Backends = "CPU lexicographic SOR";
    s.GpuContextsCreated = dm ? 1 : 0;
    s.GpuContextsReused = dm ? 2 : 0;
    const int32_t n = single ? 1 : 3;
    // Even indices are INTRA at -2.2 mm, odd ones EXTRA at +2.2 mm. Frame index 2 has no
    // calibration text, so the protocol must list frames 1,2,4,5,6 under "dark 10 s" and frame 3
    // as not calibrated.
    for (int32_t i = 0; i < 2 * n; ++i)
        s.Frames.push_back({"/data/f" + std::to_string(i) + ".fits",
                            i % 2 ? TRoddierFrameKind::rfkExtra : TRoddierFrameKind::rfkIntra, true, i % 2 ? 2.2 : -2.2,
                            2.2, 0, 117.25, 0, i == 2 ? "" : "dark 10 s"});
    for (int32_t i = 0; i < n; ++i)
    {
        TPairSummary p;
        p.Label = "#" + std::to_string(2 * i + 1) + " INTRA f" + std::to_string(2 * i) + ".fits + #" +
                  std::to_string(2 * i + 2) + " EXTRA f" + std::to_string(2 * i + 1) + ".fits";
        p.Group = 1;
        // The third pair is the rejected one: weight 0, a reason, and NaN for the values that
        // exist only for accepted pairs. The two accepted pairs weigh 0.5 each, so the weights sum
        // to 1, as does the weight 1 of the single pair.
        p.Accepted = i != 2;
        p.Weight = p.Accepted ? (single ? 1 : 0.5) : 0;
        p.RmsNm = 50 + i;
        p.LeaveOneOutNm = single || !p.Accepted ? std::nan("") : 1.25 + i;
        p.DeviationNm = p.Accepted ? 0.5 + i : std::nan("");
        p.Reason = p.Accepted ? "" : "Correlation below threshold.";
        p.Model = s.Model;
        p.IntraDefocusMm = p.ExtraDefocusMm = 2.2;
        p.IntraDefocusSource = p.ExtraDefocusSource = TDefocusSource::dsFrame;
        p.IntraDiscPx = 117.2;
        p.ExtraDiscPx = 117.6;
        p.IntraDiameterSource = p.ExtraDiameterSource = TDiameterSource::dmsDiscFit;
        p.IntraScale = p.ExtraScale = 1;
        p.ScaleSource = "none (symmetric)";
        p.Backend = s.Backends;
        p.SorIterations = 1500;
        p.SorResidual = 1.25e-5;
        p.ContextReused = dm && i == 1;
        p.DiagnosticsText = dm ? "    Input to the solver: 161 x 161 map px\r\n    FFT grid: 512 x 512\r\n" : "";
        s.PairSummaries.push_back(p);
    }
    s.PairCount = n;
    s.UsedPairs = single ? 1 : 2;
    s.RejectedPairs = s.PairCount - s.UsedPairs;
    s.WeightingText =
        single ? "weighted median; equal weights (residual weights need >= 3 pairs)" : "weighted mean; equal weights";
    s.GridWidth = s.GridHeight = 161;
    s.ReferenceRadiusPx = 58.6;
    s.UncoveredFraction = 0.0125;
    s.WavefrontKind = "single-pass wavefront (direct, no autocollimation correction)";
    s.RemovedModes = "piston, tilt, defocus, coma";
    s.RmsNm = 50.123;
    s.PvNm = 230.5;
    s.Strehl = 0.6;
    // From here on, single selects NaN for quantities that need at least two pairs, which
    // exercises the n/a branches of the protocol.
    s.NoiseBiasNm2 = single ? std::nan("") : 2.5;
    s.RmsSigmaNm = single ? std::nan("") : 1.2;
    s.RmsCI95Nm = single ? std::nan("") : 15.2;
    s.RmsCorrectedNm = single ? std::nan("") : 50.1;
    s.AstigmatismNm = 40.2;
    s.AstigmatismSigmaNm = single ? std::nan("") : 0.8;
    s.EdgeEllipticityPx = 0.35;
    s.Advice = single ? "" : "    Use more pairs.\r\n";
    s.LowOrderRmsNm = 51;
    s.LowOrderStrehl = 0.58;
    s.ModalRmsNm = 52;
    s.ModalPvNm = 240;
    s.PairRmsMean = 50.5;
    s.PairRmsSD = 0.7;
    s.PairRmsSEM = 0.5;
    // 12.706 is the two-sided 95 % Student factor for one degree of freedom, that is for two used
    // pairs. The intervals follow from it: 12.706 * 0.5 = 6.353 for the pair RMS, and 12.706 *
    // 0.35 = 4.447 for each coefficient below.
    s.StudentT = single ? std::nan("") : 12.706;
    s.PairRmsCI95 = single ? std::nan("") : 6.353;
    s.PairNoiseBiasNm2 = single ? std::nan("") : 3.5;
    s.PairRmsCorrectedNm = single ? std::nan("") : 50.4;
    s.PairStrehlMean = 0.6;
    s.PairStrehlSD = 0.01;
    s.PairPvMean = 231;
    s.EffectivePairs = single ? 1 : 2;
    s.RepeatabilityNm = single ? std::nan("") : 1.5;
    // The repeatability divided by the root of the number of effective pairs: 1.5 / sqrt(2) =
    // 1.06. The expected map residual below is formed the same way, 3.2 / sqrt(2) = 2.26.
    s.CombinedMapUncertaintyNm = single ? std::nan("") : 1.06;
    s.ResidualPairRmsNm = 3.2;
    s.ResidualMapRmsNm = 2.1;
    s.ResidualExpectedNm = 2.26;
    s.ResidualCorrelation = single ? std::nan("") : 0.12;
    s.BasisMaxDeviationNm = 0.4;
    s.BasisMaxDeviationMode = "astigmatism 0";
    TDefocusGroupStatistics g{1, 2.2, n, s.UsedPairs, 50.5, 50.5, 0.7, {}, true};
    s.Groups.push_back(g);
    if (!single)
    {
        // The group already stored is a copy, so g can be altered and added again as the second
        // group.
        g.Group = 2;
        g.DefocusMm = 1.8;
        s.Groups.push_back(g);
        // 5.5 nm is one hundredth of the 550 nm wavelength, which is what the default tolerance of
        // 0 stands for in the option listing.
        s.DriftToleranceNm = 5.5;
        s.DriftText = "no systematic dependence on defocus (2 groups, tolerance 5.50 nm)";
    }
    const char* names[] = {"astigmatism 0", "defocus", "astigmatism 45"};
    const int32_t ns[] = {2, 2, 2}, ms[] = {-2, 0, 2};
    for (int32_t k = 0; k < 3; ++k)
    {
        TCoefficientStatistics c;
        c.N = ns[k];
        c.M = ms[k];
        c.Name = names[k];
        c.Combined = 10.5 * (k + 1);
        c.Mean = c.Combined + 0.1;
        c.SD = 0.5;
        c.SEM = 0.35;
        c.CI95 = single ? std::nan("") : 4.447;
        c.Median = c.Combined;
        c.Pairs = s.UsedPairs;
        // The defocus term (m = 0) is left out of the drift test and the third mode has no
        // chi-square value, so the coefficient table shows tested, untested and n/a entries.
        c.DriftTested = !single && ms[k] != 0;
        c.GroupSpreadNm = 0.25;
        c.ChiSquare = k == 2 ? std::nan("") : 1.5;
        c.ChiSquareCritical = 3.841;
        s.Coefficients.push_back(c);
    }
    s.Warnings = single ? "" : "defocus group 1: 2 pairs, no outlier test";
    return s;
}

TEST(MultiFrameTexts, ProtocolGoldenFiles)
{
    // Fixes the separator so that the golden texts do not depend on the locale of the machine;
    // '\0' at the end hands the choice back to the locale.
    platform::SetUserDecimalSeparator('.');
    const struct
    {
        const char* File;
        bool Dm, Single;
    } cases[] = {
        {"protocol_sor.txt", false, false}, {"protocol_dm.txt", true, false}, {"protocol_single.txt", false, true}};
    for (const auto& c : cases)
    {
        const std::string text = WriteMultiFrameProtocol(Record(c.Dm, c.Single));
        // Written before the comparison, so the actual output is on disk to be compared with the
        // golden file when the check fails.
        orvo::testing::WriteTextFile(orvo::testing::TestProgramDir() + "/" + c.File, text);
        const std::string golden =
            orvo::testing::ReadTextFile(orvo::testing::SourcePath("roddier/multiframe/tests/golden/") + c.File);
        // An exact comparison, so the golden files must keep their CR LF line ends; an editor or
        // checkout that converts them breaks every case.
        EXPECT_EQ(text, golden) << c.File;
        // CR LF after every line, the last one too.
        ASSERT_GE(text.size(), 2u);
        // The ASSERT above protects this line: for a text shorter than two characters, size() - 2
        // would wrap round and substr would throw.
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        // Three line ends in a row would be two blank lines; sections may be separated by one
        // blank line only.
        EXPECT_EQ(text.find("\r\n\r\n\r\n"), std::string::npos);
    }
    platform::SetUserDecimalSeparator('\0');
}

TEST(MultiFrameTexts, SeparatorsListingPreviewAndStatuses)
{
    // Fixed or n/a.
    EXPECT_EQ(FixedOrNAText(std::nan(""), 3), "n/a");
    EXPECT_EQ(FixedOrNAText(INFINITY, 3), "n/a");
    EXPECT_EQ(FixedOrNAText(-1.23456, 2), "-1.23");
    // The injected separator in the protocol's numbers, not in its texts or integers.
    platform::SetUserDecimalSeparator(',');
    EXPECT_EQ(FixedOrNAText(2.5, 1), "2,5");
    // Only the floating-point fields take the comma. The string "a.b" keeps its point, the integer
    // gets no grouping, and NaN becomes n/a whatever precision is asked for.
    EXPECT_EQ(UserFormat("%d %.2f %s %.1f", {1500, 1.25, "a.b", std::nan("")}), "1500 1,25 a.b n/a");
    const std::string protocol = WriteMultiFrameProtocol(Record(false, false));
    EXPECT_NE(protocol.find("Instrument: aperture 200,0000 mm, focal length 1000,0000 mm (f/5,0000)"),
              std::string::npos);
    EXPECT_NE(protocol.find("  SORRelaxation = 1,65\r\n"), std::string::npos);
    EXPECT_NE(protocol.find("\t1500\t1,25E-05\t"), std::string::npos);
    EXPECT_NE(protocol.find("Frame calibration: dark 10 s - frames 1,2,4,5,6\r\nFrame calibration: not calibrated - "
                            "frames 3\r\n"),
              std::string::npos);
    // The embedded texts follow the same rule: a pair's DM diagnostics, the warnings.
    TMultiFrameStatistics dmRecord = Record(true, false);
    dmRecord.PairSummaries[0].DiagnosticsText = "    camera pixel 3.7600 um; residual 1.23E-07\r\n";
    // The text has two points: the one in 2.5 stands between digits and is converted, while the
    // one in frame_1.fits follows a digit but precedes a letter and must stay, or file names would
    // be damaged.
    dmRecord.Warnings = "drift 2.5 nm in frame_1.fits";
    const std::string dmComma = WriteMultiFrameProtocol(dmRecord);
    EXPECT_NE(dmComma.find("\r\n    camera pixel 3,7600 um; residual 1,23E-07\r\n"), std::string::npos);
    EXPECT_NE(dmComma.find("Warnings: drift 2,5 nm in frame_1.fits\r\n"), std::string::npos);
    platform::SetUserDecimalSeparator('\0');
    {
        // The block limits the comma locale to these checks; after it, the same number must print
        // with a point again. Inside it no separator is injected, so the comma can come only from
        // the locale, and the protocol must equal the one written with the injected comma.
        orvo::testing::TCommaLocale comma;
        ASSERT_TRUE(comma.Active()) << "de_DE.UTF-8 could not be compiled with localedef";
        EXPECT_EQ(FixedOrNAText(2.5, 1), "2,5");
        EXPECT_EQ(platform::UserFixed(0.25, 2), "0,25");
        EXPECT_EQ(WriteMultiFrameProtocol(dmRecord), dmComma);
    }
    EXPECT_EQ(FixedOrNAText(2.5, 1), "2.5");

    // The option listing: seven DM lines only for the DM model, the three process lines last.
    TMultiFrameOptions o = DefaultMultiFrameOptions();
    // Default-constructed settings are passed in, so the listing does not depend on what the
    // process has currently set.
    const std::string sor = MultiFrameOptionsText(o, TRoddierSolverSettings{});
    EXPECT_EQ(sor.rfind("  Model = mfmSOR\r\n  Iterations = 2500\r\n  SORRelaxation = 1.65\r\n", 0), 0u);
    EXPECT_EQ(sor.find("DM."), std::string::npos);
    EXPECT_NE(sor.find("  RemoveTilt / Defocus / Coma / Astigmatism / Spherical = True / True / True / False / False"),
              std::string::npos);
    EXPECT_NE(sor.find("  GroupDriftToleranceNm = 0 (0 = lambda/100)\r\n  CUDA context reuse (P3.1) = "),
              std::string::npos);
    EXPECT_NE(sor.find("\r\n  Compute mode used = "), std::string::npos);
    // The listing ends without a line break, unlike the protocol, so whoever appends to it has to
    // add one.
    EXPECT_NE(sor.back(), '\n');
    o.Model = TMultiFrameModel::mfmDiffraction;
    const std::string dm = MultiFrameOptionsText(o, TRoddierSolverSettings{});
    // Cutting from the drift line up to the context line pins the place of the DM lines as well as
    // their text: they must stand between these two, with nothing else in the gap.
    const size_t a = dm.find("  GroupDriftToleranceNm"), b = dm.find("  CUDA context reuse");
    const std::string block = dm.substr(a, b - a);
    EXPECT_EQ(block, "  GroupDriftToleranceNm = 0 (0 = lambda/100)\r\n  DM.GridSize = 0 (0 = automatic)\r\n  "
                     "DM.GridProfile = agpPrecise\r\n  DM.Optimizer = aoFixedStep\r\n  DM.PairKernel = DM (pair)\r\n  "
                     "DM.MaxPasses = 3\r\n  DM.InitialStepNm / MinStepNm = 10 / 1\r\n  DM.IncludeDefocus = False\r\n");

    // The preview: pairs, the defocus-resolved form, unpaired frames, warnings.
    TRoddierFrameArray frames;
    auto add = [&frames](TRoddierFrameKind kind, double defocus, const char* name)
    {
        TRoddierFrame f;
        f.Kind = kind;
        InitRoddierFrame(f);
        f.FileName = std::string("/x/") + name;
        f.DefocusMm = defocus;
        AppendRoddierFrame(frames, f);
    };
    add(TRoddierFrameKind::rfkIntra, 1.0, "a");
    // 1.0 and 1.02 mm differ by 0.02 mm, within the tolerance of 0.05 mm. The asymmetry is taken
    // relative to the mean, 0.02 / 1.01 = 1.98 %; dividing by the larger value would give 1.96 %.
    add(TRoddierFrameKind::rfkExtra, 1.02, "b");
    // A defocus of 0 means not known. These two cannot be matched by distance, so they are paired
    // in load order and the preview says so in a warning.
    add(TRoddierFrameKind::rfkIntra, 0, "c");
    add(TRoddierFrameKind::rfkExtra, 0, "d");
    add(TRoddierFrameKind::rfkExtra, 1.5, "e");
    o.AutoModelByAsymmetry = true;
    EXPECT_EQ(PairingPreviewText(frames, kInstrument, o, 0),
              "Pairing preview (no reconstruction): mode symmetric, tolerance 0.0500 mm, max asymmetry 50.0 %, model "
              "DM (diffraction model) (DM above 30.0 % asymmetry)\r\n"
              "  pair 1: #1 INTRA a + #2 EXTRA b; |dz| 1.0000 / 1.0200 mm, asymmetry 1.98 %, symmetric\r\n"
              "  pair 2: #3 INTRA c + #4 EXTRA d; defocus resolved during the analysis, symmetric\r\n"
              "Unpaired (1): #5 EXTRA e: no free INTRA frame left (surplus EXTRA)\r\n"
              "Warnings: 2 frame(s) without defocus and without disc geometry: paired in load order");
    TRoddierFrameArray lone;
    // The new frame goes into frames too, which then has six entries, and lone gets a copy. A
    // single INTRA frame has no partner, which leads to the line about no pair.
    add(TRoddierFrameKind::rfkIntra, 1, "z");
    lone.push_back(TRoddierFrame(frames.back()));
    EXPECT_NE(PairingPreviewText(lone, kInstrument, DefaultMultiFrameOptions(), 0).find("\r\n  no pair can be formed"),
              std::string::npos);

    // Statuses.
    frames[1].Use = false;
    MarkUsedFramesFailed(frames, "ERROR: x");
    EXPECT_EQ(frames[0].Status, TRoddierFrameStatus::rfsError);
    EXPECT_EQ(frames[1].Status, TRoddierFrameStatus::rfsLoaded);
    ResetFrameStatuses(frames);
    EXPECT_EQ(frames[0].StatusText, "");
    EXPECT_EQ(frames[1].StatusText, "disabled - not used");
    TMultiFrameStatistics s;
    // Only index 4 lies inside the array, so -1 and 99 must be ignored. With no pair results at
    // all, the other enabled frames get the general text, while the disabled frame keeps its own
    // reason.
    s.Unpaired = {{-1, "x"}, {4, "surplus"}, {99, "y"}};
    TRoddierPairResultArray none;
    ApplyPairResultsToFrames(frames, none, s);
    EXPECT_EQ(frames[4].StatusText, "not paired: surplus");
    EXPECT_EQ(frames[0].StatusText, "not used in this analysis");
    EXPECT_EQ(frames[1].StatusText, "disabled - not used");
}

// Planes for the SOR start: name, z, pitch, wavelength (0: the pupil's).
TMeasurementPlane Plane(const std::string& name, double z, double pitch = 3.76, double wavelength = 0)
{
    // InitMeasurementPlane comes first and the geometry is filled in after it. The plane has no
    // image, so a test that needs a real solve has to add one.
    TMeasurementPlane p;
    InitMeasurementPlane(p, name);
    p.ZMm = z;
    p.HasPosition = true;
    p.PitchXUm = p.PitchYUm = pitch;
    p.WavelengthNm = wavelength;
    return p;
}

TEST(MultiFrameSorStart, PairChoiceAndOutcomes)
{
    TPupilModel pupil;
    pupil.DiameterMm = 200;
    pupil.FocalLengthMm = 1000;
    pupil.WavelengthNm = 550;
    // Entry i of the start belongs to the mode n[i], m[i]: (2,2), (2,-2), (4,0) and (6,0). This
    // order is what start[0], start[2] and start[3] refer to below.
    const std::vector<int32_t> n = {2, 2, 4, 6}, m = {2, -2, 0, 0};
    std::vector<double> start;
    std::string message;
    auto run = [&](const TMeasurementPlaneArray& planes, const std::vector<int32_t>& used, int32_t order = 4)
    { return SorStartFromPair(planes, used, pupil, order, n, m, start, message); };
    TMeasurementPlaneArray planes;
    planes.push_back(Plane("A", -2.0));
    planes.push_back(Plane("B", -1.0));
    planes.push_back(Plane("C", 1.0));
    planes.push_back(Plane("D", 2.1));
    // (-1, +1) wins over (-2, +2.1); without images its analysis fails and is caught.
    EXPECT_FALSE(run(planes, {0, 1, 2, 3}));
    EXPECT_EQ(message.rfind("SOR start failed: ", 0), 0u) << message;
    // After a failure the start still has one zero for each requested mode, so a caller can use it
    // as a flat start without checking its length.
    EXPECT_EQ(start, std::vector<double>(4, 0.0));
    // One side of focus only; pitch or wavelength mismatch.
    EXPECT_FALSE(run(planes, {0, 1}));
    EXPECT_EQ(message, "no INTRA/EXTRA pair for the SOR start");
    TMeasurementPlaneArray mismatch;
    mismatch.push_back(Plane("A", -1.0));
    // B differs from A only in pitch (3.77 against 3.76 um), and C only in wavelength (560 nm
    // against the pupil's 550 nm), so each rule has to exclude its own candidate.
    mismatch.push_back(Plane("B", 1.0, 3.77));
    mismatch.push_back(Plane("C", 1.0, 3.76, 560));
    EXPECT_FALSE(run(mismatch, {0, 1, 2}));
    EXPECT_EQ(message, "no INTRA/EXTRA pair for the SOR start");
    // Too asymmetric: -1 / +2 gives 0.67.
    TMeasurementPlaneArray wide;
    wide.push_back(Plane("A", -1.0));
    // The asymmetry is (2 - 1) / 1.5 = 0.67, again relative to the mean. The planes do lie on both
    // sides of focus, so the message names the asymmetry and does not claim that no pair exists.
    wide.push_back(Plane("B", 2.0));
    EXPECT_FALSE(run(wide, {0, 1}));
    EXPECT_EQ(message, "SOR start: best INTRA/EXTRA pair too asymmetric (0.67 > 0.50)");

    // A generated pair: the start holds the pair's coefficients, order 12 runs as 8.
    const TGeneratedPair g = Pair(1.6, 11);
    TMeasurementPlaneArray real;
    // A decoy without an image: with the extra plane its asymmetry would be 1.4 / 2.3 = 0.61,
    // against 0 for the matching pair. If it were chosen, the analysis would have no pixels to
    // work on.
    real.push_back(Plane("far", -3.0));
    real.push_back(Plane("intra", -1.6));
    real.back().Image = g.Intra.Clone();
    real.push_back(Plane("extra", 1.6));
    real.back().Image = g.Extra.Clone();
    ASSERT_TRUE(run(real, {0, 1, 2}, 12)) << message;
    EXPECT_EQ(message, "SOR start from the pair intra / extra (z -1.600 / +1.600 mm, asymmetry 0.00, order 8)");
    EXPECT_NEAR(start[0], 40, 4);
    EXPECT_NEAR(start[2], 30, 4);
    EXPECT_NE(start[3], 0); // Z(6,0) is within order 8
    // A pair the analysis rejects (no disc on a flat image) leaves no pair to combine, and the
    // analysis's error is caught.
    real[2].Image = TDoubleImage(112, 112, 5.0);
    EXPECT_FALSE(run(real, {1, 2}));
    EXPECT_EQ(message, "SOR start failed: No valid image pair remains after quality control.");
}

} // namespace
} // namespace roddier
