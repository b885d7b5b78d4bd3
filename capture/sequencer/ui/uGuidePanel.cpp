/*
 * Builds the three sections of guiding controls and turns clicks in them, and calls from the
 * sequencer's host, into requests to the PHD2 client. The client holds the connection and the live
 * state; the panel keeps no copy and asks for a fresh status whenever it needs one. RefreshStatus
 * pulls in the opposite direction: it drains the client's log to OnLog, then updates buttons,
 * labels and chart. The settling limits live in the spin boxes themselves, where StartGuiding and
 * Dither read them at the moment of the call. The client is created before the widgets, because
 * the first button update already queries it.
 */
#include "capture/sequencer/ui/uGuidePanel.h"

#include "capture/sequencer/uGuideText.h"
#include "capture/toolkit/core/uLang.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/classlib/Format.h"
#include "platform/gui/Graphics.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QSpinBox>
#include <algorithm>
#include <cmath>
#include <utility>

namespace capture
{

namespace
{

// These and the other sizes in this file are unscaled pixels; ScalePx converts them where a widget
// is placed.
constexpr int32_t kCaptionLeft = 10;
constexpr int32_t kControlLeft = 112;
constexpr int32_t kControlWidth = 170;

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

QString Tr(const char* text)
{
    return QString::fromStdString(TranslateText(text));
}

QColor Colour(TThemeColor role)
{
    return platform::ColorToQColor(ThemeColor(role));
}

// The text is set 4 px below the row's top so that it lines up with the taller control beside it.
// The caller's row position is not advanced.
QLabel* Caption(QWidget* parent, const char* text, int32_t top)
{
    auto* label = new QLabel(Tr(text), parent);
    label->move(ScalePx(kCaptionLeft), ScalePx(top + 4));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Colour(tcHint));
    label->setPalette(palette);
    label->adjustSize();
    return label;
}

// The size hint is in screen pixels, so it is unscaled before it is compared with the minimum of
// 23. The next row then starts 6 px below: a control no taller than 23 placed at top 2 leaves top
// at 2 + 23 + 6 = 31.
void PlaceRow(QWidget* control, int32_t width, int32_t& top)
{
    const int32_t height = std::max(23, UnscalePx(control->sizeHint().height()));
    control->setGeometry(ScalePx(kControlLeft), ScalePx(top), ScalePx(width), ScalePx(height));
    top += height + 6;
}

// The order of the setters matters: QDoubleSpinBox rounds its range and value to the decimals in
// force, and clamps a value to the range in force, which is 0 to 99.99 by default.
QDoubleSpinBox* Spin(QWidget* parent, const char* name, int decimals, double min, double max, double value, double step,
                     const char* hint)
{
    auto* spin = new QDoubleSpinBox(parent);
    spin->setObjectName(QString::fromUtf8(name));
    spin->setDecimals(decimals);
    spin->setRange(min, max);
    spin->setValue(value);
    spin->setSingleStep(step);
    spin->setToolTip(Tr(hint));
    return spin;
}

// The tooltip is optional, and a null hint leaves it out. The caller places the button.
TFlatButton* Button(QWidget* parent, const char* name, const char* text, const char* hint)
{
    auto* button = new TFlatButton(parent);
    button->setObjectName(QString::fromUtf8(name));
    button->SetText(Tr(text));
    if (hint)
        button->setToolTip(Tr(hint));
    return button;
}

// Caption adds 4 px to its top, so the 4 subtracted here puts caption and value on one line. The
// en dash stands in until RefreshStatus has something to show. Each such row takes 22 px.
QLabel* ValueLabel(QWidget* parent, const char* caption, const char* name, int32_t& top)
{
    Caption(parent, caption, top - 4);
    auto* value = new QLabel(QStringLiteral("\u2013"), parent);
    value->setObjectName(QString::fromUtf8(name));
    value->setGeometry(ScalePx(kControlLeft), ScalePx(top), ScalePx(kControlWidth + 20), ScalePx(18));
    top += 22;
    return value;
}

// RefreshStatus runs on a fast timer; comparing first spares the label a layout and repaint when
// nothing has changed.
void SetLabel(QLabel* label, const std::string& text)
{
    const QString value = Q(text);
    if (label->text() != value)
        label->setText(value);
}

// Compares with the label's present colour, so a theme change is picked up at the next call while
// an unchanged colour costs no palette update.
void SetLabelColour(QLabel* label, TThemeColor role)
{
    const QColor colour = Colour(role);
    if (label->palette().color(QPalette::WindowText) == colour)
        return;
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// The content must already have its final rows. A content whose parent is not a TSectionOuter is
// left as it is.
void FitSection(QWidget* content)
{
    if (auto* outer = qobject_cast<TSectionOuter*>(content->parentWidget()))
        outer->UpdateSize();
}

} // namespace

// Keeps a reference to the panel. The panel's destructor deletes the section that contains the
// chart, so the chart does not outlive what it refers to.
TGuideChart::TGuideChart(QWidget* parent, TGuidePanel& panel) : QWidget(parent), panel_(panel) {}

void TGuideChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    panel_.PaintChart(painter, width(), height());
}

