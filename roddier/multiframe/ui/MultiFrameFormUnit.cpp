/*
 * Runs the dialog that collects INTRA and EXTRA images, hands them to AnalyzeMultiFrame and shows
 * pairs, statistics and protocol. Frames and Options are the shared state: the controls are copied
 * into Options before a preview, an analysis or a save, and changes to the frames go through
 * InvalidateResult, which drops the old result. Initialized, UpdatingGrid and busy_ keep the
 * form's own updates, and clicks during an analysis, from being taken for user work. The same
 * handlers also run unattended from a timer, with ScriptLog taking messages that would otherwise
 * open boxes. Geometry is computed by hand, without Qt layouts.
 */
#include "roddier/multiframe/ui/MultiFrameFormUnit.h"

#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"
#include "roddier/multiframe/MultiFrameAnalysis.h"
#include "roddier/multiframe/MultiFrameLines.h"
#include "roddier/multiframe/MultiFrameProtocol.h"
#include "roddier/shared/FrameCalibration.h"
#include "roddier/shared/RasterLuminanceLoad.h"
#include "roddier/views/FrameCalibrationFormUnit.h"
#include "roddier/views/GuiLayout.h"
#include "roddier/views/ResultsUnit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <algorithm>
#include <cstdio>
#include <fstream>

namespace roddier
{

namespace
{

int32_t S(int32_t designPx)
{
    return ScaleDesignPx(designPx);
}

// fromStdString reads the bytes as UTF-8 and toStdString writes UTF-8, so names with non-ASCII
// letters survive the way into a control and back.
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// The label is sized to its text here because no Qt layout manages the form: the layout methods
// work from the current width and height of the controls. The parent widget deletes the label.
QLabel* NewLabel(QWidget* parent, const char* name, const char* text)
{
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setObjectName(name);
    l->adjustSize();
    return l;
}

QLineEdit* NewEdit(QWidget* parent, const char* name, int32_t width)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->resize(S(width), S(23));
    return e;
}

// The width comes from the caller and is not measured from the text, so a longer caption needs a
// larger number at the call.
QPushButton* NewButton(QWidget* parent, const char* name, const char* text, int32_t width)
{
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(name);
    b->resize(S(width), S(27));
    return b;
}

// The fitted size matters later: LayoutImagesRightPanel derives its second column and the panel's
// minimum width from the widths of the check boxes.
QCheckBox* NewCheck(QWidget* parent, const char* name, const char* text)
{
    auto* c = new QCheckBox(QString::fromUtf8(text), parent);
    c->setObjectName(name);
    c->adjustSize();
    return c;
}

// An empty item list is allowed; ComboRegMethod is created that way and filled in FormCreate.
QComboBox* NewCombo(QWidget* parent, const char* name, const std::vector<std::string>& items, int32_t width)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    for (const std::string& item : items)
        c->addItem(Q(item));
    c->resize(S(width), S(23));
    return c;
}

// Makes a read-only grid with one column per entry of widths. Both Qt headers are hidden, and in
// the frame table row 0 lies above the frames, so frame i is found in row i + 1. The two starting
// rows last until FillGrid sets the real row count.
QTableWidget* NewGrid(QWidget* parent, const char* name, const std::vector<int32_t>& widths)
{
    auto* g = new QTableWidget(2, int32_t(widths.size()), parent);
    g->setObjectName(name);
    g->horizontalHeader()->hide();
    g->verticalHeader()->hide();
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    for (size_t c = 0; c < widths.size(); ++c)
        g->setColumnWidth(int32_t(c), S(widths[c]));
    return g;
}

// The hourglass while it lives.
struct TWaitCursor
{
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    // A copy would restore the cursor a second time. Qt keeps override cursors on a stack, so the
    // extra call would pop one that belongs to another scope.
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// Columns count from 0. FillGrid uses this to set the editable flag, and a finished edit reaches
// ApplyFrameCellEdit with the same column number, so moving a column concerns both places.
bool IsEditableColumn(int32_t column)
{
    return column == 0 || column == 3 || column == 4 || column == 7;
}

// The lines of a text file, without their line ends (LF or CR LF). Raises for a folder and for a
// file that cannot be read.
std::vector<std::string> ReadLines(const std::string& path)
{
    if (!platform::FileExists(path))
        throw platform::Exception("Cannot open file \"" + path + "\".");
    // Binary mode leaves the CR bytes in place on every platform, and the loop below strips one
    // per line. A file holding A, CR LF, B gives the lines A and B; the last line needs no line
    // end.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw platform::Exception("Cannot open file \"" + path + "\".");
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    // The loop ends with the fail state set even after a complete read. The bad state is what
    // tells a real read error from the normal end of the file.
    if (in.bad())
        throw platform::Exception("Cannot read file \"" + path + "\".");
    return lines;
}

const char* const kAnalysisTitle = "Multi-image analysis";

} // namespace

