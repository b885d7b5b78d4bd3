// The calibration-master library on a job tree written by make_calib_tree.py (astropy): frame
// keys, matching, folder scan, frame selection, signatures, master builds and their reuse, the
// library fallback, the log of a preparation, and the masters as fitsverify and astropy see them.

#include "services/OrvoCalibLib.h"

#include "framework/image/OrvoXisf.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/os/Files.h"
#include "services/OrvoStack.h"
#include "services/tests/SuiteTestTools.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace suite
{
namespace
{

namespace fs = std::filesystem;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// gtest builds a new fixture for every test, so SetUp writes the tree anew and a test may touch,
// overwrite or delete frames without disturbing another one.
class CalibTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so the tests may rely on the
        // tree. The path stands in single quotes so that a blank in it does not split the
        // argument.
        ASSERT_EQ(testing::RunOracle("make_calib_tree.py", "'" + dir_.Path() + "'"), "") << "fixture generator";
        ASSERT_TRUE(fs::exists(Lights() + "light1.fits"));
    }
    // Ends in a slash because the tests append file names directly and compare the result letter
    // for letter with the paths the library returns.
    std::string Lights() const { return dir_ / "lights/"; }
    std::string Path(const std::string& name) const { return dir_ / name; }
    // Each line "FILE errors warnings" then KEY=value lines, as calib_master_check.py prints them.
    std::string Check(const std::vector<std::string>& files) const
    {
        // Each name is quoted by itself. The order is kept, and PreparationBuildsThenReusesMasters
        // leans on it to find the values of the last file.
        std::string args;
        for (const auto& f : files)
            args += " '" + f + "'";
        return testing::RunOracle("calib_master_check.py", args);
    }

    orvo::testing::TTempDir dir_;
};

// The hash of a signature becomes part of a master's file name (see the end of BuildFailures). If
// its values changed, no stored master would be found under its name again.
TEST(OrvoCalibLib, Fnv1aStandardVectors)
{
    EXPECT_EQ(Fnv1a32(""), 0x811c9dc5u);
    EXPECT_EQ(Fnv1a32("a"), 0xe40c292cu);
    EXPECT_EQ(Fnv1a32("foobar"), 0xbf9cf968u);
}

TEST(OrvoCalibLib, CalibrationFolderNames)
{
    // The number is the position in TOrvoCalibKind: 0 dark, 1 flat, 2 flat dark, 3 bias; -1 means
    // no kind. Letter case, a plural and the separator between the words make no difference, but
    // the whole name must fit: "flat darks x" is refused.
    const std::pair<const char*, int> table[] = {
        {"Flat_Darks", 2}, {"Offsets", 3}, {"Dark Flat", 2}, {"dark-flats", 2}, {"DARKS", 0},        {"Flat", 1},
        {"Biases", 3},     {"calib", -1},  {"lights", -1},   {"", -1},          {"flat darks x", -1}};
    for (const auto& [name, kind] : table)
    {
        // Read only where a kind is expected; after a false result the test asks nothing of it.
        TOrvoCalibKind k;
        EXPECT_EQ(CalibKindOfName(name, k), kind >= 0) << name;
        if (kind >= 0)
        {
            // Pins the numeric order of the enum, which the indices into TOrvoCalibMasterFiles
            // follow too: masters[1] is the flat, masters[3] the bias.
            EXPECT_EQ(int(k), kind) << name;
        }
    }
    // The same spelling appears in master file names, log lines, signatures and the CALKIND card,
    // so another spelling would also orphan existing masters.
    EXPECT_EQ(suite::CalibKindName(TOrvoCalibKind::ockFlatDark), "flatdark");
    // The extension decides, in any letter case. A bare "fits" has no dot and so no extension.
    EXPECT_TRUE(IsCalibImageFile("a/B.FITS") && IsCalibImageFile("x.xisf") && IsCalibImageFile("y.tiff"));
    EXPECT_FALSE(IsCalibImageFile("notes.txt") || IsCalibImageFile("fits"));
}

