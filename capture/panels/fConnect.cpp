/*
 * Shows a modal dialog for choosing how a camera, mount, filter wheel or focuser is reached, then
 * saves the choice and creates the device. The constructor builds one page per interface group,
 * loads the saved settings into the widgets and shows the page that fits. Searches fill combo
 * boxes and lists together with vectors in the same row order, and a row number is the link
 * between the two, so they must be refilled together. Connection() turns the widgets back into a
 * TSavedConnection, both for the caller and for the system camera methods that need the present
 * choice. ChooseCamera and ChooseDevice write the ini file and create the device after the dialog
 * was accepted.
 */
#include "capture/panels/fConnect.h"

#include "capture/devices/uAscomCom.h"
#include "capture/devices/uAsiCamera.h"
#include "capture/devices/uIndiClient.h"
#include "capture/devices/uQhyCamera.h"
#include "capture/toolkit/core/uLang.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/FormParts.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <algorithm>

namespace capture
{

namespace
{

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The text is looked up at the moment of the call, so widgets that are already built keep the
// wording they were given.
QString Tr(const char* text)
{
    return QString::fromStdString(TranslateText(text));
}

QSpinBox* Spin(QWidget* parent, int min, int max, int value)
{
    auto* s = new QSpinBox(parent);
    // The range has to come before the value: a new QSpinBox allows 0 to 99, so setting 11111
    // first would leave 99.
    s->setRange(min, max);
    s->setValue(value);
    return s;
}

// A label at `labelX` (design pixels) named for its field, which is placed at `fieldX` with
// `fieldWidth` on the row at `top`.
void FieldLabel(QWidget* page, const QString& text, QWidget* field, int labelX, int fieldX, int fieldWidth,
                int top = 26)
{
    auto* label = new QLabel(text, page);
    label->setBuddy(field);
    // The label gets the room up to 6 design pixels before the field, or more if its translated
    // text needs it. With labelX 10 and fieldX 70 that room is 70 - 10 - 6 = 54.
    label->setGeometry(ScalePx(labelX), ScalePx(top), std::max(ScalePx(fieldX - labelX - 6), label->sizeHint().width()),
                       ScalePx(24));
    // right() is the last pixel inside the label, hence the + 1. At scale 1 a label at 10 with
    // width 54 ends at 63, and 63 + 1 + 6 = 70 is just fieldX; a wider label pushes the field to
    // the right.
    field->setGeometry(std::max(ScalePx(fieldX), label->geometry().right() + 1 + ScalePx(6)), ScalePx(top),
                       ScalePx(fieldWidth), ScalePx(24));
}

// The first row of the network pages: the server's address and its port, each with its label.
void PlaceServerRow(QWidget* page, QWidget* host, QWidget* port)
{
    // The port field ends at 286 + 70 = 356 design pixels. The Alpaca page continues this row with
    // its device number label at 364, so wider fields here need a change there too.
    FieldLabel(page, Tr("Address:"), host, 10, 70, 170);
    FieldLabel(page, Tr("Port:"), port, 250, 286, 70);
}

} // namespace

// Build() comes first because the later steps write to its widgets. Alpaca is selected as the
// fallback that stays when the saved interface code is negative, unknown or not offered for this
// kind. saved_ has to be filled before Load(), since selecting the native group for a filter wheel
// reads the filter names from it. The closing InterfaceClick() sets the visible page whether or
// not the last selection changed the index.
TConnectDialog::TConnectDialog(QWidget* owner, TDeviceKind kind, const platform::TMemIniFile& ini)
    : QDialog(owner), EnumAsiCams(AsiEnumCameras), EnumQhyCams(QhyEnumCameras), kind_(kind)
{
    Build();
    SelectInterface(icAlpaca);
    saved_.Kind = kind;
    LoadConnection(ini, saved_);
    Load(saved_);
    InterfaceClick();
}

// This name filters the ASCOM driver list and the devices of an Alpaca server, and it also appears
// in messages, so it is not translated. Kinds without a case of their own count as a camera.
std::string TConnectDialog::DeviceTypeName() const
{
    switch (kind_)
    {
    case TDeviceKind::dkMount:
        return "Telescope";
    case TDeviceKind::dkFilterWheel:
        return "FilterWheel";
    case TDeviceKind::dkFocuser:
        return "Focuser";
    default:
        return "Camera";
    }
}

// The pages lie on top of each other in the same rectangle, and InterfaceClick() shows the one
// that belongs to the current group. Qt deletes them with the dialog, their parent.
QGroupBox* TConnectDialog::Page(const char* caption)
{
    auto* page = new QGroupBox(Tr(caption), this);
    // The page ends at 44 + 274 = 318 design pixels, just above the dialog's buttons at 328.
    page->setGeometry(ScalePx(8), ScalePx(44), ScalePx(504), ScalePx(274));
    return page;
}

// Creates the widgets for all the pages, whatever the device kind, so the other methods can use
// them without null checks. Nothing here searches for hardware; that waits until the dialog is on
// screen.
void TConnectDialog::Build()
{
    static const char* captions[] = {"Connect camera", "Connect mount", "Connect filter wheel", "Connect focuser"};
    // The enumerator's value is the index into captions, so both must keep the same order. The
    // clamp keeps a value outside 0 to 3 from reading past the array.
    setWindowTitle(Tr(captions[std::clamp(int(kind_), 0, 3)]));
    setFixedSize(ScalePx(520), ScalePx(368));
    auto* interfaceLabel = new QLabel(Tr("Interface:"), this);
    interfaceLabel->move(ScalePx(12), ScalePx(14));
    InterfaceCombo = new QComboBox(this);
    InterfaceCombo->setObjectName(QStringLiteral("cbInterface"));
    InterfaceCombo->setGeometry(ScalePx(90), ScalePx(10), ScalePx(420), ScalePx(24));
    // Which entries exist depends on the device kind and on SysCamAvailable(), so a combo row is
    // not a TIfGroup value. groups_ records the group for each row; an entry added without this
    // helper would shift the rows after it.
    const auto add = [&](const QString& text, TIfGroup g)
    {
        InterfaceCombo->addItem(text);
        groups_.push_back(g);
    };
    if (kind_ == TDeviceKind::dkCamera)
    {
        if (SysCamAvailable())
            add(Q(platform::Format(TranslateText("System camera (webcam, UVC \u2013 %s)"), {SysCamBackendName()})),
                TIfGroup::igSystem);
        add(Tr("Native SDK (ZWO ASI, QHY \u2013 fastest video)"), TIfGroup::igNative);
    }
    else if (kind_ == TDeviceKind::dkFilterWheel)
        add(Tr("QHY CFW on camera (QHY camera native SDK)"), TIfGroup::igNative);
    add(Tr("ASCOM (COM driver, Windows)"), TIfGroup::igAscom);
    add(Tr("ASCOM Alpaca (network / localhost)"), TIfGroup::igAlpaca);
    add(Tr("INDI (server, typically Linux / Raspberry Pi)"), TIfGroup::igIndi);
    add(Tr("Built-in simulator"), TIfGroup::igSim);
    InterfaceCombo->setMaxVisibleItems(InterfaceCombo->count());
    // Connected after the entries are added: the first addItem moves the index from -1 to 0, which
    // would run InterfaceClick() while the page pointers are not yet set.
    connect(InterfaceCombo, &QComboBox::currentIndexChanged, this, [this] { InterfaceClick(); });

    SystemPage = Page(" System camera ");
    SysCombo = new QComboBox(SystemPage);
    SysCombo->setGeometry(ScalePx(10), ScalePx(26), ScalePx(380), ScalePx(24));
    connect(SysCombo, &QComboBox::currentIndexChanged, this, [this] { SysCameraChange(); });
    SysScanButton = new TFlatButton(SystemPage);
    SysScanButton->SetText(Tr("Search"));
    SysScanButton->setGeometry(ScalePx(400), ScalePx(25), ScalePx(94), ScalePx(26));
    SysScanButton->OnClick = [this](TFlatButton*) { SysScanClick(); };
    SysFormatCombo = new QComboBox(SystemPage);
    SysFormatCombo->setGeometry(ScalePx(10), ScalePx(58), ScalePx(380), ScalePx(24));
    SysMonoCheck = new QCheckBox(Tr("Mono (luminance only)"), SystemPage);
    SysMonoCheck->setGeometry(ScalePx(10), ScalePx(88), ScalePx(220), ScalePx(22));
    SysSettingsButton = new TFlatButton(SystemPage);
    SysSettingsButton->SetText(Tr("Camera driver settings\u2026"));
    SysSettingsButton->setGeometry(ScalePx(240), ScalePx(86), ScalePx(200), ScalePx(26));
    SysSettingsButton->OnClick = [this](TFlatButton*) { SysSettingsClick(); };
    SysSettingsButton->setVisible(SysCamSettingsAvailable());
    SysInfo = new QLabel(SystemPage);
    SysInfo->setWordWrap(true);
    SysInfo->setGeometry(ScalePx(10), ScalePx(116), ScalePx(484), ScalePx(150));
    SysInfo->setText(Q(SysInfoText()));

    NativePage = Page(" Camera (ZWO ASI, QHY) ");
    NativeLabel = new QLabel(Tr("Camera:"), NativePage);
    NativeLabel->move(ScalePx(10), ScalePx(30));
    NativeCombo = new QComboBox(NativePage);
    NativeCombo->setGeometry(ScalePx(90), ScalePx(26), ScalePx(300), ScalePx(24));
    NativeScanButton = new TFlatButton(NativePage);
    NativeScanButton->SetText(Tr("Search"));
    NativeScanButton->setGeometry(ScalePx(400), ScalePx(25), ScalePx(94), ScalePx(26));
    NativeScanButton->OnClick = [this](TFlatButton*) { NativeScanClick(); };
    NativeInfo = new QLabel(NativePage);
    NativeInfo->setWordWrap(true);
    NativeInfo->setGeometry(ScalePx(10), ScalePx(60), ScalePx(484), ScalePx(200));

    AscomPage = Page(" ASCOM (COM) ");
    AscomCombo = new QComboBox(AscomPage);
    AscomCombo->setGeometry(ScalePx(10), ScalePx(26), ScalePx(484), ScalePx(24));
    ChooserButton = new TFlatButton(AscomPage);
    ChooserButton->SetText(Tr("ASCOM Chooser\u2026"));
    ChooserButton->setGeometry(ScalePx(10), ScalePx(58), ScalePx(150), ScalePx(26));
    ChooserButton->OnClick = [this](TFlatButton*) { ChooserClick(); };
    AscomSetupButton = new TFlatButton(AscomPage);
    AscomSetupButton->SetText(Tr("Driver properties\u2026"));
    AscomSetupButton->setGeometry(ScalePx(170), ScalePx(58), ScalePx(150), ScalePx(26));
    AscomSetupButton->OnClick = [this](TFlatButton*) { AscomSetupClick(); };
    AscomInfo = new QLabel(AscomPage);
    AscomInfo->setWordWrap(true);
    AscomInfo->setGeometry(ScalePx(10), ScalePx(92), ScalePx(484), ScalePx(170));
    // The text is put together once from translated pieces, with the untranslated type name
    // between them, e.g. "Telescope" for a mount.
    AscomInfo->setText(Q(TranslateText("The list contains drivers of type ") + DeviceTypeName() +
                         TranslateText(" registered in the ASCOM Profile.") + "\n\n" +
                         TranslateText("OrvoCapture is 64-bit \u2013 32-bit in-proc drivers (DLL) cannot be loaded ") +
                         TranslateText("(\"Class not registered\"). For them use ASCOM Device Hub, ") +
                         TranslateText("JustAHub64 or a connection via Alpaca (ASCOM Remote).") + "\n\n" +
                         TranslateText("Open the driver settings (\"Properties\") only while the device is "
                                       "disconnected.")));

    AlpacaPage = Page(" ASCOM Alpaca ");
    // Load() replaces the address, port and device number set here with those of the saved
    // connection.
    HostEdit = new QLineEdit(QStringLiteral("127.0.0.1"), AlpacaPage);
    PortSpin = Spin(AlpacaPage, 1, 65535, 11111);
    DeviceSpin = Spin(AlpacaPage, 0, 99, 0);
    PlaceServerRow(AlpacaPage, HostEdit, PortSpin);
    FieldLabel(AlpacaPage, Tr("Device #:"), DeviceSpin, 364, 428, 60);
    DiscoverButton = new TFlatButton(AlpacaPage);
    DiscoverButton->SetText(Tr("Search the network (discovery)"));
    DiscoverButton->setGeometry(ScalePx(10), ScalePx(58), ScalePx(240), ScalePx(26));
    DiscoverButton->OnClick = [this](TFlatButton*) { DiscoverClick(); };
    DeviceList = new QListWidget(AlpacaPage);
    DeviceList->setGeometry(ScalePx(10), ScalePx(92), ScalePx(484), ScalePx(170));
    connect(DeviceList, &QListWidget::itemClicked, this, [this] { DeviceClick(); });

    IndiPage = Page(" INDI ");
    IndiHostEdit = new QLineEdit(QStringLiteral("localhost"), IndiPage);
    IndiPortSpin = Spin(IndiPage, 1, 65535, 7624);
    PlaceServerRow(IndiPage, IndiHostEdit, IndiPortSpin);
    IndiDeviceCombo = new QComboBox(IndiPage);
    // Editable, so a device name can be typed without asking the server. setEditText has no effect
    // on a combo box that is not editable, so this must come before the next line.
    IndiDeviceCombo->setEditable(true);
    IndiDeviceCombo->setEditText(QStringLiteral("CCD Simulator"));
    FieldLabel(IndiPage, Tr("Device:"), IndiDeviceCombo, 10, 70, 240, 58);
    IndiListButton = new TFlatButton(IndiPage);
    IndiListButton->SetText(Tr("Load devices"));
    IndiListButton->setGeometry(ScalePx(320), ScalePx(57), ScalePx(130), ScalePx(26));
    IndiListButton->OnClick = [this](TFlatButton*) { IndiListClick(); };
    IndiConfigCheck = new QCheckBox(Tr("Load the saved driver configuration after connecting (CONFIG_LOAD)"), IndiPage);
    IndiConfigCheck->setChecked(true);
    IndiConfigCheck->setGeometry(ScalePx(10), ScalePx(90), ScalePx(484), ScalePx(22));
    IndiInfo = new QLabel(IndiPage);
    IndiInfo->setWordWrap(true);
    IndiInfo->setGeometry(ScalePx(10), ScalePx(118), ScalePx(484), ScalePx(150));
    IndiInfo->setText(Tr("The INDI server (indiserver) typically runs on Linux / Raspberry Pi (Astroberry, "
                         "StellarMate) on port 7624, e.g.:") +
                      "\n  indiserver indi_simulator_ccd\n\n" +
                      Tr("\"Load devices\" connects to the server and lists devices of the given type (camera = CCD, "
                         "mount = Telescope, wheel = FilterWheel, focuser = Focuser). Camera frames go through a "
                         "separate connection (FITS BLOB)."));

    SimPage = Page(" Built-in simulator ");
    auto* simLabel = new QLabel(Tr("Sensor:"), SimPage);
    simLabel->move(ScalePx(10), ScalePx(30));
    SimCombo = new QComboBox(SimPage);
    SimCombo->setGeometry(ScalePx(90), ScalePx(26), ScalePx(200), ScalePx(24));
    SimInfo = new QLabel(SimPage);
    SimInfo->setWordWrap(true);
    if (kind_ == TDeviceKind::dkCamera)
    {
        // The row order matters: CurrentInterface() takes row 1 as the colour sensor and
        // SelectInterface() selects row 1 for it.
        SimCombo->addItems({Tr("Mono"), Tr("Color (Bayer RGGB)")});
        SimCombo->setCurrentIndex(0);
        SimInfo->setGeometry(ScalePx(10), ScalePx(60), ScalePx(484), ScalePx(120));
        SimInfo->setText(Tr("Simulated star field with drift and seeing, noise, gain / offset, binning, ROI and "
                            "cooling \u2013 for trying the program without a camera. With the mount simulator and a "
                            "loaded star catalog it shows real stars that can be plate solved."));
    }
    else
    {
        // For the other kinds the sensor box stays empty as well as hidden, which is why
        // SelectInterface() checks its count before selecting the colour row.
        simLabel->hide();
        SimCombo->hide();
        SimInfo->setGeometry(ScalePx(10), ScalePx(26), ScalePx(484), ScalePx(60));
        SimInfo->setText(Tr("Simulated device for trying the program without hardware."));
    }

    OkButton = new TFlatButton(this);
    OkButton->SetText(Tr("Connect"));
    OkButton->Default = true;
    OkButton->setGeometry(ScalePx(320), ScalePx(328), ScalePx(90), ScalePx(28));
    // Accepting just closes the dialog with a result. The widgets still hold the choice
    // afterwards, and the caller reads it with Connection().
    OkButton->OnClick = [this](TFlatButton*) { accept(); };
    CancelButton = new TFlatButton(this);
    CancelButton->SetText(Tr("Cancel"));
    CancelButton->Cancel = true;
    CancelButton->setGeometry(ScalePx(420), ScalePx(328), ScalePx(90), ScalePx(28));
    CancelButton->OnClick = [this](TFlatButton*) { reject(); };
}

// Translates the combo row through groups_. With no row selected (-1) the answer is the simulator
// group, so callers get a usable value in every case.
TIfGroup TConnectDialog::CurrentGroup() const
{
    const int i = InterfaceCombo->currentIndex();
    return i >= 0 && size_t(i) < groups_.size() ? groups_[size_t(i)] : TIfGroup::igSim;
}

// Narrows the group down to one interface code. Two groups cover more than one code: the native
// group depends on the vendor of the selected camera, the simulator group on the sensor type.
int32_t TConnectDialog::CurrentInterface() const
{
    switch (CurrentGroup())
    {
    case TIfGroup::igSystem:
        return icSystem;
    case TIfGroup::igNative:
    {
        // For a filter wheel the native combo box holds filter names and not cameras, so its row
        // says nothing about a vendor.
        if (kind_ == TDeviceKind::dkFilterWheel)
            return icQhy;
        const int i = NativeCombo->currentIndex();
        // Without a selected camera, for instance because no search has run, the vendor remembered
        // in nativeKind_ is returned, so a saved native choice is not lost.
        return i >= 0 && size_t(i) < nativeKinds_.size() ? nativeKinds_[size_t(i)] : nativeKind_;
    }
    case TIfGroup::igAscom:
        return icAscom;
    case TIfGroup::igAlpaca:
        return icAlpaca;
    case TIfGroup::igIndi:
        return icIndi;
    case TIfGroup::igSim:
        break;
    }
    return kind_ == TDeviceKind::dkCamera && SimCombo->currentIndex() == 1 ? icSimulatorColour : icSimulator;
}

// The reverse of CurrentInterface(). A negative or unknown code changes nothing. Changing the
// combo row also runs InterfaceClick() through its signal, so the page follows.
void TConnectDialog::SelectInterface(int32_t code)
{
    if (code < 0)
        return;
    TIfGroup g;
    switch (code)
    {
    case icSimulator:
    case icSimulatorColour:
        g = TIfGroup::igSim;
        break;
    case icAlpaca:
        g = TIfGroup::igAlpaca;
        break;
    case icAscom:
        g = TIfGroup::igAscom;
        break;
    case icIndi:
        g = TIfGroup::igIndi;
        break;
    case icAsi:
    case icQhy:
        g = TIfGroup::igNative;
        break;
    case icSystem:
        g = TIfGroup::igSystem;
        break;
    default:
        return;
    }
    const auto it = std::find(groups_.begin(), groups_.end(), g);
    // A group that is not offered leaves the selection as it was. A native code for a mount, for
    // example, finds no entry, and the Alpaca fallback from the constructor remains.
    if (it != groups_.end())
        InterfaceCombo->setCurrentIndex(int(it - groups_.begin()));
    // Both vendors share one combo entry, so the vendor is kept here for the camera search, which
    // tries that vendor's saved camera first.
    if (code == icAsi || code == icQhy)
        nativeKind_ = code;
    if (code == icSimulatorColour && SimCombo->count() >= 2)
        SimCombo->setCurrentIndex(1);
}

// Copies the saved values that need no search into the widgets. Native and system cameras are
// missing here because their lists come from the hardware; the search methods pick the saved
// camera once they have found some.
void TConnectDialog::Load(const TSavedConnection& c)
{
    SelectInterface(c.Interface);
    HostEdit->setText(Q(c.AlpacaHost));
    PortSpin->setValue(c.AlpacaPort);
    DeviceSpin->setValue(c.AlpacaDevice);
    FillAscomList(c.SavedProgId);
    IndiHostEdit->setText(Q(c.IndiHost));
    IndiPortSpin->setValue(c.IndiPort);
    IndiDeviceCombo->setEditText(Q(c.IndiDevice));
    IndiConfigCheck->setChecked(c.IndiLoadConfig);
    SysMonoCheck->setChecked(c.SysMono);
}

void TConnectDialog::InterfaceClick()
{
    const TIfGroup g = CurrentGroup();
    // The position in this array is compared with the numeric value of TIfGroup, so the order must
    // match the enumeration and a new group needs both its page here and a higher loop limit.
    QGroupBox* pages[] = {SystemPage, NativePage, AscomPage, AlpacaPage, IndiPage, SimPage};
    for (int i = 0; i < 6; ++i)
        pages[i]->setVisible(int(g) == i);
    // Turns the camera page into a page for filter names. The editable state doubles as the mark
    // that this has been done: on a second visit the block is skipped, so names typed in the
    // meantime are not overwritten by the saved ones.
    if (g == TIfGroup::igNative && kind_ == TDeviceKind::dkFilterWheel && !NativeCombo->isEditable())
    {
        NativeScanButton->hide();
        NativeCombo->setGeometry(ScalePx(90), ScalePx(26), ScalePx(404), ScalePx(24));
        NativePage->setTitle(Tr(" Filter wheel on the QHY camera "));
        NativeLabel->setText(Tr("Filters:"));
        NativeCombo->setEditable(true);
        // The suggestions also keep the box from being empty. With a count of 0, the next visit to
        // this page would start a camera search, which clears the box.
        if (NativeCombo->count() == 0)
            NativeCombo->addItems({"L,R,G,B,Ha,OIII,SII", "L,R,G,B,Ha", "R,G,B,L,Ha,OIII,SII"});
        // Set after the suggestions, because adding items to an empty combo box selects the first
        // one and puts its text into the edit field.
        NativeCombo->setEditText(Q(saved_.SavedQhyCfw));
        NativeInfo->setText(Tr("Wheel connected by cable to the QHY camera (CFW port). It is controlled through the "
                               "camera, ") +
                            Tr("so the camera must be connected via the native QHY SDK.") + "\n\n" +
                            Tr("The SDK does not know the filter names: enter them comma-separated in the order of "
                               "positions. ") +
                            Tr("RGB Live stack recognizes filters L, R, G, B by name."));
    }
    else if (g == TIfGroup::igNative && shown_ && NativeCombo->count() == 0)
        NativeScanClick();
    // shown_ holds the search back while the constructor is still selecting pages. Since the test
    // is for an empty list, coming back to the page keeps earlier results, but searches again if
    // none were found.
    if (g == TIfGroup::igSystem && shown_ && SysCombo->count() == 0)
        SysScanClick();
}

// Qt can send this event more than once for the same dialog, so shown_ lets the first search start
// a single time. It is set before FormShown(), and from then on InterfaceClick() may search as
// well.
void TConnectDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!shown_)
    {
        shown_ = true;
        FormShown();
    }
}

