// TfrmMain: construction of the window (FormCreate, BuildUi, BuildDockPanels, the histogram
// strip), its log, the close query and the destruction.

#include "capture/app/fMain.h"

#include "capture/app/core/uCaptureStart.h"
#include "capture/app/fSmallDialogs.h"
#include "capture/core/uIniFiles.h"
#include "capture/devices/uQhyCamera.h"
#include "capture/panels/fConnect.h"
#include "capture/panels/fFileStack.h"
#include "capture/panels/fMultiCam.h"
#include "capture/panels/uDevicePanels.h"
#include "capture/panels/uDockPanels.h"
#include "capture/panels/uFilterPanel.h"
#include "capture/panels/uFocuserPanel.h"
#include "capture/panels/uMountPanel.h"
#include "capture/pipeline/uCameraWorker.h"
#include "capture/sequencer/ui/uGuidePanel.h"
#include "capture/sky/solve/uPlateSolve.h"
#include "capture/sky/ui/uSolvePanel.h"
#include "capture/stacking/uEnhanceJob.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uFlatNight.h"
#include "capture/toolkit/uFlatStatus.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "framework/runtime/OrvoPlatform.h"
#include "framework/views/OrvoGuiTour.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/ControlLayout.h"
#include "platform/gui/TermClose.h"
#include "platform/os/System.h"
#include "services/OrvoUndo.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>

namespace capture
{

using platform::LayoutOf;
using platform::TAlign;

namespace
{

// Writes the layout record alone and moves nothing by itself; the position changes when the
// parent's children are next arranged.
void Align(QWidget* w, TAlign align)
{
    LayoutOf(w).Align = align;
}

// An aligned control keeps the size it was given along its edge.
void AlignSized(QWidget* w, TAlign align, int32_t width, int32_t height)
{
    // Width and height are screen pixels here, so callers apply ScalePx themselves.
    // HistogramPanelResize relies on this, because it passes sizes already measured on screen.
    platform::SetBounds(w, 0, 0, width, height);
    Align(w, align);
}

// Takes design units and scales all four numbers itself. Passing a value that already went through
// ScalePx would scale it twice.
void Place(QWidget* w, int32_t left, int32_t top, int32_t width, int32_t height)
{
    platform::SetBounds(w, ScalePx(left), ScalePx(top), ScalePx(width), ScalePx(height));
}

QLabel* NewLabel(QWidget* parent, const QString& caption, const char* name)
{
    auto* l = new QLabel(caption, parent);
    l->setObjectName(name);
    return l;
}

// Hands the same typed pointer back, so a control can be created, named and stored in one
// expression. The names are more than labels: PageNeed decides by the prefixes "pnl" and "qt_"
// what it measures.
template <class T> T* Named(T* w, const char* name)
{
    w->setObjectName(name);
    return w;
}

// The value is left to setRange. A new spin box holds 0, so with -10 to 10 it stays at 0, but with
// 0.1 to 10 it is pushed up to 0.1. That is why the two gain fields get setValue(1) after this
// call.
QDoubleSpinBox* NewSpin(QWidget* parent, const char* name, double lo, double hi, double step, int decimals)
{
    auto* s = Named(new QDoubleSpinBox(parent), name);
    s->setRange(lo, hi);
    s->setSingleStep(step);
    s->setDecimals(decimals);
    return s;
}

// A scroll box that fills its parent and carries a section host as wide as its view.
class TSectionScroll : public QScrollArea
{
public:
    explicit TSectionScroll(QWidget* parent) : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The scroll area must not size the host, because resizeEvent does it with its own rule
        // for the height.
        setWidgetResizable(false);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QScrollArea::resizeEvent(event);
        if (QWidget* host = widget())
        {
            // The width follows the view, since there is no horizontal scroll bar to reach a wider
            // host. The height is not reduced here: with a view of 300 x 500, a host of 280 x 700
            // becomes 300 x 700 and scrolls, while one of 280 x 200 becomes 300 x 500 and fills
            // the view.
            host->resize(viewport()->width(), std::max(host->height(), viewport()->height()));
            ArrangeSections(host);
        }
    }
};

// Re-runs a handler whenever the watched widget is resized.
class TResizeHook : public QObject
{
public:
    // The watched widget is also the parent, so Qt deletes the hook together with it. Callers can
    // therefore create one with a bare new and keep no pointer. What the handler captures must
    // live as long as the widget can still be resized.
    TResizeHook(QWidget* watched, std::function<void()> onResize) : QObject(watched), onResize_(std::move(onResize))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize && onResize_)
            onResize_();
        // Returning false passes the event on. With true the widget would lose its own resize
        // handling.
        return false;
    }

private:
    std::function<void()> onResize_;
};

// Gives the "MultiCam" tour maker, which captures nothing, a way to the form's settings. Set by
// RegisterTourDialogs and cleared by the destructor, so users must expect nullptr.
TfrmMain* gTourForm = nullptr;

} // namespace

