// The OrvoFoucault main window: creation of the controls, pages and menus, the life cycle (create,
// close question, destroy), the settings file, the status line and the Analyze road.
#include "foucault/app/FoucaultMainFormUnit.h"

#include "foucault/engine/FoucaultReport.h"
#include "framework/app/OrvoAppSettings.h"
#include "framework/app/OrvoJobRunner.h"
#include "framework/app/OrvoWindowFrame.h"
#include "framework/image/shared/OrvoTypes.h"
#include "framework/runtime/OrvoPlatform.h"
#include "framework/views/OrvoAboutFormUnit.h"
#include "framework/views/OrvoDraw.h"
#include "framework/views/OrvoFormFit.h"
#include "framework/views/OrvoGuiTour.h"
#include "framework/views/OrvoViewGallery.h"
#include "interferogram/model/IFTexts.h"
#include "interferogram/model/IFVersion.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/ControlLayout.h"
#include "platform/gui/FieldFocus.h"
#include "platform/gui/TermClose.h"
#include "platform/gui/WindowPlace.h"
#include "platform/os/Files.h"
#include "platform/os/Parallel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMenuBar>
#include <QMimeData>
#include <QResizeEvent>
#include <QUrl>
#include <cstdio>

namespace foucault
{

// Passed to TAppSettingsFile by both LoadSettings and SaveSettings. The window's constructor
// already loads the settings through FormCreate, so a value set after the window is built comes
// too late for the load.
std::string FoucaultLegacySettingsDir;

namespace
{

// Takes the bytes as UTF-8, as fromStdString does. StatusText goes the other way with toStdString,
// so a text written by SetStatus can be read back unchanged.
QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// One control of the form: its name, its place in design pixels.
template <typename T, typename... Args> T* Place(QWidget* parent, const char* name, QRect r, Args&&... args)
{
    // The extra arguments come before the parent because Qt constructors take the parent last: a
    // caption gives QLabel(caption, parent), and no argument gives T(parent). The parent owns the
    // control, so the form never deletes what it gets from here.
    auto* c = new T(std::forward<Args>(args)..., parent);
    c->setObjectName(name);
    platform::SetBounds(c, r.x(), r.y(), r.width(), r.height());
    return c;
}

// Filling an empty combo box moves its index from -1 to 0 and emits currentIndexChanged. That
// stays without effect because ConnectHandlers runs only after all the pages are built.
QComboBox* PlaceCombo(QWidget* parent, const char* name, QRect r, const QStringList& items)
{
    auto* c = Place<QComboBox>(parent, name, r);
    c->addItems(items);
    return c;
}

QTableWidget* PlaceGrid(QWidget* parent, const char* name, QRect r)
{
    auto* g = Place<QTableWidget>(parent, name, r);
    g->horizontalHeader()->hide();
    g->verticalHeader()->hide();
    // A hidden vertical header still sets the row height, so this size counts although the header
    // is not seen.
    g->verticalHeader()->setDefaultSectionSize(22);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                       QAbstractItemView::AnyKeyPressed);
    return g;
}

TImage* PlaceView(QWidget* parent, const char* name, QRect r)
{
    // TImage takes the parent first and its name second, so it cannot go through Place, which
    // passes the parent last. Name and bounds are set here in the same way instead.
    auto* image = new TImage(parent, name);
    image->setObjectName(name);
    platform::SetBounds(image, r.x(), r.y(), r.width(), r.height());
    return image;
}

// A panel that only holds other controls.
QWidget* PlacePanel(QWidget* parent, const char* name, QRect r)
{
    return Place<QWidget>(parent, name, r);
}

} // namespace

// ---- creation ----------------------------------------------------------------------------

TFoucaultMainForm::TFoucaultMainForm(QWidget* parent) : QMainWindow(parent)
{
    setObjectName("FoucaultMainForm");
    setWindowTitle("OrvoFoucault - Foucault test of a concave mirror");
    setAcceptDrops(true);
    // The order matters. Controls and menu actions must exist before ConnectHandlers takes their
    // pointers, and the starting values are set while nothing is connected, so building the window
    // triggers no edit handler.
    CreateControls();
    CreateMenus();
    ConnectHandlers();
    resize(1280, 800);
    setMinimumSize(1000, 640);
    // The design size is more than small screens offer: the window starts on the available area,
    // and on a screen smaller than even the minimum the minimum yields to what the screen gives.
    platform::KeepOnWorkAreaAtStart(this, {}, platform::MinimumWithinArea(this, minimumSize()));
    // Runs last because it loads the settings, fills the controls, and calls the layout and
    // drawing routines, which need the controls, the dialogs and the timers.
    FormCreate();
}

TFoucaultMainForm::~TFoucaultMainForm()
{
    // Comes before FormDestroy, while the members still exist: a line edit that loses the focus
    // emits editingFinished, and those signals lead to handlers of this window.
    platform::ReleaseFocusedField(this);
    FormDestroy();
}

int32_t TFoucaultMainForm::S(int32_t design)
{
    return framework::FitScaleDesign(this, design);
}

