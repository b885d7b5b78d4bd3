// TfrmMain: the controls of the connected camera (the Camera page's set and its compact copy in
// the Capture panel), their handlers, which only queue commands in the camera worker, the live
// view switch and the capture section with its session.

#include "capture/app/core/uCameraTexts.h"
#include "capture/app/core/uCaptureStart.h"
#include "capture/app/fMain.h"
#include "capture/core/uIniFiles.h"
#include "capture/panels/uFocuserPanel.h"
#include "capture/panels/uPanelRows.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/sky/ui/uSolvePanel.h"
#include "capture/toolkit/uExposureSpin.h"
#include "capture/toolkit/uFileDlg.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "platform/gui/FormParts.h"
#include "platform/gui/Graphics.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace capture
{

namespace
{

using panelrows::TRows;
using platform::formparts::TFlagScope;

// Builds the same controls twice, CamFull and CamCompact, and sends each edit down one path.
// MirrorCompactControl copies a compact edit to its full twin, FullControlChanged picks the
// handler, and the handler queues a worker command; SyncCompactControls carries values the other
// way. SuppressCam marks changes made by code, and handlers return while it is set. LongExposure
// decides whether the exposure fields hold seconds or milliseconds, while commands and settings
// use seconds. The capture section mirrors Settings, and StartCapture hands a session to the
// worker as a sink.
constexpr int32_t kMaxBinningItems = 16;

// The pattern must hold exactly one conversion for a double. Results over 127 characters are cut.
std::string Fmt(const char* pattern, double a)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, pattern, a);
    return buffer;
}

// An index outside the list is moved to the nearest row, so a driver's -1 selects the first. An
// empty list keeps no selection.
QComboBox* NewList(QWidget* parent, const std::vector<std::string>& items, int32_t index)
{
    auto* list = new QComboBox(parent);
    for (const std::string& item : items)
        list->addItem(QString::fromStdString(item));
    if (!items.empty())
        list->setCurrentIndex(std::clamp(index, 0, static_cast<int32_t>(items.size()) - 1));
    return list;
}

// The lower and upper end of a range a driver may report reversed.
std::pair<int32_t, int32_t> Ordered(int32_t a, int32_t b)
{
    // Ordered(100, 0) gives (0, 100). std::clamp and the range setters below need the smaller end
    // first.
    return {std::min(a, b), std::max(a, b)};
}

} // namespace

void TfrmMain::ConnectCamera(std::unique_ptr<TAstroCamera> camera)
{
    if (!camera)
        return;
    // Taken before the move, after which camera is empty. The worker owns the device; this pointer
    // only refers to it.
    TAstroCamera* device = camera.get();
    AttachCameraWorker(std::make_unique<TCameraWorker>(std::move(camera)), device);
}

// Expects CameraWorker, CamCaps and CamInfo to belong to the connected camera already. It repairs
// the exposure range, reads the saved values, builds both sets and then queues the start values
// itself, since the handlers are silenced.
void TfrmMain::BuildCameraPanel()
{
    SuppressCam = true;
    // Clears the flag on every way out, exceptions included; left set, it would make all camera
    // handlers ignore the user.
    struct TClear
    {
        bool& flag;
        ~TClear() { flag = false; }
    } clear{SuppressCam};
    // A reversed exposure range becomes the shortest one that holds both ends' meaning.
    CamCaps.ExposureMin = std::max(0.0, std::isfinite(CamCaps.ExposureMin) ? CamCaps.ExposureMin : 0.0);
    // With a minimum of 0.001 and a maximum of 0, both become 0.001. The clamps below need a range
    // that is not reversed.
    if (!std::isfinite(CamCaps.ExposureMax) || CamCaps.ExposureMax < CamCaps.ExposureMin)
        CamCaps.ExposureMax = CamCaps.ExposureMin;
    // DriverMaxAdu keeps what the driver reported; CameraFrameArrived may change EffectiveMaxAdu
    // later.
    DriverMaxAdu = EffectiveMaxAdu = CamInfo.MaxADU;
    if (lblCamStatus)
        SetCameraStatus(QString::fromStdString(CameraInfoText(EffectiveMaxAdu)));
    TQvIniFile ini(CaptureSettingsPath());
    double exposure = ini.ReadFloat("Capture", "Exposure", 0.1);
    // A NaN would pass through std::clamp unchanged, so it is replaced before the clamp below.
    if (!std::isfinite(exposure))
        exposure = 0.1;
    // If no mode is saved, the exposure decides: 0.1 s opens in milliseconds, 2 s in seconds. The
    // value must be known before the controls are built, because they read it.
    LongExposure = ini.ReadBool("Capture", "ExposureLE", exposure >= 1);
    const double rate = std::clamp(ini.ReadFloat("Camera", "CoolRate", 0), 0.0, 20.0);
    const bool warmBeforeOff = ini.ReadBool("Camera", "WarmBeforeOff", false);
    // Saved under a key made from the camera's name; -1 stands for nothing saved.
    const int32_t savedUsb = CamCaps.HasUsbBandwidth ? ini.ReadInteger("Native", UsbSettingKey(CamInfo.Name), -1) : -1;
    exposure = std::clamp(exposure, CamCaps.ExposureMin, CamCaps.ExposureMax);
    BuildCamControls(0, CameraPageHost, CamFull);
    BuildCamControls(1, CaptureHost, CamCompact);
    // The clamp above lets a NaN rate through, so it is caught here.
    if (seCoolRate)
        seCoolRate->setValue(std::isfinite(rate) ? rate : 0);
    if (chkWarmBeforeOff)
        chkWarmBeforeOff->SetCheckedQuiet(warmBeforeOff);
    ApplyExposureMode(CamFull, exposure);
    ApplyExposureMode(CamCompact, exposure);
    SetExposureControls(exposure);
    // SetExposureControls selects the preset only in the full set. Both lists hold the same rows,
    // so the index can be copied.
    if (CamCompact.ExposurePreset && CamFull.ExposurePreset)
        CamCompact.ExposurePreset->setCurrentIndex(CamFull.ExposurePreset->currentIndex());
    // Takes the rate from the field where there is one, so the worker gets the value as shown,
    // rounded to one decimal.
    if (CamCaps.CanSetTemperature)
        CameraWorker->QueueCoolRamp(warmBeforeOff, seCoolRate ? seCoolRate->value() : rate);
    // A saved value outside this camera's range is ignored, such as the -1 default when the range
    // starts at 0.
    if (seUsbLimit && savedUsb >= seUsbLimit->minimum() && savedUsb <= seUsbLimit->maximum())
    {
        // Compared before the field changes: it still shows the device's value, and an equal one
        // needs no command.
        const bool differs = savedUsb != seUsbLimit->value();
        seUsbLimit->setValue(savedUsb);
        if (differs)
            CameraWorker->QueueIntCommand(TCamCmdKind::ccUsbLimit, savedUsb);
    }
    CameraWorker->QueueFloatCommand(TCamCmdKind::ccExposure, exposure);
}

