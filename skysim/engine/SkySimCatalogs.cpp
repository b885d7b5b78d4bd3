/*
 * Finds star catalogues on disk, answers cone searches on them and converts text star lists into
 * ORVOSTARS1 files. CreateStarSource picks a source by kind and hands it out only when it is
 * ready. The Stellarium and ORVOSTARS1 sources read and check their indexes once in the
 * constructor, then reopen the files for each query, read the sky zones that may touch the cone
 * and test each star by its true distance. The ASTAP and CdC sources pass the search on to the
 * capture library. Positions, radii and results are in radians, and Complete_ tells whether a
 * search could read what it needed.
 */
#include "skysim/engine/SkySimCatalogs.h"

#include "capture/sky/core/OrvoCdcCat.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "platform/os/System.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <sys/stat.h>
#include <unistd.h>

namespace skysim
{

namespace
{

constexpr double Pi = std::numbers::pi;
constexpr double TwoPi = 2.0 * std::numbers::pi;
constexpr double HalfPi = std::numbers::pi / 2.0;
constexpr double DegToRad = std::numbers::pi / 180.0;
constexpr uint32_t StelMagicA = 0x835F040A;
constexpr uint32_t StelMagicB = 0x835F040B;
constexpr double StelEpochJd = 2457389.0; // J2016.0
// Bounds both the level a file header may claim and the depth of the grid. Zone counts grow
// fourfold per level, and level 12 already means 335,544,320 zones.
constexpr int32_t StelMaxLevel = 12;
// ExpandFolders stops once the list exceeds this, so a huge folder tree cannot make the search
// endless; the list can reach 2001 entries.
constexpr size_t FolderListLimit = 2000;
// TDateTime of 2016-01-01 00:00 UTC, the zero of Stellarium's proper motions.
constexpr double Jan2016 = 42370.0;

double Wrap(double x)
{
    return capture::NormRadians(x);
}

// Putting the number together byte by byte makes the result independent of the host's byte order
// and of the alignment of p. PutLe32 is its exact inverse.
int32_t Le32(const uint8_t* p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

int16_t Le16(const uint8_t* p)
{
    return int16_t(uint16_t(p[0]) | uint16_t(p[1]) << 8);
}

void PutLe32(std::string& out, int32_t v)
{
    const auto u = uint32_t(v);
    const char b[4] = {char(u & 0xFF), char(u >> 8 & 0xFF), char(u >> 16 & 0xFF), char(u >> 24 & 0xFF)};
    out.append(b, 4);
}

void PutLe16(std::string& out, int16_t v)
{
    const auto u = uint16_t(v);
    const char b[2] = {char(u & 0xFF), char(u >> 8 & 0xFF)};
    out.append(b, 2);
}

// The great-circle distance as the sources measure it: acos of the clamped cosine.
double Distance(double ra1, double dec1, double ra2, double dec2)
{
    const double c = std::sin(dec1) * std::sin(dec2) + std::cos(dec1) * std::cos(dec2) * std::cos(ra1 - ra2);
    // Rounding can push the cosine of two equal directions slightly above 1, where acos returns
    // NaN; the clamp keeps the distance at 0.
    return std::acos(std::clamp(c, -1.0, 1.0));
}

// A file opened for shared reading for the length of one query.
class TReadFile
{
public:
    explicit TReadFile(const std::string& name) : fd_(::open(name.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~TReadFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TReadFile(const TReadFile&) = delete;
    TReadFile& operator=(const TReadFile&) = delete;
    bool IsOpen() const { return fd_ >= 0; }
    // Gives -1 for a folder, a pipe or a failed fstat. Callers compare the size with a minimum
    // header size, so that one test also refuses such files.
    int64_t Size() const
    {
        struct stat st
        {
        };
        return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) ? int64_t(st.st_size) : -1;
    }
    // Reads exactly `size` bytes at `offset`; false on a short read.
    bool ReadAt(int64_t offset, void* data, size_t size) const
    {
        size_t done = 0;
        while (done < size)
        {
            // pread leaves no file position behind, so reads are independent of their order. It
            // may deliver less than asked, hence the loop, and an interrupted call is simply
            // repeated.
            const ssize_t n = ::pread(fd_, static_cast<char*>(data) + done, size - done, off_t(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            // 0 means the end of the file, which counts as a failure because callers rely on a
            // completely filled buffer.
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }

private:
    int fd_;
};

// Lists the names of either subfolders or regular files, without their path. Sorting makes the
// outcome independent of the order in which the file system returns entries. An unreadable folder
// gives an empty list, and an error midway ends the listing with the names found so far.
std::vector<std::string> SortedEntries(const std::string& folder, bool folders, std::string_view pattern = {})
{
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    {
        std::error_code typeEc;
        const bool isDir = it->is_directory(typeEc);
        if (isDir != folders || (!folders && !it->is_regular_file(typeEc)))
            continue;
        const std::string name = it->path().filename().string();
        if (name == "." || name == "..")
            continue;
        // A pattern given here must contain a star, since the text before and after it is cut out
        // at that position.
        if (!pattern.empty())
        {
            // "prefix*suffix" patterns only, case-sensitive as file names are here.
            const size_t star = pattern.find('*');
            const std::string_view pre = pattern.substr(0, star), post = pattern.substr(star + 1);
            // The length test stops the prefix and suffix from sharing characters: with "ab*ba",
            // the name "aba" does not match.
            if (name.size() < pre.size() + post.size() || name.compare(0, pre.size(), pre) != 0 ||
                name.compare(name.size() - post.size(), post.size(), post) != 0)
                continue;
        }
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Names containing "stars_hip_sp" also fit "stars_*.cat" but are not used as star files. Loading
// and folder detection share this test, so a folder holding only such names is not taken for a
// catalogue.
bool IsStellariumCatalogName(const std::string& name)
{
    return name.find("stars_hip_sp") == std::string::npos;
}

struct TVec
{
    double X, Y, Z;
};

// The vector must not be zero, or the division yields NaN components.
TVec Normalise(double x, double y, double z)
{
    const double n = std::sqrt(x * x + y * y + z * z);
    return {x / n, y / n, z / n};
}

TVec Mid(const TVec& a, const TVec& b)
{
    return Normalise(a.X + b.X, a.Y + b.Y, a.Z + b.Z);
}

// Expects unit vectors; the clamp keeps a rounded product inside the domain of acos.
double Dot(const TVec& a, const TVec& b)
{
    return std::clamp(a.X * b.X + a.Y * b.Y + a.Z * b.Z, -1.0, 1.0);
}

// The squares of the two numbers add up to 1, so all twelve corners lie on the unit sphere.
constexpr double IcoA = 0.85065080835204, IcoB = 0.5257311121191336;
constexpr TVec IcoVertices[12] = {{IcoA, -IcoB, 0}, {IcoA, IcoB, 0}, {-IcoA, IcoB, 0}, {-IcoA, -IcoB, 0},
                                  {0, IcoA, -IcoB}, {0, IcoA, IcoB}, {0, -IcoA, IcoB}, {0, -IcoA, -IcoB},
                                  {-IcoB, 0, IcoA}, {IcoB, 0, IcoA}, {IcoB, 0, -IcoA}, {-IcoB, 0, -IcoA}};
// The position of a face in this table is its zone number at level 0, and the numbers of all
// deeper zones follow from it. Reordering the faces or their corners would pair the files' zones
// with the wrong part of the sky.
constexpr int32_t IcoFaces[20][3] = {{1, 0, 10}, {0, 1, 9},  {0, 9, 6},   {9, 8, 6},   {0, 7, 10},
                                     {6, 7, 0},  {7, 6, 3},  {6, 8, 3},   {11, 10, 7}, {7, 3, 11},
                                     {3, 2, 11}, {2, 3, 8},  {10, 11, 4}, {2, 4, 11},  {5, 4, 2},
                                     {2, 8, 5},  {4, 1, 10}, {4, 5, 1},   {5, 9, 1},   {8, 9, 5}};

// Stores the bounding circle of one triangle and then splits it at the middles of its sides. Zone
// i has the children 4i to 4i + 3 on the next level, so face 3 owns zones 12 to 15 on level 1. The
// corner order passed on decides how the grandchildren are numbered and must be kept.
void BuildZone(std::vector<std::vector<TGeodesicGrid::TZone>>& levels, int32_t level, size_t index, const TVec& p,
               const TVec& q, const TVec& s)
{
    const TVec c = Normalise(p.X + q.X + s.X, p.Y + q.Y + s.Y, p.Z + q.Z + s.Z);
    // The smallest cosine belongs to the farthest corner, so the radius reaches all three corners
    // and the circle encloses the triangle.
    levels[size_t(level)][index] = {c.X, c.Y, c.Z, std::acos(std::min({Dot(c, p), Dot(c, q), Dot(c, s)}))};
    if (level + 1 >= int32_t(levels.size()))
        return;
    const TVec pq = Mid(p, q), qs = Mid(q, s), sp = Mid(s, p);
    BuildZone(levels, level + 1, 4 * index, p, pq, sp);
    BuildZone(levels, level + 1, 4 * index + 1, pq, q, qs);
    BuildZone(levels, level + 1, 4 * index + 2, sp, qs, s);
    BuildZone(levels, level + 1, 4 * index + 3, qs, sp, pq);
}

// 20 * 4^level triangles plus one last entry for stars that belong to no triangle: 21 at level 0,
// 81 at level 1.
int64_t ZoneEntries(int32_t level)
{
    return 20 * (int64_t(1) << (2 * level)) + 1;
}

platform::TDateTime UtcNow()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return platform::UnixToDateTime(std::chrono::duration<double>(since).count());
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The sky core's catalogues.

TSkyAstapSource::TSkyAstapSource(const std::string& path)
{
    const std::string folder = capture::FindAstapFolder(path);
    if (folder.empty())
        return;
    // Db_ stays null when no folder was found, which is why IsReady tests the pointer before
    // asking the database.
    Db_ = std::make_unique<capture::TOrvoStarDb>(folder);
    if (Db_->Available())
        Description_ = "ASTAP " + platform::UpperCase(Db_->Prefix()) + "  " + Db_->Folder();
}

bool TSkyAstapSource::IsReady() const
{
    return Db_ && Db_->Available();
}

int32_t TSkyAstapSource::QueryStars(TOrvoDbStars& stars, double ra, double dec, double radius, double magLimit)
{
    stars.clear();
    Complete_ = false;
    if (!IsReady())
        return 0;
    const int32_t n = Db_->ConeSearch(stars, ra, dec, radius, static_cast<float>(magLimit));
    // The flag is taken over after the search, because it describes the last search only; until
    // then it is false, as it is for a source that is not ready.
    Complete_ = Db_->LastSearchComplete();
    return n;
}

TSkyCdcSource::TSkyCdcSource(const std::string& path) : Cat_(std::make_unique<capture::TOrvoCdcStars>(path))
{
    if (Cat_->HasStars())
        Description_ = Cat_->Description();
}

TSkyCdcSource::~TSkyCdcSource() = default;

bool TSkyCdcSource::IsReady() const
{
    return Cat_->HasStars();
}

int32_t TSkyCdcSource::QueryStars(TOrvoDbStars& stars, double ra, double dec, double radius, double magLimit)
{
    stars.clear();
    Complete_ = false;
    if (!IsReady())
        return 0;
    // Epoch 0: the catalogue applies the proper motions to the current date.
    const int32_t n = Cat_->Query(ra, dec, radius, magLimit, 0.0, stars);
    Complete_ = Cat_->Ok();
    return n;
}

// ---------------------------------------------------------------------------------------------
// Stellarium.

TGeodesicGrid::TGeodesicGrid(int32_t maxLevel)
{
    // Out-of-range levels are clamped, not refused, so the grid has at least the 20 faces.
    maxLevel = std::clamp(maxLevel, 0, StelMaxLevel);
    Levels_.resize(size_t(maxLevel) + 1);
    // Every level gets its full size before the recursion starts: BuildZone writes by index and
    // takes the number of levels as its stopping point. The extra last entry of ZoneEntries has no
    // triangle and is left out.
    for (int32_t level = 0; level <= maxLevel; ++level)
        Levels_[size_t(level)].resize(size_t(ZoneEntries(level) - 1));
    for (size_t f = 0; f < 20; ++f)
        BuildZone(Levels_, 0, f, IcoVertices[IcoFaces[f][0]], IcoVertices[IcoFaces[f][1]], IcoVertices[IcoFaces[f][2]]);
}

// Accepts a file only when its header and its complete zone table agree with its size. On failure
// the caller's structure is back at its defaults, never half filled. No star record is read here.
bool OpenStelFile(const std::string& fileName, TStelFile& file)
{
    file = TStelFile{};
    TReadFile in(fileName);
    if (!in.IsOpen())
        return false;
    const int64_t size = in.Size();
    uint8_t header[StelHeaderSize];
    if (size < StelHeaderSize || !in.ReadAt(0, header, sizeof header))
        return false;
    const auto magic = uint32_t(Le32(header));
    const int32_t type = Le32(header + 4);
    const int32_t level = Le32(header + 16);
    const int32_t magMin = Le32(header + 20);
    float epoch = 0;
    std::memcpy(&epoch, header + 24, 4);
    // The epoch test is written as a negated comparison so that a NaN in the header is refused as
    // well.
    if ((magic != StelMagicA && magic != StelMagicB) || type < 0 || type > 2 || level < 0 || level > StelMaxLevel ||
        !(std::fabs(double(epoch) - StelEpochJd) <= 1.0))
        return false;
    const int64_t entries = ZoneEntries(level);
    // The zone table must be in the file before anything is allocated for it.
    if (size < StelHeaderSize + 4 * entries)
        return false;
    std::vector<uint8_t> table(size_t(4 * entries));
    if (!in.ReadAt(StelHeaderSize, table.data(), table.size()))
        return false;
    file.FileName = fileName;
    file.Type = type;
    file.Level = level;
    file.RecordSize = type == 0 ? 48 : type == 1 ? 32 : 16;
    file.MagMin = magMin / 1000.0;
    file.DataStart = StelHeaderSize + 4 * entries;
    file.ZoneCounts.resize(size_t(entries));
    file.ZoneOffsets.resize(size_t(entries));
    // Zones lie one after the other without gaps, so each offset is the sum of the sizes before
    // it. With 16-byte records and counts 2, 0, 3, the zones start 0, 32 and 32 bytes after
    // DataStart.
    int64_t offset = file.DataStart;
    for (int64_t i = 0; i < entries; ++i)
    {
        file.ZoneCounts[size_t(i)] = uint32_t(Le32(table.data() + 4 * i));
        file.ZoneOffsets[size_t(i)] = offset;
        offset += int64_t(file.ZoneCounts[size_t(i)]) * file.RecordSize;
        if (offset > size) // also keeps the sum far from overflowing
        {
            file = TStelFile{};
            return false;
        }
    }
    return true;
}

// Decodes one record and moves it by its proper motion over `years`, counted from the start of
// 2016. The magnitude is tested first, which spares the position work for stars that are too
// faint; star is then left untouched. The caller must pass a full record of the size that belongs
// to the type.
bool DecodeStelRecord(const uint8_t* r, int32_t type, double years, double magLimit, TOrvoDbStar& star)
{
    double mag = 0, ra = 0, dec = 0;
    float colour = 0;
    const double t = years;
    if (type == 0)
    {
        mag = Le16(r + 34) / 1000.0;
        if (!(mag <= magLimit))
            return false;
        double p[3];
        const int32_t x[3] = {Le32(r + 8), Le32(r + 12), Le32(r + 16)};
        const int32_t dx[3] = {Le32(r + 20), Le32(r + 24), Le32(r + 28)};
        for (int i = 0; i < 3; ++i)
        {
            const float u = static_cast<float>(x[i]) / 2e9f;
            // The motion is in thousandths of a milliarcsecond per year: a value of 5000 over 10
            // years adds 50 mas, converted to radians.
            p[i] = double(u) + t * dx[i] / 1000.0 * MasRad;
        }
        // A zero third component without motion marks a record whose first two numbers are already
        // right ascension and declination. Otherwise the three form a direction vector, which
        // needs no normalising because atan2 uses only ratios.
        if (x[2] == 0 && dx[2] == 0)
        {
            ra = Wrap(p[0]);
            dec = p[1];
        }
        else
        {
            ra = Wrap(std::atan2(p[1], p[0]));
            dec = std::atan2(p[2], std::hypot(p[0], p[1]));
        }
        colour = static_cast<float>(Le16(r + 32) / 1000.0);
    }
    else if (type == 1)
    {
        mag = Le16(r + 26) / 1000.0;
        if (!(mag <= magLimit))
            return false;
        // Here the angles themselves are stored in milliarcseconds, and the motion is added to
        // them directly.
        ra = Wrap(Le32(r + 8) * MasRad + t * Le32(r + 16) / 1000.0 * MasRad);
        dec = Le32(r + 12) * MasRad + t * Le32(r + 20) / 1000.0 * MasRad;
        colour = static_cast<float>(Le16(r + 24) / 1000.0);
    }
    else
    {
        // The short record packs the magnitude into one byte in steps of 0.02 from 16.0, so 100
        // means 18.0. This type carries no proper motion, and `years` has no effect on it.
        mag = (20.0 * r[15] + 16000.0) / 1000.0;
        if (!(mag <= magLimit))
            return false;
        // Both angles are 24-bit numbers in steps of 100 mas. A full circle is 12,960,000 steps,
        // which fits into 24 bits.
        const uint32_t raValue = uint32_t(r[8]) | uint32_t(r[9]) << 8 | uint32_t(r[10]) << 16;
        const uint32_t decValue = uint32_t(r[11]) | uint32_t(r[12]) << 8 | uint32_t(r[13]) << 16;
        ra = Wrap(double(raValue) * 100.0 * MasRad);
        // Declination is stored shifted by 90 degrees, or 3,240,000 steps, to stay non-negative: 0
        // is the south pole and 3,240,000 the equator.
        const float decUnits = static_cast<float>(int32_t(decValue) - 3240000) * 100.0f;
        dec = double(decUnits) * MasRad;
        // One byte in steps of 0.025 from -1.0; 60 stands for a colour of 0.5.
        colour = static_cast<float>(0.025 * r[14] - 1.0);
    }
    star.RaRad = ra;
    star.DecRad = dec;
    star.Mag = static_cast<float>(mag);
    star.Colour = colour;
    return true;
}

TSkyStellariumSource::TSkyStellariumSource(const std::string& path) : Clock(UtcNow)
{
    Folder_ = FindStellariumFolder(path);
    if (Folder_.empty())
        return;
    // The deepest level among the accepted files sizes the one grid they share, so the grid has to
    // be built after the loop.
    int32_t maxLevel = 0;
    int64_t total = 0;
    for (const std::string& name : SortedEntries(Folder_, false, "stars_*.cat"))
    {
        if (!IsStellariumCatalogName(name))
            continue;
        TStelFile file;
        // A file that fails its checks is passed over and the others still serve, so one damaged
        // file does not disable the catalogue.
        if (!OpenStelFile(Folder_ + name, file))
            continue;
        maxLevel = std::max(maxLevel, file.Level);
        for (uint32_t c : file.ZoneCounts)
            total += c;
        Files_.push_back(std::move(file));
    }
    if (Files_.empty())
        return;
    Grid_ = std::make_unique<TGeodesicGrid>(maxLevel);
    Description_ = platform::Format("Stellarium, %.2f M stars  %s", {static_cast<float>(total) / 1000000.0f, Folder_});
}

int32_t TSkyStellariumSource::QueryStars(TOrvoDbStars& stars, double ra, double dec, double radius, double magLimit)
{
    stars.clear();
    Complete_ = true;
    if (!IsReady() || !std::isfinite(ra) || !std::isfinite(dec) || !std::isfinite(radius))
        return 0;
    // Days since the start of 2016 in Julian years, the time span for the proper motions. It comes
    // from the replaceable Clock, so the positions depend on when the query runs.
    const double t = (Clock() - Jan2016) / 365.25;
    const double r = std::clamp(radius, 0.0, Pi);
    const TVec target = {std::cos(dec) * std::cos(ra), std::cos(dec) * std::sin(ra), std::sin(dec)};
    stars.reserve(256);
    std::vector<uint8_t> block;
    TOrvoDbStar star;
    for (const TStelFile& file : Files_)
    {
        // Such a file has nothing bright enough, so it is not even opened.
        if (file.MagMin > magLimit)
            continue;
        // Counts attempts, including those where opening fails.
        ++FilesOpened_;
        TReadFile in(file.FileName);
        if (!in.IsOpen())
        {
            Complete_ = false;
            continue;
        }
        const size_t entries = file.ZoneCounts.size();
        for (size_t e = 0; e < entries; ++e)
        {
            const uint32_t count = file.ZoneCounts[e];
            if (count == 0)
                continue;
            // The last entry has no circle in the grid and therefore cannot be ruled out; its
            // stars are read for each query that uses this file.
            if (e + 1 < entries)
            {
                const TGeodesicGrid::TZone& z = Grid_->Zone(file.Level, int32_t(e));
                // Two circles can only overlap when their centres are no farther apart than the
                // sum of the radii. With a 1 degree search and a 3 degree zone, a centre 4.5
                // degrees away is skipped.
                if (std::acos(Dot(target, {z.X, z.Y, z.Z})) > r + z.Radius)
                    continue;
            }
            block.resize(size_t(count) * size_t(file.RecordSize));
            if (!in.ReadAt(file.ZoneOffsets[e], block.data(), block.size()))
            {
                // A zone that cannot be read costs its own stars only: the search goes on with the
                // next zone and reports itself as incomplete.
                Complete_ = false;
                continue;
            }
            for (size_t at = 0; at < block.size(); at += size_t(file.RecordSize))
                if (DecodeStelRecord(block.data() + at, file.Type, t, magLimit, star))
                    stars.push_back(star);
        }
    }
    // Zones only roughly cover the cone, so stars beyond the radius are still in the list. The
    // negated comparison also removes a star whose distance came out as NaN.
    const auto outside = [&](const TOrvoDbStar& s) { return !(Distance(ra, dec, s.RaRad, s.DecRad) <= r); };
    stars.erase(std::remove_if(stars.begin(), stars.end(), outside), stars.end());
    return int32_t(stars.size());
}

// ---------------------------------------------------------------------------------------------
// ORVOSTARS1 files.

TSkyOrvoSource::TSkyOrvoSource(const std::string& fileName) : FileName_(fileName)
{
    TReadFile in(fileName);
    if (!in.IsOpen())
        return;
    const int64_t size = in.Size();
    std::vector<uint8_t> header(OrvoStarsHeaderSize);
    if (size < OrvoStarsHeaderSize || !in.ReadAt(0, header.data(), header.size()) ||
        std::memcmp(header.data(), OrvoStarsMagic, 10) != 0)
        return;
    Total_ = Le32(header.data() + 16);
    int64_t offset = OrvoStarsHeaderSize;
    int64_t sum = 0;
    // Tile numbers start at 1 and these arrays at 0. The file stores only counts; the start of
    // each tile follows by adding up the records before it.
    for (int32_t t = 0; t < capture::StarDbTiles; ++t)
    {
        Counts_[size_t(t)] = Le32(header.data() + 20 + 4 * t);
        Offsets_[size_t(t)] = offset;
        // A negative count would move the next tile backwards over the file: a damaged index.
        if (Counts_[size_t(t)] < 0)
            return;
        offset += int64_t(Counts_[size_t(t)]) * OrvoStarsRecordSize;
        sum += Counts_[size_t(t)];
    }
    // The file must hold all the records its index promises and the counts must add up to the
    // total in the header. Extra bytes at the end do not matter.
    Ready_ = size >= offset && sum == Total_;
    if (Ready_)
        Description_ = platform::Format("%s  %d stars", {platform::ExtractFileName(fileName), Total_});
}

int32_t TSkyOrvoSource::QueryStars(TOrvoDbStars& stars, double ra, double dec, double radius, double magLimit)
{
    stars.clear();
    Complete_ = false;
    if (!Ready_)
        return 0;
    TReadFile in(FileName_);
    if (!in.IsOpen())
        return 0;
    // From here the file is open, so a search for a position or radius that is not finite counts
    // as complete with no stars.
    Complete_ = true;
    if (!std::isfinite(ra) || !std::isfinite(dec) || !std::isfinite(radius))
        return 0;
    ra = Wrap(ra);
    const double r = std::clamp(radius, 0.0, HalfPi);
    double w = Pi;
    // w is half the right ascension range the cone can span. Near a pole it stays at Pi, meaning
    // all directions. Otherwise the cosine at the cone's poleward edge makes it slightly generous:
    // at declination 60 with radius 1 degree it is about 2.06 degrees where 2.00 would do. Stars
    // are tested exactly later.
    if (std::fabs(dec) + r < HalfPi - 1e-9)
    {
        const float q = static_cast<float>(std::sin(r)) / static_cast<float>(std::cos(std::fabs(dec) + r));
        w = std::asin(std::min(1.0f, q));
    }
    stars.reserve(256);
    std::vector<uint8_t> block;
    for (int32_t ring = 1; ring <= capture::StarDbRings; ++ring)
    {
        double lower = 0, upper = 0;
        capture::RingDecBounds(ring, lower, upper);
        // A declination ring entirely above or below the cone cannot contribute.
        if (upper < dec - r || lower > dec + r)
            continue;
        const int32_t n = capture::StarDbTilesPerRing[size_t(ring - 1)];
        const double s = TwoPi / n;
        const int32_t first = capture::FirstTileOfRing(ring);
        for (int32_t k = 0; k < n; ++k)
        {
            // A tile counts when its start lies in the window or the window's start lies in the
            // tile, both measured forward around the circle. For a window from 358 to 2 degrees
            // and 10 degree tiles, the tile at 0 passes the first test, the tile at 350 the
            // second, and the tile at 10 neither.
            const bool inWindow = w >= Pi - 1e-9 || Wrap(k * s - (ra - w)) <= 2.0 * w || Wrap((ra - w) - k * s) <= s;
            const int32_t count = Counts_[size_t(first + k - 1)];
            if (!inWindow || count == 0)
                continue;
            block.resize(size_t(count) * OrvoStarsRecordSize);
            if (!in.ReadAt(Offsets_[size_t(first + k - 1)], block.data(), block.size()))
            {
                Complete_ = false;
                continue;
            }
            for (size_t at = 0; at < block.size(); at += OrvoStarsRecordSize)
            {
                const uint8_t* rec = block.data() + at;
                const int16_t mag = Le16(rec + 8);
                // The cheap magnitude test comes before the trigonometry of the distance.
                if (!(mag / 1000.0 <= magLimit))
                    continue;
                const double sRa = Le32(rec) * MasRad, sDec = Le32(rec + 4) * MasRad;
                if (!(Distance(ra, dec, sRa, sDec) <= r))
                    continue;
                const int16_t colour = Le16(rec + 10);
                // The stored marker for an unknown colour becomes NaN again, the reverse of what
                // StarToRecord does.
                stars.push_back({sRa, sDec, static_cast<float>(mag / 1000.0),
                                 colour == OrvoStarsNoColour ? std::numeric_limits<float>::quiet_NaN()
                                                             : static_cast<float>(colour / 1000.0)});
            }
        }
    }
    stars.shrink_to_fit();
    return int32_t(stars.size());
}

TOrvoRec StarToRecord(const TOrvoDbStar& star)
{
    // Thousandths fit a 16-bit field only up to about 32.7, so values are limited to 32 either way
    // instead of wrapping round: 12.345 is stored as 12345, and 40 as 32000.
    const auto clampRound = [](float v)
    {
        const float rounded = std::nearbyint(v * 1000.0f);
        return int16_t(std::clamp(rounded, -32000.0f, 32000.0f));
    };
    TOrvoRec rec;
    // A full circle is 1,296,000,000 mas, which fits a signed 32-bit number.
    rec.RaMas = int32_t(platform::Round(star.RaRad / MasRad));
    rec.DecMas = int32_t(platform::Round(star.DecRad / MasRad));
    rec.Mag = clampRound(star.Mag);
    rec.Colour = std::isnan(star.Colour) ? OrvoStarsNoColour : clampRound(star.Colour);
    return rec;
}

// ---------------------------------------------------------------------------------------------
// Text star lists.

char DetectSeparator(std::string_view line)
{
    // The order of this list decides, not the position in the line: "a;b,c" gives the comma.
    // Blanks are the fallback when none of the four occurs.
    for (char c : {'\t', ',', ';', '|'})
        if (line.find(c) != std::string_view::npos)
            return c;
    return SeparatorBlanks;
}

// With a real separator empty fields are kept, so column numbers stay right: "1,,3" has three
// fields, and a line ending in the separator has an empty last one. With blanks, runs of spaces
// and tabs count as one gap and no field is empty.
std::vector<std::string> SplitFields(std::string_view line, char separator)
{
    std::vector<std::string> fields;
    if (separator != SeparatorBlanks)
    {
        size_t start = 0;
        while (true)
        {
            const size_t at = line.find(separator, start);
            fields.push_back(platform::Trim(line.substr(start, at == std::string_view::npos ? at : at - start)));
            if (at == std::string_view::npos)
                break;
            start = at + 1;
        }
        return fields;
    }
    size_t i = 0;
    while (i < line.size())
    {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            fields.emplace_back(line.substr(start, i - start));
    }
    return fields;
}

bool ParseNumberText(std::string_view text, double& value)
{
    // Lets a decimal comma through: "12,5" is read as 12.5.
    const std::string t = platform::ReplaceAll(platform::Trim(text), ",", ".");
    return platform::TryStrToFloat(t, value);
}

bool ParseSexagesimal(std::string_view text, double& value)
{
    std::string t = platform::Trim(text);
    double sign = 1.0;
    // The sign is removed before the parts are read and applied to their sum. Otherwise "-00 30
    // 00" would lose it, since minus zero degrees plus 30 minutes is positive; this way it gives
    // -0.5.
    if (!t.empty() && t[0] == '-')
    {
        sign = -1.0;
        t.erase(0, 1);
    }
    else if (!t.empty() && t[0] == '+')
        t.erase(0, 1);
    // The degree sign takes two bytes in UTF-8, so it cannot be handled in the character loop
    // below.
    t = platform::ReplaceAll(t, "\xC2\xB0", " "); // the degree sign in UTF-8
    for (char& c : t)
        if (c == ':' || c == 'h' || c == 'm' || c == 's' || c == 'd' || c == '\'' || c == '"')
            c = ' ';
    const std::vector<std::string> parts = SplitFields(t, SeparatorBlanks);
    if (parts.empty())
        return false;
    double p[3] = {0, 0, 0};
    // Minutes and seconds may be missing and count as 0, while parts after the third are ignored.
    // "12h30m" gives 12.5.
    for (size_t i = 0; i < parts.size() && i < 3; ++i)
        if (!ParseNumberText(parts[i], p[i]))
            return false;
    value = sign * (p[0] + p[1] / 60.0 + p[2] / 3600.0);
    return true;
}

bool ParseStarRow(const std::vector<std::string>& fields, const TSkyImportSpec& spec, TOrvoDbStar& star)
{
    const auto n = int32_t(std::min<size_t>(fields.size(), std::numeric_limits<int32_t>::max()));
    // Columns count from 1, and 0 means not assigned. A row too short for one of the three needed
    // columns is refused before any field is accessed.
    if (spec.RaCol < 1 || spec.DecCol < 1 || spec.MagCol < 1 || spec.RaCol > n || spec.DecCol > n || spec.MagCol > n)
        return false;
    const std::string& raText = fields[size_t(spec.RaCol - 1)];
    const std::string& decText = fields[size_t(spec.DecCol - 1)];
    double ra = 0, dec = 0, mag = 0;
    switch (spec.RaUnit)
    {
    case TSkyRaUnit::ruDegrees:
        if (!ParseNumberText(raText, ra))
            return false;
        break;
    case TSkyRaUnit::ruHours:
        if (!ParseNumberText(raText, ra))
            return false;
        // One hour is 15 degrees, so 12.5 h becomes 187.5; everything after the switch works in
        // degrees.
        ra *= 15.0;
        break;
    case TSkyRaUnit::ruSexagesimal:
        if (!ParseSexagesimal(raText, ra))
            return false;
        ra *= 15.0;
        break;
    }
    if (!(spec.DecUnit == TSkyDecUnit::duSexagesimal ? ParseSexagesimal(decText, dec) : ParseNumberText(decText, dec)))
        return false;
    if (!ParseNumberText(fields[size_t(spec.MagCol - 1)], mag))
        return false;
    // Written as a negated range check so that NaN fails too. star is first written after this
    // point, so a refused row leaves it as it was.
    if (!(ra >= 0 && ra <= 360 && std::fabs(dec) <= 90 && mag >= -30 && mag <= 32))
        return false;
    // Folds 360 onto 0, so that the stored angle is below a full circle.
    star.RaRad = (ra - 360.0 * std::floor(ra / 360.0)) * DegToRad;
    star.DecRad = dec * DegToRad;
    star.Mag = static_cast<float>(mag);
    star.Colour = std::numeric_limits<float>::quiet_NaN();
    double colour = 0;
    // Colour is optional: a missing, unreadable or implausible value leaves it NaN and the row is
    // still good.
    if (spec.ColourCol >= 1 && spec.ColourCol <= n && ParseNumberText(fields[size_t(spec.ColourCol - 1)], colour) &&
        std::fabs(colour) < 10.0)
        star.Colour = static_cast<float>(colour);
    return true;
}

namespace
{

// Changes only the ASCII letters, regardless of locale, so bytes of UTF-8 text pass unaltered.
std::string AsciiLower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

bool NameIn(const std::string& name, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (name == n)
            return true;
    return false;
}

} // namespace

// Fills the columns, the units and, if left open, the separator of spec from a heading line and
// one data line. It fails only when no heading names the right ascension or the declination; spec
// has already been changed by then.
bool DetectColumns(std::string_view header, std::string_view sample, TSkyImportSpec& spec)
{
    if (spec.Separator == SeparatorDetect)
        spec.Separator = DetectSeparator(header);
    const std::vector<std::string> heads = SplitFields(header, spec.Separator);
    const std::vector<std::string> values = SplitFields(sample, spec.Separator);
    spec.RaCol = spec.DecCol = spec.MagCol = spec.ColourCol = 0;
    const int32_t count = int32_t(std::min<size_t>(heads.size(), 1000000));
    for (int32_t i = 0; i < count; ++i)
    {
        // Quotes and underscores are dropped and case is ignored, so "RA_ICRS" is compared as
        // "raicrs".
        std::string name;
        for (char c : AsciiLower(heads[size_t(i)]))
            if (c != '"' && c != '_')
                name += c;
        const int32_t column = i + 1;
        // Each role goes to the first column that fits, and one column fills one role at most.
        if (spec.RaCol == 0 &&
            (NameIn(name, {"ra", "raj2000", "radeg", "raicrs", "ra(deg)", "alpha"}) || name.compare(0, 4, "raj2") == 0))
            spec.RaCol = column;
        else if (spec.DecCol == 0 &&
                 (NameIn(name, {"dec", "de", "dej2000", "decj2000", "dedeg", "deicrs", "dec(deg)", "delta"}) ||
                  name.compare(0, 4, "dej2") == 0))
            spec.DecCol = column;
        else if (spec.MagCol == 0 &&
                 NameIn(name, {"vmag", "v", "mag", "gmag", "photgmeanmag", "vtmag", "btmag", "hpmag", "rmag"}))
            spec.MagCol = column;
        else if (spec.ColourCol == 0 && NameIn(name, {"b-v", "bv", "b-vmag", "color", "colour"}))
            spec.ColourCol = column;
    }
    if (spec.RaCol < 1 || spec.DecCol < 1)
        return false;
    const int32_t n = int32_t(std::min<size_t>(values.size(), 1000000));
    // Without a known heading, the first other column whose sample lies between -2 and 25 is
    // taken. If there is none, MagCol stays 0 and ParseStarRow will refuse every row, although
    // this function still succeeds.
    if (spec.MagCol == 0)
        for (int32_t i = 0; i < n; ++i)
        {
            double v = 0;
            if (i + 1 != spec.RaCol && i + 1 != spec.DecCol && ParseNumberText(values[size_t(i)], v) && v > -2 &&
                v < 25)
            {
                spec.MagCol = i + 1;
                break;
            }
        }
    // Units are judged from the sample value. If the sample line is too short to have both
    // columns, the units stay as the caller set them.
    if (n >= spec.RaCol && n >= spec.DecCol)
    {
        double v = 0;
        if (!ParseNumberText(values[size_t(spec.RaCol - 1)], v))
            spec.RaUnit = TSkyRaUnit::ruSexagesimal;
        else if (AsciiLower(heads[size_t(spec.RaCol - 1)]).find('h') != std::string::npos)
            spec.RaUnit = TSkyRaUnit::ruHours;
        else
            spec.RaUnit = TSkyRaUnit::ruDegrees;
        spec.DecUnit =
            ParseNumberText(values[size_t(spec.DecCol - 1)], v) ? TSkyDecUnit::duDegrees : TSkyDecUnit::duSexagesimal;
    }
    return true;
}

// Tests only whether both position fields can be read as a number or in sexagesimal form. Units,
// value ranges and the magnitude are not looked at, so a row that passes may still be refused by
// ParseStarRow.
bool PositionFieldsReadable(std::string_view line, const TSkyImportSpec& spec)
{
    const char separator = spec.Separator == SeparatorDetect ? DetectSeparator(line) : spec.Separator;
    const std::vector<std::string> fields = SplitFields(line, separator);
    const auto readable = [&](int32_t column)
    {
        double v = 0;
        return column >= 1 && size_t(column) <= fields.size() &&
               (ParseNumberText(fields[size_t(column - 1)], v) || ParseSexagesimal(fields[size_t(column - 1)], v));
    };
    return readable(spec.RaCol) && readable(spec.DecCol);
}

// Reads the whole list into memory sorted by sky tile, because the header with all tile counts has
// to be written before the first record. skipped counts rows that could not be parsed; comments,
// blank lines and stars fainter than the limit are not included. A failure gives false with the
// reason in error, and imported may then be above 0.
bool ImportTextCatalog(const std::string& textFile, const std::string& outFile, const TSkyImportSpec& spec,
                       int32_t& imported, int32_t& skipped, std::string& error)
{
    imported = skipped = 0;
    error.clear();
    if (!platform::FileExists(textFile))
    {
        error = "file not found: " + textFile;
        return false;
    }
    try
    {
        std::ifstream in(textFile, std::ios::binary);
        if (!in)
        {
            error = "cannot open " + textFile;
            return false;
        }
        std::vector<std::vector<TOrvoRec>> tiles(capture::StarDbTiles);
        char separator = spec.Separator;
        bool separatorKnown = separator != SeparatorDetect;
        std::string line;
        int64_t number = 0;
        TOrvoDbStar star;
        while (std::getline(in, line))
        {
            ++number;
            // Line ends of any system: a CR before the LF is part of the line end, not the text.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // A byte-order mark is the encoding's, not the first field's.
            if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
                line.erase(0, 3);
            // Counts physical lines, so blank and comment lines use up the allowance too.
            if (number <= spec.SkipLines)
                continue;
            if (!line.empty() && (line[0] == '!' || line[0] == '#' || line[0] == ';'))
                continue;
            if (platform::Trim(line).empty())
                continue;
            if (!separatorKnown)
            {
                // Decided once, on the first data line, and kept for the rest. Detecting it anew
                // for each line could split rows of one file differently.
                separator = DetectSeparator(line);
                separatorKnown = true;
            }
            if (!ParseStarRow(SplitFields(line, separator), spec, star))
            {
                ++skipped;
                continue;
            }
            if (star.Mag > spec.MagLimit)
                continue;
            auto& list = tiles[size_t(capture::TileOfPosition(star.RaRad, star.DecRad) - 1)];
            if (list.capacity() == 0)
                list.reserve(16);
            list.push_back(StarToRecord(star));
            // The total is stored as a signed 32-bit number, so the import stops before the
            // counter could overflow.
            if (imported == std::numeric_limits<int32_t>::max())
            {
                error = "too many stars for one file: " + textFile;
                return false;
            }
            ++imported;
        }
        // getline ends the loop both at the end of the file and on a read error. Without this test
        // a list cut short by an error would pass as complete.
        if (in.bad())
        {
            error = "cannot read " + textFile;
            return false;
        }
        // Checked before the output is opened, so a wrong column choice creates neither folder nor
        // file.
        if (imported == 0)
        {
            error = "no star was read (columns, units or separator?)";
            return false;
        }
        const std::string dir = platform::ExtractFileDir(outFile);
        if (!dir.empty() && !platform::ForceDirectories(dir))
        {
            error = "cannot create the folder " + dir;
            return false;
        }
        platform::TDurableFile out(outFile);
        if (!out.IsOpen())
        {
            error = out.Error();
            return false;
        }
        // Ten bytes of magic and six of padding put the total at byte 16 and the tile counts at
        // byte 20, where the constructor of TSkyOrvoSource reads them.
        std::string buffer(OrvoStarsMagic, 10);
        buffer.append(6, '\0');
        PutLe32(buffer, imported);
        for (const auto& list : tiles)
            PutLe32(buffer, int32_t(list.size()));
        constexpr size_t Flush = 1 << 20;
        // Records must follow in the same tile order as the counts, since the reader derives each
        // tile's position from them alone. A record takes 12 bytes.
        for (const auto& list : tiles)
            for (const TOrvoRec& rec : list)
            {
                PutLe32(buffer, rec.RaMas);
                PutLe32(buffer, rec.DecMas);
                PutLe16(buffer, rec.Mag);
                PutLe16(buffer, rec.Colour);
                // Writing in pieces of about 1 MiB avoids a second full copy of the catalogue in
                // memory.
                if (buffer.size() >= Flush)
                {
                    if (!out.Write(buffer))
                    {
                        error = out.Error();
                        return false;
                    }
                    buffer.clear();
                }
            }
        // Writes what is left in the buffer, then commits; every earlier return leaves without a
        // commit.
        if (!out.Write(buffer) || !out.Commit())
        {
            error = out.Error();
            return false;
        }
        return true;
    }
    catch (const std::exception& e)
    {
        // Any standard exception, running out of memory included, becomes an error text, so
        // callers need to look only at the result.
        error = e.what();
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Factory and search.

std::unique_ptr<TSkyStarSource> CreateStarSource(int32_t kind, const std::string& path)
{
    std::unique_ptr<TSkyStarSource> source;
    switch (kind)
    {
    case StarSourceStellarium:
        source = std::make_unique<TSkyStellariumSource>(path);
        break;
    case StarSourceOrvo:
        source = std::make_unique<TSkyOrvoSource>(path);
        break;
    case StarSourceCdc:
        source = std::make_unique<TSkyCdcSource>(path);
        break;
    // Any other number means ASTAP, so an unknown kind is not an error.
    default:
        source = std::make_unique<TSkyAstapSource>(path);
        break;
    }
    // Callers get either a usable source or null, and have to test only the pointer.
    if (!source->IsReady())
        source.reset();
    return source;
}

std::string DescribeStarSource(int32_t kind, const std::string& path)
{
    // Opens the catalogue just for its text and closes it again, which for Stellarium means
    // reading all the zone tables.
    const auto source = CreateStarSource(kind, path);
    return source ? source->Description() : std::string();
}

// Lists the root and its subfolders level by level, so folders near the root come first and win
// when a caller takes the first match. A depth of 0 gives the root alone, and a missing root an
// empty list.
std::vector<std::string> ExpandFolders(const std::string& root, int32_t depth)
{
    std::vector<std::string> list;
    if (root.empty() || !platform::DirectoryExists(root))
        return list;
    list.push_back(platform::IncludeTrailingPathDelimiter(root));
    size_t levelStart = 0;
    for (int32_t pass = 0; pass < depth; ++pass)
    {
        const size_t levelEnd = list.size();
        // Only folders added by the previous pass are expanded: a root with a and b expands entry
        // 0 first, then entries 1 and 2. list[i] is read afresh each time because push_back may
        // move the strings.
        for (size_t i = levelStart; i < levelEnd && list.size() <= FolderListLimit; ++i)
            for (const std::string& name : SortedEntries(list[i], true))
            {
                if (list.size() > FolderListLimit)
                    break;
                list.push_back(list[i] + name + platform::PathDelim);
            }
        levelStart = levelEnd;
    }
    return list;
}

bool IsStellariumFolder(const std::string& folder)
{
    if (folder.empty())
        return false;
    for (const std::string& name : SortedEntries(folder, false, "stars_*.cat"))
        if (IsStellariumCatalogName(name))
            return true;
    return false;
}

std::vector<std::string> DefaultStellariumFolders()
{
    std::string dataHome;
    // A non-empty XDG_DATA_HOME wins, else the usual place below HOME is used. With neither set
    // only the system folder remains. The user's own folder comes before it, so it is preferred
    // when both hold catalogues.
    if (const auto xdg = platform::GetEnv("XDG_DATA_HOME"); xdg && !xdg->empty())
        dataHome = *xdg;
    else if (const auto home = platform::GetEnv("HOME"); home && !home->empty())
        dataHome = platform::IncludeTrailingPathDelimiter(*home) + ".local/share";
    std::vector<std::string> folders;
    if (!dataHome.empty())
        folders.push_back(platform::IncludeTrailingPathDelimiter(dataHome) + "stellarium/stars/hip_gaia3");
    folders.push_back("/usr/share/stellarium/stars/hip_gaia3");
    return folders;
}

std::string FindStellariumFolder(const std::string& configured)
{
    std::vector<std::string> candidates;
    if (!configured.empty())
    {
        const std::string f = platform::IncludeTrailingPathDelimiter(configured);
        // The configured path may be the catalogue folder itself or one of several parents of it.
        // If it holds nothing usable the answer is empty; the default folders are tried only when
        // no path is configured.
        candidates = {configured, f + "hip_gaia3", f + "stars/hip_gaia3", f + "Contents/Resources/stars/hip_gaia3"};
    }
    else
        candidates = DefaultStellariumFolders();
    for (const std::string& c : candidates)
        if (IsStellariumFolder(c))
            return platform::IncludeTrailingPathDelimiter(c);
    return {};
}

std::string FindAstapDbFolder(const std::string& root)
{
    for (const std::string& folder : ExpandFolders(root))
        if (!capture::FindStarDbPrefix(folder).empty())
            return folder;
    return {};
}

std::string SkySimCatalogFolder()
{
    return framework::ConfigDir() + "OrvoSkySim-catalogs/";
}

namespace
{

// The newest "*.orvostars" file of the folders; the first in folder and name order on a tie.
std::string NewestOrvoStars(const std::vector<std::string>& folders)
{
    std::string best;
    int64_t bestSec = 0;
    int32_t bestNs = 0;
    for (const std::string& folder : folders)
        for (const std::string& name : SortedEntries(folder, false, "*.orvostars"))
        {
            const platform::TFileInfo info = platform::QueryFileInfo(folder + name);
            // Only a strictly newer file replaces the best one, with nanoseconds deciding within
            // the same second. The first file is taken whatever its time.
            if (best.empty() || info.mtimeSeconds > bestSec ||
                (info.mtimeSeconds == bestSec && info.mtimeNanoseconds > bestNs))
            {
                best = folder + name;
                bestSec = info.mtimeSeconds;
                bestNs = info.mtimeNanoseconds;
            }
        }
    return best;
}

} // namespace

// Looks below the chosen root first. The first three kinds then fall back to their usual places,
// while ASTAP has no fallback here. ORVOSTARS1 yields a file name and the others a folder, which
// is what CreateStarSource expects for each kind.
std::string FindCatalogPath(int32_t kind, const std::string& root)
{
    const std::vector<std::string> folders = ExpandFolders(root);
    switch (kind)
    {
    case StarSourceStellarium:
        for (const std::string& f : folders)
            if (IsStellariumFolder(f))
                return f;
        return FindStellariumFolder({});
    case StarSourceOrvo:
        if (std::string found = NewestOrvoStars(folders); !found.empty())
            return found;
        return NewestOrvoStars({SkySimCatalogFolder()});
    case StarSourceCdc:
        for (const std::string& f : folders)
            if (capture::CdcCatalogAvailable(f))
                return f;
        return capture::FindSkychartCatalogDir();
    default:
        return FindAstapDbFolder(root);
    }
}

} // namespace skysim
