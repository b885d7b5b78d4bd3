/*
 * Builds the mount's dock panel and passes its clicks to the device worker as commands, while
 * ShowStatus brings the polled mount state back into labels, check boxes and lists. The GoTo and
 * manual sections can exist in two copies, and code that needs a single value reads Copies[0], so
 * the copies must stay alike. Handlers tell a user's change from one made in code by updating_,
 * which is raised around programmatic changes that must not trigger them. status_ holds the last
 * polled state and counts only while statusRead_ is true; DeviceConnected clears that flag and
 * fills the rate lists. UpdateControls derives the enabled state of the controls from the
 * connection, the driver's capabilities and the parked state.
 */
#include "capture/panels/uMountPanel.h"

#include "capture/panels/uPanelRows.h"
#include "capture/sky/core/uAstroCalc.h"
#include "capture/sky/ui/uObjectPicker.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/Graphics.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSpinBox>
#include <cmath>
#include <ctime>

namespace capture
{

namespace
{

// Indexed by direction 0 to 3, like the other two direction tables. The same index is cast to
// TMoveDir for MoveAxis and PulseGuide, so the order here must match that enum.
const char* const kDirCaption[4] = {"S", "J", "V", "Z"};
const char* const kDirName[4] = {"north", "south", "east", "west"};
const char* const kPulseName[4] = {"north (+Dec)", "south (−Dec)", "east (+RA)", "west (−RA)"};
// Glyphs and hints share the index of TrackKind. Entries 0 to 2 are matched to driver rates
// through rateOfKind_; entry 3 means no tracking and is enabled by CanSetTracking instead.
const uint16_t kTrackGlyph[4] = {0xE735, 0xE706, 0xE708, 0xE711};
const char* const kTrackHint[4] = {"Track at sidereal rate", "Track at solar rate", "Track at lunar rate",
                                   "No tracking"};

using panelrows::Button;
using panelrows::LocalClock;
using panelrows::SetText;
using panelrows::TRows;

} // namespace

// The sections must be built before the closing UpdateControls, which uses their widgets without
// null checks and returns early only while Copies is empty.
TMountPanel::TMountPanel(QWidget* owner, QWidget* host, TWaitClock& clock)
    : TDevicePanelBase(owner, host, TDeviceKind::dkMount, clock), tick_(clock)
{
    // Polled by ShowStatus to end a held motion when the button is no longer down, even if no
    // release event reached eventFilter.
    LeftButtonDown = [] { return (QGuiApplication::mouseButtons() & Qt::LeftButton) != 0; };
    // Layout is computed once from this width, so a host that is still narrow gets at least 220
    // scaled pixels.
    const int32_t w = std::max(host_->width(), ScalePx(220));

    BuildPositionSection(w);
    BuildCopiedSections(w);
    BuildPulseSection(w);
    BuildTrackingSection(w);
    ArrangeSections(host_);
    UpdateControls();
}

// Position read-outs and the mount type.
void TMountPanel::BuildPositionSection(int32_t w)
{
    QWidget* c = AddPlainSection("Mount position");
    TRows rows(c, w);
    const char* captions[7] = {"Right ascension", "Declination", "Altitude / azimuth", "Sidereal time / HA",
                               "Pier side",       "State",       "Field rotation"};
    // The index in Values is fixed by the captions: ShowStatus writes each read-out by number, for
    // example 5 for the state and 6 for the field rotation. Reordering the captions means
    // renumbering there too.
    for (size_t i = 0; i < 7; ++i)
        Values[i] = rows.Row(captions[i], new QLabel("–", c));
    QFont bold = Values[5]->font();
    bold.setBold(true);
    Values[5]->setFont(bold);
    Values[6]->setToolTip("Field rotation of an alt-az mount at the current position (sidereal rate × cos "
                          "latitude × cos azimuth / cos altitude). It grows toward the zenith and is zero due "
                          "east and west.");
    TypeCombo = rows.Row("Mount type", new QComboBox(c));
    // The item order is the meaning of MountType: 0 follows the driver, 1 is equatorial, 2 is
    // alt-az. IsAltAz and the stored "Type" setting depend on it.
    TypeCombo->addItems({"automatic (driver)", "equatorial", "alt-az"});
    TypeCombo->setCurrentIndex(0);
    QObject::connect(TypeCombo, &QComboBox::currentIndexChanged,
                     [this](int index)
                     {
                         // LoadSettings selects the stored type with updating_ set, so restoring
                         // it writes no log note and does not refresh the controls.
                         if (updating_ || index < 0)
                             return;
                         MountType = index;
                         if (TDevicePanelBase::IsConnected())
                             TypeNote();
                         UpdateControls();
                     });
    rows.End();
}

// GoTo / sync and manual control, once per copy of the sections.
void TMountPanel::BuildCopiedSections(int32_t w)
{
    QWidget* gotoContent = AddDeviceSection("GoTo / sync", MountMirrorHost);
    std::vector<QWidget*> gotoContents{gotoContent};
    // back() is the mirror of the section added just before, so it has to be read before the next
    // AddDeviceSection call.
    if (SectionCopies == 2)
        gotoContents.push_back(MirrorContents().back());
    QWidget* manualContent = AddDeviceSection("Manual mount control", MountMirrorHost);
    std::vector<QWidget*> manualContents{manualContent};
    if (SectionCopies == 2)
        manualContents.push_back(MirrorContents().back());
    // The vector gets its final size before any copy is built. The build methods hold references
    // into it, and growing it later would leave them dangling.
    Copies.resize(size_t(SectionCopies));
    for (size_t k = 0; k < Copies.size(); ++k)
    {
        BuildGotoCopy(k, gotoContents[k], w);
        BuildManualCopy(Copies[k], manualContents[k], w);
    }
}

// One copy's coordinates, object picker and GoTo / Sync / STOP; its fields follow the other copy's.
void TMountPanel::BuildGotoCopy(size_t k, QWidget* c, int32_t w)
{
    TCopy& cp = Copies[k];
    TRows rows(c, w);
    int32_t top = 4; // design pixels, moved below the picker's rows
    cp.Picker = new TObjectPicker(this, c, top);
    cp.Picker->OnObjectPicked = [this](const TSkyObject& o) { ObjectPicked(o); };
    cp.Picker->OnSiteQuery = [this](double& lat, double& lon) { return GetSite(lat, lon); };
    // The picker takes and advances top in design pixels, while rows.y is in scaled pixels, hence
    // the conversion before the coordinate rows are laid out.
    rows.y = ScalePx(top);
    cp.RaEdit = rows.Row("RA", new QLineEdit(c));
    cp.RaEdit->setPlaceholderText("hh mm ss");
    cp.RaEdit->setToolTip("Right ascension: 12 34 56.7, 12:34:56, 12h34m56s or 12.58 (hours)");
    cp.DecEdit = rows.Row("Dec", new QLineEdit(c));
    cp.DecEdit->setPlaceholderText("±dd mm ss");
    cp.DecEdit->setToolTip("Declination: +12 34 56, -5:30:00, -5° 30′ or 41.27 (degrees)");
    cp.Current = Button(c, "Current", "Take the current mount position");
    cp.GoTo = Button(c, "GoTo");
    cp.Sync = Button(c, "Sync", "Sync: the mount points at the entered coordinates");
    // Three buttons with four gaps. With w 220 and a pad of 4 each is 68 wide, at x 4, 76 and 148,
    // which leaves a gap of 4 on the right.
    const int32_t bw = (w - 4 * rows.pad) / 3;
    cp.Current->setGeometry(rows.pad, rows.y, bw, rows.rowH);
    cp.GoTo->setGeometry(2 * rows.pad + bw, rows.y, bw, rows.rowH);
    cp.Sync->setGeometry(3 * rows.pad + 2 * bw, rows.y, bw, rows.rowH);
    rows.y += rows.rowH + rows.pad;
    cp.Stop = Button(c, "STOP", "Stop slewing and manual motion");
    cp.Stop->FontColor = platform::clRed;
    QFont bold = cp.Stop->font();
    bold.setBold(true);
    cp.Stop->setFont(bold);
    rows.Full(cp.Stop);
    rows.End();
    for (QLineEdit* e : {cp.RaEdit, cp.DecEdit})
        QObject::connect(e, &QLineEdit::textChanged,
                         [this, k](const QString&)
                         {
                             if (updating_)
                                 return;
                             // setText emits textChanged on the other copy, whose handler would
                             // start mirroring back; the flag makes that nested call return at
                             // once.
                             updating_ = true;
                             for (TCopy& other : Copies)
                             {
                                 if (other.RaEdit->text() != Copies[k].RaEdit->text())
                                     other.RaEdit->setText(Copies[k].RaEdit->text());
                                 if (other.DecEdit->text() != Copies[k].DecEdit->text())
                                     other.DecEdit->setText(Copies[k].DecEdit->text());
                             }
                             updating_ = false;
                         });
    cp.Current->OnClick = [this](TFlatButton*)
    {
        // Until a finite position has been read, the button leaves the fields as they are.
        if (statusRead_)
            SetFields(status_.RightAscension, status_.Declination);
    };
    cp.GoTo->OnClick = [this](TFlatButton*) { GoToClick(); };
    cp.Sync->OnClick = [this](TFlatButton*) { SyncClick(); };
    cp.Stop->OnClick = [this](TFlatButton*) { StopMotion(); };
}

// One copy's manual control: the cross of directions around the stop-motion button, rate, reversal, park and
// tracking kinds; its choices follow the other copy's.
void TMountPanel::BuildManualCopy(TCopy& cp, QWidget* m, int32_t w)
{
    // The cross is a 3 by 3 grid of cells s + pad wide. At scale 1 its columns start at 4, 36 and
    // 68, and the column of settings to its right starts at 104.
    const int32_t s = ScalePx(28), pad = ScalePx(4), x0 = pad, y0 = pad;
    // Positions in direction order: north on top, south at the bottom, east on the left and west
    // on the right. The middle cell is left for the stop button.
    const QPoint at[4] = {
        {x0 + s + pad, y0}, {x0 + s + pad, y0 + 2 * (s + pad)}, {x0, y0 + s + pad}, {x0 + 2 * (s + pad), y0 + s + pad}};
    for (int32_t d = 0; d < 4; ++d)
    {
        cp.Dir[size_t(d)] = Button(m, kDirCaption[d], QString("Hold the button – motion to the ") + kDirName[d]);
        QFont f = cp.Dir[size_t(d)]->font();
        f.setBold(true);
        cp.Dir[size_t(d)]->setFont(f);
        cp.Dir[size_t(d)]->setGeometry(at[d].x(), at[d].y(), s, s);
        // eventFilter recognises the direction buttons by this property and reads the direction
        // from it. They have no OnClick, because motion must start on press and end on release.
        cp.Dir[size_t(d)]->setProperty("direction", d);
        cp.Dir[size_t(d)]->installEventFilter(this);
    }
    cp.StopMotion = Button(m, "■", "Stop mount motion");
    cp.StopMotion->setGeometry(x0 + s + pad, y0 + s + pad, s, s);
    cp.StopMotion->OnClick = [this](TFlatButton*) { StopMotion(); };
    cp.Refine = Button(m, "◎",
                       "Refine the position by plate solving: solve a frame → Sync → GoTo to the target from "
                       "the GoTo field (repeated until the accuracy set in the Astrometry panel)");
    cp.Refine->setGeometry(x0, y0 + 3 * (s + pad), s, s);
    cp.Refine->OnClick = [this](TFlatButton*) { RefinePosition(); };
    const int32_t rx = x0 + 3 * (s + pad) + pad, rw = std::max(w - rx - pad, ScalePx(80)), rh = ScalePx(22);
    int32_t ry = y0;
    (new QLabel("Rate", m))->setGeometry(rx, ry, rw, rh);
    ry += rh;
    cp.MoveRate = new QComboBox(m);
    cp.MoveRate->setGeometry(rx, ry, rw, rh);
    ry += rh + pad;
    cp.ReverseNS = new QCheckBox("reverse N/S", m);
    cp.ReverseNS->setGeometry(rx, ry, rw, rh);
    ry += rh;
    cp.ReverseEW = new QCheckBox("reverse E/W", m);
    cp.ReverseEW->setGeometry(rx, ry, rw, rh);
    ry += rh;
    cp.Park = new QCheckBox("Park", m);
    cp.Park->setToolTip("Check = park the mount, uncheck = unpark");
    cp.Park->setGeometry(rx, ry, rw, rh);
    ry += rh;
    cp.TrackingLabel = new QLabel("Tracking: –", m);
    cp.TrackingLabel->setGeometry(rx, ry, rw, rh);
    ry += rh;
    for (int32_t t = 0; t < 4; ++t)
    {
        auto* b = Button(m, IconGlyphText(kTrackGlyph[t]), kTrackHint[t]);
        b->setGeometry(rx + t * (ScalePx(24) + pad), ry, ScalePx(24), ScalePx(24));
        b->OnClick = [this, t](TFlatButton*) { TrackKindClick(t); };
        cp.TrackKind[size_t(t)] = b;
    }
    ry += ScalePx(24) + pad;
    // The height is that of the taller side. At scale 1 the right column ends at 168 and the cross
    // with the refine button at 132, so 168 is used.
    m->resize(w, std::max(ry, y0 + 4 * (s + pad)));
    QObject::connect(cp.MoveRate, &QComboBox::currentIndexChanged,
                     [this](int index)
                     {
                         if (updating_)
                             return;
                         updating_ = true;
                         for (TCopy& other : Copies)
                             if (other.MoveRate->currentIndex() != index && index < other.MoveRate->count())
                                 other.MoveRate->setCurrentIndex(index);
                         updating_ = false;
                     });
    QObject::connect(cp.ReverseNS, &QCheckBox::toggled,
                     [this](bool on)
                     {
                         if (updating_)
                             return;
                         updating_ = true;
                         // Also sets the box that was clicked, which changes nothing there because
                         // it already has this state.
                         for (TCopy& other : Copies)
                             other.ReverseNS->setChecked(on);
                         updating_ = false;
                     });
    QObject::connect(cp.ReverseEW, &QCheckBox::toggled,
                     [this](bool on)
                     {
                         if (updating_)
                             return;
                         updating_ = true;
                         for (TCopy& other : Copies)
                             other.ReverseEW->setChecked(on);
                         updating_ = false;
                     });
    QObject::connect(cp.Park, &QCheckBox::toggled, [this](bool on) { ParkCheckChanged(on); });
}

// Builds the row of single guide pulses. A pulse takes its length from the spin box at the moment
// of the click and, unlike the manual motion, ignores the N/S and E/W reversals.
void TMountPanel::BuildPulseSection(int32_t w)
{
    QWidget* c = AddPlainSection("Pulse guiding");
    TRows rows(c, w);
    GuideRateLabel = rows.Row("Rate", new QLabel("–", c));
    PulseLength = rows.Row("Length [ms]", new QSpinBox(c));
    // The range has to come before the value: a new QSpinBox ends at 99 and would clamp 1000 to
    // that.
    PulseLength->setRange(10, 10000);
    PulseLength->setSingleStep(100);
    PulseLength->setValue(1000);
    PulseLength->setToolTip("Pulse length in milliseconds");
    const int32_t bw = (w - 5 * rows.pad) / 4;
    for (int32_t d = 0; d < 4; ++d)
    {
        Pulse[size_t(d)] = Button(c, kDirCaption[d], QString("One guide pulse: ") + kPulseName[d]);
        Pulse[size_t(d)]->setGeometry(rows.pad + d * (bw + rows.pad), rows.y, bw, rows.rowH);
        Pulse[size_t(d)]->OnClick = [this, d](TFlatButton*)
        {
            if (TDevicePanelBase::IsConnected())
                Worker()->PulseGuide(static_cast<TMoveDir>(d), PulseLength->value());
        };
    }
    rows.y += rows.rowH + rows.pad;
    rows.End();
}

// Builds the plain tracking and parking controls, which exist once and are not mirrored. They
// overlap with the manual section's Park box and tracking buttons, and ShowStatus keeps both sets
// in line with the polled state.
void TMountPanel::BuildTrackingSection(int32_t w)
{
    QWidget* c = AddPlainSection("Tracking and parking");
    TRows rows(c, w);
    TrackCheck = rows.Row("Tracking", new QCheckBox("track", c));
    TrackRateCombo = rows.Row("Rate", new QComboBox(c));
    ParkBtn = Button(c, "Park");
    UnparkBtn = Button(c, "Unpark");
    HomeBtn = Button(c, "Home", "Find the home position (FindHome)");
    const int32_t bw = (w - 4 * rows.pad) / 3;
    ParkBtn->setGeometry(rows.pad, rows.y, bw, rows.rowH);
    UnparkBtn->setGeometry(2 * rows.pad + bw, rows.y, bw, rows.rowH);
    HomeBtn->setGeometry(3 * rows.pad + 2 * bw, rows.y, bw, rows.rowH);
    rows.y += rows.rowH + rows.pad;
    rows.End();
    QObject::connect(TrackCheck, &QCheckBox::toggled,
                     [this](bool on)
                     {
                         // ShowStatus sets this box from the polled state under updating_. Without
                         // the test each such update would be sent back to the mount as a new
                         // command.
                         if (!updating_ && TDevicePanelBase::IsConnected())
                             Worker()->SetTracking(on);
                     });
    QObject::connect(TrackRateCombo, &QComboBox::currentIndexChanged,
                     [this](int index)
                     {
                         // Index −1 arrives when the list is cleared and is not a rate.
                         if (!updating_ && TDevicePanelBase::IsConnected() && index >= 0)
                             Worker()->SetTrackingRate(index);
                     });
    ParkBtn->OnClick = [this](TFlatButton*)
    {
        if (TDevicePanelBase::IsConnected() &&
            FlatMessageDlg("Parking", "Park the mount?", TMsgDlgType::mtConfirmation, mbOK | mbCancel) == mrOk)
            Worker()->Command(TDevCmdKind::dcPark);
    };
    UnparkBtn->OnClick = [this](TFlatButton*)
    {
        if (TDevicePanelBase::IsConnected())
            Worker()->Command(TDevCmdKind::dcUnpark);
    };
    HomeBtn->OnClick = [this](TFlatButton*)
    {
        if (TDevicePanelBase::IsConnected())
            Worker()->Command(TDevCmdKind::dcHome);
    };
}

TMountPanel::~TMountPanel() = default;

// Turns press and release of the left button on a direction button into the start and end of a
// motion. The event is passed on in either case, so the button still handles its own press and
// release.
bool TMountPanel::eventFilter(QObject* watched, QEvent* event)
{
    const QVariant dir = watched->property("direction");
    if (dir.isValid() && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease))
    {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::LeftButton)
        {
            if (event->type() == QEvent::MouseButtonPress)
                MotionDown(dir.toInt());
            else
                MotionUp();
        }
    }
    return TDevicePanelBase::eventFilter(watched, event);
}

