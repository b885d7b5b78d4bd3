/*
 * Runs the simulator's main window: its controls edit one settings record, Config, and each change
 * is applied to the shared sky state, saved and shown again in labels. The constructor builds the
 * tabs, loads the settings and then starts the server; discovery and preview exist only when the
 * server listens. Buttons send device commands under the server's lock, to whichever device is
 * active, simulated or real. A 500 ms timer does the rest: it obeys requests from the server,
 * finishes pending connections, reads the devices and feeds the preview. Updating_ marks changes
 * made by code, which the handlers must not take for the user's.
 */
#include "skysim/ui/SkySimMainForm.h"

#include "capture/sky/core/OrvoSkySensor.h"
#include "capture/sky/core/uAstroCalc.h"
#include "capture/toolkit/uLangForms.h"
#include "framework/views/OrvoGuiTour.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/WindowPlace.h"
#include "skysim/engine/SkySimExtDevices.h"
#include "skysim/engine/SkySimPreview.h"
#include "skysim/engine/SkySimTarget.h"
#include "skysim/ui/SkySimPreviewView.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>

namespace skysim
{

namespace
{

using capture::TMoveDir;

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The tables from here on share one index: 0 mount, 1 focuser, 2 filter wheel. A new entry or
// another order has to be made in all of them, and in Ext_, which uses the same index.
const char* const KindSourceTexts[3] = {
    "The built-in simulated mount (errors of the mount below).",
    "The built-in simulated focuser (its sharp position moves with the temperature).",
    "The built-in simulated filter wheel (L, R, G, B, Ha)."};

const char* const KindNames[3] = {"mount", "focuser", "filter wheel"};
// Parts of object names: MakeExtControls builds names such as cbMountKind or edFocAddr from them.
const char* const KindPrefixes[3] = {"Mount", "Foc", "Wheel"};
// The position in the list is the value stored in the settings and handed to CreateExtDevice: 0
// built-in, 1 Alpaca, 2 INDI, 3 ASCOM. Reordering the texts would change the meaning of saved
// settings.
const char* const KindLists[3][4] = {
    {"Built-in simulator", "Real mount: Alpaca", "Real mount: INDI", "Real mount: ASCOM (Windows)"},
    {"Built-in simulator", "Real focuser: Alpaca", "Real focuser: INDI", "Real focuser: ASCOM (Windows)"},
    {"Built-in simulator", "Real filter wheel: Alpaca", "Real filter wheel: INDI",
     "Real filter wheel: ASCOM (Windows)"}};
// The %s receives the description of the connected device.
const char* const InUseTexts[3] = {"Real mount %s - the camera shows the sky where it points.",
                                   "Real focuser %s - the stars of the camera are sharp at the position below.",
                                   "Real filter wheel %s - the camera uses the band by the name of the filter."};
const char* const AddressHint =
    "Alpaca: host:port of the server (e.g. 192.168.1.20:11111), device = its number (0)\r\nINDI: host:port of "
    "indiserver (localhost:7624), device = its name (e.g. EQMod Mount)\r\nASCOM: ProgID of the driver (e.g. "
    "EQMOD.Telescope); Find lists the installed drivers";
// Pointers to members let one loop over the three kinds read and write the matching settings
// without a switch per field.
int32_t TSkySimConfig::*const KindFields[3] = {&TSkySimConfig::MountKind, &TSkySimConfig::FocuserKind,
                                               &TSkySimConfig::WheelKind};
std::string TSkySimConfig::*const AddressFields[3] = {&TSkySimConfig::MountAddress, &TSkySimConfig::FocuserAddress,
                                                      &TSkySimConfig::WheelAddress};
std::string TSkySimConfig::*const DeviceFields[3] = {&TSkySimConfig::MountDevice, &TSkySimConfig::FocuserDevice,
                                                     &TSkySimConfig::WheelDevice};
bool TSkySimConfig::*const AutoFields[3] = {&TSkySimConfig::MountConnectAtStart, &TSkySimConfig::FocuserConnectAtStart,
                                            &TSkySimConfig::WheelConnectAtStart};
// The window's kinds 0 mount, 1 focuser, 2 wheel as the factory's device kinds.
constexpr int32_t FactoryKind[3] = {1, 3, 2};

// Indexed by Config.StarCatalog, so the order is that of the items in cbCatalog: ASTAP,
// Stellarium, own catalogue, Cartes du Ciel.
const char* const CatalogHints[4] = {
    "Without the ASTAP star database the camera shows random stars: plate solving, centering and polar "
    "alignment do not work. Install ASTAP with a star database (D05, D20, D50, D80 or V50; "
    "https://www.hnsky.org/astap.htm), then press Find or choose the folder with the \"...\" button.",
    "Stellarium 24+ catalogues not found: choose the folder stars/hip_gaia3 of Stellarium (or of its user data "
    "with the extra catalogues), or press Find.",
    "No own catalogue: press \"Import a catalogue...\" (CSV / text with RA, Dec, magnitude) or choose a "
    ".orvostars file.",
    "Catalogues of Cartes du Ciel not found: choose its folder cat (XHIP, Tycho-2, Gaia) or one catalogue folder, "
    "or press Find.",
};

} // namespace

// Makes the table usable outside this unit; an index out of range gets the nearest entry instead
// of reading past the table.
const char* CatalogHint(int32_t kind)
{
    return CatalogHints[std::clamp(kind, 0, 3)];
}

namespace
{

// A description "WHAT  PATH" shortened to WHAT, two spaces and the path's last component, or to
// WHAT alone when that would be longer than 34 characters.
std::string ShortDescription(const std::string& description)
{
    const size_t gap = description.find("  ");
    // Without the two blanks there is no path to shorten, and the text is returned whole, however
    // long it is.
    if (gap == std::string::npos)
        return description;
    const std::string head = description.substr(0, gap);
    std::string path = description.substr(gap + 2);
    // A folder may end in a slash, which would leave an empty last component: "/data/d50/" must
    // give "d50".
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    const std::string shortText = head + "  " + (slash == std::string::npos ? path : path.substr(slash + 1));
    // The length is that of the shortened text, name included. "ASTAP  d50" has 10 characters and
    // is shown; with a last component of 40 characters only "ASTAP" remains.
    return shortText.size() > 34 ? head : shortText;
}

// The decimals that show a setting whole: those of its shortest exact text, at most 8.
int DecimalsShown(double value)
{
    constexpr int MaxDecimals = 8;
    // Infinity and NaN have no decimals to count.
    if (!std::isfinite(value))
        return 0;
    const std::string text = platform::FormatGeneral(value, 15);
    const size_t e = text.find('E');
    // Without an exponent e is npos, and substr then returns the whole text.
    const std::string mantissa = text.substr(0, e);
    const size_t point = mantissa.find('.');
    // The digits after the point: "0.125" gives 6 - 1 - 1 = 3... that is, size 5, point at 1, so 5
    // - 1 - 1 = 3.
    int decimals = point == std::string::npos ? 0 : int(mantissa.size() - point - 1);
    // A negative exponent adds decimals and a positive one removes them: 1.5E-5 has one decimal in
    // its mantissa and needs 1 + 5 = 6, while 1E20 gives -20, which the clamp raises to 0.
    if (e != std::string::npos)
        decimals -= std::stoi(text.substr(e + 1));
    return std::clamp(decimals, 0, MaxDecimals);
}

// "Site %.2f° N|S  %.2f° E|W": the mount's site, or the simulation's when the mount names none.
std::string SiteText(const capture::TMountCaps& caps, const TSimSkyState& state)
{
    // Both coordinates must be known; one alone would mix the mount's site with the simulation's.
    const bool known = std::isfinite(caps.SiteLatitude) && std::isfinite(caps.SiteLongitude);
    const double lat = known ? caps.SiteLatitude : state.SiteLatDeg.load();
    const double lon = known ? caps.SiteLongitude : state.SiteLonDeg.load();
    // The sign goes into the letter and the number is printed without it: latitude -33.5 and
    // longitude 151.2 give "Site 33.50° S  151.20° E".
    return platform::Format("Site %.2f° %s  %.2f° %s", {std::fabs(lat), std::string(lat < 0 ? "S" : "N"),
                                                        std::fabs(lon), std::string(lon < 0 ? "W" : "E")});
}

// Where the simulated image is sharp: the real focuser's sharp position while one is in place,
// else the simulated focuser's (it moves with the temperature).
int32_t SharpFocusPosition(capture::TAstroFocuser& focuser)
{
    if (auto* real = dynamic_cast<TSkyExtFocuser*>(&focuser))
        return real->SharpPos;
    if (auto* simulated = dynamic_cast<capture::TSimFocuser*>(&focuser))
        return simulated->SharpPosition();
    // Neither of the two known focuser types: -1 stands for an unknown sharp position.
    return -1;
}

void SetLabel(QLabel* label, const std::string& text, const std::string& hint, bool red)
{
    label->setText(Q(text));
    label->setToolTip(Q(hint));
    // The empty style sheet takes back the red of an earlier call.
    label->setStyleSheet(red ? "color: red" : "");
}

} // namespace

// Clock and state can be handed in through the options; without them the system clock and the
// program's shared sky are used. The order of the steps below matters: controls first, then
// settings, then server, then real devices, and the timers last.
TSkySimForm::TSkySimForm(TSkySimFormOptions options)
    : Options_(std::move(options)), Clock_(Options_.Clock ? *Options_.Clock : capture::SystemSimClock()),
      State_(Options_.State ? *Options_.State : SimSky()), StartHidden_(Options_.StartHidden)
{
    setObjectName("SkySimForm");
    setWindowTitle("OrvoSkySim - sky simulator");
    resize(1280, 800);
    setMinimumSize(858, 560);
    // The design size is more than small screens offer: the window starts on the available area.
    platform::KeepOnWorkAreaAtStart(this);

    // The right panel: the buttons and the tabs; the rest is the preview panel.
    auto* outer = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    outer->addLayout(body, 1);
    sbStatus_ = new QStatusBar(this);
    sbStatus_->setObjectName("sbStatus");
    outer->addWidget(sbStatus_);
    auto* pnView = new QWidget(this);
    pnView->setObjectName("pnView");
    pnView->setStyleSheet("background: black");
    auto* viewLayout = new QVBoxLayout(pnView);
    pbView_ = new TSkySimPreviewView(pnView);
    viewLayout->addWidget(pbView_, 1);
    // The preview's own switches mirror the Camera tab's.
    auto* viewBar = new QHBoxLayout;
    cbViewPreview_ = new QCheckBox("Live preview", pnView);
    cbViewPreview_->setObjectName("cbViewPreview");
    cbViewCross_ = new QCheckBox("Crosshair", pnView);
    cbViewCross_->setObjectName("cbViewCross");
    for (QCheckBox* box : {cbViewPreview_, cbViewCross_})
    {
        box->setStyleSheet("color: lightgray");
        viewBar->addWidget(box);
        // The box itself is passed on, so that SettingChange can tell the crosshair from the
        // preview by its object name.
        connect(box, &QCheckBox::toggled, this, [this, box] { ViewSwitchChange(box); });
    }
    viewBar->addStretch(1);
    viewLayout->addLayout(viewBar);
    body->addWidget(pnView, 1);

    auto* right = new QVBoxLayout;
    body->addLayout(right);
    auto* buttons = new QHBoxLayout;
    right->addLayout(buttons);
    const auto button = [&](const char* name, const char* caption, const char* hint)
    {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(name);
        if (hint)
            b->setToolTip(hint);
        buttons->addWidget(b);
        return b;
    };
    QPushButton* btDefaults = button("btDefaults", "Defaults", nullptr);
    QPushButton* btHelp = button("btHelp", "Help", "User guide (PDF)");
    QPushButton* btQuit = button("btQuit", "End the simulator", "End the server and the program");
    QPushButton* btClose =
        button("btClose", "Hide", "Hide the window - the server keeps running in the background for its clients");
    pcMain_ = new QTabWidget(this);
    pcMain_->setObjectName("pcMain");
    right->addWidget(pcMain_, 1);
    const auto tab = [&](QWidget* page, const char* name, const char* caption)
    {
        auto* scroll = new QScrollArea(pcMain_);
        scroll->setObjectName(name);
        scroll->setWidgetResizable(true);
        scroll->setWidget(page);
        // As wide as the page needs: it scrolls up and down, never sideways.
        scroll->setMinimumWidth(page->minimumSizeHint().width() + 2 * scroll->frameWidth() +
                                scroll->verticalScrollBar()->sizeHint().width());
        pcMain_->addTab(scroll, caption);
    };
    // All five tabs must exist before FillControls runs, because it writes to controls of every
    // one of them.
    tab(MakeMountTab(), "tsMount", "Mount");
    tab(MakeFocuserTab(), "tsFocuser", "Focuser / wheel");
    tab(MakeCameraTab(), "tsCamera", "Camera");
    tab(MakeSkyTab(), "tsSky", "Sky");
    tab(MakeServerTab(), "tsServer", "Server");

    connect(btDefaults, &QPushButton::clicked, this, [this] { Defaults(); });
    connect(btHelp, &QPushButton::clicked, this, [this] { HelpClick(); });
    connect(btQuit, &QPushButton::clicked, this,
            [this]
            {
                // Set before close(), so that closeEvent does not ask about connected clients:
                // this button has already given the answer.
                Quitting_ = true;
                close();
            });
    connect(btClose, &QPushButton::clicked, this,
            [this]
            {
                // Without a listening server there is nothing to keep running in the background,
                // so the button ends the program instead of hiding it.
                if (ServerStarted_)
                    hide();
                else
                    close();
            });
    capture::TranslateForm(this);

    // The settings: the file, then the command line for this run.
    Config = LoadSkySimConfig(SkySimConfigFile());
    // Three copies are kept: FileConfig is what the file holds, StartConfig what this run began
    // with after the command line, Config what is in force now. SaveSettings needs all three for
    // its merge.
    FileConfig = Config;
    ApplyCommandLine(Config, Options_.Args);
    StartConfig = Config;
    // Fills the controls with the settings just loaded; Updating_ is set meanwhile, so nothing is
    // saved by it.
    FillControls();
    // Done before the server starts, so the first client already meets the sky of the settings. No
    // lock is needed yet.
    ApplySkySimConfig(Config, State_);

    // The idle rule counts from here until a client has been active.
    StartTick_ = Clock_.TickMs();
    Server_ = std::make_unique<TSkySimServer>(uint16_t(Config.Port), SkySimBindAddress(), Clock_, State_);
    Server_->SetCameraColor(Config.Color);
    // A failed start does not end the program: the window stays usable, the status label gives the
    // reason, and discovery, preview and real devices are left out.
    ServerStarted_ = Server_->Start();
    if (ServerStarted_)
    {
        Discovery_ =
            std::make_unique<TSkySimDiscovery>(uint16_t(Config.Port), SkySimDiscoveryUdpPort(), SkySimBindAddress());
        // Inactive until the status timer sees the window shown.
        Preview_ = std::make_unique<TSkySimPreview>(*Server_, State_, Clock_);
    }
    else
        lbStatus_->setText(
            Q(platform::Format("The Alpaca server cannot listen on port %d: %s", {Config.Port, Server_->LastError()})));

    // Only kinds that ask for it and have a real connection chosen are connected. The call is not
    // interactive, so a failure appears in the label and no dialog holds up the start.
    if (ServerStarted_)
        for (int32_t k = 0; k < 3; ++k)
            if (Config.*AutoFields[k] && Config.*KindFields[k] > 0)
                ConnectExtDevice(k, false);
    for (int32_t k = 0; k < 3; ++k)
        RefreshSourceLabel(k);

    // Single shot: every further keystroke in the focal length restarts the 700 ms.
    tmFocal_.setSingleShot(true);
    tmFocal_.setInterval(700);
    connect(&tmFocal_, &QTimer::timeout, this, [this] { FocalTimer(); });
    tmStatus_.setInterval(500);
    connect(&tmStatus_, &QTimer::timeout, this, [this] { StatusTimer(); });
    tmStatus_.start();
    // Called once by hand, so the labels need not wait for the first tick.
    StatusTimer();
    ReportSensorAnalysis();
    framework::StartGuiTour(this, nullptr);
}

// Takes things down against their dependencies: the timers first, so no tick meets a
// half-dismantled window, then preview and discovery, then the real devices, and last the server
// that the preview refers to.
TSkySimForm::~TSkySimForm()
{
    tmStatus_.stop();
    tmFocal_.stop();
    Preview_.reset();
    Discovery_.reset();
    for (int32_t k = 0; k < 3; ++k)
    {
        // The server must let go of the device before InUse destroys it; otherwise a request could
        // reach a deleted object.
        PutInPlace(k, nullptr);
        Ext_[k].Pending.reset();
        Ext_[k].InUse.reset();
    }
    Server_.reset();
}

// --- controls -------------------------------------------------------------------------------

QSpinBox* TSkySimForm::IntEdit(const char* name, int32_t min, int32_t max, int32_t TSkySimConfig::*field, int32_t step)
{
    auto* e = new QSpinBox;
    e->setObjectName(name);
    // The range is set before the signal is connected. A minimum above 0, such as the 64 of the
    // sensor width, moves the value, and that must not count as a change by the user.
    e->setRange(min, max);
    e->setSingleStep(step);
    // The binding is what FillControls and ReadControls go through; a control made without it
    // would be neither filled nor read.
    Ints_.push_back({e, field});
    connect(e, &QSpinBox::valueChanged, this, [this, e] { SettingChange(e); });
    return e;
}

QDoubleSpinBox* TSkySimForm::FloatEdit(const char* name, double min, double max, int decimals,
                                       double TSkySimConfig::*field)
{
    auto* e = new QDoubleSpinBox;
    e->setObjectName(name);
    e->setDecimals(decimals);
    e->setRange(min, max);
    // The design's decimals are remembered because FillControls may show more of them for a finer
    // value and must be able to return to this number.
    Floats_.push_back({e, field, decimals});
    if (std::string(name) == "seFocal")
    {
        // The focal length applies 700 ms after the last keystroke, or when the field is left.
        connect(e, &QDoubleSpinBox::valueChanged, this,
                [this, e]
                {
                    if (Updating_)
                        return;
                    // While the field has the focus the user is probably typing, and 2000 passes
                    // through 200 on the way, a valid focal length that would be applied and
                    // saved. A change without focus applies at once.
                    if (e->hasFocus())
                        tmFocal_.start();
                    else
                        SettingChange(e);
                });
        connect(e, &QDoubleSpinBox::editingFinished, this,
                [this]
                {
                    // Leaving the field ends the wait; when no change is pending nothing is done.
                    if (tmFocal_.isActive())
                        FocalTimer();
                });
    }
    else
        connect(e, &QDoubleSpinBox::valueChanged, this, [this, e] { SettingChange(e); });
    return e;
}

QCheckBox* TSkySimForm::BoolBox(const char* name, const char* caption, bool TSkySimConfig::*field)
{
    auto* b = new QCheckBox(caption);
    b->setObjectName(name);
    // No shown value is kept, unlike for numbers: a check box cannot round or limit what it is
    // given.
    Bools_.push_back({b, field});
    connect(b, &QCheckBox::toggled, this, [this, b] { SettingChange(b); });
    return b;
}

QWidget* TSkySimForm::MakeMountTab()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    MakeExtControls(page, form, 0);
    lbMountPos_ = new QLabel("-");
    lbMountPos_->setObjectName("lbMountPos");
    form->addRow("Position", lbMountPos_);
    edTarget_ = new QLineEdit;
    edTarget_->setObjectName("edTarget");
    edTarget_->setToolTip("Name (M 31, NGC 7000, Jupiter ...) or coordinates \"RA Dec\" J2000 (05 35 17 -05 23 28, "
                          "83.82 -5.39)");
    form->addRow("Object or RA Dec", edTarget_);
    lbTarget_ = new QLabel("-");
    lbTarget_->setObjectName("lbTarget");
    lbTarget_->setWordWrap(true); // an unknown name's text says what is missing
    form->addRow("Target", lbTarget_);
    connect(edTarget_, &QLineEdit::editingFinished, this,
            [this]
            {
                // An emptied field resets the label instead of reporting an unknown name.
                const std::string text = platform::Trim(edTarget_->text().toStdString());
                if (text.empty())
                {
                    lbTarget_->setText("-");
                    return;
                }
                // The lookup runs under the server's lock, and the label is written after the lock
                // is released.
                Server_->Lock();
                const TResolvedTarget t = ResolveTarget(text, capture::JulianDateFromDateTime(Clock_.UtcNow()), 50, 15);
                Server_->Unlock();
                lbTarget_->setText(
                    t.Found ? Q(capture::FormatRA(t.RaHours) + "  " + capture::FormatDec(t.DecDeg) + "  " + t.Label)
                            : Q(UnresolvedTargetText(text)));
            });
    auto* gotoRow = new QHBoxLayout;
    for (const auto& [name, caption] : {std::pair{"btGoto", "GoTo"}, {"btSync", "Sync"}, {"btStop", "Stop"}})
    {
        auto* b = new QPushButton(caption);
        b->setObjectName(name);
        gotoRow->addWidget(b);
        // A copy as a string, so that the comparisons in the handler compare text and not the
        // addresses of literals.
        const std::string n = name;
        connect(b, &QPushButton::clicked, this,
                [this, n]
                {
                    if (n == "btStop")
                        UnderLock(
                            [&]
                            {
                                capture::TAstroMount& m = Server_->ActiveMount();
                                m.AbortSlew();
                                // Stopping covers a slew and a manual move alike: all four
                                // directions are switched off, and the mask of held buttons is
                                // cleared to match.
                                for (int32_t d = 0; d < 4; ++d)
                                    m.MoveAxis(TMoveDir(d), false, 0);
                                ManualMoves_ = 0;
                            });
                    else
                        GoTo(n == "btSync");
                });
    }
    form->addRow(gotoRow);
    cbRate_ = new QComboBox;
    cbRate_->setObjectName("cbRate");
    // The index of an item is the rate number that MoveAxis receives, so the box must list the
    // factors in the order of the table.
    for (const double r : SimAxisRateFactors)
        cbRate_->addItem(Q(platform::FormatFloat("0.#", r) + "×"));
    cbRate_->setCurrentIndex(4);
    form->addRow("Rate (x sidereal)", cbRate_);
    auto* pad = new QHBoxLayout;
    // The position in this table is the direction: tag is cast to TMoveDir, so the order N, S, E,
    // W must not be changed alone.
    const char* const pads[4][2] = {{"btN", "N"}, {"btS", "S"}, {"btE", "E"}, {"btW", "W"}};
    for (int32_t tag = 0; tag < 4; ++tag)
    {
        auto* b = new QPushButton(pads[tag][1]);
        b->setObjectName(pads[tag][0]);
        b->setToolTip("Hold the button to move the mount");
        pad->addWidget(b);
        connect(b, &QPushButton::pressed, this,
                [this, tag]
                {
                    // An empty selection gives -1; the slowest index, 0, is used then.
                    const int32_t rate = std::max(0, cbRate_->currentIndex());
                    UnderLock(
                        [&]
                        {
                            Server_->ActiveMount().MoveAxis(TMoveDir(tag), true, rate);
                            // One bit per held direction: N and E together give 1 + 4 = 5.
                            // RefreshDeviceLabels adds "moving" while any bit is set.
                            ManualMoves_ |= uint8_t(1u << tag);
                        });
                });
        connect(b, &QPushButton::released, this,
                [this, tag]
                {
                    // Clears this direction's bit alone. With N and E held, releasing E turns 5
                    // into 1, and the mount still counts as moving.
                    ManualMoves_ &= uint8_t(~(1u << tag));
                    UnderLock([&] { Server_->ActiveMount().MoveAxis(TMoveDir(tag), false, 0); });
                });
    }
    form->addRow("Manual move", pad);
    cbTracking_ = new QCheckBox("Tracking");
    cbTracking_->setObjectName("cbTracking");
    connect(cbTracking_, &QCheckBox::toggled, this,
            [this](bool on)
            {
                // RefreshDeviceLabels sets this box from the mount's status; without the check
                // each such update would be sent back to the mount as a command.
                if (!Updating_)
                    UnderLock([&] { Server_->ActiveMount().SetTracking(on); });
            });
    btPark_ = new QPushButton("Park");
    btPark_->setObjectName("btPark");
    connect(btPark_, &QPushButton::clicked, this,
            [this]
            {
                UnderLock(
                    [&]
                    {
                        capture::TAstroMount& m = Server_->ActiveMount();
                        // Decides by the mount's own status, not by the button's caption, which
                        // may be a second old or out of date because a client has parked the
                        // mount.
                        if (m.ReadStatus().AtPark)
                            m.Unpark();
                        else
                            m.Park();
                    });
                // Lifts the limit of one reading a second, so the button shows the new state at
                // once.
                LabelsRead_ = false;
                RefreshDeviceLabels();
            });
    auto* btHome = new QPushButton("Home");
    btHome->setObjectName("btHome");
    connect(btHome, &QPushButton::clicked, this, [this] { UnderLock([&] { Server_->ActiveMount().FindHome(); }); });
    auto* parkRow = new QHBoxLayout;
    parkRow->addWidget(cbTracking_);
    parkRow->addWidget(btPark_);
    parkRow->addWidget(btHome);
    form->addRow(parkRow);
    auto* errors = new QGroupBox("Errors of the mount");
    auto* ef = new QFormLayout(errors);
    ef->addRow("Periodic error [arcsec]", FloatEdit("sePE", 0, 120, 1, &TSkySimConfig::PEArcsec));
    ef->addRow("Period [s]", FloatEdit("sePEPeriod", 10, 2000, 0, &TSkySimConfig::PEPeriodS));
    ef->addRow("Polar error altitude [arcmin]", FloatEdit("sePolarAlt", -600, 600, 1, &TSkySimConfig::PolarAltArcmin));
    ef->addRow("Polar error azimuth [arcmin]", FloatEdit("sePolarAz", -600, 600, 1, &TSkySimConfig::PolarAzArcmin));
    form->addRow(errors);
    return page;
}