// Set 0 is the full one, any other the compact one. Controls the camera has no use for stay null,
// and the other methods test for that.
void TfrmMain::BuildCamControls(int32_t set, QWidget* host, TCamControls& c)
{
    // Cleared even without a host, so that no pointer to an earlier camera's control remains.
    c = TCamControls{};
    if (!host)
        return;
    const bool full = set == 0;
    const int32_t width = ScalePx(280);
    const auto section = [&](const QString& caption, int32_t sortKey)
    {
        // Compact sections share their panel with the capture section, whose key is 100; the shift
        // by 900 turns 10 into 910 and 20 into 920.
        QWidget* content = full ? AddSection(host, caption, sortKey)
                                : AddSection(host, caption, 900 + sortKey, "Z\u00e1znam_" + caption.toStdString());
        c.Sections.push_back(content);
        return content;
    };

    QWidget* imaging = section("Imaging", 10);
    TRows rows(imaging, width);
    c.ExposureCaption = rows.Caption("Exposure [ms]");
    c.Exposure = new TExposureSpinEdit(imaging);
    c.Exposure->setGeometry(width / 2, rows.y, width / 4, rows.rowH);
    c.LongExposure = new TFlatCheck(imaging);
    c.LongExposure->SetText("LE");
    c.LongExposure->setToolTip("LE (long exposure): enter the exposure in seconds instead of milliseconds");
    c.LongExposure->SetCheckedQuiet(LongExposure);
    c.LongExposure->setGeometry(width * 3 / 4, rows.y, width / 4 - rows.pad, rows.rowH);
    rows.y += rows.rowH + rows.pad;

    c.ExposurePreset = rows.Row("Quick select", new QComboBox(imaging));
    c.ExposurePreset->setMaxVisibleItems(16);
    c.ExposurePreset->setToolTip("Common exposure times: up to 1 s in ms, from 1 s in s (from 1 s the field switches "
                                 "to seconds - LE)");
    // Each row stores its index in the full preset table, because rows outside the camera's range
    // are left out. If the first two presets are too short, row 0 stores 2.
    for (int32_t index : PresetsInRange(CamCaps.ExposureMin, CamCaps.ExposureMax))
        c.ExposurePreset->addItem(QString::fromStdString(FormatExposurePreset(ExposurePresetSeconds()[index])), index);

    // Builds a gain or offset in one of two forms. With names from the driver it is a list whose
    // row number is the value; without them it is a number field with a track. The three pointers
    // are filled by reference, and those not used stay null.
    const auto numeric = [&](const char* caption, bool has, const std::vector<std::string>& names, int32_t lo,
                             int32_t hi, int32_t current, QComboBox*& list, QSpinBox*& edit, TFlatTrack*& track)
    {
        if (!has)
            return;
        if (!names.empty())
        {
            list = rows.Row(caption, NewList(imaging, names, current));
            return;
        }
        const auto [min, max] = Ordered(lo, hi);
        edit = rows.Row(caption, new QSpinBox(imaging));
        edit->setRange(min, max);
        edit->setValue(std::clamp(current, min, max));
        edit->setToolTip(QString("%1 \u2013 %2").arg(min).arg(max));
        track = new TFlatTrack(imaging);
        track->SetMin(min);
        // Gives the track at least one step. For a fixed value 5 to 5 the track runs from 5 to 6,
        // while the field stays at 5.
        track->SetMax(std::max(min + 1, max));
        track->SetPosition(std::clamp(current, min, max));
        rows.Full(track);
    };
    const int32_t gain = CameraDevice ? CameraDevice->Gain : CamCaps.GainMin;
    const int32_t offset = CameraDevice ? CameraDevice->Offset : CamCaps.OffsetMin;
    numeric("Gain", CamCaps.HasGain, CamCaps.Gains, CamCaps.GainMin, CamCaps.GainMax, gain, c.GainList, c.GainEdit,
            c.GainTrack);
    numeric("Offset", CamCaps.HasOffset, CamCaps.Offsets, CamCaps.OffsetMin, CamCaps.OffsetMax, offset, c.OffsetList,
            c.OffsetEdit, c.OffsetTrack);
    if (!CamCaps.ReadoutModes.empty())
        c.ReadoutMode = rows.Row("Readout mode",
                                 NewList(imaging, CamCaps.ReadoutModes, CameraDevice ? CameraDevice->ReadoutMode : 0));
    // Built in the full set only, so this control has no compact twin and is wired separately
    // below.
    if (full && CamCaps.HasUsbBandwidth)
    {
        const auto [min, max] = Ordered(CamCaps.UsbMin, CamCaps.UsbMax);
        const char* hint =
            CamCaps.UsbHigherIsFaster
                ? "Higher = faster download. Lower it if frames arrive late or the camera waits for a frame. Range %1 "
                  "\u2013 %2"
                : "Lower = faster download. Raise it if frames arrive late or the camera waits for a frame. Single "
                  "frames only, video always uses the fastest setting. Range %1 \u2013 %2";
        seUsbLimit = rows.Row(CamCaps.UsbHigherIsFaster ? "USB bandwidth" : "USB traffic", new QSpinBox(imaging));
        seUsbLimit->setRange(min, max);
        seUsbLimit->setValue(std::clamp(CameraDevice ? CameraDevice->UsbBandwidth : min, min, max));
        seUsbLimit->setToolTip(QString(hint).arg(min).arg(max));
    }
    {
        std::vector<std::string> bins;
        // A driver reporting 0 still gets 1 × 1, and a very large report is cut to 16 rows. Row 0
        // is binning 1, so the handlers add 1 to the index.
        const int32_t maxBin = std::clamp(CamCaps.MaxBinX, 1, kMaxBinningItems);
        for (int32_t b = 1; b <= maxBin; ++b)
            bins.push_back(std::to_string(b) + " \u00d7 " + std::to_string(b));
        c.Binning = rows.Row("Binning", NewList(imaging, bins, (CameraDevice ? CameraDevice->Bin : 1) - 1));
    }
    if (CamCaps.CanVideo)
    {
        c.VideoStream = rows.Row("Live mode", new TFlatCheck(imaging));
        c.VideoStream->SetText("video stream");
        c.VideoStream->setToolTip("Live view from the camera video stream (faster than repeated exposures)");
    }
    rows.End();

    // A camera that only reports its temperature gets the readout without cooler controls.
    if (CamCaps.CanGetTemperature || CamCaps.CanSetTemperature)
    {
        QWidget* cooling = section("Cooling", 20);
        TRows cool(cooling, width);
        if (CamCaps.CanSetTemperature)
        {
            c.Cooler = cool.Row("Cooler", new TFlatCheck(cooling));
            c.Cooler->SetText("on");
            c.TargetTemp = cool.Row("Target [\u00b0C]", new QDoubleSpinBox(cooling));
            c.TargetTemp->setDecimals(1);
            c.TargetTemp->setRange(-50, 40);
            c.TargetTemp->setSingleStep(1);
            // Only a starting value on screen: building the panel does not send it. CoolerChange
            // sends the target when the cooler is switched.
            c.TargetTemp->setValue(-10);
            if (full)
            {
                seCoolRate = cool.Row("Rate [\u00b0C/min]", new QDoubleSpinBox(cooling));
                seCoolRate->setDecimals(1);
                seCoolRate->setRange(0, 20);
                seCoolRate->setSingleStep(0.5);
                seCoolRate->setToolTip(
                    "Gradual change of the target temperature when cooling and warming (0 = at once)");
                chkWarmBeforeOff = cool.CheckRow("Warm up", new TFlatCheck(cooling), "before switching off");
                chkWarmBeforeOff->setToolTip(
                    "Switching the cooler off, disconnecting the camera or closing the program first raises the "
                    "temperature gradually (at the rate above, 2 \u00b0C/min when it is 0) and then switches the "
                    "cooler "
                    "off");
            }
        }
        c.Temperature = cool.Row("Temperature", new QLabel("\u2013", cooling));
        cool.End();
    }
    // Controls made under a section already on screen stay hidden until shown; the sections
    // then take their height.
    for (QWidget* content : c.Sections)
        for (QWidget* control : content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!control->testAttribute(Qt::WA_WState_ExplicitShowHide))
                control->show();
    for (QWidget* content : c.Sections)
        if (auto* outer = qobject_cast<TSectionOuter*>(content->parentWidget()))
            outer->UpdateSize();
    ArrangeSections(host);

    // Handlers: the full set acts, the compact set hands its edits to the full set.
    const auto wire = [&](auto&& act)
    {
        // The widget's real type decides which valueChanged signal is connected. The handlers hold
        // act by value because they outlive this method.
        auto spin = [&](QAbstractSpinBox* w)
        {
            if (auto* s = qobject_cast<QSpinBox*>(w))
                connect(s, &QSpinBox::valueChanged, this, [act, s] { act(s); });
            else if (auto* d = qobject_cast<QDoubleSpinBox*>(w))
                connect(d, &QDoubleSpinBox::valueChanged, this, [act, d] { act(d); });
        };
        if (c.Exposure)
            spin(c.Exposure);
        for (QSpinBox* s : {c.GainEdit, c.OffsetEdit})
            if (s)
                spin(s);
        if (c.TargetTemp)
            spin(c.TargetTemp);
        for (QComboBox* l : {c.ExposurePreset, c.GainList, c.OffsetList, c.ReadoutMode, c.Binning})
            if (l)
                connect(l, &QComboBox::currentIndexChanged, this, [act, l] { act(l); });
        for (TFlatTrack* t : {c.GainTrack, c.OffsetTrack})
            if (t)
                t->OnChange = [act](TFlatTrack* sender) { act(sender); };
        for (TFlatCheck* k : {c.LongExposure, c.VideoStream, c.Cooler})
            if (k)
                k->OnChange = [act](TFlatCheck* sender) { act(sender); };
    };
    // The compact set is finished here; the USB, rate and warm-up controls below exist once and
    // must be connected only once.
    if (!full)
    {
        wire([this](QObject* sender) { MirrorCompactControl(sender); });
        return;
    }
    wire([this](QObject* sender) { FullControlChanged(sender); });
    if (seUsbLimit)
        connect(seUsbLimit, &QSpinBox::valueChanged, this, [this] { UsbLimitChange(); });
    if (seCoolRate)
        connect(seCoolRate, &QDoubleSpinBox::valueChanged, this, [this] { CoolRampChange(); });
    if (chkWarmBeforeOff)
        chkWarmBeforeOff->OnChange = [this](TFlatCheck*) { CoolRampChange(); };
}