// Both copies show the same rate, so the first one answers. An empty list gives −1, which becomes
// rate 0.
int32_t TMountPanel::MoveRateIndex() const
{
    return Copies.empty() ? 0 : std::max(Copies[0].MoveRate->currentIndex(), 0);
}

// Starts moving one axis until MotionUp or StopMotion. A direction outside 0 to 3 is ignored,
// since eventFilter passes on whatever number the property holds.
void TMountPanel::MotionDown(int32_t direction)
{
    if (!TDevicePanelBase::IsConnected() || direction < 0 || direction > 3)
        return;
    // Only one held motion is tracked, so a motion still running is stopped first; otherwise its
    // direction would be overwritten and MotionUp could no longer stop it.
    if (activeMotion_ >= 0)
        MotionUp();
    const int32_t effective =
        EffectiveDirection(direction, Copies[0].ReverseNS->isChecked(), Copies[0].ReverseEW->isChecked());
    // activeMotion_ keeps the button pressed and marks that a motion runs; effectiveMotion_ keeps
    // the direction really sent, after the reversals.
    activeMotion_ = direction;
    effectiveMotion_ = effective;
    Worker()->MoveAxis(static_cast<TMoveDir>(effective), true, MoveRateIndex());
}

// Stops the motion with the stored effective direction instead of working it out again, so
// changing a reverse box during the motion still stops the axis that was started. A second call
// does nothing, which lets the release event and the check in ShowStatus both call it.
void TMountPanel::MotionUp()
{
    if (activeMotion_ < 0)
        return;
    activeMotion_ = -1;
    if (Worker())
        Worker()->MoveAxis(static_cast<TMoveDir>(effectiveMotion_), false, MoveRateIndex());
}

