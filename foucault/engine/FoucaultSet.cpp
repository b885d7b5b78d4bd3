/*
 * Builds default Foucault measurements, keeps their runs in step with the zones, and stores them
 * as INI text that can be read back. Saving fills a fresh INI image from the measurement, merges
 * in the old file and then replaces the target in one go. Loading starts from the defaults, reads
 * the sections back in dependency order and checks the counts of zones, runs and images before
 * looping over them. Both directions have to agree on the same conventions: numbered entries start
 * at 1, lists are joined with semicolons, and file names are converted against the folder of the
 * set file. Failed writes raise, while the load checks return false with an error text.
 */
#include "foucault/engine/FoucaultSet.h"

#include "foucault/shared/OrvoIniMerge.h"
#include "interferogram/model/IFSet.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/os/Files.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace foucault
{

using interferogram::FloatToSetText;
using interferogram::IniReadFloat;
using platform::TMemIniFile;

namespace
{

// Stands for a reading or sigma that has no value. NaN compares unequal even to itself, so test
// for it with std::isnan and not with ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Joins without a trailing separator, so three values give exactly two semicolons and SplitList
// returns the same number of parts. The exception is the empty list: it gives "", which SplitList
// turns into one empty part.
std::string ListText(const TDoubleVector& values)
{
    std::string s;
    for (size_t i = 0; i < values.size(); ++i)
    {
        if (i > 0)
            s += ";";
        s += FloatToSetText(values[i]);
    }
    return s;
}

// Strict splitting on ";" only: "a;;b" has three parts, "" one.
std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true)
    {
        const size_t end = text.find(';', start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        // For "1;2;" the last start equals the text length. Both find and substr accept that
        // position, so the loop ends with a third, empty part and does not raise.
        start = end + 1;
    }
    return parts;
}

// The fallback is chosen by the caller: zone limits pass 0, readings and sigmas pass NaN so that a
// gap stays recognisable as a gap.
double PartValue(const std::string& part, double def)
{
    return framework::StrToFloatDotDef(part, def);
}

// Expects lo <= hi. With the range 0 to 1, a stored 7 becomes 1 and a stored -3 becomes 0.
int32_t ClampInt(int32_t v, int32_t lo, int32_t hi)
{
    return std::min(hi, std::max(lo, v));
}

std::string N(int32_t n)
{
    return std::to_string(n);
}

} // namespace

TFoucaultMeasurement DefaultFoucaultMeasurement()
{
    TFoucaultMeasurement m;
    m.Mirror = DefaultFoucaultMirror();
    // The last argument is a tenth of the mirror's radius: a diameter of 200 mm passes 10 mm. The
    // mirror must be set before this call because both lengths come from it.
    MakeEqualAreaZones(m.Zones, 6, m.Mirror.DiameterMm, 0.1 * m.Mirror.DiameterMm / 2);
    m.ImageOptions = DefaultImageSeriesOptions();
    return m;
}

TReadingRun NewReadingRun(const std::string& name, int32_t zoneCount)
{
    TReadingRun run;
    run.Name = name;
    run.Enabled = true;
    // The max guards the cast: a count of -1 turned into size_t would ask for a gigantic vector.
    // Sigmas stays empty, which means the run has no sigmas.
    run.Values.assign(size_t(std::max(0, zoneCount)), kNaN);
    return run;
}

// Returns the lowest matching index, or -1 when there is none. Disabled runs are found as well,
// since Enabled is not looked at.
int32_t FirstSeriesRun(const TFoucaultMeasurement& m)
{
    for (size_t i = 0; i < m.Runs.size(); ++i)
        if (m.Runs[i].FromImages)
            return int32_t(i);
    return -1;
}

int32_t FirstSingleRun(const TFoucaultMeasurement& m)
{
    for (size_t i = 0; i < m.Runs.size(); ++i)
        if (m.Runs[i].FromSingle)
            return int32_t(i);
    return -1;
}

