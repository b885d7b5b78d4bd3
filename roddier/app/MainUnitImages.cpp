// The main window's image input (loading either side, the optional frame calibration, reloading
// after a calibration change, the grey display) and the registration of the pair.
#include "framework/image/FitsSimple.h"
#include "framework/image/OrvoImageLoad.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/System.h"
#include "roddier/app/MainUnit.h"
#include "roddier/core/ArtificialStarCorrection.h"
#include "roddier/core/PairEvaluation.h"
#include "roddier/shared/FrameCalibration.h"
#include "roddier/shared/RasterLuminanceLoad.h"
#include "roddier/views/FrameCalibrationFormUnit.h"
#include "roddier/views/ResultsUnit.h"

#include <QApplication>
#include <QImageReader>
#include <cmath>

namespace roddier
{

namespace
{

QString Q(const std::string& s)
{
    // fromStdString reads the bytes as UTF-8, which is also what toStdString produces, so text
    // survives the way out of an edit field and back.
    return QString::fromStdString(s);
}

uint64_t NextGeneration()
{
    // One counter serves both loaded sides and the registered pair, so a number is never shared by
    // two different contents. It starts at 1. The increment is not synchronised, so calls have to
    // stay on one thread.
    static uint64_t counter = 0;
    return ++counter;
}

// The class library's picture: what Qt can read of the other formats, at least 3 x 3 pixels.
void LoadPictureLuminance(const std::string& fileName, TDoubleImage& image)
{
    QImageReader reader(Q(fileName));
    QImage picture = reader.read();
    if (picture.isNull())
        throw platform::Exception(reader.errorString().toStdString());
    // Both sides of the picture count: 3 x 3 is accepted, 2 x 100 is refused.
    if (picture.width() < 3 || picture.height() < 3)
        throw platform::Exception("The image is too small.");
    const TRgbImage rgb = GraphicToRgbImage(picture);
    NewImage(image, rgb.Width, rgb.Height, 0.0);
    for (int32_t y = 0; y < rgb.Height; ++y)
    {
        const uint8_t* line = RgbImageLine(rgb, y);
        // Three bytes per pixel in the order red, green, blue. The weights add up to 1, so a grey
        // pixel keeps its value: (200, 200, 200) gives 200, while pure red (255, 0, 0) gives
        // 54.213.
        for (int32_t x = 0; x < rgb.Width; ++x)
            image[y][x] = 0.2126 * line[3 * x] + 0.7152 * line[3 * x + 1] + 0.0722 * line[3 * x + 2];
    }
}

} // namespace

// ---- loading -----------------------------------------------------------------------------------

void TMainForm::ReadImageFile(const std::string& fileName, TDoubleImage& image, framework::TFitsHeader& header,
                              std::string& info)
{
    // All outputs are cleared first, so nothing of an earlier file can remain. For anything but
    // FITS the header stays in this default state, and LoadCalibratedImage then passes on the
    // default exposure.
    image = TDoubleImage{};
    header = framework::TFitsHeader{};
    info.clear();
    if (framework::IsFitsFileName(fileName))
    {
        // The loader signals failure by its return value and may have filled part of the image, so
        // the image is emptied before the failure becomes an exception.
        if (!framework::LoadFitsPlane(fileName, image, header))
        {
            image = TDoubleImage{};
            throw platform::Exception("Failed to load FITS file.");
        }
        info = FitsLoadInfo(header.BitPix, header.NAxis1, header.NAxis2, header.NAxis3);
        return;
    }
    // A file accepted here is finished; info was handed to the loader because the PictureLoadInfo
    // call at the end is then skipped.
    if (LoadRasterLuminance(fileName, image, info))
        return;
    // BMP, JPEG and the other pictures: the suite's decoders first; their own minimum size is
    // larger than this program's, so a small picture is read as the class library reads it.
    framework::TOrvoRawImage raw;
    std::string message;
    const std::string ext = platform::LowerCase(platform::ExtractFileExt(fileName));
    // The fallback depends on the wording of the decoder's messages: an exact match for the size
    // message, a match of the beginning for the unsupported format. Changing either text in the
    // decoder would turn such pictures into load errors. Other messages are raised as they are.
    if (framework::LoadRasterImage(fileName, ext, raw, message))
    {
        const TDoubleImage& r = raw.Red;
        // A picture without colour uses its red plane three times. Since the weights add up to 1,
        // a value of 100 becomes 21.26 + 71.52 + 7.22 = 100.
        const TDoubleImage& g = raw.IsColour ? raw.Green : raw.Red;
        const TDoubleImage& b = raw.IsColour ? raw.Blue : raw.Red;
        NewImage(image, r.Width(), r.Height(), 0.0);
        // One flat index runs through all planes, so green and blue must have the same size as
        // red, from which the image is dimensioned.
        for (size_t i = 0; i < image.Size(); ++i)
            image.Data()[i] = 0.2126 * r.Data()[i] + 0.7152 * g.Data()[i] + 0.0722 * b.Data()[i];
    }
    else if (message == "The image is too small." || message.rfind("Unsupported image format", 0) == 0)
        LoadPictureLuminance(fileName, image);
    else
        throw platform::Exception(message);
    info = PictureLoadInfo(fileName);
}

void TMainForm::LoadImageFile(const std::string& fileName, TDoubleImage& image, framework::TFitsHeader& header)
{
    // The description lands in the member LoadInfo, which the next load overwrites. Callers that
    // need it per side copy it straight away.
    ReadImageFile(fileName, image, header, LoadInfo);
}

bool TMainForm::LoadImageFile(const std::string& fileName, TDoubleImage& image, std::string& message)
{
    // This overload turns a standard exception into a false return. The message has two roles: the
    // load description on success, the error text on failure. No calibration is applied, and the
    // header is dropped.
    try
    {
        framework::TFitsHeader header;
        ReadImageFile(fileName, image, header, message);
    }
    catch (const std::exception& e)
    {
        image = TDoubleImage{};
        message = e.what();
    }
    return !image.Empty();
}

void TMainForm::LoadCalibratedImage(const std::string& fileName, TDoubleImage& image, framework::TFitsHeader& header)
{
    LoadImageFile(fileName, image, header);
    std::string description;
    // The calibration works on the image in place and may raise, in which case the caller's image
    // is left in an undefined stage; both callers therefore pass a local one.
    CalibrateMonoImage(description, image, cbPhotometricCalibration->isChecked(), header.Exposure);
    if (!description.empty())
        LoadInfo += ", " + description;
}

void TMainForm::ClearAutoFilled()
{
    // Each field's text is handed over with the text the program last filled in, so a filled value
    // can be told from an entered one. The remembered texts are emptied only after both fields
    // have been handled.
    edDiskDiameterPx->setText(Q(ClearAutoFilledText(edDiskDiameterPx->text().toStdString(), AutoDiscText)));
    edDefocusMm->setText(Q(ClearAutoFilledText(edDefocusMm->text().toStdString(), AutoDefocusText)));
    AutoDiscText.clear();
    AutoDefocusText.clear();
}

void TMainForm::LoadIntraImage(const std::string& fileName)
{
    LoadSide(true, fileName);
}

void TMainForm::LoadExtraImage(const std::string& fileName)
{
    LoadSide(false, fileName);
}

void TMainForm::LoadSide(bool intra, const std::string& fileName)
{
    PairInputsChanged();
    ClearAutoFilled();
    TDoubleImage& image = intra ? IntraImage : ExtraImage;
    framework::TFitsHeader& header = intra ? IntraHeader : ExtraHeader;
    // The side is emptied and given a new number before anything can fail. After an exception the
    // display then sees a changed, empty image and clears the old picture instead of keeping it.
    // It also releases the old pixels before the new ones are read.
    image = TDoubleImage{};
    header = framework::TFitsHeader{};
    (intra ? IntraGeneration : ExtraGeneration) = NextGeneration();
    // A failed load leaves the side empty; the message reaches the caller. A picture whose pair
    // the machine cannot evaluate is refused from its header, before its planes take the memory
    // the evaluation would run out of.
    int64_t width = 0, height = 0;
    std::string unread; // the load below names the fault
    if (framework::ReadImageSize(fileName, width, height, unread))
        if (const std::string error = PairMemoryError(width, height, platform::PhysicalMemoryBytes()); !error.empty())
            throw platform::Exception(error);
    // Loading goes into locals because reading may succeed and calibration still fail; the side
    // must not end up with uncalibrated pixels then.
    TDoubleImage loaded;
    framework::TFitsHeader loadedHeader;
    LoadCalibratedImage(fileName, loaded, loadedHeader);
    // Image, header, info and file name are taken over only after a complete load. After a failure
    // the earlier file name remains beside an empty image, so a non-empty name alone does not mean
    // that the side is loaded.
    image = std::move(loaded);
    header = loadedHeader;
    (intra ? IntraInfo : ExtraInfo) = LoadInfo;
    (intra ? IntraFile : ExtraFile) = fileName;
    // The registration has to be dropped before the display is refreshed, because ShowBothSides
    // would otherwise choose the registered pair of the previous images. The load status comes
    // last so that it is the text left standing.
    ResetRegistration();
    ShowBothSides();
    StatusAfterLoad(intra);
}

void TMainForm::StatusAfterLoad(bool intra)
{
    const std::string& info = intra ? IntraInfo : ExtraInfo;
    std::string status;
    if (intra)
    {
        // A FITS file is described from its header; other pictures have none, so their name and
        // size are used.
        const std::string description = framework::IsFitsFileName(IntraFile)
                                            ? framework::FitsInfoText(IntraHeader)
                                            : PictureDescription(IntraFile, IntraImage.Width(), IntraImage.Height());
        status = "Intra image loaded. " + description + CalibrationNote(info) + ". Now load the extra image.";
    }
    else
        status = "Extra image loaded" + CalibrationNote(info) +
                 (cbZarovnat->isChecked() ? ". Run registration."
                                          : ". Registration is disabled; the wavefront can be calculated directly.");
    TRoddierInstrument in;
    int32_t sign = 1;
    std::string message;
    // An unreadable instrument is no error at this point. The message is ignored and pixel size
    // and binning are passed as 0 to the header check.
    const bool valid = ReadInstrument(in, sign, message);
    const double pixel = valid ? in.PixelSizeUm : 0, binning = valid ? in.Binning : 0;
    // Both headers are checked after either load, so a warning about the side loaded earlier
    // appears again. A side not loaded yet takes part with its default header.
    const std::string warnings = JoinHeaderWarnings(framework::FitsWarnings(IntraHeader, pixel, binning),
                                                    framework::FitsWarnings(ExtraHeader, pixel, binning));
    if (!warnings.empty())
        status += " WARNING: " + warnings;
    SetStatus(status);
}

void TMainForm::actLoadIntraExecute()
{
    // Nothing may be loaded while an evaluation is busy, since LoadSide empties an image and
    // discards the registration.
    if (EvaluationBusy())
        return;
    PageControl1->setCurrentWidget(TabImages);
    OpenImageDialog->Title = "Load intra-focal image";
    if (OpenImageDialog->Execute(this))
    {
        try
        {
            LoadIntraImage(OpenImageDialog->FileName);
        }
        catch (const std::exception& e)
        {
            // LoadSide has already emptied the side and renumbered it, so this call clears the old
            // picture before the message appears.
            ShowImageIfChanged(IntraImage, IntraGeneration, ImageIntra);
            platform::ShowMessageBox(platform::TMessageKind::mtError, "Error loading intra image", e.what(), this);
        }
    }
    UpdateActionStates();
}

void TMainForm::actLoadExtraExecute()
{
    if (EvaluationBusy())
        return;
    // The intra image has to be present first; the check comes before the dialog, so the user does
    // not pick a file in vain.
    if (IntraImage.Empty())
    {
        platform::ShowMessageBox(platform::TMessageKind::mtInformation, "Loading order",
                                 "Load the intra-focal image first.", this);
        return;
    }
    PageControl1->setCurrentWidget(TabImages);
    OpenImageDialog->Title = "Load extra-focal image";
    if (OpenImageDialog->Execute(this))
    {
        try
        {
            LoadExtraImage(OpenImageDialog->FileName);
        }
        catch (const std::exception& e)
        {
            ShowImageIfChanged(ExtraImage, ExtraGeneration, ImageExtra);
            platform::ShowMessageBox(platform::TMessageKind::mtError, "Error loading extra image", e.what(), this);
        }
    }
    UpdateActionStates();
}

void TMainForm::ReloadImages()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The destructor restores the cursor on every way out, including the early returns and
    // exceptions. Qt stacks override cursors, so the nested call further down adds and removes its
    // own.
    struct TRestoreCursor
    {
        ~TRestoreCursor() { QApplication::restoreOverrideCursor(); }
    } restore;
    TDoubleImage newIntra, newExtra;
    framework::TFitsHeader newIntraHeader, newExtraHeader;
    // Starting from the present texts keeps the description of a side that is not reloaded.
    std::string newIntraInfo = IntraInfo, newExtraInfo = ExtraInfo;
    try
    {
        // Both tests are needed: a side is reloaded only if it holds an image and its file is
        // known. A side that is skipped leaves its new image empty, which the code after the loads
        // takes as "keep what is there".
        if (!IntraImage.Empty() && !IntraFile.empty())
        {
            LoadCalibratedImage(IntraFile, newIntra, newIntraHeader);
            // LoadInfo has to be copied now; loading the extra side would overwrite it.
            newIntraInfo = LoadInfo;
        }
        if (!ExtraImage.Empty() && !ExtraFile.empty())
        {
            LoadCalibratedImage(ExtraFile, newExtra, newExtraHeader);
            newExtraInfo = LoadInfo;
        }
    }
    catch (const std::exception& e)
    {
        // Without calibration there is nothing left to switch off, so the error is shown and the
        // images held stay as they were.
        if (!cbPhotometricCalibration->isChecked())
        {
            platform::ShowMessageBox(platform::TMessageKind::mtError, "Reloading images", e.what(), this);
            UpdateActionStates();
            return;
        }
        platform::ShowMessageBox(platform::TMessageKind::mtError, "Photometric calibration",
                                 std::string(e.what()) + "\r\n" +
                                     "The calibration is switched off and the images are reloaded uncalibrated.",
                                 this);
        // The box has to be cleared before the nested call, which reads it both for loading and in
        // its own handler. That limits the retry to one: a second failure takes the branch above
        // and returns.
        SetCheckedSilently(cbPhotometricCalibration, false);
        SetCalibrationEnabled(false);
        ReloadImages();
        return;
    }
    // Only when every side loaded do both replace the images held.
    if (!newIntra.Empty())
    {
        IntraImage = std::move(newIntra);
        IntraHeader = newIntraHeader;
        IntraInfo = newIntraInfo;
        // The new number makes the display redraw although file and size are usually the same and
        // only the pixel values differ.
        IntraGeneration = NextGeneration();
    }
    if (!newExtra.Empty())
    {
        ExtraImage = std::move(newExtra);
        ExtraHeader = newExtraHeader;
        ExtraInfo = newExtraInfo;
        ExtraGeneration = NextGeneration();
    }
    // The registered pair was computed from the replaced pixels, so it is dropped before the sides
    // are shown again.
    ResetRegistration();
    ShowBothSides();
    std::string status = std::string("Images reloaded") +
                         (cbPhotometricCalibration->isChecked() ? " (photometric calibration)" : " (uncalibrated)") +
                         ". INTRA: " + IntraInfo;
    if (!ExtraImage.Empty())
        status += "; EXTRA: " + ExtraInfo;
    SetStatus(status);
    UpdateActionStates();
}