TEST(OrvoCalibLib, KeysMatchReasons)
{
    // The reference of all rows. Each row changes one field of a copy, so a refusal can only come
    // from that field.
    TOrvoFrameKey light;
    light.Valid = true;
    light.Width = 64;
    light.Height = 48;
    light.Camera = "CamX";
    light.Gain = 100;
    light.Offset = 10;
    // The rows around this value fix the limit: -7.1 is 2.9 degrees away and passes, -6.9 is 3.1
    // degrees away and is refused.
    light.Temperature = -10;
    struct
    {
        const char* Name;
        void (*Change)(TOrvoFrameKey&);
        // False stands for flats, where a frame 3.1 degrees warmer is still accepted.
        bool CheckTemperature;
        // The expected refusal text, which quotes the value of the frame and not that of the
        // light. Empty means a match; a gain or camera the frame does not tell is no ground for
        // refusal.
        const char* Reason;
    } table[] = {
        {"same", [](TOrvoFrameKey&) {}, true, ""},
        {"2.9 warmer", [](TOrvoFrameKey& k) { k.Temperature = -7.1; }, true, ""},
        {"3.1 warmer", [](TOrvoFrameKey& k) { k.Temperature = -6.9; }, true, "temperature -6.9 °C"},
        {"3.1 warmer, flat", [](TOrvoFrameKey& k) { k.Temperature = -6.9; }, false, ""},
        {"no gain", [](TOrvoFrameKey& k) { k.Gain = kNaN; }, true, ""},
        {"gain", [](TOrvoFrameKey& k) { k.Gain = 120; }, true, "gain 120"},
        {"offset", [](TOrvoFrameKey& k) { k.Offset = 11; }, true, "offset 11"},
        {"size", [](TOrvoFrameKey& k) { k.Width = 32; }, true, "size 32x48"},
        {"binning", [](TOrvoFrameKey& k) { k.Binning = 2; }, true, "binning 2"},
        {"camera", [](TOrvoFrameKey& k) { k.Camera = "CamY"; }, true, "camera CamY"},
        {"no camera", [](TOrvoFrameKey& k) { k.Camera.clear(); }, true, ""},
        {"bayer", [](TOrvoFrameKey& k) { k.Bayer = "RGGB"; }, true, ""},
    };
    for (const auto& row : table)
    {
        TOrvoFrameKey f = light;
        row.Change(f);
        // Starts with junk so that a match has to clear the text and not merely leave it alone.
        std::string reason = "x";
        EXPECT_EQ(KeysMatch(f, light, row.CheckTemperature, reason), std::string(row.Reason).empty()) << row.Name;
        EXPECT_EQ(reason, row.Reason) << row.Name;
    }
    // Two unknown exposures count as equal. If only one is known, or one is 0 and has no
    // logarithm, the distance is 1e6, far beyond real ratios. Otherwise it is the logarithm of the
    // ratio: 60 s against 30 s gives ln 2, about 0.693.
    EXPECT_EQ(ExposureDistance(kNaN, kNaN), 0);
    EXPECT_EQ(ExposureDistance(30, kNaN), 1e6);
    EXPECT_EQ(ExposureDistance(0, 30), 1e6);
    EXPECT_NEAR(ExposureDistance(60, 30), std::log(2.0), 1e-15);
}

TEST_F(CalibTree, FrameKeysAndTheFolderScan)
{
    const TOrvoFrameKey k = ReadFrameKey(Lights() + "light1.fits");
    ASSERT_TRUE(k.Valid);
    // The text leaves out a binning of 1 and does not show the offset or the row order, so those
    // two are checked on their own below.
    EXPECT_EQ(FrameKeyText(k), "64x48 CamX gain 100 -10.0 °C 60 s L");
    EXPECT_EQ(k.RowOrder, "TOP-DOWN");
    EXPECT_EQ(k.Offset, 10.0);
    // A PNG brings no FITS keywords. Its size alone makes the key valid, and the unknown fields
    // vanish from the text.
    const TOrvoFrameKey png = ReadFrameKey(Lights() + "picture.png");
    EXPECT_TRUE(png.Valid);
    EXPECT_EQ(FrameKeyText(png), "40x30");
    // A missing file is reported through Valid, not by an exception.
    EXPECT_FALSE(ReadFrameKey(Lights() + "missing.fits").Valid);
    // A camera RAW sample file of a real camera is not part of the fixtures: not tested here.

    TOrvoCalibFiles files;
    ScanCalibFolders(files, Lights());
    EXPECT_EQ(files[TOrvoCalibKind::ockDark].size(), 4u) << "the empty Dark folder does not hide Darks";
    EXPECT_EQ(files[TOrvoCalibKind::ockFlatDark].size(), 4u);
    EXPECT_EQ(files[TOrvoCalibKind::ockBias].size(), 3u);
    EXPECT_EQ(files[TOrvoCalibKind::ockFlat].size(), 4u);
    // The order of the list matters later: between equally good exposure groups the one with the
    // earlier file wins.
    EXPECT_EQ(files[TOrvoCalibKind::ockDark][0], Lights() + "Darks/dark1.fits");
    // From a sub-folder of the images, the calibration folders one level up are found.
    fs::create_directories(Lights() + "night2");
    // The same files object is passed again. A count of 4 and not 8 shows that a scan replaces the
    // earlier result.
    ScanCalibFolders(files, Lights() + "night2");
    EXPECT_EQ(files[TOrvoCalibKind::ockDark].size(), 4u);
    // A blank folder name finds nothing and still clears what the last scan left.
    ScanCalibFolders(files, "  ");
    EXPECT_TRUE(files[TOrvoCalibKind::ockDark].empty());
}

