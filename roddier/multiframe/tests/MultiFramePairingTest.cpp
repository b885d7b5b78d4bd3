// The greedy pairing of keys against an independent Python transcription of the rule
// (pairing_oracle.py: 200 seeded series with symmetric, asymmetric, disc-derived and unknown
// defocus mixed), and hand-worked cases.

#include "roddier/multiframe/MultiFramePairing.h"

#include "testing/OrvoTesting.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace roddier
{
namespace
{

TDefocusSource SourceOf(const std::string& s)
{
    return s == "frame"        ? TDefocusSource::dsFrame
           : s == "instrument" ? TDefocusSource::dsInstrument
           : s == "disc"       ? TDefocusSource::dsDiscDerived
                               : TDefocusSource::dsUnknown;
}

TPairingKeys Keys(const nlohmann::json& list)
{
    TPairingKeys keys;
    for (const auto& k : list)
        keys.push_back({k["frame"].get<int32_t>(), k["order"].get<int32_t>(), k["defocus"].get<double>(),
                        SourceOf(k["source"].get<std::string>()), false});
    return keys;
}

TEST(MultiFramePairing, GreedyRuleMatchesAnIndependentTranscription)
{
    const std::string dir = orvo::testing::GeneratedDir("roddier/multiframe/tests/pairing_oracle.py");
    const auto all = nlohmann::json::parse(orvo::testing::ReadTextFile(dir + "/series.json"));
    ASSERT_EQ(all.size(), 200u);
    int series = 0;
    for (const auto& s : all)
    {
        TMultiFrameOptions o = DefaultMultiFrameOptions();
        o.PairingMode = s["mode"] == "symmetric" ? TPairingMode::pmSymmetric : TPairingMode::pmAllowAsymmetric;
        o.PairingToleranceMm = s["tolerance"];
        o.MaxAsymmetry = s["max_asymmetry"];
        TPairingKeys intra = Keys(s["intra"]), extra = Keys(s["extra"]);
        TFramePairIndexArray pairs;
        TUnpairedFrameArray unpaired;
        std::string warnings;
        PairKeys(intra, extra, o, pairs, unpaired, warnings);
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
        ++series;
    }
}

TEST(MultiFramePairing, WorkedCases)
{
    using S = TDefocusSource;
    // Two INTRA at 1.00 and 1.02 mm, two EXTRA at 1.01 and 1.03 mm: three candidates differ by
    // 0.01 mm; the order distance decides.
    TPairingKeys intra = {{0, 0, 1.00, S::dsFrame, false}, {1, 1, 1.02, S::dsFrame, false}};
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
    pairs.clear();
    PairKeys(intra, extra, o, pairs, unpaired, warnings);
    EXPECT_TRUE(pairs.empty());
    ASSERT_EQ(unpaired.size(), 2u);
    EXPECT_EQ(unpaired[0].Reason, "nearest free EXTRA differs by 0.4000 mm (tolerance 0.0500 mm, mode symmetric)");
    EXPECT_EQ(unpaired[1].Reason, "nearest free INTRA differs by 0.4000 mm (tolerance 0.0500 mm, mode symmetric)");

    // Three INTRA without any defocus and one EXTRA: load order, two surplus INTRA, the warning.
    intra = {{0, 0, 0, S::dsUnknown, false}, {1, 1, 0, S::dsUnknown, false}, {2, 2, 0, S::dsUnknown, false}};
    extra = {{3, 0, 0, S::dsUnknown, false}};
    pairs.clear();
    unpaired.clear();
    PairKeys(intra, extra, o, pairs, unpaired, warnings);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].IntraFrame, 0);
    ASSERT_EQ(unpaired.size(), 2u);
    EXPECT_EQ(unpaired[1].Reason, "no free EXTRA frame left (surplus INTRA)");
    EXPECT_EQ(warnings, "4 frame(s) without defocus and without disc geometry: paired in load order");
}

} // namespace
} // namespace roddier
