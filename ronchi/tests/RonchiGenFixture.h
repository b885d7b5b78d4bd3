#pragma once
// The files of the seeded Ronchigram generator (ronchi/tests/ronchigen.py): arrays as FILE.f64
// (height and width as little-endian uint32, then float64 samples by rows) and truth.json with
// the set-ups. Reading fails the calling test with the file's name.

#include "framework/image/shared/OrvoTypes.h"
#include "ronchi/shared/RonchiTypes.h"

#include <nlohmann/json.hpp>
#include <string>

namespace ronchi::testing
{

// The generator's output folder for one case set (generated once per build tree).
std::string RonchiGenDir(const std::string& caseSet);
nlohmann::json ReadTruth(const std::string& dir);

framework::TDoubleImage ReadPlane(const std::string& path);
framework::TByteMask ReadMask(const std::string& path);

TRonchiOptics OpticsFromJson(const nlohmann::json& j);
TRonchiGrating GratingFromJson(const nlohmann::json& j);
TRonchiModes ModesFromJson(const nlohmann::json& j);

} // namespace ronchi::testing
