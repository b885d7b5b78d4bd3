// Writes the image set of one case of the controller script from the seeded Ronchigram generator
// (its 4-image "joint" set: 200 mm f/5, 10 lines/mm, z = -2.5 / +2.5 mm, line normals 0 and 90
// degrees, a conic of -0.8 with astigmatism and coma added, 1 % noise), and reads back a .wft file.
//
//   ronchi_job_fixture set CASE FOLDER   writes the frames and FOLDER/<name>.ronchiset, prints the
//                                        set file's path; FOLDER/expect.ini holds the truth
//   ronchi_job_fixture wft FILE          prints "size RMS" of the map that LoadWft reads (nm)
//
// CASE: four (every side entered), auto (images 2 and 4 left "auto"), single (image 1 alone,
// side entered), bad (every frame unreadable), novalidate (four without validation).
#include "framework/image/OrvoWft.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Paths.h"
#include "platform/os/Files.h"
#include "ronchi/app/tests/RonchiAppTestData.h"
#include "ronchi/shared/RonchiImageSet.h"
#include "ronchi/tests/RonchiGenFixture.h"
#include "testing/OrvoTesting.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace ronchi;

namespace
{

int Fail(const std::string& text)
{
    std::fprintf(stderr, "ronchi_job_fixture: %s\n", text.c_str());
    return 1;
}

int WriteSet(const std::string& kind, const std::string& folder)
{
    const std::string out = platform::IncludeTrailingPathDelimiter(folder);
    platform::ForceDirectories(out);
    const int32_t count = kind == "single" ? 1 : 4;
    const std::vector<ronchi::testing::TJointFrame> frames = ronchi::testing::WriteJointFrames(out, count);
    TRonchiImageSet set;
    ronchi::testing::FillJointSet(set, frames);
    set.Settings.Validate = kind != "novalidate";
    for (int32_t k = 0; k < count; ++k)
    {
        if (kind == "bad")
            platform::ReplaceFileContents(frames[size_t(k)].File, "not a picture");
        if (kind == "auto" && (k == 1 || k == 3))
        {
            set.Images[size_t(k)].Side = TRonchiFocusSide::rsUnknown;
            set.Images[size_t(k)].SideEntered = false;
        }
    }
    const std::string setFile = out + "mirror " + kind + ".ronchiset";
    set.SaveToFile(setFile);
    std::string expect = "[Truth]\r\nRmsNm=" + platform::FloatToStr(ronchi::testing::JointTruthRms()) +
                         "\r\nWavelengthNm=" + platform::FloatToStr(set.Settings.Optics.Wavelength) +
                         "\r\nImages=" + std::to_string(count) + "\r\n";
    platform::ReplaceFileContents(out + "expect.ini", expect);
    std::printf("%s\n", setFile.c_str());
    return 0;
}

int ReadWft(const std::string& file)
{
    framework::TOrvoWftData data;
    const std::string error = framework::LoadWft(file, 0, 0, data);
    if (!error.empty())
        return Fail(file + ": " + error);
    double sum = 0, sum2 = 0;
    int64_t n = 0;
    for (int32_t y = 0; y < data.Map.Height(); ++y)
        for (int32_t x = 0; x < data.Map.Width(); ++x)
            if (data.Mask[y][x])
            {
                sum += data.Map[y][x];
                sum2 += data.Map[y][x] * data.Map[y][x];
                ++n;
            }
    const double mean = n > 0 ? sum / n : 0;
    const double rms = n > 0 ? std::sqrt(std::max(0.0, sum2 / n - mean * mean)) : 0;
    std::printf("%d %s\n", data.GridSize, platform::FloatToStr(rms).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "set")
        return WriteSet(args[1], args[2]);
    if (args.size() == 2 && args[0] == "wft")
        return ReadWft(args[1]);
    return Fail("usage: ronchi_job_fixture set CASE FOLDER | wft FILE");
}
