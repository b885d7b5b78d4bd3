// Recorded outputs compared by what they mean: a run whose last digits differ from the recorded
// one agrees with it; a run that says something else does not.
#include "testing/OrvoRecorded.h"

#include <cmath>
#include <gtest/gtest.h>

namespace ot = orvo::testing;

namespace
{

const std::string Protocol = "Displayed RMS [nm]: 35.703370\r\n"
                             "SOR: 4000 iterations, relative residual 4.55E-14 (converged), mask 12812 px\r\n"
                             "  modal map       RMS    35.703 nm  PV   177.461 nm\r\n"
                             "False\t2\t0\tDefocus\t0.000000\r\n";

// Changes the first occurrence only. A missing `old` is reported as a failure, because the
// unchanged text would otherwise agree with itself and let a case that expects agreement pass
// without testing anything.
std::string Replaced(const std::string& text, const std::string& old, const std::string& now)
{
    std::string s = text;
    const size_t at = s.find(old);
    EXPECT_NE(at, std::string::npos) << old;
    return at == std::string::npos ? s : s.replace(at, old.size(), now);
}

// A map of astigmatism and spherical aberration over a disc, zero outside, with a bump.
std::vector<double> Map(double scale, double noise, double bump)
{
    const int32_t n = 48;
    std::vector<double> m(n * n, 0.0);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
        {
            // The centre lies between samples 23 and 24, so u and v run from -0.979 to 0.979: the
            // grid's edge reaches into the disc, and the corners stay zero.
            const double u = (x - (n - 1) / 2.0) / (n / 2.0), v = (y - (n - 1) / 2.0) / (n / 2.0);
            const double r2 = u * u + v * v;
            if (r2 > 1)
                continue;
            double w = 0.05 * (u * u - v * v) + 0.03 * (6 * r2 * r2 - 6 * r2 + 1);
            // The noise is relative to each sample and computed from its position, so every run
            // gives the same map. The bump is added afterwards and is therefore absolute, not
            // scaled.
            w *= scale * (1 + noise * std::sin(1e3 * x + 7.0 * y));
            if (x >= 30 && x < 33 && y >= 30 && y < 33)
                w += bump;
            m[y * n + x] = w;
        }
    return m;
}

std::string MapText(double scale, double noise = 0, double bump = 0)
{
    const std::vector<double> m = Map(scale, noise, bump);
    // The 48 x 48 must match n in Map, since the record is made from a bare pointer.
    return ot::MapRecord("wft", m.data(), 48, 48);
}

} // namespace

TEST(RecordedOutputs, PrintedNumbersAgreeAtTheirPrecision)
{
    // Old is looked up from the start of Protocol: "35.703370" changes the first line, "RMS
    // 35.703" the modal map line. The residuals 4.55E-14 and 4.66E-14 lie eleven units of their
    // last decimal apart and still agree, while two units are too many for the RMS.
    struct Case
    {
        const char* What;
        const char* Old;
        const char* Now;
        bool Agrees;
    } const cases[] = {
        {"the last printed decimal one up", "35.703370", "35.703371", true},
        {"a minus zero", "\t0.000000", "\t-0.000000", true},
        {"a round-off residual", "4.55E-14", "4.66E-14", true},
        {"two units of the last printed decimal", "35.703370", "35.703372", false},
        {"a count one up", "12812 px", "12813 px", false},
        {"a residual that is no round-off", "4.55E-14", "4.55E-09", false},
        {"another word", "(converged)", "(not converged)", false},
        {"another leading digit, the blanks shifted", "RMS    35.703", "RMS   135.703", false},
    };
    EXPECT_EQ(ot::RecordedDifferences(Protocol, Protocol), std::vector<std::string>{});
    for (const Case& c : cases)
        EXPECT_EQ(ot::RecordedDifferences(Protocol, Replaced(Protocol, c.Old, c.Now)).empty(), c.Agrees) << c.What;
    EXPECT_FALSE(ot::RecordedDifferences(Protocol, Protocol + "one line more\r\n").empty());
}