void TMainForm::FrameCalibrationClick()
{
    if (EvaluationBusy())
        return;
    bool changed = false;
    if (!ShowCalibrationDialog(changed))
        return;
    if (cbPhotometricCalibration->isChecked())
    {
        // Calibration cannot stay on without frames. It is switched off first, so the reload below
        // brings back the uncalibrated images.
        if (!CalibrationConfigured())
        {
            SetCheckedSilently(cbPhotometricCalibration, false);
            SetCalibrationEnabled(false);
        }
        if (!IntraImage.Empty() || !ExtraImage.Empty())
            ReloadImages();
    }
    else if (CalibrationConfigured())
        SetStatus("Calibration frames set. Tick \"Photometric calibration\" to calibrate the images.");
}

void TMainForm::cbPhotometricCalibrationClick()
{
    if (EvaluationBusy())
    {
        // The box has already changed when the click arrives, so inverting it again restores the
        // state the images were loaded with.
        SetCheckedSilently(cbPhotometricCalibration, !cbPhotometricCalibration->isChecked());
        return;
    }
    // A refused confirmation stops here: the calibration state is not changed and nothing is
    // reloaded.
    if (!ConfirmCalibrationToggle(cbPhotometricCalibration))
        return;
    SetCalibrationEnabled(cbPhotometricCalibration->isChecked());
    if (!IntraImage.Empty() || !ExtraImage.Empty())
        ReloadImages();
}