// Builds the form in a fixed order: widgets, signal connections, event filters, then FormCreate
// for state and starting values. The connections exist before the controls are filled, so a
// handler that also hears programmatic changes has to test Initialized. The widgets get a Qt
// parent, which deletes them with the dialog.
TMultiFrameForm::TMultiFrameForm(QWidget* owner, const TRoddierInstrument& instrument, double defaultDiscPx,
                                 double obstruction, int32_t defocusSign, const TMultiFrameOptions& options)
    : QDialog(owner), Instrument(instrument), DefaultDiscPx(defaultDiscPx), Obstruction(obstruction),
      DefocusSign(defocusSign), Options(options)
{
    setObjectName("MultiFrameForm");
    setWindowTitle("OrvoRoddier - Multiple INTRA/EXTRA Images");
    setWindowFlags(windowFlags() | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint);
    setMinimumSize(S(1128), S(700));
    resize(minimumSize());
    // Placed after resize, because rect() must already have the starting size for the centre to
    // come out right. primaryScreen() can return null, and the position is then left to the window
    // system.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Top panel.
    PanelTop = new QWidget(this);
    PanelTop->setObjectName("PanelTop");
    LabelTitle = NewLabel(PanelTop, "LabelTitle", "Multiple INTRA/EXTRA image analysis");
    QFont big = LabelTitle->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.4);
    LabelTitle->setFont(big);
    LabelTitle->adjustSize();
    LabelInfo = NewLabel(PanelTop, "LabelInfo",
                         "Add INTRA and EXTRA images. Enter the absolute one-sided defocus and disc diameter for every "
                         "image. Enabled images are paired by absolute defocus and analyzed independently before "
                         "robust aggregation.");
    LabelInfo->setWordWrap(true);
    btnAddIntra = NewButton(PanelTop, "btnAddIntra", "Add INTRA...", 110);
    btnAddExtra = NewButton(PanelTop, "btnAddExtra", "Add EXTRA...", 110);
    btnRemove = NewButton(PanelTop, "btnRemove", "Remove row", 100);
    btnClear = NewButton(PanelTop, "btnClear", "Clear list", 100);
    cbPhotometricCalibration = NewCheck(PanelTop, "cbPhotometricCalibration", "Photometric calibration");
    LabelDefaultDefocus = NewLabel(PanelTop, "LabelDefaultDefocus", "Default |dz| [mm]:");
    edDefaultDefocus = NewEdit(PanelTop, "edDefaultDefocus", 80);
    LabelRobustSigma = NewLabel(PanelTop, "LabelRobustSigma", "Robust limit [sigma]:");
    edRobustSigma = NewEdit(PanelTop, "edRobustSigma", 50);
    LabelMinCorrelation = NewLabel(PanelTop, "LabelMinCorrelation", "Min. correlation:");
    edMinCorrelation = NewEdit(PanelTop, "edMinCorrelation", 55);
    CheckRejectInconsistent = NewCheck(PanelTop, "CheckRejectInconsistent", "Reject inconsistent pairs (D vs. dz)");
    LabelPairingMode = NewLabel(PanelTop, "LabelPairingMode", "Pairing:");
    ComboPairing = NewCombo(PanelTop, "ComboPairing",
                            {"symmetric (|dz| within tol.)", "asymmetric allowed", "manual (Pair # column)"}, 215);
    ComboPairing->setEditable(false);
    LabelPairTol = NewLabel(PanelTop, "LabelPairTol", "Tol. [mm]:");
    EditPairTol = NewEdit(PanelTop, "EditPairTol", 55);
    LabelRegMethod = NewLabel(PanelTop, "LabelRegMethod", "Registration:");
    ComboRegMethod = NewCombo(PanelTop, "ComboRegMethod", {}, 215);
    CheckAutoModel = NewCheck(PanelTop, "CheckAutoModel", "Auto model: DM if asym. >");
    EditAsymThreshold = NewEdit(PanelTop, "EditAsymThreshold", 45);
    LabelAsymPercent = NewLabel(PanelTop, "LabelAsymPercent", "%");

    // Pages.
    PageControlMain = new QTabWidget(this);
    PageControlMain->setObjectName("PageControlMain");
    // The three pages start without a parent; addTab hands them to the tab widget, which then owns
    // them.
    TabImages = new QWidget;
    TabImages->setObjectName("TabImages");
    TabResults = new QWidget;
    TabResults->setObjectName("TabResults");
    TabProtocol = new QWidget;
    TabProtocol->setObjectName("TabProtocol");
    PageControlMain->addTab(TabImages, "Images and registration");
    PageControlMain->addTab(TabResults, "Result and statistics");
    PageControlMain->addTab(TabProtocol, "Protocol");
    StringGridFrames = NewGrid(TabImages, "StringGridFrames", kFrameGridWidths);
    // NewGrid switched editing off, and it is switched on again for this table alone. Which cells
    // really accept an edit is decided by the item flags that FillGrid sets.
    StringGridFrames->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                      QAbstractItemView::AnyKeyPressed);
    StringGridFrames->setSelectionBehavior(QAbstractItemView::SelectItems);
    PanelImagesRight = new QWidget(TabImages);
    PanelImagesRight->setObjectName("PanelImagesRight");
    // A starting width. LayoutImagesRightPanel widens the panel when its two columns of check
    // boxes need more room, and the layout code does not narrow it again.
    PanelImagesRight->resize(S(380), S(400));
    LabelPreview = NewLabel(PanelImagesRight, "LabelPreview", "Selected image preview");
    QFont bold = LabelPreview->font();
    bold.setBold(true);
    LabelPreview->setFont(bold);
    LabelPreview->adjustSize();
    ImagePreview = new platform::TImage(PanelImagesRight, "ImagePreview");
    ImagePreview->setObjectName("ImagePreview");
    ImagePreview->SetCenter(true);
    ImagePreview->SetProportional(true);
    ImagePreview->SetStretch(true);
    CheckBoxUseRegistration = NewCheck(PanelImagesRight, "CheckBoxUseRegistration", "Register");
    CheckBoxRotateExtra = NewCheck(PanelImagesRight, "CheckBoxRotateExtra", "Rotate EXTRA by 180 degrees");
    CheckResidualWeights = NewCheck(PanelImagesRight, "CheckResidualWeights", "Residual weights");
    CheckAllGroups = NewCheck(PanelImagesRight, "CheckAllGroups", "Merge all dz groups");
    CheckBoxRobustMedian =
        NewCheck(PanelImagesRight, "CheckBoxRobustMedian", "Use robust median for maps and coefficients");
    LabelPairing = NewLabel(PanelImagesRight, "LabelPairing",
                            "Pairing: see the Pairing option above (symmetric / asymmetric / manual). Outliers are "
                            "tested inside each defocus group; groups are combined only if no drift is found. Defocus "
                            "and disc diameter can be edited in the table.");
    LabelPairing->setWordWrap(true);
    LabelPairing->setStyleSheet("color: grey");
    PanelResultsTop = new QWidget(TabResults);
    PanelResultsTop->setObjectName("PanelResultsTop");
    LabelResultSummary = NewLabel(PanelResultsTop, "LabelResultSummary", "No result yet.");
    LabelResultSummary->setFont(bold);
    LabelResultSummary->setWordWrap(true);
    GridPairs = NewGrid(TabResults, "GridPairs", kPairGridWidths);
    GridStatistics = NewGrid(TabResults, "GridStatistics", kStatisticsGridWidths);
    MemoProtocol = new QPlainTextEdit(TabProtocol);
    MemoProtocol->setObjectName("MemoProtocol");
    MemoProtocol->setReadOnly(true);
    MemoProtocol->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoProtocol->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoProtocol->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont mono("Monospace");
    mono.setStyleHint(QFont::Monospace);
    MemoProtocol->setFont(mono);

    // Bottom panel.
    PanelBottom = new QWidget(this);
    PanelBottom->setObjectName("PanelBottom");
    btnAnalyze = NewButton(PanelBottom, "btnAnalyze", "Analyze all", 150);
    // Enter triggers the default button. btnClose gives up auto-default further down, so Enter
    // pressed while it has the focus does not close the form.
    btnAnalyze->setDefault(true);
    btnPreviewPairs = NewButton(PanelBottom, "btnPreviewPairs", "Preview pairs", 130);
    rbMode = new QGroupBox("Analysis model", PanelBottom);
    rbMode->setObjectName("rbMode");
    // Both radio buttons have the group box as parent, which makes them exclusive: checking one in
    // SetModeIndex clears the other.
    rbModeSOR = new QRadioButton("SOR Neumann", rbMode);
    rbModeSOR->setObjectName("rbModeItem0");
    rbModeDM = new QRadioButton("DM (Diffraction Model)", rbMode);
    rbModeDM->setObjectName("rbModeItem1");
    rbMode->resize(S(360), S(46));
    rbModeSOR->setGeometry(S(10), S(20), S(160), S(20));
    rbModeDM->setGeometry(S(185), S(20), S(170), S(20));
    btnClose = NewButton(PanelBottom, "btnClose", "Close", 120);
    btnClose->setAutoDefault(false);
    LabelStatus = NewLabel(PanelBottom, "LabelStatus", "No result yet.");
    LabelStatus->setWordWrap(true);

    // Dialogs and the picture menu.
    OpenDialogImages.Filter = "Images|*.fit;*.fits;*.fts;*.bmp;*.png;*.jpg;*.jpeg;*.tif;*.tiff|All files|*.*";
    OpenDialogImages.AllowMultiSelect = true;
    SaveImageDialog.Title = "Save picture";
    SaveImageDialog.Filter = "PNG (*.png)|*.png|BMP (*.bmp)|*.bmp|JPEG (*.jpg)|*.jpg";
    pmImage = new platform::TPopupMenu(this);
    pmImage->setObjectName("pmImage");
    miImageFit = pmImage->addAction("Whole picture");
    miImageFit->setObjectName("miImageFit");
    miImageSave = pmImage->addAction("Save picture as shown...");
    miImageSave->setObjectName("miImageSave");
    miImageSaveFull = pmImage->addAction("Save the whole picture...");
    miImageSaveFull->setObjectName("miImageSaveFull");

    // Events.
    connect(btnAddIntra, &QPushButton::clicked, this, [this] { btnAddIntraClick(); });
    connect(btnAddExtra, &QPushButton::clicked, this, [this] { btnAddExtraClick(); });
    connect(btnRemove, &QPushButton::clicked, this, [this] { btnRemoveClick(); });
    connect(btnClear, &QPushButton::clicked, this, [this] { btnClearClick(); });
    connect(cbPhotometricCalibration, &QCheckBox::clicked, this, [this] { cbPhotometricCalibrationClick(); });
    connect(btnAnalyze, &QPushButton::clicked, this, [this] { btnAnalyzeClick(); });
    connect(btnPreviewPairs, &QPushButton::clicked, this, [this] { btnPreviewPairsClick(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { close(); });
    // The clicked signal follows a click, not setChecked. SetModeIndex can therefore move the
    // selection without raising the DM question in rbModeClick.
    for (QRadioButton* b : {rbModeSOR, rbModeDM})
        connect(b, &QRadioButton::clicked, this, [this] { rbModeClick(); });
    // Unlike clicked, toggled and the change signals connected below also fire when the program
    // sets a value. P1OptionChanged filters those cases out through Initialized.
    for (QCheckBox* c : {CheckRejectInconsistent, CheckAutoModel, CheckResidualWeights, CheckAllGroups})
        connect(c, &QCheckBox::toggled, this, [this] { P1OptionChanged(); });
    for (QComboBox* c : {ComboPairing, ComboRegMethod})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { P1OptionChanged(); });
    for (QLineEdit* e : {EditPairTol, EditAsymThreshold})
        connect(e, &QLineEdit::textChanged, this, [this] { P1OptionChanged(); });
    // itemChanged is emitted for programmatic changes of an item too. FillGrid blocks the table's
    // signals while it writes, so its own texts do not come back here as edits.
    connect(StringGridFrames, &QTableWidget::itemChanged, this,
            [this](QTableWidgetItem* item) { StringGridFramesEditingDone(item->row(), item->column()); });
    connect(StringGridFrames, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int previousRow, int)
            {
                // Row 0 is not a frame. A move between columns of one row is ignored, since it
                // would convert the same image for the preview once more.
                if (row > 0 && row != previousRow)
                    ShowSelectedImage();
            });
    // The tables re-lay out their columns when their client area (the viewport) changes size.
    for (QWidget* w : {PanelTop, PanelBottom, PanelImagesRight, TabResults, TabImages, TabProtocol,
                       StringGridFrames->viewport(), GridPairs->viewport(), GridStatistics->viewport()})
        w->installEventFilter(this);

    // Comes last because FormCreate fills and measures the widgets made above and uses them
    // without null tests.
    FormCreate();
}

