/*
 * Runs the field-star dialog: a pair of full-frame images is loaded, stars are detected and
 * matched, some are selected, and the selected ones are solved and shown as tables, a map, an MTF
 * plot and a detail panel. The star list is the state that all views share: each step changes it
 * first, then refills the grids and redraws the pictures from it. Detection needs both images and
 * analysis needs at least one selected star; a later change of the selection makes the results
 * invalid. Long steps pump the event loop between their phases, so a busy flag keeps them from
 * being started twice and the window from closing under them. A scripted run goes through the same
 * load, detect and analyze steps from a timer, collects the first error instead of showing message
 * boxes, and ends the dialog with a result code.
 */
#include "roddier/field/ui/FullFrameFormUnit.h"

#include "framework/image/FitsSimple.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/FormParts.h"
#include "platform/gui/Graphics.h"
#include "platform/os/Files.h"
#include "roddier/field/SupersampledViews.h"
#include "roddier/field/ui/SupersampledViewRender.h"
#include "roddier/shared/FrameCalibration.h"
#include "roddier/shared/RasterLuminanceLoad.h"
#include "roddier/views/FrameCalibrationFormUnit.h"
#include "roddier/views/GuiLayout.h"
#include "roddier/views/InterferogramView.h"
#include "roddier/views/ResultsUnit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace roddier
{

namespace
{

// clSelected also draws the cross on the field map, and clCandidate also fills the dots of the
// solved stars there.
constexpr platform::TColor clSelected = 0x00FF00, clCandidate = 0x0000FF, clNumber = 0x00FFFF;

int32_t Nearest(double v)
{
    return int32_t(platform::Round(v));
}

std::string FileNameOnly(const std::string& path)
{
    return platform::ExtractFileName(path);
}

QImage ToBitmap(const TRgbImage& img)
{
    QImage bitmap;
    RgbImageToBitmap(img, bitmap);
    return bitmap;
}

QLineEdit* Edit(QWidget* parent, const char* name, const char* text, int32_t width)
{
    auto* e = new QLineEdit(QString::fromUtf8(text), parent);
    e->setObjectName(name);
    e->resize(ScaleDesignPx(width), ScaleDesignPx(23));
    return e;
}

QLabel* Label(QWidget* parent, const char* name, const char* text)
{
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setObjectName(name);
    l->adjustSize();
    return l;
}

QPushButton* Button(QWidget* parent, const char* name, const char* text, int32_t width)
{
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(name);
    b->resize(ScaleDesignPx(width), ScaleDesignPx(27));
    return b;
}

platform::TImage* Image(QWidget* parent, const char* name)
{
    auto* i = new platform::TImage(parent, name);
    i->setObjectName(name);
    return i;
}

// Row 0 of a grid holds the column captions as ordinary cells, which is why both Qt headers are
// hidden and the row handlers subtract 1 to reach a star. The custom context menu policy turns a
// right click into the signal that saves the table.
QTableWidget* Grid(QWidget* parent, const char* name, int32_t columns)
{
    auto* g = new QTableWidget(2, columns, parent);
    g->setObjectName(name);
    g->horizontalHeader()->hide();
    g->verticalHeader()->hide();
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setContextMenuPolicy(Qt::CustomContextMenu);
    return g;
}

} // namespace

// Builds the controls, then the picture menu, then the connections, and last brings the empty
// window into a consistent state. The order matters: LayoutControls and the refresh calls at the
// end use the controls without checking that they exist.
TFullFrameForm::TFullFrameForm(QWidget* owner, const TRoddierInstrument& instrument, int32_t defocusSign,
                               const TMultiFrameOptions& settings, double obstruction)
    : QDialog(owner), instrument_(instrument), defocusSign_(defocusSign), settings_(settings), obstruction_(obstruction)
{
    setObjectName("FullFrameForm");
    setWindowTitle("FullFrame - field star analysis");
    setMinimumSize(ScaleDesignPx(1200), ScaleDesignPx(745));
    // The dialog is still hidden here, so Qt holds back the resize event until it is shown. By
    // then the controls that resizeEvent lays out exist.
    resize(minimumSize());
    // The clock is a replaceable member. The default is a steady clock, so the durations in the
    // status line do not jump when the system time is changed; only differences of its values mean
    // anything.
    TickCount = []
    {
        return int64_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    };

    btnClear = Button(this, "btnClear", "CLEAR IMG ...", 100);
    SetControlHint(btnClear, "Clear the images, stars and results and prepare a new analysis.");
    cbPhotometricCalibration = new QCheckBox(this);
    cbPhotometricCalibration->setObjectName("cbPhotometricCalibration");
    InitCalibrationCheckBox(cbPhotometricCalibration);
    cbPhotometricCalibration->adjustSize();
    btnLoadIntra = Button(this, "btnLoadIntra", "Load INTRA...", 100);
    btnLoadExtra = Button(this, "btnLoadExtra", "Load EXTRA...", 100);
    btnDetect = Button(this, "btnDetect", "Detect and match", 120);
    btnAnalyze = Button(this, "btnAnalyze", "Analyze selected", 120);
    rbModel = new QGroupBox("Model", this);
    rbModel->setObjectName("rbModel");
    // Both radio buttons have the group box as their parent, which makes them exclude each other
    // without a button group.
    rbModelSOR = new QRadioButton("SOR", rbModel);
    rbModelDM = new QRadioButton("DM", rbModel);
    rbModel->resize(ScaleDesignPx(130), ScaleDesignPx(44));
    rbModelSOR->setGeometry(ScaleDesignPx(8), ScaleDesignPx(18), ScaleDesignPx(55), ScaleDesignPx(20));
    rbModelDM->setGeometry(ScaleDesignPx(68), ScaleDesignPx(18), ScaleDesignPx(55), ScaleDesignPx(20));
    (settings_.Model == TMultiFrameModel::mfmDiffraction ? rbModelDM : rbModelSOR)->setChecked(true);
    SetControlHint(rbModel, "Reconstruction model of each star pair: SOR (fast) or DM (diffraction model, slower).");
    lblPreselectDirection = Label(this, "lblPreselectDirection", "Preselect direction:");
    cbPreselectDirection = new QComboBox(this);
    cbPreselectDirection->setObjectName("cbPreselectDirection");
    for (int32_t d = 0; d < 4; ++d)
        cbPreselectDirection->addItem(QString::fromStdString(PreselectDirectionName(d)));
    cbPreselectDirection->setCurrentIndex(0);
    cbPreselectDirection->resize(ScaleDesignPx(120), ScaleDesignPx(23));
    SetControlHint(cbPreselectDirection,
                   "Line across the field along which the stars are preselected (horizontal, vertical or diagonal). "
                   "Changing it replaces the current star selection.");
    LabelInfo = Label(this, "LabelInfo", "Number of stars: ");
    edMaxStars = Edit(this, "edMaxStars", "10", 50);
    SetControlHint(edMaxStars, "Number of field stars selected automatically for the analysis along the preselection "
                               "direction (stars can be added or removed by hand in the table or in the image).");
    LabelInfo1 = Label(this, "LabelInfo1", "Threshold sigma:  ");
    edThreshold = Edit(this, "edThreshold", "5.0", 50);
    SetControlHint(edThreshold,
                   "Detection threshold of the defocused star discs: background + this number of noise sigmas (at "
                   "least 2; default 5). A lower value finds fainter stars, but also noise.");
    LabelInfo3 = Label(this, "LabelInfo3", "Match tol. px:");
    edMatchTolerance = Edit(this, "edMatchTolerance", "35", 50);
    SetControlHint(edMatchTolerance, "Largest distance [px] between a star in the INTRA image and its partner in the "
                                     "EXTRA image after the common shift is removed (default 35).");
    LabelInfo2 = Label(this, "LabelInfo2", "Min star separation:");
    edSeparation = Edit(this, "edSeparation", "1.35", 50);
    SetControlHint(edSeparation, "Stars closer than this factor x (sum of both disc radii) are rejected as "
                                 "overlapping (at least 1; default 1.35).");
    ImageMap = Image(this, "ImageMap");
    SetControlHint(ImageMap, "Map of the detected stars. Right click to save the image.");

    pgResults = new QTabWidget(this);
    pgResults->setObjectName("pgResults");
    tsSelection = new QWidget;
    tsFieldResults = new QWidget;
    tsStarResults = new QWidget;
    pgResults->addTab(tsSelection, "Selection");
    pgResults->addTab(tsFieldResults, "Field results");
    pgResults->addTab(tsStarResults, "Stars results");
    ImageField = Image(tsSelection, "ImageField");
    SetControlHint(ImageField, "Right click: switch between INTRA and EXTRA.\nShift + right click: save the image.");
    StarGrid = Grid(tsSelection, "StarGrid", 12);
    SetControlHint(StarGrid, "Enter or double click: select / deselect the star for the analysis");
    ImageProfile = Image(tsFieldResults, "ImageProfile");
    ResultsGrid = Grid(tsFieldResults, "ResultsGrid", 12);
    SetControlHint(ResultsGrid, "Right click to save table as CSV");
    // The star table and the details share the tab through a splitter the user can move.
    SplitterStars = new QSplitter(Qt::Horizontal, tsStarResults);
    SplitterStars->setObjectName("SplitterStars");
    // Neither side can be dragged down to nothing, so the star table and the details both stay
    // reachable.
    SplitterStars->setChildrenCollapsible(false);
    StarResultsGrid = Grid(SplitterStars, "StarResultsGrid", 10);
    SetControlHint(StarResultsGrid, "Right click to save table as CSV");
    pnStarDetails = new QWidget(SplitterStars);
    pnStarDetails->setObjectName("pnStarDetails");
    LabelStarTitle = Label(pnStarDetails, "LabelStarTitle", "Selected field star: none");
    LabelStarRMS = Label(pnStarDetails, "LabelStarRMS", "RMS of displayed modes:");
    LabelStarPV = Label(pnStarDetails, "LabelStarPV", "PV of displayed modes:");
    LabelStarStrehl = Label(pnStarDetails, "LabelStarStrehl", "Strehl ratio (SR):");
    LabelStarField = Label(pnStarDetails, "LabelStarField", "Field position:");
    LabelStarMTF = Label(pnStarDetails, "LabelStarMTF", "MTF:");
    LabelStarWavefront = Label(pnStarDetails, "LabelStarWavefront", "Wavefront");
    ImageStarWavefront = Image(pnStarDetails, "ImageStarWavefront");
    LabelStarInterferogram = Label(pnStarDetails, "LabelStarInterferogram", "Interferogram");
    ImageStarInterferogram = Image(pnStarDetails, "ImageStarInterferogram");
    LabelStatus = Label(this, "LabelStatus", "Status");
    btnClose = Button(this, "btnClose", "Close", 90);

    const framework::TPictureMenu pictureMenu = framework::MakePictureMenu(this);
    pmImage = pictureMenu.Popup;
    PictureDialog.Title = "Save picture";
    PictureDialog.Filter = "PNG (*.png)|*.png|BMP (*.bmp)|*.bmp|JPEG (*.jpg)|*.jpg";
    ZoomSet.BindButtons(pmImage, pictureMenu.Fit, pictureMenu.SaveView, pictureMenu.SaveFull, &PictureDialog);
    // ImageField is not in this list, because its own mouse handler uses the right button to
    // switch between INTRA and EXTRA.
    for (platform::TImage* image : {ImageMap, ImageProfile, ImageStarWavefront, ImageStarInterferogram})
        ZoomSet.AddImage(image, true, 8);
    ZoomSet.NamePrefix = "fullframe";
    ZoomSet.OnNamePrefix = [] { return std::string("fullframe"); };
    ZoomSet.OnStatus = [this](const std::string& text) { SetStatus(text); };

    connect(btnClear, &QPushButton::clicked, this, [this] { btnClearClick(); });
    connect(btnLoadIntra, &QPushButton::clicked, this, [this] { btnLoadIntraClick(); });
    connect(btnLoadExtra, &QPushButton::clicked, this, [this] { btnLoadExtraClick(); });
    connect(btnDetect, &QPushButton::clicked, this, [this] { btnDetectClick(); });
    connect(btnAnalyze, &QPushButton::clicked, this, [this] { btnAnalyzeClick(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { close(); });
    // This signal also fires when the program sets the index, so ReadOptions raises loading_
    // around its own change.
    connect(cbPreselectDirection, &QComboBox::currentIndexChanged, this, [this] { cbPreselectDirectionChange(); });
    // Unlike a toggled signal, clicked comes from the user alone, so setting the box from code
    // does not start a reload.
    connect(cbPhotometricCalibration, &QCheckBox::clicked, this, [this] { cbPhotometricCalibrationClick(); });
    // Star i sits in grid row i + 1. A double click on the caption row gives -1, which
    // ToggleStarSelection ignores.
    connect(StarGrid, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { ToggleStarSelection(row - 1); });
    // A row selected by the mouse or by the keyboard shows its star.
    const auto resultsSelect = [this](int row, int)
    {
        if (row < 1)
            return;
        // The field table lists solved stars only, so its row number is not the star number. The
        // first column holds that number, counted from 1: if stars 1 and 4 are solved, row 2 reads
        // "4" and index 3 is shown. The blank row of an empty table parses as 0 and is skipped.
        const QTableWidgetItem* item = ResultsGrid->item(row, 0);
        const int32_t n = item ? ParseIntOr(item->text().toStdString(), 0) : 0;
        if (n >= 1 && n <= int32_t(stars_.size()))
            ShowStarDetails(n - 1);
    };
    const auto starResultsSelect = [this](int row, int)
    {
        // Row r of this table is the solved star number r - 1 counted from 0, so IndexOfSolvedStar
        // translates it to a position in stars_. With no such star it gives -1, and
        // ShowStarDetails clears the panel.
        if (row >= 1)
            ShowStarDetails(IndexOfSolvedStar(stars_, row - 1));
    };
    // Both signals are needed: currentCellChanged follows the keyboard, and cellClicked also fires
    // for a click on the row that is already current, for example after the details were cleared.
    connect(ResultsGrid, &QTableWidget::cellClicked, this, resultsSelect);
    connect(ResultsGrid, &QTableWidget::currentCellChanged, this,
            [resultsSelect](int row, int column, int, int) { resultsSelect(row, column); });
    connect(StarResultsGrid, &QTableWidget::cellClicked, this, starResultsSelect);
    connect(StarResultsGrid, &QTableWidget::currentCellChanged, this,
            [starResultsSelect](int row, int column, int, int) { starResultsSelect(row, column); });
    connect(StarGrid, &QTableWidget::customContextMenuRequested, this,
            [this] { SaveGridToCsv(StarGrid, "fullframe_selection.csv"); });
    connect(ResultsGrid, &QTableWidget::customContextMenuRequested, this,
            [this] { SaveGridToCsv(ResultsGrid, "fullframe_field_results.csv"); });
    connect(StarResultsGrid, &QTableWidget::customContextMenuRequested, this,
            [this] { SaveGridToCsv(StarResultsGrid, "fullframe_star_results.csv"); });
    StarGrid->installEventFilter(this);
    ImageField->OnMouseDown = [this](platform::TImage* s, platform::TMouseButton b, platform::TShiftState sh, int32_t x,
                                     int32_t y) { ImageFieldMouseDown(s, b, sh, x, y); };
    connect(pgResults, &QTabWidget::currentChanged, this, [this] { LayoutTabs(); });
    connect(SplitterStars, &QSplitter::splitterMoved, this,
            [this]
            {
                // The share is measured against both panes plus the handle, the same total width
                // that LayoutTabs multiplies it with. Panes of 400 and 594 with a handle of 6 give
                // 400 / 1000 = 0.4, so the split keeps its proportion when the window is resized.
                const QList<int> sizes = SplitterStars->sizes();
                const int available = sizes.value(0) + sizes.value(1) + SplitterStars->handleWidth();
                if (available > 0)
                    starPanelShare_ = double(sizes.value(0)) / available;
                LayoutTabs();
            });

    // Starting a running timer begins its 250 ms again, so a window edge or splitter being dragged
    // causes one redraw after it comes to rest, not one per step.
    for (QTimer* t : {&FieldRedrawTimer, &DetailsTimer})
    {
        t->setSingleShot(true);
        t->setInterval(250);
    }
    connect(&FieldRedrawTimer, &QTimer::timeout, this,
            [this]
            {
                // Phase pumps events in the middle of a detection or an analysis, so this timer
                // can fire while the stars are being changed. The wait cursor marks that state,
                // and the redraw is put off by another 250 ms.
                if (QApplication::overrideCursor() != nullptr &&
                    QApplication::overrideCursor()->shape() == Qt::WaitCursor)
                {
                    FieldRedrawTimer.start();
                    return;
                }
                ++FieldRedraws;
                RenderFieldView();
                // Without results the plot area stays as it is, so a resize does not draw axes for
                // an analysis that has not been run.
                if (HasResults)
                    RenderMtfFieldPlot();
            });
    // Draws the pictures again at the new size. If the star was deselected in the meantime,
    // selectedStar_ is -1 and the panel is simply cleared.
    connect(&DetailsTimer, &QTimer::timeout, this, [this] { ShowStarDetails(selectedStar_); });
    ScriptTimer.setSingleShot(true);
    ScriptTimer.setInterval(300);
    connect(&ScriptTimer, &QTimer::timeout, this, [this] { RunScripted(); });

    RefreshStarGrids();
    ClearStarDetails();
    LayoutControls();
    RenderFieldMap();
    SetStatus("Load a full-frame INTRA and EXTRA image.");
    // From here on a change of the preselect direction is taken as a user action.
    loading_ = false;
}

TFullFrameForm::~TFullFrameForm() = default;

// INTRA sets the field size; EXTRA steps in only while INTRA has at most one pixel in a direction.
// FieldHeight tests the same condition, so both numbers come from the same image.
int32_t TFullFrameForm::FieldWidth() const
{
    return intra_.Width() > 1 && intra_.Height() > 1 ? intra_.Width() : extra_.Width();
}

int32_t TFullFrameForm::FieldHeight() const
{
    return intra_.Width() > 1 && intra_.Height() > 1 ? intra_.Height() : extra_.Height();
}

// Takes the texts as typed. Parsing, floors and fallbacks are left to DetectionOptionsFromEdits,
// so an unfinished entry can be written out and read back without being altered.
TFullFrameEdits TFullFrameForm::Edits() const
{
    TFullFrameEdits e;
    e.Threshold = edThreshold->text().toStdString();
    e.MaxStars = edMaxStars->text().toStdString();
    e.MatchTolerance = edMatchTolerance->text().toStdString();
    e.Separation = edSeparation->text().toStdString();
    e.Preselect = cbPreselectDirection->currentIndex();
    e.Model = rbModelDM->isChecked() ? 1 : 0;
    return e;
}

void TFullFrameForm::ReadOptions(const std::vector<std::string>& lines)
{
    // Starting from the current controls means that an option missing from the lines keeps what
    // the window shows.
    TFullFrameEdits e = Edits();
    ReadFullFrameOptions(lines, e);
    edThreshold->setText(QString::fromStdString(e.Threshold));
    edMaxStars->setText(QString::fromStdString(e.MaxStars));
    edMatchTolerance->setText(QString::fromStdString(e.MatchTolerance));
    edSeparation->setText(QString::fromStdString(e.Separation));
    const bool was = loading_;
    // Setting the index would otherwise run cbPreselectDirectionChange, which replaces the star
    // selection and discards results. The former value is put back rather than false, so the
    // method also works while loading_ is already set.
    loading_ = true;
    cbPreselectDirection->setCurrentIndex(e.Preselect);
    loading_ = was;
    (e.Model == 1 ? rbModelDM : rbModelSOR)->setChecked(true);
}

std::vector<std::string> TFullFrameForm::WriteOptions() const
{
    return WriteFullFrameOptions(Edits());
}

void TFullFrameForm::SetStatus(const std::string& text)
{
    LabelStatus->setText(QString::fromStdString(text));
}

// Lets the new status text be painted before a long step blocks the thread. Other handlers can run
// inside this call too, so Detect and Analyze set busy_ before they use it.
void TFullFrameForm::Phase()
{
    QCoreApplication::processEvents();
    if (OnPhase)
        OnPhase();
}

// Forgets the grey ranges, not the pictures; the next render measures them again. This must follow
// a change of intra_ or extra_, or the new image would be drawn with the limits of the old one.
void TFullFrameForm::DropCachedPictures()
{
    intraRange_ = extraRange_ = false;
}

// Reads one image as FITS, through the raster loader, or as a last resort through Qt, and then
// applies the calibration step. The target is emptied first, so after an exception its former
// content is gone; a caller that must keep the old image passes a fresh one, as ReloadImages does.
void TFullFrameForm::LoadFieldImage(const std::string& path, TDoubleImage& image, std::string& calibrationText)
{
    image = TDoubleImage();
    const std::string ext = platform::LowerCase(platform::ExtractFileExt(path));
    double exposure = 0;
    if (ext == ".fit" || ext == ".fits" || ext == ".fts")
    {
        framework::TFitsHeader header;
        bool loaded = false;
        // An exception from the reader and a plain false end in the same message, so callers see a
        // single kind of FITS failure.
        try
        {
            loaded = framework::LoadFitsPlane(path, image, header);
        }
        catch (const std::exception&)
        {
            loaded = false;
        }
        if (!loaded)
            throw platform::Exception("FITS load failed.");
        // Only FITS files supply an exposure; for other formats the calibration gets 0.
        exposure = header.Exposure;
    }
    else
    {
        std::string info;
        if (!LoadRasterLuminance(path, image, info))
        {
            QImage picture;
            if (!picture.load(QString::fromStdString(path)))
                throw platform::Exception("Cannot load the image " + path + ".");
            const TRgbImage rgb = GraphicToRgbImage(picture);
            image.Assign(rgb.Height, rgb.Width, 0.0);
            for (int32_t y = 0; y < rgb.Height; ++y)
            {
                const uint8_t* line = RgbImageLine(rgb, y);
                // The colour weights expect blue, green, red byte order, with red at offset 2.
                // They add up to 1, so a white pixel of 255 stays 255 and the result keeps the 0
                // to 255 scale.
                for (int32_t x = 0; x < rgb.Width; ++x)
                    image[y][x] = 0.2126 * line[3 * x + 2] + 0.7152 * line[3 * x + 1] + 0.0722 * line[3 * x];
            }
        }
    }
    calibrationText.clear();
    CalibrateMonoImage(calibrationText, image, cbPhotometricCalibration->isChecked(), exposure);
}

// Loads both images of a set without a dialog. Errors are not caught here but pass to the caller,
// and the two paths are stored only after both loads have succeeded.
void TFullFrameForm::LoadFromSet(const std::string& intraPath, const std::string& extraPath)
{
    DropCachedPictures();
    std::string text;
    LoadFieldImage(intraPath, intra_, text);
    LoadFieldImage(extraPath, extra_, calibrationText_);
    IntraPath = intraPath;
    ExtraPath = extraPath;
    HasResults = false;
    stars_.clear();
    showExtra_ = false;
    RenderFieldView();
    RenderFieldMap();
    SetStatus("Loaded from the set: " + FileNameOnly(intraPath) + ", " + FileNameOnly(extraPath));
}

// Returns false both when the dialog is cancelled, which changes nothing, and when loading fails,
// which is reported in a message box. The path is stored on success only.
bool TFullFrameForm::LoadOneImage(bool extra)
{
    platform::TOpenDialog dialog;
    dialog.Title = extra ? "Load full-frame EXTRA image" : "Load full-frame INTRA image";
    dialog.Filter = "Supported images|*.fit;*.fits;*.fts;*.bmp;*.png;*.jpg;*.jpeg;*.tif;*.tiff|All files|*.*";
    if (!dialog.Execute(this))
        return false;
    SetStatus(extra ? "Loading EXTRA file..." : "Loading INTRA file...");
    Phase();
    // This has to come after Phase: a redraw that runs inside Phase would measure the old image
    // and mark its range as valid again.
    DropCachedPictures();
    try
    {
        LoadFieldImage(dialog.FileName, extra ? extra_ : intra_, calibrationText_);
    }
    catch (const std::exception& e)
    {
        platform::ShowError(this, "Load error", e.what());
        return false;
    }
    (extra ? ExtraPath : IntraPath) = dialog.FileName;
    showExtra_ = extra;
    RenderFieldView();
    RenderFieldMap();
    std::string status = (extra ? "EXTRA loaded: " : "INTRA loaded: ") + FileNameOnly(dialog.FileName);
    if (!calibrationText_.empty())
        status += ", " + calibrationText_;
    SetStatus(status);
    return true;
}

void TFullFrameForm::btnLoadIntraClick()
{
    LoadOneImage(false);
}

void TFullFrameForm::btnLoadExtraClick()
{
    LoadOneImage(true);
}

// Reloads only if the user's change was confirmed and at least one image came from a file; with no
// path there is nothing to read again.
void TFullFrameForm::cbPhotometricCalibrationClick()
{
    if (ConfirmCalibrationToggle(cbPhotometricCalibration) && (!IntraPath.empty() || !ExtraPath.empty()))
        ReloadImages();
}

// Reads both files again after the calibration was switched. They go into local images first, so
// an error in the second file leaves the window with its old images, stars and results; only when
// both are read is the window cleared and refilled.
void TFullFrameForm::ReloadImages()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TDoubleImage freshIntra, freshExtra;
    std::string intraText, extraText;
    for (bool extra : {false, true})
    {
        const std::string& path = extra ? ExtraPath : IntraPath;
        if (path.empty())
            continue;
        try
        {
            LoadFieldImage(path, extra ? freshExtra : freshIntra, extra ? extraText : intraText);
        }
        catch (const std::exception& e)
        {
            // The cursor is restored before the message box opens, so the box does not appear
            // under a wait cursor.
            QApplication::restoreOverrideCursor();
            if (cbPhotometricCalibration->isChecked())
            {
                platform::ShowError(this, "Photometric calibration",
                                    FileNameOnly(path) + ": " + e.what() +
                                        "\nThe calibration is switched off and the images are reloaded uncalibrated.");
                // The box is switched off without raising its handler, then everything is read
                // once more. The nested call finds the box unchecked, so a second failure takes
                // the other branch and the recursion ends after one level.
                SetCheckedSilently(cbPhotometricCalibration, false);
                ReloadImages();
            }
            else
                platform::ShowError(this, "Load error", FileNameOnly(path) + ": " + e.what());
            return;
        }
    }
    QApplication::restoreOverrideCursor();
    // btnClearClick empties both paths, so they are copied first and put back afterwards.
    const std::string intraPath = IntraPath, extraPath = ExtraPath;
    btnClearClick();
    intra_ = std::move(freshIntra);
    extra_ = std::move(freshExtra);
    IntraPath = intraPath;
    ExtraPath = extraPath;
    DropCachedPictures();
    // EXTRA is shown only if there is no INTRA image.
    showExtra_ = intra_.Width() == 0;
    RenderFieldView();
    RenderFieldMap();
    std::string status;
    if (cbPhotometricCalibration->isChecked())
    {
        // At most one calibration text is added: that of INTRA, or that of EXTRA if INTRA has
        // none.
        status = "Images reloaded with the photometric calibration";
        if (!intraText.empty())
            status += " (INTRA " + intraText + ")";
        else if (!extraText.empty())
            status += " (EXTRA " + extraText + ")";
    }
    else
        status = "Images reloaded uncalibrated";
    SetStatus(status + ". Run \"Detect and match\" again.");
}

void TFullFrameForm::ClearFieldResult()
{
    FieldWavefront = TWavefrontResult();
    FieldCalibration = TRoddierCalibration();
    FieldStatistics = TFullFrameStatistics();
}

// Returns the window to its state without images. Stars and images are emptied before the grids
// are refreshed, so the tables shrink to their captions and one blank row. The choices in the edit
// fields are kept for the next pair.
void TFullFrameForm::btnClearClick()
{
    if (!btnClear->isEnabled())
        return;
    HasResults = false;
    showExtra_ = false;
    selectedStar_ = -1;
    ClearFieldResult();
    stars_.clear();
    intraDetections_.clear();
    extraDetections_.clear();
    intra_ = TDoubleImage();
    extra_ = TDoubleImage();
    IntraPath.clear();
    ExtraPath.clear();
    DropCachedPictures();
    RefreshStarGrids();
    ClearStarDetails();
    ImageField->Picture().Clear();
    ImageProfile->Picture().Clear();
    ImageMap->Picture().Clear();
    pgResults->setCurrentWidget(tsSelection);
    SetStatus("Cleared. Load a full-frame INTRA and EXTRA image.");
}

// In a scripted run a message box would wait for a user who may not be there, so the text is
// recorded instead. Only the first one is kept, since later errors often follow from it. Outside a
// script, kind 0 shows an error and other values an information box.
void TFullFrameForm::ShowMessageOrRecord(const std::string& title, const std::string& text, int32_t kind)
{
    if (scripted_)
    {
        if (FirstError.empty())
            FirstError = title + ": " + text;
        return;
    }
    platform::ShowMessageBox(kind == 0 ? platform::TMessageKind::mtError : platform::TMessageKind::mtInformation, title,
                             text, this);
}

// Finds the stars in each image, pairs them, and preselects some along the chosen direction. The
// old results are dropped, and each phase is timed for the status line.
void TFullFrameForm::btnDetectClick()
{
    if (busy_)
        return;
    if (intra_.Width() <= 0 || extra_.Width() <= 0)
    {
        ShowMessageOrRecord("FullFrame", "Load both images first.", 1);
        return;
    }
    busy_ = true;
    // Puts the cursor, the two controls and busy_ back on every way out, including an exception
    // from detection or matching, which passes through to the caller. Without it a failed run
    // would leave busy_ set, and the window could be neither used nor closed.
    struct TRestore
    {
        TFullFrameForm* F;
        ~TRestore()
        {
            QApplication::restoreOverrideCursor();
            F->cbPreselectDirection->setEnabled(true);
            F->cbPhotometricCalibration->setEnabled(true);
            F->busy_ = false;
        }
    };
    const TFullFrameEdits edits = Edits();
    const TFullFrameDetectionOptions options = DetectionOptionsFromEdits(edits);
    cbPreselectDirection->setEnabled(false);
    cbPhotometricCalibration->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Created after the wait cursor is set, so its one restore matches exactly one override.
    const TRestore restore{this};
    const int64_t t0 = TickCount();
    SetStatus("Detecting stars in INTRA image...");
    Phase();
    DetectFieldStars(intra_, options, intraDetections_);
    const int64_t t1 = TickCount();
    SetStatus("Detecting stars in EXTRA image...");
    Phase();
    DetectFieldStars(extra_, options, extraDetections_);
    const int64_t t2 = TickCount();
    SetStatus("Matching stars between INTRA and EXTRA...");
    Phase();
    double dx = 0, dy = 0;
    MatchFieldStars(intraDetections_, extraDetections_, intra_.Width(), intra_.Height(), options, stars_, dx, dy);
    const int64_t t3 = TickCount();
    // Text that is no number counts as 20 stars, and 0 or a negative number as 1, so at least one
    // star is asked for.
    PreselectFieldStars(stars_, std::max(1, ParseIntOr(edits.MaxStars, 20)), edits.Preselect, FieldWidth(),
                        FieldHeight());
    showExtra_ = false;
    HasResults = false;
    selectedStar_ = -1;
    RefreshStarGrids();
    RenderFieldView();
    ClearStarDetails();
    RenderFieldMap();
    const int64_t t4 = TickCount();
    SetStatus(
        platform::Format("%d candidates; %s | INTRA %d ms; EXTRA %d ms; match %d ms; select/draw %d ms; total %d ms",
                         {int32_t(stars_.size()), PreselectDirectionName(edits.Preselect), int32_t(t1 - t0),
                          int32_t(t2 - t1), int32_t(t3 - t2), int32_t(t4 - t3), int32_t(t4 - t0)}));
    // Repeats the same preselection and also does what only that handler does: it clears the MTF
    // plot and the statistics and brings the Selection tab to the front. With no matched stars it
    // returns at once and the timing line stays visible.
    cbPreselectDirectionChange();
}

// Selects the stars anew along the chosen line, which replaces changes made by hand. Earlier
// results no longer fit the selection, so the flag, the statistics, the details and the plot all
// go with them.
void TFullFrameForm::cbPreselectDirectionChange()
{
    if (loading_ || stars_.empty())
        return;
    const TFullFrameEdits edits = Edits();
    PreselectFieldStars(stars_, std::max(1, ParseIntOr(edits.MaxStars, 20)), edits.Preselect, FieldWidth(),
                        FieldHeight());
    HasResults = false;
    FieldStatistics = TFullFrameStatistics();
    RefreshStarGrids();
    RenderFieldView();
    ClearStarDetails();
    RenderFieldMap();
    ImageProfile->Picture().Clear();
    pgResults->setCurrentWidget(tsSelection);
    SetStatus("Preselection: " + PreselectDirectionName(edits.Preselect));
}

// Accepts an index out of range silently, because callers pass -1 for a click beside the stars or
// on the caption row. Any toggle invalidates the results: a solved star loses its solved status
// here and so disappears from the result tables until the next analysis.
void TFullFrameForm::ToggleStarSelection(int32_t index)
{
    if (index < 0 || index >= int32_t(stars_.size()))
        return;
    TFullFrameStar& s = stars_[size_t(index)];
    s.Selected = !s.Selected;
    s.Status = s.Selected ? TFullFrameStarStatus::ffsSelected : TFullFrameStarStatus::ffsCandidate;
    s.Message = s.Selected ? "selected" : "candidate";
    HasResults = false;
    selectedStar_ = -1;
    RefreshStarGrids();
    RenderFieldView();
    ClearStarDetails();
    RenderFieldMap();
}

void TFullFrameForm::ImageFieldMouseDown(platform::TImage*, platform::TMouseButton button, platform::TShiftState,
                                         int32_t x, int32_t y)
{
    if (button == platform::TMouseButton::mbRight)
    {
        showExtra_ = !showExtra_;
        RenderFieldView();
        return;
    }
    if (button != platform::TMouseButton::mbLeft)
        return;
    const TDoubleImage& img = showExtra_ ? extra_ : intra_;
    if (img.Width() <= 0 || img.Height() <= 0)
        return;
    double s = 1;
    int32_t ox = 0, oy = 0;
    // Uses the same placement as RenderFieldView, so the inverse below leads back to image pixels.
    // With a scale of 0.25 and a left margin of 10, a click at x = 60 means image column (60 - 10)
    // / 0.25 = 200.
    FieldPreviewPlacement(img.Width(), img.Height(), std::max(1, ImageField->width()),
                          std::max(1, ImageField->height()), s, ox, oy);
    const double ix = (x - ox) / s, iy = (y - oy) / s;
    // Clicks on the margins around the picture belong to no pixel and must not reach the star
    // search.
    if (ix < 0 || iy < 0 || ix >= img.Width() || iy >= img.Height())
        return;
    ToggleStarSelection(StarAtImagePoint(stars_, showExtra_, ix, iy));
}

// Solves the selected stars and shows the outcome. Success and failure meet in the same closing
// lines, so the controls, cursor and busy_ are restored in both cases; an error additionally
// clears HasResults, which makes a scripted run end as rejected.
void TFullFrameForm::btnAnalyzeClick()
{
    if (busy_)
        return;
    if (std::none_of(stars_.begin(), stars_.end(), [](const TFullFrameStar& s) { return s.Selected; }))
    {
        ShowMessageOrRecord("FullFrame", "Select at least one matched star.", 1);
        return;
    }
    busy_ = true;
    const TFullFrameAnalysisOptions options = AnalysisOptionsFromSettings(settings_, rbModelDM->isChecked());
    cbPreselectDirection->setEnabled(false);
    cbPhotometricCalibration->setEnabled(false);
    btnAnalyze->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    SetStatus("Analyzing selected field stars...");
    Phase();
    // The field results are emptied before the solver starts, so a failure cannot leave those of
    // an earlier run in place.
    ClearFieldResult();
    try
    {
        SolveFieldStars(intra_, extra_, stars_, instrument_, defocusSign_, options, FieldWavefront, FieldCalibration,
                        obstruction_, FieldStatistics);
        // Set before the drawing starts, since the redraw timer checks this flag to decide whether
        // the MTF plot is due.
        HasResults = true;
        RefreshStarGrids();
        RenderFieldView();
        RenderFieldMap();
        SetStatus("Preparing MTF field plot...");
        Phase();
        RenderMtfFieldPlot();
        // The details open with the first solved star. If every selected star failed, the solver
        // may still return normally, and the panel is then cleared.
        if (StarResultsGrid->rowCount() > 1 && IndexOfSolvedStar(stars_, 0) >= 0)
            ShowStarDetails(IndexOfSolvedStar(stars_, 0));
        else
            ClearStarDetails();
        pgResults->setCurrentWidget(tsFieldResults);
    }
    catch (const std::exception& e)
    {
        HasResults = false;
        RefreshStarGrids();
        ShowMessageOrRecord("FullFrame analysis", e.what(), 0);
    }
    QApplication::restoreOverrideCursor();
    cbPreselectDirection->setEnabled(true);
    cbPhotometricCalibration->setEnabled(true);
    btnAnalyze->setEnabled(true);
    SetStatus(" ");
    // Cleared before the last Phase, so that events handled there, such as a request to close the
    // window, are no longer refused.
    busy_ = false;
    Phase();
}

// The first row sets the number of columns, so each table must start with its full caption row.
// The grid takes ownership of every new item and deletes the one it replaces, so refilling does
// not leak.
void TFullFrameForm::FillGrid(QTableWidget* grid, const TTextGrid& rows)
{
    grid->setRowCount(int32_t(rows.size()));
    grid->setColumnCount(rows.empty() ? 0 : int32_t(rows[0].size()));
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c)
            grid->setItem(int32_t(r), int32_t(c), new QTableWidgetItem(QString::fromStdString(rows[r][c])));
}

// Rebuilds all three tables from stars_. It must follow every change of the list, because the row
// handlers translate rows back into positions in stars_ and a stale table would lead to the wrong
// star.
void TFullFrameForm::RefreshStarGrids()
{
    const int32_t w = FieldWidth(), h = FieldHeight();
    FillGrid(StarGrid, SelectionTable(stars_, w, h));
    FillGrid(ResultsGrid, FieldResultsTable(stars_, w, h));
    FillGrid(StarResultsGrid, StarResultsTable(stars_, w, h));
    // The stretched last column never gets narrower than its caption ("MTF40").
    StretchGridColumn(ResultsGrid, 11,
                      std::max(ScaleDesignPx(40), platform::formparts::ColumnCaptionWidth(ResultsGrid, 11)));
}

// Saves what the grid shows, captions and rounding included, rather than the exact numbers behind
// it. A name without an extension gets ".csv".
void TFullFrameForm::SaveGridToCsv(QTableWidget* grid, const std::string& suggested)
{
    platform::TSaveDialog dialog;
    dialog.Filter = "CSV files|*.csv";
    dialog.FilterIndex = 1;
    dialog.Title = "Save table to CSV";
    dialog.FileName = suggested;
    if (!dialog.Execute(this))
        return;
    std::string name = dialog.FileName;
    if (platform::ExtractFileExt(name).empty())
        name += ".csv";
    TTextGrid rows(size_t(grid->rowCount()), std::vector<std::string>(size_t(grid->columnCount())));
    // A cell that has no item stays an empty string, so each row keeps its full number of columns.
    for (int32_t r = 0; r < grid->rowCount(); ++r)
        for (int32_t c = 0; c < grid->columnCount(); ++c)
            if (const QTableWidgetItem* item = grid->item(r, c))
                rows[size_t(r)][size_t(c)] = item->text().toStdString();
    std::string error;
    if (!platform::ReplaceFileContents(name, GridToCsv(rows), &error))
    {
        platform::ShowError(this, "FullFrame", "Cannot write " + name + ": " + error);
        return;
    }
    SetStatus("CSV saved: " + FileNameOnly(name));
}

// Draws the image now chosen and rings each star on it, in one colour if selected and another if
// not. The number beside a ring is the star's position counted from 1, the same as in the tables.
void TFullFrameForm::RenderFieldView()
{
    const TDoubleImage& img = showExtra_ ? extra_ : intra_;
    if (img.Width() <= 0 || img.Height() <= 0)
    {
        ImageField->Picture().Clear();
        return;
    }
    // The three references point at the cached grey range of the image shown. The range is
    // measured once per loaded image, so resizing or toggling a star does not scan the whole frame
    // again.
    double& lo = showExtra_ ? extraMin_ : intraMin_;
    double& hi = showExtra_ ? extraMax_ : intraMax_;
    bool& have = showExtra_ ? extraRange_ : intraRange_;
    if (!have)
    {
        FieldGreyRange(img, lo, hi);
        have = true;
    }
    const int32_t w = std::max(1, ImageField->width()), h = std::max(1, ImageField->height());
    QImage picture = ToBitmap(FieldPreview(img, w, h, 255, lo, hi));
    double s = 1;
    int32_t ox = 0, oy = 0;
    FieldPreviewPlacement(img.Width(), img.Height(), w, h, s, ox, oy);
    {
        // The inner block ends the painter before the picture is handed over; Qt does not allow
        // painting to go on while the image is copied or replaced.
        QPainter p(&picture);
        for (size_t i = 0; i < stars_.size(); ++i)
        {
            const TFullFrameStar& st = stars_[i];
            const double cx = ox + (showExtra_ ? st.ExtraX : st.IntraX) * s;
            const double cy = oy + (showExtra_ ? st.ExtraY : st.IntraY) * s;
            // The ring is a quarter wider than the star disc and at least 5 px in radius. A disc
            // radius of 24 at scale 0.5 gives 15, while a radius of 6 gives 3.75 and is raised to
            // 5. The INTRA radius serves both views.
            const int32_t r = std::max(5, Nearest(1.25 * st.IntraRadius * s));
            p.setPen(QPen(platform::ColorToQColor(st.Selected ? clSelected : clCandidate), 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QPointF(cx, cy), r, r);
            p.setPen(platform::ColorToQColor(clNumber));
            p.drawText(QPointF(cx + r + 2, cy), QString::number(i + 1));
        }
    }
    ImageField->Picture().Assign(picture);
}

// The map shows INTRA whichever image the field view shows, at a lower top level (160 against 255)
// so that the marks stand out. Before an analysis it carries no dots, as only solved stars are
// drawn.
void TFullFrameForm::RenderFieldMap()
{
    const int32_t w = std::max(1, ImageMap->width()), h = std::max(1, ImageMap->height());
    if (intra_.Width() <= 0 || intra_.Height() <= 0)
    {
        ImageMap->Picture().Assign(ToBitmap(NewRgbImage(w, h)));
        return;
    }
    // Shares the cached range with RenderFieldView; whichever of the two runs first fills it in.
    if (!intraRange_)
    {
        FieldGreyRange(intra_, intraMin_, intraMax_);
        intraRange_ = true;
    }
    QImage picture = ToBitmap(FieldPreview(intra_, w, h, 160, intraMin_, intraMax_));
    double s = 1;
    int32_t ox = 0, oy = 0;
    FieldPreviewPlacement(intra_.Width(), intra_.Height(), w, h, s, ox, oy);
    {
        QPainter p(&picture);
        p.setPen(Qt::NoPen);
        p.setBrush(platform::ColorToQColor(clCandidate));
        for (const TFullFrameStar& st : stars_)
            if (st.Status == TFullFrameStarStatus::ffsSolved)
                p.drawEllipse(QPointF(ox + st.IntraX * s, oy + st.IntraY * s), 3.5, 3.5);
        // The index is checked again here because stars_ may have been replaced since the star was
        // chosen.
        if (selectedStar_ >= 0 && selectedStar_ < int32_t(stars_.size()) &&
            stars_[size_t(selectedStar_)].Status == TFullFrameStarStatus::ffsSolved)
        {
            const TFullFrameStar& st = stars_[size_t(selectedStar_)];
            const QPointF c(ox + st.IntraX * s, oy + st.IntraY * s);
            p.setPen(QPen(platform::ColorToQColor(clSelected), 2));
            p.drawLine(c - QPointF(6, 0), c + QPointF(6, 0));
            p.drawLine(c - QPointF(0, 6), c + QPointF(0, 6));
            p.setPen(Qt::NoPen);
            p.setBrush(platform::ColorToQColor(clSelected));
            p.drawEllipse(c, 2.5, 2.5);
        }
    }
    ImageMap->Picture().Assign(picture);
}

// Plots contrast against field X for the solved stars, one series per spatial frequency.
// Everything is drawn into an image of the control's size, so it must be repeated after a resize.
void TFullFrameForm::RenderMtfFieldPlot()
{
    const int32_t cw = std::max(1, ImageProfile->width()), ch = std::max(1, ImageProfile->height());
    const int32_t left = ScaleDesignPx(72), right = ScaleDesignPx(24), top = ScaleDesignPx(30),
                  bottom = ScaleDesignPx(56);
    // The plot keeps at least 20 px in each direction, so a very small control still gives a
    // positive size to scale with.
    const int32_t pw = std::max(20, cw - left - right), ph = std::max(20, ch - top - bottom);
    QImage picture(cw, ch, QImage::Format_RGB32);
    picture.fill(Qt::white);
    // These two map field X from -1..1 to the plot width and contrast from 0..1 to its height,
    // with 0 at the bottom. On a plot 1000 px wide, x = -0.5 lands 250 px from the left edge. A
    // contrast outside 0..1 is drawn on the border.
    const auto px = [&](double x) { return left + Nearest((x + 1) / 2 * pw); };
    const auto py = [&](double y) { return top + ph - Nearest(std::clamp(y, 0.0, 1.0) * ph); };
    QPainter p(&picture);
    p.setPen(platform::ColorToQColor(0xC0C0C0));
    for (int32_t k = 0; k <= 10; ++k)
    {
        p.drawLine(left + Nearest(pw * k / 10.0), top, left + Nearest(pw * k / 10.0), top + ph);
        p.drawLine(left, top + Nearest(ph * k / 10.0), left + pw, top + Nearest(ph * k / 10.0));
    }
    QPen dash(Qt::black);
    dash.setDashPattern({4, 4});
    p.setPen(dash);
    p.drawLine(px(0), top, px(0), top + ph);
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    p.drawRect(left, top, pw, ph);
    QFont font = p.font();
    font.setPointSize(8);
    p.setFont(font);
    // The loop counts in tenths as integers, which avoids the drift of adding 0.2 repeatedly and
    // puts the middle label exactly at 0.0.
    for (int32_t k = -10; k <= 10; k += 2)
        p.drawText(px(k / 10.0) - 14, top + ph + 6 + p.fontMetrics().ascent(),
                   QString::fromStdString(FieldNumber("0.0", k / 10.0)));
    for (int32_t k = 0; k <= 10; k += 2)
    {
        const QString t = QString::fromStdString(FieldNumber("0.0", k / 10.0));
        p.drawText(left - 8 - p.fontMetrics().horizontalAdvance(t), py(k / 10.0) + p.fontMetrics().ascent() / 2, t);
    }
    font.setPointSize(10);
    p.setFont(font);
    const QString xTitle = "Field position X";
    p.drawText(left + (pw - p.fontMetrics().horizontalAdvance(xTitle)) / 2, top + ph + ScaleDesignPx(40), xTitle);
    p.drawText(left, top - ScaleDesignPx(8), "MTF contrast");
    const platform::TColor colours[3] = {0x0000FF, 0x008000, 0xFF0000};
    const char* names[3] = {"10 lp/mm", "20 lp/mm", "40 lp/mm"};
    const int32_t fw = std::max(1, FieldWidth()), fh = std::max(1, FieldHeight());
    for (int32_t series = 0; series < 3; ++series)
    {
        std::vector<std::pair<double, double>> pts;
        for (const TFullFrameStar& s : stars_)
            if (s.Status == TFullFrameStarStatus::ffsSolved)
                pts.emplace_back(StarFieldX(s, fw, fh), series == 0 ? s.Mtf10 : series == 1 ? s.Mtf20 : s.Mtf40);
        // The curve runs from the first X to the last, so the points must be in rising order,
        // while stars_ is not sorted that way. The stable sort keeps the star order where two
        // stars share the same X.
        std::stable_sort(pts.begin(), pts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<double> xs, ys;
        for (auto [x, y] : pts)
        {
            xs.push_back(x);
            ys.push_back(y);
        }
        const QColor colour = platform::ColorToQColor(colours[series]);
        // One solved star gives no curve, only its dot below.
        if (xs.size() > 1)
        {
            const std::vector<double> curve = MtfCurve(xs, ys, 240);
            p.setPen(QPen(colour, 2));
            for (size_t k = 1; k < curve.size(); ++k)
            {
                // Point k of the curve lies k / 240 of the way from the first star to the last, so
                // this 240 must stay equal to the step count passed to MtfCurve.
                const double x0 = xs.front() + (xs.back() - xs.front()) * double(k - 1) / 240;
                const double x1 = xs.front() + (xs.back() - xs.front()) * double(k) / 240;
                p.drawLine(px(x0), py(curve[k - 1]), px(x1), py(curve[k]));
            }
        }
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        for (size_t k = 0; k < xs.size(); ++k)
            p.drawEllipse(QPointF(px(xs[k]), py(ys[k])), 3, 3);
    }
    font.setPointSize(8);
    p.setFont(font);
    // The caption of the last series sets how far the legend moves in from the right edge. The 36
    // px cover the 18 px colour box, the 4 px gap to the text and 14 px of margin.
    const int32_t lx = left + pw - 36 - p.fontMetrics().horizontalAdvance(names[2]);
    // At least 18 px per entry keeps the 12 px colour boxes apart when the font is small.
    const int32_t pitch = std::max(p.fontMetrics().height() + 2, 18);
    for (int32_t k = 0; k < 3; ++k)
    {
        const int32_t ly = top + 12 + k * pitch;
        p.setPen(Qt::black);
        p.setBrush(platform::ColorToQColor(colours[k]));
        p.drawRect(lx, ly, 18, 12);
        p.drawText(lx + 22, ly + 11, names[k]);
    }
    // The painter must let go of the image before it is assigned.
    p.end();
    ImageProfile->Picture().Assign(picture);
}

// Shows one solved star in the detail panel; any other index clears the panel instead, so callers
// may pass -1. The two pictures come from the resampled pupil, but the numbers come from the
// star's own map.
void TFullFrameForm::ShowStarDetails(int32_t index)
{
    if (index < 0 || index >= int32_t(stars_.size()) || stars_[size_t(index)].Status != TFullFrameStarStatus::ffsSolved)
    {
        ClearStarDetails();
        return;
    }
    const TFullFrameStar& s = stars_[size_t(index)];
    // Stored before the layout and the map are renewed: LayoutTabs checks it to decide whether to
    // redraw the pictures, and RenderFieldMap puts the cross on this star.
    selectedStar_ = index;
    // The working side is four times the longest side of either picture, but at least 512, so that
    // one resampled pupil serves both. Pictures of 180 px give 720; pictures of 100 px would give
    // 400 and are raised to 512.
    const int32_t edge = std::max({512, 4 * std::max(ImageStarWavefront->width(), ImageStarWavefront->height()),
                                   4 * std::max(ImageStarInterferogram->width(), ImageStarInterferogram->height())});
    const TDoubleImage& map = s.Wavefront.Wavefront;
    double radius = s.Registration.IntraRadius;
    // A registration without a usable radius falls back to a share of the map's smaller side; for
    // a side of 41 that is 11.48 px.
    if (radius <= 2)
        radius = 0.28 * std::min(map.Width(), map.Height());
    const TWavefrontResult normalised = NormalizeWavefrontPupil(s.Wavefront, edge, radius, obstruction_);
    DrawSupersampled(normalised, ImageStarWavefront,
                     [](const TWavefrontResult& w, platform::TImage* i) { DrawWavefrontMap(w, i, true, 4); });
    TInterferogramOptions io;
    InterferogramDefaults(io);
    io.WavelengthNm = instrument_.WavelengthNm;
    io.DoublePass = settings_.AutoCollimation;
    DrawSupersampled(normalised, ImageStarInterferogram,
                     [&io](const TWavefrontResult& w, platform::TImage* i)
                     { RenderInterferogramImage(w, i, io, true); });
    // Taken from the original map, so the enlargement for display does not change the figures.
    double rms = 0, pv = 0;
    MapRmsPv(s.Wavefront, true, rms, pv);
    // Without a positive wavelength 555 nm is used, which keeps the divisions below away from
    // zero. An RMS of 55.5 nm then reads as 0.100 lambda.
    const double lambda = instrument_.WavelengthNm > 0 ? instrument_.WavelengthNm : 555;
    const int32_t fw = FieldWidth(), fh = FieldHeight();
    LabelStarTitle->setText(QString::fromStdString(platform::Format("Selected field star #%d", {index + 1})));
    LabelStarRMS->setText(
        QString::fromStdString(platform::Format("RMS of displayed modes: %.3f nm (%.3f lambda)", {rms, rms / lambda})));
    LabelStarPV->setText(
        QString::fromStdString(platform::Format("PV of displayed modes: %.3f nm (%.3f lambda)", {pv, pv / lambda})));
    LabelStarStrehl->setText(
        QString::fromStdString(platform::Format("Strehl ratio (SR): %.3f", {StrehlFromRms(rms, lambda)})));
    LabelStarField->setText(QString::fromStdString(platform::Format(
        "Field position: X = %.4f, Y = %.4f, r = %.4f", {StarFieldX(s, fw, fh), StarFieldY(s, fw, fh), s.FieldR})));
    LabelStarMTF->setText(QString::fromStdString(
        platform::Format("MTF: 10 lp/mm = %.3f, 20 lp/mm = %.3f, 40 lp/mm = %.3f", {s.Mtf10, s.Mtf20, s.Mtf40})));
    // Comes after the new texts, because their widths decide between one and two label columns and
    // so the size of the pictures. If that size changes, LayoutTabs starts DetailsTimer, which
    // calls this method again; the second pass finds the size unchanged and it ends there.
    LayoutTabs();
    RenderFieldMap();
}

// The index is reset first, so the layout at the end does not schedule a redraw for a star that is
// no longer shown. The cross on the map is not removed here; it goes with the next RenderFieldMap.
void TFullFrameForm::ClearStarDetails()
{
    selectedStar_ = -1;
    ImageStarWavefront->Picture().Clear();
    ImageStarInterferogram->Picture().Clear();
    LabelStarTitle->setText("Selected field star: none");
    LabelStarRMS->setText("RMS of displayed modes:");
    LabelStarPV->setText("PV of displayed modes:");
    LabelStarStrehl->setText("Strehl ratio (SR):");
    LabelStarField->setText("Field position:");
    LabelStarMTF->setText("MTF:");
    LayoutTabs();
}

// Only stores the request and starts the timer, so it returns before anything is loaded. The
// options are copied because the caller's list may be gone when the timer fires; a null pointer
// means no options.
void TFullFrameForm::StartScripted(const std::string& intraPath, const std::string& extraPath,
                                   const std::vector<std::string>* options)
{
    scripted_ = true;
    FirstError.clear();
    scriptIntra_ = intraPath;
    scriptExtra_ = extraPath;
    scriptOptions_ = options ? *options : std::vector<std::string>();
    ScriptTimer.start();
}

// Runs the whole sequence and closes the dialog with Accepted or Rejected. Each step runs only if
// the one before left no error, and FirstError tells the caller why a run was rejected.
void TFullFrameForm::RunScripted()
{
    ScriptTimer.stop();
    try
    {
        // Options come first, since detection reads the thresholds and the direction from the
        // controls.
        ReadOptions(scriptOptions_);
        LoadFromSet(scriptIntra_, scriptExtra_);
        btnDetectClick();
        // Detection can succeed without leaving a selected star. Recording that here gives a
        // message with the candidate count instead of the general one from btnAnalyzeClick.
        if (FirstError.empty() &&
            std::none_of(stars_.begin(), stars_.end(), [](const TFullFrameStar& s) { return s.Selected; }))
            FirstError = platform::Format("FullFrame: no star selected for the analysis (%d candidates)",
                                          {int32_t(stars_.size())});
        if (FirstError.empty())
            btnAnalyzeClick();
    }
    catch (const std::exception& e)
    {
        // An earlier recorded message wins over the exception, as it is closer to the cause.
        if (FirstError.empty())
            FirstError = std::string("FullFrame: ") + e.what();
    }
    if (!HasResults && FirstError.empty())
        FirstError = "FullFrame: no result";
    done(HasResults ? QDialog::Accepted : QDialog::Rejected);
}

// Makes Enter in the star grid toggle the current row. The key is reported as handled; passed on,
// it could reach the dialog and press its default button.
bool TFullFrameForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == StarGrid && event->type() == QEvent::KeyPress)
    {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
        {
            ToggleStarSelection(StarGrid->currentRow() - 1);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Refuses to close while a step is running. That step pumps events and goes on using the window
// afterwards, so closing in between must wait.
void TFullFrameForm::closeEvent(QCloseEvent* event)
{
    if (busy_)
    {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// The Esc key arrives here without a close event, so the same check is needed a second time.
void TFullFrameForm::reject()
{
    if (!busy_)
        QDialog::reject();
}

void TFullFrameForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    LayoutControls();
}

// Places the controls from the top down: buttons, the option fields flowing beside them, the map
// at the right, then the tabs and the status line. The height of the upper panel is known only
// after the fields have wrapped, so the map and the tabs are placed after the flow.
void TFullFrameForm::LayoutControls()
{
    const int32_t w = width(), h = height();
    const int32_t gap = ScaleDesignPx(8), mapW = ScaleDesignPx(200);
    int32_t x = gap;
    for (QWidget* b :
         {static_cast<QWidget*>(btnClear), static_cast<QWidget*>(btnLoadIntra), static_cast<QWidget*>(btnLoadExtra),
          static_cast<QWidget*>(btnDetect), static_cast<QWidget*>(btnAnalyze)})
    {
        b->move(x, gap);
        x += b->width() + gap;
    }
    cbPhotometricCalibration->move(gap, gap + btnClear->height() + gap / 2);
    const int32_t flowTop = gap;
    const int32_t bottomOfFlow =
        FlowLayoutControls({rbModel, nullptr, LabelInfo, edMaxStars, nullptr, LabelInfo1, edThreshold, nullptr,
                            LabelInfo3, edMatchTolerance, nullptr, LabelInfo2, edSeparation, nullptr,
                            lblPreselectDirection, cbPreselectDirection, nullptr},
                           x, flowTop, w - mapW - 2 * gap, gap, gap / 2, gap / 2);
    // The panel reaches below whichever ends lowest: the wrapped fields, the calibration box or a
    // minimum height. In a narrow window the fields take more rows and the tabs start lower.
    const int32_t panelH =
        std::max({bottomOfFlow, cbPhotometricCalibration->geometry().bottom(), flowTop + ScaleDesignPx(90)}) + gap;
    ImageMap->setGeometry(w - mapW - gap, gap, mapW, panelH - 2 * gap);
    const int32_t bottomH = ScaleDesignPx(34);
    btnClose->move(w - btnClose->width() - gap, h - bottomH + (bottomH - btnClose->height()) / 2);
    LabelStatus->setGeometry(gap, h - bottomH, std::max(ScaleDesignPx(20), btnClose->x() - 2 * gap), bottomH);
    pgResults->setGeometry(gap, panelH, w - 2 * gap, h - panelH - bottomH);
    LayoutTabs();
}

// Lays out all three tabs, the hidden ones too, so that their pictures have the right size when
// results are drawn before the tab is opened. It runs after resizing, a tab change, a splitter
// move and each change of the star details.
void TFullFrameForm::LayoutTabs()
{
    const QSize page = pgResults->currentWidget() ? pgResults->currentWidget()->size() : QSize();
    // A page may not have received its final size yet, so the size is the larger of what the page
    // reports and an estimate from the tab widget less its frame and tab bar.
    const int32_t tw = std::max(page.width(), pgResults->width() - 8),
                  th = std::max(page.height(), pgResults->height() - ScaleDesignPx(30));
    const int32_t gap = ScaleDesignPx(6);
    // The old sizes are kept to find out at the end whether a picture really changed.
    const QSize fieldBefore = ImageField->size(), profileBefore = ImageProfile->size();
    // The table takes two fifths of the width, but not less than its minimum. At normal scaling a
    // width of 1184 gives it 473 and leaves 705 for the image after the 6 px gap.
    const int32_t gridW = std::max(ScaleDesignPx(360), tw * 2 / 5);
    ImageField->setGeometry(0, 0, std::max(1, tw - gridW - gap), th);
    StarGrid->setGeometry(tw - gridW, 0, gridW, th);
    // The plot aims at half the height. At normal scaling a height of 600 gives 300 to the plot
    // and 294 to the table below the gap.
    const int32_t plotH = std::clamp(Nearest(th * 278.0 / 556), std::min(120, th / 2), std::max(1, th - 100));
    ImageProfile->setGeometry(0, 0, tw, plotH);
    ResultsGrid->setGeometry(0, plotH + gap, tw, std::max(1, th - plotH - gap));
    // Keeps the user's share but leaves room on both sides: with a width of 1000 and a share of
    // 0.8 the table gets 700, so 300 remain for the details and the handle. Both limits fall back
    // to half the width in a narrow window, so the lower one never exceeds the upper.
    const int32_t leftW = std::clamp(Nearest(tw * starPanelShare_), std::min(200, tw / 2), std::max(tw - 300, tw / 2));
    SplitterStars->setHandleWidth(gap);
    SplitterStars->setGeometry(0, 0, tw, th);
    if (SplitterStars->sizes().value(0) != leftW)
        SplitterStars->setSizes({leftW, std::max(1, tw - leftW - gap)});
    // Read only after the splitter has been sized, since everything below is fitted into this
    // width.
    const int32_t dw = pnStarDetails->width(), m = ScaleDesignPx(12);
    // The title spans the panel; the value labels take two columns when each column holds the
    // widest of them on one line, else one.
    int32_t y = PlaceWrappedLabel(LabelStarTitle, m, m, dw - 2 * m, ScaleDesignPx(18), 0);
    QLabel* const left[] = {LabelStarRMS, LabelStarPV, LabelStarStrehl};
    QLabel* const right[] = {LabelStarField, LabelStarMTF};
    int32_t widest = 0;
    for (const QLabel* l : {LabelStarRMS, LabelStarPV, LabelStarStrehl, LabelStarField, LabelStarMTF})
        widest = std::max(widest, l->fontMetrics().horizontalAdvance(l->text()) + 4);
    const int32_t columnW = (dw - 3 * m) / 2;
    if (columnW >= widest)
    {
        int32_t yl = y, yr = y;
        for (QLabel* l : left)
            yl = PlaceWrappedLabel(l, m, yl, columnW, ScaleDesignPx(18), 0);
        for (QLabel* l : right)
            yr = PlaceWrappedLabel(l, 2 * m + columnW, yr, columnW, ScaleDesignPx(18), 0);
        // The pictures start under the longer of the two columns.
        y = std::max(yl, yr);
    }
    else
    {
        for (QLabel* l : left)
            y = PlaceWrappedLabel(l, m, y, dw - 2 * m, ScaleDesignPx(18), 0);
        for (QLabel* l : right)
            y = PlaceWrappedLabel(l, m, y, dw - 2 * m, ScaleDesignPx(18), 0);
    }
    // Two equal squares share the width with three margins, unless the height left under the
    // labels is smaller. At normal scaling a panel of 636 px gives (636 - 36) / 2 = 300. They
    // never go below 60 px, even if that runs past the panel.
    const int32_t side = std::max(60, std::min((dw - 3 * m) / 2, th - y - ScaleDesignPx(30) - m));
    LabelStarWavefront->move(m, y + gap);
    LabelStarInterferogram->move(2 * m + side, y + gap);
    const QSize starBefore = ImageStarWavefront->size();
    ImageStarWavefront->setGeometry(m, y + gap + ScaleDesignPx(20), side, side);
    ImageStarInterferogram->setGeometry(2 * m + side, y + gap + ScaleDesignPx(20), side, side);
    // Redraws only on a real change of size; this method runs often, and drawing the frame again
    // each time would make dragging slow.
    if (ImageField->size() != fieldBefore || ImageProfile->size() != profileBefore)
        FieldRedrawTimer.start();
    // Without a chosen star there is nothing to redraw, so the timer stays off.
    if (ImageStarWavefront->size() != starBefore && selectedStar_ >= 0)
        DetailsTimer.start();
}

} // namespace roddier