// Aborts everything through one command. The held motion is forgotten first, so releasing the
// button later sends no extra MoveAxis stop, and the wait for a park change ends, so the Park box
// follows the mount again.
void TMountPanel::StopMotion()
{
    if (!TDevicePanelBase::IsConnected())
        return;
    activeMotion_ = -1;
    ParkPending.End();
    Worker()->Command(TDevCmdKind::dcAbort);
}

// Fills status with the last polled state even when it returns false. The result tells whether
// that state is current: connected, a finite right ascension read since connecting, and the
// worker's last read good.
bool TMountPanel::GetMountStatus(TMountStatus& status)
{
    status = status_;
    return TDevicePanelBase::IsConnected() && statusRead_ && Worker()->StateReadOk();
}

TMountCaps TMountPanel::GetMountCaps()
{
    return TDevicePanelBase::IsConnected() ? Info().MountCaps : TMountCaps{};
}

// The user's choice wins over the driver: type 2 is alt-az whatever the driver reports, type 1 is
// not, and only type 0 asks the capabilities. Without a connection the answer is false.
bool TMountPanel::IsAltAz()
{
    return TDevicePanelBase::IsConnected() && (MountType == 2 || (MountType == 0 && Info().MountCaps.IsAltAz));
}

// Both outputs are written even on failure, so callers must test the result before using them.
bool TMountPanel::GetSite(double& latitude, double& longitude)
{
    const TMountCaps caps = GetMountCaps();
    latitude = caps.SiteLatitude;
    longitude = caps.SiteLongitude;
    return TDevicePanelBase::IsConnected() && std::isfinite(latitude) && std::isfinite(longitude);
}

