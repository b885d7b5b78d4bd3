/*
 * Turns folders of bias, dark, flat and flat-dark frames into master frames that fit a given light
 * frame, and reports the choices in a text log. PrepareCalibration drives the work: it reads the
 * light's key, scans the folders, filters the frames by key and exposure and builds the masters,
 * falling back to a stored library master for dark and bias. A master carries a hash of its inputs
 * in its name and in a header card, so unchanged inputs reuse the file. The bias has to be settled
 * before the flats, which use it when there is no flat dark.
 */
#include "services/OrvoCalibLib.h"

#include "framework/image/FitsSimple.h"
#include "framework/image/OrvoImageLoad.h"
#include "framework/image/OrvoRaw.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "services/OrvoStack.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace suite
{

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Limit on |ln(A / B)|, so about 2 %: 100 s and 101 s are 0.00995 apart and match, 100 s and 103 s
// are 0.0296 apart and do not.
constexpr double kExposureMatch = 0.02;
// Distance of exposures that cannot be compared. It is far above the logarithm of a real exposure
// ratio, so such a frame loses to a comparable one.
constexpr double kFarExposure = 1000000;
// Serves the offset as well as the gain.
constexpr double kMaxGainStep = 0.5;
// Exactly 3 degrees still matches: -10 and -13 go together, -10 and -13.5 do not.
constexpr double kMaxTemperatureStep = 3.0;
// Counted after quotes are doubled. With an eight-character key, the equals sign, a blank and two
// quotes the card takes 8 + 3 + 60 + 1 = 72 of the 80 characters of a FITS card.
constexpr size_t kMaxCardValue = 60;
// Indexed by the value of TOrvoCalibKind, so the order must follow the enum. The names are part of
// master file names and of the CALKIND card; with a changed name, stored masters of that kind
// would no longer be found.
const char* const kKindNames[] = {"dark", "flat", "flatdark", "bias"};

using TKeywords = std::vector<std::string>;

// The value of NAME in a list of Name=Value lines (case-blind name); false when missing.
bool Keyword(const TKeywords& list, const std::string& name, std::string& value)
{
    for (const std::string& line : list)
    {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && platform::SameText(platform::Trim(line.substr(0, eq)), name))
        {
            value = platform::Trim(line.substr(eq + 1));
            return true;
        }
    }
    return false;
}

// The first of the keywords whose value reads as a number; NaN when none does.
double NumberOf(const TKeywords& list, std::initializer_list<const char*> names)
{
    for (const char* n : names)
    {
        std::string text;
        double v = 0;
        // A keyword that is present but holds no number is passed over in favour of the next name.
        if (Keyword(list, n, text) && platform::TryStrToFloat(text, v))
            return v;
    }
    return kNaN;
}

std::string G(double v)
{
    return platform::FloatToStr(v);
}

std::string FileNameOnly(const std::string& path)
{
    return platform::ExtractFileName(path);
}

