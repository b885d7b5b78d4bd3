/*
 * Starts the program: the CPU-only backend is installed first, then the shared start routine gets
 * a factory for the main window and the rules for the test switches.
 */
#include "ronchi/app/RonchiApplication.h"

#include "framework/app/OrvoAnalyserApp.h"
#include "ronchi/app/RonchiAnalysisFormUnit.h"
#include "ronchi/shared/RonchiBackend.h"

#include <memory>

namespace ronchi
{

framework::TAnalyserStartRules RonchiStartRules()
{
    return {.EmptyTestSetRuns = false, .TestSwitch = "--test="};
}

int RunOrvoRonchi(int argc, char** argv)
{
    InstallCpuOnlyBackend();
    return framework::RunAnalyserProgram(
        argc, argv, RonchiProgramName, [] { return std::make_unique<TRonchiAnalysisForm>(); }, RonchiStartRules());
}

} // namespace ronchi