QWidget* TSkySimForm::MakeFocuserTab()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    MakeExtControls(page, form, 1);
    lbFocuser_ = new QLabel("-");
    lbFocuser_->setObjectName("lbFocuser");
    form->addRow(lbFocuser_);
    seFocTarget_ = new QSpinBox;
    seFocTarget_->setObjectName("seFocTarget");
    seFocTarget_->setRange(0, 50000);
    seFocTarget_->setSingleStep(100);
    auto* move = new QHBoxLayout;
    move->addWidget(seFocTarget_);
    const auto focButton = [&](QBoxLayout* row, const char* name, const char* caption)
    {
        auto* b = new QPushButton(caption);
        b->setObjectName(name);
        row->addWidget(b);
        return b;
    };
    connect(focButton(move, "btFocGoto", "Move to"), &QPushButton::clicked, this,
            [this]
            {
                UnderLock(
                    [&]
                    {
                        capture::TAstroFocuser& f = Server_->ActiveFocuser();
                        // The control allows up to 50000, the focuser perhaps less: 40000 with a
                        // MaxStep of 30000 goes to 30000. The inner max keeps the upper limit from
                        // falling below 0, which std::clamp does not permit.
                        f.MoveTo(std::clamp(seFocTarget_->value(), 0, std::max(0, f.Caps.MaxStep)));
                    });
            });
    connect(focButton(move, "btFocHalt", "Halt"), &QPushButton::clicked, this,
            [this] { UnderLock([&] { Server_->ActiveFocuser().Halt(); }); });
    form->addRow(move);
    seFocStep_ = new QSpinBox;
    seFocStep_->setObjectName("seFocStep");
    seFocStep_->setRange(1, 5000);
    seFocStep_->setValue(100);
    auto* steps = new QHBoxLayout;
    steps->addWidget(seFocStep_);
    for (const int32_t sign : {-1, 1})
        connect(focButton(steps, sign < 0 ? "btFocIn" : "btFocOut", sign < 0 ? "In (-)" : "Out (+)"),
                &QPushButton::clicked, this,
                [this, sign]
                {
                    UnderLock(
                        [&]
                        {
                            capture::TAstroFocuser& f = Server_->ActiveFocuser();
                            // Computed in 64 bits, so a position near the end of the 32-bit range
                            // cannot overflow. From position 150 a step of 200 inwards gives -50,
                            // and the clamp makes it 0.
                            const int64_t target = int64_t(f.ReadStatus().Position) + sign * seFocStep_->value();
                            f.MoveTo(int32_t(std::clamp<int64_t>(target, 0, std::max(0, f.Caps.MaxStep))));
                        });
                });
    form->addRow(steps);
    cbFocTempComp_ = new QCheckBox("Temperature compensation");
    cbFocTempComp_->setObjectName("cbFocTempComp");
    connect(cbFocTempComp_, &QCheckBox::toggled, this,
            [this](bool on)
            {
                // Ignores changes made by code, so that a box set by the program sends no command.
                if (!Updating_)
                    UnderLock([&] { Server_->ActiveFocuser().SetTempComp(on); });
            });
    form->addRow(cbFocTempComp_);
    // The lower limit of -1 is a setting of its own and not a position, as the tool tip tells the
    // user.
    QSpinBox* sharp = IntEdit("seFocSharp", -1, 10000000, &TSkySimConfig::FocuserSharpPos);
    sharp->setToolTip("Position of the real focuser where the simulated stars are sharp (-1 = where the focuser is at "
                      "the connection)");
    btFocSharpHere_ = new QPushButton("Sharp here");
    btFocSharpHere_->setObjectName("btFocSharpHere");
    connect(btFocSharpHere_, &QPushButton::clicked, this, [this] { SharpHereClick(); });
    auto* sharpRow = new QHBoxLayout;
    sharpRow->addWidget(sharp, 1);
    sharpRow->addWidget(btFocSharpHere_);
    form->addRow("Sharp focus of the real focuser at", sharpRow);
    form->addRow("Steps for 1 px of blur (0 = from the step size)",
                 FloatEdit("seFocStepsPx", 0, 100000, 1, &TSkySimConfig::FocuserStepsPerPx));
    auto* wheel = new QGroupBox("Filter wheel");
    auto* wf = new QFormLayout(wheel);
    // The wheel shares this tab and has its own group box, but its controls come from the same
    // builder as those of mount and focuser.
    MakeExtControls(wheel, wf, 2);
    cbFilter_ = new QComboBox;
    cbFilter_->setObjectName("cbFilter");
    // activated comes from a choice by the user alone. RefreshDeviceLabels can therefore clear and
    // refill the list without turning the wheel.
    connect(cbFilter_, &QComboBox::activated, this,
            [this](int index) { UnderLock([&] { Server_->ActiveWheel().SetPosition(index); }); });
    wf->addRow("Filter", cbFilter_);
    lbWheel_ = new QLabel("-");
    lbWheel_->setObjectName("lbWheel");
    wf->addRow(lbWheel_);
    form->addRow(wheel);
    return page;
}