TEST(RecordedOutputs, FullPrecisionFiguresAgreeWithinTheRelativeTolerance)
{
    // The step from 35.70337018 to 35.70337026 is eight units of the last decimal but only 2e-9 of
    // the value, so it passes by the relative tolerance of 1e-7; 35.70340588 is off by 1e-6, ten
    // times that tolerance.
    const std::string result = "[Result]\r\nStatus=ok\r\nWavelengthNm=550\r\nRmsNm=35.70337018\r\n";
    struct Case
    {
        const char* What;
        const char* Now;
        bool Agrees;
    } const cases[] = {
        {"a relative 2e-9", "35.70337026", true},
        {"a relative 1e-6", "35.70340588", false},
        {"1 % larger", "36.06040388", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ot::RecordedDifferences(result, Replaced(result, "35.70337018", c.Now), 1e-7).empty(), c.Agrees)
            << c.What;
    // The tolerance excuses neither a changed whole number (551 for 550 is off by 2e-3) nor a
    // changed word.
    EXPECT_FALSE(ot::RecordedDifferences(result, Replaced(result, "550", "551"), 1e-7).empty());
    EXPECT_FALSE(ot::RecordedDifferences(result, Replaced(result, "ok", "failed"), 1e-7).empty());
}

// The bump raises 9 of 2304 samples and moves the RMS of the whole map by less than 1e-7 of
// itself, so a record holding that RMS alone would miss it.
TEST(RecordedOutputs, MapsAgreeWithinTheirRmsAndChangedRegionsShow)
{
    const std::string recorded = MapText(1.0);
    EXPECT_NE(recorded.find("wft size=48x48\n"), std::string::npos) << recorded;
    EXPECT_EQ(ot::RecordedDifferences(recorded, MapText(1.0, 1e-10), 1e-7), std::vector<std::string>{});
    EXPECT_FALSE(ot::RecordedDifferences(recorded, MapText(1.01), 1e-7).empty()) << "1 % larger";
    // A bump of 1e-4 of the map's RMS (about 0.03) over 3 x 3 samples.
    EXPECT_FALSE(ot::RecordedDifferences(recorded, MapText(1.0, 0, 3e-6), 1e-7).empty()) << "a local bump";
}

TEST(RecordedOutputs, FilesOfARunByTheirKind)
{
    // Width 3, height 2, six samples, then the header lines. The three samples that are not zero
    // are the ones counted as pupil samples.
    const std::string wft = "3\r\n2\r\n0\r\n0.125\r\n0\r\n-0.25\r\n0.5\r\n0\r\nDIAM 200\r\nLambda 550\r\n";
    const std::string map = ot::WftRecord("wavefront.wft", wft);
    EXPECT_NE(map.find("wavefront.wft size=3x2\nwavefront.wft pupil samples=3\n"), std::string::npos) << map;
    EXPECT_NE(map.find("wavefront.wft header: Lambda 550\n"), std::string::npos) << map;
    // The size promises six samples and only one follows: the record then says so in a line of its
    // own.
    EXPECT_EQ(ot::WftRecord("w", "3\r\n2\r\n0\r\n"), "w: no plain .wft text\n");

    const std::string recorded =
        "== protocol.txt\nRMS 35.703 nm\n== result.ini\nRmsNm=35.70337018\n== wavefront.wft\n" + map;
    // Builds the record of a second run with one figure replaced per file; `w` is a fresh copy, so
    // the calls do not affect each other.
    auto now = [&](const std::string& rms, const std::string& fullRms, const std::string& sample)
    {
        std::string w = wft;
        w.replace(w.find("0.125"), 5, sample);
        return "== protocol.txt\nRMS " + rms + " nm\n== result.ini\nRmsNm=" + fullRms + "\n== wavefront.wft\n" +
               ot::WftRecord("wavefront.wft", w);
    };
    // Each file is held to its own rule: the protocol may move by one unit of its last decimal,
    // 35.703 to 35.704, the other two only by a tiny relative amount.
    EXPECT_EQ(ot::RecordedFileDifferences(recorded, now("35.704", "35.70337026", "0.12500000000001")),
              std::vector<std::string>{});
    EXPECT_EQ(ot::RecordedFileDifferences(recorded, now("35.705", "35.70337018", "0.125")).size(), 1u);
    // The same step of 0.001 that the protocol may take is 3e-5 of the value, too much for
    // result.ini.
    EXPECT_EQ(ot::RecordedFileDifferences(recorded, now("35.703", "35.70437018", "0.125")).size(), 1u);
    EXPECT_FALSE(ot::RecordedFileDifferences(recorded, now("35.703", "35.70337018", "0.126")).empty());
    EXPECT_EQ(ot::RecordedFileDifferences(recorded, "== protocol.txt\nRMS 35.703 nm\n"),
              (std::vector<std::string>{"result.ini: missing", "wavefront.wft: missing"}));
}

TEST(RecordedOutputs, PicturesAgreeWithinOneLevelAndChangedContentShows)
{
    const int32_t w = 120, h = 80;
    // Red reaches at most 238 and green 237 before the lift, so a lift of 1 or 2 is never cut off
    // at 255 and shifts both channels by exactly that much outside the label and the bar.
    auto picture = [&](int32_t lift, bool label, bool bar)
    {
        std::vector<uint32_t> p(size_t(w) * h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                uint32_t r = uint32_t(std::min(255, x * 2 + lift)), g = uint32_t(std::min(255, y * 3 + lift)), b = 128;
                // The digit covers 32 of 9600 pixels, mostly visible as blue falling from 128 to
                // 0. Averaged over the whole picture that is 0.4 of a level, below the 1.1
                // allowed, so only smaller blocks can show it.
                if (label && y >= 4 && y < 12 && x >= 4 && x < 8)
                    r = g = b = 0; // one dark digit
                if (bar && x >= 60 && x < 66 && y >= 30)
                    r = g = b = 20;
                p[size_t(y) * w + x] = 0xFF000000u | r << 16 | g << 8 | b;
            }
        return ot::PictureRecord("plot", p.data(), w, h);
    };
    const std::string recorded = picture(0, false, true);
    EXPECT_NE(recorded.find("plot size=120x80\nplot R block means (within 1.1)="), std::string::npos) << recorded;
    EXPECT_EQ(ot::RecordedDifferences(recorded, picture(1, false, true)), std::vector<std::string>{}) << "one level";
    EXPECT_FALSE(ot::RecordedDifferences(recorded, picture(0, true, true)).empty()) << "a digit drawn";
    EXPECT_FALSE(ot::RecordedDifferences(recorded, picture(0, false, false)).empty()) << "a bar gone";
    EXPECT_FALSE(ot::RecordedDifferences(recorded, picture(2, false, true)).empty()) << "two levels";
}