// Call after the number of zones has changed. Going from 6 to 8 zones keeps the six readings and
// adds two NaN; going to 4 drops the last two. Readings stay with their zone index, not with a
// radius.
void FitRunsToZones(TFoucaultMeasurement& m)
{
    for (TReadingRun& run : m.Runs)
    {
        run.Values.resize(m.Zones.size(), kNaN);
        // Sigmas are dropped as a whole instead of being padded, so the list is either empty or
        // exactly one entry per zone.
        if (run.Sigmas.size() != m.Zones.size())
            run.Sigmas.clear();
    }
}

// The target is needed only for its folder, against which image and dark file names are made
// relative. Nothing is written to disk here. Each key must keep the name and the encoding that
// LoadFoucaultSet expects.
void FillFoucaultSetIni(const TFoucaultMeasurement& m, const std::string& target, TMemIniFile& ini)
{
    const std::string base = platform::ExtractFilePath(platform::ExpandFileName(target));
    const TFoucaultMirror& mi = m.Mirror;
    ini.WriteString("FoucaultSet", "Version", "1");
    ini.WriteString("FoucaultSet", "Title", m.Title);
    ini.WriteString("Mirror", "DiameterMm", FloatToSetText(mi.DiameterMm));
    ini.WriteString("Mirror", "RocMm", FloatToSetText(mi.RocMm));
    ini.WriteString("Mirror", "ConicTarget", FloatToSetText(mi.ConicTarget));
    ini.WriteString("Mirror", "ObstructionMm", FloatToSetText(mi.ObstructionMm));
    ini.WriteString("Mirror", "WavelengthNm", FloatToSetText(mi.WavelengthNm));
    ini.WriteInteger("Mirror", "Source", int32_t(mi.Source));
    ini.WriteInteger("Mirror", "ZoneCenter", int32_t(mi.ZoneCenter));
    ini.WriteBool("Mirror", "ReadingsIncreaseAway", mi.ReadingsIncreaseAway);
    ini.WriteInteger("Mirror", "Reference", int32_t(mi.Reference));
    ini.WriteString("Mirror", "ReadingErrorMm", FloatToSetText(mi.ReadingErrorMm));
    ini.WriteInteger("Zones", "Count", int64_t(m.Zones.size()));
    for (size_t z = 0; z < m.Zones.size(); ++z)
        ini.WriteString("Zones", "Zone" + N(int32_t(z) + 1),
                        FloatToSetText(m.Zones[z].InnerMm) + ";" + FloatToSetText(m.Zones[z].OuterMm));
    ini.WriteInteger("Runs", "Count", int64_t(m.Runs.size()));
    for (size_t j = 0; j < m.Runs.size(); ++j)
    {
        const TReadingRun& run = m.Runs[j];
        const std::string s = "Run" + N(int32_t(j) + 1);
        ini.WriteString(s, "Name", run.Name);
        ini.WriteBool(s, "Enabled", run.Enabled);
        ini.WriteBool(s, "FromImages", run.FromImages);
        // Written only when true; the loader takes a missing key as false.
        if (run.FromSingle)
            ini.WriteBool(s, "FromSingle", true);
        ini.WriteInteger(s, "Axis", RunAxisClass(run) == 1 ? 90 : 0);
        ini.WriteString(s, "Values", ListText(run.Values));
        // Sigmas are stored only when they pair one to one with the readings, and a run without
        // them gets no key at all, which the loader tests for.
        if (run.Sigmas.size() == run.Values.size() && !run.Sigmas.empty())
            ini.WriteString(s, "Sigmas", ListText(run.Sigmas));
    }
    const TImageSeriesOptions& o = m.ImageOptions;
    ini.WriteString("Images", "AxisDeg", FloatToSetText(o.AxisDeg));
    ini.WriteString("Images", "HalfAngleDeg", FloatToSetText(o.HalfAngleDeg));
    ini.WriteString("Images", "BandRel", FloatToSetText(o.BandRel));
    ini.WriteInteger("Images", "Channel", int32_t(o.Channel));
    // Stored counting from 1, with 0 for no image: index 2 is written as 3 and -1 as 0. The loader
    // subtracts the 1 again, so a missing key also ends up as -1.
    ini.WriteInteger("Images", "SingleImage", o.SingleImage + 1);
    ini.WriteInteger("Images", "SingleCalib", int32_t(o.SingleCalib));
    ini.WriteString("Images", "SingleWidthUm", FloatToSetText(o.SingleWidthUm));
    ini.WriteBool("Images", "PupilManual", o.Pupil.Valid);
    ini.WriteString("Images", "PupilX", FloatToSetText(o.Pupil.X));
    ini.WriteString("Images", "PupilY", FloatToSetText(o.Pupil.Y));
    ini.WriteString("Images", "PupilR", FloatToSetText(o.Pupil.R));
    ini.WriteBool("Dark", "Enabled", m.DarkFrame.Enabled);
    ini.WriteString("Dark", "File",
                    m.DarkFrame.LegacyFile.empty() ? "" : interferogram::RelativeSetPath(base, m.DarkFrame.LegacyFile));
    framework::WriteCalibFiles(ini, "Dark", base, m.DarkFrame.Files);
    ini.WriteInteger("Images", "Count", int64_t(m.Images.size()));
    for (size_t i = 0; i < m.Images.size(); ++i)
    {
        const std::string s = "Image" + N(int32_t(i) + 1);
        ini.WriteString(s, "File", interferogram::RelativeSetPath(base, m.Images[i].FileName));
        ini.WriteString(s, "KnifeMm", FloatToSetText(m.Images[i].KnifeMm));
        ini.WriteBool(s, "Enabled", m.Images[i].Enabled);
    }
}