void TMainForm::actMeasureDiskExecute()
{
    if (EvaluationBusy())
        return;
    if (IntraImage.Empty())
    {
        platform::ShowMessageBox(platform::TMessageKind::mtInformation, "Manual disc measurement",
                                 "Load the intra-focal image first.", this);
        return;
    }
    double diameter = 0, x = 0, y = 0;
    // An empty or unreadable diameter field counts as 0 for the expected size.
    const double expected = ParseFloatDefault(edDiskDiameterPx->text().toStdString(), 0);
    // A hook that is not set and a measurement that returns false are treated alike: the field and
    // the status stay unchanged.
    if (!MeasureDiscHook || !MeasureDiscHook(*this, IntraImage, expected, diameter, x, y))
        return;
    // A measured diameter is the user's: later loads keep it.
    edDiskDiameterPx->setText(Q(platform::FormatFloat("0.000", diameter)));
    SetStatus(platform::Format("Manual intra-disc measurement: diameter %.2f px; center x = %.2f px, y = %.2f px.",
                               {diameter, x, y}));
    UpdateDerivedValues();
}

// ---- display -----------------------------------------------------------------------------------

void TMainForm::ShowImage(const TDoubleImage& image, TImage* control)
{
    if (image.Empty())
    {
        control->Picture().Clear();
        control->update();
    }
    else
    {
        const std::vector<uint8_t> grey = GreyPicture(image);
        QImage picture(image.Width(), image.Height(), QImage::Format_RGB888);
        // QImage pads its rows to a multiple of four bytes while the grey buffer is packed, so
        // rows are copied one at a time. A width of 5 needs 15 bytes, but the row takes 16.
        for (int32_t y = 0; y < image.Height(); ++y)
        {
            uchar* line = picture.scanLine(y);
            // The factors are widened before multiplying; 50000 rows of 50000 pixels would exceed
            // the range of int32_t.
            const uint8_t* g = grey.data() + size_t(y) * size_t(image.Width());
            for (int32_t x = 0; x < image.Width(); ++x)
                line[3 * x] = line[3 * x + 1] = line[3 * x + 2] = g[x];
        }
        control->Picture().Assign(picture);
        control->update();
    }
    // A direct draw forgets what was recorded for the control, because this method does not know
    // the image's number. ShowImageIfChanged enters the record again after calling it.
    if (control == ImageIntra)
        shownIntra_ = TShown{};
    else if (control == ImageExtra)
        shownExtra_ = TShown{};
    if (OnImageDrawn)
        OnImageDrawn(control);
}

