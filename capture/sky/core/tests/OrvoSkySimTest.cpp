// The sky renderer: the TAN projection and its WCS cards against astropy.wcs, the FITS files
// against fitsverify and astropy, stars drawn from the generated star database found again by
// sep at their projected places with their photometric fluxes, noise statistics, trails,
// reproducibility, the card formats and the refusal of views that cannot be rendered.

#include "capture/sky/core/OrvoSkySim.h"

#include "capture/sky/core/OrvoStarDb.h"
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
// Multiplying by Deg turns radians into degrees and dividing by it turns degrees into radians, as
// in 87.0 / Deg.
constexpr double Deg = 180.0 / Pi;

std::string Oracle()
{
    return ot::SourcePath("capture/sky/core/tests/skysim_oracle.py");
}

// Runs the Python oracle with its mode as the first argument ("wcs", "fits" or "sep") and returns
// what it printed. The exit code check is not fatal, so a caller goes on with whatever output
// there was and reports its own failures too.
std::string RunOracle(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{ot::Python(), Oracle()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = ot::RunTool(argv, {}, 60000);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return r.Output;
}

// Reads the number that follows the key and one space. The space is part of the search, so "sky1"
// does not match "sky10". A missing key gives NAN, and as every comparison with NAN is false, an
// EXPECT_LT on the result then fails instead of passing unnoticed.
double ValueAfter(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key + " ");
    return at == std::string::npos ? NAN : std::stod(text.substr(at + key.size() + 1));
}

