// The simulator's settings: defaults and load clamps, the point-only number reader, saving with
// unknown sections kept and the fixed layout of a new file, the command-line switches, the merge
// that keeps run-only values out of the file, the copy into the simulation state, and the lookups
// on generated folder trees and settings files.

#include "skysim/engine/SkySimConfig.h"

#include "capture/sky/core/OrvoStarDb.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "skysim/engine/SkySimCatalogs.h"
#include "skysim/engine/uObjectCatalog.h"
#include "testing/OrvoTesting.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace
{

using namespace skysim;
namespace ot = orvo::testing;
namespace fs = std::filesystem;

// Makes a changed copy of the default settings in one expression, for calls that take a whole
// configuration as their argument.
TSkySimConfig With(const std::function<void(TSkySimConfig&)>& change)
{
    TSkySimConfig c;
    change(c);
    return c;
}

// Goes through a real file and the real loader. Each call overwrites the file, so nothing of an
// earlier case is left in the next one.
TSkySimConfig LoadText(const ot::TTempDir& temp, const std::string& text)
{
    ot::WriteTextFile(temp / "OrvoSkySim.cfg", text);
    return LoadSkySimConfig(temp / "OrvoSkySim.cfg");
}

TEST(SkySimConfig, DefaultsAndClamps)
{
    ot::TTempDir temp;
    const TSkySimConfig d = DefaultSkySimConfig();
    EXPECT_EQ(d.Port, 32245);
    EXPECT_EQ(d.IdleMinutes, 30);
    EXPECT_EQ(d.FocalMm, 575);
    EXPECT_EQ(d.FocuserSharpPos, -1);
    EXPECT_EQ(d.PreviewExpS, 1.0);
    EXPECT_TRUE(d.Dso && d.Bodies && d.Preview && d.Crosshair);
    // A missing file is not an error; it gives the defaults.
    EXPECT_EQ(LoadSkySimConfig(temp / "missing.cfg").Port, 32245);

    struct TCase
    {
        const char* text;
        std::function<bool(const TSkySimConfig&)> check;
    };
    // Two kinds of bad value are kept apart. A number outside the range goes to the nearest limit:
    // port 80 becomes 1024 and 70000 becomes 65535. Text that is no usable number keeps the
    // default: "abc", "nan", 99999999999999, which overflows, and 1e999. A switch is on for "1"
    // and stays off for "yes". Section names ignore case. The period of 2 in the last row passes
    // the loader as it is; ApplySkySimConfig raises it to 10 later.
    const TCase cases[] = {
        {"[Server]\nPort=80\n", [](auto& c) { return c.Port == 1024; }},
        {"[Server]\nPort=70000\n", [](auto& c) { return c.Port == 65535; }},
        {"[Server]\nPort=99999999999999\n", [](auto& c) { return c.Port == 32245; }},
        {"[Server]\nPort=abc\n", [](auto& c) { return c.Port == 32245; }},
        {"[Server]\nIdleMinutes=-5\n", [](auto& c) { return c.IdleMinutes == 0; }},
        {"[Server]\nIdleMinutes=5000\n", [](auto& c) { return c.IdleMinutes == 1440; }},
        {"[Camera]\nWidth=10\nHeight=30000\n", [](auto& c) { return c.Width == 64 && c.Height == 20000; }},
        {"[Camera]\nPixelUm=2,9\n", [](auto& c) { return c.PixelUm == 2.9; }},
        {"[Camera]\nPixelUm=100\n", [](auto& c) { return c.PixelUm == 30; }},
        {"[Camera]\nPixelUm=0.1\n", [](auto& c) { return c.PixelUm == 0.5; }},
        {"[Camera]\nPixelUm=nan\n", [](auto& c) { return c.PixelUm == 2.9; }},
        {"[Camera]\nColor=1\n", [](auto& c) { return c.Color; }},
        {"[Camera]\nColor=yes\n", [](auto& c) { return !c.Color; }},
        {"[Mount]\nKind=9\n[Focuser]\nKind=-1\n[Wheel]\nKind=2\n",
         [](auto& c) { return c.MountKind == 3 && c.FocuserKind == 0 && c.WheelKind == 2; }},
        {"[Focuser]\nStepsPerPx=1e6\nSharpPos=1234\n",
         [](auto& c) { return c.FocuserStepsPerPx == 100000 && c.FocuserSharpPos == 1234; }},
        {"[Optics]\nFocalMm=1e999\nMagLimit= 15.5 \n", [](auto& c) { return c.FocalMm == 575 && c.MagLimit == 15.5; }},
        {"[Sensor]\nBits=4\n", [](auto& c) { return c.Bits == 8; }},
        {"[Sensor]\nBits=20\n", [](auto& c) { return c.Bits == 16; }},
        {"[Sky]\nStarCatalog=7\n", [](auto& c) { return c.StarCatalog == 3; }},
        {"[View]\nPreviewExpS=0\n", [](auto& c) { return c.PreviewExpS == 0.01; }},
        {"[View]\nPreviewExpS=120\n", [](auto& c) { return c.PreviewExpS == 60; }},
        // Duplicated keys and sections: the first value; an empty section changes nothing.
        {"[Server]\nPort=2000\nPort=3000\n[Empty]\n[server]\nIdleMinutes=7\n",
         [](auto& c) { return c.Port == 2000 && c.IdleMinutes == 7; }},
        {"[Mount]\nPEPeriodS=2\n", [](auto& c) { return c.PEPeriodS == 2; }},
    };
    for (const TCase& c : cases)
        EXPECT_TRUE(c.check(LoadText(temp, c.text))) << c.text;
}

TEST(SkySimConfig, SavingKeepsUnknownSectionsAndTheLayout)
{
    ot::TTempDir temp;
    const std::string file = temp / "OrvoSkySim.cfg";
    TSkySimConfig c;
    c.PixelUm = 3.76;
    c.Color = true;
    SaveSkySimConfig(c, file);
    // Reads the raw text back, since the order of sections and keys and the line ends would not
    // show through the loader.
    const std::string text = ot::ReadTextFile(file);
    std::vector<std::string> sections;
    // Collects the section headers in file order; comparing the whole list catches a missing,
    // added or moved section at once.
    for (const std::string& line : platform::SplitLines(text))
        if (!line.empty() && line[0] == '[')
            sections.push_back(line);
    EXPECT_EQ(sections, (std::vector<std::string>{"[General]", "[Server]", "[Camera]", "[Mount]", "[Focuser]",
                                                  "[Wheel]", "[Optics]", "[Sky]", "[Sensor]", "[View]"}));
    EXPECT_NE(text.find("[General]\r\nVersion=1\r\n"), std::string::npos);
    // Switches are written as 0 or 1, and numbers in their short form with a point, so 3.76 does
    // not grow extra digits.
    EXPECT_NE(text.find("[Camera]\r\nColor=1\r\nWidth=1936\r\nHeight=1096\r\nPixelUm=3.76\r\n"), std::string::npos);
    EXPECT_NE(
        text.find("FocalMm=575\r\nApertureMm=0\r\nPADeg=0\r\nMagLimit=18\r\nAstapPath=\r\nVignette=0.12\r\nDust=2"),
        std::string::npos);
    EXPECT_NE(text.find("PolarAzArcmin=0\r\n"), std::string::npos);
    EXPECT_EQ(LoadSkySimConfig(file).PixelUm, 3.76);

    // Starts again from a file with a foreign section and, inside a known section, a foreign key.
    // Both must survive the save, while Port goes from 4000 to 5000.
    ot::WriteTextFile(file, "[Mine]\r\nKey=value\r\n[Server]\r\nPort=4000\r\nExtra=1\r\n");
    c.Port = 5000;
    SaveSkySimConfig(c, file);
    const std::string again = ot::ReadTextFile(file);
    EXPECT_NE(again.find("[Mine]\r\nKey=value\r\n"), std::string::npos);
    EXPECT_NE(again.find("Extra=1"), std::string::npos);
    EXPECT_EQ(LoadSkySimConfig(file).Port, 5000);

    // A file that cannot be replaced: an error, the old file whole.
    fs::create_directories(temp / "ro");
    // The first save runs while the folder is still writable and leaves a good file to compare
    // with.
    SaveSkySimConfig(c, temp / "ro/OrvoSkySim.cfg");
    const std::string before = ot::ReadTextFile(temp / "ro/OrvoSkySim.cfg");
    // Only the folder loses its write permission; the file keeps its own. Writing over the old
    // file in place would still work, so the expected exception shows that a save needs to create
    // or rename something in the folder.
    fs::permissions(temp / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    if (::geteuid() != 0) // root writes anyway
    {
        c.Port = 6000;
        EXPECT_THROW(SaveSkySimConfig(c, temp / "ro/OrvoSkySim.cfg"), std::exception);
        EXPECT_EQ(ot::ReadTextFile(temp / "ro/OrvoSkySim.cfg"), before);
    }
    // Gives the permission back, because the files in the folder cannot be deleted without it when
    // the temporary folder is cleaned up.
    fs::permissions(temp / "ro", fs::perms::owner_all);
}

TEST(SkySimConfig, CommandLine)
{
    struct TCase
    {
        std::vector<std::string> args;
        std::function<bool(const TSkySimConfig&)> check;
    };
    // Switch names ignore case, values are trimmed, and the last of two opposite switches wins. A
    // missing or unreadable value leaves the setting alone. In pairs each part stands for itself:
    // "5:x" sets the error to 5 and keeps the period of 480, and "1,5:-2:3" sets 1.5 and leaves
    // the azimuth at 0, since "-2:3" is no number. A decimal comma is accepted. Limits are the
    // same as for the file, so port 80 becomes 1024.
    const TCase cases[] = {
        {{"--port", "80"}, [](auto& c) { return c.Port == 1024; }},
        {{"--PORT", "4000"}, [](auto& c) { return c.Port == 4000; }},
        {{"--port", "x"}, [](auto& c) { return c.Port == 32245; }},
        {{"--port"}, [](auto& c) { return c.Port == 32245; }},
        {{"--port", " 5000 "}, [](auto& c) { return c.Port == 5000; }},
        {{"--color"}, [](auto& c) { return c.Color; }},
        {{"--color", "--mono"}, [](auto& c) { return !c.Color; }},
        {{"--idle", "2000"}, [](auto& c) { return c.IdleMinutes == 1440; }},
        {{"-simfocal", "575,5"}, [](auto& c) { return c.FocalMm == 575.5; }},
        {{"-simfocal", "nan"}, [](auto& c) { return c.FocalMm == 575; }},
        {{"-simfocal", "1e999"}, [](auto& c) { return c.FocalMm == 575; }},
        {{"-simmag", "14"}, [](auto& c) { return c.MagLimit == 14; }},
        {{"-simastap", "/opt/x y"}, [](auto& c) { return c.AstapPath == "/opt/x y"; }},
        {{"-simpe", "5"}, [](auto& c) { return c.PEArcsec == 5 && c.PEPeriodS == 480; }},
        {{"-simpe", "5:300"}, [](auto& c) { return c.PEArcsec == 5 && c.PEPeriodS == 300; }},
        {{"-simpe", "5:x"}, [](auto& c) { return c.PEArcsec == 5 && c.PEPeriodS == 480; }},
        {{"-simpolar", "1,5:-2:3"}, [](auto& c) { return c.PolarAltArcmin == 1.5 && c.PolarAzArcmin == 0; }},
        {{"-simpolar", "4:-2"}, [](auto& c) { return c.PolarAltArcmin == 4 && c.PolarAzArcmin == -2; }},
        {{"-simskyreal"}, [](auto& c) { return c.RealSunMoon; }},
        {{"-simsensor", "/a/../b/ptc.csv"}, [](auto& c) { return c.PtcFile == "/b/ptc.csv"; }},
        {{"-simcosmic", "0.5", "-simhot", "0.01", "-simglow", "3", "-simsat", "2"},
         [](auto& c) { return c.Cosmic == 0.5 && c.Hot == 0.01 && c.AmpGlow == 3 && c.SatRate == 2; }},
        {{"-simbits", "4"}, [](auto& c) { return c.Bits == 8; }},
        {{"-simbits", "12"}, [](auto& c) { return c.Bits == 12; }},
        // Not settings: the program block's switches and unknown words.
        {{"--setup", "--minimized", "--hidden", "--quit", "--status", "-unknown", "9"},
         [](auto& c) { return c.Port == 32245 && c.FocalMm == 575 && !c.Color; }},
    };
    for (const TCase& c : cases)
    {
        // A fresh configuration per case, so that a switch from one case cannot satisfy the check
        // of another.
        TSkySimConfig config;
        ApplyCommandLine(config, c.args);
        EXPECT_TRUE(c.check(config)) << platform::JoinLines(c.args, " ");
    }
}

TEST(SkySimConfig, MergeKeepsRunOnlyValuesOutOfTheFile)
{
    // Per field: a run value that the window did not touch saves the file's value; a touched one
    // saves the edit. Fields outside the list save the edit always.
    TSkySimConfig file, started, edited;
    file.Port = 4000;
    // Started and edited agree, so 5000 came from the command line and the file keeps its 4000.
    started.Port = edited.Port = 5000;
    file.FocalMm = 500;
    started.FocalMm = 600;
    // Edited differs from started (700 against 600), which marks a change made in the window; 700
    // is saved, not the 500 of the file.
    edited.FocalMm = 700;
    file.PixelUm = 2.9;
    // This is the next double above 2.9. Edited and started are equal to the last bit, so the
    // field counts as untouched and exactly 2.9 has to come back from the file.
    started.PixelUm = edited.PixelUm = 2.9000000000000004; // compared exactly
    file.MountKind = 1;
    // MountKind is not among the protected fields, so the edited 2 is saved even though it equals
    // the value at the start.
    started.MountKind = edited.MountKind = 2;
    file.AstapPath = "/file";
    started.AstapPath = edited.AstapPath = "/run";
    file.Bits = 16;
    started.Bits = edited.Bits = 10;
    const TSkySimConfig m = MergeSkySimConfig(edited, started, file);
    EXPECT_EQ(m.Port, 4000);
    EXPECT_EQ(m.FocalMm, 700);
    EXPECT_EQ(m.PixelUm, 2.9);
    EXPECT_EQ(m.MountKind, 2);
    EXPECT_EQ(m.AstapPath, "/file");
    EXPECT_EQ(m.Bits, 16);

    // Every listed field, one at a time.
    struct TField
    {
        // One row per protected field: its name for the message, a function that changes it, and
        // one that compares it between two configurations.
        const char* name;
        std::function<void(TSkySimConfig&)> change;
        std::function<bool(const TSkySimConfig&, const TSkySimConfig&)> same;
    };
// Builds a row from a field name: the name as text, a setter and a comparison. The lambdas capture
// nothing, so the value has to be a constant. The macro is removed right after the table.
#define FIELD(f, v)                                                                                                    \
    {                                                                                                                  \
#f, [](TSkySimConfig & c) { c.f = v; },                                                                        \
                                             [](const TSkySimConfig& a, const TSkySimConfig& b) { return a.f == b.f; } \
    }
    // Each value must differ from the field's default; otherwise changing the field has no effect
    // and its row proves nothing. A field that is added to the merge needs a row here.
    const TField fields[] = {
        FIELD(Port, 1111),    FIELD(IdleMinutes, 3), FIELD(Color, true),        FIELD(Width, 100),
        FIELD(Height, 100),   FIELD(PixelUm, 5),     FIELD(FocalMm, 1),         FIELD(ApertureMm, 2),
        FIELD(PADeg, 3),      FIELD(MagLimit, 4),    FIELD(AstapPath, "/q"),    FIELD(Sqm, 5),
        FIELD(Extinction, 6), FIELD(Seeing, 7),      FIELD(RealSunMoon, true),  FIELD(Dso, false),
        FIELD(Bodies, false), FIELD(SatRate, 8),     FIELD(Vignette, 0.5),      FIELD(Dust, 9),
        FIELD(PEArcsec, 10),  FIELD(PEPeriodS, 11),  FIELD(PolarAltArcmin, 12), FIELD(PolarAzArcmin, 13),
        FIELD(PtcFile, "/p"), FIELD(Hot, 0.1),       FIELD(Cosmic, 0.2),        FIELD(AmpGlow, 0.3),
        FIELD(Bits, 9)};
#undef FIELD
    for (const TField& f : fields)
    {
        TSkySimConfig fromFile, run;
        f.change(run);
        // Edited and started are the same, so the field was not touched and the file's value must
        // come back.
        EXPECT_TRUE(f.same(MergeSkySimConfig(run, run, fromFile), fromFile)) << f.name;
        TSkySimConfig edited2 = fromFile;
        // Here the window holds something other than the run value. The run value must not reach
        // the file.
        EXPECT_TRUE(f.same(MergeSkySimConfig(edited2, run, fromFile), edited2)) << f.name;
    }
}

TEST(SkySimConfig, ApplyIntoTheState)
{
    ot::TTempDir temp;
    ot::TScopedEnv config("ORVO_CONFIG_DIR", (temp / "config").c_str());
    TSimSkyState state;
    TSkySimConfig c;
    // These values are set directly and so never pass the clamps of the loader. ApplySkySimConfig
    // has to limit them itself: width 10 becomes 64, height 50000 becomes 20000, pixel size 99
    // becomes 30, 3 bits become 8 and a period of 2 becomes 10.
    c.Width = 10;
    c.Height = 50000;
    c.PixelUm = 99;
    c.Bits = 3;
    c.PEPeriodS = 2;
    c.FocalMm = 1000;
    c.Seeing = 1.5;
    c.Dust = 4;
    c.StarCatalog = StarSourceOrvo;
    c.OwnCatalog = "/stars.orvostars";
    // The folder does not exist and the chosen source is a different kind, yet the path is still
    // handed to the state unchanged.
    c.AstapPath = "/opt/none";
    c.DsoPath = temp / "my/NGC.csv";
    c.PtcFile = "/p.csv";
    ApplySkySimConfig(c, state);
    EXPECT_EQ(state.SensorWidth, 64);
    EXPECT_EQ(state.SensorHeight, 20000);
    EXPECT_EQ(state.PixelUm, 30);
    EXPECT_EQ(state.Bits, 8);
    EXPECT_EQ(state.PePeriodS, 10);
    EXPECT_EQ(state.FocalMm, 1000);
    EXPECT_EQ(state.SeeingArcsec, 1.5);
    EXPECT_EQ(state.DustCount, 4);
    EXPECT_EQ(state.PtcFile(), "/p.csv");
    EXPECT_EQ(state.GetStarSourceSpec().Kind, StarSourceOrvo);
    EXPECT_EQ(state.GetStarSourceSpec().Path, "/stars.orvostars");
    EXPECT_EQ(state.GetAstapPath(), "/opt/none");
    // The path of the object catalogue is not part of the state object but shared by the whole
    // process.
    EXPECT_EQ(ObjectCatalogPath(), temp / "my/NGC.csv");
    // The same settings again change nothing under the star-source lock.
    EXPECT_FALSE(state.SetStarSource(StarSourceOrvo, "/stars.orvostars"));
    // Puts the shared object catalogue back, so the path set here does not reach later tests in
    // the same process.
    ResetObjectCatalogs();
}

TEST(SkySimConfig, CatalogueLookups)
{
    ot::TTempDir temp;
    ot::TScopedEnv config("ORVO_CONFIG_DIR", (temp / "config").c_str());
    TSkySimConfig c;
    struct TKind
    {
        int32_t kind;
        const char* path;
    };
    c.StellariumPath = "/st";
    c.OwnCatalog = "/own";
    c.CdcPath = "/cdc";
    c.AstapPath = "/astap";
    // Each kind has its own path, so a wrong choice shows at once. The unknown kind 5 falls back
    // to the solver's database.
    for (const TKind& k : {TKind{0, "/astap"}, TKind{1, "/st"}, TKind{2, "/own"}, TKind{3, "/cdc"}, TKind{5, "/astap"}})
    {
        c.StarCatalog = k.kind;
        EXPECT_EQ(StarCatalogPath(c), k.path) << k.kind;
    }

    // Two objects below a header line. The "2" at the start of the descriptions further down is
    // this count.
    const char* ngc = "Name;Type;RA;Dec\nNGC0001;G;00:07:15.84;-00:30:00\nNGC0002;G;00:08:00;+01:00:00\n";
    fs::create_directories(temp / "cats/a/b/c");
    ot::WriteTextFile(temp / "cats/a/b/NGC.csv", ngc);
    ot::WriteTextFile(temp / "cats/a/b/c/NGC.csv", ngc);
    ot::WriteTextFile(temp / "file.csv", ngc);
    TSkySimConfig d;
    d.AstapPath = temp / "noastap";
    d.DsoPath = temp / "file.csv";
    // A path to a file is used as it stands, whatever the file is called.
    EXPECT_EQ(DsoCatalogPath(d), temp / "file.csv");
    d.DsoPath = temp / "cats/a/b";
    EXPECT_EQ(DsoCatalogPath(d), temp / "cats/a/b/NGC.csv");
    d.DsoPath = temp / "cats";
    // A configured folder is not searched downwards. Without an NGC.csv directly in it the answer
    // is deep_sky.csv inside that folder, even though no such file exists yet and an NGC.csv lies
    // two levels below.
    EXPECT_EQ(DsoCatalogPath(d), temp / "cats/deep_sky.csv");
    d.DsoPath.clear();
    // The general catalogue folder, in contrast, is searched as a tree. The copy in "a/b" is
    // nearer to the top than the one in "a/b/c" and is taken.
    d.CatalogFolder = temp / "cats";
    EXPECT_EQ(DsoCatalogPath(d), temp / "cats/a/b/NGC.csv"); // two levels down
    EXPECT_EQ(FindDsoCatalogInTree(temp / "cats/a"), temp / "cats/a/b/NGC.csv");
    EXPECT_EQ(FindDsoCatalogInTree(temp / "nowhere"), "");
    EXPECT_EQ(DsoCatalogDescription(With([&](TSkySimConfig& c) { c.DsoPath = temp / "file.csv"; })),
              "2  " + temp / "file.csv");
    // No path is set and the solver's folder does not exist, so there is no catalogue to describe
    // and the text is empty.
    EXPECT_EQ(DsoCatalogDescription(With([&](TSkySimConfig& c) { c.AstapPath = temp / "noastap"; })), "");
    fs::create_directories(temp / "config/OpenNGC");
    // The same settings now find the catalogue in the OpenNGC folder of the settings folder,
    // without any path being configured.
    ot::WriteTextFile(temp / "config/OpenNGC/NGC.csv", ngc);
    EXPECT_EQ(DsoCatalogDescription(With([&](TSkySimConfig& c) { c.AstapPath = temp / "noastap"; })),
              "2  " + temp / "config/OpenNGC/NGC.csv");

    // The 500-folder stop: the catalogue in folder 600 of a wide tree is not reached.
    fs::create_directories(temp / "wide");
    // Pads the numbers to three digits, as in d007 and d042, so that name order is the same as
    // number order and the position of a folder in the search is known.
    for (int i = 0; i < 600; ++i)
        fs::create_directory(temp / ("wide/d" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i)));
    ot::WriteTextFile(temp / "wide/d599/NGC.csv", ngc);
    ot::WriteTextFile(temp / "wide/d100/NGC.csv", ngc);
    // Folder 100 lies within the first 500 and is found.
    EXPECT_EQ(FindDsoCatalogInTree(temp / "wide"), temp / "wide/d100/NGC.csv");
    fs::remove(temp / "wide/d100/NGC.csv");
    // With that file gone, only the one in d599 is left. The search ends before it gets there and
    // reports nothing.
    EXPECT_EQ(FindDsoCatalogInTree(temp / "wide"), "");

    // Star sources: an own file, and the solver's database named by its prefix.
    fs::create_directories(temp / "astap");
    ot::WriteTextFile(temp / "astap/d50_0101.1476", "x");
    TSkySimConfig fallback;
    fallback.AstapPath = temp / "astap";
    // With neither a catalogue path nor a catalogue folder set, the folder of the solver's
    // database is used. It comes before the OpenNGC folder, which still holds a catalogue from
    // above.
    EXPECT_EQ(DsoCatalogPath(fallback),
              platform::IncludeTrailingPathDelimiter(capture::FindAstapFolder(temp / "astap")) + "deep_sky.csv");
    TSkySimConfig s;
    s.StarCatalog = StarSourceOrvo;
    s.OwnCatalog = temp / "none.orvostars";
    // An own catalogue that does not exist gives an empty text instead of an error.
    EXPECT_EQ(StarSourceDescription(s), "");
    s.StarCatalog = 0;
    s.AstapPath = temp / "astap";
    // The "D50" comes from the start of the tile's name. The tile holds only a placeholder, so
    // this text does not need readable star data.
    EXPECT_EQ(StarSourceDescription(s), "D50  " + capture::FindAstapFolder(temp / "astap"));
}

TEST(SkySimConfig, CameraProgramSettings)
{
    ot::TTempDir temp;
    const std::string cfg = temp / "OrvoCapture.cfg";
    int32_t pauses = 0;
    // Stands in for the real wait: the test takes no time, checks the length of each pause and
    // counts how many were asked for.
    const auto pause = [&](int32_t ms)
    {
        EXPECT_EQ(ms, 50);
        ++pauses;
    };
    // A missing file gives 0, which stands for no known focal length, and is not tried again.
    EXPECT_EQ(CaptureFocalLength(cfg, pause), 0);
    ot::WriteTextFile(cfg, "[View]\r\nFocalLength=1200\r\n");
    EXPECT_EQ(CaptureFocalLength(cfg, pause), 1200);
    ot::WriteTextFile(cfg, "[View]\r\nFocalLength=-5\r\n");
    // A negative length is treated like a missing one.
    EXPECT_EQ(CaptureFocalLength(cfg, pause), 0);
    // A file that is missing or holds a poor value causes no retry; only a failed read does.
    EXPECT_EQ(pauses, 0);
    // A file that exists but cannot be read: five tries, four pauses between them.
    fs::remove(cfg);
    fs::create_directory(cfg);
    // A folder passes no FileExists test: nothing is tried.
    EXPECT_EQ(CaptureFocalLength(cfg, pause), 0);
    fs::remove(cfg);
    ot::WriteTextFile(cfg, "[View]\r\nFocalLength=800\r\n");
    fs::permissions(cfg, fs::perms::none);
    // Permissions do not stop root, who would read the 800, so these two checks run for ordinary
    // users only.
    if (::geteuid() != 0)
    {
        EXPECT_EQ(CaptureFocalLength(cfg, pause), 0);
        EXPECT_EQ(pauses, 4);
    }
    // The file is written again below and needs its permissions back for that.
    fs::permissions(cfg, fs::perms::owner_all);

    // The solver's database: the camera program's Astap key (a file names its folder), then the
    // programs on the search path.
    fs::create_directories(temp / "astap/db");
    ot::WriteTextFile(temp / "astap/db/d80_0101.1476", "x");
    ot::WriteTextFile(temp / "astap/db/astap_cli", "#!/bin/sh\n");
    // The key names the program, not a folder. The database is looked for beside it, where the d80
    // tile lies.
    ot::WriteTextFile(cfg, "[Solve]\r\nAstap=" + temp / "astap/db/astap_cli" + "\r\n");
    EXPECT_EQ(FindAstapDatabaseFolder(cfg), temp / "astap/db");
    fs::create_directories(temp / "bin");
    ot::WriteTextFile(temp / "bin/astap", "#!/bin/sh\n");
    fs::permissions(temp / "bin/astap", fs::perms::owner_all);
    ot::WriteTextFile(temp / "bin/d20_0101.1476", "x");
    // Replaces the whole search path, so that an ASTAP installed on the test machine cannot be
    // found in place of this one.
    ot::TScopedEnv path("PATH", (temp / "bin").c_str());
    // The configured path does not exist, so the lookup goes on to the search path. It finds the
    // astap program in "bin" with a tile next to it and returns that folder.
    ot::WriteTextFile(cfg, "[Solve]\r\nAstap=" + temp / "empty" + "\r\n");
    EXPECT_EQ(FindAstapDatabaseFolder(cfg), temp / "bin");
}

TEST(SkySimConfig, OpticsAndPresets)
{
    TSkySimConfig c;
    c.FocalMm = 700;
    c.PixelUm = 3.76;
    c.Width = 6248;
    c.Height = 4176;
    TOpticsFigures f = OpticsFigures(c);
    // Pixel size in micrometres over focal length in millimetres, times 206.264806, gives
    // arcseconds per pixel: 3.76 at 700 mm is about 1.108. Over 6248 pixels that makes a field
    // about 115 arcminutes wide.
    EXPECT_DOUBLE_EQ(f.ScaleArcsec, 206.264806 * 3.76 / 700);
    EXPECT_DOUBLE_EQ(f.FieldWArcmin, 6248 * f.ScaleArcsec / 60);
    // The aperture is left at 0 in the settings, and the figures then assume f/7: 700 / 7 = 100
    // mm.
    EXPECT_DOUBLE_EQ(f.ApertureMm, 100);
    EXPECT_DOUBLE_EQ(f.FocalRatio, 7);
    // 116 divided by the aperture in millimetres, the Dawes limit in arcseconds.
    EXPECT_DOUBLE_EQ(f.ResolutionArcsec, 1.16);
    // Values too small to divide by: a focal length of 0 and an aperture of 0.5 are both counted
    // as 1 mm. The scale is then finite and the resolution is 116, not 232.
    c.ApertureMm = 0.5;
    c.FocalMm = 0;
    f = OpticsFigures(c);
    EXPECT_DOUBLE_EQ(f.ScaleArcsec, 206.264806 * 3.76);
    EXPECT_DOUBLE_EQ(f.ResolutionArcsec, 116);

    struct TCase
    {
        int32_t w, h;
        double px;
        int32_t item;
    };
    // The result counts from 1, and 0 means that no preset fits. Width and height must match
    // exactly: 1392x1041 finds nothing. The pixel size has a small tolerance, so 2.904 fits and
    // 2.91 does not. It also decides between presets of the same dimensions: 3856x2180 is item 4
    // with 2.0 and item 3 with 2.9.
    for (const TCase& k : {TCase{1936, 1096, 2.904, 1}, TCase{1936, 1096, 2.91, 0}, TCase{1936, 1216, 5.86, 2},
                           TCase{3856, 2180, 2.0, 4}, TCase{3856, 2180, 2.9, 3}, TCase{9576, 6388, 3.76, 9},
                           TCase{1392, 1040, 6.45, 12}, TCase{1392, 1041, 6.45, 0}})
        EXPECT_EQ(SelectSensorPreset(k.w, k.h, k.px), k.item) << k.w << "x" << k.h << " " << k.px;
    // Item 1 of the selection is index 0 of the table, so the two numberings differ by one.
    EXPECT_STREQ(SensorPresets[0].Name, "IMX462 / IMX290 (1/2.8\")");
}

} // namespace
