// Picture export: PNG files pass pngcheck and PIL reads the stretched or raw samples; TIFF files
// pass tiffinfo, tifffile reads their samples and their bytes follow the baseline layout; the
// annotated picture marks the solved frame's objects; bad frames are refused and a failed export
// leaves the older file of that name.

#include "capture/pipeline/uImageExport.h"

#include "platform/classlib/Exception.h"
#include "testing/OrvoTesting.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using namespace capture;
using orvo::testing::ReadTextFile;
using orvo::testing::RunTool;

// Exports small synthetic frames as PNG and TIFF, and compares what outside readers find in the
// files with values worked out from the same samples and tables. ReadPictures turns each file into
// one text line of format, size and samples, so the expected side is built as text too, through
// Join. Le reads header fields straight from the bytes where the layout itself matters. The last
// test goes the other way: bad frames and a read-only folder must raise exceptions and leave an
// older file as it was.
const std::string kReader = orvo::testing::SourcePath("capture/pipeline/tests/picture_reader.py");

// Sample i is i x 40503 wrapped to the white level, so the first is 0 and, for 4095, the second is
// 3639. Neighbours differ widely, which makes swapped or shifted samples visible.
TQVFrame MakeFrame(int32_t w, int32_t h, int32_t planes, int32_t maxValue, TSensorType type)
{
    TQVFrame f;
    f.SetSize(w, h, planes);
    f.MaxValue = maxValue;
    f.SensorType = type;
    for (size_t i = 0; i < f.SampleCount(); ++i)
        f.Pixels[i] = uint16_t((i * 40503u) % uint32_t(maxValue + 1));
    return f;
}

// Distinct tables per colour, shorter than the white level so the clamp to the last index counts.
TRgbLUT MakeLuts(size_t size)
{
    TRgbLUT luts;
    for (size_t c = 0; c < 3; ++c)
    {
        luts[c].resize(size);
        // The tables climb by 3, 4 and 5 and start at 0, 50 and 100, so a mix-up of colours
        // changes the result. Entry 10 is 30 in red, 90 in green and 150 in blue.
        for (size_t i = 0; i < size; ++i)
            luts[c][i] = uint8_t((i * (c + 3) + c * 50) % 256);
    }
    return luts;
}

// Single spaces and no trailing one, because the result is compared with the reader's line as a
// whole.
std::string Join(const std::vector<int>& values)
{
    std::string s;
    for (int v : values)
        s += (s.empty() ? "" : " ") + std::to_string(v);
    return s;
}

// The reader's lines, one per file.
std::vector<std::string> ReadPictures(const std::vector<std::string>& files)
{
    std::vector<std::string> argv = {"/usr/bin/python3", kReader};
    argv.insert(argv.end(), files.begin(), files.end());
    const auto r = RunTool(argv);
    // An EXPECT, as gtest's ASSERT macros cannot be used in a function that returns a value. The
    // callers compare the lines or their number.
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::vector<std::string> lines;
    for (size_t at = 0; at < r.Output.size();)
    {
        const size_t end = r.Output.find('\n', at);
        // Without a final newline end is npos; the length is then larger than the rest, and substr
        // stops at the end of the text.
        lines.push_back(r.Output.substr(at, end - at));
        at = end == std::string::npos ? r.Output.size() : end + 1;
    }
    return lines;
}

void ExpectPngCheck(const std::vector<std::string>& files)
{
    std::vector<std::string> argv = {"pngcheck"};
    argv.insert(argv.end(), files.begin(), files.end());
    const auto r = RunTool(argv);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
}

// Warnings are searched for in the output as well, so a file that tiffinfo reads with complaints
// does not pass on its exit code.
void ExpectTiffInfo(const std::string& file)
{
    const auto r = RunTool({"tiffinfo", file});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(r.Output.find("Warning"), std::string::npos) << r.Output;
}

// Reads up to 4 bytes, least significant first, by starting at the highest: 2A 00 gives 42. The
// cast to uint8_t keeps bytes above 7F from being sign-extended.
uint32_t Le(const std::string& b, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | uint8_t(b[at + size_t(i)]);
    return v;
}