// Runs the search that InterfaceClick() left out during construction, for the page that is open at
// the start. Other kinds return at once, since a filter wheel's native page has nothing to search
// for.
void TConnectDialog::FormShown()
{
    if (kind_ != TDeviceKind::dkCamera)
        return;
    if (CurrentGroup() == TIfGroup::igNative)
        NativeScanClick();
    else if (CurrentGroup() == TIfGroup::igSystem)
        SysScanClick();
}

// Serves as the page's first text and as the opening part of the text SysCameraChange() shows
// after a successful query.
std::string TConnectDialog::SysInfoText() const
{
    return platform::Format(
        TranslateText("Webcams and UVC cameras through %s. Live view, video and single frames (the first frame after "
                      "the exposure time) work with any camera; exposure, gain and brightness (= offset) only if the "
                      "camera offers them, otherwise its automatic mode applies. Frames are 8 bit (RGB, mono = "
                      "luminance)."),
        {SysCamBackendName()});
}

// Refills the camera list and tries to keep the selection. An exception during the search gives an
// empty list and so ends in the same message as finding no camera.
void TConnectDialog::SysScanClick()
{
    // Taken before the lists are cleared, because Connection() reads the selected camera from
    // them.
    const TSavedConnection now = Connection();
    const std::string rememberedId = now.SysId(), rememberedName = now.SysName();
    // Without this, the first addItem would select row 0 and make SysCameraChange() query that
    // camera, although another one may be chosen a few lines further on.
    SysCombo->blockSignals(true);
    SysCombo->clear();
    sysCams_.clear();
    {
        platform::formparts::TWaitCursor busy;
        try
        {
            sysCams_ = EnumSysCams();
        }
        catch (const std::exception&)
        {
            sysCams_.clear();
        }
    }
    for (const TSysCamDevice& c : sysCams_)
        SysCombo->addItem(Q(c.Name));
    // The id is tried first, then the name, then the first camera. If the remembered id is gone
    // but its name is in row 2, row 2 is selected; among equal names the first wins.
    int selected = -1;
    for (size_t i = 0; i < sysCams_.size() && selected < 0; ++i)
        if (sysCams_[i].Id == rememberedId)
            selected = int(i);
    for (size_t i = 0; i < sysCams_.size() && selected < 0; ++i)
        if (sysCams_[i].Name == rememberedName)
            selected = int(i);
    if (selected < 0 && !sysCams_.empty())
        selected = 0;
    SysCombo->setCurrentIndex(selected);
    SysCombo->blockSignals(false);
    // The selection was made with signals blocked, so the formats have to be loaded by a direct
    // call. If the camera is the same as before, that call returns early and the format list
    // stays.
    if (!sysCams_.empty())
        SysCameraChange();
    else
    {
        SysFormatCombo->clear();
        sysFormats_.clear();
        sysFormatsFor_.clear();
        SysInfo->setText(Tr("No camera found. Check the USB connection; the camera must not be used by another "
                            "program."));
    }
}