bool TMountPanel::SlewTo(double ra, double dec)
{
    return TDevicePanelBase::IsConnected() && Worker()->SlewTo(ra, dec);
}

bool TMountPanel::SyncTo(double ra, double dec)
{
    return TDevicePanelBase::IsConnected() && Worker()->SyncTo(ra, dec);
}

void TMountPanel::SetTracking(bool on)
{
    if (TDevicePanelBase::IsConnected())
        Worker()->SetTracking(on);
}

// Every kind except dcAbort is sent as an unpark, so a new TMountCommand value needs a branch of
// its own here.
void TMountPanel::Command(TMountCommand kind)
{
    if (!TDevicePanelBase::IsConnected())
        return;
    if (kind == TMountCommand::dcAbort)
        StopMotion();
    else
        Worker()->Command(TDevCmdKind::dcUnpark);
}

// Writes all copies itself with updating_ set, so the mirroring handlers stay out and no copy
// passes on a new RA together with an old declination.
void TMountPanel::SetFields(double ra, double dec)
{
    const QString r = QString::fromStdString(FormatRAPlain(ra)), d = QString::fromStdString(FormatDecPlain(dec));
    updating_ = true;
    for (TCopy& cp : Copies)
    {
        cp.RaEdit->setText(r);
        cp.DecEdit->setText(d);
    }
    updating_ = false;
}

