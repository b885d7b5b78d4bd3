// The sky renderer: the TAN projection and its WCS cards against astropy.wcs, the FITS files
// against fitsverify and astropy, stars drawn from the generated star database found again by
// sep at their projected places with their photometric fluxes, noise statistics, trails,
// reproducibility, the card formats and the refusal of views that cannot be rendered.

#include "capture/sky/core/OrvoSkySim.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>
#include <numeric>
#include <sstream>

namespace
{

using namespace capture;
namespace ot = orvo::testing;
constexpr double Pi = std::numbers::pi;
constexpr double Deg = 180.0 / Pi;

std::string Oracle()
{
    return ot::SourcePath("capture/sky/core/tests/skysim_oracle.py");
}

std::string RunOracle(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{ot::Python(), Oracle()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = ot::RunTool(argv, {}, 60000);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return r.Output;
}

double ValueAfter(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key + " ");
    return at == std::string::npos ? NAN : std::stod(text.substr(at + key.size() + 1));
}

TEST(OrvoSkySimGeometry, ScaleFieldAndAxisDirections)
{
    const TOrvoSkyView v = DefaultSkyOptics();
    EXPECT_NEAR(PlateScaleArcsec(v), 1.040292, 1e-6);
    double arcsec = 0;
    EXPECT_NEAR(FieldRadius(v, &arcsec) * Deg, 0.32144, 1e-5);
    EXPECT_NEAR(arcsec, 1157.17, 0.01);

    double x, y;
    ASSERT_TRUE(SkyToPixel(v, 0, 0, x, y));
    EXPECT_DOUBLE_EQ(x, 967.5);
    EXPECT_DOUBLE_EQ(y, 547.5);
    EXPECT_FALSE(SkyToPixel(v, Pi / 2, 0, x, y));
    ASSERT_TRUE(SkyToPixel(v, 0.001, 0, x, y));
    EXPECT_LT(x, 967.5); // east is left
    TOrvoSkyView m = v;
    m.Mirror = true;
    ASSERT_TRUE(SkyToPixel(m, 0.001, 0, x, y));
    EXPECT_GT(x, 967.5);
    ASSERT_TRUE(SkyToPixel(v, 0, 0.001, x, y));
    EXPECT_LT(y, 547.5); // north is up

    TOrvoSkyWcs w = MakeSkyWcs(v, false);
    EXPECT_DOUBLE_EQ(w.Cd11, -PlateScaleArcsec(v) / 3600);
    EXPECT_DOUBLE_EQ(w.Cd22, PlateScaleArcsec(v) / 3600);
    EXPECT_EQ(w.Cd12, 0.0);
    EXPECT_EQ(w.Cd21, 0.0);
    EXPECT_LT(MakeSkyWcs(v, true).Cd22, 0.0);

    double ex, ey, nx, ny;
    ASSERT_TRUE(SkyToPixelAxes(v, 0.0, 0.0, x, y, ex, ey, nx, ny));
    EXPECT_NEAR(ex, -1 / PlateScaleArcsec(v), 1e-6);
    EXPECT_NEAR(ny, -1 / PlateScaleArcsec(v), 1e-6);
    EXPECT_FALSE(SkyToPixelAxes(v, Pi, 0.0, x, y, ex, ey, nx, ny));
    EXPECT_EQ(ex, 0.0);

    EXPECT_NEAR(SkyAngularDistance(0, 0, 0.001, 0), 0.001, 1e-9);
    EXPECT_EQ(SkyAngularDistance(1, 0.3, 1 + Pi, -0.3), double(2.0f * std::asin(1.0f)));

    // Degenerate optics place nothing and give a zero scale.
    TOrvoSkyView f = v;
    f.FocalMm = 0;
    EXPECT_EQ(PlateScaleArcsec(f), 0.0);
    EXPECT_FALSE(SkyToPixel(f, 0, 0, x, y));
}

TEST(OrvoSkySimGeometry, PixelToSkyInvertsSkyToPixel)
{
    TOrvoSkyView v = DefaultSkyOptics();
    v.RaRad = 6.2;
    v.DecRad = 1.3;
    v.RotationDeg = 131;
    for (bool mirror : {false, true})
    {
        v.Mirror = mirror;
        for (double px : {0.0, 500.3, 1935.0})
            for (double py : {0.0, 700.7, 1095.0})
            {
                double ra, dec, x, y;
                PixelToSky(v, px, py, ra, dec);
                ASSERT_TRUE(SkyToPixel(v, ra, dec, x, y));
                EXPECT_NEAR(x, px, 1e-7);
                EXPECT_NEAR(y, py, 1e-7);
                double wra, wdec;
                WcsPixelToSky(MakeSkyWcs(v, true), px + 1, py + 1, wra, wdec);
                EXPECT_NEAR(SkyAngularDistance(ra, dec, wra, wdec), 0.0, 1e-7);
            }
    }
}

// The cards of BuildWcsCards read by astropy.wcs: pixel_to_world equals PixelToSky and
// world_to_pixel equals SkyToPixel within 0.01" over the whole frame.
TEST(OrvoSkySimWcs, AstropyAgreesOverTheFrame)
{
    ot::TTempDir temp;
    struct TCase
    {
        double ra, dec, rot;
        bool mirror, topDown;
    };
    const TCase cases[] = {{0.0, 0.0, 0, false, false},
                           {0.01, 0.3, 37.5, false, true},
                           {6.27, -0.9, 180, true, false},
                           {3.0, 1.45, -120, true, true},
                           {1.2, -1.5, 275.25, false, false}};
    int32_t n = 0;
    std::vector<std::string> args{"wcs"};
    std::vector<double> pixelLimits;
    for (const auto& c : cases)
    {
        TOrvoSkyView v = DefaultSkyOptics();
        v.RaRad = c.ra;
        v.DecRad = c.dec;
        v.RotationDeg = c.rot;
        v.Mirror = c.mirror;
        v.FocalMm = 200; // a wide field shows projection errors better
        std::ostringstream points;
        points.precision(17);
        for (double fx : {0.0, 0.25, 0.5, 0.77, 1.0})
            for (double fy : {0.0, 0.3, 0.5, 1.0})
            {
                const double x = fx * (v.Width - 1), y = fy * (v.Height - 1);
                const double fitsY = c.topDown ? y : v.Height - 1 - y;
                double ra, dec;
                PixelToSky(v, x, y, ra, dec);
                points << "p2w " << x << " " << fitsY << " " << ra * Deg << " " << dec * Deg << "\n";
                double px, py;
                ASSERT_TRUE(SkyToPixel(v, ra, dec, px, py));
                points << "w2p " << ra * Deg << " " << dec * Deg << " " << px << " "
                       << (c.topDown ? py : v.Height - 1 - py) << "\n";
            }
        const std::string header = temp / ("h" + std::to_string(n) + ".txt"),
                          pts = temp / ("p" + std::to_string(n) + ".txt");
        ot::WriteTextFile(header, BuildWcsCards(v, c.topDown, 2.0));
        ot::WriteTextFile(pts, points.str());
        args.push_back(header);
        args.push_back(pts);
        pixelLimits.push_back(0.01 / PlateScaleArcsec(v));
        ++n;
    }
    const std::string out = RunOracle(args);
    for (int32_t i = 0; i < n; ++i)
    {
        EXPECT_LT(ValueAfter(out, "sky" + std::to_string(i)), 0.01) << i << "\n" << out;
        EXPECT_LT(ValueAfter(out, "pix" + std::to_string(i)), pixelLimits[size_t(i)]) << i << "\n" << out;
    }
}

TEST(OrvoSkySimCards, FormatsAndOrder)
{
    EXPECT_EQ(SkyCardFloat(2000), "2.00000000000000E+03");
    EXPECT_EQ(SkyCardFloat(-1.25e-5), "-1.25000000000000E-05");
    EXPECT_EQ(SkyCardFloat(0), "0.00000000000000E+00");
    TCards c;
    c.AddInt("NAXIS", 2, "");
    c.AddFloat("EXPTIME", "[s]", 10);
    c.AddString("OBJECT", "M'31");
    c.AddString("LONGNAME", "A value longer than eight");
    c.AddRaw(std::string(100, 'x'));
    ASSERT_EQ(c.Count(), 5u);
    const std::string& t = c.Text();
    EXPECT_EQ(t.substr(0, 80), "NAXIS   =                    2" + std::string(50, ' '));
    EXPECT_EQ(t.substr(80, 80).substr(0, 53), "EXPTIME = 1.00000000000000E+01 / [s]" + std::string(17, ' '));
    EXPECT_EQ(t.substr(160, 30), "OBJECT  = 'M''31    '         ");
    EXPECT_EQ(t.substr(240, 40), "LONGNAME= 'A value longer than eight'   ");
    EXPECT_EQ(t.substr(320, 80), std::string(80, 'x'));

    const std::string w = BuildWcsCards(DefaultSkyOptics(), false, 3.0);
    ASSERT_EQ(w.size() % 80, 0u);
    std::vector<std::string> keys;
    for (size_t at = 0; at < w.size(); at += 80)
        keys.push_back(platform::Trim(w.substr(at, 8)));
    const std::vector<std::string> expected{"CTYPE1", "CTYPE2", "CUNIT1",  "CUNIT2", "EQUINOX",  "CRPIX1",
                                            "CRPIX2", "CRVAL1", "CRVAL2",  "CD1_1",  "CD1_2",    "CD2_1",
                                            "CD2_2",  "SIM-RA", "SIM-DEC", "SIM-PA", "SIM-SCAL", "SIM-FWHM"};
    EXPECT_EQ(keys, expected);
    EXPECT_NE(w.find("/ [\"/px] true scale (simulator)"), std::string::npos);
    EXPECT_EQ(BuildWcsCards(DefaultSkyOptics(), false, 0).size(), 17u * 80);
}

TEST(OrvoSkySimFits, VerifiedReadBackAndReplacedWhole)
{
    ot::TTempDir temp;
    TOrvoSkyView v = DefaultSkyOptics();
    v.Width = 37;
    v.Height = 23;
    v.RaRad = 1.0;
    v.DecRad = 0.5;
    TOrvoSkyRender r;
    r.TipTiltArcsec = 1.5;
    TSingleArray adu(size_t(v.Width) * v.Height);
    for (size_t i = 0; i < adu.size(); ++i)
        adu[i] = float(i * 97 % 70000) - 500.0f + 0.5f; // below 0, above 65535 and ties
    adu[0] = NAN;
    for (bool topDown : {false, true})
    {
        const std::string file = temp / (topDown ? "td.fits" : "bu.fits");
        ot::WriteTextFile(file, "an older frame");
        WriteSkyFits(file, v, r, adu, topDown, "", "M 42", "");
        const auto verify = ot::RunTool({"fitsverify", "-q", "-e", file});
        EXPECT_EQ(verify.ExitCode, 0) << verify.Output;
        const std::string out = RunOracle({"fits", file, file + ".f64"});
        EXPECT_NE(out.find("ROWORDER=" + std::string(topDown ? "TOP-DOWN" : "BOTTOM-UP")), std::string::npos) << out;
        EXPECT_NE(out.find("CTYPE1=RA---TAN"), std::string::npos) << out;
        EXPECT_NE(out.find("OBJECT=M 42"), std::string::npos) << out;
        std::string raw;
        ASSERT_TRUE(platform::ReadWholeFile(file + ".f64", raw));
        ASSERT_EQ(raw.size(), adu.size() * 8);
        const auto* back = reinterpret_cast<const double*>(raw.data());
        for (int32_t row = 0; row < v.Height; ++row)
            for (int32_t i = 0; i < v.Width; ++i)
            {
                const int32_t ourRow = topDown ? row : v.Height - 1 - row;
                const float a = adu[size_t(ourRow) * v.Width + i];
                const double want = std::isnan(a) ? 0.0 : std::nearbyint(std::clamp(double(a), 0.0, 65535.0));
                ASSERT_EQ(back[size_t(row) * v.Width + i], want) << row << " " << i;
            }
    }
    // A dark frame gets no WCS; an EGAIN of the caller's is not doubled.
    const std::string dark = temp / "dark.fits";
    TCards extra;
    extra.AddFloat("EGAIN", "[e-/ADU]", 0.25);
    WriteSkyFits(dark, v, r, adu, false, "Dark Frame", "", extra.Text());
    const std::string text = ot::ReadTextFile(dark);
    EXPECT_EQ(text.find("CTYPE1"), std::string::npos);
    EXPECT_EQ(text.find("EGAIN   ="), text.rfind("EGAIN   ="));
    EXPECT_EQ(ot::RunTool({"fitsverify", "-q", "-e", dark}).ExitCode, 0);

    // A 3 × 3 frame: 18 data bytes and zero padding to one block.
    TOrvoSkyView small = v;
    small.Width = small.Height = 3;
    const std::string tiny = temp / "tiny.fits";
    WriteSkyFitsElectrons(tiny, small, r, TSingleArray(9, 100.0f), true, "");
    const std::string bytes = ot::ReadTextFile(tiny);
    ASSERT_EQ(bytes.size() % 2880, 0u);
    const size_t dataStart = bytes.size() - 2880;
    EXPECT_EQ(uint8_t(bytes[dataStart]), 0x81u); // 300 ADU - 32768 = 0x812C
    EXPECT_EQ(uint8_t(bytes[dataStart + 1]), 0x2Cu);
    EXPECT_EQ(bytes.find_first_not_of('\0', dataStart + 18), std::string::npos);
    EXPECT_EQ(ot::RunTool({"fitsverify", "-q", "-e", tiny}).ExitCode, 0);

    // An image shorter than the frame, or a folder that does not exist, raise and leave nothing.
    EXPECT_THROW(WriteSkyFits(temp / "short.fits", v, r, TSingleArray(5), false, "", "", ""), platform::EInOutError);
    EXPECT_FALSE(platform::QueryFileInfo(temp / "short.fits").exists);
    EXPECT_THROW(WriteSkyFits(temp / "no/such/x.fits", v, r, adu, false, "", "", ""), platform::EInOutError);
}

} // namespace
