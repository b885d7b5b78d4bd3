// The OrvoRoddier main window: its controls, pages and menus, the creation and destruction
// handlers (caption, FFTW wisdom, frame calibration, self-test timers, GUI tour) and the timers of
// the self tests.
#include "roddier/app/MainUnit.h"

#include "framework/app/OrvoWindowFrame.h"
#include "framework/image/FitsSimple.h"
#include "framework/runtime/OrvoPlatform.h"
#include "framework/views/OrvoGuiTour.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/ControlLayout.h"
#include "platform/os/System.h"
#include "roddier/app/ManualDiskMeasureUnit.h"
#include "roddier/app/uAbout.h"
#include "roddier/core/RoddierCudaBackend.h"
#include "roddier/shared/ComplexMathUnit.h"
#include "roddier/shared/FrameCalibration.h"
#include "roddier/views/FrameCalibrationFormUnit.h"
#include "roddier/views/GuiLayout.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenuBar>
#include <QScreen>

namespace roddier
{

namespace
{

// QString::fromStdString reads the bytes as UTF-8, so the strings passed in have to be UTF-8 for
// other than ASCII characters to show.
QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The creation methods below write positions as design pixels and scale them here. Scale each
// value once: a number that already came from S must not go through Place, which scales again.
int32_t S(int32_t designPx)
{
    return ScaleDesignPx(designPx);
}

// Builds a control whose constructor takes its own arguments first and the parent last, as Qt
// widgets do. The parent owns the result, so callers keep a plain pointer and never delete it. The
// bounds are relative to the parent and in design pixels.
template <typename T, typename... Args>
T* Place(QWidget* parent, const char* name, int32_t x, int32_t y, int32_t w, int32_t h, Args&&... args)
{
    auto* c = new T(std::forward<Args>(args)..., parent);
    c->setObjectName(name);
    platform::SetBounds(c, S(x), S(y), S(w), S(h));
    return c;
}

QLabel* PlaceLabel(QWidget* parent, const char* name, const char* caption, int32_t x, int32_t y, int32_t w,
                   int32_t h = 20)
{
    return Place<QLabel>(parent, name, x, y, w, h, QString(caption));
}

QLineEdit* PlaceEdit(QWidget* parent, const char* name, const char* text, int32_t x, int32_t y, int32_t w = 110)
{
    return Place<QLineEdit>(parent, name, x, y, w, 23, QString(text));
}

QCheckBox* PlaceCheck(QWidget* parent, const char* name, const char* caption, int32_t x, int32_t y, int32_t w,
                      bool checked)
{
    // The box is ticked during creation, before ConnectHandlers runs, so this first state calls no
    // change handler.
    auto* c = Place<QCheckBox>(parent, name, x, y, w, 22, QString(caption));
    c->setChecked(checked);
    return c;
}

// The first item is chosen at once. An empty list gives index -1, which is how ComboRegMethod
// starts until FormCreate fills it.
QComboBox* PlaceCombo(QWidget* parent, const char* name, int32_t x, int32_t y, int32_t w, const QStringList& items)
{
    auto* c = Place<QComboBox>(parent, name, x, y, w, 24);
    c->addItems(items);
    c->setCurrentIndex(items.isEmpty() ? -1 : 0);
    return c;
}

// Unlike Place, this sets no bounds: the picture has no useful size until layout code gives it
// one.
TImage* PlaceImage(QWidget* parent, const char* name)
{
    auto* image = new TImage(parent, name);
    image->setObjectName(name);
    image->SetProportional(true);
    image->SetCenter(true);
    image->SetStretch(true);
    return image;
}

// The action does nothing yet. CreateMenus puts it in a menu and ConnectHandlers gives it its
// work, so a new action needs an entry in each of them as well.
QAction* NewAction(QObject* owner, const char* name, const char* caption)
{
    auto* a = new QAction(QString(caption), owner);
    a->setObjectName(name);
    return a;
}

// The row pitch of the settings columns, in design pixels.
constexpr int32_t Row = 28;

} // namespace

// ---- radio group -------------------------------------------------------------------------------

TRadioGroup::TRadioGroup(const QString& title, const QStringList& items, QWidget* parent) : QGroupBox(title, parent)
{
    int32_t i = 0;
    for (const QString& text : items)
    {
        auto* item = new QRadioButton(text, this);
        item->setObjectName(objectName() + QString("Item%1").arg(i));
        // Buttons follow each other every 22 design pixels from 20 down and are 20 high, so the
        // third ends at 20 + 44 + 20 = 84. The group's own height is set by the caller and has to
        // leave room for the last one.
        platform::SetBounds(item, S(10), S(20 + 22 * i), S(330), S(20));
        // The clicked signal comes from the user and not from setChecked, so SetItemIndex can move
        // the choice without running OnClick. OnClick is looked up at the moment of the click,
        // which lets ConnectHandlers assign it long after construction.
        connect(item, &QRadioButton::clicked, this,
                [this]
                {
                    if (OnClick)
                        OnClick();
                });
        items_.push_back(item);
        ++i;
    }
}

// Gives -1 when no button is ticked, which is the state of a new group until SetItemIndex or a
// click. Callers that use the result as an index have to allow for it.
int32_t TRadioGroup::ItemIndex() const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->isChecked())
            return int32_t(i);
    return -1;
}

// Ticks the button at the index and unticks the others; an index outside the list, such as -1,
// leaves none ticked. The handler runs only when notify asks for it and one is assigned.
void TRadioGroup::SetItemIndex(int32_t index, bool notify)
{
    for (size_t i = 0; i < items_.size(); ++i)
    {
        // Exclusive buttons refuse to untick the checked one unless exclusivity is off.
        items_[i]->setAutoExclusive(false);
        items_[i]->setChecked(int32_t(i) == index);
        items_[i]->setAutoExclusive(true);
    }
    if (notify && OnClick)
        OnClick();
}

// ---- creation ----------------------------------------------------------------------------------

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent)
{
    setObjectName("MainForm");
    // Stays true until FormCreate has returned. The combo handler in ConnectHandlers tests it, so
    // filling the registration methods does not count as a choice by the user.
    Creating = true;
    // The order matters: the menus take the actions made with the controls, the handlers connect
    // to controls that must exist, and FormCreate changes controls whose handlers are already
    // connected.
    CreateControls();
    CreateMenus();
    ConnectHandlers();
    ConnectResultHandlers();
    SetHints();
    setMinimumSize(S(1200), S(721));
    resize(S(1200), S(721));
    // Centring comes after the resize because rect().center() is half the new size. Without a
    // primary screen the window stays where the system puts it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    FormCreate();
    Creating = false;
}

