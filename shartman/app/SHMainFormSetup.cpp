// The set-up side of the Shack-Hartmann window: the controls of the sensor, the tested system and
// the evaluation options to and from the measurement, what each change invalidates, the sensor
// information text and the reference source (reference image, calibration file, ideal grid).
#include "framework/image/shared/OrvoTypes.h"
#include "interferogram/model/IFTexts.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/FormParts.h"
#include "shartman/app/SHMainFormUnit.h"
#include "shartman/ui/SHPictures.h"

#include <QApplication>
#include <QGuiApplication>
#include <algorithm>
#include <cmath>

namespace shartman
{

using namespace platform::formparts;
using framework::FloatToFixedStr;
using interferogram::FloatToEditText;

namespace
{

std::string ReplaceCrLf(const std::string& text, const std::string& with)
{
    return platform::ReplaceAll(text, "\r\n", with);
}

} // namespace

// ---- controls and fields -------------------------------------------------------------------

void TSHMainForm::ShowSetup()
{
    // The former value is kept and put back, rather than false, so that a call made while another
    // update is under way does not lift the guard too early.
    const bool was = Updating;
    // Filling the controls fires their change signals. Without the guard the handlers would call
    // ReadSetup and write half-filled controls back into the measurement shown here.
    Updating = true;
    const TSHMeasurement& m = Measurement;
    edTitle->setText(Q(m.Title));
    edPitch->setText(Q(FloatToEditText(m.Sensor.PitchUm)));
    edLensF->setText(Q(FloatToEditText(m.Sensor.LensletFocalMm)));
    edPixel->setText(Q(FloatToEditText(m.Sensor.PixelUm)));
    edLambda->setText(Q(FloatToEditText(m.Sensor.WavelengthNm)));
    cbFlipX->setChecked(m.Options.FlipX);
    cbFlipY->setChecked(m.Options.FlipY);
    cbInvertSign->setChecked(m.Options.InvertSign);
    // The list index is the enum value, so the entries must stand in enum order. The clamp keeps a
    // value from outside the list from leaving it without a selection.
    cbTestMode->setCurrentIndex(std::clamp(int32_t(m.System.TestMode), 0, 2));
    edDiameter->setText(Q(FloatToEditText(m.System.DiameterMm)));
    edFocal->setText(Q(FloatToEditText(m.System.FocalMm)));
    edObstruction->setText(Q(FloatToEditText(m.System.ObstructionPct)));
    edConic->setText(Q(FloatToEditText(m.System.ConicTarget)));
    cbCalSource->setCurrentIndex(std::clamp(int32_t(m.CalSource), 0, 2));
    cbChannel->setCurrentIndex(std::clamp(int32_t(m.Options.Channel), 0, 4));
    seOrder->setValue(std::clamp(m.Options.ZernikeOrder, 2, 10));
    cbRecon->setCurrentIndex(std::clamp(int32_t(m.Options.Reconstruction), 0, 1));
    cbRemoveDefocus->setChecked(m.Options.RemoveDefocus);
    edThreshold->setText(Q(FloatToEditText(m.Options.ThresholdPct)));
    edMinFlux->setText(Q(FloatToEditText(m.Options.MinFluxPct)));
    cbPupilManual->setChecked(m.Options.Pupil.Valid);
    seCx->setValue(m.Options.Pupil.CenterX);
    seCy->setValue(m.Options.Pupil.CenterY);
    seR->setValue(m.Options.Pupil.Radius);
    cbDarkSubtract->setChecked(m.Dark.Enabled);
    cbDarkRef->setChecked(m.Dark.ForReference);
    Updating = was;
    // The change handlers were held back above, so the enabled states have to be brought up to
    // date here.
    UpdateSetupEnabling();
}

// On bad text the field keeps its last good value. Only the first failure sets the message and
// RefusedField, so both refer to the same control however many fields follow.
bool TSHMainForm::ReadNumberField(QLineEdit* edit, const std::string& label, double& field, std::string& error)
{
    double value = 0;
    if (framework::TryStrToFloatDot(S8(edit->text()), value))
    {
        field = value;
        return true;
    }
    if (error.empty())
    {
        error = "Invalid number: " + label + ".";
        RefusedField = edit;
    }
    return false;
}

// Copies all controls into the measurement and returns the first error, or an empty text. Reading
// goes on after a bad number, so the other fields are still taken over. Callers that react to
// single edits ignore the text; StartEvaluation refuses to run on it.
std::string TSHMainForm::ReadSetup()
{
    TSHMeasurement& m = Measurement;
    std::string error;
    RefusedField = nullptr;
    m.Title = platform::Trim(S8(edTitle->text()));
    ReadNumberField(edPitch, "lenslet pitch", m.Sensor.PitchUm, error);
    ReadNumberField(edLensF, "lenslet focal length", m.Sensor.LensletFocalMm, error);
    ReadNumberField(edPixel, "pixel size", m.Sensor.PixelUm, error);
    ReadNumberField(edLambda, "wavelength", m.Sensor.WavelengthNm, error);
    m.Options.FlipX = cbFlipX->isChecked();
    m.Options.FlipY = cbFlipY->isChecked();
    m.Options.InvertSign = cbInvertSign->isChecked();
    // A combo box without a selection reports -1, which the clamp turns into the first entry
    // before the cast.
    m.System.TestMode = TSHTestMode(std::clamp(cbTestMode->currentIndex(), 0, 2));
    ReadNumberField(edDiameter, "aperture diameter", m.System.DiameterMm, error);
    ReadNumberField(edFocal, "focal length / radius of curvature", m.System.FocalMm, error);
    ReadNumberField(edObstruction, "central obstruction", m.System.ObstructionPct, error);
    ReadNumberField(edConic, "target conic", m.System.ConicTarget, error);
    m.CalSource = TSHCalSource(std::clamp(cbCalSource->currentIndex(), 0, 2));
    m.Options.Channel = framework::TOrvoChannel(std::clamp(cbChannel->currentIndex(), 0, 4));
    m.Options.ZernikeOrder = std::clamp(seOrder->value(), 2, 10);
    m.Options.Reconstruction = TSHReconstruction(std::clamp(cbRecon->currentIndex(), 0, 1));
    m.Options.RemoveDefocus = cbRemoveDefocus->isChecked();
    ReadNumberField(edThreshold, "spot threshold", m.Options.ThresholdPct, error);
    ReadNumberField(edMinFlux, "minimum spot flux", m.Options.MinFluxPct, error);
    m.Options.Pupil.CenterX = seCx->value();
    m.Options.Pupil.CenterY = seCy->value();
    m.Options.Pupil.Radius = seR->value();
    // The ticked box alone is not enough: with a radius of 2 or less the circle is not valid,
    // although its numbers are still stored.
    m.Options.Pupil.Valid = cbPupilManual->isChecked() && m.Options.Pupil.Radius > 2;
    // The plausibility checks wait until every number was readable; before that a field may still
    // hold its previous value and the message would concern the wrong number.
    if (error.empty())
        error = CheckSensor(m.Sensor);
    if (error.empty())
        CheckSystem(error, m.System);
    return error;
}

// Works from the controls and not from the measurement, so it also fits the state while ShowSetup
// has just filled them. The conic belongs to the test at the centre of curvature, and removing
// defocus to the other modes.
void TSHMainForm::UpdateSetupEnabling()
{
    const bool coc = cbTestMode->currentIndex() == 2;
    lbFocal->setText(coc ? "Radius of curvature [mm]:" : "Focal length [mm]:");
    edConic->setEnabled(coc);
    lbConic->setEnabled(coc);
    cbRemoveDefocus->setEnabled(!coc);
    for (QDoubleSpinBox* s : {seCx, seCy, seR})
        s->setEnabled(cbPupilManual->isChecked());
}

// ---- change handlers -------------------------------------------------------------------------

void TSHMainForm::TitleEditChange()
{
    if (Updating)
        return;
    // The title has no part in the evaluation, so the results stay valid and the other fields are
    // not read.
    Measurement.Title = platform::Trim(S8(edTitle->text()));
    MarkModified();
}

void TSHMainForm::SensorEditChange()
{
    if (Updating)
        return;
    // The returned error is ignored on purpose of the flow: while a number is half typed the last
    // good value stays in force, and the message appears when an evaluation is started.
    ReadSetup();
    MarkModified();
    InvalidateEvaluation();
    ShowSensorInfo();
}

void TSHMainForm::MirrorEditChange()
{
    if (Updating)
        return;
    ReadSetup();
    UpdateSetupEnabling();
    MarkModified();
    // Data of the tested system do not touch the reference or the spots, so dropping the result is
    // enough and the next analysis can reuse both.
    ClearResult();
    ShowSensorInfo();
}

void TSHMainForm::OptionsChange()
{
    if (Updating)
        return;
    // Has to be remembered before ReadSetup overwrites it, as the comparison below decides how
    // much becomes stale.
    const framework::TOrvoChannel channel = Measurement.Options.Channel;
    ReadSetup();
    MarkModified();
    if (Measurement.Options.Channel == channel)
    {
        ClearResult();
        return;
    }
    // Another channel means other pixel values, so the loaded images no longer fit and are marked
    // for loading again; reference and spots go stale with them.
    for (TSHImageItem& item : Measurement.Images)
        item.Loaded = false;
    InvalidateEvaluation();
}

void TSHMainForm::SpotOptionsChange()
{
    if (Updating)
        return;
    ReadSetup();
    MarkModified();
    InvalidateEvaluation();
}

void TSHMainForm::PupilEditChange()
{
    if (Updating)
        return;
    ReadSetup();
    UpdateSetupEnabling();
    MarkModified();
    ClearResult();
    // The spot view is redrawn at once so that it follows the edited pupil circle.
    RedrawSpots();
}

void TSHMainForm::CalSourceChange()
{
    if (Updating)
        return;
    ReadSetup();
    MarkModified();
    InvalidateEvaluation();
    // Without a chosen file a build could only fail, so the user is asked for the file instead.
    // Otherwise the reference is built right away, quietly: a failure goes to the status line and
    // opens no dialog while the user is just switching.
    if (Measurement.CalSource == TSHCalSource::csImage && Measurement.RefImageFile.empty())
        SetStatus("Load the reference image (button Reference image...).");
    else if (Measurement.CalSource == TSHCalSource::csFile && Measurement.CalFile.empty())
        SetStatus("Load the calibration file (button Calibration file...).");
    else
        EnsureReference(true);
}

// ---- sensor information and the reference ------------------------------------------------------

void TSHMainForm::ShowSensorInfo()
{
    const TSHSensor& s = Measurement.Sensor;
    const TSHSystem& sys = Measurement.System;
    // Checked before anything is computed, since pitch, focal length and pixel size are divisors
    // below.
    const std::string error = CheckSensor(s);
    // Emptied first, so that neither an error nor missing system data leaves the text of an
    // earlier state behind.
    lbSystemInfo->setText("");
    if (!error.empty())
    {
        lbSensorInfo->setText(Q(error));
        return;
    }
    const std::string crlf = "\r\n";
    // The factor 1000 brings millimetres to micrometres: 5 mm focal length and 150 um pitch give
    // f/33.3. Micrometres over millimetres are milliradians directly, so a 5 um pixel at 5 mm is 1
    // mrad.
    std::string t = "SENSOR" + crlf + crlf + "Pitch on the camera: " + FloatToFixedStr(NominalPitchPx(s), 2) + " px" +
                    crlf + "Lenslet f-number: f/" + FloatToFixedStr(s.LensletFocalMm * 1000 / s.PitchUm, 1) + crlf +
                    "Sensitivity: 1 px = " + FloatToFixedStr(s.PixelUm / s.LensletFocalMm, 3) + " mrad slope" + crlf;
    // Half a pitch over the focal length: 0.5 * 150 um / 5 mm = 15 mrad.
    t += "Dynamic range (spot to the edge of its sub-aperture): +-" +
         FloatToFixedStr(0.5 * s.PitchUm / s.LensletFocalMm, 2) + " mrad" + crlf;
    // The wavelength goes from nanometres to micrometres and the focal length from millimetres to
    // micrometres, so the diameter is in micrometres. At 550 nm, 5 mm and 150 um it is 44.7 um, or
    // 8.9 pixels of 5 um.
    const double a = 2.44 * s.WavelengthNm * 0.001 * s.LensletFocalMm * 1000 / s.PitchUm;
    t += "Diffraction spot (Airy diameter 2.44 lambda f / p): " + FloatToFixedStr(a, 1) +
         " um = " + FloatToFixedStr(a / s.PixelUm, 1) + " px" + crlf;
    if (sys.DiameterMm > 0 && sys.FocalMm > 0)
    {
        const bool coc = sys.TestMode == TSHTestMode::tmCenterOfCurvature;
        double n = sys.FocalMm / sys.DiameterMm;
        // In this mode the field holds the radius of curvature, and the focal length of a mirror
        // is half of it. A radius of 2000 mm with 200 mm diameter gives 10, halved to f/5.
        if (coc)
            n /= 2;
        t += crlf + "TESTED SYSTEM" + crlf + crlf + "f/" + FloatToFixedStr(n, 2) + ", Airy disc diameter " +
             FloatToFixedStr(2.44 * s.WavelengthNm * 0.001 * n, 1) + " um" + crlf;
        if (Result.Valid)
            t += platform::Format(
                     "Pupil on the sensor: diameter %s px = %s lenslets",
                     {FloatToFixedStr(2 * Result.Pupil.Radius, 0), FloatToFixedStr(Result.LensletsAcross, 1)}) +
                 crlf;
        lbSystemInfo->setText(Q("f/" + FloatToFixedStr(n, 2) + (coc ? " (focal length R/2)" : "")));
    }
    t += crlf +
         "The wavefront is computed in the pupil coordinates of the sensor; the magnification between the tested "
         "pupil and the lenslet array does not change the optical path difference." +
         crlf + crlf +
         "Reference: an image of a plane (or reference) wavefront through the same sensor and optics - its spot "
         "positions are subtracted, so the aberrations of the relay optics cancel.";
    lbSensorInfo->setText(Q(t));
}

namespace
{

// A file name that a word-wrapped label can break after its folder separators: a zero-width
// space follows each one.
QString WrappableFileName(const std::string& file)
{
    // For display only: the inserted characters make the text useless as a path, so the stored
    // file names stay as they are.
    QString text = QString::fromStdString(file);
    text.replace('/', QStringLiteral("/\u200B"));
    text.replace('\\', QStringLiteral("\\\u200B"));
    return text;
}

} // namespace

void TSHMainForm::ShowCalibrationInfo()
{
    const TSHMeasurement& m = Measurement;
    switch (m.CalSource)
    {
    case TSHCalSource::csIdealGrid:
        lbCalFile->setText("Ideal grid with the nominal pitch, fitted to the first measurement image.");
        break;
    case TSHCalSource::csFile:
        lbCalFile->setText(WrappableFileName("File: " + (m.CalFile.empty() ? std::string("not chosen") : m.CalFile)));
        break;
    default:
        lbCalFile->setText(
            WrappableFileName("Image: " + (m.RefImageFile.empty() ? std::string("not chosen") : m.RefImageFile)));
        break;
    }
    // Three states: a valid reference, a failed build with its reason, and nothing built so far.
    // The error is looked at second, so a valid reference wins.
    if (Reference.Valid)
        lbRefInfo->setText(Q(ReferenceInfoText(Reference, m.Sensor)));
    else if (!ReferenceError.empty())
        lbRefInfo->setText(Q("Reference: " + ReferenceError));
    else
        lbRefInfo->setText("Reference: not built yet.");
    DrawReference();
}

void TSHMainForm::DrawReference(double zoom, double centerX, double centerY)
{
    // The picture and the reference are independent: a calibration file can give a valid reference
    // with no image at hand, and a failed build can leave a picture. The first shows the
    // placeholder, the second the image without crosses.
    if (ReferencePicture.Width() <= 0 || ReferencePicture.Height() <= 0)
    {
        Zoomers.DrawPlaceholder(ImageReference, "No reference - load the calibration image or file.");
        return;
    }
    if (Reference.Valid)
        DrawSpotPicture(ImageReference, ReferencePicture, Reference, {}, {},
                        platform::Format("Reference: %d lenslets (orange crosses)", {int32_t(Reference.Spots.size())}),
                        0, zoom, centerX, centerY);
    else
        DrawSpotPicture(ImageReference, ReferencePicture, {}, {}, {}, "Reference image", 0, zoom, centerX, centerY);
}

// Takes the measurement as non-const because images are loaded into it on demand. It is called
// from the worker with the job's copy and from EnsureReference with the window's own, so it must
// not touch any control.
TDoubleImage SHReferencePicture(TSHMeasurement& m)
{
    TDoubleImage picture;
    if (m.CalSource == TSHCalSource::csImage && !m.RefImageFile.empty())
    {
        double saturation = 0;
        std::string info, loadError;
        // A failed load may have left something in the picture, so an empty one is returned. The
        // error text is not passed on from here.
        if (!LoadReferenceImage(m, picture, saturation, info, loadError))
            picture = TDoubleImage();
        return picture;
    }
    // For the other sources the first enabled image that can be loaded stands in; images with a
    // load error are skipped. The clone gives the picture pixels of its own, independent of the
    // image list.
    for (size_t i = 0; i < m.Images.size(); ++i)
        if (m.Images[i].Enabled && EnsureImageLoaded(m, int32_t(i)).empty())
            return m.Images[i].Image.Clone();
    return picture;
}

bool TSHMainForm::EnsureReference(bool quiet)
{
    // A current reference is returned as it is, so callers who want a new one have to mark it
    // stale first, as InvalidateEvaluation does.
    if (!ReferenceStale && Reference.Valid)
        return true;
    ReadSetup();
    std::string error;
    {
        // The inner block ends the hourglass before ShowReferenceOutcome, which may open a
        // warning.
        TWaitCursor wait;
        SetStatus("Building the reference...");
        if (OnReferenceBuilt)
            OnReferenceBuilt();
        error = BuildReference(Measurement, Reference);
        ReferencePicture = SHReferencePicture(Measurement);
    }
    return ShowReferenceOutcome(error, quiet);
}

bool TSHMainForm::ShowReferenceOutcome(const std::string& error, bool quiet)
{
    ReferenceError = error;
    // After a failure the reference stays stale, so the next request tries again instead of taking
    // the failed state as final.
    ReferenceStale = !error.empty();
    // Spots evaluated against the former reference no longer apply, whether or not the new build
    // succeeded.
    EvaluationsStale = true;
    if (!error.empty())
    {
        // Replaces whatever a failed build left behind, so no part of it can be shown or used.
        Reference = TSHReference();
        SetStatus(error);
        if (!quiet && !Automated())
            platform::ShowWarning(this, "Reference", error);
    }
    else
        SetStatus(ReplaceCrLf(ReferenceInfoText(Reference, Measurement.Sensor), "; "));
    ShowCalibrationInfo();
    UpdateCommands();
    return error.empty();
}

void TSHMainForm::SetReferenceImage(const std::string& fileName)
{
    Measurement.RefImageFile = platform::ExpandFileName(fileName);
    Measurement.CalSource = TSHCalSource::csImage;
    {
        const bool was = Updating;
        // Keeps CalSourceChange from reacting to the new index; it would start a quiet build of
        // its own before the steps below.
        Updating = true;
        cbCalSource->setCurrentIndex(int32_t(TSHCalSource::csImage));
        Updating = was;
    }
    LastDir = platform::ExtractFilePath(Measurement.RefImageFile);
    MarkModified();
    // Must come before EnsureReference, which would otherwise keep a still valid older reference.
    InvalidateEvaluation();
    PageMain->setCurrentWidget(tsSetup);
    EnsureReference(false);
}

bool TSHMainForm::LoadCalibration(const std::string& fileName)
{
    // Brings sensor values just typed into the measurement, as they are the starting values handed
    // to the file reader.
    ReadSetup();
    // The file is read into copies, so a failure leaves the sensor, the reference and the source
    // unchanged.
    TSHSensor sensor = Measurement.Sensor;
    TSHReference ref;
    bool sensorFound = false;
    std::string error;
    const std::string file = platform::ExpandFileName(fileName);
    if (!ReadCalibrationFile(file, sensor, sensorFound, ref, error))
    {
        SetStatus("Calibration file: " + error);
        if (!Automated())
            platform::ShowError(this, "Calibration file", error);
        return false;
    }
    Measurement.Sensor = sensor;
    // The reference built before belongs to the old source: it is neither shown nor used again.
    Reference = TSHReference();
    ReferencePicture = TDoubleImage();
    ReferenceError.clear();
    Measurement.CalFile = file;
    Measurement.CalSource = TSHCalSource::csFile;
    LastDir = platform::ExtractFilePath(file);
    // The file may have changed the sensor values, and the source has changed, so the controls are
    // filled again under the guard in ShowSetup.
    ShowSetup();
    MarkModified();
    InvalidateEvaluation();
    ShowSensorInfo();
    PageMain->setCurrentWidget(tsSetup);
    // A file with spots is enough for a reference, and one without needs an enabled image to fit
    // the grid to. With neither, nothing is built and the user is told what will happen.
    if (!ref.Spots.empty() || EnabledImageCount(Measurement) > 0)
        EnsureReference(false);
    else
    {
        ShowCalibrationInfo();
        SetStatus("Calibration file without reference spots: the ideal grid is fitted to the first measurement image.");
    }
    // True says that the file was read and taken over; a reference build that fails afterwards is
    // reported separately and does not change it.
    return true;
}

void TSHMainForm::btLoadRefImageClick()
{
    OpenRefDialog.InitialDir = LastDir;
    if (OpenRefDialog.Execute(this))
        SetReferenceImage(OpenRefDialog.FileName);
}

void TSHMainForm::btLoadCalFileClick()
{
    OpenCalDialog.InitialDir = LastDir;
    if (OpenCalDialog.Execute(this))
        LoadCalibration(OpenCalDialog.FileName);
}

void TSHMainForm::btSaveCalFileClick()
{
    // Makes sure that what gets saved matches the present settings; a failed build has already
    // been reported when this returns.
    if (!EnsureReference(false))
        return;
    std::string proposed;
    // The name follows the reference image, or else the saved set: plane.png proposes
    // plane_calibration.json. With neither, the proposal stays empty.
    if (!Measurement.RefImageFile.empty())
        proposed = platform::ChangeFileExt(Measurement.RefImageFile, "_calibration.json");
    else if (!SetFileName.empty())
        proposed = platform::ChangeFileExt(SetFileName, "_calibration.json");
    SaveCalDialog.FileName = proposed;
    SaveCalDialog.InitialDir = LastDir;
    if (!SaveCalDialog.Execute(this))
        return;
    std::string name = SaveCalDialog.FileName;
    // Filter indices count from 1. An extension typed by the user is kept; the second filter adds
    // one only when there is none.
    if (SaveCalDialog.FilterIndex == 2 && platform::ExtractFileExt(name).empty())
        name += ".txt";
    try
    {
        WriteCalibrationFile(name, Measurement.Sensor, Reference);
    }
    catch (const std::exception& e)
    {
        SetStatus(std::string("Calibration not saved: ") + e.what());
        if (!Automated())
            platform::ShowError(this, "Save calibration", e.what());
        return;
    }
    // Reached only after a successful write, so a failed attempt does not change the folder
    // offered next time.
    LastDir = platform::ExtractFilePath(name);
    if (Reference.IdealGrid)
        SetStatus("Calibration saved (sensor parameters only - ideal grid): " + name);
    else
        SetStatus(
            platform::Format("Calibration saved: %s (%d reference spots).", {name, int32_t(Reference.Spots.size())}));
}

// Renews the displays derived from the measurement and the results. The input fields are not among
// them; ShowSetup fills those.
void TSHMainForm::RefreshAll()
{
    ShowSensorInfo();
    ShowCalibFrames();
    ShowCalibrationInfo();
    ShowImagesGrid();
    ShowResult();
    UpdateCommands();
}

} // namespace shartman
