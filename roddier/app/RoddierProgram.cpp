// The program block of OrvoRoddier: the analysers' start routine with the Roddier main window.
#include "roddier/app/MainUnit.h"
#include "roddier/app/MainUnitSet.h"
#include "roddier/core/RoddierCudaSOR.h"
#include "roddier/multiframe/MultiFrameSorStart.h"

#include <memory>

namespace roddier
{

int RunProgram(int argc, char** argv)
{
    // The multi-plane solver reaches the pair start of the multi-frame side through its hooks.
    InstallMultiFrameHooks();
    // Every SOR of the program tries the GPU library's red-black solver first.
    InstallGpuSor();
    return framework::RunAnalyserProgram(argc, argv, RoddierProgramName,
                                         []
                                         {
                                             auto form = std::make_unique<TMainForm>();
                                             InstallSetCommands(*form);
                                             return form;
                                         },
                                         {.TestSetSwitch = false});
}

} // namespace roddier