// Takes both sets down. Deleting a section's outer widget deletes its controls too, so every
// pointer to them has to be cleared afterwards.
void TfrmMain::ResetCameraPanel()
{
    for (TCamControls* c : {&CamFull, &CamCompact})
    {
        for (QWidget* content : c->Sections)
        {
            QWidget* outer = content->parentWidget();
            // Read before the delete, since the section is needed to reach its host. The host then
            // closes the gap.
            QWidget* host = outer ? outer->parentWidget() : nullptr;
            delete outer;
            if (host)
                ArrangeSections(host);
        }
        *c = TCamControls{};
    }
    // These three lived in the deleted full sections but are not part of TCamControls, so they
    // need clearing of their own.
    seUsbLimit = nullptr;
    seCoolRate = nullptr;
    chkWarmBeforeOff = nullptr;
}

// Copies the edited compact control to its full twin without firing the twin's signal, then runs
// the full set's handler once.
void TfrmMain::MirrorCompactControl(QObject* sender)
{
    if (SuppressCam || !CameraWorker)
        return;
    QObject* twin = nullptr;
    SuppressCam = true;
    {
        // The inner block ends before FullControlChanged is called. With the flag still set, the
        // handler would return without queuing anything.
        struct TClear
        {
            bool& flag;
            ~TClear() { flag = false; }
        } clear{SuppressCam};
        const TCamControls& m = CamCompact;
        TCamControls& f = CamFull;
        // Each of these helpers compares the sender with one compact control, so at most one copy
        // is made. The values need no conversion, as both exposure fields use the same unit.
        const auto spin = [&](auto* from, auto* to)
        {
            if (sender == from && to)
            {
                to->setValue(from->value());
                twin = to;
            }
        };
        spin(m.Exposure, f.Exposure);
        spin(m.GainEdit, f.GainEdit);
        spin(m.OffsetEdit, f.OffsetEdit);
        spin(m.TargetTemp, f.TargetTemp);
        const auto list = [&](QComboBox* from, QComboBox* to)
        {
            if (sender == from && to)
            {
                to->setCurrentIndex(from->currentIndex());
                twin = to;
            }
        };
        list(m.ExposurePreset, f.ExposurePreset);
        list(m.GainList, f.GainList);
        list(m.OffsetList, f.OffsetList);
        list(m.ReadoutMode, f.ReadoutMode);
        list(m.Binning, f.Binning);
        const auto track = [&](TFlatTrack* from, TFlatTrack* to)
        {
            if (sender == from && to)
            {
                to->SetPosition(from->Position());
                twin = to;
            }
        };
        track(m.GainTrack, f.GainTrack);
        track(m.OffsetTrack, f.OffsetTrack);
        const auto check = [&](TFlatCheck* from, TFlatCheck* to)
        {
            if (sender == from && to)
            {
                to->SetCheckedQuiet(from->Checked());
                twin = to;
            }
        };
        check(m.LongExposure, f.LongExposure);
        check(m.VideoStream, f.VideoStream);
        check(m.Cooler, f.Cooler);
    }
    // Stays null if the edited control has no full twin; then nothing is sent.
    if (twin)
        FullControlChanged(twin);
}