// Runs while the child widgets and timers still exist, since Qt deletes children only in the base
// class destructor. FormDestroy needs them to stop the timers.
TMainForm::~TMainForm()
{
    FormDestroy();
}

// Builds everything the later steps refer to: first the actions, because the tool buttons capture
// them, then the status bar, the pages, the shared picture menu, the dialogs and the timers.
// Nothing is started or filled with data here.
void TMainForm::CreateControls()
{
    ToolBar1 = new QToolBar("ToolBar1", this);
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setMovable(false);
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    addToolBar(Qt::TopToolBarArea, ToolBar1);

    actLoadIntra = NewAction(this, "actLoadIntra", "Load &intra-focal image...");
    actLoadExtra = NewAction(this, "actLoadExtra", "Load &extra-focal image...");
    actRegister = NewAction(this, "actRegister", "&Register images");
    actSolveResult = NewAction(this, "actSolveResult", "&Evaluate");
    actCalculateWavefront = NewAction(this, "actCalculateWavefront", "&Calculate wavefront");
    actReport = NewAction(this, "actReport", "Report &PDF");
    actClear = NewAction(this, "actClear", "&New calculation");
    actExit = NewAction(this, "actExit", "E&xit");
    actMeasureDisk = NewAction(this, "actMeasureDisk", "&Measure intra-disc diameter");
    actOpenSet = NewAction(this, "actOpenSet", "Open set (.roddierset)...");
    actSaveSet = NewAction(this, "actSaveSet", "Save set (.roddierset)...");
    actFrameCalibration = NewAction(this, "actFrameCalibration", "Calibration frames (dark / flat)...");
    actResultFiles = NewAction(this, "actResultFiles", "Result as files");
    actWavefrontExport = NewAction(this, "actWavefrontExport", "Wavefront DFTFringe");
    actMultiFrame = NewAction(this, "actMultiFrame", "Multiple INTRA/EXTRA images...");
    actFullFrame = NewAction(this, "actFullFrame", "Full-frame field analysis...");
    actChromatic = NewAction(this, "actChromatic", "Chromatic aberration...");
    actMultiPlane = NewAction(this, "actMultiPlane", "Multi-plane diffraction (any planes incl. focus)...");
    actCalcDefocus = NewAction(this, "actCalcDefocus", "Optimal defocus");
    actUserGuide = NewAction(this, "actUserGuide", "&User guide");
    actAbout = NewAction(this, "actAbout", "&About");

    // The button carries its own caption and forwards the click to the action, so it does not take
    // over the action's text or grey out with it. A click while the action is disabled is dropped.
    // The action pointer is captured by value and may be null.
    auto toolButton = [this](const char* name, const char* caption, QAction* action)
    {
        auto* b = new QToolButton(ToolBar1);
        b->setObjectName(name);
        b->setText(caption);
        ToolBar1->addWidget(b);
        connect(b, &QToolButton::clicked, this,
                [action]
                {
                    if (action && action->isEnabled())
                        action->trigger();
                });
        return b;
    };
    ToolButtonLoadIntra = toolButton("ToolButtonLoadIntra", "Load &intra-focal image", actLoadIntra);
    ToolButtonLoadExtra = toolButton("ToolButtonLoadExtra", "Load &extra-focal image", actLoadExtra);
    // Has no action; its click is connected to ToolButtonSettingsClick in ConnectHandlers.
    ToolButtonSettings = toolButton("ToolButtonSettings", "&Set parameters", nullptr);
    ToolButtonRegister = toolButton("ToolButtonRegister", "&Register ", actRegister);
    ToolButtonSolve = toolButton("ToolButtonSolve", "&Evaluate", actSolveResult);
    ToolButtonReport = toolButton("ToolButtonReport", "Report &PDF", actReport);
    ToolButtonClear = toolButton("ToolButtonClear", "&New calculation", actClear);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    lbStatusText = new QLabel(StatusBar1);
    lbStatusText->setObjectName("lbStatusText");
    // The stretch of 1 gives the text the width that the permanent widgets on the right leave
    // over.
    StatusBar1->addWidget(lbStatusText, 1);
    // The bar and the Stop are as high as the status text, so that the pages keep their height
    // whether they are shown or not.
    const int32_t statusHeight = lbStatusText->sizeHint().height();
    pbProgress = new QProgressBar(StatusBar1);
    pbProgress->setObjectName("pbProgress");
    pbProgress->setRange(0, 1000);
    pbProgress->setTextVisible(false);
    pbProgress->setFixedSize(200, statusHeight);
    StatusBar1->addPermanentWidget(pbProgress);
    btStop = new QPushButton("Stop", StatusBar1);
    btStop->setObjectName("btStop");
    btStop->setFixedHeight(statusHeight);
    StatusBar1->addPermanentWidget(btStop);
    // Hidden explicitly, so that showing the main window does not show them along with its other
    // children.
    pbProgress->hide();
    btStop->hide();
    setStatusBar(StatusBar1);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    setCentralWidget(PageControl1);
    TabInstrument = framework::AddFramePage(PageControl1, "TabInstrument", "1. Instrument and calibration");
    TabImages = framework::AddFramePage(PageControl1, "TabImages", "2. Images and registration");
    TabResults = framework::AddFramePage(PageControl1, "TabResults", "3. Results: wavefront and Zernike");
    TabResult2 = framework::AddFramePage(PageControl1, "TabResult2", "4. Results: PSF, Ronchigram and MTF");
    // The form sees the events of these pages before the pages do, through its eventFilter.
    for (QWidget* page : {TabInstrument, TabImages, TabResults, TabResult2})
        page->installEventFilter(this);

    // The settings panel is placed on PanelInstrument, which CreateInstrumentPage makes, so these
    // two calls cannot be swapped.
    CreateInstrumentPage();
    CreateSettingsPanel();
    CreateImagesPage();
    CreateResultPages();

    // One popup serves the pictures of several pages. The parts are kept as members because
    // FormCreate hands them to ZoomSet, which binds them to the images.
    const framework::TPictureMenu pictureMenu =
        framework::MakePictureMenu(this, {"PopupResultsImages", "miZoomFit", "miZoomSaveView", "miZoomSaveFull"});
    PopupResultsImages = pictureMenu.Popup;
    miZoomFit = pictureMenu.Fit;
    miZoomSaveView = pictureMenu.SaveView;
    miZoomSaveFull = pictureMenu.SaveFull;
    // Both dialogs are created without a parent, so Qt does not delete them; FormDestroy does.
    SaveImageDialog = new platform::TSaveDialog;
    SaveImageDialog->Filter = "PNG picture (*.png)|*.png|Bitmap (*.bmp)|*.bmp|JPEG picture (*.jpg)|*.jpg";
    OpenImageDialog = new platform::TOpenDialog;

    // The timers get their intervals in milliseconds here and their handlers in ConnectHandlers.
    // The four test timers are started by ReadSelfTestVariables, and only when the matching
    // environment variable asks for it.
    auto timer = [this](const char* name, int32_t ms) { return framework::MakeFrameTimer(this, name, ms); };
    tmResize = timer("tmResize", 75);
    tmContract = timer("tmContract", 2000);
    tmTestQuit = timer("tmTestQuit", 1000);
    tmTestMultiFrame = timer("tmTestMultiFrame", 1000);
    tmTestGui = timer("tmTestGui", 1500);
    tmTestMultiPlane = timer("tmTestMultiPlane", 1000);
}