void TFoucaultMainForm::CreateControls()
{
    // The two callbacks store the toolbar buttons and the status label in members. ConnectHandlers
    // connects these buttons and SetStatus writes to this label, so both callbacks must have run
    // before either is used.
    const framework::TControlFrame frame = framework::MakeControlFrame(
        this, "PageMain", {1280, 800, 36, 24},
        [this](QWidget* toolbar)
        {
            ImageLogo = framework::MakeFrameLogo(toolbar, "OrvoFoucault", {4, 2, 32, 32});
            framework::TToolRow tools(toolbar, 42, 5, 26);
            btNew = tools.Add("btNew", "New", 64);
            btOpenSet = tools.Add("btOpenSet", "Open set...", 96);
            btSaveSet = tools.Add("btSaveSet", "Save set...", 96);
            btAnalyze = tools.AddBold("btAnalyze", "Analyze", 90);
            btShowProtocol = tools.Add("btShowProtocol", "Protocol...", 96);
            btSaveProtocol = tools.Add("btSaveProtocol", "Save protocol...", 124);
            btExportWft = tools.Add("btExportWft", "Export DFTFringe...", 146);
            btClose = tools.Add("btClose", "Close", 70);
        },
        [this](QWidget* status)
        {
            lbStatus =
                Place<QLabel>(status, "lbStatus", {6, 2, 1268, 20},
                              "Enter the mirror and the zones, type the readings or add Foucaultgrams, then press "
                              "Analyze.");
            // Tied to the left and the right edge, so the label gets wider with the window and
            // long messages find more room.
            platform::LayoutOf(lbStatus).Anchors = platform::akLeft | platform::akTop | platform::akRight;
        });
    QWidget* client = frame.Client;
    PanelToolbar = frame.Toolbar;
    PanelStatus = frame.Status;
    PageMain = frame.Pages;
    tsMirror = framework::AddFramePage(PageMain, "tsMirror", "Mirror and mask");
    tsReadings = framework::AddFramePage(PageMain, "tsReadings", "Readings");
    tsImages = framework::AddFramePage(PageMain, "tsImages", "Foucaultgrams");
    tsResult = framework::AddFramePage(PageMain, "tsResult", "Result");
    tsResultWf = framework::AddFramePage(PageMain, "tsResultWf", "Result-Wavefront");
    platform::AutoArrange(client);

    // The four page routines must come before the loops at the end of this method, which call
    // installEventFilter on controls that only these routines create. A pointer not yet set would
    // be used there.
    CreateMirrorPage();
    CreateReadingsPage();
    CreateImagesPage();
    CreateResultPages();

    // One popup menu serves all the pictures. It is only created here; FormCreate binds it to them
    // through ZoomSet.
    const framework::TPictureMenu pictureMenu = framework::MakePictureMenu(this);
    pmImage = pictureMenu.Popup;
    miImageFit = pictureMenu.Fit;
    miImageSave = pictureMenu.SaveView;
    miImageSaveFull = pictureMenu.SaveFull;
    // The two dialogs have no Qt parent, so nothing frees them automatically: FormDestroy deletes
    // them. OpenImagesDialog gets its filter later, in FormCreate.
    SaveImageDialog = new platform::TSaveDialog;
    SaveImageDialog->Title = "Save picture";
    SaveImageDialog->Filter = framework::TViewGallery::PictureFilter;
    OpenImagesDialog = new platform::TOpenDialog;
    OpenImagesDialog->Title = "Add Foucaultgrams";
    OpenImagesDialog->AllowMultiSelect = true;

    // Both timers are only set up here, not started. tmTest is handed to StartTestSet and StartJob
    // for test and job runs, and to EndJobBeforeFirstTick when the window closes.
    tmTest = new QTimer(this);
    tmTest->setObjectName("tmTest");
    tmTest->setInterval(300);
    tmRedraw = new QTimer(this);
    tmRedraw->setObjectName("tmRedraw");
    tmRedraw->setInterval(150);
    // Events of these widgets pass through the window before the widgets see them. For the grids
    // the viewport is watched, not the grid, because the grid's own size includes the frame and
    // the scroll bars.
    for (QWidget* w : {tsMirror, tsReadings, tsImages, pnResultBody, pnWfBody})
        w->installEventFilter(this);
    // The grids' client areas: their size is known once the scroll area has laid them out.
    for (QTableWidget* g : {gridZones, gridReadings, gridImages, gridImageZones, gridResult})
        g->viewport()->installEventFilter(this);
    for (TImage* image : PictureControls())
        image->installEventFilter(this);
}

void TFoucaultMainForm::CreateMirrorPage()
{
    QWidget* p = tsMirror;
    gbMirror = Place<QGroupBox>(p, "gbMirror", {4, 4, 440, 372}, "Mirror and test");
    const int32_t lx = 8, lw = 196, ex = 206, ew = 226;
    // Top of a row in design pixels: 22 for row 0, then 28 more for each row. The seven edits take
    // rows 0 to 6 (22 to 190) and the four combo boxes rows 7 to 10 (218 to 302).
    auto row = [](int32_t i) { return 22 + i * 28; };
    const struct
    {
        const char *Label, *Caption, *Edit;
        // Address of the form's member pointer, so the loop below can store the new control in it.
        // A new field needs a row here, and a place in ConnectHandlers if its edits are to be
        // noticed.
        QLineEdit** Target;
    } edits[] = {{"lbTitle", "Name of the mirror:", "edTitle", &edTitle},
                 {"lbDiameter", "Diameter [mm]:", "edDiameter", &edDiameter},
                 {"lbRoc", "Radius of curvature [mm]:", "edRoc", &edRoc},
                 {"lbConic", "Target conic constant:", "edConic", &edConic},
                 {"lbObstruction", "Obstruction diameter [mm]:", "edObstruction", &edObstruction},
                 {"lbLambda", "Wavelength [nm]:", "edLambda", &edLambda},
                 {"lbReadingErr", "Accuracy of one reading [mm]:", "edReadingErr", &edReadingErr}};
    const struct
    {
        const char *Label, *Caption, *Combo;
        QStringList Items;
        QComboBox** Target;
    } combos[] = {{"lbSource", "Light source:", "cbSource", {"moves with the knife", "fixed"}, &cbSource},
                  {"lbReadingDir",
                   "Readings:",
                   "cbReadingDir",
                   {"increase away from the mirror", "increase towards the mirror"},
                   &cbReadingDir},
                  {"lbZoneCenter", "Zone centre:", "cbZoneCenter", {"mean radius", "RMS radius"}, &cbZoneCenter},
                  {"lbReference", "Reference sphere:", "cbReference", {"least RMS", "least PV"}, &cbReference}};
    int32_t i = 0;
    for (const auto& e : edits)
    {
        // The label uses i unchanged and the field after it uses i++, so both land on the same
        // row. The counter is not reset before the combo boxes, which therefore continue below the
        // edits. The label sits 2 pixels lower to line up with the text in the taller field.
        Place<QLabel>(gbMirror, e.Label, {lx, row(i) + 2, lw, 20}, e.Caption);
        *e.Target = Place<QLineEdit>(gbMirror, e.Edit, {ex, row(i++), ew, 22});
    }
    for (const auto& c : combos)
    {
        Place<QLabel>(gbMirror, c.Label, {lx, row(i) + 2, lw, 20}, c.Caption);
        *c.Target = PlaceCombo(gbMirror, c.Combo, {ex, row(i++), ew, 24}, c.Items);
    }
    lbMirrorInfo = Place<QLabel>(p, "lbMirrorInfo", {4, 382, 440, 92});
    lbMirrorInfo->setWordWrap(true);
    lbMirrorInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    gbZones = Place<QGroupBox>(p, "gbZones", {450, 4, 420, 470}, "Couder mask");
    Place<QLabel>(gbZones, "lbZoneCount", {8, 24, 60, 20}, "Zones:");
    seZoneCount = Place<QSpinBox>(gbZones, "seZoneCount", {70, 22, 56, 22});
    // ConnectHandlers connects neither this box nor edInner, so changing them alone calls no
    // handler. The zone table has its own signal, and the Generate, Add and Remove buttons have
    // their click handlers.
    seZoneCount->setRange(2, FoucaultMaxZones);
    seZoneCount->setValue(8);
    Place<QLabel>(gbZones, "lbInner", {136, 24, 120, 20}, "inner radius [mm]:");
    edInner = Place<QLineEdit>(gbZones, "edInner", {258, 22, 70, 22});
    btGenerateZones = Place<QPushButton>(gbZones, "btGenerateZones", {8, 52, 196, 26}, "Generate (equal areas)");
    btAddZone = Place<QPushButton>(gbZones, "btAddZone", {210, 52, 96, 26}, "Add zone");
    btRemoveZone = Place<QPushButton>(gbZones, "btRemoveZone", {310, 52, 102, 26}, "Remove zone");
    gridZones = PlaceGrid(gbZones, "gridZones", {8, 86, 404, 376});

    ImageMask = PlaceView(p, "ImageMask", {876, 4, 396, 420});
}