// Finds the handler by comparing pointers. Controls the camera lacks are null and never match a
// real sender.
void TfrmMain::FullControlChanged(QObject* s)
{
    const TCamControls& f = CamFull;
    if (s == f.Exposure)
        ExposureChange();
    else if (s == f.ExposurePreset)
        ExposurePresetChange();
    else if (s == f.LongExposure)
        LongExposureChange();
    else if (s == f.GainEdit || s == f.GainTrack || s == f.GainList)
        GainChange(s);
    else if (s == f.OffsetEdit || s == f.OffsetTrack || s == f.OffsetList)
        OffsetChange(s);
    else if (s == f.ReadoutMode)
        ReadoutModeChange();
    else if (s == f.Binning)
        BinningChange();
    else if (s == f.VideoStream)
        VideoStreamChange();
    else if (s == f.Cooler)
        CoolerChange();
    else if (s == f.TargetTemp)
        TargetTempChange();
}

// Brings the compact set up to the full one. The flag keeps these changes from coming back through
// MirrorCompactControl as user edits.
void TfrmMain::SyncCompactControls()
{
    if (SuppressCam || CamCompact.Sections.empty())
        return;
    SuppressCam = true;
    struct TClear
    {
        bool& flag;
        ~TClear() { flag = false; }
    } clear{SuppressCam};
    const TCamControls& f = CamFull;
    TCamControls& m = CamCompact;
    const auto spin = [](auto* from, auto* to)
    {
        // A field with the focus is left alone, or a number being typed would be overwritten.
        if (from && to && !to->hasFocus() && to->value() != from->value())
            to->setValue(from->value());
    };
    spin(f.Exposure, m.Exposure);
    spin(f.GainEdit, m.GainEdit);
    spin(f.OffsetEdit, m.OffsetEdit);
    spin(f.TargetTemp, m.TargetTemp);
    // A list whose popup is open keeps its row, so the selection does not jump under the user.
    for (auto [from, to] : {std::pair{f.ExposurePreset, m.ExposurePreset}, std::pair{f.GainList, m.GainList},
                            std::pair{f.OffsetList, m.OffsetList}, std::pair{f.ReadoutMode, m.ReadoutMode},
                            std::pair{f.Binning, m.Binning}})
        if (from && to && to->currentIndex() != from->currentIndex() && !to->view()->isVisible())
            to->setCurrentIndex(from->currentIndex());
    for (auto [from, to] : {std::pair{f.GainTrack, m.GainTrack}, std::pair{f.OffsetTrack, m.OffsetTrack}})
        if (from && to && to->Position() != from->Position())
            to->SetPosition(from->Position());
    for (auto [from, to] : {std::pair{f.LongExposure, m.LongExposure}, std::pair{f.VideoStream, m.VideoStream},
                            std::pair{f.Cooler, m.Cooler}})
        if (from && to && to->Checked() != from->Checked())
            to->SetCheckedQuiet(from->Checked());
    for (auto [from, to] : {std::pair{f.ExposureCaption, m.ExposureCaption}, std::pair{f.Temperature, m.Temperature}})
        if (from && to && to->text() != from->text())
            to->setText(from->text());
}

std::string TfrmMain::CameraInfoText(int32_t maxAdu) const
{
    const TCameraInfo& i = CamInfo;
    std::string text = i.Name;
    if (!i.SensorName.empty())
        text += "\nSensor: " + i.SensorName;
    text += "\n" + std::to_string(i.CameraXSize) + " \u00d7 " + std::to_string(i.CameraYSize) + " px";
    if (i.PixelSizeX > 0)
        text += Fmt(", %.2f \u00b5m", i.PixelSizeX);
    text += "\n" + SensorTypeName(i.SensorType) + ", MaxADU " + std::to_string(maxAdu) + " (" +
            std::to_string(BitsForMaxAdu(maxAdu)) + " bit)";
    // Appears once CameraFrameArrived has found a maximum other than the driver's, and shows both
    // numbers.
    if (maxAdu != DriverMaxAdu)
        text += "\n  (driver reports MaxADU " + std::to_string(DriverMaxAdu) + " \u2013 corrected from the data)";
    // A long driver text is cut to 40 bytes so that the version after it stays in view; a shorter
    // one is taken whole.
    if (!i.DriverInfo.empty())
        text += "\nDriver: " + i.DriverInfo.substr(0, 40) + " " + i.DriverVersion;
    if (!i.Description.empty())
        text += "\n" + i.Description;
    return text;
}

void TfrmMain::SetCameraStatus(const QString& text)
{
    if (!lblCamStatus)
        return;
    lblCamStatus->setText(text);
    // The description has up to seven lines and a long driver line wraps: the label takes the
    // height of its text, and the section below it moves down with it.
    const int32_t width = lblCamStatus->width();
    // The lower bound also covers heightForWidth's -1, which Qt returns when the height does not
    // depend on the width.
    const int32_t height = std::max(ScalePx(20), lblCamStatus->heightForWidth(width));
    // The sections are arranged again only when the height changes, not on each new text.
    if (height != lblCamStatus->height())
    {
        lblCamStatus->resize(width, height);
        ArrangeSections(lblCamStatus);
    }
}

// Gives seconds in either mode: 250 in the millisecond field is 0.25. Without a field the result
// is 0, which AutofocusExposure takes as no exposure to restore.
double TfrmMain::ExposureFromControls() const
{
    if (!CamFull.Exposure)
        return 0;
    return LongExposure ? CamFull.Exposure->value() : CamFull.Exposure->value() / 1000;
}

