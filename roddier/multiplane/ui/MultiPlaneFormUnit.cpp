/*
 * Runs a dialog in which the user builds a list of image planes, sets the fit options and starts
 * the multi-plane reconstruction on a background thread. The task held by the window is the master
 * copy: the grid and the option controls are read into it before it is used and rewritten from it
 * afterwards. A run gets clones of the images and a copy of the task in a worker object, and it
 * reports back through queued calls guarded by a shared link, so the window may be destroyed while
 * the thread is still running. Results go into the last grid columns, the protocol text and the
 * status line. The same path can be driven by a timer without a user, ending with a protocol file
 * beside the task.
 */
#include "roddier/multiplane/ui/MultiPlaneFormUnit.h"

#include "framework/image/FitsSimple.h"
#include "framework/runtime/OrvoProtocolExport.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "roddier/multiplane/DiffractionSolver.h"
#include "roddier/multiplane/DiffractionTaskProtocol.h"
#include "roddier/shared/FrameCalibration.h"
#include "roddier/views/FrameCalibrationFormUnit.h"
#include "roddier/views/GuiLayout.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cmath>
#include <thread>

namespace roddier
{

namespace
{

// Sizes in this unit are written in design pixels and pass through here once. Scaling a value that
// already came from a widget, such as a width or sizeHint, would scale it twice.
int32_t S(int32_t designPx)
{
    return ScaleDesignPx(designPx);
}

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// The "\r\n" of the hint texts as line breaks.
std::string Hint(const std::string& text)
{
    std::string out;
    // Only a "\r" directly followed by "\n" is dropped, so "a\r\nb" becomes "a\nb" while a lone
    // "\r" stays. The bound on i + 1 keeps a "\r" at the very end from reading past the text.
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

// The label takes its size here. LayoutForm moves the labels of the measurement and reconstruction
// boxes without resizing them, so a label whose text grows later needs its own adjustSize or
// geometry.
QLabel* NewLabel(QWidget* parent, const char* name, const char* text)
{
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setObjectName(name);
    l->adjustSize();
    return l;
}

QLineEdit* NewEdit(QWidget* parent, const char* name, const char* text, const char* hint)
{
    auto* e = new QLineEdit(QString::fromUtf8(text), parent);
    e->setObjectName(name);
    // LayoutForm right-aligns the measurement fields by their current width, so this size decides
    // where they start as well as how wide they are.
    e->resize(S(56), S(23));
    SetControlHint(e, hint);
    return e;
}

QPushButton* NewButton(QWidget* parent, const char* name, const char* text)
{
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(name);
    // The width is the larger of 75 design pixels and the caption's own need plus 8, so short
    // captions give equal buttons and long ones are not cut.
    b->resize(std::max(S(75), b->sizeHint().width() + S(8)), S(27));
    return b;
}

QCheckBox* NewCheck(QWidget* parent, const char* name, const char* text, const char* hint, bool checked = false)
{
    auto* c = new QCheckBox(QString::fromUtf8(text), parent);
    c->setObjectName(name);
    c->setChecked(checked);
    // LayoutForm takes the widest check box as its column width, so the box must have its final
    // size before the first layout.
    c->adjustSize();
    SetControlHint(c, Hint(hint));
    return c;
}

QComboBox* NewCombo(QWidget* parent, const char* name, const std::vector<const char*>& items, int32_t width)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    for (const char* item : items)
        c->addItem(QString::fromUtf8(item));
    c->resize(S(width), S(23));
    return c;
}

// The hourglass while it lives.
struct TWaitCursor
{
    // Qt keeps override cursors on a stack, so each set needs exactly one restore. Tying the pair
    // to a scope restores the cursor on early returns and exceptions too, and copying is forbidden
    // because a copy would restore a second time.
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

const char* const kRunTitle = "Multi-plane diffraction";
const char* const kCalibrationTitle = "Photometric calibration";
const char* const kStartItems[] = {"auto (SOR pair, else multi-start)", "SOR of an INTRA/EXTRA pair",
                                   "low-order multi-start"};
// This list and kSources below are parallel: entry k of one names entry k of the other. SourceText
// and ReadGrid walk both with a fixed count of 4, so a new source needs an entry in each list and
// a change in both loops.
const char* const kSourceItems[] = {"explicit", "focuser", "migrated INTRA/EXTRA", "disc estimate"};
const TPlanePositionSource kSources[] = {TPlanePositionSource::ppsExplicit, TPlanePositionSource::ppsFocuser,
                                         TPlanePositionSource::ppsLegacy, TPlanePositionSource::ppsDiscEstimate};
// The position in this list is the column number used throughout the window: 0 to 7 come from the
// plane, 8 is the image status, and 9 to 13 hold results that ShowResult fills and ClearResults
// empties. Inserting a column means renumbering the cell reads, the grid fill, the pick list
// column and the result loops.
const char* const kColumnTitles[14] = {"Use",          "File",       "Position z [mm]",  "Kind",   "Position source",
                                       "Sigma z [mm]", "Weight",     "Wavelength [nm]",  "Image",  "chi^2/nu",
                                       "Flux alpha",   "Background", "Shift x / y [px]", "dz [um]"};

// The "Position source" cells edit through a pick list of the four sources, so that no near miss
// can be typed; the cell of a plane without a position ("enter z") is not editable.
class TSourcePickList : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The combo box is created afresh for each edit and belongs to the cell's parent. Its items
    // are the texts ReadGrid compares with, so whatever is picked can be mapped back to a source.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        auto* box = new QComboBox(parent);
        box->setObjectName("GridPlanesPickList");
        for (const char* item : kSourceItems)
            box->addItem(QString::fromUtf8(item));
        // A pick is a finished edit: the grid takes it over at once.
        connect(box, &QComboBox::activated, this,
                [this, box]
                {
                    // createEditor is const while the two signals are not, hence the cast. Commit
                    // comes before close: the commit makes setModelData write the text into the
                    // cell, which raises itemChanged and so reaches GridPlanesPickListSelect.
                    auto* self = const_cast<TSourcePickList*>(this);
                    emit self->commitData(box);
                    emit self->closeEditor(box);
                });
        return box;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* box = static_cast<QComboBox*>(editor);
        // findText gives -1 for a text that is not in the list. The max turns that into 0, so the
        // editor opens on "explicit" instead of with nothing selected.
        box->setCurrentIndex(std::max(0, box->findText(index.data().toString())));
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        model->setData(index, static_cast<QComboBox*>(editor)->currentText());
    }
};

// A plane without a position shows a prompt rather than a source, and FillGrid makes that cell
// read-only. A position whose source is not among the four shows as "explicit", which is also what
// ReadGrid then stores for a plane with an unknown source.
std::string SourceText(const TDiffractionTaskPlane& p)
{
    if (!p.HasPosition)
        return "enter z";
    for (size_t i = 0; i < 4; ++i)
        if (kSources[i] == p.PositionSource)
            return kSourceItems[i];
    return "explicit";
}

// The sign of the position alone decides: -2.5 gives "intra", 0 gives "focus" and 2.5 gives
// "extra". The finite test comes first because a NaN fails both comparisons and would otherwise be
// shown as "focus".
std::string KindText(const TDiffractionTaskPlane& p)
{
    if (!p.HasPosition || !std::isfinite(p.PositionMm))
        return "unknown";
    return p.PositionMm < 0 ? "intra" : (p.PositionMm > 0 ? "extra" : "focus");
}

// The number cells of a plane and the measurement fields as the window shows them.
std::string PositionCellText(const TDiffractionTaskPlane& p)
{
    // FillGrid shows this text and ReadGrid builds it again to see whether the user changed the
    // cell. Both must use this one function: with two different patterns every untouched cell
    // would look edited and its number would be cut to the decimals shown.
    return p.HasPosition ? FormatFloatDot(p.PositionMm, "0.0###") : "";
}

std::string SigmaCellText(const TDiffractionTaskPlane& p)
{
    // Zero stands for "no sigma" and is shown as an empty cell. ReadGrid turns an empty cell back
    // into 0, so the round trip is stable.
    return p.PositionSigmaMm > 0 ? FormatFloatDot(p.PositionSigmaMm, "0.0###") : "";
}

std::string WeightCellText(const TDiffractionTaskPlane& p)
{
    return FormatFloatDot(p.Weight, "0.###");
}

std::string WavelengthCellText(const TDiffractionTaskPlane& p)
{
    // An empty cell means the plane has no wavelength of its own; it is stored as 0 and the task's
    // wavelength is the one shown in the instrument box.
    return p.WavelengthNm > 0 ? FormatFloatDot(p.WavelengthNm, "0.#") : "";
}

std::string MeasurementText(double value)
{
    // Used both to fill the measurement fields and to recognise them as unchanged. A gain of
    // 0.81234 shows as "0.812", and reading that same text back gives 0.81234 again.
    return FormatFloatDot(value, "0.###");
}

// A cell or field shows its number rounded: while it still holds the text it was given, the
// number is the one behind that text, with all its decimals; a text the user changed is read as
// typed.
bool ReadKeptNumber(const std::string& text, const std::string& shown, double kept, double& value)
{
    // The test for an empty text matters for positions: a plane without one shows "" and holds
    // NaN. Without the test an untouched empty cell would count as kept and hand that NaN back as
    // a valid position; instead it goes to the parser, which finds no number.
    if (!shown.empty() && text == shown)
    {
        value = kept;
        return true;
    }
    return ParseFloatAny(text, value);
}

TDiscScaleMode ScaleOrCheck(const QCheckBox* box)
{
    return box->isChecked() ? TDiscScaleMode::dsmScale : TDiscScaleMode::dsmCheck;
}

// The check boxes of the reconstruction box in their order on the window: the member, its name,
// caption and hint, and the option it stands for, a flag or a disc mode (scale when ticked). The
// fine grid and the unknown focus offset have options of their own shape.
struct TOptionBox
{
    // Pointers to members let one table serve the constructor, LayoutForm, ReadControls and
    // WriteControls. A new plain option needs only a row here and its member in the class; the row
    // order is the order on the window.
    QCheckBox* TMultiPlaneForm::*Box;
    const char* Name;
    const char* Caption;
    const char* Hint;
    // At most one of the two option pointers is set in a row. Where both are null, as for
    // cbPrecise and cbUnknownOffset, the loops in ReadControls and WriteControls pass the box over
    // and those methods handle it by name.
    bool TDiffractionOptions::*Flag;
    TDiscScaleMode TDiffractionOptions::*Disc;
    // The state at creation only. FormCreate calls WriteControls, which sets each box from the
    // task, so the value the user first sees comes from the task's options.
    bool Checked;
};

const TOptionBox kOptionBoxes[] = {
    {&TMultiPlaneForm::cbPrecise, "cbPrecise", "Precise grid",
     "Finer FFT (padding 8) and 8x8 integration over the pixel;\r\nuseful for sharp images at or "
     "near the focus.\r\nSpeed: about 3x slower.",
     nullptr, nullptr, false},
    {&TMultiPlaneForm::cbLeaveOneOut, "cbLeaveOneOut", "Leave-one-out check",
     "With 3 or more images: the fit is repeated without each image,\r\nwhich is then "
     "predicted (consistency check; the result does not change).\r\nSpeed: one extra fit per "
     "image - N images take about N+1 times longer.",
     &TDiffractionOptions::LeaveOneOut, nullptr, false},
    {&TMultiPlaneForm::cbFitShifts, "cbFitShifts", "Fit image shifts",
     "Fit the position of every image on the detector together with\r\nthe wavefront. Keep it "
     "on; off only when the centres are known exactly.\r\nSpeed: negligible.",
     &TDiffractionOptions::FitShifts, nullptr, true},
    {&TMultiPlaneForm::cbUnknownOffset, "cbUnknownOffset", "Unknown focus offset",
     "Positions are known only relative to each other: a common offset of the\r\nfocuser "
     "zero is fitted (the defocus of the wavefront is then not measured).\r\nPositions from "
     "discs are then only checked.\r\nSpeed: small.",
     nullptr, nullptr, false},
    {&TMultiPlaneForm::cbFitPositions, "cbFitPositions", "Correct plane positions",
     "Fit a position correction of every image with a position sigma (column\r\nSigma z); "
     "leave at least one reference image without sigma.\r\nPositions from discs are then "
     "only checked.\r\nSpeed: small.",
     &TDiffractionOptions::FitPlanePositions, nullptr, false},
    {&TMultiPlaneForm::cbDiscScale, "cbDiscScale", "Positions from discs",
     "Scale the distance from focus of every defocused image to its measured disc\r\n(wrong "
     "focuser reading, pixel size or focal length).\r\nOff = only checked, warning above 2 "
     "%.\r\nSpeed: negligible (about 1 s before the fit).",
     nullptr, &TDiffractionOptions::DiscScale, false},
    {&TMultiPlaneForm::cbObstructionFromDiscs, "cbObstructionFromDiscs", "Obstruction from discs",
     "Central obstruction ratio from the shadows in the defocused discs.\r\nOff = "
     "entered value, only checked.\r\nSpeed: negligible (about 1 s before the fit).",
     nullptr, &TDiffractionOptions::ObstructionFromDiscs, false},
    {&TMultiPlaneForm::cbPupilShape, "cbPupilShape", "Pupil edge from discs",
     "Shape of the pupil edge (harmonics m = 2..4) from the edges of the defocused\r\ndiscs. "
     "Off = circular pupil, a common deformation is only reported.\r\nSpeed: negligible "
     "(about 1 s before the fit).",
     nullptr, &TDiffractionOptions::PupilShapeFromDiscs, false},
    {&TMultiPlaneForm::cbObstructionOffset, "cbObstructionOffset", "Obstruction offset",
     "Offset of the central obstruction (secondary of a Newton) from the shadows\r\nin "
     "the defocused discs; used when it is at least 2 % of the pupil radius.\r\nA "
     "neglected offset appears as coma. Off = only checked.\r\nNeeds discs on both sides "
     "of the focus.\r\nSpeed: negligible (about 1 s before the fit).",
     nullptr, &TDiffractionOptions::ObstructionOffsetFromDiscs, false},
    {&TMultiPlaneForm::cbFitBlur, "cbFitBlur", "Fit blur per image",
     "Fit an anisotropic Gaussian blur of every image (seeing, drift, stacking,\r\ndebayering). "
     "Not for clean data: it can absorb a part of the wavefront.\r\nOnly images with a disc "
     "radius of at least 10 px.\r\nSpeed: 1.2 to 3x slower.",
     &TDiffractionOptions::FitBlur, nullptr, false},
    {&TMultiPlaneForm::cbFitAmplitude, "cbFitAmplitude", "Fit pupil amplitude",
     "Fit a smooth illumination of the pupil together with the wavefront\r\n(laser / "
     "artificial star, strong vignetting).\r\nFor a star prefer Amplitude from "
     "residual.\r\nSpeed: VERY SLOW - computed on the CPU only,\r\nusually 1 to 10 minutes "
     "instead of seconds.",
     &TDiffractionOptions::FitPupilAmplitude, nullptr, false},
    {&TMultiPlaneForm::cbFitComa, "cbFitComa", "Coma vs position (SCT)",
     "Coma changing linearly with the image position (SCT focused by moving\r\nthe primary); the "
     "result is the coma at z = 0.\r\nCan be degenerate with the wavefront - compare with the "
     "result without it.\r\nSpeed: about 1.1 to 1.5x slower.",
     &TDiffractionOptions::FitComaSlope, nullptr, false},
    {&TMultiPlaneForm::cbResidualAmplitude, "cbResidualAmplitude", "Amplitude from residual",
     "Smooth illumination of the pupil from the part of the residual common to\r\nboth "
     "sides of the focus; the fit is repeated with it (GPU can be used).\r\nNeeds discs "
     "on both sides of the focus; ignored with Fit pupil amplitude.\r\nSpeed: 2 to 4x "
     "slower (up to 3 more fits).",
     &TDiffractionOptions::AmplitudeFromResiduals, nullptr, false},
    {&TMultiPlaneForm::cbWeightCheck, "cbWeightCheck", "Reliability check",
     "After the fit the weight of each side of the focus is tripled in turn; the change "
     "of\r\nthe wavefront tells how far the result depends on model errors (5 nm or less "
     "reliable,\r\nabove 10 nm unreliable - use DM / SOR). The result itself does not "
     "change.\r\nNeeds known positions on both sides of the focus.\r\nSpeed: two more fits, up "
     "to 3x slower.",
     &TDiffractionOptions::WeightCheck, nullptr, false},
};

} // namespace