void TFoucaultMainForm::CreateReadingsPage()
{
    QWidget* p = tsReadings;
    gridReadings = PlaceGrid(p, "gridReadings", {4, 4, 700, 560});
    btAddRun = Place<QPushButton>(p, "btAddRun", {4, 572, 90, 26}, "Add run");
    btRemoveRun = Place<QPushButton>(p, "btRemoveRun", {98, 572, 104, 26}, "Remove run");
    cbRunEnabled = Place<QCheckBox>(p, "cbRunEnabled", {210, 574, 180, 22}, "use the selected run");
    Place<QLabel>(p, "lbRunName", {396, 576, 44, 20}, "Name:");
    edRunName = Place<QLineEdit>(p, "edRunName", {440, 574, 150, 22});
    cbRunAxis = PlaceCombo(p, "cbRunAxis", {596, 573, 90, 24}, {"0 deg", "90 deg"});
    btKeepImageRun = Place<QPushButton>(p, "btKeepImageRun", {4, 604, 170, 26}, "Keep as a fixed run");
    // The panel holds the two graphs one above the other: the first takes 0 to 320, a gap of 4
    // follows, and the second runs from 324 to 640, which is the height of the panel.
    pnReadGraphs = PlacePanel(p, "pnReadGraphs", {710, 4, 476, 640});
    ImageReadings = PlaceView(pnReadGraphs, "ImageReadings", {0, 0, 476, 320});
    ImageDeviation = PlaceView(pnReadGraphs, "ImageDeviation", {0, 324, 476, 316});
}