std::string Hex8(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

std::string PlainCard(const std::string& key, const std::string& value)
{
    return framework::FitsValueCard(key, value, "");
}

// Loads one calibration frame as a single undemosaiced plane.
bool LoadCalibFrame(const std::string& file, framework::TDoubleImage& plane, std::string& error)
{
    try
    {
        if (framework::IsFitsFileName(file))
        {
            framework::TFitsHeader h;
            if (!framework::LoadFitsPlane(file, plane, h))
            {
                error = "cannot read " + file;
                return false;
            }
            if (h.NAxis3 >= 3)
            {
                error = file + ": colour planes";
                return false;
            }
            return true;
        }
        // The loader hands out pattern and saturation too, but they are dropped here; the pattern
        // of the first frame reaches the master through CopiedCards.
        std::string pattern, msg;
        double saturation = 0;
        if (!framework::LoadMosaicImage(file, plane, pattern, saturation, msg))
        {
            error = msg.empty() ? "cannot read " + file : msg;
            return false;
        }
        return true;
    }
    catch (const std::exception&)
    {
        error = "cannot read " + file;
        return false;
    }
}

std::string OtherSizeText(const std::string& file, const std::string& first)
{
    return FileNameOnly(file) + ": other size than " + FileNameOnly(first);
}

// What LoadCalibFrame and the size check would say of FITS frames, from their headers alone.
bool CheckFitsCalibFrames(const std::vector<std::string>& Files, std::string& Error)
{
    int32_t w = 0, h = 0;
    for (const std::string& file : Files)
    {
        try
        {
            const framework::TFitsPlaneRows rows(file);
            if (rows.Header().NAxis3 >= 3)
            {
                Error = file + ": colour planes";
                return false;
            }
            // The first frame sets the size. Comparing addresses, not paths, singles it out even
            // when its path is listed twice.
            if (&file != &Files[0] && (rows.Width() != w || rows.Height() != h))
            {
                Error = OtherSizeText(file, Files[0]);
                return false;
            }
            w = rows.Width();
            h = rows.Height();
        }
        catch (const std::exception&)
        {
            Error = "cannot read " + file;
            return false;
        }
    }
    return true;
}

// The header cards copied from the first input frame, and for other files what the loader knows.
std::vector<std::string> CopiedCards(const std::string& first, const TOrvoFrameKey& key)
{
    std::vector<std::string> cards;
    TKeywords list;
    framework::ReadImageKeywords(first, list);
    std::vector<std::string> present;
    std::string value;
    for (const char* k : {"INSTRUME", "BAYERPAT", "FILTER", "ROWORDER", "IMAGETYP", "CAMERA"})
    {
        if (Keyword(list, k, value))
        {
            cards.push_back(QuotedCard(k, value));
            present.push_back(k);
        }
    }
    for (const char* k : {"XBAYROFF", "YBAYROFF", "XBINNING", "YBINNING", "GAIN", "OFFSET", "CCD-TEMP", "SET-TEMP",
                          "EXPTIME", "XPIXSZ", "YPIXSZ"})
    {
        double number = 0;
        // A value that is no number would make the card invalid; it is not copied.
        if (Keyword(list, k, value) && platform::TryStrToFloat(value, number))
        {
            cards.push_back(PlainCard(k, value));
            present.push_back(k);
        }
    }
    // The steps below fill gaps for other formats, where the image loaders may know more than the
    // keyword list.
    if (framework::IsFitsFileName(first))
        return cards;
    auto has = [&](const char* k) { return std::find(present.begin(), present.end(), k) != present.end(); };
    framework::TDoubleImage plane;
    std::string pattern, msg;
    double saturation = 0;
    if (!has("BAYERPAT") && framework::LoadMosaicImage(first, plane, pattern, saturation, msg) && !pattern.empty())
        cards.push_back(QuotedCard("BAYERPAT", pattern));
    const double exposure = framework::ImageExposure(first);
    if (!has("EXPTIME") && exposure > 0)
        cards.push_back(PlainCard("EXPTIME", platform::FormatGeneral(exposure, 8)));
    // Without an INSTRUME keyword, camera and gain come from the key, which ReadFrameKey may have
    // filled from a raw file's header with the ISO value as gain.
    if (!has("INSTRUME"))
    {
        if (!key.Camera.empty())
            cards.push_back(QuotedCard("INSTRUME", key.Camera));
        if (!std::isnan(key.Gain) && !has("GAIN"))
            cards.push_back(PlainCard("GAIN", platform::FormatGeneral(key.Gain, 8)));
    }
    return cards;
}

void AddLog(std::string& log, const std::string& line)
{
    log += line + "\r\n";
}

} // namespace

std::string CalibKindName(TOrvoCalibKind Kind)
{
    // A value outside the table falls back to the first name instead of reading past the end; a
    // negative one turns into a huge size_t and is caught too.
    const auto i = static_cast<size_t>(Kind);
    return i < std::size(kKindNames) ? kKindNames[i] : kKindNames[0];
}

std::string QuotedCard(const std::string& Key, const std::string& Value)
{
    const std::string doubled = platform::ReplaceAll(Value, "'", "''");
    size_t cut = std::min(doubled.size(), kMaxCardValue);
    // Count the quotes before the cut: an odd number means the cut splits a doubled quote.
    const auto quotes = std::count(doubled.begin(), doubled.begin() + int64_t(cut), '\'');
    // 59 letters and a quote become 61 characters when doubled. The cut at 60 would keep one half
    // of the pair and end the string early, so it moves back to 59.
    if (quotes % 2 == 1)
        --cut;
    std::string k = Key;
    // A FITS keyword fills eight columns before the equals sign; max keeps resize from shortening
    // a longer key.
    k.resize(std::max<size_t>(8, k.size()), ' ');
    return k + "= '" + doubled.substr(0, cut) + "'";
}

