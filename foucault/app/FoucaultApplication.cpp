/*
 * Passes the shared analyser start routine the program name, the start rules and a factory, so the
 * main window is built only when that routine asks for it.
 */
#include "foucault/app/FoucaultApplication.h"

#include "foucault/app/FoucaultMainFormUnit.h"
#include "framework/app/OrvoAnalyserApp.h"

#include <memory>

namespace foucault
{

framework::TAnalyserStartRules FoucaultStartRules()
{
    return {.EmptyTestSetRuns = false};
}

int RunOrvoFoucault(int argc, char** argv)
{
    return framework::RunAnalyserProgram(
        argc, argv, FoucaultProgramName, [] { return std::make_unique<TFoucaultMainForm>(); }, FoucaultStartRules());
}

} // namespace foucault