void TFoucaultMainForm::CreateImagesPage()
{
    QWidget* p = tsImages;
    pnImgLeft = PlacePanel(p, "pnImgLeft", {0, 0, 420, 470});
    gridImages = PlaceGrid(pnImgLeft, "gridImages", {4, 4, 412, 150});
    btAddImages = Place<QPushButton>(pnImgLeft, "btAddImages", {4, 158, 104, 26}, "Add images...");
    btRemoveImage = Place<QPushButton>(pnImgLeft, "btRemoveImage", {112, 158, 110, 26}, "Remove image");
    btClearImages = Place<QPushButton>(pnImgLeft, "btClearImages", {226, 158, 90, 26}, "Remove all");
    cbImageEnabled = Place<QCheckBox>(pnImgLeft, "cbImageEnabled", {4, 188, 300, 22}, "use the selected image");
    auto* series = Place<QGroupBox>(pnImgLeft, "gbSeries", {4, 212, 412, 80}, "Virtual Couder mask");
    Place<QLabel>(series, "lbChannel", {8, 22, 60, 20}, "Channel:");
    cbChannel = PlaceCombo(series, "cbChannel", {70, 20, 110, 24}, {"automatic", "luminance", "red", "green", "blue"});
    Place<QLabel>(series, "lbAxis", {200, 22, 120, 20}, "Axis [deg]:");
    edAxis = Place<QLineEdit>(series, "edAxis", {330, 20, 74, 22});
    Place<QLabel>(series, "lbHalfAngle", {8, 50, 120, 20}, "Half angle [deg]:");
    edHalfAngle = Place<QLineEdit>(series, "edHalfAngle", {130, 48, 50, 22});
    Place<QLabel>(series, "lbBand", {200, 50, 120, 20}, "Band [% of D/2]:");
    edBand = Place<QLineEdit>(series, "edBand", {330, 48, 74, 22});
    auto* pupil = Place<QGroupBox>(pnImgLeft, "gbPupil", {4, 296, 412, 80}, "Pupil [px]");
    cbPupilManual = Place<QCheckBox>(pupil, "cbPupilManual", {8, 20, 132, 22}, "entered by hand");
    auto spin = [&](const char* name, const char* caption, int32_t x)
    {
        // The name is built from the box's name, so "seCx" gives the label "lbseCx". The joined
        // string is a temporary that lives until the end of this statement, which is enough
        // because setObjectName turns it into a QString during the call.
        Place<QLabel>(pupil, (std::string("lb") + name).c_str(), {x, 22, 14, 20}, caption);
        auto* e = Place<QDoubleSpinBox>(pupil, name, {x + 14, 20, 72, 22});
        e->setDecimals(1);
        e->setSingleStep(0.5);
        // Without its own range a QDoubleSpinBox stops at 99.99, and larger pixel positions would
        // be cut to that value.
        e->setRange(0, 100000);
        return e;
    };
    seCx = spin("seCx", "x", 144);
    seCy = spin("seCy", "y", 232);
    seR = spin("seR", "r", 320);
    btAutoPupil = Place<QPushButton>(pupil, "btAutoPupil", {8, 48, 110, 26}, "Auto pupil");
    cbEditPupil = Place<QCheckBox>(pupil, "cbEditPupil", {124, 50, 200, 22}, "edit with the mouse");
    auto* dark = Place<QGroupBox>(pnImgLeft, "gbDark", {4, 380, 412, 56}, "Calibration frames");
    cbDarkSubtract = Place<QCheckBox>(dark, "cbDarkSubtract", {8, 20, 90, 22}, "calibrate");
    btDarkFile = Place<QPushButton>(dark, "btDarkFile", {100, 18, 106, 26}, "Calibration...");
    lbDarkFile = Place<QLabel>(dark, "lbDarkFile", {212, 16, 194, 36});
    lbDarkFile->setWordWrap(true);
    btEvaluateImages = Place<QPushButton>(pnImgLeft, "btEvaluateImages", {4, 440, 160, 26}, "Evaluate the images");
    cbShowSlope = Place<QCheckBox>(pnImgLeft, "cbShowSlope", {170, 442, 246, 22}, "show the slope map");
    GroupSingle = Place<QGroupBox>(p, "GroupSingle", {0, 470, 1280, 56}, "Single Foucaultgram");
    btEvaluateSingle = Place<QPushButton>(GroupSingle, "btEvaluateSingle", {8, 20, 160, 26}, "Evaluate the single");
    Place<QLabel>(GroupSingle, "lbSingleCalib", {176, 24, 90, 20}, "Shadow width:");
    cbSingleCalib = PlaceCombo(GroupSingle, "cbSingleCalib", {268, 20, 330, 24},
                               {"automatic (other images at known knife steps)", "entered [um]:"});
    edSingleWidth = Place<QLineEdit>(GroupSingle, "edSingleWidth", {604, 21, 70, 22});
    lbSingleInfo = Place<QLabel>(GroupSingle, "lbSingleInfo", {684, 18, 590, 34});
    lbSingleInfo->setWordWrap(true);
    ImageFoucault = PlaceView(p, "ImageFoucault", {424, 4, 500, 540});
    pnImgInfo = PlacePanel(p, "pnImgInfo", {930, 4, 340, 540});
    ImageContrast = PlaceView(pnImgInfo, "ImageContrast", {0, 0, 340, 176});
    gridImageZones = PlaceGrid(pnImgInfo, "gridImageZones", {0, 180, 340, 182});
    // Shows values only, so the edit triggers set by PlaceGrid are switched off again.
    // ConnectHandlers accordingly listens to no itemChanged of this grid.
    gridImageZones->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lbImageInfo = Place<QLabel>(pnImgInfo, "lbImageInfo", {0, 366, 340, 170});
    lbImageInfo->setWordWrap(true);
    lbImageInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TFoucaultMainForm::CreateResultPages()
{
    QWidget* p = tsResult;
    pnReliability = PlacePanel(p, "pnReliability", {0, 0, 1280, 44});
    // A plain child widget does not paint its own background. With this set, a colour put into the
    // panel's palette becomes visible.
    pnReliability->setAutoFillBackground(true);
    // The strip is aligned to the top and the body below it to the rest of the page, so a taller
    // window gives its extra height to the body. The alignments are set before AutoArrange is
    // called for the page.
    platform::LayoutOf(pnReliability).Align = platform::TAlign::alTop;
    lbReliability = Place<QLabel>(pnReliability, "lbReliability", {6, 3, 1268, 38});
    lbReliability->setWordWrap(true);
    platform::LayoutOf(lbReliability).Anchors = platform::akLeft | platform::akTop | platform::akRight;
    pnResultBody = PlacePanel(p, "pnResultBody", {0, 44, 1280, 664});
    platform::LayoutOf(pnResultBody).Align = platform::TAlign::alClient;
    MemoSummary = Place<QPlainTextEdit>(pnResultBody, "MemoSummary", {4, 4, 1272, 306});
    MemoSummary->setReadOnly(true);
    gridResult = PlaceGrid(pnResultBody, "gridResult", {4, 314, 1272, 360});
    gridResult->setEditTriggers(QAbstractItemView::NoEditTriggers);
    platform::AutoArrange(p);

    lbWfInfo = Place<QLabel>(tsResultWf, "lbWfInfo", {8, 0, 1264, 24});
    platform::LayoutOf(lbWfInfo).Align = platform::TAlign::alTop;
    pnWfBody = PlacePanel(tsResultWf, "pnWfBody", {0, 24, 1280, 684});
    platform::LayoutOf(pnWfBody).Align = platform::TAlign::alClient;
    // Six pictures in two rows of three. The columns start at 8, 414 and 820, that is 400 wide
    // plus a gap of 6; the second row starts at 352, after 6 + 340 + 6.
    ImageMap = PlaceView(pnWfBody, "ImageMap", {8, 6, 400, 340});
    ImageProfile = PlaceView(pnWfBody, "ImageProfile", {414, 6, 400, 340});
    ImageTA = PlaceView(pnWfBody, "ImageTA", {820, 6, 400, 340});
    ImagePSF = PlaceView(pnWfBody, "ImagePSF", {8, 352, 400, 340});
    ImageMTF = PlaceView(pnWfBody, "ImageMTF", {414, 352, 400, 340});
    ImageZernike = PlaceView(pnWfBody, "ImageZernike", {820, 352, 400, 340});
    platform::AutoArrange(tsResultWf);
}

void TFoucaultMainForm::CreateMenus()
{
    QMenu* file = menuBar()->addMenu("&File");
    mnNew = file->addAction("New");
    mnOpenSet = file->addAction("Open set...");
    mnOpenSet->setShortcut(QKeySequence("Ctrl+O"));
    mnSaveSet = file->addAction("Save set...");
    mnSaveSet->setShortcut(QKeySequence("Ctrl+S"));
    file->addSeparator();
    mnShowProtocol = file->addAction("Protocol...");
    mnSaveProtocol = file->addAction("Save protocol...");
    mnExportWft = file->addAction("Export DFTFringe...");
    file->addSeparator();
    mnExit = file->addAction("Exit");
    QMenu* run = menuBar()->addMenu("&Evaluation");
    mnAddImages = run->addAction("Add images...");
    mnCalibration = run->addAction("Calibration...");
    run->addSeparator();
    mnAnalyze = run->addAction("Analyze");
    mnEvaluateImages = run->addAction("Evaluate the images");
    mnEvaluateSingle = run->addAction("Evaluate the single Foucaultgram");
    mnAutoPupil = run->addAction("Automatic pupil");
    QMenu* help = menuBar()->addMenu("&Help");
    mnUserGuide = help->addAction("User guide");
    mnAbout = help->addAction("About OrvoFoucault");
    // Actions made by addAction have a text but no object name, so looking one up by name works
    // only after this list has been applied. A new action needs its own row here.
    const std::pair<QAction*, const char*> names[] = {{mnNew, "mnNew"},
                                                      {mnOpenSet, "mnOpenSet"},
                                                      {mnSaveSet, "mnSaveSet"},
                                                      {mnShowProtocol, "mnShowProtocol"},
                                                      {mnSaveProtocol, "mnSaveProtocol"},
                                                      {mnExportWft, "mnExportWft"},
                                                      {mnExit, "mnExit"},
                                                      {mnAddImages, "mnAddImages"},
                                                      {mnCalibration, "mnCalibration"},
                                                      {mnAnalyze, "mnAnalyze"},
                                                      {mnEvaluateImages, "mnEvaluateImages"},
                                                      {mnEvaluateSingle, "mnEvaluateSingle"},
                                                      {mnAutoPupil, "mnAutoPupil"},
                                                      {mnUserGuide, "mnUserGuide"},
                                                      {mnAbout, "mnAbout"}};
    for (const auto& [action, name] : names)
        action->setObjectName(name);
}

void TFoucaultMainForm::ConnectHandlers()
{
    // The clicked signal carries a bool that the handlers do not take, so a small lambda drops it
    // and calls the member function. The window is the context object, so the connections end with
    // it. Buttons and menu items that do the same thing share one handler.
    auto click = [this](QPushButton* b, void (TFoucaultMainForm::*handler)())
    { connect(b, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); }); };
    auto menu = [this](QAction* a, void (TFoucaultMainForm::*handler)())
    { connect(a, &QAction::triggered, this, [this, handler] { (this->*handler)(); }); };
    click(btAnalyze, &TFoucaultMainForm::btAnalyzeClick);
    click(btClose, &TFoucaultMainForm::btCloseClick);
    click(btSaveSet, &TFoucaultMainForm::btSaveSetClick);
    click(btNew, &TFoucaultMainForm::btNewClick);
    click(btOpenSet, &TFoucaultMainForm::btOpenSetClick);
    click(btShowProtocol, &TFoucaultMainForm::btShowProtocolClick);
    click(btSaveProtocol, &TFoucaultMainForm::btSaveProtocolClick);
    click(btExportWft, &TFoucaultMainForm::btExportWftClick);
    menu(mnNew, &TFoucaultMainForm::btNewClick);
    menu(mnOpenSet, &TFoucaultMainForm::btOpenSetClick);
    menu(mnShowProtocol, &TFoucaultMainForm::btShowProtocolClick);
    menu(mnSaveProtocol, &TFoucaultMainForm::btSaveProtocolClick);
    menu(mnExportWft, &TFoucaultMainForm::btExportWftClick);
    click(btGenerateZones, &TFoucaultMainForm::btGenerateZonesClick);
    click(btAddZone, &TFoucaultMainForm::btAddZoneClick);
    click(btRemoveZone, &TFoucaultMainForm::btRemoveZoneClick);
    click(btAddRun, &TFoucaultMainForm::btAddRunClick);
    click(btRemoveRun, &TFoucaultMainForm::btRemoveRunClick);
    click(btKeepImageRun, &TFoucaultMainForm::btKeepImageRunClick);
    click(btEvaluateImages, &TFoucaultMainForm::btEvaluateImagesClick);
    click(btAddImages, &TFoucaultMainForm::btAddImagesClick);
    click(btRemoveImage, &TFoucaultMainForm::btRemoveImageClick);
    click(btClearImages, &TFoucaultMainForm::btClearImagesClick);
    click(btAutoPupil, &TFoucaultMainForm::btAutoPupilClick);
    click(btDarkFile, &TFoucaultMainForm::btDarkFileClick);
    menu(mnAutoPupil, &TFoucaultMainForm::btAutoPupilClick);
    menu(mnAddImages, &TFoucaultMainForm::btAddImagesClick);
    menu(mnCalibration, &TFoucaultMainForm::btDarkFileClick);
    // itemChanged is emitted for changes made by code as well as by the user, so filling the table
    // also reaches this handler unless signals are blocked. The same holds for gridZones and
    // gridReadings.
    connect(gridImages, &QTableWidget::itemChanged, this, [this] { gridImagesEditingDone(); });
    // Qt delivers the row first, but the handler takes the column first, so the two are swapped in
    // the call. Cell (row 2, column 0) arrives as gridImagesSelection(0, 2).
    connect(gridImages, &QTableWidget::currentCellChanged, this,
            [this](int row, int column) { gridImagesSelection(column, row); });
    connect(cbImageEnabled, &QCheckBox::toggled, this, [this] { cbImageEnabledChange(); });
    // editingFinished comes with Enter or when the focus leaves the field, not with each key, so a
    // half-typed number does not reach the handler.
    for (QLineEdit* e : {edAxis, edHalfAngle, edBand, edSingleWidth})
        connect(e, &QLineEdit::editingFinished, this, [this] { SeriesOptChange(); });
    for (QComboBox* c : {cbChannel, cbSingleCalib})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { SeriesOptChange(); });
    connect(cbPupilManual, &QCheckBox::toggled, this, [this] { PupilEditChange(); });
    // Unlike the text fields, valueChanged fires at each step of the box and also when code sets a
    // new value.
    for (QDoubleSpinBox* e : {seCx, seCy, seR})
        connect(e, &QDoubleSpinBox::valueChanged, this, [this] { PupilEditChange(); });
    connect(cbDarkSubtract, &QCheckBox::toggled, this, [this] { DarkOptionsChange(); });
    click(btEvaluateSingle, &TFoucaultMainForm::btEvaluateSingleClick);
    menu(mnAnalyze, &TFoucaultMainForm::btAnalyzeClick);
    menu(mnExit, &TFoucaultMainForm::btCloseClick);
    menu(mnSaveSet, &TFoucaultMainForm::btSaveSetClick);
    menu(mnEvaluateImages, &TFoucaultMainForm::btEvaluateImagesClick);
    menu(mnEvaluateSingle, &TFoucaultMainForm::btEvaluateSingleClick);
    menu(mnUserGuide, &TFoucaultMainForm::mnUserGuideClick);
    menu(mnAbout, &TFoucaultMainForm::btAboutClick);
    ImageLogo->OnClick = [this](TImage*) { btAboutClick(); };

    for (QLineEdit* e : {edDiameter, edRoc, edConic, edObstruction, edLambda, edReadingErr})
        connect(e, &QLineEdit::editingFinished, this, [this] { MirrorEditChange(); });
    for (QComboBox* c : {cbSource, cbReadingDir, cbZoneCenter, cbReference})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { MirrorEditChange(); });
    // The title is kept out of the list above and has a handler of its own, so editing the name
    // does not go through MirrorEditChange.
    connect(edTitle, &QLineEdit::editingFinished, this, [this] { TitleEditChange(); });
    connect(gridZones, &QTableWidget::itemChanged, this, [this] { gridZonesEditingDone(); });
    connect(gridReadings, &QTableWidget::itemChanged, this, [this] { gridReadingsEditingDone(); });
    connect(gridReadings, &QTableWidget::currentCellChanged, this,
            [this](int row, int column) { gridReadingsSelection(column, row); });
    connect(cbRunEnabled, &QCheckBox::toggled, this, [this] { cbRunEnabledChange(); });
    connect(edRunName, &QLineEdit::editingFinished, this, [this] { edRunNameEditingDone(); });
    connect(cbRunAxis, &QComboBox::currentIndexChanged, this, [this] { cbRunAxisChange(); });
    connect(cbShowSlope, &QCheckBox::toggled, this,
            [this]
            {
                // toggled is also emitted when code sets the check mark. The flag keeps the view
                // from being drawn while the controls are being filled from the measurement.
                if (!Updating)
                    DrawFoucaultgramView();
            });
    connect(tmTest, &QTimer::timeout, this, [this] { tmTestTimer(); });
    connect(tmRedraw, &QTimer::timeout, this, [this] { tmRedrawTimer(); });
}