// Decides whether the strip stands at the right with a fixed width or lies at the bottom with a
// computed height. Unscaled, a panel 600 wide always gives the right side. One 400 wide does so
// when it is too low: with needed = 150, a height of 200 is below 250 and gives the right side,
// while 300 gives the bottom. Below a width of 390 it is always the bottom.
TStripDock HistogramStripDock(int32_t panelWidth, int32_t panelHeight, int32_t needed, int32_t firstPageNeeded)
{
    if (panelWidth >= ScalePx(560) || (panelWidth >= ScalePx(390) && panelHeight < needed + ScalePx(100)))
        return {true, ScalePx(270)};
    // At the bottom the strip leaves 50 units to the histogram, but the first page's need wins
    // over that. Unscaled, with height 120, needed 200 and first page 86, min(200, 70) gives 70
    // and the result is 86, which leaves the histogram 34.
    return {false, std::max(std::min(needed, panelHeight - ScalePx(50)), firstPageNeeded)};
}

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent)
{
    setObjectName("frmMain");
    setWindowTitle("OrvoCapture");
    FormCreate();
    // TermCloseRequested is the flag FormCloseQuery reads to stop a running sequence without
    // asking. The second handler closes modal boxes, which would otherwise keep the window waiting
    // for an answer.
    termProxy_ = platform::CloseFormOnTermSignal(this, TermCloseRequested, [this] { CloseModalBoxes(); });
}

TfrmMain::~TfrmMain()
{
    // Runs here while all members still exist. Should it have run before, destroyed_ makes this
    // call do nothing.
    FormDestroy();
    // Cleared just when it points at this form, so a pointer set by another instance survives.
    if (gTourForm == this)
        gTourForm = nullptr;
}

// The order matters: frames and helper objects first, then the controls, then the stored settings
// that act on those controls, then the startup profile, the command line and last the automatic
// connection. A new step belongs after everything it reads.
void TfrmMain::FormCreate()
{
    // The scale has to be set before BuildUi, where nearly every size goes through ScalePx.
    ApplyGuiScale();
    {
        // The block ends the life of this settings object as soon as the one value is read. A
        // missing key gives 0.
        const TQvMemIniFile ini(CaptureSettingsPath());
        QhySetLogging(ini.ReadInteger("Native", "QHYLog", 0), CaptureDataDir());
    }
    LatestFrame = std::make_unique<TQVFrame>();
    for (auto& f : WorkFrames)
        f = std::make_unique<TQVFrame>();
    // A second pointer to LatestFrame, not an owner. FormDestroy sets it to nullptr before it
    // frees the frame.
    DisplayedFrame = LatestFrame.get();
    EnhanceJob = std::make_unique<TEnhanceJob>();
    ViewUndo = std::make_unique<suite::TOrvoUndo>(50);
    FifthFrame = std::make_unique<TQVFrame>();
    ReticleCX = 0.5;
    ReticleCY = 0.5;
    ReticleRadius = 0.4;
    PreviewBitmap = QImage(1, 1, QImage::Format_ARGB32);
    PreviewBitmap2 = QImage();
    Stretch = DefaultStretchParams();
    ColorLevels = DefaultColorLevels();
    MousePixel = -1;
    WorkerLog.clear();
    Calibration = std::make_unique<TCalibration>();
    // The default list has to stand before BuildUi, which calls LayoutToolbar and BuildToolbar.
    ToolbarItems = SplitToolbarItems(kDefaultToolbarItems);

    BuildUi();
    LoadProgramSettings();
    SetAdvancedMode(Settings.Advanced, false);
    UpdateConnectionUi();
    AddLog("OrvoCapture ready. Connect a camera with the \"Connect\u2026\" button.");
    // An empty text means the settings can be stored. Otherwise the reason goes to the log and the
    // start continues, so the program stays usable without saving.
    if (const std::string why = CaptureConfigError(); !why.empty())
        AddLog("Settings cannot be stored: " + why);
    ApplyStartupProfile();
    ParseCommandLine();
    StartupAutoConnect();
    // A variable that is not set and one set to an empty text both count as off, and the dialogs
    // are then not registered.
    if (!platform::GetEnv("ORVO_GUI_TOUR").value_or("").empty())
        RegisterTourDialogs();
    framework::StartGuiTour(this, [this](int32_t index) { return TourPageSelect(index); });
}