// Tries three sources, from cheap to costly: the keyword list, the raw header and the whole image.
// The first that can be read decides, even when it gives no usable size: a file with keywords but
// without NAXIS1 comes back with Valid false and the other sources are not tried.
TOrvoFrameKey ReadFrameKey(const std::string& FileName)
{
    TOrvoFrameKey k;
    TKeywords list;
    if (framework::ReadImageKeywords(FileName, list))
    {
        std::string v;
        int32_t n = 0;
        k.Width = Keyword(list, "NAXIS1", v) && platform::TryStrToInt(v, n) ? n : 0;
        k.Height = Keyword(list, "NAXIS2", v) && platform::TryStrToInt(v, n) ? n : 0;
        if (Keyword(list, "INSTRUME", v))
            k.Camera = v;
        // KeysMatch compares text exactly, so upper case makes the pattern keyword blind to case.
        // Camera and filter names are kept as written and must agree to the letter.
        if (Keyword(list, "BAYERPAT", v))
            k.Bayer = platform::UpperCase(v);
        if (Keyword(list, "FILTER", v))
            k.Filter = v;
        if (Keyword(list, "ROWORDER", v))
            k.RowOrder = platform::UpperCase(v);
        const double bin = NumberOf(list, {"XBINNING"});
        // NaN fails this test as well, since comparisons with it are false, and the upper bound
        // keeps the cast within int32_t.
        if (bin >= 1 && bin < 1e6)
            k.Binning = static_cast<int32_t>(platform::Round(bin));
        k.Gain = NumberOf(list, {"GAIN", "EGAIN_SET"});
        k.Offset = NumberOf(list, {"OFFSET", "BLKLEVEL"});
        k.Temperature = NumberOf(list, {"CCD-TEMP", "SET-TEMP", "SENSTEMP"});
        k.Exposure = NumberOf(list, {"EXPTIME", "EXPOSURE"});
        k.Valid = k.Width >= 1 && k.Height >= 1;
        return k;
    }
    framework::TOrvoCameraRaw raw;
    std::string err;
    if (framework::IsRawFileName(FileName) && framework::ReadRawHeader(FileName, raw, err))
    {
        k.Width = raw.Width;
        k.Height = raw.Height;
        k.Camera = raw.Camera;
        k.Bayer = raw.Pattern;
        k.Exposure = raw.Exposure;
        // ISO takes the place of the gain, so raw frames of ISO 800 and 1600 do not match.
        k.Gain = raw.Iso;
        k.Valid = k.Width >= 1 && k.Height >= 1;
        return k;
    }
    framework::TOrvoRawImage img;
    if (framework::LoadImageFile(FileName, img, err))
    {
        k.Width = img.Red.Width();
        k.Height = img.Red.Height();
        // Written as a pattern so that a colour image does not match a mosaic whose pattern is
        // known.
        if (img.IsColour)
            k.Bayer = "RGB";
        k.Valid = true;
    }
    return k;
}

std::string FrameKeyText(const TOrvoFrameKey& Key)
{
    std::string s = std::to_string(Key.Width) + "x" + std::to_string(Key.Height);
    if (Key.Binning > 1)
        s += " bin " + std::to_string(Key.Binning);
    if (!Key.Camera.empty())
        s += " " + Key.Camera;
    if (!Key.Bayer.empty())
        s += " " + Key.Bayer;
    if (!std::isnan(Key.Gain))
        s += " gain " + G(Key.Gain);
    if (!std::isnan(Key.Temperature))
        s += " " + platform::FormatFixed(Key.Temperature, 1) + " °C";
    if (!std::isnan(Key.Exposure))
        s += " " + G(Key.Exposure) + " s";
    if (!Key.Filter.empty())
        s += " " + Key.Filter;
    return s;
}

// The first difference found becomes the reason and names the frame's value, not the light's. Size
// and binning are compared outright; the other properties count when both sides know them, so a
// missing keyword does not exclude a frame. Exposure and filter are not looked at here:
// SelectMatchingFrames deals with them.
bool KeysMatch(const TOrvoFrameKey& Frame, const TOrvoFrameKey& Light, bool CheckTemperature, std::string& Reason)
{
    Reason.clear();
    auto known = [](double v) { return !std::isnan(v); };
    if (Frame.Width != Light.Width || Frame.Height != Light.Height)
        Reason = "size " + std::to_string(Frame.Width) + "x" + std::to_string(Frame.Height);
    else if (Frame.Binning != Light.Binning)
        Reason = "binning " + std::to_string(Frame.Binning);
    else if (!Frame.Camera.empty() && !Light.Camera.empty() && Frame.Camera != Light.Camera)
        Reason = "camera " + Frame.Camera;
    else if (!Frame.Bayer.empty() && !Light.Bayer.empty() && Frame.Bayer != Light.Bayer)
        Reason = "Bayer " + Frame.Bayer;
    else if (known(Frame.Gain) && known(Light.Gain) && std::abs(Frame.Gain - Light.Gain) > kMaxGainStep)
        Reason = "gain " + G(Frame.Gain);
    else if (known(Frame.Offset) && known(Light.Offset) && std::abs(Frame.Offset - Light.Offset) > kMaxGainStep)
        Reason = "offset " + G(Frame.Offset);
    else if (CheckTemperature && known(Frame.Temperature) && known(Light.Temperature) &&
             std::abs(Frame.Temperature - Light.Temperature) > kMaxTemperatureStep)
        Reason = "temperature " + platform::FormatFixed(Frame.Temperature, 1) + " °C";
    return Reason.empty();
}