std::vector<TImage*> TFoucaultMainForm::PictureControls() const
{
    // The list that other code goes by: CreateControls installs the event filter on these pictures
    // and FormCreate adds them to ZoomSet. A new picture left out here gets neither zoom nor the
    // picture menu.
    return {ImageMask,    ImageReadings, ImageDeviation, ImageFoucault, ImageContrast, ImageMap,
            ImageProfile, ImageTA,       ImagePSF,       ImageMTF,      ImageZernike};
}

// ---- life cycle --------------------------------------------------------------------------

void TFoucaultMainForm::FormCreate()
{
    Version = interferogram::IFProgramVersion();
    if (!Version.empty())
        setWindowTitle(windowTitle() + "  [" + Q(Version) + "]");
    OpenImagesDialog->Filter = framework::PlatformDialogFilter(
        "Supported images|*.fit;*.fits;*.fts;*.png;*.tif;*.tiff;*.jpg;*.jpeg;*.bmp|FITS|*.fit;*.fits;*.fts|Raster "
        "images|*.png;*.tif;*.tiff;*.jpg;*.jpeg;*.bmp|All files|*.*");
    // The default measurement must be in place before LoadSettings, which takes the mirror's
    // present values as the fallback for entries the settings file does not have.
    Measurement = DefaultFoucaultMeasurement();
    SelectedRun = -1;
    SelectedImage = -1;
    ResetSingleResult();
    LoadSettings();

    ZoomSet.BindButtons(pmImage, miImageFit, miImageSave, miImageSaveFull, SaveImageDialog);
    // Pictures are added after the menu and the save dialog have been bound. The Foucaultgram and
    // the contrast curve get 16 as the last argument, the others 8.
    for (TImage* image : PictureControls())
        ZoomSet.AddImage(image, true, image == ImageFoucault || image == ImageContrast ? 16 : 8);
    ZoomSet.HookWheel(this);
    // Taken from LastFolder, which LoadSettings has filled by now. Before that call there would be
    // no remembered folder to pass on.
    ZoomSet.SaveFolder = LastFolder;
    ZoomSet.OnNamePrefix = [this]
    {
        // Worked out anew at each call, so it follows the current set. The file
        // mirror1.foucaultset gives "mirror1"; with no set file the title is used, and if that is
        // empty too, "foucault".
        const std::string base = !SetFileName.empty()
                                     ? platform::ChangeFileExt(platform::ExtractFileName(SetFileName), "")
                                     : Measurement.Title;
        return base.empty() ? std::string("foucault") : base;
    };
    ZoomSet.OnStatus = [this](const std::string& text) { SetStatus(text); };
    CreatePupilEditor();

    MeasurementToControls();
    // Set only now, when the controls are filled and the pictures registered. The five layout
    // routines then run once by direct call, so the first drawing in RefreshAll already finds the
    // controls in place.
    layoutReady_ = true;
    tsMirrorResize();
    tsReadingsResize();
    tsImagesResize();
    pnResultBodyResize();
    pnWfBodyResize();
    RefreshAll();
    // Cleared after the filling and drawing above, so that a window just opened counts as
    // unchanged and closes without the save question.
    Modified = false;
    PageMain->setCurrentWidget(tsMirror);
    framework::StartGuiTour(this, nullptr);
}

