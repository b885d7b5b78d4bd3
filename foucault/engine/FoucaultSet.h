#pragma once
// The whole measurement of one mirror and its .foucaultset file (INI text): mirror, Couder zones,
// runs of readings, Foucaultgrams with their knife readings, image options and calibration
// frames. Saving goes through the durable writer and keeps every section of the existing set
// that this writer does not own (other programs of the suite store their data in the same file).
// Numbers are written with 12 significant digits and a point, NaN as an empty value, and read
// with a point or a comma; file names are stored relative to the set's folder.

#include "foucault/engine/FoucaultImages.h"

#include <string>

namespace foucault
{

struct TFoucaultMeasurement
{
    std::string Title;
    TFoucaultMirror Mirror;
    TCouderZones Zones;
    TReadingRuns Runs;
    TFoucaultImageItems Images;
    TImageSeriesOptions ImageOptions;
    TFoucaultDarkFrame DarkFrame;
};

constexpr int32_t FoucaultMaxRuns = 20;
constexpr int32_t FoucaultMaxImages = 40;

TFoucaultMeasurement DefaultFoucaultMeasurement();
TReadingRun NewReadingRun(const std::string& name, int32_t zoneCount);
int32_t FirstSeriesRun(const TFoucaultMeasurement& m);
int32_t FirstSingleRun(const TFoucaultMeasurement& m);
// Every run's Values resized to the zone count (new entries NaN); Sigmas of another length emptied.
void FitRunsToZones(TFoucaultMeasurement& m);
// The set text the writer gives for `target` (before the merge with an old file).
void FillFoucaultSetIni(const TFoucaultMeasurement& m, const std::string& target, platform::TMemIniFile& ini);
// Writes `target`, carrying over from `oldFile` (when it exists) what the writer does not own.
// Raises platform::EInOutError with the replacement's text when the file cannot be written; the
// old file then stays as it was.
void WriteFoucaultSetFile(const TFoucaultMeasurement& m, const std::string& target, const std::string& oldFile);
void SaveFoucaultSet(const TFoucaultMeasurement& m, const std::string& fileName);
bool LoadFoucaultSet(const std::string& fileName, TFoucaultMeasurement& m, std::string& error);

} // namespace foucault
