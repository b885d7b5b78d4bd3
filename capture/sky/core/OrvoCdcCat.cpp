/*
 * Reads star and nebula catalogues in the Cartes du Ciel binary layout, and Tycho-2 in its own
 * layout, and answers cone searches over the stars. A header decodes into record length, field
 * positions and a file count; the file count picks the sky scheme, from which zone, band and
 * region numbers lead to data file names. The star source turns a folder into parts with magnitude
 * bounds when constructed; a query then picks the files that touch the cone and filters their
 * records. Nebula loading shares the header and field readers but loads whole catalogues. Work is
 * in degrees, results are in radians.
 */
#include "capture/sky/core/OrvoCdcCat.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "platform/os/System.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <numbers>

namespace capture
{

namespace
{

// Multiply by this to go from degrees to radians, divide to go back.
constexpr double Deg = std::numbers::pi / 180.0;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Stored coordinates count milliarcseconds, 3600 * 1000 to the degree, so a full circle is
// 1296000000 and fits a 32-bit field.
constexpr double CdcUnitsPerDeg = 3600000.0;

// Regions per declination band, from the equator to the pole. Each table sums to half its scheme's
// file count: 12 + 9 + 4 = 25, and two hemispheres make 50.
constexpr std::array<int32_t, 3> Bands50 = {12, 9, 4};
constexpr std::array<int32_t, 6> Bands184 = {24, 22, 19, 15, 9, 3};
constexpr std::array<int32_t, 12> Bands732 = {48, 47, 45, 43, 40, 36, 32, 27, 21, 15, 9, 3};

// Builds the value byte by byte, lowest first, so neither the alignment of p nor the byte order of
// the machine matters. The bytes are widened to unsigned before the shift, which keeps the top
// byte out of a sign bit; memcpy then keeps the bit pattern.
int32_t ReadInt32(const uint8_t* p)
{
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    int32_t r;
    std::memcpy(&r, &v, 4);
    return r;
}

uint16_t ReadUInt16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// Starts at the last byte so that p[0] ends up lowest, the same little-endian order as the integer
// readers.
double ReadDouble(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

// A character field: up to `count` bytes or the first NUL, trimmed of codes below 33.
std::string ReadChars(const uint8_t* p, int32_t count)
{
    std::string s;
    for (int32_t i = 0; i < count && p[i] != 0; ++i)
        s += char(p[i]);
    return platform::Trim(s);
}

// The file counts DataFileName can name. Its default branch takes any other number for the 9537
// scheme, so a star catalogue has to pass this test before it becomes a part.
bool IsValidFileCount(int32_t n)
{
    return n == 1 || n == 50 || n == 184 || n == 732 || n == 9537;
}

double Norm360(double deg)
{
    // For a tiny negative angle such as -1e-20 the subtraction rounds to exactly 360.0, which is
    // returned as 0 to keep the result in [0, 360).
    double x = deg - 360.0 * std::floor(deg / 360.0);
    return x >= 360.0 ? 0.0 : x;
}

bool IsFolder(const std::string& p)
{
    return platform::DirectoryExists(p);
}

// Names of the entries of a folder, sorted, so results never depend on the file system's order.
std::vector<std::string> ListNames(const std::string& dir, bool folders)
{
    std::vector<std::string> names;
    std::error_code ec;
    // The error-code overloads keep a missing or unreadable folder from throwing; the caller then
    // gets an empty list.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    {
        const bool isDir = it->is_directory(ec);
        if (isDir == folders)
            names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Join(const std::string& dir, const std::string& name)
{
    return platform::IncludeTrailingPathDelimiter(dir) + name;
}

// A 32-bit integer of a trimmed text, or `fallback` when it is not one.
int32_t IntOr(std::string_view text, int32_t fallback)
{
    int32_t v = 0;
    return platform::TryStrToInt(platform::Trim(text), v) ? v : fallback;
}

double FloatOr(std::string_view text, double fallback)
{
    double v = 0;
    return platform::TryStrToFloat(platform::Trim(text), v) ? v : fallback;
}

// Spherical law of cosines. Rounding can push the cosine just past 1 for two equal points; without
// the clamp acos would return NaN, and the distance tests in the star readers would drop a star at
// the very centre of the field.
double AngularDistanceDeg(double ra1, double dec1, double ra2, double dec2)
{
    double c = std::sin(dec1 * Deg) * std::sin(dec2 * Deg) +
               std::cos(dec1 * Deg) * std::cos(dec2 * Deg) * std::cos((ra1 - ra2) * Deg);
    return std::acos(std::clamp(c, -1.0, 1.0)) / Deg;
}

void AppendStar(double ra, double dec, double v, double bv, TOrvoDbStars& stars)
{
    TOrvoDbStar s;
    // Proper motion may have carried the right ascension past 0 or 360 degrees, so it is wrapped
    // here, once for both star readers.
    s.RaRad = Norm360(ra) * Deg;
    s.DecRad = dec * Deg;
    s.Mag = float(v);
    s.Colour = float(bv);
    // Capacity doubles from 256 upwards, so appending stays cheap on average; Query gives the
    // surplus back at the end.
    if (stars.size() == stars.capacity())
        stars.reserve(std::max<size_t>(256, 2 * stars.size()));
    stars.push_back(s);
}

double CurrentEpoch()
{
    using namespace std::chrono;
    // Days since the start of 2000 divided by the Julian year, so 3652.5 days give 2010.0.
    const double days = duration<double>(system_clock::now() - sys_days(year{2000} / January / 1)).count() / 86400.0;
    return 2000.0 + days / 365.25;
}

// Dir must already end in a separator, since none is inserted. The zone matters only to the two
// largest schemes, which keep their files in zone folders, and the number is ignored for a single
// file. With number 7 the names end in 07, 007, 007 and 0007 for the 50, 184, 732 and 9537
// schemes.
std::string DataFileName(const TOrvoCdcHeader& h, int32_t zone, int32_t number)
{
    switch (h.FileCount)
    {
    case 1:
        return h.Dir + h.BaseName + ".dat";
    case 50:
        return h.Dir + h.BaseName + platform::Format("%.2d", {number}) + ".dat";
    case 184:
        return h.Dir + h.BaseName + platform::Format("%.3d", {number}) + ".dat";
    case 732:
        return h.Dir + CdcZoneFolder(732, zone) + "/" + h.BaseName + platform::Format("%.3d", {number}) + ".dat";
    default:
        return h.Dir + CdcZoneFolder(9537, zone) + "/" + h.BaseName + platform::Format("%.4d", {number}) + ".dat";
    }
}

// Each of the 732 regions of the 7.5-degree scheme owns a run of consecutively numbered files,
// found from the files present and the RA of each file's first record.
bool BuildCdcLargeIndex(TOrvoCdcPart& part)
{
    const TOrvoCdcHeader& h = part.Header;
    // One slot for each region, found at region number - 1. A slot with a file count of 0 means no
    // file was found for that region.
    part.Large.assign(732, TOrvoCdcLarge{});
    bool filled = false;
    for (int32_t zone = 0; zone < 24; ++zone)
    {
        // For 9537 the geometry functions take the same 7.5-degree branch as for 732, so region
        // numbers here are those of the 732 scheme.
        const int32_t m = CdcZoneRegionCount(9537, zone);
        const int32_t f = CdcFirstRegion(9537, zone);
        const std::string folder = h.Dir + CdcZoneFolder(9537, zone) + "/";
        std::map<int32_t, int32_t> smallestOfK;
        int32_t largest = 0;
        for (const auto& name : ListNames(folder, false))
        {
            // The length test comes first: it keeps the substr lengths below from wrapping round
            // on a name shorter than the base name plus extension.
            if (name.size() < h.BaseName.size() + 4 || name.compare(0, h.BaseName.size(), h.BaseName) != 0 ||
                name.compare(name.size() - 4, 4, ".dat") != 0)
                continue;
            int32_t number = 0;
            const std::string digits = name.substr(h.BaseName.size(), name.size() - 4 - h.BaseName.size());
            if (!platform::TryStrToInt(digits, number) || number <= 0)
                continue;
            std::ifstream in(folder + name, std::ios::binary);
            // DecodeCdcHeader has limited RecLen to 9..4095 and checked that field 1 lies inside
            // the record, so one record is enough to read the right ascension.
            std::string rec(size_t(h.RecLen), '\0');
            if (!in.read(rec.data(), h.RecLen))
                return filled;
            const double ra = CdcFieldUInt(h, reinterpret_cast<const uint8_t*>(rec.data()), 1) / CdcUnitsPerDeg;
            // A zone with 48 regions has regions 7.5 degrees wide, so a first record at 16.2
            // degrees gives k = 2. The clamp covers a stored value of 360 degrees or more.
            const int32_t k = std::clamp(int32_t(std::trunc(ra / (360.0 / m))), 0, m - 1);
            // A region can own several files; its run starts at the lowest number seen. The map
            // keeps the regions in order of k, which the pass below depends on.
            auto [it, fresh] = smallestOfK.try_emplace(k, number);
            if (!fresh)
                it->second = std::min(it->second, number);
            largest = std::max(largest, number);
        }
        for (auto it = smallestOfK.begin(); it != smallestOfK.end(); ++it)
        {
            auto nextIt = std::next(it);
            // A run ends where the run of the next region found begins, and the last one ends at
            // the highest number in the zone. With region 0 starting at file 1, region 1 at file
            // 10 and a highest number of 18, both own 9 files.
            const int64_t next = nextIt != smallestOfK.end() ? nextIt->second : int64_t(largest) + 1;
            TOrvoCdcLarge& e = part.Large[size_t(f + it->first - 1)];
            e.FirstFile = it->second;
            // If the numbers do not rise with right ascension the difference is negative; it
            // becomes 0, and the region counts as empty.
            e.FileCount = int32_t(std::max<int64_t>(0, next - it->second));
            // A square count means a Side x Side grid of files: 9 gives 3. For 10 the rounded root
            // is also 3, but 3 * 3 is not 10, so Side is 0 and the files cannot be told apart by
            // position.
            const int32_t side = int32_t(platform::Round(std::sqrt(double(e.FileCount))));
            e.Side = (e.FileCount != 0 && int64_t(side) * side == e.FileCount) ? side : 0;
            filled = true;
        }
    }
    return filled;
}

} // namespace

// ---- zone geometry

double CdcZoneHeight(int32_t fileCount)
{
    if (fileCount == 50)
        return 30.0;
    if (fileCount == 184)
        return 15.0;
    // Shared by the 732 and 9537 schemes, which differ in files per region but not in region
    // borders.
    return 7.5;
}

int32_t CdcBandsPerHemisphere(int32_t fileCount)
{
    // Gives 3, 6 or 12 bands, the same as the lengths of the three region tables.
    return int32_t(platform::Round(90.0 / CdcZoneHeight(fileCount)));
}

// Band 0 touches the equator. A band outside the table yields 0 regions rather than an
// out-of-range read.
int32_t CdcBandRegions(int32_t fileCount, int32_t band)
{
    auto pick = [band](const auto& table)
    { return band >= 0 && band < int32_t(table.size()) ? table[size_t(band)] : 0; };
    if (fileCount == 50)
        return pick(Bands50);
    if (fileCount == 184)
        return pick(Bands184);
    return pick(Bands732);
}

// Zones run from the south pole to the north pole, bands from the equator outwards in both
// hemispheres. In the 184 scheme n is 6: zone 6 is northern band 0, zone 5 is southern band 0 and
// zone 0 is southern band 5 at the pole.
void CdcZoneBand(int32_t fileCount, int32_t zone, bool& north, int32_t& band)
{
    const int32_t n = CdcBandsPerHemisphere(fileCount);
    north = zone >= n;
    band = north ? zone - n : n - 1 - zone;
}

int32_t CdcZoneRegionCount(int32_t fileCount, int32_t zone)
{
    bool north;
    int32_t band;
    CdcZoneBand(fileCount, zone, north, band);
    return CdcBandRegions(fileCount, band);
}

// Region numbers start at 1 and run through the northern bands from the equator to the pole, then
// through the southern bands in the same way. In the 50 scheme zone 3 starts at 1, zone 4 at 13,
// zone 2 at 26 and zone 1 at 38.
int32_t CdcFirstRegion(int32_t fileCount, int32_t zone)
{
    bool north;
    int32_t band;
    CdcZoneBand(fileCount, zone, north, band);
    const int32_t n = CdcBandsPerHemisphere(fileCount);
    int32_t first = 1;
    if (!north)
        for (int32_t b = 0; b < n; ++b)
            first += CdcBandRegions(fileCount, b);
    for (int32_t b = 0; b < band; ++b)
        first += CdcBandRegions(fileCount, b);
    return first;
}

// The folder is named after the zone's edge nearest the equator, in degrees and minutes. In the
// 7.5-degree schemes zone 13 is n0730 and zone 10 is s0730; the letter keeps n0000 and s0000
// apart.
std::string CdcZoneFolder(int32_t fileCount, int32_t zone)
{
    bool north;
    int32_t band;
    CdcZoneBand(fileCount, zone, north, band);
    const double edge = band * CdcZoneHeight(fileCount);
    const int32_t deg = int32_t(std::trunc(edge));
    const int32_t minutes = int32_t(platform::Round((edge - deg) * 60.0));
    return std::string(north ? "n" : "s") + platform::Format("%.2d%.2d", {deg, minutes});
}

int32_t CdcZoneOfDec(int32_t fileCount, double decDeg)
{
    const int32_t n = CdcBandsPerHemisphere(fileCount);
    const double z = std::floor((decDeg + 90.0) / CdcZoneHeight(fileCount));
    // Written as a negated test so that NaN also lands in zone 0 instead of reaching the integer
    // conversion.
    if (!(z >= 0))
        return 0;
    // Declination +90 computes one zone too many, 180 / 30 = 6 in the 50 scheme, and belongs to
    // the last zone, 5. Queries that reach beyond a pole are cut off in the same way.
    return z > 2 * n - 1 ? 2 * n - 1 : int32_t(z);
}

// For the 50 scheme, right ascension 100 and declination 40 give zone 4 with 9 regions of 40
// degrees; k is 2, the zone starts at 13, and the region is 15.
int32_t CdcRegionOf(int32_t fileCount, double raDeg, double decDeg)
{
    const int32_t zone = CdcZoneOfDec(fileCount, decDeg);
    const int32_t m = CdcZoneRegionCount(fileCount, zone);
    const double ra = Norm360(raDeg);
    const int32_t k = std::clamp(int32_t(std::trunc(ra / (360.0 / m))), 0, m - 1);
    return CdcFirstRegion(fileCount, zone) + k;
}

// Tells whether the region from start to start + width meets the window ra - w to ra + w, across 0
// degrees too. x is how far the region starts past the window's lower edge: up to 2w it starts
// inside, and from 360 - width on it starts before the window but reaches into it. Start 352.5,
// width 7.5, ra 1 and w 2 give x = 353.5, a hit since 353.5 >= 352.5.
bool CdcRaRangeHits(double start, double width, double ra, double w)
{
    if (w >= 180.0)
        return true;
    const double x = Norm360(start - (ra - w));
    return x <= 2.0 * w || x >= 360.0 - width;
}

// ---- header and fields

bool DecodeCdcHeader(std::string_view bytes, const std::string& fileName, TOrvoCdcHeader& h)
{
    h = TOrvoCdcHeader{};
    if (bytes.size() < size_t(CdcHeaderSize))
        return false;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    // The header begins with its own size, a quick test that rejects foreign files before any
    // other field is used.
    if (ReadInt32(p) != CdcHeaderSize)
        return false;
    const std::string id(bytes.substr(4, 8));
    if (id.compare(0, 3, "CDC") == 0)
    {
        // Seven characters name the kind, padded with a blank where shorter, and the eighth is the
        // version digit. An unknown kind keeps the default and is refused by the final test.
        const std::string kind = id.substr(0, 7);
        if (kind == "CDCSTAR")
            h.Kind = TOrvoCdcKind::ockStar;
        else if (kind == "CDCVAR ")
            h.Kind = TOrvoCdcKind::ockVar;
        else if (kind == "CDCDBL ")
            h.Kind = TOrvoCdcKind::ockDouble;
        else if (kind == "CDCNEB ")
            h.Kind = TOrvoCdcKind::ockNebula;
        else if (kind == "CDCLINE")
            h.Kind = TOrvoCdcKind::ockLine;
    }
    h.IsVersion1 = id[7] == '1';
    h.FileName = fileName;
    h.Dir = platform::ExtractFilePath(fileName);
    h.BaseName = platform::ChangeFileExt(platform::ExtractFileName(fileName), "");
    h.ShortName = ReadChars(p + 12, 4);
    h.LongName = ReadChars(p + 16, 50);
    h.RecLen = ReadInt32(p + 66);
    h.FileCount = ReadInt32(p + 70);
    h.SpareValue = ReadDouble(p + 74);
    h.Epoch = ReadDouble(p + 82);
    h.MagMax = ReadDouble(p + 90);
    h.SizeUnits = ReadInt32(p + 102);
    h.FloatPm = ReadInt32(p + 170) != 0;
    // Field numbers start at 1, so slot 0 of the arrays stays unused. Positions are 1-based within
    // the record as well, which is why the field readers subtract 1.
    for (int32_t i = 1; i <= CdcFieldCount; ++i)
    {
        const int32_t pos = ReadInt32(p + 206 + 4 * (i - 1));
        int32_t len = ReadInt32(p + 426 + 4 * (i - 1));
        // A start before the first byte would read in front of the record; 64-bit sums keep
        // huge values from wrapping round.
        if (len < 0 || pos < 0 || int64_t(pos) + len - 1 > h.RecLen || (len > 0 && pos < 1))
            len = 0;
        // A length of 0 is how the readers recognise an absent field, so a field that would run
        // past the record is treated as missing, not as an error.
        h.FieldPos[size_t(i)] = pos;
        h.FieldLen[size_t(i)] = len;
    }
    for (int32_t i = 1; i <= CdcNamedFields; ++i)
        h.FieldName[size_t(i)] = ReadChars(p + 646 + 11 * (i - 1), 11);
    // Callers divide file sizes by RecLen and read fields 1 and 2 as coordinates without further
    // tests; this condition is what allows that. The header stays filled in even when the result
    // is false, so go by the result.
    return h.Kind != TOrvoCdcKind::ockUnknown && h.RecLen > 8 && h.RecLen < 4096 && h.FieldLen[1] == 4 &&
           h.FieldLen[2] == 4;
}

bool ReadCdcHeader(const std::string& fileName, TOrvoCdcHeader& header)
{
    header = TOrvoCdcHeader{};
    if (!platform::FileExists(fileName))
        return false;
    std::ifstream in(fileName, std::ios::binary);
    std::string bytes(size_t(CdcHeaderSize), '\0');
    // A file shorter than a full header fails here, before any field is decoded.
    if (!in.read(bytes.data(), CdcHeaderSize))
        return false;
    return DecodeCdcHeader(bytes, fileName, header);
}

// Returns the first match in sorted name order, so a folder with several headers gives the same
// answer each time. The extension must be lower case, and a header of another kind or version is
// passed over.
std::string FindCdcHeader(const std::string& dir, TOrvoCdcKind kind)
{
    if (dir.empty() || !IsFolder(dir))
        return {};
    for (const auto& name : ListNames(dir, false))
    {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".hdr") != 0)
            continue;
        const std::string file = Join(dir, name);
        TOrvoCdcHeader h;
        if (ReadCdcHeader(file, h) && h.Kind == kind && h.IsVersion1)
            return file;
    }
    return {};
}

// Reads an unsigned little-endian field of up to four bytes; a longer field gives its first four
// and an absent one gives 0. The record must hold RecLen bytes, because field positions were
// checked against that length only.
uint32_t CdcFieldUInt(const TOrvoCdcHeader& h, const uint8_t* record, int32_t field)
{
    const int32_t len = h.FieldLen[size_t(field)];
    uint32_t v = 0;
    const uint8_t* p = record + h.FieldPos[size_t(field)] - 1;
    for (int32_t i = std::min(len, 4) - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// Two bytes or more are read as a signed value; a single byte is not sign-extended and gives 0 to
// 255. An absent field gives 0, so callers for whom 0 has a meaning must test the length
// themselves.
int16_t CdcFieldInt16(const TOrvoCdcHeader& h, const uint8_t* record, int32_t field)
{
    const int32_t len = h.FieldLen[size_t(field)];
    uint16_t v = 0;
    const uint8_t* p = record + h.FieldPos[size_t(field)] - 1;
    if (len >= 2)
        v = ReadUInt16(p);
    else if (len == 1)
        v = p[0];
    return int16_t(v);
}

// Reinterprets the four stored bytes as a float; an absent field has the bit pattern 0 and so
// reads as 0.0.
float CdcFieldSingle(const TOrvoCdcHeader& h, const uint8_t* record, int32_t field)
{
    const uint32_t v = CdcFieldUInt(h, record, field);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

std::string CdcFieldText(const TOrvoCdcHeader& h, const uint8_t* record, int32_t field)
{
    const int32_t len = h.FieldLen[size_t(field)];
    if (len <= 0)
        return {};
    return ReadChars(record + h.FieldPos[size_t(field)] - 1, len);
}

// Magnitudes are stored in thousandths: 12345 is 12.345. Values above 32 stand for no value, so
// 32767 becomes NaN, as does an absent field.
double CdcFieldMag(const TOrvoCdcHeader& h, const uint8_t* record, int32_t field)
{
    if (h.FieldLen[size_t(field)] == 0)
        return NaN;
    const double v = CdcFieldInt16(h, record, field) / 1000.0;
    return v > 32.0 ? NaN : v;
}

// Without both BP and RP there is no colour to correct with, so G is passed on as V and the colour
// is NaN.
void GaiaToJohnson(double g, double bp, double rp, double& v, double& bv)
{
    if (std::isnan(bp) || std::isnan(rp))
    {
        v = g;
        bv = NaN;
        return;
    }
    // The published Gaia EDR3 relation for G - V, valid for BP - RP in [-0.5, 5], solved for V.
    const double c = std::clamp(bp - rp, -0.5, 5.0);
    // With G = 10 and BP - RP = 1 this gives V = 10.214 and B - V = 0.74.
    v = g + 0.02704 - 0.01424 * c + 0.2156 * c * c - 0.01426 * c * c * c;
    bv = std::clamp(c * (0.85 - 0.11 * c), -0.4, 2.2);
}

// ---- Tycho-2

double TychoMagnitude(uint16_t word)
{
    // The low 12 bits hold the magnitude in hundredths with an offset of 200, so 1220 is 10.20;
    // the top 4 bits belong to the proper motion. 0 means no magnitude.
    const int32_t code = word & 0xFFF;
    if (code == 0)
        return NaN;
    const double mag = (code - 200) / 100.0;
    return mag > 25.0 ? NaN : mag;
}

// Joins a 20-bit number from a 16-bit word and the top 4 bits of a magnitude word. A low word of
// 34464 and top bits of 1 give 34464 + 65536 = 100000, which DecodeTycho2Record turns into no
// motion.
int32_t TychoProperMotion20(uint16_t low, uint16_t magWord)
{
    return int32_t(low) | int32_t(magWord >> 12) << 16;
}

// Each line holds the 1-based start of its region in the two data files, followed by the region's
// limits. A region's count is the next line's start minus its own: starts 1 and 6 give first
// record 0 and count 5. The last line therefore only closes the one before it. If the result is
// false, regions is empty.
bool ParseTycho2Index(const std::string& text, std::vector<TOrvoCdcTyRegion>& regions)
{
    regions.clear();
    const auto lines = platform::SplitLines(text);
    if (lines.size() < 2)
        return false;
    std::vector<int64_t> a, b;
    std::vector<std::vector<std::string>> fields;
    for (const auto& line : lines)
    {
        auto f = SplitAtEvery(line, '|');
        // One short line rejects the whole index, since the counts depend on neighbouring lines.
        if (f.size() < 6)
            return false;
        // Counts are differences of these: 64-bit, so extreme values cannot wrap round.
        b.push_back(int64_t(IntOr(f[0], 1)) - 1);
        // The second column belongs to file a and the first to file b.
        a.push_back(int64_t(IntOr(f[1], 1)) - 1);
        fields.push_back(std::move(f));
    }
    // Starts that run backwards give a negative difference, which becomes an empty run.
    auto clampCount = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, std::numeric_limits<int32_t>::max())); };
    auto clampFirst = [](int64_t v) {
        return int32_t(
            std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    };
    for (size_t i = 0; i + 1 < lines.size(); ++i)
    {
        TOrvoCdcTyRegion r;
        // Unreadable limits fall back to the widest range, so such a region is searched more often
        // instead of being skipped.
        r.RaMin = float(FloatOr(fields[i][2], 0.0));
        r.RaMax = float(FloatOr(fields[i][3], 360.0));
        r.DecMin = float(FloatOr(fields[i][4], -90.0));
        r.DecMax = float(FloatOr(fields[i][5], 90.0));
        // A start of 0 in the text becomes -1 here and is kept; ReadTychoRun refuses negative
        // starts.
        r.FirstA = clampFirst(a[i]);
        r.CountA = clampCount(a[i + 1] - a[i]);
        r.FirstB = clampFirst(b[i]);
        r.CountB = clampCount(b[i + 1] - b[i]);
        regions.push_back(r);
    }
    return true;
}

// Decodes the little-endian fields within the first 20 bytes of a record and moves the position to
// the given epoch. The outputs are valid only when the result is true; a record with neither
// magnitude gives false.
bool DecodeTycho2Record(const uint8_t* p, double epoch, double& raDeg, double& decDeg, double& v, double& bv)
{
    const uint16_t btWord = ReadUInt16(p + 16), vtWord = ReadUInt16(p + 18);
    const double bt = TychoMagnitude(btWord), vt = TychoMagnitude(vtWord);
    if (!std::isnan(bt) && !std::isnan(vt))
    {
        // The approximate conversion published with the Tycho catalogues.
        v = vt - 0.09 * (bt - vt);
        bv = 0.85 * (bt - vt);
    }
    else if (!std::isnan(vt) || !std::isnan(bt))
    {
        v = std::isnan(vt) ? bt : vt;
        bv = NaN;
    }
    else
        return false;
    // Angles count 1/5000000 degree, so 360 degrees is 1800000000 and still fits a signed 32-bit
    // integer.
    raDeg = double(float(ReadInt32(p)) / 5000000.0f);
    decDeg = double(float(ReadInt32(p + 4)) / 5000000.0f);
    // Proper motion is stored in tenths of a milliarcsecond per year with an offset of 100000:
    // 100250 is 25 mas per year.
    const double pmRa = (TychoProperMotion20(ReadUInt16(p + 8), btWord) - 100000) / 10.0;
    const double pmDec = (TychoProperMotion20(ReadUInt16(p + 10), vtWord) - 100000) / 10.0;
    // Motions of 20000 mas per year or more are treated as no data, and the star keeps its
    // catalogue position.
    if (std::abs(pmRa) < 20000 && std::abs(pmDec) < 20000)
    {
        decDeg += pmDec * (epoch - 2000.0) / 3600000.0;
        // The motion in right ascension is measured along the sky, so it is divided by the cosine
        // of the declination. That cosine tends to 0 at the pole, hence the limit.
        if (std::abs(decDeg) < 89.9)
            raDeg += pmRa * (epoch - 2000.0) / 3600000.0 / std::cos(decDeg * Deg);
    }
    return true;
}

// ---- the star source

TOrvoCdcStars::TOrvoCdcStars(const std::string& dir)
{
    const std::string d = platform::ExcludeTrailingPathDelimiter(platform::Trim(dir));
    if (d.empty())
        return;
    // First the folder is tried as a catalogue in itself: a star header, a Tycho-2 index, or a set
    // of Gaia folders. Failing that it is taken for a root that holds several catalogues. The -99
    // means no bright limit.
    if (const std::string hdr = FindCdcHeader(d, TOrvoCdcKind::ockStar); !hdr.empty())
        AddCdcPart(hdr, -99.0);
    else if (platform::FileExists(Join(d, "tyc2idx.dat")))
        AddTycho2Part(d, -99.0);
    else if (IsFolder(Join(d, "gaia1")))
        AddGaiaParts(d, -99.0);
    else
    {
        // The cat subfolder is entered only if none of the known catalogue folders lies directly
        // in the given one.
        std::string root = d;
        if (!IsFolder(Join(d, "xhip")) && !IsFolder(Join(d, "gaia")) && !IsFolder(Join(d, "tycho2")) &&
            IsFolder(Join(d, "cat")))
            root = Join(d, "cat");
        // Parts are stacked by magnitude: once xhip has been added, the next catalogue starts at
        // xhip's faint limit and leaves the brighter stars to it.
        double minMag = -99.0;
        if (const std::string xhip = FindCdcHeader(Join(root, "xhip"), TOrvoCdcKind::ockStar);
            !xhip.empty() && AddCdcPart(xhip, -99.0))
            minMag = FParts.back().MaxMag;
        const size_t before = FParts.size();
        if (IsFolder(Join(root, "gaia")))
            AddGaiaParts(Join(root, "gaia"), minMag);
        // Tycho-2 stands in when no Gaia part could be added, even if a gaia folder exists.
        if (FParts.size() == before && platform::FileExists(Join(root, "tycho2/tyc2idx.dat")))
            AddTycho2Part(Join(root, "tycho2"), minMag);
    }
    if (!FParts.empty())
    {
        std::string parts;
        for (int32_t i = 0; i < PartCount(); ++i)
            parts += (i ? " + " : "") + PartDescription(i);
        FDescription = "Cartes du Ciel: " + parts + "  " + d;
    }
}

bool TOrvoCdcStars::AddCdcPart(const std::string& headerFile, double minMag)
{
    TOrvoCdcPart part;
    if (!ReadCdcHeader(headerFile, part.Header) || part.Header.Kind != TOrvoCdcKind::ockStar ||
        !part.Header.IsVersion1 || !IsValidFileCount(part.Header.FileCount))
        return false;
    // Decides how ReadStarFile treats the magnitudes: as G, BP and RP to convert, or as values to
    // use directly.
    part.GaiaMags = platform::StartsText("mG", part.Header.FieldName[3]);
    part.MinMag = minMag;
    part.MaxMag = part.Header.MagMax;
    // A 9537-file part is useless without its index, because file numbers cannot be computed from
    // the region alone. The index needs the header, so it is built after that.
    if (part.Header.FileCount == 9537 && !BuildCdcLargeIndex(part))
        return false;
    FParts.push_back(std::move(part));
    return true;
}

// Each gaia subfolder with a star header becomes a part of its own, with the same bright limit.
// The headers are sorted without regard to case, so the order of the parts does not depend on the
// spelling of the folder names.
void TOrvoCdcStars::AddGaiaParts(const std::string& dir, double minMag)
{
    std::vector<std::string> headers;
    for (const auto& name : ListNames(dir, true))
        if (name.compare(0, 4, "gaia") == 0)
            if (std::string h = FindCdcHeader(Join(dir, name), TOrvoCdcKind::ockStar); !h.empty())
                headers.push_back(std::move(h));
    std::stable_sort(headers.begin(), headers.end(),
                     [](const std::string& x, const std::string& y) { return platform::CompareText(x, y) < 0; });
    for (const auto& h : headers)
        AddCdcPart(h, minMag);
}

bool TOrvoCdcStars::AddTycho2Part(const std::string& dir, double minMag)
{
    // There is no header file here, so only the fields that queries and descriptions use are
    // filled in. Record length and field positions are not set, which is why such a part must go
    // through QueryTycho2 and not ReadStarFile.
    TOrvoCdcPart part;
    part.IsTycho2 = true;
    part.Header.Dir = platform::IncludeTrailingPathDelimiter(dir);
    part.Header.ShortName = "TYC2";
    part.Header.LongName = "Tycho-2";
    part.Header.Epoch = 2000.0;
    part.MinMag = minMag;
    part.MaxMag = 13.0;
    std::string text;
    // The index and file a are required; file b is optional and is looked for at query time.
    if (!platform::FileExists(part.Header.Dir + "tyc2idx.dat") ||
        !platform::FileExists(part.Header.Dir + "tyc2a.dat") ||
        !platform::ReadWholeFile(part.Header.Dir + "tyc2idx.dat", text) || !ParseTycho2Index(text, part.TyRegions))
        return false;
    FParts.push_back(std::move(part));
    return true;
}

std::string TOrvoCdcStars::PartDescription(int32_t i) const
{
    const TOrvoCdcPart& p = FParts[size_t(i)];
    std::string s = p.Header.LongName.empty() ? p.Header.ShortName : p.Header.LongName;
    // Separates a real bright limit from the -99 that stands for none.
    if (p.MinMag > -90.0)
        s += platform::Format(" %.1f-%.1f mag", {p.MinMag, p.MaxMag});
    else
        s += platform::Format(" to %.1f mag", {p.MaxMag});
    return s;
}

int32_t TOrvoCdcStars::Query(double raRad, double decRad, double radiusRad, double magLimit, double epoch,
                             TOrvoDbStars& stars)
{
    stars.clear();
    // Reset for each query. A file that cannot be read clears it, but the search goes on, so the
    // list may be incomplete while still holding stars.
    FOk = true;
    // A zero or negative epoch asks for positions as of today.
    if (epoch <= 0)
        epoch = CurrentEpoch();
    const double ra = Norm360(raRad / Deg);
    const double dec = decRad / Deg;
    const float r = std::min(float(radiusRad / Deg), 90.0f);
    // Half-width of the cone in right ascension. If the cone reaches a pole it touches all right
    // ascensions, so 180 stays.
    float w = 180.0f;
    // The cosine is taken at the cone's edge nearest the pole, which makes the window a little
    // wider than needed, never narrower. Declination 60 with radius 1 gives 2.06 degrees where
    // 2.00 would do. The quotient can exceed 1 close to a pole, hence the min before asin.
    if (std::abs(dec) + r < 89.999999999)
        w = std::asin(std::min(1.0f, std::sin(r * float(Deg)) / std::cos(float(std::abs(dec) + r) * float(Deg)))) /
            float(Deg);
    for (const auto& part : FParts)
        if (part.MinMag <= magLimit)
        {
            if (part.IsTycho2)
                QueryTycho2(part, ra, dec, r, w, magLimit, epoch, stars);
            else
                QueryPart(part, ra, dec, r, w, magLimit, epoch, stars);
        }
    stars.shrink_to_fit();
    return int32_t(stars.size());
}

void TOrvoCdcStars::QueryPart(const TOrvoCdcPart& part, double ra, double dec, float r, float w, double magLimit,
                              double epoch, TOrvoDbStars& stars)
{
    const TOrvoCdcHeader& h = part.Header;
    // A single file covers the whole sky; there is nothing to select, and the distance test does
    // all the work.
    if (h.FileCount == 1)
    {
        ReadStarFile(part, DataFileName(h, 0, 0), ra, dec, r, magLimit, epoch, stars);
        return;
    }
    // The margin widens the choice of files only; stars are still tested against r. A star is
    // filed under its catalogue position but tested at its moved one, so a star from just across a
    // region border can belong in the result.
    const double rm = r + 0.05;
    const double wm = w + 0.05;
    const int32_t z0 = CdcZoneOfDec(h.FileCount, dec - rm), z1 = CdcZoneOfDec(h.FileCount, dec + rm);
    for (int32_t zone = z0; zone <= z1; ++zone)
    {
        const int32_t m = CdcZoneRegionCount(h.FileCount, zone);
        const int32_t first = CdcFirstRegion(h.FileCount, zone);
        const double W = 360.0 / m;
        bool north;
        int32_t band;
        CdcZoneBand(h.FileCount, zone, north, band);
        for (int32_t k = 0; k < m; ++k)
        {
            if (!CdcRaRangeHits(k * W, W, ra, wm))
                continue;
            // In the smaller schemes the region number is also the file number.
            if (h.FileCount != 9537)
            {
                ReadStarFile(part, DataFileName(h, zone, first + k), ra, dec, r, magLimit, epoch, stars);
                continue;
            }
            const TOrvoCdcLarge& e = part.Large[size_t(first + k - 1)];
            if (e.FileCount == 0)
                continue;
            // The run is not a square grid, so where each file lies is unknown and the whole run
            // is read.
            if (e.Side == 0)
            {
                for (int32_t n = 0; n < e.FileCount; ++n)
                    ReadStarFile(part, DataFileName(h, zone, e.FirstFile + n), ra, dec, r, magLimit, epoch, stars);
                continue;
            }
            // The region is split into Side rows by declination, counted from the equator
            // outwards, and Side columns by right ascension. With Side 3 a row is 2.5 degrees
            // high; row 0 of southern band 1 covers -10 to -7.5.
            const double D = 7.5 / e.Side;
            for (int32_t j = 0; j < e.Side; ++j)
            {
                const double inner = band * 7.5 + j * D;
                const double lo = north ? inner : -(inner + D);
                const double hi = north ? inner + D : -inner;
                if (hi < dec - rm || lo > dec + rm)
                    continue;
                // Files are numbered row by row from FirstFile. VerifyRegions uses the same
                // formula, so the two must change together.
                for (int32_t c = 0; c < e.Side; ++c)
                    if (CdcRaRangeHits(k * W + c * W / e.Side, W / e.Side, ra, wm))
                        ReadStarFile(part, DataFileName(h, zone, e.FirstFile + j * e.Side + c), ra, dec, r, magLimit,
                                     epoch, stars);
            }
        }
    }
}

void TOrvoCdcStars::ReadStarFile(const TOrvoCdcPart& part, const std::string& fileName, double ra, double dec, float r,
                                 double magLimit, double epoch, TOrvoDbStars& stars)
{
    // A missing file is taken as a region without data and does not count as a failure; a file
    // that exists but cannot be read does.
    if (!platform::FileExists(fileName))
        return;
    ++FilesOpened_;
    std::string data;
    if (!platform::ReadWholeFile(fileName, data))
    {
        FOk = false;
        return;
    }
    const TOrvoCdcHeader& h = part.Header;
    // Integer division leaves out an incomplete record at the end of the file.
    const size_t count = data.size() / size_t(h.RecLen);
    for (size_t i = 0; i < count; ++i)
    {
        const auto* rec = reinterpret_cast<const uint8_t*>(data.data()) + i * size_t(h.RecLen);
        double v, bv;
        if (part.GaiaMags)
        {
            // In a Gaia part fields 4, 6 and 7 are handed on as G, BP and RP. A star without G has
            // no usable brightness and is skipped.
            const double g = CdcFieldMag(h, rec, 4);
            if (std::isnan(g))
                continue;
            GaiaToJohnson(g, CdcFieldMag(h, rec, 6), CdcFieldMag(h, rec, 7), v, bv);
        }
        else
        {
            const double f4 = CdcFieldMag(h, rec, 4), f6 = CdcFieldMag(h, rec, 6), f7 = CdcFieldMag(h, rec, 7);
            // Takes the first magnitude present, in the order of fields 4, 6 and 7.
            v = !std::isnan(f4) ? f4 : !std::isnan(f6) ? f6 : f7;
            if (std::isnan(v))
                continue;
            // Field 5 gives the colour directly; without it the colour is field 6 minus the chosen
            // magnitude. If the two are equal, as when field 6 itself was chosen, the colour stays
            // unknown instead of becoming a false 0.
            bv = CdcFieldMag(h, rec, 5);
            if (std::isnan(bv) && !std::isnan(f6) && f6 != v)
                bv = f6 - v;
        }
        // The lower bound leaves bright stars to the part that covers them.
        if (v > magLimit || v < part.MinMag)
            continue;
        double sra = CdcFieldUInt(h, rec, 1) / CdcUnitsPerDeg;
        // Declination is stored as the distance from the south pole, so it needs no sign:
        // 324000000 is the equator.
        double sdec = CdcFieldUInt(h, rec, 2) / CdcUnitsPerDeg - 90.0;
        if (h.FieldLen[9] > 0 && h.FieldLen[10] > 0)
        {
            // Proper motion is in arcseconds per year, either as a float or as a 16-bit integer in
            // thousandths, as the header says.
            const double pmRa = h.FloatPm ? CdcFieldSingle(h, rec, 9) : CdcFieldInt16(h, rec, 9) / 1000.0;
            const double pmDec = h.FloatPm ? CdcFieldSingle(h, rec, 10) : CdcFieldInt16(h, rec, 10) / 1000.0;
            double ref = h.Epoch;
            // A star may carry its own reference epoch; it replaces the catalogue's if it is a
            // plausible year.
            if (h.FieldLen[11] == 4)
            {
                const double e = CdcFieldSingle(h, rec, 11);
                if (e > 1800.0 && e < 2200.0)
                    ref = e;
            }
            if (ref > 1800.0 && std::abs(pmRa) < 20.0 && std::abs(pmDec) < 20.0)
            {
                const double dt = epoch - ref;
                // Declination is moved first, and its new value supplies the cosine below. At 1
                // arcsecond per year, 20 years shift a star by 20 / 3600 = 0.0056 degree.
                sdec += pmDec * dt / 3600.0;
                if (std::abs(sdec) < 89.9)
                    sra += pmRa * dt / 3600.0 / std::cos(sdec * Deg);
            }
        }
        // The distance is measured from the moved position, so a star can enter or leave the cone
        // through its own motion.
        if (AngularDistanceDeg(ra, dec, sra, sdec) <= r)
            AppendStar(sra, sdec, v, bv, stars);
    }
}

void TOrvoCdcStars::QueryTycho2(const TOrvoCdcPart& part, double ra, double dec, float r, float w, double magLimit,
                                double epoch, TOrvoDbStars& stars)
{
    const std::string a = part.Header.Dir + "tyc2a.dat", b = part.Header.Dir + "tyc2b.dat";
    // The regions are tested one after another by their limits; just the runs of regions that meet
    // the cone are read.
    for (const auto& reg : part.TyRegions)
    {
        if (!(dec - r <= reg.DecMax && reg.DecMin <= dec + r &&
              CdcRaRangeHits(reg.RaMin, reg.RaMax - reg.RaMin, ra, w)))
            continue;
        if (reg.CountA != 0)
            ReadTychoRun(part, a, reg.FirstA, reg.CountA, ra, dec, r, magLimit, epoch, stars);
        // The second file is opened only for limits of 10.5 and fainter, and a catalogue without
        // it works with file a alone.
        if (reg.CountB != 0 && magLimit >= 10.5 && platform::FileExists(b))
            ReadTychoRun(part, b, reg.FirstB, reg.CountB, ra, dec, r, magLimit, epoch, stars);
    }
}

void TOrvoCdcStars::ReadTychoRun(const TOrvoCdcPart& part, const std::string& fileName, int32_t first, int32_t count,
                                 double ra, double dec, float r, double magLimit, double epoch, TOrvoDbStars& stars)
{
    ++FilesOpened_;
    std::ifstream in(fileName, std::ios::binary);
    std::error_code ec;
    const auto size = std::filesystem::file_size(fileName, ec);
    // The index is outside text: its positions are checked against the data before anything is
    // allocated or read, in 64-bit arithmetic.
    const int64_t begin = int64_t(first) * TychoRecordSize, length = int64_t(count) * TychoRecordSize;
    if (!in || ec || first < 0 || count < 0 || begin + length > int64_t(size))
    {
        FOk = false;
        return;
    }
    // One run is contiguous in the file, so a single seek and a single read fetch the whole
    // region.
    std::string data(size_t(length), '\0');
    if (!in.seekg(begin) || !in.read(data.data(), length))
    {
        FOk = false;
        return;
    }
    for (int32_t i = 0; i < count; ++i)
    {
        double sra, sdec, v, bv;
        if (!DecodeTycho2Record(reinterpret_cast<const uint8_t*>(data.data()) + size_t(i) * TychoRecordSize, epoch, sra,
                                sdec, v, bv))
            continue;
        if (v > magLimit || v < part.MinMag)
            continue;
        if (AngularDistanceDeg(ra, dec, sra, sdec) <= r)
            AppendStar(sra, sdec, v, bv, stars);
    }
}

void TOrvoCdcStars::VerifyRegions(int32_t step, int32_t& filesChecked, int32_t& misplaced)
{
    // A step of 0 would keep the first loop from advancing and divide by zero in the second.
    step = std::max(step, 1);
    filesChecked = 0;
    misplaced = 0;
    TOrvoDbStars stars;
    for (const auto& part : FParts)
    {
        if (part.IsTycho2)
        {
            for (size_t i = 0; i < part.TyRegions.size(); i += size_t(step))
            {
                const auto& reg = part.TyRegions[i];
                // Summed in 64 bits, since each count alone can be as large as a 32-bit integer
                // allows.
                if (reg.CountA + int64_t(reg.CountB) == 0)
                    continue;
                stars.clear();
                // A copy of the part with a single region lets the normal query path do the
                // reading. A radius of 180 degrees around any point covers the whole sky, so no
                // star is lost to the distance test, and epoch 2000 leaves the catalogue positions
                // unmoved.
                TOrvoCdcPart one = part;
                one.TyRegions = {reg};
                QueryTycho2(one, 0, 0, 180.0f, 180.0f, 99, 2000, stars);
                ++filesChecked;
                for (const auto& s : stars)
                {
                    const double d = s.DecRad / Deg, a = s.RaRad / Deg;
                    // Limits are checked with a tolerance of 0.005 degree, 18 arcseconds.
                    if (d < reg.DecMin - 0.005 || d > reg.DecMax + 0.005 || a < reg.RaMin - 0.005 ||
                        a > reg.RaMax + 0.005)
                        ++misplaced;
                }
            }
        }
        else if (part.Header.FileCount == 9537)
        {
            for (int32_t zone = 0; zone < 24; ++zone)
            {
                bool north;
                int32_t band;
                CdcZoneBand(9537, zone, north, band);
                const int32_t m = CdcZoneRegionCount(9537, zone), first = CdcFirstRegion(9537, zone);
                const double W = 360.0 / m;
                for (int32_t k = 0; k < m; ++k)
                {
                    const TOrvoCdcLarge& e = part.Large[size_t(first + k - 1)];
                    if (e.FileCount == 0)
                        continue;
                    // A run that is not a square grid has no known borders to check against; it
                    // counts as one misplaced entry and its files are not opened.
                    if (e.Side == 0)
                    {
                        ++misplaced;
                        continue;
                    }
                    const double D = 7.5 / e.Side;
                    for (int32_t j = 0; j < e.Side; ++j)
                        for (int32_t c = 0; c < e.Side; ++c)
                        {
                            const int32_t number = e.FirstFile + j * e.Side + c;
                            // Samples by file number, so a step of 10 reads files 10, 20, 30 and
                            // so on.
                            if (number % step != 0)
                                continue;
                            stars.clear();
                            // The catalogue's own epoch makes the time difference zero, so stars
                            // without an epoch of their own are checked at their stored position.
                            ReadStarFile(part, DataFileName(part.Header, zone, number), 0, 0, 180.0f, 99,
                                         part.Header.Epoch, stars);
                            ++filesChecked;
                            const double inner = band * 7.5 + j * D;
                            const double lo = north ? inner : -(inner + D), hi = north ? inner + D : -inner;
                            const double ra0 = k * W + c * W / e.Side, ra1 = ra0 + W / e.Side;
                            for (const auto& s : stars)
                            {
                                const double d = s.DecRad / Deg, a = s.RaRad / Deg;
                                if (d < lo - 0.005 || d > hi + 0.005 || a < ra0 - 0.005 || a > ra1 + 0.005)
                                    ++misplaced;
                            }
                        }
                }
            }
        }
    }
}

bool CdcCatalogAvailable(const std::string& dir)
{
    // Runs the full constructor, which for a 9537-file catalogue reads a record from each data
    // file, so it is not a cheap test to repeat.
    return TOrvoCdcStars(dir).HasStars();
}

// Candidates are tried in order, those from the settings files first and the fixed folders last. A
// folder qualifies only if it contains at least one of the known catalogue subfolders, so an empty
// cat folder does not hide a later one.
std::string FindSkychartCatalogDir(const std::vector<std::string>& iniFiles, const std::vector<std::string>& fixedDirs)
{
    std::vector<std::string> candidates;
    for (const auto& ini : iniFiles)
    {
        std::string text;
        if (!platform::FileExists(ini) || !platform::ReadWholeFile(ini, text))
            continue;
        for (const auto& raw : platform::SplitLines(text))
        {
            const std::string line = platform::Trim(raw);
            // The length is tested first; the key is then compared without regard to case.
            if (line.size() < 7 || !platform::SameText(line.substr(0, 7), "AppDir="))
                continue;
            const std::string v = platform::Trim(line.substr(7));
            if (v.empty())
                continue;
            // AppDir=/opt/skychart gives the candidates /opt/skychart/cat and
            // /opt/skychart/share/skychart/cat.
            candidates.push_back(platform::IncludeTrailingPathDelimiter(v) + "cat");
            candidates.push_back(platform::IncludeTrailingPathDelimiter(v) + "share/skychart/cat");
        }
    }
    candidates.insert(candidates.end(), fixedDirs.begin(), fixedDirs.end());
    for (const auto& c : candidates)
        if (IsFolder(c))
            for (const char* sub : {"xhip", "gaia", "tycho2", "openngc"})
                if (IsFolder(Join(c, sub)))
                    return platform::ExcludeTrailingPathDelimiter(c);
    return {};
}

std::string FindSkychartCatalogDir()
{
    // The planetarium keeps its settings in the home folder and its catalogues in the shared
    // data folders on Linux.
    std::vector<std::string> inis;
    if (const auto home = platform::GetEnv("HOME"); home && !home->empty())
    {
        inis.push_back(Join(*home, ".skychart/skychart.ini"));
        inis.push_back(Join(*home, ".config/skychart/skychart.ini"));
    }
    return FindSkychartCatalogDir(inis, {"/usr/share/skychart/cat", "/usr/local/share/skychart/cat"});
}

// ---- nebulae

std::string FindCdcNebulaCatalog(const std::string& path)
{
    const std::string p = platform::Trim(path);
    if (p.empty())
        return {};
    // A path to an existing file must itself be a nebula header; if it is not, the search ends
    // here and does not go on to the folder around it.
    if (platform::FileExists(p))
    {
        TOrvoCdcHeader h;
        if (platform::SameText(platform::ExtractFileExt(p), ".hdr") && ReadCdcHeader(p, h) &&
            h.Kind == TOrvoCdcKind::ockNebula)
            return p;
        return {};
    }
    // The folder itself comes first, then its openngc subfolder, then the one below cat, so a
    // catalogue folder, a cat folder or an application folder can be given.
    for (const std::string& d : {p, Join(p, "openngc"), Join(p, "cat/openngc")})
        if (std::string h = FindCdcHeader(d, TOrvoCdcKind::ockNebula); !h.empty())
            return h;
    return {};
}

namespace
{

// Maps the record's type code to an object kind. Codes not listed return false, and the caller
// then drops the record.
bool NebulaKind(int32_t type, TOrvoDsoKind& kind)
{
    switch (type)
    {
    case -1:
    case 0:
    case 12:
        kind = TOrvoDsoKind::odkOther;
        return true;
    case 1:
        kind = TOrvoDsoKind::odkGalaxy;
        return true;
    case 2:
        kind = TOrvoDsoKind::odkOpenCluster;
        return true;
    case 3:
        kind = TOrvoDsoKind::odkGlobular;
        return true;
    case 4:
        kind = TOrvoDsoKind::odkPlanetary;
        return true;
    case 5:
    case 6:
        kind = TOrvoDsoKind::odkNebula;
        return true;
    default:
        return false;
    }
}

void AddNebulaRecord(const TOrvoCdcHeader& h, const uint8_t* rec, int32_t messierField, TOrvoDsos& dsos)
{
    // The type is a signed byte, so 255 reads as -1. A catalogue without this field gives 0, and
    // its objects are kept as odkOther.
    const int32_t type = h.FieldLen[4] > 0 ? int32_t(int8_t(rec[h.FieldPos[4] - 1])) : 0;
    TOrvoDso d;
    if (!NebulaKind(type, d.Kind))
        return;
    d.Name = CdcFieldText(h, rec, 3);
    // Objects without a name are left out.
    if (d.Name.empty())
        return;
    d.Ra = CdcFieldUInt(h, rec, 1) / CdcUnitsPerDeg * Deg;
    d.Dec = (CdcFieldUInt(h, rec, 2) / CdcUnitsPerDeg - 90.0) * Deg;
    // Sizes are converted as size * 60 / units: with 60 they stay as they are, with 3600 a size of
    // 90 becomes 1.5. A units field in the record takes precedence over the header, and anything
    // below 1 counts as 60.
    double units = h.SizeUnits;
    if (h.FieldLen[9] > 0)
        units = CdcFieldInt16(h, rec, 9);
    if (units < 1)
        units = 60;
    const double major = CdcFieldSingle(h, rec, 7);
    d.Major = (h.FieldLen[7] == 0 || std::isnan(major) || major < 0) ? 0.0 : major * 60.0 / units;
    const double minor = CdcFieldSingle(h, rec, 8);
    // Without a usable minor axis the object is taken as round.
    d.Minor = (h.FieldLen[8] == 0 || std::isnan(minor) || !(minor > 0)) ? d.Major : minor * 60.0 / units;
    // 32767 marks an unknown position angle, which becomes 0.
    const int16_t pa = CdcFieldInt16(h, rec, 10);
    d.Pa = pa == 32767 ? 0.0 : pa;
    d.Mag = CdcFieldMag(h, rec, 5);
    d.SurfBr = CdcFieldMag(h, rec, 6);
    const std::string morph = CdcFieldText(h, rec, 12);
    // Set just for galaxies whose type text begins with E or S0.
    d.EarlyType = d.Kind == TOrvoDsoKind::odkGalaxy && (morph.starts_with("E") || morph.starts_with("S0"));
    if (messierField > 0)
    {
        int32_t m = 0;
        // The field must hold a positive number on its own; 31 becomes M31.
        if (platform::TryStrToInt(CdcFieldText(h, rec, messierField), m) && m > 0)
            d.Messier = "M" + std::to_string(m);
    }
    dsos.push_back(std::move(d));
}

} // namespace

bool LoadCdcNebulae(const std::string& headerFile, TOrvoDsos& dsos, std::string& error, bool append)
{
    error.clear();
    // With append, objects loaded earlier stay. Without it the list is emptied before the header
    // is checked, so a failed call leaves it empty.
    if (!append)
        dsos.clear();
    TOrvoCdcHeader h;
    if (!ReadCdcHeader(headerFile, h) || h.Kind != TOrvoCdcKind::ockNebula || !h.IsVersion1)
    {
        error = "not a nebula catalogue of Cartes du Ciel: " + headerFile;
        return false;
    }
    // The larger schemes also need a zone to find their folders, while the loop below passes zone
    // 0 for each file.
    if (h.FileCount != 1 && h.FileCount != 50 && h.FileCount != 184)
    {
        error = platform::Format("%s: %d files - too large for the simulator (use a smaller catalogue)",
                                 {h.LongName, h.FileCount});
        return false;
    }
    // Looks for a field named M that is present in the records; 0 means there is none, and no
    // Messier numbers are set.
    int32_t messierField = 0;
    for (int32_t i = 16; i <= 25; ++i)
        if (h.FieldLen[size_t(i)] != 0 && platform::SameText(h.FieldName[size_t(i)], "M"))
            messierField = i;
    // A single-file catalogue runs the loop once with number 0; the others run from 1 to the file
    // count. Missing or unreadable files are skipped.
    for (int32_t n = h.FileCount == 1 ? 0 : 1; n <= (h.FileCount == 1 ? 0 : h.FileCount); ++n)
    {
        const std::string file = DataFileName(h, 0, n);
        std::string data;
        if (!platform::FileExists(file) || !platform::ReadWholeFile(file, data))
            continue;
        const size_t records = data.size() / size_t(h.RecLen);
        // Reserving by file, with some room to spare, avoids repeated moves of the objects while
        // records are added.
        if (dsos.capacity() < dsos.size() + records)
            dsos.reserve(dsos.size() + records + 1024);
        for (size_t i = 0; i < records; ++i)
            AddNebulaRecord(h, reinterpret_cast<const uint8_t*>(data.data()) + i * size_t(h.RecLen), messierField,
                            dsos);
    }
    dsos.shrink_to_fit();
    if (!dsos.empty())
        return true;
    error = "no object in " + headerFile;
    return false;
}

} // namespace capture