void TFoucaultMainForm::FormDestroy()
{
    // Makes a second call harmless: the settings are written once and the dialogs are deleted
    // once.
    if (destroyed_)
        return;
    destroyed_ = true;
    // A run started with a test marker leaves the user's settings file as it was.
    if (TestMarker.empty())
        SaveSettings();
    PupilEditor.reset();
    delete SaveImageDialog;
    SaveImageDialog = nullptr;
    delete OpenImagesDialog;
    OpenImagesDialog = nullptr;
}

bool TFoucaultMainForm::AskSaveChanges()
{
    // Three cases let the caller go on without a question: nothing was changed, a test marker is
    // set, or the parent is gone. True means "go on", not "saved".
    if (!Modified || !TestMarker.empty() || ParentGone)
        return true;
    if (TermCloseRequested)
    {
        // Nobody is there to answer: the set file stays as it was on disk.
        std::fprintf(stderr, "OrvoFoucault: closed by SIGTERM - the changed measurement was not saved.\n");
        return true;
    }
    // btSaveSetClick returns nothing, so success is read from Modified. SaveSetTo clears the flag
    // only after the file has been written; a cancelled dialog or a failed save leaves it set, the
    // answer is false, and the caller stops with the measurement intact.
    return framework::AskSaveChanges(this, "OrvoFoucault", "The measurement was changed. Save it?",
                                     [this]
                                     {
                                         btSaveSetClick();
                                         return !Modified;
                                     });
}

// True lets the window close. A set-up job writes its set back to the job file without asking, but
// only if JobSetLoaded says the set was read; otherwise a measurement that never came from that
// file would replace its contents. A failed save keeps the window open unless ParentGone is set,
// as then nobody is left to take the set.
bool TFoucaultMainForm::FormCloseQuery()
{
    // Only a set-up job hands its set back; a job with neither --setup nor --batch is closed like
    // a session of the user's own, with the save question.
    if (Contract.Active && Contract.Setup && !Contract.Batch && !Contract.JobFile.empty() && JobSetLoaded)
        return SaveSetTo(Contract.JobFile) || ParentGone;
    return AskSaveChanges();
}

void TFoucaultMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A window gets a show event each time it reappears, for instance after being hidden. The
    // check makes sure the signal is connected once only.
    if (!termProxy_)
    {
        // The program block points the SIGTERM close at the window before it is shown.
        termProxy_ = platform::CloseFormOnTermSignal(this, TermCloseRequested);
    }
}

void TFoucaultMainForm::closeEvent(QCloseEvent* event)
{
    // Every way of closing the window ends up here, including btCloseClick through close().
    // Ignoring the event keeps the window open with its data.
    if (!FormCloseQuery())
    {
        event->ignore();
        return;
    }
    event->accept();
    // Reached only when the close really goes ahead, so a refused close changes neither the job
    // nor ExitCode.
    framework::EndJobBeforeFirstTick(framework::TEarlyCloseRule::ecResultStopped, Contract, tmTest, JobStarted,
                                     FoucaultProgramName, Version, ExitCode);
}

// ---- settings ----------------------------------------------------------------------------

void TFoucaultMainForm::LoadSettings()
{
    framework::TAppSettingsFile settings(FoucaultProgramName, FoucaultLegacySettingsName, FoucaultLegacySettingsDir);
    // Starts from the values the mirror has now, and the callback reads the file's entries over
    // them. If the callback is not run, ApplyDefaults below simply puts the same values back.
    TFoucaultDefaults defaults = DefaultsOf(Measurement.Mirror);
    settings.Load(
        [&](platform::TMemIniFile& ini)
        {
            settings.LastDir = ini.ReadString("Paths", "LastDir", settings.LastDir);
            ReadFoucaultDefaults(ini, defaults);
        });
    LastFolder = settings.LastDir;
    // Only remembered here; this method does not change the state of the window itself.
    Maximized = settings.Maximized;
    ApplyDefaults(defaults, Measurement.Mirror);
}

void TFoucaultMainForm::SaveSettings()
{
    // Built with the same three arguments as in LoadSettings, so that saving and loading speak of
    // the same file. Keep the two lines alike.
    framework::TAppSettingsFile settings(FoucaultProgramName, FoucaultLegacySettingsName, FoucaultLegacySettingsDir);
    settings.LastDir = LastFolder;
    // Asks the window, not the Maximized member, which still holds the state read at the start.
    // The window must therefore still exist when this runs.
    settings.Maximized = isMaximized();
    settings.Save(
        [&](platform::TMemIniFile& ini)
        {
            ini.WriteString("Paths", "LastDir", LastFolder);
            WriteFoucaultDefaults(ini, DefaultsOf(Measurement.Mirror));
        });
}

// ---- shared routines ---------------------------------------------------------------------

void TFoucaultMainForm::SetStatus(const std::string& text)
{
    lbStatus->setText(Q(text));
    // Paints at once instead of waiting for the event loop. A long calculation on this thread
    // would otherwise hold back the message until it is finished.
    lbStatus->repaint();
}

// Analyze reads the reason for a failed image evaluation from here, so those routines must leave
// their message in the status line before they return false.
std::string TFoucaultMainForm::StatusText() const
{
    return lbStatus->text().toStdString();
}

void TFoucaultMainForm::MarkModified()
{
    // Updating is set while code fills the controls; the signals that causes must not make an
    // untouched measurement look edited.
    if (!Updating)
        Modified = true;
}

// Brings tables, labels and pictures in line with the measurement and the results, but does not
// fill the input fields. Callers that replace the whole measurement run MeasurementToControls
// first, then this, and clear Modified last.
void TFoucaultMainForm::RefreshAll()
{
    ShowMirrorInfo();
    ShowZones();
    ShowReadings();
    ShowImages();
    ShowCalibrationLabel();
    DrawResultViews();
    UpdateControls();
}