// Shows an exposure in the full set without sending it. The callers hold SuppressCam; otherwise
// setValue would start ExposureChange.
void TfrmMain::SetExposureControls(double seconds)
{
    if (!CamFull.Exposure)
        return;
    CamFull.Exposure->setValue(LongExposure ? seconds : seconds * 1000);
    if (CamFull.ExposurePreset)
    {
        // The seconds of the rows in their order, so the index found is a row of this list and not
        // of the whole preset table.
        std::vector<double> shown;
        for (int32_t k = 0; k < CamFull.ExposurePreset->count(); ++k)
            shown.push_back(ExposurePresetSeconds()[CamFull.ExposurePreset->itemData(k).toInt()]);
        CamFull.ExposurePreset->setCurrentIndex(FindExposurePreset(shown, seconds));
    }
}

// Switches one set between milliseconds and seconds and shows the exposure in the new unit. The
// argument is in seconds, and LongExposure must already hold the new mode.
void TfrmMain::ApplyExposureMode(TCamControls& c, double seconds)
{
    if (!c.Exposure)
        return;
    // Some callers have the flag set already, so the earlier state is put back instead of false.
    const bool before = SuppressCam;
    SuppressCam = true;
    const double f = LongExposure ? 1 : 1000;
    c.Exposure->InSeconds = LongExposure;
    // The old unit's minimum must go before the value is set. With a shortest exposure of 1 ms,
    // the millisecond minimum 1 would raise 0.5 s to 1 s.
    c.Exposure->setMinimum(0);
    c.Exposure->setMaximum(CamCaps.ExposureMax * f);
    // Set before the value, because the field rounds to its decimals: 0.125 s would not survive
    // with two.
    c.Exposure->setDecimals(3);
    c.Exposure->setSingleStep(LongExposure ? 1 : 10);
    c.Exposure->setValue(seconds * f);
    c.Exposure->setMinimum(CamCaps.ExposureMin * f);
    if (c.ExposureCaption)
        c.ExposureCaption->setText(LongExposure ? "Exposure [s]" : "Exposure [ms]");
    if (c.LongExposure && c.LongExposure->Checked() != LongExposure)
        c.LongExposure->SetCheckedQuiet(LongExposure);
    SuppressCam = before;
}

void TfrmMain::ExposureChange()
{
    if (SuppressCam || !CameraWorker)
        return;
    const double seconds = ExposureFromControls();
    // Writes the same exposure back only to move the preset list to the matching row.
    if (CamFull.ExposurePreset)
    {
        SuppressCam = true;
        SetExposureControls(seconds);
        SuppressCam = false;
    }
    CameraWorker->QueueFloatCommand(TCamCmdKind::ccExposure, seconds);
}

// Applies a chosen preset. Row -1 means that no preset is selected, and it is ignored.
void TfrmMain::ExposurePresetChange()
{
    if (SuppressCam || !CameraWorker || !CamFull.ExposurePreset || CamFull.ExposurePreset->currentIndex() < 0)
        return;
    const double preset = std::clamp(ExposurePresetSeconds()[CamFull.ExposurePreset->currentData().toInt()],
                                     CamCaps.ExposureMin, CamCaps.ExposureMax);
    SuppressCam = true;
    // The unit changes at 1 s. Choosing 2 s in millisecond mode turns the field to seconds and
    // shows 2, not 2000; choosing 0.5 s in seconds mode goes back and shows 500.
    if ((preset >= 1) != LongExposure)
    {
        LongExposure = preset >= 1;
        ApplyExposureMode(CamFull, preset);
        ApplyExposureMode(CamCompact, preset);
    }
    SetExposureControls(preset);
    SuppressCam = false;
    CameraWorker->QueueFloatCommand(TCamCmdKind::ccExposure, preset);
}

void TfrmMain::LongExposureChange()
{
    if (SuppressCam || !CameraWorker || !CamFull.LongExposure)
        return;
    // Must be read before the mode flips: 1500 in the field means 1.5 s now but would be read as
    // 1500 s afterwards. No command follows, as the exposure itself stays the same.
    const double seconds = ExposureFromControls();
    LongExposure = CamFull.LongExposure->Checked();
    ApplyExposureMode(CamFull, seconds);
    ApplyExposureMode(CamCompact, seconds);
}

namespace
{

// The value of a gain or offset control set, written back into the set's other controls.
int32_t TakeNumber(QObject* sender, QComboBox* list, TFlatTrack* track, QSpinBox* edit)
{
    // The control the user moved supplies the value; the number field is the fallback.
    int32_t value = 0;
    if (sender == list && list)
        value = list->currentIndex();
    else if (sender == track && track)
        value = track->Position();
    else if (edit)
        value = edit->value();
    // Keeps field and track equal. The list needs no write-back, because a set has either the list
    // or the field with its track. The caller holds SuppressCam, so these writes start no further
    // change.
    if (edit && sender != edit)
        edit->setValue(value);
    if (track && sender != track)
        track->SetPosition(value);
    return value;
}

} // namespace

// Moving the track to 120 puts 120 into the field under the flag, so one command is queued and not
// two.
void TfrmMain::GainChange(QObject* sender)
{
    if (SuppressCam || !CameraWorker)
        return;
    SuppressCam = true;
    const int32_t value = TakeNumber(sender, CamFull.GainList, CamFull.GainTrack, CamFull.GainEdit);
    SuppressCam = false;
    CameraWorker->QueueIntCommand(TCamCmdKind::ccGain, value);
}

// Works as GainChange does, on the offset's controls.
void TfrmMain::OffsetChange(QObject* sender)
{
    if (SuppressCam || !CameraWorker)
        return;
    SuppressCam = true;
    const int32_t value = TakeNumber(sender, CamFull.OffsetList, CamFull.OffsetTrack, CamFull.OffsetEdit);
    SuppressCam = false;
    CameraWorker->QueueIntCommand(TCamCmdKind::ccOffset, value);
}

void TfrmMain::ReadoutModeChange()
{
    if (SuppressCam || !CameraWorker || !CamFull.ReadoutMode)
        return;
    CameraWorker->QueueIntCommand(TCamCmdKind::ccReadoutMode, CamFull.ReadoutMode->currentIndex());
}

// Sends the value first and then saves it for this camera name, where BuildCameraPanel finds it at
// the next connection. A failed write is logged and does not undo the command.
void TfrmMain::UsbLimitChange()
{
    if (SuppressCam || !CameraWorker || !seUsbLimit)
        return;
    CameraWorker->QueueIntCommand(TCamCmdKind::ccUsbLimit, seUsbLimit->value());
    try
    {
        TQvIniFile ini(CaptureSettingsPath());
        ini.WriteInteger("Native", UsbSettingKey(CamInfo.Name), seUsbLimit->value());
    }
    catch (const std::exception& e)
    {
        AddLog(std::string("Settings: ") + e.what());
    }
}