// The logarithm makes the distance depend on the ratio and not on the order: 60 s to 120 s and 120
// s to 60 s are both 0.693. Two unknown exposures count as equal; otherwise an exposure that is
// unknown, not positive or infinite gives kFarExposure.
double ExposureDistance(double A, double B)
{
    if (std::isnan(A) && std::isnan(B))
        return 0;
    if (A > 0 && B > 0 && std::isfinite(A) && std::isfinite(B))
        return std::abs(std::log(A / B));
    return kFarExposure;
}

// Case, hyphens, underscores and blanks do not matter, so "Flat-Dark", "flat_darks" and "Dark
// Flats" give the same kind. Kind is left untouched when the result is false.
bool CalibKindOfName(const std::string& Name, TOrvoCalibKind& Kind)
{
    std::string n;
    for (const char c : platform::LowerCase(Name))
    {
        if (c != '-' && c != '_' && c != ' ')
            n += c;
    }
    if (n == "bias" || n == "biases" || n == "offset" || n == "offsets")
        Kind = TOrvoCalibKind::ockBias;
    else if (n == "dark" || n == "darks")
        Kind = TOrvoCalibKind::ockDark;
    else if (n == "flat" || n == "flats")
        Kind = TOrvoCalibKind::ockFlat;
    else if (n == "flatdark" || n == "flatdarks" || n == "darkflat" || n == "darkflats")
        Kind = TOrvoCalibKind::ockFlatDark;
    else
        return false;
    return true;
}

bool IsCalibImageFile(const std::string& FileName)
{
    const std::string ext = platform::LowerCase(platform::ExtractFileExt(FileName));
    for (const char* e : {".fit", ".fits", ".fts", ".xisf", ".png", ".tif", ".tiff", ".bmp"})
    {
        if (ext == e)
            return true;
    }
    return framework::IsRawFileName(FileName);
}

void ScanCalibFolders(TOrvoCalibFiles& Files, const std::string& LightsFolder)
{
    Files = TOrvoCalibFiles{};
    if (platform::Trim(LightsFolder).empty())
        return;
    const std::string here = platform::IncludeTrailingPathDelimiter(platform::ExpandFileName(LightsFolder));
    const std::string parent =
        platform::IncludeTrailingPathDelimiter(platform::ExtractFileDir(platform::ExcludeTrailingPathDelimiter(here)));
    // The lights' own folder comes first and wins: for lights in Night/Light, images in
    // Night/Light/Dark are taken before those in Night/Dark. A kind folder without images leaves
    // its kind open, so a later one can still fill it.
    for (const std::string& folder : {here, parent})
    {
        // With an error code, a folder that cannot be opened yields no entries instead of an
        // exception.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        {
            TOrvoCalibKind kind;
            if (!entry.is_directory(ec) || !CalibKindOfName(entry.path().filename().string(), kind) ||
                !Files[kind].empty())
                continue;
            std::vector<std::string> list;
            std::error_code inner;
            for (const auto& f : std::filesystem::directory_iterator(entry.path(), inner))
            {
                if (f.is_regular_file(inner) && IsCalibImageFile(f.path().string()))
                    list.push_back(f.path().string());
            }
            // Directory order is unspecified. Sorting fixes which frame comes first, and the first
            // frame supplies the master's header cards.
            std::sort(list.begin(), list.end());
            Files[kind] = std::move(list);
        }
    }
}