// UpdateButtons reads the client and dereferences the buttons, so both must exist before it runs.
TGuidePanel::TGuidePanel(QObject* owner, QWidget* sectionHost, TWaitClock& clock)
    : QObject(owner), client_(std::make_unique<TPhd2Client>(clock))
{
    BuildSections(sectionHost);
    UpdateButtons();
}

// The log callback is dropped first, so nothing is sent to the owner while the client and the
// sections go away.
TGuidePanel::~TGuidePanel()
{
    OnLog = nullptr;
    client_.reset(); // disconnects
    for (const QPointer<QWidget>& section : sections_)
        if (section)
        {
            // The host is read before the delete, as the section can no longer tell its parent
            // afterwards. A section already destroyed with its host has turned its QPointer null
            // and is skipped.
            QWidget* host = section->parentWidget();
            delete section.data();
            ArrangeSections(host);
        }
}

// Within each section top is the running position in unscaled pixels; it starts again at 2 for the
// next section, and the row helpers move it down.
void TGuidePanel::BuildSections(QWidget* sectionHost)
{
    QWidget* phd2 = AddSection(sectionHost, QStringLiteral("PHD2"), 0);
    int32_t top = 2;
    Caption(phd2, "Computer", top);
    ComputerEdit = new QLineEdit(QStringLiteral("localhost"), phd2);
    ComputerEdit->setObjectName(QStringLiteral("ComputerEdit"));
    ComputerEdit->setToolTip(Tr("Computer with PHD2. The server must be enabled in PHD2: Tools \u2192 Enable Server."));
    PlaceRow(ComputerEdit, kControlWidth, top);
    Caption(phd2, "Port", top);
    PortSpin = new QSpinBox(phd2);
    PortSpin->setObjectName(QStringLiteral("PortSpin"));
    PortSpin->setRange(1, 65535);
    PortSpin->setValue(4400);
    PortSpin->setToolTip(Tr("PHD2 server port: 4400 for the first instance"));
    PlaceRow(PortSpin, kControlWidth, top);
    ConnectButton = Button(phd2, "ConnectButton", "Connect PHD2", nullptr);
    EquipmentButton = Button(phd2, "EquipmentButton", "Connect equipment",
                             "Connects the camera and mount of the current PHD2 profile");
    // Two buttons share this line, so they are placed by hand and top is moved afterwards by 34:
    // the height of 28 plus a gap of 6.
    ConnectButton->setGeometry(ScalePx(kCaptionLeft), ScalePx(top), ScalePx(130), ScalePx(28));
    EquipmentButton->setGeometry(ScalePx(kCaptionLeft + 140), ScalePx(top), ScalePx(150), ScalePx(28));
    ConnectButton->OnClick = [this](TFlatButton*) { ConnectClick(); };
    EquipmentButton->OnClick = [this](TFlatButton*) { EquipmentClick(); };
    top += 34;
    StateLabel = ValueLabel(phd2, "State", "StateLabel", top);
    EquipmentLabel = ValueLabel(phd2, "Equipment", "EquipmentLabel", top);

    QWidget* guiding = AddSection(sectionHost, Tr("Guiding"), 1000);
    top = 2;
    StartButton =
        Button(guiding, "StartButton", "Start guiding", "PHD2 selects a star, calibrates if needed and starts guiding");
    StopButton = Button(guiding, "StopButton", "Stop", nullptr);
    StartButton->setGeometry(ScalePx(kCaptionLeft), ScalePx(top), ScalePx(130), ScalePx(28));
    StopButton->setGeometry(ScalePx(kCaptionLeft + 140), ScalePx(top), ScalePx(130), ScalePx(28));
    StartButton->OnClick = [this](TFlatButton*) { StartGuidingClick(); };
    StopButton->OnClick = [this](TFlatButton*) { StopGuiding(); };
    top += 34;
    RmsLabel = ValueLabel(guiding, "RMS error", "RmsLabel", top);
    Chart = new TGuideChart(guiding, *this);
    Chart->setObjectName(QStringLiteral("GuideChart"));
    Chart->setToolTip(Tr("Star deviation over the last 120 steps: RA and Dec"));
    // The chart spans from the captions' left edge to the controls' right edge: 112 + 170 - 10 =
    // 272 px.
    Chart->setGeometry(ScalePx(kCaptionLeft), ScalePx(top), ScalePx(kControlLeft + kControlWidth - kCaptionLeft),
                       ScalePx(80));
    top += 86;

    QWidget* settling = AddSection(sectionHost, Tr("Settling"), 2000);
    top = 2;
    Caption(settling, "Distance [px]", top);
    // These three spins are the only store of the settling limits. Nothing reacts to a change; a
    // new value counts from the next guide or dither request.
    DistanceSpin = Spin(settling, "DistanceSpin", 1, 0.1, 20, 1.5, 0.1,
                        "The star is settled when it is within this distance from the target [guide camera px]");
    PlaceRow(DistanceSpin, kControlWidth, top);
    Caption(settling, "Time [s]", top);
    TimeSpin = Spin(settling, "TimeSpin", 0, 0, 300, 10, 1, "How long the star must stay within this distance");
    PlaceRow(TimeSpin, kControlWidth, top);
    Caption(settling, "Limit [s]", top);
    LimitSpin = Spin(settling, "LimitSpin", 0, 5, 600, 60, 5, "Maximum time to wait for settling");
    PlaceRow(LimitSpin, kControlWidth, top);

    // Sizes are taken once all rows are in place, and the sections are arranged after that because
    // their positions depend on the sizes. The outer widgets are remembered for the destructor.
    for (QWidget* content : {phd2, guiding, settling})
    {
        FitSection(content);
        sections_.emplace_back(content->parentWidget());
    }
    ArrangeSections(sectionHost);
}

