// TfrmMain: the toolbar: its fixed controls and menu-command buttons laid out from the item list,
// the "»" overflow and the customising dialog.

#include "capture/app/fMain.h"

namespace capture
{

void TfrmMain::LayoutToolbar() {}
void TfrmMain::UpdateMenuButtons() {}

} // namespace capture
