// The Roddier analyses end to end, unattended, on data of one mirror with a known wavefront
// (astigmatism Z(2,2) 40 nm, spherical Z(4,0) 30 nm RMS; D 200 mm, f 1000 mm, 3.76 um pixels):
// - a pair solved by the analyser's pair chain;
// - a series of three INTRA and three EXTRA frames at two defocus distances through the
//   multi-frame engine;
// - a star field of the mirror with a field-dependent coma through the field-star window's
//   scripted run;
// - a colour pair with a known longitudinal colour through the chromatic window, driven by clicks.
// Each result is checked against the truth, and the analyses agree with one another on the
// on-axis terms within max(5 nm, 10 %). The windows run offscreen with a bounded wait, and their
// screenshots are kept.

#include "platform/gui/Dialogs.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "roddier/chromatic/ui/ChromaticFormUnit.h"
#include "roddier/core/RoddierCore_Advanced.h"
#include "roddier/field/ui/FullFrameFormUnit.h"
#include "roddier/multiframe/MultiFrameAnalysis.h"
#include "roddier/tests/RoddierChain.h"
#include "roddier/tests/RoddierGeneratedPair.h"
#include "testing/OrvoTesting.h"

#include <QTest>
#include <QTimer>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>

namespace roddier
{
namespace
{

namespace ot = orvo::testing;

constexpr double kAstigNm = 40, kSphericalNm = 30;
const TRoddierInstrument kInstrument{200, 1000, 3.76, 1, 550, 0};

double Term(const TWavefrontResult& r, int32_t n, int32_t m)
{
    for (const TZernikeCoefficient& z : r.Coefficients)
        if (z.N == n && z.M == m)
            return z.Value;
    return std::nan("");
}

double Tolerance(double truth)
{
    return std::max(5.0, 0.1 * std::fabs(truth));
}

testing::TGeneratedPair Pair(double defocusMm, int32_t seed)
{
    return testing::GeneratePair({"--terms", "2,2,40;4,0,30", "--defocus-mm", std::to_string(defocusMm), "--size",
                                  "112", "--turn-extra", "--level", "3000", "--background", "20", "--poisson", "--seed",
                                  std::to_string(seed)});
}

// A window's modal run, stopped by a guard timer when it does not end in time.
int32_t ExecBounded(QDialog& dialog, int32_t timeoutMs, bool& timedOut)
{
    timedOut = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &dialog,
                     [&]
                     {
                         timedOut = true;
                         dialog.done(QDialog::Rejected);
                     });
    guard.start(timeoutMs);
    return dialog.exec();
}

TEST(RoddierAnalysesEndToEnd, FourRoadsToOneMirror)
{
    InitRoddierCoreSettings();
    InitAdvancedSettings();
    // The on-axis terms each analysis found: astigmatism and spherical.
    std::map<std::string, std::pair<double, double>> found;

    // 1. The pair solve.
    {
        const testing::TGeneratedPair g = Pair(1.6, 5);
        testing::TChainInput in;
        in.Intra = g.Intra.Clone();
        in.Extra = g.Extra.Clone();
        in.Instrument = kInstrument;
        in.ZernikeOrder = 4;
        const testing::TChainOutput out = testing::RunRoddierChain(in);
        ASSERT_NE(out.Final, nullptr);
        found["pair"] = {Term(out.Final->Wavefront, 2, 2), Term(out.Final->Wavefront, 4, 0)};
    }

    // 2. The multi-frame engine: two pairs at 1.6 mm and one at 1.3 mm.
    {
        TRoddierFrameArray frames;
        const double defocus[] = {1.6, 1.3, 1.6};
        for (int32_t i = 0; i < 3; ++i)
        {
            const testing::TGeneratedPair g = Pair(defocus[i], 11 + i);
            for (bool extra : {false, true})
            {
                TRoddierFrame f;
                f.Kind = extra ? TRoddierFrameKind::rfkExtra : TRoddierFrameKind::rfkIntra;
                InitRoddierFrame(f);
                f.FileName = (extra ? "/data/e" : "/data/i") + std::to_string(i);
                f.Image = (extra ? g.Extra : g.Intra).Clone();
                f.DefocusMm = defocus[i];
                f.SignedDefocusMm = extra ? defocus[i] : -defocus[i];
                AppendRoddierFrame(frames, f);
            }
        }
        TMultiFrameOptions o = DefaultMultiFrameOptions();
        o.ZernikeOrder = 4;
        o.Iterations = 1000;
        TRoddierPairResultArray pairs;
        TWavefrontResult combined;
        TMultiFrameStatistics s;
        AnalyzeMultiFrame(frames, kInstrument, 1, o, 0, 0, pairs, combined, s);
        EXPECT_EQ(s.UsedPairs, 3);
        found["multi-frame"] = {Term(combined, 2, 2), Term(combined, 4, 0)};
    }

    // 3. The field-star window, scripted: the coma changes across the field, the astigmatism is
    // the mirror's; the field map averages the stars.
    {
        const std::string dir = ot::GeneratedDir("roddier/field/tests/field_gen.py",
                                                 {"--cols", "3", "--rows", "2", "--width", "720", "--height", "480",
                                                  "--astig-nm", "40", "--coma-nm", "20", "--seed", "21"});
        TRoddierInstrument instrument = kInstrument;
        instrument.DefocusMm = 1.0; // the generator's
        TMultiFrameOptions settings = DefaultMultiFrameOptions();
        settings.RemoveComa = false;
        settings.ZernikeOrder = 4;
        settings.Iterations = 1000;
        TFullFrameForm f(nullptr, instrument, 1, settings, 0);
        const std::vector<std::string> options = {"MaxStars=6"};
        f.StartScripted(dir + "/intra.fits", dir + "/extra.fits", &options);
        bool timedOut = false;
        EXPECT_EQ(ExecBounded(f, 180000, timedOut), QDialog::Accepted) << f.FirstError;
        ASSERT_FALSE(timedOut);
        ASSERT_TRUE(f.HasResults) << f.FirstError;
        EXPECT_EQ(f.FieldStatistics.SolvedCount, 6);
        platform::testing::KeepShot(&f, "endtoend_field_window");
        found["field stars"] = {Term(f.FieldWavefront, 2, 2), std::nan("")};
    }

    // 4. The chromatic window on a colour pair of the mirror with a known longitudinal colour.
    {
        const std::string dir =
            ot::GeneratedDir("roddier/chromatic/tests/chromatic_pair_gen.py", {"--aperture-mm",
                                                                               "200",
                                                                               "--focal-mm",
                                                                               "1000",
                                                                               "--pixel-um",
                                                                               "3.76",
                                                                               "--defocus-mm",
                                                                               "1.6",
                                                                               "--size",
                                                                               "112",
                                                                               "--terms",
                                                                               "2,2,40",
                                                                               "--spherical-nm",
                                                                               "30,30,30",
                                                                               "--shift-um=-80,0,60",
                                                                               "--lateral-x",
                                                                               "0,0,0",
                                                                               "--lateral-y",
                                                                               "0,0,0",
                                                                               "--turn-extra",
                                                                               "--seed",
                                                                               "8"});
        const nlohmann::json truth = nlohmann::json::parse(ot::ReadTextFile(dir + "/truth.json"));
        TChromaticForm f;
        f.resize(1200, 760);
        f.show();
        TChromaticSolverOptions o = DefaultChromaticOptions();
        o.RotateExtra = true;
        o.ZernikeOrder = 4;
        f.SetInstrument(o, 200, 1000, 3.76, 1, 0);
        std::vector<std::string> boxes;
        const auto record = [&boxes](QWidget*, const std::string& t, const std::string& m)
        { boxes.push_back(t + "|" + m); };
        std::string next;
        platform::TScopedDialogAnswers answers(platform::TDialogAnswers{.OpenFiles =
                                                                            [&next](QWidget*, platform::TOpenDialog& d)
                                                                        {
                                                                            d.FileName = next;
                                                                            return true;
                                                                        },
                                                                        .Error = record});
        // A missing image file: its box, nothing loaded.
        next = dir + "/missing.fits";
        QTest::mouseClick(f.btLoadIntra, Qt::LeftButton);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].rfind("INTRA image|", 0), 0u);
        EXPECT_EQ(f.IntraFile(), "");
        boxes.clear();
        next = dir + "/intra.fits";
        QTest::mouseClick(f.btLoadIntra, Qt::LeftButton);
        next = dir + "/extra.fits";
        QTest::mouseClick(f.btLoadExtra, Qt::LeftButton);
        QTest::mouseClick(f.btAnalyze, Qt::LeftButton);
        ASSERT_TRUE(boxes.empty()) << boxes.front();
        const TChromaticResult& r = f.Result();
        ASSERT_TRUE(r.Valid) << f.StatusBar->text().toStdString();
        platform::testing::KeepShot(&f, "endtoend_chromatic_window");
        for (int32_t c : {0, 2})
        {
            const double t = truth["channels"][c]["edge_focus_um"];
            EXPECT_NEAR(r.Channels[size_t(c)].FocusRelGreenUm, t, Tolerance(t)) << c;
        }
        for (int32_t c = 0; c < 3; ++c)
            EXPECT_NEAR(r.Channels[size_t(c)].SphericalNm, kSphericalNm, Tolerance(kSphericalNm)) << c;
        const TWavefrontResult& green = r.Channels[1].Wavefront;
        found["chromatic (green)"] = {Term(green, 2, 2), r.Channels[1].SphericalNm};
    }

    // Every analysis against the truth, and all of them against one another.
    for (const auto& [name, terms] : found)
    {
        EXPECT_NEAR(terms.first, kAstigNm, Tolerance(kAstigNm)) << name;
        if (!std::isnan(terms.second))
        {
            EXPECT_NEAR(terms.second, kSphericalNm, Tolerance(kSphericalNm)) << name;
        }
        std::printf("%s: astigmatism %.2f nm, spherical %.2f nm\n", name.c_str(), terms.first, terms.second);
    }
    for (const auto& [a, ta] : found)
        for (const auto& [b, tb] : found)
        {
            EXPECT_NEAR(ta.first, tb.first, Tolerance(ta.first)) << a << " / " << b;
            if (!std::isnan(ta.second) && !std::isnan(tb.second))
            {
                EXPECT_NEAR(ta.second, tb.second, Tolerance(ta.second)) << a << " / " << b;
            }
        }
}

} // namespace
} // namespace roddier