// Builds from the outside in: the bars, then the panel manager in the space between them, then the
// panels' contents. Later steps use pointers made by earlier ones, for example memLog and
// PanelManager in BuildDockPanels, so the numbered steps cannot be swapped freely.
void TfrmMain::BuildUi()
{
    // 1. Colours and the sections' settings file.
    SetControlColor(this, ThemeColor(tcPanel));
    SectionSettingsPath = CaptureSettingsPath();

    auto* central = Named(new QWidget(this), "pnlMain");
    setCentralWidget(central);
    pnlTop = Named(new QWidget(central), "pnlTop");
    AlignSized(pnlTop, TAlign::alTop, ScalePx(1000), ScalePx(34));
    StatusBar = Named(new TStatusBar(central), "StatusBar");
    AlignSized(StatusBar, TAlign::alBottom, ScalePx(1000), ScalePx(22));
    pnlWork = Named(new QWidget(central), "pnlWork");
    // The work area takes what the top bar and the status bar leave over.
    Align(pnlWork, TAlign::alClient);
    platform::AutoArrange(central);

    edObject = Named(new QLineEdit(pnlTop), "edObject");
    edObject->setPlaceholderText("Object");
    Place(edObject, 4, 5, 140, 24);
    pnlTopRight = Named(new QWidget(pnlTop), "pnlTopRight");
    AlignSized(pnlTopRight, TAlign::alRight, ScalePx(200), ScalePx(34));
    const auto rightButton = [&](const char* name, const QString& caption, const QString& hint)
    {
        auto* b = Named(new TFlatSpeed(pnlTopRight), name);
        b->SetText(caption);
        b->setToolTip(hint);
        Align(b, TAlign::alRight);
        // The width of 40 is provisional; the loop in step 2 replaces it with the width that fits
        // the caption.
        platform::SetBounds(b, 0, 0, ScalePx(40), ScalePx(34));
        return b;
    };
    // Created right to left: each right-aligned control takes the edge the earlier ones left.
    btnPanels = rightButton("btnPanels", "Panels", "Show or hide the side panels");
    btnFullScreen = rightButton("btnFullScreen", "Full screen", "Full screen");
    btnNight = rightButton("btnNight", "Night", "Night mode (red)");
    btnStopMount = rightButton("btnStopMount", "STOP", "Emergency stop of every device");
    platform::AutoArrange(pnlTop);
    platform::AutoArrange(pnlTopRight);

    // 2. Icons, theme colours of the toolbar and the fitted button widths.
    Icons = std::make_unique<TIconList>(ScalePx(20), ThemeColor(tcIcon));
    StopImages = std::make_unique<TIconList>(ScalePx(20), ThemeColor(tcErr));
    SetControlColor(pnlTop, ThemeColor(tcToolbar));
    SetControlColor(pnlTopRight, ThemeColor(tcToolbar));
    btnStopMount->SetImages(StopImages.get());
    bool widthChanged = false;
    int32_t rightWidth = 0;
    for (TFlatSpeed* b : {btnStopMount, btnNight, btnFullScreen, btnPanels})
    {
        // The call stands to the left of "||" on purpose. The other way round, the first button
        // that changed would short-circuit the expression and the remaining buttons would never be
        // fitted.
        widthChanged = b->AutoFitWidth(ScalePx(8)) || widthChanged;
        // The layout record must learn the fitted width as well, or the next arrangement would go
        // back to the provisional one.
        LayoutOf(b).Bounds.setWidth(b->width());
        rightWidth += b->width();
    }
    // The group grows when its buttons need more room but is never narrowed. Unscaled, buttons
    // totalling 250 need 254, so the group goes from 200 to 254; with a total of 180 it stays at
    // 200.
    if (rightWidth + ScalePx(4) > pnlTopRight->width())
    {
        LayoutOf(pnlTopRight).Bounds.setWidth(rightWidth + ScalePx(4));
        pnlTopRight->resize(rightWidth + ScalePx(4), pnlTopRight->height());
        widthChanged = true;
    }
    if (widthChanged)
        LayoutToolbar();

    // 3. Menus.
    pmToolbar = Named(new QMenu(this), "pmToolbar");
    pmPanels = Named(new QMenu(this), "pmPanels");
    pmTbMore = Named(new QMenu(this), "pmTbMore");
    pmReticle = Named(new QMenu(this), "pmReticle");
    pmZoom = Named(new QMenu(this), "pmZoom");
    PrepareMenus();

    // 4. Status bar panels.
    for (int32_t w : {110, 120, 110, 150, 170, 210, 160})
        StatusBar->Panels.push_back({QString(), ScalePx(w)});

    // 5. The panel manager around the preview.
    PanelManager = new TPanelManager(this, pnlWork);
    pnlView = Named(new QWidget(PanelManager->CentrePanel()), "pnlView");
    Align(pnlView, TAlign::alClient);
    SetControlColor(pnlView, ThemeColor(tcPreviewBg));
    pbPreview = Named(new QWidget(pnlView), "pbPreview");
    Align(pbPreview, TAlign::alClient);
    // PreviewResize follows pbPreview itself, so it also runs when a dock panel changes the room
    // of the preview and not just when the window is resized.
    new TResizeHook(pbPreview, [this] { PreviewResize(); });

    // 6. The dock panels with the histogram strip and the log.
    memLog = Named(new QPlainTextEdit(this), "memLog");
    memLog->setReadOnly(true);
    QFont logFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    logFont.setPixelSize(15);
    memLog->setFont(logFont);
    memLog->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Makes the hosts and the device panels first; the calls after it fill those hosts and connect
    // those panels.
    BuildDockPanels();
    BuildCaptureSection();
    BuildProcessingSections();
    ConnectPanelHooks();
    BuildDeviceButtons();

    // 7. The main loop runs from here on (its first tick comes with the message loop).
    Timer = Named(new QTimer(this), "Timer");
    // 25 ms gives at most about 40 ticks a second. FormDestroy stops the timer before it frees the
    // frames and panels, so no tick can reach them afterwards.
    Timer->setInterval(25);
    connect(Timer, &QTimer::timeout, this, [this] { TimerTick(); });
    Timer->start();

    // 8. The design-time sections of the capture, profile, preview, stack, calibration and
    // collimation features are moved into their hosts by those features.
    BuildViewControls();
    BuildCalibrationSections();
    BuildProfileSection();
    BuildToolbar();

    // 10. Colour controls, stretch label, zoom caption and fitted captions.
    UpdateColorControls();
    RefreshStretchLabel();
    RefreshZoomCaption();
    // Comes last so that it sees the captions the steps above have set.
    FitFormCaptions(this);
}

// Nests three widgets: the parent, a scroll box that fills it, and the host that carries the
// sections. The name goes into both object names and is the key the host is registered under, so
// two hosts must not share one.
QWidget* TfrmMain::MakeSectionHost(QWidget* parent, const std::string& name)
{
    auto* scroll = new TSectionScroll(parent);
    scroll->setObjectName(QString::fromStdString("sh" + name));
    Align(scroll, TAlign::alClient);
    auto* host = new QWidget;
    host->setObjectName(QString::fromStdString("host" + name));
    host->resize(ScalePx(280), host->height()); // the sections' design width, before the dock lays it out
    // The host was created without a parent because setWidget takes ownership of it. The scroll
    // box must have its widget before the host is used, as TSectionScroll finds it through
    // widget().
    scroll->setWidget(host);
    SetControlColor(host, ThemeColor(tcPanel));
    RegisterSectionHost(host, name);
    platform::AutoArrange(parent);
    return host;
}

