/*
 * Runs the Python generator for a case set and turns its files into the types the tests use.
 * RonchiGenDir gives the folder, the read functions load truth.json and the arrays from it, and
 * the FromJson functions convert parts of the parsed truth. A missing JSON key throws instead of
 * leaving a default in place.
 */
#include "ronchi/tests/RonchiGenFixture.h"

#include "testing/OrvoTesting.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace ronchi::testing
{

std::string RonchiGenDir(const std::string& caseSet)
{
    // The slash at the end lets callers append a bare file name, as ReadTruth does.
    return orvo::testing::GeneratedDir("ronchi/tests/ronchigen.py", {caseSet}) + "/";
}

nlohmann::json ReadTruth(const std::string& dir)
{
    return nlohmann::json::parse(orvo::testing::ReadTextFile(dir + "truth.json"));
}

framework::TDoubleImage ReadPlane(const std::string& path)
{
    const std::string bytes = orvo::testing::ReadTextFile(path);
    uint32_t dims[2] = {0, 0};
    if (bytes.size() < sizeof dims)
        throw std::runtime_error("no plane in " + path);
    // Copies the bytes as they are, so this relies on a little-endian host.
    std::memcpy(dims, bytes.data(), sizeof dims);
    // Widened before multiplying, so two large uint32 sizes cannot wrap at 32 bits.
    const size_t count = size_t(dims[0]) * dims[1];
    // The length must match exactly: a 2 x 3 plane is 8 + 6 * 8 = 56 bytes.
    if (bytes.size() != sizeof dims + count * sizeof(double))
        throw std::runtime_error("plane of the wrong length: " + path);
    framework::TDoubleImage plane(static_cast<int32_t>(dims[0]), static_cast<int32_t>(dims[1]));
    std::memcpy(plane.Data(), bytes.data() + sizeof dims, count * sizeof(double));
    return plane;
}

framework::TByteMask ReadMask(const std::string& path)
{
    const framework::TDoubleImage plane = ReadPlane(path);
    framework::TByteMask mask(plane.Height(), plane.Width(), 0);
    for (size_t i = 0; i < plane.Size(); ++i)
        mask.Data()[i] = plane.Data()[i] != 0.0 ? 1 : 0;
    return mask;
}

TRonchiOptics OpticsFromJson(const nlohmann::json& j)
{
    TRonchiOptics o;
    o.Aperture = j.at("Aperture");
    o.FocalLength = j.at("FocalLength");
    o.Obstruction = j.at("Obstruction");
    o.Wavelength = j.at("Wavelength");
    // The number is cast directly, so the generator's numbering must match the enum's values.
    o.PassMode = TRonchiPassMode(j.at("PassMode").get<int32_t>());
    return o;
}

TRonchiGrating GratingFromJson(const nlohmann::json& j)
{
    TRonchiGrating g;
    g.LinesPerMm = j.at("LinesPerMm");
    g.NormalAngle = j.at("NormalAngle");
    g.Distance = j.at("Distance");
    g.Offset = j.at("Offset");
    g.Profile = TRonchiProfile(j.at("Profile").get<int32_t>());
    g.LineBlur = j.at("LineBlur");
    return g;
}

TRonchiModes ModesFromJson(const nlohmann::json& j)
{
    TRonchiModes modes;
    // Keeps the order of the JSON array.
    for (const auto& m : j)
        modes.push_back(MakeRonchiMode(m.at("N"), m.at("M"), m.at("Value")));
    return modes;
}

} // namespace ronchi::testing