// Fills the page from top to bottom with a running y. Inserting a row moves what follows by
// itself, but the settings panel on the right has fixed positions and does not move along.
void TMainForm::CreateInstrumentPage()
{
    ScrollBoxInstrument = new QScrollArea(TabInstrument);
    ScrollBoxInstrument->setObjectName("ScrollBoxInstrument");
    ScrollBoxInstrument->setFrameShape(QFrame::NoFrame);
    // The panel keeps its own size instead of following the view, so a window that is too small
    // gets scroll bars. Someone has to size the panel; LayoutInstrumentPage is called for the page
    // in FormCreate.
    ScrollBoxInstrument->setWidgetResizable(false);
    PanelInstrument = new QWidget;
    PanelInstrument->setObjectName("PanelInstrument");
    // The scroll area takes ownership, which is why the panel could be made without a parent.
    ScrollBoxInstrument->setWidget(PanelInstrument);
    QWidget* p = PanelInstrument;

    constexpr int32_t lx = 8, lw = 256, ex = 268;
    int32_t y = 8;
    // Makes a label and its edit on one line, stores both in the members passed by reference and
    // moves y on by one Row: the first line is at 8, the second at 36. The label sits 2 lower than
    // the edit to line up with its text.
    auto row = [&](QLabel*& label, const char* labelName, const char* caption, QLineEdit*& edit, const char* name,
                   const char* text)
    {
        label = PlaceLabel(p, labelName, caption, lx, y + 2, lw);
        edit = PlaceEdit(p, name, text, ex, y);
        label->setBuddy(edit);
        y += Row;
    };
    row(lbApertureMm, "lbApertureMm", "Aperture [mm]:", edApertureMm, "edApertureMm", "200");
    row(lbFocalLengthMm, "lbFocalLengthMm", "Focal length [mm]:", edFocalLengthMm, "edFocalLengthMm", "1000");
    row(lbCentralObstructionPct, "lbCentralObstructionPct",
        "Central obstruction [% of diameter]:", edCentralObstructionPct, "edCentralObstructionPct", "30");
    // The two escaped bytes are the UTF-8 form of the micro sign, which QString decodes. The
    // escape ends before the "m" because that is no hexadecimal digit; a following letter from a
    // to f would be swallowed.
    row(lbPixelSizeUm, "lbPixelSizeUm", "Pixel size [\xC2\xB5m]:", edPixelSizeUm, "edPixelSizeUm", "2.9");
    row(lbBinning, "lbBinning", "Binning:", edBinning, "edBinning", "1");
    row(lbWavelengthNm, "lbWavelengthNm", "Test wavelength [nm]:", edWavelengthNm, "edWavelengthNm", "555");
    row(lbDiskDiameterPx, "lbDiskDiameterPx", "Outer defocused-disc diameter [px]:", edDiskDiameterPx,
        "edDiskDiameterPx", "120");
    row(lbDefocusMm, "lbDefocusMm", "Defocus of one image from focus [mm]:", edDefocusMm, "edDefocusMm", "0.0");
    lbDefocusSign = PlaceLabel(p, "lbDefocusSign", "Reconstruction sign convention:", lx, y + 2, lw);
    cbDefocusSign = PlaceCombo(p, "cbDefocusSign", ex, y, 160, {"+1 (default)", "-1 (invert OPD)"});
    y += Row;
    row(lbZernikeOrder1, "lbZernikeOrder1", "Max. Zernike order:", edZernikeOrder1, "edZernikeOrder1", "8");
    cbRotateExtra180 =
        PlaceCheck(p, "cbRotateExtra180", "Rotate the extra image by 180 degrees for pupil mapping", lx, y, 500, true);
    y += Row;
    cbZarovnat = PlaceCheck(p, "cbZarovnat", "Register INTRA and EXTRA images before calculation", lx, y, 500, true);
    y += Row;
    cbAutocolimation = PlaceCheck(p, "cbAutocolimation", "Autocollimation (double-pass test)", lx, y, 500, false);
    y += Row;
    cbCompensateStar =
        PlaceCheck(p, "cbCompensateStar", "Compensate for an artificial star at a finite distance", lx, y, 500, false);
    y += Row;
    row(lbArtificialStarDistanceM, "lbArtificialStarDistanceM",
        "Artificial-star distance [m]:", edArtificialStarDistanceM, "edArtificialStarDistanceM", "0");
    cbTimingLog = PlaceCheck(p, "cbTimingLog", "Write timing log (RoddierTiming.log)", lx, y, 500, false);
    y += Row;
    rbMode = new TRadioGroup("Mode", {"SOR Neumann (fast)", "DM (Diffraction Model)"}, p);
    rbMode->setObjectName("rbMode");
    platform::SetBounds(rbMode, S(lx), S(y), S(370), S(72));
    // OnClick is still empty here, so the first choice runs no handler whatever notify is. The
    // step of 80 below leaves 8 under the group's 72.
    rbMode->SetItemIndex(0);
    y += 80;
    LabelInstrumentInfo = PlaceLabel(p, "LabelInstrumentInfo", "Derived values: -", lx, y, 520);
    y += 24;
    LabelCalibrationInfo = PlaceLabel(p, "LabelCalibrationInfo", "Last calibration: not performed yet.", lx, y, 520);
    y += 24;
    LabelFiniteDistanceInfo =
        PlaceLabel(p, "LabelFiniteDistanceInfo", "Artificial-star correction: disabled.", lx, y, 520, 40);
    // This text may need two lines, so the label is 40 high, wraps and starts at the top instead
    // of being centred.
    LabelFiniteDistanceInfo->setWordWrap(true);
    LabelFiniteDistanceInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

// Adds the model settings to the right of the instrument fields. The widest labels there end at 8
// + 520 = 528 and this column starts at 548, so wider fields on the left would run into it.
void TMainForm::CreateSettingsPanel()
{
    QWidget* p = PanelInstrument;
    constexpr int32_t px = 548;
    btSettings = Place<QPushButton>(p, "btSettings", px, 8, 30, 24, QString(">"));
    lbSettingsTitle = PlaceLabel(p, "lbSettingsTitle", "Model settings", px + 38, 10, 200);
    pgSettings = Place<QTabWidget>(p, "pgSettings", px, 40, 420, 340);
    tsSor = framework::AddFramePage(pgSettings, "tsSor", "SOR model");
    tsDm = framework::AddFramePage(pgSettings, "tsDm", "DM model");
    tsCommon = framework::AddFramePage(pgSettings, "tsCommon", "Common");
    // The title and the tabs start hidden, while btSettings stays visible as the way to open them.
    lbSettingsTitle->setVisible(false);
    pgSettings->setVisible(false);

    constexpr int32_t lx = 8, lw = 180, ex = 196;
    // Same idea as the row on the instrument page, but the page and its y are passed in, because
    // three tabs are filled and each starts again at 8.
    auto row = [&](QWidget* page, int32_t& y, QLabel*& label, const char* labelName, const char* caption,
                   QLineEdit*& edit, const char* name, const char* text)
    {
        label = PlaceLabel(page, labelName, caption, lx, y + 2, lw);
        edit = PlaceEdit(page, name, text, ex, y, 100);
        label->setBuddy(edit);
        y += Row;
    };
    auto comboRow = [&](QWidget* page, int32_t& y, QLabel*& label, const char* labelName, const char* caption,
                        QComboBox*& combo, const char* name, const QStringList& items)
    {
        label = PlaceLabel(page, labelName, caption, lx, y + 2, lw);
        combo = PlaceCombo(page, name, ex, y, 160, items);
        y += Row;
    };
    int32_t y = 8;
    row(tsSor, y, lbIterations, "lbIterations", "SOR iterations:", edIterations, "edIterations", "2500");
    row(tsSor, y, lbSORTolerance, "lbSORTolerance", "Stop toler.*:", edSORTolerance, "edSORTolerance", "0");
    y = 8;
    row(tsDm, y, lbIterations_Adv, "lbIterations_Adv", "DM iterations:", edIterations_Adv, "edIterations_Adv", "3");
    row(tsDm, y, lbIniStep, "lbIniStep", "Initial step:", edIniStep, "edIniStep", "1.0");
    row(tsDm, y, lbMinStep, "lbMinStep", "Minimal step:", edMinStep, "edMinStep", "0.5");
    row(tsDm, y, lbGridSize, "lbGridSize", "Grid size*:", edGridSize, "edGridSize", "0");
    // The position of an item is its value for code that reads the combo by index, so new choices
    // belong at the end.
    comboRow(tsDm, y, lbGridProfile, "lbGridProfile", "Auto grid:", cbGridProfile, "cbGridProfile",
             {"Precise", "Fast"});
    comboRow(tsDm, y, lbOptimizer, "lbOptimizer", "Search:", cbOptimizer, "cbOptimizer", {"Fixed", "Adaptive"});
    comboRow(tsDm, y, lbDMKernel, "lbDMKernel", "Kernel:", cbDMKernel, "cbDMKernel", {"DM pair", "Multi-plane fit"});
    y = 8;
    row(tsCommon, y, lbFFTThreads, "lbFFTThreads", "FFT threads:", edFFTThreads, "edFFTThreads", "1");
    rgGpuPrecision = new TRadioGroup("GPU precision", {"FP32 (fast, default)", "FP64"}, tsCommon);
    rgGpuPrecision->setObjectName("rgGpuPrecision");
    platform::SetBounds(rgGpuPrecision, S(lx), S(y), S(380), S(70));
    rgGpuPrecision->SetItemIndex(0);
    y += 76;
    // No item is chosen here, unlike for the precision group: FormCreate picks it from the solver
    // settings in force. Three buttons end at 84, which fits the height of 92.
    rgSorEdge = new TRadioGroup("SOR disc edge", {"Legacy", "Advanced", "Robust (default)"}, tsCommon);
    rgSorEdge->setObjectName("rgSorEdge");
    platform::SetBounds(rgSorEdge, S(lx), S(y), S(380), S(92));
    y += 98;
    lbGpuUsed = PlaceLabel(tsCommon, "lbGpuUsed", "", lx, y, 390, 40);
    lbGpuUsed->setWordWrap(true);
    lbGpuUsed->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    y += 42;
    lbGpuWarning = PlaceLabel(tsCommon, "lbGpuWarning", "No FP64 on GPU: CPU used (slow).", lx, y, 390);
    lbGpuWarning->setStyleSheet("color: #c00000;");
    lbGpuWarning->setVisible(false);
}

// Puts the registration controls in a strip above a splitter with the two pictures. The strip has
// fixed positions; the splitter gets no bounds here.
void TMainForm::CreateImagesPage()
{
    PanelRegistration = Place<QWidget>(TabImages, "PanelRegistration", 0, 0, 1180, 64);
    QWidget* p = PanelRegistration;
    lbMaxShift = PlaceLabel(p, "lbMaxShift", "Maximum search shift [px]:", 8, 8, 184);
    edMaxShift = PlaceEdit(p, "edMaxShift", "10", 196, 6, 60);
    lbSubPixel = PlaceLabel(p, "lbSubPixel", "Subpixel step [px]:", 268, 8, 130);
    edSubPixel = PlaceEdit(p, "edSubPixel", "0.1", 402, 6, 60);
    lbRegMethod = PlaceLabel(p, "lbRegMethod", "Method:", 474, 8, 60);
    // Left empty on purpose: FormCreate adds the methods with names from RegistrationMethodName,
    // so the texts are kept in one place.
    ComboRegMethod = PlaceCombo(p, "ComboRegMethod", 538, 6, 230, {});
    cbPhotometricCalibration = PlaceCheck(p, "cbPhotometricCalibration", "Photometric calibration", 782, 7, 220, false);
    lblShift = PlaceLabel(p, "lblShift", "Extra-image shift: -", 8, 38, 380);
    lblCorrelation = PlaceLabel(p, "lblCorrelation", "Correlation: -", 396, 38, 600);

    SplitterImages = new QSplitter(Qt::Horizontal, TabImages);
    SplitterImages->setObjectName("SplitterImages");
    SplitterImages->setChildrenCollapsible(false);
    // Builds one side of the splitter: a title, a file name label and a picture, each stored in
    // the member passed by reference. The panel has no parent until addWidget, which makes the
    // splitter its owner.
    auto imagePanel = [this](const char* name, const char* title, const char* titleName, QLabel*& titleLabel,
                             const char* fileName, QLabel*& fileLabel, const char* imageName, TImage*& image)
    {
        auto* panel = new QWidget;
        panel->setObjectName(name);
        panel->setMinimumWidth(S(60));
        titleLabel = new QLabel(title, panel);
        titleLabel->setObjectName(titleName);
        fileLabel = new QLabel("not loaded", panel);
        fileLabel->setObjectName(fileName);
        image = PlaceImage(panel, imageName);
        SplitterImages->addWidget(panel);
        return panel;
    };
    // The order of these two calls fixes the splitter indexes, intra 0 and extra 1.
    // ConnectHandlers relies on it when it remembers the share of panel 1 as ExtraPanelRatio.
    PanelIntra = imagePanel("PanelIntra", "Intra-focal image", "lbIntraTitle", lbIntraTitle, "lblIntraFile",
                            lblIntraFile, "ImageIntra", ImageIntra);
    PanelExtra = imagePanel("PanelExtra", "Extra-focal image", "lbExtraTitle", lbExtraTitle, "lblExtraFile",
                            lblExtraFile, "ImageExtra", ImageExtra);
}

// Builds pages 3 and 4. The widgets are put in panels without bounds wherever a splitter or later
// layout decides the size; the header of page 3 has fixed positions.
void TMainForm::CreateResultPages()
{
    PanelResultsHeader = Place<QWidget>(TabResults, "PanelResultsHeader", 0, 0, 1180, 80);
    QWidget* h = PanelResultsHeader;
    // The figures in the first row, the colour legend and calibration with the whole width in the
    // second: the figures of a poor mirror and the calibration line need that room.
    LabelResultRMS = PlaceLabel(h, "LabelResultRMS", "RMS of selected modes: -", 8, 4, 360);
    LabelResultPV = PlaceLabel(h, "LabelResultPV", "PV of selected modes: -", 376, 4, 360);
    LabelStrehl = PlaceLabel(h, "LabelStrehl", "Strehl ratio (SR): -", 744, 4, 260);
    LabelResultScale =
        PlaceLabel(h, "LabelResultScale", "Black: outside mask; blue: negative OPD; red: positive OPD", 8, 28, 1164);
    lbZernikeOrder = PlaceLabel(h, "lbZernikeOrder", "Maximum Zernike order:", 980, 54, 150);
    edZernikeOrder = PlaceEdit(h, "edZernikeOrder", "8", 1132, 52, 44);
    cbMapKind = PlaceCombo(
        h, "cbMapKind", 8, 52, 230,
        {"Raw map (incl. tilt/defocus)", "Raw minus removed modes", "Zernike (modal) map", "Residual (raw - Zernike)"});
    // Replaces the first item, which PlaceCombo chose, by the Zernike (modal) map. Reordering the
    // list means changing this index too.
    cbMapKind->setCurrentIndex(2);
    lbModes = PlaceLabel(h, "lbModes", "Modes included in RMS, PV and SR:", 248, 54, 230);
    // Mind the sense of these boxes: their names say remove, but the label before them presents a
    // tick as a mode included in RMS, PV and SR. By that label tilt and defocus are left out at
    // the start, while coma, spherical and astigmatism count.
    cbRemoveTilt = PlaceCheck(h, "cbRemoveTilt", "Tilt X/Y", 484, 53, 86, false);
    cbRemoveDefocus = PlaceCheck(h, "cbRemoveDefocus", "Defocus", 574, 53, 86, false);
    cbRemoveComa = PlaceCheck(h, "cbRemoveComa", "Coma X/Y", 664, 53, 94, true);
    cbRemoveSpherical = PlaceCheck(h, "cbRemoveSpherical", "Spherical", 762, 53, 94, true);
    cbRemoveAstigmatism = PlaceCheck(h, "cbRemoveAstigmatism", "Astigmatism", 860, 53, 112, true);
    // Starts at 80, the design height of the header, so it can be seen only when the header is
    // made higher. It is hidden until there is something to tell.
    LabelMultiStatistics = PlaceLabel(h, "LabelMultiStatistics", "", 8, 80, 960);
    LabelMultiStatistics->setWordWrap(true);
    LabelMultiStatistics->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LabelMultiStatistics->setVisible(false);

    SplitterResults = new QSplitter(Qt::Horizontal, TabResults);
    SplitterResults->setObjectName("SplitterResults");
    SplitterResults->setChildrenCollapsible(false);
    PanelWavefront = new QWidget;
    PanelWavefront->setObjectName("PanelWavefront");
    ImageWavefront = PlaceImage(PanelWavefront, "ImageWavefront");
    ImageInterferogram = PlaceImage(PanelWavefront, "ImageInterferogram");
    ImageWavefrontProfile = PlaceImage(PanelWavefront, "ImageWavefrontProfile");
    PanelGrid = new QWidget;
    PanelGrid->setObjectName("PanelGrid");
    GridCoefficients = new QTableWidget(PanelGrid);
    GridCoefficients->setObjectName("GridCoefficients");
    GridCoefficients->verticalHeader()->hide();
    GridCoefficients->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The wavefront panel has to be added first: its share is remembered as index 0 of this
    // splitter.
    SplitterResults->addWidget(PanelWavefront);
    SplitterResults->addWidget(PanelGrid);

    SplitterPsf = new QSplitter(Qt::Horizontal, TabResult2);
    SplitterPsf->setObjectName("SplitterPsf");
    SplitterPsf->setChildrenCollapsible(false);
    PanelPsf = new QWidget;
    PanelPsf->setObjectName("PanelPsf");
    ImagePSF = PlaceImage(PanelPsf, "ImagePSF");
    PanelRonchi = new QWidget;
    PanelRonchi->setObjectName("PanelRonchi");
    ImageRonchigram = PlaceImage(PanelRonchi, "ImageRonchigram");
    tbRonchiDensity = new QSlider(Qt::Horizontal, PanelRonchi);
    tbRonchiDensity->setObjectName("tbRonchiDensity");
    // The slider works in whole steps; the start value of 10 agrees with the first text of the
    // label beside it.
    tbRonchiDensity->setRange(1, 30);
    tbRonchiDensity->setValue(10);
    lbRonchiDensity = new QLabel("Grid: 10 lines/mm", PanelRonchi);
    lbRonchiDensity->setObjectName("lbRonchiDensity");
    tbRonchiDefocus = new QSlider(Qt::Horizontal, PanelRonchi);
    tbRonchiDefocus->setObjectName("tbRonchiDefocus");
    tbRonchiDefocus->setRange(-1000, 1000);
    tbRonchiDefocus->setValue(0);
    lbRonchiDefocus = new QLabel("Defocus: +1.000 mm", PanelRonchi);
    lbRonchiDefocus->setObjectName("lbRonchiDefocus");
    // The Ronchigram panel comes second, as index 1, which is the index its remembered ratio uses.
    SplitterPsf->addWidget(PanelPsf);
    SplitterPsf->addWidget(PanelRonchi);
    // The MTF panel belongs to the page itself and not to the splitter, so dragging the splitter
    // does not share out its space.
    PanelMtf = new QWidget(TabResult2);
    PanelMtf->setObjectName("PanelMtf");
    lbMtf = new QLabel("MTF - theoretical (blue) and measured (red)", PanelMtf);
    lbMtf->setObjectName("lbMtf");
    ImageMTF = PlaceImage(PanelMtf, "ImageMTF");
}

// The menus hold the same action objects that the tool buttons trigger, so enabling or disabling
// one acts on each place it is used. actReport stands in the File menu and again under Export for
// that reason, with one handler.
void TMainForm::CreateMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu");
    QMenu* file = bar->addMenu("&File");
    file->setObjectName("mnFile");
    file->addAction(actClear);
    file->addAction(actOpenSet);
    file->addAction(actSaveSet);
    file->addAction(actLoadIntra);
    file->addAction(actLoadExtra);
    file->addAction(actFrameCalibration);
    file->addAction(actReport);
    QMenu* exportMenu = file->addMenu("Export");
    exportMenu->setObjectName("mnExport");
    exportMenu->addAction(actReport);
    exportMenu->addAction(actResultFiles);
    exportMenu->addAction(actWavefrontExport);
    file->addSeparator();
    file->addAction(actExit);
    QMenu* processing = bar->addMenu("&Processing");
    processing->setObjectName("mnProcessing");
    processing->addAction(actRegister);
    processing->addAction(actCalculateWavefront);
    // A separate action with the same handler as actClear. It is kept in no member, so it is
    // connected here, and disabling actClear does not disable it.
    QAction* clearTask = processing->addAction("&Clear task");
    clearTask->setObjectName("mnClearTask");
    connect(clearTask, &QAction::triggered, this, [this] { actClearExecute(); });
    processing->addSeparator();
    processing->addAction(actMultiFrame);
    processing->addAction(actFullFrame);
    processing->addAction(actChromatic);
    processing->addAction(actMultiPlane);
    QMenu* tools = bar->addMenu("&Tools");
    tools->setObjectName("mnTools");
    tools->addAction(actCalcDefocus);
    tools->addAction(actMeasureDisk);
    QMenu* help = bar->addMenu("&Help");
    help->setObjectName("mnHelp");
    help->addAction(actUserGuide);
    help->addAction(actAbout);
}