// Empty batches are dropped here, so the timer does not call the owner with nothing. OnLog may be
// unset, and calling an empty std::function would throw.
void TGuidePanel::SendLog(const std::vector<std::string>& lines)
{
    if (!lines.empty() && OnLog)
        OnLog(this, lines);
}

bool TGuidePanel::IsConnected()
{
    return client_->GetStatus().Connected;
}

// A lost star still counts as guiding, since PHD2 stays in its guiding run and tries to find the
// star again. Both fields come from one status snapshot, so they belong together.
bool TGuidePanel::IsGuiding()
{
    const TPhd2Status s = client_->GetStatus();
    return s.Connected && (s.AppState == "Guiding" || s.AppState == "LostLock");
}

void TGuidePanel::Phd2Status(TPhd2Status& status)
{
    status = client_->GetStatus();
}

// Returns true when message stays empty. Missing connection and missing equipment are reported in
// that order without asking PHD2; an exception from the client becomes the message instead of
// reaching the caller.
bool TGuidePanel::StartGuiding(std::string& message)
{
    message.clear();
    const TPhd2Status s = client_->GetStatus();
    if (!s.Connected)
        message = "not connected";
    else if (!s.EquipmentConnected)
        message = "PHD2 equipment is not connected";
    else
    {
        try
        {
            client_->Guide(DistanceSpin->value(), TimeSpin->value(), LimitSpin->value(), false);
        }
        catch (const std::exception& e)
        {
            message = e.what();
        }
    }
    return message.empty();
}