QWidget* TSkySimForm::MakeCameraTab()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    form->addRow(BoolBox("cbPreview", "Live preview (when no client takes frames)", &TSkySimConfig::Preview));
    form->addRow("Preview exposure [s]", FloatEdit("sePrevExp", 0.01, 60, 2, &TSkySimConfig::PreviewExpS));
    form->addRow(BoolBox("cbCrosshair", "Crosshair", &TSkySimConfig::Crosshair));
    form->addRow(BoolBox("cbColor", "Colour camera (Bayer RGGB)", &TSkySimConfig::Color));
    cbSensor_ = new QComboBox;
    cbSensor_->setObjectName("cbSensor");
    // Takes index 0, so preset i of the table stands at i + 1 in the box; the handler below
    // subtracts the 1 again.
    cbSensor_->addItem("Own values");
    for (const TSensorPreset& p : SensorPresets)
        cbSensor_->addItem(Q(platform::Format("%s  %dx%d %.2f µm", {p.Name, p.Width, p.Height, p.PixelUm})));
    form->addRow("Sensor", cbSensor_);
    QSpinBox* w = IntEdit("seSensorW", 64, 20000, &TSkySimConfig::Width, 2);
    QSpinBox* h = IntEdit("seSensorH", 64, 20000, &TSkySimConfig::Height, 2);
    QDoubleSpinBox* px = FloatEdit("sePixel", 0.5, 30, 2, &TSkySimConfig::PixelUm);
    form->addRow("Width [px]", w);
    form->addRow("Height [px]", h);
    form->addRow("Pixel [µm]", px);
    connect(cbSensor_, &QComboBox::activated, this,
            [this, w, h, px](int index)
            {
                if (index < 1)
                    return;
                const TSensorPreset& p = SensorPresets[size_t(index - 1)];
                // Three numbers change, but they belong to one sensor. The handlers stay quiet
                // until all are set, and a single SettingChange then applies them together, so no
                // mixture of old and new sensor is saved.
                Updating_ = true;
                w->setValue(p.Width);
                h->setValue(p.Height);
                px->setValue(p.PixelUm);
                Updating_ = false;
                SettingChange(cbSensor_);
            });
    auto* note = new QLabel("A change of the sensor is used at the next connection of the camera.");
    note->setObjectName("lbSensorNote");
    form->addRow(note);
    form->addRow("Focal length [mm]", FloatEdit("seFocal", 50, 20000, 0, &TSkySimConfig::FocalMm));
    form->addRow("Aperture [mm] (0 = focal length / 7)",
                 FloatEdit("seAperture", 0, 2000, 0, &TSkySimConfig::ApertureMm));
    auto* fromCapture = new QPushButton("Focal length from OrvoCapture");
    fromCapture->setObjectName("btFromCapture");
    connect(fromCapture, &QPushButton::clicked, this,
            [this]
            {
                const int32_t focal = CaptureFocalLength();
                if (focal > 0)
                {
                    // A change still waiting from the keyboard is dropped; it would otherwise fire
                    // after the value taken over here.
                    tmFocal_.stop();
                    auto* e = findChild<QDoubleSpinBox*>("seFocal");
                    Updating_ = true;
                    e->setValue(focal);
                    Updating_ = false;
                    // The field is passed as the sender, so ReadControls takes its value even if
                    // it equals the number shown before.
                    SettingChange(e);
                    ShowStatusMessage(platform::Format("Focal length %d mm taken from OrvoCapture.", {focal}));
                }
                else
                    platform::ShowMessageBox(
                        platform::TMessageKind::mtInformation, "OrvoSkySim",
                        "OrvoCapture has no focal length set (Plate solving / view: focal length).", this);
            });
    form->addRow(fromCapture);
    lbOptics_ = new QLabel;
    lbOptics_->setObjectName("lbOptics");
    form->addRow(lbOptics_);
    form->addRow("Position angle [deg]", FloatEdit("sePA", -360, 360, 1, &TSkySimConfig::PADeg));
    form->addRow("Vignetting [light loss in the corner, 0..1]",
                 FloatEdit("seVignette", 0, 1, 2, &TSkySimConfig::Vignette));
    form->addRow("Dust [rings on the sensor]", IntEdit("seDust", 0, 20, &TSkySimConfig::Dust));
    edPtc_ = new QLineEdit;
    edPtc_->setObjectName("edPtc");
    connect(edPtc_, &QLineEdit::editingFinished, this, [this] { SettingChange(edPtc_); });
    form->addRow("Sensor analysis", WithChooser(edPtc_, "btPtc", [this] { PtcClick(); }));
    form->addRow("Hot pixels [fraction of the pixels]", FloatEdit("seHot", 0, 0.05, 4, &TSkySimConfig::Hot));
    form->addRow("Cosmic rays [per cm² per s]", FloatEdit("seCosmic", 0, 10, 2, &TSkySimConfig::Cosmic));
    form->addRow("Amplifier glow [e-/s at the right edge]", FloatEdit("seGlow", 0, 1000, 1, &TSkySimConfig::AmpGlow));
    form->addRow("ADC bits", IntEdit("seBits", 8, 16, &TSkySimConfig::Bits));
    return page;
}

