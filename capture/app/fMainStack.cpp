// TfrmMain: the stack steps of the main timer. The live, colour and planetary stackers, the
// stacks of files and the enhancement of the stack come with the stacking features; until then
// no stacker exists and each step finds nothing to do.

#include "capture/app/fMain.h"

namespace capture
{

void TfrmMain::ColorStackTick() {}
void TfrmMain::EnhanceTick() {}
void TfrmMain::StackPreviewTick() {}
void TfrmMain::UpdateStackStatus() {}
void TfrmMain::FileStackDialogsTick() {}
void TfrmMain::StackClick() {}
bool TfrmMain::UseColorStack() const
{
    return false;
}

} // namespace capture