// Accepts either decimal sign by turning commas into points after trimming, so " 12,5 " reads as
// 12.5. A comma is therefore never a thousands separator: "1,250" reads as 1.25. Callers must test
// the result before they use the value.
bool ParseFloatAny(const std::string& text, double& value)
{
    std::string t = platform::Trim(text);
    std::replace(t.begin(), t.end(), ',', '.');
    return platform::TryStrToFloat(t, value);
}

// NaN and infinity are caught before the pattern is applied, since a number pattern has no form
// for them. Infinities of both signs give "inf".
std::string FormatFloatDot(double value, const std::string& pattern)
{
    if (std::isnan(value))
        return "n/a";
    if (std::isinf(value))
        return "inf";
    return platform::FormatFloat(pattern, value);
}

// The index in this table is the item index of the noise model box, and NoiseModelIndexOf refers
// to items 0, 1 and 4 by number. The first, third and fifth items share one variance model and
// differ only in the automatic flag or the criterion, so the variance alone does not identify an
// item.
const TNoiseModelItem kNoiseModelItems[6] = {
    {"auto (gain entered or estimated)", true, TDiffractionVarianceModel::dvmGainReadNoise,
     TDiffractionCriterion::dcLeastSquares},
    {"background noise only", false, TDiffractionVarianceModel::dvmBackground, TDiffractionCriterion::dcLeastSquares},
    {"photon + read noise (gain)", false, TDiffractionVarianceModel::dvmGainReadNoise,
     TDiffractionCriterion::dcLeastSquares},
    {"uniform (unweighted)", false, TDiffractionVarianceModel::dvmUniform, TDiffractionCriterion::dcLeastSquares},
    {"Poisson likelihood (faint)", false, TDiffractionVarianceModel::dvmGainReadNoise,
     TDiffractionCriterion::dcPoissonGauss},
    {"balanced planes (as DM, robust)", false, TDiffractionVarianceModel::dvmBalanced,
     TDiffractionCriterion::dcLeastSquares},
};

// Goes from the most specific sign to the least. The Poisson criterion is tested first because its
// variance model is also that of item 2, then the automatic flag, and only then the variance. With
// gain and read noise, least squares and no automatic flag, the loop passes item 1 and returns 2.
int32_t NoiseModelIndexOf(const TDiffractionTaskData& task)
{
    if (task.Options.Criterion == TDiffractionCriterion::dcPoissonGauss)
        return 4;
    if (task.VarianceAuto)
        return 0;
    for (int32_t i = 1; i < 6; ++i)
        if (i != 4 && kNoiseModelItems[i].Variance == task.Options.Variance)
            return i;
    return 1; // dvmGiven
}