// Reads the first copy, which stands for both since edits are mirrored. The user is told which
// field is invalid, so callers just return on false.
bool TMountPanel::ParseFields(double& ra, double& dec)
{
    const std::string raText = Copies[0].RaEdit->text().toStdString(),
                      decText = Copies[0].DecEdit->text().toStdString();
    if (!ParseRA(raText, ra))
    {
        FlatMessageDlg("GoTo",
                       QString::fromStdString("Invalid right ascension: \"" + raText +
                                              "\"\r\nEnter e.g. 05 35 17, 5:35:17, 5h35m17s or 5.588."),
                       TMsgDlgType::mtWarning, mbOK);
        return false;
    }
    if (!ParseDec(decText, dec))
    {
        FlatMessageDlg("GoTo",
                       QString::fromStdString("Invalid declination: \"" + decText +
                                              "\"\r\nEnter e.g. -05 23 28, -5:23:28 or -5.391."),
                       TMsgDlgType::mtWarning, mbOK);
        return false;
    }
    return true;
}

// The slew asked for by the user, with a question when the target is below the horizon. The
// altitude needs the site latitude and a polled sidereal time; if either is missing, the slew
// starts without the question.
void TMountPanel::GoToClick()
{
    double ra = 0, dec = 0;
    if (!TDevicePanelBase::IsConnected() || !ParseFields(ra, dec))
        return;
    const double lat = Info().MountCaps.SiteLatitude;
    if (statusRead_ && std::isfinite(lat) && std::isfinite(status_.SiderealTime))
    {
        double alt = 0, az = 0;
        EquatorialToHorizontal(alt, az, ra, dec, status_.SiderealTime, lat);
        // An altitude of −3.2 asks and shows that number, while exactly 0 passes. Any answer other
        // than Yes, closing the dialog included, cancels the slew.
        if (alt < 0)
        {
            const QString q = QString("The target is below the horizon (altitude %1°). Continue anyway?")
                                  .arg(QString::fromStdString(platform::FormatFixed(alt, 1)));
            if (FlatMessageDlg("GoTo", q, TMsgDlgType::mtWarning, mbYes | mbNo) != mrYes)
                return;
        }
    }
    Worker()->SlewTo(ra, dec);
}

// The slew for callers in code: it asks nothing and makes the mount ready itself. Unparking comes
// first and tracking second, because a parked mount generally refuses to track or slew.
void TMountPanel::GoTo(double ra, double dec)
{
    if (!TDevicePanelBase::IsConnected())
        return;
    SetFields(ra, dec);
    if (statusRead_ && status_.AtPark)
        Worker()->Command(TDevCmdKind::dcUnpark);
    if (Info().MountCaps.CanSetTracking)
        Worker()->SetTracking(true);
    Worker()->SlewTo(ra, dec);
}

