// TfrmMain: the calibration masters of the Tools panel: a master dark or flat averaged from the
// next live frames and saved into the capture folder's "Masters" folder, masters loaded from
// files, the two use switches, clearing and the status text. The camera worker applies the
// calibration in its own thread; the window only installs, switches and reads it.

#include "capture/app/fMain.h"
#include "capture/devices/uFitsReader.h"
#include "capture/panels/uPanelRows.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/pipeline/uFitsWriter.h"
#include "capture/toolkit/uFileDlg.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/Paths.h"

#include <QLabel>
#include <QSpinBox>

namespace capture
{

using panelrows::TRows;

namespace
{

// Takes a master from creation or file to use. MakeMasterClick registers a TMasterRun as a sink of
// the camera worker, MasterTick polls its averager, and FinishMaster detaches the run, saves the
// result and installs it. A loaded file joins at the last step: set the master, tick its box
// quietly, copy both boxes into the use switches. A non-null MasterRun means that a creation is
// under way; it blocks a second one and keeps box changes away from the switches. SuppressCalib
// marks box changes made by code.
const char* KindName(bool flat)
{
    return flat ? "flat" : "dark";
}

// Brings line ends to the form the label holds, so "a\r\nb" becomes "a\nb". UpdateCalibrationUi
// compares its result with the label's text.
QString LabelText(const std::string& text)
{
    return QString::fromStdString(text).replace("\r\n", "\n");
}

} // namespace

// Without a ToolsHost nothing is built and the control pointers stay unset; UpdateCalibrationUi
// and UseCalibChange test for that.
void TfrmMain::BuildCalibrationSections()
{
    if (!ToolsHost)
        return;
    secCalib = AddSection(ToolsHost, "Calibration (dark / flat)", 200);
    secCalib->setObjectName("secCalib");
    TRows rows(secCalib, ScalePx(280));
    seCalibCount = rows.Row("Frames per master", new QSpinBox(secCalib));
    seCalibCount->setObjectName("seCalibCount");
    seCalibCount->setRange(1, 500);
    seCalibCount->setValue(20);
    // Puts two buttons side by side and fills the members through the references. Three gaps are
    // taken off the width: with w = 280 and pad = 6, half is 131, the left button spans 6 to 137
    // and the right one 143 to 274.
    const auto pair = [&](TFlatButton*& left, const char* leftName, const QString& leftText, TFlatButton*& right,
                          const char* rightName, const QString& rightText)
    {
        left = panelrows::Button(secCalib, leftText);
        left->setObjectName(leftName);
        right = panelrows::Button(secCalib, rightText);
        right->setObjectName(rightName);
        const int32_t half = (rows.w - 3 * rows.pad) / 2;
        left->setGeometry(rows.pad, rows.y, half, ScalePx(26));
        right->setGeometry(2 * rows.pad + half, rows.y, half, ScalePx(26));
        // The pair is placed by hand, so the row cursor must be moved by hand too, or the next row
        // would cover the buttons.
        rows.y += ScalePx(26) + rows.pad;
    };
    pair(btnMakeDark, "btnMakeDark", "Create dark", btnMakeFlat, "btnMakeFlat", "Create flat");
    btnMakeDark->setProperty("Tag", 0);
    btnMakeFlat->setProperty("Tag", 1);
    btnMakeDark->OnClick = [this](TFlatButton*) { MakeMasterClick(false); };
    btnMakeFlat->OnClick = [this](TFlatButton*) { MakeMasterClick(true); };
    pair(btnLoadDark, "btnLoadDark", "Load dark\u2026", btnLoadFlat, "btnLoadFlat", "Load flat\u2026");
    btnLoadDark->setProperty("Tag", 0);
    btnLoadFlat->setProperty("Tag", 1);
    btnLoadDark->OnClick = [this](TFlatButton*) { LoadMasterClick(false); };
    btnLoadFlat->OnClick = [this](TFlatButton*) { LoadMasterClick(true); };
    chkUseDark = new TFlatCheck(secCalib);
    chkUseDark->setObjectName("chkUseDark");
    chkUseDark->SetText("Subtract dark");
    chkUseDark->OnChange = [this](TFlatCheck*) { UseCalibChange(); };
    rows.Full(chkUseDark);
    chkUseFlat = new TFlatCheck(secCalib);
    chkUseFlat->setObjectName("chkUseFlat");
    chkUseFlat->SetText("Divide by flat");
    chkUseFlat->OnChange = [this](TFlatCheck*) { UseCalibChange(); };
    rows.Full(chkUseFlat);
    btnClearCalib = panelrows::Button(secCalib, "Clear calibration");
    btnClearCalib->setObjectName("btnClearCalib");
    btnClearCalib->OnClick = [this](TFlatButton*) { ClearMastersClick(); };
    rows.Full(btnClearCalib, ScalePx(26));
    lblCalib = new QLabel(secCalib);
    lblCalib->setObjectName("lblCalib");
    lblCalib->setWordWrap(true);
    lblCalib->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    rows.Full(lblCalib, ScalePx(64));
    rows.End();
    // The switches follow the boxes from the start: nothing is applied before a master is there.
    Calibration->SetUseDark(false);
    Calibration->SetUseFlat(false);

    // Must run before the loop below, which reads secCollim.
    BuildCollimationSection();
    AddActionHeader(ToolsHost, "Sensor analysis\u2026", 220, [this] { OpenSensorAnalysis(); });
    for (QWidget* content : {secCalib, secCollim})
        if (auto* outer = qobject_cast<TSectionOuter*>(content->parentWidget()))
            outer->UpdateSize();
    ArrangeSections(ToolsHost);
    UpdateCalibrationUi();
}

// Starts a creation and returns at once; the frames arrive through the sink and MasterTick ends
// the run.
void TfrmMain::MakeMasterClick(bool flat)
{
    if (MasterRun || !CameraConnectedNow())
        return;
    const QString text =
        flat ? QString("Point the telescope at an evenly lit surface (flat panel, twilight sky) "
                       "and set the exposure so that the histogram is roughly in the middle of the range.\r\n"
                       "If a dark is loaded, it will be subtracted from the flat.\r\n\r\nContinue?")
             : QString("Cover the telescope (cap) \u2013 the dark is captured with the same exposure, gain "
                       "and temperature as the light frames.\r\n\r\nContinue?");
    if (FlatMessageDlg(flat ? "Create flat" : "Create dark", text, TMsgDlgType::mtConfirmation, mbOK | mbCancel) !=
        mrOk)
        return;
    // The dialog's loop may have seen the camera go.
    if (MasterRun || !CameraConnectedNow())
        return;
    // Keeps the box states from before the switches are changed, for FinishMaster to give back.
    // The window owns the run and the worker gets only a raw pointer, so the run must be removed
    // as a sink before it is freed.
    MasterRun = std::make_unique<TMasterRun>(seCalibCount->value(), flat, chkUseDark->Checked(), chkUseFlat->Checked());
    // A flat is made from dark-subtracted frames, a dark from raw frames.
    Calibration->SetUseDark(flat && Calibration->HasDark());
    Calibration->SetUseFlat(false);
    CameraWorker->AddSink(MasterRun.get());
    // A live view started here stays on after the master is finished.
    if (!CameraWorker->IsLive())
        CameraWorker->SetLive(true);
    AddLog("Creating master " + std::string(KindName(flat)) + " from " + std::to_string(MasterRun->Target) +
           " frames\u2026");
    UpdateConnectionUi();
    UpdateCalibrationUi();
}

// Does nothing until the averager is done. FinishMaster empties MasterRun, so later calls do
// nothing again.
void TfrmMain::MasterTick()
{
    if (MasterRun && MasterRun->Averager.Done())
        FinishMaster();
}

// Ends the run with or without a master. If there is none, only the switches, the log and the
// display are brought up to date.
void TfrmMain::FinishMaster()
{
    if (!MasterRun)
        return;
    // Emptying the member first makes UpdateCalibrationUi below see no run, while the local keeps
    // the run alive to the end of the method.
    std::unique_ptr<TMasterRun> run = std::move(MasterRun);
    // The sink leaves the worker before the master is taken and before the run is destroyed. The
    // worker may already be gone here.
    if (CameraWorker)
        CameraWorker->RemoveSink(run.get());
    std::unique_ptr<TQVFrame> master = run->Averager.TakeMaster();
    if (const std::string error = run->Averager.ErrorText(); !error.empty())
        AddLog("Creating the master failed: " + error);
    // These values stand when there is no master; with one, the boxes decide again further down.
    Calibration->SetUseDark(run->PrevUseDark);
    Calibration->SetUseFlat(run->PrevUseFlat);
    if (master)
    {
        // The name is filled from the averaged frame, not from the controls, which may have been
        // changed meanwhile.
        TMasterName name;
        name.Flat = run->Flat;
        name.Exposure = master->Exposure;
        name.Gain = master->Gain;
        name.Binning = master->BinX;
        name.Width = master->Width;
        name.Height = master->Height;
        name.Temperature = master->Temperature;
        // In this pattern mm is the month and nn the minutes.
        name.Stamp = platform::FormatDateTime("yyyymmdd_hhnnss", platform::Now());
        // A local copy, so the image type set below does not reach the window's own settings.
        TCaptureSettings settings = GetCaptureSettings();
        const std::string path = MasterFilePath(settings.Folder, name);
        settings.Meta.ImageType = run->Flat ? "Flat Frame" : "Dark Frame";
        // A failed save is only logged; the master is still installed and used.
        try
        {
            SaveFits(path, *master, settings.Meta);
            AddLog("Master " + std::string(KindName(run->Flat)) + " (" + std::to_string(master->FrameNumber) +
                   " frames) saved: " + path);
        }
        catch (const std::exception& e)
        {
            AddLog(std::string("Saving the master failed: ") + e.what());
        }
        // While this is set, UseCalibChange returns at once, so the switches are not written
        // halfway through.
        SuppressCalib = true;
        if (run->Flat)
        {
            // The frame belongs to this method and ends with it, so Calibration must take what it
            // needs during the call.
            Calibration->SetFlat(master.get(), MasterFileName(name));
            chkUseFlat->SetCheckedQuiet(true);
        }
        else
        {
            Calibration->SetDark(master.get(), MasterFileName(name));
            chkUseDark->SetCheckedQuiet(true);
        }
        SuppressCalib = false;
        // Only the box of the new master was ticked; the other one keeps its state, and both go to
        // the switches.
        Calibration->SetUseDark(chkUseDark->Checked());
        Calibration->SetUseFlat(chkUseFlat->Checked());
    }
    UpdateCalibrationUi();
}

// Needs no camera. Up to the install step a cancel or a failure leaves the present masters and
// switches alone.
void TfrmMain::LoadMasterClick(bool flat)
{
    TFlatOpenDialog dialog;
    dialog.Title = flat ? "Load master flat" : "Load master dark";
    dialog.Filter = FitsXisfRawFilter("FITS (*.fits;*.fit;*.fts)|*.fits;*.fit;*.fts|All files|*.*");
    // Starts where FinishMaster's masters are kept; blanks around the folder are cut off before
    // the delimiter is added.
    dialog.InitialDir =
        platform::IncludeTrailingPathDelimiter(QString::fromStdString(Settings.Folder).trimmed().toStdString()) +
        "Masters";
    if (!dialog.Execute(this))
        return;
    // Filled completely or not used: an exception leaves the method before Calibration is touched.
    TQVFrame frame;
    try
    {
        LoadImageFrame(dialog.FileName, frame);
    }
    catch (const std::exception& e)
    {
        FlatMessageDlg("Calibration", QString("The file cannot be loaded:\r\n") + QString::fromStdString(e.what()),
                       TMsgDlgType::mtError, mbOK);
        return;
    }
    const std::string file = platform::ExtractFileName(dialog.FileName);
    SuppressCalib = true;
    if (flat)
    {
        Calibration->SetFlat(&frame, file);
        chkUseFlat->SetCheckedQuiet(true);
    }
    else
    {
        Calibration->SetDark(&frame, file);
        chkUseDark->SetCheckedQuiet(true);
    }
    SuppressCalib = false;
    Calibration->SetUseDark(chkUseDark->Checked());
    Calibration->SetUseFlat(chkUseFlat->Checked());
    AddLog("Master " + std::string(KindName(flat)) + " loaded: " + dialog.FileName + " (" +
           std::to_string(frame.Width) + " \u00d7 " + std::to_string(frame.Height) + ")");
    UpdateCalibrationUi();
}

// Lets a box stay ticked only if its master is there. Ticking "Subtract dark" without a dark
// unticks it again, logs the reason and sets the switch to off.
void TfrmMain::UseCalibChange()
{
    // The boxes are made one after the other, so the first one's handler exists before the second
    // box does.
    if (SuppressCalib || !chkUseDark || !chkUseFlat)
        return;
    SuppressCalib = true;
    if (chkUseDark->Checked() && !Calibration->HasDark())
    {
        chkUseDark->SetCheckedQuiet(false);
        AddLog("No dark is loaded.");
    }
    if (chkUseFlat->Checked() && !Calibration->HasFlat())
    {
        chkUseFlat->SetCheckedQuiet(false);
        AddLog("No flat is loaded.");
    }
    SuppressCalib = false;
    // During a creation the switches stay as the creation set them; it restores the boxes' states.
    if (MasterRun)
        return;
    Calibration->SetUseDark(chkUseDark->Checked());
    Calibration->SetUseFlat(chkUseFlat->Checked());
}

// Box and switch are set to off together with the masters, so the display and the worker's
// calibration agree.
void TfrmMain::ClearMastersClick()
{
    Calibration->SetDark(nullptr, {});
    Calibration->SetFlat(nullptr, {});
    SuppressCalib = true;
    chkUseDark->SetCheckedQuiet(false);
    chkUseFlat->SetCheckedQuiet(false);
    SuppressCalib = false;
    Calibration->SetUseDark(false);
    Calibration->SetUseFlat(false);
    UpdateCalibrationUi();
    AddLog("Calibration cleared.");
}

// lblCalib is made last in its section, so if it exists, the buttons used below exist too.
void TfrmMain::UpdateCalibrationUi()
{
    if (!lblCalib)
        return;
    std::string text = Calibration->StatusText();
    // Collected is loaded atomically because the count grows while the window reads it. With 7 of
    // 20 frames the first line reads "Creating dark: 7 / 20", above the normal status.
    if (MasterRun)
        text = "Creating " + std::string(KindName(MasterRun->Flat)) + ": " +
               std::to_string(MasterRun->Collected.load()) + " / " + std::to_string(MasterRun->Target) + "\n" + text;
    const QString shown = LabelText(text);
    // Setting the text only when it differs saves a repaint on each call.
    if (lblCalib->text() != shown)
        lblCalib->setText(shown);
    const bool can = !MasterRun && CameraConnectedNow();
    btnMakeDark->setEnabled(can);
    btnMakeFlat->setEnabled(can);
    const bool dark = MasterRun && !MasterRun->Flat;
    const bool flat = MasterRun && MasterRun->Flat;
    btnMakeDark->SetText(dark ? "In progress\u2026" : "Create dark");
    btnMakeFlat->SetText(flat ? "In progress\u2026" : "Create flat");
}

} // namespace capture