// Connects the controls to the methods that do the work. It runs once, after the controls exist; a
// second call would make each handler run twice. Small lambdas drop the arguments of the signals,
// and the form as context ends the connections when it is destroyed.
void TMainForm::ConnectHandlers()
{
    connect(actClear, &QAction::triggered, this, [this] { actClearExecute(); });
    connect(btStop, &QPushButton::clicked, this, [this] { btStopClick(); });
    connect(actExit, &QAction::triggered, this, [this] { actExitExecute(); });
    connect(actMultiFrame, &QAction::triggered, this, [this] { MultiFrameClick(); });
    connect(actAbout, &QAction::triggered, this, [this] { mnAboutClick(); });
    connect(actUserGuide, &QAction::triggered, this, [this] { mnHelpClick(); });
    // A cancelled dialog changes nothing, since the set is opened only after Execute reports a
    // choice.
    connect(actOpenSet, &QAction::triggered, this,
            [this]
            {
                platform::TOpenDialog dialog;
                dialog.Title = "Open set";
                dialog.Filter = "Roddier sets (*.roddierset)|*.roddierset|All files|*.*";
                if (dialog.Execute(this))
                    OpenSetByPath(dialog.FileName);
            });
    connect(actLoadIntra, &QAction::triggered, this, [this] { actLoadIntraExecute(); });
    connect(actLoadExtra, &QAction::triggered, this, [this] { actLoadExtraExecute(); });
    connect(actRegister, &QAction::triggered, this, [this] { actRegisterExecute(); });
    connect(actSolveResult, &QAction::triggered, this, [this] { actSolveResultExecute(); });
    connect(actCalculateWavefront, &QAction::triggered, this, [this] { actCalculateWavefrontExecute(false); });
    connect(actMeasureDisk, &QAction::triggered, this, [this] { actMeasureDiskExecute(); });
    connect(actFrameCalibration, &QAction::triggered, this, [this] { FrameCalibrationClick(); });
    // Uses clicked, not toggled, so code that sets the box, such as its initialisation in
    // FormCreate, does not run the handler.
    connect(cbPhotometricCalibration, &QCheckBox::clicked, this, [this] { cbPhotometricCalibrationClick(); });
    // Adding the first item to an empty combo already changes the index from -1 to 0, which would
    // call the handler while the window is still being built.
    connect(ComboRegMethod, &QComboBox::currentIndexChanged, this,
            [this]
            {
                if (!Creating)
                    RegMethodChange();
            });
    // Unlike clicked, toggled also reports changes made by code, so these boxes run their handlers
    // whenever setChecked really changes the state.
    connect(cbRotateExtra180, &QCheckBox::toggled, this, [this] { cbRotateExtra180Change(); });
    connect(cbZarovnat, &QCheckBox::toggled, this, [this] { cbZarovnatChange(); });
    connect(cbTimingLog, &QCheckBox::toggled, this, [this] { cbTimingLogChange(); });
    connect(ToolButtonSettings, &QToolButton::clicked, this, [this] { ToolButtonSettingsClick(); });
    connect(btSettings, &QPushButton::clicked, this, [this] { btSettingsClick(); });
    rbMode->OnClick = [this] { rbModeClick(); };
    // A click passes true, while FormCreate calls the same method with false for the first state.
    rgGpuPrecision->OnClick = [this] { rgGpuPrecisionClick(true); };
    rgSorEdge->OnClick = [this] { rgSorEdgeClick(); };
    // Runs tsCommonShow each time the Common tab comes to the front, so what it shows can be
    // brought up to date then. An index of -1 gives a null widget and is ignored.
    connect(pgSettings, &QTabWidget::currentChanged, this,
            [this](int index)
            {
                if (pgSettings->widget(index) == tsCommon)
                    tsCommonShow();
            });
    // The edit on the results page acts when the entry is finished, by Enter or by leaving the
    // field. The one on the instrument page below acts on each change of its text, including
    // setText, so its handler has to cope with half-typed numbers.
    connect(edZernikeOrder, &QLineEdit::editingFinished, this, [this] { edZernikeOrderChange(); });
    connect(edZernikeOrder1, &QLineEdit::textChanged, this, [this] { edZernikeOrder1Change(); });
    connect(cbCompensateStar, &QCheckBox::toggled, this, [this] { cbCompensateStarChange(); });
    connect(tmResize, &QTimer::timeout, this, [this] { ResizeTimerTimer(); });
    connect(tmTestQuit, &QTimer::timeout, this, [this] { TestQuitTimerTimer(); });
    connect(tmTestMultiFrame, &QTimer::timeout, this, [this] { TestMultiFrameTimerTimer(); });
    connect(tmContract, &QTimer::timeout, this, [this] { ContractTimerTimer(); });
    connect(actReport, &QAction::triggered, this, [this] { actReportExecute(); });
    connect(actResultFiles, &QAction::triggered, this, [this] { MenuItem2Click(); });
    connect(actWavefrontExport, &QAction::triggered, this, [this] { actWavefrontExportExecute(); });
    connect(actFullFrame, &QAction::triggered, this, [this] { FullFrameClick(); });
    connect(actChromatic, &QAction::triggered, this, [this] { mmChromaticClick(); });
    connect(actMultiPlane, &QAction::triggered, this, [this] { mnMultiPlaneClick(); });
    connect(actCalcDefocus, &QAction::triggered, this, [this] { mnCalcDefocusClick(); });
    connect(tmTestGui, &QTimer::timeout, this, [this] { TestGuiTimerTimer(); });
    connect(tmTestMultiPlane, &QTimer::timeout, this, [this] { TestMultiPlaneTimerTimer(); });
    // The analysis windows and the manual disc window; tests may put their own in place.
    OpenMultiFrameHook = [](TMainForm& form) { form.OpenMultiFrameWindow(); };
    // The hooks capture nothing and get the form as an argument, so one function fits any form.
    // Replace them after construction, because this method assigns them.
    OpenFullFrameHook = [](TMainForm& form) { form.OpenFullFrameWindow(); };
    RunMultiPlaneHook = [](TMainForm& form, const std::string& taskFile) { form.OpenMultiPlane(taskFile); };
    SaveMultiPlaneTaskHook = [](TMainForm& form, const std::string& taskFile, std::string& error)
    { return form.SaveMultiPlaneTask(taskFile, error); };
    // An exception from the measurement is shown as a message and turned into false, so the caller
    // sees one kind of failure. The diameter and centre come back through the references.
    MeasureDiscHook =
        [](TMainForm& form, const TDoubleImage& image, double expected, double& diameter, double& x, double& y)
    {
        try
        {
            return ManualDiskMeasure(&form, image, expected, diameter, x, y);
        }
        catch (const std::exception& e)
        {
            form.ShowMessageBox("Manual disc measurement", e.what(), TMsgDlgType::mtError);
            return false;
        }
    };
    // The job part's after-result hooks; tests may put their own in place.
    AfterResultHook = [](TMainForm& form) { form.WriteSetupOutputs(); };
    ResultChangedHook = [](TMainForm& form) { form.NotifyResultChanged(); };
    // Keeps the place of the handle as a share of the whole: sizes 700 and 300 with panel 1 give
    // 0.3. The share survives a change of the window size, which pixels would not. The lambda
    // holds a reference to the ratio, so pass a member of the form, never a local variable.
    auto remember = [this](QSplitter* splitter, double& ratio, int32_t panel)
    {
        connect(splitter, &QSplitter::splitterMoved, this,
                [splitter, &ratio, panel]
                {
                    const QList<int> sizes = splitter->sizes();
                    const int available = sizes.value(0) + sizes.value(1);
                    // A splitter without width would otherwise divide by zero; the last good ratio
                    // is kept.
                    if (available > 0)
                        ratio = double(sizes.value(panel)) / available;
                });
    };
    remember(SplitterImages, ExtraPanelRatio, 1);
    remember(SplitterResults, WavefrontPanelRatio, 0);
    remember(SplitterPsf, RonchiPanelRatio, 1);
    // Connected after the ratio handlers, because Qt calls slots in the order of their connection.
    // LayoutPages thus finds the new ratio; the other way round it would work with the previous
    // one.
    connect(SplitterImages, &QSplitter::splitterMoved, this, [this] { LayoutPages(); });
    connect(SplitterResults, &QSplitter::splitterMoved, this, [this] { LayoutPages(); });
    connect(SplitterPsf, &QSplitter::splitterMoved, this, [this] { LayoutPages(); });
}

