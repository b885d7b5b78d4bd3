// The multi-plane sets of the .roddierset file, read back through the .mpd task reader: a set
// written from the key table becomes a task, the task goes back into a set, and that set gives the
// same task again; the refusals and the number rules of the conversion as tables.

#include "platform/classlib/Exception.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "roddier/multiplane/DiffractionTask.h"
#include "roddier/shared/RoddierSetFile.h"
#include "testing/OrvoTesting.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{

using namespace roddier;
using orvo::testing::ReadTextFile;
using orvo::testing::TTempDir;
using orvo::testing::WriteTextFile;
using platform::TMemIniFile;

// A set folder with three plane images, "far" outside it, and the set text.
struct TPlaneSet
{
    TTempDir dir;
    std::string far;
    TPlaneSet()
    {
        std::filesystem::create_directories(dir.Folder() / "night");
        std::filesystem::create_directories(dir.Folder() / "elsewhere");
        for (const char* name : {"night/intra.fits", "night/focus.fits", "elsewhere/extra.fits"})
            WriteTextFile(dir / name, "SIMPLE");
        far = dir / "elsewhere/extra.fits";
    }
    std::string Folder() const { return dir.Path() + "set/"; }
    // Image files as the Windows build and a user would store them: relative with "\", and one
    // absolute path.
    std::string Text() const
    {
        return "[Set]\r\nFormat=OrvoRoddierSet\r\nVersion=1\r\nMethod=multiplane\r\n"
               "[Instrument]\r\nApertureMm=254\r\nFocalLengthMm=1200\r\nPixelSizeUm=3.76\r\nWavelengthNm=532\r\n"
               "ObstructionPct=30,5\r\nAutocollimation=1\r\n"
               "[Solver]\r\nZernikeOrder=11\r\n"
               "[Display]\r\nKeepTilt=1\r\nKeepDefocus=0\r\nKeepComa=0\r\nKeepAstigmatism=1\r\n"
               "[MultiPlaneOptions]\r\nVariance=gain\r\nRemoveAstigmatism=1\r\nFitBlur=1\r\n"
               "[MultiPlaneMeasurement]\r\nGainElectronsPerADU=0.8\r\nReadNoiseElectrons=2.5\r\n"
               "[Images]\r\nCount=4\r\n"
               "[Image1]\r\nFile=..\\night\\intra.fits\r\nPositionMm=-2.5\r\nPositionSource=focuser\r\n"
               "PositionSigmaMm=0.05\r\nOwnKey=kept\r\n"
               "[Image2]\r\nFile=\r\n"
               "[Image3]\r\nFile=../night/focus.fits\r\nUse=0\r\nPositionMm=0\r\nWeight=0.5\r\n"
               "[Image4]\r\nFile=" +
               far + "\r\nPositionMm=2.5\r\nWavelengthNm=656.3\r\n";
    }
};

