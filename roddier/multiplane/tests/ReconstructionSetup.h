#pragma once
// Generated measurement sets for the reconstruction tests and benchmarks: planes at given axial
// positions simulated by multiplane_gen.py (physical mode by default), turned into the solver's
// measurement planes, with the pupil and the options of a small, fast fit.

#include "roddier/multiplane/DiffractionReconstruction.h"
#include "roddier/multiplane/tests/MultiPlaneCase.h"

#include <cmath>
#include <string>
#include <vector>

namespace roddier::testing
{

struct TGenParams
{
    std::vector<double> Z{-1.6, 0.0, 1.6}; // true positions, mm
    int32_t Size = 64;
    std::vector<TTerm> Terms{{2, 2, 30}, {2, -2, -20}, {3, 1, 25}, {3, -1, -15}, {4, 0, 20}, {6, 0, -10}};
    std::string Mode = "physical";
    double Obstruction = 0;
    double D = 100, F = 1000, Lambda = 550;
    int32_t M = 64, N = 256; // generator grids (doubled in physical mode)
    // Detector: flux 0 = noiseless (the image times 1e6 electrons plus a background of 100).
    double Flux = 0, Gain = 1, Read = 0, Background = 100;
    double Blur = 0;
    std::vector<TTerm> LogAmplitude;
    std::vector<std::vector<TTerm>> PlaneTerms; // per plane, added to that plane's wavefront
    uint32_t Seed = 1;
    double CentreOffset = 0.3; // the star axis at the image centre + this
};

struct TGenSet
{
    TGenParams Params;
    TMpCase Case;
    TMeasurementPlaneArray Planes;
    TPupilModel Pupil;
};

inline std::string PlaneName(size_t j, double z)
{
    return (z < 0 ? "intra" : z > 0 ? "extra" : "focus") + std::to_string(j);
}

inline TGenSet Generate(const TGenParams& spec)
{
    TGenSet set;
    set.Params = spec;
    TMpCase& c = set.Case;
    c.D = spec.D;
    c.F = spec.F;
    c.Lambda = spec.Lambda;
    c.M = spec.M;
    c.N = spec.N;
    c.Obstruction = spec.Obstruction;
    c.Terms = spec.Terms;
    c.LogAmplitude = spec.LogAmplitude;
    c.Mode = spec.Mode;
    const double centre = (spec.Size - 1) / 2.0 + spec.CentreOffset;
    for (size_t j = 0; j < spec.Z.size(); ++j)
        c.Planes.push_back(Plane(spec.Z[j], spec.Size, spec.Size, centre + 0.1 * double(j), centre - 0.2));
    nlohmann::json js = c.Json();
    const bool noisy = spec.Flux > 0;
    if (noisy)
    {
        js["flux"] = spec.Flux;
        js["gain"] = spec.Gain;
        js["read"] = spec.Read;
    }
    if (spec.Blur > 0)
        js["blur"] = spec.Blur;
    js["seed"] = spec.Seed;
    for (size_t j = 0; j < spec.PlaneTerms.size() && j < spec.Z.size(); ++j)
    {
        nlohmann::json a = nlohmann::json::array();
        for (const TTerm& t : spec.PlaneTerms[j])
            a.push_back({t.N, t.M, t.Value});
        js["planes"][j]["terms_add"] = a;
    }
    const std::string dir = orvo::testing::GeneratedDir("roddier/multiplane/tests/multiplane_gen.py",
                                                        {nlohmann::json{{"cases", {js}}}.dump()});
    for (size_t j = 0; j < spec.Z.size(); ++j)
    {
        TMeasurementPlane p;
        InitMeasurementPlane(p, PlaneName(j, spec.Z[j]));
        p.Enabled = true;
        SetKnownPosition(p, TPlanePositionSource::ppsExplicit, spec.Z[j], 0);
        p.Image = ReadCaseImage(dir, 0, j, c.Planes[j], noisy ? "_counts" : "");
        if (noisy)
            for (size_t e = 0; e < p.Image.Size(); ++e)
                p.Image.Data()[e] += spec.Background / spec.Gain;
        else
            for (size_t e = 0; e < p.Image.Size(); ++e)
                p.Image.Data()[e] = p.Image.Data()[e] * 1e6 + spec.Background;
        p.PitchXUm = p.PitchYUm = 3.76;
        p.CentreX = c.Planes[j].CentreX;
        p.CentreY = c.Planes[j].CentreY;
        p.Weight = 1;
        set.Planes.push_back(std::move(p));
    }
    BuildCircularPupil(set.Pupil, 64, 4, spec.D, spec.Obstruction, spec.F, spec.Lambda);
    return set;
}

// A small, fast fit matched to the physical mode of the generator.
inline TDiffractionOptions SmallOptions(int32_t order = 6)
{
    TDiffractionOptions o = DefaultDiffractionOptions();
    o.Order = order;
    o.Propagation = TDiffractionPropagation::dpmFresnel;
    o.ExactDefocus = true;
    o.PupilSamples = 0;
    o.PixelSubsamples = 4;
    o.PupilEdgeSubsamples = 4;
    o.MaxIterations = 30;
    o.Start = TDiffractionInitialization::dinMultiStart;
    o.Variance = TDiffractionVarianceModel::dvmUniform;
    o.EstimateGain = false;
    o.OutputRadiusPx = 20;
    o.DiscScale = o.ObstructionFromDiscs = o.PupilShapeFromDiscs = o.ObstructionOffsetFromDiscs =
        TDiscScaleMode::dsmOff;
    return o;
}

// The fitted coefficient of Z(n, m), 0 when the mode is not in the list.
inline double Coefficient(const TDiffractionDiagnostics& d, int32_t n, int32_t m)
{
    for (size_t k = 0; k < d.ModeN.size() && k < d.Coefficients.size(); ++k)
        if (d.ModeN[k] == n && d.ModeM[k] == m)
            return d.Coefficients[k];
    return 0;
}

} // namespace roddier::testing