void TMainForm::ShowImageIfChanged(const TDoubleImage& image, uint64_t generation, TImage* control)
{
    const TShown& shown = control == ImageIntra ? shownIntra_ : shownExtra_;
    // Drawing is skipped only if the control still has a picture and both number and size match
    // the record. An empty image is therefore cleared anew each time, and a control other than
    // these two is drawn unconditionally.
    if ((control == ImageIntra || control == ImageExtra) && !control->Picture().Empty() &&
        shown.Generation == generation && shown.Width == image.Width() && shown.Height == image.Height())
        return;
    ShowImage(image, control);
    // This must follow ShowImage, which resets the record; in the reverse order every later call
    // would draw again.
    if (control == ImageIntra || control == ImageExtra)
        (control == ImageIntra ? shownIntra_ : shownExtra_) = TShown{generation, image.Width(), image.Height()};
}

void TMainForm::ShowBothSides()
{
    // The resize handlers decide between the loaded and the registered image, so going through
    // them keeps that choice in one place.
    ImageIntraResize();
    ImageExtraResize();
}

void TMainForm::ImageIntraResize()
{
    // The registered image needs both the ticked box and a complete pair. With the box cleared,
    // the loaded image appears although the registration is kept.
    if (cbZarovnat->isChecked() && PairRegistered())
        ShowImageIfChanged(RegisteredIntra, RegisteredGeneration, ImageIntra);
    else
        ShowImageIfChanged(IntraImage, IntraGeneration, ImageIntra);
}