TMultiFrameForm::~TMultiFrameForm() = default;

// Brings the finished widgets to their starting state. Initialized is false while the combo boxes
// and options are filled, so those changes do not end in InvalidateResult. The flag goes up just
// before the closing status and layout calls.
void TMultiFrameForm::FormCreate()
{
    // 1. The zoom set of the preview.
    ZoomSet.BindButtons(pmImage, miImageFit, miImageSave, miImageSaveFull, &SaveImageDialog);
    ZoomSet.AddImage(ImagePreview, true, 16);
    ZoomSet.NamePrefix = "multiframe";
    ZoomSet.OnNamePrefix = [] { return std::string("multiframe"); };
    // 2. The open dialog's filter in the platform's form.
    OpenDialogImages.Filter = framework::ImageDialogFilter(OpenDialogImages.Filter);
    // 3.
    Initialized = false;
    Frames.clear();
    PairResults.clear();
    ResultAvailable = false;
    UpdatingGrid = false;
    // 4. Registration items, tables, controls, hints, calibration box.
    for (TRegistrationMethod m : {TRegistrationMethod::rmDiscCentroid, TRegistrationMethod::rmDiscEdge,
                                  TRegistrationMethod::rmGradientCorrelation})
        ComboRegMethod->addItem(Q(RegistrationMethodName(m)));
    // The registration items have to be in the combo box by now, because setCurrentIndex cannot
    // select an item that does not exist yet. The item's position is also what ControlsToOptions
    // passes back as Registration, so the order of the list above carries meaning.
    OptionsToControls();
    SetControlHint(edDefaultDefocus,
                   "One-sided defocus |dz| [mm] given to the images added next (taken from the main window). The "
                   "value of each image can be changed in the table (column |defocus|); the side of the focus is "
                   "given by INTRA / EXTRA.");
    SetControlHint(edRobustSigma, "Outlier test inside each defocus group of at least 3 pairs: a pair is rejected "
                                  "when its RMS differs from the group median by more than this number of robust "
                                  "sigmas (1.4826 x MAD).\r\nTypical 3 to 3.5; 0 = no outlier test.");
    SetControlHint(edMinCorrelation,
                   "Registered pairs with a lower INTRA / EXTRA correlation (-1 to 1) are rejected.\r\n-1 = no limit.");
    SetControlHint(CheckRejectInconsistent, "Reject pairs whose measured disc diameters contradict the entered "
                                            "defocus values (otherwise only a warning is given).");
    SetControlHint(ComboPairing,
                   "symmetric: INTRA and EXTRA images with the same |dz| within the tolerance.\r\nasymmetric allowed: "
                   "the nearest INTRA and EXTRA images are paired even with different |dz|.\r\nmanual: pairs are given "
                   "by the Pair # column of the table.");
    SetControlHint(EditPairTol, "Pairing tolerance [mm]: with symmetric pairing an INTRA and an EXTRA image are "
                                "paired only when their |dz| differ by at most this value. Images without a partner "
                                "are listed with the reason.");
    SetControlHint(
        ComboRegMethod,
        "How the INTRA and EXTRA discs are centred on each other.\r\nDisc centroid is recommended; disc edge "
        "fit is an alternative; gradient correlation is the former method (biased on aberrated discs).");
    SetControlHint(CheckAutoModel, "Choose the model for each pair: SOR for (nearly) symmetric pairs, DM with "
                                   "separate planes when the defocus asymmetry exceeds the threshold [%].");
    SetControlHint(EditAsymThreshold, "Used with Auto model: a pair whose defocus asymmetry |dz extra - dz intra| / "
                                      "mean |dz| exceeds this value [%] is computed with DM (separate planes and "
                                      "scales), the other pairs with SOR.");
    SetControlHint(StringGridFrames, "Use: YES / NO. The |defocus| [mm] and the disc diameter [px] can be edited; "
                                     "Pair # is used with manual pairing. Select a row to see the image.");
    SetControlHint(CheckResidualWeights, "Pairs are weighted by 1/r^2, r = deviation of the pair map from the "
                                         "combination of the other pairs (leave-one-out); otherwise equal weights.");
    SetControlHint(CheckAllGroups, "Combine pairs of all defocus groups. If unchecked and the coefficients drift with "
                                   "the defocus, only the reference group is combined.");
    SetControlHint(btnPreviewPairs,
                   "Show the pairs, asymmetry, unpaired frames and the planned model without any calculation.");
    InitCalibrationCheckBox(cbPhotometricCalibration);
    cbPhotometricCalibration->adjustSize();
    // 5. The resize handlers are the event filter's. 6. The empty tables.
    RefreshFrameGrid();
    RefreshPairsGrid();
    RefreshStatisticsAndProtocol();
    // 7.
    Initialized = true;
    // Initialized is already true at this point, so SetStatus lays out the bottom panel as well;
    // LayoutForm then places all three areas of the form.
    SetStatus("No result yet.");
    LayoutForm();
}

// ---- options and controls ---------------------------------------------------------------------

int32_t TMultiFrameForm::ModeIndex() const
{
    // 1 stands for DM and 0 for SOR. -1 means that neither button is checked, as before the first
    // SetModeIndex.
    return rbModeDM->isChecked() ? 1 : rbModeSOR->isChecked() ? 0 : -1;
}

// An index other than 1, including -1, selects SOR. lastMode_ moves together with the button, so a
// later click on the button already active counts as no change in rbModeClick.
void TMultiFrameForm::SetModeIndex(int32_t index)
{
    (index == 1 ? rbModeDM : rbModeSOR)->setChecked(true);
    lastMode_ = index == 1 ? 1 : 0;
}

// Copies Options into the widgets by way of TMultiFrameControls, where the numbers are held as
// texts. The setters emit change signals, so both callers, FormCreate and ReadOptions, keep
// Initialized at false during the call.
void TMultiFrameForm::OptionsToControls()
{
    TMultiFrameControls c;
    // The qualifier is required: inside the class the plain name finds the member function, which
    // hides the free function of the same name.
    roddier::OptionsToControls(Options, Instrument, c);
    edDefaultDefocus->setText(Q(c.DefaultDefocus));
    edRobustSigma->setText(Q(c.RobustSigma));
    edMinCorrelation->setText(Q(c.MinCorrelation));
    CheckBoxUseRegistration->setChecked(c.UseRegistration);
    CheckBoxRotateExtra->setChecked(c.RotateExtra);
    CheckBoxRobustMedian->setChecked(c.RobustMedian);
    ComboPairing->setCurrentIndex(c.Pairing);
    EditPairTol->setText(Q(c.PairTolerance));
    ComboRegMethod->setCurrentIndex(c.Registration);
    CheckAutoModel->setChecked(c.AutoModel);
    EditAsymThreshold->setText(Q(c.AsymThreshold));
    CheckRejectInconsistent->setChecked(c.RejectInconsistent);
    CheckResidualWeights->setChecked(c.ResidualWeights);
    CheckAllGroups->setChecked(c.AllGroups);
    SetModeIndex(c.Mode);
}

