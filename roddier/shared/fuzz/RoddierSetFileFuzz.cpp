// libFuzzer target of the set readers over arbitrary INI text: the method, the pair images, the
// multi-frame list and the calibration lists must read without a crash, and calibration lists
// written back must read again with as many files of each kind; a multi-plane set goes to a task
// file in a private scratch folder and back into the set.
#include "platform/classlib/Exception.h"
#include "roddier/shared/RoddierSetFile.h"
#include "testing/OrvoFuzzScratch.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform::TMemIniFile ini;
    ini.SetText(std::string(reinterpret_cast<const char*>(data), size));
    const std::string folder = "/nonexistent-set-folder/";
    roddier::TRoddierSetMethod method{};
    roddier::ReadSetMethod(ini, method);
    std::string intra, extra, error;
    roddier::ReadPairImages(ini, folder, intra, extra, error);
    std::vector<std::string> frames;
    roddier::ReadMultiFrameImageList(ini, folder, frames, error);
    roddier::TSetCalibrationFiles files;
    roddier::ReadSetCalibration(ini, folder, files);
    roddier::WriteSetCalibration(ini, folder, files);
    roddier::TSetCalibrationFiles again;
    if (!roddier::ReadSetCalibration(ini, folder, again))
        std::abort();
    for (size_t kind = 0; kind < files.size(); ++kind)
        if (again[kind].size() != files[kind].size())
            std::abort();

    const std::string& scratch = orvo::testing::FuzzScratch().Folder;
    const std::string task = scratch + "set.mpd";
    if (roddier::WriteMultiPlaneTaskFromSet(ini, folder, task, error))
    {
        try
        {
            roddier::ImportMultiPlaneTaskIntoSet(task, ini, folder);
        }
        catch (const platform::Exception&)
        {
            std::abort(); // the task was just written
        }
    }
    return 0;
}
