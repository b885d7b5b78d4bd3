// TfrmMain: menus, toolbar, command line, advanced mode and the GUI tour's page walk. The menus
// and the toolbar's buttons come with those features; the toolbar item list is already kept.

#include "capture/app/fMain.h"

namespace capture
{

void TfrmMain::PrepareMenus() {}
void TfrmMain::LayoutToolbar() {}
void TfrmMain::UpdateMenuStates() {}
void TfrmMain::UpdateMenuButtons() {}
void TfrmMain::ParseCommandLine() {}
void TfrmMain::SetAdvancedMode(bool on, bool)
{
    Settings.Advanced = on;
}
std::string TfrmMain::TourPageSelect(int32_t)
{
    return {};
}

} // namespace capture