QWidget* TSkySimForm::MakeSkyTab()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    edCatDir_ = new QLineEdit;
    edCatDir_->setObjectName("edCatDir");
    edCatDir_->setToolTip("Your own folder with downloaded catalogues - Find looks there first (also its subfolders), "
                          "the deep sky catalogue is taken from it when none is chosen");
    connect(edCatDir_, &QLineEdit::editingFinished, this, [this] { SettingChange(edCatDir_); });
    form->addRow("Catalogue folder", WithChooser(edCatDir_, "btCatDir", [this] { CatDirClick(); }));
    cbCatalog_ = new QComboBox;
    cbCatalog_->setObjectName("cbCatalog");
    cbCatalog_->addItems({"ASTAP (D05 ... D80, V50)", "Stellarium (24 and newer)", "Own catalogue (imported)",
                          "Cartes du Ciel (SkyChart)"});
    connect(cbCatalog_, &QComboBox::currentIndexChanged, this,
            [this](int index)
            {
                if (Updating_)
                    return;
                // The catalogue and the path field must change together. One field serves four
                // catalogues, and ReadControls stores its text under the selected one: with the
                // old text still there, the ASTAP folder would be written into the Stellarium
                // setting.
                Config.StarCatalog = index;
                Updating_ = true;
                edAstap_->setText(Q(StarCatalogPath(Config)));
                Updating_ = false;
                SettingChange(cbCatalog_);
                RefreshCatalogLabels();
            });
    form->addRow("Stars", cbCatalog_);
    edAstap_ = new QLineEdit;
    edAstap_->setObjectName("edAstap");
    connect(edAstap_, &QLineEdit::editingFinished, this, [this] { SettingChange(edAstap_); });
    form->addRow("Catalogue", WithChooser(edAstap_, "btAstap", [this] { AstapClick(); }));
    lbDb_ = new QLabel;
    lbDb_->setObjectName("lbDb");
    auto* found = new QHBoxLayout;
    found->addWidget(lbDb_, 1);
    auto* btFindAstap = new QPushButton("Find");
    btFindAstap->setObjectName("btFindAstap");
    connect(btFindAstap, &QPushButton::clicked, this, [this] { FindAstapClick(); });
    found->addWidget(btFindAstap);
    form->addRow("Found", found);
    auto* btImport = new QPushButton("Import a catalogue...");
    btImport->setObjectName("btImport");
    connect(btImport, &QPushButton::clicked, this, [this] { ImportClick(); });
    form->addRow("", btImport);
    form->addRow("Magnitude limit", FloatEdit("seMag", 6, 22, 1, &TSkySimConfig::MagLimit));
    form->addRow("Sky brightness [mag/arcsec²]", FloatEdit("seSqm", 15, 23, 2, &TSkySimConfig::Sqm));
    form->addRow("Extinction [mag/airmass]", FloatEdit("seExt", 0, 1, 2, &TSkySimConfig::Extinction));
    form->addRow("Seeing [arcsec]", FloatEdit("seSeeing", 0.3, 10, 1, &TSkySimConfig::Seeing));
    form->addRow("Satellites [per hour]", FloatEdit("seSat", 0, 20, 1, &TSkySimConfig::SatRate));
    form->addRow(BoolBox("cbRealSun", "Real Sun and Moon (twilight, moonlight)", &TSkySimConfig::RealSunMoon));
    form->addRow(BoolBox("cbDso", "Deep sky objects", &TSkySimConfig::Dso));
    form->addRow(BoolBox("cbBodies", "Moon and planets", &TSkySimConfig::Bodies));
    edDso_ = new QLineEdit;
    edDso_->setObjectName("edDso");
    connect(edDso_, &QLineEdit::editingFinished, this, [this] { SettingChange(edDso_); });
    form->addRow("Deep sky catalogue", WithChooser(edDso_, "btDso", [this] { DsoClick(); }));
    lbDso_ = new QLabel;
    lbDso_->setObjectName("lbDso");
    form->addRow(lbDso_);
    return page;
}