// Loads the formats of the selected camera. sysFormatsFor_ names the camera the present list
// belongs to, which saves a second query of the same one.
void TConnectDialog::SysCameraChange()
{
    const int i = SysCombo->currentIndex();
    const std::string id = i >= 0 && size_t(i) < sysCams_.size() ? sysCams_[size_t(i)].Id : std::string();
    if (id.empty() || id == sysFormatsFor_)
        return;
    // Read before the format list is emptied, since Connection() takes the chosen format from it.
    const std::string rememberedFormat = Connection().SysFormat();
    SysFormatCombo->clear();
    sysFormats_.clear();
    sysFormatsFor_.clear();
    std::string info = SysInfoText();
    {
        platform::formparts::TWaitCursor busy;
        try
        {
            const TSysCamProbe probe = QuerySysCam(id);
            sysFormats_ = probe.Formats;
            // Set after the query has succeeded. If QuerySysCam throws, the field stays empty, so
            // a later call for the same camera queries it again.
            sysFormatsFor_ = id;
            const auto yesNo = [](bool b) { return TranslateText(b ? "Yes" : "No"); };
            info +=
                "\n\n" + platform::Format(TranslateText("This camera: manual exposure \u2013 %s, gain \u2013 %s, "
                                                        "brightness \u2013 %s."),
                                          {yesNo(probe.HasExposure), yesNo(probe.HasGain), yesNo(probe.HasBrightness)});
        }
        catch (const std::exception& e)
        {
            // The error text replaces the general description; the format list then offers just
            // the automatic entry.
            info = e.what();
        }
    }
    SysInfo->setText(Q(info));
    SysFormatCombo->addItem(Tr("Automatic (highest resolution)"));
    int selected = 0;
    for (size_t k = 0; k < sysFormats_.size(); ++k)
    {
        SysFormatCombo->addItem(Q(SysCamFormatName(sysFormats_[k])));
        // The automatic entry takes row 0, so format k is in row k + 1. Connection() subtracts the
        // 1 again. The comparison uses the key, not the name shown to the user.
        if (SysCamFormatKey(sysFormats_[k]) == rememberedFormat)
            selected = int(k) + 1;
    }
    SysFormatCombo->setCurrentIndex(selected);
}

