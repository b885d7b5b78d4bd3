#pragma once
// The frames of the seeded spot generator (spotgen.py) and their truth, and the figures of the
// numpy spot field (spotfield_oracle.py), for the engine tests and benchmarks.

#include "framework/image/shared/ImageTypes.h"
#include "testing/OrvoTesting.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace sh_test
{

// The scenes the test programs share, in two sets (one generator run per set and build tree):
// detection and lattice, and measurement against a reference.
inline const std::vector<std::string>& Scenes()
{
    static const std::vector<std::string> s = {"lattice40", "faint40", "rot60", "pupil", "field"};
    return s;
}
inline const std::vector<std::string>& MeasureScenes()
{
    static const std::vector<std::string> s = {"ref40", "shift40", "grow40", "missing40"};
    return s;
}

inline const std::vector<std::string>& ResultScenes()
{
    static const std::vector<std::string> s = {"sref", "simg1", "simg2", "simg3", "cocp", "coc8", "sflipx", "sflipy"};
    return s;
}

// The generated folder of a scene, with a trailing delimiter.
inline std::string SceneDir(const std::string& scene = "lattice40")
{
    for (const auto* set : {&MeasureScenes(), &ResultScenes()})
        if (std::find(set->begin(), set->end(), scene) != set->end())
            return orvo::testing::GeneratedDir("shartman/tests/spotgen.py", *set) + "/";
    return orvo::testing::GeneratedDir("shartman/tests/spotgen.py", Scenes()) + "/";
}

// uint32 height, uint32 width, then the doubles row by row.
inline framework::TDoubleImage ReadF64(const std::string& file)
{
    const std::string bytes = orvo::testing::ReadTextFile(file);
    if (bytes.size() < 8)
        throw std::runtime_error("cannot read " + file);
    uint32_t dims[2];
    std::memcpy(dims, bytes.data(), 8);
    if (bytes.size() != 8 + size_t(dims[0]) * dims[1] * sizeof(double))
        throw std::runtime_error("wrong size: " + file);
    framework::TDoubleImage img{static_cast<int32_t>(dims[0]), static_cast<int32_t>(dims[1]), 0.0};
    std::memcpy(img.Data(), bytes.data() + 8, img.Size() * sizeof(double));
    return img;
}

inline framework::TDoubleImage SceneFrame(const std::string& scene)
{
    return ReadF64(SceneDir(scene) + scene + ".f64");
}

// A scene generated on its own (the large frames of the benchmarks).
inline framework::TDoubleImage SingleSceneFrame(const std::string& scene)
{
    return ReadF64(orvo::testing::GeneratedDir("shartman/tests/spotgen.py", {scene}) + "/" + scene + ".f64");
}

inline nlohmann::json SceneTruth(const std::string& scene)
{
    return nlohmann::json::parse(orvo::testing::ReadTextFile(SceneDir(scene) + scene + ".json"));
}

// The oracle's folder; the generator's text is part of the key, since the oracle renders the
// generator's scenes itself.
inline std::string OracleDir()
{
    const std::string gen = orvo::testing::ReadTextFile(orvo::testing::SourcePath("shartman/tests/spotgen.py"));
    std::vector<std::string> args = {"field", "lattice40",
                                     "--generator=" + std::to_string(std::hash<std::string>{}(gen))};
    return orvo::testing::GeneratedDir("shartman/tests/spotfield_oracle.py", args) + "/";
}

} // namespace sh_test