// ---- creation and destruction handlers -----------------------------------------------------------

void TMainForm::FormCreate()
{
    // Gives the finished controls their first state. The change handlers are connected by now, so
    // a setter below may run one of them. The blocks end with the self tests, which need a
    // complete window.
    InstallHintHandler();
    ResultsVersion = AboutVersionText();
    setWindowTitle(Q(std::string(RoddierProgramName) + "     v " + ResultsVersion));
    rgGpuPrecisionClick(false);

    // The order can be edited on two pages, and page 1 takes the text of page 3 here. Both were
    // created with "8", so setText finds no difference and signals nothing.
    edZernikeOrder1->setText(edZernikeOrder->text());
    // The settings hold the disc edge as two switches and the group shows one index: folding off
    // gives 0, folding alone 1, both 2.
    const TRoddierSolverSettings settings = CurrentSolverSettings();
    rgSorEdge->SetItemIndex(SorEdgeIndexOf(settings.SorEdgeFold, settings.SorEdgeRobust));

    OpenImageDialog->Filter = framework::ImageDialogFilter(
        "Supported files|*.fit;*.fits;*.fts;*.bmp;*.png;*.jpg;*.jpeg;*.tif;*.tiff|FITS|*.fit;*.fits;*.fts|"
        "Bitmaps|*.bmp|PNG|*.png|JPEG|*.jpg;*.jpeg|TIFF|*.tif;*.tiff|All files|*.*");

    // The order here decides the index of each method in the combo, so code that turns an index
    // into a method has to match it.
    for (TRegistrationMethod m : {TRegistrationMethod::rmDiscCentroid, TRegistrationMethod::rmDiscEdge,
                                  TRegistrationMethod::rmGradientCorrelation})
        ComboRegMethod->addItem(Q(RegistrationMethodName(m)));
    ComboRegMethod->setCurrentIndex(0);
    cbDefocusSign->setCurrentIndex(0);
    cbCompensateStar->setChecked(false);
    edArtificialStarDistanceM->setText("0");
    // Called directly because the box is already unticked: setChecked(false) changes nothing and
    // sends no toggled signal.
    cbCompensateStarChange();

    LayoutInstrumentPage();

    ZoomSet.BindButtons(PopupResultsImages, miZoomFit, miZoomSaveView, miZoomSaveFull, SaveImageDialog);
    for (TImage* image : {ImageIntra, ImageExtra, ImagePSF})
        ZoomSet.AddImage(image, true, 16);
    for (TImage* image : {ImageWavefront, ImageInterferogram, ImageWavefrontProfile, ImageRonchigram, ImageMTF})
        ZoomSet.AddImage(image, true, 8);
    ZoomSet.HookWheel(this);
    ZoomSet.OnStatus = [this](const std::string& text) { SetStatus(text); };
    // Gives saved pictures the name of the open set without folder and extension, "mirror" for
    // "/data/mirror.roddierset". It is evaluated when a name is wanted, so it follows a later
    // change of the set.
    ZoomSet.OnNamePrefix = [this] {
        return SetFileName.empty() ? std::string()
                                   : platform::ChangeFileExt(platform::ExtractFileName(SetFileName), "");
    };

    tmResize->setInterval(75);
    // The timer stays idle until something starts it again.
    tmResize->stop();

    // A missing, unreadable or foreign wisdom file only means the plans are made without it.
    try
    {
        // Asking for the path with true first offers the files of earlier locations for copying,
        // so the import can already find one of them.
        WisdomImported = ImportFftwWisdom(WisdomFilePath(true));
    }
    catch (const std::exception&)
    {
        WisdomImported = false;
    }

    cbTimingLog->setChecked(false);
    TimingLogWritten = false;

    LoadFrameCalibration();
    InitCalibrationCheckBox(cbPhotometricCalibration);

    SetFrameList.clear();
    SetMultiFrameOptions.clear();
    MultiFrameLines.clear();
    FieldSelection.clear();
    SetFieldOptions.clear();
    MultiFrameOptionLines.clear();

    // PairProblem answers with a text, and an empty text means no problem; the hook reduces that
    // to a yes or no.
    PairProblemHook = [this] { return !PairProblem().empty(); };
    ClearAll();
    PageControl1->setCurrentWidget(TabInstrument);
    UpdateDerivedValues();

    // The timers started here can fire only once the event loop runs, so the test handlers find
    // the constructor finished.
    ReadSelfTestVariables();
    framework::StartGuiTour(this, {});
}