QWidget* TfrmMain::MakeSectionPanel(QWidget* host, int32_t tag)
{
    auto* panel = new QWidget(host);
    panel->setObjectName(QString("SectionPanel%1").arg(tag));
    panel->setProperty("Tag", tag);
    SetControlColor(panel, ThemeColor(tcPanel));
    return panel;
}

// Adds the dock panels one by one and fills the Content of each. Tools and Devices have to come
// before Solve, because the solve panel is built from ToolsSection and MountPanel.
void TfrmMain::BuildDockPanels()
{
    CapturePanel = PanelManager->AddPanel("Capture", "Capture", dpRight, true, 300);
    CaptureHost = MakeSectionHost(CapturePanel->Content, "Capture");
    MountMirror = MakeSectionPanel(CaptureHost, 4);
    FocusMirror = MakeSectionPanel(CaptureHost, 5);
    // These are second pointers to the two panels just made, not owners. FormDestroy clears them
    // once the device panels are gone.
    MountMirrorHost = MountMirror;
    FocusMirrorHost = FocusMirror;

    ToolsPanel = PanelManager->AddPanel("Tools", "Tools", dpRight, true, 300);
    ToolsHost = MakeSectionHost(ToolsPanel->Content, "Tools");
    ToolsSection = MakeSectionPanel(ToolsHost, 2);

    HistogramPanel = PanelManager->AddPanel("Histogram", "Histogram and stretch", dpBottom, true, 300);
    pbHistogram = Named(new QWidget(HistogramPanel->Content), "pbHistogram");
    Align(pbHistogram, TAlign::alClient);
    SetControlColor(pbHistogram, ThemeColor(tcPreviewBg));
    // Gets no alignment here. HistogramPanelResize gives it the right or the bottom edge,
    // depending on the shape of the panel, and pbHistogram takes the rest.
    pnlStretch = Named(new QWidget(HistogramPanel->Content), "pnlStretch");
    BuildHistogramPages();
    platform::AutoArrange(HistogramPanel->Content);
    // Watches the Content and not the strip: the handler resizes the strip, so a hook on the strip
    // would set itself off again.
    new TResizeHook(HistogramPanel->Content, [this] { HistogramPanelResize(); });

    DevicesPanel = PanelManager->AddPanel("Devices", "Devices", dpRight, true, 300);
    pcDevices = Named(new TFlatPages(DevicesPanel->Content), "pcDevices");
    Align(pcDevices, TAlign::alClient);
    platform::AutoArrange(DevicesPanel->Content);
    // pages, captions and hosts share one index: 0 camera, 1 mount, 2 filter wheel, 3 focuser, 4
    // guiding. The panels below pick their hosts by these numbers, so a new order here has to be
    // carried over there.
    QWidget* pages[5] = {};
    const char* captions[5] = {"Camera", "Mount", "Filter wheel", "Focuser", "Guiding"};
    QWidget* hosts[5] = {};
    for (int i = 0; i < 5; ++i)
    {
        pages[i] = pcDevices->AddPage(captions[i]);
        pages[i]->setObjectName(QString("tsDev%1").arg(i));
        // The visible caption becomes part of the host's name, spaces included, as in "DevFilter
        // wheel". Rewording a caption therefore also changes the name its host is registered
        // under.
        hosts[i] = MakeSectionHost(pages[i], std::string("Dev") + captions[i]);
        platform::AutoArrange(pages[i]);
    }
    CameraPageHost = hosts[0];
    QWidget* camera = AddSection(CameraPageHost, "Camera", 0);
    btnConnect = Named(new TFlatButton(camera), "btnConnect");
    btnConnect->SetText("Connect\u2026");
    btnConnect->OnClick = [this](TFlatButton*) { ConnectClick(); };
    Place(btnConnect, 8, 6, 120, 26);
    btnDisconnect = Named(new TFlatButton(camera), "btnDisconnect");
    btnDisconnect->SetText("Disconnect");
    btnDisconnect->setEnabled(false);
    btnDisconnect->OnClick = [this](TFlatButton*) { DisconnectCameraClick(); };
    Place(btnDisconnect, 136, 6, 120, 26);
    lblCamStatus = NewLabel(camera, "Not connected.", "lblCamStatus");
    lblCamStatus->setWordWrap(true);
    lblCamStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Place(lblCamStatus, 8, 38, 260, 20);
    // The status label ends at 38 + 20 = 58, and 6 more units make the margin below it.
    camera->resize(camera->width(), ScalePx(64));

    const auto logTo = [this](TDevicePanelBase* sender, const std::vector<std::string>& lines)
    { AppendPanelLog(sender, lines); };
    MountPanel = new TMountPanel(this, hosts[1]);
    FilterPanel = new TFilterPanel(this, hosts[2]);
    FocuserPanel = new TFocuserPanel(this, hosts[3]);
    // The list type is spelled out because the three pointers have different classes, from which
    // the braces alone could not deduce a common one.
    for (TDevicePanelBase* p : std::initializer_list<TDevicePanelBase*>{MountPanel, FilterPanel, FocuserPanel})
    {
        p->OnLog = logTo;
        p->SettingsFile = CaptureSettingsPath();
        p->OnDisconnect = [this](TDevicePanelBase* sender) { DevicePanelDisconnected(sender); };
    }
    MountPanel->OnObjectPicked = [this](TMountPanel*, const TSkyObject& o) { SetObjectName(o); };
    FocuserPanel->OnSetAfCamera = [this](TFocuserPanel*, int32_t b, bool on, double e) { AutofocusExposure(b, on, e); };
    GuidePanel = new TGuidePanel(this, hosts[4]);
    // logTo does not fit here, since this sender is a TGuidePanel and not a TDevicePanelBase. Both
    // end in AppendPanelLog.
    GuidePanel->OnLog = [this](TGuidePanel* sender, const std::vector<std::string>& lines)
    { AppendPanelLog(sender, lines); };

    SolveDockPanel = PanelManager->AddPanel("Solve", "Astrometry", dpRight, true, 300);
    SolveHost = MakeSectionHost(SolveDockPanel->Content, "Solve");
    // The mount panel is handed over as a plain pointer, so it must exist by now and must outlive
    // the solve panel. FormDestroy deletes them in that order.
    SolvePanel = new TSolvePanel(this, SolveHost, MountPanel, ToolsSection);
    SolvePanel->Core().OnLog = [this](const std::vector<std::string>& lines) { AppendPanelLog(SolvePanel, lines); };
    // A target chosen for centring and an object picked in the mount panel take the same way into
    // the object name.
    SolvePanel->Centering().OnTargetSelected = [this](const TSkyObject& o) { SetObjectName(o); };

    SequenceDockPanel = PanelManager->AddPanel("Sequence", "Sequence", dpRight, true, 300);
    SequenceHost = MakeSectionHost(SequenceDockPanel->Content, "Sequence");
    BuildSequencePanel();

    LogPanel = PanelManager->AddPanel("Log", "Log", dpBottom, true, 440);
    memLog->setParent(LogPanel->Content);
    Align(memLog, TAlign::alClient);
    platform::AutoArrange(LogPanel->Content);
    // Needed because setParent hides a widget, and it stays hidden until it is shown explicitly,
    // even when its new parent is visible.
    memLog->show();
    // TSectionScroll arranges its host on a resize; this gives the four hosts a first arrangement
    // without waiting for one.
    for (QWidget* host : {CaptureHost, ToolsHost, SolveHost, SequenceHost})
        ArrangeSections(host);
}

