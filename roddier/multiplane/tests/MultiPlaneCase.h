#pragma once
// One setup of the multi-plane generator (multiplane_gen.py) and the same setup built as the
// solver's records: the pupil, the plane geometries, the plan and the OPD map of the wavefront.
// For the propagator tests.

#include "roddier/multiplane/DiffractionPropagation.h"
#include "testing/OrvoTesting.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace roddier::testing
{

struct TTerm
{
    int32_t N, M;
    double Value;
};

struct TMpCase
{
    double D = 100, F = 1000, Lambda = 550;
    int32_t M = 128, N = 512, S = 2;
    int32_t MinPad = 4; // with N = 0 the plan chooses the grid
    int32_t PupilSub = 4;
    double Obstruction = 0.3;
    std::vector<double> Harmonics;
    double OffX = 0, OffY = 0;
    std::vector<TTerm> LogAmplitude;
    std::vector<TTerm> Terms{{2, 2, 40}, {3, -1, -30}, {4, 0, 25}, {3, 3, 15}};
    bool Fresnel = false, Exact = false;
    double BandNm = 0;
    int32_t BandSamples = 0;
    TPlaneGeometryArray Planes;
    std::string Mode = "model";

    nlohmann::json Json() const
    {
        auto terms = [](const std::vector<TTerm>& list)
        {
            nlohmann::json a = nlohmann::json::array();
            for (const TTerm& t : list)
                a.push_back({t.N, t.M, t.Value});
            return a;
        };
        nlohmann::json planes = nlohmann::json::array();
        for (const TPlaneGeometry& g : Planes)
            planes.push_back({{"w", g.Width},
                              {"h", g.Height},
                              {"px", g.PitchXUm},
                              {"py", g.PitchYUm},
                              {"cx", g.CentreX},
                              {"cy", g.CentreY},
                              {"rot", g.Rotation},
                              {"fx", g.FlipX},
                              {"fy", g.FlipY},
                              {"z", g.ZMm},
                              {"lambda", g.WavelengthNm}});
        return {{"D", D},
                {"f", F},
                {"lambda", Lambda},
                {"M", M},
                {"N", N},
                {"S", S},
                {"pupil",
                 {{"sub", PupilSub},
                  {"obs", Obstruction},
                  {"harm", Harmonics},
                  {"off", {OffX, OffY}},
                  {"logamp", terms(LogAmplitude)}}},
                {"terms", terms(Terms)},
                {"fresnel", Fresnel},
                {"exact", Exact},
                {"band", {BandNm, BandSamples}},
                {"planes", planes},
                {"mode", Mode}};
    }

    TPupilModel Pupil() const
    {
        TPupilModel p;
        BuildPupil(p, M, PupilSub, Harmonics, D, Obstruction, F, Lambda, OffX, OffY);
        return p;
    }

    TPropagationPlan Plan() const
    {
        TPropagationSettings s = DefaultPropagationSettings();
        s.PupilSamples = M;
        s.GridSize = N;
        s.MinPad = MinPad;
        s.PixelSubsamples = S;
        s.Propagation = Fresnel ? TDiffractionPropagation::dpmFresnel : TDiffractionPropagation::dpmFocalScale;
        s.ExactDefocus = Exact;
        s.BandNm = BandNm;
        s.BandSamples = BandSamples;
        TPropagationPlan plan;
        std::string error;
        if (!BuildPropagationPlan(Planes, s, plan, error, D, F, Lambda))
            throw std::runtime_error("plan: " + error);
        return plan;
    }

    static void MakeMap(framework::TDoubleImage& map, const TPupilModel& pupil, const std::vector<TTerm>& terms)
    {
        TMpIntArray n, m;
        TDoubleVector c;
        for (const TTerm& t : terms)
        {
            n.push_back(t.N);
            m.push_back(t.M);
            c.push_back(t.Value);
        }
        ZernikeOpdMap(map, pupil, n, m, c);
    }
};

// A plane of w x h pixels of 3.76 um with its axis at (cx, cy).
inline TPlaneGeometry Plane(double z, int32_t w = 56, int32_t h = 48, double cx = 27.5, double cy = 23.5)
{
    TPlaneGeometry g;
    g.Width = w;
    g.Height = h;
    g.PitchXUm = g.PitchYUm = 3.76;
    g.CentreX = cx;
    g.CentreY = cy;
    g.ZMm = z;
    return g;
}

// 100 mm at f/10 and 550 nm without obstruction, astigmatism 30 nm and coma 25 nm, physical
// units, a 40 x 40 plane at each of `z` with its axis moved a little from plane to plane.
inline TMpCase AstigmatismComaCase(const std::vector<double>& z)
{
    TMpCase c;
    c.D = 100;
    c.F = 1000;
    c.Lambda = 550;
    c.M = 64;
    c.N = 256;
    c.Obstruction = 0;
    c.Terms = {{2, 2, 30}, {3, 1, 25}};
    c.Mode = "physical";
    for (size_t j = 0; j < z.size(); ++j)
        c.Planes.push_back(Plane(z[j], 40, 40, 19.8 + 0.1 * double(j % 3), 19.3));
    return c;
}

// Runs the generator once over the cases; image (case k, plane j) is read by ReadCaseImage.
inline std::string GenerateCases(const std::vector<TMpCase>& cases)
{
    nlohmann::json all = {{"cases", nlohmann::json::array()}};
    for (const TMpCase& c : cases)
        all["cases"].push_back(c.Json());
    return orvo::testing::GeneratedDir("roddier/multiplane/tests/multiplane_gen.py", {all.dump()});
}

inline framework::TDoubleImage ReadCaseImage(const std::string& dir, size_t k, size_t j, const TPlaneGeometry& g,
                                             const char* suffix = "")
{
    framework::TDoubleImage image(g.Height, g.Width, 0.0);
    const std::string file = dir + "/case" + std::to_string(k) + "_plane" + std::to_string(j) + suffix + ".bin";
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(image.Data()), std::streamsize(image.Size() * sizeof(double)));
    if (!in)
        throw std::runtime_error("cannot read " + file);
    return image;
}

// max |a - b| / max |b|.
inline double RelativeDifference(const framework::TDoubleImage& a, const framework::TDoubleImage& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return 1e300;
    double diff = 0, top = 0;
    for (size_t e = 0; e < a.Size(); ++e)
    {
        diff = std::max(diff, std::abs(a.Data()[e] - b.Data()[e]));
        top = std::max(top, std::abs(b.Data()[e]));
    }
    return top > 0 ? diff / top : diff;
}

} // namespace roddier::testing
