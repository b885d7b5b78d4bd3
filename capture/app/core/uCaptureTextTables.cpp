/*
 * Hands the text tables of the processing, solving and stacking units to RegisterProgramTextTable,
 * one call for each table.
 */
#include "capture/app/core/uCaptureTextTables.h"

#include "capture/pipeline/uTxtProcess.h"
#include "capture/sky/solve/uTxtSolve.h"
#include "capture/stacking/uCollimation.h"
#include "capture/stacking/uColorFilesJob.h"
#include "capture/stacking/uColorStack.h"
#include "capture/stacking/uLiveStack.h"
#include "capture/stacking/uMediaReader.h"
#include "capture/stacking/uPlanetFiles.h"
#include "capture/stacking/uPlanetStack.h"
#include "capture/toolkit/core/uLang.h"

namespace capture
{

void RegisterCaptureTextTables()
{
    // The list holds addresses, so the units' own tables are passed on and not copies. A further
    // table has to be added here to be registered with them.
    for (const std::vector<TResourceString*>* table :
         {&utxtprocess::Table(), &utxtprocess::CollimationTable(), &utxtsolve::Table(), &ulivestack::Table(),
          &ucolorstack::Table(), &uplanetstack::Table(), &uplanetfiles::Table(), &ucolorfilesjob::Table(),
          &umediareader::Table()})
        RegisterProgramTextTable(*table);
}

} // namespace capture
