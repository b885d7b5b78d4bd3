#include "roddier/app/MainUnitSet.h"

#include "framework/image/FitsSimple.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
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
    explicit TSetState(QObject* parent) : QObject(parent) { setObjectName("RoddierSetState"); }
    TRoddierSetMethod Method = TRoddierSetMethod::smPair;
    std::string FullFrameIntra, FullFrameExtra;
};

TSetState& StateOf(const TMainForm& form)
{
    auto* state = form.findChild<TSetState*>("RoddierSetState", Qt::FindDirectChildrenOnly);
    if (!state)
        state = new TSetState(const_cast<TMainForm*>(&form));
    return *state;
}

std::string TextOf(const QLineEdit* edit)
{
    return platform::Trim(edit->text().toStdString());
}

// --- reading into the controls ----------------------------------------------------------------

struct TControlReader
{
    const platform::TMemIniFile& ini;

    void Edit(const char* section, const char* key, QLineEdit* edit) const
    {
        if (ini.ValueExists(section, key))
            edit->setText(QString::fromStdString(platform::Trim(ini.ReadString(section, key, ""))));
    }
    void Check(const char* section, const char* key, QCheckBox* box) const
    {
        box->setChecked(ini.ReadBool(section, key, box->isChecked()));
    }
    void Combo(const char* section, const char* key, QComboBox* combo) const
    {
        const int32_t index = ini.ReadInteger(section, key, combo->currentIndex());
        if (index >= 0 && index < combo->count())
            combo->setCurrentIndex(index);
    }
    // Clamped to the group's items, then that group's click handler.
    template <class Click>
    void Radio(const char* section, const char* key, TRadioGroup* group, int32_t last, Click click) const
    {
        if (!ini.ValueExists(section, key))
            return;
        group->SetItemIndex(std::clamp(ini.ReadInteger(section, key, group->ItemIndex()), 0, last));
        click();
    }
};

void ReadControls(TMainForm& f, const platform::TMemIniFile& ini)
{
    const TControlReader r{ini};
    r.Edit("Instrument", "ApertureMm", f.edApertureMm);
    r.Edit("Instrument", "FocalLengthMm", f.edFocalLengthMm);
    r.Edit("Instrument", "PixelSizeUm", f.edPixelSizeUm);
    r.Edit("Instrument", "WavelengthNm", f.edWavelengthNm);
    r.Edit("Instrument", "ObstructionPct", f.edCentralObstructionPct);
    r.Check("Instrument", "Autocollimation", f.cbAutocolimation);
    r.Edit("Instrument", "Binning", f.edBinning);
    r.Edit("Instrument", "DefocusMm", f.edDefocusMm);
    if (ini.ValueExists("Instrument", "DefocusSign"))
        f.cbDefocusSign->setCurrentIndex(ini.ReadInteger("Instrument", "DefocusSign", 1) == -1 ? 1 : 0);
    r.Edit("Instrument", "DiscDiameterPx", f.edDiskDiameterPx);
    r.Check("Instrument", "CompensateStar", f.cbCompensateStar);
    r.Edit("Instrument", "ArtificialStarDistanceM", f.edArtificialStarDistanceM);

    r.Check("Registration", "Enabled", f.cbZarovnat);
    r.Combo("Registration", "Method", f.ComboRegMethod);
    r.Edit("Registration", "MaxShiftPx", f.edMaxShift);
    r.Edit("Registration", "SubPixelStep", f.edSubPixel);
    f.ReadingSet = true; // no change handler (and no warning) for the rotation box
    r.Check("Registration", "RotateExtra180", f.cbRotateExtra180);
    f.ReadingSet = false;

    r.Radio("Solver", "Mode", f.rbMode, f.rbMode->Count() - 1, [&] { f.rbModeClick(); });
    r.Radio("Solver", "SorEdge", f.rgSorEdge, 2, [&] { f.rgSorEdgeClick(); });
    r.Radio("Solver", "GpuPrecision", f.rgGpuPrecision, 1, [&] { f.rgGpuPrecisionClick(false); });
    r.Edit("Solver", "SORIterations", f.edIterations);
    r.Edit("Solver", "ZernikeOrder", f.edZernikeOrder);
    f.edZernikeOrder1->setText(f.edZernikeOrder->text());
    r.Edit("Solver", "DMPasses", f.edIterations_Adv);
    r.Edit("Solver", "InitialStepNm", f.edIniStep);
    r.Edit("Solver", "MinStepNm", f.edMinStep);
    r.Edit("Solver", "GridSize", f.edGridSize);
    r.Combo("Solver", "GridProfile", f.cbGridProfile);
    r.Combo("Solver", "Optimizer", f.cbOptimizer);
    r.Combo("Solver", "Kernel", f.cbDMKernel);

    r.Check("Display", "KeepTilt", f.cbRemoveTilt);
    r.Check("Display", "KeepDefocus", f.cbRemoveDefocus);
    r.Check("Display", "KeepComa", f.cbRemoveComa);
    r.Check("Display", "KeepAstigmatism", f.cbRemoveAstigmatism);
    r.Check("Display", "KeepSpherical", f.cbRemoveSpherical);
    r.Combo("Display", "MapKind", f.cbMapKind);
}