// The order of the pages is fixed by their users: page 0 ("Stretch") sets the strip's minimum
// height in HistogramPanelResize, and the OnChange handler below tests page 1 ("Colors") for
// visibility.
void TfrmMain::BuildHistogramPages()
{
    pcStretch = Named(new TFlatPages(pnlStretch), "pcStretch");
    Align(pcStretch, TAlign::alClient);
    platform::AutoArrange(pnlStretch);

    QWidget* stretch = pcStretch->AddPage("Stretch");
    stretch->setObjectName("tsStretch");
    chkAuto = Named(new TFlatCheck(stretch), "chkAuto");
    chkAuto->SetText("Auto stretch");
    Place(chkAuto, 6, 6, 120, 22);
    chkHistZoom = Named(new TFlatCheck(stretch), "chkHistZoom");
    chkHistZoom->SetText("Histogram zoom");
    Place(chkHistZoom, 132, 6, 130, 22);
    btnStretchLinear = Named(new TFlatButton(stretch), "btnStretchLinear");
    btnStretchLinear->SetText("Linear");
    Place(btnStretchLinear, 6, 32, 120, 24);
    btnViewUndo = Named(new TFlatButton(stretch), "btnViewUndo");
    btnViewUndo->SetText("Undo");
    Place(btnViewUndo, 132, 32, 120, 24);
    lblStretch = NewLabel(stretch, QString(), "lblStretch");
    Place(lblStretch, 6, 60, 256, 20);

    QWidget* colorsPage = pcStretch->AddPage("Colors");
    colorsPage->setObjectName("tsColors");
    auto* colorsScroll = new QScrollArea(colorsPage);
    colorsScroll->setObjectName("sbColors");
    colorsScroll->setFrameShape(QFrame::NoFrame);
    Align(colorsScroll, TAlign::alClient);
    platform::AutoArrange(colorsPage);
    // The prefix "pnl" is required: PageNeed counts a control inside a scroll box when its
    // container's name starts that way. Under another name the whole page would measure as 0. The
    // same holds for "pnlEnhance".
    auto* colors = Named(new QWidget, "pnlColors");
    colorsScroll->setWidget(colors);
    chkBalance = Named(new TFlatCheck(colors), "chkBalance");
    chkBalance->SetText("Balance colors");
    chkBalance->setToolTip("Continuously balances colors on every frame with the selected method.\n"
                           "Off: the balance stays as it is. Manual adjustment of a channel turns balancing off.");
    Place(chkBalance, 6, 6, 130, 22);
    cbHistChan = Named(new QComboBox(colors), "cbHistChan");
    cbHistChan->addItems({"All", "R", "G", "B"});
    Place(cbHistChan, 140, 5, 70, 24);
    btnShiftReset = Named(new TFlatButton(colors), "btnShiftReset");
    btnShiftReset->SetText("Reset");
    Place(btnShiftReset, 214, 5, 50, 24);
    lblColorCorrection = NewLabel(colors, "Color correction", "lblColorCorrection");
    Place(lblColorCorrection, 6, 34, 256, 18);
    rgColorMethod = Named(new TFlatRadioGroup(colors), "rgColorMethod");
    rgColorMethod->SetColumns(3);
    rgColorMethod->SetItems({"Background", "Star", "Off"});
    rgColorMethod->SetItemIndex(1);
    rgColorMethod->setToolTip(
        "How the color channels are matched:\n"
        "Background \u2013 the R and B background peaks are shifted to G;\n"
        "Star \u2013 the background is matched and the average star will be white (for the RGB stack also the "
        "channel gains from star flux);\n"
        "Off \u2013 channels as they are (Balance colors and the channel choice are turned off).\n"
        "Changes only the display, for the RGB stack also the channel composition. Without \"Balance colors\" the "
        "method is applied once.");
    Place(rgColorMethod, 6, 54, 256, 40);
    lblStackGain = NewLabel(colors, "RGB stack gain", "lblStackGain");
    lblStackGain->setToolTip("Manual fine-tuning of channels R and B against G when combining from filters (RGB Live "
                             "stack).");
    Place(lblStackGain, 6, 100, 256, 18);
    lblColorR = NewLabel(colors, "R", "lblColorR");
    Place(lblColorR, 6, 124, 16, 22);
    seColorR = NewSpin(colors, "seColorR", 0.1, 10, 0.01, 2);
    seColorR->setValue(1);
    Place(seColorR, 24, 122, 80, 24);
    lblColorB = NewLabel(colors, "B", "lblColorB");
    Place(lblColorB, 120, 124, 16, 22);
    seColorB = NewSpin(colors, "seColorB", 0.1, 10, 0.01, 2);
    seColorB->setValue(1);
    Place(seColorB, 138, 122, 80, 24);
    // The scroll box does not resize its content, so the size is set by hand. The lowest field
    // ends at 122 + 24 = 146, plus a margin of 6 gives 152; the Reset button ends at 264, plus 4
    // gives 268. A control added lower down needs a larger height here.
    colors->resize(ScalePx(268), ScalePx(152));

    QWidget* enhancePage = pcStretch->AddPage("Enhance");
    enhancePage->setObjectName("tsEnhance");
    auto* enhanceScroll = new QScrollArea(enhancePage);
    enhanceScroll->setObjectName("sbEnhance");
    enhanceScroll->setFrameShape(QFrame::NoFrame);
    Align(enhanceScroll, TAlign::alClient);
    platform::AutoArrange(enhancePage);
    auto* enhance = Named(new QWidget, "pnlEnhance");
    enhanceScroll->setWidget(enhance);
    const char* sharpCaptions[3] = {"Sharpen fine", "Sharpen medium", "Sharpen coarse"};
    for (int i = 0; i < 3; ++i)
    {
        // The temporary string lives until the end of the whole statement, and setObjectName makes
        // its own copy of the text, so the c_str() pointer is not used too long.
        lblSharp[i] = NewLabel(enhance, sharpCaptions[i], ("lblSharp" + std::to_string(i)).c_str());
        // Rows are 28 units apart, so the tops are 6, 34 and 62. The last row ends at 84, just
        // above the check box at 92.
        Place(lblSharp[i], 6, 6 + 28 * i, 110, 22);
        tbSharp[i] = Named(new TFlatTrack(enhance), ("tbSharp" + std::to_string(i)).c_str());
        tbSharp[i]->SetMin(0);
        tbSharp[i]->SetMax(100);
        Place(tbSharp[i], 118, 6 + 28 * i, 146, 22);
    }
    chkPlanetRGB = Named(new TFlatCheck(enhance), "chkPlanetRGB");
    chkPlanetRGB->SetText("align colors (dispersion)");
    Place(chkPlanetRGB, 6, 92, 256, 22);
    // The shift captions take the sharpen captions' column; the X and Y fields share the rest.
    lblShiftR = NewLabel(enhance, "R shift X / Y [px]", "lblShiftR");
    Place(lblShiftR, 6, 120, 110, 22);
    seShiftRX = NewSpin(enhance, "seShiftRX", -10, 10, 0.1, 1);
    Place(seShiftRX, 118, 118, 72, 24);
    seShiftRY = NewSpin(enhance, "seShiftRY", -10, 10, 0.1, 1);
    Place(seShiftRY, 192, 118, 72, 24);
    lblShiftB = NewLabel(enhance, "B shift X / Y [px]", "lblShiftB");
    Place(lblShiftB, 6, 148, 110, 22);
    seShiftBX = NewSpin(enhance, "seShiftBX", -10, 10, 0.1, 1);
    Place(seShiftBX, 118, 146, 72, 24);
    seShiftBY = NewSpin(enhance, "seShiftBY", -10, 10, 0.1, 1);
    Place(seShiftBY, 192, 146, 72, 24);
    lblPlanetHalo = NewLabel(enhance, "Color halo [%]", "lblPlanetHalo");
    Place(lblPlanetHalo, 6, 176, 110, 22);
    tbPlanetHalo = Named(new TFlatTrack(enhance), "tbPlanetHalo");
    tbPlanetHalo->SetMin(0);
    tbPlanetHalo->SetMax(100);
    Place(tbPlanetHalo, 118, 176, 146, 22);
    // Fitted like the colours page: the halo row ends at 176 + 22 = 198, and a margin of 6 gives
    // 204.
    enhance->resize(ScalePx(268), ScalePx(204));

    // Index 1 or 2 is stored in any case. Index 0 is stored while "Colors" is visible, since it
    // was then a free choice; with "Colors" hidden it leaves the remembered page alone.
    pcStretch->OnChange = [this](TFlatPages* pages)
    {
        // The page the user chose is remembered, not the fallback to "Stretch" while "Colors" is hidden.
        if (pages->ActiveIndex() > 0 || pages->PageVisible(1))
            RememberedHistogramTab = pages->ActiveIndex();
    };
    pcStretch->SetActiveIndex(0);
}

