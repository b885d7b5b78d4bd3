#pragma once
// The generator's 4-image set (ronchigen.py, case set "joint") as observations with fit
// options, for the joint-fit and side-search tests.

#include "ronchi/shared/RonchiFit.h"
#include "ronchi/tests/RonchiGenFixture.h"
#include "testing/OrvoTesting.h"

#include <limits>
#include <string>

namespace ronchi::testing
{

// The generator's 4-image set (joint.json): 121 x 121 pupils, 200 mm f/5, 10 lines/mm,
// z = -2.5 / +2.5 mm at line normals 0 and 90 degrees, 1 % noise.
struct TJointFixture
{
    std::string Dir;
    nlohmann::json Json;
    TRonchiObservations All;
    TRonchiFitOptions Options;

    // `caseSet`: "joint", "trefoil" (the same set with 120 nm of trefoil beyond the fitted modes)
    // or "ripple" (with a zonal ripple; `set` "ripple_small" or "ripple_large"). `set` names the
    // files; empty: the case set's name.
    explicit TJointFixture(const std::string& caseSet = "joint", std::string set = "")
    {
        if (set.empty())
            set = caseSet;
        Dir = testing::RonchiGenDir(caseSet);
        Json = nlohmann::json::parse(orvo::testing::ReadTextFile(Dir + set + ".json"));
        const TByteMask mask = testing::ReadMask(Dir + set + "_mask.f64");
        int k = 0;
        for (const auto& im : Json.at("images"))
        {
            TRonchiObservation o;
            o.Name = "Image " + std::to_string(++k);
            o.Image = testing::ReadPlane(Dir + im.at("image").get<std::string>());
            o.Mask = mask.Clone();
            o.Pupil.CenterX = im.at("pupil").at("CenterX");
            o.Pupil.CenterY = im.at("pupil").at("CenterY");
            o.Pupil.Radius = im.at("pupil").at("Radius");
            o.Grating = GratingFromJson(im.at("grating"));
            All.push_back(std::move(o));
        }
        Options = DefaultFitOptions();
        Options.Optics = OpticsFromJson(Json.at("optics"));
        // Fewer iterations and starts than the program's defaults keep the test short; the
        // stages are the same.
        Options.MaxIterations = 30;
        Options.ExtraStarts = 1;
        Options.SphericalScan = 200;
    }

    TRonchiObservations Pick(std::initializer_list<int> which) const
    {
        TRonchiObservations out;
        for (int i : which)
            out.push_back(TRonchiObservation(All[size_t(i)]));
        return out;
    }
    double TruthMode(int n, int m) const
    {
        for (const auto& mode : Json.at("modes"))
            if (mode.at("N") == n && mode.at("M") == m)
                return mode.at("Value");
        return std::numeric_limits<double>::quiet_NaN();
    }
};

inline const TJointFixture& JointFixture()
{
    static const TJointFixture f;
    return f;
}

} // namespace ronchi::testing