// Each test is switched on by an environment variable. For the last three any text that is not
// empty will do, even "0"; the first needs a positive number.
void TMainForm::ReadSelfTestVariables()
{
    // An unset or unreadable value becomes 0 and leaves the timer off, as a negative one does. A
    // value of 5 gives 5000 ms. The product is formed in 64 bits because large seconds times 1000
    // overflow 32 bits; 3000000 seconds would be 3000000000 ms and is cut to 2000000000.
    const int32_t quitSeconds = ParseIntDefault(platform::GetEnv("RODDIER_TEST_AUTOQUIT").value_or(""), 0);
    if (quitSeconds > 0)
    {
        // Seconds beyond the timer's range are waited for as long as it allows.
        tmTestQuit->setInterval(int(std::min<int64_t>(int64_t(quitSeconds) * 1000, 2000000000)));
        tmTestQuit->start();
    }
    if (!platform::GetEnv("RODDIER_TEST_MULTIFRAME").value_or("").empty())
        tmTestMultiFrame->start();
    if (!platform::GetEnv("RODDIER_TEST_GUI").value_or("").empty())
        tmTestGui->start();
    if (!platform::GetEnv("RODDIER_TEST_MULTIPLANE").value_or("").empty())
        tmTestMultiPlane->start();
}

// The flag makes a second call harmless, so this may run before the destructor calls it again.
// After it the dialogs are gone and their pointers null.
void TMainForm::FormDestroy()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    // Stopped first, so that no timeout handler starts work on a window that is being taken down.
    for (QTimer* t : {tmResize, tmContract, tmTestQuit, tmTestMultiFrame, tmTestGui, tmTestMultiPlane})
        t->stop();
    // The destructor calls this method, and an exception that left it there would end the program.
    try
    {
        ExportFftwWisdom(WisdomFilePath(false));
    }
    catch (const std::exception&)
    {
        // A configuration folder that cannot be made loses only the wisdom.
    }
    delete SaveImageDialog;
    SaveImageDialog = nullptr;
    delete OpenImageDialog;
    OpenImageDialog = nullptr;
}