void TMountPanel::SyncClick()
{
    double ra = 0, dec = 0;
    if (!TDevicePanelBase::IsConnected() || !ParseFields(ra, dec))
        return;
    const QString q =
        QString::fromStdString("Set the mount position to RA " + FormatRA(ra) + ", Dec " + FormatDec(dec) +
                               "?\r\nUse it when the telescope really points at this target (e.g. "
                               "after centering a star).");
    if (FlatMessageDlg("Sync", q, TMsgDlgType::mtConfirmation, mbOK | mbCancel) == mrOk)
        Worker()->SyncTo(ra, dec);
}

// Only checks and parses the target; the solving, syncing and repeating belong to the OnRefine
// handler. Two blank fields get a hint to enter a target, while a single bad field gets the more
// exact message of ParseFields.
void TMountPanel::RefinePosition()
{
    if (!TDevicePanelBase::IsConnected())
        return;
    if (platform::Trim(Copies[0].RaEdit->text().toStdString()).empty() &&
        platform::Trim(Copies[0].DecEdit->text().toStdString()).empty())
    {
        FlatMessageDlg("Refine position", "Enter a target (object or coordinates) in the GoTo field.",
                       TMsgDlgType::mtInformation, mbOK);
        return;
    }
    double ra = 0, dec = 0;
    if (ParseFields(ra, dec) && OnRefine)
        OnRefine(this, ra, dec);
}

void TMountPanel::FocusObjectSearch()
{
    if (!Copies.empty())
        Copies[0].Picker->FocusSearch();
}

void TMountPanel::ObjectPicked(const TSkyObject& object)
{
    double ra = object.RaHours, dec = object.DecDeg;
    // Converts the J2000 position in place to the equinox of date. Precession is about 50
    // arcseconds a year, so 25 years shift a target by roughly 0.35 degrees. OnObjectPicked still
    // receives the object with its original coordinates.
    PrecessJ2000ToNow(ra, dec);
    SetFields(ra, dec);
    if (OnObjectPicked)
        OnObjectPicked(this, object);
}

// Handles a click on either Park box: mirrors it, asks before parking and sends the command.
// Unparking is not confirmed.
void TMountPanel::ParkCheckChanged(bool checked)
{
    if (updating_ || !TDevicePanelBase::IsConnected())
        return;
    updating_ = true;
    for (TCopy& cp : Copies)
        cp.Park->setChecked(checked);
    updating_ = false;
    // The wait starts before the dialog opens, because status polls can go on while it is shown
    // and would otherwise set the box back to the mount's present state.
    ParkPending.Start(tick_.TickMs());
    if (checked && FlatMessageDlg("Parking", "Park the mount?", TMsgDlgType::mtConfirmation, mbOK | mbCancel) != mrOk)
    {
        ParkPending.End();
        updating_ = true;
        // Cancelling restores the former state in all copies, with updating_ set so that this does
        // not count as a new click.
        for (TCopy& cp : Copies)
            cp.Park->setChecked(!checked);
        updating_ = false;
        return;
    }
    // Started again so that the time spent in the dialog is not counted against the mount's
    // response.
    ParkPending.Start(tick_.TickMs());
    Worker()->Command(checked ? TDevCmdKind::dcPark : TDevCmdKind::dcUnpark);
}

// Selects a tracking rate by kind and switches tracking on if needed. Commands that would change
// nothing, judged by the last poll, are left out.
void TMountPanel::TrackKindClick(int32_t kind)
{
    if (!TDevicePanelBase::IsConnected())
        return;
    if (kind == int32_t(TTrackKind::tkNone))
    {
        Worker()->SetTracking(false);
        return;
    }
    const int32_t rate = rateOfKind_[size_t(kind)];
    // A negative entry means that the driver offers no rate of this kind; UpdateControls disables
    // those buttons as well.
    if (rate < 0)
        return;
    if (rate != status_.TrackingRateIndex)
        Worker()->SetTrackingRate(rate);
    if (!status_.Tracking && Info().MountCaps.CanSetTracking)
        Worker()->SetTracking(true);
}

void TMountPanel::TypeNote()
{
    if (!OnLog)
        return;
    const std::string note = MountTypeNote(IsAltAz(), Info().MountCaps.IsAltAz);
    if (!note.empty())
        Log(LocalClock() + "  " + DeviceKindName(TDeviceKind::dkMount) + ": " + note);
}

void TMountPanel::DeviceConnected()
{
    TDevicePanelBase::DeviceConnected();
    statusRead_ = false;
    TypeNote();
    const TMountCaps& caps = Info().MountCaps;
    rateOfKind_ = RatesOfKinds(caps.TrackingRateNames);
    updating_ = true;
    // Must be read before the lists are cleared. A rate already selected is carried over to the
    // new device; the saved one serves when the list is still empty.
    const int32_t selected =
        Copies[0].MoveRate->currentIndex() >= 0 ? Copies[0].MoveRate->currentIndex() : savedMoveRate_;
    for (TCopy& cp : Copies)
    {
        cp.MoveRate->clear();
        for (const std::string& n : caps.AxisRateNames)
            cp.MoveRate->addItem(QString::fromUtf8(n.data(), qsizetype(n.size())));
        // Limits the wanted rate to the new list: a saved 3 with only two rates selects index 1.
        if (cp.MoveRate->count() > 0)
            cp.MoveRate->setCurrentIndex(std::min(cp.MoveRate->count() - 1, std::max(selected, 0)));
    }
    TrackRateCombo->clear();
    for (const std::string& n : caps.TrackingRateNames)
        TrackRateCombo->addItem(QString::fromUtf8(n.data(), qsizetype(n.size())));
    updating_ = false;
}