void TfrmMain::BinningChange()
{
    if (SuppressCam || !CameraWorker || !CamFull.Binning)
        return;
    // Row 0 is 1 × 1, so row 1 sends binning 2.
    CameraWorker->QueueIntCommand(TCamCmdKind::ccBinning, CamFull.Binning->currentIndex() + 1);
}

void TfrmMain::VideoStreamChange()
{
    if (SuppressCam || !CameraWorker || !CamFull.VideoStream)
        return;
    const bool stream = CamFull.VideoStream->Checked();
    CameraWorker->QueueBoolCommand(TCamCmdKind::ccStreamMode, stream);
    AddLog(stream ? "Live view: video stream (capture receives the stream frames)" : "Live view: repeated exposures");
}

void TfrmMain::CoolerChange()
{
    if (SuppressCam || !CameraWorker || !CamFull.Cooler)
        return;
    // The target is queued ahead of the switch, so the cooler does not start towards an older one.
    if (CamFull.TargetTemp)
        CameraWorker->QueueFloatCommand(TCamCmdKind::ccTargetTemp, CamFull.TargetTemp->value());
    CameraWorker->QueueBoolCommand(TCamCmdKind::ccCoolerOn, CamFull.Cooler->Checked());
}

// Sends the target whether or not the cooler is on.
void TfrmMain::TargetTempChange()
{
    if (SuppressCam || !CameraWorker || !CamFull.TargetTemp)
        return;
    CameraWorker->QueueFloatCommand(TCamCmdKind::ccTargetTemp, CamFull.TargetTemp->value());
}

// Serves both the rate and the warm-up box, and sends and saves the two together. BuildCameraPanel
// reads the same two keys back.
void TfrmMain::CoolRampChange()
{
    if (SuppressCam || !CameraWorker || !seCoolRate || !chkWarmBeforeOff)
        return;
    CameraWorker->QueueCoolRamp(chkWarmBeforeOff->Checked(), seCoolRate->value());
    try
    {
        TQvIniFile ini(CaptureSettingsPath());
        ini.WriteFloat("Camera", "CoolRate", seCoolRate->value());
        ini.WriteBool("Camera", "WarmBeforeOff", chkWarmBeforeOff->Checked());
    }
    catch (const std::exception& e)
    {
        AddLog(std::string("Settings: ") + e.what());
    }
}

// Toggles the live view. Switching it off also ends what runs on live frames.
void TfrmMain::LiveClick()
{
    if (!CameraConnectedNow())
        return;
    if (CameraWorker->IsLive())
    {
        // The session is stopped while the view is still live, before its source of frames is
        // switched off.
        StopCapture();
        CameraWorker->SetLive(false);
        if (FocuserPanel && FocuserPanel->AutofocusRunning())
            FocuserPanel->AbortAutofocus("live view stopped");
        if (SolvePanel && SolvePanel->IsBusy())
            SolvePanel->Abort("live view stopped");
    }
    else
        CameraWorker->SetLive(true);
    UpdateConnectionUi();
}

// Shows given settings in the controls and sends them. A negative gain or offset and a binning of
// 0 or less mean no change; the exposure is in seconds and is applied every time.
void TfrmMain::ApplyCameraSettings(int32_t gain, int32_t offset, int32_t binning, double exposure)
{
    if (!CameraConnectedNow())
        return;
    const TCamControls& f = CamFull;
    // Gives a list's row or a field's number, and -1 if the camera has neither.
    const auto current = [](QComboBox* list, QSpinBox* edit) {
        return list ? list->currentIndex() : edit ? edit->value() : -1;
    };
    // The present values are read before the controls are overwritten, otherwise the comparisons
    // below would find no difference.
    const int32_t gainNow = current(f.GainList, f.GainEdit);
    const int32_t offsetNow = current(f.OffsetList, f.OffsetEdit);
    const int32_t binningNow = f.Binning ? f.Binning->currentIndex() + 1 : 0;
    // A NaN or infinite exposure becomes the shortest one; others are brought into the camera's
    // range.
    exposure =
        std::clamp(std::isfinite(exposure) ? exposure : CamCaps.ExposureMin, CamCaps.ExposureMin, CamCaps.ExposureMax);
    const bool hasGain = f.GainList || f.GainEdit;
    const bool hasOffset = f.OffsetList || f.OffsetEdit;
    {
        // Keeps the handlers quiet while the controls are set; the commands are queued once below,
        // after the scope has ended.
        const TFlagScope quiet(SuppressCam);
        SetExposureControls(exposure);
        const auto show = [](int32_t value, QComboBox* list, QSpinBox* edit, TFlatTrack* track)
        {
            if (list && list->count() > 0)
                list->setCurrentIndex(std::clamp(value, 0, list->count() - 1));
            if (edit)
                edit->setValue(value);
            if (track)
                track->SetPosition(value);
        };
        if (gain >= 0 && hasGain)
            show(gain, f.GainList, f.GainEdit, f.GainTrack);
        if (offset >= 0 && hasOffset)
            show(offset, f.OffsetList, f.OffsetEdit, f.OffsetTrack);
        // Row and binning differ by one: binning 2 selects row 1, and a binning beyond the list
        // selects the last row.
        if (binning > 0 && f.Binning && f.Binning->count() > 0)
            f.Binning->setCurrentIndex(std::clamp(binning - 1, 0, f.Binning->count() - 1));
    }
    CameraWorker->QueueFloatCommand(TCamCmdKind::ccExposure, exposure);
    if (gain >= 0 && hasGain && gain != gainNow)
        CameraWorker->QueueIntCommand(TCamCmdKind::ccGain, gain);
    if (offset >= 0 && hasOffset && offset != offsetNow)
        CameraWorker->QueueIntCommand(TCamCmdKind::ccOffset, offset);
    // Without a binning list binningNow is 0, so any positive binning is sent, limited to what the
    // camera reports.
    if (binning > 0 && binning != binningNow)
        CameraWorker->QueueIntCommand(TCamCmdKind::ccBinning, std::clamp(binning, 1, std::max(1, CamCaps.MaxBinX)));
}

// Called with on = true it remembers exposure and binning and applies the focusing ones; with
// false it puts the remembered ones back. A second call with true before that would remember the
// focusing values instead.
void TfrmMain::AutofocusExposure(int32_t binning, bool on, double exposure)
{
    if (on)
    {
        AfSavedExposure = CamFull.Exposure ? ExposureFromControls() : 0;
        AfSavedBinning = CamFull.Binning ? CamFull.Binning->currentIndex() + 1 : 0;
        // An exposure of 0 or less keeps the present one and changes only the binning.
        const double use = exposure > 0 ? exposure : AfSavedExposure;
        if (use > 0)
            ApplyCameraSettings(-1, -1, binning, use);
    }
    else if (AfSavedExposure > 0)
        ApplyCameraSettings(-1, -1, AfSavedBinning, AfSavedExposure);
}