// The way back from the widgets, taken by the preview, the analysis and WriteOptions. Until one of
// these runs, a changed field has no effect on Options. The default defocus and the calibration
// box are also read straight from their widgets when images are loaded.
void TMultiFrameForm::ControlsToOptions()
{
    TMultiFrameControls c;
    c.DefaultDefocus = edDefaultDefocus->text().toStdString();
    c.RobustSigma = edRobustSigma->text().toStdString();
    c.MinCorrelation = edMinCorrelation->text().toStdString();
    c.PairTolerance = EditPairTol->text().toStdString();
    c.AsymThreshold = EditAsymThreshold->text().toStdString();
    c.UseRegistration = CheckBoxUseRegistration->isChecked();
    c.RotateExtra = CheckBoxRotateExtra->isChecked();
    c.RobustMedian = CheckBoxRobustMedian->isChecked();
    c.AutoModel = CheckAutoModel->isChecked();
    c.RejectInconsistent = CheckRejectInconsistent->isChecked();
    c.ResidualWeights = CheckResidualWeights->isChecked();
    c.AllGroups = CheckAllGroups->isChecked();
    c.Pairing = ComboPairing->currentIndex();
    c.Registration = ComboRegMethod->currentIndex();
    c.Mode = ModeIndex();
    roddier::ControlsToOptions(c, Options);
}

// Drops a result that no longer matches the changed option. It returns at once during start-up,
// ReadOptions and table updates, when the change comes from the program; otherwise filling the
// controls would wipe the result and redraw the tables for one setter after another.
void TMultiFrameForm::P1OptionChanged()
{
    if (!Initialized || UpdatingGrid)
        return;
    InvalidateResult();
}

// Takes the form back to the state without a result but keeps the frames. The data is reset before
// the refresh calls because they draw from it: with ResultAvailable false,
// RefreshStatisticsAndProtocol empties the protocol instead of writing one.
void TMultiFrameForm::InvalidateResult()
{
    ResultAvailable = false;
    PairResults.clear();
    CombinedResult = TWavefrontResult();
    Statistics = TMultiFrameStatistics();
    LabelResultSummary->setText("No result yet.");
    SetStatus("No result yet.");
    ResetFrameStatuses(Frames);
    // With UpdatingGrid set, the frame table is being written further up the call chain, and
    // redrawing it is left to that code.
    if (!UpdatingGrid)
        RefreshFrameGrid();
    RefreshPairsGrid();
    RefreshStatisticsAndProtocol();
}

// The label wraps, so a longer text can need a taller bottom panel, and the panel is laid out
// again after a change. Before Initialized is set this is skipped, as FormCreate ends with a full
// layout.
void TMultiFrameForm::SetStatus(const std::string& text)
{
    LabelStatus->setText(Q(text));
    if (Initialized)
        LayoutBottomPanel();
}

// A non-null ScriptLog marks an unattended run. A message box would then wait for an answer that
// nobody gives, so the text becomes a log line instead.
void TMultiFrameForm::ShowErrorOrLog(const std::string& title, const std::string& text)
{
    if (ScriptLog)
        ScriptLog->push_back("ERROR " + title + ": " + text);
    else
        platform::ShowError(this, title, text);
}

// ---- loading ----------------------------------------------------------------------------------

void TMultiFrameForm::btnAddIntraClick()
{
    // One dialog object serves both buttons, so the title is set again before it opens.
    OpenDialogImages.Title = "Add INTRA images";
    if (OpenDialogImages.Execute(this))
        AddFrames(TRoddierFrameKind::rfkIntra, OpenDialogImages.Files);
}

void TMultiFrameForm::btnAddExtraClick()
{
    OpenDialogImages.Title = "Add EXTRA images";
    if (OpenDialogImages.Execute(this))
        AddFrames(TRoddierFrameKind::rfkExtra, OpenDialogImages.Files);
}

// Loads one file as a single brightness plane and calibrates it if the box is ticked. FITS files
// are recognised by name; other pictures go through LoadRasterLuminance or, failing that, QImage.
// Failures are thrown, and the calibration text is left in LastCalibrationText, where the caller
// must pick it up before the next load.
void TMultiFrameForm::LoadFrameImage(const std::string& fileName, TDoubleImage& image, framework::TFitsHeader& header)
{
    // The outputs and LastCalibrationText are emptied first, so a load that throws cannot leave
    // the previous file's text behind.
    header = framework::TFitsHeader();
    LastCalibrationText.clear();
    image = TDoubleImage();
    // Stays 0 for anything but FITS, since the other branch reads no exposure time.
    double exposure = 0;
    if (framework::IsFitsFileName(fileName))
    {
        try
        {
            framework::LoadFitsPlane(fileName, image, header);
        }
        catch (const std::exception&)
        {
            // The original reason is replaced by one short text. The callers put the file name
            // with it when they report it.
            throw platform::Exception("Failed to load FITS file.");
        }
        exposure = header.Exposure;
    }
    else
    {
        std::string info;
        // A false return is not an error yet: the picture is then read through QImage and turned
        // into brightness from 8-bit colour samples.
        if (!LoadRasterLuminance(fileName, image, info))
        {
            QImage picture;
            if (!picture.load(Q(fileName)))
                throw platform::Exception("Cannot load the picture " + platform::ExtractFileName(fileName) + ".");
            // Applies to the QImage route. A picture of 2 x 500 pixels is refused, one of 3 x 3
            // passes.
            if (picture.width() < 3 || picture.height() < 3)
                throw platform::Exception("The image is too small.");
            const TRgbImage rgb = GraphicToRgbImage(picture);
            image.Assign(rgb.Height, rgb.Width, 0.0);
            for (int32_t y = 0; y < rgb.Height; ++y)
            {
                // Three bytes per pixel in the order blue, green, red, so offset 2 gets the red
                // weight. The weights add up to 1: a grey pixel of 100 stays 100, and pure red of
                // 255 gives 0.2126 x 255, about 54.2.
                const uint8_t* line = RgbImageLine(rgb, y);
                for (int32_t x = 0; x < rgb.Width; ++x)
                    image[y][x] = 0.2126 * line[3 * x + 2] + 0.7152 * line[3 * x + 1] + 0.0722 * line[3 * x];
            }
        }
    }
    std::string text;
    // Called whether or not the box is ticked; the state goes in as an argument. The text reaches
    // the member after the call has returned, so an exception here leaves LastCalibrationText
    // empty.
    CalibrateMonoImage(text, image, cbPhotometricCalibration->isChecked(), exposure);
    LastCalibrationText = text;
}

// Loads the files one after another and appends a frame for each that could be read. Load errors
// are shown or logged rather than thrown, so a caller that needs the outcome has to compare the
// number of frames, as ParseFrameList does.
void TMultiFrameForm::AddFrames(TRoddierFrameKind kind, const std::vector<std::string>& files)
{
    if (busy_)
        return;
    const TWaitCursor wait;
    for (const std::string& file : files)
    {
        TRoddierFrame f;
        f.Kind = kind;
        InitRoddierFrame(f);
        f.FileName = file;
        // The stored defocus has no sign, because the side of the focus is carried by Kind: a
        // field that reads as -1.5 is stored as 1.5. Instrument.DefocusMm is passed along as the
        // fallback value.
        f.DefocusMm = std::abs(ParseNumberText(edDefaultDefocus->text().toStdString(), Instrument.DefocusMm));
        f.DiscDiameterPx = DefaultDiscPx;
        f.Use = true;
        // A file that fails is reported and skipped, and the remaining files are still tried. The
        // frame joins Frames after the load, so the list gets no entry without its image.
        try
        {
            LoadFrameImage(file, f.Image, f.FitsHeader);
        }
        catch (const std::exception& e)
        {
            if (ScriptLog)
                ScriptLog->push_back(LoadErrorLine(file, e.what()));
            else
                platform::ShowError(this, "Image loading error", platform::ExtractFileName(file) + ": " + e.what());
            continue;
        }
        // Taken over right after the load, since the next LoadFrameImage call clears the member.
        f.CalibrationText = LastCalibrationText;
        f.Status = TRoddierFrameStatus::rfsLoaded;
        f.StatusText = LastCalibrationText.empty() ? "OK" : "OK, calibrated";
        Frames.push_back(std::move(f));
    }
    // Runs once after the loop and is given the whole list, so frames added earlier are passed in
    // again.
    MeasureFrameDiscs(Frames, Obstruction);
    InvalidateResult();
    RefreshFrameGrid();
}