void TFoucaultMainForm::btAnalyzeClick()
{
    Analyze(false);
}

void TFoucaultMainForm::btCloseClick()
{
    close();
}

void ShowFoucaultAbout(QWidget* owner, const std::string& version)
{
    framework::ShowAboutBox(owner, FoucaultProgramName,
                            "Foucault test of a concave mirror: Couder mask readings or Foucaultgrams - profile, "
                            "wavefront, Strehl, conic, PSF, MTF.",
                            "Companion of OrvoRonchi and OrvoRoddier", version);
}

void TFoucaultMainForm::btAboutClick()
{
    ShowFoucaultAbout(this, Version);
}

void TFoucaultMainForm::mnUserGuideClick()
{
    framework::OpenUserGuide(this, FoucaultProgramName, "\n");
}

// ---- the Analyze road --------------------------------------------------------------------

bool TFoucaultMainForm::Analyze(bool silent)
{
    // The stages depend on each other: read the fields, check them, bring outdated image readings
    // up to date, evaluate, build the map, and derive the coefficients and optics from it. The
    // first stage that fails ends the method with false; silent suppresses the message boxes but
    // not the status text.
    std::string error;
    ReadMirrorControls(error);
    ReadSeriesControls();
    // The check runs only if the fields could be read. Otherwise its message would hide the more
    // exact one about the refused field, and it would judge values that were never taken over.
    if (error.empty())
        error = ValidateFoucault(Measurement.Mirror, Measurement.Zones);
    if (!error.empty())
    {
        // Refused input does not go through AnalysisFailed: this branch drops no result, it only
        // reports the message.
        SetStatus(error);
        if (!silent && TestMarker.empty())
        {
            platform::ShowWarning(this, "Analyze", error);
            // Comes after the message box has been closed, so the user returns straight to the
            // field to be corrected.
            platform::FocusField(RefusedField);
        }
        return false;
    }
    // A single picture in use is evaluated again if its own or the series' settings have changed,
    // or if it has no valid result yet. A result that is still current is used as it is.
    if (SingleRunUsable(Measurement) && (SingleStale || SeriesStale || !SingleResult.Valid))
        if (!EvaluateSingle(true))
        {
            // The text is taken from the status line while EvaluateSingle's message is still
            // there; AnalysisFailed writes its own message over it.
            AnalysisFailed("single Foucaultgram not evaluated: " + platform::Trim(StatusText()), silent);
            return false;
        }
    const int32_t imagesRun = FirstSeriesRun(Measurement);
    const int32_t used = EnabledImageCount(Measurement);
    // With 5 images in use, the series is evaluated if its run is out of date, or if there is no
    // run (-1) and no usable single picture. With a usable single picture and no series run, the
    // single one is enough and the series is left alone.
    if (used >= 3 && (imagesRun == -1 || SeriesStale) && !(imagesRun == -1 && SingleRunUsable(Measurement)))
    {
        if (!EvaluateImages(true))
        {
            AnalysisFailed("Foucaultgrams not evaluated: " + platform::Trim(StatusText()), silent);
            return false;
        }
    }
    else if (imagesRun >= 0 && SeriesStale && Measurement.Runs[size_t(imagesRun)].Enabled && used < 3)
    {
        // Two images in use and an enabled but outdated run end here: the run cannot be renewed,
        // and its old readings must not enter the result. The same run switched off does not stop
        // the analysis.
        AnalysisFailed("the run \"" + Measurement.Runs[size_t(imagesRun)].Name +
                           "\" of the Foucaultgrams is out of date and fewer than 3 images are in use - enable at "
                           "least 3 images or switch the run off",
                       silent);
        return false;
    }
    RunWithHourglass("Analysing...",
                     [this]
                     {
                         // Goes through DropResult so that the old map, coefficients and optics
                         // disappear together with the old result. If the evaluation fails, the
                         // return below leaves them empty, and no view can mix new and old data.
                         DropResult(EvaluateFoucault(Measurement.Mirror, Measurement.Zones, Measurement.Runs));
                         if (!Result.Ok)
                             return;
                         // Must be finished before the two tasks below start, since both read the
                         // map and the mask.
                         BuildFoucaultWavefrontMap(Result, Measurement.Mirror, 256, WavefrontMap, WavefrontMask);
                         // The coefficients and the PSF and MTF read the same map and nothing
                         // else: side by side, the transforms with the whole machine's threads.
                         platform::RunSideBySide(
                             [this] { MapZernikeCoefficients(ZernikeCoefficients, WavefrontMap, WavefrontMask, 8); },
                             [this]
                             {
                                 // This task writes only OpticsResult and the other only
                                 // ZernikeCoefficients, so they need no lock. A further task must
                                 // likewise leave the map and the mask unchanged.
                                 ComputeOpticsResult(WavefrontMap, WavefrontMask, OpticsResult,
                                                     Measurement.Mirror.WavelengthNm);
                             },
                             platform::ProcessorCount());
                     });
    // Runs after a failure too, so that the views of the previous analysis do not stay on the
    // screen.
    DrawResultViews();
    UpdateControls();
    if (Result.Ok)
    {
        PageMain->setCurrentWidget(tsResult);
        SetStatus(AnalyzeDoneText(Result));
        // Reached only with a good result that has already been shown; a failed analysis writes no
        // outputs.
        WriteSetupOutputs();
        return true;
    }
    SetStatus("Analysis failed: " + Result.ErrorText);
    if (!silent && TestMarker.empty())
        platform::ShowWarning(this, "Analyze", Result.ErrorText);
    return false;
}

// The one place where a new result is stored together with clearing all that was calculated from
// the old one. New data derived from Result should be cleared here as well.
void TFoucaultMainForm::DropResult(TFoucaultResult result)
{
    Result = std::move(result);
    OpticsResult = TOpticsResult();
    WavefrontMap = {};
    WavefrontMask = {};
    ZernikeCoefficients.clear();
}

void TFoucaultMainForm::AnalysisFailed(const std::string& text, bool silent)
{
    TFoucaultResult failed;
    failed.ErrorText = text;
    DropResult(std::move(failed));
    DrawResultViews();
    UpdateControls();
    // Comes after the redraw, so the reason for the failure is the last message this method puts
    // in the status line.
    SetStatus("Analysis failed: " + text);
    if (!silent && TestMarker.empty())
        platform::ShowWarning(this, "Analyze", text);
}

void TFoucaultMainForm::ClearResult()
{
    // Without a good result there is nothing to clear. The early return keeps the error text of a
    // failed analysis in Result and spares a redraw each time the method is called.
    if (!Result.Ok)
        return;
    DropResult(TFoucaultResult());
    DrawResultViews();
    UpdateControls();
}

// ---- set files -----------------------------------------------------------------------------

