#include "shartman/app/SHApplication.h"

#include "framework/app/OrvoAnalyserApp.h"
#include "shartman/app/SHMainFormUnit.h"

#include <memory>

namespace shartman
{

int RunOrvoSHartman(int argc, char** argv)
{
    return framework::RunAnalyserProgram(argc, argv, SHProgramName, [] { return std::make_unique<TSHMainForm>(); });
}

} // namespace shartman