// ---- worker -----------------------------------------------------------------------------------

std::string TMultiPlaneWorker::ProgressText() const
{
    // The text is written on the worker thread and may be read from another one, so it is copied
    // out under the lock rather than returned by reference.
    const std::lock_guard lock(mutex_);
    return progress_;
}

void TMultiPlaneWorker::SetProgressText(const std::string& text)
{
    const std::lock_guard lock(mutex_);
    progress_ = text;
}

// Runs on the worker thread and lets no standard exception out: the outcome is left in Succeeded,
// Cancelled and ErrorMessage for WorkerDone. With neither flag set the run counts as failed. The
// window reads these fields after joining the thread, so they need no lock of their own.
void TMultiPlaneWorker::Execute()
{
    // The floating-point environment belongs to each thread. Installing the one saved by
    // StartCalculation makes the solver run with the rounding mode and exception masks of the
    // window's thread instead of whatever the new thread began with.
    std::fesetenv(&FloatEnvironment);
    try
    {
        RunTask(Result, Task, Images, Loader, Diagnostics);
        Succeeded = true;
    }
    catch (const EDiffractionCancelled& e)
    {
        Cancelled = true;
        ErrorMessage = e.what();
    }
    catch (const std::exception& e)
    {
        ErrorMessage = e.what();
    }
}

// ---- window -----------------------------------------------------------------------------------

TMultiPlaneForm::TMultiPlaneForm(QWidget* owner) : QDialog(owner), link_(std::make_shared<TMultiPlaneLink>())
{
    // The link is shared with the worker thread and can outlive the window. Background code
    // reaches the window only through this pointer, under the link's mutex, and the destructor
    // sets it to null.
    link_->Form = this;
    setObjectName("MultiPlaneForm");
    setWindowTitle("Multi-plane diffraction reconstruction (any planes incl. focus)");
    setMinimumSize(S(900), S(600));

    PanelTools = new QWidget(this);
    PanelTools->setObjectName("PanelTools");
    btnAddImages = NewButton(PanelTools, "btnAddImages", "Add images...");
    btnRemove = NewButton(PanelTools, "btnRemove", "Remove");
    btnLoadTask = NewButton(PanelTools, "btnLoadTask", "Load task...");
    btnSaveTask = NewButton(PanelTools, "btnSaveTask", "Save task...");
    btnCalculate = NewButton(PanelTools, "btnCalculate", "Calculate");
    QFont bold = btnCalculate->font();
    bold.setBold(true);
    btnCalculate->setFont(bold);
    btnStop = NewButton(PanelTools, "btnStop", "Stop");
    btnStop->setEnabled(false);
    btnSaveProtocol = NewButton(PanelTools, "btnSaveProtocol", "Save protocol...");
    btnSaveProtocol->setEnabled(false);
    btnUseResult = NewButton(PanelTools, "btnUseResult", "Show result in main window");
    btnUseResult->setEnabled(false);
    SetControlHint(btnUseResult, "Close and show the map, PSF, MTF and report in the main window");
    btnClose = NewButton(PanelTools, "btnClose", "Close");
    cbPhotometricCalibration = NewCheck(PanelTools, "cbPhotometricCalibration", "Photometric calibration", "");

    // Row 0 carries the column titles in ordinary cells, as the built-in headers are hidden. Plane
    // i is therefore in row i + 1 everywhere in this class, and the grid keeps at least this one
    // row.
    GridPlanes = new QTableWidget(1, 14, this);
    GridPlanes->setObjectName("GridPlanes");
    GridPlanes->horizontalHeader()->hide();
    GridPlanes->verticalHeader()->hide();
    GridPlanes->setSelectionMode(QAbstractItemView::SingleSelection);
    GridPlanes->setSelectionBehavior(QAbstractItemView::SelectRows);
    GridPlanes->setItemDelegateForColumn(4, new TSourcePickList(GridPlanes));
    for (int32_t c = 0; c < 14; ++c)
    {
        auto* item = new QTableWidgetItem(QString::fromUtf8(kColumnTitles[c]));
        // Title cells are enabled but neither editable nor selectable. The itemChanged handler
        // also ignores row 0, so a change there never reaches the task.
        item->setFlags(Qt::ItemIsEnabled);
        GridPlanes->setItem(0, c, item);
    }

    PanelOptions = new QWidget(this);
    PanelOptions->setObjectName("PanelOptions");
    GroupInstrument = new QGroupBox("Instrument (taken from the main window)", PanelOptions);
    GroupInstrument->setObjectName("GroupInstrument");
    LabelInstrument = NewLabel(GroupInstrument, "LabelInstrument", "");
    GroupMeasurement = new QGroupBox("Measurement", PanelOptions);
    GroupMeasurement->setObjectName("GroupMeasurement");
    LabelGain = NewLabel(GroupMeasurement, "LabelGain", "Gain [e/ADU]");
    edGain = NewEdit(GroupMeasurement, "edGain", "0",
                     "Camera gain; needed for the photon-noise model (bright focal images)");
    LabelReadNoise = NewLabel(GroupMeasurement, "LabelReadNoise", "Read noise [e]");
    edReadNoise = NewEdit(GroupMeasurement, "edReadNoise", "0", "0 = use the noise of the image background");
    LabelSaturation = NewLabel(GroupMeasurement, "LabelSaturation", "Saturation [ADU]");
    edSaturation =
        NewEdit(GroupMeasurement, "edSaturation", "0", "Pixels at or above this value are excluded; 0 = no limit");
    LabelOrder = NewLabel(GroupMeasurement, "LabelOrder", "Zernike order");
    edOrder = NewEdit(GroupMeasurement, "edOrder", "8", "");
    GroupReconstruction = new QGroupBox("Reconstruction", PanelOptions);
    GroupReconstruction->setObjectName("GroupReconstruction");
    LabelVariance = NewLabel(GroupReconstruction, "LabelVariance", "Noise model");
    std::vector<const char*> noiseItems;
    for (const TNoiseModelItem& item : kNoiseModelItems)
        noiseItems.push_back(item.Caption);
    cbVariance = NewCombo(GroupReconstruction, "cbVariance", noiseItems, 230);
    LabelStart = NewLabel(GroupReconstruction, "LabelStart", "Start");
    cbStart = NewCombo(GroupReconstruction, "cbStart", {kStartItems[0], kStartItems[1], kStartItems[2]}, 230);
    LabelPropagation = NewLabel(GroupReconstruction, "LabelPropagation", "Propagation");
    cbPropagation = NewCombo(GroupReconstruction, "cbPropagation", {"focal scale (as DM)", "Fresnel (L = f + z)"}, 230);
    // The member pointer in the row says which field receives the new box. After this loop all the
    // boxes of the table exist, which LayoutForm and WriteControls take for granted.
    for (const TOptionBox& box : kOptionBoxes)
        this->*box.Box = NewCheck(GroupReconstruction, box.Name, box.Caption, box.Hint, box.Checked);

    MemoProtocol = new QPlainTextEdit(this);
    MemoProtocol->setObjectName("MemoProtocol");
    MemoProtocol->setReadOnly(true);
    MemoProtocol->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoProtocol->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    StatusBar = new QLabel(this);
    StatusBar->setObjectName("StatusBar");

    TestTimer = new QTimer(this);
    TestTimer->setSingleShot(true);
    StatusTimer = new QTimer(this);

    OpenDialogImages.Title = "Add images";
    OpenDialogImages.Filter =
        "Images (*.fit;*.fits;*.fts;*.png;*.tif;*.tiff;*.bmp;*.jpg;*.jpeg)|*.fit;*.fits;*.fts;*.png;*.tif;*.tiff;*."
        "bmp;*.jpg;*.jpeg|All files (*.*)|*.*";
    OpenDialogImages.AllowMultiSelect = true;
    OpenDialogTask.Title = "Load multi-plane task";
    OpenDialogTask.Filter = "Multi-plane task (*.mpd)|*.mpd";
    SaveDialogTask.Title = "Save multi-plane task";
    SaveDialogTask.Filter = "Multi-plane task (*.mpd)|*.mpd";
    SaveDialogProtocol.Title = "Save protocol";
    SaveDialogProtocol.Filter = "Text (*.txt)|*.txt";

    connect(btnAddImages, &QPushButton::clicked, this, [this] { btnAddImagesClick(); });
    connect(btnRemove, &QPushButton::clicked, this, [this] { btnRemoveClick(); });
    connect(btnLoadTask, &QPushButton::clicked, this, [this] { btnLoadTaskClick(); });
    connect(btnSaveTask, &QPushButton::clicked, this, [this] { btnSaveTaskClick(); });
    connect(btnCalculate, &QPushButton::clicked, this, [this] { btnCalculateClick(); });
    connect(btnStop, &QPushButton::clicked, this, [this] { btnStopClick(); });
    connect(btnSaveProtocol, &QPushButton::clicked, this, [this] { btnSaveProtocolClick(); });
    connect(btnUseResult, &QPushButton::clicked, this,
            [this]
            {
                // The dialog is accepted only with a result to show and no run in progress. done
                // is called directly and does not go through closeEvent or reject, so CanClose has
                // to be asked here.
                if (ResultValid && CanClose())
                    done(QDialog::Accepted);
            });
    connect(btnClose, &QPushButton::clicked, this, [this] { reject(); });
    connect(cbPhotometricCalibration, &QCheckBox::clicked, this, [this] { cbPhotometricCalibrationClick(); });
    connect(GridPlanes, &QTableWidget::itemChanged, this,
            [this](QTableWidgetItem* item)
            {
                // Qt raises itemChanged for changes made by code as well. Without this flag the
                // first setText in FillGrid would call ReadGrid on a half-filled table and
                // overwrite planes with cells that are not written yet.
                if (fillingGrid_ || item->row() < 1)
                    return;
                if (item->column() == 0)
                    GridPlanesCheckboxToggled();
                else if (item->column() == 4)
                    GridPlanesPickListSelect(4);
                else
                    GridPlanesEditingDone();
            });
    connect(TestTimer, &QTimer::timeout, this, [this] { TestTimerTick(); });
    connect(StatusTimer, &QTimer::timeout, this, [this] { UpdateRunStatus(); });

    // Must come after all the controls are created, because it writes the default task into them
    // and fills the grid. The resize follows, so the layout works with finished texts and widths.
    FormCreate();
    resize(S(1180), S(720));
}