TEST(RoddierSetMultiPlane, SetToTaskToSetAndBack)
{
    TPlaneSet s;
    TMemIniFile set;
    set.SetText(s.Text());
    const std::string taskFile = s.dir / "task.mpd";
    std::string error;
    ASSERT_TRUE(WriteMultiPlaneTaskFromSet(set, s.Folder(), taskFile, error)) << error;
    EXPECT_EQ(error, "");
    const TMemIniFile raw(taskFile);
    EXPECT_EQ(raw.ReadString("Task", "Kind", ""), "OrvoRoddier multi-plane diffraction (from a set)");
    EXPECT_EQ(raw.ReadString("Instrument", "Binning", ""), "1"); // none in the set
    EXPECT_EQ(raw.ReadString("Instrument", "Obstruction", ""), "0.305");

    TDiffractionTaskData task;
    ReadTaskFile(task, taskFile);
    EXPECT_EQ(task.ApertureMm, 254);
    EXPECT_EQ(task.FocalLengthMm, 1200);
    EXPECT_EQ(task.PixelSizeUm, 3.76);
    EXPECT_EQ(task.Binning, 1);
    EXPECT_EQ(task.WavelengthNm, 532);
    EXPECT_EQ(task.Obstruction, 0.305);
    EXPECT_EQ(task.GainElectronsPerADU, 0.8);
    EXPECT_EQ(task.ReadNoiseElectrons, 2.5);
    EXPECT_EQ(task.Options.Variance, TDiffractionVarianceModel::dvmGainReadNoise);
    EXPECT_TRUE(task.Options.FitBlur);
    EXPECT_TRUE(task.Options.Autocollimation);
    EXPECT_EQ(task.Options.Order, 11); // from the solver, the options having none
    // Keep -> Remove: kept tilt is not removed, a dropped coma is; the options' own Remove wins;
    // without a Keep key the default of the options stays.
    EXPECT_FALSE(task.Options.RemoveTilt);
    EXPECT_TRUE(task.Options.RemoveDefocus);
    EXPECT_TRUE(task.Options.RemoveComa);
    EXPECT_TRUE(task.Options.RemoveAstigmatism);
    EXPECT_EQ(task.Options.RemoveSpherical, DefaultDiffractionOptions().RemoveSpherical);
    ASSERT_EQ(task.Planes.size(), 3u); // the empty File is skipped
    EXPECT_EQ(task.Planes[0].File, s.dir / "night/intra.fits");
    EXPECT_TRUE(task.Planes[0].Use);
    EXPECT_EQ(task.Planes[0].PositionMm, -2.5);
    EXPECT_EQ(task.Planes[0].PositionSource, TPlanePositionSource::ppsFocuser);
    EXPECT_EQ(task.Planes[0].PositionSigmaMm, 0.05);
    EXPECT_EQ(task.Planes[1].File, s.dir / "night/focus.fits");
    EXPECT_FALSE(task.Planes[1].Use);
    EXPECT_EQ(task.Planes[1].Weight, 0.5);
    EXPECT_EQ(task.Planes[1].PositionSource, TPlanePositionSource::ppsExplicit);
    EXPECT_EQ(task.Planes[2].File, s.far);
    EXPECT_EQ(task.Planes[2].WavelengthNm, 656.3);

    // The task into a fresh set, in another folder: files relative to that set where they lie
    // below it, the obstruction in percent, the option sections replaced.
    TMemIniFile back;
    back.SetText("[MultiPlaneOptions]\r\nStale=1\r\n[Images]\r\nCount=9\r\n[Image7]\r\nFile=old.fits\r\n");
    ImportMultiPlaneTaskIntoSet(taskFile, back, s.dir.Path());
    EXPECT_EQ(back.ReadString("Set", "Method", ""), "multiplane");
    EXPECT_EQ(back.ReadString("Instrument", "ObstructionPct", ""), "30.5");
    EXPECT_EQ(back.ReadString("Instrument", "Autocollimation", ""), "1");
    EXPECT_EQ(back.ReadString("Instrument", "Binning", ""), "1");
    EXPECT_FALSE(back.ValueExists("MultiPlaneOptions", "Stale"));
    EXPECT_EQ(back.ReadString("MultiPlaneOptions", "Variance", ""), "gain");
    EXPECT_EQ(back.ReadString("MultiPlaneMeasurement", "GainElectronsPerADU", ""), "0.8");
    EXPECT_EQ(back.ReadInteger("Images", "Count", 0), 3);
    EXPECT_FALSE(back.SectionExists("Image7"));
    EXPECT_EQ(back.ReadString("Image1", "File", ""), "night/intra.fits");
    EXPECT_EQ(back.ReadString("Image1", "PositionSource", ""), "focuser");
    EXPECT_EQ(back.ReadString("Image2", "Use", ""), "0");
    EXPECT_EQ(back.ReadString("Image3", "File", ""), "elsewhere/extra.fits");
    EXPECT_FALSE(back.ValueExists("Image1", "OwnKey")); // the set's own keys are the merge's business

    // That set gives the same task again.
    const std::string again = s.dir / "again.mpd";
    ASSERT_TRUE(WriteMultiPlaneTaskFromSet(back, s.dir.Path(), again, error)) << error;
    TDiffractionTaskData second;
    ReadTaskFile(second, again);
    ASSERT_EQ(second.Planes.size(), task.Planes.size());
    for (size_t i = 0; i < task.Planes.size(); ++i)
    {
        EXPECT_EQ(second.Planes[i].File, task.Planes[i].File);
        EXPECT_EQ(second.Planes[i].Use, task.Planes[i].Use);
        EXPECT_EQ(second.Planes[i].PositionMm, task.Planes[i].PositionMm);
        EXPECT_EQ(second.Planes[i].PositionSource, task.Planes[i].PositionSource);
        EXPECT_EQ(second.Planes[i].Weight, task.Planes[i].Weight);
    }
    EXPECT_EQ(TaskFileText(second, again), TaskFileText(task, again));
}

