/*
 * Builds the chromatic analysis window, loads the colour pair, runs the analysis and shows or
 * saves its result. The constructor creates the controls and ends with FormCreate, which sets
 * created_; until then layout and change handling stay idle. A run reads the edits into an input,
 * reloads both files, fills result_ and passes it to ShowResults. Changing an input clears the
 * result at once, or, while busy_ is set, only marks the run so that its outcome is discarded at
 * the end. Saving reads the texts back from the controls.
 */
#include "roddier/chromatic/ui/ChromaticFormUnit.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/classlib/UserDecimal.h"
#include "platform/gui/Dialogs.h"
#include "platform/os/Files.h"
#include "roddier/shared/FrameCalibration.h"
#include "roddier/views/FrameCalibrationFormUnit.h"
#include "roddier/views/GuiLayout.h"
#include "roddier/views/ResultsUnit.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <algorithm>

namespace roddier
{

// Never throws: an empty or unreadable text gives the fallback, and "2,9" and "2.9" both give 2.9.
// The range is not checked, so zero and negative numbers are passed on.
double ChromaticDecimalField(const std::string& text, double fallback)
{
    std::string t = platform::Trim(text);
    // "," and "." both stand for the decimal separator.
    std::replace(t.begin(), t.end(), ',', '.');
    double value = 0;
    return !t.empty() && platform::TryStrToFloat(t, value) ? value : fallback;
}

// Unreadable text becomes -1, which lies below the permitted ranges of the iterations and the
// Zernike order. A typing error thus reaches the user as the ordinary range message of
// ValidateChromaticOptions.
int32_t ChromaticIntegerField(const std::string& text)
{
    int32_t value = 0;
    return platform::TryStrToInt(platform::Trim(text), value) ? value : -1;
}

// The cases follow the order in which the constructor fills cbFitsLayout. Index 0 and -1 (nothing
// selected) both mean automatic.
framework::TFitsColorLayout ChromaticFitsLayoutOfItem(int32_t index)
{
    using L = framework::TFitsColorLayout;
    switch (index)
    {
    case 1:
        return L::fclRGBPlanes;
    case 2:
        return L::fclRGBInterleaved;
    case 3:
        return L::fclBayer;
    case 4:
        return L::fclMono;
    default:
        return L::fclAuto;
    }
}

namespace
{

// Converts design pixels to screen pixels. It must be applied once only: sizes read back from a
// widget, such as width(), are already in screen pixels.
int32_t S(int32_t designPx)
{
    return ScaleDesignPx(designPx);
}

std::string EditText(const QLineEdit* e)
{
    return e->text().toStdString();
}

// Sets a size but no position, since the window uses no Qt layout and LayoutInputPage places the
// controls. The parent owns the widget, so the raw pointer needs no delete; this goes for the
// three helpers below as well.
QLineEdit* Edit(QWidget* parent, const char* name, const char* text, int32_t width)
{
    auto* e = new QLineEdit(QString::fromUtf8(text), parent);
    e->setObjectName(name);
    e->resize(S(width), S(23));
    return e;
}

QLabel* Label(QWidget* parent, const char* name, const char* text)
{
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setObjectName(name);
    // The natural size is needed at once, because the placement code reads the width and height of
    // labels.
    l->adjustSize();
    return l;
}

QPushButton* Button(QWidget* parent, const char* name, const char* text, int32_t width, int32_t height = 27)
{
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(name);
    b->resize(S(width), S(height));
    return b;
}

QGroupBox* Group(QWidget* parent, const char* name, const char* title)
{
    auto* g = new QGroupBox(QString::fromUtf8(title), parent);
    g->setObjectName(name);
    return g;
}

// A label left of its edit on one row of a group.
void PlaceRow(QLabel* label, QWidget* control, int32_t y, int32_t labelWidth)
{
    // Here y is in screen pixels while labelWidth is in design pixels. The label is centred on its
    // control: heights of 23 and 15 shift it down by 4.
    label->setGeometry(S(12), y + (control->height() - label->height()) / 2, S(labelWidth), label->height());
    control->move(S(12) + S(labelWidth) + S(6), y);
}

std::string Decimal(const char* pattern, double value)
{
    // Used to fill the edits. With "0.###" the value 2.90 becomes "2.9" and 1000 stays "1000".
    // ChromaticDecimalField reads the text back with either separator.
    std::string text = platform::FormatFloat(pattern, value);
    const char separator = platform::UserDecimalSeparator();
    std::replace(text.begin(), text.end(), '.', separator);
    return text;
}

// The hourglass for the life of the object.
struct TWaitCursor
{
    // Qt keeps override cursors on a stack, so each set needs exactly one restore. The destructor
    // provides it on an exception too, and copying is forbidden because a copy would restore a
    // second time.
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

constexpr const char* kDiscarded = "Inputs changed during the analysis; the result was discarded. Run Analyze again.";

} // namespace

// Creates the controls first, then connects the click handlers, and calls FormCreate last because
// that uses the controls of both pages. The widgets belong to their Qt parents.
TChromaticForm::TChromaticForm(QWidget* owner) : QDialog(owner)
{
    setObjectName("ChromaticForm");
    setWindowTitle("Chromatic aberration analysis - INTRA/EXTRA pair");
    setMinimumSize(S(640), S(520));
    resize(S(1100), S(740));

    pcPages = new QTabWidget(this);
    pcPages->setObjectName("pcPages");
    // Created without a parent; addTab below hands the page over to the tab widget.
    tsInput = new QWidget;
    tsInput->setObjectName("tsInput");
    tsResults = new QWidget;
    tsResults->setObjectName("tsResults");
    pcPages->addTab(tsInput, "Input and parameters");
    pcPages->addTab(tsResults, "Results");
    sbInput = new QScrollArea(tsInput);
    sbInput->setObjectName("sbInput");
    // The panel is not resized by the scroll area, because LayoutInputPage works out its size
    // itself.
    sbInput->setWidgetResizable(false);
    pnInput = new QWidget;
    pnInput->setObjectName("pnInput");
    sbInput->setWidget(pnInput);
    // The viewport is watched and not the scroll area, since a scroll bar that appears or vanishes
    // changes only the viewport.
    sbInput->viewport()->installEventFilter(this);

    // Images.
    gbImages = Group(pnInput, "gbImages", "Colour INTRA / EXTRA images");
    btLoadIntra = Button(gbImages, "btLoadIntra", "Load colour INTRA...", 160);
    btLoadExtra = Button(gbImages, "btLoadExtra", "Load colour EXTRA...", 160);
    lblIntraFile = Label(gbImages, "lblIntraFile", "not loaded");
    lblExtraFile = Label(gbImages, "lblExtraFile", "not loaded");
    cbPhotometricCalibration = new QCheckBox(gbImages);
    cbPhotometricCalibration->setObjectName("cbPhotometricCalibration");

    // Instrument.
    gbInstrument = Group(pnInput, "gbInstrument", "Instrument");
    lblAperture = Label(gbInstrument, "lblAperture", "Aperture [mm]:");
    edAperture = Edit(gbInstrument, "edAperture", "200", 80);
    lblFocalLength = Label(gbInstrument, "lblFocalLength", "Focal length [mm]:");
    edFocalLength = Edit(gbInstrument, "edFocalLength", "1000", 80);
    lblPixelSize = Label(gbInstrument, "lblPixelSize", "Pixel size [um]:");
    edPixelSize = Edit(gbInstrument, "edPixelSize", "2.9", 80);
    lblBinning = Label(gbInstrument, "lblBinning", "Binning:");
    edBinning = Edit(gbInstrument, "edBinning", "1", 80);
    lblObstruction = Label(gbInstrument, "lblObstruction", "Central obstruction [%]:");
    edObstruction = Edit(gbInstrument, "edObstruction", "0", 80);

    // Spectral channels.
    gbChannels = Group(pnInput, "gbChannels", "Spectral channels");
    lblWavelengthHead = Label(gbChannels, "lblWavelengthHead", "Wavelength [nm]");
    lblWeightHead = Label(gbChannels, "lblWeightHead", "Weight");
    const char* rows[3] = {"Blue", "Green", "Red"};
    const char* rowNames[3] = {"lblChannelBlue", "lblChannelGreen", "lblChannelRed"};
    for (int32_t i = 0; i < 3; ++i)
        lblChannel[size_t(i)] = Label(gbChannels, rowNames[i], rows[i]);
    // The initial wavelengths and weights are also the fallbacks in RunAnalysis, so a cleared
    // field counts as the value shown here. Change them in both places.
    edLambdaB = Edit(gbChannels, "edLambdaB", "486.1", 88);
    edLambdaG = Edit(gbChannels, "edLambdaG", "546.1", 88);
    edLambdaR = Edit(gbChannels, "edLambdaR", "656.3", 88);
    edWeightB = Edit(gbChannels, "edWeightB", "0.25", 70);
    edWeightG = Edit(gbChannels, "edWeightG", "0.50", 70);
    edWeightR = Edit(gbChannels, "edWeightR", "0.25", 70);
    lblWeightsNote = Label(gbChannels, "lblWeightsNote", "Weights are normalized automatically before use.");

    // Image and solver settings.
    gbSettings = Group(pnInput, "gbSettings", "Image and solver settings");
    lblFitsLayout = Label(gbSettings, "lblFitsLayout", "FITS layout:");
    cbFitsLayout = new QComboBox(gbSettings);
    cbFitsLayout->setObjectName("cbFitsLayout");
    // The position of an item is its meaning: ChromaticFitsLayoutOfItem translates the index, so a
    // new or moved entry has to be changed there as well.
    for (const char* item : {"Automatic", "RGB planes (NAXIS3)", "RGB interleaved", "Bayer CFA", "Monochrome copy"})
        cbFitsLayout->addItem(item);
    cbFitsLayout->resize(S(175), S(23));
    lblBayerPattern = Label(gbSettings, "lblBayerPattern", "Bayer pattern:");
    edBayerPattern = Edit(gbSettings, "edBayerPattern", "", 90);
    lblThreshold = Label(gbSettings, "lblThreshold", "Disc threshold [%]:");
    edThreshold = Edit(gbSettings, "edThreshold", "15", 60);
    rbMode = Group(gbSettings, "rbMode", "Mode");
    // Both buttons have rbMode as parent, and Qt makes radio buttons with a common parent exclude
    // each other.
    rbModeSor = new QRadioButton("SOR Neumann (fast)", rbMode);
    rbModeSor->setObjectName("rbModeSor");
    rbModeDm = new QRadioButton("DM (Diffraction Model)", rbMode);
    rbModeDm->setObjectName("rbModeDm");
    rbModeSor->setChecked(true);
    lblIterations = Label(gbSettings, "lblIterations", "Iterations:");
    edIterations = Edit(gbSettings, "edIterations", "2500", 60);
    lblZernikeOrder = Label(gbSettings, "lblZernikeOrder", "Max Zernike order:");
    edZernikeOrder = Edit(gbSettings, "edZernikeOrder", "6", 60);
    // Hidden but still in use: SetInstrument writes these edits and ReadSolverOptions reads them.
    // LayoutInputPage reserves no room for the two rows while they are hidden.
    for (QWidget* w : std::initializer_list<QWidget*>{lblIterations, edIterations, lblZernikeOrder, edZernikeOrder})
        w->hide();
    cbRotateExtra = new QCheckBox("Rotate EXTRA 180 degrees for pupil mapping", gbSettings);
    cbRotateExtra->setObjectName("cbRotateExtra");
    cbRotateExtra->setChecked(true);
    cbAutoCollimation = new QCheckBox("Autocollimation (double-pass)", gbSettings);
    cbAutoCollimation->setObjectName("cbAutoCollimation");
    lblLinearNote = Label(gbSettings, "lblLinearNote",
                          "Use linear RGB data. Avoid clipped channels and camera gamma or white-balance processing.");

    btAnalyze = Button(pnInput, "btAnalyze", "Analyze chromatic aberration", 440, 32);
    QFont bold = btAnalyze->font();
    bold.setBold(true);
    btAnalyze->setFont(bold);
    lblExplain[0] = Label(pnInput, "lblExplain1",
                          "The same two colour frames are split into B/G/R; each channel gets its own disc measurement "
                          "and wavefront reconstruction.");
    // This text and the next are filled in by FormCreate.
    lblExplain[1] = Label(pnInput, "lblExplain2", "");
    lblExplain[2] = Label(pnInput, "lblExplain3", "");

    // Results.
    gbSummary = Group(tsResults, "gbSummary", "Summary metrics");
    // The names follow the index order of TChromaticSummary, which also decides which caption each
    // label receives.
    const char* summaryNames[ChromaticSummaryCount] = {"lblRC",         "lblStrehlGreen", "lblRmsBest",
                                                       "lblStrehlBest", "lblRmsGreen",    "lblSecondarySpectrum"};
    for (int32_t i = 0; i < ChromaticSummaryCount; ++i)
    {
        QLabel* l = Label(gbSummary, summaryNames[i], "");
        l->setFont(bold);
        lblSummary[size_t(i)] = l;
    }
    GridChannels = new QTableWidget(tsResults);
    GridChannels->setObjectName("GridChannels");
    // The built-in headers are hidden because the titles are ordinary cells in row 0. GridRows
    // therefore returns them together with the data.
    GridChannels->horizontalHeader()->hide();
    GridChannels->verticalHeader()->hide();
    GridChannels->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The form hears about a new grid size through its event filter and then fits the columns
    // again.
    GridChannels->installEventFilter(this);
    MemoResults = new QPlainTextEdit(tsResults);
    MemoResults->setObjectName("MemoResults");
    MemoResults->setReadOnly(true);
    MemoResults->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono("Consolas");
    // The hint lets Qt choose another fixed-width font where the named one is not installed.
    mono.setStyleHint(QFont::Monospace);
    MemoResults->setFont(mono);

    btSave = Button(this, "btSave", "Save results...", 120);
    btClose = Button(this, "btClose", "Close", 90);
    StatusBar = Label(this, "StatusBar", "");

    connect(btLoadIntra, &QPushButton::clicked, this, [this] { btLoadIntraClick(); });
    connect(btLoadExtra, &QPushButton::clicked, this, [this] { btLoadExtraClick(); });
    connect(btAnalyze, &QPushButton::clicked, this, [this] { btAnalyzeClick(); });
    connect(btSave, &QPushButton::clicked, this, [this] { btSaveClick(); });
    connect(btClose, &QPushButton::clicked, this, [this] { btCloseClick(); });
    // The signal is clicked and not toggled, so only an action on the control runs the handler;
    // setChecked from code does not. The two radio buttons below depend on the same difference.
    connect(cbPhotometricCalibration, &QCheckBox::clicked, this, [this] { cbPhotometricCalibrationClick(); });
    connect(rbModeSor, &QRadioButton::clicked, this, [this] { rbModeClick(); });
    connect(rbModeDm, &QRadioButton::clicked, this, [this] { rbModeClick(); });
    FormCreate();
}

TChromaticForm::~TChromaticForm() = default;

void TChromaticForm::FormCreate()
{
    InitCalibrationCheckBox(cbPhotometricCalibration);
    cbPhotometricCalibration->adjustSize();
    // Connected only now, after the constructor has given the edits their first texts. Until
    // created_ is set at the end, the handler ignores the changes made in this method.
    for (QLineEdit* e :
         {edAperture, edFocalLength, edPixelSize, edBinning, edObstruction, edLambdaB, edLambdaG, edLambdaR, edWeightB,
          edWeightG, edWeightR, edBayerPattern, edThreshold, edIterations, edZernikeOrder})
        connect(e, &QLineEdit::textChanged, this, [this] { edIterationsChange(); });
    connect(cbFitsLayout, &QComboBox::currentIndexChanged, this, [this] { edIterationsChange(); });
    connect(cbRotateExtra, &QCheckBox::toggled, this, [this] { edIterationsChange(); });
    connect(cbAutoCollimation, &QCheckBox::toggled, this, [this] { edIterationsChange(); });
    // These options also hold settings that have no control in the window, such as passes, steps
    // and FFT grid. They stay as they are until SetInstrument replaces them.
    options_ = DefaultChromaticOptions();
    SyncMode();
    edBayerPattern->clear();
    cbFitsLayout->setCurrentIndex(0);
    SetupChannelGrid();
    ClearResults();
    SetControlHint(lblSummary[0], "RC = (|B-G| + |R-G|) / (2T): sum of both outer-channel focus deviations from "
                                  "green.\r\nRCMaxGreen = max(|B-G|, |R-G|) / T: worst outer channel relative to "
                                  "green.\r\nT = 2*lambdaG*N^2. +/- values are statistical 1-sigma; threshold "
                                  "sensitivity is listed separately in the results.");
    SetControlHint(lblSummary[1], "Green focus: one image plane for all channels, placed at the G focus.");
    SetControlHint(lblSummary[3],
                   "Best common focus: one image plane for all channels where the weighted polychromatic Strehl is "
                   "maximal.");
    SetControlHint(lblSummary[5], "Half of the B-R longitudinal focus difference divided by the focal length.");
    lblExplain[1]->setText("RC = (|B-G|+|R-G|)/(2T) and RCMaxGreen = max|C-G|/T use the B and R longitudinal focus "
                           "relative to the green focus, T = 2*lambdaG*N^2. Polychromatic Strehl uses the spectral "
                           "weights in one common image plane.");
    lblExplain[2]->setText("Outputs: RC, RCMaxGreen, focus relative to green, per-channel RMS/PV, SR at own focus and "
                           "at the best common focus, polychromatic Strehl at green and best common focus, relative "
                           "secondary spectrum |B-R|/(2f), Z4,0 spherical term span and lateral colour shift "
                           "indicator.");
    // Pairs of caption and patterns separated by "|". LoadOne passes the string through
    // ImageDialogFilter before it reaches the dialog.
    OpenFilter = "Supported images|*.fit;*.fits;*.fts;*.bmp;*.png;*.jpg;*.jpeg;*.tif;*.tiff|FITS|*.fit;*.fits;*.fts|"
                 "Raster images|*.bmp;*.png;*.jpg;*.jpeg;*.tif;*.tiff|All files|*.*";
    SetStatus("Load a colour INTRA/EXTRA pair.");
    SetControlHint(edAperture, "Clear aperture of the telescope [mm].");
    SetControlHint(edFocalLength, "Effective focal length at the camera [mm] (including a Barlow lens or reducer).");
    SetControlHint(edPixelSize, "Physical pixel size of the colour camera [um] (without binning).");
    SetControlHint(edBinning, "Binning used for the images (1 = none).");
    SetControlHint(edObstruction,
                   "Diameter of the central obstruction in % of the aperture diameter; 0 for a refractor.");
    SetControlHint(edLambdaB,
                   "Effective wavelength of the blue channel [nm] (camera filter and spectrum of the source).");
    SetControlHint(edLambdaG,
                   "Effective wavelength of the green channel [nm]; the focus shifts and RC are relative to it.");
    SetControlHint(edLambdaR, "Effective wavelength of the red channel [nm].");
    SetControlHint(edWeightB, "Spectral weight of the blue channel in the polychromatic Strehl and the weighted RMS "
                              "(the weights are normalized automatically).");
    SetControlHint(edWeightG, "Spectral weight of the green channel (normalized automatically).");
    SetControlHint(edWeightR, "Spectral weight of the red channel (normalized automatically).");
    SetControlHint(cbFitsLayout, "How the colour data are stored in a FITS file: Automatic (from the header), three "
                                 "RGB planes (NAXIS3), interleaved RGB, a raw Bayer mosaic (debayered here) or a "
                                 "monochrome copy.");
    SetControlHint(edBayerPattern, "Bayer pattern of a raw colour image (RGGB, BGGR, GRBG or GBRG), relative to the "
                                   "first stored row. Leave blank to use the BAYERPAT keyword of the FITS header.");
    SetControlHint(edThreshold, "Auxiliary threshold of the disc measurement in each channel [% of the disc "
                                "brightness] (3 to 80; default 15).");
    SetControlHint(edIterations, "Number of SOR iterations of each channel (default 2500).");
    SetControlHint(edZernikeOrder, "Highest radial order of the fitted Zernike polynomials.");
    SetControlHint(GridChannels, ChromaticGridHint());
    // From here on input changes clear the result and LayoutForm works, so the flag has to be set
    // before that call.
    created_ = true;
    LayoutForm();
}

// ---- state of the controls ----------------------------------------------------------------------

void TChromaticForm::SetStatus(const std::string& text)
{
    StatusBar->setText(QString::fromStdString(text));
}

int32_t TChromaticForm::ModeIndex() const
{
    // 0 is SOR, 1 is DM and -1 means that neither button is checked.
    return rbModeDm->isChecked() ? 1 : rbModeSor->isChecked() ? 0 : -1;
}

void TChromaticForm::SetModeIndex(int32_t index)
{
    // The old value is kept and put back, not simply set to false, so that a caller that already
    // holds updating_ stays protected. An index other than 1 selects SOR.
    const bool was = updating_;
    updating_ = true;
    (index == 1 ? rbModeDm : rbModeSor)->setChecked(true);
    updating_ = was;
}

void TChromaticForm::SyncMode()
{
    // Copies the mode from options_ to the buttons; rbModeClick and ReadSolverOptions go the other
    // way.
    SetModeIndex(options_.UseAdvancedSolver ? 1 : 0);
}

// Takes over the settings a caller supplies. Numbers that make no sense leave the present text of
// their field alone, so a caller can pass 0 for what it does not know.
void TChromaticForm::SetInstrument(const TChromaticSolverOptions& options, double apertureMm, double focalLengthMm,
                                   double pixelSizeUm, double binning, double obstructionPercent)
{
    ClearResults();
    const std::pair<QLineEdit*, double> values[] = {
        {edAperture, apertureMm}, {edFocalLength, focalLengthMm}, {edPixelSize, pixelSizeUm}, {edBinning, binning}};
    for (const auto& [edit, value] : values)
        if (value > 0)
            edit->setText(QString::fromStdString(Decimal("0.###", value)));
    // Unlike the fields above, zero is accepted here, because an instrument without a central
    // obstruction is a valid case. A negative number means "leave as it is".
    if (obstructionPercent >= 0)
        edObstruction->setText(QString::fromStdString(Decimal("0.###", obstructionPercent)));
    options_ = options;
    SetModeIndex(options_.UseAdvancedSolver ? 1 : 0);
    // Reduces the sign to the two values the validation accepts: -1 stays and anything else, 0 for
    // instance, becomes +1.
    if (options_.DefocusSign != -1)
        options_.DefocusSign = 1;
    ClearResults();
    if (options_.SorIterations > 0)
        edIterations->setText(QString::number(options_.SorIterations));
    if (options_.ZernikeOrder > 0)
        edZernikeOrder->setText(QString::number(options_.ZernikeOrder));
    cbRotateExtra->setChecked(options_.RotateExtra);
    cbAutoCollimation->setChecked(options_.Autocollimation);
    SyncMode();
}

TChromaticSolverOptions TChromaticForm::ReadSolverOptions() const
{
    // Starts from options_ so that settings without a control are carried through. Invalid values
    // raise an exception before anything is returned, and since this method only works on a copy,
    // options_ then keeps its former content.
    TChromaticSolverOptions o = options_;
    // Compared with 1, so the state without a checked button counts as SOR.
    o.UseAdvancedSolver = ModeIndex() == 1;
    o.SorIterations = ChromaticIntegerField(EditText(edIterations));
    o.ZernikeOrder = ChromaticIntegerField(EditText(edZernikeOrder));
    o.RotateExtra = cbRotateExtra->isChecked();
    o.Autocollimation = cbAutoCollimation->isChecked();
    ValidateChromaticOptions(o);
    return o;
}

framework::TFitsColorOptions TChromaticForm::ReadFitsColorOptions() const
{
    framework::TFitsColorOptions o;
    o.Layout = ChromaticFitsLayoutOfItem(cbFitsLayout->currentIndex());
    // " rggb " is passed on as "RGGB"; a blank field stays empty.
    o.BayerPattern = platform::UpperCase(platform::Trim(EditText(edBayerPattern)));
    return o;
}

// Despite its name this serves the edits, the layout list and the two check boxes connected in
// FormCreate.
void TChromaticForm::edIterationsChange()
{
    if (updating_)
        return;
    // Clearing now would replace result_ while AnalyzeChromatic is still filling it through a
    // reference. The change is only noted, and btAnalyzeClick discards the result after the run.
    if (busy_)
    {
        inputsChanged_ = true;
        return;
    }
    if (created_)
        ClearResults();
}

void TChromaticForm::rbModeClick()
{
    if (updating_)
        return;
    if (busy_)
    {
        inputsChanged_ = true;
        return;
    }
    // Stored right away so that options_ agrees with the buttons. The result is cleared because it
    // belongs to the other solver.
    options_.UseAdvancedSolver = ModeIndex() == 1;
    ClearResults();
}

// ---- loading ------------------------------------------------------------------------------------

void TChromaticForm::LoadColourFile(const std::string& path, TFitsRGBImage& rgb, framework::TFitsHeader& header,
                                    framework::TFitsColorInfo& info, std::string& note) const
{
    // Writes only to its output arguments and empties them first, so nothing from an earlier file
    // remains. The loaded pair of the form is not touched, which is what lets LoadPairFiles try
    // both files before it keeps either.
    const framework::TFitsColorOptions options = ReadFitsColorOptions();
    rgb = TFitsRGBImage();
    header = framework::TFitsHeader();
    info = framework::TFitsColorInfo();
    if (framework::IsFitsFileName(path))
    {
        // The decoder raises with a text that names what failed; a plain refusal gets ours.
        if (!framework::DecodeFitsColour(path, rgb, header, info, options))
            throw platform::Exception("The FITS colour image could not be loaded.");
    }
    else
    {
        QImage picture;
        if (!picture.load(QString::fromStdString(path)))
            throw platform::Exception("Cannot open the picture " + path + ".");
        // Both sides must reach 16 pixels: a picture of 15 x 400 is refused.
        if (picture.width() < 16 || picture.height() < 16)
            throw platform::Exception("The image is too small.");
        const TRgbImage samples = GraphicToRgbImage(picture);
        const int32_t w = samples.Width, h = samples.Height;
        // Planes take the height first and are indexed [row][column].
        rgb.Red.Assign(h, w, 0.0);
        rgb.Green.Assign(h, w, 0.0);
        rgb.Blue.Assign(h, w, 0.0);
        for (int32_t y = 0; y < h; ++y)
        {
            const uint8_t* line = RgbImageLine(samples, y);
            for (int32_t x = 0; x < w; ++x)
            {
                // Three bytes for each pixel in the order blue, green, red: pixel 2 occupies bytes
                // 6, 7 and 8. The values are stored unscaled, from 0 to 255.
                rgb.Blue[y][x] = line[3 * x];
                rgb.Green[y][x] = line[3 * x + 1];
                rgb.Red[y][x] = line[3 * x + 2];
            }
        }
        // A picture has no FITS header, so the fields for size and layout are filled by hand; the
        // exposure keeps the value of an empty header.
        header.NAxis1 = w;
        header.NAxis2 = h;
        info.Layout = framework::TFitsColorLayout::fclRGBInterleaved;
        info.Width = w;
        info.Height = h;
        info.Planes = 3;
    }
    std::string text;
    CalibrateRgbPlanes(text, rgb.Red, rgb.Green, rgb.Blue, options, cbPhotometricCalibration->isChecked(),
                       header.Exposure);
    // The leading comma lets callers append the note directly to a status text; without a note
    // nothing is added.
    note = text.empty() ? "" : ", " + text;
}

// An empty path means "leave this side alone", so one method serves a single file as well as the
// pair. Both sides are loaded into local variables first; if anything throws, the images, headers
// and names in the form are still the former ones.
void TChromaticForm::LoadPairFiles(const std::string& intraFile, const std::string& extraFile)
{
    // Happens before loading, so the displayed result is gone even if a file then fails.
    ClearResults();
    struct TLoaded
    {
        TFitsRGBImage Image;
        framework::TFitsHeader Header;
        framework::TFitsColorInfo Info;
        std::string Note;
    };
    TLoaded in, ex;
    // Begins with the present note. Each loaded file overwrites it, so after loading a pair the
    // note of the EXTRA image, the second one, is kept.
    std::string note = calibrationNote_;
    for (bool extra : {false, true})
    {
        const std::string& path = extra ? extraFile : intraFile;
        if (path.empty())
            continue;
        TLoaded& l = extra ? ex : in;
        LoadColourFile(path, l.Image, l.Header, l.Info, l.Note);
        // Called on the local copy, ahead of the loop that stores anything, so an exception from
        // here also leaves the loaded pair as it was.
        CheckRgbIndependence(l.Image, path, l.Info);
        note = l.Note;
    }
    // Every given file passed: only now do they replace the loaded pair.
    for (bool extra : {false, true})
    {
        const std::string& path = extra ? extraFile : intraFile;
        if (path.empty())
            continue;
        // The image is moved into the form, which spares copying its three planes; the local one
        // must not be read afterwards.
        TLoaded& l = extra ? ex : in;
        (extra ? extra_ : intra_) = std::move(l.Image);
        (extra ? extraHeader_ : intraHeader_) = l.Header;
        (extra ? extraInfo_ : intraInfo_) = l.Info;
        (extra ? extraFile_ : intraFile_) = path;
        QLabel* label = extra ? lblExtraFile : lblIntraFile;
        label->setText(QString::fromStdString(platform::ExtractFileName(path)));
        // The label shows only the file name, so the hint supplies the full path.
        SetControlHint(label, path);
    }
    calibrationNote_ = note;
    LayoutInputPage();
}

void TChromaticForm::LoadOne(bool extra)
{
    platform::TOpenDialog dialog;
    dialog.Title = extra ? "Load colour EXTRA-focal image" : "Load colour INTRA-focal image";
    dialog.Filter = framework::ImageDialogFilter(OpenFilter);
    // Cancelling leaves the images and the result as they are.
    if (!dialog.Execute(this))
        return;
    try
    {
        // Declared inside the try block, so the hourglass is already gone when the handler opens
        // its error box.
        TWaitCursor wait;
        if (extra)
            LoadPairFiles("", dialog.FileName);
        else
            LoadPairFiles(dialog.FileName, "");
    }
    catch (const std::exception& e)
    {
        platform::ShowError(this, extra ? "EXTRA image" : "INTRA image", e.what());
        return;
    }
    // Refers to the image just stored, so the size in the status line is that of the new file. The
    // note brings its own comma.
    const TFitsRGBImage& img = extra ? extra_ : intra_;
    SetStatus(platform::Format(extra ? "EXTRA loaded: %d x %d px%s." : "INTRA loaded: %d x %d px%s.",
                               {img.Red.Width(), img.Red.Height(), calibrationNote_}));
}

void TChromaticForm::btLoadIntraClick()
{
    LoadOne(false);
}

void TChromaticForm::btLoadExtraClick()
{
    LoadOne(true);
}

void TChromaticForm::cbPhotometricCalibrationClick()
{
    if (!ConfirmCalibrationToggle(cbPhotometricCalibration))
        return;
    // With no file loaded there is nothing to read again; the setting takes effect at the next
    // load.
    if (intraFile_.empty() && extraFile_.empty())
        return;
    ReloadForCalibration();
}

void TChromaticForm::ReloadForCalibration()
{
    // Remembered before loading, because the handler below may switch the box off and the message
    // has to fit the attempt that was made.
    const bool calibrated = cbPhotometricCalibration->isChecked();
    try
    {
        TWaitCursor wait;
        // The arguments refer to the members that LoadPairFiles assigns. It then assigns a string
        // to itself, which std::string allows. If only one image was loaded, the other path is
        // empty and is skipped.
        LoadPairFiles(intraFile_, extraFile_);
    }
    catch (const std::exception& e)
    {
        // A failure with calibration on leads to one more attempt without it. The box is switched
        // off first, so a second failure takes the other branch and only shows its message instead
        // of starting over.
        if (calibrated)
        {
            platform::ShowError(this, "Photometric calibration",
                                std::string(e.what()) +
                                    "\r\nThe calibration is switched off and the images are reloaded uncalibrated.");
            SetCheckedSilently(cbPhotometricCalibration, false);
            cbPhotometricCalibrationClick();
        }
        else
            platform::ShowError(this, "Reloading images", e.what());
        return;
    }
    SetStatus(calibrated ? "Images reloaded with the photometric calibration" + calibrationNote_ + "."
                         : std::string("Images reloaded uncalibrated."));
}

// ---- analysis -----------------------------------------------------------------------------------

void TChromaticForm::RunAnalysis()
{
    ClearResults();
    TChromaticInput input = DefaultChromaticInput();
    // Instrument fields that cannot be read are passed on as 0 and not as a typical value, whereas
    // binning falls back to 1, meaning none.
    input.ApertureMm = ChromaticDecimalField(EditText(edAperture), 0);
    input.FocalLengthMm = ChromaticDecimalField(EditText(edFocalLength), 0);
    input.PixelSizeUm = ChromaticDecimalField(EditText(edPixelSize), 0);
    input.Binning = ChromaticDecimalField(EditText(edBinning), 1);
    // Percentages in the window, fractions in the input: an obstruction of 33 becomes 0.33 and a
    // threshold of 15 becomes 0.15.
    input.Obstruction = ChromaticDecimalField(EditText(edObstruction), 0) / 100;
    input.DiscThreshold = ChromaticDecimalField(EditText(edThreshold), 15) / 100;
    input.WavelengthNm = {ChromaticDecimalField(EditText(edLambdaB), 486.1),
                          ChromaticDecimalField(EditText(edLambdaG), 546.1),
                          ChromaticDecimalField(EditText(edLambdaR), 656.3)};
    input.Weight = {ChromaticDecimalField(EditText(edWeightB), 0.25), ChromaticDecimalField(EditText(edWeightG), 0.5),
                    ChromaticDecimalField(EditText(edWeightR), 0.25)};
    // Throws on invalid solver settings before any file is read.
    options_ = ReadSolverOptions();
    input.Solver = options_;
    if (intraFile_.empty() || extraFile_.empty())
        throw platform::Exception("Load both INTRA and EXTRA colour images first.");
    // Reloaded so that the calibration and layout settings in force apply.
    LoadPairFiles(intraFile_, extraFile_);
    // Starts from an empty result because AnalyzeChromatic writes into it by reference.
    result_ = TChromaticResult();
    AnalyzeChromatic(intra_, extra_, input, result_,
                     [this](const std::string& message)
                     {
                         SetStatus(message);
                         // Keeps the window alive during the run. Handlers can therefore be called
                         // from inside the analysis, which is why they test busy_ before they
                         // touch the result.
                         QCoreApplication::processEvents();
                         if (OnProgress)
                             OnProgress(message);
                     });
}

void TChromaticForm::btAnalyzeClick()
{
    // Events are processed while a run is going on, so a second start could arrive here; it is
    // ignored.
    if (busy_)
        return;
    TWaitCursor wait;
    btAnalyze->setEnabled(false);
    sbInput->setEnabled(false);
    // Reset before busy_ is set, so that only changes made during this run count.
    inputsChanged_ = false;
    busy_ = true;
    try
    {
        RunAnalysis();
        // Ends the busy state before the texts are written, so that later input changes clear the
        // result again and are not merely noted.
        busy_ = false;
        // The numbers belong to inputs that are no longer shown, so they are dropped instead of
        // displayed.
        if (inputsChanged_)
        {
            ClearResults();
            SetStatus(kDiscarded);
        }
        else
        {
            ShowResults();
            SetStatus("Chromatic analysis completed.");
        }
    }
    catch (const std::exception& e)
    {
        busy_ = false;
        ClearResults();
        SetStatus("Analysis failed.");
        // Takes the hourglass away while the message box is open. It is set again afterwards
        // because the destructor of TWaitCursor will remove one; without that the two calls would
        // not balance.
        QApplication::restoreOverrideCursor();
        platform::ShowError(this, "Chromatic analysis", e.what());
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    busy_ = false;
    // Reached after success and after a caught error alike, since the handler does not throw the
    // exception on.
    sbInput->setEnabled(true);
    btAnalyze->setEnabled(true);
}

// ---- results ------------------------------------------------------------------------------------

void TChromaticForm::ClearResults()
{
    // Result, captions, memo, table and save button are reset together. The report is put together
    // from these controls, so texts of different runs must not stand side by side.
    result_ = TChromaticResult();
    const TChromaticSummary base = ChromaticSummaryBaseCaptions();
    for (int32_t i = 0; i < ChromaticSummaryCount; ++i)
        lblSummary[size_t(i)]->setText(QString::fromStdString(base[size_t(i)]));
    MemoResults->clear();
    SetupChannelGrid();
    btSave->setEnabled(false);
}

void TChromaticForm::SetupChannelGrid()
{
    // Deletes the existing cells, so pointers to items must not be kept across this call.
    GridChannels->clear();
    GridChannels->setColumnCount(ChromaticGridColumns);
    GridChannels->setRowCount(ChromaticGridRows);
    const TChromaticGridRow header = ChromaticGridHeader();
    const auto widths = ChromaticGridDesignWidths();
    QFont bold = GridChannels->font();
    bold.setBold(true);
    for (int32_t c = 0; c < ChromaticGridColumns; ++c)
    {
        GridChannels->setColumnWidth(c, S(widths[size_t(c)]));
        auto* item = new QTableWidgetItem(QString::fromStdString(header[size_t(c)]));
        item->setFont(bold);
        // Enabled only: the titles can be neither selected nor edited.
        item->setFlags(Qt::ItemIsEnabled);
        GridChannels->setItem(0, c, item);
    }
    // Only the channel column gets its cells here, in bold. ShowResults finds them there and
    // creates the remaining cells itself.
    for (int32_t r = 1; r < ChromaticGridRows; ++r)
    {
        auto* item = new QTableWidgetItem;
        item->setFont(bold);
        item->setFlags(Qt::ItemIsEnabled);
        GridChannels->setItem(r, 0, item);
    }
    FitGridColumns();
}

void TChromaticForm::FitGridColumns()
{
    AutoSizeGridColumns(GridChannels, S(300));
    const int32_t last = ChromaticGridColumns - 1;
    // The last column asks for the width of its text, but at least 115 and at most 300 design
    // pixels: at normal scale 90 becomes 115 and 340 becomes 300.
    StretchGridColumn(GridChannels, last, std::clamp(GridColumnTextWidth(GridChannels, last), S(115), S(300)));
}

std::vector<TChromaticGridRow> TChromaticForm::GridRows() const
{
    // Row 0 is the title row, so the report gets its table heading from here. The second bound in
    // the loop guards against a grid with fewer columns than the row type. GridCell takes the
    // column before the row.
    std::vector<TChromaticGridRow> rows(size_t(GridChannels->rowCount()));
    for (int32_t r = 0; r < GridChannels->rowCount(); ++r)
        for (int32_t c = 0; c < ChromaticGridColumns && c < GridChannels->columnCount(); ++c)
            rows[size_t(r)][size_t(c)] = GridCell(GridChannels, c, r);
    return rows;
}

void TChromaticForm::ShowResults()
{
    // Begins with an empty table so that no cell of an earlier result can remain.
    SetupChannelGrid();
    const TChromaticSummary captions = ChromaticSummaryCaptions(result_);
    for (int32_t i = 0; i < ChromaticSummaryCount; ++i)
        lblSummary[size_t(i)]->setText(QString::fromStdString(captions[size_t(i)]));
    const TChromaticChannel channels[3] = {TChromaticChannel::ccBlue, TChromaticChannel::ccGreen,
                                           TChromaticChannel::ccRed};
    for (int32_t r = 0; r < 3; ++r)
    {
        // The channel order gives the rows Blue, Green, Red; they start one row down because row 0
        // holds the titles.
        const TChromaticGridRow row = ChromaticGridChannelRow(result_.Channels[size_t(channels[r])], channels[r]);
        for (int32_t c = 0; c < ChromaticGridColumns; ++c)
        {
            QTableWidgetItem* item = GridChannels->item(r + 1, c);
            // True for the columns after the first, whose cells do not exist yet. setItem hands
            // the new item to the table, which deletes it later.
            if (!item)
            {
                item = new QTableWidgetItem;
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
                GridChannels->setItem(r + 1, c, item);
            }
            item->setText(QString::fromStdString(row[size_t(c)]));
        }
    }
    // Has to follow the texts, because the widths depend on them.
    FitGridColumns();
    QStringList lines;
    for (const std::string& line : ChromaticResultLines(result_))
        lines << QString::fromStdString(line);
    // Joined with the same character at which btSaveClick splits the memo again, so each result
    // line comes back as one report line.
    MemoResults->setPlainText(lines.join('\n'));
    pcPages->setCurrentWidget(tsResults);
    btSave->setEnabled(true);
}

void TChromaticForm::btSaveClick()
{
    // The button is disabled without a result; this test also covers a direct call.
    if (!result_.Valid)
        return;
    platform::TSaveDialog dialog;
    dialog.FileName = "chromatic-analysis.txt";
    dialog.Filter = "Text files (*.txt)|*.txt|All files (*.*)|*.*";
    if (!dialog.Execute(this))
        return;
    std::string name = dialog.FileName;
    // Only a name without an extension is completed: "report" becomes "report.txt" and
    // "report.dat" stays.
    if (platform::ExtractFileExt(name).empty())
        name += ".txt";
    std::vector<std::string> memo;
    for (const QString& line : MemoResults->toPlainText().split('\n'))
        memo.push_back(line.toStdString());
    // Splitting an empty text yields one empty line, which would show up as an extra blank line in
    // the report.
    if (MemoResults->toPlainText().isEmpty())
        memo.clear();
    TChromaticSummary summary;
    for (int32_t i = 0; i < ChromaticSummaryCount; ++i)
        summary[size_t(i)] = lblSummary[size_t(i)]->text().toStdString();
    const std::string text = JoinReportLines(ChromaticReportLines(intraFile_, extraFile_, memo, summary, GridRows()));
    std::string error;
    // A failed write raises an exception with the reason, so the status line below claims success
    // only for a file that was written.
    if (!platform::ReplaceFileContents(name, text, &error))
        throw platform::Exception("Cannot write the report " + name + ": " + error);
    SetStatus("Results saved to " + name);
}

void TChromaticForm::btCloseClick()
{
    close();
}

// ---- layout -------------------------------------------------------------------------------------

void TChromaticForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Resize events may arrive while the constructor is still running; LayoutForm returns at once
    // until created_ is set.
    LayoutForm();
}

bool TChromaticForm::eventFilter(QObject* watched, QEvent* event)
{
    // The filter only observes. The event goes on to the base class, so the watched widget still
    // handles it.
    if (event->type() == QEvent::Resize)
    {
        if (watched == sbInput->viewport())
            LayoutInputPage();
        else if (watched == GridChannels)
            FitGridColumns();
    }
    return QDialog::eventFilter(watched, event);
}

void TChromaticForm::LayoutForm()
{
    if (!created_)
        return;
    // Built from the bottom up: the status line, then the buttons, and the tabs take what is left.
    // With a height of 740 at normal scale the status line starts at 718, the buttons at 687, and
    // the tabs are 673 high.
    const int32_t m = S(8), statusH = S(22), buttonsH = S(27);
    const int32_t w = width(), h = height();
    StatusBar->setGeometry(m, h - statusH, std::max(S(20), w - 2 * m), statusH);
    const int32_t buttonsY = h - statusH - S(4) - buttonsH;
    btClose->move(w - m - btClose->width(), buttonsY);
    btSave->move(btClose->x() - m - btSave->width(), buttonsY);
    // The lower bounds keep the sizes positive in a very small window.
    pcPages->setGeometry(m, m, std::max(S(100), w - 2 * m), std::max(S(100), buttonsY - S(6) - m));
    const QRect page = pcPages->currentWidget() ? pcPages->currentWidget()->rect() : QRect();
    // The page may not have its final size yet, so it is compared with an estimate from the tab
    // widget less frame and tab bar, and the larger value is used.
    const int32_t pw = std::max(page.width(), pcPages->width() - S(8)),
                  ph = std::max(page.height(), pcPages->height() - S(30));
    sbInput->setGeometry(0, 0, pw, ph);
    // Sized explicitly because LayoutResultsPage reads this size and must work while the other tab
    // is in front.
    tsResults->resize(pw, ph);
    LayoutResultsPage();
    LayoutInputPage();
}

void TChromaticForm::LayoutResultsPage()
{
    const int32_t m = S(12), pw = tsResults->width(), ph = tsResults->height();
    const int32_t lineH = S(22);
    const int32_t groupW = std::max(S(100), pw - 2 * m);
    // Six lines of 22 plus 24 above and 4 below make a group of 160 design pixels.
    gbSummary->setGeometry(m, m, groupW, S(24) + ChromaticSummaryCount * lineH + S(4));
    for (int32_t i = 0; i < ChromaticSummaryCount; ++i)
        lblSummary[size_t(i)]->setGeometry(S(6), S(22) + i * lineH, std::max(50, groupW - S(12)), lineH);
    const int32_t gridTop = gbSummary->geometry().bottom() + S(8);
    const int32_t rowH = GridChannels->rowCount() > 0 ? GridChannels->rowHeight(0) : S(24);
    // Room for the title row, the three channels and a horizontal scroll bar, so the table need
    // not scroll vertically.
    const int32_t gridH = ChromaticGridRows * rowH + GridChannels->horizontalScrollBar()->sizeHint().height() + S(6);
    GridChannels->setGeometry(m, gridTop, groupW, gridH);
    const int32_t memoTop = gridTop + gridH + S(8);
    // The memo gets the remaining height, but never less than 60 design pixels.
    MemoResults->setGeometry(m, memoTop, groupW, std::max(S(60), ph - memoTop - m));
}

void TChromaticForm::LayoutInputPage()
{
    // Resizing the panel can show or hide a scroll bar, which resizes the viewport and calls this
    // method again through the event filter. The flag stops that recursion.
    if (arranging_ || !created_)
        return;
    arranging_ = true;
    const int32_t m = S(12);
    // Groups: their inner placement first, which gives their sizes.
    const int32_t rowStep = S(28);
    // Instrument.
    const int32_t instLabelW = 160;
    QLabel* instLabels[5] = {lblAperture, lblFocalLength, lblPixelSize, lblBinning, lblObstruction};
    QLineEdit* instEdits[5] = {edAperture, edFocalLength, edPixelSize, edBinning, edObstruction};
    for (int32_t i = 0; i < 5; ++i)
        PlaceRow(instLabels[i], instEdits[i], S(24) + i * rowStep, instLabelW);
    // At normal scale the group is 12 + 160 + 6 + 80 + 12 = 270 wide and 24 + 5 * 28 + 4 = 168
    // high. The 80 must match the edit width set in the constructor.
    const int32_t wInst = S(12) + S(instLabelW) + S(6) + S(80) + S(12);
    const int32_t hInst = S(24) + 5 * rowStep + S(4);
    gbInstrument->resize(wInst, hInst);
    // Spectral channels.
    const int32_t lambdaW = std::max(S(88), lblWavelengthHead->width());
    // The weights start to the right of the wavelength column, which grows with its heading: with
    // an 88 pixel column they begin at 74 + 88 + 8 = 170.
    const int32_t weightX = S(74) + lambdaW + S(8);
    const int32_t wChan = weightX + std::max(S(70), lblWeightHead->width()) + S(12);
    lblWavelengthHead->move(S(74), S(22));
    lblWeightHead->move(weightX, S(22));
    QLineEdit* lambdas[3] = {edLambdaB, edLambdaG, edLambdaR};
    QLineEdit* weights[3] = {edWeightB, edWeightG, edWeightR};
    for (int32_t i = 0; i < 3; ++i)
    {
        const int32_t y = S(42) + i * rowStep;
        lblChannel[size_t(i)]->setGeometry(S(12), y + (S(23) - lblChannel[size_t(i)]->height()) / 2, S(56),
                                           lblChannel[size_t(i)]->height());
        lambdas[i]->move(S(74), y);
        weights[i]->move(weightX, y);
    }
    // The call returns the lower edge of the wrapped text, so the group grows with the number of
    // lines the note needs.
    const int32_t chanNoteBottom =
        PlaceWrappedLabel(lblWeightsNote, S(12), S(42) + 3 * rowStep + S(2), wChan - S(24), S(18), 0);
    gbChannels->resize(wChan, chanNoteBottom + S(8));
    // Image and solver settings.
    const int32_t setLabelW = 130;
    const int32_t sorW = rbModeSor->sizeHint().width(), dmW = rbModeDm->sizeHint().width();
    const int32_t modeW = S(8) + sorW + S(12) + dmW + S(8);
    // Wide enough for the layout list, 12 + 130 + 6 + 175 + 12 = 335, or for both mode buttons
    // side by side if their captions need more.
    const int32_t wSet = std::max(S(12) + S(setLabelW) + S(6) + S(175) + S(12), modeW + S(24));
    PlaceRow(lblFitsLayout, cbFitsLayout, S(24), setLabelW);
    PlaceRow(lblBayerPattern, edBayerPattern, S(24) + rowStep, setLabelW);
    PlaceRow(lblThreshold, edThreshold, S(24) + 2 * rowStep, setLabelW);
    const int32_t modeTop = S(24) + 3 * rowStep + S(2);
    rbMode->setGeometry(S(12), modeTop, wSet - S(24), S(50));
    rbModeSor->setGeometry(S(8), S(20), sorW, S(22));
    rbModeDm->setGeometry(S(8) + sorW + S(12), S(20), dmW, S(22));
    int32_t y = modeTop + S(50) + S(6);
    PlaceRow(lblIterations, edIterations, y, setLabelW);
    PlaceRow(lblZernikeOrder, edZernikeOrder, y + rowStep, setLabelW);
    // isHidden asks whether the edit itself was hidden. isVisible would also be false while the
    // other tab is in front, and the rows would then lose their space. If the edits are shown, the
    // check boxes move down by two rows.
    if (!edIterations->isHidden())
        y += 2 * rowStep;
    cbRotateExtra->setGeometry(S(12), y, wSet - S(24), S(22));
    cbAutoCollimation->setGeometry(S(12), y + S(26), wSet - S(24), S(22));
    const int32_t setNoteBottom = PlaceWrappedLabel(lblLinearNote, S(12), y + S(54), wSet - S(24), S(18), 0);
    gbSettings->resize(wSet, setNoteBottom + S(8));

    // The page: the visible width includes a shown vertical scroll bar.
    const int32_t visibleW = sbInput->width() - 2 * sbInput->frameWidth();
    // The groups stand side by side only if all three fit with their margins. With widths of 270,
    // 252 and 335 that takes 905 pixels, against 641 for the arrangement in two columns.
    const bool oneRow = m + wInst + m + wChan + m + wSet + m <= visibleW;
    const int32_t neededW = oneRow ? m + wInst + m + wChan + m + wSet + m : m + std::max(wInst, wChan) + m + wSet + m;
    // The panel fills the visible width but never shrinks below what the groups need; beyond that
    // the area scrolls sideways.
    const int32_t panelW = std::max(visibleW, neededW);
    // Images group across the page.
    const int32_t imagesW = panelW - 2 * m;
    btLoadIntra->move(S(12), S(24));
    btLoadExtra->move(S(12), S(24) + S(34));
    cbPhotometricCalibration->adjustSize();
    // Right-aligned and placed before the file labels, because their width ends at its left edge.
    cbPhotometricCalibration->move(imagesW - S(12) - cbPhotometricCalibration->width(),
                                   btLoadIntra->y() + (btLoadIntra->height() - cbPhotometricCalibration->height()) / 2);
    const int32_t labelX = btLoadIntra->x() + btLoadIntra->width() + S(12);
    const int32_t labelW = std::max(50, cbPhotometricCalibration->x() - S(12) - labelX);
    for (QLabel* l : {lblIntraFile, lblExtraFile})
    {
        QPushButton* b = l == lblIntraFile ? btLoadIntra : btLoadExtra;
        l->setGeometry(labelX, b->y() + (b->height() - l->sizeHint().height()) / 2, labelW, l->sizeHint().height());
    }
    gbImages->setGeometry(m, m, imagesW, btLoadExtra->y() + btLoadExtra->height() + S(10));
    // QRect::bottom() is the last row inside the rectangle, y + height - 1, so 1 is added to reach
    // the first row below it.
    const int32_t top = gbImages->geometry().bottom() + 1 + m;
    int32_t bottom;
    if (oneRow)
    {
        gbInstrument->move(m, top);
        gbChannels->move(m + wInst + m, top);
        // Aligned with the right margin, so spare width opens up between the channels and the
        // settings.
        gbSettings->move(panelW - m - wSet, top);
        bottom = top + std::max({hInst, gbChannels->height(), gbSettings->height()});
    }
    else
    {
        gbInstrument->move(m, top);
        // The channels go below the instrument in the left column and the settings fill the right
        // one. The page continues below whichever column is longer.
        gbChannels->move(m, top + hInst + m);
        gbSettings->move(m + std::max(wInst, wChan) + m, top);
        bottom = std::max(gbChannels->geometry().bottom() + 1, top + gbSettings->height());
    }
    btAnalyze->setGeometry(m, bottom + m, std::min(S(440), panelW - 2 * m), S(32));
    int32_t labelsY = btAnalyze->geometry().bottom() + 1 + S(8);
    // Each text starts where the previous one ended after wrapping, plus a small gap.
    for (QLabel* l : lblExplain)
        labelsY = PlaceWrappedLabel(l, m, labelsY, panelW - 2 * m, S(18), 0) + S(4);
    // Resized last, when the height is known, and still under the flag because this call can
    // change the scroll bars.
    pnInput->resize(panelW, labelsY + m);
    arranging_ = false;
}

} // namespace roddier
