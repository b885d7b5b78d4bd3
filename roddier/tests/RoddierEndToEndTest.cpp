// The numeric core end to end: generated pairs with a known wavefront written as FITS files, run
// through the command-line chain program, and the terms it prints compared with the truth after
// the geometric solve and after the DM fit; the verdict of a single pair.

#include "roddier/tests/RoddierGeneratedPair.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace
{

struct TCase
{
    const char* Name;
    std::string Terms;                  // the generator's terms
    std::vector<std::string> Generator; // its further arguments
    double Obstruction = 0;
    double StarDistanceM = 0;
    double W040Nm = 0; // the spherical the source at that distance adds (nm, Seidel)
    // Tolerance after the DM fit's default search; with the obstruction only the geometric one:
    // the seed's spherical on the annulus is 2.2 nm low, and the search, whose steps there are
    // 2.5 nm and more, leaves it as it is.
    double DmShare = 0.05, DmFloorNm = 2;
    // The terms after the DM fit are checked; false for a source at a finite distance: the fit's
    // model converges the beam at the instrument's focal length, while a source at 50 m focuses
    // 20 mm further and gives 2 % smaller discs at the same defocus, so the fit bends coma (by 8
    // to 10 nm) and astigmatism (by up to 7 nm) to make up for it.
    bool DmChecked = true;
};

void PrintTo(const TCase& c, std::ostream* os)
{
    *os << c.Name;
}

// The annular Zernike terms the chain should find on its pupil (numpy, chain_truth_oracle.py).
nlohmann::json OracleTerms(const TCase& c, double scale)
{
    const std::string source = std::getenv("ORVO_SOURCE_DIR");
    const orvo::testing::TToolResult run =
        orvo::testing::RunTool({std::getenv("ORVO_PYTHON"), source + "/roddier/tests/chain_truth_oracle.py", "--terms",
                                c.Terms, "--scale", std::to_string(scale), "--obstruction",
                                std::to_string(c.Obstruction), "--w040", std::to_string(c.W040Nm), "--order", "4"},
                               {}, 120000);
    if (run.ExitCode != 0)
        throw std::runtime_error("oracle failed: " + run.Output);
    return nlohmann::json::parse(run.Output);
}

// "name value" lines; repeated names (the verdict lines) joined by "\n".
std::map<std::string, std::string> ParseOutput(const std::string& text)
{
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        const size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        std::string& v = values[line.substr(0, space)];
        v += (v.empty() ? "" : "\n") + line.substr(space + 1);
    }
    return values;
}

double Number(const std::map<std::string, std::string>& values, const std::string& name)
{
    const auto it = values.find(name);
    return it == values.end() ? NAN : std::stod(it->second);
}

class RoddierEndToEnd : public ::testing::TestWithParam<TCase>
{
};

// The DM fit of the chain: its arguments of the chain program and the tolerance of its terms
// (share of the term, floor in nm).
struct TDmSearch
{
    const char* Name;
    std::vector<std::string> Arguments;
    double Share, FloorNm;
};