// The old file is read and merged before the target is replaced. That order matters because
// SaveFoucaultSet passes the same path for both, and the old content would otherwise be gone. A
// failed replacement raises EInOutError with the writer's message.
void WriteFoucaultSetFile(const TFoucaultMeasurement& m, const std::string& target, const std::string& oldFile)
{
    TMemIniFile ini(target);
    // An INI object opened on an existing file starts with that file's content. Clearing it makes
    // sure that only the measurement, and later the merge, decides what is written, so a set cut
    // from five runs to three does not keep Run4 and Run5 from here.
    ini.Clear();
    FillFoucaultSetIni(m, target, ini);
    if (!oldFile.empty() && platform::FileExists(oldFile))
    {
        TMemIniFile old(oldFile);
        const std::string base = platform::ExtractFilePath(platform::ExpandFileName(target));
        MergeIniFiles(&old, &ini, {"FoucaultSet", "Mirror", "Zones", "Runs", "Run#", "Images", "Dark"}, "Image", {},
                      base);
    }
    std::string error;
    if (!platform::ReplaceFileContents(target, ini.GetText(), &error))
        throw platform::EInOutError(error);
}

void SaveFoucaultSet(const TFoucaultMeasurement& m, const std::string& fileName)
{
    // The durable writer writes beside the set and moves the new file into place, so a failed
    // save leaves the old set as it was.
    WriteFoucaultSetFile(m, fileName, fileName);
}