void ReadCalibration(TMainForm& f, const platform::TMemIniFile& ini, const std::string& folder)
{
    TFrameCalibrationSettings settings;
    GetCalibrationSettings(settings);
    TSetCalibrationFiles files;
    const bool found = ReadSetCalibration(ini, folder, files);
    if (found)
        settings.Files = files;
    const bool hasSwitch = ini.ValueExists("Registration", "PhotometricCalibration");
    if (hasSwitch)
        settings.Enabled = ini.ReadBool("Registration", "PhotometricCalibration", false);
    SetCalibrationFromSet(settings, found);
    if (hasSwitch)
        SetCheckedSilently(f.cbPhotometricCalibration, settings.Enabled && CalibrationConfigured());
}

// --- writing from the controls ----------------------------------------------------------------

// A number field: its value in the set's format when it reads as one, else the text as typed.
std::string NumberText(const QLineEdit* edit)
{
    const double value = ParseFloatDefault(edit->text().toStdString(), std::numeric_limits<double>::quiet_NaN());
    return std::isnan(value) ? TextOf(edit) : FloatToIni(value);
}

// "0" while the field still shows what the program derived, so that reopening derives it again.
std::string DerivedOrNumber(const QLineEdit* edit, const std::string& derived)
{
    if (!derived.empty() && platform::Trim(derived) == TextOf(edit))
        return "0";
    return NumberText(edit);
}

void WriteControls(const TMainForm& f, platform::TMemIniFile& ini)
{
    auto number = [&](const char* s, const char* k, const QLineEdit* e) { ini.WriteString(s, k, NumberText(e)); };
    auto text = [&](const char* s, const char* k, const QLineEdit* e) { ini.WriteString(s, k, TextOf(e)); };
    auto check = [&](const char* s, const char* k, const QCheckBox* b) { ini.WriteBool(s, k, b->isChecked()); };
    number("Instrument", "ApertureMm", f.edApertureMm);
    number("Instrument", "FocalLengthMm", f.edFocalLengthMm);
    number("Instrument", "PixelSizeUm", f.edPixelSizeUm);
    number("Instrument", "WavelengthNm", f.edWavelengthNm);
    number("Instrument", "ObstructionPct", f.edCentralObstructionPct);
    check("Instrument", "Autocollimation", f.cbAutocolimation);
    number("Instrument", "Binning", f.edBinning);
    ini.WriteString("Instrument", "DefocusMm", DerivedOrNumber(f.edDefocusMm, f.AutoDefocusText));
    ini.WriteInteger("Instrument", "DefocusSign", f.cbDefocusSign->currentText() == "-1 (invert OPD)" ? -1 : 1);
    ini.WriteString("Instrument", "DiscDiameterPx", DerivedOrNumber(f.edDiskDiameterPx, f.AutoDiscText));
    check("Instrument", "CompensateStar", f.cbCompensateStar);
    number("Instrument", "ArtificialStarDistanceM", f.edArtificialStarDistanceM);

    check("Registration", "Enabled", f.cbZarovnat);
    ini.WriteInteger("Registration", "Method", std::max(0, f.ComboRegMethod->currentIndex()));
    text("Registration", "MaxShiftPx", f.edMaxShift);
    number("Registration", "SubPixelStep", f.edSubPixel);
    check("Registration", "RotateExtra180", f.cbRotateExtra180);
    check("Registration", "PhotometricCalibration", f.cbPhotometricCalibration);

    ini.WriteInteger("Solver", "Mode", f.rbMode->ItemIndex());
    ini.WriteInteger("Solver", "SorEdge", f.rgSorEdge->ItemIndex());
    ini.WriteInteger("Solver", "GpuPrecision", f.rgGpuPrecision->ItemIndex());
    text("Solver", "SORIterations", f.edIterations);
    text("Solver", "ZernikeOrder", f.edZernikeOrder);
    text("Solver", "DMPasses", f.edIterations_Adv);
    number("Solver", "InitialStepNm", f.edIniStep);
    number("Solver", "MinStepNm", f.edMinStep);
    text("Solver", "GridSize", f.edGridSize);
    ini.WriteInteger("Solver", "GridProfile", f.cbGridProfile->currentIndex());
    ini.WriteInteger("Solver", "Optimizer", f.cbOptimizer->currentIndex());
    ini.WriteInteger("Solver", "Kernel", f.cbDMKernel->currentIndex());

    check("Display", "KeepTilt", f.cbRemoveTilt);
    check("Display", "KeepDefocus", f.cbRemoveDefocus);
    check("Display", "KeepComa", f.cbRemoveComa);
    check("Display", "KeepAstigmatism", f.cbRemoveAstigmatism);
    check("Display", "KeepSpherical", f.cbRemoveSpherical);
    ini.WriteInteger("Display", "MapKind", f.cbMapKind->currentIndex());
}

} // namespace