TEST_F(CalibTree, FrameKeysFromOtherKeywordsAndFormats)
{
    // The second keyword of each list, a GAIN that is no number, and an XISF file of our writer
    // (EGAIN_SET, nine letters long, exists only there).
    const std::string fits = Path("other.fits");
    // TDoubleImage takes height before width, so this is the 64x48 of the key text. The cards are
    // raw FITS text: the keyword fills eight columns, and the numbers end in column 30.
    SaveFloatFits(fits, framework::TDoubleImage(48, 64, 5.0),
                  {"INSTRUME= 'CamX'", "BAYERPAT= 'rggb'", "GAIN    = 'high'", "BLKLEVEL=                   12",
                   "SET-TEMP=                 -5.5", "EXPOSURE=                  2.5",
                   "XBINNING=                  2.4"});
    const TOrvoFrameKey k = ReadFrameKey(fits);
    ASSERT_TRUE(k.Valid);
    // The pattern was written in small letters and is stored in capitals.
    EXPECT_EQ(k.Bayer, "RGGB");
    // A text in place of a number counts as unknown. Reading it as 0 would make the frame fail
    // against every light with a known gain.
    EXPECT_TRUE(std::isnan(k.Gain));
    EXPECT_EQ(k.Offset, 12.0);
    EXPECT_EQ(k.Temperature, -5.5);
    EXPECT_EQ(k.Exposure, 2.5);
    // The binning is a whole number, so 2.4 in the header becomes 2.
    EXPECT_EQ(k.Binning, 2);
    EXPECT_EQ(FrameKeyText(k), "64x48 bin 2 CamX RGGB -5.5 °C 2.5 s");

    const std::string xisf = Path("frame.xisf");
    // Height 30 and width 20 give "20x30" below. The keywords go in as plain KEY=value texts here,
    // not as FITS cards.
    framework::WriteXisfFile(xisf, {framework::TDoubleImage(30, 20, 0.5)}, framework::DefaultXisfWriteOptions(),
                             {"INSTRUME=CamZ", "EXPTIME=4", "CCD-TEMP=-3", "EGAIN_SET=120"});
    const TOrvoFrameKey x = ReadFrameKey(xisf);
    ASSERT_TRUE(x.Valid);
    EXPECT_EQ(FrameKeyText(x), "20x30 CamZ gain 120 -3.0 °C 4 s");

    // A header whose NAXIS1 is no number: no size, not valid.
    std::string text;
    ASSERT_TRUE(platform::ReadWholeFile(fits, text));
    // Both texts are 30 characters long, the keyword and its value field, so the 80-column cards
    // after it stay in place and only the value is bad.
    text.replace(text.find("NAXIS1  = "), 30, "NAXIS1  =                  abc");
    ASSERT_TRUE(platform::WriteWholeFile(Path("lying.fits"), text));
    EXPECT_FALSE(ReadFrameKey(Path("lying.fits")).Valid);
}

