// Image loading over the fixtures of make_image_fixtures.py (PIL, tifffile, astropy, hand-written
// PNG, XISF and DNG files): sample values against the generator's truth, saturation levels,
// info texts, exposures, keywords, the mosaic path, and the loader's messages for bad input.

#include "framework/image/OrvoImageLoad.h"

#include "framework/image/FitsSimple.h"
#include "framework/image/OrvoRaw.h"
#include "framework/image/OrvoXisf.h"
#include "framework/image/tests/ImageFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace framework
{
namespace
{

using test::Fixture;

// Restores the process-wide load options, whatever a test sets.
class TOptionsGuard
{
public:
    // The copy is taken at construction, so the guard must be declared before a test first writes
    // LoadOptions. The destructor then puts the options back even when a failed ASSERT leaves the
    // test early; without that, one test's Bayer mode would change how later tests load their
    // mosaics.
    TOptionsGuard() : saved_(LoadOptions) {}
    ~TOptionsGuard() { LoadOptions = saved_; }

private:
    // Held by value: a reference would follow the test's changes and leave nothing to restore.
    TOrvoLoadOptions saved_;
};

// Counts samples that differ from the truth (truth samples divided by `scale`).
int CountDifferences(const TDoubleImage& plane, const test::TTruth& truth, int truthPlane, double scale = 1)
{
    // The size is checked first so that the loops cannot index outside the plane. The result -1 is
    // no possible count, so a wrong size fails a comparison with 0 and can be told from wrong
    // samples.
    if (plane.Width() != truth.Width || plane.Height() != truth.Height)
        return -1;
    // The comparison is exact, without a tolerance: one sample off by the smallest step counts as
    // 1, and a NaN sample counts too because it differs from any number.
    int differing = 0;
    for (int y = 0; y < truth.Height; ++y)
        for (int x = 0; x < truth.Width; ++x)
            differing += plane[y][x] != truth.At(y, x, truthPlane) / scale;
    return differing;
}

// The number of planes in the truth decides what is demanded. One plane means a mono record with
// its samples in Red; otherwise truth planes 0, 1 and 2 must be red, green and blue in that order.
void ExpectPlanesMatchTruth(const TOrvoRawImage& img, const std::string& truthFile)
{
    const test::TTruth truth = test::ReadTruth(truthFile);
    if (truth.Planes == 1)
    {
        EXPECT_FALSE(img.IsColour);
        EXPECT_EQ(CountDifferences(img.Red, truth, 0), 0);
        // When one record is loaded several times in a row, this also shows that colour planes of
        // an earlier load are gone.
        EXPECT_TRUE(img.Green.Empty() && img.Blue.Empty());
        return;
    }
    EXPECT_TRUE(img.IsColour);
    EXPECT_EQ(CountDifferences(img.Red, truth, 0), 0);
    EXPECT_EQ(CountDifferences(img.Green, truth, 1), 0);
    EXPECT_EQ(CountDifferences(img.Blue, truth, 2), 0);
}

TEST(OrvoImageLoad, PicturesGiveTheirSamplesSaturationAndInfo)
{
    // Info starts with the file's own extension in upper case, so .tif gives TIF and .tiff gives
    // TIFF for the same kind of file. The sample depth is the effective one: eight_in_16.png
    // reports 8 bit with level 255, and the float and 32-bit TIFF files report 16 bit with level
    // 65535.
    const struct
    {
        const char* file;
        // Kept apart from the file name because files may share a truth: upper.PNG must give the
        // samples of rgb8.png, and tiled_planar16.tif those of rgb16.tif, whatever the case of the
        // name or the storage layout.
        const char* truth;
        double saturation;
        const char* info;
    } cases[] = {
        {"rgb8.png", "rgb8.png", 255, "PNG 40x30, colour, 8 bit"},
        {"upper.PNG", "rgb8.png", 255, "PNG 40x30, colour, 8 bit"},
        {"grey16.png", "grey16.png", 65535, "PNG 40x30, mono, 16 bit"},
        {"rgb16.png", "rgb16.png", 65535, "PNG 40x30, colour, 16 bit"},
        {"eight_in_16.png", "eight_in_16.png", 255, "PNG 40x30, colour, 8 bit"},
        {"palette.png", "palette.png", 255, "PNG 40x30, colour, 8 bit"},
        {"rgb16.tif", "rgb16.tif", 65535, "TIF 40x30, colour, 16 bit"},
        {"grey16.tiff", "grey16.tiff", 65535, "TIFF 40x30, mono, 16 bit"},
        {"tiled16.tif", "tiled16.tif", 65535, "TIF 40x30, mono, 16 bit"},
        {"tiled_planar16.tif", "rgb16.tif", 65535, "TIF 40x30, colour, 16 bit"},
        {"bottom_right16.tif", "bottom_right16.tif", 65535, "TIF 40x30, mono, 16 bit"},
        {"float32.tif", "float32.tif", 65535, "TIF 40x30, mono, 16 bit"},
        {"rgbfloat32.tif", "rgbfloat32.tif", 65535, "TIF 40x30, colour, 16 bit"},
        {"uint32.tif", "uint32.tif", 65535, "TIF 40x30, mono, 16 bit"},
        {"int32.tif", "int32.tif", 65535, "TIF 40x30, mono, 16 bit"},
        {"top_down.bmp", "top_down.bmp", 255, "BMP 40x30, colour, 8 bit"},
        {"grey.jpg", "grey.jpg", 255, "JPG 40x30, mono, 8 bit"},
        {"one_red_pixel.jpeg", "one_red_pixel.jpeg", 255, "JPEG 40x30, colour, 8 bit"},
        {"rgb.bmp", "rgb.bmp", 255, "BMP 40x30, colour, 8 bit"},
        {"palette.bmp", "palette.bmp", 255, "BMP 40x30, colour, 8 bit"},
    };
    for (const auto& c : cases)
    {
        // The plane checks run in a helper, so a failure there shows the helper's line; the trace
        // adds which file was being loaded.
        SCOPED_TRACE(c.file);
        TOrvoRawImage img;
        std::string msg;
        ASSERT_TRUE(LoadImageFile(Fixture(c.file), img, msg)) << msg;
        EXPECT_EQ(msg, "");
        EXPECT_EQ(img.SaturationLevel, c.saturation);
        EXPECT_EQ(img.Info, c.info);
        ExpectPlanesMatchTruth(img, Fixture(std::string(c.truth) + ".truth.u16"));
        // These formats yield no exposure here, and 0 stands for that, not an error.
        EXPECT_EQ(ImageExposure(Fixture(c.file)), 0);
    }
}

TEST(OrvoImageLoad, BadFilesGiveTheLoadersMessagesAndAnEmptyRecord)
{
    const struct
    {
        const char* file;
        const char* msg; // the whole message, or its start when `prefix`
        // Set where the text after the colon comes from the decoder: only the part before it is
        // fixed by the test.
        bool prefix;
    } cases[] = {
        {"picture.webp", "Unsupported image format .webp.", false},
        {"text.xisf", "Unsupported image format .xisf.", false}, // no XISF signature: not XISF
        {"narrow.png", "The image is too small.", false},
        {"flat.png", "The image is too small.", false},
        {"text.png", "Cannot read text.png: ", true},
        {"text.tif", "Cannot read text.tif: ", true},
        {"png_named.jpg", "Cannot read png_named.jpg: Not a JPEG file: starts with 0x89 0x50", false},
        {"png_named.bmp", "Cannot read png_named.bmp: not a BMP file", false},
        {"text.fits", "text.fits: The file does not contain a supported FITS header or image data.", false},
        {"huge.png", "Cannot read huge.png: The image is too large for this application.", false},
        {"tall.png", "Cannot read tall.png: the file is too short for a picture of 5000 x 20000 pixels", false},
        {"empty.cr2", "empty file", false},
        {"text.nef", "LibRaw: Unsupported file format or not RAW file", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        TOrvoRawImage img;
        // A value left from before the call, so that the check for an empty Info below proves that
        // a failed load clears the record.
        img.Info = "stale";
        std::string msg;
        EXPECT_FALSE(LoadImageFile(Fixture(c.file), img, msg));
        if (c.prefix)
        {
            EXPECT_EQ(msg.rfind(c.msg, 0), 0u) << msg;
            // Strictly longer than the expected start, since a message that ended at the colon
            // would pass the prefix check while giving no reason.
            EXPECT_GT(msg.size(), strlen(c.msg)) << "the decoder's reason is missing";
        }
        else
            EXPECT_EQ(msg, c.msg);
        EXPECT_TRUE(img.Red.Empty());
        EXPECT_EQ(img.Info, "");
        EXPECT_EQ(img.SaturationLevel, 0);
    }
    TOrvoRawImage img;
    std::string msg;
    // Here the message carries the full path, while the decoder messages in the table above carry
    // the bare file name.
    const std::string missing = Fixture("no such file.png");
    EXPECT_FALSE(LoadImageFile(missing, img, msg));
    EXPECT_EQ(msg, "File not found: " + missing);
    // A folder is there, but it is no picture.
    const std::string folder = test::FixtureDir();
    EXPECT_FALSE(LoadImageFile(folder, img, msg));
    EXPECT_EQ(msg, folder + " is a folder, not an image file");
}

// The header's size is the loaded picture's in every format; a picture too large to load (tall.png
// holds no rows for its 5000 x 20000 pixels) still gives the size it declares.
TEST(OrvoImageLoad, HeaderSizeIsTheSizeTheLoaderGives)
{
    // Both routes run on the same file: the full load gives the reference size and the header read
    // must agree. The list holds files with an unusual row order, such as bottom_right16.tif,
    // top_down.bmp and bottom_up.fits, and raw files whose size comes through LibRaw.
    for (const char* file : {"rgb8.png", "grey16.png", "rgb16.tif", "tiled16.tif", "bottom_right16.tif", "grey.jpg",
                             "rgb.bmp", "top_down.bmp", "mono16.fits", "bottom_up.fits", "float.fit", "mono.xisf",
                             "rgb.xisf", "bayer_rggb.dng", "linear_rgb.dng"})
    {
        SCOPED_TRACE(file);
        TOrvoRawImage img;
        std::string msg;
        ASSERT_TRUE(LoadImageFile(Fixture(file), img, msg)) << msg;
        // Zero at the start of each round, so a read that returned true without storing a size
        // would fail the comparisons.
        int64_t w = 0, h = 0;
        ASSERT_TRUE(ReadImageSize(Fixture(file), w, h, msg)) << msg;
        EXPECT_EQ(msg, "");
        EXPECT_EQ(w, img.Red.Width());
        EXPECT_EQ(h, img.Red.Height());
    }
    int64_t w = 0, h = 0;
    std::string msg;
    // The full load of this file is refused in the test above because its rows are missing; the
    // size read must succeed since it needs only the header.
    ASSERT_TRUE(ReadImageSize(Fixture("tall.png"), w, h, msg)) << msg;
    EXPECT_EQ(w, 5000);
    EXPECT_EQ(h, 20000);

    const struct
    {
        // Strings and not char pointers, because some entries are put together at run time from
        // the fixture path and would dangle as pointers into temporaries.
        std::string file, msg;
    } bad[] = {
        {Fixture("picture.webp"), "picture.webp: Unsupported image format .webp."},
        {Fixture("text.fits"), "text.fits: not a FITS image"},
        {Fixture("png_named.jpg"), "png_named.jpg: Not a JPEG file: starts with 0x89 0x50"},
        {Fixture("png_named.bmp"), "png_named.bmp: not a BMP file"},
        {Fixture("text.nef"), "text.nef: LibRaw: Unsupported file format or not RAW file"},
        {Fixture("no such file.png"), "File not found: " + Fixture("no such file.png")},
        {test::FixtureDir(), test::FixtureDir() + " is a folder, not an image file"},
    };
    for (const auto& c : bad)
    {
        SCOPED_TRACE(c.file);
        // Set to 7 before each call, so the zeros below must have been written by the failing call
        // itself. A caller therefore cannot go on with the size of an earlier file.
        w = h = 7;
        EXPECT_FALSE(ReadImageSize(c.file, w, h, msg));
        EXPECT_EQ(msg, c.msg);
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
    }
    // Checked outside the table because the decoder's own wording follows the file name: the start
    // is compared, then the length.
    EXPECT_FALSE(ReadImageSize(Fixture("text.png"), w, h, msg));
    EXPECT_EQ(msg.rfind("text.png: ", 0), 0u) << msg;
    EXPECT_GT(msg.size(), strlen("text.png: ")) << "the decoder's reason is missing";
}

// Crafted and damaged pictures are refused for what the file holds, before their declared size
// is allocated: each load runs in a child whose peak memory is measured.
TEST(OrvoImageLoad, HostilePicturesAreRefusedBeforeTheirDeclaredSizeIsAllocated)
{
    const struct
    {
        const char* file;
        const char* msg; // the start of the message
    } cases[] = {
        {"deep.png", "Cannot read deep.png: the file is too short for a picture of 4000 x 4000 pixels"},
        {"huge_tile.tif", "Cannot read huge_tile.tif: the file is too short for a picture of 4096 x 4096 pixels"},
        {"short_strips.tif", "Cannot read short_strips.tif: the file is too short for a picture of 4000 x 4000 pixels"},
        {"cut_huge.jpg", "Cannot read cut_huge.jpg: the file is too short for a picture of 4096 x 4096 pixels"},
        {"progressive_huge.jpg",
         "Cannot read progressive_huge.jpg: the file is too short for a picture of 12000 x 12000 pixels"},
        {"cut_half.jpg", "Cannot read cut_half.jpg: Premature end of JPEG file"},
        {"header_only.bmp", "Cannot read header_only.bmp: the file is too short for a picture of 4096 x 4096 pixels"},
        {"overflow.bmp", "Cannot read overflow.bmp: The image is too large for this application."},
        {"missing_rows.bmp", "Cannot read missing_rows.bmp: the file is too short for a picture of 40 x 30 pixels"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string file = Fixture(c.file);
        std::string seen;
        // The result crosses the process border as an exit code: 0 when the load was refused with
        // the expected start of the message, 1 otherwise. A gtest check made inside the child
        // would not be counted in this process, so the child prints its message to stderr instead.
        const test::TChildRun run = test::RunInChild(
            [&]
            {
                TOrvoRawImage img;
                std::string msg;
                const bool loaded = LoadImageFile(file, img, msg);
                std::fprintf(stderr, "%s\n", msg.c_str());
                return !loaded && msg.rfind(c.msg, 0) == 0 ? 0 : 1;
            });
        EXPECT_EQ(run.ExitCode, 0) << "refused with the expected message (the child printed it)";
        // One plane of 4000 x 4000 doubles takes 4000 * 4000 * 8 = 128,000,000 bytes, about 122
        // MiB, so allocating the declared size would pass this limit. For missing_rows.bmp, at 40
        // x 30, memory says nothing and the message is the real check.
        EXPECT_LT(run.PeakMiB, 64) << "peak resident size";
    }
}

TEST(OrvoImageLoad, FitsFilesGiveTheirPlanesLevelsAndExposure)
{
    TOrvoRawImage img;
    std::string msg;
    ASSERT_TRUE(LoadImageFile(Fixture("mono16.fits"), img, msg)) << msg;
    ExpectPlanesMatchTruth(img, Fixture("mono16.fits.truth.u16"));
    // The largest signed 16-bit sample gives 32767 * 1 + 32768 = 65535.
    EXPECT_EQ(img.SaturationLevel, 65535);                                // BZERO 32768, BSCALE 1
    EXPECT_EQ(img.Info, "FITS FITS: 40 x 30 px, BITPIX=16, OBJECT=M 42"); // the blanks inside the quotes stay
    EXPECT_EQ(ImageExposure(Fixture("mono16.fits")), 12.5);

    ASSERT_TRUE(LoadImageFile(Fixture("float.fit"), img, msg)) << msg;
    // Floating-point samples have no largest code, so no level is reported; SubtractDarkFrame
    // takes a saturation of 0 as no limit.
    EXPECT_EQ(img.SaturationLevel, 0);                  // BITPIX -32
    // An EXPTIME of 0 does not count as an answer, so the search goes on to EXPOSURE.
    EXPECT_EQ(ImageExposure(Fixture("float.fit")), 30); // EXPTIME 0, EXPOSURE 30

    ASSERT_TRUE(LoadImageFile(Fixture("rgb_planes.fts"), img, msg)) << msg;
    ExpectPlanesMatchTruth(img, Fixture("rgb_planes.fts.truth.u16"));
    EXPECT_EQ(img.SaturationLevel, 255);

    // The record still holds the three planes of the load before, so the mono check that follows
    // also requires green and blue to be emptied.
    ASSERT_TRUE(LoadImageFile(Fixture("two_planes.fits"), img, msg)) << msg;
    ExpectPlanesMatchTruth(img, Fixture("two_planes.fits.truth.u16")); // NAXIS3 = 2: the first plane, mono

    // Too small: the message, with the planes left filled.
    EXPECT_FALSE(LoadImageFile(Fixture("small.fits"), img, msg));
    // Unlike narrow.png, which leaves Red empty, a refused FITS file can leave samples behind.
    // Callers must go by the return value and not by whether the planes are empty.
    EXPECT_EQ(msg, "The image is too small.");
    EXPECT_EQ(img.Red.Width(), 40);
    EXPECT_EQ(img.Red.Height(), 10);
}

TEST(OrvoImageLoad, FitsMosaicFollowsTheLoadOptions)
{
    // Declared ahead of the first change to LoadOptions, which the steps below switch twice.
    TOptionsGuard guard;
    TOrvoRawImage img;
    std::string msg;
    // Default options: demosaiced by the FITS reader.
    ASSERT_TRUE(LoadImageFile(Fixture("bayer_rggb.fits"), img, msg)) << msg;
    EXPECT_TRUE(img.IsColour);
    // Without the BZERO shift of mono16.fits the level stays at the top of the signed 16-bit
    // range.
    EXPECT_EQ(img.SaturationLevel, 32767);
    EXPECT_EQ(img.Info.find("debayer"), std::string::npos);

    // In mono mode the mosaic comes through as one plane with its samples unchanged, which is why
    // it can be compared with the truth directly.
    LoadOptions.BayerMode = TOrvoBayerMode::obmMono;
    ASSERT_TRUE(LoadImageFile(Fixture("bayer_rggb.fits"), img, msg)) << msg;
    ExpectPlanesMatchTruth(img, Fixture("bayer_rggb.fits.truth.u16"));
    EXPECT_EQ(img.Info, "FITS FITS: 40 x 30 px, BITPIX=16");

    // Back to automatic mode, since mono would skip the demosaicing. Choosing a method by name
    // also adds it to Info, where the default run above must not mention one.
    LoadOptions.BayerMode = TOrvoBayerMode::obmAuto;
    LoadOptions.DebayerMethod = TOrvoDebayerMethod::odmVNG;
    ASSERT_TRUE(LoadImageFile(Fixture("bayer_rggb.fits"), img, msg)) << msg;
    EXPECT_TRUE(img.IsColour);
    EXPECT_EQ(img.Info, "FITS FITS: 40 x 30 px, BITPIX=16, debayer VNG");
    // The demosaiced red plane keeps the red samples of the mosaic.
    const test::TTruth truth = test::ReadTruth(Fixture("bayer_rggb.fits.truth.u16"));
    // RGGB has red at even row and even column and blue at odd row and odd column. Interpolation
    // fills only the colours a site lacks, so the measured samples at (0, 0) and (1, 1) must come
    // back exactly.
    EXPECT_EQ(img.Red[0][0], truth.At(0, 0));
    EXPECT_EQ(img.Blue[1][1], truth.At(1, 1));
}

TEST(OrvoImageLoad, BayerPatternArithmetic)
{
    // The pattern is read as two rows of two. An x offset of 1 swaps the columns and a y offset of
    // 1 swaps the rows: RGGB is RG over GB, so x gives GR over BG, GRBG, and y gives GB over RG,
    // GBRG. Both together give BGGR. An empty pattern stays empty.
    const struct
    {
        const char* pattern;
        int xOff, yOff;
        const char* result;
    } cases[] = {{"RGGB", 0, 0, "RGGB"}, {"RGGB", 1, 0, "GRBG"}, {"RGGB", 0, 1, "GBRG"},
                 {"RGGB", 1, 1, "BGGR"}, {"GBRG", 1, 1, "GRBG"}, {"", 1, 1, ""}};
    for (const auto& c : cases)
    {
        // Not empty at the start, so the last case proves that an empty result is really written.
        std::string pat = "stale";
        OffsetBayerPattern(pat, c.pattern, c.xOff, c.yOff);
        EXPECT_EQ(pat, c.result) << c.pattern << " " << c.xOff << " " << c.yOff;
    }
    TOptionsGuard guard;
    std::string pat;
    int32_t x = 1, y = 1;
    // Lower case is accepted and comes back in upper case; in automatic mode the file's offsets
    // stay as they were, 1 + 1 = 2.
    ResolveBayerPattern(pat, "rggb", x, y);
    EXPECT_EQ(pat, "RGGB");
    EXPECT_EQ(x + y, 2);
    // Four letters are not enough: a pattern that is no Bayer arrangement resolves to the empty
    // string, the same answer as for no pattern.
    ResolveBayerPattern(pat, "RGBX", x, y);
    EXPECT_EQ(pat, "");
    LoadOptions.BayerMode = TOrvoBayerMode::obmGBRG;
    ResolveBayerPattern(pat, "RGGB", x, y);
    EXPECT_EQ(pat, "GBRG");
    EXPECT_EQ(x + y, 0); // a forced pattern ignores the file's offsets
    LoadOptions.BayerMode = TOrvoBayerMode::obmMono;
    // The forced pattern has just zeroed the offsets, so x is set again to show that mono mode
    // clears the pattern but leaves the offset alone.
    x = 1;
    ResolveBayerPattern(pat, "RGGB", x, y);
    EXPECT_EQ(pat, "");
    EXPECT_EQ(x, 1);
}

TEST(OrvoImageLoad, MosaicOfEveryFormat)
{
    TDoubleImage mosaic;
    std::string pattern, msg;
    double saturation = 0;
    // Bottom-up FITS of even height, XBAYROFF 1, YBAYROFF 0: the effective offsets are (1, 1).
    ASSERT_TRUE(LoadMosaicImage(Fixture("bottom_up.fits"), mosaic, pattern, saturation, msg)) << msg;
    // With an even height such as 30 and a YOff of 0, H + YOff - 1 = 29 is odd, so the y offset is
    // 1. With an x offset of 1 as well, RGGB turns into BGGR.
    EXPECT_EQ(pattern, "BGGR");
    EXPECT_EQ(saturation, 32767);
    // An offset at the end of the 32-bit range keeps its parity: H + YOff - 1 is even.
    ASSERT_TRUE(LoadMosaicImage(Fixture("bottom_up_far.fits"), mosaic, pattern, saturation, msg)) << msg;
    // A 2 x 2 pattern depends only on whether an offset is odd or even, so adding the height must
    // not overflow and flip that.
    EXPECT_EQ(pattern, "RGGB");

    ASSERT_TRUE(LoadMosaicImage(Fixture("bayer_rggb.dng"), mosaic, pattern, saturation, msg)) << msg;
    EXPECT_EQ(pattern, "RGGB");
    EXPECT_EQ(saturation, 4095);
    const test::TTruth raw = test::ReadTruth(Fixture("bayer_rggb.dng.truth.u16"));
    // The samples are those of the sensor, before any demosaicing, so all of them must equal the
    // truth.
    EXPECT_EQ(CountDifferences(mosaic, raw, 0), 0);

    ASSERT_TRUE(LoadMosaicImage(Fixture("cfa.xisf"), mosaic, pattern, saturation, msg)) << msg;
    EXPECT_EQ(pattern, "GRBG");
    EXPECT_EQ(saturation, 65535);

    ASSERT_TRUE(LoadMosaicImage(Fixture("grey16.png"), mosaic, pattern, saturation, msg)) << msg;
    // A mono picture without a pattern is accepted, so success alone does not mean there is a
    // mosaic to demosaic; the caller must look at the pattern too.
    EXPECT_EQ(pattern, "");
    EXPECT_EQ(saturation, 65535);

    // Files with several colours per pixel have no mosaic to return. They are refused with the
    // file name and a reason, and not reduced to one plane.
    const struct
    {
        const char* file;
        const char* msg;
    } refused[] = {{"rgb_planes.fts", "rgb_planes.fts: colour planes"},
                   {"rgb.xisf", "rgb.xisf: colour image (3 channels)"},
                   {"linear_rgb.dng", "linear_rgb.dng: not a Bayer sensor"},
                   {"rgb8.png", "rgb8.png: colour image"}};
    for (const auto& c : refused)
    {
        EXPECT_FALSE(LoadMosaicImage(Fixture(c.file), mosaic, pattern, saturation, msg)) << c.file;
        EXPECT_EQ(msg, c.msg);
    }
}

TEST(OrvoImageLoad, XisfImagesAndKeywords)
{
    TOrvoRawImage img;
    std::string msg;
    ASSERT_TRUE(LoadImageFile(Fixture("mono.xisf"), img, msg)) << msg;
    ExpectPlanesMatchTruth(img, Fixture("mono.xisf.truth.u16"));
    EXPECT_EQ(img.SaturationLevel, 65535);
    EXPECT_EQ(img.Info, "XISF 40 x 30, 1 channel(s)");
    EXPECT_EQ(ImageExposure(Fixture("mono.xisf")), 15);

    ASSERT_TRUE(LoadImageFile(Fixture("rgb.xisf"), img, msg)) << msg;
    ExpectPlanesMatchTruth(img, Fixture("rgb.xisf.truth.u16"));
    EXPECT_EQ(img.Info, "XISF 40 x 30, 3 channel(s)");

    ASSERT_TRUE(LoadImageFile(Fixture("cfa.xisf"), img, msg)) << msg;
    // One stored channel but a colour record: the colour filter pattern makes the loader demosaic
    // it under the default options.
    EXPECT_TRUE(img.IsColour);
    EXPECT_EQ(img.Info, "XISF 40 x 30, 1 channel(s), CFA GRBG");

    // The signature decides, not the name.
    ASSERT_TRUE(LoadImageFile(Fixture("xisf_named.fits"), img, msg)) << msg;
    // The counterpart is text.xisf, which has the right name but no signature and is refused as an
    // unsupported format.
    EXPECT_EQ(img.Info, "XISF 40 x 30, 1 channel(s)");

    std::vector<std::string> keywords;
    ASSERT_TRUE(ReadImageKeywords(Fixture("mono.xisf"), keywords));
    // An ASSERT because the lines below index the vector; with a mere EXPECT a short list would be
    // read past its end.
    ASSERT_GE(keywords.size(), 3u);
    EXPECT_EQ(keywords[0], "NAXIS1=40"); // the geometry line wins over the file's own NAXIS1
    EXPECT_EQ(keywords[1], "NAXIS2=30");
    // The conflicting line must be dropped and not just placed later, or a reader that takes the
    // last match would get the wrong width.
    EXPECT_EQ(std::count(keywords.begin(), keywords.end(), "NAXIS1=999"), 0);
    EXPECT_EQ(std::count(keywords.begin(), keywords.end(), "EXPTIME=15"), 1);
    ASSERT_TRUE(ReadImageKeywords(Fixture("cfa.xisf"), keywords));
    // XISF files give their pattern under the FITS keyword name, so code that looks for BAYERPAT
    // works on both formats.
    EXPECT_EQ(std::count(keywords.begin(), keywords.end(), "BAYERPAT=GRBG"), 1);
    ASSERT_TRUE(ReadImageKeywords(Fixture("rgb.xisf"), keywords));
    EXPECT_EQ(std::count(keywords.begin(), keywords.end(), "NAXIS3=3"), 1);
    EXPECT_FALSE(ImageIsSinglePlane(Fixture("rgb.xisf")));
    EXPECT_TRUE(ImageIsSinglePlane(Fixture("mono.xisf")));
}

TEST(OrvoImageLoad, FitsKeywordsAsNameValueLines)
{
    std::vector<std::string> keywords;
    ASSERT_TRUE(ReadImageKeywords(Fixture("mono16.fits"), keywords));
    // A count of exactly 1 rules out both a missing and a repeated line. The values come without
    // quotes or padding, as in OBJECT=M 42.
    for (const char* line :
         {"BITPIX=16", "NAXIS=2", "NAXIS1=40", "NAXIS2=30", "EXPTIME=12.5", "OBJECT=M 42", "BZERO=32768"})
        EXPECT_EQ(std::count(keywords.begin(), keywords.end(), line), 1) << line;
    EXPECT_TRUE(ImageIsSinglePlane(Fixture("mono16.fits")));
    // Two planes count as single because the loader takes the first one as mono; the two answers
    // have to agree.
    EXPECT_TRUE(ImageIsSinglePlane(Fixture("two_planes.fits")));
    EXPECT_FALSE(ImageIsSinglePlane(Fixture("rgb_planes.fts")));
    // The list still holds the FITS lines here, so the next check shows that a format without
    // keywords empties it.
    EXPECT_FALSE(ReadImageKeywords(Fixture("rgb8.png"), keywords));
    EXPECT_TRUE(keywords.empty());
    EXPECT_FALSE(ReadImageKeywords(Fixture("text.fits"), keywords)); // no END card
    EXPECT_FALSE(ImageIsSinglePlane(Fixture("rgb8.png")));
    // Blanks around the number and a bare trailing point are accepted. Text that is no number
    // gives 0, which cannot be told from a real 0.
    EXPECT_EQ(KeywordValueToFloat(" 2.5 "), 2.5);
    EXPECT_EQ(KeywordValueToFloat("30."), 30);
    EXPECT_EQ(KeywordValueToFloat("abc"), 0);
    EXPECT_EQ(KeywordValueToFloat(""), 0);
}

// A one-pixel FITS file whose header holds `card` after the mandatory keywords.
std::string FitsWithCard(const std::string& card)
{
    // A FITS header is a row of 80-character cards without line breaks. Each string is padded with
    // blanks and then cut to 80, and the min keeps the unsigned subtraction from wrapping when a
    // card is longer than that.
    std::string header;
    for (std::string c : {std::string("SIMPLE  =                    T"), std::string("BITPIX  =                    8"),
                          std::string("NAXIS   =                    2"), std::string("NAXIS1  =                    1"),
                          std::string("NAXIS2  =                    1"), card, std::string("END")})
        header += c.append(80 - std::min<size_t>(80, c.size()), ' ').substr(0, 80);
    // Headers fill whole blocks of 2880 bytes: seven cards take 7 * 80 = 560, so 2320 blanks
    // follow. The single pixel needs a full data block as well, hence the second 2880 bytes of
    // zeros.
    header.append(2880 - header.size(), ' ');
    return header + std::string(2880, '\0');
}

// The text "(none)" separates a missing OBJECT line from one with an empty value, which gives "".
// The 7 skips the length of "OBJECT=".
std::string ObjectLine(const std::vector<std::string>& keywords)
{
    const auto it =
        std::find_if(keywords.begin(), keywords.end(), [](const std::string& k) { return k.rfind("OBJECT=", 0) == 0; });
    return it == keywords.end() ? "(none)" : it->substr(7);
}

// Every keyword reader of the suite (the two FITS header readers, the loader's keyword lines of
// FITS and of XISF files) gives one answer for one card.
TEST(OrvoImageLoad, EveryKeywordReaderReadsACardValueAlike)
{
    // Inside quotes a doubled quote stands for one, trailing blanks are dropped, leading blanks
    // stay and a slash is part of the value. Without quotes the slash starts the comment. The
    // equals sign must stand in column 9, but no blank has to follow it: 'tight' is read, while
    // the card with the sign in column ten has no value.
    const struct
    {
        const char* card;      // the whole card
        const char* xisfValue; // the same value as an XISF FITSKeyword stores it; nullptr: FITS only
        const char* expected;  // "(none)": the card has no value
        bool unterminated;     // the strict reader refuses it
    } cases[] = {
        {"OBJECT  = 'It''s'", "'It''s'", "It's", false},
        {"OBJECT  = ''''", "''''", "'", false},
        {"OBJECT  = 'M 42    ' / target", "'M 42    '", "M 42", false},
        {"OBJECT  = '  lead'", "'  lead'", "  lead", false},
        {"OBJECT  = ''", "''", "", false},
        {"OBJECT  = '        '", "'        '", "", false},
        {"OBJECT  = 'a/b' / comment", "'a/b'", "a/b", false},
        {"OBJECT  = plain text / comment", "plain text", "plain text", false},
        {"OBJECT  ='tight'", "'tight'", "tight", false},
        {"OBJECT  = 'abc", "'abc", "abc", true},
        {"OBJECT  = '", "'", "'", true},
        {"OBJECT  'no value indicator'", nullptr, "(none)", false},
        {"OBJECT   = 'column ten'", nullptr, "(none)", false},
    };
    test::TScratchDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.card);
        const std::string bytes = FitsWithCard(c.card);
        const bool hasValue = std::string(c.expected) != "(none)";
        // The header structures hold a plain string, so a card without a value and one with an
        // empty value both read as "". Only the keyword lines tell the two apart.
        const std::string fromHeader = hasValue ? c.expected : "";

        std::istringstream tolerantIn(bytes);
        TFitsHeader h;
        ASSERT_TRUE(ReadFitsHeader(tolerantIn, h));
        EXPECT_EQ(h.ObjectName, fromHeader);

        // A second stream over the same bytes, because the tolerant reader has already moved the
        // first one on.
        std::istringstream strictIn(bytes);
        TFitsColorInfo info;
        if (c.unterminated)
            EXPECT_THROW(ParseFitsHeaderStream(strictIn, h, info), std::exception);
        else
        {
            ParseFitsHeaderStream(strictIn, h, info);
            EXPECT_EQ(h.ObjectName, fromHeader);
        }

        const std::string fits = dir.File("card.fits");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the reader opens it. The same name is overwritten in each round.
        std::ofstream(fits, std::ios::binary) << bytes;
        std::vector<std::string> keywords;
        ASSERT_TRUE(ReadImageKeywords(fits, keywords));
        EXPECT_EQ(ObjectLine(keywords), c.expected);

        // A card without a value indicator has no counterpart as an XISF keyword, so the round
        // ends with the FITS checks.
        if (c.xisfValue == nullptr)
            continue;
        const std::string xisf = dir.File("card.xisf");
        std::vector<TDoubleImage> planes;
        planes.emplace_back(1, 1);
        // The value is handed over in its FITS form, quotes included, so the reader has to apply
        // the same unquoting as for a card.
        WriteXisfFile(xisf, planes, DefaultXisfWriteOptions(), {std::string("OBJECT=") + c.xisfValue});
        ASSERT_TRUE(ReadImageKeywords(xisf, keywords));
        EXPECT_EQ(ObjectLine(keywords), c.expected);
    }
}

TEST(OrvoImageLoad, RawFilesThroughTheLoader)
{
    TOrvoRawImage img;
    std::string msg;
    ASSERT_TRUE(LoadImageFile(Fixture("bayer_rggb.dng"), img, msg)) << msg;
    EXPECT_TRUE(img.IsColour);
    EXPECT_EQ(img.SaturationLevel, 4095);
    // LibRaw keeps the shutter as a float: 1/50 s widened to a double, in the general format.
    EXPECT_EQ(img.Info, "RAW Orvotest Sim CFA 48 x 32 RGGB, 0.0199999995529652 s, ISO 400");
    const test::TTruth truth = test::ReadTruth(Fixture("bayer_rggb.dng.truth.u16"));
    EXPECT_EQ(img.Red[0][0], truth.At(0, 0));  // red site
    EXPECT_EQ(img.Blue[1][1], truth.At(1, 1)); // blue site
    // Compared with the widened float because 0.02 as a double is another number and the exact
    // comparison would fail.
    EXPECT_EQ(ImageExposure(Fixture("bayer_rggb.dng")), double(1.0f / 50));

    ASSERT_TRUE(LoadImageFile(Fixture("linear_rgb.dng"), img, msg)) << msg;
    EXPECT_TRUE(img.IsColour);
    EXPECT_EQ(img.SaturationLevel, 65535);
    // No pattern follows the size here, since the file holds full colour and not a mosaic.
    EXPECT_EQ(img.Info, "RAW Orvotest Linear 48 x 32, 30 s, ISO 1600");

    ASSERT_TRUE(LoadImageFile(Fixture("no_shutter.dng"), img, msg)) << msg;
    // Parts the file does not give are left out of the text: without a shutter time there is no "0
    // s", though ImageExposure still answers 0.
    EXPECT_EQ(img.Info, "RAW Orvotest Dark 48 x 32 RGGB");
    EXPECT_EQ(ImageExposure(Fixture("no_shutter.dng")), 0);

    TOptionsGuard guard;
    // Mono mode acts on raw files as on FITS: the undemosaiced samples arrive as one plane.
    LoadOptions.BayerMode = TOrvoBayerMode::obmMono;
    ASSERT_TRUE(LoadImageFile(Fixture("bayer_rggb.dng"), img, msg)) << msg;
    ExpectPlanesMatchTruth(img, Fixture("bayer_rggb.dng.truth.u16"));
}

// What goes wrong when LibRaw is looked for where it is not: "" when nothing does.
std::string FaultsWithoutLibRaw()
{
    const std::vector<std::string> candidates = {"/nonexistent-orvo-libraw/dll/libraw.so.20",
                                                 "/nonexistent-orvo-libraw/libraw.so.20"};
    // Faults are gathered as text and not checked with EXPECT, because this runs in a child
    // process that can report only an exit code and what it prints.
    std::string fault;
    // This must come before any other use of LibRaw in the process; a raw file loaded earlier
    // would settle where the library comes from and the paths here would have no effect.
    if (LoadLibRawFrom(candidates))
        fault += "LibRaw was loaded; ";
    TOrvoRawImage img;
    std::string msg;
    if (LoadImageFile(Fixture("bayer_rggb.dng"), img, msg))
        fault += "the raw file was read; ";
    // The message must list the paths in the order they were given, so a user can see where the
    // library was looked for.
    if (msg != "LibRaw not found (" + candidates[0] + ", " + candidates[1] + ")")
        fault += "message \"" + msg + "\"; ";
    if (ImageExposure(Fixture("bayer_rggb.dng")) != 0)
        fault += "an exposure without LibRaw; ";
    // A missing library may cost only the raw formats; one file each of PNG, TIFF, JPEG, BMP, FITS
    // and XISF must still load.
    for (const char* file : {"rgb8.png", "rgb16.tif", "grey.jpg", "rgb.bmp", "mono16.fits", "mono.xisf"})
        if (!LoadImageFile(Fixture(file), img, msg))
            fault += std::string(file) + ": " + msg + "; ";
    return fault;
}

// The first attempt to load LibRaw decides for the whole process, so the case runs in a process
// of its own: a case before it in the same process may have loaded the library.
TEST(OrvoImageLoadDeathTest, WithoutLibRawOnlyRawFilesFail)
{
    // In this style the child starts the test program afresh and runs only this test. The default
    // style forks the running process, and a LibRaw already loaded there would be inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern matches any output, so the exit code alone decides, and the printed faults
    // are shown when it is not 0. Leaving through _Exit skips exit handlers and static destructors
    // in the child.
    EXPECT_EXIT(
        {
            const std::string fault = FaultsWithoutLibRaw();
            std::fputs(fault.c_str(), stderr);
            std::_Exit(fault.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(OrvoImageLoad, DialogFilter)
{
    // Names and pattern lists alternate between the bars, and the whole string is compared, order
    // included. The Images and RAW lists are separate: .crw and .nrw stand only in the second.
    EXPECT_EQ(ImageFileFilter(),
              "Images|*.fits;*.fit;*.fts;*.xisf;*.png;*.tif;*.tiff;*.jpg;*.jpeg;*.bmp;*.cr2;*.cr3;*.nef;*.arw;*.dng;"
              "*.orf;*.rw2;*.raf;*.pef;*.srw|FITS|*.fits;*.fit;*.fts|XISF|*.xisf|RAW|*.cr2;*.cr3;*.crw;*.nef;*.nrw;"
              "*.arw;*.dng;*.orf;*.rw2;*.raf;*.pef;*.srw|All files|*");
}

TEST(OrvoImageLoad, CaptureImageKeepsWordsAndIndices)
{
    TOrvoCaptureImage pic;
    pic.SetSize(3, 2);
    EXPECT_EQ(pic.GetInternalPixel(2, 1), 0); // no index plane yet
    // The alpha given is 0, yet it must read back as 0xFFFF: the picture keeps three colour words
    // and reports itself opaque.
    pic.SetInternalColor(2, 1, {1, 2, 3, 0});
    const TFPColor c = pic.GetInternalColor(2, 1);
    // One number checks three channels: 1 + 2 * 10 + 3 * 100 = 321, while red and blue swapped
    // would give 123.
    EXPECT_EQ(c.Red + c.Green * 10 + c.Blue * 100, 321);
    EXPECT_EQ(c.Alpha, 0xFFFF);
    // The first index written creates the index plane; until then reading an index gave 0.
    pic.SetInternalPixel(1, 1, 7);
    EXPECT_TRUE(pic.HasIndexPlane());
    EXPECT_EQ(pic.GetInternalPixel(1, 1), 7);
    // Setting a size starts afresh: the index plane goes and the colours are cleared. Pixel (2, 1)
    // lies inside both the 3 x 2 and the 4 x 4 picture, so its 0 shows that old samples are not
    // carried over.
    pic.SetSize(4, 4);
    EXPECT_FALSE(pic.HasIndexPlane());
    EXPECT_EQ(pic.GetInternalColor(2, 1).Red, 0);
}

} // namespace
} // namespace framework