QWidget* TSkySimForm::MakeServerTab()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    form->addRow("Port", IntEdit("sePort", 1024, 65535, &TSkySimConfig::Port));
    form->addRow("End without clients after [min] (0 = never)",
                 IntEdit("seIdle", 0, 1440, &TSkySimConfig::IdleMinutes));
    // Shows the server's state on every tick, or the reason why it could not start.
    lbStatus_ = new QLabel;
    lbStatus_->setObjectName("lbStatus");
    lbStatus_->setWordWrap(true);
    form->addRow(lbStatus_);
    return page;
}

// Brings the whole window to the state of Config. The handlers are off while the values go in; the
// parts derived from them, namely the preview's switches, the optics and the catalogue labels, are
// renewed at the end.
void TSkySimForm::FillControls()
{
    Updating_ = true;
    for (TIntBinding& b : Ints_)
    {
        b.Edit->setValue(Config.*b.Field);
        // Remembers what the control really shows after its limits. A port of 80 from the file
        // appears as 1024; Shown is then 1024 too, and Config keeps 80 until the user changes the
        // field.
        b.Shown = b.Edit->value();
    }
    for (TFloatBinding& b : Floats_)
    {
        const double value = Config.*b.Field;
        // The decimals come before the value, because setValue rounds to them. A seeing of 2.375
        // raises the field from 1 decimal to 3; without that it would be shown rounded.
        b.Edit->setDecimals(std::max(b.Decimals, DecimalsShown(value)));
        b.Edit->setValue(value);
        b.Shown = b.Edit->value();
    }
    for (const TBoolBinding& b : Bools_)
        b.Box->setChecked(Config.*b.Field);
    for (int32_t k = 0; k < 3; ++k)
    {
        // A kind outside the list is shown as the nearest entry.
        Ext_[k].Kind->setCurrentIndex(std::clamp(Config.*KindFields[k], 0, 3));
        Ext_[k].Address->setText(Q(Config.*AddressFields[k]));
        Ext_[k].Device->setText(Q(Config.*DeviceFields[k]));
    }
    cbCatalog_->setCurrentIndex(std::clamp(Config.StarCatalog, 0, 3));
    edAstap_->setText(Q(StarCatalogPath(Config)));
    edDso_->setText(Q(Config.DsoPath));
    edCatDir_->setText(Q(Config.CatalogFolder));
    edPtc_->setText(Q(Config.PtcFile));
    Updating_ = false;
    MirrorViewSwitches();
    RefreshOptics();
    RefreshCatalogLabels();
}

void TSkySimForm::MirrorViewSwitches()
{
    // The former value is restored and not simply cleared, so the function can also be called
    // while a caller has the handlers switched off.
    const bool was = Updating_;
    Updating_ = true;
    cbViewPreview_->setChecked(Config.Preview);
    cbViewCross_->setChecked(Config.Crosshair);
    Updating_ = was;
}

// Copies the preview's switches to their partners on the Camera tab. ReadControls reads those
// partners alone, so without the copy the click would be undone when MirrorViewSwitches runs.
void TSkySimForm::ViewSwitchChange(QCheckBox* box)
{
    if (Updating_)
        return;
    auto* preview = findChild<QCheckBox*>("cbPreview");
    auto* cross = findChild<QCheckBox*>("cbCrosshair");
    Updating_ = true;
    preview->setChecked(cbViewPreview_->isChecked());
    cross->setChecked(cbViewCross_->isChecked());
    Updating_ = false;
    SettingChange(box);
}

// Moves the window's state into Config. A number is taken when it differs from what was shown, or
// when its control is the sender; otherwise the value in Config may be finer or lie outside the
// control's range, and it must survive a change made elsewhere.
void TSkySimForm::ReadControls(const QObject* sender)
{
    for (TIntBinding& b : Ints_)
        if (b.Edit->value() != b.Shown || b.Edit == sender)
            Config.*b.Field = b.Shown = b.Edit->value();
    for (TFloatBinding& b : Floats_)
        if (b.Edit->value() != b.Shown || b.Edit == sender)
            Config.*b.Field = b.Shown = b.Edit->value();
    for (const TBoolBinding& b : Bools_)
        Config.*b.Field = b.Box->isChecked();
    for (int32_t k = 0; k < 3; ++k)
    {
        // A box without a selection counts as the built-in simulator.
        Config.*KindFields[k] = std::max(0, Ext_[k].Kind->currentIndex());
        Config.*AddressFields[k] = platform::Trim(Ext_[k].Address->text().toStdString());
        Config.*DeviceFields[k] = platform::Trim(Ext_[k].Device->text().toStdString());
    }
    Config.StarCatalog = std::max(0, cbCatalog_->currentIndex());
    const std::string path = platform::Trim(edAstap_->text().toStdString());
    // The one path field is stored under the catalogue selected at this moment; the paths of the
    // other three keep their values.
    switch (Config.StarCatalog)
    {
    case 0:
        Config.AstapPath = path;
        break;
    case 1:
        Config.StellariumPath = path;
        break;
    case 2:
        Config.OwnCatalog = path;
        break;
    default:
        Config.CdcPath = path;
        break;
    }
    Config.DsoPath = platform::Trim(edDso_->text().toStdString());
    Config.CatalogFolder = platform::Trim(edCatDir_->text().toStdString());
    Config.PtcFile = platform::Trim(edPtc_->text().toStdString());
}

