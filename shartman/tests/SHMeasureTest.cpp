// Measurement of images against a reference: generated images of known displacements (a global
// shift, displacements growing across the pupil, missing spots), two lenslets on one spot, the
// predictions, the messages of EvaluateImage and the statistics against numpy.

#include "shartman/engine/SHMeasure.h"

#include "shartman/tests/SHTestData.h"

#include <cmath>
#include <gtest/gtest.h>
#include <sstream>

namespace
{

using namespace shartman;
using framework::TDoubleImage;
namespace test = orvo::testing;

TSHSensor Sensor30()
{
    TSHSensor s;
    s.PitchUm = 165;
    s.PixelUm = 5.5;
    return s;
}

const TSHReference& Reference()
{
    static const TSHReference ref = []
    {
        TSHReference r;
        if (!ReferenceFromImage(sh_test::SceneFrame("ref40"), Sensor30(), TSpotOptions{}, "ref40", r, 65535))
            throw std::runtime_error(r.Error);
        return r;
    }();
    return ref;
}

// For every reference spot, the generator's lenslet it stands for (by position), or -1.
std::vector<int32_t> TruthIndex(const TSHReference& ref, const nlohmann::json& refTruth)
{
    std::vector<int32_t> idx(ref.Spots.size(), -1);
    const auto& ls = refTruth["lenslets"];
    for (size_t k = 0; k < ref.Spots.size(); ++k)
        for (size_t i = 0; i < ls.size(); ++i)
            if (std::hypot(ls[i]["x"].get<double>() - ref.Spots[k].X, ls[i]["y"].get<double>() - ref.Spots[k].Y) < 0.5)
            {
                idx[k] = int32_t(i);
                break;
            }
    return idx;
}

struct TResult
{
    int32_t Valid = 0, Lit = 0;
    double MaxError = 0, RmsError = 0;
};

TResult Compare(const TSHImageEval& eval, const std::string& scene)
{
    const nlohmann::json refTruth = sh_test::SceneTruth("ref40");
    const nlohmann::json truth = sh_test::SceneTruth(scene);
    const std::vector<int32_t> idx = TruthIndex(Reference(), refTruth);
    TResult r;
    double ss = 0;
    for (size_t k = 0; k < eval.Spots.size(); ++k)
    {
        EXPECT_GE(idx[k], 0);
        if (idx[k] < 0)
            continue;
        const auto& l = truth["lenslets"][size_t(idx[k])];
        const auto& l0 = refTruth["lenslets"][size_t(idx[k])];
        const bool lit = l["visible"].get<bool>();
        r.Lit += lit ? 1 : 0;
        EXPECT_EQ(eval.Spots[k].Valid, lit) << scene << " lenslet " << k;
        if (!eval.Spots[k].Valid)
            continue;
        ++r.Valid;
        const double ex = eval.Spots[k].DX - (l["x"].get<double>() - l0["x"].get<double>());
        const double ey = eval.Spots[k].DY - (l["y"].get<double>() - l0["y"].get<double>());
        r.MaxError = std::max({r.MaxError, std::abs(ex), std::abs(ey)});
        ss += ex * ex + ey * ey;
    }
    r.RmsError = std::sqrt(ss / std::max(1, 2 * r.Valid));
    return r;
}

class SHMeasureScenes : public ::testing::TestWithParam<const char*>
{
};

// Every lit lenslet is valid and measured within 0.03 px of the truth, whatever the global shift
// (0.4 pitch) or the growth of the displacements; missing spots are gone around.
TEST_P(SHMeasureScenes, DisplacementsAgainstTruth)
{
    const std::string scene = GetParam();
    TSHImageEval eval;
    EvaluateImage(eval, sh_test::SceneFrame(scene), Reference(), TSHOptions{}, 65535);
    ASSERT_TRUE(eval.Ok) << eval.Message;
    EXPECT_TRUE(eval.Message.empty());
    const TResult r = Compare(eval, scene);
    EXPECT_EQ(r.Valid, r.Lit);
    EXPECT_EQ(eval.Info.ValidCount, r.Valid);
    EXPECT_LT(r.MaxError, 0.03) << scene;
    EXPECT_LT(r.RmsError, 0.01) << scene;
    // The median displacement of the freely detected spots is the generator's median.
    std::vector<double> tdx, tdy;
    const nlohmann::json truth = sh_test::SceneTruth(scene);
    for (const auto& l : truth["lenslets"])
        if (l["visible"].get<bool>())
        {
            tdx.push_back(l["dx"].get<double>());
            tdy.push_back(l["dy"].get<double>());
        }
    EXPECT_NEAR(eval.Info.MedianDX, framework::MedianOfDoubles(tdx), 0.02);
    EXPECT_NEAR(eval.Info.MedianDY, framework::MedianOfDoubles(tdy), 0.02);
}

INSTANTIATE_TEST_SUITE_P(Scenes, SHMeasureScenes, ::testing::Values("shift40", "grow40", "missing40"));

TEST(SHMeasure, TwoLensletsOnOneSpotAreBothDropped)
{
    // Lenslet k's reference moved 0.15 pitch from its lattice neighbour's spot, and its own spot
    // taken out of the image's reach: both lock onto the neighbour's spot.
    TSHReference ref = Reference();
    const TSHSpots& s = ref.Spots;
    size_t k = 0, j = 0;
    for (k = 0; k < s.size(); ++k)
    {
        auto it = std::find_if(s.begin(), s.end(),
                               [&](const TSHSpot& t) { return t.Col == s[k].Col + 1 && t.Row == s[k].Row; });
        if (s[k].Col > 5 && s[k].Row > 5 && it != s.end())
        {
            j = size_t(it - s.begin());
            break;
        }
    }
    ref.Spots[k].X = s[j].X - 4.5;
    ref.Spots[k].Y = s[j].Y;
    TSHImageEval eval;
    EvaluateImage(eval, sh_test::SceneFrame("ref40"), ref, TSHOptions{}, 65535);
    ASSERT_TRUE(eval.Ok);
    EXPECT_TRUE(eval.Spots[k].Found);
    EXPECT_TRUE(eval.Spots[j].Found);
    EXPECT_FALSE(eval.Spots[k].Valid);
    EXPECT_FALSE(eval.Spots[j].Valid);
    EXPECT_NEAR(eval.Spots[k].X, eval.Spots[j].X, 0.5);
    EXPECT_EQ(eval.Info.ValidCount, int32_t(ref.Spots.size()) - 2);
}

TEST(SHMeasure, PredictionFromTheMedianWithoutValidNeighbours)
{
    // A reference of one far-apart lenslet pair: neither has a valid lattice neighbour when it is
    // measured first, so both are predicted with the median shift of the free detection.
    const TDoubleImage frame = sh_test::SceneFrame("shift40");
    TSHSpots refSpots(Reference().Spots.begin(), Reference().Spots.begin() + 1);
    refSpots.push_back(Reference().Spots.back());
    TSHMeasSpots spots;
    TSHMeasureInfo info;
    MeasureSpots(spots, frame, refSpots, TSpotOptions{}, info, 65535, 30);
    ASSERT_EQ(spots.size(), 2u);
    EXPECT_EQ(info.DetectedCount, 1600);
    // The seed is found at its median prediction; the other lenslet is never queued (no lattice
    // neighbour reaches it).
    const int32_t valid = int32_t(spots[0].Valid) + int32_t(spots[1].Valid);
    EXPECT_EQ(valid, 1);
    const size_t at = spots[0].Valid ? 0 : 1;
    TSHImageEval full;
    EvaluateImage(full, frame, Reference(), TSHOptions{}, 65535);
    const TSHMeasSpot& same = full.Spots[at == 0 ? 0 : Reference().Spots.size() - 1];
    EXPECT_NEAR(spots[at].DX, same.DX, 1e-6);
    EXPECT_NEAR(spots[at].DY, same.DY, 1e-6);
}

TEST(SHMeasure, EvaluateImageMessages)
{
    TSHImageEval eval;
    const TDoubleImage frame = sh_test::SceneFrame("shift40");
    EvaluateImage(eval, frame, TSHReference{}, TSHOptions{}, 65535);
    EXPECT_FALSE(eval.Ok);
    EXPECT_EQ(eval.Message, "no reference");
    EXPECT_TRUE(eval.Spots.empty());

    TDoubleImage small(1000, 1200, 0.0);
    EvaluateImage(eval, small, Reference(), TSHOptions{}, 65535);
    EXPECT_EQ(eval.Message, "image 1200x1000 differs from the reference 1260x1260");

    // A reference of 11 lenslets: 11 valid spots are not enough. Without an image size the
    // reference takes an image of any size.
    TSHReference eleven = Reference();
    eleven.Spots.resize(11);
    EvaluateImage(eval, frame, eleven, TSHOptions{}, 65535);
    EXPECT_FALSE(eval.Ok);
    EXPECT_EQ(eval.Info.ValidCount, 11);
    EXPECT_EQ(eval.Message, "only 11 valid spots");
    TSHReference anySize = Reference();
    anySize.ImageWidth = anySize.ImageHeight = 0;
    EvaluateImage(eval, small, anySize, TSHOptions{}, 65535);
    EXPECT_FALSE(eval.Ok);
    EXPECT_EQ(eval.Message, "only 0 valid spots");
    EXPECT_EQ(eval.Info.DetectedCount, 0);
    EXPECT_EQ(eval.Info.MedianDX, 0);
    EXPECT_EQ(eval.Spots.size(), anySize.Spots.size());
}

// MedianDX, MedianDY, MaxDeviation and MedianFlux against numpy on the values they come from.
TEST(SHMeasure, StatisticsAgainstNumpy)
{
    const TDoubleImage frame = sh_test::SceneFrame("grow40");
    TSHMeasSpots spots;
    TSHMeasureInfo info;
    const TSHSpots& ref = Reference().Spots;
    MeasureSpots(spots, frame, ref, TSpotOptions{}, info, 65535, Reference().Grid.Pitch);
    TSpotField field;
    BuildSpotField(field, frame, Reference().Grid.Pitch, 65535);
    TSHSpots detected;
    DetectSpots(detected, field, TSpotOptions{});
    EXPECT_EQ(info.DetectedCount, int32_t(detected.size()));
    EXPECT_EQ(info.Background, field.Background);
    EXPECT_EQ(info.Noise, field.Noise);

    std::ostringstream det, acc;
    det.precision(17);
    acc.precision(17);
    for (const TSHSpot& d : detected)
        det << d.X << ' ' << d.Y << ' ' << d.Flux << '\n';
    for (const TSHMeasSpot& m : spots)
        if (m.Valid)
            acc << m.DX << ' ' << m.DY << '\n';
    std::ostringstream refText;
    refText.precision(17);
    for (const TSHSpot& s : ref)
        refText << s.X << ' ' << s.Y << '\n';
    test::TTempDir dir;
    test::WriteTextFile(dir / "det.txt", det.str());
    test::WriteTextFile(dir / "acc.txt", acc.str());
    test::WriteTextFile(dir / "ref.txt", refText.str());
    const std::string script = R"(
import sys, numpy as np
det = np.loadtxt(sys.argv[1], ndmin=2); acc = np.loadtxt(sys.argv[2], ndmin=2); ref = np.loadtxt(sys.argv[3], ndmin=2)
p = float(sys.argv[4])
d2 = ((det[:, None, 0] - ref[None, :, 0]) ** 2 + (det[:, None, 1] - ref[None, :, 1]) ** 2)
near = np.argmin(d2, axis=1); ok = d2[np.arange(len(det)), near] < (0.6 * p) ** 2
dx = det[ok, 0] - ref[near[ok], 0]; dy = det[ok, 1] - ref[near[ok], 1]
mdx, mdy = np.median(acc[:, 0]), np.median(acc[:, 1])
dev = np.max(np.hypot(acc[:, 0] - mdx, acc[:, 1] - mdy)) / p
print(repr(float(np.median(dx))), repr(float(np.median(dy))), repr(float(dev)), repr(float(np.median(det[:, 2]))))
)";
    std::ostringstream pitch;
    pitch.precision(17);
    pitch << Reference().Grid.Pitch;
    const auto run =
        test::RunTool({test::Python(), "-c", script, dir / "det.txt", dir / "acc.txt", dir / "ref.txt", pitch.str()});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    std::istringstream in(run.Output);
    double mdx, mdy, dev, mflux;
    in >> mdx >> mdy >> dev >> mflux;
    EXPECT_NEAR(info.MedianDX, mdx, 1e-9);
    EXPECT_NEAR(info.MedianDY, mdy, 1e-9);
    EXPECT_NEAR(info.MaxDeviation, dev, 1e-9);
    EXPECT_NEAR(info.MedianFlux, mflux, 1e-6);
    EXPECT_EQ(info.ValidCount, 1600);
    EXPECT_EQ(info.SaturatedCount, 0);
    EXPECT_GT(info.MaxDeviation, 0.3); // the displacements grow to a third of a pitch
}