// Searches both vendors and merges the results into one list. nativeCams_, nativeKinds_ and the
// combo box share their row numbers, and the vendor of a row is known from nativeKinds_ alone.
void TConnectDialog::NativeScanClick()
{
    NativeCombo->clear();
    nativeCams_.clear();
    nativeKinds_.clear();
    std::string errors;
    {
        platform::formparts::TWaitCursor busy;
        for (const auto& [list, vendor] : {std::pair{&EnumAsiCams, icAsi}, std::pair{&EnumQhyCams, icQhy}})
        {
            // The try block is inside the loop so that a failure with one vendor's SDK still
            // leaves the other vendor's cameras in the list.
            try
            {
                for (const TNativeCam& c : (*list)())
                {
                    nativeCams_.push_back(c);
                    nativeKinds_.push_back(vendor);
                }
            }
            catch (const std::exception& e)
            {
                // The messages are collected one per line, but they are displayed only when
                // neither vendor gave a camera.
                errors += (errors.empty() ? "" : "\n") + std::string(e.what());
            }
        }
    }
    if (!nativeCams_.empty())
        NativeInfo->setText(Tr("Video goes directly through the SDK: in the Imaging section set Live mode to video "
                               "stream. ") +
                            Tr("Faster video is achieved with the 8 bit readout mode and a smaller ROI."));
    else
        NativeInfo->setText(Tr("No camera found. Check the USB connection and the manufacturer's camera driver; ") +
                            Tr("the camera must not be open in another program.") +
                            (errors.empty() ? QString() : "\n\n" + Q(errors)));
    for (const TNativeCam& c : nativeCams_)
        NativeCombo->addItem(Q(c.Caption));
    // There is one saved id per vendor. The first loop looks for the saved camera of the vendor
    // used last, the second accepts the saved camera of either vendor. If the last one was a QHY
    // that is now unplugged and the saved ASI is in row 0, row 0 is selected; with no match at all
    // the first camera is taken.
    const auto savedOf = [&](int32_t vendor) { return vendor == icAsi ? saved_.SavedAsi : saved_.SavedQhy; };
    int selected = -1;
    for (size_t i = 0; i < nativeCams_.size() && selected < 0; ++i)
        if (nativeKinds_[i] == nativeKind_ && nativeCams_[i].Id == savedOf(nativeKind_))
            selected = int(i);
    for (size_t i = 0; i < nativeCams_.size() && selected < 0; ++i)
        if (nativeCams_[i].Id == savedOf(nativeKinds_[i]))
            selected = int(i);
    if (selected < 0 && !nativeCams_.empty())
        selected = 0;
    NativeCombo->setCurrentIndex(selected);
}