void TMainForm::ImageExtraResize()
{
    if (cbZarovnat->isChecked() && PairRegistered())
        ShowImageIfChanged(RegisteredExtra, RegisteredGeneration, ImageExtra);
    else
        ShowImageIfChanged(ExtraImage, ExtraGeneration, ImageExtra);
}

// ---- registration ------------------------------------------------------------------------------

bool TMainForm::PairRegistered() const
{
    // A pair counts only if both images exist and have the same size; half a pair is treated as no
    // registration.
    return !RegisteredIntra.Empty() && !RegisteredExtra.Empty() && RegisteredIntra.Width() == RegisteredExtra.Width() &&
           RegisteredIntra.Height() == RegisteredExtra.Height();
}

void TMainForm::ResetRegistration(const std::string& status)
{
    PairInputsChanged();
    RegisteredIntra = TDoubleImage{};
    RegisteredExtra = TDoubleImage{};
    // Emptying the pair is a change of content too, so it gets its own number.
    RegisteredGeneration = NextGeneration();
    RegistrationState = TRegistrationResult{};
    PupilMapping = TPupilMappingResult{};
    lblShift->setText("Extra-image shift:  -");
    lblCorrelation->setText("Correlation:  -");
    // Callers that set their own status afterwards pass no text, and the present status is left
    // alone.
    if (!status.empty())
        SetStatus(status);
}