// Merges the changes of this run into what the file held and writes the result. The merge knows
// the start values too, so a setting can be recognised as given by the command line and not by the
// user.
void TSkySimForm::SaveSettings()
{
    FileConfig = MergeSkySimConfig(Config, StartConfig, FileConfig);
    try
    {
        SaveSkySimConfig(FileConfig, SkySimConfigFile());
    }
    catch (const std::exception& e)
    {
        // A file that cannot be written is reported in the status bar; the settings stay in force
        // for this run.
        ShowStatusMessage(e.what());
    }
}

// The common end of every change by the user: read the controls, apply them to the sky, refresh
// what depends on them and save. The sender's object name selects the extra work; a null sender,
// as from Defaults, gives an empty name and none of it.
void TSkySimForm::SettingChange(QObject* sender)
{
    if (Updating_)
        return;
    ReadControls(sender);
    MirrorViewSwitches();
    const std::string name = sender ? sender->objectName().toStdString() : std::string();
    if (name == "cbCrosshair" || name == "cbViewCross")
    {
        SaveSettings(); // the crosshair is only drawn: nothing else changes
        return;
    }
    if (Server_)
    {
        // The server's side works with the same state, so a set of values is replaced under its
        // lock and not while a request is in progress.
        Server_->Lock();
        ApplySkySimConfig(Config, State_);
        Server_->Unlock();
        Server_->SetCameraColor(Config.Color);
    }
    RefreshOptics();
    SaveSettings();
    if (name == "edAstap" || name == "edDso" || name == "edCatDir" || name == "cbCatalog")
        RefreshCatalogLabels();
    // These settings enter the real focuser's blur: its sharp position, its steps per pixel, and
    // the pixel size and optics they are converted with.
    if (name == "seFocSharp" || name == "seFocStepsPx" || name == "sePixel" || name == "seFocal" ||
        name == "seAperture")
        UpdateBlurModel();
    // Shows the effect at once, for example the note that a new port applies after a restart,
    // instead of at the next tick.
    if (Server_)
        StatusTimer();
    if (name == "edPtc")
        ReportSensorAnalysis();
}

void TSkySimForm::ReportSensorAnalysis()
{
    // No file chosen is the normal case and needs no message.
    if (Config.PtcFile.empty())
        return;
    capture::TSensorOperatingPoint point;
    std::string error;
    // The camera reads the file at every frame and keeps its own values when it cannot: the
    // user hears of it once, here, instead of never.
    if (capture::LoadSensorAnalysis(Config.PtcFile, point, error, 0))
        ShowStatusMessage("Sensor analysis: " + Config.PtcFile);
    else
        ShowStatusMessage("Sensor analysis not used (" + error +
                          ") - the simulated camera keeps its own sensor values.");
}

void TSkySimForm::FocalTimer()
{
    tmFocal_.stop();
    auto* e = findChild<QDoubleSpinBox*>("seFocal");
    // Leaving the field or closing the window can lead here without a real change; then nothing is
    // applied or saved again.
    if (std::fabs(e->value() - Config.FocalMm) > 0.01)
        SettingChange(e);
}

void TSkySimForm::Defaults()
{
    // Starts from fresh defaults and puts back what describes the user's installation, such as the
    // port, the catalogue paths and the mount's connection.
    TSkySimConfig d = DefaultSkySimConfig();
    d.Port = Config.Port;
    d.IdleMinutes = Config.IdleMinutes;
    d.AstapPath = Config.AstapPath;
    d.DsoPath = Config.DsoPath;
    d.StellariumPath = Config.StellariumPath;
    d.OwnCatalog = Config.OwnCatalog;
    d.StarCatalog = Config.StarCatalog;
    d.MountKind = Config.MountKind;
    d.MountAddress = Config.MountAddress;
    d.MountDevice = Config.MountDevice;
    d.MountConnectAtStart = Config.MountConnectAtStart;
    Config = d;
    // The controls must be filled before SettingChange, since that reads them back into Config:
    // with the old values still in the window the defaults would be lost at once.
    FillControls();
    SettingChange(nullptr);
}

void TSkySimForm::RefreshOptics()
{
    const TOpticsFigures f = OpticsFigures(Config);
    // The number of pixels across a star's width: a seeing of 3" at 1.5" per pixel gives 2.0,
    // "well sampled". The lower limit of 0.01 prevents a division by zero.
    const double sampling = Config.Seeing / std::max(f.ScaleArcsec, 0.01);
    const char* word = sampling < 1.5 ? "undersampled" : sampling > 5 ? "oversampled" : "well sampled";
    lbOptics_->setText(Q(platform::Format(
        "Field of view %.1f' x %.1f' (%.2f x %.2f deg), %.2f\"/px\r\nSensor %.1f x %.1f mm, f/%.1f, resolution "
        "(Dawes) %.2f\"\r\nSeeing %.1f\" = %.1f px per FWHM (%s)",
        {f.FieldWArcmin, f.FieldHArcmin, f.FieldWArcmin / 60, f.FieldHArcmin / 60, f.ScaleArcsec,
         Config.Width * Config.PixelUm / 1000, Config.Height * Config.PixelUm / 1000, f.FocalRatio, f.ResolutionArcsec,
         Config.Seeing, sampling, word})));
    const bool was = Updating_;
    Updating_ = true;
    // Shows the preset that fits the three numbers, so a sensor typed by hand is recognised as
    // well.
    cbSensor_->setCurrentIndex(SelectSensorPreset(Config.Width, Config.Height, Config.PixelUm));
    Updating_ = was;
}

// Describes the catalogues that are really found with the present settings. The label gets the
// short text and the tool tip the whole one; when no stars are found, the tool tip explains what
// to do.
void TSkySimForm::RefreshCatalogLabels()
{
    const std::string stars = StarSourceDescription(Config);
    if (!stars.empty())
        SetLabel(lbDb_, ShortDescription(stars), stars, false);
    else
        SetLabel(lbDb_, "not found (random stars)", CatalogHints[std::clamp(Config.StarCatalog, 0, 3)], true);
    const std::string dso = DsoCatalogDescription(Config);
    if (!dso.empty())
        SetLabel(lbDso_, ShortDescription(dso), dso, false);
    else
        SetLabel(lbDso_, "not found - no deep sky objects", "", true);
}

void TSkySimForm::GoTo(bool sync)
{
    const std::string text = edTarget_->text().toStdString();
    Server_->Lock();
    const TResolvedTarget t = ResolveTarget(text, capture::JulianDateFromDateTime(Clock_.UtcNow()), 50, 15);
    // The lock is released before the warning can open: a dialog waiting for the user must not
    // hold up the clients.
    Server_->Unlock();
    if (!t.Found)
    {
        platform::ShowWarning(this, "OrvoSkySim", UnresolvedTargetText(text));
        return;
    }
    double ra = t.RaHours, dec = t.DecDeg;
    // ResolveTarget gives J2000 coordinates while the mount works in those of the date, so the
    // target is precessed first. Without it the mount would point beside the object by the
    // precession since 2000.
    capture::PrecessJ2000ToNow(ra, dec);
    UnderLock(
        [&]
        {
            capture::TAstroMount& m = Server_->ActiveMount();
            if (sync)
                m.SyncTo(ra, dec);
            else
            {
                // A parked mount is released first, so GoTo works without a separate click on
                // Unpark. Sync does not do this.
                if (m.ReadStatus().AtPark)
                    m.Unpark();
                m.SlewTo(ra, dec);
            }
        });
}

void TSkySimForm::ShowStatusMessage(const std::string& text)
{
    sbStatus_->showMessage(Q(text));
    // The time lets StatusTimer leave the message in place for 8 seconds before its own text
    // returns.
    LastMessageTick_ = Clock_.TickMs();
    MessageShown_ = true;
}