TEST_F(CalibTree, FrameSelection)
{
    const TOrvoFrameKey light = ReadFrameKey(Lights() + "light1.fits");
    TOrvoCalibFiles files;
    ScanCalibFolders(files, Lights());
    std::vector<std::string> selected;
    std::string summary;
    // The light's 60 s is the target, and dark3 alone has it. One frame of the right exposure is
    // enough; frames of another exposure are not added to raise the number. The summary names the
    // reason of a left-out frame, then "...".
    SelectMatchingFrames(selected, files[TOrvoCalibKind::ockDark], TOrvoCalibKind::ockDark, light, summary,
                         light.Exposure);
    EXPECT_EQ(selected, std::vector<std::string>{Lights() + "Darks/dark3.fits"});
    EXPECT_EQ(summary, "1 of 4 frames (3 left out: exposure 30 s ...)");

    // No target exposure: two groups of two; the group of the earlier file (2 s) wins.
    SelectMatchingFrames(selected, files[TOrvoCalibKind::ockFlatDark], TOrvoCalibKind::ockFlatDark, light, summary,
                         kNaN);
    EXPECT_EQ(selected, (std::vector<std::string>{Lights() + "Flat_Darks/fd1.fits", Lights() + "Flat_Darks/fd3.fits"}));

    // Flats: the R flat is refused, the warmer one is not.
    SelectMatchingFrames(selected, files[TOrvoCalibKind::ockFlat], TOrvoCalibKind::ockFlat, light, summary, kNaN);
    // The light's filter is L. For flats the filter counts and the sensor temperature does not, as
    // in the "3.1 warmer, flat" row above.
    EXPECT_EQ(selected.size(), 3u);
    EXPECT_EQ(summary, "3 of 4 frames (1 left out: filter R ...)");

    std::vector<std::string> withJunk = files[TOrvoCalibKind::ockBias];
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the selection reads it.
    std::ofstream(Path("junk.fits")) << "not a fits file";
    // Put in front so that the summary gives the reason of this file. It also counts in the total:
    // three bias frames and the junk make 4.
    withJunk.insert(withJunk.begin(), Path("junk.fits"));
    // The light's 60 s is passed on here too, yet all three bias frames stay.
    SelectMatchingFrames(selected, withJunk, TOrvoCalibKind::ockBias, light, summary, light.Exposure);
    EXPECT_EQ(summary, "3 of 4 frames (1 left out: unreadable ...)");
}

TEST_F(CalibTree, SignaturesDependOnFilesNotOrder)
{
    const std::vector<std::string> a = {Lights() + "Darks/dark1.fits", Lights() + "Darks/dark2.fits"};
    const std::vector<std::string> b = {a[1], a[0]};
    // The order in which a folder lists its files must not lead to a second master of the same
    // frames.
    EXPECT_EQ(MasterSignature(TOrvoCalibKind::ockDark, a, ""), MasterSignature(TOrvoCalibKind::ockDark, b, ""));
    EXPECT_NE(MasterSignature(TOrvoCalibKind::ockDark, a, ""), MasterSignature(TOrvoCalibKind::ockBias, a, ""));
    // The master that is subtracted from the flats is part of the signature, so flats combined
    // with another flat dark or bias get a master of their own.
    EXPECT_NE(MasterSignature(TOrvoCalibKind::ockFlat, a, ""), MasterSignature(TOrvoCalibKind::ockFlat, a, "x.fits"));
    const std::string sig = MasterSignature(TOrvoCalibKind::ockDark, {a[0]}, "");
    // rfind with position 0 tests the start only. The leading "v1" and the kind belong to the
    // hashed text, so a change of this layout renames every master.
    EXPECT_EQ(sig.rfind("v1|dark||", 0), 0u) << sig;
    EXPECT_NE(sig.find("|" + std::to_string(fs::file_size(a[0])) + "|"), std::string::npos) << sig;
    EXPECT_EQ(sig.substr(sig.size() - 2), "\r\n");
    // A file that is not there enters with size -1 and time 0. Making a signature does not fail;
    // the later read does.
    EXPECT_NE(MasterSignature(TOrvoCalibKind::ockDark, {Path("none.fits")}, "").find("|-1|0.000000"),
              std::string::npos);
}

