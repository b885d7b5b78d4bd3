#pragma once
// The `.ifset` set file: everything the user enters for one interferogram evaluation (optics and
// test, analysis options, calibration frames, the interferograms with their hand-set outlines).
// The window, the job mode and the suite controller all read and write sets through this unit, so
// it is the one definition of the format. Also the two small services on a set: counting the
// used interferograms and building the calibration masters.

#include "interferogram/model/IFModel.h"

#include <cstdint>
#include <string>

namespace platform
{
class TMemIniFile;
}

namespace interferogram
{

// A fresh set: default optics and options, no calibration, no items.
void InitIFMeasurement(TIFMeasurement& measurement);

// Writes the set; raises platform::EInOutError with the "cannot write " text when the file cannot
// be put in place (the old file then stays as it was).
void SaveIFSet(const TIFMeasurement& measurement, const std::string& fileName);

// True and the set on success; False and the message otherwise (the measurement is then not to be
// used). Odd values take their defaults or are clamped; only a missing file, a missing [IFSet]
// section and the optics range checks fail.
bool LoadIFSet(const std::string& fileName, TIFMeasurement& measurement, std::string& errorText);

int32_t UsedItemCount(const TIFMeasurement& measurement);

// Builds or refreshes the calibration masters of the set's dark-frame choice; "" or a message
// beginning "dark frame: ".
std::string PrepareCalibration(TIFMeasurement& measurement);

// "" for NaN, else the general format with at most 12 significant digits.
std::string FloatToSetText(double value);
// Names are stored relative to the set's folder (with a trailing delimiter) and resolved against
// it; names written by the Windows build with "\" are read with "/".
std::string RelativeSetPath(const std::string& folder, const std::string& fileName);
std::string ResolveSetPath(const std::string& folder, const std::string& stored);
// Point or comma as decimal separator; an empty or unparsable value (NaN and overflow included)
// gives the default.
double IniReadFloat(const platform::TMemIniFile& ini, const std::string& section, const std::string& key, double def);

std::string IFTestTypeSetName(TIFTestType testType);
TIFTestType IFTestTypeFromSetName(const std::string& name);
std::string IFChannelSetName(framework::TOrvoChannel channel);
framework::TOrvoChannel IFChannelFromSetName(const std::string& name);

} // namespace interferogram
