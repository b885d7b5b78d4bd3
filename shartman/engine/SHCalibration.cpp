/*
 * Builds the reference that measured spots are compared with, either from a reference image, from
 * an ideal grid laid over a measurement image, or from a calibration file, and writes and reads
 * that file as text or JSON. The image paths check the sensor, detect spots at the nominal pitch
 * and fit a grid. Both file forms feed one scratch record through ApplyCalibrationKey and one spot
 * list, from which ReadCalibrationText fills the sensor and fits the grid anew. Each path starts
 * by resetting the reference and sets Valid as its last decision, so a failed reference may still
 * hold spots.
 */
#include "shartman/engine/SHCalibration.h"

#include "platform/classlib/DateTime.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

namespace shartman
{

const std::array<const char*, 3> CalSourceNames = {"Reference image", "Calibration file", "Ideal grid (no reference)"};

namespace
{

// Marks a value the file has not given. Zero would not do, because a file can contain a zero and
// it must then be taken over like any other number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The limit holds for detected spots, for ideal grid spots and for spots read from a file: 12 are
// accepted, 11 are refused.
constexpr int32_t kMinReferenceSpots = 12;
// "sensor" and "image" objects nest no deeper than this; a deeper file is walked no further, so
// a hostile nesting cannot exhaust the stack.
constexpr int32_t kMaxJsonDepth = 64;

std::string Fixed(double v, int32_t digits)
{
    return framework::FloatToFixedStr(v, digits);
}

// A number rounded half to even into a 32-bit integer; false when it is not a number or lies
// outside the range (the conversion would be undefined).
bool RoundToInt32(double v, int32_t& out)
{
    // Written as a negated range test so that NaN, which fails both comparisons, is refused here
    // as well. The half unit at each end admits values that still round into range: 2147483647.4
    // gives 2147483647, while 2147483647.5 is refused. On failure out keeps its old value, and
    // ApplyCalibrationKey relies on that.
    if (!(v > -2147483648.5 && v < 2147483647.5))
        return false;
    const int64_t r = platform::Round(v);
    if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max())
        return false;
    out = int32_t(r);
    return true;
}

// JSON requires every character below 0x20 escaped, besides the quote and the backslash.
std::string JsonString(const std::string& s)
{
    std::string out = "\"";
    for (const char ch : s)
    {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // control characters below. As unsigned they are copied unchanged, so UTF-8 text survives.
        const auto u = static_cast<unsigned char>(ch);
        if (ch == '\\')
            out += "\\\\";
        else if (ch == '"')
            out += "\\\"";
        else if (u < 0x20)
        {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        }
        else
            out += ch;
    }
    return out + "\"";
}

// A sensor value of a JSON file; null stands for a value that is not a number, which the reader
// takes as not given.
std::string JsonNumber(double v)
{
    return std::isfinite(v) ? FormatCalFloat(v) : "null";
}

// The description on one comment line: control characters (a line break in a file name would
// start a line of its own, read back as a key) become blanks.
std::string OneLine(const std::string& s)
{
    std::string out = s;
    for (char& ch : out)
        if (static_cast<unsigned char>(ch) < 0x20)
            ch = ' ';
    return out;
}

// Lines at CR LF, LF or a lone CR.
std::vector<std::string_view> SplitLines(std::string_view text)
{
    // The views point into the caller's text and are valid only as long as it is. Empty lines are
    // kept: "a\r\n\r\nb" gives "a", "" and "b".
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\r' || text[i] == '\n')
        {
            lines.push_back(text.substr(start, i - start));
            // CR LF counts as one break; without this step the LF would add an empty line after
            // each line.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    // Takes a last line that has no line break. Text that ends with a break adds nothing here.
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// An item of a JSON spot: a number gives its value (indices rounded and range-checked); anything
// else counts as 0, as a missing member of a spot object does.
int32_t JsonIndex(const nlohmann::json& v)
{
    // Reading as double lets an index written as 3.0 count as 3. A value beyond 32 bits, such as
    // 1e12, ends up as 0 like a text or a null.
    int32_t out = 0;
    if (v.is_number() && RoundToInt32(v.get<double>(), out))
        return out;
    return 0;
}

double JsonCoordinate(const nlohmann::json& v)
{
    return v.is_number() ? v.get<double>() : 0.0;
}

TSHSpot FileSpot(int32_t col, int32_t row, double x, double y)
{
    TSHSpot s;
    s.Col = col;
    s.Row = row;
    s.X = x;
    s.Y = y;
    // The file carries no intensity, so each spot gets the same flux.
    s.Flux = 1;
    return s;
}

void WalkJson(const nlohmann::json& object, CalibrationScratch& scratch, int32_t depth)
{
    // The parser in ReadCalibrationText has a depth guard of its own; this one also covers objects
    // handed to ReadCalibrationJsonObject that were parsed elsewhere.
    if (!object.is_object() || depth > kMaxJsonDepth)
        return;
    // Members come in the sorted key order of nlohmann::json, not in file order, and a later one
    // overwrites an earlier one. A pitch_um at the top level is therefore replaced by the one
    // inside "sensor". Objects with other names, such as "grid", are not entered.
    for (auto it = object.begin(); it != object.end(); ++it)
    {
        if (it->is_number())
            ApplyCalibrationKey(scratch, it.key(), it->get<double>());
        else if (it->is_object() && (platform::SameText(it.key(), "sensor") || platform::SameText(it.key(), "image")))
            WalkJson(*it, scratch, depth + 1);
    }
}

void ReadTextForm(std::string_view text, CalibrationScratch& scratch, TSHSpots& spots)
{
    for (std::string_view raw : SplitLines(text))
    {
        // Everything from the first # on is a comment, also behind a value. Without a # the search
        // gives npos and the whole line is kept. Tabs become blanks next, so that the prefix test
        // and the field splitting need to know one separator.
        std::string line(raw.substr(0, raw.find('#')));
        for (char& ch : line)
            if (ch == '\t')
                ch = ' ';
        line = platform::Trim(line);
        if (line.empty())
            continue;
        // The blank belongs to the prefix: a line starting with "spots" is not a spot and goes on
        // to the key handling below. The size test comes first because a shorter line cannot hold
        // the prefix.
        if (line.size() >= 5 && platform::SameText(std::string_view(line).substr(0, 5), "spot "))
        {
            std::vector<std::string> fields;
            size_t i = 5;
            // Runs of blanks count as one separator. "spot 3 -2 110.5 87.25" gives the fields 3,
            // -2, 110.5 and 87.25, which become Col, Row, X and Y; further fields are ignored.
            while (i < line.size())
            {
                while (i < line.size() && line[i] == ' ')
                    ++i;
                const size_t start = i;
                while (i < line.size() && line[i] != ' ')
                    ++i;
                if (i > start)
                    fields.emplace_back(line.substr(start, i - start));
            }
            if (fields.size() < 4)
                continue;
            int32_t col = 0, row = 0;
            // An unreadable index counts as 0 and the spot is kept, whereas an unreadable
            // coordinate below drops the line.
            if (!platform::TryIniStrToInt(fields[0], col))
                col = 0;
            if (!platform::TryIniStrToInt(fields[1], row))
                row = 0;
            double x = kNaN, y = kNaN;
            if (!framework::TryStrToFloatDot(fields[2], x) || !framework::TryStrToFloatDot(fields[3], y))
                continue;
            spots.push_back(FileSpot(col, row, x, y));
            continue;
        }
        // The equals sign is looked for first and the colon is the fallback, so "pitch_um = 250"
        // and "pitch_um: 250" both work, and a key may contain a colon if an equals sign follows.
        size_t sep = line.find('=');
        if (sep == std::string::npos)
            sep = line.find(':');
        if (sep == std::string::npos)
            continue;
        double value = 0;
        // A line whose value is not a number is passed over without an error, as is a line without
        // a separator.
        if (framework::TryStrToFloatDot(platform::Trim(std::string_view(line).substr(sep + 1)), value))
            ApplyCalibrationKey(scratch, platform::Trim(std::string_view(line).substr(0, sep)), value);
    }
}

} // namespace

// ---- sensor and reference ---------------------------------------------------------------------

TSHSensor DefaultSensor()
{
    return TSHSensor{};
}

double NominalPitchPx(const TSHSensor& sensor)
{
    // A pitch of 250 um on pixels of 5 um gives 50 px. Without a positive pixel size the result is
    // 0, which avoids the division and which ReferenceInfoText takes as no nominal pitch.
    return sensor.PixelUm <= 0 ? 0 : sensor.PitchUm / sensor.PixelUm;
}

std::string CheckSensor(const TSHSensor& sensor)
{
    // The tests are negated so that NaN is refused along with zero and negative values. The pixel
    // size has to pass before the pitch in pixels is computed from it. An empty text means the
    // sensor is usable.
    if (!(sensor.PitchUm > 0))
        return "Enter the lenslet pitch.";
    if (!(sensor.LensletFocalMm > 0))
        return "Enter the focal length of the lenslets.";
    if (!(sensor.PixelUm > 0))
        return "Enter the pixel size.";
    if (!(sensor.WavelengthNm > 100))
        return "Enter the wavelength (nm).";
    const double p = NominalPitchPx(sensor);
    // A 25 um pitch on 5 um pixels is 5 px and is refused; 30 um gives exactly 6 px and passes.
    if (!(p >= 6))
        return "The lenslet pitch is only " + Fixed(p, 1) + " px - at least 6 px are needed.";
    return {};
}

int32_t CountSaturatedSpots(const TSHSpots& spots)
{
    int32_t n = 0;
    for (const TSHSpot& s : spots)
        n += s.Saturated ? 1 : 0;
    return n;
}

bool ReferenceFromImage(const TDoubleImage& image, const TSHSensor& sensor, const TSpotOptions& options,
                        const std::string& sourceName, TSHReference& ref, double saturationLevel)
{
    ref = TSHReference{};
    ref.Error = CheckSensor(sensor);
    if (!ref.Error.empty())
        return false;
    const double p = NominalPitchPx(sensor);
    DetectSpotsInImage(ref.Spots, image, options, p, saturationLevel);
    if (ref.Spots.size() < size_t(kMinReferenceSpots))
    {
        ref.Error = "Only " + std::to_string(ref.Spots.size()) + " spots found in the reference image (pitch " +
                    Fixed(p, 1) + " px expected).";
        return false;
    }
    // FitLensletGrid works on the detected spots in place. The last argument is 0 here, where the
    // ideal grid passes the nominal pitch.
    if (!FitLensletGrid(ref.Spots, ref.Grid, 0))
    {
        ref.Error = "The spots of the reference image do not form a regular grid.";
        return false;
    }
    ref.ImageWidth = image.Width();
    ref.ImageHeight = image.Height();
    ref.SaturatedCount = CountSaturatedSpots(ref.Spots);
    ref.IdealGrid = false;
    ref.Description = "reference image " + sourceName;
    ref.Valid = true;
    return true;
}

bool ReferenceFromIdealGrid(const TDoubleImage& image, const TSHSensor& sensor, const TSpotOptions& options,
                            TSHReference& ref, double saturationLevel)
{
    ref = TSHReference{};
    ref.Error = CheckSensor(sensor);
    if (!ref.Error.empty())
        return false;
    const double p = NominalPitchPx(sensor);
    // The detected spots stay local: they serve to fit the grid, and the reference receives the
    // computed positions from IdealGridSpots instead.
    TSHSpots spots;
    DetectSpotsInImage(spots, image, options, p, saturationLevel);
    if (spots.size() < size_t(kMinReferenceSpots))
    {
        ref.Error = "Only " + std::to_string(spots.size()) + " spots found in the first measurement image.";
        return false;
    }
    TSHGrid grid;
    if (!FitLensletGrid(spots, grid, p))
    {
        ref.Error = "The spots of the first measurement image do not form a regular grid.";
        return false;
    }
    ref.Grid = grid;
    ref.ImageWidth = image.Width();
    ref.ImageHeight = image.Height();
    IdealGridSpots(ref.Spots, grid, ref.ImageWidth, ref.ImageHeight);
    ref.IdealGrid = true;
    ref.Description = "ideal grid (nominal pitch " + Fixed(p, 3) + " px)";
    // Counted again, because the number of grid points within the image is independent of the
    // number of spots detected.
    ref.Valid = ref.Spots.size() >= size_t(kMinReferenceSpots);
    if (!ref.Valid)
        ref.Error = "The ideal grid has too few lenslets.";
    return ref.Valid;
}

std::string ReferenceInfoText(const TSHReference& ref, const TSHSensor& sensor)
{
    if (!ref.Valid)
        return ref.Error.empty() ? "Reference: not set." : "Reference: " + ref.Error;
    const double nominal = NominalPitchPx(sensor);
    // Deviation of the fitted pitch in percent: 50.5 px against a nominal 50 px gives 1.00. A
    // nominal pitch of 0 shows 0 instead of dividing by it.
    const double dev = nominal > 0 ? 100 * (ref.Grid.Pitch / nominal - 1) : 0;
    std::string t = "Reference: " + ref.Description + "\r\n" + std::to_string(ref.Spots.size()) + " lenslets, pitch " +
                    Fixed(ref.Grid.Pitch, 3) + " px (nominal " + Fixed(nominal, 3) + " px, " + Fixed(dev, 2) +
                    " %), rotation " + Fixed(ref.Grid.RotationDeg, 3) + " deg";
    // Ideal spots are made from the grid itself, so a residual would say nothing about them.
    if (!ref.IdealGrid)
        t += ", grid residual " + Fixed(ref.Grid.RmsResidual, 3) + " px";
    if (ref.SaturatedCount > 0)
        t += "\r\n" + std::to_string(ref.SaturatedCount) + " saturated reference spots!";
    return t;
}

// ---- calibration files ------------------------------------------------------------------------

CalibrationScratch::CalibrationScratch() : PitchUm(kNaN), LensletFocalMm(kNaN), PixelUm(kNaN), WavelengthNm(kNaN) {}

std::string FormatCalFloat(double value)
{
    return platform::FormatGeneral(value, 10);
}

void ApplyCalibrationKey(CalibrationScratch& scratch, std::string_view key, double value)
{
    // Upper and lower case do not matter, and the several names of one value share a field, so the
    // last one applied wins. Unknown keys are dropped silently; this lets the reader pass over
    // "version" in JSON and grid_pitch_px in the text form.
    const std::string k = platform::LowerCase(platform::Trim(key));
    if (k == "pitch_um" || k == "lenslet_pitch_um")
        scratch.PitchUm = value;
    else if (k == "lenslet_focal_mm" || k == "focal_mm" || k == "lenslet_focal_length_mm")
        scratch.LensletFocalMm = value;
    else if (k == "pixel_um" || k == "pixel_size_um")
        scratch.PixelUm = value;
    else if (k == "wavelength_nm")
        scratch.WavelengthNm = value;
    else if (k == "image_width" || k == "width")
        RoundToInt32(value, scratch.ImageWidth); // a value beyond 32 bits is not taken
    else if (k == "image_height" || k == "height")
        RoundToInt32(value, scratch.ImageHeight);
}

void ReadCalibrationJsonObject(const nlohmann::json& object, CalibrationScratch& scratch)
{
    WalkJson(object, scratch, 0);
}

std::string CalibrationFileText(bool json, const TSHSensor& sensor, const TSHReference& ref,
                                const std::function<std::string()>& date)
{
    // Spots of an ideal grid are not written. Such a file reads back as sensor values and image
    // size without a valid reference.
    const bool withSpots = ref.Valid && !ref.IdealGrid;
    std::string t;
    auto line = [&t](const std::string& s) { t += s + "\r\n"; };
    if (json)
    {
        line("{");
        line("  \"format\": \"OrvoSHartman calibration\",");
        line("  \"version\": 1,");
        line("  \"created\": " + JsonString(date()) + ",");
        line("  \"source\": " + JsonString(ref.Description) + ",");
        line("  \"sensor\": {\"pitch_um\": " + JsonNumber(sensor.PitchUm) + ", \"lenslet_focal_mm\": " +
             JsonNumber(sensor.LensletFocalMm) + ", \"pixel_um\": " + JsonNumber(sensor.PixelUm) +
             ", \"wavelength_nm\": " + JsonNumber(sensor.WavelengthNm) + "},");
        // The image object is the last member when no spots follow, and JSON allows no comma after
        // the last member. The spot list below leaves out its final comma for the same reason.
        line("  \"image\": {\"width\": " + std::to_string(ref.ImageWidth) +
             ", \"height\": " + std::to_string(ref.ImageHeight) + "}" + (withSpots ? "," : ""));
        if (withSpots)
        {
            line("  \"grid\": {\"pitch_px\": " + Fixed(ref.Grid.Pitch, 4) +
                 ", \"rotation_deg\": " + Fixed(ref.Grid.RotationDeg, 4) + "},");
            line("  \"spots\": [");
            for (size_t i = 0; i < ref.Spots.size(); ++i)
            {
                const TSHSpot& s = ref.Spots[i];
                line("    [" + std::to_string(s.Col) + ", " + std::to_string(s.Row) + ", " + Fixed(s.X, 4) + ", " +
                     Fixed(s.Y, 4) + "]" + (i + 1 < ref.Spots.size() ? "," : ""));
            }
            line("  ]");
        }
        line("}");
        return t;
    }
    line("# OrvoSHartman calibration, " + date());
    line("# source: " + OneLine(ref.Description));
    line("pitch_um = " + FormatCalFloat(sensor.PitchUm));
    line("lenslet_focal_mm = " + FormatCalFloat(sensor.LensletFocalMm));
    line("pixel_um = " + FormatCalFloat(sensor.PixelUm));
    line("wavelength_nm = " + FormatCalFloat(sensor.WavelengthNm));
    line("image_width = " + std::to_string(ref.ImageWidth));
    line("image_height = " + std::to_string(ref.ImageHeight));
    if (withSpots)
    {
        // The grid lines inform whoever opens the file. On reading, the grid is fitted again from
        // the spots and these two values are not used.
        line("grid_pitch_px = " + Fixed(ref.Grid.Pitch, 4));
        line("grid_rotation_deg = " + Fixed(ref.Grid.RotationDeg, 4));
        line("# spot i j x y   (reference spot centroids [px], lenslet index i, j)");
        for (const TSHSpot& s : ref.Spots)
            line("spot " + std::to_string(s.Col) + " " + std::to_string(s.Row) + " " + Fixed(s.X, 4) + " " +
                 Fixed(s.Y, 4));
    }
    return t;
}

void WriteCalibrationFile(const std::string& fileName, const TSHSensor& sensor, const TSHReference& ref)
{
    // The extension decides the form on writing, whereas reading goes by the first character of
    // the content, so a JSON file under another extension is still read as JSON.
    const bool json = platform::SameText(platform::ExtractFileExt(fileName), ".json");
    const std::string text = CalibrationFileText(
        json, sensor, ref, [] { return platform::FormatDateTime("yyyy-mm-dd hh:nn", platform::Now()); });
    std::string error;
    // Failure is reported by an exception here, unlike the readers, which return false with an
    // error text.
    if (!platform::ReplaceFileContents(fileName, text, &error))
        throw platform::EInOutError(error.empty() ? "cannot write " + fileName : error);
}

bool ReadCalibrationText(const std::string& text, const std::string& fileName, TSHSensor& sensor, bool& sensorFound,
                         TSHReference& ref, std::string& error)
{
    ref = TSHReference{};
    error.clear();
    sensorFound = false;
    CalibrationScratch scratch;
    TSHSpots spots;

    // Blanks and line breaks before the content are skipped; an opening brace then means JSON and
    // anything else, including an empty text, goes to the text reader.
    size_t first = 0;
    while (first < text.size() && static_cast<unsigned char>(text[first]) <= 0x20)
        ++first;
    if (first < text.size() && text[first] == '{')
    {
        try
        {
            // The depth is checked while parsing: a file of nothing but opening brackets would
            // otherwise cost a value per bracket before any check could see it.
            const auto depthGuard = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&)
            {
                if (depth > kMaxJsonDepth)
                    throw platform::Exception("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
                return true;
            };
            const nlohmann::json root = nlohmann::json::parse(text, depthGuard);
            if (!root.is_object())
            {
                error = "The JSON file does not contain an object.";
                return false;
            }
            ReadCalibrationJsonObject(root, scratch);
            // The spot list is looked up at the top level under exactly this name, unlike the
            // sensor keys. Entries that are neither an object nor an array of at least four items
            // are skipped.
            if (auto it = root.find("spots"); it != root.end() && it->is_array())
                for (const nlohmann::json& e : *it)
                {
                    if (e.is_array() && e.size() >= 4)
                        spots.push_back(
                            FileSpot(JsonIndex(e[0]), JsonIndex(e[1]), JsonCoordinate(e[2]), JsonCoordinate(e[3])));
                    else if (e.is_object())
                    {
                        auto member = [&e](const char* name)
                        {
                            // Returns a copy, or a null value for a missing member, which
                            // JsonIndex and JsonCoordinate turn into 0.
                            const auto m = e.find(name);
                            return m == e.end() ? nlohmann::json() : *m;
                        };
                        spots.push_back(FileSpot(JsonIndex(member("i")), JsonIndex(member("j")),
                                                 JsonCoordinate(member("x")), JsonCoordinate(member("y"))));
                    }
                }
        }
        catch (const nlohmann::json::exception& e)
        {
            error = std::string("Invalid JSON: ") + e.what();
            return false;
        }
        catch (const platform::Exception& e)
        {
            error = std::string("Invalid JSON: ") + e.what();
            return false;
        }
    }
    else
        ReadTextForm(text, scratch, spots);

    // Values found are taken over before any later failure.
    if (!std::isnan(scratch.PitchUm))
        sensor.PitchUm = scratch.PitchUm;
    if (!std::isnan(scratch.LensletFocalMm))
        sensor.LensletFocalMm = scratch.LensletFocalMm;
    if (!std::isnan(scratch.PixelUm))
        sensor.PixelUm = scratch.PixelUm;
    if (!std::isnan(scratch.WavelengthNm))
        sensor.WavelengthNm = scratch.WavelengthNm;
    // The wavelength is not required: without it the sensor keeps the caller's value and still
    // counts as found. The flag stays set if the spots are refused further down.
    sensorFound = !std::isnan(scratch.PitchUm) && !std::isnan(scratch.LensletFocalMm) && !std::isnan(scratch.PixelUm);

    if (spots.empty() && !sensorFound)
    {
        error = "The calibration file contains neither the sensor parameters nor reference spots.";
        return false;
    }
    ref.ImageWidth = scratch.ImageWidth;
    ref.ImageHeight = scratch.ImageHeight;
    // Sensor values alone are a successful read, so a true result does not imply a reference;
    // callers have to look at ref.Valid.
    if (spots.empty())
        return true;
    if (spots.size() < size_t(kMinReferenceSpots))
    {
        error = "The calibration file contains only " + std::to_string(spots.size()) + " reference spots.";
        return false;
    }
    ref.Spots = std::move(spots);
    // The spots bring their lenslet indices from the file, so the grid is fitted to these, while
    // the image paths run FitLensletGrid on freshly detected spots.
    if (!FitGridAffine(ref.Spots, ref.Grid, 0))
    {
        error = "The reference spots of the calibration file do not form a grid.";
        return false;
    }
    ref.Description = "calibration file " + platform::ExtractFileName(fileName);
    ref.Valid = true;
    return true;
}

bool ReadCalibrationFile(const std::string& fileName, TSHSensor& sensor, bool& sensorFound, TSHReference& ref,
                         std::string& error)
{
    // The outputs are reset here too, because a file that cannot be read returns before
    // ReadCalibrationText does it. The sensor is left as it was in that case.
    ref = TSHReference{};
    error.clear();
    sensorFound = false;
    std::string text;
    if (!platform::FileExists(fileName) || !platform::ReadWholeFile(fileName, text))
    {
        error = "File not found: " + fileName;
        return false;
    }
    return ReadCalibrationText(text, fileName, sensor, sensorFound, ref, error);
}

} // namespace shartman