bool TFoucaultMainForm::OpenSet(const std::string& fileName)
{
    // Loaded into a local object first, so a file that cannot be read leaves the current
    // measurement, its results and its file name untouched.
    TFoucaultMeasurement m;
    std::string error;
    if (!LoadFoucaultSet(fileName, m, error))
    {
        SetStatus(error);
        if (TestMarker.empty())
            platform::ShowError(this, "Open set", error);
        return false;
    }
    Measurement = std::move(m);
    SetFileName = fileName;
    LastFolder = platform::ExtractFilePath(fileName);
    Result = TFoucaultResult();
    SeriesResult = TImageSeriesResult();
    ResetSingleResult();
    // Results are not taken from the set file here. If it lists images, the series is marked as
    // outdated, which makes Analyze evaluate it again when at least 3 images are in use.
    SeriesStale = !Measurement.Images.empty();
    SingleStale = true;
    SelectedRun = -1;
    const int32_t single = Measurement.ImageOptions.SingleImage;
    // The index comes from a file and may not fit the list. With 3 images, 0 to 2 are accepted; 3
    // or a negative number gives -1, meaning no selection.
    SelectedImage = single >= 0 && single < int32_t(Measurement.Images.size()) ? single : -1;
    int32_t missing = 0;
    // Missing image files do not stop the opening; they are counted for the status message, and
    // their entries stay in the measurement.
    for (const auto& image : Measurement.Images)
        if (!platform::FileExists(image.FileName))
            ++missing;
    MeasurementToControls();
    RefreshAll();
    Modified = false;
    if (missing == 0)
        SetStatus("Set opened: " + fileName);
    else
        SetStatus("Set opened: " + fileName + " - " + std::to_string(missing) + " image file(s) not found.");
    return true;
}

bool TFoucaultMainForm::SaveSetTo(const std::string& fileName)
{
    try
    {
        std::string ignored;
        // The fields are read again because editingFinished may not have come yet: Ctrl+S does not
        // take the focus from a field still being typed in.
        ReadMirrorControls(ignored);
        ReadSeriesControls();
        SaveFoucaultSet(Measurement, fileName);
        // File name, folder and Modified change only after the write has returned without an
        // exception. After a failure the measurement still counts as unsaved.
        SetFileName = fileName;
        LastFolder = platform::ExtractFilePath(fileName);
        Modified = false;
        SetStatus("Set saved: " + fileName);
        return true;
    }
    catch (const std::exception& e)
    {
        // With the parent gone no message box is shown, as it would wait for an answer; false is
        // returned all the same.
        if (!ParentGone)
            platform::ShowError(this, "Save set", e.what());
        return false;
    }
}

void TFoucaultMainForm::btSaveSetClick()
{
    platform::TSaveDialog dialog;
    dialog.Title = "Save the Foucault set";
    dialog.Filter = "Foucault set (*.foucaultset)|*.foucaultset";
    // The dialog opens at every save, also for a set that already has a file. It proposes that
    // file, else the trimmed title, so "Mirror 200" becomes "Mirror 200.foucaultset"; with
    // neither, the name stays unset.
    if (!SetFileName.empty())
        dialog.FileName = SetFileName;
    else if (!platform::Trim(Measurement.Title).empty())
        dialog.FileName = platform::Trim(Measurement.Title) + ".foucaultset";
    dialog.InitialDir = LastFolder;
    if (!dialog.Execute(this))
        return;
    std::string file = dialog.FileName;
    // Added only when the name has no extension: "m1" becomes "m1.foucaultset", while "m1.txt" is
    // kept as typed.
    if (platform::ExtractFileExt(file).empty())
        file += ".foucaultset";
    SaveSetTo(file);
}

void TFoucaultMainForm::btOpenSetClick()
{
    // OpenSet replaces the measurement without asking, so the question has to be put by its
    // callers, here and in OpenFiles.
    if (!AskSaveChanges())
        return;
    platform::TOpenDialog dialog;
    dialog.Title = "Open a Foucault set";
    dialog.Filter = "Foucault set (*.foucaultset)|*.foucaultset|All files|*.*";
    dialog.InitialDir = LastFolder;
    if (dialog.Execute(this))
        OpenSet(dialog.FileName);
}

void TFoucaultMainForm::btNewClick()
{
    if (!AskSaveChanges())
        return;
    // Read from the old mirror before the next line replaces it, so a new measurement keeps the
    // values that are also stored in the settings file, and loses the rest.
    const TFoucaultDefaults kept = DefaultsOf(Measurement.Mirror);
    Measurement = DefaultFoucaultMeasurement();
    ApplyDefaults(kept, Measurement.Mirror);
    // Without this the next save would propose the file of the previous measurement.
    SetFileName.clear();
    Result = TFoucaultResult();
    SeriesResult = TImageSeriesResult();
    ResetSingleResult();
    SelectedRun = -1;
    SelectedImage = -1;
    MeasurementToControls();
    RefreshAll();
    Modified = false;
    PageMain->setCurrentWidget(tsMirror);
    SetStatus("New measurement.");
}

void TFoucaultMainForm::FormDropFiles(const std::vector<std::string>& files)
{
    OpenFiles(files);
}

void TFoucaultMainForm::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt sends the drop only if the drag was accepted here. Whether the files are local is not
    // checked until dropEvent.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TFoucaultMainForm::dropEvent(QDropEvent* event)
{
    std::vector<std::string> files;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            files.push_back(url.toLocalFile().toStdString());
    FormDropFiles(files);
}

void TFoucaultMainForm::OpenFiles(const std::vector<std::string>& files)
{
    // The first set file in the list decides, in upper or lower case, and everything else is left
    // out. Dropping a.fit, b.foucaultset and c.foucaultset opens only b; if the save question is
    // cancelled, nothing is opened.
    for (const std::string& file : files)
        if (platform::LowerCase(platform::ExtractFileExt(file)) == ".foucaultset")
        {
            if (AskSaveChanges())
                OpenSet(file);
            return;
        }
    std::vector<std::string> missing;
    const std::vector<std::string> existing = framework::ExistingFiles(files, missing);
    if (!existing.empty())
        AddImageFiles(existing);
    // Comes after the existing images have been added, so the names of the missing files are not
    // covered by the message of the adding.
    if (!missing.empty())
        SetStatus(framework::MissingFilesText(missing));
}

// ---- job and self-test starts --------------------------------------------------------------------

void TFoucaultMainForm::StartTestSet(const std::string& text)
{
    framework::StartTestSet(this, tmTest, text, TestMarker);
}

void TFoucaultMainForm::StartJob(const framework::TOrvoContract& contract)
{
    // Must come first: the test below reads the member Contract, which is passed to this call next
    // to the parameter.
    framework::StartJob(this, tmTest, contract, Contract, TestMarker);
    // The set is read again at the first tick; what is read here only feeds the work done ahead,
    // and nothing is done ahead when calibration frames are on.
    TFoucaultMeasurement set;
    std::string ignored;
    // A set that cannot be read is passed over without a message, since this is only work done
    // ahead. A job that is not a batch, or has no file, starts nothing early either.
    if (!Contract.Batch || Contract.JobFile.empty() || !LoadFoucaultSet(Contract.JobFile, set, ignored) ||
        set.DarkFrame.Enabled)
        return;
    ImagePrefetch.Start(ImageEvaluationOf(set), true);
}

} // namespace foucault