void TMountPanel::TrackingControls(const TMountStatus& s)
{
    if (ParkPending.Pending)
        ParkPending.Update(Copies[0].Park->isChecked(), s.AtPark, tick_.TickMs());
    // Tested again instead of using else, because Update may just have ended the wait; the box
    // then takes the mount's state in the same poll.
    if (!ParkPending.Pending)
    {
        updating_ = true;
        for (TCopy& cp : Copies)
            if (cp.Park->isChecked() != s.AtPark)
                cp.Park->setChecked(s.AtPark);
        updating_ = false;
    }
    const std::string text = TrackingText(s, Info().MountCaps.TrackingRateNames);
    const std::array<bool, 4> pressed = PressedTrackKinds(s, rateOfKind_);
    for (TCopy& cp : Copies)
    {
        SetText(cp.TrackingLabel, "Tracking: " + text);
        if (cp.TrackingLabel->toolTip().toStdString() != text)
            cp.TrackingLabel->setToolTip(QString::fromStdString(text));
        for (size_t k = 0; k < 4; ++k)
            cp.TrackKind[k]->setProperty("down", pressed[k]);
    }
}

// Shows one poll of the mount. It uses Worker() without a test, so it must run only with a device
// connected.
void TMountPanel::ShowStatus()
{
    if (activeMotion_ >= 0 && LeftButtonDown && !LeftButtonDown())
        MotionUp();
    const TMountStatus s = Worker()->MountStatus();
    // Taken before status_ is overwritten, as the end of the method compares the old and new
    // parked states.
    const bool wasParked = statusRead_ && status_.AtPark;
    status_ = s;
    statusRead_ = std::isfinite(s.RightAscension);
    SetText(Values[0], FormatRA(s.RightAscension));
    SetText(Values[1], FormatDec(s.Declination));
    SetText(Values[2], AltAzText(s.Altitude, s.Azimuth));
    SetText(Values[3], SiderealHaText(s.SiderealTime, s.RightAscension));
    SetText(Values[4], PierSideName(s.PierSide));
    double lat = 0, lon = 0;
    const bool site = GetSite(lat, lon);
    if (site)
    {
        // The object search places Sun, Moon and planets for this site.
        SiteLat = lat;
        SiteLon = lon;
    }
    SetText(Values[6], FieldRotationText(IsAltAz(), site, lat, s.Altitude, s.Azimuth));
    const TStateText st = MountStateText(s, Worker()->ManualMotion(), Worker()->IsPulseGuiding());
    SetText(Values[5], st.Text);
    const TThemeColor colour = st.Colour == TStateColour::scBusy ? TThemeColor::tcBusy
                               : st.Colour == TStateColour::scOk ? TThemeColor::tcOk
                                                                 : TThemeColor::tcText;
    Values[5]->setProperty("themeColour", int(colour));
    QPalette pal = Values[5]->palette();
    pal.setColor(QPalette::WindowText, platform::ColorToQColor(ThemeColor(colour)));
    Values[5]->setPalette(pal);

    updating_ = true;
    if (TrackCheck->isChecked() != s.Tracking)
        TrackCheck->setChecked(s.Tracking);
    // The index may be outside the list when the driver's rate is unknown. While the drop-down is
    // open the selection stays put, so that a poll does not move it under the user's pointer.
    if (s.TrackingRateIndex >= 0 && s.TrackingRateIndex < TrackRateCombo->count() &&
        s.TrackingRateIndex != TrackRateCombo->currentIndex() && !TrackRateCombo->view()->isVisible())
        TrackRateCombo->setCurrentIndex(s.TrackingRateIndex);
    updating_ = false;
    TrackingControls(s);
    // A change of the parked state enables or disables many controls, so they are refreshed only
    // then and not on each poll.
    if (s.AtPark != wasParked)
        UpdateControls();
}