TMultiPlaneForm::~TMultiPlaneForm()
{
    {
        // From here on the worker can post nothing more to this window: it tests the pointer under
        // the same mutex and holds the lock while posting, so this line waits for a post in
        // progress. Calls already queued are dropped by Qt together with the receiver. The lock is
        // released before the wait below, since the ending thread needs it too.
        const std::lock_guard lock(link_->Mutex);
        link_->Form = nullptr;
    }
    if (thread_.Joinable())
    {
        DiffractionStopFlag = true;
        // The solver checks the flag often; a run that does not end in a minute is left to end
        // on its own (it touches only its own copies).
        for (int32_t i = 0; i < 6000 && !worker_->Finished; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (worker_->Finished)
            thread_.Join();
        else
            thread_.Detach();
        DiffractionStopFlag = false;
    }
    // A window destroyed during a run never reaches SetRunning(false), so the busy cursor set at
    // the start has to be taken off the application here.
    if (running_)
        QApplication::restoreOverrideCursor();
}

void TMultiPlaneForm::FormCreate()
{
    // The task is set up first and then copied outwards, since the controls, the grid and the
    // instrument text are all derived from it. The window deliberately changes some defaults: the
    // four disc options start as "scale" and four of the extra fits start switched off.
    Task = DefaultTaskData();
    TDiffractionOptions& o = Task.Options;
    o.DiscScale = o.ObstructionFromDiscs = o.PupilShapeFromDiscs = o.ObstructionOffsetFromDiscs =
        TDiscScaleMode::dsmScale;
    o.AmplitudeFromResiduals = o.FitBlur = o.FitPupilAmplitude = o.FitComaSlope = false;
    WriteControls();
    FillGrid();
    LabelInstrument->setText(Q(InstrumentText()));
    SetControlHint(edOrder, "Highest radial order of the fitted Zernike polynomials (2 to 20, default 8).");
    SetControlHint(cbVariance,
                   Hint("Noise model that weights the pixels in the fit:\r\nauto - photon + read noise with the "
                        "entered gain, otherwise with a gain estimated from the data;\r\nbackground noise only - the "
                        "same noise for all pixels, from the image background;\r\nphoton + read noise - needs the "
                        "gain (bright focal images);\r\nuniform - unweighted least squares;\r\nPoisson likelihood "
                        "(faint) - for faint images, needs the gain (slower);\r\nbalanced planes - every image has "
                        "the same total weight (as DM, robust)."));
    SetControlHint(cbStart, "Start of the fit: auto = SOR solution of an INTRA / EXTRA pair when there is one, "
                            "otherwise a multi-start over the low-order modes.");
    SetControlHint(cbPropagation, "Propagation of the field from the pupil to each image: focal scale = as the DM "
                                  "model (default); Fresnel = distance L = f + z (for large defocus relative to the "
                                  "focal length).");
    SetControlHint(GridPlanes, "Position z [mm]: signed distance of the image from the focus (z < 0 INTRA, 0 focus, "
                               "z > 0 EXTRA; empty = unknown). Sigma z: allowed correction of the position (with "
                               "Correct plane positions). Weight and Wavelength [nm] of each image can be edited.");
    // Prepares the shared calibration box. Its caption or state may differ afterwards, so it is
    // measured again before the tool row is laid out.
    InitCalibrationCheckBox(cbPhotometricCalibration);
    cbPhotometricCalibration->adjustSize();
    SetStatus("Add at least two images at two different known positions (z < 0 intra, z = 0 focus, z > 0 extra).");
}

// ---- layout -----------------------------------------------------------------------------------

void TMultiPlaneForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    LayoutForm();
}

// Works from top to bottom: the tool row, the grid, the options, the protocol and the status line
// at the lower edge. The heights of the tool row and the options follow from how their contents
// wrap at the current width; the grid and the protocol share what is left.
void TMultiPlaneForm::LayoutForm()
{
    const int32_t w = width();
    const int32_t h = height();
    // The tool row: "Close" at the right edge, the rest flowing from the left, wrapping before it.
    PanelTools->setGeometry(0, 0, w, S(40));
    btnClose->move(w - S(8) - btnClose->width(), S(6));
    const int32_t bottom = FlowLayoutControls(
        {btnAddImages, nullptr, btnRemove, nullptr, btnLoadTask, nullptr, btnSaveTask, nullptr, btnCalculate, nullptr,
         btnStop, nullptr, btnSaveProtocol, nullptr, btnUseResult, nullptr, cbPhotometricCalibration, nullptr},
        S(8), S(6), btnClose->x() - S(6), S(6), S(4), S(6));
    PanelTools->resize(w, bottom + S(6));
    int32_t y = PanelTools->height();

    const int32_t statusH = S(22);
    StatusBar->setGeometry(S(4), h - statusH, w - S(8), statusH);

    // Options below the grid: instrument, measurement and reconstruction boxes side by side; the
    // reconstruction box holds the drop-downs and below them its check boxes in columns.
    std::vector<QCheckBox*> boxes;
    for (const TOptionBox& box : kOptionBoxes)
        boxes.push_back(this->*box.Box);
    const int32_t boxInstrumentW = std::max(S(270), LabelInstrument->sizeHint().width() + S(20));
    const int32_t boxMeasureW = S(186);
    // The 20 is the sum of the gaps: 8 at the left edge, 6 between the instrument and measurement
    // boxes, which is why the latter starts at 14 plus the instrument width, and 6 before the
    // reconstruction box.
    const int32_t rx = S(20) + boxInstrumentW + boxMeasureW;
    const int32_t rw = std::max(S(300), w - rx - S(8));
    int32_t colW = 0;
    for (QCheckBox* b : boxes)
        colW = std::max(colW, b->width());
    colW += S(8);
    // With an inner width of 684 and columns of 170 there are 4 columns, and the 14 boxes need (14
    // + 3) / 4 = 4 rows. The max keeps one column in a very narrow window, which also avoids
    // dividing by zero on the next line.
    const int32_t columns = std::max(1, (rw - S(16)) / colW);
    const int32_t rows = (int32_t(boxes.size()) + columns - 1) / columns;
    const int32_t boxesTop = S(20) + 3 * S(28);
    // At scale 1 the boxes begin at 20 + 3 * 28 = 104. Four rows need 104 + 88 + 12 = 204, so the
    // minimum of 236 holds; seven rows need 270 and push the protocol down.
    const int32_t optionsH = std::max(S(236), boxesTop + rows * S(22) + S(12));
    // The grid takes 45 percent of the height left over. At scale 1, with a window of 720, a tool
    // row of 40, a status line of 22 and options of 236, that is 422 * 45 / 100 = 189, and the
    // protocol gets most of the rest.
    const int32_t gridH = std::max(S(90), (h - y - statusH - optionsH) * 45 / 100);
    GridPlanes->setGeometry(S(8), y, w - S(16), gridH);
    y += gridH + S(4);
    PanelOptions->setGeometry(0, y, w, optionsH);
    GroupInstrument->setGeometry(S(8), 0, boxInstrumentW, optionsH - S(4));
    LabelInstrument->setGeometry(S(8), S(20), boxInstrumentW - S(16), std::min(S(120), optionsH - S(30)));
    LabelInstrument->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    GroupMeasurement->setGeometry(S(14) + boxInstrumentW, 0, boxMeasureW, optionsH - S(4));
    int32_t my = S(20);
    for (auto [label, edit] : {std::pair{LabelGain, edGain}, std::pair{LabelReadNoise, edReadNoise},
                               std::pair{LabelSaturation, edSaturation}, std::pair{LabelOrder, edOrder}})
    {
        label->move(S(8), my + S(4));
        edit->move(boxMeasureW - S(8) - edit->width(), my);
        my += S(30);
    }
    GroupReconstruction->setGeometry(rx, 0, rw, optionsH - S(4));
    int32_t ry = S(20);
    for (auto [label, combo] : {std::pair{LabelVariance, cbVariance}, std::pair{LabelStart, cbStart},
                                std::pair{LabelPropagation, cbPropagation}})
    {
        label->move(S(8), ry + S(4));
        combo->setGeometry(S(90), ry, std::min(S(260), rw - S(98)), S(23));
        ry += S(28);
    }
    // Boxes fill row by row: with 4 columns, box 5 lands in column 1 of row 1.
    for (size_t i = 0; i < boxes.size(); ++i)
        boxes[i]->move(S(8) + (int32_t(i) % columns) * colW, boxesTop + (int32_t(i) / columns) * S(22));
    y += optionsH;
    MemoProtocol->setGeometry(S(8), y, w - S(16), std::max(S(40), h - statusH - y - S(2)));
    SizeGridColumns();
}