// ---- the frame table --------------------------------------------------------------------------

void TMultiFrameForm::FillGrid(QTableWidget* grid, const TMultiFrameGrid& rows)
{
    // Without the blocker, the new texts would arrive in StringGridFramesEditingDone as user
    // edits. It also holds back currentCellChanged, which is why methods that shift or replace
    // rows update the preview themselves.
    const QSignalBlocker block(grid);
    grid->setRowCount(int32_t(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c)
        {
            // Texts are replaced in place: the item of a cell being committed must outlive its signal.
            QTableWidgetItem* item = grid->item(int32_t(r), int32_t(c));
            if (item == nullptr)
            {
                item = new QTableWidgetItem;
                grid->setItem(int32_t(r), int32_t(c), item);
            }
            item->setText(Q(rows[r][c]));
            // A cell can be edited when it lies in a frame row and an open column of the frame
            // table. With 2 frames, rows 1 and 2 qualify; row 0, anything below row 2 and the
            // other two tables stay read-only.
            const bool editable =
                grid == StringGridFrames && r > 0 && r <= Frames.size() && IsEditableColumn(int32_t(c));
            // The flag is set or cleared on each fill, because items are reused and a row that
            // held a frame before may not hold one now.
            item->setFlags(editable ? item->flags() | Qt::ItemIsEditable : item->flags() & ~Qt::ItemIsEditable);
        }
}

// UpdatingGrid returns to its former value rather than to false, so a call made inside another
// table update does not lift the outer guard.
void TMultiFrameForm::RefreshFrameGrid()
{
    const bool was = UpdatingGrid;
    UpdatingGrid = true;
    FillGrid(StringGridFrames, FrameGridRows(Frames));
    UpdatingGrid = was;
    GridsResize();
}

// Fits the columns of all three tables, with one named column in each taking the stretch. It runs
// after a fill, when the texts may have changed, and when a table's viewport changes size.
void TMultiFrameForm::GridsResize()
{
    const struct
    {
        QTableWidget* grid;
        int32_t column, minimum;
    } stretch[] = {{StringGridFrames, 6, 130}, {GridPairs, 13, 320}, {GridStatistics, 11, 130}};
    for (const auto& s : stretch)
    {
        AutoSizeGridColumns(s.grid, S(360));
        // The requested width follows the text but is held between the column's minimum and 360.
        // Without scaling, column 6 of the frame table asks for 130 with a text of 50 pixels, 200
        // with one of 200, and 360 with one of 500.
        StretchGridColumn(s.grid, s.column,
                          std::max(S(s.minimum), std::min(S(360), GridColumnTextWidth(s.grid, s.column))));
    }
}

// Turns the current table row into an index into Frames. Row 1 gives 0. Row 0 gives -1, and a
// table without a current cell reports -1, which becomes -2 here; both come back as -1.
int32_t TMultiFrameForm::SelectedFrame() const
{
    const int32_t index = StringGridFrames->currentRow() - 1;
    return index >= 0 && index < int32_t(Frames.size()) ? index : -1;
}

// Takes over a finished cell edit. The text goes into the frame first and the table is then
// refilled from Frames, so the cell ends up showing the stored value rather than the typed
// characters. Edits are ignored while an analysis is running.
void TMultiFrameForm::StringGridFramesEditingDone(int32_t row, int32_t column)
{
    if (UpdatingGrid || busy_)
        return;
    const int32_t index = row - 1;
    if (index < 0 || index >= int32_t(Frames.size()))
        return;
    const QTableWidgetItem* item = StringGridFrames->item(row, column);
    // A cell without an item counts as an empty text.
    ApplyFrameCellEdit(Frames[size_t(index)], column, item ? item->text().toStdString() : std::string());
    InvalidateResult();
    RefreshFrameGrid();
    ShowSelectedImage();
}

// Converts the selected frame's image to a picture on each call; nothing is cached. Without a
// selection an empty picture takes its place, and the width test below clears the preview.
void TMultiFrameForm::ShowSelectedImage()
{
    const int32_t index = SelectedFrame();
    const TRgbImage picture = index >= 0 ? PreviewPicture(Frames[size_t(index)].Image) : TRgbImage();
    if (picture.Width <= 0)
    {
        ImagePreview->Picture().Clear();
        return;
    }
    QImage bitmap;
    RgbImageToBitmap(picture, bitmap);
    ImagePreview->Picture().Assign(bitmap);
}

void TMultiFrameForm::btnRemoveClick()
{
    if (busy_)
        return;
    const int32_t index = SelectedFrame();
    if (index < 0)
        return;
    DeleteRoddierFrame(Frames, index);
    InvalidateResult();
    RefreshFrameGrid();
    // Another frame may have moved into the current row. The table's signals were blocked during
    // the refill, so the preview has to be updated by hand.
    ShowSelectedImage();
}

void TMultiFrameForm::btnClearClick()
{
    if (busy_)
        return;
    Frames.clear();
    InvalidateResult();
    RefreshFrameGrid();
    ImagePreview->Picture().Clear();
}

// ---- calibration ------------------------------------------------------------------------------

void TMultiFrameForm::cbPhotometricCalibrationClick()
{
    if (busy_)
    {
        // The click has already flipped the box, so it is flipped back: the images must not be
        // reloaded under a running analysis. Clicks can arrive in that state because
        // btnAnalyzeClick processes events after raising busy_.
        SetCheckedSilently(cbPhotometricCalibration, !cbPhotometricCalibration->isChecked());
        return;
    }
    // ConfirmCalibrationToggle stands first and therefore runs with an empty list too; the reload
    // is skipped when there are no frames.
    if (ConfirmCalibrationToggle(cbPhotometricCalibration) && !Frames.empty())
        ReloadFramesForCalibration();
}

// Reads all files again with the present state of the calibration box, as all or nothing: if one
// file fails, the images already loaded in this run are discarded and Frames keeps what it had.
void TMultiFrameForm::ReloadFramesForCalibration()
{
    // New data is collected beside the old, so old and new images are in memory together until the
    // exchange below.
    std::vector<TDoubleImage> images;
    std::vector<framework::TFitsHeader> headers;
    std::vector<std::string> texts;
    {
        auto wait = std::make_unique<TWaitCursor>();
        for (const TRoddierFrame& f : Frames)
        {
            TDoubleImage image;
            framework::TFitsHeader header;
            try
            {
                LoadFrameImage(f.FileName, image, header);
            }
            catch (const std::exception& e)
            {
                // Ends the hourglass before a message box can open; returning from the method
                // would be too late.
                wait.reset();
                const std::string name = platform::ExtractFileName(f.FileName);
                if (cbPhotometricCalibration->isChecked())
                {
                    ShowErrorOrLog("Photometric calibration",
                                   name + ": " + e.what() +
                                       "\nThe calibration is switched off and the images are reloaded uncalibrated.");
                    // The box is cleared before the nested call. If that run fails as well, it
                    // takes the other branch and returns, so there is at most one nested run.
                    SetCheckedSilently(cbPhotometricCalibration, false);
                    ReloadFramesForCalibration();
                }
                else
                    ShowErrorOrLog("Reloading images", name + ": " + e.what());
                return;
            }
            images.push_back(std::move(image));
            headers.push_back(header);
            texts.push_back(LastCalibrationText);
        }
        // All loads have succeeded, so entry i of each list belongs to Frames[i]. This loop
        // replaces three fields and leaves the entries made in the table, such as the defocus,
        // alone.
        for (size_t i = 0; i < Frames.size(); ++i)
        {
            Frames[i].Image = std::move(images[i]);
            Frames[i].FitsHeader = headers[i];
            Frames[i].CalibrationText = texts[i];
        }
        MeasureFrameDiscs(Frames, Obstruction);
    }
    InvalidateResult();
    RefreshFrameGrid();
    ShowSelectedImage();
    // Follows InvalidateResult, which writes a status text of its own and would overwrite this
    // one.
    SetStatus(platform::Format(cbPhotometricCalibration->isChecked()
                                   ? "%d images reloaded with the photometric calibration."
                                   : "%d images reloaded uncalibrated.",
                               {int32_t(Frames.size())}));
}

// ---- model, preview, analysis -----------------------------------------------------------------

void TMultiFrameForm::rbModeClick()
{
    if (!Initialized || modeGuard_ || busy_)
        return;
    int32_t index = ModeIndex();
    // The button is already checked when this runs, so lastMode_ still holds the model from before
    // the click. Clicking the active button again stops here and keeps the result.
    if (index == lastMode_)
        return;
    // The question concerns the step to DM; a change back to SOR goes straight on.
    if (index == 1)
    {
        const std::string text = " Warning!\nThe calculation may take a very long time if there are a large number of "
                                 "images.\nDo you want to keep DM mode?";
        // Unattended: nobody is there to answer; the run asked for DM, so it stays (the test
        // result holds only the lines of the run).
        const platform::TDialogAnswer answer =
            ScriptLog ? platform::TDialogAnswer::daYes : platform::AskQuestion(this, "Warning", text, true);
        if (answer != platform::TDialogAnswer::daYes)
        {
            modeGuard_ = true;
            // A refusal checks the SOR button again and continues with index 0, so that lastMode_
            // and the status line below agree with the button.
            SetModeIndex(0);
            modeGuard_ = false;
            index = 0;
        }
    }
    lastMode_ = index;
    if (!UpdatingGrid)
    {
        // InvalidateResult sets its own status, so the name of the model has to be written after
        // it.
        InvalidateResult();
        SetStatus("Selected model: " +
                  MultiFrameModelName(index == 1 ? TMultiFrameModel::mfmDiffraction : TMultiFrameModel::mfmSOR) + ".");
    }
}

void TMultiFrameForm::btnPreviewPairsClick()
{
    if (Frames.empty() || busy_)
        return;
    // The preview works from Options, so the controls are copied over first. Its text replaces the
    // contents of the protocol page, while PairResults, Statistics and ResultAvailable stay as
    // they are.
    ControlsToOptions();
    try
    {
        MemoProtocol->setPlainText(Q(PairingPreviewText(Frames, Instrument, Options, Obstruction)));
    }
    catch (const std::exception& e)
    {
        // The reason goes where the preview would have appeared, so the switch to the Protocol tab
        // below suits both outcomes and no message box is needed.
        MemoProtocol->setPlainText(Q(std::string("Pairing preview failed: ") + e.what()));
    }
    PageControlMain->setCurrentWidget(TabProtocol);
    SetStatus("Pairing preview shown in the Protocol tab (nothing was calculated).");
}

void TMultiFrameForm::btnAnalyzeClick()
{
    if (busy_)
        return;
    // Tested before busy_ is raised, because the object that lowers it again does not exist yet.
    if (Frames.empty())
    {
        if (ScriptLog)
            ScriptLog->push_back(std::string(kAnalysisTitle) + ": Add at least one INTRA and one EXTRA image first.");
        else
            platform::ShowMessageBox(platform::TMessageKind::mtInformation, kAnalysisTitle,
                                     "Add at least one INTRA and one EXTRA image first.", this);
        return;
    }
    // Must be raised before processEvents below. A waiting second click on the button, or one on
    // Remove row, would otherwise run in the middle of this method and change the frames.
    busy_ = true;
    // Ends the busy state on every way out, including an exception from ControlsToOptions, which
    // stands outside the try block. It keeps a pointer to the form; closeEvent and reject refuse
    // to close the form until it has run.
    struct TRestore
    {
        TMultiFrameForm* F;
        ~TRestore()
        {
            F->btnAnalyze->setEnabled(true);
            F->busy_ = false;
        }
    } restore{this};
    // Comes before the status line, which names the model from Options.
    ControlsToOptions();
    ResetFrameStatuses(Frames);
    SetStatus("Calculating with " + MultiFrameModelName(Options.Model) + "...");
    // The analysis is called directly and holds up the event loop, so the status text gets its
    // chance to be painted now.
    QCoreApplication::processEvents();
    if (OnBeforeAnalysis)
        OnBeforeAnalysis();
    const TWaitCursor wait;
    btnAnalyze->setEnabled(false);
    PairResults.clear();
    CombinedResult = TWavefrontResult();
    Statistics = TMultiFrameStatistics();
    try
    {
        // Counts started runs, so one that ends in an exception is included.
        ++AnalysisRuns;
        AnalyzeMultiFrame(Frames, Instrument, DefocusSign, Options, DefaultDiscPx, Obstruction, PairResults,
                          CombinedResult, Statistics);
        // Set after the analysis has returned and before the refresh calls, because
        // RefreshStatisticsAndProtocol chooses its content by this flag. The pair results are then
        // written into the frames before the frame table is filled from them.
        ResultAvailable = true;
        ApplyPairResultsToFrames(Frames, PairResults, Statistics);
        RefreshFrameGrid();
        RefreshPairsGrid();
        RefreshStatisticsAndProtocol();
        SetStatus(AnalysisFinishedStatus(Statistics));
        PageControlMain->setCurrentWidget(TabResults);
    }
    catch (const std::exception& e)
    {
        // Needed even though the flag is set late: an exception from one of the refresh calls also
        // lands here, with the flag already true.
        ResultAvailable = false;
        MarkUsedFramesFailed(Frames, std::string("analysis failed: ") + e.what());
        RefreshFrameGrid();
        if (ScriptLog)
            for (const std::string& line : ExceptionLogLines("EXCEPTION ", std::current_exception()))
                ScriptLog->push_back(line);
        else
            platform::ShowError(this, "Multi-image analysis error", e.what());
        SetStatus(std::string("Analysis failed: ") + e.what());
    }
}

// ---- results ----------------------------------------------------------------------------------

void TMultiFrameForm::RefreshPairsGrid()
{
    FillGrid(GridPairs, PairGridRows(PairResults, Frames));
    GridsResize();
}

// Shows either the results or the empty state, as ResultAvailable says. This also replaces a
// pairing preview that was left on the protocol page.
void TMultiFrameForm::RefreshStatisticsAndProtocol()
{
    FillGrid(GridStatistics, StatisticsGridRows(Statistics, ResultAvailable));
    if (ResultAvailable)
    {
        LabelResultSummary->setText(Q(MultiFrameSummary(Statistics)));
        MemoProtocol->setPlainText(Q(WriteMultiFrameProtocol(Statistics)));
    }
    else
    {
        LabelResultSummary->setText("No result yet.");
        MemoProtocol->clear();
    }
    GridsResize();
    // The summary label wraps and may have changed its height, so the two tables below it are
    // placed again.
    LayoutResultsTab();
}

// ---- frame and option lines, unattended runs ---------------------------------------------------

void TMultiFrameForm::ParseFrameList(const std::vector<std::string>& lines)
{
    RunFrameLines(lines, Frames,
                  [this](TRoddierFrameKind kind, const std::string& path)
                  {
                      // AddFrames returns nothing and does not pass load errors on. A list that
                      // has grown, for example from 2 to 3 frames, is the sign that the file was
                      // loaded.
                      const size_t before = Frames.size();
                      AddFrames(kind, {path});
                      return Frames.size() > before;
                  });
    RefreshFrameGrid();
}

// Reads option lines over the present Options; a null or empty list changes nothing. The controls
// must be updated as well, because the next analysis copies them back into Options and would undo
// values that had not reached them.
void TMultiFrameForm::ReadOptions(const std::vector<std::string>* lines)
{
    if (lines == nullptr || lines->empty())
        return;
    ReadMultiFrameOptionLines(*lines, Options);
    // Keeps the signals of the changing controls from reaching InvalidateResult, so a result
    // already shown is not dropped.
    Initialized = false;
    OptionsToControls();
    Initialized = true;
}

// Takes the controls into Options first, so fields edited since the last analysis are included.
// The previous contents of lines are replaced, not extended.
void TMultiFrameForm::WriteOptions(std::vector<std::string>& lines)
{
    ControlsToOptions();
    lines = WriteMultiFrameOptionLines(Options);
}

// Prepares an unattended analysis of a list of frame lines. Nothing is loaded here: the work
// starts from the timer, once an event loop is running. The lines are copied, so the caller's list
// may go away before that, and creating ScriptLog turns message boxes into log lines.
void TMultiFrameForm::StartWithList(const std::vector<std::string>& lines)
{
    JobFrameList = std::make_unique<std::vector<std::string>>(lines);
    JobError.clear();
    ScriptLog = std::make_unique<std::vector<std::string>>();
    // Deleting a null pointer does nothing. Removing an earlier timer keeps two runs from being
    // scheduled side by side.
    delete ScriptTimer;
    ScriptTimer = new QTimer(this);
    // A ScriptIntervalMs of 0 or less selects 300 ms; a value of 50 is used as it is.
    ScriptTimer->setInterval(ScriptIntervalMs > 0 ? ScriptIntervalMs : 300);
    connect(ScriptTimer, &QTimer::timeout, this, [this] { ScriptTimerTick(); });
    ScriptTimer->start();
}

// Schedules a run that takes its commands from the file at testPath, which is opened when the
// timer fires. ScriptTimerTick goes to RunSelfTest when JobFrameList is null, and this method
// leaves that pointer alone.
void TMultiFrameForm::StartScripted(const std::string& testPath)
{
    TestSetPath = testPath;
    ScriptLog = std::make_unique<std::vector<std::string>>();
    delete ScriptTimer;
    ScriptTimer = new QTimer(this);
    ScriptTimer->setInterval(ScriptIntervalMs > 0 ? ScriptIntervalMs : 500);
    connect(ScriptTimer, &QTimer::timeout, this, [this] { ScriptTimerTick(); });
    ScriptTimer->start();
}

// Does the scripted work and closes the dialog, with the return code telling whether there is a
// result. A QTimer repeats by default and the analysis processes events, so the timer is stopped
// first; a further tick could otherwise start a second run inside this one.
void TMultiFrameForm::ScriptTimerTick()
{
    if (ScriptTimer)
        ScriptTimer->stop();
    if (JobFrameList)
        RunJob();
    else
        RunSelfTest();
    done(ResultAvailable ? QDialog::Accepted : QDialog::Rejected);
}

// Loads the listed frames and analyzes them through the same handler as the button. Many failures
// arrive as log lines rather than exceptions, so the notes are taken from the log whatever the
// outcome, and JobError is filled from it when no result came about.
void TMultiFrameForm::RunJob()
{
    try
    {
        ParseFrameList(*JobFrameList);
        if (!Frames.empty())
            btnAnalyzeClick();
    }
    catch (const std::exception& e)
    {
        ScriptLog->push_back(std::string("ERROR ") + e.what());
    }
    ResultNotes = ResultNotesOfLog(*ScriptLog);
    if (!ResultAvailable)
        JobError = JobErrorOfLog(*ScriptLog);
}

// Carries out a command file in the order of its lines, then analyzes the remaining frames and
// writes the log to a file named after the script. INTRA, EXTRA, MODEL and REMOVE act at once,
// whereas SNAPSHOT is remembered until the analysis is over. A line with another keyword is passed
// over.
void TMultiFrameForm::RunSelfTest()
{
    try
    {
        const std::vector<std::string> lines = ReadLines(TestSetPath);
        std::string snapshotDir;
        for (const std::string& text : lines)
        {
            const TScriptLine line = SplitScriptLine(text);
            if (line.Keyword == "INTRA" || line.Keyword == "EXTRA")
                AddFrames(line.Keyword == "INTRA" ? TRoddierFrameKind::rfkIntra : TRoddierFrameKind::rfkExtra,
                          {line.Value});
            else if (line.Keyword == "MODEL")
            {
                // DM in upper or lower case selects that model; another value leaves the selection
                // as it is.
                if (platform::SameText(line.Value, "DM"))
                {
                    // SetModeIndex records 1 in lastMode_, so it is put back to 0. rbModeClick
                    // would otherwise see no change and return; this way it goes through the same
                    // steps as after a click.
                    SetModeIndex(1);
                    lastMode_ = 0;
                    rbModeClick();
                }
            }
            else if (line.Keyword == "SNAPSHOT")
                snapshotDir = line.Value;
            else if (line.Keyword == "REMOVE")
            {
                // Frames count from 1 here, like the table rows. With 3 frames, REMOVE 2 selects
                // row 2, SelectedFrame gives index 1, and 2 frames remain. A value that is not a
                // number becomes 0 and removes nothing, but the log line below is still written.
                int32_t n = 0;
                if (!platform::TryStrToInt(line.Value, n))
                    n = 0;
                if (n >= 1 && n <= int32_t(Frames.size()))
                {
                    StringGridFrames->setCurrentCell(n, 0);
                    btnRemoveClick();
                }
                // Row 1 is the first frame. The item can be null, for example when that row no
                // longer exists, and an empty text is logged then.
                const QTableWidgetItem* cell = StringGridFrames->item(1, 2);
                ScriptLog->push_back(AfterRemoveLine(n, int32_t(Frames.size()), StringGridFrames->rowCount(),
                                                     cell ? cell->text().toStdString() : std::string()));
            }
        }
        ScriptLog->push_back(platform::Format("%d frames", {int32_t(Frames.size())}));
        if (!Frames.empty())
        {
            btnAnalyzeClick();
            if (ResultAvailable)
                ScriptLog->push_back("RESULT " + MultiFrameSummary(Statistics));
        }
        if (!snapshotDir.empty())
        {
            // Taken after the analysis so that the form shows its outcome. With several SNAPSHOT
            // lines, the last folder is used.
            TGuiSnapshotDriver driver(snapshotDir);
            driver.SnapshotForm(this, "MultiFrameResult");
            driver.WriteFiles();
        }
    }
    catch (...)
    {
        // The catch-all also takes exceptions that do not derive from std::exception, so the
        // result file below is still written with what was logged so far. current_exception refers
        // to the caught one while this handler runs.
        for (const std::string& line : ExceptionLogLines("TEST ERROR ", std::current_exception(), 1))
            ScriptLog->push_back(line);
    }
    std::string text;
    for (const std::string& line : *ScriptLog)
        text += line + "\n";
    std::string error;
    TestResultError.clear();
    if (!platform::ReplaceFileContents(TestSetPath + ".result.txt", text, &error))
    {
        // The log cannot carry its own failure: the run's caller and the standard error get it.
        TestResultError = error.empty() ? "cannot write " + TestSetPath + ".result.txt" : error;
        std::fprintf(stderr, "MultiFrame self test: %s\n", TestResultError.c_str());
    }
}

// ---- closing and layout -----------------------------------------------------------------------

void TMultiFrameForm::closeEvent(QCloseEvent* event)
{
    // Closing during an analysis would end the dialog while btnAnalyzeClick is still working with
    // its members. The Close button calls close() and so passes through here too.
    if (busy_)
    {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape in a QDialog calls reject() without a close event, so the busy test is needed here as
// well.
void TMultiFrameForm::reject()
{
    if (!busy_)
        QDialog::reject();
}

void TMultiFrameForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    LayoutForm();
}

// Lays out the contents of a panel, page or table when that widget changes size. Resizes before
// the end of FormCreate are left out, since the full layout follows there. The event is passed on
// to the base class, so the watched widget still handles it itself.
bool TMultiFrameForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && Initialized)
    {
        if (watched == PanelTop)
            LayoutTopPanel();
        else if (watched == PanelBottom)
            LayoutBottomPanel();
        else if (watched == PanelImagesRight)
            LayoutImagesRightPanel();
        else if (watched == TabResults)
            LayoutResultsTab();
        else if (watched == TabImages)
        {
            // The right panel keeps its width and the frame table takes the rest: on a page 1100
            // wide with a panel of 380, the table gets 720. The width of at least 1 covers a page
            // narrower than the panel.
            const QSize page = TabImages->size();
            PanelImagesRight->setGeometry(page.width() - PanelImagesRight->width(), 0, PanelImagesRight->width(),
                                          page.height());
            StringGridFrames->setGeometry(0, 0, std::max(1, PanelImagesRight->x()), page.height());
        }
        else if (watched == TabProtocol)
            MemoProtocol->setGeometry(0, 0, TabProtocol->width(), TabProtocol->height());
        else if (watched == StringGridFrames->viewport() || watched == GridPairs->viewport() ||
                 watched == GridStatistics->viewport())
            GridsResize();
    }
    return QDialog::eventFilter(watched, event);
}