TEST(OrvoSkySimGeometry, ScaleFieldAndAxisDirections)
{
    const TOrvoSkyView v = DefaultSkyOptics();
    // In arcseconds per pixel. The tests below turn angles into pixels by dividing by this value.
    EXPECT_NEAR(PlateScaleArcsec(v), 1.040292, 1e-6);
    double arcsec = 0;
    // The radius comes back in radians and, through the pointer, in arcseconds. It is half the
    // diagonal of the 1936 x 1096 frame: about 1112.35 px times 1.040292 is 1157.17 arcseconds, or
    // 0.32144 degrees.
    EXPECT_NEAR(FieldRadius(v, &arcsec) * Deg, 0.32144, 1e-5);
    EXPECT_NEAR(arcsec, 1157.17, 0.01);

    double x, y;
    ASSERT_TRUE(SkyToPixel(v, 0, 0, x, y));
    // Pixel centres lie on whole numbers counted from 0, so the middle of 1936 columns is (1936 -
    // 1) / 2 = 967.5, between two pixels.
    EXPECT_DOUBLE_EQ(x, 967.5);
    EXPECT_DOUBLE_EQ(y, 547.5);
    // A point 90 degrees from the centre of a tangent projection lies at infinity, so it has to be
    // refused rather than given a huge coordinate.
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
    // The CD terms are degrees per pixel, hence the division by 3600. Cd11 is negative because RA
    // grows to the left while the column number grows to the right.
    EXPECT_DOUBLE_EQ(w.Cd11, -PlateScaleArcsec(v) / 3600);
    EXPECT_DOUBLE_EQ(w.Cd22, PlateScaleArcsec(v) / 3600);
    EXPECT_EQ(w.Cd12, 0.0);
    EXPECT_EQ(w.Cd21, 0.0);
    // In a top-down file the row number grows southwards, so the declination term changes its sign
    // against the bottom-up case above.
    EXPECT_LT(MakeSkyWcs(v, true).Cd22, 0.0);

    double ex, ey, nx, ny;
    ASSERT_TRUE(SkyToPixelAxes(v, 0.0, 0.0, x, y, ex, ey, nx, ny));
    // The axis vectors are pixels per arcsecond: one arcsecond east moves a star 1 / 1.040292 =
    // 0.961 px to the left, and one arcsecond north moves it as far up, which is towards smaller
    // y.
    EXPECT_NEAR(ex, -1 / PlateScaleArcsec(v), 1e-6);
    EXPECT_NEAR(ny, -1 / PlateScaleArcsec(v), 1e-6);
    // The point opposite the view centre cannot be projected. The call returns false and ex no
    // longer holds its earlier value but zero.
    EXPECT_FALSE(SkyToPixelAxes(v, Pi, 0.0, x, y, ex, ey, nx, ny));
    EXPECT_EQ(ex, 0.0);

    EXPECT_NEAR(SkyAngularDistance(0, 0, 0.001, 0), 0.001, 1e-9);
    // The two points are exactly opposite each other. The expected value is pi rounded to single
    // precision, about 3.1415927, and the comparison is exact, so a result of pi in double
    // precision would fail here.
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
    // A centre at 74.5 degrees declination and a rotation of 131 degrees mix both axes, so a
    // swapped term or a wrong sign in either direction cannot cancel out as it could at the
    // origin.
    v.RaRad = 6.2;
    v.DecRad = 1.3;
    v.RotationDeg = 131;
    for (bool mirror : {false, true})
    {
        v.Mirror = mirror;
        // 0 and 1935, with 0 and 1095 below, are the corner pixels, where the projection departs
        // most from a flat one. The fractional positions lie between pixel centres.
        for (double px : {0.0, 500.3, 1935.0})
            for (double py : {0.0, 700.7, 1095.0})
            {
                double ra, dec, x, y;
                PixelToSky(v, px, py, ra, dec);
                ASSERT_TRUE(SkyToPixel(v, ra, dec, x, y));
                EXPECT_NEAR(x, px, 1e-7);
                EXPECT_NEAR(y, py, 1e-7);
                double wra, wdec;
                // FITS counts pixels from 1, hence the + 1 on both axes. The cards are made for
                // top-down rows, so y needs no flip. The tolerance of 1e-7 rad is about 0.02
                // arcseconds.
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
    // RA 0 puts the frame across the seam between 0 and 2 pi, and declinations of 1.45 and -1.5
    // rad, about 83 and -86 degrees, make RA change quickly from pixel to pixel. Both row orders
    // and both mirror states occur with different rotations.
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
        // 17 significant digits bring a double back unchanged from text, so the files add no error
        // of their own to the comparison.
        points.precision(17);
        for (double fx : {0.0, 0.25, 0.5, 0.77, 1.0})
            for (double fy : {0.0, 0.3, 0.5, 1.0})
            {
                const double x = fx * (v.Width - 1), y = fy * (v.Height - 1);
                // A bottom-up file stores the last image row first, so its row number is counted
                // from the other end: y = 0 becomes 1095 in a frame 1096 rows high.
                const double fitsY = c.topDown ? y : v.Height - 1 - y;
                double ra, dec;
                PixelToSky(v, x, y, ra, dec);
                points << "p2w " << x << " " << fitsY << " " << ra * Deg << " " << dec * Deg << "\n";
                double px, py;
                // The same point also goes out in the other direction. Its expected pixel is the
                // result of SkyToPixel, not x and y, so each function is compared with astropy by
                // itself.
                ASSERT_TRUE(SkyToPixel(v, ra, dec, px, py));
                points << "w2p " << ra * Deg << " " << dec * Deg << " " << px << " "
                       << (c.topDown ? py : v.Height - 1 - py) << "\n";
            }
        const std::string header = temp / ("h" + std::to_string(n) + ".txt"),
                          pts = temp / ("p" + std::to_string(n) + ".txt");
        ot::WriteTextFile(header, BuildWcsCards(v, c.topDown, 2.0));
        ot::WriteTextFile(pts, points.str());
        // The oracle takes pairs of files, header first and points second. It numbers its results
        // in the same order, which is how sky0 and pix0 below belong to case 0.
        args.push_back(header);
        args.push_back(pts);
        // The limit of 0.01 arcseconds expressed in pixels at the scale of this view.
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
    // Floats have 14 decimals and an exponent with its sign and two digits, and zero is written in
    // the same form.
    EXPECT_EQ(SkyCardFloat(2000), "2.00000000000000E+03");
    EXPECT_EQ(SkyCardFloat(-1.25e-5), "-1.25000000000000E-05");
    EXPECT_EQ(SkyCardFloat(0), "0.00000000000000E+00");
    TCards c;
    c.AddInt("NAXIS", 2, "");
    c.AddFloat("EXPTIME", "[s]", 10);
    // A short string is padded to eight characters before its quote is doubled: M'31 gets four
    // spaces and then takes nine characters between the quotes.
    c.AddString("OBJECT", "M'31");
    c.AddString("LONGNAME", "A value longer than eight");
    // Raw text of 100 characters is cut to one card of 80, which keeps the block a multiple of the
    // card length.
    c.AddRaw(std::string(100, 'x'));
    ASSERT_EQ(c.Count(), 5u);
    const std::string& t = c.Text();
    // Numbers are right-aligned to end in column 30: nine characters of key and equals sign, 20
    // spaces and the digit. An empty comment leaves out the slash as well.
    EXPECT_EQ(t.substr(0, 80), "NAXIS   =                    2" + std::string(50, ' '));
    EXPECT_EQ(t.substr(80, 80).substr(0, 53), "EXPTIME = 1.00000000000000E+01 / [s]" + std::string(17, ' '));
    EXPECT_EQ(t.substr(160, 30), "OBJECT  = 'M''31    '         ");
    EXPECT_EQ(t.substr(240, 40), "LONGNAME= 'A value longer than eight'   ");
    EXPECT_EQ(t.substr(320, 80), std::string(80, 'x'));

    const std::string w = BuildWcsCards(DefaultSkyOptics(), false, 3.0);
    // Cards follow each other without line breaks, so card n starts at byte 80 n and the loop
    // below can read the keywords from fixed places.
    ASSERT_EQ(w.size() % 80, 0u);
    std::vector<std::string> keys;
    for (size_t at = 0; at < w.size(); at += 80)
        keys.push_back(platform::Trim(w.substr(at, 8)));
    const std::vector<std::string> expected{"CTYPE1", "CTYPE2", "CUNIT1",  "CUNIT2", "EQUINOX",  "CRPIX1",
                                            "CRPIX2", "CRVAL1", "CRVAL2",  "CD1_1",  "CD1_2",    "CD2_1",
                                            "CD2_2",  "SIM-RA", "SIM-DEC", "SIM-PA", "SIM-SCAL", "SIM-FWHM"};
    EXPECT_EQ(keys, expected);
    EXPECT_NE(w.find("/ [\"/px] true scale (simulator)"), std::string::npos);
    // A zero as the last argument leaves out one card, 17 instead of the 18 listed above.
    EXPECT_EQ(BuildWcsCards(DefaultSkyOptics(), false, 0).size(), 17u * 80);
}

TEST(OrvoSkySimFits, VerifiedReadBackAndReplacedWhole)
{
    ot::TTempDir temp;
    TOrvoSkyView v = DefaultSkyOptics();
    // Different odd sizes make swapped axes and a wrong row order visible, and 37 x 23 pixels of
    // two bytes do not fill a block, so padding is needed.
    v.Width = 37;
    v.Height = 23;
    v.RaRad = 1.0;
    v.DecRad = 0.5;
    TOrvoSkyRender r;
    r.TipTiltArcsec = 1.5;
    TSingleArray adu(size_t(v.Width) * v.Height);
    // The values run from -499.5 to about 69437 and all end in one half, so rounding is tested at
    // every pixel inside the range. Pixel 6 is 582 - 500 + 0.5 = 82.5 and is stored as 82, pixel 7
    // is 179.5 and is stored as 180: ties go to the even number.
    for (size_t i = 0; i < adu.size(); ++i)
        adu[i] = float(i * 97 % 70000) - 500.0f + 0.5f; // below 0, above 65535 and ties
    adu[0] = NAN;
    for (bool topDown : {false, true})
    {
        const std::string file = temp / (topDown ? "td.fits" : "bu.fits");
        // The target already exists, so the writer has to replace it, and no byte of the old text
        // may remain.
        ot::WriteTextFile(file, "an older frame");
        WriteSkyFits(file, v, r, adu, topDown, "", "M 42", "");
        // The whole file, data and padding included, as the writer has always made it.
        EXPECT_EQ(ot::FileDigest(file), topDown ? "9595649808df7bc7" : "689a30384c41ca61");
        const auto verify = ot::RunTool({"fitsverify", "-q", "-e", file});
        EXPECT_EQ(verify.ExitCode, 0) << verify.Output;
        const std::string out = RunOracle({"fits", file, file + ".f64"});
        EXPECT_NE(out.find("ROWORDER=" + std::string(topDown ? "TOP-DOWN" : "BOTTOM-UP")), std::string::npos) << out;
        EXPECT_NE(out.find("CTYPE1=RA---TAN"), std::string::npos) << out;
        EXPECT_NE(out.find("OBJECT=M 42"), std::string::npos) << out;
        std::string raw;
        ASSERT_TRUE(platform::ReadWholeFile(file + ".f64", raw));
        // The oracle wrote the pixels back as doubles of eight bytes. This check has to be fatal,
        // since the loop below reads the buffer without testing its bounds.
        ASSERT_EQ(raw.size(), adu.size() * 8);
        const auto* back = reinterpret_cast<const double*>(raw.data());
        for (int32_t row = 0; row < v.Height; ++row)
            for (int32_t i = 0; i < v.Width; ++i)
            {
                // The oracle's rows are in file order. In the bottom-up file, row 0 is row 22 of
                // the 23 rows of adu.
                const int32_t ourRow = topDown ? row : v.Height - 1 - row;
                const float a = adu[size_t(ourRow) * v.Width + i];
                // NAN is tested first because clamp would let it through; such a pixel is expected
                // as 0. Clamping before rounding turns -499.5 into 0 and 69437.5 into 65535.
                const double want = std::isnan(a) ? 0.0 : std::nearbyint(std::clamp(double(a), 0.0, 65535.0));
                ASSERT_EQ(back[size_t(row) * v.Width + i], want) << row << " " << i;
            }
    }
    // A dark frame gets no WCS; an EGAIN of the caller's is not doubled.
    const std::string dark = temp / "dark.fits";
    TCards extra;
    extra.AddFloat("EGAIN", "[e-/ADU]", 0.25);
    WriteSkyFits(dark, v, r, adu, false, "Dark Frame", "", extra.Text());
    EXPECT_EQ(ot::FileDigest(dark), "3be2ab5a149e5072");
    const std::string text = ot::ReadTextFile(dark);
    EXPECT_EQ(text.find("CTYPE1"), std::string::npos);
    // Searching from the front and from the back has to end at the same place; a second EGAIN card
    // would make the two positions differ.
    EXPECT_EQ(text.find("EGAIN   ="), text.rfind("EGAIN   ="));
    EXPECT_EQ(ot::RunTool({"fitsverify", "-q", "-e", dark}).ExitCode, 0);

    // A 3 × 3 frame: 18 data bytes and zero padding to one block.
    TOrvoSkyView small = v;
    small.Width = small.Height = 3;
    const std::string tiny = temp / "tiny.fits";
    WriteSkyFitsElectrons(tiny, small, r, TSingleArray(9, 100.0f), true, "");
    const std::string bytes = ot::ReadTextFile(tiny);
    ASSERT_EQ(bytes.size() % 2880, 0u);
    // FITS files are built from blocks of 2880 bytes. The 18 data bytes need one block, so the
    // data start exactly one block before the end.
    const size_t dataStart = bytes.size() - 2880;
    // FITS has signed 16-bit integers, high byte first, so unsigned values are stored less 32768.
    // 300 becomes -32468, which is 65536 - 32468 = 33068 or 0x812C in two's complement.
    EXPECT_EQ(uint8_t(bytes[dataStart]), 0x81u); // 300 ADU - 32768 = 0x812C
    EXPECT_EQ(uint8_t(bytes[dataStart + 1]), 0x2Cu);
    EXPECT_EQ(bytes.find_first_not_of('\0', dataStart + 18), std::string::npos);
    EXPECT_EQ(ot::RunTool({"fitsverify", "-q", "-e", tiny}).ExitCode, 0);

    // An image shorter than the frame, or a folder that does not exist, raise and leave nothing.
    EXPECT_THROW(WriteSkyFits(temp / "short.fits", v, r, TSingleArray(5), false, "", "", ""), platform::EInOutError);
    EXPECT_FALSE(platform::QueryFileInfo(temp / "short.fits").exists);
    EXPECT_THROW(WriteSkyFits(temp / "no/such/x.fits", v, r, adu, false, "", "", ""), platform::EInOutError);
}

const std::string& StarDbFixture()
{
    // The static makes the generator run at the first call; later calls in the same process share
    // the folder.
    static const std::string dir = ot::GeneratedDir("capture/sky/core/tests/stardb_fixture.py");
    return dir;
}

// A wide view near the crowded pole of the fixture database, with photometry and no noise.
TOrvoSkyView PoleView()
{
    TOrvoSkyView v = DefaultSkyOptics();
    v.RaRad = 2.0;
    v.DecRad = 87.0 / Deg;
    v.RotationDeg = 20;
    // The short focal length widens the field, so that the frame of 800 x 600 pixels holds enough
    // separate stars for the test.
    v.FocalMm = 100;
    v.Width = 800;
    v.Height = 600;
    return v;
}

// One line of the oracle's star list. The position is in pixels, directly comparable with
// SkyToPixel, and the flux is in the unit of the image, electrons.
struct TFound
{
    double x, y, flux;
};

// Subtracts the known background, hands the image to sep as bare 32-bit floats and reads the stars
// back. The file has no header, so width and height travel as arguments and must match the image.
// The file names are fixed, so each call overwrites the frame and the list of the one before.
std::vector<TFound> FindWithSep(const ot::TTempDir& temp, const TSingleArray& image, double background,
                                const TOrvoSkyView& v, double sigma)
{
    std::string raw(image.size() * sizeof(float), '\0');
    auto* f = reinterpret_cast<float*>(raw.data());
    for (size_t i = 0; i < image.size(); ++i)
        f[i] = float(image[i] - background);
    const std::string in = temp / "frame.f32", out = temp / "found.txt";
    platform::WriteWholeFile(in, raw);
    RunOracle({"sep", in, std::to_string(v.Width), std::to_string(v.Height), std::to_string(sigma), out});
    std::vector<TFound> found;
    std::istringstream lines(ot::ReadTextFile(out));
    TFound s;
    while (lines >> s.x >> s.y >> s.flux)
        found.push_back(s);
    return found;
}

// A Gaussian sampled on 15 x 15 cells of half a pixel, with its peak in the middle cell (7, 7).
// The 8 in the exponent is twice the square of sigma, so sigma is 2 cells or 1 px, and the grid
// ends at 3.5 sigma.
TOrvoSkyKernel GaussKernel()
{
    TOrvoSkyKernel k;
    k.Size = 15;
    k.Step = 0.5;
    k.Cells.resize(225);
    double sum = 0;
    for (int32_t j = 0; j < 15; ++j)
        for (int32_t i = 0; i < 15; ++i)
            sum += k.Cells[size_t(j) * 15 + i] = std::exp(-((i - 7) * (i - 7) + (j - 7) * (j - 7)) / 8.0);
    // The cells have to add up to 1, or the flux found for a star would be off by the same factor.
    for (double& c : k.Cells)
        c /= sum;
    return k;
}

// Stars of the database rendered in every PSF mode are found again by sep where the projection
// puts them, with the flux of the photometric model.
TEST(OrvoSkySimRender, SepFindsTheStarsAtTheirPlaces)
{
    ot::TTempDir temp;
    const TOrvoSkyView v = PoleView();
    TOrvoStarDb db(StarDbFixture());
    TOrvoDbStars stars;
    // The cone is a tenth wider than the field, so that stars just outside the frame are known as
    // neighbours too. The magnitude limit is the one given to the renderer below.
    ASSERT_GT(db.ConeSearch(stars, v.RaRad, v.DecRad, FieldRadius(v) * 1.1, 14.0f), 10);

    TOrvoSkyRender r;
    // Seed 0 turns the noise off, so the limits on place and flux measure the drawing itself.
    r.Seed = 0;
    r.SeeingArcsec = 15;
    r.UsePhotometry = true;
    r.MagLimit = 14;
    // 2.3548 is the ratio of the full width at half maximum to the sigma of a Gaussian. 15
    // arcseconds of seeing give a sigma of 6.37 arcseconds, which the plate scale turns into
    // pixels.
    const double sigma = r.SeeingArcsec / 2.3548 / PlateScaleArcsec(v);
    const double background = SkyElectronRate(r.Phot, r.Cond, PlateScaleArcsec(v)) * r.ExposureS;

    // The stars that sep can measure alone: inside the frame and with no neighbour close by.
    struct TExpected
    {
        double x, y, flux;
    };
    std::vector<TExpected> expected;
    std::vector<TExpected> all;
    for (const auto& s : stars)
    {
        double x, y;
        // This is the photometric model evaluated apart from the drawing: electrons per second for
        // the star's magnitude and colour, times the exposure.
        if (SkyToPixel(v, s.RaRad, s.DecRad, x, y))
            all.push_back({x, y, StarElectronRate(r.Phot, r.Cond, s.Mag, s.Colour) * r.ExposureS});
    }
    for (const auto& e : all)
    {
        // The margin is 12 px on each side: the last column is Width - 1, hence Width - 13. A star
        // nearer to the edge could lose some of its light outside the frame.
        bool alone = e.x > 12 && e.y > 12 && e.x < v.Width - 13 && e.y < v.Height - 13;
        // Neighbours come from the full list, crowded and outside stars included. The star itself
        // is recognised by its address, which works because both loops refer to elements of the
        // same vector.
        for (const auto& o : all)
            if (&o != &e && std::hypot(o.x - e.x, o.y - e.y) < 25)
                alone = false;
        if (alone)
            expected.push_back(e);
    }
    // Without this the loops below could pass having compared nothing.
    ASSERT_GE(expected.size(), 5u);

    for (TOrvoSkyPsfMode mode : {TOrvoSkyPsfMode::opGauss, TOrvoSkyPsfMode::opMoffat, TOrvoSkyPsfMode::opKernel})
    {
        r.PsfMode = mode;
        r.Kernel = mode == TOrvoSkyPsfMode::opKernel ? GaussKernel() : TOrvoSkyKernel{};
        TSingleArray image;
        const int32_t drawn = RenderSky(v, r, stars, image);
        // The renderer also counts crowded stars and those near the edge, so the number drawn may
        // exceed the number measured.
        EXPECT_GE(size_t(drawn), expected.size());
        const auto found = FindWithSep(temp, image, background, v, sigma);
        for (const auto& e : expected)
        {
            const TFound* best = nullptr;
            for (const auto& f : found)
                if (!best || std::hypot(f.x - e.x, f.y - e.y) < std::hypot(best->x - e.x, best->y - e.y))
                    best = &f;
            // An empty list from sep leaves best at null, so the test has to stop here, before it
            // is dereferenced.
            ASSERT_NE(best, nullptr);
            EXPECT_LT(std::hypot(best->x - e.x, best->y - e.y), 0.05) << int(mode) << " at " << e.x << " " << e.y;
            EXPECT_NEAR(best->flux / e.flux, 1.0, 0.01) << int(mode) << " at " << e.x << " " << e.y;
        }
    }
}

TEST(OrvoSkySimRender, NoiseStatisticsAndSeeds)
{
    TOrvoSkyView v = DefaultSkyOptics();
    v.Width = 200;
    v.Height = 200;
    TOrvoSkyRender r;
    r.SkyRate = 100;
    r.Seed = 5;
    TSingleArray a, b, c;
    RenderSky(v, r, {}, a);
    // The second call gets the same seed and has to repeat every pixel, so no state may be carried
    // from one render to the next.
    RenderSky(v, r, {}, b);
    EXPECT_EQ(a, b);
    r.Seed = 6;
    RenderSky(v, r, {}, c);
    EXPECT_NE(a, c);
    double mean = std::accumulate(a.begin(), a.end(), 0.0) / double(a.size()), var = 0;
    for (float x : a)
        var += (x - mean) * (x - mean);
    var /= double(a.size() - 1);
    // 100 electrons per second over an exposure of 10 s give 1000. With 40000 pixels the mean
    // scatters by about sqrt(1006.25 / 40000) = 0.16, so 0.5 is some three standard deviations.
    EXPECT_NEAR(mean, 1000.0, 0.5);
    // The variance is the sum of the Poisson noise, 1000, and the square of the 2.5 electrons of
    // read noise, 6.25. Its relative scatter over 40000 pixels is about 0.7 %, well inside the 3 %
    // allowed.
    EXPECT_NEAR(var / (1000.0 + 2.5 * 2.5), 1.0, 0.03);
    r.Seed = 0;
    RenderSky(v, r, {}, a);
    // Without noise the sky is exactly the expected value in every pixel.
    EXPECT_EQ(a, TSingleArray(a.size(), 1000.0f));

    // The uniform deviates lie in (0, 1]; the hash is the published mixer.
    uint32_t state = 0xFFFFFFFFu;
    for (int i = 0; i < 1000; ++i)
    {
        const double u = SkyUniformRandom(state);
        ASSERT_GT(u, 0.0);
        ASSERT_LE(u, 1.0);
    }
    EXPECT_EQ(SkyHash(0, 0), 0u);
    EXPECT_EQ(SkyHash(1, 0), SkyHash(0, 1));
    double dx1, dy1, dx2, dy2;
    r.Seed = 9;
    r.TipTiltArcsec = 2;
    // The shift follows from the view and the settings alone, so a repeated call returns the same
    // one.
    TipTiltShift(v, r, dx1, dy1);
    TipTiltShift(v, r, dx2, dy2);
    EXPECT_EQ(dx1, dx2);
    EXPECT_EQ(dy1, dy2);
    EXPECT_NE(dx1, 0.0);
    // Seed 0 also stops the tip-tilt, although TipTiltArcsec is still 2.
    r.Seed = 0;
    TipTiltShift(v, r, dx1, dy1);
    EXPECT_EQ(dx1, 0.0);
    EXPECT_EQ(dy1, 0.0);
}

TEST(OrvoSkySimRender, TrailsCrossTheFrame)
{
    const int32_t w = 120, h = 80;
    TSingleArray image(size_t(w) * h, 0.0f);
    // The two points are (10, 40) and (20, 40), but they give just the direction: columns 0 and
    // 119 below lie outside them and still have to carry the full trail.
    DrawTrail(image, w, h, {10, 40, 20, 40, 3.0, 200});
    for (int32_t i : {0, 15, 119})
    {
        double column = 0;
        // The trail is horizontal, so a column cuts it at a right angle and its sum is the light
        // per pixel of length, here 200.
        for (int32_t j = 0; j < h; ++j)
            column += image[size_t(j) * w + i];
        EXPECT_NEAR(column, 200.0, 0.2) << i;
    }
    EXPECT_EQ(image[0], 0.0f);
    const TSingleArray before = image;
    // Two equal points define no direction, and a NAN coordinate no line; in both cases the image
    // has to stay as it was.
    DrawTrail(image, w, h, {5, 5, 5, 5, 3.0, 200});
    DrawTrail(image, w, h, {0, 0, NAN, 1, 3.0, 200});
    EXPECT_EQ(image, before);
    TSingleArray tiny(3);
    DrawTrail(tiny, w, h, {0, 0, 10, 10, 3.0, 200}); // an image shorter than its size is left alone
    EXPECT_EQ(tiny, TSingleArray(3));
}

TEST(OrvoSkySimRender, BadViewsStarsAndKernels)
{
    TOrvoSkyRender r;
    r.Seed = 0;
    // The old contents show that a refused view empties the image instead of leaving the previous
    // frame in it.
    TSingleArray image{1, 2, 3};
    TOrvoSkyView v = DefaultSkyOptics();
    v.Width = 0;
    EXPECT_EQ(RenderSky(v, r, {{0, 0, 5, 0}}, image), 0);
    EXPECT_TRUE(image.empty());
    // 100000 x 100000 is 10 billion pixels, more than a 32-bit count can hold. This raises, unlike
    // the zero width above.
    v.Width = 100000;
    v.Height = 100000;
    EXPECT_THROW(RenderSky(v, r, {}, image), platform::EConvertError);

    v = DefaultSkyOptics();
    v.Width = 64;
    v.Height = 48;
    v.FocalMm = 0;
    EXPECT_EQ(RenderSky(v, r, {{0, 0, 5, 0}}, image), 0);
    // Without a focal length no star can be placed, but the frame still gets its full size and the
    // plain sky of 200 electrons.
    EXPECT_EQ(image, TSingleArray(size_t(64) * 48, 200.0f));

    v.FocalMm = 575;
    const float nan = std::nanf("");
    // The fields are RA, declination, magnitude and colour. A NAN in one of the first three drops
    // the star, and the one of magnitude 17 is too faint to be drawn.
    const TOrvoDbStars odd{{NAN, 0, 5, 0}, {0, NAN, 5, 0}, {0, 0, nan, 0}, {0, 0, 17, 0}, {0, 0, 5, nan}};
    EXPECT_EQ(RenderSky(v, r, odd, image), 1); // only the last: a missing colour is allowed
    for (float x : image)
        ASSERT_TRUE(std::isfinite(x));

    // A kernel of size 0 draws Gaussians reaching Step + 1; a huge step or too few cells stay finite.
    r.PsfMode = TOrvoSkyPsfMode::opKernel;
    for (TOrvoSkyKernel k : {TOrvoSkyKernel{0, 2.0, {}}, TOrvoSkyKernel{5, 1e12, std::vector<double>(25, 0.04)},
                             TOrvoSkyKernel{5, 0.0, std::vector<double>(25, 0.04)}, TOrvoSkyKernel{5, 1.0, {1.0}}})
    {
        r.Kernel = k;
        // The star is drawn and counted with each of these kernels, and none of them may divide by
        // zero or read past its cells.
        EXPECT_EQ(RenderSky(v, r, {{0, 0, 5, 0}}, image), 1);
        for (float x : image)
            ASSERT_TRUE(std::isfinite(x));
    }
    r.Kernel = {0, 2.0, {}};
    // The star lies at the view centre, (31.5, 23.5) in a frame of 64 x 48, and Step = 2 gives the
    // kernel a reach of 3 px.
    RenderSky(v, r, {{0, 0, 5, 0}}, image);
    EXPECT_GT(image[size_t(23) * 64 + 31], 200.0f); // 3 px from the star: inside Step + 1
    EXPECT_EQ(image[size_t(23) * 64 + 27], 200.0f); // 4.5 px away: outside

    // Sub-positions: a star whose first position is outside but a later one inside is drawn
    // (half its light) but not counted.
    r.PsfMode = TOrvoSkyPsfMode::opGauss;
    TOrvoSkyView outside = v, inside = v;
    // 0.05 rad is almost 3 degrees, far beyond a frame of 64 pixels at about one arcsecond each.
    outside.RaRad = 0.05;
    // The order matters: the first view decides whether the star is counted, while each of the two
    // contributes half of its light.
    r.Views = {outside, inside};
    EXPECT_EQ(RenderSky(v, r, {{0, 0, 5, 0}}, image), 0);
    // Taking 200 electrons of sky off every pixel leaves the light of the star.
    const double sum = std::accumulate(image.begin(), image.end(), 0.0) - 200.0 * image.size();
    // Magnitude 5 weakens the zero point by 10^(-0.4 * 5) = 10^-2. The division by 2 is the share
    // of the one view that holds the star.
    EXPECT_NEAR(sum / (r.ZeroPointRate * std::pow(10.0, -2.0) * r.ExposureS / 2), 1.0, 0.01);
}

} // namespace
