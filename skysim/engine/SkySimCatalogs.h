#pragma once
// The star catalogues of the simulated camera behind one interface, TSkyStarSource: the plate
// solver's star database and the Cartes du Ciel catalogues (both read by the sky core), the
// Stellarium star files (read here, with the geodesic grid that numbers their zones) and the
// simulator's own ORVOSTARS1 files (written from text star lists and read here).
//
// ORVOSTARS1 layout (little-endian, no padding): "ORVOSTARS1", six zero bytes, int32 total,
// 1476 int32 tile counts, then 12-byte records (int32 RA and Dec in milliarcseconds, int16
// magnitude x 1000, int16 colour x 1000 or -32768 for none) tile by tile, each tile in the order
// of the source rows. The tiles are those of the solver's star database (TileOfPosition).
//
// A cone query is answered in three steps: choose the tiles or zones whose area can touch the
// cone, read each of them with one read, keep the records within the radius and the magnitude
// limit. A read that fails only clears Complete; no query raises.
//
// Thread contract: a source is used by one thread at a time (the rendering thread of the
// camera); it keeps no file open between queries, so its file can be replaced meanwhile. The
// free functions keep no state.

#include "capture/sky/core/OrvoStarDb.h"
#include "platform/classlib/DateTime.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace capture
{
class TOrvoCdcStars;
}

namespace skysim
{

using capture::TOrvoDbStar;
using capture::TOrvoDbStars;

// One milliarcsecond in radians, the unit of the star files' positions.
inline constexpr double MasRad = 4.8481368110953594e-9;

// Catalogue kinds of the settings; any other number means the solver's database.
inline constexpr int32_t StarSourceAstap = 0;
inline constexpr int32_t StarSourceStellarium = 1;
inline constexpr int32_t StarSourceOrvo = 2;
inline constexpr int32_t StarSourceCdc = 3;

class TSkyStarSource
{
public:
    virtual ~TSkyStarSource() = default;
    virtual bool IsReady() const = 0;
    // The stars within `radius` of (ra, dec) and not fainter than `magLimit`, in no particular
    // order; angles in radians. Returns their number.
    virtual int32_t QueryStars(TOrvoDbStars& stars, double ra, double dec, double radius, double magLimit) = 0;

    // False when the last query could not read everything it needed.
    bool Complete() const { return Complete_; }
    // One line for the window; set by a source that opened.
    const std::string& Description() const { return Description_; }

protected:
    bool Complete_ = false;
    std::string Description_;
};

// The solver's star database in the folder a path names (a file gives its folder; an empty path
// the standard install folders).
class TSkyAstapSource : public TSkyStarSource
{
public:
    explicit TSkyAstapSource(const std::string& path);
    bool IsReady() const override;
    int32_t QueryStars(TOrvoDbStars& stars, double ra, double dec, double radius, double magLimit) override;

private:
    std::unique_ptr<capture::TOrvoStarDb> Db_;
};

class TSkyCdcSource : public TSkyStarSource
{
public:
    explicit TSkyCdcSource(const std::string& path);
    ~TSkyCdcSource() override;
    bool IsReady() const override;
    int32_t QueryStars(TOrvoDbStars& stars, double ra, double dec, double radius, double magLimit) override;

private:
    std::unique_ptr<capture::TOrvoCdcStars> Cat_;
};

// Stellarium's zone numbering: the 20 faces of an icosahedron, each split into four at every
// level (child 4i: p, pq, sp; 4i + 1: pq, q, qs; 4i + 2: sp, qs, s; 4i + 3: qs, sp, pq, with
// the normalised edge midpoints). Each zone keeps its centre and the angle to its farthest
// corner.
class TGeodesicGrid
{
public:
    struct TZone
    {
        double X = 0, Y = 0, Z = 0; // unit centre
        double Radius = 0;          // radians
    };
    explicit TGeodesicGrid(int32_t maxLevel);
    int32_t MaxLevel() const { return int32_t(Levels_.size()) - 1; }
    // Zone `i` of `level` (0 .. 20 x 4^level - 1).
    const TZone& Zone(int32_t level, int32_t i) const { return Levels_[size_t(level)][size_t(i)]; }

private:
    std::vector<std::vector<TZone>> Levels_;
};

// One accepted Stellarium catalogue file.
struct TStelFile
{
    std::string FileName;
    int32_t Type = 0;
    int32_t Level = 0;
    int32_t RecordSize = 0;
    double MagMin = 0.0;
    int64_t DataStart = 0;
    std::vector<int64_t> ZoneOffsets; // 20 x 4^Level + 1 entries
    std::vector<uint32_t> ZoneCounts;
};

inline constexpr int32_t StelHeaderSize = 28;
// Reads and checks the header and zone table of one catalogue file; false (file refused) for a
// short file, a wrong magic, type, level or epoch, or a size that does not reach its last zone.
bool OpenStelFile(const std::string& fileName, TStelFile& file);
// Decodes one record of a file of `type` at `years` since J2016.0; false when its magnitude is
// above `magLimit` (the star then not filled).
bool DecodeStelRecord(const uint8_t* record, int32_t type, double years, double magLimit, TOrvoDbStar& star);

class TSkyStellariumSource : public TSkyStarSource
{
public:
    explicit TSkyStellariumSource(const std::string& path);
    bool IsReady() const override { return !Files_.empty(); }
    int32_t QueryStars(TOrvoDbStars& stars, double ra, double dec, double radius, double magLimit) override;