TEST_F(CalibTree, PreparationBuildsThenReusesMasters)
{
    const std::string job = Path("job/masters"), library = Path("Masters");
    TOrvoCalibMasterFiles masters;
    std::string log;
    ASSERT_TRUE(PrepareCalibration(Lights(), Lights() + "light1.fits", job, library, masters, log)) << log;
    // Splits at CR LF and keeps the rest after the last one. A log that ended in a line break
    // would give an additional empty line and fail the counts below.
    const auto lines = [](const std::string& text)
    {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
            out.push_back(text.substr(start, at - start));
        out.push_back(text.substr(start));
        return out;
    };
    const auto first = lines(log);
    // Fatal, because the checks below index up to first[8].
    ASSERT_EQ(first.size(), 9u) << log;
    EXPECT_EQ(first[0], "light: 64x48 CamX gain 100 -10.0 °C 60 s L");
    EXPECT_EQ(first[1], "dark folder: 1 of 4 frames (3 left out: exposure 30 s ...)");
    // The method follows the number of frames: the masters of one and two frames here are means,
    // those of three are medians.
    EXPECT_EQ(first[2].rfind("dark master of 1 frames (mean, rejected 0.00 %) -> master-dark-", 0), 0u) << first[2];
    EXPECT_EQ(first[3], "bias folder: 3 of 3 frames");
    EXPECT_EQ(first[4].rfind("bias master of 3 frames (median, rejected 0.00 %) -> master-bias-", 0), 0u);
    EXPECT_EQ(first[5], "flat folder: 3 of 4 frames (1 left out: filter R ...)");
    // The flat dark is chosen and built between the choice of the flats and their master, because
    // the flat master has the flat dark subtracted and therefore must come last.
    EXPECT_EQ(first[6], "flatdark folder: 2 of 4 frames (2 left out: exposure 3 s ...)");
    EXPECT_EQ(first[7].rfind("flatdark master of 2 frames (mean, rejected 0.00 %) -> master-flatdark-", 0), 0u);
    EXPECT_EQ(first[8].rfind("flat master of 3 frames (median, rejected 0.00 %) -> master-flat-", 0), 0u);
    // Darks and biases go to the library, where other jobs can find them. Flats and flat darks
    // stay in the folder of the job.
    EXPECT_EQ(masters[0].rfind(library + "/master-dark-", 0), 0u);
    EXPECT_EQ(masters[3].rfind(library + "/master-bias-", 0), 0u);
    EXPECT_EQ(masters[1].rfind(job + "/master-flat-", 0), 0u);
    EXPECT_EQ(masters[2].rfind(job + "/master-flatdark-", 0), 0u);

    // The dark goes first and the flat second; the search for ROW0 below needs that order. "0 0"
    // after a name means no errors and no warnings.
    const std::string out = Check({masters[0], masters[1]});
    EXPECT_NE(out.find(fs::path(masters[0]).filename().string() + " 0 0"), std::string::npos) << out;
    EXPECT_NE(out.find(fs::path(masters[1]).filename().string() + " 0 0"), std::string::npos) << out;
    // substr(12) cuts off "master-dark-", so CALSIG must hold the same hash as the file name. The
    // reuse of a master depends on this card, see BuildFailures.
    EXPECT_NE(
        out.find("CALKIND=dark\nCALFRAMS=1\nCALMETH=mean\nCALSIG=" + fs::path(masters[0]).stem().string().substr(12)),
        std::string::npos)
        << out;
    // The flat master records which master was subtracted from its frames, by file name without
    // folder.
    EXPECT_NE(out.find("CALSUB=" + fs::path(masters[2]).filename().string()), std::string::npos) << out;
    // The flat's first input says BOTTOM-UP: its first written row is the last combined row, the
    // brighter end of the gradient (flat dark subtracted and added back).
    const size_t row0 = out.rfind("ROW0=");
    EXPECT_GT(std::stod(out.substr(row0 + 5)), 20000 + 300) << out;

    // Again without a change: every master reused.
    TOrvoCalibMasterFiles again;
    // The log of the first run is handed in again. Nine lines afterwards mean that it was
    // replaced, not extended.
    ASSERT_TRUE(PrepareCalibration(Lights(), Lights() + "light1.fits", job, library, again, log)) << log;
    EXPECT_EQ(again, masters);
    const auto second = lines(log);
    ASSERT_EQ(second.size(), 9u) << log;
    EXPECT_EQ(second[2], "dark master of 1 frames reused (" + fs::path(masters[0]).filename().string() + ")");
    EXPECT_EQ(second[4], "bias master of 3 frames reused (" + fs::path(masters[3]).filename().string() + ")");
    EXPECT_EQ(second[8], "flat master of 3 frames reused (" + fs::path(masters[1]).filename().string() + ")");

    // A reused master opens no frame: inputs replaced by garbage of the same size and time,
    // which a build could not read, still give the master.
    const std::vector<std::string> biases = {Lights() + "Offsets/bias1.fits", Lights() + "Offsets/bias2.fits",
                                             Lights() + "Offsets/bias3.fits"};
    for (const std::string& name : biases)
    {
        // Size and time are taken before the file is overwritten, as the signature is made from
        // them.
        const auto time = fs::last_write_time(name);
        const auto size = fs::file_size(name);
        std::ofstream(name, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
        // Must come after the write, which sets a new time. With the old time back, the signature
        // is the one of the original frame.
        fs::last_write_time(name, time);
    }
    std::string path, info, error;
    // Called directly with the same frames and library, it must arrive at the master
    // PrepareCalibration made, since the name comes from the signature alone.
    ASSERT_TRUE(BuildMaster(TOrvoCalibKind::ockBias, biases, "", library, path, info, error)) << error;
    EXPECT_EQ(path, masters[3]);
    EXPECT_EQ(info, "bias master of 3 frames reused (" + fs::path(masters[3]).filename().string() + ")");

    // Touching the dark gives a new master name.
    fs::last_write_time(Lights() + "Darks/dark3.fits", fs::file_time_type::clock::now());
    // dark3 is the one dark selected, so its new time changes the hash in the name. The bias
    // frames are still garbage at this point, which is why only the dark is compared.
    ASSERT_TRUE(PrepareCalibration(Lights(), Lights() + "light1.fits", job, library, again, log)) << log;
    EXPECT_NE(again[0], masters[0]);
}

TEST_F(CalibTree, LibraryFallbackAndTheEmptyCase)
{
    const std::string library = Path("Masters");
    std::string path, info, error;
    // Two library darks of equal score: the newer file wins.
    ASSERT_TRUE(BuildMaster(TOrvoCalibKind::ockDark, {Lights() + "Darks/dark3.fits"}, "", library, path, info, error))
        << error;
    const std::string older = path;
    fs::create_directories(Path("other"));
    // The pixels are the same but the file is another one, so the signature and the master name
    // differ. That gives two library darks with equal keys.
    fs::copy_file(Lights() + "Darks/dark3.fits", Path("other/dark3b.fits"));
    ASSERT_TRUE(BuildMaster(TOrvoCalibKind::ockDark, {Path("other/dark3b.fits")}, "", library, path, info, error));
    const std::string newer = path;
    ASSERT_NE(older, newer);
    // Set back by a full hour so that the order of the two does not hang on how finely the file
    // system stores times.
    fs::last_write_time(older, fs::file_time_type::clock::now() - std::chrono::hours(1));
    // Built last, this 30 s dark is the newest file of the library. It must still lose: the
    // exposure is compared before the file time.
    ASSERT_TRUE(BuildMaster(TOrvoCalibKind::ockDark, {Lights() + "Darks/dark1.fits"}, "", library, path, info, error));

    const TOrvoFrameKey light = ReadFrameKey(Lights() + "light1.fits");
    FindLibraryMaster(path, library, TOrvoCalibKind::ockDark, light, info);
    EXPECT_EQ(path, newer) << "60 s beats 30 s; of the two 60 s darks the newer file";
    EXPECT_EQ(info, "library " + fs::path(newer).filename().string() + " (64x48 CamX gain 100 -10.0 °C 60 s)");
    // path still holds the dark found above. Finding nothing has to empty it, or a caller would
    // take the old path for a bias.
    FindLibraryMaster(path, library, TOrvoCalibKind::ockBias, light, info);
    EXPECT_TRUE(path.empty());
    // A library folder that does not exist is treated like an empty one.
    FindLibraryMaster(path, Path("nowhere"), TOrvoCalibKind::ockDark, light, info);
    EXPECT_TRUE(path.empty());

    // Images without calibration folders: the dark comes from the library, with a warning when
    // its exposure differs and no bias is there.
    fs::create_directories(Path("bare"));
    fs::copy_file(Lights() + "light1.fits", Path("bare/light.fits"));
    TOrvoCalibMasterFiles masters;
    std::string log;
    // One master is enough for success; the other kinds may stay empty.
    ASSERT_TRUE(PrepareCalibration(Path("bare"), Path("bare/light.fits"), Path("job"), library, masters, log));
    EXPECT_NE(log.find("dark: library " + fs::path(newer).filename().string()), std::string::npos) << log;
    // Neither folders nor library give anything now. The result is false, and the log still begins
    // with the light and then lists the folder names that would help.
    EXPECT_FALSE(PrepareCalibration(Path("bare"), Path("bare/light.fits"), Path("job"), Path("empty"), masters, log));
    EXPECT_EQ(log, "light: 64x48 CamX gain 100 -10.0 °C 60 s L\r\nno calibration frames (folders Bias / Dark / Flat / "
                   "FlatDark next to the images, or a matching master in the library)");
    // Without a readable light there is nothing to match against, so the log holds this one
    // message and no line of any folder.
    EXPECT_FALSE(PrepareCalibration(Path("bare"), Path("bare/none.fits"), Path("job"), library, masters, log));
    EXPECT_EQ(log, "cannot read the light frame none.fits");

    // A 30 s library dark for a 60 s light without bias: the warning.
    fs::remove(newer);
    fs::remove(older);
    ASSERT_TRUE(PrepareCalibration(Path("bare"), Path("bare/light.fits"), Path("job"), library, masters, log));
    EXPECT_NE(log.find("\r\nwarning: dark 30 s, light 60 s and no bias - the dark is not scaled"), std::string::npos)
        << log;
}

TEST_F(CalibTree, BuildFailures)
{
    std::string path, info, error;
    EXPECT_FALSE(BuildMaster(TOrvoCalibKind::ockDark, {}, "", Path("out"), path, info, error));
    EXPECT_EQ(error, "no frames");
    EXPECT_FALSE(BuildMaster(TOrvoCalibKind::ockDark, {Path("missing.fits")}, "", Path("out"), path, info, error));
    // An unreadable frame is named with its full path, while the size messages below give file
    // names only.
    EXPECT_EQ(error, "cannot read " + Path("missing.fits"));
    // The first frame sets the size, 64x48 here, and the message names the frame that differs from
    // it. The picture has 40x30.
    EXPECT_FALSE(BuildMaster(TOrvoCalibKind::ockDark, {Lights() + "Darks/dark1.fits", Lights() + "picture.png"}, "",
                             Path("out"), path, info, error));
    EXPECT_EQ(error, "picture.png: other size than dark1.fits");
    // The same failure within one file format: a readable FITS file that is too small.
    SaveFloatFits(Path("small.fits"), framework::TDoubleImage(8, 8, 0.0), {});
    EXPECT_FALSE(BuildMaster(TOrvoCalibKind::ockDark, {Lights() + "Darks/dark1.fits", Path("small.fits")}, "",
                             Path("out"), path, info, error));
    EXPECT_EQ(error, "small.fits: other size than dark1.fits");
    // The fourth argument is the master to subtract. It must have the size of the flats, and its
    // 40x30 does not fit their 64x48.
    EXPECT_FALSE(BuildMaster(TOrvoCalibKind::ockFlat, {Lights() + "Flat/flat1.fits"}, Lights() + "picture.png",
                             Path("out"), path, info, error));
    EXPECT_EQ(error, "flat dark / bias master does not fit the flats: ");

    // A master with a wrong signature is rebuilt, never trusted.
    ASSERT_TRUE(
        BuildMaster(TOrvoCalibKind::ockBias, {Lights() + "Offsets/bias1.fits"}, "", Path("out"), path, info, error));
    const std::string good = path;
    // The file keeps its right name and size and only the CALSIG card is wrong. A matching name is
    // therefore not enough for reuse.
    SaveFloatFits(good, framework::TDoubleImage(48, 64, 0.0), {QuotedCard("CALSIG", "00000000")});
    ASSERT_TRUE(
        BuildMaster(TOrvoCalibKind::ockBias, {Lights() + "Offsets/bias1.fits"}, "", Path("out"), path, info, error));
    EXPECT_EQ(info.find("reused"), std::string::npos) << info;

    // A folder that cannot be written: no master, no ".tmp", the old master untouched.
    if (geteuid() != 0)
    {
        // This part is skipped for root, who may write in spite of the permission bits.
        const auto before = fs::last_write_time(good);
        // 0500 still lets the folder be listed and entered, but no file can be created in it.
        chmod(Path("out").c_str(), 0500);
        // Changes the signature. Otherwise the master from above would be reused and no write
        // would be tried at all.
        fs::last_write_time(Lights() + "Offsets/bias1.fits", fs::file_time_type::clock::now());
        EXPECT_FALSE(BuildMaster(TOrvoCalibKind::ockBias, {Lights() + "Offsets/bias1.fits"}, "", Path("out"), path,
                                 info, error));
        EXPECT_EQ(error.rfind("master not written: ", 0), 0u) << error;
        // Given back before the folder is listed. The checks above are not fatal, so this line is
        // reached even when one of them fails.
        chmod(Path("out").c_str(), 0755);
        for (const auto& e : fs::directory_iterator(Path("out")))
            EXPECT_EQ(e.path().extension(), ".fits") << e.path();
        EXPECT_EQ(fs::last_write_time(good), before);
    }
    // What stops even root: a folder in the master's place. The write fails, nothing is left.
    fs::last_write_time(Lights() + "Offsets/bias2.fits", fs::file_time_type::clock::now());
    // Worked out after the new time is set, because the time is part of the signature. Earlier,
    // the name would miss the file that BuildMaster is about to write.
    const std::string name = "master-bias-" +
                             [&]
    {
        // Eight hex digits with leading zeros and the closing zero byte need 9 of the 16
        // characters.
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08x",
                      Fnv1a32(MasterSignature(TOrvoCalibKind::ockBias, {Lights() + "Offsets/bias2.fits"}, "")));
        return std::string(hex);
    }() + ".fits";
    // The inner folder keeps the blocking one from being empty, so it can neither be replaced by a
    // rename nor removed as an empty folder.
    fs::create_directories(Path("out2/" + name + "/inside"));
    EXPECT_FALSE(
        BuildMaster(TOrvoCalibKind::ockBias, {Lights() + "Offsets/bias2.fits"}, "", Path("out2"), path, info, error));
    EXPECT_EQ(error.rfind("master not written: ", 0), 0u) << error;
    EXPECT_TRUE(fs::exists(Path("out2/" + name + "/inside")));
    int32_t entries = 0;
    // The blocking folder itself is not counted; anything else would be a left-over of the failed
    // write.
    for (const auto& e : fs::directory_iterator(Path("out2")))
        entries += e.path().filename() == name ? 0 : 1;
    EXPECT_EQ(entries, 0) << "no temporary file left";
}