// Stacks the top panel, the pages and the bottom panel. The two panels find their own heights from
// the width, and each calls this method again if its height has changed, so the pages are placed
// last, with the heights then in force. With a form 700 high and panels of 200 and 120, the pages
// get 380.
void TMultiFrameForm::LayoutForm()
{
    const int32_t w = width(), h = height();
    PanelTop->setGeometry(0, 0, w, PanelTop->height());
    LayoutTopPanel();
    PanelBottom->setGeometry(0, h - PanelBottom->height(), w, PanelBottom->height());
    LayoutBottomPanel();
    PageControlMain->setGeometry(0, PanelTop->height(), w, std::max(1, h - PanelTop->height() - PanelBottom->height()));
}

// Places the texts and controls of the top panel and sets its height to what the wrapped rows
// need. layingTop_ stops the resize event caused by that new height from starting the same work
// again.
void TMultiFrameForm::LayoutTopPanel()
{
    if (layingTop_)
        return;
    layingTop_ = true;
    const int32_t cw = PanelTop->width();
    LabelTitle->move(S(16), S(12));
    // QRect::bottom() is the last row inside the rectangle, so 1 is added to reach the first free
    // row below the title.
    const int32_t infoBottom =
        PlaceWrappedLabel(LabelInfo, S(16), LabelTitle->geometry().bottom() + 1 + S(4), cw - S(32), 0, 0);
    const int32_t bottom = FlowLayoutControls({btnAddIntra,
                                               nullptr,
                                               btnAddExtra,
                                               nullptr,
                                               btnRemove,
                                               nullptr,
                                               btnClear,
                                               nullptr,
                                               cbPhotometricCalibration,
                                               FlowBreakMarker(),
                                               LabelDefaultDefocus,
                                               edDefaultDefocus,
                                               nullptr,
                                               LabelPairingMode,
                                               ComboPairing,
                                               nullptr,
                                               LabelPairTol,
                                               EditPairTol,
                                               nullptr,
                                               LabelRegMethod,
                                               ComboRegMethod,
                                               nullptr,
                                               LabelRobustSigma,
                                               edRobustSigma,
                                               nullptr,
                                               LabelMinCorrelation,
                                               edMinCorrelation,
                                               nullptr,
                                               CheckRejectInconsistent,
                                               nullptr,
                                               CheckAutoModel,
                                               EditAsymThreshold,
                                               LabelAsymPercent,
                                               nullptr},
                                              S(16), infoBottom + S(8), cw - S(16), S(18), S(8), S(6));
    const int32_t height = bottom + S(8);
    if (PanelTop->height() != height)
    {
        PanelTop->resize(cw, height);
        // Released before LayoutForm, which calls this method again and would otherwise be turned
        // away. At the same width, that second pass should find the height already right and end
        // without another round.
        layingTop_ = false;
        LayoutForm();
        return;
    }
    layingTop_ = false;
}

