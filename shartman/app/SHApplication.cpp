/*
 * Starts the program by giving the shared runner its name, a main form factory and rules under
 * which empty test sets don't run.
 */
#include "shartman/app/SHApplication.h"

#include "framework/app/OrvoAnalyserApp.h"
#include "shartman/app/SHMainFormUnit.h"

#include <memory>

namespace shartman
{

framework::TAnalyserStartRules SHStartRules()
{
    return {.EmptyTestSetRuns = false};
}

int RunOrvoSHartman(int argc, char** argv)
{
    return framework::RunAnalyserProgram(
        argc, argv, SHProgramName, [] { return std::make_unique<TSHMainForm>(); }, SHStartRules());
}

} // namespace shartman