// Fills the driver list and selects progId. Load() calls it with the saved driver and
// ChooserClick() with the one just chosen.
void TConnectDialog::FillAscomList(const std::string& progId)
{
    AscomCombo->clear();
    progIds_.clear();
    if (!AscomPlatformAvailable())
    {
        // This row is a notice and has no entry in progIds_. Row 0 then fails the size check in
        // Connection(), so the notice is not taken for a driver.
        AscomCombo->addItem(Tr("(ASCOM Platform is not installed)"));
        AscomCombo->setCurrentIndex(0);
        AscomCombo->setEnabled(false);
        ChooserButton->setEnabled(false);
        AscomSetupButton->setEnabled(false);
        return;
    }
    TAscomDriverArray drivers;
    try
    {
        AscomListDrivers(drivers, DeviceTypeName());
    }
    catch (const std::exception&)
    {
        drivers.clear();
    }
    int selected = -1;
    for (const TAscomDriver& d : drivers)
    {
        AscomCombo->addItem(Q(d.Name + "   [" + d.ProgID + "]"));
        progIds_.push_back(d.ProgID);
        if (d.ProgID == progId)
            selected = int(progIds_.size()) - 1;
    }
    // A driver that is not in the list gets a row of its own, so the saved choice survives even if
    // listing the drivers failed. With three drivers listed, the extra one becomes row 3 in both
    // the combo box and progIds_.
    if (selected < 0 && !progId.empty())
    {
        AscomCombo->addItem(Q(progId));
        progIds_.push_back(progId);
        selected = int(progIds_.size()) - 1;
    }
    if (selected < 0 && !progIds_.empty())
        selected = 0;
    AscomCombo->setCurrentIndex(selected);
}