// Works in two passes. The first compares keys and, for flats, the filter, while their temperature
// is ignored. The second narrows darks and flat darks to one exposure; it must come later, or
// frames that do not fit anyway would influence the choice of exposure.
void SelectMatchingFrames(std::vector<std::string>& Selected, const std::vector<std::string>& Files,
                          TOrvoCalibKind Kind, const TOrvoFrameKey& Light, std::string& Summary, double Exposure)
{
    Selected.clear();
    std::string firstReason;
    int32_t leftOut = 0;
    struct TAccepted
    {
        size_t Index;
        double Exposure;
    };
    std::vector<TAccepted> accepted;
    auto reject = [&](const std::string& reason)
    {
        ++leftOut;
        if (firstReason.empty())
            firstReason = reason;
    };
    for (size_t i = 0; i < Files.size(); ++i)
    {
        const TOrvoFrameKey k = ReadFrameKey(Files[i]);
        std::string reason;
        if (!k.Valid)
            reject("unreadable");
        else if (!KeysMatch(k, Light, Kind != TOrvoCalibKind::ockFlat, reason))
            reject(reason);
        else if (Kind == TOrvoCalibKind::ockFlat && !k.Filter.empty() && !Light.Filter.empty() &&
                 k.Filter != Light.Filter)
            reject("filter " + k.Filter);
        else
            accepted.push_back({i, k.Exposure});
    }
    if ((Kind == TOrvoCalibKind::ockDark || Kind == TOrvoCalibKind::ockFlatDark) && !accepted.empty())
    {
        double target = Exposure;
        if (std::isnan(target))
        {
            size_t best = 0, bestCount = 0;
            for (const auto& a : accepted)
            {
                size_t count = 0;
                // Counts the frames within the tolerance of this one, itself included. For 60, 60,
                // 60, 120 and 120 s the counts are 3, 3, 3, 2 and 2, so 60 s is chosen. The strict
                // comparison below lets the earliest frame win a tie.
                for (const auto& b : accepted)
                    count += ExposureDistance(a.Exposure, b.Exposure) < kExposureMatch;
                if (count > bestCount)
                {
                    bestCount = count;
                    best = size_t(&a - accepted.data());
                }
            }
            target = accepted[best].Exposure;
        }
        else
        {
            // The nearest exposure on hand replaces the wanted one: with 60, 120 and 300 s
            // available and 100 s wanted, the distances are 0.51, 0.18 and 1.10, so the 120 s
            // frames are kept. The result may thus differ from the light's exposure, which
            // PrepareCalibration checks when there is no bias.
            size_t best = 0;
            for (size_t i = 1; i < accepted.size(); ++i)
            {
                if (ExposureDistance(accepted[i].Exposure, target) < ExposureDistance(accepted[best].Exposure, target))
                    best = i;
            }
            target = accepted[best].Exposure;
        }
        std::vector<TAccepted> kept;
        for (const auto& a : accepted)
        {
            if (ExposureDistance(a.Exposure, target) < kExposureMatch)
                kept.push_back(a);
            else
                reject("exposure " + G(a.Exposure) + " s");
        }
        accepted = std::move(kept);
    }
    for (const auto& a : accepted)
        Selected.push_back(Files[a.Index]);
    // Gives for example "5 of 8 frames (3 left out: gain 200 ...)". The reason is that of the
    // first rejected frame; the others may have failed for different ones.
    Summary = std::to_string(Selected.size()) + " of " + std::to_string(Files.size()) + " frames";
    if (leftOut > 0)
        Summary += " (" + std::to_string(leftOut) + " left out: " + firstReason + " ...)";
}