// Cooler and target temperature are left out of the list, so cooling can still be changed while
// the rest is locked.
void TfrmMain::LockCameraControls(bool locked)
{
    for (const TCamControls* c : {&CamFull, &CamCompact})
        for (QWidget* w : std::initializer_list<QWidget*>{c->Exposure, c->ExposurePreset, c->LongExposure, c->GainEdit,
                                                          c->OffsetEdit, c->GainTrack, c->OffsetTrack, c->GainList,
                                                          c->OffsetList, c->ReadoutMode, c->Binning, c->VideoStream})
            if (w)
                w->setEnabled(!locked);
    if (seUsbLimit)
        seUsbLimit->setEnabled(!locked);
    // These buttons are looked up by object name, so renaming one would silently take it out of
    // the lock.
    for (const char* name : {"btnROI", "btnFullFrame", "btnProfileLoad"})
        if (auto* w = findChild<QWidget*>(name))
            w->setEnabled(!locked);
}

// Returns false and leaves the settings as they were if there is no camera or no exposure field.
bool TfrmMain::CameraControlsToSettings()
{
    if (!CameraConnectedNow() || !CamFull.Exposure)
        return false;
    Settings.Exposure = ExposureFromControls();
    Settings.ExposureLE = LongExposure;
    return true;
}

void TfrmMain::CameraFrameArrived()
{
    if (LatestFrame && lblCamStatus && CameraConnected)
    {
        const int32_t maxValue = LatestFrame->MaxValue;
        // A frame without a maximum is skipped, and the text is built again only when the value
        // changes, not for each frame.
        if (maxValue > 0 && maxValue != EffectiveMaxAdu)
        {
            EffectiveMaxAdu = maxValue;
            SetCameraStatus(QString::fromStdString(CameraInfoText(EffectiveMaxAdu)));
        }
    }
    // A frame makes a snapshot possible, so a button still disabled gets its state looked at
    // again.
    if (btnSnapshot && !btnSnapshot->isEnabled())
        UpdateConnectionUi();
}

// ---- Capture section and session ----

void TfrmMain::BuildCaptureSection()
{
    // Without a host the section's pointers stay unset; the methods below test one of them before
    // using the section.
    if (!CaptureHost)
        return;
    QWidget* content = AddSection(CaptureHost, "Capture", 100);
    TRows rows(content, ScalePx(280));
    // Returns the widget it names, so naming fits inside the call that makes the row.
    const auto named = [](auto* w, const char* name)
    {
        w->setObjectName(name);
        return w;
    };
    edTarget = rows.Row("Object", named(new QLineEdit(content), "edTarget"));
    edTarget->setPlaceholderText("e.g. M42");
    cbFormat = rows.Row("Format", named(new QComboBox(content), "cbFormat"));
    cbFormat->addItems({"FITS (sequence)", "SER (video)"});
    cbLimit = rows.Row("Limit", named(new QComboBox(content), "cbLimit"));
    // The row number is stored as Settings.LimitKind, and LimitChange relies on this order.
    cbLimit->addItems({"no limit", "frame count", "time [s]"});
    cbLimit->setCurrentIndex(1);
    seLimit = rows.Row("Value", named(new QDoubleSpinBox(content), "seLimit"));
    seLimit->setRange(1, 1000000);
    seLimit->setDecimals(0);
    seLimit->setValue(100);
    edFolder = named(new QLineEdit(content), "edFolder");
    // This row is laid out by hand in three parts: caption, field and browse button. The cursor is
    // therefore moved by hand below.
    rows.Caption("Folder")->resize(rows.w / 3 - 2 * rows.pad, rows.rowH);
    edFolder->setGeometry(rows.w / 3, rows.y, rows.w * 2 / 3 - ScalePx(30), rows.rowH);
    btnBrowseFolder = panelrows::Button(content, "\u2026", "Folder for captures");
    btnBrowseFolder->setObjectName("btnBrowseFolder");
    btnBrowseFolder->setGeometry(rows.w - ScalePx(28), rows.y, ScalePx(26), rows.rowH);
    rows.y += rows.rowH + rows.pad;
    edSubTpl = rows.Row("Subfolder", named(new QLineEdit(content), "edSubTpl"));
    edFileTpl = rows.Row("Name", named(new QLineEdit(content), "edFileTpl"));
    lblTokens = named(new QLabel("Tokens: {date} {time} {yymmdd} {hhmm} {target} {camera} {filter}\r\n{exp} {gain} "
                                 "{offset} {bin} {temp}",
                                 content),
                      "lblTokens");
    lblTokens->setWordWrap(true);
    const TColor hint = platform::ColorToRGB(ThemeColor(tcHint));
    lblTokens->setStyleSheet(QString("color: rgb(%1, %2, %3);")
                                 .arg(platform::Red(hint))
                                 .arg(platform::Green(hint))
                                 .arg(platform::Blue(hint)));
    rows.Full(lblTokens, ScalePx(46));
    btnCapStart = panelrows::Button(content, "\u25b6 Start capture", "Start / stop capture (FITS / SER)");
    btnCapStart->setObjectName("btnCapStart");
    btnCapStart->setEnabled(false);
    btnCapStart->OnClick = [this](TFlatButton*) { CaptureClick(); };
    rows.Full(btnCapStart, ScalePx(26));
    pbCapture = named(new QProgressBar(content), "pbCapture");
    pbCapture->setRange(0, 1000);
    pbCapture->setValue(0);
    pbCapture->setTextVisible(false);
    rows.Full(pbCapture, ScalePx(10));
    lblCapStatus = new QLabel("Not capturing.", content);
    lblCapStatus->setObjectName("lblCapStatus");
    rows.Full(lblCapStatus, ScalePx(48));
    rows.End();
    if (auto* outer = qobject_cast<TSectionOuter*>(content->parentWidget()))
        outer->UpdateSize();
    ArrangeSections(CaptureHost);

    // Connected after the defaults are set, so they fire nothing; the LimitChange call at the end
    // does that work once.
    connect(cbLimit, &QComboBox::currentIndexChanged, this, [this] { LimitChange(); });
    // Saving waits for the end of editing, while the settings record follows each typed character.
    connect(edFolder, &QLineEdit::editingFinished, this, [this] { edFolderEditingDone(); });
    // The field is the capture folder; the settings record follows every change of its text.
    connect(edFolder, &QLineEdit::textChanged, this,
            [this](const QString& text) { Settings.Folder = text.toStdString(); });
    btnBrowseFolder->OnClick = [this](TFlatButton*) { BrowseFolderClick(); };
    // The two object fields hold the same text.
    if (edObject)
    {
        // The comparison ends the echo: when the change comes back, the texts are equal and the
        // field being typed in keeps its cursor. The receiving field is the context object, so the
        // connection ends with it.
        connect(edTarget, &QLineEdit::textChanged, edObject,
                [this](const QString& t)
                {
                    if (edObject->text() != t)
                        edObject->setText(t);
                });
        connect(edObject, &QLineEdit::textChanged, edTarget,
                [this](const QString& t)
                {
                    if (edTarget->text() != t)
                        edTarget->setText(t);
                });
    }
    LimitChange();
}