// Opens the ASCOM Chooser with the current driver, or an empty id if none is selected. The list is
// rebuilt around the result instead of just selecting a row, because the chosen driver may not be
// in it yet. An empty result leaves everything as it was.
void TConnectDialog::ChooserClick()
{
    const int i = AscomCombo->currentIndex();
    const std::string current = i >= 0 && size_t(i) < progIds_.size() ? progIds_[size_t(i)] : std::string();
    try
    {
        std::string chosen;
        AscomChoose(chosen, DeviceTypeName(), current);
        if (!chosen.empty())
            FillAscomList(chosen);
    }
    catch (const std::exception& e)
    {
        FlatMessageDlg(QStringLiteral("ASCOM Chooser"), Q(e.what()), TMsgDlgType::mtError, mbOK);
    }
}

void TConnectDialog::AscomSetupClick()
{
    const int i = AscomCombo->currentIndex();
    // The bounds check also covers the notice row shown without an ASCOM Platform, which has no
    // ProgID.
    if (i < 0 || size_t(i) >= progIds_.size())
        return;
    try
    {
        AscomSetupDialog(progIds_[size_t(i)]);
    }
    catch (const std::exception& e)
    {
        FlatMessageDlg(QStringLiteral("ASCOM"), Q(e.what()), TMsgDlgType::mtError, mbOK);
    }
}

