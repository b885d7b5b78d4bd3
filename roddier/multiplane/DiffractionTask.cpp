// The ".mpd" task file and the run of a task.
//
// The writer lays the sections out in a fixed order ([Task], [Instrument], [Measurement],
// [Options], [Planes], [Plane1], ...) through the INI class, which writes CR LF lines as the
// Windows build does; the reader takes sections and keys in any order and letter case, and every
// key that is missing or does not parse keeps the value of the reset task.

#include "roddier/multiplane/DiffractionTask.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "platform/os/System.h"
#include "roddier/multiplane/DiffractionPropagation.h"
#include "roddier/multiplane/DiffractionReconstruction.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace roddier
{
namespace
{

// The writer and the reader share these section names, so renaming one makes existing task files
// lose that section's values on reading.
constexpr const char* kTask = "Task";
constexpr const char* kInstrument = "Instrument";
constexpr const char* kMeasurement = "Measurement";
constexpr const char* kOptions = "Options";
constexpr const char* kPlanes = "Planes";
// ReadTaskText refuses any other number, so raising it shuts out files written before unless the
// reader is extended as well.
constexpr int32_t kTaskFormat = 1;

// Numbers start at 1, so the plane at index 0 is stored in [Plane1].
std::string PlaneSection(int32_t number)
{
    return platform::Format("Plane%d", {number});
}

// A Windows name with a drive letter ("C:\x", "d:x").
bool HasDrive(const std::string& name)
{
    // The length test comes first because the letter and the colon are read by index.
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// The folder of the task file, with its trailing delimiter.
std::string TaskFolder(const std::string& fileName)
{
    return platform::ExtractFilePath(platform::ExpandFileName(fileName));
}

// Files below the task's folder are stored relative to it, so the folder can be moved with its
// images. With folder /data/run/ the file /data/run/img/a.fits is stored as img/a.fits, while
// /data/other/b.fits stays absolute. The trailing delimiter of folder matters: without it
// /data/run2/a.fits would also match. Empty names and drive names are stored unchanged.
std::string StoredPlaneFile(const std::string& file, const std::string& folder)
{
    if (file.empty() || HasDrive(file))
        return file;
    const std::string expanded = platform::ExpandFileName(file);
    if (!folder.empty() && expanded.size() > folder.size() && expanded.compare(0, folder.size(), folder) == 0)
        return expanded.substr(folder.size());
    return expanded;
}

// "\" separates folders as "/" does; a drive name stays as stored, a relative name goes below the
// task's folder.
std::string PlaneFileFromStored(const std::string& stored, const std::string& folder)
{
    if (stored.empty() || HasDrive(stored))
        return stored;
    std::string name = stored;
    std::replace(name.begin(), name.end(), '\\', '/');
    // Tested after the replacement, so a stored name that begins with a backslash also counts as
    // absolute and does not go below the task's folder.
    if (name.front() == '/')
        return name;
    return platform::ExpandFileName(folder + name);
}

// Words of the enumerations.
template <class T> struct TWord
{
    // One row of a table that maps an enumeration value to its word in the file; WordOf and
    // ValueOf search such tables in the two directions. Text points to a string literal, so
    // nothing has to be freed.
    T Value;
    const char* Text;
};

// These words are part of the file format. If one is changed, files that hold the old word fall
// back to the default on reading, without an error.
constexpr TWord<TDiffractionInitialization> kStartWords[] = {{TDiffractionInitialization::dinAuto, "auto"},
                                                             {TDiffractionInitialization::dinGiven, "given"},
                                                             {TDiffractionInitialization::dinSORPair, "sor"},
                                                             {TDiffractionInitialization::dinMultiStart, "multistart"}};
constexpr TWord<TDiffractionVarianceModel> kVarianceWords[] = {{TDiffractionVarianceModel::dvmUniform, "uniform"},
                                                               {TDiffractionVarianceModel::dvmBackground, "background"},
                                                               {TDiffractionVarianceModel::dvmGainReadNoise, "gain"},
                                                               {TDiffractionVarianceModel::dvmGiven, "given"},
                                                               {TDiffractionVarianceModel::dvmBalanced, "balanced"}};
constexpr TWord<TPlanePositionSource> kSourceWords[] = {{TPlanePositionSource::ppsUnknown, "unknown"},
                                                        {TPlanePositionSource::ppsExplicit, "explicit"},
                                                        {TPlanePositionSource::ppsFocuser, "focuser"},
                                                        {TPlanePositionSource::ppsLegacy, "legacy"},
                                                        {TPlanePositionSource::ppsDiscEstimate, "disc"}};

// A value that has no row gives the word of the first row, so the first row of each table is its
// fallback and the order matters there. Adding an enumeration value without a row would save it
// under that first word.
template <class T, size_t N> std::string WordOf(const TWord<T> (&words)[N], T value)
{
    for (const TWord<T>& w : words)
        if (w.Value == value)
            return w.Text;
    return words[0].Text;
}

// The value of the word in any letter case; `def` for an unknown word.
template <class T, size_t N> T ValueOf(const TWord<T> (&words)[N], const std::string& text, T def)
{
    for (const TWord<T>& w : words)
        if (platform::SameText(text, w.Text))
            return w.Value;
    return def;
}

// Values other than off and scale are written as check, the same fallback that DiscModeFromWord
// uses for words it does not know.
std::string DiscModeWord(TDiscScaleMode mode)
{
    switch (mode)
    {
    case TDiscScaleMode::dsmOff:
        return "off";
    case TDiscScaleMode::dsmScale:
        return "scale";
    default:
        return "check";
    }
}

TDiscScaleMode DiscModeFromWord(const std::string& text)
{
    const std::string word = platform::LowerCase(text);
    if (word == "off")
        return TDiscScaleMode::dsmOff;
    if (word == "scale")
        return TDiscScaleMode::dsmScale;
    return TDiscScaleMode::dsmCheck;
}

// A missing key reads as empty text, which does not parse as a number, so missing and malformed
// values both end at def.
double ReadDouble(const platform::TMemIniFile& ini, const char* section, const char* key, double def)
{
    return IniTextToFloat(ini.ReadString(section, key, ""), def);
}

void WriteDouble(platform::TMemIniFile& ini, const char* section, const char* key, double value)
{
    ini.WriteString(section, key, FloatToIniText(value));
}

// A count of planes beyond what the file can hold would create that many empty planes: the planes
// read stop at the last [PlaneN] section of the file and never exceed the number of its sections.
// Every file whose Count names sections it holds reads as before.
int32_t PlanesToRead(const platform::TMemIniFile& ini, int32_t count)
{
    if (count <= 0)
        return 0;
    // Count comes from the file and may be far larger than its contents, so the sections are
    // searched for the highest usable plane number.
    const std::vector<std::string> sections = ini.ReadSections();
    int32_t last = 0;
    for (const std::string& name : sections)
    {
        int32_t n = 0;
        // The length test makes sure there is text after the prefix. Since last starts at 0,
        // numbers of 0 or below never pass. Comparing with PlaneSection(n) rejects other spellings
        // such as Plane007, which the reader would not find under the name Plane7.
        if (name.size() > 5 && platform::StartsText("Plane", name) && platform::TryStrToInt(name.substr(5), n) &&
            n > last && n <= count && platform::SameText(name, PlaneSection(n)))
            last = n;
    }
    // With Count = 50 and the sections Task, Planes, Plane1 and Plane3 the result is min(50, 3, 4)
    // = 3; plane 2 is then read with its defaults and an empty file name. With just Task, Planes
    // and Plane900 and Count = 1000 the section total limits it to 3.
    return std::min({count, last, static_cast<int32_t>(sections.size())});
}

} // namespace

TDiffractionTaskData DefaultTaskData()
{
    return TDiffractionTaskData();
}

// Appends an enabled plane of weight 1 with no position. NaN makes an accidental use of the
// missing position show up in the results, while HasPosition is the flag to test. A wavelength of
// 0 stands for the wavelength of the instrument. ReadTaskText starts each plane from these values
// as well, so they are also the defaults for missing plane keys.
void AddTaskPlane(TDiffractionTaskData& task, const std::string& fileName)
{
    TDiffractionTaskPlane plane;
    plane.File = fileName;
    plane.Use = true;
    plane.HasPosition = false;
    plane.PositionMm = std::numeric_limits<double>::quiet_NaN();
    plane.PositionSource = TPlanePositionSource::ppsUnknown;
    plane.PositionSigmaMm = 0;
    plane.Weight = 1;
    plane.WavelengthNm = 0;
    task.Planes.push_back(std::move(plane));
}

std::string FloatToIniText(double value)
{
    return platform::FloatToStr(value);
}

// Surrounding blanks are ignored; text that does not parse as a number, including empty text,
// gives def.
double IniTextToFloat(const std::string& text, double def)
{
    double v = 0;
    return platform::TryStrToFloat(platform::Trim(text), v) ? v : def;
}

std::string PositionSourceKey(TPlanePositionSource source)
{
    return WordOf(kSourceWords, source);
}

// Meant for a plane that has a position: unknown, as well as a word not in the table, becomes
// explicit, so a plane with a position is not left with an unknown source.
TPlanePositionSource PositionSourceFromKey(const std::string& text)
{
    const TPlanePositionSource source = ValueOf(kSourceWords, text, TPlanePositionSource::ppsExplicit);
    return source == TPlanePositionSource::ppsUnknown ? TPlanePositionSource::ppsExplicit : source;
}

// Builds the complete text in memory and writes no file; fileName serves just to find the folder
// that plane names are made relative to. Each key here has its counterpart in ReadTaskText, so a
// new option must be added in both places, or it is lost when the task is saved and loaded again.
std::string TaskFileText(const TDiffractionTaskData& task, const std::string& fileName)
{
    platform::TMemIniFile ini;
    ini.WriteInteger(kTask, "Format", kTaskFormat);
    ini.WriteString(kTask, "Kind", "OrvoRoddier multi-plane diffraction");

    WriteDouble(ini, kInstrument, "ApertureMm", task.ApertureMm);
    WriteDouble(ini, kInstrument, "FocalLengthMm", task.FocalLengthMm);
    WriteDouble(ini, kInstrument, "PixelSizeUm", task.PixelSizeUm);
    WriteDouble(ini, kInstrument, "Binning", task.Binning);
    WriteDouble(ini, kInstrument, "WavelengthNm", task.WavelengthNm);
    WriteDouble(ini, kInstrument, "Obstruction", task.Obstruction);

    WriteDouble(ini, kMeasurement, "GainElectronsPerADU", task.GainElectronsPerADU);
    WriteDouble(ini, kMeasurement, "ReadNoiseElectrons", task.ReadNoiseElectrons);
    WriteDouble(ini, kMeasurement, "SaturationADU", task.SaturationADU);

    const TDiffractionOptions& o = task.Options;
    // This field belongs to the task, not to TDiffractionOptions, but it is stored in the same
    // section as the options.
    ini.WriteBool(kOptions, "VarianceAuto", task.VarianceAuto);
    ini.WriteInteger(kOptions, "Order", o.Order);
    // The reader recognises fresnel and treats any other text as focal-scale, so a third
    // propagation method would need its own word in both functions.
    ini.WriteString(kOptions, "Propagation",
                    o.Propagation == TDiffractionPropagation::dpmFresnel ? "fresnel" : "focal-scale");
    ini.WriteString(kOptions, "Start", WordOf(kStartWords, o.Start));
    ini.WriteString(kOptions, "Variance", WordOf(kVarianceWords, o.Variance));
    ini.WriteString(kOptions, "Criterion",
                    o.Criterion == TDiffractionCriterion::dcPoissonGauss ? "poisson-gauss" : "least-squares");
    ini.WriteInteger(kOptions, "MinPad", o.MinPad);
    ini.WriteInteger(kOptions, "PixelSubsamples", o.PixelSubsamples);
    ini.WriteInteger(kOptions, "PupilSamples", o.PupilSamples);
    ini.WriteInteger(kOptions, "GridSize", o.GridSize);
    ini.WriteInteger(kOptions, "PupilEdgeSubsamples", o.PupilEdgeSubsamples);
    ini.WriteInteger(kOptions, "MaxIterations", o.MaxIterations);
    ini.WriteBool(kOptions, "FitShifts", o.FitShifts);
    ini.WriteBool(kOptions, "FitBackground", o.FitBackground);
    ini.WriteBool(kOptions, "UserWeights", o.UserWeights);
    ini.WriteBool(kOptions, "LeaveOneOut", o.LeaveOneOut);
    ini.WriteBool(kOptions, "EstimateGain", o.EstimateGain);
    ini.WriteBool(kOptions, "ExactDefocus", o.ExactDefocus);
    WriteDouble(ini, kOptions, "BandNm", o.BandNm);
    ini.WriteInteger(kOptions, "BandSamples", o.BandSamples);
    ini.WriteBool(kOptions, "FitBlur", o.FitBlur);
    ini.WriteBool(kOptions, "FitPupilAmplitude", o.FitPupilAmplitude);
    ini.WriteInteger(kOptions, "AmplitudeOrder", o.AmplitudeOrder);
    ini.WriteBool(kOptions, "FitComaSlope", o.FitComaSlope);
    ini.WriteBool(kOptions, "AmplitudeFromResiduals", o.AmplitudeFromResiduals);
    ini.WriteBool(kOptions, "WeightCheck", o.WeightCheck);
    ini.WriteBool(kOptions, "RemeasureWithFit", o.RemeasureWithFit);
    ini.WriteBool(kOptions, "MaskEdgeDefects", o.MaskEdgeDefects);
    ini.WriteString(kOptions, "ObstructionOffsetFromDiscs", DiscModeWord(o.ObstructionOffsetFromDiscs));
    ini.WriteString(kOptions, "PupilShapeFromDiscs", DiscModeWord(o.PupilShapeFromDiscs));
    ini.WriteString(kOptions, "DiscScale", DiscModeWord(o.DiscScale));
    ini.WriteString(kOptions, "ObstructionFromDiscs", DiscModeWord(o.ObstructionFromDiscs));
    ini.WriteInteger(kOptions, "OutputRadiusPx", o.OutputRadiusPx);
    ini.WriteBool(kOptions, "RemoveTilt", o.RemoveTilt);
    ini.WriteBool(kOptions, "RemoveDefocus", o.RemoveDefocus);
    ini.WriteBool(kOptions, "RemoveComa", o.RemoveComa);
    ini.WriteBool(kOptions, "RemoveAstigmatism", o.RemoveAstigmatism);
    ini.WriteBool(kOptions, "RemoveSpherical", o.RemoveSpherical);
    ini.WriteBool(kOptions, "Autocollimation", o.Autocollimation);
    ini.WriteBool(kOptions, "FitPlanePositions", o.FitPlanePositions);
    ini.WriteString(kOptions, "PositionMode",
                    o.PositionMode == TDiffractionPositionMode::dpoUnknownFocusOffset ? "unknown-focus-offset"
                                                                                      : "calibrated");

    // Count goes with the numbered sections below: the reader looks at no plane beyond it, even if
    // the section is there.
    ini.WriteInteger(kPlanes, "Count", static_cast<int64_t>(task.Planes.size()));
    const std::string folder = TaskFolder(fileName);
    for (size_t i = 0; i < task.Planes.size(); ++i)
    {
        const TDiffractionTaskPlane& p = task.Planes[i];
        const std::string section = PlaneSection(static_cast<int32_t>(i + 1));
        ini.WriteString(section, "File", StoredPlaneFile(p.File, folder));
        ini.WriteBool(section, "Use", p.Use);
        // Empty text is how a plane without a position is stored. The reader sets HasPosition from
        // whether this text is empty, so a number must not be written for an unknown position.
        ini.WriteString(section, "PositionMm", p.HasPosition ? FloatToIniText(p.PositionMm) : "");
        ini.WriteString(section, "PositionSource", PositionSourceKey(p.PositionSource));
        ini.WriteString(section, "Weight", FloatToIniText(p.Weight));
        ini.WriteString(section, "PositionSigmaMm", FloatToIniText(p.PositionSigmaMm));
        ini.WriteString(section, "WavelengthNm", FloatToIniText(p.WavelengthNm));
    }
    return ini.GetText();
}

// Replaces the whole task with the contents of text. The reset comes before the format check, so
// if the format is refused the caller's task already holds the defaults and not its former values.
// fileName gives the folder for relative plane names and appears in the error message.
void ReadTaskText(TDiffractionTaskData& task, const std::string& text, const std::string& fileName)
{
    platform::TMemIniFile ini;
    ini.SetText(text);
    task = DefaultTaskData();
    // The default 0 differs from kTaskFormat, so an INI text without a Format key is refused like
    // one with a foreign format.
    const int32_t format = ini.ReadInteger(kTask, "Format", 0);
    if (format != kTaskFormat)
        throw platform::Exception(platform::Format("Unknown multi-plane task format %d in %s", {format, fileName}));

    task.ApertureMm = ReadDouble(ini, kInstrument, "ApertureMm", task.ApertureMm);
    task.FocalLengthMm = ReadDouble(ini, kInstrument, "FocalLengthMm", task.FocalLengthMm);
    task.PixelSizeUm = ReadDouble(ini, kInstrument, "PixelSizeUm", task.PixelSizeUm);
    task.Binning = ReadDouble(ini, kInstrument, "Binning", task.Binning);
    task.WavelengthNm = ReadDouble(ini, kInstrument, "WavelengthNm", task.WavelengthNm);
    task.Obstruction = ReadDouble(ini, kInstrument, "Obstruction", 0);

    task.GainElectronsPerADU = ReadDouble(ini, kMeasurement, "GainElectronsPerADU", 0);
    task.ReadNoiseElectrons = ReadDouble(ini, kMeasurement, "ReadNoiseElectrons", 0);
    task.SaturationADU = ReadDouble(ini, kMeasurement, "SaturationADU", 0);

    TDiffractionOptions& o = task.Options;
    // These helpers pass the field's present value as the default, so a missing key leaves the
    // field as the reset task set it. This depends on the reset above having run first.
    auto readInt = [&](const char* key, int32_t& field) { field = ini.ReadInteger(kOptions, key, field); };
    auto readBool = [&](const char* key, bool& field) { field = ini.ReadBool(kOptions, key, field); };
    auto readWord = [&](const char* key, const char* def) { return ini.ReadString(kOptions, key, def); };
    readBool("VarianceAuto", task.VarianceAuto);
    readInt("Order", o.Order);
    // Missing or unknown text selects the focal-scale method here, whatever the reset task holds;
    // Criterion below likewise falls back to least squares.
    o.Propagation = platform::SameText(readWord("Propagation", ""), "fresnel") ? TDiffractionPropagation::dpmFresnel
                                                                               : TDiffractionPropagation::dpmFocalScale;
    // A missing key is read as auto, whereas a word that is not in the table keeps the value of
    // the reset task.
    o.Start = ValueOf(kStartWords, readWord("Start", "auto"), o.Start);
    o.Variance = ValueOf(kVarianceWords, readWord("Variance", "background"), o.Variance);
    o.Criterion = platform::SameText(readWord("Criterion", ""), "poisson-gauss")
                      ? TDiffractionCriterion::dcPoissonGauss
                      : TDiffractionCriterion::dcLeastSquares;
    readInt("MinPad", o.MinPad);
    readInt("PixelSubsamples", o.PixelSubsamples);
    readInt("PupilSamples", o.PupilSamples);
    readInt("GridSize", o.GridSize);
    readInt("PupilEdgeSubsamples", o.PupilEdgeSubsamples);
    readInt("MaxIterations", o.MaxIterations);
    readBool("FitShifts", o.FitShifts);
    readBool("FitBackground", o.FitBackground);
    readBool("UserWeights", o.UserWeights);
    readBool("LeaveOneOut", o.LeaveOneOut);
    readBool("EstimateGain", o.EstimateGain);
    readBool("ExactDefocus", o.ExactDefocus);
    o.BandNm = ReadDouble(ini, kOptions, "BandNm", 0);
    readInt("BandSamples", o.BandSamples);
    readBool("FitBlur", o.FitBlur);
    readBool("FitPupilAmplitude", o.FitPupilAmplitude);
    readInt("AmplitudeOrder", o.AmplitudeOrder);
    readBool("FitComaSlope", o.FitComaSlope);
    readBool("AmplitudeFromResiduals", o.AmplitudeFromResiduals);
    readBool("WeightCheck", o.WeightCheck);
    readBool("RemeasureWithFit", o.RemeasureWithFit);
    readBool("MaskEdgeDefects", o.MaskEdgeDefects);
    // For the four disc options a missing key and an unknown word both give the check mode.
    o.ObstructionOffsetFromDiscs = DiscModeFromWord(readWord("ObstructionOffsetFromDiscs", "check"));
    o.PupilShapeFromDiscs = DiscModeFromWord(readWord("PupilShapeFromDiscs", "check"));
    o.DiscScale = DiscModeFromWord(readWord("DiscScale", "check"));
    o.ObstructionFromDiscs = DiscModeFromWord(readWord("ObstructionFromDiscs", "check"));
    readInt("OutputRadiusPx", o.OutputRadiusPx);
    readBool("RemoveTilt", o.RemoveTilt);
    readBool("RemoveDefocus", o.RemoveDefocus);
    readBool("RemoveComa", o.RemoveComa);
    readBool("RemoveAstigmatism", o.RemoveAstigmatism);
    readBool("RemoveSpherical", o.RemoveSpherical);
    readBool("Autocollimation", o.Autocollimation);
    readBool("FitPlanePositions", o.FitPlanePositions);
    // Anything other than unknown-focus-offset, in any letter case, means calibrated positions.
    o.PositionMode = platform::SameText(readWord("PositionMode", "calibrated"), "unknown-focus-offset")
                         ? TDiffractionPositionMode::dpoUnknownFocusOffset
                         : TDiffractionPositionMode::dpoCalibrated;

    const std::string folder = TaskFolder(fileName);
    // The count is limited before reserve and the loop use it, so a huge Count in the file neither
    // reserves memory nor creates empty planes.
    const int32_t count = PlanesToRead(ini, ini.ReadInteger(kPlanes, "Count", 0));
    task.Planes.reserve(static_cast<size_t>(count));
    for (int32_t i = 1; i <= count; ++i)
    {
        const std::string section = PlaneSection(i);
        AddTaskPlane(task, PlaneFileFromStored(ini.ReadString(section, "File", ""), folder));
        // Taken after the plane is appended, because growing the vector can move its elements and
        // would invalidate an earlier reference.
        TDiffractionTaskPlane& p = task.Planes.back();
        p.Use = ini.ReadBool(section, "Use", true);
        const std::string position = platform::Trim(ini.ReadString(section, "PositionMm", ""));
        // The source is read just for planes that have a position; the others keep the unknown
        // source from AddTaskPlane. Text that is present but does not parse still counts as a
        // position, with NaN as its value.
        if (!position.empty())
        {
            p.HasPosition = true;
            p.PositionMm = IniTextToFloat(position, std::numeric_limits<double>::quiet_NaN());
            p.PositionSource = PositionSourceFromKey(ini.ReadString(section, "PositionSource", "explicit"));
        }
        p.Weight = IniTextToFloat(ini.ReadString(section, "Weight", ""), 1);
        // Negative values become 0 here and for the wavelength below: a stored WavelengthNm of -5
        // is read as 0, which selects the instrument's wavelength. The weight above is taken as
        // written, with 1 for a missing or malformed one.
        p.PositionSigmaMm = std::max(0.0, IniTextToFloat(ini.ReadString(section, "PositionSigmaMm", ""), 0));
        p.WavelengthNm = std::max(0.0, IniTextToFloat(ini.ReadString(section, "WavelengthNm", ""), 0));
    }
}

// The text is complete before the file is replaced, so an exception while building it leaves the
// existing file as it was. A failed replacement is raised with the message it returned.
void WriteTaskFile(const TDiffractionTaskData& task, const std::string& fileName)
{
    std::string error;
    if (!platform::ReplaceFileContents(fileName, TaskFileText(task, fileName), &error))
        throw platform::EInOutError(error);
}

void ReadTaskFile(TDiffractionTaskData& task, const std::string& fileName)
{
    // A separate test gives a missing file its own message, distinct from a file that exists but
    // cannot be read.
    if (!platform::FileExists(fileName))
        throw platform::Exception("Task file not found: " + fileName);
    std::string text;
    if (!platform::ReadWholeFile(fileName, text))
        throw platform::EInOutError("cannot read " + fileName + ": " + std::strerror(errno));
    ReadTaskText(task, text, fileName);
}

// Turns the task into the input of the reconstruction: one measurement plane for each task plane,
// in the same order, and the pupil. Disabled planes are kept as entries without an image, so index
// i means the same plane in the task, in planes and in images. Throws as soon as an enabled plane
// has no image; planes is then partly filled and pupil not yet built.
void BuildMeasurementPlanes(const TDiffractionTaskData& task, std::span<const framework::TDoubleImage> images,
                            const TDiffractionImageLoader& loader, TMeasurementPlaneArray& planes, TPupilModel& pupil)
{
    planes.clear();
    planes.reserve(task.Planes.size());
    // A binning that is not positive counts as 1, which keeps the pixel pitch from becoming zero
    // or negative. A pixel of 3.8 um with binning 2 gives a pitch of 7.6 um.
    const double binning = task.Binning > 0 ? task.Binning : 1.0;
    for (size_t i = 0; i < task.Planes.size(); ++i)
    {
        const TDiffractionTaskPlane& t = task.Planes[i];
        TMeasurementPlane& p = planes.emplace_back();
        const std::string name = platform::ExtractFileName(t.File);
        // A plane without a file name is called by its 1-based number, matching its section in the
        // task file.
        InitMeasurementPlane(p, name.empty() ? platform::Format("plane %d", {static_cast<int64_t>(i + 1)}) : name);
        p.FileName = t.File;
        p.Enabled = t.Use;
        if (t.HasPosition)
        {
            SetKnownPosition(p,
                             t.PositionSource == TPlanePositionSource::ppsUnknown ? TPlanePositionSource::ppsExplicit
                                                                                  : t.PositionSource,
                             t.PositionMm, 0);
            // Set after SetKnownPosition so that the sigma of the task is the value that remains.
            p.SigmaMm = t.PositionSigmaMm;
        }
        p.PitchXUm = p.PitchYUm = task.PixelSizeUm * binning;
        p.GainElectronsPerADU = task.GainElectronsPerADU;
        p.ReadNoiseElectrons = task.ReadNoiseElectrons;
        p.SaturationADU = task.SaturationADU;
        p.Weight = t.Weight;
        p.WavelengthNm = t.WavelengthNm;
        // A disabled plane is skipped before any loading, so its file may be absent without
        // stopping the task.
        if (!p.Enabled)
            continue;
        // An image that was passed in takes precedence over the loader. The loader is needed just
        // for enabled planes whose entry in images is empty or beyond its end, so a caller that
        // supplies all of them can pass an empty loader.
        if (i < images.size() && !images[i].Empty())
            p.Image = images[i].Clone();
        else if (!loader)
            throw platform::Exception("No image loader for " + t.File);
        else
        {
            std::string message;
            if (!loader(t.File, p.Image, message))
                throw platform::Exception("Cannot load " + t.File + (message.empty() ? "" : ": " + message));
        }
    }
    BuildCircularPupil(pupil, 16, 1, task.ApertureMm, task.Obstruction, task.FocalLengthMm, task.WavelengthNm);
}

// Estimates the two large memory needs of a fit from the task's settings and throws if either
// exceeds the machine's memory. The planes must already hold their images, since the table size
// depends on width and height. A machineBytes that is not positive turns the check off.
void CheckTaskMemory(const TDiffractionTaskData& task, const TMeasurementPlaneArray& planes, int64_t machineBytes)
{
    if (machineBytes <= 0)
        return;
    const TDiffractionOptions& o = task.Options;
    // Several wavelengths count only if there are at least two samples and the band has a width:
    // BandSamples 5 with BandNm 0 counts as 1.
    const double bands = o.BandSamples >= 2 && o.BandNm > 0 ? o.BandSamples : 1;
    const int32_t sub = std::max(1, o.PixelSubsamples);
    // The sums are kept in double because products of large settings would overflow 32-bit
    // integers. For the grid, 4096 * 4096 * 16 bytes is 256 MB for each plane and wavelength, so
    // four planes at one wavelength need 1024 MB.
    double tables = 0, fields = 0;
    int32_t used = 0;
    for (const TMeasurementPlane& p : planes)
        if (p.Enabled)
        {
            tables += bands * SamplingTableBytes(p.Image.Width(), p.Image.Height(), sub);
            ++used;
        }
    // One complex FP64 field of the FFT grid for every plane and wavelength, the least a fit keeps.
    if (o.GridSize > 0)
        fields = bands * used * 16.0 * double(o.GridSize) * double(o.GridSize);
    const auto mb = [](double bytes) { return platform::FormatFloat("0", bytes / 1048576.0); };
    const std::string machine = mb(double(machineBytes));
    // Tables and fields are each compared with the whole memory, not added up, so the message can
    // name the one setting to reduce. Disabled planes are not counted in either.
    if (tables > double(machineBytes))
        throw platform::Exception(platform::Format(
            "Multi-plane task: PixelSubsamples = %d needs %s MB for the sampling tables of %d planes, more than the "
            "%s MB of this machine; use fewer pixel sub-samples or crop the images",
            {o.PixelSubsamples, mb(tables), used, machine}));
    if (fields > double(machineBytes))
        throw platform::Exception(platform::Format(
            "Multi-plane task: GridSize = %d needs %s MB for the FFT fields of %d planes, more than the %s MB of this "
            "machine; use a smaller grid or 0 (automatic)",
            {o.GridSize, mb(fields), used, machine}));
}

// Runs a task from start to end: planes first, then the memory check, which needs the image sizes,
// then the reconstruction. Exceptions from loading or from the check reach the caller before the
// reconstruction has touched result or diag.
void RunTask(TWavefrontResult& result, const TDiffractionTaskData& task,
             std::span<const framework::TDoubleImage> images, const TDiffractionImageLoader& loader,
             TDiffractionDiagnostics& diag)
{
    TMeasurementPlaneArray planes;
    TPupilModel pupil;
    BuildMeasurementPlanes(task, images, loader, planes, pupil);
    // A hand-edited task is refused before anything is allocated for it.
    CheckTaskMemory(task, planes, platform::PhysicalMemoryBytes());
    ReconstructMultiPlane(result, planes, pupil, task.Options, diag);
}

} // namespace roddier