void TMainForm::actRegisterExecute()
{
    if (EvaluationBusy())
        return;
    TWaitCaption wait(this, "Please wait while the image registration is being processed.");
    if (IntraImage.Empty() || ExtraImage.Empty())
    {
        ShowMessageBox("Data missing", "Load INTRA and EXTRA focus images first.", TMsgDlgType::mtInformation);
        return;
    }
    if (!cbZarovnat->isChecked())
    {
        ShowMessageBox("Registration is disabled",
                       "Enable registration in the instrument settings to use this command.",
                       TMsgDlgType::mtInformation);
        return;
    }
    try
    {
        const int32_t maxShift = ParseIntDefault(edMaxShift->text().toStdString(), 10);
        // An unreadable field counts as 0.5 px. The test below is written as a negation so that it
        // would refuse NaN as well as zero and negative steps.
        const double subPixel = ParseFloatDefault(edSubPixel->text().toStdString(), 0.5);
        // The solver would search forever or divide by a step that is not positive.
        if (!(subPixel > 0))
            throw platform::Exception("The sub-pixel step must be greater than 0 px.");
        // Zero is a valid search range; only a negative one is refused.
        if (maxShift < 0)
            throw platform::Exception("The maximum search shift must not be negative.");
        // The rotation is applied to a local copy. ExtraImage stays as loaded, so changing the
        // option needs no reload and repeated registrations do not turn the image back and forth.
        TDoubleImage extra;
        if (cbRotateExtra180->isChecked())
            Rotate180(extra, ExtraImage);
        else
            extra = ExtraImage.Clone();
        TPupilMappingOptions options = DefaultPupilMappingOptions();
        // The combo index is cast straight to the enum, so the entries must stand in the order of
        // its values. With nothing selected the index is -1, which is raised to 0.
        options.Method = TRegistrationMethod(std::max(ComboRegMethod->currentIndex(), 0));
        options.Register = true;
        options.MaxShiftPx = maxShift;
        options.SubPixelRadiusPx = 1;
        options.SubPixelStep = subPixel;
        // The field holds a percentage and the mapping takes a fraction: 25 becomes 0.25.
        // Unreadable text counts as no obstruction.
        options.Obstruction = ParseFloatDefault(edCentralObstructionPct->text().toStdString(), 0) / 100;
        TPupilMappingResult mapping;
        // MapPupilPairSeam, when set, takes the place of the regular mapping with the same
        // arguments. The result goes to a local, so an exception leaves the earlier registration
        // in place.
        if (MapPupilPairSeam)
            MapPupilPairSeam(mapping, IntraImage, extra, options);
        else
            MapPupilPair(mapping, IntraImage, extra, options);
        // mapping has been moved from after this line, so everything below reads PupilMapping.
        // Each holder gets its own clone of the two images.
        PupilMapping = std::move(mapping);
        RegistrationState = TRegistrationResult{};
        RegistrationState.Intra = PupilMapping.Intra.Clone();
        RegistrationState.Extra = PupilMapping.Extra.Clone();
        RegistrationState.ShiftX = PupilMapping.ShiftX;
        RegistrationState.ShiftY = PupilMapping.ShiftY;
        RegistrationState.Correlation = PupilMapping.Correlation;
        RegistrationState.CenterDiscrepancy = PupilMapping.CenterDiscrepancy;
        RegisteredIntra = PupilMapping.Intra.Clone();
        RegisteredExtra = PupilMapping.Extra.Clone();
        // The number is drawn before the images are shown, since the display compares it to decide
        // whether to redraw.
        RegisteredGeneration = NextGeneration();
        ShowImageIfChanged(RegisteredIntra, RegisteredGeneration, ImageIntra);
        ShowImageIfChanged(RegisteredExtra, RegisteredGeneration, ImageExtra);
        lblShift->setText(Q(platform::Format("Extra-image shift: dx = %.3f px, dy = %.3f px",
                                             {RegistrationState.ShiftX, RegistrationState.ShiftY})));
        lblCorrelation->setText(
            Q(platform::Format("Gradient correlation: %.3f; %s; centroid-edge %.2f px",
                               {RegistrationState.Correlation, RegistrationMethodName(PupilMapping.Method),
                                RegistrationState.CenterDiscrepancy})));
        double dIntra = 0, dExtra = 0;
        const double d =
            EstimatePairDiscDiameter(RegisteredIntra, RegisteredExtra, dIntra, dExtra, options.Obstruction);
        const double entered = ParseFloatDefault(edDiskDiameterPx->text().toStdString(), 0);
        const int32_t w = RegisteredIntra.Width(), h = RegisteredIntra.Height();
        // Only an absent diameter is filled in. With an estimate of 412.37 and an empty field, the
        // field becomes "412.370"; with 400 entered, 400 is kept; without a usable estimate the
        // status names just the crop.
        if (d > 0 && entered <= 0)
        {
            // The very text put into the field is remembered, so that ClearAutoFilled can
            // recognise it at the next load.
            AutoDiscText = platform::FormatFloat("0.000", d);
            edDiskDiameterPx->setText(Q(AutoDiscText));
            SetStatus(platform::Format("Registration complete. Crop: %d x %d px; automatic disc diameter: %.1f px "
                                       "(INTRA %.1f, EXTRA %.1f).",
                                       {w, h, d, dIntra, dExtra}));
        }
        else if (d > 0)
            SetStatus(platform::Format(
                "Registration complete. Crop: %d x %d px; entered disc diameter retained: %.1f px.", {w, h, entered}));
        else
            SetStatus(platform::Format("Registration complete. Common square crop: %d x %d px.", {w, h}));
        PageControl1->setCurrentWidget(TabImages);
        UpdateActionStates();
    }
    catch (const std::exception& e)
    {
        ShowMessageBox("Registration error", e.what(), TMsgDlgType::mtError);
    }
}

