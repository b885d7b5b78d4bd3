/*
 * Parses the generator's JSON, looks up a case by name and turns its mirror, zones and runs into
 * engine input records. Case returns a reference into the one static tree that Truth holds, so the
 * node stays usable for the rest of the program, and Data copies what it needs out of it.
 */
#pragma once
// The generator's truth (foucault_gen.py, run once per build tree) and the engine records built
// from one of its cases.

#include "foucault/engine/FoucaultCore.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

namespace foucault_test
{

inline const nlohmann::json& Truth()
{
    static const nlohmann::json truth = nlohmann::json::parse(orvo::testing::ReadTextFile(
        orvo::testing::GeneratedDir("foucault/engine/tests/foucault_gen.py") + "/truth.json"));
    return truth;
}

inline const nlohmann::json& Case(const std::string& name)
{
    // A linear search in which the first case of that name wins; an unknown name throws instead of
    // returning an empty node.
    for (const auto& c : Truth()["cases"])
        if (c["name"] == name)
            return c;
    throw std::runtime_error("no generated case " + name);
}

struct TCaseData
{
    foucault::TFoucaultMirror Mirror;
    foucault::TCouderZones Zones;
    foucault::TReadingRuns Runs;
};

inline TCaseData Data(const nlohmann::json& c)
{
    TCaseData d;
    const auto& m = c["mirror"];
    d.Mirror.DiameterMm = m["D"];
    d.Mirror.RocMm = m["R"];
    d.Mirror.ConicTarget = m["K"];
    d.Mirror.Source = m["fixed"] ? foucault::TFoucaultSource::fsFixed : foucault::TFoucaultSource::fsMoving;
    d.Mirror.ReadingsIncreaseAway = m["away"];
    d.Mirror.ZoneCenter =
        m["zone_centre"] == "rms" ? foucault::TZoneCenterMode::zcRMS : foucault::TZoneCenterMode::zcMean;
    for (const auto& z : c["zones"])
        d.Zones.push_back({z[0].get<double>(), z[1].get<double>()});
    for (const auto& r : c["runs"])
    {
        foucault::TReadingRun run;
        run.Name = r["name"];
        run.Axis = r["axis"];
        // A null in the JSON becomes NAN instead of being dropped, so the readings after it keep
        // their index.
        for (const auto& v : r["values"])
            run.Values.push_back(v.is_null() ? NAN : v.get<double>());
        d.Runs.push_back(run);
    }
    return d;
}

} // namespace foucault_test
