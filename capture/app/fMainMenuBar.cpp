// TfrmMain: the main menu, its command handler by tag, night mode, advanced mode and the status
// bar.

#include "capture/app/fMain.h"

namespace capture
{

void TfrmMain::PrepareMenus() {}
void TfrmMain::UpdateMenuStates() {}
void TfrmMain::MenuClick(int32_t) {}
QAction* TfrmMain::MenuItemOfTag(int32_t) const
{
    return nullptr;
}
std::vector<std::string> TfrmMain::MenuItemPath(int32_t) const
{
    return {};
}
void TfrmMain::SetAdvancedMode(bool on, bool)
{
    Settings.Advanced = on;
}

} // namespace capture