// Works like LayoutTopPanel, with its own guard, but the Close button is fixed at the right edge
// first because the other controls have to stop short of it. Without scaling, a panel 1128 wide
// puts Close at 1128 - 8 - 120 = 1000 and ends the flow at 984.
void TMultiFrameForm::LayoutBottomPanel()
{
    if (layingBottom_)
        return;
    layingBottom_ = true;
    const int32_t cw = PanelBottom->width(), m = S(8);
    btnAnalyze->resize(S(150), btnAnalyze->height());
    btnPreviewPairs->resize(S(130), btnPreviewPairs->height());
    btnClose->resize(S(120), btnClose->height());
    btnClose->move(cw - m - btnClose->width(), m);
    const int32_t flowBottom = FlowLayoutControls({btnAnalyze, nullptr, btnPreviewPairs, nullptr, rbMode, nullptr}, m,
                                                  m, btnClose->x() - S(16), S(16), S(8), 0);
    // Height of three text lines plus 2 pixels, handed to PlaceWrappedLabel as the limit for the
    // status text, so that a long error message does not take over the form.
    const int32_t lines = 3 * LabelStatus->fontMetrics().height() + 2;
    const int32_t statusBottom = PlaceWrappedLabel(
        LabelStatus, m, std::max(flowBottom, btnClose->geometry().bottom() + 1) + S(4), cw - 2 * m, 0, lines);
    const int32_t height = statusBottom + S(4);
    if (PanelBottom->height() != height)
    {
        PanelBottom->resize(cw, height);
        layingBottom_ = false;
        LayoutForm();
        return;
    }
    layingBottom_ = false;
}