TRoddierSetMethod RememberedSetMethod(const TMainForm& form)
{
    return StateOf(form).Method;
}

TRoddierSetMethod CurrentSetMethod(const TMainForm& f)
{
    if (f.ResultValid)
    {
        if (f.ResultKind == TRoddierResultKind::rkMultiFrame && !f.MultiFrameLines.empty())
            return TRoddierSetMethod::smMultiFrame;
        if (f.ResultKind == TRoddierResultKind::rkMultiPlane)
            return TRoddierSetMethod::smMultiPlane;
    }
    const TRoddierSetMethod remembered = RememberedSetMethod(f);
    if (!f.IntraFile.empty() || !f.ExtraFile.empty() || remembered == TRoddierSetMethod::smPair)
        return TRoddierSetMethod::smPair;
    return remembered;
}

bool ReadSetFile(TMainForm& f, const std::string& path, std::string& error)
{
    error.clear();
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
        if (!ReadSetMethod(ini, method))
            error = "unknown method of the set: " + ini.ReadString("Set", "Method", "");
        else if (method == TRoddierSetMethod::smMultiPlane)
            error = "multi-plane sets cannot be opened by this build: it has no multi-plane task files";
        else if (method == TRoddierSetMethod::smMultiFrame)
            ReadMultiFrameImageList(ini, folder, frames, error);
        else
            ReadPairImages(ini, folder, intra, extra, error);
        if (!error.empty())
        {
            f.UpdateActionStates();
            return false;
        }

        // From here on the window changes.
        TSetState& state = StateOf(f);
        state.Method = method;
        f.ClearAll();
        f.AutoDefocusText.clear();
        f.AutoDiscText.clear();
        f.SetFrameList = frames;
        f.SetMultiFrameOptions.clear();
        f.SetFieldOptions.clear();
        state.FullFrameIntra.clear();
        state.FullFrameExtra.clear();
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
        f.UpdateDerivedValues();
        f.SetFileName = platform::ExpandFileName(path);
        const std::string name = f.SetFileName;
        switch (method)
        {
        case TRoddierSetMethod::smPair:
            try
            {
                f.LoadIntraImage(intra);
                f.LoadExtraImage(extra);
            }
            catch (const std::exception& e)
            {
                error = e.what();
                f.ClearAll();
                break;
            }
            f.SetStatus("Set opened: " + name + ". " + f.StatusText());
            f.PageControl1->setCurrentWidget(f.TabImages);
            ok = true;
            break;
        case TRoddierSetMethod::smMultiFrame:
            f.SetStatus("MultiFrame set opened: " + name + ". Processing -> MultiFrame shows its images.");
            ok = true;
            break;
        case TRoddierSetMethod::smFullFrame:
            f.SetStatus("FullFrame set opened: " + name + ". Processing -> FullFrame shows its images.");
            ok = true;
            break;
        case TRoddierSetMethod::smMultiPlane:
            break;
        }
    }
    catch (const std::exception& e)
    {
        error = e.what();
        ok = false;
    }
    f.UpdateActionStates();
    return ok;
}