TEST(ImageExport, PngThroughTheTablesAndRaw)
{
    orvo::testing::TTempDir dir;
    // 3000 entries lie below both white levels used here, 4095 and 65535. In the mono frame sample
    // 1 is 3639 and so takes entry 2999 of the green table, which is 14.
    const TRgbLUT luts = MakeLuts(3000);
    struct TCase
    {
        const char* Name;
        TQVFrame Frame;
        bool Linear;
    };
    std::vector<TCase> cases;
    cases.push_back({"mono12", MakeFrame(7, 5, 1, 4095, TSensorType::stMono), false});
    cases.push_back({"bayer", MakeFrame(6, 4, 1, 65535, TSensorType::stRGGB), false});
    cases.push_back({"colour", MakeFrame(5, 3, 3, 65535, TSensorType::stColor), false});
    cases.push_back({"linear12", MakeFrame(7, 5, 1, 4095, TSensorType::stMono), true});
    // Puts the white level itself into the linear frame, to show that 12-bit samples are stored as
    // they are and not scaled up to 16 bits.
    cases.back().Frame.Pixels[4] = 4095;
    std::vector<std::string> files;
    std::vector<std::string> expected;
    for (const TCase& c : cases)
    {
        const TQVFrame& f = c.Frame;
        files.push_back(dir.File(std::string(c.Name) + ".png"));
        std::vector<int> values;
        for (size_t i = 0; i < f.SampleCount(); ++i)
        {
            // A Bayer frame has one plane too, so it is expected as a grey picture of its mosaic,
            // without demosaicing.
            const size_t table = f.Planes == 3 ? i % 3 : 1; // one plane: the green table
            values.push_back(c.Linear ? f.Pixels[i] : luts[table][std::min<size_t>(f.Pixels[i], 2999)]);
        }
        // These are PIL's mode names: 16-bit grey, 8-bit RGB and 8-bit grey.
        const std::string mode = c.Linear ? "I;16" : f.Planes == 3 ? "RGB" : "L";
        expected.push_back(mode + " " + std::to_string(f.Width) + "x" + std::to_string(f.Height) + " " + Join(values));
        if (c.Linear)
            ExportPngLinear(f, files.back());
        else
            ExportPngStretched(f, luts, files.back());
    }
    // One table for all colours is the stretched export with three copies of it.
    files.push_back(dir.File("onelut.png"));
    // Reuses the colour frame with the red table for each channel, so the expected values below no
    // longer depend on the channel.
    ExportPngOneLut(cases[2].Frame, luts[0], files.back());
    std::vector<int> one;
    for (size_t i = 0; i < cases[2].Frame.SampleCount(); ++i)
        one.push_back(luts[0][std::min<size_t>(cases[2].Frame.Pixels[i], 2999)]);
    expected.push_back("RGB 5x3 " + Join(one));

    ExpectPngCheck(files);
    EXPECT_EQ(ReadPictures(files), expected);
    // Guards the test's own data: if the white sample set above were lost, the comparison would
    // still pass but prove less.
    EXPECT_NE(expected[3].find(" 4095"), std::string::npos);
}

TEST(ImageExport, LinearColourPngHasSixteenBitsPerChannel)
{
    orvo::testing::TTempDir dir;
    const std::string file = dir.File("rgb16.png");
    ExportPngLinear(MakeFrame(9, 4, 3, 65535, TSensorType::stColor), file);
    ExpectPngCheck({file});
    const std::string b = ReadTextFile(file);
    ASSERT_GT(b.size(), 26u);
    // A PNG starts with 8 signature bytes and a 4-byte chunk length, so the chunk type is at 12.
    // Width and height take 16 to 23, which puts the bit depth at 24 and the colour type at 25.
    EXPECT_EQ(b.substr(12, 4), "IHDR");
    EXPECT_EQ(uint8_t(b[24]), 16); // bit depth
    EXPECT_EQ(uint8_t(b[25]), 2);  // RGB, no alpha
}