// One run of the chain program on the case's pair with the DM fit of `search`, and its checks.
void RunChainAndCheck(const TCase& c, const TDmSearch& search)
{
    std::vector<std::string> gen = {
        "--mode", "diffraction",  "--defocus-mm", "2.2",           "--size",
        "150",    "--turn-extra", "--level",      "2000",          "--background",
        "20",     "--terms",      c.Terms,        "--obstruction", std::to_string(c.Obstruction)};
    gen.insert(gen.end(), c.Generator.begin(), c.Generator.end());
    const roddier::testing::TGeneratedPair g = roddier::testing::GeneratePair(gen);
    const std::string dir = orvo::testing::GeneratedDir("roddier/tests/roddier_pair_gen.py", gen);
    const double discPx = 2 * g.Truth["radius_px"].get<double>();
    std::vector<std::string> arguments = {RODDIER_ENDTOEND,
                                          dir + "/intra.fits",
                                          dir + "/extra.fits",
                                          "--aperture-mm",
                                          "200",
                                          "--focal-mm",
                                          "1000",
                                          "--pixel-um",
                                          "3.76",
                                          "--wavelength-nm",
                                          "550",
                                          "--defocus-mm",
                                          "2.2",
                                          "--obstruction",
                                          std::to_string(c.Obstruction),
                                          "--star-distance-m",
                                          std::to_string(c.StarDistanceM),
                                          "--disc-px",
                                          std::to_string(discPx)};
    arguments.insert(arguments.end(), search.Arguments.begin(), search.Arguments.end());
    const orvo::testing::TToolResult run = orvo::testing::RunTool(arguments, {}, 300000);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const auto values = ParseOutput(run.Output);
    ASSERT_EQ(Number(values, "geometric.failed"), 0) << run.Output;
    ASSERT_EQ(Number(values, "dm.failed"), 0) << run.Output;
    if (c.StarDistanceM > 0)
    {
        EXPECT_NEAR(Number(values, "geometric.artificial_star_nm"), c.W040Nm, 1e-3 * c.W040Nm);
    }

    // The share of each tolerance is taken of the term as the pair records it: the artificial-star
    // correction is exact arithmetic on the solved map (its W040 is checked above).
    const double scale = Number(values, "geometric.pupil_radius_px") / (discPx / 2);
    const nlohmann::json oracle = OracleTerms(c, scale), &truth = oracle["corrected"], &recorded = oracle["recorded"];
    for (const char* term : {"2,2", "3,1", "4,0"})
    {
        std::string key = term;
        key = "z" + key.replace(1, 1, "_");
        const double t = truth[term].get<double>(), size = std::fabs(recorded[term].get<double>());
        std::printf("%s, %s, Z(%s): truth %.2f, geometric %.2f, DM %.2f nm\n", c.Name, search.Name, term, t,
                    Number(values, "geometric." + key), Number(values, "dm." + key));
        EXPECT_NEAR(Number(values, "geometric." + key), t, std::max(0.10 * size, 3.0)) << term << run.Output;
        if (c.DmChecked)
        {
            EXPECT_NEAR(Number(values, "dm." + key), t, std::max(search.Share * size, search.FloorNm))
                << term << run.Output;
        }
    }
    EXPECT_EQ(values.at("verdict.grade"), "NORMAL");
    EXPECT_EQ(values.at("verdict.line"), "single pair: no uncertainty and no repeatability check - measure >= 5 "
                                         "pairs and combine them in MultiFrame");
    EXPECT_NE(run.Output.find("Maps and metrics"), std::string::npos);
}

// Through the whole chain with the disc diameter of the instrument entered: astigmatism, coma and
// spherical within 10 % or 3 nm of the truth after the geometric solve and after the DM fit, the
// report and the verdict of a single pair. The DM fit runs twice: with its default search (radial
// order 8, fixed step, 3 passes) and with the adaptive search run until it stops (radial order 4,
// the fit's own).
TEST_P(RoddierEndToEnd, FindsTheTruthAfterTheSolveAndTheDmFit)
{
    const TCase& c = GetParam();
    const TDmSearch searches[] = {
        {"default search", {"--dm", "--dm-grid", "512", "--dm-passes", "3"}, c.DmShare, c.DmFloorNm},
        {"adaptive search", {"--order", "4", "--dm-adaptive", "--dm-grid", "512", "--dm-passes", "30"}, 0.10, 3}};
    for (const TDmSearch& search : searches)
    {
        SCOPED_TRACE(search.Name);
        RunChainAndCheck(c, search);
    }
}

// 40 nm astigmatism, 25 nm coma and 30 nm spherical in every case; the source at 50 m adds a
// W040 of D^4 / (128 f^2 L) = 250 nm, as its Zernike term 250 / (6 sqrt 5) nm.
const std::string kTerms = "2,2,40;3,1,25;4,0,30";
const double kW040 = 250, kSourceSpherical = 30 + kW040 / (6 * std::sqrt(5.0));

INSTANTIATE_TEST_SUITE_P(
    Cases, RoddierEndToEnd,
    ::testing::Values(
        TCase{"Clean", kTerms, {}},
        TCase{"NoiseAndSeeing", kTerms, {"--poisson", "--gauss-noise", "2", "--seeing-px", "1", "--seed", "7"}},
        TCase{"ObstructedWithExtraShifted", kTerms, {"--shift-x", "4", "--shift-y", "-3"}, 0.3, 0, 0, 0.10, 3},
        TCase{"SourceAtFiniteDistance",
              "2,2,40;3,1,25;4,0," + std::to_string(kSourceSpherical),
              {"--source-distance-mm", "50000"},
              0,
              50,
              kW040,
              0.05,
              2,
              false}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