namespace
{

// The lowest visible control of a page (its scroll box's content counts as the page's).
int32_t PageNeed(QWidget* page)
{
    // Bottoms are taken in each container's own coordinates, so the scroll position does not
    // change the result. A page with nothing to count gives 0.
    int32_t bottom = 0;
    for (QWidget* child : page->findChildren<QWidget*>())
    {
        // isHidden is true for a control that was hidden itself, not for one whose page is merely
        // in the background. Pages that are not on top can thus be measured too; a test with
        // isVisible would return 0 for them.
        if (child->isHidden() || qobject_cast<QScrollArea*>(child) || child->parentWidget() == nullptr)
            continue;
        // Leaves out Qt's own parts, such as the viewport of a scroll box or the line edit inside
        // a spin box.
        if (qobject_cast<QScrollArea*>(child->parentWidget()) || child->objectName().startsWith("qt_"))
            continue;
        QWidget* container = child->parentWidget();
        // Keeps the controls that sit directly on the page or in a "pnl" container. The container
        // itself drops out, since its parent is the viewport; otherwise its fixed size would count
        // instead of its visible controls.
        if (container != page && !container->objectName().startsWith("pnl"))
            continue;
        // QRect::bottom() is the last row inside the rectangle, so 1 is added to get the edge
        // below it: top 60 and height 20 give 79 + 1 = 80.
        bottom = std::max(bottom, child->geometry().bottom() + 1);
    }
    return bottom;
}

} // namespace

