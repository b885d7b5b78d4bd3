// The greedy pairing of keys against an independent Python transcription of the rule
// (pairing_oracle.py: 200 seeded series with symmetric, asymmetric, disc-derived and unknown
// defocus mixed), and hand-worked cases.

#include "roddier/multiframe/MultiFramePairing.h"

#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace roddier
{
namespace
{

// Text that matches none of the three words becomes dsUnknown instead of failing, so a new source
// word in the series needs its own branch here.
TDefocusSource SourceOf(const std::string& s)
{
    return s == "frame"        ? TDefocusSource::dsFrame
           : s == "instrument" ? TDefocusSource::dsInstrument
           : s == "disc"       ? TDefocusSource::dsDiscDerived
                               : TDefocusSource::dsUnknown;
}

// The list order is kept and the last member starts false for each key. The keys are built afresh
// for each series, so one series cannot influence the next.
TPairingKeys Keys(const nlohmann::json& list)
{
    TPairingKeys keys;
    for (const auto& k : list)
        keys.push_back({k["frame"].get<int32_t>(), k["order"].get<int32_t>(), k["defocus"].get<double>(),
                        SourceOf(k["source"].get<std::string>()), false});
    return keys;
}

// The same series as frames: "frame" and "instrument" keys as entered defocus (both mechanical,
// so the rule treats them alike), "disc" keys as an entered disc diameter whose derived defocus
// is the key's (1 mm of defocus per px: pixel 1000 um, f = aperture), "unknown" keys with nothing.
TRoddierFrameArray FramesOf(const nlohmann::json& s)
{
    // The table is indexed by the key's "frame" number, because INTRA and EXTRA frames share one
    // numbering while the JSON holds them in two lists. The numbers must stay below 64 and run
    // from 0 without a gap: the second loop dereferences each slot up to the highest one. The
    // pointers refer into s, which outlives them.
    std::vector<const nlohmann::json*> all(64, nullptr);
    size_t count = 0;
    std::vector<TRoddierFrameKind> kinds(64);
    for (const char* kind : {"intra", "extra"})
        for (const auto& k : s[kind])
        {
            const size_t i = k["frame"].get<size_t>();
            all[i] = &k;
            kinds[i] = std::string(kind) == "intra" ? TRoddierFrameKind::rfkIntra : TRoddierFrameKind::rfkExtra;
            // The length is the highest frame number plus one, whichever list it comes from: INTRA
            // 0 and 2 with EXTRA 1 and 3 give 4.
            count = std::max(count, i + 1);
        }
    TRoddierFrameArray frames;
    for (size_t i = 0; i < count; ++i)
    {
        TRoddierFrame f;
        f.Kind = kinds[i];
        // InitRoddierFrame keeps Kind and clears the other settings, so Kind may be set before it,
        // but the defocus and the diameter must be set after it.
        InitRoddierFrame(f);
        const std::string source = (*all[i])["source"];
        const double defocus = (*all[i])["defocus"];
        if (source == "frame" || source == "instrument")
            f.DefocusMm = f.SignedDefocusMm = defocus;
        else if (source == "disc")
            f.DiscDiameterPx = defocus;
        // Appending in number order makes the array index equal to the key's frame number, so the
        // pairs from both routes can be compared directly.
        AppendRoddierFrame(frames, f);
    }
    return frames;
}

TEST(MultiFramePairing, GreedyRuleMatchesAnIndependentTranscription)
{
    const std::string dir = orvo::testing::GeneratedDir("roddier/multiframe/tests/pairing_oracle.py");
    const auto all = nlohmann::json::parse(orvo::testing::ReadTextFile(dir + "/series.json"));
    // Without this count an empty series file would pass, since the loop would check nothing.
    ASSERT_EQ(all.size(), 200u);
    int series = 0;
    for (const auto& s : all)
    {
        // The defaults are kept except for the three values that a series varies. Any mode word
        // other than "symmetric" selects the asymmetric mode; manual pairing is tested in
        // PairingDefocusSourcesAndPairFrames and ManualPairs.
        TMultiFrameOptions o = DefaultMultiFrameOptions();
        o.PairingMode = s["mode"] == "symmetric" ? TPairingMode::pmSymmetric : TPairingMode::pmAllowAsymmetric;
        o.PairingToleranceMm = s["tolerance"];
        o.MaxAsymmetry = s["max_asymmetry"];
        TPairingKeys intra = Keys(s["intra"]), extra = Keys(s["extra"]);
        TFramePairIndexArray pairs;
        TUnpairedFrameArray unpaired;
        std::string warnings;
        PairKeys(intra, extra, o, pairs, unpaired, warnings);
        // The sizes are asserted before the loop, because it indexes both lists with the same i.
        // The order of the pairs is part of the comparison, not just their content.
        ASSERT_EQ(pairs.size(), s["pairs"].size()) << "series " << series;
        for (size_t i = 0; i < pairs.size(); ++i)
        {
            EXPECT_EQ(pairs[i].IntraFrame, s["pairs"][i][0].get<int32_t>()) << series;
            EXPECT_EQ(pairs[i].ExtraFrame, s["pairs"][i][1].get<int32_t>()) << series;
            EXPECT_EQ(PairKindName(pairs[i].Kind), s["pairs"][i][2].get<std::string>()) << series;
        }
        ASSERT_EQ(unpaired.size(), s["unpaired"].size()) << "series " << series;
        for (size_t i = 0; i < unpaired.size(); ++i)
        {
            EXPECT_EQ(unpaired[i].FrameIndex, s["unpaired"][i][0].get<int32_t>()) << series;
            EXPECT_EQ(unpaired[i].Reason, s["unpaired"][i][1].get<std::string>()) << series;
        }
        EXPECT_EQ(warnings, s["warnings"].get<std::string>()) << series;

        // The whole pairing from the frames gives the same pairs, unpaired frames and warnings.
        const TRoddierInstrument unit{1, 1, 1000, 1, 550, 0};
        TFramePairIndexArray framePairs;
        TUnpairedFrameArray frameUnpaired;
        std::string frameWarnings;
        // With this instrument a diameter of 2.5 px gives 2.5 * 1000 / 1000 * (1 / 1) = 2.5 mm, so
        // a "disc" key returns with its own value. The instrument's defocus is 0; otherwise it
        // would take precedence over the disc and also give the "unknown" frames a defocus.
        PairFrames(FramesOf(s), unit, o, 0, framePairs, frameUnpaired, frameWarnings);
        ASSERT_EQ(framePairs.size(), pairs.size()) << "series " << series;
        for (size_t i = 0; i < pairs.size(); ++i)
        {
            EXPECT_EQ(framePairs[i].IntraFrame, pairs[i].IntraFrame) << series;
            EXPECT_EQ(framePairs[i].ExtraFrame, pairs[i].ExtraFrame) << series;
            EXPECT_EQ(framePairs[i].Kind, pairs[i].Kind) << series;
        }
        ASSERT_EQ(frameUnpaired.size(), unpaired.size()) << "series " << series;
        for (size_t i = 0; i < unpaired.size(); ++i)
            EXPECT_EQ(frameUnpaired[i].Reason, unpaired[i].Reason) << series;
        EXPECT_EQ(frameWarnings, warnings) << series;
        ++series;
    }
}

TEST(MultiFramePairing, WorkedCases)
{
    using S = TDefocusSource;
    // Two INTRA at 1.00 and 1.02 mm, two EXTRA at 1.01 and 1.03 mm: three candidates differ by
    // 0.01 mm; the order distance decides.
    TPairingKeys intra = {{0, 0, 1.00, S::dsFrame, false}, {1, 1, 1.02, S::dsFrame, false}};
    // The pairs 0-2, 1-2 and 1-3 differ by 0.01 mm, with order distances 0, 1 and 0. If 1-2 were
    // taken first, 0-3 would still fit at 0.03 mm, so the result would again be two pairs, but the
    // wrong ones. That is why the frame numbers are checked and not just the count.
    TPairingKeys extra = {{2, 0, 1.01, S::dsFrame, false}, {3, 1, 1.03, S::dsFrame, false}};
    TFramePairIndexArray pairs;
    TUnpairedFrameArray unpaired;
    std::string warnings;
    const TMultiFrameOptions o = DefaultMultiFrameOptions();
    PairKeys(intra, extra, o, pairs, unpaired, warnings);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].IntraFrame, 0);
    EXPECT_EQ(pairs[0].ExtraFrame, 2);
    EXPECT_EQ(pairs[1].IntraFrame, 1);
    EXPECT_EQ(pairs[1].ExtraFrame, 3);
    EXPECT_TRUE(unpaired.empty());
    EXPECT_TRUE(warnings.empty());

    // 1.0 and 1.4 mm: unpaired in symmetric mode with the nearest-free reasons.
    intra = {{0, 0, 1.0, S::dsFrame, false}};
    extra = {{1, 0, 1.4, S::dsFrame, false}};
    // PairKeys is given emptied lists. The unpaired list needs no clearing here because the first
    // case left it empty.
    pairs.clear();
    PairKeys(intra, extra, o, pairs, unpaired, warnings);
    EXPECT_TRUE(pairs.empty());
    ASSERT_EQ(unpaired.size(), 2u);
    // The difference of 0.4 mm exceeds the default tolerance of 0.05 mm. Both frames are reported,
    // INTRA first, each naming the nearest free frame of the other kind.
    EXPECT_EQ(unpaired[0].Reason, "nearest free EXTRA differs by 0.4000 mm (tolerance 0.0500 mm, mode symmetric)");
    EXPECT_EQ(unpaired[1].Reason, "nearest free INTRA differs by 0.4000 mm (tolerance 0.0500 mm, mode symmetric)");

    // Three INTRA without any defocus and one EXTRA: load order, two surplus INTRA, the warning.
    intra = {{0, 0, 0, S::dsUnknown, false}, {1, 1, 0, S::dsUnknown, false}, {2, 2, 0, S::dsUnknown, false}};
    extra = {{3, 0, 0, S::dsUnknown, false}};
    pairs.clear();
    unpaired.clear();
    PairKeys(intra, extra, o, pairs, unpaired, warnings);
    // Two unknown defocus values count as a difference of 0, so the order distance decides: the
    // INTRA of order 0 takes the EXTRA of order 0.
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].IntraFrame, 0);
    ASSERT_EQ(unpaired.size(), 2u);
    EXPECT_EQ(unpaired[1].Reason, "no free EXTRA frame left (surplus INTRA)");
    // The count covers all the keys without defocus, the surplus ones included: 3 INTRA + 1 EXTRA
    // = 4.
    EXPECT_EQ(warnings, "4 frame(s) without defocus and without disc geometry: paired in load order");
}

