/*
 * Keeps a list of Ronchigrams with their shared settings, analyses each one and stores the set in
 * an ini file. LoadImage fills an entry's Raw image. AnalyzeImage derives Plane from it, applies
 * the calibration masters and the hot pixel filter, then measures the pupil and lines into Frame.
 * The masters are built once and shared by the images until their files change or ResetDark is
 * called. ReferenceIndex follows its image through deletions and moves. SaveToFile and
 * LoadFromFile handle only settings and entries, so after loading a set the images still have to
 * be loaded and analysed.
 */
#include "ronchi/shared/RonchiImageSet.h"

#include "foucault/shared/OrvoIniMerge.h"
#include "framework/image/OrvoImageLoad.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "ronchi/shared/RonchiReport.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace ronchi
{

using platform::Format;
using platform::TMemIniFile;

TRonchiSetSettings DefaultRonchiSetSettings()
{
    TRonchiSetSettings s;
    s.Optics = DefaultRonchiOptics();
    return s;
}

TRonchiImageEntry DefaultRonchiImageEntry()
{
    return TRonchiImageEntry{};
}

std::string SideOfFocusName(TRonchiFocusSide side)
{
    switch (side)
    {
    case TRonchiFocusSide::rsBehind:
        return "behind";
    case TRonchiFocusSide::rsUnknown:
        return "auto";
    default:
        return "before";
    }
}

// Accepts "extra" and "unknown" besides the names SideOfFocusName writes. Matching is exact, and
// any other text, the empty one included, gives rsBefore.
TRonchiFocusSide FocusSideFromName(const std::string& name)
{
    if (name == "behind" || name == "extra")
        return TRonchiFocusSide::rsBehind;
    if (name == "auto" || name == "unknown")
        return TRonchiFocusSide::rsUnknown;
    return TRonchiFocusSide::rsBefore;
}

std::string OrientationModeName(TRonchiOrientationMode mode)
{
    switch (mode)
    {
    case TRonchiOrientationMode::romGratingRotated:
        return "grating";
    case TRonchiOrientationMode::romCameraRotated:
        return "camera";
    default:
        return "auto";
    }
}

TRonchiOrientationMode OrientationModeFromName(const std::string& name)
{
    if (name == "grating")
        return TRonchiOrientationMode::romGratingRotated;
    if (name == "camera")
        return TRonchiOrientationMode::romCameraRotated;
    return TRonchiOrientationMode::romAuto;
}

// The cast requires TRonchiChannel and framework::TOrvoChannel to number their channels alike;
// ApplyDark relies on the same match.
std::string ChannelName(TRonchiChannel channel)
{
    return framework::ChannelName(framework::TOrvoChannel(int32_t(channel)));
}

// Inverts ChannelName by trying each value, so the names live in one place. This needs the values
// from rcAuto to rcBlue to be contiguous. Unknown names give rcAuto.
TRonchiChannel ChannelFromName(const std::string& name)
{
    for (int32_t c = int32_t(TRonchiChannel::rcAuto); c <= int32_t(TRonchiChannel::rcBlue); ++c)
        if (ChannelName(TRonchiChannel(c)) == name)
            return TRonchiChannel(c);
    return TRonchiChannel::rcAuto;
}

// ---- the list -------------------------------------------------------------------------------

TRonchiImageSet::TRonchiImageSet() : Settings(DefaultRonchiSetSettings()) {}

int32_t TRonchiImageSet::EnabledCount() const
{
    return int32_t(std::count_if(Images.begin(), Images.end(), [](const TRonchiImageEntry& e) { return e.Enabled; }));
}

// Throws for an index outside the list. The pointer refers into Images, so do not keep it across
// adding, deleting, moving or clearing entries.
PRonchiImageEntry TRonchiImageSet::Entry(int32_t index)
{
    if (index < 0 || index >= Count())
        throw platform::Exception(Format("Ronchi image set: index %d out of range", {index}));
    return &Images[size_t(index)];
}

// Returns the new index, or -1 when the set already holds MaxRonchiImages. Only the name is
// recorded; the file is not opened before LoadImage.
int32_t TRonchiImageSet::AddImage(const std::string& fileName)
{
    if (Count() >= MaxRonchiImages)
        return -1;
    TRonchiImageEntry e = DefaultRonchiImageEntry();
    e.FileName = fileName;
    Images.push_back(std::move(e));
    return Count() - 1;
}

// An index outside the list is ignored. The reference stays with its image: with reference 3,
// deleting entry 1 makes it 2, while deleting entry 3 itself falls back to entry 0.
void TRonchiImageSet::DeleteImage(int32_t index)
{
    if (index < 0 || index >= Count())
        return;
    Images.erase(Images.begin() + index);
    if (index == ReferenceIndex)
        ReferenceIndex = 0;
    else if (index < ReferenceIndex)
        --ReferenceIndex;
    // Clamps once more, which also covers the list that has just become empty.
    SetReference(ReferenceIndex);
}

// `to` is the position the entry has afterwards, not a gap between entries; a bad index or from ==
// to changes nothing.
void TRonchiImageSet::MoveImage(int32_t from, int32_t to)
{
    if (from < 0 || from >= Count() || to < 0 || to >= Count() || from == to)
        return;
    TRonchiImageEntry e = std::move(Images[size_t(from)]);
    Images.erase(Images.begin() + from);
    // The erase has already shortened the list by one, so inserting at `to` is valid even for the
    // last position, where it appends.
    Images.insert(Images.begin() + to, std::move(e));
    // Entries between the two positions shift by one towards the gap. Moving 1 to 3 with reference
    // 2 gives 1; moving 3 to 1 with reference 2 gives 3.
    if (ReferenceIndex == from)
        ReferenceIndex = to;
    else if (from < to && ReferenceIndex > from && ReferenceIndex <= to)
        --ReferenceIndex;
    else if (to < from && ReferenceIndex >= to && ReferenceIndex < from)
        ++ReferenceIndex;
}

// Clamps instead of refusing: index 9 in a set of 4 gives 3. The inner max keeps the upper bound
// at 0 for an empty list, so the result is never negative.
void TRonchiImageSet::SetReference(int32_t index)
{
    ReferenceIndex = std::min(std::max(index, 0), std::max(Count() - 1, 0));
}

void TRonchiImageSet::Clear()
{
    Images.clear();
    ReferenceIndex = 0;
}

// ---- loading and analysis -------------------------------------------------------------------

bool TRonchiImageSet::LoadImage(int32_t index)
{
    TRonchiImageEntry& e = *Entry(index);
    // Everything from an earlier load is dropped first, so a failed reload cannot leave old pixels
    // marked as loaded or analysed.
    e.Loaded = false;
    e.Analyzed = false;
    e.Raw = TRonchiRawImage{};
    std::string error;
    e.Loaded = LoadRonchigram(e.FileName, e.Raw, error);
    // Info carries either the loader's description or its error text, so the user sees the reason
    // in the same place.
    e.Info = e.Loaded ? e.Raw.Info : error;
    return e.Loaded;
}

// Requires a successful LoadImage. On false, Info holds the reason and Analyzed is false;
// Analyzed, not the content of Frame, tells whether the results count, because the early returns
// leave Frame untouched.
bool TRonchiImageSet::AnalyzeImage(int32_t index, bool automaticPupil)
{
    TRonchiImageEntry& e = *Entry(index);
    e.Analyzed = false;
    if (!e.Loaded || e.Raw.Red.Width() == 0)
    {
        e.Info = "Image not loaded.";
        return false;
    }
    e.Plane = TDoubleImage{};
    // Plane is extracted afresh from Raw on every call, so repeated analyses never subtract the
    // dark twice. This must come before ApplyDark, which uses the UsedChannel set here to pick the
    // matching plane of the dark.
    ExtractRonchiChannel(e.Raw, e.Channel, e.Plane, e.UsedChannel);
    e.DarkSubtracted = false;
    if (Settings.DarkEnabled)
    {
        std::string message;
        PrepareDark(message);
        // An empty message means success in both steps. ApplyDark runs only when the masters are
        // usable, and a failed calibration stops the analysis rather than measuring an uncorrected
        // image.
        if (message.empty())
            ApplyDark(e, message);
        if (!message.empty())
        {
            e.Info = message;
            return false;
        }
        e.DarkSubtracted = true;
    }
    // Works on the calibrated plane, so HotPixels counts only what the calibration left behind.
    e.HotPixels = RemoveRonchiHotPixels(e.Plane, 8);
    TRonchiFrameOptions options = DefaultFrameOptions();
    options.Obstruction = Settings.Optics.Obstruction;
    std::string error;
    bool ok;
    // AnalyzeRonchiFrameWithPupil expects a frame that comes in reset.
    e.Frame = TRonchiFrame{};
    // The circle set by hand is used only if the caller does not ask for detection, the entry is
    // flagged manual and the radius is positive; otherwise the pupil is detected.
    if (automaticPupil || !e.ManualPupil || e.PupilR <= 0)
    {
        ok = AnalyzeRonchiFrame(e.Plane, options, e.Raw.FullScale, e.Frame, error);
        // The manual flag is given up only after a requested detection succeeded. If it fails, the
        // user's circle and flag both survive.
        if (ok && automaticPupil)
            e.ManualPupil = false;
    }
    else
        ok = AnalyzeRonchiFrameWithPupil(e.Plane, options, e.Raw.FullScale, e.PupilX, e.PupilY, e.PupilR, e.Frame,
                                         error);
    e.Analyzed = ok;
    if (!ok)
    {
        e.Info = error;
        return false;
    }
    // The measured circle is copied back, so after a detection these fields hold the detected
    // pupil although ManualPupil is false.
    e.PupilX = e.Frame.CenterX;
    e.PupilY = e.Frame.CenterY;
    e.PupilR = e.Frame.Radius;
    e.Info = Format("channel %s; pupil r %.1f px; %.1f lines across, normal %.1f deg",
                    {ChannelName(e.UsedChannel), e.Frame.Radius, e.Frame.LinesAcross, e.Frame.LineNormal});
    if (e.DarkSubtracted)
        e.Info += "; dark frame subtracted";
    if (e.HotPixels > 0)
        e.Info += Format("; %d hot pixel(s) removed", {e.HotPixels});
    if (!e.Frame.Warnings.empty())
        e.Info += "; " + e.Frame.Warnings;
    return true;
}

// Returns the number of enabled images that failed to load or to analyse; disabled ones are
// skipped and not counted. With five entries, one disabled and one unreadable, the result is 1.
// Passing false keeps the pupils set by hand.
int32_t TRonchiImageSet::LoadAndAnalyzeAll()
{
    int32_t failed = 0;
    for (int32_t i = 0; i < Count(); ++i)
    {
        if (!Images[size_t(i)].Enabled)
            continue;
        if (!LoadImage(i) || !AnalyzeImage(i, false))
            ++failed;
    }
    return failed;
}

// ---- calibration frames ---------------------------------------------------------------------

void TRonchiImageSet::PrepareDark(std::string& message)
{
    // The key of the cache is the complete list of calibration files, built from the single dark
    // file and the further ones in the settings.
    const framework::TOrvoCalibFiles files = framework::BuildCalibFiles(Settings.DarkFile, Settings.CalibFiles);
    if (DarkReady && framework::SameCalibFiles(DarkReadyFiles, files))
    {
        // Failures are cached as well: every image gets the same message without another attempt
        // to read the files, until the list differs or ResetDark is called.
        message = DarkMessage;
        return;
    }
    DarkMessage.clear();
    if (framework::CalibFileCount(files) == 0)
    {
        CalibMasters = framework::TOrvoCalibMasters{};
        DarkMessage = "Dark frame: choose the file.";
    }
    else
    {
        // Counts attempts to update the masters, not successes; a cache hit or an empty file list
        // does not raise it.
        ++MasterBuilds;
        std::string text;
        try
        {
            framework::UpdateCalibMasters(files, CalibMasters, text);
        }
        catch (const platform::Exception& ex)
        {
            // The exception becomes a message, so one bad calibration file fails the images one by
            // one instead of ending the whole run.
            DarkMessage = std::string("Dark frame: ") + ex.what();
        }
        // The text of an exception takes precedence over a failure reported in the masters.
        if (DarkMessage.empty() && CalibMasters.Failed)
            DarkMessage = "Dark frame: " + CalibMasters.Message;
    }
    // Set on failure too; this is what makes the early return above repeat the message.
    DarkReady = true;
    DarkReadyFiles = files;
    message = DarkMessage;
}

// Calibrates entry.Plane in place, with CalibMasters prepared by PrepareDark beforehand. An empty
// message means success. The plane is replaced only at the end of a successful path, so an error
// leaves it as it was.
void TRonchiImageSet::ApplyDark(TRonchiImageEntry& entry, std::string& message)
{
    message.clear();
    const framework::TOrvoCalibMasters& m = CalibMasters;
    // The colour kind of the masters: the dark's, else the bias's, else the flat's.
    bool colour = false;
    if (m.HasDark)
        colour = m.Dark.IsColour;
    else if (m.HasBias)
        colour = m.Bias.IsColour;
    else if (m.HasFlat)
        colour = m.Flat.IsColour;
    else
        return;
    // A colour master has separate channels and a mono one does not, so the two kinds are not
    // mixed.
    if (colour != entry.Raw.IsColour)
    {
        message = "Dark frame: colour / mono differs from the image.";
        return;
    }
    const double exposure = framework::CalibFrameExposure(entry.FileName);
    std::string error;
    // This short path needs a dark and neither flat nor bias. It does not use the exposure; the
    // full calibration below does.
    if (!m.HasFlat && m.HasDark && !m.HasBias)
    {
        // A dark alone: subtracted with the saturation rule of the Ronchigram loader.
        TDoubleImage darkPlane;
        framework::TOrvoChannel used;
        framework::ExtractChannel(m.Dark, framework::TOrvoChannel(int32_t(entry.UsedChannel)), darkPlane, used);
        TDoubleImage result;
        if (!SubtractRonchiDark(entry.Plane, darkPlane, entry.Raw.FullScale, result, error))
        {
            message = "Dark frame: " + error + ".";
            return;
        }
        entry.Plane = std::move(result);
        return;
    }
    // A flat, or a bias with or without a dark: the full calibration on a copy.
    TDoubleImage copy(entry.Plane);
    // Working on a copy keeps a calibration that fails midway from leaving a half-corrected plane
    // in the entry.
    if (!framework::ApplyCalibration(copy, m, entry.Raw.IsColour, framework::TOrvoChannel(int32_t(entry.UsedChannel)),
                                     entry.Raw.FullScale, exposure, error))
    {
        message = "Dark frame: " + error + ".";
        return;
    }
    entry.Plane = std::move(copy);
}

// Forces the next PrepareDark to start from empty masters. MasterBuilds keeps its count.
void TRonchiImageSet::ResetDark()
{
    DarkReady = false;
    CalibMasters = framework::TOrvoCalibMasters{};
    DarkReadyFiles = framework::TOrvoCalibFiles{};
    DarkMessage.clear();
}

// ---- the set file ---------------------------------------------------------------------------

namespace
{

const char* const kSet = "Set";
const char* const kInstrument = "Instrument";
const char* const kAnalysis = "Analysis";
const char* const kDark = "Dark";

// Sections are numbered from 1, so entry 0 is stored as "Image1". The prefix must match the one
// given to MergeIniFiles in SaveToFile.
std::string ImageSection(int32_t number)
{
    return "Image" + std::to_string(number);
}

// An empty name stays empty, so that "no file" is not turned into a path to the folder.
std::string WritePath(const std::string& folder, const std::string& name)
{
    return name.empty() ? std::string() : framework::RelativeCalibPath(folder, name);
}

// Expects forward slashes, as ReadPath prepares them: "C:/a.png" and "//server/a.png" match,
// "img/a.png" does not. The cast is needed because isalpha is undefined for negative char values,
// which bytes of accented letters can be.
bool HasDrive(const std::string& v)
{
    return (v.size() >= 2 && std::isalpha(static_cast<unsigned char>(v[0])) && v[1] == ':') || v.rfind("//", 0) == 0;
}

// Names written on Windows ("\", a drive letter) are read with "/"; a drive or share stays as it
// is, a name starting with "/" too; anything else is relative to the set's folder.
std::string ReadPath(const TMemIniFile& ini, const std::string& section, const std::string& key,
                     const std::string& folder)
{
    // Backslashes are replaced before the tests, so "\\server\x" is recognised as a share. For
    // example "img\a.png" becomes "img/a.png" and is then joined to the set's folder.
    const std::string v = platform::ReplaceAll(platform::Trim(ini.ReadString(section, key, "")), "\\", "/");
    if (v.empty() || HasDrive(v) || v[0] == '/')
        return v;
    return framework::AbsoluteCalibPath(folder, v);
}

// A number of the set; a value that is there but not a number gives the default and is named.
double ReadNumber(const TMemIniFile& ini, const std::string& section, const std::string& key, double def,
                  std::vector<std::string>& replaced)
{
    // The value is fetched as text with an empty default, so that a missing key can be told from a
    // text that is not a number.
    return framework::ReadSetNumber(ini.ReadString(section, key, ""), section, key, def, replaced);
}

// Only the first character counts: "1" is true, while "0" and also "true" are false. A missing or
// empty value gives the default.
bool ReadFlag(const TMemIniFile& ini, const std::string& section, const std::string& key, bool def)
{
    const std::string v = ini.ReadString(section, key, "");
    return v.empty() ? def : v[0] == '1';
}

void WriteNumber(TMemIniFile& ini, const std::string& section, const std::string& key, double value)
{
    ini.WriteString(section, key, RonchiFloatStr(value));
}

// Throws where the file cannot be read; LoadFromFile turns that into its error text.
std::string ReadSetText(const std::string& fileName)
{
    std::string text;
    if (!platform::ReadWholeFile(fileName, text))
        throw platform::EInOutError("cannot read " + fileName);
    return text;
}

void WriteFlag(TMemIniFile& ini, const std::string& section, const std::string& key, bool value)
{
    ini.WriteString(section, key, value ? "1" : "0");
}

} // namespace

// Throws EInOutError when the file cannot be written. The keys and units here must stay in step
// with LoadFromFile.
void TRonchiImageSet::SaveToFile(const std::string& fileName) const
{
    // The name is made absolute first, since its folder is the base for all relative paths in the
    // set; LoadFromFile derives the same base.
    const std::string target = platform::ExpandFileName(fileName);
    const std::string folder = platform::IncludeTrailingPathDelimiter(platform::ExtractFilePath(target));
    TMemIniFile ini;
    const TRonchiSetSettings& s = Settings;
    ini.WriteInteger(kSet, "Version", 1);
    ini.WriteInteger(kSet, "Count", Count());
    // Stored counting from 1, like the image sections; LoadFromFile subtracts 1 again.
    ini.WriteInteger(kSet, "Reference", ReferenceIndex + 1);
    WriteNumber(ini, kInstrument, "ApertureMm", s.Optics.Aperture);
    WriteNumber(ini, kInstrument, "FocalLengthMm", s.Optics.FocalLength);
    // Kept as a fraction in memory and as a percentage in the file: 0.25 is written as 25 and
    // divided by 100 on reading.
    WriteNumber(ini, kInstrument, "ObstructionPct", 100 * s.Optics.Obstruction);
    WriteNumber(ini, kInstrument, "WavelengthNm", s.Optics.Wavelength);
    WriteFlag(ini, kInstrument, "DoublePass", s.Optics.PassMode == TRonchiPassMode::rpmDoublePass);
    WriteNumber(ini, kInstrument, "LinesPerMm", s.LinesPerMm);
    WriteNumber(ini, kAnalysis, "PositionTolMm", s.PositionTolMm);
    WriteNumber(ini, kAnalysis, "SamePositionTolMm", s.SamePositionTolMm);
    WriteNumber(ini, kAnalysis, "AngleTolDeg", s.AngleTolDeg);
    WriteFlag(ini, kAnalysis, "Trefoil", s.Trefoil);
    WriteFlag(ini, kAnalysis, "Validate", s.Validate);
    WriteFlag(ini, kAnalysis, "ExcludeComa", s.ExcludeComa);
    WriteFlag(ini, kAnalysis, "ExcludeAstigmatism", s.ExcludeAstigmatism);
    WriteFlag(ini, kAnalysis, "ExcludeSpherical", s.ExcludeSpherical);
    // The section is left out when there is nothing to keep, but files chosen while the correction
    // is switched off are still saved.
    if (s.DarkEnabled || !s.DarkFile.empty() || framework::CalibFileCount(s.CalibFiles) > 0)
    {
        WriteFlag(ini, kDark, "Enabled", s.DarkEnabled);
        ini.WriteString(kDark, "File", WritePath(folder, s.DarkFile));
        framework::WriteCalibFiles(ini, kDark, folder, s.CalibFiles);
    }
    for (int32_t i = 0; i < Count(); ++i)
    {
        const TRonchiImageEntry& e = Images[size_t(i)];
        const std::string sec = ImageSection(i + 1);
        ini.WriteString(sec, "File", WritePath(folder, e.FileName));
        WriteFlag(ini, sec, "Enabled", e.Enabled);
        ini.WriteString(sec, "Channel", ChannelName(e.Channel));
        // A side that came from the fit is a result, not an input. It is written as "auto", so the
        // reloaded set leaves it open again.
        const bool fromFit = e.SideFromFit && !e.SideEntered;
        ini.WriteString(sec, "Side", SideOfFocusName(fromFit ? TRonchiFocusSide::rsUnknown : e.Side));
        // Written only for a side that was neither entered nor fitted. Without the key the reader
        // assumes an entered side, so "behind" alone loads as entered, while "before" with
        // SideEntered=0 loads as not entered.
        if (e.Side != TRonchiFocusSide::rsUnknown && !e.SideEntered && !e.SideFromFit)
            ini.WriteString(sec, "SideEntered", "0");
        WriteNumber(ini, sec, "DistanceMm", e.DistanceMm);
        WriteNumber(ini, sec, "GratingTurnDeg", e.GratingTurnDeg);
        ini.WriteString(sec, "Orientation", OrientationModeName(e.Orientation));
        WriteNumber(ini, sec, "CameraTurnDeg", e.CameraTurnDeg);
        WriteFlag(ini, sec, "ManualPupil", e.ManualPupil);
        // The circle is also filled by automatic detection; only one set by hand is an input worth
        // storing.
        if (e.ManualPupil)
        {
            WriteNumber(ini, sec, "PupilX", e.PupilX);
            WriteNumber(ini, sec, "PupilY", e.PupilY);
            WriteNumber(ini, sec, "PupilR", e.PupilR);
        }
    }
    if (platform::FileExists(target))
    {
        // What other programs wrote into the file survives this save.
        TMemIniFile old(target);
        // The four keys listed are the image keys that are written only under a condition above,
        // so their absence from the new text can be intentional.
        foucault::MergeIniFiles(&old, &ini, {kSet, kInstrument, kAnalysis, kDark}, "Image",
                                {"SideEntered", "PupilX", "PupilY", "PupilR"}, folder);
    }
    // A full disk or a crash leaves the old set whole, and the error names the file.
    std::string error;
    if (!platform::ReplaceFileContents(target, ini.GetText(), &error))
        throw platform::EInOutError(error);
}

// A refusal returns false with a text in `error` and leaves the present images and settings alone,
// because nothing is replaced until all checks have passed.
bool TRonchiImageSet::LoadFromFile(const std::string& fileName, std::string& error)
{
    error.clear();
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
    const std::string folder =
        platform::IncludeTrailingPathDelimiter(platform::ExtractFilePath(platform::ExpandFileName(fileName)));
    // A file that exists but cannot be read is refused with the reader's text.
    TMemIniFile ini;
    try
    {
        ini.SetText(ReadSetText(fileName));
    }
    catch (const platform::Exception& ex)
    {
        error = ex.what();
        return false;
    }
    // A file without the key reads as version 0 and is refused; higher versions are accepted.
    if (ini.ReadInteger(kSet, "Version", 0) < 1)
    {
        error = "Not a Ronchi image set file: " + fileName;
        return false;
    }
    const int32_t n = ini.ReadInteger(kSet, "Count", 0);
    if (n < 1 || n > MaxRonchiImages)
    {
        error = Format("Number of images %d outside 1 .. %d.", {n, MaxRonchiImages});
        return false;
    }
    // From here on the old set is gone and no check refuses the file any more; bad numbers only
    // fall back to defaults.
    Images.clear();
    Settings = DefaultRonchiSetSettings();
    // Collects the values that were present but not numeric; they end in ValueWarning while the
    // load still succeeds.
    std::vector<std::string> replaced;
    TRonchiSetSettings& s = Settings;
    s.Optics.Aperture = ReadNumber(ini, kInstrument, "ApertureMm", 200, replaced);
    s.Optics.FocalLength = ReadNumber(ini, kInstrument, "FocalLengthMm", 1000, replaced);
    s.Optics.Obstruction = ReadNumber(ini, kInstrument, "ObstructionPct", 0, replaced) / 100;
    s.Optics.Wavelength = ReadNumber(ini, kInstrument, "WavelengthNm", 555, replaced);
    s.Optics.PassMode = ReadFlag(ini, kInstrument, "DoublePass", false) ? TRonchiPassMode::rpmDoublePass
                                                                        : TRonchiPassMode::rpmSinglePass;
    s.LinesPerMm = ReadNumber(ini, kInstrument, "LinesPerMm", 10, replaced);
    s.PositionTolMm = ReadNumber(ini, kAnalysis, "PositionTolMm", 0.02, replaced);
    s.SamePositionTolMm = ReadNumber(ini, kAnalysis, "SamePositionTolMm", 0.002, replaced);
    s.AngleTolDeg = ReadNumber(ini, kAnalysis, "AngleTolDeg", 0.5, replaced);
    s.Trefoil = ReadFlag(ini, kAnalysis, "Trefoil", false);
    s.Validate = ReadFlag(ini, kAnalysis, "Validate", true);
    s.ExcludeComa = ReadFlag(ini, kAnalysis, "ExcludeComa", false);
    s.ExcludeAstigmatism = ReadFlag(ini, kAnalysis, "ExcludeAstigmatism", false);
    s.ExcludeSpherical = ReadFlag(ini, kAnalysis, "ExcludeSpherical", false);
    s.DarkEnabled = ReadFlag(ini, kDark, "Enabled", false);
    s.DarkFile = ReadPath(ini, kDark, "File", folder);
    s.CalibFiles = framework::TOrvoCalibFiles{};
    framework::ReadCalibFiles(ini, kDark, folder, s.CalibFiles);
    // Discards the masters and message of the previous set, so the first analysis builds them from
    // the files just read.
    ResetDark();
    for (int32_t i = 1; i <= n; ++i)
    {
        const std::string sec = ImageSection(i);
        TRonchiImageEntry e = DefaultRonchiImageEntry();
        e.FileName = ReadPath(ini, sec, "File", folder);
        e.Enabled = ReadFlag(ini, sec, "Enabled", true);
        e.Channel = ChannelFromName(ini.ReadString(sec, "Channel", "auto"));
        e.Side = FocusSideFromName(ini.ReadString(sec, "Side", "before"));
        // A side counts as entered only if it is known, actually present in the file and not
        // marked with SideEntered=0. A missing "Side" therefore gives "before" without claiming
        // that the user chose it.
        e.SideEntered = e.Side != TRonchiFocusSide::rsUnknown && ini.ValueExists(sec, "Side") &&
                        ReadFlag(ini, sec, "SideEntered", true);
        e.DistanceMm = ReadNumber(ini, sec, "DistanceMm", 0, replaced);
        e.GratingTurnDeg = ReadNumber(ini, sec, "GratingTurnDeg", 0, replaced);
        e.Orientation = OrientationModeFromName(ini.ReadString(sec, "Orientation", "auto"));
        e.CameraTurnDeg = ReadNumber(ini, sec, "CameraTurnDeg", 90, replaced);
        e.ManualPupil = ReadFlag(ini, sec, "ManualPupil", false);
        e.PupilX = ReadNumber(ini, sec, "PupilX", 0, replaced);
        e.PupilY = ReadNumber(ini, sec, "PupilY", 0, replaced);
        e.PupilR = ReadNumber(ini, sec, "PupilR", 0, replaced);
        Images.push_back(std::move(e));
    }
    // Must follow the loop, because SetReference clamps to the number of images present. A missing
    // key gives the first image.
    SetReference(ini.ReadInteger(kSet, "Reference", 1) - 1);
    ValueWarning = framework::ReplacedValuesWarning(replaced);
    return true;
}

} // namespace ronchi