// Builds the right panel from the bottom up: the note and the three rows of check boxes get their
// full height, and the preview takes what is left above them.
void TMultiFrameForm::LayoutImagesRightPanel()
{
    const int32_t m = S(12), g = S(4);
    const int32_t x2 = m + std::max(CheckBoxUseRegistration->width(), CheckResidualWeights->width()) + S(24);
    const int32_t needed = x2 + std::max(CheckBoxRotateExtra->width(), CheckAllGroups->width()) + m;
    if (PanelImagesRight->width() < needed)
    {
        // Widening re-enters through the resize event; the tab places the panel again.
        PanelImagesRight->resize(needed, PanelImagesRight->height());
        QResizeEvent tab(TabImages->size(), TabImages->size());
        eventFilter(TabImages, &tab);
        return;
    }
    const int32_t w = PanelImagesRight->width(), ch = PanelImagesRight->height();
    LabelPreview->move(m, m);
    const int32_t previewTop = LabelPreview->geometry().bottom() + 1 + S(8);
    // The height of the note depends on the panel's width through wrapping, so it is measured
    // after the panel is known to be wide enough.
    const int32_t noteHeight = WrappedCaptionHeight(LabelPairing, LabelPairing->text().toStdString(), w - 2 * m) + 2;
    const int32_t block = CheckBoxUseRegistration->height() + CheckResidualWeights->height() +
                          CheckBoxRobustMedian->height() + 3 * g + noteHeight;
    // The controls sit at the bottom but do not rise above the preview's top edge. With a height
    // of 400, a margin of 12, a block of 160 and the preview starting at 40, y is 228 and the
    // preview is 178 high. At a height of 200, y stays at 40 and the preview shrinks to 1.
    const int32_t y = std::max(previewTop, ch - m - block);
    const int32_t previewHeight = std::max(1, y - 10 - previewTop);
    ImagePreview->setGeometry(m, previewTop, w - 2 * m, previewHeight);
    // A strip under 30 pixels high is hidden instead of showing a sliver of the image.
    ImagePreview->setVisible(previewHeight >= 30);
    CheckBoxUseRegistration->move(m, y);
    CheckBoxRotateExtra->move(x2, y);
    const int32_t y2 = y + CheckBoxUseRegistration->height() + g;
    CheckResidualWeights->move(m, y2);
    CheckAllGroups->move(x2, y2);
    const int32_t y3 = y2 + CheckResidualWeights->height() + g;
    CheckBoxRobustMedian->move(m, y3);
    LabelPairing->setGeometry(m, y3 + CheckBoxRobustMedian->height() + g, w - 2 * m, noteHeight);
}

// Gives the summary label its wrapped height and shares the remainder between the two tables. Half
// the page height is passed along with the label as its limit.
void TMultiFrameForm::LayoutResultsTab()
{
    const int32_t cw = TabResults->width(), ch = TabResults->height();
    const int32_t labelBottom = PlaceWrappedLabel(LabelResultSummary, S(12), S(8), cw - S(24), 0, ch / 2);
    PanelResultsTop->setGeometry(0, 0, cw, labelBottom + S(8));
    const int32_t rest = std::max(0, ch - PanelResultsTop->height());
    // The pair table gets half of the rest but at least 60 pixels, and the statistics take what
    // remains. A rest of 452 gives 226 and 226, 100 gives 60 and 40, and with 40 the statistics
    // table is held at a height of 1 rather than a negative one.
    const int32_t pairsHeight = std::max(60, rest / 2);
    GridPairs->setGeometry(0, PanelResultsTop->height(), cw, pairsHeight);
    GridStatistics->setGeometry(0, PanelResultsTop->height() + pairsHeight, cw, std::max(1, rest - pairsHeight));
}

} // namespace roddier