TEST(ImageExport, TiffLayoutAndSamples)
{
    orvo::testing::TTempDir dir;
    for (const int32_t planes : {3, 1})
    {
        SCOPED_TRACE(planes);
        const TQVFrame f = MakeFrame(100, 50, planes, 65535, planes == 3 ? TSensorType::stColor : TSensorType::stMono);
        const std::string file = dir.File("p" + std::to_string(planes) + ".tif");
        ExportTiff(f, file);
        const std::string b = ReadTextFile(file);
        const uint32_t data = 100u * 50u * uint32_t(planes) * 2u;
        // The samples start at 206: 8 bytes of file header, 2 + 14 x 12 + 4 = 174 of directory, 8
        // for the bit depths with their padding, and two 8-byte resolutions. Three planes then add
        // 30000 bytes, one plane 10000.
        ASSERT_EQ(b.size(), 206u + data);
        EXPECT_EQ(b.substr(0, 2), "II");
        EXPECT_EQ(Le(b, 2, 2), 42u);
        EXPECT_EQ(Le(b, 4, 4), 8u);
        EXPECT_EQ(Le(b, 8, 2), 14u);
        struct TEntry
        {
            uint32_t Tag, Type, Count, Value;
        };
        // TIFF wants the tags in ascending order. A value that fits in 4 bytes stands in the entry
        // itself, a longer one is replaced by its offset: three SHORT bit depths take 6 bytes and
        // move to 182, a single one stays inline as 16.
        const TEntry entries[14] = {{254, 4, 1, 0},   {256, 4, 1, 100},
                                    {257, 4, 1, 50},  {258, 3, planes == 3 ? 3u : 1u, planes == 3 ? 182u : 16u},
                                    {259, 3, 1, 1},   {262, 3, 1, planes == 3 ? 2u : 1u},
                                    {273, 4, 1, 206}, {277, 3, 1, uint32_t(planes)},
                                    {278, 4, 1, 50},  {279, 4, 1, data},
                                    {282, 5, 1, 190}, {283, 5, 1, 198},
                                    {284, 3, 1, 1},   {296, 3, 1, 2}};
        for (size_t i = 0; i < 14; ++i)
        {
            const size_t at = 10 + 12 * i;
            EXPECT_EQ(Le(b, at, 2), entries[i].Tag) << i;
            EXPECT_EQ(Le(b, at + 2, 2), entries[i].Type) << i;
            EXPECT_EQ(Le(b, at + 4, 4), entries[i].Count) << i;
            EXPECT_EQ(Le(b, at + 8, 4), entries[i].Value) << i; // a single SHORT has zero high bits
        }
        // A next-directory offset of zero ends the list, so the file has one image.
        EXPECT_EQ(Le(b, 178, 4), 0u);
        // The three bit depths are expected for one plane too, although its entry does not point
        // here; this keeps the later offsets equal for both kinds.
        EXPECT_EQ(Le(b, 182, 2), 16u);
        EXPECT_EQ(Le(b, 184, 2), 16u);
        EXPECT_EQ(Le(b, 186, 2), 16u);
        EXPECT_EQ(Le(b, 188, 2), 0u);
        // Each resolution is a rational, numerator then denominator: 72 / 1, with unit 2, the
        // inch.
        EXPECT_EQ(Le(b, 190, 4), 72u);
        EXPECT_EQ(Le(b, 194, 4), 1u);
        EXPECT_EQ(Le(b, 198, 4), 72u);
        EXPECT_EQ(Le(b, 202, 4), 1u);
        // A sparse look at the raw bytes, to check byte order and start without the reader; the
        // full comparison follows below.
        for (size_t i = 0; i < f.SampleCount(); i += 997)
            EXPECT_EQ(Le(b, 206 + 2 * i, 2), f.Pixels[i]) << i;

        ExpectTiffInfo(file);
        std::vector<int> values(f.Pixels.begin(), f.Pixels.begin() + ptrdiff_t(f.SampleCount()));
        const std::string shape = planes == 3 ? "50x100x3" : "50x100";
        EXPECT_EQ(ReadPictures({file}), std::vector<std::string>{"tiff uint16 " + shape + " " + Join(values)});
    }
}

