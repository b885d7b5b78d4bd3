#pragma once
// Reader of the planetarium's binary catalogues: a 1251-byte header (.hdr) describing fixed-size
// records split over 1, 50, 184, 732 or 9537 data files by sky zone, the compact Tycho-2 files of
// its tycho2 folder, and its nebula catalogues. Two services: TOrvoCdcStars answers cone searches
// over one catalogue or a whole tree (xhip for the bright stars, then Gaia parts or Tycho-2 for the
// fainter ones) with proper motion applied to an epoch, and LoadCdcNebulae fills deep-sky records.
// Nothing here writes a catalogue.
//
// Thread contract: a TOrvoCdcStars is built once and then queried from one thread at a time (Ok
// describes its last query); the free functions keep no state.

#include "capture/sky/core/OrvoSkyDso.h"
#include "capture/sky/core/OrvoStarDb.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace capture
{

enum class TOrvoCdcKind
{
    ockUnknown,
    ockStar,
    ockVar,
    ockDouble,
    ockNebula,
    ockLine
};

inline constexpr int32_t CdcHeaderSize = 1251;
inline constexpr int32_t CdcFieldCount = 40;
inline constexpr int32_t CdcNamedFields = 35;
inline constexpr int32_t TychoRecordSize = 20;

struct TOrvoCdcHeader
{
    std::string FileName;
    std::string Dir;
    std::string BaseName;
    TOrvoCdcKind Kind = TOrvoCdcKind::ockUnknown;
    bool IsVersion1 = false;
    std::string ShortName;
    std::string LongName;
    int32_t RecLen = 0;
    int32_t FileCount = 0;
    double SpareValue = 0.0;
    double Epoch = 0.0;
    double MagMax = 0.0;
    int32_t SizeUnits = 0;
    bool FloatPm = false;
    std::array<int32_t, CdcFieldCount + 1> FieldPos{}; // 1-based, index 0 unused
    std::array<int32_t, CdcFieldCount + 1> FieldLen{};
    std::array<std::string, CdcNamedFields + 1> FieldName{};
};

struct TOrvoCdcLarge
{
    int32_t FirstFile = 0;
    int32_t FileCount = 0;
    int32_t Side = 0;
};

struct TOrvoCdcTyRegion
{
    float RaMin = 0, RaMax = 0, DecMin = 0, DecMax = 0;
    int32_t FirstA = 0, CountA = 0, FirstB = 0, CountB = 0;
};

struct TOrvoCdcPart
{
    bool IsTycho2 = false;
    TOrvoCdcHeader Header;
    bool GaiaMags = false;
    double MinMag = -99.0;
    double MaxMag = 0.0;
    std::vector<TOrvoCdcLarge> Large;
    std::vector<TOrvoCdcTyRegion> TyRegions;
};

// Zone geometry.
double CdcZoneHeight(int32_t fileCount);
int32_t CdcBandsPerHemisphere(int32_t fileCount);
int32_t CdcBandRegions(int32_t fileCount, int32_t band);
void CdcZoneBand(int32_t fileCount, int32_t zone, bool& north, int32_t& band);
int32_t CdcZoneRegionCount(int32_t fileCount, int32_t zone);
int32_t CdcFirstRegion(int32_t fileCount, int32_t zone);
std::string CdcZoneFolder(int32_t fileCount, int32_t zone);
int32_t CdcZoneOfDec(int32_t fileCount, double decDeg);
int32_t CdcRegionOf(int32_t fileCount, double raDeg, double decDeg);
bool CdcRaRangeHits(double start, double width, double ra, double w);

// Header and field access. DecodeCdcHeader works on bytes in memory (at least CdcHeaderSize).
bool DecodeCdcHeader(std::string_view bytes, const std::string& fileName, TOrvoCdcHeader& header);
bool ReadCdcHeader(const std::string& fileName, TOrvoCdcHeader& header);
std::string FindCdcHeader(const std::string& dir, TOrvoCdcKind kind);
uint32_t CdcFieldUInt(const TOrvoCdcHeader& header, const uint8_t* record, int32_t field);
int16_t CdcFieldInt16(const TOrvoCdcHeader& header, const uint8_t* record, int32_t field);
float CdcFieldSingle(const TOrvoCdcHeader& header, const uint8_t* record, int32_t field);
std::string CdcFieldText(const TOrvoCdcHeader& header, const uint8_t* record, int32_t field);
double CdcFieldMag(const TOrvoCdcHeader& header, const uint8_t* record, int32_t field);
void GaiaToJohnson(double g, double bp, double rp, double& v, double& bv);

// Tycho-2: the index text into regions (false abandons the part), one 20-byte record into a star
// before the distance test (false: no magnitude).
bool ParseTycho2Index(const std::string& text, std::vector<TOrvoCdcTyRegion>& regions);
bool DecodeTycho2Record(const uint8_t* record, double epoch, double& raDeg, double& decDeg, double& v, double& bv);
double TychoMagnitude(uint16_t word);
int32_t TychoProperMotion20(uint16_t low, uint16_t magWord);

class TOrvoCdcStars
{
public:
    explicit TOrvoCdcStars(const std::string& dir);

    bool HasStars() const { return !FParts.empty(); }
    int32_t PartCount() const { return int32_t(FParts.size()); }
    std::string PartDescription(int32_t i) const;
    const TOrvoCdcPart& Part(int32_t i) const { return FParts[size_t(i)]; }
    int32_t Query(double raRad, double decRad, double radiusRad, double magLimit, double epoch, TOrvoDbStars& stars);
    void VerifyRegions(int32_t step, int32_t& filesChecked, int32_t& misplaced);

    const std::string& Description() const { return FDescription; }
    bool Ok() const { return FOk; }
    // Data files opened since construction, for the benchmarks.
    int64_t FilesOpened() const { return FilesOpened_; }

private:
    bool AddCdcPart(const std::string& headerFile, double minMag);
    void AddGaiaParts(const std::string& dir, double minMag);
    bool AddTycho2Part(const std::string& dir, double minMag);
    void QueryPart(const TOrvoCdcPart& part, double ra, double dec, float r, float w, double magLimit, double epoch,
                   TOrvoDbStars& stars);
    void QueryTycho2(const TOrvoCdcPart& part, double ra, double dec, float r, float w, double magLimit, double epoch,
                     TOrvoDbStars& stars);
    void ReadStarFile(const TOrvoCdcPart& part, const std::string& fileName, double ra, double dec, float r,
                      double magLimit, double epoch, TOrvoDbStars& stars);
    void ReadTychoRun(const TOrvoCdcPart& part, const std::string& fileName, int32_t first, int32_t count, double ra,
                      double dec, float r, double magLimit, double epoch, TOrvoDbStars& stars);

    std::vector<TOrvoCdcPart> FParts;
    std::string FDescription;
    bool FOk = true;
    int64_t FilesOpened_ = 0;
};

bool CdcCatalogAvailable(const std::string& dir);
std::string FindSkychartCatalogDir();
// The same search over given settings files and fixed folders, for tests.
std::string FindSkychartCatalogDir(const std::vector<std::string>& iniFiles, const std::vector<std::string>& fixedDirs);

std::string FindCdcNebulaCatalog(const std::string& path);
bool LoadCdcNebulae(const std::string& headerFile, TOrvoDsos& dsos, std::string& error, bool append);

} // namespace capture
