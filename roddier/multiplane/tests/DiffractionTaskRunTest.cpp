// The run of a task: three planes simulated by the multi-plane generator, kept as a .mpd task and
// loaded by a fake loader, give exactly the result of the reconstruction called directly on the
// same planes.

#include "platform/classlib/Exception.h"
#include "platform/os/System.h"
#include "roddier/multiplane/DiffractionReconstruction.h"
#include "roddier/multiplane/DiffractionTask.h"
#include "roddier/multiplane/tests/MultiPlaneCase.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <gtest/gtest.h>
#include <map>

namespace
{

using namespace roddier;
using roddier::testing::TMpCase;

// Checks RunTask from both sides: what it computes and what it refuses. The first test builds the
// same planes twice, as a task with a loader and as measurement planes handed to
// ReconstructMultiPlane, and demands bit-equal results. The second edits one key at a time in a
// written task file and expects RunTask to throw a message that starts with that key. Both pass
// the task through WriteTaskFile and ReadTaskFile, so the file format is part of what is tested.
TEST(DiffractionTaskRun, GeneratedTaskGivesTheDirectReconstruction)
{
    // The setting covers the whole test, so both reconstructions run under the same one; exact
    // equality could not be expected across different backends.
    const orvo::testing::TScopedEnv cpu("RODDIER_MP_GPU", "0");
    const TMpCase c = roddier::testing::AstigmatismComaCase({-0.9, 0.0, 0.9});
    const std::string dir = roddier::testing::GenerateCases({c});

    orvo::testing::TTempDir tmp;
    std::map<std::string, framework::TDoubleImage> files;
    TDiffractionTaskData task = DefaultTaskData();
    task.ApertureMm = c.D;
    task.FocalLengthMm = c.F;
    task.WavelengthNm = c.Lambda;
    task.PixelSizeUm = 3.76;
    task.Binning = 1;
    TDiffractionOptions& o = task.Options;
    o.Order = 3;
    o.Propagation = TDiffractionPropagation::dpmFresnel;
    o.ExactDefocus = true;
    o.PixelSubsamples = 2;
    o.PupilEdgeSubsamples = 4;
    o.MaxIterations = 8;
    o.PupilSamples = 0;
    o.Start = TDiffractionInitialization::dinGiven;
    o.Variance = TDiffractionVarianceModel::dvmUniform;
    o.EstimateGain = false;
    // This has to equal the radius given to BuildCircularPupil below, or the two results would lie
    // on different grids.
    o.OutputRadiusPx = 16;
    o.DiscScale = o.ObstructionFromDiscs = o.PupilShapeFromDiscs = o.ObstructionOffsetFromDiscs =
        TDiscScaleMode::dsmOff;
    TMeasurementPlaneArray direct;
    for (size_t j = 0; j < 3; ++j)
    {
        const std::string name = tmp / ("plane" + std::to_string(j) + ".fits");
        framework::TDoubleImage image = roddier::testing::ReadCaseImage(dir, 0, j, c.Planes[j]);
        // The scaling to counts and the background of 100 are applied before the image is shared
        // out, so both ways see identical pixels.
        for (size_t e = 0; e < image.Size(); ++e)
            image.Data()[e] = image.Data()[e] * 1e6 + 100;
        AddTaskPlane(task, name);
        task.Planes.back().HasPosition = true;
        task.Planes.back().PositionMm = c.Planes[j].ZMm;
        task.Planes.back().PositionSource = TPlanePositionSource::ppsFocuser;

        TMeasurementPlane& p = direct.emplace_back();
        // The direct plane is named without its directory, because the plane names of both
        // diagnostics are compared below.
        InitMeasurementPlane(p, "plane" + std::to_string(j) + ".fits");
        p.FileName = name;
        SetKnownPosition(p, TPlanePositionSource::ppsFocuser, c.Planes[j].ZMm, 0);
        // This is the task's pixel size times its binning, 3.76 * 1. A change of either in the
        // task must be made here too.
        p.PitchXUm = p.PitchYUm = 3.76;
        // The copy has to be taken before the image is moved into the map on the next line.
        p.Image = image.Clone();
        files.emplace(name, std::move(image));
    }
    TPupilModel pupil;
    // The pupil is built by hand from the values the task carries: radius 16, no obstruction, and
    // the case's aperture, focal length and wavelength.
    BuildCircularPupil(pupil, 16, 1, c.D, 0, c.F, c.Lambda);
    TWavefrontResult expected;
    TDiffractionDiagnostics expectedDiag;
    ReconstructMultiPlane(expected, direct, pupil, o, expectedDiag);

    // The task goes through its file first.
    WriteTaskFile(task, tmp / "task.mpd");
    TDiffractionTaskData read;
    // RunTask gets the task as read back. A number that lost digits in the file would break the
    // exact comparisons below.
    ReadTaskFile(read, tmp / "task.mpd");
    int loads = 0;
    const TDiffractionImageLoader loader = [&](const std::string& name, framework::TDoubleImage& image, std::string&)
    {
        ++loads;
        const auto it = files.find(name);
        if (it == files.end())
            return false;
        // A copy is handed out, so the stored image stays intact whatever the run does with it.
        image = it->second.Clone();
        return true;
    };
    TWavefrontResult result;
    TDiffractionDiagnostics diag;
    RunTask(result, read, {}, loader, diag);
    // Each of the three planes is loaded exactly once.
    EXPECT_EQ(loads, 3);
    // The comparisons have no tolerance: both ways must carry out the same arithmetic, down to the
    // number of evaluations.
    EXPECT_EQ(diag.Coefficients, expectedDiag.Coefficients);
    EXPECT_EQ(diag.ModeN, expectedDiag.ModeN);
    EXPECT_EQ(diag.FinalJ, expectedDiag.FinalJ);
    EXPECT_EQ(diag.Evaluations, expectedDiag.Evaluations);
    EXPECT_EQ(diag.StartText, expectedDiag.StartText);
    EXPECT_EQ(diag.PositionsText, expectedDiag.PositionsText);
    EXPECT_EQ(diag.Warnings, expectedDiag.Warnings);
    ASSERT_EQ(diag.Planes.size(), expectedDiag.Planes.size());
    for (size_t j = 0; j < diag.Planes.size(); ++j)
    {
        EXPECT_EQ(diag.Planes[j].Name, expectedDiag.Planes[j].Name);
        EXPECT_EQ(diag.Planes[j].ReducedChi2, expectedDiag.Planes[j].ReducedChi2);
    }
    ASSERT_EQ(result.Coefficients.size(), expected.Coefficients.size());
    for (size_t k = 0; k < result.Coefficients.size(); ++k)
        EXPECT_EQ(result.Coefficients[k].Value, expected.Coefficients[k].Value) << k;
    EXPECT_EQ(result.ModalRms, expected.ModalRms);
    EXPECT_EQ(result.FilteredRms, expected.FilteredRms);
    // The sizes must agree first, since std::equal reads as many values from the second buffer as
    // the first one holds.
    ASSERT_EQ(result.Wavefront.Size(), expected.Wavefront.Size());
    EXPECT_TRUE(std::equal(result.Wavefront.Data(), result.Wavefront.Data() + result.Wavefront.Size(),
                           expected.Wavefront.Data()));
    EXPECT_GT(result.ModalRms, 10); // a wavefront was fitted, not an empty result
}

// A hand-edited task whose pixel sub-samples or FFT grid would need more than the machine's memory
// is refused before the reconstruction allocates anything, the message naming the key and size.
TEST(DiffractionTaskRun, TaskBeyondTheMachinesMemoryIsRefused)
{
    const int64_t machine = platform::PhysicalMemoryBytes();
    // A size of 0 means unknown and turns the check off, so neither case below could be refused.
    ASSERT_GT(machine, 0);
    orvo::testing::TTempDir tmp;
    TDiffractionTaskData task = DefaultTaskData();
    task.ApertureMm = 100;
    task.FocalLengthMm = 1000;
    task.PixelSizeUm = 3.76;
    task.WavelengthNm = 550;
    std::map<std::string, framework::TDoubleImage> files;
    for (const double z : {-1.0, 1.0})
    {
        // The map's size before the insertion numbers the files, giving p0 and p1.
        const std::string name = tmp / ("p" + std::to_string(files.size()) + ".fits");
        AddTaskPlane(task, name);
        task.Planes.back().HasPosition = true;
        task.Planes.back().PositionMm = z;
        files.emplace(name, framework::TDoubleImage(40, 40, 100.0));
    }
    const TDiffractionImageLoader loader = [&](const std::string& name, framework::TDoubleImage& image, std::string&)
    {
        image = files.at(name).Clone();
        return true;
    };
    // Sub-samples whose two tables need about twice the machine's memory.
    const int32_t sub = int32_t(std::ceil(std::sqrt(double(machine) / (32.0 * 40 * 40))));
    struct Case
    {
        // Key is the name in the task file, Value the text put after it, and Start the beginning
        // of the expected message.
        std::string Key, Value, Start;
    };
    const Case cases[] = {
        {"PixelSubsamples", std::to_string(sub),
         "Multi-plane task: PixelSubsamples = " + std::to_string(sub) + " needs "},
        {"GridSize", "1000000", "Multi-plane task: GridSize = 1000000 needs "},
    };
    for (const Case& c : cases)
    {
        // The file is written afresh for each case, so the edit of the previous one does not carry
        // over.
        WriteTaskFile(task, tmp / "task.mpd");
        std::string text = orvo::testing::ReadTextFile(tmp / "task.mpd");
        const size_t at = text.find(c.Key + "=");
        ASSERT_NE(at, std::string::npos) << c.Key;
        // Only the text up to the line end is replaced; the CR LF stays, and with it the next key
        // on its own line.
        text.replace(at, text.find("\r\n", at) - at, c.Key + "=" + c.Value);
        orvo::testing::WriteTextFile(tmp / "edited.mpd", text);
        TDiffractionTaskData read;
        // Reading accepts the huge value. An exception here would lie outside the try block and
        // fail the test, so the refusal has to come from RunTask.
        ReadTaskFile(read, tmp / "edited.mpd");
        TWavefrontResult result;
        TDiffractionDiagnostics diag;
        try
        {
            RunTask(result, read, {}, loader, diag);
            ADD_FAILURE() << c.Key << " was not refused";
        }
        catch (const platform::Exception& e)
        {
            const std::string message = e.what();
            // Searching backwards from position 0 can match only at the start, so this tests how
            // the message begins.
            EXPECT_EQ(message.rfind(c.Start, 0), 0u) << message;
            EXPECT_NE(message.find(" MB of this machine"), std::string::npos) << message;
        }
    }
    // Within the machine's memory the check lets the task through.
    TMeasurementPlaneArray planes(1);
    planes[0].Enabled = true;
    planes[0].Image = framework::TDoubleImage(40, 40, 0.0);
    // The edits went into the file, not into this task, so it still has its default sub-samples
    // and grid.
    EXPECT_NO_THROW(CheckTaskMemory(task, planes, machine));
    EXPECT_NO_THROW(CheckTaskMemory(task, planes, 0)); // memory unknown: no check
}

} // namespace