void TfrmMain::HistogramPanelResize()
{
    // Does nothing until the panel, the strip and its pages all exist.
    if (!HistogramPanel || !pnlStretch || !pcStretch)
        return;
    QWidget* content = HistogramPanel->Content;
    const int32_t tabs = pcStretch->ShowTabs() ? ScalePx(29) : 0;
    int32_t needed = 0;
    for (int32_t i = 0; i < pcStretch->PageCount(); ++i)
        if (pcStretch->PageVisible(i))
            needed = std::max(needed, PageNeed(pcStretch->Page(i)));
    // With the unscaled sizes from BuildHistogramPages, all pages visible and tabs shown, the
    // tallest page is "Enhance" with 198, so needed = 198 + 6 + 29 = 233, and the first page needs
    // 80 + 6 + 29 = 115. A panel of 400 x 300 then docks the strip at the right, as 300 < 333. One
    // of 300 x 250 docks it at the bottom with min(233, 200) = 200.
    needed += ScalePx(6) + tabs;
    const int32_t firstNeeded = PageNeed(pcStretch->Page(0)) + ScalePx(6) + tabs;
    const TStripDock dock = HistogramStripDock(content->width(), content->height(), needed, firstNeeded);
    platform::TControlLayout& l = LayoutOf(pnlStretch);
    const TAlign align = dock.Right ? TAlign::alRight : TAlign::alBottom;
    // The computed size applies across the docked edge; along that edge the strip takes the full
    // length of the content.
    const int32_t width = dock.Right ? dock.Size : content->width();
    const int32_t height = dock.Right ? content->height() : dock.Size;
    // Stops when side and size are already right, which spares a new arrangement on resizes that
    // change nothing for the strip.
    if (l.Align == align && l.HasBounds && l.Bounds.width() == width && l.Bounds.height() == height)
        return;
    AlignSized(pnlStretch, align, width, height);
    platform::ArrangeChildren(content);
}

void TfrmMain::AddLog(const std::string& text)
{
    // "nn" stands for the minutes, so a line reads like "21:05:09  text". The time is added here
    // and not in AppendPanelLog, where lines from the panels go in as they come.
    AppendPanelLog(this, {platform::FormatDateTime("hh:nn:ss", platform::Now()) + "  " + text});
}

// The sender is ignored, so the form and all panels share one log in order of arrival. As this
// writes to a widget, it must run on the GUI thread.
void TfrmMain::AppendPanelLog(QObject*, const std::vector<std::string>& lines)
{
    if (!memLog || lines.empty())
        return;
    for (const std::string& line : lines)
        memLog->appendPlainText(QString::fromStdString(line));
    // Moving the cursor to the end makes the view follow the newest line, even if the user had
    // scrolled up.
    memLog->moveCursor(QTextCursor::End);
    memLog->ensureCursorVisible();
}

void TfrmMain::RegisterTourDialogs()
{
    // The tools' and the toolbar's dialogs are registered by their features' units.
    gTourForm = this;
    RegisterToolsTourDialogs();
    RegisterToolbarTourDialog();
    framework::GuiTourRegisterMakerParam("Connect",
                                         [](QObject* owner) -> QWidget*
                                         {
                                             // Static because the dialog is handed this object and
                                             // lives on after the maker has returned; a local one
                                             // would be destroyed by then. Later calls share it.
                                             static TQvMemIniFile ini;
                                             return new TConnectDialog(qobject_cast<QWidget*>(owner),
                                                                       TDeviceKind::dkCamera, ini);
                                         });
    framework::GuiTourRegisterMakerParam(
        "MultiCam",
        [](QObject* owner) -> QWidget*
        {
            const std::string folder = framework::CreatePrivateTempFolder("OrvoCaptureTour");
            // A maker without captures cannot reach the form, so the folder comes through
            // gTourForm. If the form is gone, an empty folder is used.
            const std::string capture =
                platform::IncludeTrailingPathDelimiter(gTourForm ? gTourForm->Settings.Folder : std::string());
            return new TfrmMultiCam(qobject_cast<QWidget*>(owner), folder + "OrvoCaptureTourMultiCam.ini",
                                    capture + "MultiCam");
        });
    framework::GuiTourRegisterMakerParam(
        "FileStack",
        [](QObject* owner) -> QWidget* { return new TFileStackDlg(qobject_cast<QWidget*>(owner), TFileStackMode(0)); });
    // MakeAbout returns an owning pointer; release() gives up that ownership, so from here on the
    // tour or the dialog's parent has to delete it.
    framework::GuiTourRegisterMakerParam(
        "About",
        [](QObject* owner) -> QWidget*
        { return MakeAbout(qobject_cast<QWidget*>(owner), framework::ProgramVersion()).release(); });
    framework::GuiTourRegisterMakerParam(
        "ParkWarn", [](QObject* owner) -> QWidget* { return new TfrmParkWarn(qobject_cast<QWidget*>(owner)); });
    framework::GuiTourRegisterMakerParam(
        "FilterPrompt", [](QObject* owner) -> QWidget* { return new TfrmFilterPrompt(qobject_cast<QWidget*>(owner)); });
}

void TfrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    FormShowEv();
}

void TfrmMain::FormShowEv()
{
    PanelManager->Relayout();
    if (firstShow_)
    {
        // Qt sends a show event each time the window is shown again, so the flag limits the step
        // below to the first one. The dock layout above is renewed on every show.
        firstShow_ = false;
        HistogramPanelResize();
    }
    if (PendingNightMode)
    {
        // The request is cleared before it is carried out, so a show event raised meanwhile would
        // not apply it twice.
        PendingNightMode = false;
        ApplyNightMode(true);
    }
    // The multi-camera dialog of "-multicam" opens once, after the window has shown.
    if (MultiCamRequest)
    {
        MultiCamRequest = false;
        // A delay of 0 lets the show event finish and opens the dialog from the event loop. With
        // this as context, Qt drops the call if the form is destroyed first.
        QTimer::singleShot(0, this,
                           [this]
                           {
                               ShowMultiCamDialog(this, CaptureSettingsPath(),
                                                  platform::IncludeTrailingPathDelimiter(Settings.Folder) + "MultiCam");
                           });
    }
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    // After FormDestroy there is nothing left to ask about or save, so the close is simply
    // accepted.
    bool canClose = true;
    if (!destroyed_)
        FormCloseQuery(canClose);
    if (canClose)
        event->accept();
    else
        event->ignore();
}

void TfrmMain::FormCloseQuery(bool& canClose)
{
    // Refusal is the default, so each early return below keeps the window open. Just the path
    // through to the end allows the close.
    canClose = false;
    if (SequenceActive())
    {
        // A requested termination must not wait for an answer, so it logs a line instead of
        // showing the box. When the user answers anything but Yes, nothing has been changed yet.
        if (TermCloseRequested)
            AddLog("Sequence: the program was asked to close \u2013 the running sequence is stopped.");
        else if (FlatMessageDlg("Exit", "An imaging sequence is running. Really exit the program?",
                                TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
            return;
    }
    // A true result puts the close off: the settings are not yet saved and the devices stay
    // connected. The steps below then wait for a later close query.
    if (StartWarmUp(TWarmAfter::waClose))
        return;
    LeaveFullScreenModes();
    // Saved after the full-screen modes have been left, so that their temporary state is not in
    // effect while the settings are collected.
    SaveProgramSettings();
    // FormDestroy calls this again, because the form can be destroyed without a close query. It
    // must therefore tolerate a camera that is already disconnected.
    DisconnectCameraNow();
    for (TDevicePanelBase* p : std::initializer_list<TDevicePanelBase*>{MountPanel, FilterPanel, FocuserPanel})
        if (p)
            p->Disconnect();
    canClose = true;
}

void TfrmMain::FormDestroy()
{
    if (destroyed_)
        return;
    // Set before anything is freed, so that a second call returns at once and closeEvent no longer
    // runs the close query on a half-dismantled form.
    destroyed_ = true;
    if (Timer)
        Timer->stop();
    // The camera goes before the frames, which are released further down.
    DisconnectCameraNow();
    DestroySequencer();
    WcsQueue.reset();
    // The panels go before the controls they built, while their sections still exist.
    delete SolvePanel;
    SolvePanel = nullptr;
    // Although these panels are children of the form, deleting them by hand is fine: a QObject
    // leaves its parent's list when it dies, so Qt does not delete it again.
    delete GuidePanel;
    GuidePanel = nullptr;
    delete FocuserPanel;
    FocuserPanel = nullptr;
    delete FilterPanel;
    FilterPanel = nullptr;
    // Last of the device panels, since the solve panel was built with a pointer to it.
    delete MountPanel;
    MountPanel = nullptr;
    MountMirrorHost = nullptr;
    FocusMirrorHost = nullptr;
    DisplayedFrame = nullptr;
    LatestFrame.reset();
    WorkFrames[0].reset();
    WorkFrames[1].reset();
    EnhanceJob.reset();
    ViewUndo.reset();
    WorkFrames[2].reset();
    WorkFrames[3].reset();
    StopImages.reset();
    FifthFrame.reset();
    PreviewBitmap = QImage();
    PreviewBitmap2 = QImage();
    WorkerLog.clear();
    ToolbarItems.clear();
    Calibration.reset();
    // The manager goes at the very end, because the contents of the dock panels, and with them the
    // device panels' hosts, were built inside it.
    delete PanelManager;
    PanelManager = nullptr;
}

} // namespace capture