TEST(RoddierSetMultiPlane, RefusalsAndNumberRules)
{
    TPlaneSet s;
    const std::string taskFile = s.dir / "task.mpd";
    WriteTextFile(taskFile, "[Task]\r\nFormat=1\r\n");
    std::string before = ReadTextFile(taskFile);
    struct Case
    {
        const char* name;
        std::string text;
        std::string error;
    };
    // [Images] with a Count and one section per file.
    auto images = [](int count, std::initializer_list<std::string> files)
    {
        std::string t = "[Images]\r\nCount=" + std::to_string(count) + "\r\n";
        int n = 0;
        for (const std::string& f : files)
            t += "[Image" + std::to_string(++n) + "]\r\nFile=" + f + "\r\n";
        return t;
    };
    const std::string intra = s.dir / "night/intra.fits";
    const std::string two = images(2, {intra, s.far});
    const std::vector<Case> refused = {
        {"one image", images(1, {s.far}), "a multi-plane set needs at least two images"},
        {"no images", "[Set]\r\nMethod=multiplane\r\n", "a multi-plane set needs at least two images"},
        {"two sections, one empty", images(2, {"", s.far}), "a multi-plane set needs at least two images"},
        {"Count below the sections", images(1, {intra, s.far}), "a multi-plane set needs at least two images"},
        {"an image that does not exist", images(3, {intra, s.far, "gone.fits"}),
         "image not found: " + s.dir / "gone.fits"},
        {"a huge Count with two images", images(1000000000, {intra, s.far}), ""},
        {"a negative Count", images(-1, {intra, s.far}), "a multi-plane set needs at least two images"},
    };
    for (const Case& c : refused)
    {
        TMemIniFile set;
        set.SetText(c.text);
        std::string error;
        EXPECT_EQ(WriteMultiPlaneTaskFromSet(set, s.dir.Path(), taskFile, error), c.error.empty()) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        if (c.error.empty())
            before = ReadTextFile(taskFile);
        else
            EXPECT_EQ(ReadTextFile(taskFile), before) << c.name << ": the old task stays";
    }

    // The obstruction in percent: a decimal comma reads, text and a missing key count as 0.
    struct Obstruction
    {
        const char* stored;
        double fraction;
    };
    for (const Obstruction& o : std::initializer_list<Obstruction>{{"ObstructionPct=25\r\n", 0.25},
                                                                   {"ObstructionPct= 12,5 \r\n", 0.125},
                                                                   {"ObstructionPct=wide\r\n", 0},
                                                                   {"", 0}})
    {
        TMemIniFile set;
        set.SetText("[Instrument]\r\nBinning=2\r\n" + std::string(o.stored) + two);
        std::string error;
        ASSERT_TRUE(WriteMultiPlaneTaskFromSet(set, s.dir.Path(), taskFile, error)) << error;
        TDiffractionTaskData task;
        ReadTaskFile(task, taskFile);
        EXPECT_DOUBLE_EQ(task.Obstruction, o.fraction) << o.stored;
        EXPECT_EQ(task.Binning, 2);
        EXPECT_EQ(task.Options.Order, DefaultDiffractionOptions().Order); // no ZernikeOrder in the set
    }

    // A task file that cannot be written: the writer's text.
    TMemIniFile set;
    set.SetText(two);
    std::string error;
    EXPECT_FALSE(WriteMultiPlaneTaskFromSet(set, s.dir.Path(), s.dir / "no/such/folder/task.mpd", error));
    EXPECT_NE(error.find(s.dir / "no/such/folder/task.mpd"), std::string::npos) << error;

    // A task that has gone is refused, and the set is not touched.
    TMemIniFile target;
    target.SetText("[Images]\r\nCount=1\r\n[Image1]\r\nFile=a.fits\r\n");
    const std::string text = target.GetText();
    std::string raised;
    try
    {
        ImportMultiPlaneTaskIntoSet(s.dir / "gone.mpd", target, s.dir.Path());
    }
    catch (const platform::Exception& e)
    {
        raised = e.what();
    }
    EXPECT_EQ(raised, "Task file not found: " + s.dir / "gone.mpd");
    EXPECT_EQ(target.GetText(), text);
}

