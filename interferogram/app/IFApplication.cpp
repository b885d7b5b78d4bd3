/*
 * Hands the shared start routine OrvoIF's name and a factory, so the main window is built when
 * that routine asks for it.
 */
#include "interferogram/app/IFApplication.h"

#include "framework/app/OrvoAnalyserApp.h"
#include "interferogram/app/IFJobMode.h"
#include "interferogram/app/IFMainFormUnit.h"

#include <memory>

namespace interferogram
{

int RunOrvoIF(int argc, char** argv)
{
    return framework::RunAnalyserProgram(argc, argv, IFProgramName, [] { return std::make_unique<TIFMainForm>(); });
}

} // namespace interferogram
