/*
 * Saves the window's controls, images and calibration as an ini-style set file and restores them,
 * for the four methods pair, MultiFrame, FullFrame and multi-plane. One table of keys drives both
 * directions for the plain controls, while keys with rules of their own are handled by hand in a
 * matching reader and writer. Reading gathers the method and its images in local variables first
 * and changes the window only when that has succeeded; writing fills an ini in memory and commits
 * it last. What the window has no member for is kept in a child object that the readers, the
 * writer and the Remembered functions share. InstallSetCommands has to run before the actions and
 * the open hook lead here.
 */
#include "roddier/app/MainUnitSet.h"

#include "framework/image/FitsSimple.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/System.h"
#include "roddier/app/MainExportRules.h"
#include "roddier/app/uAbout.h"
#include "roddier/shared/FrameCalibration.h"
#include "roddier/views/FrameCalibrationFormUnit.h"

#include <QObject>
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace roddier
{
namespace
{

// What the window remembers of the set last read beyond TMainWindowState: kept in a child object
// of the window so that it lives and dies with it.
class TSetState : public QObject
{
public:
    // The name is the key by which StateOf finds the object again, so the two strings must stay
    // the same.
    explicit TSetState(QObject* parent) : QObject(parent) { setObjectName("RoddierSetState"); }
    // A window that has read no set yet counts as a pair.
    TRoddierSetMethod Method = TRoddierSetMethod::smPair;
    // Filled only by a FullFrame set and emptied when a set of another method is read.
    std::string FullFrameIntra, FullFrameExtra;
    // The task file made from the multi-plane set last read (empty for other methods).
    std::string TaskFile;
};

// Finds the window's state or makes it on first use, so callers never meet a missing one. The
// reference is good for as long as the window lives.
TSetState& StateOf(const TMainForm& form)
{
    auto* state = form.findChild<TSetState*>("RoddierSetState", Qt::FindDirectChildrenOnly);
    // Adding a child needs a non-const parent, hence the cast: functions that take the window as
    // const may also be the first to ask.
    if (!state)
        state = new TSetState(const_cast<TMainForm*>(&form));
    return *state;
}

std::string TextOf(const QLineEdit* edit)
{
    return platform::Trim(edit->text().toStdString());
}

// --- the controls and their keys --------------------------------------------------------------

// How a key is written: a number field, a text field, a check box or a combo box index.
enum class TKeyKind
{
    Number,
    Text,
    Check,
    Combo
};

struct TKeyBinding
{
    const char* Section;
    const char* Key;
    // Used for writing only; reading goes by which of the three member pointers is set.
    TKeyKind Kind;
    // Pointers to members and not to widgets, so that one constant table serves any window. Each
    // row sets exactly one of the three, and it must fit Kind, because WriteControls uses it
    // without a test.
    QLineEdit* TMainForm::*Edit = nullptr;
    QCheckBox* TMainForm::*Box = nullptr;
    QComboBox* TMainForm::*List = nullptr;
};

// The keys that read and write their control plainly; the rest is done by hand below.
const TKeyBinding kPlainKeys[] = {
    {"Instrument", "ApertureMm", TKeyKind::Number, &TMainForm::edApertureMm},
    {"Instrument", "FocalLengthMm", TKeyKind::Number, &TMainForm::edFocalLengthMm},
    {"Instrument", "PixelSizeUm", TKeyKind::Number, &TMainForm::edPixelSizeUm},
    {"Instrument", "WavelengthNm", TKeyKind::Number, &TMainForm::edWavelengthNm},
    {"Instrument", "ObstructionPct", TKeyKind::Number, &TMainForm::edCentralObstructionPct},
    {"Instrument", "Autocollimation", TKeyKind::Check, nullptr, &TMainForm::cbAutocolimation},
    {"Instrument", "Binning", TKeyKind::Number, &TMainForm::edBinning},
    {"Instrument", "CompensateStar", TKeyKind::Check, nullptr, &TMainForm::cbCompensateStar},
    {"Instrument", "ArtificialStarDistanceM", TKeyKind::Number, &TMainForm::edArtificialStarDistanceM},
    {"Registration", "Enabled", TKeyKind::Check, nullptr, &TMainForm::cbZarovnat},
    {"Registration", "MaxShiftPx", TKeyKind::Text, &TMainForm::edMaxShift},
    {"Registration", "SubPixelStep", TKeyKind::Number, &TMainForm::edSubPixel},
    {"Solver", "SORIterations", TKeyKind::Text, &TMainForm::edIterations},
    {"Solver", "DMPasses", TKeyKind::Text, &TMainForm::edIterations_Adv},
    {"Solver", "InitialStepNm", TKeyKind::Number, &TMainForm::edIniStep},
    {"Solver", "MinStepNm", TKeyKind::Number, &TMainForm::edMinStep},
    {"Solver", "GridSize", TKeyKind::Text, &TMainForm::edGridSize},
    {"Solver", "GridProfile", TKeyKind::Combo, nullptr, nullptr, &TMainForm::cbGridProfile},
    {"Solver", "Optimizer", TKeyKind::Combo, nullptr, nullptr, &TMainForm::cbOptimizer},
    {"Solver", "Kernel", TKeyKind::Combo, nullptr, nullptr, &TMainForm::cbDMKernel},
    {"Display", "KeepTilt", TKeyKind::Check, nullptr, &TMainForm::cbRemoveTilt},
    {"Display", "KeepDefocus", TKeyKind::Check, nullptr, &TMainForm::cbRemoveDefocus},
    {"Display", "KeepComa", TKeyKind::Check, nullptr, &TMainForm::cbRemoveComa},
    {"Display", "KeepAstigmatism", TKeyKind::Check, nullptr, &TMainForm::cbRemoveAstigmatism},
    {"Display", "KeepSpherical", TKeyKind::Check, nullptr, &TMainForm::cbRemoveSpherical},
    {"Display", "MapKind", TKeyKind::Combo, nullptr, nullptr, &TMainForm::cbMapKind}};

// An edit takes the trimmed text when the key exists, a check box the boolean (default: as it
// is), a combo box the index only when it is one of its items.
void ReadKey(const platform::TMemIniFile& ini, const char* section, const char* key, QLineEdit* edit, QCheckBox* box,
             QComboBox* list)
{
    // A missing key leaves the field as it is, whereas a key that exists with an empty value
    // clears it.
    if (edit && ini.ValueExists(section, key))
        edit->setText(QString::fromStdString(platform::Trim(ini.ReadString(section, key, ""))));
    if (box)
        box->setChecked(ini.ReadBool(section, key, box->isChecked()));
    if (list)
    {
        // The current index is the default, so a missing key changes nothing. An index of 5 for a
        // list of 3 items is ignored and not clamped, unlike in ReadRadio.
        const int32_t index = ini.ReadInteger(section, key, list->currentIndex());
        if (index >= 0 && index < list->count())
            list->setCurrentIndex(index);
    }
}

// Clamped to the group's items, then that group's click handler.
template <class Click>
void ReadRadio(const platform::TMemIniFile& ini, const char* key, TRadioGroup* group, int32_t last, Click click)
{
    // A missing key leaves the group alone and does not run its handler either.
    if (!ini.ValueExists("Solver", key))
        return;
    // With last = 2, a stored 7 selects item 2 and a stored -1 selects item 0.
    group->SetItemIndex(std::clamp(ini.ReadInteger("Solver", key, group->ItemIndex()), 0, last));
    // Called outright, so the handler runs even when the stored index is the one already selected.
    click();
}

void ReadControls(TMainForm& f, const platform::TMemIniFile& ini)
{
    // Each member pointer is tested before it is applied, because applying a null one to the
    // window is undefined; ReadKey then skips the null controls.
    for (const TKeyBinding& b : kPlainKeys)
        ReadKey(ini, b.Section, b.Key, b.Edit ? f.*b.Edit : nullptr, b.Box ? f.*b.Box : nullptr,
                b.List ? f.*b.List : nullptr);
    // Read like a plain key but written by DerivedOrNumber, which is why it is not in the table;
    // the same goes for DiscDiameterPx.
    ReadKey(ini, "Instrument", "DefocusMm", f.edDefocusMm, nullptr, nullptr);
    // Only -1 selects the second item; any other number selects the first. Without the key the
    // selection stays.
    if (ini.ValueExists("Instrument", "DefocusSign"))
        f.cbDefocusSign->setCurrentIndex(ini.ReadInteger("Instrument", "DefocusSign", 1) == -1 ? 1 : 0);
    ReadKey(ini, "Instrument", "DiscDiameterPx", f.edDiskDiameterPx, nullptr, nullptr);
    ReadKey(ini, "Registration", "Method", nullptr, nullptr, f.ComboRegMethod);
    f.ReadingSet = true; // no change handler (and no warning) for the rotation box
    ReadKey(ini, "Registration", "RotateExtra180", nullptr, f.cbRotateExtra180, nullptr);
    f.ReadingSet = false;
    // The last index of this group comes from its item count, while those of the next two are
    // fixed and must be raised here if the groups gain items.
    ReadRadio(ini, "Mode", f.rbMode, f.rbMode->Count() - 1, [&] { f.rbModeClick(); });
    ReadRadio(ini, "SorEdge", f.rgSorEdge, 2, [&] { f.rgSorEdgeClick(); });
    ReadRadio(ini, "GpuPrecision", f.rgGpuPrecision, 1, [&] { f.rgGpuPrecisionClick(false); });
    // Read after the radio handlers, so the order stored in the set stands whatever they do to the
    // field.
    ReadKey(ini, "Solver", "ZernikeOrder", f.edZernikeOrder, nullptr, nullptr);
    // The second order field mirrors the first and has no key of its own.
    f.edZernikeOrder1->setText(f.edZernikeOrder->text());
}

void ReadCalibration(TMainForm& f, const platform::TMemIniFile& ini, const std::string& folder)
{
    // Starts from the settings in force, so whatever the set does not mention keeps its value.
    TFrameCalibrationSettings settings;
    GetCalibrationSettings(settings);
    TSetCalibrationFiles files;
    const bool found = ReadSetCalibration(ini, folder, files);
    // The files are replaced as a whole, and only if the set names any.
    if (found)
        settings.Files = files;
    // A set without this key leaves both the setting and the check box as they are, which differs
    // from a stored false.
    const bool hasSwitch = ini.ValueExists("Registration", "PhotometricCalibration");
    if (hasSwitch)
        settings.Enabled = ini.ReadBool("Registration", "PhotometricCalibration", false);
    // Stored before the check box is set, because CalibrationConfigured is asked afterwards and
    // should answer for the new settings.
    SetCalibrationFromSet(settings, found);
    // The box is ticked only if the set asks for calibration and one is configured: a stored true
    // without a configured calibration leaves it unticked.
    if (hasSwitch)
        SetCheckedSilently(f.cbPhotometricCalibration, settings.Enabled && CalibrationConfigured());
}

// --- writing from the controls ----------------------------------------------------------------

// A number field: its value in the set's format when it reads as one, else the text as typed.
std::string NumberText(const QLineEdit* edit)
{
    // NaN marks text that did not parse. No ordinary default would do, since 0 or a negative
    // number may have been typed.
    const double value = ParseFloatDefault(edit->text().toStdString(), std::numeric_limits<double>::quiet_NaN());
    // Text that is no number is still saved, trimmed, so the reopened field shows what was typed.
    return std::isnan(value) ? TextOf(edit) : FloatToIni(value);
}

// "0" while the field still shows what the program derived, so that reopening derives it again.
std::string DerivedOrNumber(const QLineEdit* edit, const std::string& derived)
{
    // The comparison is by text and not by value: with "2.5" derived, a field showing " 2.5 " is
    // written as "0", but "2.50" counts as typed and is written as a number. An empty derived text
    // means that nothing was derived.
    if (!derived.empty() && platform::Trim(derived) == TextOf(edit))
        return "0";
    return NumberText(edit);
}

void WriteControls(const TMainForm& f, platform::TMemIniFile& ini)
{
    for (const TKeyBinding& b : kPlainKeys)
        switch (b.Kind)
        {
        // Numbers are rewritten in the set's own format, so the file does not depend on how they
        // were typed.
        case TKeyKind::Number:
            ini.WriteString(b.Section, b.Key, NumberText(f.*b.Edit));
            break;
        // Written as typed apart from the trimming, with no check that it is a number.
        case TKeyKind::Text:
            ini.WriteString(b.Section, b.Key, TextOf(f.*b.Edit));
            break;
        case TKeyKind::Check:
            ini.WriteBool(b.Section, b.Key, (f.*b.Box)->isChecked());
            break;
        case TKeyKind::Combo:
            ini.WriteInteger(b.Section, b.Key, (f.*b.List)->currentIndex());
            break;
        }
    // The keys from here on are the ones that ReadControls reads by hand; a key added on one side
    // needs its partner on the other.
    ini.WriteString("Instrument", "DefocusMm", DerivedOrNumber(f.edDefocusMm, f.AutoDefocusText));
    // Writing goes by the text of the item and reading by its index, so the second item must carry
    // exactly this text for a sign of -1 to survive saving and reopening.
    ini.WriteInteger("Instrument", "DefocusSign", f.cbDefocusSign->currentText() == "-1 (invert OPD)" ? -1 : 1);
    ini.WriteString("Instrument", "DiscDiameterPx", DerivedOrNumber(f.edDiskDiameterPx, f.AutoDiscText));
    // No selection (-1) is written as 0, so the file holds a valid first item.
    ini.WriteInteger("Registration", "Method", std::max(0, f.ComboRegMethod->currentIndex()));
    ini.WriteBool("Registration", "RotateExtra180", f.cbRotateExtra180->isChecked());
    ini.WriteBool("Registration", "PhotometricCalibration", f.cbPhotometricCalibration->isChecked());
    ini.WriteInteger("Solver", "Mode", f.rbMode->ItemIndex());
    ini.WriteInteger("Solver", "SorEdge", f.rgSorEdge->ItemIndex());
    ini.WriteInteger("Solver", "GpuPrecision", f.rgGpuPrecision->ItemIndex());
    ini.WriteString("Solver", "ZernikeOrder", TextOf(f.edZernikeOrder));
}
} // namespace

TRoddierSetMethod RememberedSetMethod(const TMainForm& form)
{
    return StateOf(form).Method;
}

const std::string& RememberedSetTaskFile(const TMainForm& form)
{
    // The reference points into the state object, so its text changes when the next set is read;
    // copy it to keep it.
    return StateOf(form).TaskFile;
}

void RememberedSetFieldImages(const TMainForm& form, std::string& intra, std::string& extra)
{
    // Both come back empty unless the set last read was a FullFrame set.
    const TSetState& state = StateOf(form);
    intra = state.FullFrameIntra;
    extra = state.FullFrameExtra;
}

// The job's output folder while a job runs, else empty (then the task goes to a private folder).
static std::string JobOutputFolder(const TMainForm& f)
{
    return f.Contract.Active ? f.Contract.OutDir : std::string();
}

// Decides what a save would write: first by the result on display, then by the loaded images, then
// by the set last read.
TRoddierSetMethod CurrentSetMethod(const TMainForm& f)
{
    if (f.ResultValid)
    {
        // A result of this kind without its image lines does not count, as there would be no list
        // of its own to save; the choice then falls through to the loaded images. The FullFrame
        // test works alike.
        if (f.ResultKind == TRoddierResultKind::rkMultiFrame && !f.MultiFrameLines.empty())
            return TRoddierSetMethod::smMultiFrame;
        if (f.ResultKind == TRoddierResultKind::rkFullFrame && !f.FullFrameIntra.empty())
            return TRoddierSetMethod::smFullFrame;
        if (f.ResultKind == TRoddierResultKind::rkMultiPlane)
            return TRoddierSetMethod::smMultiPlane;
    }
    const TRoddierSetMethod remembered = RememberedSetMethod(f);
    // One loaded image is enough to make it a pair, even after a set of another method: once a
    // MultiFrame set is read, loading an INTRA image turns the next save into a pair. WriteSetFile
    // then asks for both images.
    if (!f.IntraFile.empty() || !f.ExtraFile.empty() || remembered == TRoddierSetMethod::smPair)
        return TRoddierSetMethod::smPair;
    return remembered;
}

// Works in two phases: everything that decides whether the set is usable goes into local
// variables, and the window is changed after that. On false the error says why.
bool ReadSetFile(TMainForm& f, const std::string& path, std::string& error)
{
    error.clear();
    // Tested first, so that a folder gets a message of its own and not the one for a missing file.
    if (platform::DirectoryExists(path))
    {
        error = path + " is a folder, not a set file";
        return false;
    }
    if (!platform::FileExists(path))
    {
        error = "set not found: " + path;
        return false;
    }
    bool ok = false;
    try
    {
        const std::string folder = SetFolderOf(path);
        const platform::TMemIniFile ini(path);
        TRoddierSetMethod method{};
        std::string intra, extra;
        std::vector<std::string> frames;
        std::string taskFile;
        if (!ReadSetMethod(ini, method))
            error = "unknown method of the set: " + ini.ReadString("Set", "Method", "");
        else if (method == TRoddierSetMethod::smMultiPlane)
        {
            // The task inside a multi-plane set is written out to a separate file under a new
            // path, which the state remembers once the set is accepted.
            taskFile = NewSetTaskFilePath(JobOutputFolder(f), "OrvoRoddier_set.mpd");
            WriteMultiPlaneTaskFromSet(ini, folder, taskFile, error);
        }
        else if (method == TRoddierSetMethod::smMultiFrame)
            ReadMultiFrameImageList(ini, folder, frames, error);
        else
            ReadPairImages(ini, folder, intra, extra, error);
        // Last point at which the window still shows its former contents; a set with an unknown
        // method or a reader's error stops here.
        if (!error.empty())
        {
            f.UpdateActionStates();
            return false;
        }

        // From here on the window changes.
        TSetState& state = StateOf(f);
        // The state is a separate object that is filled by hand here, so each of its fields is
        // either set or emptied for every method; otherwise paths of the former set would turn up
        // in the next save.
        state.Method = method;
        f.ClearAll();
        // An old derived text that happened to equal a value of the new set would make
        // DerivedOrNumber save that value as "0".
        f.AutoDefocusText.clear();
        f.AutoDiscText.clear();
        // For the other methods the list is empty, so this also drops the frames of the former
        // set.
        f.SetFrameList = frames;
        f.SetMultiFrameOptions.clear();
        f.SetFieldOptions.clear();
        state.FullFrameIntra.clear();
        state.FullFrameExtra.clear();
        state.TaskFile = taskFile;
        if (method == TRoddierSetMethod::smMultiFrame)
            f.SetMultiFrameOptions = ReadSetOptionLines(ini, "MultiFrame");
        if (method == TRoddierSetMethod::smFullFrame)
        {
            state.FullFrameIntra = intra;
            state.FullFrameExtra = extra;
            f.SetFieldOptions = ReadSetOptionLines(ini, "FullFrame");
        }
        ReadControls(f, ini);
        ReadCalibration(f, ini, folder);
        // Runs after the controls and the calibration are in place, because a stored "0" stands
        // for a value that is to be derived again.
        f.UpdateDerivedValues();
        // The full path, so a later save does not depend on the current folder.
        f.SetFileName = platform::ExpandFileName(path);
        // A copy, so the messages below keep the name whatever the image loads do to SetFileName.
        const std::string name = f.SetFileName;
        switch (method)
        {
        case TRoddierSetMethod::smPair:
            // Only a pair loads its images right away. It has a handler of its own because a
            // failure on the second image must not leave the first one standing alone.
            try
            {
                f.LoadIntraImage(intra);
                f.LoadExtraImage(extra);
            }
            catch (const std::exception& e)
            {
                error = e.what();
                // Half a pair is not kept: the window is cleared, the name dropped, and ok stays
                // false.
                f.ClearAll();
                f.SetFileName.clear();
                break;
            }
            // The text that the loading left in the status line is appended to the message, not
            // lost.
            f.SetStatus("Set opened: " + name + ". " + f.StatusText());
            f.PageControl1->setCurrentWidget(f.TabImages);
            ok = true;
            break;
        // For this and the next two methods opening does not start any processing; the status text
        // tells the user where the images or the task are found.
        case TRoddierSetMethod::smMultiFrame:
            f.SetStatus("MultiFrame set opened: " + name + ". Processing -> MultiFrame shows its images.");
            ok = true;
            break;
        case TRoddierSetMethod::smFullFrame:
            f.SetStatus("FullFrame set opened: " + name + ". Processing -> FullFrame shows its images.");
            ok = true;
            break;
        case TRoddierSetMethod::smMultiPlane:
            f.SetStatus("Multi-plane set opened: " + name + ". Processing -> Multi-plane diffraction shows its task.");
            ok = true;
            break;
        }
    }
    catch (const std::exception& e)
    {
        // Failures of the ini or the readers arrive as exceptions; callers see only false and the
        // text.
        error = e.what();
        ok = false;
    }
    // Reached on success and on failure alike, since the window may have changed in both cases.
    f.UpdateActionStates();
    return ok;
}

bool WriteSetFile(TMainForm& f, const std::string& path, std::string& error)
{
    error.clear();
    const TRoddierSetMethod method = CurrentSetMethod(f);
    // The other methods take their images from a result or from the set read, so they do not need
    // a loaded pair.
    if (method == TRoddierSetMethod::smPair && (f.IntraFile.empty() || f.ExtraFile.empty()))
    {
        error = "load the INTRA and EXTRA images first";
        return false;
    }
    try
    {
        const std::string folder = SetFolderOf(path);
        // Made without a path: the target is handed over only in CommitSetFile at the end, after
        // each section has been filled.
        platform::TMemIniFile ini;
        ini.WriteString("Set", "Format", "OrvoRoddierSet");
        ini.WriteInteger("Set", "Version", 1);
        ini.WriteString("Set", "Program", "OrvoRoddier " + AboutVersionText());
        ini.WriteString("Set", "Method", SetMethodName(method));
        WriteControls(f, ini);
        TFrameCalibrationSettings calibration;
        // The calibration files come from the shared settings and not from controls; whether
        // calibration is on was written by WriteControls.
        GetCalibrationSettings(calibration);
        WriteSetCalibration(ini, folder, calibration.Files);
        const TSetState& state = StateOf(f);
        // The flag matters because the method may also be MultiFrame just from the set last read,
        // with no result on display.
        const bool fromMultiFrame = f.ResultValid && f.ResultKind == TRoddierResultKind::rkMultiFrame;
        switch (method)
        {
        case TRoddierSetMethod::smPair:
            WritePairImages(ini, folder, f.IntraFile, f.ExtraFile);
            break;
        case TRoddierSetMethod::smMultiFrame:
            // The lines of the result on display win over those of the set read. Images and
            // options fall back separately, so a result without option lines is saved with the
            // options of the set.
            WriteMultiFrameImages(ini, folder,
                                  fromMultiFrame && !f.MultiFrameLines.empty() ? f.MultiFrameLines : f.SetFrameList);
            WriteSetOptionLines(ini, "MultiFrame",
                                fromMultiFrame && !f.MultiFrameOptionLines.empty() ? f.MultiFrameOptionLines
                                                                                   : f.SetMultiFrameOptions);
            break;
        case TRoddierSetMethod::smFullFrame:
            // The images of the field-star result, else those of the set read.
            if (f.ResultValid && f.ResultKind == TRoddierResultKind::rkFullFrame && !f.FullFrameIntra.empty())
                WritePairImages(ini, folder, f.FullFrameIntra, f.FullFrameExtra);
            else
                WritePairImages(ini, folder, state.FullFrameIntra, state.FullFrameExtra);
            // The condition is the same as for the images above, so that images and options come
            // from the same source; change the two together.
            WriteSetOptionLines(ini, "FullFrame",
                                f.ResultValid && f.ResultKind == TRoddierResultKind::rkFullFrame &&
                                        !f.FullFrameIntra.empty()
                                    ? f.FieldSelection
                                    : f.SetFieldOptions);
            break;
        case TRoddierSetMethod::smMultiPlane:
        {
            // The task of the set read, or, for a result of the multi-plane solver, its own task.
            std::string taskFile = state.TaskFile;
            // A result on display gets a task written for it now. Without a result or the hook,
            // the task file of the set last read is used.
            if (f.ResultValid && f.ResultKind == TRoddierResultKind::rkMultiPlane && f.SaveMultiPlaneTaskHook)
            {
                taskFile = NewSetTaskFilePath(JobOutputFolder(f), "OrvoRoddier_save.mpd");
                // The hook puts its reason into error, so this return needs no text of its own.
                if (!f.SaveMultiPlaneTaskHook(f, taskFile, error))
                    return false;
            }
            // Happens when neither a set nor the hook has supplied a task, for example a result
            // calculated with no hook installed.
            if (taskFile.empty())
            {
                error = "the multi-plane result has no task file to save";
                return false;
            }
            ImportMultiPlaneTaskIntoSet(taskFile, ini, folder);
            break;
        }
        }
        if (!CommitSetFile(ini, path, error))
            return false;
        // Only after the commit has succeeded, so a failed save keeps the former set name.
        f.SetFileName = platform::ExpandFileName(path);
        return true;
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return false;
    }
}

void OpenSetClick(TMainForm& f)
{
    // A set replaces images and settings, so it is not opened while an evaluation runs.
    if (f.EvaluationBusy())
        return;
    platform::TOpenDialog dialog;
    dialog.Title = "Open set";
    dialog.Filter = framework::ImageDialogFilter("OrvoRoddier set|*.roddierset|All files|*.*");
    if (dialog.Execute(&f))
        f.OpenSetByPath(dialog.FileName);
}

void SaveSetClick(TMainForm& f)
{
    // The same test as in WriteSetFile, made before the dialog so that nobody picks a name for a
    // save that cannot happen.
    if (CurrentSetMethod(f) == TRoddierSetMethod::smPair && (f.IntraFile.empty() || f.ExtraFile.empty()))
    {
        f.ShowMessageBox("Save set",
                         "Load the INTRA and EXTRA images first (or calculate a MultiFrame, FullFrame or multi-plane "
                         "result).",
                         TMsgDlgType::mtInformation);
        return;
    }
    platform::TSaveDialog dialog;
    dialog.Title = "Save set";
    dialog.Filter = "OrvoRoddier set (*.roddierset)|*.roddierset";
    // Proposes the name of the set in use, else one beside the INTRA image built from that image's
    // name.
    dialog.FileName = !f.SetFileName.empty()
                          ? f.SetFileName
                          : platform::ExtractFilePath(f.IntraFile) + DefaultBaseName(f.IntraFile) + ".roddierset";
    if (!dialog.Execute(&f))
        return;
    std::string path = dialog.FileName;
    // Only a name without any extension is completed: "star" becomes "star.roddierset", while
    // "star.txt" stays as typed.
    if (platform::ExtractFileExt(path).empty())
        path += ".roddierset";
    std::string error;
    // WriteSetFile has put the full path into SetFileName by then, which is what the message
    // shows.
    if (WriteSetFile(f, path, error))
        f.SetStatus("Set saved: " + f.SetFileName);
    else
        f.ShowMessageBox("Save set", error, TMsgDlgType::mtError);
}

// Call it once for a window: a second call would drop the connections of the open action but add
// another to the save action, which would then ask twice.
void InstallSetCommands(TMainForm& f)
{
    // Called for its side effect: the state object exists from now on.
    StateOf(f);
    // The hook captures nothing and gets the window as an argument, so it may be copied freely.
    f.OpenSetHook = [](TMainForm& form, const std::string& fileName)
    {
        std::string error;
        if (ReadSetFile(form, fileName, error))
            return;
        // A self-test run that closes itself must not wait for anybody to close a box.
        if (ParseIntDefault(platform::GetEnv("RODDIER_TEST_AUTOQUIT").value_or(""), 0) > 0)
            form.SetStatus("Open set: " + error);
        else
            form.ShowMessageBox("Open set", error, TMsgDlgType::mtError);
    };
    // The set commands replace the window's plain open command.
    QObject::disconnect(f.actOpenSet, &QAction::triggered, nullptr, nullptr);
    // Must follow the disconnect, which drops every receiver of the signal. Naming the window as
    // context ends the connection when the window is destroyed, so the captured reference is not
    // used after that.
    QObject::connect(f.actOpenSet, &QAction::triggered, &f, [&f] { OpenSetClick(f); });
    QObject::connect(f.actSaveSet, &QAction::triggered, &f, [&f] { SaveSetClick(f); });
}

} // namespace roddier