TEST(SHMeasure, BadInput)
{
    TSHMeasSpots spots(5);
    TSHMeasureInfo info;
    info.ValidCount = 9;
    const TSHSpots& ref = Reference().Spots;
    MeasureSpots(spots, TDoubleImage(), ref, TSpotOptions{}, info, 0, 30);
    EXPECT_TRUE(spots.empty());
    EXPECT_EQ(info.ValidCount, 0);
    MeasureSpots(spots, TDoubleImage(50, 50, 1.0), {}, TSpotOptions{}, info, 0, 30);
    EXPECT_TRUE(spots.empty());
    for (double p : {0.0, 3.9, std::nan("")})
    {
        MeasureSpots(spots, TDoubleImage(50, 50, 1.0), ref, TSpotOptions{}, info, 0, p);
        ASSERT_EQ(spots.size(), ref.size());
        EXPECT_FALSE(spots[0].Valid || spots[0].Found);
    }
    // Lattice indices far apart cost no more than close ones.
    TSHSpots far = ref;
    far[0].Col = 2000000000;
    far[1].Row = -2000000000;
    MeasureSpots(spots, sh_test::SceneFrame("ref40"), far, TSpotOptions{}, info, 65535, 30);
    EXPECT_GE(info.ValidCount, 1590);
}

} // namespace