void TConnectDialog::SysSettingsClick()
{
    const int i = SysCombo->currentIndex();
    if (i < 0 || size_t(i) >= sysCams_.size())
        return;
    // A reference into sysCams_: the list must not be refilled until the last message below has
    // used the name.
    const TSysCamDevice& cam = sysCams_[size_t(i)];
    try
    {
        // A false result is reported as a driver without a settings dialog; failures arrive as
        // exceptions and show their own text.
        if (!SysCamSettingsDialog(cam.Id, cam.Name, this))
            FlatMessageDlg(Q(cam.Name), Tr("The camera driver has no settings dialog."), TMsgDlgType::mtInformation,
                           mbOK);
    }
    catch (const std::exception& e)
    {
        FlatMessageDlg(Q(cam.Name), Q(e.what()), TMsgDlgType::mtError, mbOK);
    }
}

// Finds Alpaca servers first and then asks each for its devices of this type. A failed discovery
// counts as no servers. The inner block ends the wait cursor before any message box opens.
void TConnectDialog::DiscoverClick()
{
    DeviceList->clear();
    alpacaDevices_.clear();
    {
        platform::formparts::TWaitCursor busy;
        TAlpacaServerArray servers;
        try
        {
            // An empty DiscoveryTargets leaves the choice of addresses to AlpacaDiscover;
            // otherwise the search goes to the given ones.
            if (DiscoveryTargets.empty())
                AlpacaDiscover(servers, kDiscoveryMs);
            else
                AlpacaDiscover(servers, kDiscoveryMs, DiscoveryTargets);
        }
        catch (const std::exception&)
        {
            servers.clear();
        }
        for (const TAlpacaServer& s : servers)
        {
            try
            {
                for (const TAlpacaDeviceInfo& d : AlpacaConfiguredDevices(s.Host, s.Port, DeviceTypeName()))
                {
                    alpacaDevices_.push_back(d);
                    DeviceList->addItem(Q(platform::Format(
                        "%s   [%s:%d  #%d]   %s", {d.DeviceName, d.Host, d.Port, d.DeviceNumber, d.ServerName})));
                }
            }
            catch (const std::exception& e)
            {
                // The empty entry keeps alpacaDevices_ in step with the list rows. If the first
                // server fails and the second has one device, that device is in row 1 and at index
                // 1. DeviceClick() knows the error row by its empty host.
                alpacaDevices_.push_back({});
                DeviceList->addItem(Q(platform::Format("%s:%d \u2013 error: %s", {s.Host, s.Port, e.what()})));
            }
        }
    }
    // Error rows count too, so they stay readable in the list and no message box appears.
    if (DeviceList->count() > 0)
    {
        DeviceList->setCurrentRow(0);
        // Selecting a row in code does not send itemClicked, so the fields are filled by a direct
        // call. If row 0 is an error row, they keep their values.
        DeviceClick();
        return;
    }
    FlatMessageDlg(Tr("Discovery"),
                   Tr("No Alpaca device of this type was found: ") + Q(DeviceTypeName()) + "." + "\n" +
                       Tr("Check that the server is running and the firewall allows UDP port 32227,") + "\n" +
                       Tr("or enter the address and port manually."),
                   TMsgDlgType::mtInformation, mbOK);
}

// Copies the clicked device into the address, port and device number fields. Connection() reads
// those fields and not the list, so they can still be edited by hand afterwards.
void TConnectDialog::DeviceClick()
{
    const int i = DeviceList->currentRow();
    if (i < 0 || size_t(i) >= alpacaDevices_.size() || alpacaDevices_[size_t(i)].Host.empty())
        return;
    const TAlpacaDeviceInfo& d = alpacaDevices_[size_t(i)];
    HostEdit->setText(Q(d.Host));
    PortSpin->setValue(d.Port);
    DeviceSpin->setValue(d.DeviceNumber);
}

