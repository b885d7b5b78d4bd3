/*
 * Runs the modal dialog in which the user edits the data folder, the module time limits and the
 * image options of a TOrvoSettings. The constructor only reads the settings into the controls;
 * nothing flows back until ApplyTo, which ExecuteSettingsForm calls after exec has returned
 * Accepted. OK goes through the accept override, where FormCloseQuery checks the data folder and
 * can create it, while Cancel skips that check. The jobs label follows the folder edit through its
 * textChanged signal.
 */
#include "suite/controller/ui/SettingsFormUnit.h"

#include "framework/image/OrvoRaw.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/ControlLayout.h"
#include "platform/gui/Dialogs.h"
#include "suite/controller/ui/OrvoControllerDialogs.h"

#include <memory>

namespace suite
{

namespace
{

const char* const kCrLf = "\r\n";

// The parent owns the label and deletes it, so callers keep a plain pointer. The position counts
// from the parent's corner.
QLabel* AddLabel(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h = 17)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    platform::SetBounds(label, x, y, w, h);
    return label;
}

// palette() gives a copy, so the changed colour takes effect only through setPalette; the other
// colour roles stay as they were.
void Grey(QLabel* label)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    label->setPalette(palette);
}

// The range also limits values set by code: a stored close limit of 0 shows as 1 in a spin box of
// 1 to 600, and OK then writes 1 back.
QSpinBox* AddSpin(QWidget* parent, const char* name, int low, int high, int x, int y)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(name);
    spin->setRange(low, high);
    platform::SetBounds(spin, x, y, 70, 24);
    return spin;
}

// The load comes first so that the description is asked for after the attempt. The constructor
// reads the text as a file path on true and as the reason on false.
bool DefaultLibRawState(std::string& text)
{
    framework::LoadLibRaw();
    return framework::LibRawDescription(text);
}

} // namespace

