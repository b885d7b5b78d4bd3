/*
 * Maps sky positions to database tiles, decodes tile files into stars and answers cone searches
 * from an in-memory cache. ConeSearch picks rings by declination, then tiles by right ascension,
 * and calls LoadTile for a tile that is not cached deep enough. LoadTile reads the file and passes
 * it to DecodeTile, which runs DecodeStarRecord with a state carried from record to record. Tiles_
 * and TileLimit_ share the index tile - 1 and must change together, because the limit tells a
 * search whether the stars stored there are enough.
 */
#include "capture/sky/core/OrvoStarDb.h"

#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <numbers>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace capture
{

namespace
{

constexpr double TwoPi = 2.0 * std::numbers::pi;
constexpr int32_t OpenAttempts = 10;
constexpr int32_t OpenRetryMs = 30;
// Stored as the limit of a tile with an unknown record size. It exceeds ordinary search limits, so
// the file is not opened again until ClearCache.
constexpr float UnreadableTile = 1000.0f;
// A search to magnitude 8 loads its tiles to 10, so a later one to 9.5 needs no file access.
constexpr float MinimumLoadMag = 10.0f;

double DegToRad(double deg)
{
    return deg * std::numbers::pi / 180.0;
}

// Reads a whole file in one piece; false when it cannot be opened (`openFailed` then set) or read.
bool ReadTileFile(const std::string& name, std::string& data, bool& openFailed)
{
    openFailed = false;
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        openFailed = true;
        return false;
    }
    bool ok = false;
    struct stat st
    {
    };
    // Anything but a regular file fails with openFailed still false, which makes LoadTile give up
    // at once instead of retrying.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    {
        data.assign(static_cast<size_t>(st.st_size), '\0');
        size_t done = 0;
        ok = true;
        while (done < data.size())
        {
            ssize_t n = ::read(fd, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                // A file cut while we read it: keep what arrived, the decoder takes whole records.
                ok = n == 0;
                data.resize(done);
                break;
            }
            done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    return ok;
}

} // namespace

double RingBoundaryDeg(int32_t j)
{
    if (j <= 0)
        return -90.0;
    if (j >= StarDbRings)
        return 90.0;
    // The solver computes the product in single precision; the boundaries must match its tiles.
    const float product = static_cast<float>(j - 1) * 5.142857f;
    return -87.42857143 + static_cast<double>(product);
}

void RingDecBounds(int32_t ring, double& lower, double& upper)
{
    lower = DegToRad(RingBoundaryDeg(ring - 1));
    upper = DegToRad(RingBoundaryDeg(ring));
}

int32_t RingOfDec(double dec)
{
    // A declination exactly on a boundary belongs to the ring south of it. NaN fails every
    // comparison and ends in the last ring.
    for (int32_t r = 1; r < StarDbRings; ++r)
        if (DegToRad(RingBoundaryDeg(r)) >= dec)
            return r;
    return StarDbRings;
}

int32_t FirstTileOfRing(int32_t ring)
{
    int32_t first = 1;
    // Tile numbers start at 1: ring 3 begins at 1 + 1 + 3 = 5. Ring StarDbRings + 1 gives 1477,
    // one past the last tile.
    for (int32_t r = 1; r < ring && r <= StarDbRings; ++r)
        first += StarDbTilesPerRing[r - 1];
    return first;
}

double NormRadians(double x)
{
    // floor, unlike truncation, also lifts negative angles: -0.1 becomes 2π - 0.1. A tiny negative
    // input can round to 2π itself, so callers must not count on a result strictly below it.
    return x - TwoPi * std::floor(x / TwoPi);
}

int32_t TileOfPosition(double ra, double dec)
{
    const int32_t ring = RingOfDec(dec);
    const int32_t n = StarDbTilesPerRing[ring - 1];
    const double k = std::trunc(NormRadians(ra) * n / TwoPi);
    // NaN and the rounding of RA just below 2π both land in a valid tile.
    const int32_t index = std::isfinite(k) ? static_cast<int32_t>(std::clamp(k, 0.0, double(n - 1))) : 0;
    return FirstTileOfRing(ring) + index;
}

std::string TileFileSuffix(int32_t tile)
{
    int32_t ring = 1;
    // Tile 5 passes the starts of ring 2 (tile 2) and ring 3 (tile 5) but not ring 4 (tile 14),
    // which gives "0301".
    while (ring < StarDbRings && tile >= FirstTileOfRing(ring + 1))
        ++ring;
    return platform::Format("%.2d%.2d", {ring, tile - FirstTileOfRing(ring) + 1});
}

bool DecodeStarRecord(const uint8_t* record, int32_t size, int32_t recordType, TStarRecordState& state,
                      TOrvoDbStar& star)
{
    // Three 0xFF bytes mark a header record, whose values apply to the stars after it until the
    // next header. Magnitude byte 166 gives 150 tenths, or 15.0.
    if (record[0] == 0xFF && record[1] == 0xFF && record[2] == 0xFF)
    {
        state.DecHigh = int32_t(record[3]) - 128;
        state.MagTenths = int32_t(record[4]) - 16;
        return false;
    }
    const int32_t raUnits = int32_t(record[0]) + 256 * int32_t(record[1]) + 65536 * int32_t(record[2]);
    // Only the high part carries the sign; the low 16 bits are always added. High part -1 with
    // both low bytes 0xFF gives -65536 + 65535 = -1, just south of the equator.
    const int32_t decUnits = state.DecHigh * 65536 + 256 * int32_t(record[4]) + int32_t(record[3]);
    star.RaRad = raUnits * TwoPi / 16777216.0;
    star.DecRad = decUnits * (std::numbers::pi / 2.0) / 8388608.0;
    star.Mag = static_cast<float>(state.MagTenths) / 10.0f;
    // The size test comes first because a 5-byte record has no byte 5. The byte is signed, in
    // fiftieths: 25 means 0.5.
    star.Colour = (size == 6 && recordType == 2) ? static_cast<float>(static_cast<int8_t>(record[5])) / 50.0f
                                                 : std::numeric_limits<float>::quiet_NaN();
    return true;
}

bool DecodeTile(const std::string& data, float magLimit, TOrvoDbStars& stars, bool& badRecordSize)
{
    stars.clear();
    badRecordSize = false;
    if (data.size() < size_t(StarDbHeaderSize))
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    const int32_t recordType = bytes[108];
    const int32_t size = bytes[109];
    // This also keeps a zero size away from the division and the loop step below.
    if (size != 5 && size != 6)
    {
        badRecordSize = true;
        return false;
    }
    stars.reserve((data.size() - StarDbHeaderSize) / size);
    TStarRecordState state;
    TOrvoDbStar star;
    // An incomplete record at the end is ignored, so a shortened file still yields its whole
    // records.
    for (size_t at = StarDbHeaderSize; at + size <= data.size(); at += size)
    {
        if (DecodeStarRecord(bytes + at, size, recordType, state, star))
            stars.push_back(star);
        else if (static_cast<float>(state.MagTenths) / 10.0f > magLimit)
            break;
    }
    stars.shrink_to_fit();
    return true;
}

std::string FindStarDbPrefix(const std::string& folder)
{
    const std::string base = platform::IncludeTrailingPathDelimiter(folder);
    for (const char* prefix : StarDbPrefixes)
        if (platform::FileExists(base + prefix + "_0101.1476"))
            return prefix;
    return {};
}

std::vector<std::string> DefaultAstapFolders()
{
    return {"/opt/astap", "/usr/local/share/astap", "/usr/share/astap"};
}

std::string FindAstapFolder(const std::string& configuredPath, const std::vector<std::string>& defaults)
{
    std::vector<std::string> candidates;
    // A configured path may name a folder or a file inside it. When one is given the defaults are
    // not tried, even if it holds no database.
    if (!configuredPath.empty())
        candidates.push_back(platform::DirectoryExists(configuredPath) ? configuredPath
                                                                       : platform::ExtractFileDir(configuredPath));
    else
        candidates = defaults;
    for (const auto& folder : candidates)
        if (!folder.empty() && !FindStarDbPrefix(folder).empty())
            return platform::IncludeTrailingPathDelimiter(folder);
    return {};
}

std::string FindAstapFolder(const std::string& configuredPath)
{
    return FindAstapFolder(configuredPath, DefaultAstapFolders());
}

TOrvoStarDb::TOrvoStarDb(const std::string& folder, const std::string& prefix)
    : RetryPause([](int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }),
      Folder_(platform::IncludeTrailingPathDelimiter(folder)),
      Prefix_(prefix.empty() ? FindStarDbPrefix(folder) : prefix), Tiles_(StarDbTiles), TileLimit_(StarDbTiles, 0.0f)
{
}

std::string TOrvoStarDb::TileFileName(int32_t tile) const
{
    return Folder_ + Prefix_ + "_" + TileFileSuffix(tile) + ".1476";
}

bool TOrvoStarDb::Available() const
{
    return !Prefix_.empty() && platform::FileExists(TileFileName(1));
}

void TOrvoStarDb::ClearCache()
{
    // Swapping with an empty vector releases the memory, which clear() would keep.
    for (auto& stars : Tiles_)
        TOrvoDbStars().swap(stars);
    std::fill(TileLimit_.begin(), TileLimit_.end(), 0.0f);
}

bool TOrvoStarDb::LoadTile(int32_t tile, float magLimit)
{
    if (tile < 1 || tile > StarDbTiles)
        return false;
    TOrvoDbStars& stars = Tiles_[tile - 1];
    // The slot is emptied before reading, so after a failed open or a short file the limit stays 0
    // and the next search tries again.
    stars.clear();
    TileLimit_[tile - 1] = 0.0f;

    // The solver may be rewriting or holding a tile: an open that fails is tried again.
    const std::string name = TileFileName(tile);
    std::string data;
    bool openFailed = true;
    for (int32_t attempt = 1; attempt <= OpenAttempts; ++attempt)
    {
        if (ReadTileFile(name, data, openFailed))
            break;
        if (!openFailed)
            return false;
        // No pause follows the last attempt, so a missing tile costs nine pauses, 270 ms in all.
        // An empty RetryPause retries without waiting.
        if (attempt < OpenAttempts && RetryPause)
            RetryPause(OpenRetryMs);
    }
    if (openFailed || data.size() < size_t(StarDbHeaderSize))
        return false;
    if (DbInfo_.empty())
        DbInfo_ = platform::Trim(std::string_view(data).substr(0, 108));

    bool badRecordSize = false;
    if (!DecodeTile(data, magLimit, stars, badRecordSize))
    {
        if (badRecordSize)
            TileLimit_[tile - 1] = UnreadableTile;
        return false;
    }
    TileLimit_[tile - 1] = magLimit;
    return true;
}

int32_t TOrvoStarDb::ConeSearch(TOrvoDbStars& stars, double ra, double dec, double radius, float magLimit)
{
    stars.clear();
    LastSearchComplete_ = false;
    if (!Available())
        return 0;
    // Nothing sensible can be searched around a NaN position or to a NaN magnitude.
    if (!std::isfinite(ra) || !std::isfinite(dec) || !std::isfinite(radius) || std::isnan(magLimit))
        return 0;
    // From here a result of 0 means no stars were found, unless a tile fails to load; the early
    // returns above leave the flag false.
    LastSearchComplete_ = true;
    const double halfPi = std::numbers::pi / 2.0;
    const double r = std::clamp(radius, 0.0, halfPi);
    double w = std::numbers::pi;
    // Half-width of the cone in right ascension, which grows towards the poles: radius 1° at
    // declination 60° gives about 2°. A cone that reaches a pole keeps w = π and takes every tile
    // of its rings. The min stops rounding above 1 from turning asin into NaN.
    if (std::abs(dec) + r < halfPi - 1e-9)
        w = std::asin(std::min(1.0f, std::sin(static_cast<float>(r)) / std::cos(static_cast<float>(dec))));

    const double sinDec = std::sin(dec), cosDec = std::cos(dec), cosR = std::cos(r);
    stars.reserve(256);
    for (int32_t ring = 1; ring <= StarDbRings; ++ring)
    {
        double lower = 0.0, upper = 0.0;
        RingDecBounds(ring, lower, upper);
        if (upper < dec - r || lower > dec + r)
            continue;
        const int32_t n = StarDbTilesPerRing[ring - 1];
        const double s = TwoPi / n;
        const int32_t first = FirstTileOfRing(ring);
        for (int32_t k = 0; k < n; ++k)
        {
            // A tile is skipped only if its start lies outside the cone's range and the range's
            // start lies outside the tile. With 6° tiles, ra 0° and w 2°, the range starts at
            // 358°: the tiles at 354° and 0° stay, the one at 6° goes.
            if (w < std::numbers::pi - 1e-9 && NormRadians(k * s - (ra - w)) > 2.0 * w &&
                NormRadians((ra - w) - k * s) > s)
                continue;
            const int32_t tile = first + k;
            const float cached = TileLimit_[tile - 1];
            // The test for 0 is needed for limits of zero or below, where an unloaded tile would
            // otherwise look deep enough.
            if ((cached == 0.0f || cached < magLimit) && !LoadTile(tile, std::max(magLimit, MinimumLoadMag)))
            {
                LastSearchComplete_ = false;
                continue;
            }
            for (const TOrvoDbStar& star : Tiles_[tile - 1])
            {
                // The tile may be cached deeper than this search asks; the stars are sorted by
                // brightness, so the rest are too faint as well.
                if (star.Mag > magLimit)
                    break;
                // Cosine of the angular distance to the centre. Cosine falls as the angle grows,
                // so comparing it with cosR needs no acos per star.
                const double c =
                    std::sin(star.DecRad) * sinDec + std::cos(star.DecRad) * cosDec * std::cos(star.RaRad - ra);
                if (c >= cosR)
                    stars.push_back(star);
            }
        }
    }
    stars.shrink_to_fit();
    return static_cast<int32_t>(stars.size());
}

} // namespace capture