// Fills the section from the settings, moving row numbers out of range to the nearest valid one.
void TfrmMain::SettingsToCaptureSection()
{
    if (!cbFormat)
        return;
    edTarget->setText(QString::fromStdString(Settings.Target));
    cbFormat->setCurrentIndex(std::clamp(Settings.Format, 0, 1));
    // The limit kind goes before the value, because it sets the decimals: 12.5 s would be rounded
    // while the field still takes whole numbers.
    cbLimit->setCurrentIndex(std::clamp(Settings.LimitKind, 0, 2));
    seLimit->setValue(Settings.LimitValue);
    edFolder->setText(QString::fromStdString(Settings.Folder));
    edSubTpl->setText(QString::fromStdString(Settings.SubfolderTemplate));
    edFileTpl->setText(QString::fromStdString(Settings.FileTemplate));
    // setCurrentIndex gives no signal if the row stays the same, so the field's state is refreshed
    // here in any case.
    LimitChange();
}

bool TfrmMain::CaptureSectionToSettings()
{
    if (!cbFormat)
        return false;
    Settings.Target = edTarget->text().toStdString();
    // A box without a selection has index -1, which is stored as the first row.
    Settings.Format = std::max(cbFormat->currentIndex(), 0);
    Settings.LimitKind = std::max(cbLimit->currentIndex(), 0);
    Settings.LimitValue = seLimit->value();
    Settings.Folder = edFolder->text().toStdString();
    Settings.SubfolderTemplate = edSubTpl->text().toStdString();
    Settings.FileTemplate = edFileTpl->text().toStdString();
    return true;
}

void TfrmMain::LimitChange()
{
    if (!seLimit || !cbLimit)
        return;
    const int32_t kind = cbLimit->currentIndex();
    // The value can be edited only for a frame count or a time, and not while a session runs.
    // Frames take whole numbers, seconds one decimal.
    seLimit->setEnabled(!CaptureSession && (kind == 1 || kind == 2));
    seLimit->setDecimals(kind == 2 ? 1 : 0);
}

void TfrmMain::BrowseFolderClick()
{
    if (!edFolder)
        return;
    TFlatDirDialog dialog;
    dialog.Title = "Folder for captures";
    dialog.InitialDir = edFolder->text().toStdString();
    if (!dialog.Execute(this))
        return;
    edFolder->setText(QString::fromStdString(dialog.FileName));
    // setText does not emit editingFinished, so a browsed folder would not be saved without this
    // call.
    edFolderEditingDone();
}

void TfrmMain::SetCaptureFolder(const std::string& folder)
{
    // Written directly and not only through the field's signal, since the field may not exist.
    // Unlike edFolderEditingDone, this saves nothing.
    Settings.Folder = folder;
    if (edFolder)
        edFolder->setText(QString::fromStdString(folder));
}

void TfrmMain::edFolderEditingDone()
{
    if (!edFolder)
        return;
    Settings.Folder = edFolder->text().toStdString();
    SaveCaptureFolder();
}

void TfrmMain::SnapshotClick()
{
    // An empty frame is passed over silently; a failed save is logged.
    if (!LatestFrame || LatestFrame->Width <= 0 || LatestFrame->Pixels.empty())
        return;
    try
    {
        const std::string file = SaveSnapshotFits(*LatestFrame, GetCaptureSettings());
        AddLog("Frame saved: " + file);
    }
    catch (const std::exception& e)
    {
        AddLog(std::string("Saving the frame failed: ") + e.what());
    }
}

void TfrmMain::CaptureClick()
{
    if (CaptureSession)
        StopCapture();
    else
        StartCapture();
}

// Checks everything that can refuse the capture before a session exists, so an early return leaves
// nothing to undo.
void TfrmMain::StartCapture()
{
    if (CaptureSession || !CameraConnectedNow())
        return;
    if (SequenceActive())
    {
        FlatMessageDlg("Capture", "A sequence is running \u2013 it saves frames itself (Sequence panel).",
                       TMsgDlgType::mtInformation, mbOK);
        return;
    }
    // A local copy, from which both the folder checks and the session are made.
    const TCaptureSettings s = GetCaptureSettings();
    if (s.Folder.empty())
    {
        FlatMessageDlg("Capture", "Enter a folder for captures.", TMsgDlgType::mtWarning, mbOK);
        return;
    }
    std::error_code ec;
    // With an error code the call does not throw. Its result is not enough, because it is also
    // false for a folder that exists already; the check below decides.
    std::filesystem::create_directories(std::filesystem::u8path(s.Folder), ec);
    if (!std::filesystem::is_directory(std::filesystem::u8path(s.Folder), ec))
    {
        FlatMessageDlg("Capture", QString::fromStdString("The folder cannot be created: " + s.Folder),
                       TMsgDlgType::mtError, mbOK);
        return;
    }
    CaptureSession = std::make_unique<TCaptureSession>(s);
    // The worker holds a raw pointer to the session the window owns. The sink is added before the
    // live view starts, so it is in place for the first frame.
    CameraWorker->AddSink(CaptureSession.get());
    if (!CameraWorker->IsLive())
        CameraWorker->SetLive(true);
    const std::string format = cbFormat                            ? cbFormat->currentText().toStdString()
                               : s.Format == TCaptureFormat::cfSER ? "SER (video)"
                                                                   : "FITS (sequence)";
    // LimitValue is a floating-point number, so the frame count is rounded for the log: 100.0
    // reads "100 frames", and a time of 12.5 reads "12.5 s".
    if (s.Limit == TCaptureLimit::clFrames)
        AddLog(std::string("Capture started (") + format + ", " + std::to_string(std::lround(s.LimitValue)) +
               " frames)");
    else if (s.Limit == TCaptureLimit::clSeconds)
        AddLog(std::string("Capture started (") + format + Fmt(", %.1f s)", s.LimitValue));
    else
        AddLog(std::string("Capture started (") + format + ", no limit)");
    UpdateConnectionUi();
}

} // namespace capture