uint32_t Fnv1a32(const std::string& Text)
{
    // The hash relies on unsigned arithmetic wrapping modulo 2^32. Bytes are taken as unsigned
    // char, since a negative char would spread its sign over the upper bits. The text "a" gives
    // e40c292c.
    uint32_t h = 0x811C9DC5u;
    for (const unsigned char c : Text)
    {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// Describes the inputs by path, size and modification time, without reading their contents.
// Sorting the lines makes the text independent of the order of Files. A change in the layout of
// this text changes the hashes, so existing masters would be built anew.
std::string MasterSignature(TOrvoCalibKind Kind, const std::vector<std::string>& Files, const std::string& SubMaster)
{
    std::vector<std::string> lines;
    for (const std::string& f : Files)
    {
        const std::string full = platform::ExpandFileName(f);
        const platform::TFileInfo info = platform::QueryFileInfo(full);
        // A missing file still gets its line, with size -1 and time 0, so its later appearance
        // changes the signature.
        const bool found = info.exists && !info.isDirectory;
        const double time = found ? framework::FileModifiedTime(full) : 0.0;
        lines.push_back(platform::LowerCase(full) + "|" + std::to_string(found ? info.size : -1) + "|" +
                        platform::FormatFixed(time, 6));
    }
    std::sort(lines.begin(), lines.end());
    // The sub-master enters by file name alone. That is enough for masters made by BuildMaster,
    // whose names contain the hash of their own inputs.
    std::string s = "v1|" + suite::CalibKindName(Kind) + "|" +
                    (SubMaster.empty() ? std::string() : platform::LowerCase(FileNameOnly(SubMaster))) + "|";
    for (const std::string& l : lines)
        s += l + "\r\n";
    return s;
}

// MasterPath is filled in before the work is done, so it may be used after a true result but not
// after a failure.
bool BuildMaster(TOrvoCalibKind Kind, const std::vector<std::string>& Files, const std::string& SubMaster,
                 const std::string& OutDir, std::string& MasterPath, std::string& Info, std::string& Error)
{
    MasterPath.clear();
    Info.clear();
    Error.clear();
    if (Files.empty())
    {
        Error = "no frames";
        return false;
    }
    const std::string hash = Hex8(Fnv1a32(MasterSignature(Kind, Files, SubMaster)));
    if (!platform::ForceDirectories(OutDir))
    {
        Error = "master not written: cannot create " + OutDir;
        return false;
    }
    const std::string name = "master-" + suite::CalibKindName(Kind) + "-" + hash + ".fits";
    MasterPath = platform::IncludeTrailingPathDelimiter(OutDir) + name;

    TKeywords existing;
    std::string value;
    // The name alone is no proof: the file must be readable and its CALSIG card must repeat the
    // hash, otherwise the master is built again.
    if (platform::FileExists(MasterPath) && framework::ReadImageKeywords(MasterPath, existing) &&
        Keyword(existing, "CALSIG", value) && value == hash)
    {
        std::string frames;
        Keyword(existing, "CALFRAMS", frames);
        Info = suite::CalibKindName(Kind) + " master of " + frames + " frames reused (" + name + ")";
        return true;
    }

    const bool flatWithSub = Kind == TOrvoCalibKind::ockFlat && !SubMaster.empty();
    TOrvoStackOptions options = DefaultStackOptions();
    // The light level of flats varies from frame to frame, so they are stacked with scaling. In
    // dark and bias frames the level itself is the signal and must stay as it is.
    options.Norm = Kind == TOrvoCalibKind::ockFlat ? TOrvoStackNorm::osnScale : TOrvoStackNorm::osnNone;
    TOrvoStackResult result;
    framework::TDoubleImage sub;
    // A flat with a sub-master cannot take this route even if its files are FITS, because the
    // subtraction below needs the frames in memory.
    if (!flatWithSub && std::all_of(Files.begin(), Files.end(), framework::IsFitsFileName))
    {
        // Straight from the files, a few rows of every frame in memory at a time.
        if (!CheckFitsCalibFrames(Files, Error) || !StackFitsFiles(Files, options, result, Error))
            return false;
    }
    else
    {
        std::vector<framework::TDoubleImage> frames;
        for (const std::string& f : Files)
        {
            framework::TDoubleImage plane;
            if (!LoadCalibFrame(f, plane, Error))
                return false;
            if (!frames.empty() && (plane.Width() != frames[0].Width() || plane.Height() != frames[0].Height()))
            {
                Error = OtherSizeText(f, Files[0]);
                return false;
            }
            frames.push_back(std::move(plane));
        }
        if (flatWithSub)
        {
            std::string subError;
            if (!LoadCalibFrame(SubMaster, sub, subError) || sub.Width() != frames[0].Width() ||
                sub.Height() != frames[0].Height())
            {
                Error = "flat dark / bias master does not fit the flats: " + subError;
                return false;
            }
            // The offset has to go before the stack scales the frames, or it would be scaled with
            // the light: of a value of 1100 over a sub-master of 100, only 1000 is light.
            for (auto& f : frames)
                for (size_t i = 0; i < f.Size(); ++i)
                    f.Data()[i] -= sub.Data()[i];
        }
        if (!StackImages(frames, options, result, Error))
            return false;
    }
    framework::TDoubleImage master = std::move(result.Image);
    // The same plane is put back, so the master keeps its offset like a flat stacked without a
    // sub-master.
    if (flatWithSub)
        for (size_t i = 0; i < master.Size(); ++i)
            master.Data()[i] += sub.Data()[i];

    // The first file's header speaks for the whole stack. ReadFrameKey later reads these cards
    // from the master when the library is searched.
    const TOrvoFrameKey firstKey = ReadFrameKey(Files[0]);
    std::vector<std::string> cards = CopiedCards(Files[0], firstKey);
    const std::string method = StackMethodText(result.Method);
    cards.push_back(QuotedCard("CALKIND", suite::CalibKindName(Kind)));
    cards.push_back(PlainCard("CALFRAMS", std::to_string(Files.size())));
    cards.push_back(QuotedCard("CALMETH", method));
    cards.push_back(QuotedCard("CALSIG", hash));
    if (flatWithSub)
        cards.push_back(QuotedCard("CALSUB", FileNameOnly(SubMaster)));

    TKeywords firstList;
    framework::ReadImageKeywords(Files[0], firstList);
    if (Keyword(firstList, "ROWORDER", value) && value == "BOTTOM-UP")
    {
        // The frames were read top row first: write them back bottom up, as the card says.
        const int32_t h = master.Height();
        // Half the height is enough: of 5 rows, 0 swaps with 4 and 1 with 3, and row 2 stays.
        // Running over the full height would swap them back.
        for (int32_t y = 0; y < h / 2; ++y)
            std::swap_ranges(master[y], master[y] + master.Width(), master[h - 1 - y]);
    }
    try
    {
        // The durable writer puts the file in place only when it is complete, so a failed write
        // leaves neither a temporary file nor a changed master behind.
        SaveFloatFits(MasterPath, master, cards);
    }
    catch (const std::exception& e)
    {
        Error = std::string("master not written: ") + e.what();
        return false;
    }
    Info = suite::CalibKindName(Kind) + " master of " + std::to_string(Files.size()) + " frames (" + method +
           ", rejected " + platform::FormatFixed(result.RejectedFraction * 100, 2) + " %) -> " + name;
    return true;
}

void FindLibraryMaster(std::string& Path, const std::string& LibraryDir, TOrvoCalibKind Kind,
                       const TOrvoFrameKey& Light, std::string& Info)
{
    Path.clear();
    Info.clear();
    if (LibraryDir.empty() || !platform::DirectoryExists(LibraryDir))
        return;
    // The closing hyphen keeps "master-flat-" from accepting "master-flatdark-" files.
    const std::string prefix = "master-" + suite::CalibKindName(Kind) + "-";
    double bestScore = 0, bestTime = 0;
    TOrvoFrameKey bestKey;
    std::error_code ec;
    std::vector<std::string> candidates;
    for (const auto& entry : std::filesystem::directory_iterator(LibraryDir, ec))
    {
        const std::string n = entry.path().filename().string();
        if (entry.is_regular_file(ec) && n.rfind(prefix, 0) == 0 && n.size() > prefix.size() + 5 &&
            n.compare(n.size() - 5, 5, ".fits") == 0)
            candidates.push_back(entry.path().string());
    }
    std::sort(candidates.begin(), candidates.end());
    for (const std::string& c : candidates)
    {
        TKeywords list;
        std::string kind, reason;
        if (!framework::ReadImageKeywords(c, list) || !Keyword(list, "CALKIND", kind) ||
            kind != suite::CalibKindName(Kind))
            continue;
        const TOrvoFrameKey key = ReadFrameKey(c);
        if (!KeysMatch(key, Light, true, reason))
            continue;
        // One degree costs 0.01, about as much as 1 % of exposure. For a 60 s light, a 60 s dark
        // that is 2 degrees off scores 0.02 and beats a 63 s dark at the right temperature with
        // 0.049. There is no upper limit on the score, so a dark of quite another exposure is
        // taken when nothing better exists.
        double score = Kind == TOrvoCalibKind::ockDark ? ExposureDistance(key.Exposure, Light.Exposure) : 0.0;
        if (!std::isnan(key.Temperature) && !std::isnan(Light.Temperature))
            score += 0.01 * std::abs(key.Temperature - Light.Temperature);
        const double time = framework::FileModifiedTime(c);
        // Scores within 1e-9 count as equal, and then the newer file wins. The empty Path marks
        // the first candidate, so the starting value of bestScore does not matter.
        if (Path.empty() || score < bestScore - 1e-9 || (std::abs(score - bestScore) <= 1e-9 && time > bestTime))
        {
            Path = c;
            bestScore = score;
            bestTime = time;
            bestKey = key;
        }
    }
    if (!Path.empty())
        Info = "library " + FileNameOnly(Path) + " (" + FrameKeyText(bestKey) + ")";
}

bool AnyMaster(const TOrvoCalibMasterFiles& Masters)
{
    return std::any_of(Masters.begin(), Masters.end(), [](const std::string& m) { return !m.empty(); });
}

// A kind whose master cannot be built is logged and left empty while the others go on; an
// unreadable light ends the work at once. The result tells whether at least one master was found.
bool PrepareCalibration(const std::string& LightsFolder, const std::string& LightFile, const std::string& JobMastersDir,
                        const std::string& LibraryDir, TOrvoCalibMasterFiles& Masters, std::string& Log)
{
    Masters = TOrvoCalibMasterFiles{};
    Log.clear();
    const TOrvoFrameKey light = ReadFrameKey(LightFile);
    if (!light.Valid)
    {
        Log = "cannot read the light frame " + FileNameOnly(LightFile);
        return false;
    }
    AddLog(Log, "light: " + FrameKeyText(light));
    TOrvoCalibFiles files;
    ScanCalibFolders(files, LightsFolder);

    auto build = [&](TOrvoCalibKind kind, const std::vector<std::string>& selected, const std::string& sub)
    {
        if (selected.empty())
            return;
        // Dark and bias masters go to the library, where FindLibraryMaster can find them for other
        // lights. The flat kinds stay in the job's folder, as do darks and biases when no library
        // is given.
        const bool library =
            (kind == TOrvoCalibKind::ockDark || kind == TOrvoCalibKind::ockBias) && !LibraryDir.empty();
        std::string path, info, error;
        if (BuildMaster(kind, selected, sub, library ? LibraryDir : JobMastersDir, path, info, error))
        {
            AddLog(Log, info);
            Masters[size_t(kind)] = path;
        }
        else
            AddLog(Log, suite::CalibKindName(kind) + ": no master (" + error + ")");
    };
    auto selectAndBuild = [&](TOrvoCalibKind kind, const TOrvoFrameKey& key, double exposure, const std::string& sub)
    {
        std::vector<std::string> selected;
        std::string summary;
        SelectMatchingFrames(selected, files[kind], kind, key, summary, exposure);
        if (!files[kind].empty())
            AddLog(Log, suite::CalibKindName(kind) + " folder: " + summary);
        build(kind, selected, sub);
        return selected;
    };

    // Frames found near the lights have precedence; the library is asked when they give no master.
    for (const TOrvoCalibKind kind : {TOrvoCalibKind::ockDark, TOrvoCalibKind::ockBias})
    {
        selectAndBuild(kind, light, light.Exposure, "");
        if (Masters[size_t(kind)].empty())
        {
            std::string path, info;
            FindLibraryMaster(path, LibraryDir, kind, light, info);
            if (!path.empty())
            {
                Masters[size_t(kind)] = path;
                AddLog(Log, suite::CalibKindName(kind) + ": " + info);
            }
        }
    }
    const std::string& dark = Masters[size_t(TOrvoCalibKind::ockDark)];
    const std::string& bias = Masters[size_t(TOrvoCalibKind::ockBias)];
    if (!dark.empty() && bias.empty())
    {
        const double darkExposure = ReadFrameKey(dark).Exposure;
        // Exposures unknown on both sides count as equal and give no warning; unknown on one side
        // does.
        if (ExposureDistance(darkExposure, light.Exposure) >= kExposureMatch)
            AddLog(Log, "warning: dark " + G(darkExposure) + " s, light " + G(light.Exposure) +
                            " s and no bias - the dark is not scaled");
    }

    std::vector<std::string> flats;
    std::string summary;
    SelectMatchingFrames(flats, files[TOrvoCalibKind::ockFlat], TOrvoCalibKind::ockFlat, light, summary, kNaN);
    if (!files[TOrvoCalibKind::ockFlat].empty())
        AddLog(Log, "flat folder: " + summary);
    if (!flats.empty())
    {
        // Flat darks have to fit the flats and not the lights, so key and exposure come from the
        // first selected flat.
        const TOrvoFrameKey flatKey = ReadFrameKey(flats[0]);
        selectAndBuild(TOrvoCalibKind::ockFlatDark, flatKey, flatKey.Exposure, "");
        const std::string& flatDark = Masters[size_t(TOrvoCalibKind::ockFlatDark)];
        // A flat dark holds the bias and the dark current of the flat's exposure, so it goes
        // before the bias. With neither, the path is empty and the flats are stacked without
        // subtraction.
        build(TOrvoCalibKind::ockFlat, flats, flatDark.empty() ? bias : flatDark);
    }
    const bool any = AnyMaster(Masters);
    if (!any)
        AddLog(Log, "no calibration frames (folders Bias / Dark / Flat / FlatDark next to the images, or a matching "
                    "master in the library)");
    // Lines are separated, not ended, by CR LF.
    if (Log.size() >= 2)
        Log.resize(Log.size() - 2);
    return any;
}

} // namespace suite