// Resets m before anything is checked, so after a false return the caller's earlier measurement is
// gone and m holds defaults plus whatever was read up to the failure. Load into a temporary if the
// current measurement has to survive.
bool LoadFoucaultSet(const std::string& fileName, TFoucaultMeasurement& m, std::string& error)
{
    error.clear();
    m = DefaultFoucaultMeasurement();
    if (platform::DirectoryExists(fileName))
    {
        error = fileName + " is a folder, not a set file";
        return false;
    }
    if (!platform::FileExists(fileName))
    {
        error = "File not found: " + fileName;
        return false;
    }
    TMemIniFile ini(fileName);
    // The Mirror section serves as the mark of a set file; without it any other INI file would
    // load as a set full of defaults.
    if (!ini.SectionExists("Mirror"))
    {
        error = "Not a Foucault set file: " + platform::ExtractFileName(fileName);
        return false;
    }
    const std::string base = platform::ExtractFilePath(platform::ExpandFileName(fileName));
    const TFoucaultMirror d = DefaultFoucaultMirror();
    m.Title = ini.ReadString("FoucaultSet", "Title", "");
    TFoucaultMirror& mi = m.Mirror;
    mi.DiameterMm = IniReadFloat(ini, "Mirror", "DiameterMm", d.DiameterMm);
    mi.RocMm = IniReadFloat(ini, "Mirror", "RocMm", d.RocMm);
    mi.ConicTarget = IniReadFloat(ini, "Mirror", "ConicTarget", d.ConicTarget);
    mi.ObstructionMm = IniReadFloat(ini, "Mirror", "ObstructionMm", d.ObstructionMm);
    mi.WavelengthNm = IniReadFloat(ini, "Mirror", "WavelengthNm", d.WavelengthNm);
    // Clamped before the cast, so a number outside the range cannot become an enum value that the
    // rest of the program does not know.
    mi.Source = TFoucaultSource(ClampInt(ini.ReadInteger("Mirror", "Source", 0), 0, 1));
    mi.ZoneCenter = TZoneCenterMode(ClampInt(ini.ReadInteger("Mirror", "ZoneCenter", 0), 0, 1));
    mi.ReadingsIncreaseAway = ini.ReadBool("Mirror", "ReadingsIncreaseAway", true);
    mi.Reference = TReferenceMode(ClampInt(ini.ReadInteger("Mirror", "Reference", 0), 0, 1));
    mi.ReadingErrorMm = IniReadFloat(ini, "Mirror", "ReadingErrorMm", d.ReadingErrorMm);

    // Counts are compared unsigned: a negative count is too large as well.
    const int32_t zoneCount = ini.ReadInteger("Zones", "Count", 0);
    if (uint32_t(zoneCount) > uint32_t(FoucaultMaxZones))
    {
        error = platform::Format("The set has %d zones - at most %d are supported.", {zoneCount, FoucaultMaxZones});
        return false;
    }
    // Replaces the default zones, also when the count is 0. The runs below are sized by this
    // count, so zones have to be read first.
    m.Zones.assign(size_t(zoneCount), TCouderZone{});
    for (int32_t n = 1; n <= zoneCount; ++n)
    {
        const std::vector<std::string> parts = SplitList(ini.ReadString("Zones", "Zone" + N(n), ""));
        // A missing key reads as "", which splits into a single part and is caught here. A text
        // such as "12;" has two parts and passes, with 0 as its outer limit.
        if (parts.size() < 2)
        {
            error = platform::Format("Zone %d is missing in the set file.", {n});
            return false;
        }
        m.Zones[size_t(n - 1)] = {PartValue(parts[0], 0), PartValue(parts[1], 0)};
    }
    const int32_t runCount = ini.ReadInteger("Runs", "Count", 0);
    if (uint32_t(runCount) > uint32_t(FoucaultMaxRuns))
    {
        error = platform::Format("The set has %d runs - at most %d are supported.", {runCount, FoucaultMaxRuns});
        return false;
    }
    for (int32_t n = 1; n <= runCount; ++n)
    {
        const std::string s = "Run" + N(n);
        // The run starts with one NaN per zone, so a short list leaves its tail unmeasured and
        // surplus entries are ignored. With 4 zones, "1.2;;3" gives 1.2, NaN, 3, NaN.
        TReadingRun run = NewReadingRun(ini.ReadString(s, "Name", "Run " + N(n)), zoneCount);
        run.Enabled = ini.ReadBool(s, "Enabled", true);
        run.FromImages = ini.ReadBool(s, "FromImages", false);
        // FromImages wins, so a loaded run never carries both flags.
        run.FromSingle = !run.FromImages && ini.ReadBool(s, "FromSingle", false);
        run.Axis = ini.ReadInteger(s, "Axis", 0) == 90 ? 90 : 0;
        const std::vector<std::string> values = SplitList(ini.ReadString(s, "Values", ""));
        for (size_t z = 0; z < std::min(values.size(), size_t(zoneCount)); ++z)
            run.Values[z] = PartValue(values[z], kNaN);
        // The test for the key is needed: in a set with one zone, a missing list would read as "",
        // split into one part, pass the size check below and give the run a NaN sigma instead of
        // none.
        if (ini.ValueExists(s, "Sigmas"))
        {
            const std::vector<std::string> sigmas = SplitList(ini.ReadString(s, "Sigmas", ""));
            // Stricter than for the readings: a list of the wrong length is ignored entirely,
            // which keeps the rule of FitRunsToZones.
            if (sigmas.size() == size_t(zoneCount))
                for (const std::string& part : sigmas)
                    run.Sigmas.push_back(PartValue(part, kNaN));
        }
        m.Runs.push_back(std::move(run));
    }
    TImageSeriesOptions& o = m.ImageOptions;
    const TImageSeriesOptions od = DefaultImageSeriesOptions();
    o.AxisDeg = IniReadFloat(ini, "Images", "AxisDeg", od.AxisDeg);
    o.HalfAngleDeg = IniReadFloat(ini, "Images", "HalfAngleDeg", od.HalfAngleDeg);
    o.BandRel = std::clamp(IniReadFloat(ini, "Images", "BandRel", od.BandRel), 0.0, 0.5);
    o.Channel = TOrvoChannel(ClampInt(ini.ReadInteger("Images", "Channel", 0), 0, 4));
    o.SingleImage = ini.ReadInteger("Images", "SingleImage", 0) - 1;
    o.SingleCalib = TSingleCalibration(ClampInt(ini.ReadInteger("Images", "SingleCalib", 0), 0, 1));
    // The lower limit keeps the shadow width above zero; a stored 0 becomes 0.1.
    o.SingleWidthUm = std::clamp(IniReadFloat(ini, "Images", "SingleWidthUm", od.SingleWidthUm), 0.1, 10000.0);
    o.Pupil.X = IniReadFloat(ini, "Images", "PupilX", 0);
    o.Pupil.Y = IniReadFloat(ini, "Images", "PupilY", 0);
    o.Pupil.R = IniReadFloat(ini, "Images", "PupilR", 0);
    // A manual pupil counts only with a positive radius. If PupilR is missing it reads as 0, and
    // the pupil is then not valid even though PupilManual is set.
    o.Pupil.Valid = ini.ReadBool("Images", "PupilManual", false) && o.Pupil.R > 0;

    TFoucaultDarkFrame& dark = m.DarkFrame;
    dark = TFoucaultDarkFrame{};
    dark.Enabled = ini.ReadBool("Dark", "Enabled", false);
    dark.LegacyFile = interferogram::ResolveSetPath(base, ini.ReadString("Dark", "File", ""));
    framework::ReadCalibFiles(ini, "Dark", base, dark.Files);
    // Runs after both the single legacy file and the file lists are read, since either can supply
    // frames. With none listed, the dark correction is switched off whatever the set says.
    if (framework::CalibFileCount(framework::BuildCalibFiles(dark.LegacyFile, dark.Files)) == 0)
        dark.Enabled = false;

    const int32_t imageCount = ini.ReadInteger("Images", "Count", 0);
    if (uint32_t(imageCount) > uint32_t(FoucaultMaxImages))
    {
        error = platform::Format("The set has %d images - at most %d are supported.", {imageCount, FoucaultMaxImages});
        return false;
    }
    // An item is added for every number up to the count, even when its section is missing, so the
    // position of each image in the list still matches its number in the file.
    for (int32_t n = 1; n <= imageCount; ++n)
    {
        const std::string s = "Image" + N(n);
        TFoucaultImageItem item;
        item.FileName = interferogram::ResolveSetPath(base, ini.ReadString(s, "File", ""));
        item.KnifeMm = IniReadFloat(ini, s, "KnifeMm", 0);
        item.Enabled = ini.ReadBool(s, "Enabled", true);
        m.Images.push_back(std::move(item));
    }
    return true;
}

} // namespace foucault
