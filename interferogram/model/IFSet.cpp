/*
 * Saves a measurement (optics, options, dark frame settings and image list) as an INI-style set
 * file and reads it back. SaveIFSet fills an in-memory INI section by section and writes the file
 * in one step at the end. LoadIFSet starts from the defaults, then reads the sections in a fixed
 * order and stops with an error text at the first check that fails. Writers and readers are paired
 * by section and key names, so a key changed on one side must be changed on the other. File names
 * are stored relative to the set's folder and resolved against it on loading. Calibration masters
 * are not part of the set; PrepareCalibration brings them up to date from the files it names.
 */
#include "interferogram/model/IFSet.h"

#include "framework/image/OrvoCalibration.h"
#include "framework/image/shared/OrvoTypes.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace interferogram
{
namespace
{

// These names are part of the file format, shared by the writers and readers below. Changing one
// would make the matching section of existing sets read as missing.
const char* const kSetSection = "IFSet";
const char* const kOptics = "Optics";
const char* const kOptions = "Options";
const char* const kDark = "Dark";
const char* const kImages = "Images";
// Items live in sections made of this prefix and a number counted from 1, so the first is
// "Image1". The separate section "Images" holds only their count; it starts with the same letters,
// but its remaining "s" is not a number, so ImageSectionNumber does not take it for an item.
const char* const kImagePrefix = "Image";

// The pupil of a hand-set outline must be larger than this to be kept.
constexpr double kMinPupilRadiusPx = 5.0;

// Pairs a test type with the text stored for it, so that both directions of the conversion use one
// table.
struct TTestTypeName
{
    TIFTestType Type;
    const char* Name;
};
// The first entry doubles as the text written for a type that is not in the table, and it agrees
// with the type IFTestTypeFromSetName falls back to. Keep autocollimation first when adding types.
constexpr std::array<TTestTypeName, 3> kTestTypeNames = {{{TIFTestType::ttAutocollimation, "autocollimation"},
                                                          {TIFTestType::ttCenterOfCurvature, "coc"},
                                                          {TIFTestType::ttSinglePass, "singlepass"}}};

struct TChannelName
{
    framework::TOrvoChannel Channel;
    const char* Name;
};
// As with the test types, the first entry is the fallback for writing, and "auto" is also what an
// unknown name is read as.
constexpr std::array<TChannelName, 5> kChannelNames = {{{framework::TOrvoChannel::ocAuto, "auto"},
                                                        {framework::TOrvoChannel::ocLuminance, "luminance"},
                                                        {framework::TOrvoChannel::ocRed, "red"},
                                                        {framework::TOrvoChannel::ocGreen, "green"},
                                                        {framework::TOrvoChannel::ocBlue, "blue"}}};

std::string IntText(int64_t value)
{
    return std::to_string(value);
}

// Takes the 1-based number used in the file, not the index in Items: 3 gives "Image3".
std::string ImageSection(int32_t index)
{
    return kImagePrefix + IntText(index);
}

// Set files store Booleans as "1" and "0"; anything not beginning with "1" ("true" included) is
// false, an empty or missing value the default.
bool ReadSetBool(const platform::TMemIniFile& ini, const std::string& section, const std::string& key, bool def)
{
    const std::string value = ini.ReadString(section, key, "");
    if (value.empty())
        return def;
    return value[0] == '1';
}

// Spaces around the number are tolerated. The default is returned explicitly when the conversion
// fails, so the result does not depend on what a failed conversion leaves in value.
int32_t ReadSetInt(const platform::TMemIniFile& ini, const std::string& section, const std::string& key, int32_t def)
{
    int32_t value = def;
    return platform::TryStrToInt(platform::Trim(ini.ReadString(section, key, "")), value) ? value : def;
}

// Pulls an out-of-range value to the nearer limit without reporting it, unlike OpticsRangeError,
// which rejects the whole set. The lower limit must not exceed the upper one.
double Clamped(double value, double lo, double hi)
{
    return std::clamp(value, lo, hi);
}

// NaN goes into the file as an empty value, because FloatToSetText turns it into an empty text.
void WriteSetFloat(platform::TMemIniFile& ini, const std::string& section, const std::string& key, double value)
{
    ini.WriteString(section, key, FloatToSetText(value));
}

void WriteOptics(platform::TMemIniFile& ini, const TIFOptics& o)
{
    ini.WriteString(kOptics, "Title", o.Title);
    WriteSetFloat(ini, kOptics, "DiameterMm", o.DiameterMm);
    WriteSetFloat(ini, kOptics, "FocalMm", o.FocalMm);
    WriteSetFloat(ini, kOptics, "RocMm", o.RocMm);
    WriteSetFloat(ini, kOptics, "ConicTarget", o.ConicTarget);
    WriteSetFloat(ini, kOptics, "ObstructionRatio", o.ObstructionRatio);
    WriteSetFloat(ini, kOptics, "WavelengthNm", o.WavelengthNm);
    ini.WriteString(kOptics, "TestType", IFTestTypeSetName(o.TestType));
    ini.WriteBool(kOptics, "ArtificialNull", o.ArtificialNull);
    ini.WriteBool(kOptics, "BathCorrection", o.BathCorrection);
    WriteSetFloat(ini, kOptics, "BeamSepMm", o.BeamSepMm);
    WriteSetFloat(ini, kOptics, "BeamAngleDeg", o.BeamAngleDeg);
}

// Everything except imPSI is stored as "fft", which is also what ReadOptions assumes for a text
// other than "psi".
void WriteOptions(platform::TMemIniFile& ini, const TIFOptions& o)
{
    ini.WriteString(kOptions, "Method", o.Method == TIFMethod::imPSI ? "psi" : "fft");
    ini.WriteInteger(kOptions, "ZernikeOrder", o.ZernikeOrder);
    ini.WriteInteger(kOptions, "MaxPupilPx", o.MaxPupilPx);
    WriteSetFloat(ini, kOptions, "DCRadius", o.DCRadius);
    WriteSetFloat(ini, kOptions, "FilterRel", o.FilterRel);
    ini.WriteInteger(kOptions, "ExtrapolateIter", o.ExtrapolateIter);
    ini.WriteBool(kOptions, "Refine", o.Refine);
    WriteSetFloat(ini, kOptions, "EdgeMaskPct", o.EdgeMaskPct);
    ini.WriteBool(kOptions, "RemoveComa", o.RemoveComa);
    ini.WriteBool(kOptions, "RemoveAstig", o.RemoveAstig);
    ini.WriteBool(kOptions, "RemoveSpherical", o.RemoveSpherical);
    ini.WriteBool(kOptions, "AutoInvert", o.AutoInvert);
    WriteSetFloat(ini, kOptions, "SmoothPx", o.SmoothPx);
    ini.WriteString(kOptions, "Channel", IFChannelSetName(o.Channel));
    ini.WriteBool(kOptions, "ShowFringe", o.ShowFringe);
    ini.WriteBool(kOptions, "AnnularZernike", o.AnnularZernike);
    ini.WriteBool(kOptions, "RemoveStandAstig", o.RemoveStandAstig);
    ini.WriteBool(kOptions, "RejectOutliers", o.RejectOutliers);
    ini.WriteBool(kOptions, "AutoSignAgreement", o.AutoSignAgreement);
    ini.WriteBool(kOptions, "RemoveStripes", o.RemoveStripes);
    ini.WriteBool(kOptions, "AdaptiveFilter", o.AdaptiveFilter);
    WriteSetFloat(ini, kOptions, "MinContrastRel", o.MinContrastRel);
}

// Writes one item into its own section. The index is the 1-based number of that section, and
// folder is the set's own folder, against which the image path is made relative.
void WriteItem(platform::TMemIniFile& ini, const std::string& folder, int32_t index, const TIFImageItem& item)
{
    const std::string section = ImageSection(index);
    ini.WriteString(section, "File", RelativeSetPath(folder, item.File));
    ini.WriteBool(section, "Enabled", item.Enabled);
    WriteSetFloat(ini, section, "RotationDeg", item.RotationDeg);
    ini.WriteBool(section, "Invert", item.Invert);
    WriteSetFloat(ini, section, "PsiStepDeg", item.PsiStepDeg);
    ini.WriteInteger(section, "Group", item.Group);
    // A detected outline is found again by the analysis; only the user's own is worth keeping.
    const TIFPupil& p = item.Pupil;
    const bool keep = p.Valid && p.Manual;
    // The flag is written even when no outline is kept, and ReadPupil looks at it before any other
    // pupil key.
    ini.WriteBool(section, "PupilValid", keep);
    if (!keep)
        return;
    WriteSetFloat(ini, section, "PupilCX", p.CX);
    WriteSetFloat(ini, section, "PupilCY", p.CY);
    WriteSetFloat(ini, section, "PupilR", p.R);
    WriteSetFloat(ini, section, "PupilObstruction", p.Obstruction);
    // The offset keys are left out for a centred obstruction. ReadPupil takes 0 for a missing
    // offset, so nothing is lost; if only one offset is nonzero, both are written.
    if (p.ObsDX != 0 || p.ObsDY != 0)
    {
        WriteSetFloat(ini, section, "PupilObsDX", p.ObsDX);
        WriteSetFloat(ini, section, "PupilObsDY", p.ObsDY);
    }
}

// The optics' range checks, in the order the messages are reported; "" when all pass.
std::string OpticsRangeError(const TIFOptics& o)
{
    // One row of the check table: the value, its inclusive limits and the text put before and
    // after the value in the message.
    struct TCheck
    {
        double Value, Lo, Hi;
        const char* Before;
        const char* After;
    };
    const std::array<TCheck, 5> checks = {{
        {o.DiameterMm, 0, 100000, "Optics: diameter ", " mm out of range"},
        {o.FocalMm, 0, 10000000, "Optics: focal length ", " mm out of range"},
        {o.RocMm, 0, 10000000, "Optics: radius of curvature ", " mm out of range"},
        {o.ConicTarget, -100, 100, "Optics: conic ", " out of range"},
        {o.WavelengthNm, 200, 2000, "Optics: wavelength ", " nm out of range 200 - 2000 nm"},
    }};
    // The condition is written as a negated "inside the range" so that NaN, for which every
    // comparison is false, also counts as out of range. The limits themselves pass: a wavelength
    // of exactly 200 is accepted, 199.9 is reported.
    for (const TCheck& c : checks)
        if (!(c.Value >= c.Lo && c.Value <= c.Hi))
            return c.Before + platform::FloatToStr(c.Value) + c.After;
    return {};
}

// Diameter, focal length, radius of curvature and conic are taken over unclamped, because
// LoadIFSet passes the result to OpticsRangeError, which must see the original value to report it.
// The obstruction ratio and the beam values are not checked there and are clamped here instead.
void ReadOptics(const platform::TMemIniFile& ini, TIFOptics& o)
{
    const TIFOptics d = DefaultIFOptics();
    o.Title = ini.ReadString(kOptics, "Title", "");
    o.DiameterMm = IniReadFloat(ini, kOptics, "DiameterMm", d.DiameterMm);
    o.FocalMm = IniReadFloat(ini, kOptics, "FocalMm", d.FocalMm);
    o.RocMm = IniReadFloat(ini, kOptics, "RocMm", d.RocMm);
    o.ConicTarget = IniReadFloat(ini, kOptics, "ConicTarget", d.ConicTarget);
    o.ObstructionRatio = Clamped(IniReadFloat(ini, kOptics, "ObstructionRatio", 0), 0, 0.9);
    o.WavelengthNm = IniReadFloat(ini, kOptics, "WavelengthNm", d.WavelengthNm);
    // Zero or a negative wavelength counts as not given and becomes the default. A positive value
    // outside the range, such as 150, is kept and makes the load fail in OpticsRangeError.
    if (o.WavelengthNm <= 0)
        o.WavelengthNm = d.WavelengthNm;
    o.TestType = IFTestTypeFromSetName(ini.ReadString(kOptics, "TestType", "autocollimation"));
    o.ArtificialNull = ReadSetBool(ini, kOptics, "ArtificialNull", true);
    o.BathCorrection = ReadSetBool(ini, kOptics, "BathCorrection", false);
    o.BeamSepMm = Clamped(IniReadFloat(ini, kOptics, "BeamSepMm", 0), 0, 1000);
    o.BeamAngleDeg = Clamped(IniReadFloat(ini, kOptics, "BeamAngleDeg", 0), -360, 360);
}

// Out-of-range numbers are clamped and unreadable ones replaced by defaults, so a bad option does
// not make the load fail.
void ReadOptions(const platform::TMemIniFile& ini, TIFOptions& o)
{
    const TIFOptions d = DefaultIFOptions();
    o.Method =
        platform::SameText(ini.ReadString(kOptions, "Method", "fft"), "psi") ? TIFMethod::imPSI : TIFMethod::imFFT;
    o.ZernikeOrder = std::clamp(ReadSetInt(ini, kOptions, "ZernikeOrder", d.ZernikeOrder), 4, 14);
    // Only even orders are used, and an odd one is rounded up: 5 becomes 6 and 13 becomes 14. The
    // clamp must come first; as its upper limit 14 is even, the increment cannot leave the range.
    if (o.ZernikeOrder % 2 != 0)
        ++o.ZernikeOrder;
    o.MaxPupilPx = std::clamp(ReadSetInt(ini, kOptions, "MaxPupilPx", d.MaxPupilPx), 128, 4096);
    o.DCRadius = Clamped(IniReadFloat(ini, kOptions, "DCRadius", d.DCRadius), 0.5, 50);
    o.FilterRel = Clamped(IniReadFloat(ini, kOptions, "FilterRel", d.FilterRel), 0.1, 0.95);
    o.ExtrapolateIter = std::clamp(ReadSetInt(ini, kOptions, "ExtrapolateIter", d.ExtrapolateIter), 0, 100);
    o.Refine = ReadSetBool(ini, kOptions, "Refine", d.Refine);
    o.EdgeMaskPct = Clamped(IniReadFloat(ini, kOptions, "EdgeMaskPct", d.EdgeMaskPct), 0, 20);
    o.RemoveComa = ReadSetBool(ini, kOptions, "RemoveComa", d.RemoveComa);
    o.RemoveAstig = ReadSetBool(ini, kOptions, "RemoveAstig", d.RemoveAstig);
    o.RemoveSpherical = ReadSetBool(ini, kOptions, "RemoveSpherical", d.RemoveSpherical);
    o.AutoInvert = ReadSetBool(ini, kOptions, "AutoInvert", d.AutoInvert);
    o.SmoothPx = Clamped(IniReadFloat(ini, kOptions, "SmoothPx", d.SmoothPx), 0, 50);
    o.Channel = IFChannelFromSetName(ini.ReadString(kOptions, "Channel", "auto"));
    o.ShowFringe = ReadSetBool(ini, kOptions, "ShowFringe", d.ShowFringe);
    o.AnnularZernike = ReadSetBool(ini, kOptions, "AnnularZernike", d.AnnularZernike);
    o.RemoveStandAstig = ReadSetBool(ini, kOptions, "RemoveStandAstig", d.RemoveStandAstig);
    o.RejectOutliers = ReadSetBool(ini, kOptions, "RejectOutliers", d.RejectOutliers);
    o.AutoSignAgreement = ReadSetBool(ini, kOptions, "AutoSignAgreement", d.AutoSignAgreement);
    o.RemoveStripes = ReadSetBool(ini, kOptions, "RemoveStripes", d.RemoveStripes);
    o.AdaptiveFilter = ReadSetBool(ini, kOptions, "AdaptiveFilter", d.AdaptiveFilter);
    o.MinContrastRel = Clamped(IniReadFloat(ini, kOptions, "MinContrastRel", d.MinContrastRel), 0, 0.9);
}

// Restores an outline that WriteItem stored. The target is cleared first, so each early return
// leaves a default pupil rather than a half-filled one.
void ReadPupil(const platform::TMemIniFile& ini, const std::string& section, TIFPupil& p)
{
    p = TIFPupil{};
    if (!ReadSetBool(ini, section, "PupilValid", false))
        return;
    const double r = IniReadFloat(ini, section, "PupilR", 0);
    // A radius of exactly 5 is rejected too, and the negated comparison also catches NaN.
    if (!(r > kMinPupilRadiusPx))
        return;
    p.CX = IniReadFloat(ini, section, "PupilCX", 0);
    p.CY = IniReadFloat(ini, section, "PupilCY", 0);
    p.R = r;
    p.Obstruction = Clamped(IniReadFloat(ini, section, "PupilObstruction", 0), 0, 0.9);
    p.ObsDX = Clamped(IniReadFloat(ini, section, "PupilObsDX", 0), -0.5, 0.5);
    p.ObsDY = Clamped(IniReadFloat(ini, section, "PupilObsDY", 0), -0.5, 0.5);
    p.Valid = true;
    // WriteItem stores only outlines set by hand, so a stored outline is by definition manual.
    // Without this flag the next save would drop it.
    p.Manual = true;
}

// Reads section "Image<index>", with index counted from 1. Missing keys give an enabled,
// unrotated, non-inverted item in group 1.
TIFImageItem ReadItem(const platform::TMemIniFile& ini, const std::string& folder, int32_t index)
{
    const std::string section = ImageSection(index);
    TIFImageItem item = InitIFImageItem(ResolveSetPath(folder, ini.ReadString(section, "File", "")));
    item.Enabled = ReadSetBool(ini, section, "Enabled", true);
    item.RotationDeg = IniReadFloat(ini, section, "RotationDeg", 0);
    item.Invert = ReadSetBool(ini, section, "Invert", false);
    // NaN marks a phase step that is not given. It survives a round trip because it is written as
    // an empty text and NaN is the default here.
    item.PsiStepDeg = IniReadFloat(ini, section, "PsiStepDeg", std::numeric_limits<double>::quiet_NaN());
    // Group numbers start at 1; zero and negative entries are raised to 1.
    item.Group = std::max(ReadSetInt(ini, section, "Group", 1), 1);
    ReadPupil(ini, section, item.Pupil);
    return item;
}

// The number N of the section "ImageN", or 0 for any other name (leading zeros included, as the
// writer never makes them).
int32_t ImageSectionNumber(const std::string& name)
{
    const size_t prefix = std::char_traits<char>::length(kImagePrefix);
    // The prefix is compared without regard to case, so "IMAGE7" gives 7. The bare word "Image" is
    // refused because no digits follow it.
    if (name.size() <= prefix || !platform::SameText(name.substr(0, prefix), kImagePrefix))
        return 0;
    int32_t n = 0;
    const std::string digits = name.substr(prefix);
    // Converting the number back and comparing the texts accepts only the form the writer
    // produces: "Image07" parses as 7, but "7" differs from "07", so the result is 0.
    if (!platform::TryStrToInt(digits, n) || n < 1 || IntText(n) != digits)
        return 0;
    return n;
}

// An edited Count must not make the reader allocate items that the file cannot hold: items exist
// only up to the highest [ImageN] section present.
int32_t ItemCountToRead(const platform::TMemIniFile& ini)
{
    const int32_t count = std::max(ReadSetInt(ini, kImages, "Count", 0), 0);
    int32_t highest = 0;
    for (const std::string& section : ini.ReadSections())
    {
        const int32_t n = ImageSectionNumber(section);
        // Sections numbered beyond Count are ignored. With Count 1000 and the sections Image1 and
        // Image3 the result is 3, and item 2 is read with defaults and no file name; with Count 2
        // and five sections numbered from 1 it is 2.
        if (n <= count)
            highest = std::max(highest, n);
    }
    return highest;
}

} // namespace

// Assigning a fresh record first drops the items, dark frame settings and masters of an earlier
// measurement; the optics and options then get their defaults.
void InitIFMeasurement(TIFMeasurement& measurement)
{
    measurement = TIFMeasurement{};
    measurement.Optics = DefaultIFOptics();
    measurement.Options = DefaultIFOptions();
}

std::string FloatToSetText(double value)
{
    if (std::isnan(value))
        return {};
    return platform::FormatGeneral(value, 12);
}

// An empty name means that no file is chosen and must stay empty, rather than be turned into a
// path. ResolveSetPath keeps the same rule when reading.
std::string RelativeSetPath(const std::string& folder, const std::string& fileName)
{
    if (fileName.empty())
        return {};
    return framework::RelativeCalibPath(folder, fileName);
}

std::string ResolveSetPath(const std::string& folder, const std::string& stored)
{
    if (stored.empty())
        return {};
    return framework::AbsoluteCalibPath(folder, stored);
}

// A missing key reaches the conversion as an empty text, so one fallback, def, serves both missing
// and unreadable values.
double IniReadFloat(const platform::TMemIniFile& ini, const std::string& section, const std::string& key, double def)
{
    return framework::StrToFloatDotDef(ini.ReadString(section, key, ""), def);
}

std::string IFTestTypeSetName(TIFTestType testType)
{
    for (const auto& entry : kTestTypeNames)
        if (entry.Type == testType)
            return entry.Name;
    return kTestTypeNames[0].Name;
}

// Ignores case and does not report an unknown name; it is read as autocollimation.
TIFTestType IFTestTypeFromSetName(const std::string& name)
{
    for (const auto& entry : kTestTypeNames)
        if (platform::SameText(name, entry.Name))
            return entry.Type;
    return TIFTestType::ttAutocollimation;
}

std::string IFChannelSetName(framework::TOrvoChannel channel)
{
    for (const auto& entry : kChannelNames)
        if (entry.Channel == channel)
            return entry.Name;
    return kChannelNames[0].Name;
}

framework::TOrvoChannel IFChannelFromSetName(const std::string& name)
{
    for (const auto& entry : kChannelNames)
        if (platform::SameText(name, entry.Name))
            return entry.Channel;
    return framework::TOrvoChannel::ocAuto;
}

// Raises EInOutError with the system layer's error text when the file cannot be written. The
// measurement itself is not changed.
void SaveIFSet(const TIFMeasurement& measurement, const std::string& fileName)
{
    // The name is made absolute before the folder is taken from it, so that the stored relative
    // paths refer to the set's real folder even when the caller passes a bare file name.
    const std::string target = platform::ExpandFileName(fileName);
    const std::string folder = platform::ExtractFilePath(target);
    platform::TMemIniFile ini;
    // LoadIFSet recognises a set by the presence of this section, so it must contain at least this
    // key. The version value is not looked at when loading.
    ini.WriteString(kSetSection, "Version", "1");
    WriteOptics(ini, measurement.Optics);
    WriteOptions(ini, measurement.Options);
    ini.WriteBool(kDark, "Enabled", measurement.Dark.Enabled);
    ini.WriteString(kDark, "File", RelativeSetPath(folder, measurement.Dark.DarkFile));
    framework::WriteCalibFiles(ini, kDark, folder, measurement.Dark.CalibFiles);
    ini.WriteInteger(kImages, "Count", int64_t(measurement.Items.size()));
    for (size_t i = 0; i < measurement.Items.size(); ++i)
        WriteItem(ini, folder, int32_t(i + 1), measurement.Items[i]);

    std::string error;
    // The whole text is built in memory before the target is touched, so an exception while
    // filling the INI leaves an existing set as it was.
    if (!platform::ReplaceFileContents(target, ini.GetText(), &error))
        throw platform::EInOutError(error);
}

// Returns false with a message in errorText on failure, true with an empty text on success.
// Referenced image and dark files are not opened here, so a set whose images have moved still
// loads.
bool LoadIFSet(const std::string& fileName, TIFMeasurement& measurement, std::string& errorText)
{
    errorText.clear();
    // The reset comes before every check, so the caller's previous measurement is gone even when
    // loading fails. After an optics range error the record holds the optics as read, default
    // options and no items.
    InitIFMeasurement(measurement);
    // Tested before the file check so that a folder gets its own message.
    if (platform::DirectoryExists(fileName))
    {
        errorText = fileName + " is a folder, not a set file";
        return false;
    }
    if (!platform::FileExists(fileName))
    {
        errorText = "file not found: " + fileName;
        return false;
    }
    // Must be the same folder that SaveIFSet derives, since stored relative paths are resolved
    // against it. A set moved together with its images therefore still finds them.
    const std::string folder = platform::ExtractFilePath(platform::ExpandFileName(fileName));
    const platform::TMemIniFile ini(fileName);
    if (!ini.SectionExists(kSetSection))
    {
        errorText = "not an OrvoIF set (section [IFSet] missing)";
        return false;
    }
    ReadOptics(ini, measurement.Optics);
    errorText = OpticsRangeError(measurement.Optics);
    if (!errorText.empty())
        return false;
    ReadOptions(ini, measurement.Options);

    TIFDarkFrame& dark = measurement.Dark;
    dark.Enabled = ReadSetBool(ini, kDark, "Enabled", false);
    dark.DarkFile = ResolveSetPath(folder, ini.ReadString(kDark, "File", ""));
    framework::ReadCalibFiles(ini, kDark, folder, dark.CalibFiles);

    const int32_t count = ItemCountToRead(ini);
    measurement.Items.reserve(size_t(count));
    for (int32_t i = 1; i <= count; ++i)
        measurement.Items.push_back(ReadItem(ini, folder, i));
    return true;
}

// Counts only the enabled items, so it can be smaller than the number of items in the list.
int32_t UsedItemCount(const TIFMeasurement& measurement)
{
    return int32_t(std::count_if(measurement.Items.begin(), measurement.Items.end(),
                                 [](const TIFImageItem& item) { return item.Enabled; }));
}

// Brings the masters in line with the current dark frame settings and returns an empty text, or a
// message when the calibration fails. Call it after loading a set or changing these settings, as
// LoadIFSet leaves the masters empty.
std::string PrepareCalibration(TIFMeasurement& measurement)
{
    TIFDarkFrame& dark = measurement.Dark;
    const framework::TOrvoCalibFiles files = framework::BuildCalibFiles(dark.DarkFile, dark.CalibFiles);
    // Switched off and "no files at all" are treated alike: masters from an earlier setting are
    // dropped so that they cannot be applied by mistake, and this is not an error.
    if (!dark.Enabled || framework::CalibFileCount(files) == 0)
    {
        dark.Masters = framework::TOrvoCalibMasters{};
        return {};
    }
    std::string message;
    try
    {
        framework::UpdateCalibMasters(files, dark.Masters, message);
    }
    catch (const framework::EOrvoCalibration& e)
    {
        return "dark frame: " + e.Message();
    }
    return {};
}

} // namespace interferogram