// A 200 x 200 frame at 2" per pixel with one galaxy of 5' at the reference point.
TEST(ImageExport, AnnotatedPictureMarksTheSolvedObjects)
{
    orvo::testing::TTempDir dir;
    TQVFrame f = MakeFrame(200, 200, 1, 255, TSensorType::stMono);
    // A flat background, so that anything different in the picture must come from the annotation.
    for (size_t i = 0; i < f.SampleCount(); ++i)
        f.Pixels[i] = 10;
    TRgbLUT luts = MakeLuts(256);
    TOrvoSkyWcs wcs;
    // FITS counts pixels from 1, so the centre of 200 pixels is (1 + 200) / 2 = 100.5.
    wcs.Crpix1 = wcs.Crpix2 = 100.5;
    wcs.Crval1 = 150;
    wcs.Crval2 = 30;
    // 2" in degrees per pixel; the minus sign makes right ascension grow to the left.
    wcs.Cd11 = -2.0 / 3600;
    wcs.Cd22 = 2.0 / 3600;
    TOrvoDso galaxy;
    galaxy.Name = "NGC 1";
    // The catalogue positions are in radians, while the reference point of the solution is in
    // degrees.
    galaxy.Ra = 150 * M_PI / 180;
    galaxy.Dec = 30 * M_PI / 180;
    galaxy.Major = 5;
    galaxy.Minor = 3;
    galaxy.Mag = 11;
    TOrvoDso faraway = galaxy;
    faraway.Name = "NGC 2";
    // 0.1 radian is about 5.7 degrees of right ascension, far outside a frame 400" wide, so one
    // object is counted, not two.
    faraway.Ra += 0.1;
    const TOrvoDsos dsos = {galaxy, faraway};

    const std::string png = dir.File("a.png"), tif = dir.File("a.tif");
    EXPECT_EQ(ExportPngAnnotated(f, luts, wcs, dsos, false, png), 1);
    EXPECT_EQ(ExportPngAnnotated(f, luts, wcs, dsos, true, tif), 1);
    ExpectPngCheck({png});
    ExpectTiffInfo(tif);
    const std::vector<std::string> lines = ReadPictures({png, tif});
    ASSERT_EQ(lines.size(), 2u);
    // The grey frame became RGB through the green table; the marks are in the annotation colour.
    const std::string background = std::to_string(luts[1][10]);
    // The trailing space closes the third number, so a longer one that begins with the same digits
    // cannot match.
    EXPECT_EQ(lines[0].rfind("RGB 200x200 " + background + " " + background + " " + background + " ", 0), 0u);
    EXPECT_NE(lines[0].find(" 255 210 60"), std::string::npos);
    EXPECT_EQ(lines[1].rfind("tiff uint16 200x200x3 ", 0), 0u);
    // The annotation colour 255 210 60 times 257.
    EXPECT_NE(lines[1].find(" 65535 53970 15420"), std::string::npos);
    // The TIFF holds the same picture, each byte as byte x 257.
    std::vector<int> fromPng, fromTiff;
    for (const std::string* line : {&lines[0], &lines[1]})
    {
        std::vector<int>& into = line == &lines[0] ? fromPng : fromTiff;
        // Finds the space before the first sample: the second in the PNG line, the third in the
        // TIFF line, whose format name has two words.
        size_t at = line->find(' ', line->find(' ') + 1);
        if (line == &lines[1])
            at = line->find(' ', at + 1);
        // from_chars reads one number without scanning the rest of the line.
        const char* end = line->data() + line->size();
        for (const char* p = line->data() + at; p < end;)
        {
            // from_chars does not skip leading blanks, so they are stepped over here.
            if (*p == ' ')
            {
                ++p;
                continue;
            }
            int v = 0;
            const auto r = std::from_chars(p, end, v);
            // Text that is not a number ends the parsing, and the size checks below then report
            // the missing samples.
            if (r.ec != std::errc())
                break;
            into.push_back(v);
            p = r.ptr;
        }
    }
    ASSERT_EQ(fromPng.size(), 200u * 200u * 3u);
    ASSERT_EQ(fromTiff.size(), fromPng.size());
    for (size_t i = 0; i < fromPng.size(); ++i)
        ASSERT_EQ(fromTiff[i], fromPng[i] * 257) << i;
}