TEST_F(CalibTree, JunkInTheCalibrationFolders)
{
    // A truncated FITS dark, a text file and a sub-folder among the darks.
    std::string text;
    ASSERT_TRUE(platform::ReadWholeFile(Lights() + "Darks/dark3.fits", text));
    // FITS files are made of 2880-byte blocks. 4000 bytes keep the first block with the header and
    // break off in the pixels.
    ASSERT_TRUE(platform::WriteWholeFile(Lights() + "Darks/dark5.fits", text.substr(0, 4000)));
    std::ofstream(Lights() + "Darks/readme.txt") << "darks of the night";
    // A folder whose name ends like an image: the extension alone must not make it a frame.
    fs::create_directories(Lights() + "Darks/old.fits");
    TOrvoCalibFiles files;
    ScanCalibFolders(files, Lights());
    // The four darks of the tree and the truncated one; the text file and the folder are left out.
    EXPECT_EQ(files[TOrvoCalibKind::ockDark].size(), 5u);
    TOrvoCalibMasterFiles masters;
    std::string log;
    // Still true: a kind whose master fails is logged and left out while the others go on.
    ASSERT_TRUE(PrepareCalibration(Lights(), Lights() + "light1.fits", Path("job"), Path("lib"), masters, log)) << log;
    // dark3 and its truncated copy share the 60 s header, so both are selected.
    EXPECT_NE(log.find("dark folder: 2 of 5 frames"), std::string::npos) << log;
    // The truncated one matches by its header; its master cannot be built and says why.
    EXPECT_NE(log.find("dark: no master (cannot read " + Lights() + "Darks/dark5.fits)"), std::string::npos) << log;
}