// The other columns are sized to their contents first, then the file column takes the space that
// remains, within 230 to 300 design pixels. With 260 left and a name needing 180 it becomes 260; a
// name needing 400 is held at 300.
void TMultiPlaneForm::SizeGridColumns()
{
    AutoSizeGridColumns(GridPlanes, S(300));
    int32_t others = 0;
    for (int32_t c = 0; c < 14; ++c)
        if (c != 1)
            others += GridPlanes->columnWidth(c);
    const int32_t text = GridColumnTextWidth(GridPlanes, 1);
    const int32_t rest = GridPlanes->viewport()->width() - others;
    GridPlanes->setColumnWidth(1, std::clamp(std::max(rest, text), S(230), S(300)));
}

// ---- texts ------------------------------------------------------------------------------------

std::string TMultiPlaneForm::InstrumentText() const
{
    // The f-number divides by at least 1e-9, so an aperture of 0 gives a huge number instead of a
    // division by zero. With 254 mm and 1200 mm it shows f/4.72, and an obstruction of 0.305 shows
    // as 30.5 %.
    const std::string text = platform::Format(
        "Aperture %s mm, focal length %s mm (f/%s)\r\nCentral obstruction %s %%\r\nPixel %s um x binning "
        "%s\r\nWavelength %s nm (a plane may set its own)\r\nOutput: order %d, autocollimation %s",
        {FormatFloatDot(Task.ApertureMm, "0.###"), FormatFloatDot(Task.FocalLengthMm, "0.###"),
         FormatFloatDot(Task.FocalLengthMm / std::max(Task.ApertureMm, 1e-9), "0.0#"),
         FormatFloatDot(100 * Task.Obstruction, "0.#"), FormatFloatDot(Task.PixelSizeUm, "0.###"),
         FormatFloatDot(Task.Binning, "0.##"), FormatFloatDot(Task.WavelengthNm, "0.#"), Task.Options.Order,
         std::string(Task.Options.Autocollimation ? "yes" : "no")});
    return Hint(text);
}

std::string TMultiPlaneForm::StatusText() const
{
    return StatusBar->text().toStdString();
}

void TMultiPlaneForm::SetStatus(const std::string& text)
{
    StatusBar->setText(Q(text));
}

// ---- controls <-> task ------------------------------------------------------------------------

void TMultiPlaneForm::SetupFromInstrument(double apertureMm, double focalLengthMm, double pixelSizeUm, double binning,
                                          double wavelengthNm, int32_t order, bool autocollimation, bool removeTilt,
                                          bool removeDefocus, bool removeComa, bool removeAstigmatism,
                                          bool removeSpherical, double obstruction, TDiffractionImageLoader loader,
                                          const std::string& title)
{
    // Only the instrument, the output options and the loader change here; the planes and their
    // images stay. LoadTask replaces the whole task later, so a loaded task brings its own
    // instrument values.
    Task.ApertureMm = apertureMm;
    Task.FocalLengthMm = focalLengthMm;
    Task.PixelSizeUm = pixelSizeUm;
    // Binning multiplies the pixel size, so zero or a negative value is taken as "none" and
    // becomes 1.
    Task.Binning = binning <= 0 ? 1 : binning;
    Task.WavelengthNm = wavelengthNm;
    Task.Obstruction = obstruction;
    TDiffractionOptions& o = Task.Options;
    o.Order = std::clamp(order, 2, 20);
    o.Autocollimation = autocollimation;
    o.RemoveTilt = removeTilt;
    o.RemoveDefocus = removeDefocus;
    o.RemoveComa = removeComa;
    o.RemoveAstigmatism = removeAstigmatism;
    o.RemoveSpherical = removeSpherical;
    // Without a loader LoadPlaneImage leaves each plane at "not loaded", so this call has to come
    // before images are added if they are to be read at once.
    loader_ = std::move(loader);
    title_ = title;
    // The fields are rewritten from the task, which replaces anything typed but not yet read by
    // ReadControls.
    WriteControls();
    LabelInstrument->setText(Q(InstrumentText()));
}

void TMultiPlaneForm::ReadControls()
{
    TDiffractionOptions& o = Task.Options;
    double order = 0;
    // The order is rounded and held to 2 to 20: "8.6" gives 9, "25" gives 20 and text without a
    // number gives 8. The limit of 1e6 comes before the conversion to int32_t, which could not
    // hold a very large value, and it also turns away a NaN.
    o.Order = ParseFloatAny(edOrder->text().toStdString(), order) && std::abs(order) < 1e6
                  ? std::clamp(int32_t(std::lround(order)), 2, 20)
                  : 8;
    // The stored value has to be passed in before it is overwritten, since the text it was shown
    // as is built from it. Negative numbers and unreadable text both end as 0, which the hints of
    // these fields explain as "not given".
    const auto nonNegative = [](const QLineEdit* edit, double kept)
    {
        double v = 0;
        return ReadKeptNumber(edit->text().toStdString(), MeasurementText(kept), kept, v) && v > 0 ? v : 0.0;
    };
    Task.GainElectronsPerADU = nonNegative(edGain, Task.GainElectronsPerADU);
    Task.ReadNoiseElectrons = nonNegative(edReadNoise, Task.ReadNoiseElectrons);
    Task.SaturationADU = nonNegative(edSaturation, Task.SaturationADU);
    const TNoiseModelItem& noise = kNoiseModelItems[std::clamp(cbVariance->currentIndex(), 0, 5)];
    Task.VarianceAuto = noise.VarianceAuto;
    o.Variance = noise.Variance;
    o.Criterion = noise.Criterion;
    // A given start shows as the first item; reading that item back keeps it (else a task with
    // its own start would lose it on the way through the window).
    if (cbStart->currentIndex() == 1)
        o.Start = TDiffractionInitialization::dinSORPair;
    else if (cbStart->currentIndex() == 2)
        o.Start = TDiffractionInitialization::dinMultiStart;
    else if (o.Start != TDiffractionInitialization::dinGiven)
        o.Start = TDiffractionInitialization::dinAuto;
    o.Propagation = cbPropagation->currentIndex() == 1 ? TDiffractionPropagation::dpmFresnel
                                                       : TDiffractionPropagation::dpmFocalScale;
    // One check box drives two solver settings together: ticked sets both to 8, unticked sets both
    // to 4. WriteControls shows it ticked only when both have reached 8.
    o.MinPad = o.PixelSubsamples = cbPrecise->isChecked() ? 8 : 4;
    o.PositionMode = cbUnknownOffset->isChecked() ? TDiffractionPositionMode::dpoUnknownFocusOffset
                                                  : TDiffractionPositionMode::dpoCalibrated;
    for (const TOptionBox& box : kOptionBoxes)
    {
        if (box.Flag)
            o.*box.Flag = (this->*box.Box)->isChecked();
        else if (box.Disc)
            o.*box.Disc = ScaleOrCheck(this->*box.Box);
    }
}

void TMultiPlaneForm::WriteControls()
{
    const TDiffractionOptions& o = Task.Options;
    edOrder->setText(QString::number(std::clamp(o.Order, 2, 20)));
    edGain->setText(Q(MeasurementText(Task.GainElectronsPerADU)));
    edReadNoise->setText(Q(MeasurementText(Task.ReadNoiseElectrons)));
    edSaturation->setText(Q(MeasurementText(Task.SaturationADU)));
    cbVariance->setCurrentIndex(NoiseModelIndexOf(Task));
    // Both the automatic start and a given start fall through to item 0; ReadControls tells them
    // apart by the value still held in the task.
    cbStart->setCurrentIndex(o.Start == TDiffractionInitialization::dinSORPair      ? 1
                             : o.Start == TDiffractionInitialization::dinMultiStart ? 2
                                                                                    : 0);
    cbPropagation->setCurrentIndex(o.Propagation == TDiffractionPropagation::dpmFresnel ? 1 : 0);
    cbPrecise->setChecked(o.MinPad >= 8 && o.PixelSubsamples >= 8);
    cbUnknownOffset->setChecked(o.PositionMode == TDiffractionPositionMode::dpoUnknownFocusOffset);
    for (const TOptionBox& box : kOptionBoxes)
    {
        if (box.Flag)
            (this->*box.Box)->setChecked(o.*box.Flag);
        else if (box.Disc)
            (this->*box.Box)->setChecked(o.*box.Disc == TDiscScaleMode::dsmScale);
    }
}

void TMultiPlaneForm::ReadGrid()
{
    const auto cell = [this](int32_t row, int32_t column)
    {
        const QTableWidgetItem* item = GridPlanes->item(row, column);
        return item ? item->text().toStdString() : std::string();
    };
    // Takes the cells into the planes by position, row i + 1 for plane i. It must run while the
    // rows still match the planes, so callers read the grid before they add or erase a plane. The
    // second bound covers a grid with fewer rows than planes.
    for (size_t i = 0; i < Task.Planes.size() && int32_t(i) + 1 < GridPlanes->rowCount(); ++i)
    {
        TDiffractionTaskPlane& p = Task.Planes[i];
        const int32_t row = int32_t(i) + 1;
        const QTableWidgetItem* use = GridPlanes->item(row, 0);
        p.Use = use && use->checkState() == Qt::Checked;
        double z = 0;
        // An untouched cell returns the full stored number: a position of -2.50004 shows as "-2.5"
        // and still reads as -2.50004. That also makes the exact comparison below reliable as a
        // test for "not changed".
        if (ReadKeptNumber(cell(row, 2), PositionCellText(p), p.PositionMm, z))
        {
            // The source cell counts only while the position is the same. Once a new number is
            // typed, a focuser reading of -2.5 changed to -2.6 is no longer a reading, so the
            // source becomes explicit whatever the cell says.
            if (p.HasPosition && p.PositionMm == z && p.PositionSource != TPlanePositionSource::ppsUnknown)
            {
                const std::string source = cell(row, 4);
                for (size_t k = 0; k < 4; ++k)
                    if (source == kSourceItems[k])
                        p.PositionSource = kSources[k];
            }
            else
                p.PositionSource = TPlanePositionSource::ppsExplicit;
            p.HasPosition = true;
            p.PositionMm = z;
        }
        else
        {
            // The three fields change together: no position, NaN as the number and an unknown
            // source. KindText, SourceText and the position cell rely on HasPosition and then show
            // "unknown", "enter z" and an empty cell.
            p.HasPosition = false;
            p.PositionMm = std::numeric_limits<double>::quiet_NaN();
            p.PositionSource = TPlanePositionSource::ppsUnknown;
        }
        double v = 0;
        // The fallbacks differ on purpose: a weight that is empty, unreadable or not positive
        // becomes the neutral 1, while sigma and wavelength become 0, their value for "none". To
        // leave a plane out, its Use box is cleared; a weight of 0 does not do it.
        p.Weight = ReadKeptNumber(cell(row, 6), WeightCellText(p), p.Weight, v) && v > 0 ? v : 1;
        p.PositionSigmaMm = ReadKeptNumber(cell(row, 5), SigmaCellText(p), p.PositionSigmaMm, v) && v > 0 ? v : 0;
        p.WavelengthNm = ReadKeptNumber(cell(row, 7), WavelengthCellText(p), p.WavelengthNm, v) && v > 0 ? v : 0;
    }
}