void TMainForm::CentreWithoutRegistration(TPupilMappingResult& mapping)
{
    TDoubleImage extraInput;
    if (cbRotateExtra180->isChecked())
        Rotate180(extraInput, ExtraImage);
    else
        extraInput = ExtraImage.Clone();
    // Method, search range and step stay at their defaults, and their fields are not read, so an
    // invalid entry there cannot stop this path. Only the caller's mapping is written; the stored
    // registration is untouched, and errors reach the caller.
    TPupilMappingOptions options = DefaultPupilMappingOptions();
    options.Register = false;
    options.Obstruction = ParseFloatDefault(edCentralObstructionPct->text().toStdString(), 0) / 100;
    if (MapPupilPairSeam)
        MapPupilPairSeam(mapping, IntraImage, extraInput, options);
    else
        MapPupilPair(mapping, IntraImage, extraInput, options);
}

void TMainForm::RegMethodChange()
{
    // The discarded pair belongs to the previous method. No text is passed because the status set
    // below names the new one.
    ResetRegistration();
    ShowBothSides();
    SetStatus("Registration method changed to " +
              RegistrationMethodName(TRegistrationMethod(std::max(ComboRegMethod->currentIndex(), 0))) +
              "; run Registration again.");
    UpdateActionStates();
}

void TMainForm::cbRotateExtra180Change()
{
    // Changes made while the window is still being built are ignored.
    if (Creating)
        return;
    // The warning is for a user clearing the box, not for settings being read in or for runs with
    // dialogs off. It only informs; the option stays cleared.
    if (!cbRotateExtra180->isChecked() && !ReadingSet && !DialogsOff)
        platform::ShowMessageBox(platform::TMessageKind::mtWarning, "Warning - image rotation disabled",
                                 "Keeping this option enabled is recommended for correct pupil-function calculation.",
                                 this);
    // A registered extra image already contains the rotation, so it no longer fits the setting.
    // Without a registered pair nothing has to be discarded, as the rotation is applied only when
    // a mapping starts.
    if (PairRegistered())
    {
        ResetRegistration("The EXTRA rotation was changed; the registration was discarded. Run registration again.");
        ShowBothSides();
    }
    UpdateActionStates();
}

void TMainForm::cbZarovnatChange()
{
    // The registration itself is kept, so ticking the box again brings the registered pair back
    // without a new computation.
    ShowBothSides();
    UpdateActionStates();
}

} // namespace roddier