void TSkySimForm::RefreshDeviceLabels()
{
    const uint64_t now = Clock_.TickMs();
    // Ticks come every 500 ms, so about every second one reads the devices: 500 ms after the last
    // reading it returns here, after 1000 ms it goes on.
    if (LabelsRead_ && now - LastLabelsTick_ < 1000)
        return;
    // The window does not wait for a busy server. The time of the last reading is not yet changed,
    // so the next tick tries again.
    if (!Server_->TryLock())
        return;
    LabelsRead_ = true;
    LastLabelsTick_ = now;
    // The texts are collected in local variables under the lock and go to the labels after it is
    // released. If a device raises halfway, the labels keep the last complete state.
    std::string mount, focuser, wheel;
    std::vector<std::string> names;
    bool parked = false, tracking = false;
    try
    {
        capture::TAstroMount& m = Server_->ActiveMount();
        const capture::TMountStatus s = m.ReadStatus();
        parked = s.AtPark;
        tracking = s.Tracking;
        // The order gives the priority: a parked mount is "parked" whatever else it reports, and a
        // slew hides the tracking.
        mount = s.AtPark ? "parked" : s.Slewing ? "slewing" : s.Tracking ? "tracking" : "not tracking";
        if (ManualMoves_ != 0)
            mount += ", moving";
        mount += std::string(", pier ") + (s.PierSide == capture::TPierSide::psEast   ? "east"
                                           : s.PierSide == capture::TPierSide::psWest ? "west"
                                                                                      : "unknown");
        // Kept as a member because RefreshPreview also passes this line to the picture.
        MountLine_ = platform::Format("RA %s   Dec %s   (JNow)",
                                      {capture::FormatRA(s.RightAscension), capture::FormatDec(s.Declination)});
        mount += "\r\n" + MountLine_ +
                 platform::Format("\r\nAlt %.1f°   Az %.1f°   LST %s",
                                  {s.Altitude, s.Azimuth, capture::FormatRA(s.SiderealTime)}) +
                 "\r\n" + SiteText(m.Caps, State_);
        capture::TAstroFocuser& f = Server_->ActiveFocuser();
        const capture::TFocuserStatus fs = f.ReadStatus();
        focuser = platform::Format(
            "Position %d   %s   %.1f °C\r\nSharp focus (simulator) at %d",
            {fs.Position, std::string(fs.IsMoving ? "moving" : "stopped"), fs.Temperature, SharpFocusPosition(f)});
        capture::TAstroFilterWheel& w = Server_->ActiveWheel();
        names = w.Names;
        const int32_t p = w.GetPosition();
        // A position outside the list, such as a negative one, means that the wheel has not
        // arrived, and it guards the access to names as well.
        wheel = p < 0 || p >= int32_t(names.size()) ? "moving" : "at " + names[size_t(p)];
    }
    catch (const std::exception& e)
    {
        // The lock is released by hand on this path too; otherwise the server would stay blocked
        // after one failed reading.
        Server_->Unlock();
        ShowStatusMessage(platform::Format("Device: %s", {std::string(e.what())}));
        return;
    }
    Server_->Unlock();
    lbMountPos_->setText(Q(mount));
    lbFocuser_->setText(Q(focuser));
    lbWheel_->setText(Q(wheel));
    btPark_->setText(parked ? "Unpark" : "Park");
    // Marks the updates below as the program's own, so that setting the tracking box sends no
    // command to the mount.
    Updating_ = true;
    cbTracking_->setChecked(tracking);
    std::string key;
    for (const std::string& n : names)
        key += n + "|";
    // The list is rebuilt only when the names have changed; doing it at every reading would throw
    // away the user's selection each second. Connecting and disconnecting clear the key to force a
    // comparison with new names.
    if (key != FilterKey_)
    {
        FilterKey_ = key;
        cbFilter_->clear();
        for (const std::string& n : names)
            cbFilter_->addItem(Q(n));
    }
    Updating_ = false;
}

// --- real devices -------------------------------------------------------------------------------

void TSkySimForm::MakeExtControls(QWidget*, QFormLayout* form, int32_t kind)
{
    // One set of controls per kind, kept in Ext_ so that the later functions reach them by the
    // index alone.
    TExtKind& e = Ext_[kind];
    const std::string prefix = KindPrefixes[kind];
    e.Kind = new QComboBox;
    e.Kind->setObjectName(Q("cb" + prefix + "Kind"));
    for (const char* item : KindLists[kind])
        e.Kind->addItem(item);
    e.Address = new QLineEdit;
    e.Address->setObjectName(Q("ed" + prefix + "Addr"));
    e.Address->setToolTip(AddressHint);
    e.Device = new QLineEdit;
    e.Device->setObjectName(Q("ed" + prefix + "Dev"));
    e.Device->setToolTip(AddressHint);
    e.Connect = new QPushButton("Connect");
    e.Connect->setObjectName(Q("bt" + prefix + "Connect"));
    e.Disconnect = new QPushButton("Disconnect");
    e.Disconnect->setObjectName(Q("bt" + prefix + "Disconnect"));
    e.Find = new QPushButton("Find");
    e.Find->setObjectName(Q("bt" + prefix + "Find"));
    e.Found = new QComboBox;
    e.Found->setObjectName(Q("cb" + prefix + "Found"));
    e.Source = new QLabel;
    e.Source->setObjectName(Q("lb" + prefix + "Src"));
    e.Source->setWordWrap(true);
    form->addRow("Device", e.Kind);
    form->addRow("Address / driver", e.Address);
    form->addRow("Device", e.Device);
    auto* row = new QHBoxLayout;
    row->addWidget(e.Connect);
    row->addWidget(e.Disconnect);
    row->addWidget(e.Find);
    form->addRow(row);
    form->addRow("Found", e.Found);
    const std::string autoName = "cb" + prefix + "Auto";
    const std::string autoCaption = std::string("Connect the real ") + KindNames[kind] + " at the start";
    // BoolBox binds the box to its setting; name and caption follow afterwards because they are
    // put together from the kind.
    QCheckBox* autoBox = BoolBox("", "", AutoFields[kind]);
    autoBox->setObjectName(Q(autoName));
    autoBox->setText(Q(autoCaption));
    form->addRow(autoBox);
    form->addRow(e.Source);
    connect(e.Kind, &QComboBox::currentIndexChanged, this,
            [this, kind]
            {
                if (Updating_)
                    return;
                // The devices found belong to the former kind of connection and would not fit the
                // new one.
                Ext_[kind].Found->clear();
                SettingChange(Ext_[kind].Kind);
                RefreshSourceLabel(kind);
            });
    for (QLineEdit* edit : {e.Address, e.Device})
        connect(edit, &QLineEdit::editingFinished, this, [this, edit] { SettingChange(edit); });
    connect(e.Connect, &QPushButton::clicked, this, [this, kind] { ConnectExtDevice(kind, true); });
    connect(e.Disconnect, &QPushButton::clicked, this, [this, kind] { DisconnectExtDevice(kind); });
    connect(e.Find, &QPushButton::clicked, this, [this, kind] { FindExtDevices(kind); });
    connect(e.Found, &QComboBox::activated, this, [this, kind] { FoundChosen(kind); });
}

void TSkySimForm::PutInPlace(int32_t kind, capture::TAstroDevice* device)
{
    // During destruction and after a failed construction step there may be no server to inform.
    if (!Server_)
        return;
    // The server swaps the device under its device lock.
    if (kind == 0)
        Server_->SetExtMount(dynamic_cast<capture::TAstroMount*>(device));
    else if (kind == 1)
        Server_->SetExtFocuser(dynamic_cast<capture::TAstroFocuser*>(device));
    else
        Server_->SetExtWheel(dynamic_cast<capture::TAstroFilterWheel*>(device));
    // The simulated device serves again: the real one's blur and band no longer count.
    if (!device && kind == 1)
        State_.ClearRealFocuser();
    else if (!device && kind == 2)
        State_.ClearRealWheel();
}

// Begins a connection and returns without waiting for its end: the wrapped device goes to Pending,
// and PollPending puts it in place once it has answered. Until then the present device goes on
// serving.
void TSkySimForm::ConnectExtDevice(int32_t kind, bool interactive)
{
    TExtKind& e = Ext_[kind];
    // One attempt per kind at a time; a second click must not replace a device that is still
    // connecting.
    if (e.Pending || !Server_)
        return;
    // Takes the address and the device as they stand in the fields at the click. At the start the
    // settings already hold them.
    if (interactive)
        ReadControls();
    const int32_t connection = Config.*KindFields[kind];
    // 0 is the built-in simulator, which needs no connection.
    if (connection <= 0)
        return;
    std::string error;
    std::unique_ptr<capture::TAstroDevice> device =
        CreateExtDevice(FactoryKind[kind], connection, Config.*AddressFields[kind], Config.*DeviceFields[kind], error);
    if (device)
    {
        try
        {
            e.Pending =
                WrapExtDevice(std::move(device), State_, Clock_, Config.FocuserSharpPos, Config.FocuserStepsPerPx);
        }
        catch (const std::exception& ex)
        {
            error = ex.what();
        }
    }
    // An empty text also counts: it removes the message of an earlier failure.
    e.Error = error;
    RefreshSourceLabel(kind);
    if (!error.empty() && interactive)
        platform::ShowWarning(this, "OrvoSkySim",
                              platform::Format("The %s was not connected: %s", {KindNames[kind], error}));
}