// Does nothing without a connection. It gives no result, so a caller that needs to know whether
// guiding ended must look at the status.
void TGuidePanel::StopGuiding()
{
    if (!IsConnected())
        return;
    try
    {
        client_->StopCapture();
    }
    catch (...)
    {
        // The emergency stop and the sequence's stop go on whatever the guider says.
    }
}

// Unlike StartGuiding this makes no check of its own: a refusal has to come from the client as an
// exception, which ends up in message. The settling limits are the ones used for starting.
bool TGuidePanel::Dither(double amount, std::string& message)
{
    message.clear();
    try
    {
        client_->Dither(amount, false, DistanceSpin->value(), TimeSpin->value(), LimitSpin->value());
    }
    catch (const std::exception& e)
    {
        message = e.what();
    }
    return message.empty();
}

// One button serves both directions, chosen by the present connection. A failed attempt is
// reported twice: the exception's text goes to the log, and the user gets a dialog with the
// address and what to do.
void TGuidePanel::ConnectClick()
{
    if (IsConnected())
        client_->Disconnect();
    else
    {
        // Read before the try block because the dialog in the handler names the same host and port
        // that were tried.
        const std::string host = ComputerEdit->text().trimmed().toStdString();
        const int32_t port = PortSpin->value();
        try
        {
            client_->Connect(host, port, kConnectTimeoutMs);
        }
        catch (const std::exception& e)
        {
            SendLog({e.what()});
            FlatMessageDlg(QStringLiteral("PHD2"),
                           Q(platform::Format(TranslateText("PHD2 at %s:%d does not respond."), {host, port})) +
                               QStringLiteral("\n") +
                               Tr("First start PHD2 and enable its server (Tools \u2192 Enable Server), ") +
                               Tr("then connect again."),
                           TMsgDlgType::mtWarning, mbOK);
        }
    }
    UpdateButtons();
}

// Requests the opposite of the present equipment state. The buttons are not touched here; they
// follow at the next RefreshStatus, when the status shows the change.
void TGuidePanel::EquipmentClick()
{
    try
    {
        client_->SetEquipmentConnected(!client_->GetStatus().EquipmentConnected);
    }
    catch (const std::exception& e)
    {
        SendLog({e.what()});
    }
}

void TGuidePanel::StartGuidingClick()
{
    std::string message;
    if (!StartGuiding(message))
        SendLog({"PHD2: " + message});
}

// Derives captions and enabling from one status snapshot. The address is locked while connected.
// Stop covers any reported state but "Stopped", so with equipment connected and the state
// "Calibrating" both Start and Stop are enabled, whereas in "Guiding" or "LostLock" just Stop is.
void TGuidePanel::UpdateButtons()
{
    const TPhd2Status s = client_->GetStatus();
    const bool guiding = s.Connected && (s.AppState == "Guiding" || s.AppState == "LostLock");
    ConnectButton->SetText(Tr(s.Connected ? "Disconnect PHD2" : "Connect PHD2"));
    ComputerEdit->setEnabled(!s.Connected);
    PortSpin->setEnabled(!s.Connected);
    EquipmentButton->setEnabled(s.Connected);
    EquipmentButton->SetText(Tr(s.EquipmentConnected ? "Disconnect equipment" : "Connect equipment"));
    StartButton->setEnabled(s.Connected && s.EquipmentConnected && !guiding);
    StopButton->setEnabled(s.Connected && !s.AppState.empty() && s.AppState != "Stopped");
}

