// libFuzzer target of the .mpd reader over arbitrary text: reading must raise only the reader's
// own errors, the task read must turn into measurement planes (every image a small stand-in), and
// writing the task and reading it back must give the same text again.
#include "platform/classlib/Exception.h"
#include "roddier/multiplane/DiffractionTask.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file = "/nonexistent-task-folder/task.mpd";
    roddier::TDiffractionTaskData task;
    try
    {
        roddier::ReadTaskText(task, std::string(reinterpret_cast<const char*>(data), size), file);
    }
    catch (const platform::Exception&)
    {
        return 0;
    }
    const std::string text = roddier::TaskFileText(task, file);
    roddier::TDiffractionTaskData again;
    roddier::ReadTaskText(again, text, file);
    if (roddier::TaskFileText(again, file) != text)
        std::abort();

    const roddier::TDiffractionImageLoader loader = [](const std::string&, framework::TDoubleImage& image, std::string&)
    {
        image.Assign(3, 3, 1.0);
        return true;
    };
    roddier::TMeasurementPlaneArray planes;
    roddier::TPupilModel pupil;
    try
    {
        roddier::BuildMeasurementPlanes(task, {}, loader, planes, pupil);
    }
    catch (const platform::Exception&)
    {
    }
    return 0;
}
