#pragma once
// Reader of the plate solver's star database: the sky cut into 1476 tiles on 36 declination
// rings, each tile a small file of fixed-size star records sorted by brightness. Tiles are loaded
// on demand down to a requested magnitude and kept in a cache that only grows in depth; cone
// searches return copies of the stars within a radius of a position. Angles are in radians.
//
// Thread contract: one TOrvoStarDb is used from one thread at a time (the tile cache is its only
// state); the free functions keep no state.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace capture
{

struct TOrvoDbStar
{
    double RaRad = 0.0;
    double DecRad = 0.0;
    float Mag = 0.0f;
    float Colour = 0.0f; // NaN when the database has no colour
};
using TOrvoDbStars = std::vector<TOrvoDbStar>;

inline constexpr int32_t StarDbRings = 36;
inline constexpr int32_t StarDbTiles = 1476;
inline constexpr int32_t StarDbHeaderSize = 110;
inline constexpr std::array<int32_t, StarDbRings> StarDbTilesPerRing = {1,  3,  9,  15, 21, 27, 33, 38, 43, 48, 52, 56,
                                                                        60, 63, 65, 67, 68, 69, 69, 68, 67, 65, 63, 60,
                                                                        56, 52, 48, 43, 38, 33, 27, 21, 15, 9,  3,  1};
// Tried in this order; the deepest databases first.
inline constexpr std::array<const char*, 5> StarDbPrefixes = {"d80", "d50", "d20", "d05", "v50"};

double RingBoundaryDeg(int32_t j);
void RingDecBounds(int32_t ring, double& lower, double& upper);
int32_t RingOfDec(double dec);
int32_t FirstTileOfRing(int32_t ring);
int32_t TileOfPosition(double ra, double dec);
std::string TileFileSuffix(int32_t tile);
double NormRadians(double x);

// State of the record decoder across one tile: the declination high part and the magnitude set
// by the last header record.
struct TStarRecordState
{
    int32_t DecHigh = 0;
    int32_t MagTenths = 0;
};
// Decodes one record of `size` bytes. True for a star record (then `star` is filled), false for a
// header record (then `state` is updated).
bool DecodeStarRecord(const uint8_t* record, int32_t size, int32_t recordType, TStarRecordState& state,
                      TOrvoDbStar& star);
// Decodes a whole tile file held in memory down to magnitude `magLimit`. False with
// `badRecordSize` set when the record size is not one the reader knows, false alone when the
// data is shorter than the header.
bool DecodeTile(const std::string& data, float magLimit, TOrvoDbStars& stars, bool& badRecordSize);

std::string FindStarDbPrefix(const std::string& folder);
// The folders tried when no path is configured.
std::vector<std::string> DefaultAstapFolders();
std::string FindAstapFolder(const std::string& configuredPath);
std::string FindAstapFolder(const std::string& configuredPath, const std::vector<std::string>& defaults);

class TOrvoStarDb
{
public:
    TOrvoStarDb(const std::string& folder, const std::string& prefix = {});

    bool Available() const;
    void ClearCache();
    bool LoadTile(int32_t tile, float magLimit);
    int32_t ConeSearch(TOrvoDbStars& stars, double ra, double dec, double radius, float magLimit);

    const std::string& Folder() const { return Folder_; }
    const std::string& Prefix() const { return Prefix_; }
    const std::string& DbInfo() const { return DbInfo_; }
    bool LastSearchComplete() const { return LastSearchComplete_; }
    // The magnitude a tile (1-based) is cached to: 0 not loaded, 1000 unreadable record size.
    float TileLimit(int32_t tile) const { return TileLimit_[tile - 1]; }
    const TOrvoDbStars& TileStars(int32_t tile) const { return Tiles_[tile - 1]; }
    std::string TileFileName(int32_t tile) const;

    // The pause between two failed opens of a tile; tests replace it so that they do not sleep.
    std::function<void(int32_t ms)> RetryPause;

private:
    std::string Folder_;
    std::string Prefix_;
    std::vector<TOrvoDbStars> Tiles_;
    std::vector<float> TileLimit_;
    std::string DbInfo_;
    bool LastSearchComplete_ = false;
};

} // namespace capture