void TMultiPlaneForm::FillGrid()
{
    // Blocks the itemChanged handler until the rows are complete. It is cleared before the columns
    // are sized, and code added between must not return early, or later edits by the user would be
    // ignored.
    fillingGrid_ = true;
    GridPlanes->setRowCount(int32_t(Task.Planes.size()) + 1);
    for (size_t i = 0; i < Task.Planes.size(); ++i)
    {
        const TDiffractionTaskPlane& p = Task.Planes[i];
        const int32_t row = int32_t(i) + 1;
        const auto set = [&](int32_t column, const std::string& text, bool editable)
        {
            // Existing items are reused and only missing ones are created, which the table then
            // owns. Flags are set anew each time, because the source cell changes between editable
            // and read-only as its plane gains or loses a position.
            QTableWidgetItem* item = GridPlanes->item(row, column);
            if (!item)
            {
                item = new QTableWidgetItem;
                GridPlanes->setItem(row, column, item);
            }
            item->setText(Q(text));
            Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
            if (editable)
                flags |= Qt::ItemIsEditable;
            item->setFlags(flags);
            return item;
        };
        QTableWidgetItem* use = set(0, "", false);
        // The helper resets the flags of the cell, so the checkable flag has to be added after it
        // and on each fill.
        use->setFlags(use->flags() | Qt::ItemIsUserCheckable);
        use->setCheckState(p.Use ? Qt::Checked : Qt::Unchecked);
        set(1, platform::ExtractFileName(p.File), false);
        set(2, PositionCellText(p), true);
        set(3, KindText(p), false);
        set(4, SourceText(p), p.HasPosition);
        set(5, SigmaCellText(p), true);
        set(6, WeightCellText(p), true);
        set(7, WavelengthCellText(p), true);
        set(8, i < ImageStatus.size() ? ImageStatus[i] : "not loaded", false);
        // Result cells are created when missing but not emptied, so refilling the grid keeps the
        // numbers of the last run. Callers whose change makes them outdated call ClearResults as
        // well.
        for (int32_t c = 9; c < 14; ++c)
            if (!GridPlanes->item(row, c))
                set(c, "", false);
    }
    fillingGrid_ = false;
    SizeGridColumns();
}

void TMultiPlaneForm::ClearResults()
{
    // Called whenever the planes, the images or the calibration change, so that the buttons and
    // cells never offer a result of other input. The protocol text stays in its box, but it can no
    // longer be saved from there.
    ResultValid = false;
    btnSaveProtocol->setEnabled(false);
    btnUseResult->setEnabled(false);
    fillingGrid_ = true;
    for (int32_t row = 1; row < GridPlanes->rowCount(); ++row)
        for (int32_t c = 9; c < 14; ++c)
            if (QTableWidgetItem* item = GridPlanes->item(row, c))
                item->setText("");
    fillingGrid_ = false;
}

// ---- images and task --------------------------------------------------------------------------

void TMultiPlaneForm::LoadPlaneImage(size_t plane)
{
    // Images, ImageStatus and CalibrationText run parallel to the planes. They are extended here,
    // so a plane just appended to the task can be loaded without any preparation by the caller.
    const size_t n = Task.Planes.size();
    if (Images.size() < n)
        Images.resize(n);
    if (ImageStatus.size() < n)
        ImageStatus.resize(n, "not loaded");
    if (CalibrationText.size() < n)
        CalibrationText.resize(n);
    if (plane >= n)
        return;
    // The old entry is dropped first. Each early return below therefore leaves an empty image,
    // which StartCalculation takes as the sign to try loading once more.
    Images[plane] = framework::TDoubleImage();
    ImageStatus[plane] = "not loaded";
    CalibrationText[plane].clear();
    if (!loader_)
        return;
    const std::string& file = Task.Planes[plane].File;
    framework::TDoubleImage image;
    std::string info;
    bool ok = false;
    try
    {
        ok = loader_(file, image, info);
    }
    catch (const std::exception&)
    {
        ok = false;
    }
    // A loader that returns false, one that throws and one that delivers an empty image are
    // treated alike: the plane stays in the list with "load error" in its status cell, and the
    // other planes go on loading.
    if (!ok || image.Empty())
    {
        ImageStatus[plane] = "load error";
        return;
    }
    std::string status = platform::Format("%d x %d px", {image.Width(), image.Height()});
    double exposure = 0;
    // A file whose exposure time cannot be read is not an error; it goes on with an exposure of 0.
    try
    {
        exposure = framework::FitsExposureOf(file);
    }
    catch (const std::exception&)
    {
        exposure = 0;
    }
    std::string applied;
    try
    {
        CalibrateMonoImage(applied, image, cbPhotometricCalibration->isChecked(), exposure);
    }
    catch (const std::exception&)
    {
        ImageStatus[plane] = "load error";
        return;
    }
    // A description comes back only when something was applied. It marks the status cell and is
    // later counted by ShowResult for the calibration lines of the protocol.
    if (!applied.empty())
    {
        CalibrationText[plane] = applied;
        status += ", calibrated";
    }
    // The image is stored last, after reading and calibration have both worked, so a
    // half-processed image never gets into the list.
    Images[plane] = std::move(image);
    ImageStatus[plane] = status;
}

void TMultiPlaneForm::LoadTask(const std::string& path)
{
    TDiffractionTaskData fresh = DefaultTaskData();
    ReadTaskFile(fresh, path); // raises with the window unchanged
    Task = std::move(fresh);
    // The parallel lists are emptied before loading. Otherwise an image of the former task could
    // stand under a plane of the new one if its own file fails to load.
    Images.clear();
    Images.resize(Task.Planes.size());
    ImageStatus.assign(Task.Planes.size(), "not loaded");
    CalibrationText.assign(Task.Planes.size(), std::string());
    for (size_t i = 0; i < Task.Planes.size(); ++i)
        LoadPlaneImage(i);
    WriteControls();
    LabelInstrument->setText(Q(InstrumentText()));
    FillGrid();
    ClearResults();
    MemoProtocol->clear();
    SetStatus("Task loaded: " + path + " (instrument of the task is used).");
}

// ---- handlers ---------------------------------------------------------------------------------

void TMultiPlaneForm::btnAddImagesClick()
{
    if (running_ || !OpenDialogImages.Execute(this))
        return;
    AddImages(OpenDialogImages.Files.empty() ? std::vector<std::string>{OpenDialogImages.FileName}
                                             : OpenDialogImages.Files);
}

void TMultiPlaneForm::AddImages(const std::vector<std::string>& files)
{
    if (running_)
        return;
    const TWaitCursor wait;
    // FillGrid below rewrites the cells from the task, so what the user has entered is taken over
    // first. New planes go to the end, which keeps the existing rows and planes matched.
    ReadGrid();
    for (const std::string& file : files)
    {
        AddTaskPlane(Task, file);
        LoadPlaneImage(Task.Planes.size() - 1);
    }
    FillGrid();
    ClearResults();
    SetStatus("Enter the signed position z [mm] of every image (z < 0 intra, 0 = focus, z > 0 extra).");
}

void TMultiPlaneForm::btnRemoveClick()
{
    if (running_)
        return;
    const int32_t row = GridPlanes->currentRow();
    // With nothing selected the current row is -1, and row 0 holds the titles; neither belongs to
    // a plane.
    if (row < 1 || row > int32_t(Task.Planes.size()))
        return;
    // Has to come before the erase. If plane 1 of three were erased first, the former plane 2
    // would move to its place and then be read from row 2, which still shows the removed plane.
    ReadGrid();
    const size_t i = size_t(row - 1);
    Task.Planes.erase(Task.Planes.begin() + std::ptrdiff_t(i));
    if (i < Images.size())
        Images.erase(Images.begin() + std::ptrdiff_t(i));
    if (i < ImageStatus.size())
        ImageStatus.erase(ImageStatus.begin() + std::ptrdiff_t(i));
    if (i < CalibrationText.size())
        CalibrationText.erase(CalibrationText.begin() + std::ptrdiff_t(i));
    FillGrid();
    ClearResults();
}

void TMultiPlaneForm::btnLoadTaskClick()
{
    if (running_ || !OpenDialogTask.Execute(this))
        return;
    LoadTask(OpenDialogTask.FileName);
}