TEST(ImageExport, BadFramesAreRefusedAndOldFilesKept)
{
    orvo::testing::TTempDir dir;
    const std::string target = dir.File("keep.png");
    orvo::testing::WriteTextFile(target, "old");
    const TRgbLUT luts = MakeLuts(256);
    TQVFrame empty;
    TQVFrame twoPlanes = MakeFrame(4, 4, 2, 255, TSensorType::stMono);
    TQVFrame shortPixels = MakeFrame(4, 4, 3, 255, TSensorType::stColor);
    // The size still says 4 x 4 x 3 = 48 samples, but the buffer now holds 20.
    shortPixels.Pixels.resize(20);
    const TQVFrame colour = MakeFrame(4, 4, 3, 255, TSensorType::stColor);
    // Red and blue are emptied in turn, so a check of just the first table would not pass.
    const TRgbLUT noRed = {TByteLUT{}, luts[1], luts[2]};
    const TRgbLUT noBlue = {luts[0], luts[1], TByteLUT{}};
    struct TCase
    {
        const TQVFrame* Frame;
        const TRgbLUT* Luts; // null: the linear exports
        const char* Message;
    };
    const TCase cases[] = {{&empty, &luts, "Empty frame"},
                           {&empty, nullptr, "Empty frame"},
                           {&twoPlanes, &luts, "Unsupported number of channels: 2"},
                           {&twoPlanes, nullptr, "Unsupported number of channels: 2"},
                           {&colour, &noRed, "Stretch LUT is missing"},
                           {&colour, &noBlue, "Stretch LUT is missing"},
                           {&shortPixels, &luts, "Frame holds 20 samples, fewer than its size needs"},
                           {&shortPixels, nullptr, "Frame holds 20 samples, fewer than its size needs"}};
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.Message);
        std::vector<std::function<void()>> calls;
        if (c.Luts != nullptr)
        {
            // The lambdas hold references to c and target, which is enough because they are run
            // within the same turn of the loop.
            calls.push_back([&] { ExportPngStretched(*c.Frame, *c.Luts, target); });
            // The object list is empty and the solution is a default one: the frame and table
            // checks have to refuse the call whatever is to be drawn.
            calls.push_back([&] { ExportPngAnnotated(*c.Frame, *c.Luts, TOrvoSkyWcs{}, {}, true, target); });
        }
        else
        {
            calls.push_back([&] { ExportPngLinear(*c.Frame, target); });
            calls.push_back([&] { ExportTiff(*c.Frame, target); });
        }
        for (const auto& call : calls)
        {
            try
            {
                call();
                // Notes the failure and goes on, so the remaining calls and cases are still tried.
                ADD_FAILURE() << "no exception";
            }
            catch (const platform::Exception& e)
            {
                EXPECT_STREQ(e.what(), c.Message);
            }
        }
    }
    EXPECT_EQ(ReadTextFile(target), "old");

    // A write that fails in the file system keeps the older picture and leaves no temporary.
    if (geteuid() != 0)
    {
        // Without write permission on the folder no new file can be created in it, though the
        // older one can still be read.
        ASSERT_EQ(chmod(dir.Path().c_str(), 0555), 0);
        EXPECT_THROW(ExportPngLinear(colour, target), platform::EInOutError);
        EXPECT_THROW(ExportTiff(colour, target), platform::EInOutError);
        // Undone before the test ends, so that the temporary folder can be removed.
        chmod(dir.Path().c_str(), 0755);
        EXPECT_EQ(ReadTextFile(target), "old");
    }
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Folder()))
        ++files;
    // Counts over the whole test: neither the refused exports nor the failed writes may have added
    // a file.
    EXPECT_EQ(files, 1u);
}

} // namespace