// Returns where the wisdom file of this program belongs, whether or not it exists. Only loading
// looks at earlier locations; saving asks with false, so it copies nothing. An exception from
// ProgramDataDir is not caught here, and a caller has to handle it, as both callers in this class
// do.
std::string TMainForm::WisdomFilePath(bool forLoading)
{
    const std::string path = framework::ProgramDataDir(RoddierProgramName) + RoddierWisdomName;
    if (forLoading)
    {
        try
        {
            framework::CopyLegacyFile(path, WisdomLegacyCandidates());
        }
        catch (const std::exception&)
        {
            // An unreadable earlier file is not taken over.
        }
    }
    return path;
}

// ---- self tests ----------------------------------------------------------------------------------

void TMainForm::TestQuitTimerTimer()
{
    // Stopped before the action, so that an event loop running inside it cannot bring a second
    // timeout.
    tmTestQuit->stop();
    // The trace of the back end in force is written nowhere.
    actExitExecute();
}

// Runs the multi-frame analysis without a user: stop the timer, optionally fill in the instrument,
// open the analysis and close the window when the call returns. Without a usable instrument text
// the values already in the edits are used.
void TMainForm::TestMultiFrameTimerTimer()
{
    tmTestMultiFrame->stop();
    const std::vector<std::string> parts =
        SelfTestInstrumentTexts(platform::GetEnv("RODDIER_TEST_INSTRUMENT").value_or(""));
    if (!parts.empty())
    {
        // The parts follow this order, not that of the page: "200;1000;2.9;555;120;30;0" sets the
        // wavelength to 555, the disc to 120 and the obstruction to 30. A list that is not empty
        // has at least seven parts, so the loop cannot run past its end. Further parts are
        // ignored.
        QLineEdit* const edits[] = {edApertureMm,     edFocalLengthMm,         edPixelSizeUm, edWavelengthNm,
                                    edDiskDiameterPx, edCentralObstructionPct, edDefocusMm};
        for (size_t i = 0; i < 7; ++i)
            edits[i]->setText(Q(parts[i]));
    }
    MultiFrameClick();
    close();
}

// The dialog lives on the stack and exec returns when it is closed, so nothing is left to delete.
void TMainForm::mnAboutClick()
{
    TAbout about(this);
    about.exec();
}

// Tells a missing guide from one that is there but could not be opened, and shows the path in the
// first case so the user can look for it. When the guide opens, no message appears.
void TMainForm::mnHelpClick()
{
    const std::string path = framework::UserGuidePath("OrvoRoddier");
    if (!platform::FileExists(path))
        ShowMessageBox("User guide", "User guide not found:\r\n" + path, TMsgDlgType::mtError);
    else if (!platform::OpenDocument(path))
        ShowMessageBox("User guide", framework::UserGuideNotOpenedText(path, "\r\n"), TMsgDlgType::mtError);
}

} // namespace roddier