// Plane names as a task of the Windows build stores them, into a set: the same files as the task
// reader reads.
TEST(RoddierSetMultiPlane, WindowsPlaneNamesOfATask)
{
    TTempDir dir;
    const std::string taskFile = dir / "task.mpd";
    WriteTextFile(taskFile, "[Task]\r\nFormat=1\r\n[Planes]\r\nCount=4\r\n[Plane1]\r\nFile=\\abs\\x.fits\r\n"
                            "[Plane2]\r\nFile=sub\\y.fits\r\n[Plane3]\r\nFile=C:\\z.fits\r\n"
                            "[Plane4]\r\nFile=\\\\server\\share\\w.fits\r\n");
    TMemIniFile set;
    ImportMultiPlaneTaskIntoSet(taskFile, set, dir.Path());
    const char* expected[] = {"/abs/x.fits", "sub/y.fits", "C:\\z.fits", "\\\\server\\share\\w.fits"};
    ASSERT_EQ(set.ReadInteger("Images", "Count", 0), 4);
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(set.ReadString("Image" + std::to_string(n), "File", ""), expected[n - 1]) << n;
    TDiffractionTaskData task;
    ReadTaskFile(task, taskFile);
    EXPECT_EQ(task.Planes[0].File, "/abs/x.fits");
    EXPECT_EQ(task.Planes[1].File, dir / "sub/y.fits");
    EXPECT_EQ(task.Planes[2].File, "C:\\z.fits");
}

// The task file of a set: the job's output folder under its fixed name, else a private folder of
// this user with a unique name, never the shared temporary folder.
TEST(RoddierSetMultiPlane, TaskFilePaths)
{
    TTempDir dir;
    const orvo::testing::TScopedEnv runtime("XDG_RUNTIME_DIR", dir.Folder().c_str());
    EXPECT_EQ(NewSetTaskFilePath("/jobs/out", "OrvoRoddier_set.mpd"), "/jobs/out/multiplane_task.mpd");
    EXPECT_EQ(NewSetTaskFilePath("/jobs/out/", "OrvoRoddier_set.mpd"), "/jobs/out/multiplane_task.mpd");
    const std::string a = NewSetTaskFilePath("", "OrvoRoddier_set.mpd");
    const std::string b = NewSetTaskFilePath("", "OrvoRoddier_set.mpd");
    EXPECT_NE(a, b);
    for (const std::string& path : {a, b})
    {
        EXPECT_EQ(path.rfind(dir.Path() + "OrvoRoddier-", 0), 0u) << path;
        EXPECT_TRUE(path.ends_with("/OrvoRoddier_set.mpd")) << path;
        struct stat st
        {
        };
        ASSERT_EQ(::stat(platform::ExtractFileDir(path).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

} // namespace