// Ends a running attempt as well as an existing connection and returns to the simulated device.
// The server gives the device up before InUse deletes it.
void TSkySimForm::DisconnectExtDevice(int32_t kind)
{
    TExtKind& e = Ext_[kind];
    e.Pending.reset();
    PutInPlace(kind, nullptr);
    e.InUse.reset();
    e.Error.clear();
    FilterKey_.clear();
    // The next call reads the devices at once, so the labels do not show the removed one for up to
    // a second.
    LabelsRead_ = false;
    if (kind == 0)
        RefreshRates();
    RefreshSourceLabel(kind);
}

void TSkySimForm::PollPending()
{
    for (int32_t k = 0; k < 3; ++k)
    {
        TExtKind& e = Ext_[k];
        std::string message;
        // Goes on to the next kind while there is no attempt or its result is still open.
        if (!e.Pending || !PollExtConnect(*e.Pending, message))
            continue;
        // A finished attempt with a message has failed. The device is dropped, and whatever was in
        // use before stays in use.
        if (!message.empty())
        {
            e.Pending.reset();
            e.Error = message;
            ShowStatusMessage(platform::Format("The %s was not connected: %s", {KindNames[k], message}));
        }
        else
        {
            // The old device leaves the server first, because the move into InUse destroys it.
            // Only then does the new one take its place.
            PutInPlace(k, nullptr);
            e.InUse = std::move(e.Pending);
            PutInPlace(k, e.InUse.get());
            e.Error.clear();
            FilterKey_.clear();
            LabelsRead_ = false;
            if (k == 0)
                RefreshRates();
            else if (k == 1)
                UpdateBlurModel();
        }
        RefreshSourceLabel(k);
    }
}

// Chooses the text by priority: a running attempt, a device in use, the last error, and otherwise
// the built-in simulator. The buttons follow the same state, so this must run after each change of
// Pending, InUse or Error.
void TSkySimForm::RefreshSourceLabel(int32_t kind)
{
    TExtKind& e = Ext_[kind];
    std::string text;
    if (e.Pending)
        text = platform::Format("Connecting %s ...", {e.Pending->Description()});
    else if (e.InUse)
        text = platform::Format(InUseTexts[kind], {e.InUse->Description()});
    else if (!e.Error.empty())
        text = platform::Format("The %s was not connected: %s", {KindNames[kind], e.Error});
    else
        text = KindSourceTexts[kind];
    e.Source->setText(Q(text));
    e.Source->setToolTip(Q(text));
    const bool real = e.Kind->currentIndex() > 0;
    e.Address->setEnabled(real);
    e.Device->setEnabled(real);
    e.Connect->setEnabled(!e.InUse && !e.Pending);
    // Enabled during an attempt too, so that it can be broken off.
    e.Disconnect->setEnabled(e.InUse || e.Pending);
    e.Find->setEnabled(e.Kind->currentIndex() == 1 || e.Kind->currentIndex() == 2);
    if (kind == 1)
        btFocSharpHere_->setEnabled(e.InUse != nullptr);
}

// --- the status timer, closing ------------------------------------------------------------------

void TSkySimForm::EndProgram()
{
    // Both flags are set before close(): Quitting_ suppresses the question about clients, and
    // Ended_ makes a tick that still comes return at once.
    Quitting_ = true;
    Ended_ = true;
    close();
    QApplication::quit();
}

// The heartbeat of the window. Requests to quit come first, then showing and hiding, the idle
// rule, the connections, the preview, the devices and last the status text.
void TSkySimForm::StatusTimer()
{
    if (Ended_)
        return;
    if (ServerStarted_)
    {
        if (Server_->QuitRequested())
        {
            EndProgram();
            return;
        }
        // Clients ask through the server for the window to be shown (1) or hidden (2); the request
        // is carried out here, in the window's own thread.
        const int32_t request = Server_->TakeUiRequest();
        if (request == 1)
        {
            showNormal();
            raise();
            activateWindow();
        }
        else if (request == 2)
            hide();
        // Idle rule: a hidden simulator without clients ends after the idle minutes.
        if (Config.IdleMinutes >= 1 && !isVisible() && !Server_->IsClientConnected() &&
            Clock_.TickMs() - std::max(StartTick_, Server_->LastActivity()) > uint64_t(Config.IdleMinutes) * 60000)
        {
            // Time counts from the start or the last activity, whichever is later: with 10 minutes
            // the end comes after more than 600000 ms of silence. A visible window never ends this
            // way, nor does a setting of 0.
            EndProgram();
            return;
        }
    }
    // Before the devices are read, so a device that has just connected is already the one shown
    // below.
    PollPending();
    const bool shown = isVisible() && !isMinimized();
    RefreshPreview(shown);
    if (!shown)
    {
        // Hidden: the devices are still read once a second.
        RefreshDeviceLabels();
        return;
    }
    RefreshDeviceLabels();
    // The label keeps the reason why the server did not start; the text below would overwrite it.
    if (!ServerStarted_)
        return;
    std::string text = platform::Format(
        "port %d, discovery %s, requests %d, connected: %s",
        {int32_t(Server_->Port()),
         std::string(Discovery_ && Discovery_->Active()
                         ? "on"
                         : platform::Format("off (UDP %d taken)", {int32_t(SkySimDiscoveryUdpPort())})),
         Server_->RequestCount(), std::string(Server_->IsClientConnected() ? "yes" : "no")});
    // The server stays on the port it was started with, so a changed setting is only announced.
    if (Config.Port != Server_->Port())
        text += platform::Format(" - the new port %d applies after a restart", {Config.Port});
    if (Server_->ColorChangePending())
        text += " - colour / mono applies when the camera is connected again";
    if (Preview_)
        if (const std::string status = Preview_->StatusText(); !status.empty())
            text += " - " + status;
    lbStatus_->setText(Q(text));
    // A message from ShowStatusMessage keeps its place for 8000 ms, then the running status takes
    // over again.
    if (!MessageShown_ || Clock_.TickMs() - LastMessageTick_ >= 8000)
    {
        MessageShown_ = false;
        sbStatus_->showMessage(Q(text));
    }
}

void TSkySimForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (StartHidden_)
    {
        // Cleared at the first showing, so a window opened later by the user stays open.
        StartHidden_ = false;
        // Hiding waits until the event loop is reached again, when the showing that is now in
        // progress has finished.
        QTimer::singleShot(0, this, [this] { hide(); });
    }
}

void TSkySimForm::closeEvent(QCloseEvent* event)
{
    // With clients connected a visible window asks first; a hidden one has nobody to ask and
    // closes as Quit does.
    if (!Quitting_ && isVisible() && ServerStarted_ && Server_->IsClientConnected())
    {
        const platform::TDialogAnswer a = platform::AskQuestion(
            this, "OrvoSkySim",
            "Clients are connected to the simulator.\r\n\r\nYes = end the simulator, No = keep it running in the "
            "background (hidden window).",
            false, true);
        // No keeps the server alive behind a hidden window, Cancel changes nothing, and Yes falls
        // through to the end of the program.
        if (a == platform::TDialogAnswer::daNo)
        {
            event->ignore();
            hide();
            return;
        }
        if (a == platform::TDialogAnswer::daCancel)
        {
            event->ignore();
            return;
        }
    }
    // A focal length typed less than 700 ms ago is still waiting; it is applied and saved before
    // the program ends.
    if (tmFocal_.isActive())
        FocalTimer();
    Quitting_ = true;
    Ended_ = true;
    tmStatus_.stop();
    event->accept();
    // Ends the event loop explicitly, so the program does not depend on Qt noticing that its last
    // window has closed.
    QApplication::quit();
}

} // namespace skysim

namespace skysim
{

// Hands the settings to the view and to the exposure loop, then fetches a new picture if there is
// one. StatusTimer calls it for a hidden window too, with shown false, so that the exposures stop.
void TSkySimForm::RefreshPreview(bool shown)
{
    pbView_->PreviewOn = Config.Preview;
    pbView_->Crosshair = Config.Crosshair;
    pbView_->ExposureS = Config.PreviewExpS;
    pbView_->MountLine = MountLine_;
    pbView_->SensorWidth = Config.Width;
    pbView_->SensorHeight = Config.Height;
    pbView_->PixelUm = Config.PixelUm;
    pbView_->FocalMm = Config.FocalMm;
    // Without a server there is no preview, but the view has its values already.
    if (!Preview_)
        return;
    // The exposure's settings before the permission, so that a first exposure uses them.
    Preview_->ExposureS = Config.PreviewExpS;
    Preview_->IsColor = Config.Color;
    Preview_->Active = Config.Preview && shown;
    int32_t w = 0, h = 0, scale = 1;
    bool fromClient = false;
    std::vector<uint8_t> rgb;
    // When no picture is ready the last one stays in the view.
    if (Preview_->TakeImage(PreviewSequence_, w, h, rgb, fromClient, scale))
    {
        pbView_->SetPicture(w, h, rgb, fromClient);
        PreviewTick_ = Clock_.TickMs();
    }
    // Repaints in any case, since the crosshair, the mount's line or the optics may have changed
    // without a new picture.
    pbView_->update();
}

} // namespace skysim