// PairingDefocus: the first source that gives a positive value, a measured disc only without an
// entered one; frames without Use take no part; manual mode follows the pair numbers.
TEST(MultiFramePairing, PairingDefocusSourcesAndPairFrames)
{
    const TRoddierInstrument noDefocus{200, 1000, 5, 2, 550, 0}, withDefocus{200, 1000, 5, 2, 550, -1.5},
        noAperture{0, 1000, 5, 2, 550, 0};
    // The disc has a radius of 40 px about (60, 59), so the measured diameter should be close to
    // 80 px.
    TDoubleImage disc(120, 120, 2.0);
    for (int32_t y = 0; y < 120; ++y)
        for (int32_t x = 0; x < 120; ++x)
            if (std::hypot(x - 60.0, y - 59.0) <= 40)
                disc[y][x] = 500;
    // A row falls through to the next source when the earlier ones are 0. With a 200 mm aperture,
    // 1000 mm focal length and 5 um pixels binned by 2, one pixel of diameter is 0.05 mm of
    // defocus: the entered 50 px give 2.5 mm and the measured 80 px give 4 mm. The tolerance of
    // 0.02 mm therefore allows 0.4 px of measuring error. Negative entries come back as
    // magnitudes, and an aperture of 0 leaves the defocus unknown despite the visible disc.
    const struct
    {
        double Defocus, Entered;
        bool WithImage;
        const TRoddierInstrument* Instrument;
        double Expected, Tolerance;
        TDefocusSource Source;
    } cases[] = {
        {-1.2, 50, true, &withDefocus, 1.2, 0, TDefocusSource::dsFrame},
        {0, 50, true, &withDefocus, 1.5, 0, TDefocusSource::dsInstrument},
        {0, 50, true, &noDefocus, 50 * 5 * 2 / 1000.0 * 5, 1e-12, TDefocusSource::dsDiscDerived},
        {0, 0, true, &noDefocus, 80 * 5 * 2 / 1000.0 * 5, 0.02, TDefocusSource::dsDiscDerived},
        {0, 0, false, &noDefocus, 0, 0, TDefocusSource::dsUnknown},
        {0, 0, true, &noAperture, 0, 0, TDefocusSource::dsUnknown},
    };
    for (const auto& c : cases)
    {
        TRoddierFrame f;
        InitRoddierFrame(f);
        f.DefocusMm = c.Defocus;
        f.DiscDiameterPx = c.Entered;
        if (c.WithImage)
            f.Image = disc.Clone();
        const TPairingKey k = PairingDefocus(f, *c.Instrument, 0);
        EXPECT_EQ(k.Source, c.Source) << c.Expected;
        EXPECT_NEAR(k.Defocus, c.Expected, c.Tolerance) << c.Expected;
    }

    // Unused frames are not reported; a surplus frame is; manual mode pairs by number.
    TRoddierFrameArray frames;
    // Frames 0 and 2 are INTRA, 1 and 3 are EXTRA. Integer division gives them the pair numbers 4,
    // 3, 4 - 1 = 3 and so on by twos: 4, 4, 3, 3.
    for (int32_t i = 0; i < 4; ++i)
    {
        TRoddierFrame f;
        f.Kind = i % 2 ? TRoddierFrameKind::rfkExtra : TRoddierFrameKind::rfkIntra;
        InitRoddierFrame(f);
        f.DefocusMm = 1.0;
        f.PairId = 4 - i / 2;
        f.Use = i != 3;
        AppendRoddierFrame(frames, f);
    }
    TMultiFrameOptions o = DefaultMultiFrameOptions();
    TFramePairIndexArray pairs;
    TUnpairedFrameArray unpaired;
    std::string warnings = "before";
    PairFrames(frames, noDefocus, o, 0, pairs, unpaired, warnings);
    // All frames have 1.0 mm, so the earlier INTRA wins the one EXTRA in use. Frame 3 is neither
    // paired nor listed as unpaired.
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].IntraFrame, 0);
    EXPECT_EQ(pairs[0].ExtraFrame, 1);
    ASSERT_EQ(unpaired.size(), 1u);
    EXPECT_EQ(unpaired[0].FrameIndex, 2);
    EXPECT_EQ(unpaired[0].Reason, "no free EXTRA frame left (surplus INTRA)");
    // Text already in warnings survives a call that has nothing to add.
    EXPECT_EQ(warnings, "before");
    o.PairingMode = TPairingMode::pmManual;
    frames[3].Use = true;
    // Both lists still hold the results of the first call, so the counts below are right only if
    // PairFrames starts them anew.
    PairFrames(frames, noDefocus, o, 0, pairs, unpaired, warnings);
    ASSERT_EQ(pairs.size(), 2u);
    // Manual pairs come in frame order, not by number: the pair numbered 4 precedes the one
    // numbered 3.
    EXPECT_EQ(pairs[0].IntraFrame, 0);
    EXPECT_EQ(pairs[1].IntraFrame, 2);
    EXPECT_EQ(pairs[1].Kind, TPairKind::pkManual);
    EXPECT_TRUE(unpaired.empty());
}

} // namespace
} // namespace roddier