TSettingsForm::TSettingsForm(QWidget* owner, const TOrvoSettings& settings, const TLibRawState& libRaw) : QDialog(owner)
{
    setObjectName("SettingsForm");
    setWindowTitle("Settings");
    resize(620, 470);

    gbData = new QGroupBox("Data", this);
    gbData->setObjectName("gbData");
    platform::SetBounds(gbData, 10, 10, 600, 140);
    lbDataDir = AddLabel(gbData, "lbDataDir", "Data folder (the jobs are in its subfolder Jobs):", 12, 22, 570);
    edDataDir = new QLineEdit(gbData);
    edDataDir->setObjectName("edDataDir");
    platform::SetBounds(edDataDir, 12, 42, 470, 24);
    btBrowse = new QPushButton("Browse...", gbData);
    btBrowse->setObjectName("btBrowse");
    platform::SetBounds(btBrowse, 490, 41, 96, 26);
    lbJobsDir = AddLabel(gbData, "lbJobsDir", "", 12, 74, 570);
    Grey(lbJobsDir);
    // Two lines: a long file name wraps at its folder separators.
    lbConfigFile = AddLabel(gbData, "lbConfigFile", "", 12, 96, 570, 36);
    lbConfigFile->setWordWrap(true);
    lbConfigFile->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Grey(lbConfigFile);

    gbModules = new QGroupBox("Modules", this);
    gbModules->setObjectName("gbModules");
    platform::SetBounds(gbModules, 10, 160, 600, 110);
    lbCloseTimeout =
        AddLabel(gbModules, "lbCloseTimeout", "Time limit for closing a module before it is ended:", 12, 26, 400);
    // Coordinates are relative to the group box: 420, 22 inside gbModules at 10, 160 puts the spin
    // box at 430, 182 of the dialog.
    seCloseTimeout = AddSpin(gbModules, "seCloseTimeout", 1, 600, 420, 22);
    lbSeconds = AddLabel(gbModules, "lbSeconds", "s", 496, 26, 40);
    cbCloseModules = new QCheckBox("Close the running modules when Orvo Analyser ends", gbModules);
    cbCloseModules->setObjectName("cbCloseModules");
    platform::SetBounds(cbCloseModules, 12, 52, 570, 20);
    lbBatchTimeout = AddLabel(gbModules, "lbBatchTimeout", "Time limit of a batch evaluation (0 = none):", 12, 80, 400);
    // The range starts at 0, unlike the close limit, because 0 stands for no limit; 1440 minutes
    // are 24 hours.
    seBatchTimeout = AddSpin(gbModules, "seBatchTimeout", 0, 1440, 420, 76);
    lbMinutes = AddLabel(gbModules, "lbMinutes", "min", 496, 80, 40);

    gbImages = new QGroupBox("Images", this);
    gbImages->setObjectName("gbImages");
    platform::SetBounds(gbImages, 10, 280, 600, 120);
    lbBayer = AddLabel(gbImages, "lbBayer", "Bayer mask:", 12, 26, 120);
    cbBayer = new QComboBox(gbImages);
    cbBayer->setObjectName("cbBayer");
    // The order must match the values of TOrvoBayerMode, since the index is cast to and from it:
    // choosing RGGB stores value 2. A new entry needs the same position in both.
    cbBayer->addItems({"auto", "mono", "RGGB", "BGGR", "GRBG", "GBRG"});
    cbBayer->setToolTip("Colour mask of single plane images (FITS, XISF, RAW): auto = BAYERPAT / CFA of the file; "
                        "mono = never debayer; or a fixed mask for files without it");
    platform::SetBounds(cbBayer, 140, 22, 140, 24);
    lbDebayer = AddLabel(gbImages, "lbDebayer", "Debayer:", 12, 56, 120);
    cbDebayer = new QComboBox(gbImages);
    cbDebayer->setObjectName("cbDebayer");
    // The index is cast to TOrvoDebayerMethod, so this order is bound to the enum as well.
    cbDebayer->addItems({"bilinear", "VNG"});
    cbDebayer->setToolTip("bilinear = fast, as the modules; VNG = variable number of gradients - sharper edges, "
                          "fewer colour fringes");
    platform::SetBounds(cbDebayer, 140, 52, 140, 24);
    lbLibRaw = AddLabel(gbImages, "lbLibRaw", "", 12, 88, 570);

    btDefaults = new QPushButton("Defaults", this);
    btDefaults->setObjectName("btDefaults");
    platform::SetBounds(btDefaults, 10, 420, 100, 30);
    btOK = new QPushButton("OK", this);
    btOK->setObjectName("btOK");
    btOK->setDefault(true);
    platform::SetBounds(btOK, 404, 420, 100, 30);
    btCancel = new QPushButton("Cancel", this);
    btCancel->setObjectName("btCancel");
    platform::SetBounds(btCancel, 510, 420, 100, 30);

    // Connected before the filling below, so setText already runs UpdateJobsLabel; lbJobsDir must
    // exist by then.
    connect(edDataDir, &QLineEdit::textChanged, this, [this] { UpdateJobsLabel(); });
    connect(btBrowse, &QPushButton::clicked, this, [this] { btBrowseClick(); });
    connect(btDefaults, &QPushButton::clicked, this, [this] { btDefaultsClick(); });
    // accept is virtual, so this reaches the override with the folder check.
    connect(btOK, &QPushButton::clicked, this, [this] { accept(); });
    connect(btCancel, &QPushButton::clicked, this, [this] { reject(); });

    // Filling.
    edDataDir->setText(QString::fromStdString(settings.DataDir));
    seCloseTimeout->setValue(settings.CloseTimeoutSec);
    cbCloseModules->setChecked(settings.CloseModulesOnExit);
    seBatchTimeout->setValue(settings.BatchTimeoutMin);
    // A value outside the list leaves the box with no selection, index -1, which ApplyTo then
    // skips.
    cbBayer->setCurrentIndex(int(settings.BayerMode));
    cbDebayer->setCurrentIndex(int(settings.DebayerMethod));
    std::string state;
    // A callable passed in replaces the real library query; an empty one falls back to loading
    // LibRaw.
    const bool loaded = libRaw ? libRaw(state) : DefaultLibRawState(state);
    if (loaded)
    {
        lbLibRaw->setText(QString::fromStdString("RAW of cameras: " + platform::ExtractFileName(state)));
        lbLibRaw->setToolTip(QString::fromStdString("RAW of cameras: " + state));
    }
    else
    {
        lbLibRaw->setText("RAW of cameras not available (LibRaw not found, see the hint)");
        lbLibRaw->setToolTip(QString::fromStdString("RAW of cameras not available: " + state));
    }
    lbConfigFile->setText(QString::fromStdString("Settings file: " + settings.FileName));
    lbConfigFile->setToolTip(QString::fromStdString(settings.FileName));
    // Needed for an empty data folder: setting an empty text on an empty edit emits no
    // textChanged, and the label would stay blank.
    UpdateJobsLabel();
}