// Asks the INDI server for devices of this kind and puts their names into the combo box, keeping
// the present name where possible.
void TConnectDialog::IndiListClick()
{
    const QString remembered = IndiDeviceCombo->currentText();
    std::vector<std::string> names;
    {
        platform::formparts::TWaitCursor busy;
        const std::string host = platform::Trim(IndiHostEdit->text().toStdString());
        const int32_t port = IndiPortSpin->value();
        try
        {
            // Other kinds are searched by a number and an INDI property typical of the kind, such
            // as FILTER_SLOT for a wheel; cameras have a scan function of their own.
            switch (kind_)
            {
            case TDeviceKind::dkMount:
                names = IndiScanDevices(host, port, 1, "EQUATORIAL_EOD_COORD", kIndiListMs);
                break;
            case TDeviceKind::dkFilterWheel:
                names = IndiScanDevices(host, port, 16, "FILTER_SLOT", kIndiListMs);
                break;
            case TDeviceKind::dkFocuser:
                names = IndiScanDevices(host, port, 8, "ABS_FOCUS_POSITION", kIndiListMs);
                break;
            default:
                names = IndiScanCameras(host, port, kIndiListMs);
                break;
            }
        }
        catch (const std::exception& e)
        {
            names.clear();
            // Qt keeps override cursors on a stack. The wait cursor is taken off so the message
            // box has a normal pointer, and put back afterwards so that the end of the block finds
            // the stack as busy left it. The two calls must stay paired.
            QApplication::restoreOverrideCursor();
            FlatMessageDlg(QStringLiteral("INDI"), Tr("Cannot connect to the INDI server:") + "\n" + Q(e.what()),
                           TMsgDlgType::mtError, mbOK);
            QApplication::setOverrideCursor(Qt::WaitCursor);
        }
    }
    // Clearing an editable combo box also empties its edit field, which is why the name was read
    // at the start.
    IndiDeviceCombo->clear();
    for (const std::string& n : names)
        IndiDeviceCombo->addItem(Q(n));
    if (!names.empty())
    {
        // findText gives -1 when the server did not report the earlier name; the first device is
        // selected then.
        const int i = IndiDeviceCombo->findText(remembered);
        IndiDeviceCombo->setCurrentIndex(i >= 0 ? i : 0);
        return;
    }
    // With no devices found, the typed name is put back so it can still be used.
    IndiDeviceCombo->setEditText(remembered);
    FlatMessageDlg(QStringLiteral("INDI"),
                   Tr("The server did not report any device of this type (") + Q(DeviceTypeName()) + ").",
                   TMsgDlgType::mtInformation, mbOK);
}

// Builds the settings from the widgets without changing the dialog, so it can also be called while
// the dialog is open. It starts from a copy of saved_, so values that no widget supplies, such as
// the saved cameras of both vendors, pass through unchanged.
TSavedConnection TConnectDialog::Connection() const
{
    TSavedConnection c = saved_;
    c.Kind = kind_;
    c.Interface = CurrentInterface();
    c.AlpacaHost = HostEdit->text().toStdString();
    c.AlpacaPort = PortSpin->value();
    c.AlpacaDevice = DeviceSpin->value();
    const int i = AscomCombo->currentIndex();
    c.SelectedProgId = i >= 0 && size_t(i) < progIds_.size() ? progIds_[size_t(i)] : std::string();
    c.IndiHost = IndiHostEdit->text().toStdString();
    c.IndiPort = IndiPortSpin->value();
    c.IndiDevice = IndiDeviceCombo->currentText().toStdString();
    c.IndiLoadConfig = IndiConfigCheck->isChecked();
    // The box becomes editable when the wheel's native page is first opened. Until then it holds
    // no names, and the value copied from saved_ stays.
    if (kind_ == TDeviceKind::dkFilterWheel && NativeCombo->isEditable())
        c.FilterNamesText = NativeCombo->currentText().toStdString();
    const int n = NativeCombo->currentIndex();
    // Restricted to cameras because a filter wheel uses the same combo box for its names.
    c.SelectedNativeKey = kind_ == TDeviceKind::dkCamera && n >= 0 && size_t(n) < nativeCams_.size()
                              ? nativeCams_[size_t(n)].Id
                              : std::string();
    const int sc = SysCombo->currentIndex();
    // If no system camera is selected, for instance because no search has run, these two fields
    // keep what came from saved_.
    if (sc >= 0 && size_t(sc) < sysCams_.size())
    {
        c.SelectedSysId = sysCams_[size_t(sc)].Id;
        c.SelectedSysName = sysCams_[size_t(sc)].Name;
    }
    // An empty format key can mean the automatic entry or a list that was not loaded. This flag
    // tells the two apart.
    c.HasFormatList = SysFormatCombo->count() > 0;
    const int f = SysFormatCombo->currentIndex();
    // Row 0 is the automatic entry and gives an empty key; row 3 gives the key of sysFormats_[2].
    c.SelectedSysFormat =
        f >= 1 && size_t(f - 1) < sysFormats_.size() ? SysCamFormatKey(sysFormats_[size_t(f - 1)]) : std::string();
    c.SysMono = SysMonoCheck->isChecked();
    return c;
}

// Returns null and leaves the ini file untouched if the user cancels. The connection is read while
// the dialog object still exists, because its values live in the widgets, and it is saved before
// the camera is created, so the choice is kept even if creation throws. The caller owns the
// result.
std::unique_ptr<TAstroCamera> ChooseCamera(QWidget* owner, platform::TMemIniFile& ini)
{
    TConnectDialog dialog(owner, TDeviceKind::dkCamera, ini);
    if (dialog.exec() != QDialog::Accepted)
        return nullptr;
    const TSavedConnection c = dialog.Connection();
    SaveConnection(ini, c);
    return CreateCameraOfKind(c);
}

// Works like ChooseCamera() for the given kind: null and no saving on cancel, otherwise the
// settings go into ini before the device is created.
std::unique_ptr<TAstroDevice> ChooseDevice(QWidget* owner, TDeviceKind kind, platform::TMemIniFile& ini)
{
    TConnectDialog dialog(owner, kind, ini);
    if (dialog.exec() != QDialog::Accepted)
        return nullptr;
    const TSavedConnection c = dialog.Connection();
    SaveConnection(ini, c);
    return CreateDevicesOfKind(c);
}

} // namespace capture
