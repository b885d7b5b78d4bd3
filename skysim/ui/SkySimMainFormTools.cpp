// The simulator window's choosers of catalogue folders and files, the search for a star
// catalogue and the user guide.

#include "capture/sky/core/OrvoSkyDso.h"
#include "capture/toolkit/core/uLang.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/FormParts.h"
#include "skysim/engine/SkySimCatalogs.h"
#include "skysim/engine/SkySimExtDevices.h"
#include "skysim/ui/SkySimImportForm.h"
#include "skysim/ui/SkySimMainForm.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <algorithm>

namespace skysim
{

namespace
{

// Indexed by the star catalogue kind, 0 to 3. AstapClick asks for a file instead of a folder when
// the kind is StarSourceOrvo, so that kind needs no title here.
const char* const CatalogFolderTitles[4] = {"Folder of ASTAP or of its star database",
                                            "Folder of the Stellarium star catalogues (stars/hip_gaia3)", "",
                                            "Folder cat of Cartes du Ciel or one of its catalogues"};

// A folder chooser through the dialog service: an answerer's Input answers with the folder, else
// the platform's folder dialog asks, starting at `start`. False when cancelled.
bool ChooseFolder(QWidget* owner, const std::string& title, const std::string& start, std::string& folder)
{
    // The dialog works on a copy, so a cancelled choice leaves the caller's folder as it was.
    std::string value = start;
    const bool chosen = platform::AskInput(owner, title, title, value,
                                           [&](std::string& v)
                                           {
                                               const QString dir = QFileDialog::getExistingDirectory(
                                                   owner, QString::fromStdString(title), QString::fromStdString(v));
                                               // Qt returns an empty string when the user cancels
                                               // the folder dialog.
                                               if (dir.isEmpty())
                                                   return false;
                                               v = dir.toStdString();
                                               return true;
                                           });
    // An answer of blanks only is not copied. The callers pass in an empty folder, so such an
    // answer ends as false, like a cancel.
    if (chosen && !platform::Trim(value).empty())
        folder = platform::Trim(value);
    return chosen && !folder.empty();
}

// A file chooser for one existing file; the folder of `current` (or `fallbackDir`) to start in.
bool ChooseFile(QWidget* owner, const std::string& filter, const std::string& current, const std::string& fallbackDir,
                std::string& file)
{
    platform::TOpenDialog dialog;
    dialog.Filter = filter;
    dialog.FileName = current;
    // With a current file the dialog opens in that file's folder: "/cat/my.orvostars" starts in
    // "/cat". The fallback counts only while the edit is empty.
    dialog.InitialDir = current.empty() ? fallbackDir : platform::ExtractFileDir(current);
    if (!dialog.Execute(owner) || dialog.FileName.empty())
        return false;
    file = dialog.FileName;
    return true;
}

} // namespace

// Wraps the edit and a "..." button in one widget that can go into a form as a single field. The
// layout makes both children of the returned box, which has no parent yet: the caller must place
// it in a layout or window that then owns it.
QWidget* TSkySimForm::WithChooser(QLineEdit* edit, const char* buttonName, std::function<void()> click)
{
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(edit, 1);
    auto* button = new QPushButton("...");
    button->setObjectName(buttonName);
    button->setMaximumWidth(40);
    // With the form as context object, Qt drops the connection when the form is destroyed, so the
    // handler cannot run on a dead window.
    connect(button, &QPushButton::clicked, this, std::move(click));
    row->addWidget(button);
    return box;
}

// The common end of the choosers and of the catalogue search. Updating_ is set only while the text
// is replaced and cleared before SettingChange, so the new path is applied by that one explicit
// call.
void TSkySimForm::TakeChoice(QLineEdit* edit, const std::string& path)
{
    Updating_ = true;
    edit->setText(QString::fromStdString(path));
    Updating_ = false;
    SettingChange(edit);
}

void TSkySimForm::CatDirClick()
{
    std::string folder;
    if (ChooseFolder(this, "Folder of downloaded catalogues (ASTAP, Stellarium, Cartes du Ciel, OpenNGC ...)",
                     platform::Trim(edCatDir_->text().toStdString()), folder))
        TakeChoice(edCatDir_, folder);
}

void TSkySimForm::AstapClick()
{
    // A combo box without a selection reports -1; the clamp turns that into kind 0 and keeps the
    // index inside CatalogFolderTitles.
    const int32_t kind = std::clamp(cbCatalog_->currentIndex(), 0, 3);
    const std::string current = platform::Trim(edAstap_->text().toStdString());
    std::string path;
    const bool chosen = kind == StarSourceOrvo
                            ? ChooseFile(this, "OrvoSkySim catalogue (*.orvostars)|*.orvostars|All files|*", current,
                                         SkySimCatalogFolder(), path)
                            : ChooseFolder(this, CatalogFolderTitles[kind], current, path);
    if (chosen)
        TakeChoice(edAstap_, path);
}

void TSkySimForm::PtcClick()
{
    std::string file;
    if (ChooseFile(this, "Sensor analysis (*.csv)|*.csv|All files|*", platform::Trim(edPtc_->text().toStdString()), {},
                   file))
        TakeChoice(edPtc_, file);
}

void TSkySimForm::DsoClick()
{
    std::string file;
    if (ChooseFile(this, "Deep sky catalogue (NGC.csv, deep_sky.csv)|*.csv|All files|*",
                   platform::Trim(edDso_->text().toStdString()), {}, file))
        TakeChoice(edDso_, file);
}

void TSkySimForm::FindAstapClick()
{
    // Brings the controls into Config first, so the search uses the kind and the catalogue folder
    // now shown in the window.
    ReadControls();
    const int32_t kind = std::clamp(Config.StarCatalog, 0, 3);
    std::string found;
    {
        // The wait cursor lives only in this block, so it is gone before a message box opens.
        const platform::formparts::TWaitCursor busy;
        found = FindCatalogPath(kind, Config.CatalogFolder);
        // Only kind 0 has a second search, and it runs only when the catalogue folder gave
        // nothing.
        if (found.empty() && kind == 0)
            found = FindAstapDatabaseFolder();
    }
    if (found.empty())
    {
        platform::ShowWarning(
            this, "OrvoSkySim",
            (kind == 0 ? std::string("No ASTAP star database was found (ASTAP of OrvoCapture, PATH, usual installation "
                                     "folders).\r\n\r\n")
                       : std::string("Nothing was found.\r\n\r\n")) +
                CatalogHint(kind));
        return;
    }
    // Must come before the message, whose description is made from Config and should already name
    // the path just found.
    TakeChoice(edAstap_, found);
    platform::ShowMessageBox(platform::TMessageKind::mtInformation, "OrvoSkySim",
                             platform::Format("Star database found: %s", {StarSourceDescription(Config)}), this);
}

void TSkySimForm::HelpClick()
{
    std::string path = framework::UserGuidePath("OrvoSkySim");
    const std::string language = capture::CurrentLanguage();
    if (!language.empty() && language != "en")
    {
        // Cuts the four characters of ".pdf" and puts the language in between: "Guide.pdf" with
        // "de" becomes "Guide-de.pdf". This relies on UserGuidePath ending in a four-character
        // extension. Without a translated file the untranslated path stays.
        const std::string translated = path.substr(0, path.size() - 4) + "-" + language + ".pdf";
        if (platform::FileExists(translated))
            path = translated;
    }
    if (!platform::FileExists(path))
        platform::ShowError(this, "OrvoSkySim", "User guide not found:\r\n" + path);
    else if (!platform::OpenDocument(path))
        platform::ShowError(this, "OrvoSkySim", "No program to open PDF documents:\r\n" + path);
}

void TSkySimForm::FindExtDevices(int32_t kind)
{
    TExtKind& e = Ext_[kind];
    // Translates the form's kind (0 mount, 1 focuser, 2 filter wheel) into the numbering
    // ListExtDevices takes, where focuser and wheel are the other way round.
    constexpr int32_t FactoryKinds[3] = {1, 3, 2};
    std::vector<std::string> entries;
    try
    {
        const platform::formparts::TWaitCursor busy;
        entries = ListExtDevices(FactoryKinds[kind], e.Kind->currentIndex(), Server_ ? Server_->Port() : 0,
                                 Options_.DiscoveryTargets);
    }
    catch (const std::exception& error)
    {
        ShowStatusMessage(error.what());
        return;
    }
    // Cleared only after the search succeeded, so a search that throws leaves the earlier results
    // to choose from.
    e.Found->clear();
    for (const std::string& entry : entries)
    {
        const std::vector<std::string> parts = capture::SplitAtEvery(entry, '|');
        const std::string name = parts.size() > 2 ? parts[2] : entry;
        const std::string address = parts.empty() ? std::string() : parts[0];
        const std::string device = parts.size() > 1 ? parts[1] : std::string();
        // An entry "host|0|Mount" is shown as "Mount  (host #0)", and without a device part as
        // "Mount  (host)". The item keeps the whole entry as its data, which FoundChosen splits
        // again.
        e.Found->addItem(QString::fromStdString(device.empty()
                                                    ? platform::Format("%s  (%s)", {name, address})
                                                    : platform::Format("%s  (%s #%s)", {name, address, device})),
                         QString::fromStdString(entry));
    }
    if (entries.empty())
    {
        platform::ShowMessageBox(
            platform::TMessageKind::mtInformation, "OrvoSkySim",
            std::string(kind == 0 ? "No mount was found" : "Nothing was found") +
                " (Alpaca: discovery in the local network; INDI: enter the address and the name of the device).",
            this);
        return;
    }
    ShowStatusMessage(platform::Format("Found %d - choose in the list \"Found\".", {int32_t(entries.size())}));
    if (entries.size() == 1)
    {
        // Qt makes the first item added to an empty box current by itself, so this call may change
        // nothing and send no signal. FoundChosen is therefore called directly.
        e.Found->setCurrentIndex(0);
        FoundChosen(kind);
    }
}

void TSkySimForm::FoundChosen(int32_t kind)
{
    TExtKind& e = Ext_[kind];
    const std::vector<std::string> parts = capture::SplitAtEvery(e.Found->currentData().toString().toStdString(), '|');
    // An empty list has no item data and splits into fewer than three parts; address and device
    // then stay as they are.
    if (parts.size() < 3)
        return;
    Updating_ = true;
    e.Address->setText(QString::fromStdString(parts[0]));
    e.Device->setText(QString::fromStdString(parts[1]));
    Updating_ = false;
    // Called once, after both edits are filled, so a new address is not applied together with the
    // old device.
    SettingChange(e.Address);
}

void TSkySimForm::RefreshRates()
{
    std::vector<std::string> names;
    const bool real = Ext_[0].InUse != nullptr;
    if (real && Server_)
    {
        // The names are copied under the device lock, and the combo box is filled after its
        // release.
        Server_->Lock();
        names = Server_->ActiveMount().Caps.AxisRateNames;
        Server_->Unlock();
        if (names.empty())
            names = {"1"};
    }
    else
        for (const double r : SimAxisRateFactors)
            names.push_back(platform::FormatFloat("0.#", r) + "×");
    // Remembers the choice only while the list still holds simulated rates; an index into a real
    // mount's list would mean nothing when the simulated mount returns.
    if (!RatesReal_)
        SimRateIndex_ = cbRate_->currentIndex();
    Updating_ = true;
    cbRate_->clear();
    for (const std::string& name : names)
        cbRate_->addItem(QString::fromStdString(name));
    // A real mount starts at the middle rate: five names give index 2, a single one index 0. The
    // clamp also turns the -1 of an empty box into 0.
    cbRate_->setCurrentIndex(real ? int(names.size() / 2) : std::clamp(SimRateIndex_, 0, int32_t(names.size()) - 1));
    Updating_ = false;
    RatesReal_ = real;
}

void TSkySimForm::UpdateBlurModel()
{
    // The cast yields null both when no real focuser is in use and when the device is of another
    // class; there is then no blur model to update.
    auto* focuser = dynamic_cast<TSkyExtFocuser*>(Ext_[1].InUse.get());
    if (!focuser || !Server_)
        return;
    const double focalRatio = OpticsFigures(Config).FocalRatio;
    Server_->Lock();
    // A negative position in Config means none is set, and the focuser keeps the sharp position it
    // has.
    if (Config.FocuserSharpPos >= 0)
        focuser->SharpPos = Config.FocuserSharpPos;
    // Zero or less in Config selects a value suggested from the focuser's step size, the focal
    // ratio and the pixel size.
    focuser->StepsPerPx = Config.FocuserStepsPerPx > 0
                              ? Config.FocuserStepsPerPx
                              : SuggestStepsPerPx(focuser->Caps.StepSize, focalRatio, Config.PixelUm);
    // Comes last, so the blur at the current position is computed from the new sharp position and
    // scale.
    focuser->UpdateDefocus(focuser->CurrentPosition);
    Server_->Unlock();
}

void TSkySimForm::SharpHereClick()
{
    auto* focuser = Ext_[1].InUse.get();
    if (!focuser || !Server_)
        return;
    int32_t position = 0;
    UnderLock([&] { position = Server_->ActiveFocuser().ReadStatus().Position; });
    // Found by object name, since the form keeps no member for this box; the name must match the
    // one it was created with.
    auto* sharp = findChild<QSpinBox*>("seFocSharp");
    Updating_ = true;
    sharp->setValue(position);
    Updating_ = false;
    // The box is passed as sender because ReadControls otherwise takes only spin edits whose value
    // differs from the one last shown. A position equal to the shown number is thus still taken
    // over.
    SettingChange(sharp);
}

} // namespace skysim

namespace skysim
{

void TSkySimForm::ImportClick()
{
    std::string file;
    if (!ShowImportWindow(this, file))
        return;
    // Set before the source is switched, because the combo box's handler takes the path from here.
    Config.OwnCatalog = file;
    cbCatalog_->setCurrentIndex(StarSourceOrvo); // its handler puts the own catalogue's path into edAstap
    Updating_ = true;
    // Written here as well, because setCurrentIndex sends no change signal when the own catalogue
    // was already the chosen source.
    edAstap_->setText(QString::fromStdString(file));
    Updating_ = false;
    SettingChange(edAstap_);
    RefreshCatalogLabels();
}

} // namespace skysim
