// TfrmMain: settings profiles, the "Settings profile" section of the Capture panel. A profile is
// a section of the settings file; save, load and delete each read the file once and write it at
// most once under its update lock. A profile loaded without a camera applies its general part at
// once and its camera part when the camera connects (the pending profile).

#include "capture/app/core/uCaptureStart.h"
#include "capture/app/core/uProfiles.h"
#include "capture/app/fMain.h"

#include "capture/app/core/uCommandLine.h"
#include "capture/core/uIniFiles.h"
#include "capture/panels/uFilterPanel.h"
#include "capture/panels/uFocuserPanel.h"
#include "capture/panels/uMountPanel.h"
#include "capture/panels/uPanelRows.h"
#include "capture/toolkit/uExposureSpin.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

namespace capture
{

namespace
{

// Used for both log lines and dialog texts, so a name looks the same wherever the user meets it.
std::string Quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

// The items of a list, each in straight double quotes.
std::vector<std::string> QuotedNames(const QComboBox* list)
{
    // A null list gives an empty vector, so callers may pass a control that was not built.
    std::vector<std::string> names;
    for (int32_t i = 0; list && i < list->count(); ++i)
        names.push_back(Quoted(list->itemText(i).toStdString()));
    return names;
}

// A list's index only when it names an entry.
bool SelectIndex(QComboBox* list, int32_t index)
{
    // With three entries, 0 to 2 pass while -1 and 3 are refused. QComboBox would answer an index
    // past the end by clearing its selection, so a value saved with another camera's longer list
    // must stop here.
    return list && index >= 0 && index < list->count();
}

} // namespace

// Does nothing without the host panel, which leaves cbProfile unset. RefreshProfileList and
// ApplyProfileByName test cbProfile for that reason.
void TfrmMain::BuildProfileSection()
{
    if (!CaptureHost)
        return;
    secProfile = AddSection(CaptureHost, "Settings profile", 50);
    secProfile->setObjectName("secProfile");
    panelrows::TRows rows(secProfile, ScalePx(280));
    cbProfile = rows.Row("Profile", new QComboBox(secProfile));
    cbProfile->setObjectName("cbProfile");
    cbProfile->setEditable(true);
    // Without NoInsert, pressing Enter would add the typed text to the list, and LoadProfileClick
    // and DeleteProfileClick would then take it for a stored profile, since they check names
    // against the list's items.
    cbProfile->setInsertPolicy(QComboBox::NoInsert);
    cbProfile->lineEdit()->setPlaceholderText("profile name");
    // Three buttons need four gaps. With w 280 and pad 10 a button is 80 wide, and the columns
    // start at 10, 100 and 190, which leaves 10 free on the right.
    const int32_t third = (rows.w - 4 * rows.pad) / 3;
    const auto button = [&](TFlatButton*& b, const char* name, const QString& text, int32_t column)
    {
        b = panelrows::Button(secProfile, text);
        b->setObjectName(name);
        b->setGeometry(rows.pad + column * (third + rows.pad), rows.y, third, ScalePx(26));
    };
    button(btnProfileSave, "btnProfileSave", "Save", 0);
    button(btnProfileLoad, "btnProfileLoad", "Load", 1);
    button(btnProfileDelete, "btnProfileDelete", "Delete", 2);
    // The buttons are placed by hand, so the row position must be moved on by hand too. The 26
    // here has to match the button height set in the lambda.
    rows.y += ScalePx(26) + rows.pad;
    rows.End();
    btnProfileSave->OnClick = [this](TFlatButton*) { SaveProfileClick(); };
    btnProfileLoad->OnClick = [this](TFlatButton*) { LoadProfileClick(); };
    btnProfileDelete->OnClick = [this](TFlatButton*) { DeleteProfileClick(); };
    if (auto* outer = qobject_cast<TSectionOuter*>(secProfile->parentWidget()))
        outer->UpdateSize();
    // The sections are arranged after this one has its final size, because their positions depend
    // on it.
    ArrangeSections(CaptureHost);
    RefreshProfileList();
}

// Rereads the profile names from the settings file and keeps whatever text the user has in the
// edit field, even if it names no stored profile.
void TfrmMain::RefreshProfileList()
{
    if (!cbProfile)
        return;
    const QString shown = cbProfile->currentText();
    const TQvMemIniFile ini(CaptureSettingsPath());
    QStringList items;
    for (const std::string& name : ProfileNames(ini))
        items << QString::fromStdString(name);
    // Signals stay blocked during the rebuild, so handlers do not see the passing states of an
    // emptied and refilled list.
    cbProfile->blockSignals(true);
    cbProfile->clear();
    cbProfile->addItems(items);
    // Adding items to an empty combo box selects the first one and puts its name in the edit
    // field. The selection is dropped first and the text restored after it, since dropping it also
    // clears the text.
    cbProfile->setCurrentIndex(-1);
    cbProfile->setEditText(shown);
    cbProfile->blockSignals(false);
}

// Collects the camera and general values from the window first, then writes them as one section in
// a single change of the settings file. Saving under an existing name replaces that profile
// without asking.
void TfrmMain::SaveProfileClick()
{
    const std::string name = ProfileSaveName(cbProfile->currentText().toStdString());
    if (name.empty())
    {
        FlatMessageDlg("Profile", "Enter a profile name.", TMsgDlgType::mtInformation, mbOK);
        return;
    }
    const std::string section = ProfileSection(name);

    TProfileCamera cam;
    const TCamControls& c = CamFull;
    // The exposure control stands for the whole set of camera controls. Without it the camera
    // record stays as constructed, and the log line below tells the user that the camera part is
    // missing.
    const bool cameraControls = c.Exposure != nullptr;
    if (cameraControls)
    {
        cam.Exposure = ExposureFromControls();
        // What is stored depends on the control: the position in the list for a camera with a gain
        // list, the number itself for one with a gain field. Offset follows the same rule.
        if (c.GainList)
            cam.Gain = c.GainList->currentIndex();
        else if (c.GainEdit)
            cam.Gain = c.GainEdit->value();
        if (c.OffsetList)
            cam.Offset = c.OffsetList->currentIndex();
        else if (c.OffsetEdit)
            cam.Offset = c.OffsetEdit->value();
        // Binning is stored as the factor, not the index: the first entry is saved as 1, the
        // second as 2. ApplyProfile subtracts the 1 again, so with no selection the saved 0
        // becomes -1 and is refused there.
        if (c.Binning)
            cam.Bin = c.Binning->currentIndex() + 1;
        if (c.ReadoutMode)
            cam.ReadoutMode = c.ReadoutMode->currentIndex();
        if (c.TargetTemp)
            cam.TargetTemp = c.TargetTemp->value();
        if (c.Cooler)
            cam.CoolerOn = c.Cooler->Checked();
    }
    TProfileGeneral g = ProfileGeneralFromWindow();

    ChangeSettingsFile(CaptureSettingsPath(),
                       [&](platform::TMemIniFile& ini)
                       {
                           // Keys of an older save must not survive.
                           ini.EraseSection(section);
                           WriteProfileCamera(ini, section, cam);
                           WriteProfileGeneral(ini, section, g);
                           // The mount and focuser panels write their own keys into the same
                           // section, so they must run after the erase and within the same change
                           // of the file.
                           if (MountPanel)
                               MountPanel->SaveToProfile(ini, section);
                           if (FocuserPanel)
                               FocuserPanel->SaveToProfile(ini, section);
                       });
    RefreshProfileList();
    // The stored name can differ from what was typed, because ProfileSaveName has processed it.
    // The field then shows the name that a later load will find.
    cbProfile->setEditText(QString::fromStdString(name));
    AddLog("Profile " + Quoted(name) +
           (cameraControls ? " saved." : " saved (without camera settings \u2013 the camera is not connected)."));
}

// Loads the profile named in the edit field. The name is checked against the list as last read,
// and ApplyProfile checks again against the file, which may have changed since.
void TfrmMain::LoadProfileClick()
{
    const std::string name = ProfileTrimmedName(cbProfile->currentText().toStdString());
    std::vector<std::string> items;
    for (int32_t i = 0; i < cbProfile->count(); ++i)
        items.push_back(cbProfile->itemText(i).toStdString());
    if (!ProfileListed(items, name))
    {
        FlatMessageDlg("Profile", QString::fromStdString("Profile " + Quoted(name) + " does not exist."),
                       TMsgDlgType::mtInformation, mbOK);
        return;
    }
    // Taken once, before anything is applied, so the load, the pending mark and the log line agree
    // on whether a camera was there.
    const bool camera = CameraConnectedNow();
    const std::string failure = ApplyProfile(name, camera);
    if (!failure.empty())
    {
        FlatMessageDlg("Profile", QString::fromStdString(failure), TMsgDlgType::mtError, mbOK);
        return;
    }
    // Set only after a successful load. A name remembered after a failure would be tried again at
    // the next connection.
    if (!camera)
        PendingProfile = name;
    AddLog("Profile " + Quoted(name) +
           (camera ? " loaded." : " loaded; camera settings will be applied after connecting."));
}

// An unknown or empty name is ignored silently, and the file is changed only after the user
// answers Yes.
void TfrmMain::DeleteProfileClick()
{
    const std::string name = ProfileTrimmedName(cbProfile->currentText().toStdString());
    std::vector<std::string> items;
    for (int32_t i = 0; i < cbProfile->count(); ++i)
        items.push_back(cbProfile->itemText(i).toStdString());
    if (name.empty() || !ProfileListed(items, name))
        return;
    if (FlatMessageDlg("Profile", QString::fromStdString("Delete profile " + Quoted(name) + "?"),
                       TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    ChangeSettingsFile(CaptureSettingsPath(),
                       [&](platform::TMemIniFile& ini) { ini.EraseSection(ProfileSection(name)); });
    // Cleared before the refresh, because RefreshProfileList preserves the current text and would
    // keep showing the deleted name.
    cbProfile->setEditText(QString());
    RefreshProfileList();
    AddLog("Profile " + Quoted(name) + " deleted.");
}

// Builds the general part of a profile. The two calls at the top bring Settings up to date with
// the controls, so the copies below hold what the user sees, including input not yet taken over.
TProfileGeneral TfrmMain::ProfileGeneralFromWindow()
{
    // What the controls show: the record is only their copy.
    CaptureSectionToSettings();
    StackControlsToSettings();
    TProfileGeneral g;
    g.Target = Settings.Target;
    g.Format = Settings.Format;
    g.LimitKind = Settings.LimitKind;
    g.LimitValue = Settings.LimitValue;
    g.SubfolderTemplate = Settings.SubfolderTemplate;
    g.FileTemplate = Settings.FileTemplate;
    g.StackAlign = Settings.StackAlign;
    g.StackFWHM = Settings.StackMaxFWHM;
    g.StackMinStars = Settings.StackMinStars;
    g.StackMaxShift = Settings.StackMaxShift;
    g.StackSigmaClip = Settings.StackSigmaClip;
    g.StackSigmaK = Settings.StackSigmaK;
    g.StackNormalizeBg = Settings.StackNormalizeBg;
    g.StackGradient = Settings.StackGradient;
    g.StackWeight = Settings.StackWeighting;
    g.StackDrizzle = Settings.StackDrizzle;
    g.StackColor = Settings.StackColor;
    // Entry 1 of the colour method is the automatic star method. The other entries all save false,
    // so the profile does not tell them apart here.
    g.StackColorAuto = rgColorMethod && rgColorMethod->ItemIndex() == 1;
    // The spin boxes win over the record when they exist; the record is the fallback for a window
    // built without them.
    g.StackColorR = seColorR ? seColorR->value() : Settings.ColorR;
    g.StackColorB = seColorB ? seColorB->value() : Settings.ColorB;
    // A list without a selection reports -1, which is raised to 0 so that a usable index is saved.
    g.DebayerQ = cbDebayerQ ? std::max(cbDebayerQ->currentIndex(), 0) : 0;
    g.Debayer = btnDebayer ? btnDebayer->Down() : Settings.Debayer;
    g.Reticle = Settings.Reticle;
    g.FocalLength = seFocal ? seFocal->value() : Settings.FocalLength;
    // Without a filter panel the field stays unset, and ApplyProfileGeneral then leaves the filter
    // alone.
    if (FilterPanel)
        g.Filter = FilterPanel->CurrentFilterName();
    return g;
}

// The reverse of ProfileGeneralFromWindow: values go into Settings first and are then pushed to
// the controls. A field added to one of the two methods needs its counterpart in the other.
void TfrmMain::ApplyProfileGeneral(const TProfileGeneral& g)
{
    Settings.Target = g.Target;
    Settings.Format = g.Format;
    Settings.LimitKind = g.LimitKind;
    Settings.LimitValue = g.LimitValue;
    Settings.SubfolderTemplate = g.SubfolderTemplate;
    Settings.FileTemplate = g.FileTemplate;
    // Must follow the six assignments above, since it shows what Settings holds at this moment.
    SettingsToCaptureSection();
    Settings.StackAlign = g.StackAlign;
    Settings.StackMaxFWHM = g.StackFWHM;
    Settings.StackMinStars = g.StackMinStars;
    Settings.StackMaxShift = g.StackMaxShift;
    Settings.StackSigmaClip = g.StackSigmaClip;
    Settings.StackSigmaK = g.StackSigmaK;
    Settings.StackNormalizeBg = g.StackNormalizeBg;
    Settings.StackGradient = g.StackGradient;
    Settings.StackWeighting = g.StackWeight;
    Settings.StackDrizzle = g.StackDrizzle;
    Settings.StackColor = g.StackColor;
    if (rgColorMethod)
    {
        // "Star" on; off turns "Star" into "Background" and leaves "Off" as it is.
        if (g.StackColorAuto)
            rgColorMethod->SetItemIndex(1);
        else if (rgColorMethod->ItemIndex() == 1)
            rgColorMethod->SetItemIndex(0);
    }
    Settings.ColorR = g.StackColorR;
    Settings.ColorB = g.StackColorB;
    if (seColorR)
        seColorR->setValue(g.StackColorR);
    if (seColorB)
        seColorB->setValue(g.StackColorB);
    // Runs once all stacking fields are in the record. An earlier call would show a mix of old and
    // new values.
    StackSettingsToControls(false);
    if (cbDebayerQ)
        cbDebayerQ->setCurrentIndex(g.DebayerQ);
    Settings.Debayer = g.Debayer;
    if (btnDebayer)
        btnDebayer->SetDown(g.Debayer);
    // Called explicitly after both debayer controls are set, so the change takes effect even when
    // the button state and method were already the same.
    DebayerChange();
    SetReticleMode(g.Reticle);
    if (g.FocalLength && seFocal)
        seFocal->setValue(*g.FocalLength); // its change handler keeps the record
    else if (g.FocalLength)
        Settings.FocalLength = *g.FocalLength;
    // Selection goes by name rather than slot number, so the profile still finds its filter after
    // the wheel's slots have been rearranged.
    if (g.Filter && FilterPanel)
        FilterPanel->SelectFilterByName(*g.Filter);
}

// Returns an empty string on success and the reason otherwise. The general part is applied first,
// then the camera part if a camera is there. Failures are found before the first control is
// touched, so a failed load leaves the window as it was.
std::string TfrmMain::ApplyProfile(const std::string& name, bool camera)
{
    // The file may have gone, been emptied or damaged since the list was read: then nothing
    // changes and the reason goes to the log.
    const std::string path = CaptureSettingsPath();
    // Held by pointer so that construction, which can throw, sits inside the try while the file
    // stays usable after it.
    std::unique_ptr<TQvMemIniFile> file;
    try
    {
        file = std::make_unique<TQvMemIniFile>(path);
    }
    catch (const std::exception& e)
    {
        const std::string why = "Profile " + Quoted(name) + " cannot be read: " + e.what();
        AddLog(why);
        return why;
    }
    const TQvMemIniFile& ini = *file;
    const std::string section = ProfileSection(name);
    if (!ini.SectionExists(section))
    {
        AddLog("Profile " + Quoted(name) + " is not in " + path + " \u2013 nothing applied.");
        return "Profile " + Quoted(name) + " does not exist.";
    }
    // With a camera and a pending profile this is the second half of an earlier load. Its general
    // part was applied then, and repeating it would overwrite what the user has changed in the
    // meantime.
    if (!(camera && !PendingProfile.empty()))
    {
        for (const std::string& note : ProfileListNotes(ini, section, QuotedNames(cbFormat), QuotedNames(cbLimit)))
            AddLog("Profile " + Quoted(name) + ": " + note);
        // The window's present values are collected as the third argument before anything is
        // applied.
        ApplyProfileGeneral(ReadProfileGeneral(ini, section, ProfileGeneralFromWindow()));
        if (MountPanel)
            MountPanel->LoadFromProfile(ini, section);
        if (FocuserPanel)
            FocuserPanel->LoadFromProfile(ini, section);
        if (pbPreview)
            pbPreview->update();
    }
    // Without a camera the call still counts as a success; the caller records the name as pending.
    if (!camera || !CameraWorker)
        return {};
    const TProfileCamera cam = ReadProfileCamera(ini, section);
    TCamControls& c = CamFull;
    if (cam.Exposure && c.Exposure)
        SetExposureControls(*cam.Exposure);
    // Sets gain or offset through whichever control the camera has. The number field takes the
    // value as it is, while a list takes it as an index and ignores one it does not have.
    const auto listOrField = [](QComboBox* list, QSpinBox* field, int32_t value, const auto& apply)
    {
        if (field)
            field->setValue(value);
        else if (SelectIndex(list, value))
        {
            // Setting a combo box to the index it already has emits no change signal, so the
            // handler is called directly; otherwise the value would not be applied.
            if (list->currentIndex() == value)
                apply(list);
            else
                list->setCurrentIndex(value);
        }
    };
    if (cam.Gain)
        listOrField(c.GainList, c.GainEdit, *cam.Gain, [this](QObject* s) { GainChange(s); });
    if (cam.Offset)
        listOrField(c.OffsetList, c.OffsetEdit, *cam.Offset, [this](QObject* s) { OffsetChange(s); });
    if (cam.Bin && SelectIndex(c.Binning, *cam.Bin - 1) && c.Binning->currentIndex() != *cam.Bin - 1)
        c.Binning->setCurrentIndex(*cam.Bin - 1); // its change handler applies it
    if (cam.ReadoutMode && SelectIndex(c.ReadoutMode, *cam.ReadoutMode))
    {
        // Same reason as for gain: an unchanged index gives no signal, so the mode is applied by a
        // direct call.
        if (c.ReadoutMode->currentIndex() == *cam.ReadoutMode)
            ReadoutModeChange();
        else
            c.ReadoutMode->setCurrentIndex(*cam.ReadoutMode);
    }
    if (cam.TargetTemp && c.TargetTemp)
        c.TargetTemp->setValue(*cam.TargetTemp);
    // The target temperature is set before the cooler switch, so the cooler is not turned on
    // against the old target.
    if (cam.CoolerOn && c.Cooler)
        c.Cooler->SetChecked(*cam.CoolerOn);
    return {};
}

// Finishes a load that was made without a camera, and does nothing when none is waiting.
void TfrmMain::ApplyPendingProfile()
{
    if (PendingProfile.empty())
        return;
    ApplyProfile(PendingProfile, true);
    // Cleared only after ApplyProfile, which recognises the second half of a load by this field
    // being non-empty and is also reading the name through a reference to it. The mark goes even
    // if the load failed, so it is tried once.
    PendingProfile.clear();
}

// Loads a profile without dialogs and reports the outcome as a bool. The camera part is always
// left pending, whether or not a camera is connected.
bool TfrmMain::ApplyProfileByName(const std::string& name)
{
    if (!cbProfile)
        return false;
    // The list is read afresh, because the name comes from a setting or another caller rather than
    // from what the list shows.
    RefreshProfileList();
    std::vector<std::string> items;
    for (int32_t i = 0; i < cbProfile->count(); ++i)
        items.push_back(cbProfile->itemText(i).toStdString());
    if (!ProfileListed(items, name))
        return false;
    cbProfile->setEditText(QString::fromStdString(name));
    if (!ApplyProfile(name, false).empty())
        return false;
    PendingProfile = name;
    return true;
}

// Applies the profile named in the settings file at start-up. A profile switch among the program
// arguments takes precedence and skips this entirely.
void TfrmMain::ApplyStartupProfile()
{
    if (HasProfileSwitch(ProgramArguments()))
        return;
    std::string name;
    {
        // The block closes this reader before ApplyProfileByName opens the same file again.
        const TQvMemIniFile ini(CaptureSettingsPath());
        name = ini.ReadString("Startup", "Profile", "");
    }
    if (name.empty() || !cbProfile)
        return;
    if (ApplyProfileByName(name))
        AddLog("Startup profile: " + name);
    else
        AddLog("Startup profile does not exist: " + name);
}

} // namespace capture
