// The program settings dialog: four pages built in code, the instruments page driven by the
// Qt-free TDeviceChoices, and the searches for ASCOM drivers, Alpaca servers and INDI devices.

#include "capture/app/fSettings.h"

#include "capture/app/core/uCaptureStart.h"
#include "capture/app/core/uMainSettings.h"
#include "capture/app/core/uProfiles.h"
#include "capture/app/fMain.h"
#include "capture/core/uIniFiles.h"
#include "capture/devices/uAlpacaDiscovery.h"
#include "capture/devices/uAscomCom.h"
#include "capture/devices/uIndiClient.h"
#include "capture/sky/ui/uSolvePanel.h"
#include "capture/toolkit/core/uLang.h"
#include "capture/toolkit/uFileDlg.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uFlatNight.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/classlib/Paths.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <algorithm>

namespace capture
{

// Optional hook for the Alpaca search: when it is set, FindAlpacaDevices calls it afresh for each
// search and hands the returned endpoints to AlpacaDiscover. When it is empty, AlpacaDiscover runs
// without a target list. Being static, one assignment affects every dialog.
std::function<std::vector<platform::TUdpEndpoint>()> TfrmSettings::AlpacaTargets;

namespace
{

QString Trimmed(const QLineEdit* e)
{
    return e->text().trimmed();
}

// Rows of caption and control from the top of a page.
struct TPageRows
{
    // Parent of every label made here. Row places its control by page coordinates too, so the
    // control must have been created with this same page as parent.
    QWidget* page;
    // Top of the next free row in already scaled pixels. Row and Note move it on, Caption does
    // not, so code that places controls by hand after Caption has to add the row height itself.
    int32_t y = ScalePx(12);
    QLabel* Caption(const QString& text, const char* name = nullptr)
    {
        auto* l = new QLabel(text, page);
        if (name)
            l->setObjectName(name);
        l->setGeometry(ScalePx(16), y + ScalePx(3), ScalePx(190), ScalePx(20));
        return l;
    }
    // Places the caption and control on the current row, then steps down. At 100 % scale the first
    // row sits at y = 12 and leaves y at 44. A control that belongs beside a row just added is
    // therefore placed at y minus ScalePx(32), as the two browse buttons do.
    template <class T> T* Row(const QString& caption, T* control, int32_t width = 300)
    {
        Caption(caption);
        control->setGeometry(ScalePx(210), y, ScalePx(width), ScalePx(24));
        y += ScalePx(32);
        return control;
    }
    // Unlike Row, the step depends on the text: the given height plus a gap of 8, both before
    // scaling. Text that wraps to more lines needs a larger height passed in, because the label
    // does not grow by itself.
    QLabel* Note(const QString& text, int32_t height = 40)
    {
        auto* l = new QLabel(text, page);
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        l->setGeometry(ScalePx(16), y, ScalePx(580), ScalePx(height));
        y += ScalePx(height + 8);
        return l;
    }
};

// Returns the same pointer with its own type, so a widget can be created, named and assigned in
// one expression.
template <class T> T* Named(T* w, const char* name)
{
    w->setObjectName(name);
    return w;
}

TFlatButton* NewButton(QWidget* parent, const char* name, const QString& text, const QString& hint = {})
{
    auto* b = Named(new TFlatButton(parent), name);
    b->SetText(text);
    b->setToolTip(hint);
    return b;
}

// The hourglass while a search runs, restored whatever happens.
struct TWaitCursor
{
    // Qt keeps override cursors on a stack, so this push needs exactly one matching pop. The
    // destructor supplies it, also when a search leaves by an exception or an early return.
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

// Builds every control once with neutral defaults and reads no settings; CreateSettingsDialog
// fills in the values afterwards. Controls are placed by fixed scaled coordinates rather than
// layouts, so a new row on a page must fit into the fixed dialog size.
TfrmSettings::TfrmSettings(QWidget* owner) : QDialog(owner)
{
    setObjectName("frmSettings");
    setWindowTitle("Program settings");
    setModal(true);
    setFixedSize(ScalePx(620), ScalePx(470));
    SetControlColor(this, ThemeColor(tcPanel));

    pcPages = Named(new TFlatPages(this), "pcPages");
    pcPages->setGeometry(0, 0, width(), height() - ScalePx(60));
    // Each page gets an inner panel that carries its controls. The panel is sized from the dialog
    // because the page itself has no layout to stretch it.
    const auto page = [&](const QString& caption, const char* name)
    {
        QWidget* p = pcPages->AddPage(caption);
        auto* panel = Named(new QWidget(p), name);
        panel->setGeometry(0, 0, width(), height() - ScalePx(90));
        return panel;
    };
    pnlGeneral = page("General", "pnlGeneral");
    pnlFiles = page("Files", "pnlFiles");
    pnlDevices = page("Instruments", "pnlDevices");
    pnlSolve = page("Plate solving (ASTAP)", "pnlSolve");

    TPageRows general{pnlGeneral};
    cbLanguage = general.Row("Language", Named(new QComboBox(pnlGeneral), "cbLanguage"), 200);
    for (const TLanguage& l : Languages())
        cbLanguage->addItem(QString::fromUtf8(l.Name));
    cbLanguage->setToolTip("Language of the user interface. The change applies after restarting the program.");
    seGuiScale = general.Row("GUI scale [%]", Named(new QSpinBox(pnlGeneral), "seGuiScale"), 100);
    seGuiScale->setRange(75, 200);
    seGuiScale->setSingleStep(5);
    seGuiScale->setValue(100);
    seGuiScale->setToolTip(
        "Size of fonts and controls in percent (75\u2013200). The change applies after restarting the program.");
    general.Note("Changes apply after restarting the program.", 24);

    TPageRows files{pnlFiles};
    edFolder = files.Row("Folder for captures", Named(new QLineEdit(pnlFiles), "edFolder"), 330);
    edFolder->setToolTip("Captures are saved here, into subfolders by the template in the Capture panel.");
    btnFolder = NewButton(pnlFiles, "btnFolder", "\u2026", "Select folder");
    // The row above has already moved y on, so one row height is taken off again to put the button
    // level with edFolder.
    btnFolder->setGeometry(ScalePx(546), files.y - ScalePx(32), ScalePx(40), ScalePx(24));
    btnFolder->OnClick = [this](TFlatButton*) { FolderClick(); };
    cbProfile = files.Row("Profile at startup", Named(new QComboBox(pnlFiles), "cbProfile"), 250);
    cbProfile->setToolTip("Settings profile loaded at program start. Profiles are saved in the Capture panel (section "
                          "Settings profile).");
    cbFormat = files.Row("Default capture format", Named(new QComboBox(pnlFiles), "cbFormat"), 200);
    // The row number is used directly as the Format value, 0 for frames and 1 for video, so the
    // order of these items must not change.
    cbFormat->addItems({"Frames (FITS)", "Video (SER)"});
    cbFormat->setToolTip("Frames are saved as FITS files, video as one SER file.");
    files.Note("The folder and format are also set in the Capture panel. They cannot be changed while a capture is "
               "running.");

    TPageRows dev{pnlDevices};
    cbProtocol = dev.Row("Default protocol", Named(new QComboBox(pnlDevices), "cbProtocol"), 200);
    // ProtocolListIndex and ProtocolCodeOfIndex translate between these rows and the protocol
    // codes. Reordering or adding an item here requires the same change there, and in the clamp to
    // 0..2 in ProtocolChange.
    cbProtocol->addItems({"ASCOM", "ASCOM Alpaca", "INDI"});
    cbProtocol->setToolTip("Interface used to connect the camera and the devices selected below.");
    // Caption leaves y where it is, so host, port label and port share this line; the step to the
    // next row follows by hand below.
    lblServer = Named(dev.Caption("Server:"), "lblServer");
    edServer = Named(new QLineEdit(pnlDevices), "edServer");
    edServer->setGeometry(ScalePx(210), dev.y, ScalePx(170), ScalePx(24));
    lblPort = Named(new QLabel("Port:", pnlDevices), "lblPort");
    lblPort->setGeometry(ScalePx(390), dev.y + ScalePx(3), ScalePx(40), ScalePx(20));
    sePort = Named(new QSpinBox(pnlDevices), "sePort");
    sePort->setRange(1, 65535);
    sePort->setValue(11111);
    sePort->setGeometry(ScalePx(430), dev.y, ScalePx(80), ScalePx(24));
    dev.y += ScalePx(32);
    btnFind =
        NewButton(pnlDevices, "btnFind", "Find devices",
                  "Find the devices of the selected protocol (ASCOM drivers, Alpaca discovery, devices of the INDI "
                  "server).");
    btnFind->setGeometry(ScalePx(210), dev.y, ScalePx(120), ScalePx(26));
    btnFind->OnClick = [this](TFlatButton*) { FindClick(); };
    lblFindInfo = Named(new QLabel(pnlDevices), "lblFindInfo");
    lblFindInfo->setGeometry(ScalePx(340), dev.y + ScalePx(3), ScalePx(260), ScalePx(20));
    dev.y += ScalePx(34);
    chkAutoConnect = Named(new TFlatCheck(pnlDevices), "chkAutoConnect");
    chkAutoConnect->SetText("Connect the selected devices at startup");
    chkAutoConnect->setToolTip(
        "At program start connect the camera and devices selected below (without the Connect dialog).");
    chkAutoConnect->setGeometry(ScalePx(16), dev.y, ScalePx(400), ScalePx(22));
    dev.y += ScalePx(30);
    cbCamera = dev.Row("Camera", Named(new QComboBox(pnlDevices), "cbCamera"), 380);
    cbMount = dev.Row("Mount", Named(new QComboBox(pnlDevices), "cbMount"), 380);
    cbFocuser = dev.Row("Focuser", Named(new QComboBox(pnlDevices), "cbFocuser"), 380);
    cbWheel = dev.Row("Filter wheel", Named(new QComboBox(pnlDevices), "cbWheel"), 380);

    TPageRows solve{pnlSolve};
    edAstap = solve.Row("Program location", Named(new QLineEdit(pnlSolve), "edAstap"), 330);
    edAstap->setToolTip("astap_cli (or astap) including the star database (D50, D20, ...)");
    btnAstap = NewButton(pnlSolve, "btnAstap", "\u2026", "ASTAP program");
    btnAstap->setGeometry(ScalePx(546), solve.y - ScalePx(32), ScalePx(40), ScalePx(24));
    btnAstap->OnClick = [this](TFlatButton*) { AstapClick(); };
    seFov = solve.Row("Field of view [\u00b0]", Named(new QDoubleSpinBox(pnlSolve), "seFov"), 100);
    seFov->setRange(0, 30);
    seFov->setSingleStep(0.1);
    // The spin box rounds to its decimals, so a field of 1.234 set here is read back as 1.23 when
    // the dialog is accepted.
    seFov->setDecimals(2);
    seFov->setToolTip("Field of view height in degrees. 0 = compute from the pixel size and focal length.");
    seRadius = solve.Row("Search field [\u00b0]", Named(new QDoubleSpinBox(pnlSolve), "seRadius"), 100);
    seRadius->setRange(1, 180);
    seRadius->setSingleStep(5);
    // Whole degrees only: the radius handed back on OK is rounded and lies within 1 to 180.
    seRadius->setDecimals(0);
    seRadius->setValue(30);
    seRadius->setToolTip("Search radius around the mount position [\u00b0]; without a mount the whole sky is searched");
    solve.Note("Field of view 0 = computed from the camera pixel size and the focal length. The search field is the "
               "radius around the mount position; without a mount the whole sky is searched. The same values are "
               "in the Astrometry panel.",
               60);
    pcPages->SetActiveIndex(0);

    btnOK = NewButton(this, "btnOK", "OK");
    btnOK->Default = true;
    btnOK->ModalResult = QDialog::Accepted;
    btnOK->setGeometry(width() - ScalePx(232), height() - ScalePx(44), ScalePx(100), ScalePx(28));
    btnCancel = NewButton(this, "btnCancel", "Cancel");
    btnCancel->Cancel = true;
    btnCancel->ModalResult = QDialog::Rejected;
    btnCancel->setGeometry(width() - ScalePx(116), height() - ScalePx(44), ScalePx(100), ScalePx(28));

    // The signals are connected only after all controls hold their initial values. Connected
    // earlier, setting port 11111 above would already run DevicesChange and mark the device
    // choices as changed.
    connect(cbProtocol, &QComboBox::currentIndexChanged, this, [this] { ProtocolChange(); });
    connect(edServer, &QLineEdit::textChanged, this, [this] { DevicesChange(edServer); });
    connect(sePort, &QSpinBox::valueChanged, this, [this] { DevicesChange(sePort); });
    // The combo is captured by value and passed on as the sender, so that DevicesChange can find
    // out which device kind was touched.
    for (QComboBox* c : {cbCamera, cbMount, cbFocuser, cbWheel})
        connect(c, &QComboBox::currentIndexChanged, this, [this, c] { DevicesChange(c); });
    AttachFlatDialogHelper(this);
    FitFormCaptions(this);
}

// Maps a device kind to its combo: 0 camera, 1 mount, 2 filter wheel, 3 focuser. This is not the
// order on the page, where the focuser stands above the wheel. The found lists, the INDI scan
// table and the saved index array use the same numbering, so loops over kinds should go through
// this method.
QComboBox* TfrmSettings::DeviceCombo(int32_t kind) const
{
    switch (kind)
    {
    case 0:
        return cbCamera;
    case 1:
        return cbMount;
    case 2:
        return cbWheel;
    default:
        return cbFocuser;
    }
}

// Fills the startup profile list from the settings file. Row 0 stands for no profile:
// RunSettingsDialog saves an empty name for it and the row's text for the others.
void TfrmSettings::FillProfileCombo(const std::string& startup)
{
    const TQvMemIniFile ini(CaptureSettingsPath());
    int32_t selected = 0;
    cbProfile->clear();
    // StartupProfileItems also sets selected through its reference argument. It is called once,
    // before the loop starts, so the index is ready when the combo has been filled.
    for (const std::string& item : StartupProfileItems(ini, startup, selected))
        cbProfile->addItem(QString::fromStdString(item));
    cbProfile->setCurrentIndex(selected);
}

// Reads the saved device choices into Devices. It has to run before UpdateDevicePage, which takes
// the protocol, the server and the lists from there.
void TfrmSettings::LoadDeviceChoices()
{
    const TQvMemIniFile ini(CaptureSettingsPath());
    Devices.Load(ini);
    chkAutoConnect->SetCheckedQuiet(Devices.AutoConnect);
}

// Brings the whole instruments page in line with Devices.Protocol: protocol row, server fields,
// then device lists. Setting the controls emits their change signals, so Suppress is held
// meanwhile; otherwise merely opening the page would count as a change by the user.
void TfrmSettings::UpdateDevicePage()
{
    Suppress = true;
    // ProtocolListIndex can give a negative result, which would leave the combo without a
    // selection; the first row is shown then.
    cbProtocol->setCurrentIndex(std::max(ProtocolListIndex(Devices.Protocol), 0));
    // A null server means the protocol has no host and port, and the four server controls are
    // hidden.
    const TDevServer* server = Devices.ServerOf(Devices.Protocol);
    for (QWidget* w : std::initializer_list<QWidget*>{lblServer, edServer, lblPort, sePort})
        w->setVisible(server != nullptr);
    if (server)
    {
        edServer->setText(QString::fromStdString(server->Host));
        // The spin box takes only valid TCP ports, so a stored port 0 is shown as 1 while Devices
        // keeps the 0 for now.
        sePort->setValue(std::clamp(server->Port, 1, 65535));
    }
    // Cleared before the ASCOM scan below, since that scan may put its own message here.
    lblFindInfo->clear();
    Suppress = false;
    // ASCOM drivers are listed without a click, but only the first time this protocol is shown.
    // Later scans come from the Find button; Alpaca and INDI, which go over the network, are
    // searched only on request.
    if (Devices.Protocol == 3 && !AscomListed)
        ScanAscomDrivers();
    Suppress = true;
    FillDeviceLists();
    Suppress = false;
}

// Rebuilds the four device combos from Devices.Shown. Callers must hold Suppress: clearing and
// refilling a combo changes its current index, and DevicesChange would pass those passing values
// to Devices.Choose as if the user had picked them.
void TfrmSettings::FillDeviceLists()
{
    Devices.FillShown();
    for (int32_t k = 0; k < kDevKinds; ++k)
    {
        QComboBox* combo = DeviceCombo(k);
        // The extra first row shifts the list by one: combo row 0 is no device and row 3 is
        // Shown[k][2]. StartupComboIndex and Choose work with combo rows, not with positions in
        // Shown.
        QStringList items{"(none)"};
        for (const TDevChoice& c : Devices.Shown[size_t(k)])
            items << QString::fromStdString(c.Text);
        combo->clear();
        combo->addItems(items);
        combo->setCurrentIndex(Devices.StartupComboIndex(k));
    }
}

// Copies host and port from the controls into the server entry of the current protocol, and does
// nothing for a protocol without one. The fields belong to whatever Devices.Protocol says, so it
// has to be called before that value changes.
void TfrmSettings::StoreServerFields()
{
    if (TDevServer* server = Devices.ServerOf(Devices.Protocol))
    {
        server->Host = Trimmed(edServer).toStdString();
        server->Port = sePort->value();
    }
}

// Reacts to the user picking another protocol; changes made by UpdateDevicePage itself are ignored
// through Suppress.
void TfrmSettings::ProtocolChange()
{
    if (Suppress)
        return;
    // The fields still show the old protocol's server. Storing them after the next line would
    // write, for example, the Alpaca host into the INDI entry and lose it for Alpaca.
    StoreServerFields();
    Devices.Protocol = ProtocolCodeOfIndex(std::clamp(cbProtocol->currentIndex(), 0, 2));
    Devices.Changed = true;
    UpdateDevicePage();
}

// Marks the choices as changed and, if the sender is a device combo, records the new row for its
// kind. For the host and port fields no combo matches, so only the flag is set; their text reaches
// Devices later through StoreServerFields.
void TfrmSettings::DevicesChange(QObject* sender)
{
    if (Suppress)
        return;
    Devices.Changed = true;
    for (int32_t k = 0; k < kDevKinds; ++k)
        if (sender == DeviceCombo(k))
            Devices.Choose(k, DeviceCombo(k)->currentIndex());
}

// Fills the found lists of protocol 3 from the installed ASCOM drivers. It leaves the combos
// alone; callers run FillDeviceLists afterwards.
void TfrmSettings::ScanAscomDrivers()
{
    // Set before the platform check, so that a computer without ASCOM is not checked again each
    // time the protocol is selected.
    AscomListed = true;
    if (!AscomPlatformAvailable())
    {
        lblFindInfo->setText("(ASCOM Platform is not installed)");
        return;
    }
    for (int32_t k = 0; k < kDevKinds; ++k)
    {
        TAscomDriverArray drivers;
        AscomListDrivers(drivers, DevAscomType(k));
        TDevChoiceArray& found = Devices.FoundOf(3, k);
        // FoundOf returns a reference into Devices, so clearing it here keeps a repeated search
        // from listing drivers twice.
        found.clear();
        for (const TAscomDriver& d : drivers)
            found.push_back(AscomChoice(d.ProgID, d.Name));
    }
}

// Searches in two steps: discovery collects servers, then each server is asked for its configured
// devices. The lists of all kinds are emptied first, so results of an earlier search do not
// remain.
void TfrmSettings::FindAlpacaDevices()
{
    for (int32_t k = 0; k < kDevKinds; ++k)
        Devices.FoundOf(2, k).clear();
    TAlpacaServerArray servers;
    // A failed discovery does not end the search. The server typed on the page is still added
    // below and queried, which also helps where discovery does not reach it.
    try
    {
        if (AlpacaTargets)
            AlpacaDiscover(servers, 1500, AlpacaTargets());
        else
            AlpacaDiscover(servers, 1500);
    }
    catch (const std::exception& e)
    {
        lblFindInfo->setText(QString::fromStdString(e.what()));
    }
    const std::string host = Trimmed(edServer).toStdString();
    const int32_t port = sePort->value();
    // Hosts are compared as text, ignoring case, together with the port. This keeps a typed server
    // that was also discovered from being queried twice and its devices listed twice; a host name
    // and its numeric address still count as two servers.
    const auto same = [&](const TAlpacaServer& s)
    {
        return QString::fromStdString(s.Host).compare(QString::fromStdString(host), Qt::CaseInsensitive) == 0 &&
               s.Port == port;
    };
    if (!host.empty() && std::none_of(servers.begin(), servers.end(), same))
        servers.push_back({host, port});
    int32_t count = 0;
    for (const TAlpacaServer& s : servers)
    {
        TAlpacaDeviceInfoArray devices;
        try
        {
            devices = AlpacaConfiguredDevices(s.Host, s.Port, "");
        }
        catch (const std::exception&)
        {
            continue; // a server that does not answer lists nothing
        }
        // A device goes to the kind whose ASCOM type name equals its type, ignoring case, and
        // other types are dropped. A server with one camera, one focuser and one device of a type
        // not handled here adds 2 to the count.
        for (const TAlpacaDeviceInfo& d : devices)
            for (int32_t k = 0; k < kDevKinds; ++k)
                if (QString::fromStdString(d.DeviceType).compare(DevAscomType(k), Qt::CaseInsensitive) == 0)
                {
                    Devices.FoundOf(2, k).push_back(AlpacaChoice(s.Host, s.Port, d.DeviceNumber, d.DeviceName));
                    ++count;
                }
    }
    lblFindInfo->setText(QString("Found: %1").arg(count));
}

// Asks one INDI server for devices, kind by kind, and stores them under protocol 4. Every entry
// carries the host and port typed now, so it stays tied to this server.
void TfrmSettings::FindIndiDevices()
{
    const std::string host = Trimmed(edServer).toStdString();
    const int32_t port = sePort->value();
    struct TScan
    {
        // Device kind in the numbering of DeviceCombo; it selects the list that receives the
        // names.
        int32_t Kind;
        int32_t Interface;
        const char* Property;
    };
    // Cameras are missing from this table because they have a scan function of their own, called
    // first.
    const TScan scans[] = {{1, 1, "EQUATORIAL_EOD_COORD"}, {2, 16, "FILTER_SLOT"}, {3, 8, "ABS_FOCUS_POSITION"}};
    int32_t count = 0;
    std::string error;
    for (int32_t k = 0; k < kDevKinds; ++k)
        Devices.FoundOf(4, k).clear();
    const auto add = [&](int32_t kind, const std::vector<std::string>& names)
    {
        for (const std::string& n : names)
            Devices.FoundOf(4, kind).push_back(IndiChoice(host, port, n));
        count += int32_t(names.size());
    };
    // One try covers all scans: the first failure skips the remaining kinds but keeps what was
    // already added. If the camera scan gives two names and the mount scan throws, the label shows
    // "Found: 2" followed by the error text.
    try
    {
        add(0, IndiScanCameras(host, port, 3000));
        for (const TScan& s : scans)
            add(s.Kind, IndiScanDevices(host, port, s.Interface, s.Property, 3000));
    }
    catch (const std::exception& e)
    {
        error = e.what();
    }
    lblFindInfo->setText(QString("Found: %1").arg(count) +
                         (error.empty() ? QString() : " \u2013 " + QString::fromStdString(error)));
}

// Runs the search for the current protocol and then refreshes the combos. The search functions
// only fill the found lists in Devices; nothing appears in the combos before FillDeviceLists.
void TfrmSettings::FindClick()
{
    StoreServerFields();
    {
        TWaitCursor wait;
        switch (Devices.Protocol)
        {
        case 3:
            ScanAscomDrivers();
            break;
        case 2:
            FindAlpacaDevices();
            break;
        case 4:
            FindIndiDevices();
            break;
        default:
            break;
        }
    }
    Suppress = true;
    FillDeviceLists();
    Suppress = false;
}

void TfrmSettings::FolderClick()
{
    TFlatDirDialog dialog;
    dialog.Title = "Select folder";
    dialog.InitialDir = Trimmed(edFolder).toStdString();
    // The field is changed only when the dialog is confirmed; cancelling keeps the typed folder.
    if (dialog.Execute(this))
        edFolder->setText(QString::fromStdString(dialog.FileName));
}

void TfrmSettings::AstapClick()
{
    TFlatOpenDialog dialog;
    dialog.Title = "ASTAP program";
    dialog.Filter = "ASTAP (astap_cli, astap)|astap*|All files|*";
    const std::string path = Trimmed(edAstap).toStdString();
    // With an empty field InitialDir stays at the dialog's own default instead of being derived
    // from an empty path.
    if (!path.empty())
        dialog.InitialDir = platform::ExtractFilePath(path);
    if (dialog.Execute(this))
        edAstap->setText(QString::fromStdString(dialog.FileName));
}

// Passes the state of the page to Devices and lets it write the settings. Called from within
// ChangeSettingsFile, so it writes to the ini object given and does not open the file itself.
void TfrmSettings::SaveDeviceChoices(platform::TMemIniFile& ini)
{
    Devices.AutoConnect = chkAutoConnect->Checked();
    // The server fields are taken over only after a change. Otherwise just pressing OK could
    // replace a stored value by its displayed form, such as port 0 by the clamped 1.
    if (Devices.Changed)
        StoreServerFields();
    // Indexed by device kind, with combo rows as values, so 0 means no device.
    std::array<int32_t, kDevKinds> index{};
    for (int32_t k = 0; k < kDevKinds; ++k)
        index[size_t(k)] = DeviceCombo(k)->currentIndex();
    Devices.Save(ini, index);
}

// Creates the dialog and loads it from the settings file and the given settings, without showing
// it. The caller receives the pointer and must delete it, unless it leaves that to the Qt parent.
TfrmSettings* CreateSettingsDialog(QWidget* owner, const TProgramSettings& settings)
{
    auto* dlg = new TfrmSettings(owner);
    std::string startup;
    {
        const TQvMemIniFile ini(CaptureSettingsPath());
        // Kept so that RunSettingsDialog can tell whether the scale was changed while the dialog
        // was open.
        dlg->OpenedGuiScale = ReadGuiScale(ini);
        startup = ini.ReadString("Startup", "Profile", "");
    }
    dlg->FillProfileCombo(startup);
    dlg->LoadDeviceChoices();
    dlg->cbLanguage->setCurrentIndex(std::max(LanguageIndex(CurrentLanguage()), 0));
    dlg->seGuiScale->setValue(dlg->OpenedGuiScale);
    dlg->edFolder->setText(QString::fromStdString(settings.Folder));
    dlg->cbFormat->setCurrentIndex(std::clamp(settings.Format, 0, 1));
    // Folder and format are locked during a capture; RunSettingsDialog leaves both values alone in
    // the same case.
    for (QWidget* w : std::initializer_list<QWidget*>{dlg->edFolder, dlg->btnFolder, dlg->cbFormat})
        w->setEnabled(!settings.CaptureRunning);
    // Needs the choices read by LoadDeviceChoices above, and may already scan for ASCOM drivers if
    // that is the saved protocol.
    dlg->UpdateDevicePage();
    dlg->edAstap->setText(QString::fromStdString(settings.AstapPath));
    dlg->seFov->setValue(settings.FieldDeg);
    dlg->seRadius->setValue(settings.RadiusDeg);
    return dlg;
}

// Shows the dialog modally and applies the result. On cancel it returns false with settings
// untouched and nothing written. On OK the language, scale, startup profile and devices go to the
// settings file here, while the remaining values are only returned in settings for the caller to
// apply.
bool RunSettingsDialog(QWidget* owner, TProgramSettings& settings, bool& restartNeeded)
{
    restartNeeded = false;
    const std::string language = CurrentLanguage();
    // The unique_ptr deletes the dialog on every return path. That is compatible with the Qt
    // parent, because a deleted child removes itself from its parent.
    std::unique_ptr<TfrmSettings> dlg(CreateSettingsDialog(owner, settings));
    CentreOnMainWindow(dlg.get());
    if (dlg->exec() != QDialog::Accepted)
        return false;
    const std::string path = CaptureSettingsPath();
    const int32_t index = std::max(dlg->cbLanguage->currentIndex(), 0);
    // The combo was filled in the order of Languages(), so its row is the index. Both ends are
    // limited: no selection (-1) becomes 0, and a row past the end becomes the last language.
    const std::string code = Languages()[size_t(std::min<int32_t>(index, int32_t(Languages().size()) - 1))].Code;
    if (code != language)
    {
        SaveLanguageSetting(path, code);
        restartNeeded = true;
    }
    const std::string profile =
        dlg->cbProfile->currentIndex() <= 0 ? std::string() : dlg->cbProfile->currentText().toStdString();
    const int32_t scale = dlg->seGuiScale->value();
    ChangeSettingsFile(path,
                       [&](platform::TMemIniFile& ini)
                       {
                           // The key is written only if the scale differs from the one at opening,
                           // so an unchanged scale neither adds the key nor asks for a restart.
                           if (scale != dlg->OpenedGuiScale)
                           {
                               ini.WriteInteger("View", "GuiScale", scale);
                               restartNeeded = true;
                           }
                           ini.WriteString("Startup", "Profile", profile);
                           dlg->SaveDeviceChoices(ini);
                       });
    // Uses the state from when the dialog was opened, which also decided whether these two
    // controls were enabled.
    if (!settings.CaptureRunning)
    {
        settings.Folder = Trimmed(dlg->edFolder).toStdString();
        settings.Format = std::max(dlg->cbFormat->currentIndex(), 0);
    }
    settings.AstapPath = Trimmed(dlg->edAstap).toStdString();
    settings.FieldDeg = dlg->seFov->value();
    settings.RadiusDeg = dlg->seRadius->value();
    return true;
}

// Collects the current values, runs the dialog and distributes the result to the main form, the
// solve panel and the settings file. SolvePanel may be null, so it is checked both when reading
// and when writing back.
void TfrmMain::ShowProgramSettings()
{
    TProgramSettings s;
    s.Folder = QString::fromStdString(Settings.Folder).trimmed().toStdString();
    s.Format = Settings.Format;
    s.CaptureRunning = CaptureRunning();
    if (SolvePanel)
        SolvePanel->GetSolverOptions(s.AstapPath, s.FieldDeg, s.RadiusDeg);
    bool restart = false;
    if (!RunSettingsDialog(this, s, restart))
        return;
    // Asked again instead of using s.CaptureRunning, because the modal dialog runs its own event
    // loop and a capture may have started or ended meanwhile. The folder and format are not
    // replaced under a running capture.
    if (!CaptureRunning())
    {
        Settings.Folder = s.Folder;
        Settings.Format = std::clamp(s.Format, 0, 1);
        // The capture group is saved with its controls; until they exist its two keys go alone.
        ChangeSettingsFile(CaptureSettingsPath(),
                           [&](platform::TMemIniFile& ini)
                           {
                               ini.WriteString("Capture", "Folder", Settings.Folder);
                               ini.WriteInteger("Capture", "Format", Settings.Format);
                           });
    }
    if (SolvePanel)
        SolvePanel->SetSolverOptions(s.AstapPath, s.FieldDeg, s.RadiusDeg);
    SaveProgramSettings();
    AddLog(restart ? "Program settings saved – they apply after restarting the program." : "Program settings saved.");
}

} // namespace capture