void TMultiPlaneForm::btnSaveTaskClick()
{
    if (running_)
        return;
    // The task is brought up to date before the dialog opens, so the file holds what the window
    // shows. The extension is added only when there is none: "run" becomes "run.mpd", while
    // "run.txt" is kept.
    ReadGrid();
    ReadControls();
    if (!SaveDialogTask.Execute(this))
        return;
    std::string path = SaveDialogTask.FileName;
    if (platform::ExtractFileExt(path).empty())
        path += ".mpd";
    WriteTaskFile(Task, path);
    SetStatus("Task saved: " + path);
}

void TMultiPlaneForm::GridPlanesEditingDone()
{
    if (running_)
        return;
    // Reading and refilling brings the entry to its standard form and updates the cells that
    // depend on it. Typing "-2,50" leaves "-2.5" in the cell, "intra" as the kind and, for a
    // changed number, "explicit" as the source.
    ReadGrid();
    FillGrid();
    ClearResults();
}

void TMultiPlaneForm::GridPlanesPickListSelect(int32_t column)
{
    if (running_ || column != 4)
        return;
    ReadGrid();
    FillGrid();
}

void TMultiPlaneForm::GridPlanesCheckboxToggled()
{
    if (running_)
        return;
    // No refill is needed here, as the check box already shows its new state and no other cell
    // depends on it.
    ReadGrid();
    ClearResults();
}

void TMultiPlaneForm::ReloadImages()
{
    for (size_t i = 0; i < Task.Planes.size(); ++i)
        LoadPlaneImage(i);
}

void TMultiPlaneForm::cbPhotometricCalibrationClick()
{
    if (running_)
    {
        // The click has already changed the box when this handler runs, so it is turned back. The
        // images keep the calibration state they had when the run began.
        SetCheckedSilently(cbPhotometricCalibration, !cbPhotometricCalibration->isChecked());
        return;
    }
    if (ConfirmCalibrationToggle(cbPhotometricCalibration) && !Task.Planes.empty())
        ReloadImagesForCalibration();
}

void TMultiPlaneForm::ReloadImagesForCalibration()
{
    if (running_)
        return;
    const TWaitCursor wait;
    ReadGrid();
    ReloadImages();
    if (cbPhotometricCalibration->isChecked())
    {
        // One plane with a load error switches the calibration off for all of them, so that
        // calibrated and uncalibrated images are not mixed in one fit. The names are collected
        // first, because the second ReloadImages overwrites the status texts.
        std::string failed;
        for (size_t i = 0; i < Task.Planes.size(); ++i)
            if (ImageStatus[i] == "load error")
                failed += platform::ExtractFileName(Task.Planes[i].File) + ": " + ImageStatus[i] + "\n";
        if (!failed.empty())
        {
            platform::ShowMessageBox(platform::TMessageKind::mtError, kCalibrationTitle,
                                     failed + "The calibration is switched off and the images are reloaded "
                                              "uncalibrated.",
                                     this);
            SetCheckedSilently(cbPhotometricCalibration, false);
            ReloadImages();
        }
    }
    FillGrid();
    ClearResults();
    SetStatus(cbPhotometricCalibration->isChecked() ? "Images reloaded with the photometric calibration."
                                                    : "Images reloaded uncalibrated.");
}

// The common gate for the ways a user can leave the dialog: closeEvent covers the window frame,
// reject covers Esc and the Close button. It does not stop a run; it only says what to do first.
bool TMultiPlaneForm::CanClose()
{
    if (!running_)
        return true;
    SetStatus("The calculation is running - press Stop first.");
    return false;
}

void TMultiPlaneForm::closeEvent(QCloseEvent* event)
{
    if (CanClose())
        QDialog::closeEvent(event);
    else
        event->ignore();
}

void TMultiPlaneForm::reject()
{
    if (CanClose())
        QDialog::reject();
}

void TMultiPlaneForm::btnSaveProtocolClick()
{
    if (running_ || !SaveDialogProtocol.Execute(this))
        return;
    std::string path = SaveDialogProtocol.FileName;
    if (platform::ExtractFileExt(path).empty())
        path += ".txt";
    SaveProtocol(path);
}

void TMultiPlaneForm::SaveProtocol(const std::string& txtPath)
{
    // The text is taken from the box and not from ProtocolText, so line ends are rebuilt from the
    // split lines. Two files result, with the same base name: "run.txt" and "run.pdf". If the text
    // file cannot be written, the PDF is not attempted.
    const std::string memo = MemoProtocol->toPlainText().toStdString();
    const std::vector<std::string> lines = platform::SplitLines(memo);
    const std::string text = platform::JoinLines(lines) + "\r\n";
    std::string error;
    if (!platform::ReplaceFileContents(txtPath, text, &error))
    {
        SetStatus("Protocol not saved: " + error);
        return;
    }
    const std::string pdf = platform::ChangeFileExt(txtPath, ".pdf");
    if (!framework::WriteProtocolPdf(pdf, "OrvoRoddier multi-plane protocol", lines, {}, error))
    {
        SetStatus("Protocol not saved: " + error);
        return;
    }
    SetStatus("Protocol saved: " + pdf);
}

// ---- a run ------------------------------------------------------------------------------------

void TMultiPlaneForm::btnCalculateClick()
{
    StartCalculation();
}

void TMultiPlaneForm::StartCalculation()
{
    if (running_)
        return;
    // The order matters: edits go into the task first, then old results are cleared, then used
    // planes without an image get another chance to load. The refill comes last so that the status
    // cells show how that went.
    ReadGrid();
    ReadControls();
    ClearResults();
    for (size_t i = 0; i < Task.Planes.size(); ++i)
        if (Task.Planes[i].Use && (i >= Images.size() || Images[i].Empty()))
            LoadPlaneImage(i);
    FillGrid();

    auto worker = std::make_shared<TMultiPlaneWorker>();
    // Saved on the window's thread, because Execute installs it on the worker thread.
    std::fegetenv(&worker->FloatEnvironment);
    worker->Task = Task;
    // There is one entry per plane even when fewer images were loaded, so a plane index is a valid
    // image index for the run. Planes without an image get an empty one, and the loader is handed
    // over with them.
    worker->Images.resize(std::max(Images.size(), Task.Planes.size()));
    // Deep copies keep the thread away from the window's own images, which allows the window to be
    // destroyed while the run goes on.
    for (size_t i = 0; i < Images.size(); ++i)
        worker->Images[i] = Images[i].Clone();
    worker->Loader = loader_;
    worker_ = worker;
    // The stop flag is shared by all runs. It must be cleared before the thread starts, since a
    // stop left over from before would end the new run at once.
    DiffractionStopFlag = false;
    const std::shared_ptr<TMultiPlaneLink> link = link_;
    // The worker owns the report through its task: it holds the worker by a plain pointer.
    worker->Task.Options.Report = [link, w = worker.get()](const std::string& text, double)
    {
        // Runs on the worker thread. A shared pointer to the worker here would form a cycle,
        // worker to task to report to worker, and none of it would ever be freed.
        w->SetProgressText(text);
        // Held while the call is posted, so the window cannot disappear between the test and the
        // post. The text is copied into the queued call, which runs later on the window's thread.
        const std::lock_guard lock(link->Mutex);
        if (link->Form)
            QMetaObject::invokeMethod(
                link->Form, [form = link->Form, text] { form->SetProgress(text); }, Qt::QueuedConnection);
        return false;
    };
    startSeconds_ = Clock();
    progressText_ = "preparing ...";
    // Set before the thread starts, so a very quick run cannot report its end to a window that
    // does not yet count as running.
    SetRunning(true);
    try
    {
        // The thread function holds the worker and the link by shared pointer, so both live until
        // it returns, even when the window has gone.
        thread_ = platform::StartThread(
            [worker, link]
            {
                worker->Execute();
                // Set after Execute has stored its outcome and before the link is locked. The
                // destructor waits for this flag, and it has released the mutex by then, so
                // neither side blocks the other.
                worker->Finished = true;
                const std::lock_guard lock(link->Mutex);
                if (link->Form)
                    QMetaObject::invokeMethod(
                        link->Form, [form = link->Form] { form->WorkerDone(); }, Qt::QueuedConnection);
            },
            4u << 20);
    }
    catch (const std::exception& e)
    {
        // A thread that cannot be started is handled as a failed run: WorkerDone is called
        // directly, enables the controls again and, in an unattended run, still has the protocol
        // file written.
        worker->ErrorMessage = e.what();
        worker->Finished = true;
        WorkerDone();
    }
}

void TMultiPlaneForm::SetRunning(bool running)
{
    // Calls must come in pairs, true and then false, because each start puts one cursor on Qt's
    // stack and each end takes one off. Disabling the options panel and the grid also disables
    // everything inside them.
    running_ = running;
    for (QWidget* c : std::initializer_list<QWidget*>{btnAddImages, btnRemove, btnLoadTask, btnSaveTask, btnCalculate,
                                                      btnClose, cbPhotometricCalibration, PanelOptions, GridPlanes})
        c->setEnabled(!running);
    btnStop->setEnabled(running);
    if (running)
    {
        // These two are not enabled again when the run ends; ShowResult does that, and only after
        // a success.
        btnSaveProtocol->setEnabled(false);
        btnUseResult->setEnabled(false);
        QApplication::setOverrideCursor(Qt::BusyCursor);
        StatusTimer->start(TimerInterval(500));
        UpdateRunStatus();
    }
    else
    {
        QApplication::restoreOverrideCursor();
        StatusTimer->stop();
    }
}