TEST_F(CalibTree, QuotedCardsKeepTheirClosingQuote)
{
    // FITS writes a quote inside a text as two quotes, and the keyword is filled up to eight
    // columns.
    EXPECT_EQ(QuotedCard("INSTRUME", "it's"), "INSTRUME= 'it''s'");
    EXPECT_EQ(QuotedCard("X", std::string(70, 'a')), "X       = '" + std::string(60, 'a') + "'");
    // 70 quotes double to 140 characters and are cut to 60, which is 30 whole pairs. Read back,
    // that gives the 30 quotes checked at the end.
    const std::string quotes = QuotedCard("INSTRUME", std::string(70, '\''));
    EXPECT_EQ(quotes, "INSTRUME= '" + std::string(60, '\'') + "'");
    // Doubled, this is one letter and 70 quotes. A cut at 60 would leave 59 quotes, the last one
    // without its partner, and a reader would take it for the end of the text. So the cut falls at
    // 59: the letter and 29 pairs.
    EXPECT_EQ(QuotedCard("K", "a" + std::string(35, '\'')).size(), 10u + 1 + 59 + 1) << "no split pair";
    const std::string file = Path("quotes.fits");
    SaveFloatFits(file, framework::TDoubleImage(4, 4, 1.0),
                  {quotes, QuotedCard("OBJECT", "a" + std::string(40, '\''))});
    const std::string out = Check({file});
    EXPECT_EQ(out.substr(0, out.find('\n')), "quotes.fits 0 0") << out;
    EXPECT_NE(out.find("INSTRUME=" + std::string(30, '\'')), std::string::npos) << out;
}

} // namespace
} // namespace suite