bool WriteSetFile(TMainForm& f, const std::string& path, std::string& error)
{
    error.clear();
    const TRoddierSetMethod method = CurrentSetMethod(f);
    if (method == TRoddierSetMethod::smPair && (f.IntraFile.empty() || f.ExtraFile.empty()))
    {
        error = "load the INTRA and EXTRA images first";
        return false;
    }
    if (method == TRoddierSetMethod::smMultiPlane)
    {
        error = "multi-plane sets cannot be saved by this build: it has no multi-plane task files";
        return false;
    }
    try
    {
        const std::string folder = SetFolderOf(path);
        platform::TMemIniFile ini;
        ini.WriteString("Set", "Format", "OrvoRoddierSet");
        ini.WriteInteger("Set", "Version", 1);
        ini.WriteString("Set", "Program", "OrvoRoddier " + AboutVersionText());
        ini.WriteString("Set", "Method", SetMethodName(method));
        WriteControls(f, ini);
        TFrameCalibrationSettings calibration;
        GetCalibrationSettings(calibration);
        WriteSetCalibration(ini, folder, calibration.Files);
        const TSetState& state = StateOf(f);
        const bool fromMultiFrame = f.ResultValid && f.ResultKind == TRoddierResultKind::rkMultiFrame;
        switch (method)
        {
        case TRoddierSetMethod::smPair:
            WritePairImages(ini, folder, f.IntraFile, f.ExtraFile);
            break;
        case TRoddierSetMethod::smMultiFrame:
            WriteMultiFrameImages(ini, folder,
                                  fromMultiFrame && !f.MultiFrameLines.empty() ? f.MultiFrameLines : f.SetFrameList);
            WriteSetOptionLines(ini, "MultiFrame",
                                fromMultiFrame && !f.MultiFrameOptionLines.empty() ? f.MultiFrameOptionLines
                                                                                   : f.SetMultiFrameOptions);
            break;
        case TRoddierSetMethod::smFullFrame:
            WritePairImages(ini, folder, state.FullFrameIntra, state.FullFrameExtra);
            WriteSetOptionLines(ini, "FullFrame", f.SetFieldOptions);
            break;
        case TRoddierSetMethod::smMultiPlane:
            break;
        }
        if (!CommitSetFile(ini, path, error))
            return false;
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
    platform::TOpenDialog dialog;
    dialog.Title = "Open set";
    dialog.Filter = framework::ImageDialogFilter("OrvoRoddier set|*.roddierset|All files|*.*");
    if (dialog.Execute(&f))
        f.OpenSetByPath(dialog.FileName);
}

void SaveSetClick(TMainForm& f)
{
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
    dialog.FileName = !f.SetFileName.empty() ? f.SetFileName : platform::ChangeFileExt(f.IntraFile, "") + ".roddierset";
    if (!dialog.Execute(&f))
        return;
    std::string path = dialog.FileName;
    if (platform::ExtractFileExt(path).empty())
        path += ".roddierset";
    std::string error;
    if (WriteSetFile(f, path, error))
        f.SetStatus("Set saved: " + f.SetFileName);
    else
        f.ShowMessageBox("Save set", error, TMsgDlgType::mtError);
}

void InstallSetCommands(TMainForm& f)
{
    StateOf(f);
    f.OpenSetHook = [](TMainForm& form, const std::string& fileName)
    {
        std::string error;
        if (!ReadSetFile(form, fileName, error))
            form.ShowMessageBox("Open set", error, TMsgDlgType::mtError);
    };
    // The set commands replace the window's plain open command.
    QObject::disconnect(f.actOpenSet, &QAction::triggered, nullptr, nullptr);
    QObject::connect(f.actOpenSet, &QAction::triggered, &f, [&f] { OpenSetClick(f); });
    QObject::connect(f.actSaveSet, &QAction::triggered, &f, [&f] { SaveSetClick(f); });
}

} // namespace roddier