void TMountPanel::UpdateControls()
{
    TDevicePanelBase::UpdateControls();
    if (Copies.empty())
        return; // the base constructor's call, before the sections exist
    const bool on = TDevicePanelBase::IsConnected();
    // Before the first valid status the mount counts as not parked, so the controls are not held
    // back by a state that is not known yet.
    const bool parked = on && statusRead_ && status_.AtPark, free = !parked;
    const TMountCaps caps = GetMountCaps();
    for (TCopy& cp : Copies)
    {
        cp.Current->setEnabled(on);
        cp.GoTo->setEnabled(caps.CanSlew && on && free);
        cp.Sync->setEnabled(caps.CanSync && on && free);
        // The stop buttons depend on the connection alone and stay usable while the mount is
        // parked.
        cp.Stop->setEnabled(on);
        for (TFlatButton* b : cp.Dir)
            b->setEnabled(caps.CanMoveAxis && on && free);
        cp.StopMotion->setEnabled(on);
        cp.Refine->setEnabled(caps.CanSlew && on && free);
        cp.MoveRate->setEnabled(caps.CanMoveAxis && on);
        // The box works in the direction that is possible next: a parked mount needs CanUnpark,
        // any other CanPark.
        cp.Park->setEnabled(on && (parked ? caps.CanUnpark : caps.CanPark));
        for (size_t k = 0; k < 3; ++k)
            cp.TrackKind[k]->setEnabled(on && free && rateOfKind_[k] >= 0);
        cp.TrackKind[3]->setEnabled(caps.CanSetTracking && on && free);
        if (!on)
            for (TFlatButton* b : cp.TrackKind)
                b->setProperty("down", false);
    }
    TrackCheck->setEnabled(on && free && caps.CanSetTracking);
    TrackRateCombo->setEnabled(on && !caps.TrackingRateNames.empty());
    ParkBtn->setEnabled(on && free && caps.CanPark);
    UnparkBtn->setEnabled(on && parked && caps.CanUnpark);
    HomeBtn->setEnabled(on && caps.CanFindHome);
    for (TFlatButton* b : Pulse)
        b->setEnabled(caps.CanPulseGuide && on && free);
    PulseLength->setEnabled(caps.CanPulseGuide && on);
    GuideRateLabel->setText(
        QString::fromStdString(GuideRateText(on, caps.CanPulseGuide, caps.GuideRateRA, caps.GuideRateDec)));
    if (!on)
    {
        for (QLabel* v : Values)
            v->setText("–");
        // A park change still awaited cannot be confirmed after disconnecting, so the wait is
        // dropped before the boxes are cleared.
        ParkPending.End();
        updating_ = true;
        for (TCopy& cp : Copies)
        {
            cp.Park->setChecked(false);
            cp.TrackingLabel->setText("Tracking: –");
            cp.TrackingLabel->setToolTip({});
        }
        updating_ = false;
    }
}

void TMountPanel::LoadSettings(const platform::TMemIniFile& ini)
{
    // Set without updating_ on purpose of the result: the toggled handlers run and carry the state
    // to the other copy.
    Copies[0].ReverseNS->setChecked(ini.ReadBool("Mount", "ReverseNS", false));
    Copies[0].ReverseEW->setChecked(ini.ReadBool("Mount", "ReverseEW", false));
    // Only remembered here, since the rate names come from the driver; DeviceConnected applies it
    // once it has filled the list.
    savedMoveRate_ = ini.ReadInteger("Mount", "MoveRate", 3);
    MountType = ClampMountType(ini.ReadInteger("Mount", "Type", 0));
    updating_ = true;
    TypeCombo->setCurrentIndex(MountType);
    updating_ = false;
    const QString ra = QString::fromStdString(ini.ReadString("Mount", "GotoRA", "")),
                  dec = QString::fromStdString(ini.ReadString("Mount", "GotoDec", ""));
    updating_ = true;
    for (TCopy& cp : Copies)
    {
        cp.RaEdit->setText(ra);
        cp.DecEdit->setText(dec);
    }
    updating_ = false;
}

void TMountPanel::SaveSettings(platform::TMemIniFile& ini)
{
    // With no list loaded the index is −1 and the remembered rate is written back, so a session
    // without a mount keeps the stored choice.
    if (Copies[0].MoveRate->currentIndex() >= 0)
        savedMoveRate_ = Copies[0].MoveRate->currentIndex();
    ini.WriteBool("Mount", "ReverseNS", Copies[0].ReverseNS->isChecked());
    ini.WriteBool("Mount", "ReverseEW", Copies[0].ReverseEW->isChecked());
    ini.WriteInteger("Mount", "MoveRate", savedMoveRate_);
    ini.WriteInteger("Mount", "Type", MountType);
    ini.WriteString("Mount", "GotoRA", Copies[0].RaEdit->text().toStdString());
    ini.WriteString("Mount", "GotoDec", Copies[0].DecEdit->text().toStdString());
}

// A profile holds only the reversals and the rate; mount type and GoTo coordinates stay in the
// general settings.
void TMountPanel::SaveToProfile(platform::TMemIniFile& ini, const std::string& section)
{
    const int32_t rate = Copies[0].MoveRate->currentIndex();
    ini.WriteBool(section, "Mount.ReverseNS", Copies[0].ReverseNS->isChecked());
    ini.WriteBool(section, "Mount.ReverseEW", Copies[0].ReverseEW->isChecked());
    ini.WriteInteger(section, "Mount.MoveRate", rate >= 0 ? rate : savedMoveRate_);
}

// A key missing from the profile leaves the present setting unchanged, so older or partial
// profiles reset nothing.
void TMountPanel::LoadFromProfile(const platform::TMemIniFile& ini, const std::string& section)
{
    if (ini.ValueExists(section, "Mount.ReverseNS"))
        Copies[0].ReverseNS->setChecked(ini.ReadBool(section, "Mount.ReverseNS", false));
    if (ini.ValueExists(section, "Mount.ReverseEW"))
        Copies[0].ReverseEW->setChecked(ini.ReadBool(section, "Mount.ReverseEW", false));
    if (ini.ValueExists(section, "Mount.MoveRate"))
    {
        const int32_t rate = ini.ReadInteger(section, "Mount.MoveRate", savedMoveRate_);
        savedMoveRate_ = rate;
        // A valid index selects (the change handler mirrors it); another is kept for the next list.
        if (rate >= 0 && rate < Copies[0].MoveRate->count())
            Copies[0].MoveRate->setCurrentIndex(rate);
    }
}

} // namespace capture