// The log is passed on before the labels change, so the owner gets the messages that led to a
// state ahead of its display.
void TGuidePanel::RefreshStatus()
{
    std::vector<std::string> lines;
    client_->TakeLog(lines);
    SendLog(lines);
    const TPhd2Status s = client_->GetStatus();
    UpdateButtons();
    SetLabel(StateLabel, TranslateText(GuideStateText(s)));
    // The connection is tested along with the state, so a state left over from an ended connection
    // is not coloured.
    SetLabelColour(StateLabel, s.Connected && s.AppState == "LostLock"  ? tcErr
                               : s.Connected && s.AppState == "Guiding" ? tcOk
                                                                        : tcText);
    SetLabel(EquipmentLabel,
             s.Connected ? TranslateText(s.EquipmentConnected ? "connected" : "not connected") : "\u2013");
    SetLabel(RmsLabel, GuideRmsText(s));
    // The chart is redrawn on the timer just while guiding; in other states it keeps its last
    // curves until Qt repaints it.
    if (s.Connected && s.AppState == "Guiding")
        Chart->update();
}

// Called from the chart's paint event. The horizontal line at half height marks zero deviation and
// is drawn even when there are no samples.
void TGuidePanel::PaintChart(QPainter& painter, int32_t width, int32_t height)
{
    const int32_t mid = height / 2;
    painter.fillRect(0, 0, width, height, Colour(tcPanel));
    painter.setPen(Colour(tcHint));
    painter.drawLine(0, mid, width, mid);
    const TPhd2Samples samples = client_->GetSamples(kChartSteps);
    const int32_t n = int32_t(samples.size());
    if (n == 0)
        return;
    // One scale is used for both axes, so the RA and Dec curves can be compared directly.
    const double k = GuideChartScale(samples, height);
    for (const bool ra : {true, false})
    {
        painter.setPen(Colour(ra ? tcAccent : tcBusy));
        QPoint last;
        for (int32_t i = 0; i < n; ++i)
        {
            const QPoint p(GuideChartX(i, n, width), GuideChartY(ra ? samples[i].RA : samples[i].Dec, k, height));
            // The first point has no predecessor to connect to, so a single sample leaves no
            // curve.
            if (i > 0)
                painter.drawLine(last, p);
            last = p;
        }
    }
}

// Each read is given the control's present value as its default, so a missing key changes nothing.
// Values also adopt the control's precision: a stored settle time of 12.6 becomes 13, as that spin
// has no decimals.
void TGuidePanel::LoadSettings(const platform::TMemIniFile& ini)
{
    ComputerEdit->setText(Q(ini.ReadString("Guide", "Host", ComputerEdit->text().toStdString())));
    PortSpin->setValue(ini.ReadInteger("Guide", "Port", PortSpin->value()));
    // The spins clamp what is read; a value that is no number keeps the control's.
    for (auto [spin, key] : {std::pair{DistanceSpin, "SettlePixels"}, std::pair{TimeSpin, "SettleTime"},
                             std::pair{LimitSpin, "SettleTimeout"}})
    {
        const double v = ini.ReadFloat("Guide", key, spin->value());
        if (std::isfinite(v))
            spin->setValue(v);
    }
}

// Section and key names must match those in LoadSettings. The host is trimmed just as ConnectClick
// trims it.
void TGuidePanel::SaveSettings(platform::TMemIniFile& ini)
{
    ini.WriteString("Guide", "Host", ComputerEdit->text().trimmed().toStdString());
    ini.WriteInteger("Guide", "Port", PortSpin->value());
    ini.WriteFloat("Guide", "SettlePixels", DistanceSpin->value());
    ini.WriteFloat("Guide", "SettleTime", TimeSpin->value());
    ini.WriteFloat("Guide", "SettleTimeout", LimitSpin->value());
}

} // namespace capture
