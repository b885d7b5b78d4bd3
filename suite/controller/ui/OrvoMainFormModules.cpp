// The Modules page of the main window: the module list, its buttons and their commands.
#include "framework/runtime/OrvoPlatform.h"
#include "framework/runtime/OrvoProcess.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/Dialogs.h"
#include "suite/controller/ui/OrvoControllerDialogs.h"
#include "suite/controller/ui/OrvoMainFormUnit.h"

#include <algorithm>
#include <QApplication>
#include <unistd.h>

namespace suite
{

namespace
{

const char* const kCrLf = "\r\n";

// The module table's first flag: takes set or image files and the job contract.
bool AcceptsFiles(const TOrvoModuleDef& def)
{
    return def.Flag1;
}

// The second flag: has the GUI self-test switch.
bool HasTestSet(const TOrvoModuleDef& def)
{
    return def.Flag2;
}

// The "name=value" line of a module in the settings' list, or -1 (names without ASCII case).
int32_t ModuleLineIndex(const std::vector<std::string>& lines, const std::string& name)
{
    // Compares the part before the first '=' only, so "orvoif=/opt/a" matches the name "OrvoIF"
    // while "OrvoIF2=/opt/a" does not. Lines without '=' are skipped, and of several lines with
    // the same name the first one counts.
    for (size_t i = 0; i < lines.size(); ++i)
    {
        const size_t eq = lines[i].find('=');
        if (eq != std::string::npos && platform::SameText(std::string_view(lines[i]).substr(0, eq), name))
            return int32_t(i);
    }
    return -1;
}

} // namespace

// The list row is the module index used for the runner, so rows must stay in module order. Returns
// -1 when nothing is selected, and callers must test for that before the cast to uint32_t.
int32_t TOrvoMainForm::SelectedModule() const
{
    QTreeWidgetItem* item = lvModules->currentItem();
    // Qt can keep a current item that is not selected, so both are checked.
    if (!item || !item->isSelected())
        return -1;
    const int32_t index = lvModules->indexOfTopLevelItem(item);
    return index >= 0 && index < kModuleCount ? index : -1;
}

void TOrvoMainForm::FillModuleList()
{
    // Clearing the list also loses the selection, so the index is remembered first and selected
    // again at the end.
    const int32_t selected = SelectedModule();
    lvModules->clear();
    for (int32_t i = 0; i < kModuleCount; ++i)
    {
        // The row has to exist before UpdateModuleRow, which looks it up by index and returns
        // without effect when it is not there.
        lvModules->addTopLevelItem(new QTreeWidgetItem(QStringList(6, QString())));
        UpdateModuleRow(i);
    }
    if (selected >= 0)
        lvModules->setCurrentItem(lvModules->topLevelItem(selected));
}

void TOrvoMainForm::UpdateModuleRow(int32_t index)
{
    QTreeWidgetItem* item = lvModules->topLevelItem(index);
    if (!item)
        return;
    const TOrvoModuleInfo info = runner_->Info(uint32_t(index));
    // The order of the texts must match the header labels set in BuildModulesPage. The last column
    // shows the path, or the error when there is no path.
    const std::string texts[6] = {
        info.Def.Caption, RoleText(info.Def.Role),   runner_->StateText(uint32_t(index)),
        info.Version,     FoundByText(info.FoundBy), info.ExePath.empty() ? info.Error : info.ExePath};
    for (int c = 0; c < 6; ++c)
        item->setText(c, QString::fromStdString(texts[c]));
    constexpr int kPath = 5, kPathWidth = 600;
    // The column is at least 600 wide and grows with its longest entry. The cast is needed because
    // sizeHintForColumn is protected in QTreeView but public in QAbstractItemView; the virtual
    // call still reaches the tree's own version.
    lvModules->setColumnWidth(kPath, std::max(kPathWidth, static_cast<const QAbstractItemView*>(lvModules)->sizeHintForColumn(kPath)));
}

std::string TOrvoMainForm::ModuleNote(int32_t index) const
{
    // The first matching case wins: an error hides the command line help, and a module that
    // accepts files never gets to the role test.
    const TOrvoModuleInfo info = runner_->Info(uint32_t(index));
    if (!info.Error.empty())
        return info.Error;
    if (AcceptsFiles(info.Def))
    {
        if (HasTestSet(info.Def))
            return "Command line: image files or a set (" + info.Def.SetExt +
                   "); batch: --test-set=\"set;outDir\" or --job=set --out=folder --batch";
        return "Command line: a set (" + info.Def.SetExt + "); batch: --job=set --out=folder --batch";
    }
    if (info.Def.Role == TOrvoModuleRole::orCapture)
        return "Command line: -profile NAME, -connect CAMERA, -sequence FILE, -live ...";
    return "The module has no command line parameters yet (stage E6).";
}

void TOrvoMainForm::UpdateModuleControls()
{
    const int32_t index = SelectedModule();
    if (index < 0)
    {
        // Without a selection there is no module to act on. "Search again" is not in this list
        // because it works on the whole table.
        for (QPushButton* b : {btModStart, btModStartFiles, btModClose, btModKill, btModLocate, btModAuto})
            b->setEnabled(false);
        lbModuleNote->setText({});
        return;
    }
    const TOrvoModuleInfo info = runner_->Info(uint32_t(index));
    const bool running = runner_->Running(uint32_t(index));
    // A module can be started only when its executable was found and it is not running already.
    // "Choose exe..." stays enabled in both cases, as it is the way out when the search found
    // nothing.
    const bool canStart = !info.ExePath.empty() && !running;
    btModStart->setEnabled(canStart);
    btModStartFiles->setEnabled(canStart && AcceptsFiles(info.Def));
    btModClose->setEnabled(running);
    btModKill->setEnabled(running);
    btModLocate->setEnabled(true);
    // "Automatic" has something to undo only while the settings hold a line for this module.
    btModAuto->setEnabled(ModuleLineIndex(settings_->Modules, info.Def.Name) >= 0);
    lbModuleNote->setText(QString::fromStdString(ModuleNote(index)));
}

void TOrvoMainForm::StartModule(int32_t index, const std::vector<std::string>& args)
{
    const TOrvoModuleInfo info = runner_->Info(uint32_t(index));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    StatusPanel1->setText(QString::fromStdString("Starting " + info.Def.Caption + "..."));
    // Lets the wait cursor and the "Starting" text appear before Start is called.
    QCoreApplication::processEvents();
    std::string error;
    bool started = false;
    try
    {
        started = runner_->Start(uint32_t(index), args, error);
    }
    catch (...)
    {
        // Override cursors are stacked in Qt, so each set needs its restore on this path too;
        // otherwise the wait cursor would stay after the exception.
        QApplication::restoreOverrideCursor();
        UpdateStatusBar();
        throw;
    }
    QApplication::restoreOverrideCursor();
    // Replaces the "Starting" text with the usual status before an error box can open.
    UpdateStatusBar();
    if (!started)
        platform::ShowError(this, "Start", error);
    UpdateModuleRow(index);
    UpdateModuleControls();
}

void TOrvoMainForm::btModStartClick()
{
    const int32_t index = SelectedModule();
    if (index < 0)
        return;
    std::vector<std::string> args;
    framework::SplitCommandLine(edArgs->text().toStdString(), args);
    StartModule(index, args);
}

void TOrvoMainForm::lvModulesDblClick()
{
    // The button's state decides, so a double click on a running module or on one without an
    // executable does nothing.
    if (btModStart->isEnabled())
        btModStartClick();
}

void TOrvoMainForm::btModStartFilesClick()
{
    const int32_t index = SelectedModule();
    if (index < 0)
        return;
    const TOrvoModuleDef def = runner_->Info(uint32_t(index)).Def;
    platform::TOpenDialog dialog;
    dialog.Title = "Files for the module";
    dialog.AllowMultiSelect = true;
    // With a SetExt of ".abc" the filter begins "Set (*.abc)|*.abc|", followed by the images and
    // all files. With an empty SetExt the set entry is left out.
    dialog.Filter = (def.SetExt.empty() ? std::string() : "Set (*" + def.SetExt + ")|*" + def.SetExt + "|") +
                    kOrvoImageFilter + "|All files|*";
    dialog.FilterIndex = 1;
    if (!settings_->LastImageDir.empty() && platform::DirectoryExists(settings_->LastImageDir))
        dialog.InitialDir = settings_->LastImageDir;
    if (!platform::AskOpenFiles(this, dialog) || dialog.Files.empty())
        return;
    // The dialog only offers files that exist; one that vanished since is left to the module,
    // which reports it as any missing file.
    settings_->LastImageDir = platform::ExtractFilePath(dialog.Files.front());
    // The chosen files are the whole argument list; what is typed in the parameters field is not
    // added.
    StartModule(index, dialog.Files);
}

void TOrvoMainForm::btModCloseClick()
{
    const int32_t index = SelectedModule();
    if (index < 0)
        return;
    // The setting is in seconds and the runner takes milliseconds: 10 becomes 10000. A module that
    // ends later is shown as ended by the poll timer.
    runner_->Close(uint32_t(index), settings_->CloseTimeoutSec * 1000);
    UpdateModuleRow(index);
    UpdateModuleControls();
}

void TOrvoMainForm::btModKillClick()
{
    const int32_t index = SelectedModule();
    if (index < 0)
        return;
    const std::string caption = runner_->Info(uint32_t(index)).Def.Caption;
    // Any answer other than Yes leaves the module running.
    if (platform::AskQuestion(this, "End now",
                              "End " + caption + " at once?" + std::string(kCrLf) +
                                  "Unsaved data in the module are lost.",
                              true) != platform::TDialogAnswer::daYes)
        return;
    runner_->Kill(uint32_t(index));
    UpdateModuleRow(index);
    UpdateModuleControls();
}

void TOrvoMainForm::btModLocateClick()
{
    const int32_t index = SelectedModule();
    if (index < 0)
        return;
    const TOrvoModuleInfo info = runner_->Info(uint32_t(index));
    const std::string exeName = ExeFileName(info.Def);
    platform::TOpenDialog dialog;
    dialog.Title = "Executable of the module";
    dialog.Filter = framework::IsWindows()
                        ? info.Def.Caption + " (" + exeName + ")|" + exeName + "|Programs (*.exe)|*.exe|All files|*"
                        : info.Def.Caption + " (" + exeName + ")|" + exeName + "|All files|*";
    dialog.FilterIndex = 1;
    if (!info.ExePath.empty())
        dialog.InitialDir = platform::ExtractFilePath(info.ExePath);
    if (!platform::AskOpenFiles(this, dialog) || dialog.FileName.empty())
        return;
    const std::string path = dialog.FileName;
    // The choice is checked before anything is stored, so a refused file changes neither the
    // settings nor the runner.
    if (!framework::IsExecutableFile(path) || ::access(path.c_str(), X_OK) != 0)
    {
        platform::ShowError(this, "Choose exe", "Not an executable file:" + std::string(kCrLf) + path);
        return;
    }
    const int32_t line = ModuleLineIndex(settings_->Modules, info.Def.Name);
    // An existing line is replaced rather than joined by a second one, so "OrvoIF=/old" becomes
    // "OrvoIF=/new" at the same position.
    if (line >= 0)
        settings_->Modules[size_t(line)] = info.Def.Name + "=" + path;
    else
        settings_->Modules.push_back(info.Def.Name + "=" + path);
    runner_->Locate(uint32_t(index), path);
    SaveSettings(false);
    // The earlier info is a copy taken before Locate, so the version for the log is read again.
    const TOrvoModuleInfo located = runner_->Info(uint32_t(index));
    AddLog(info.Def.Caption + ": executable chosen " + path + " (version " + located.Version + ")");
    UpdateModuleRow(index);
    UpdateModuleControls();
}

void TOrvoMainForm::btModAutoClick()
{
    const int32_t index = SelectedModule();
    if (index < 0)
        return;
    const TOrvoModuleDef def = runner_->Info(uint32_t(index)).Def;
    const int32_t line = ModuleLineIndex(settings_->Modules, def.Name);
    // The line has to go from the settings as well as from the runner, because LocateAll is given
    // these lines at the next start or search and would receive the old choice again.
    if (line >= 0)
        settings_->Modules.erase(settings_->Modules.begin() + line);
    runner_->Locate(uint32_t(index), "");
    SaveSettings(false);
    const TOrvoModuleInfo located = runner_->Info(uint32_t(index));
    AddLog(def.Caption + ": automatic search - " + FoundByText(located.FoundBy) + " " + located.ExePath);
    UpdateModuleRow(index);
    UpdateModuleControls();
}

void TOrvoMainForm::btModRefreshClick()
{
    // The stored lines are passed along, so executables chosen by the user take part in the new
    // search.
    runner_->LocateAll(&settings_->Modules);
    FillModuleList();
    UpdateModuleControls();
    AddLog("modules searched again");
}

} // namespace suite