    const std::vector<TStelFile>& Files() const { return Files_; }
    const std::string& Folder() const { return Folder_; }
    // The date of the proper motions (UTC); the current time unless a test sets it.
    std::function<platform::TDateTime()> Clock;
    // Catalogue files opened by queries, for the tests of the magnitude rule.
    int64_t FilesOpened() const { return FilesOpened_; }

private:
    std::string Folder_;
    std::vector<TStelFile> Files_;
    std::unique_ptr<TGeodesicGrid> Grid_;
    int64_t FilesOpened_ = 0;
};

// The simulator's own star file: only the tile index is kept (about 17.7 kB).
class TSkyOrvoSource : public TSkyStarSource
{
public:
    explicit TSkyOrvoSource(const std::string& fileName);
    bool IsReady() const override { return Ready_; }
    int32_t QueryStars(TOrvoDbStars& stars, double ra, double dec, double radius, double magLimit) override;

    const std::string& FileName() const { return FileName_; }
    int32_t Total() const { return Total_; }
    int32_t TileCount(int32_t tile) const { return Counts_[size_t(tile - 1)]; }
    int64_t TileOffset(int32_t tile) const { return Offsets_[size_t(tile - 1)]; }

private:
    std::string FileName_;
    int32_t Total_ = 0;
    std::array<int32_t, capture::StarDbTiles> Counts_{};
    std::array<int64_t, capture::StarDbTiles> Offsets_{};
    bool Ready_ = false;
};

inline constexpr char OrvoStarsMagic[] = "ORVOSTARS1";
inline constexpr int32_t OrvoStarsHeaderSize = 5924;
inline constexpr int32_t OrvoStarsRecordSize = 12;
inline constexpr int16_t OrvoStarsNoColour = -32768;

struct TOrvoRec
{
    int32_t RaMas = 0;
    int32_t DecMas = 0;
    int16_t Mag = 0;    // x 1000
    int16_t Colour = 0; // x 1000, OrvoStarsNoColour for none
};
// The record of a parsed star: positions rounded half to even, magnitude and colour rounded in
// single precision and clamped to -32000 .. 32000.
TOrvoRec StarToRecord(const TOrvoDbStar& star);

enum class TSkyRaUnit
{
    ruDegrees,
    ruHours,
    ruSexagesimal
};
enum class TSkyDecUnit
{
    duDegrees,
    duSexagesimal
};

inline constexpr char SeparatorBlanks = 0;
inline constexpr char SeparatorDetect = 1;

struct TSkyImportSpec
{
    char Separator = SeparatorDetect; // 0 runs of blanks and tabs, 1 detect, else the character
    int32_t SkipLines = 0;
    int32_t RaCol = 0; // 1-based, 0 none
    int32_t DecCol = 0;
    int32_t MagCol = 0;
    int32_t ColourCol = 0;
    TSkyRaUnit RaUnit = TSkyRaUnit::ruDegrees;
    TSkyDecUnit DecUnit = TSkyDecUnit::duDegrees;
    double MagLimit = 99.0;
};

char DetectSeparator(std::string_view line);
std::vector<std::string> SplitFields(std::string_view line, char separator);
bool ParseNumberText(std::string_view text, double& value);
bool ParseSexagesimal(std::string_view text, double& value);
bool ParseStarRow(const std::vector<std::string>& fields, const TSkyImportSpec& spec, TOrvoDbStar& star);
// The columns of RA, Dec, magnitude and colour index from the names of a header line, and the
// units from a data line (`sample`); an automatic separator is replaced by the header's. True
// when RA and Dec were found. SkipLines and MagLimit stay.
bool DetectColumns(std::string_view header, std::string_view sample, TSkyImportSpec& spec);
// True when the RA and Dec fields of a data line (by the import settings' separator and columns) read as
// numbers or as sexagesimal values; a damaged row tells nothing of the units.
bool PositionFieldsReadable(std::string_view line, const TSkyImportSpec& spec);
bool ImportTextCatalog(const std::string& textFile, const std::string& outFile, const TSkyImportSpec& spec,
                       int32_t& imported, int32_t& skipped, std::string& error);

// The factory: kind 1 Stellarium, 2 own file, 3 Cartes du Ciel, any other the solver's
// database; nullptr when the source is not ready.
std::unique_ptr<TSkyStarSource> CreateStarSource(int32_t kind, const std::string& path);
// The Description of the source a kind and path give, empty when none opens.
std::string DescribeStarSource(int32_t kind, const std::string& path);

// The root (an existing folder) and its subfolders three levels down, each with a trailing
// delimiter, level by level and sorted by name; listing stops once more than 2000 are held.
std::vector<std::string> ExpandFolders(const std::string& root, int32_t depth = 3);
bool IsStellariumFolder(const std::string& folder);
// The default places of Stellarium's catalogues: $XDG_DATA_HOME/stellarium (else
// ~/.local/share/stellarium) and /usr/share/stellarium, each with "stars/hip_gaia3".
std::vector<std::string> DefaultStellariumFolders();
std::string FindStellariumFolder(const std::string& configured);
std::string FindAstapDbFolder(const std::string& root);
// The catalogue of a kind below a configured folder, with the kind's fallbacks.
std::string FindCatalogPath(int32_t kind, const std::string& root);
// The simulator's catalogue folder in the configuration folder ("OrvoSkySim-catalogs/").
std::string SkySimCatalogFolder();

} // namespace skysim
