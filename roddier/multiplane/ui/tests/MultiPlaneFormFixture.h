#pragma once
// The generated task of the window's tests and benchmark: three planes simulated by the
// multi-plane generator, kept as FITS files beside a .mpd task.

#include "roddier/multiplane/DiffractionDumps.h"
#include "roddier/multiplane/DiffractionTask.h"
#include "roddier/multiplane/tests/MultiPlaneCase.h"

#include <string>
#include <vector>

namespace roddier::testing
{

// Three planes at -0.9, 0 and +0.9 mm of astigmatism 30 nm and coma 25 nm, kept as FITS files
// with a task that runs in well under a second.
struct TGenerated
{
    std::string Dir;
    std::vector<std::string> Files;
    std::string Task;
};

inline TDiffractionTaskData SmallTask(const std::vector<std::string>& files)
{
    TDiffractionTaskData task = DefaultTaskData();
    task.ApertureMm = 100;
    task.FocalLengthMm = 1000;
    task.WavelengthNm = 550;
    TDiffractionOptions& o = task.Options;
    o.Order = 3;
    o.Propagation = TDiffractionPropagation::dpmFresnel;
    o.ExactDefocus = true;
    o.PixelSubsamples = o.MinPad = 4;
    o.PupilEdgeSubsamples = 4;
    o.MaxIterations = 8;
    o.Start = TDiffractionInitialization::dinGiven; // kept by the window: a fast start
    task.VarianceAuto = false;
    o.Variance = TDiffractionVarianceModel::dvmUniform;
    o.EstimateGain = false;
    o.OutputRadiusPx = 16;
    o.DiscScale = o.ObstructionFromDiscs = o.PupilShapeFromDiscs = o.ObstructionOffsetFromDiscs =
        TDiscScaleMode::dsmCheck;
    const double z[] = {-0.9, 0.0, 0.9};
    for (size_t j = 0; j < files.size(); ++j)
    {
        AddTaskPlane(task, files[j]);
        task.Planes.back().HasPosition = true;
        task.Planes.back().PositionMm = z[j % 3];
        task.Planes.back().PositionSource = TPlanePositionSource::ppsFocuser;
    }
    return task;
}

inline const TGenerated& Generated()
{
    static const TGenerated g = []
    {
        const roddier::testing::TMpCase c = roddier::testing::AstigmatismComaCase({-0.9, 0.0, 0.9});
        TGenerated t;
        t.Dir = roddier::testing::GenerateCases({c});
        for (size_t j = 0; j < 3; ++j)
        {
            framework::TDoubleImage image = roddier::testing::ReadCaseImage(t.Dir, 0, j, c.Planes[j]);
            for (size_t e = 0; e < image.Size(); ++e)
                image.Data()[e] = image.Data()[e] * 1e6 + 100;
            t.Files.push_back(t.Dir + "/plane" + std::to_string(j) + ".fits");
            WriteFitsDouble(t.Files.back(), image);
        }
        t.Task = t.Dir + "/task.mpd";
        WriteTaskFile(SmallTask(t.Files), t.Task);
        return t;
    }();
    return g;
}

} // namespace roddier::testing