void TSettingsForm::UpdateJobsLabel()
{
    const std::string folder = NormalizeFolder(edDataDir->text().toStdString());
    // The jobs folder is written as the settings file keeps it: the folder, "Jobs" and a
    // closing delimiter.
    lbJobsDir->setText(QString::fromStdString(folder.empty() ? "Jobs: (no folder)" : "Jobs: " + folder + "Jobs/"));
}

void TSettingsForm::btBrowseClick()
{
    const std::string current = NormalizeFolder(edDataDir->text().toStdString());
    // The dialog starts in the typed folder if it exists, otherwise in the documents folder. The
    // same variable receives the choice.
    std::string folder = !current.empty() && platform::DirectoryExists(current) ? current : framework::DocumentsDir();
    if (AskFolder(this, "Data folder", folder))
        edDataDir->setText(QString::fromStdString(NormalizeFolder(folder)));
}

// Changes the controls only, so Cancel still discards the defaults. Index 0 is auto in the first
// list and bilinear in the second.
void TSettingsForm::btDefaultsClick()
{
    edDataDir->setText(QString::fromStdString(DefaultDataDir()));
    seCloseTimeout->setValue(10);
    cbCloseModules->setChecked(true);
    seBatchTimeout->setValue(60);
    cbBayer->setCurrentIndex(0);
    cbDebayer->setCurrentIndex(0);
}

// True only when the folder exists at the end, whether found or just created. Each false leaves
// the dialog open with its entries kept.
bool TSettingsForm::FormCloseQuery()
{
    const std::string folder = NormalizeFolder(edDataDir->text().toStdString());
    if (folder.empty())
    {
        platform::ShowWarning(this, "Settings", "Enter the data folder.");
        return false;
    }
    if (platform::DirectoryExists(folder))
        return true;
    if (platform::AskQuestion(this, "Settings",
                              "The folder" + std::string(kCrLf) + folder + kCrLf + "does not exist. Create it?") !=
        platform::TDialogAnswer::daYes)
        return false;
    // Success needs both the call's result and a fresh look at the disk.
    if (!platform::ForceDirectories(folder) || !platform::DirectoryExists(folder))
    {
        platform::ShowError(this, "Settings", "The folder cannot be created:" + std::string(kCrLf) + folder);
        return false;
    }
    return true;
}

void TSettingsForm::accept()
{
    if (FormCloseQuery())
        QDialog::accept();
}

void TSettingsForm::ApplyTo(TOrvoSettings& settings) const
{
    // Normalised the same way as in FormCloseQuery, so the stored folder is the one that was
    // checked.
    settings.DataDir = NormalizeFolder(edDataDir->text().toStdString());
    settings.CloseTimeoutSec = seCloseTimeout->value();
    settings.CloseModulesOnExit = cbCloseModules->isChecked();
    settings.BatchTimeoutMin = seBatchTimeout->value();
    // With no selection the stored mode is kept instead of casting -1 to the enum.
    if (cbBayer->currentIndex() >= 0)
        settings.BayerMode = framework::TOrvoBayerMode(cbBayer->currentIndex());
    if (cbDebayer->currentIndex() >= 0)
        settings.DebayerMethod = framework::TOrvoDebayerMethod(cbDebayer->currentIndex());
    // Must stay last, after the new Bayer mode and debayer method are in place.
    settings.ApplyImageOptions();
}

TSettingsForm* CreateSettingsForm(QWidget* owner, const TOrvoSettings& settings, const TLibRawState& libRaw)
{
    return new TSettingsForm(owner, settings, libRaw);
}

bool ExecuteSettingsForm(QWidget* owner, TOrvoSettings& settings, const TLibRawState& libRaw)
{
    // The unique_ptr deletes the form on both return paths. Deleting a child widget also detaches
    // it from its owner, so the owner does not delete it again.
    std::unique_ptr<TSettingsForm> form(CreateSettingsForm(owner, settings, libRaw));
    if (form->exec() != QDialog::Accepted)
        return false;
    // The form is hidden but still alive here, so its controls can be read.
    form->ApplyTo(settings);
    return true;
}

} // namespace suite