void TMultiPlaneForm::UpdateRunStatus()
{
    if (!running_)
        return;
    // The difference is held at 0 or more in case the clock reads less than at the start. The
    // seconds are rounded down, so 12.9 shows as "12 s".
    const double seconds = std::max(0.0, Clock() - startSeconds_);
    SetStatus(platform::Format("%s (%s s): %s", {std::string(DiffractionStopFlag ? "Stopping" : "Calculating"),
                                                 FormatFloatDot(std::floor(seconds), "0"), progressText_}));
}

void TMultiPlaneForm::SetProgress(const std::string& text)
{
    // Arrives as a queued call on the window's thread, so the text needs no lock. One that arrives
    // after the end is stored but not shown, as UpdateRunStatus returns when nothing is running.
    progressText_ = text;
    UpdateRunStatus();
}

void TMultiPlaneForm::btnStopClick()
{
    if (!running_)
        return;
    // Only raises the flag; the window stays in its running state until the solver notices and
    // WorkerDone arrives. Until then the status line reads "Stopping", and the button is disabled
    // because a second press would add nothing.
    DiffractionStopFlag = true;
    btnStop->setEnabled(false);
    UpdateRunStatus();
}

void TMultiPlaneForm::WorkerDone()
{
    // The worker is let go further down, so a second call for the same run finds none and does
    // nothing.
    if (!worker_)
        return;
    // The join comes before the results are read and before the stop flag is cleared. Clearing the
    // flag while the thread still worked could make it miss the stop.
    thread_.Join();
    const std::shared_ptr<TMultiPlaneWorker> worker = std::move(worker_);
    worker_.reset();
    DiffractionStopFlag = false;
    SetRunning(false);
    const double elapsed = std::max(0.0, Clock() - startSeconds_);
    const std::string seconds = FormatFloatDot(elapsed, "0.0");
    if (worker->Succeeded)
    {
        Result = std::move(worker->Result);
        Diagnostics = std::move(worker->Diagnostics);
        ResultValid = true;
        ShowResult(elapsed);
    }
    else if (worker->Cancelled)
    {
        SetStatus("Calculation stopped after " + seconds + " s.");
        if (unattended_)
            ProtocolText = "ERROR: " + worker->ErrorMessage;
    }
    else
    {
        SetStatus("Calculation failed.");
        // Without a user nobody would close a message box, so the error goes into the protocol
        // text instead, which FinishTestRun writes to disk.
        if (unattended_)
            ProtocolText = "ERROR: " + worker->ErrorMessage;
        else
            platform::ShowMessageBox(platform::TMessageKind::mtError, kRunTitle, worker->ErrorMessage, this);
    }
    if (unattended_)
        FinishTestRun();
}

void TMultiPlaneForm::ShowResult(double)
{
    fillingGrid_ = true;
    for (const TPlaneDiagnostics& d : Diagnostics.Planes)
    {
        // Diagnostics name their plane by index, so results reach the right row even when unused
        // planes were left out of the run. An index without a row is skipped.
        const int32_t row = d.PlaneIndex + 1;
        if (row < 1 || row >= GridPlanes->rowCount())
            continue;
        const auto set = [&](int32_t column, const std::string& text)
        {
            if (QTableWidgetItem* item = GridPlanes->item(row, column))
                item->setText(Q(text));
        };
        set(9, FormatFloatDot(d.ReducedChi2, "0.000"));
        set(10, FormatFloatDot(d.Flux, "0.000E+00"));
        set(11, FormatFloatDot(d.BackgroundADU, "0.0"));
        set(12, FormatFloatDot(d.ShiftXPx, "0.00") + " / " + FormatFloatDot(d.ShiftYPx, "0.00"));
        const size_t plane = size_t(d.PlaneIndex);
        // A correction is shown only for planes that were allowed to move. It is converted from mm
        // to um with an explicit sign: 0.0123 mm shows as "+12.3", and 0 as "0.0".
        const bool sigma = plane < Task.Planes.size() && Task.Planes[plane].PositionSigmaMm > 0;
        set(13, sigma ? FormatFloatDot(1000 * d.PositionCorrectionMm, "+0.0;-0.0;0.0") : "");
    }
    fillingGrid_ = false;
    SizeGridColumns();
    std::string text = TaskProtocolText(Task, Diagnostics, Result, title_);
    // The calibration summary: one line per distinct description of the used planes.
    std::vector<std::pair<std::string, int32_t>> calibrations;
    // Equal descriptions are merged in the order they first appear. Three used planes, two with
    // the same description, give one line counting 2 images and one counting 1.
    for (size_t i = 0; i < Task.Planes.size() && i < CalibrationText.size(); ++i)
    {
        if (!Task.Planes[i].Use || CalibrationText[i].empty())
            continue;
        auto it = std::find_if(calibrations.begin(), calibrations.end(),
                               [&](const auto& c) { return c.first == CalibrationText[i]; });
        if (it == calibrations.end())
            calibrations.emplace_back(CalibrationText[i], 1);
        else
            ++it->second;
    }
    if (!calibrations.empty())
    {
        text += "\r\n";
        for (const auto& [description, count] : calibrations)
            text += platform::Format("Photometric calibration: %s - %d images", {description, count}) + "\r\n";
    }
    // The stored text keeps its "\r\n" line ends for the file of an unattended run; the box gets
    // the same text with plain line breaks.
    ProtocolText = text;
    MemoProtocol->setPlainText(Q(Hint(text)));
    btnSaveProtocol->setEnabled(true);
    btnUseResult->setEnabled(true);
    std::string status =
        platform::Format("Done: map RMS %s nm (quality map %s nm), %d images, %s s",
                         {FormatFloatDot(Result.ModalRms, "0.00"), FormatFloatDot(Result.FilteredRms, "0.00"),
                          int32_t(Diagnostics.Planes.size()), FormatFloatDot(Diagnostics.ElapsedMs / 1000, "0.0")});
    // NaN means that there is no focus offset to report, so the part is left out rather than shown
    // as "n/a".
    if (!std::isnan(Diagnostics.FocusOffsetMm))
        status += "; focus offset " + FormatFloatDot(Diagnostics.FocusOffsetMm, "+0.0000;-0.0000") + " mm";
    if (Diagnostics.GainEstimated)
        status += "; gain estimated " + FormatFloatDot(Diagnostics.EstimatedGain, "0.000") + " e/ADU";
    if (!Diagnostics.Warnings.empty())
        status += "; warnings in the protocol";
    SetStatus(status);
}

// ---- unattended runs --------------------------------------------------------------------------

void TMultiPlaneForm::StartTestRun(const std::string& taskPath)
{
    // Returns at once; the work begins from the timer in the event loop. testPhase_ says what the
    // next tick does: 1 loads the task and starts the run, 2 stops it after a set time, 3 watches
    // for the stop file, and 0 does nothing.
    testTaskPath_ = taskPath;
    unattended_ = true;
    testPhase_ = 1;
    TestTimer->setSingleShot(true);
    TestTimer->start(TimerInterval(300));
}

void TMultiPlaneForm::TestTimerTick()
{
    if (testPhase_ == 1)
    {
        testPhase_ = 0;
        try
        {
            LoadTask(testTaskPath_);
            StartCalculation();
        }
        catch (const std::exception& e)
        {
            ProtocolText = std::string("ERROR: ") + e.what();
            SetStatus(ProtocolText);
            FinishTestRun();
            return;
        }
        // When the thread could not be started, WorkerDone has already finished the test run.
        // Arming a timer now would leave it ticking on a closed dialog.
        if (!running_)
            return;
        int32_t n = 0;
        // A positive whole number of seconds asks for a timed stop, "5" giving an interval of 5000
        // ms before TimerInterval. It takes precedence over the stop file; other text falls
        // through to that check.
        const char* stop = std::getenv("RODDIER_TEST_MULTIPLANE_STOP");
        if (stop && platform::TryStrToInt(platform::Trim(stop), n) && n > 0)
        {
            testPhase_ = 2;
            TestTimer->setSingleShot(true);
            TestTimer->start(TimerInterval(n * 1000));
        }
        else if (!StopFilePath.empty())
        {
            testPhase_ = 3;
            // The timer now repeats, unlike in the other phases, because the file may appear at
            // any time during the run.
            TestTimer->setSingleShot(false);
            TestTimer->start(TimerInterval(1000));
        }
        return;
    }
    if (testPhase_ == 2)
    {
        testPhase_ = 0;
        btnStopClick();
        return;
    }
    if (testPhase_ == 3)
    {
        // A run that has ended by itself ends the watching too. Otherwise a file or a folder under
        // that name counts as the request, and the watch stops before the request is passed on so
        // that it is made once.
        if (!running_)
        {
            testPhase_ = 0;
            TestTimer->stop();
        }
        else if (platform::FileExists(StopFilePath) || platform::DirectoryExists(StopFilePath))
        {
            testPhase_ = 0;
            TestTimer->stop();
            btnStopClick();
        }
    }
}

void TMultiPlaneForm::FinishTestRun()
{
    // Phase and timer are cleared first, so a pending stop cannot fire later. The protocol goes
    // beside the task, "night.mpd" giving "night.protocol.txt", and holds the report or the
    // "ERROR:" line. The dialog's return code tells the caller whether there is a valid result.
    testPhase_ = 0;
    TestTimer->stop();
    unattended_ = false;
    if (!testTaskPath_.empty())
    {
        const std::string path = platform::ChangeFileExt(testTaskPath_, ".protocol.txt");
        std::string error;
        if (!platform::ReplaceFileContents(path, ProtocolText, &error))
            SetStatus("Protocol not saved: " + error);
    }
    done(ResultValid ? QDialog::Accepted : QDialog::Rejected);
}

} // namespace roddier
