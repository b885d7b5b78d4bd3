/*
 * Lets the user run a sensor measurement and read its results, while TSensorEngine does the
 * measuring. Start, Continue and Stop pass a command to the engine and update the buttons at once.
 * Progress and results reach the screen through Refresh, which ticks the engine and then copies
 * its state, status, frame count and results into the controls. LastState and ShownCount hold what
 * was last shown, so a repeated Refresh changes only what differs. The constructor creates the
 * engine after the controls, and the other methods need both.
 */
#include "capture/panels/uSensorDlg.h"

#include "capture/toolkit/core/uTxtUI.h"
#include "capture/toolkit/uFileDlg.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatNight.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/Format.h"
#include "platform/gui/UserFormat.h"
#include "platform/os/Files.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <charconv>

namespace capture
{

namespace
{

QString Q(const TResourceString& s)
{
    return QString::fromStdString(s.Text);
}

void Bounds(QWidget* w, int x, int y, int width, int height)
{
    w->setGeometry(ScalePx(x), ScalePx(y), ScalePx(width), ScalePx(height));
}

// Reads one piece between separators as a decimal number. One leading plus is dropped here because
// std::from_chars does not take it. A minus or a second sign is refused, so "+100" gives 100 while
// "+-5" and "-0" fail.
bool ParseGain(std::string_view piece, int32_t& gain)
{
    if (!piece.empty() && piece[0] == '+')
        piece.remove_prefix(1);
    if (piece.empty() || piece[0] == '-' || piece[0] == '+')
        return false;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), gain);
    // The whole piece must be consumed, so "12a" fails although from_chars reads 12 from it. A
    // number too large for int32_t fails through the error code.
    return error == std::errc() && end == piece.data() + piece.size() && gain >= 0;
}

} // namespace

// Gains keep the typed order and any duplicates. One bad piece empties the list and returns false,
// so a caller never gets half of it. Empty text, or separators alone, returns true with an empty
// list, which StartClick hands to the engine as it is.
bool ParseGains(const std::string& text, TGainList& gains)
{
    gains.clear();
    // The added blank ends the last gain, so no extra step is needed after the loop. In "100, 200"
    // the comma closes "100"; at the blank behind it i equals start, and the empty piece is
    // skipped.
    const std::string s = text + " ";
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i)
    {
        if (s[i] != ' ' && s[i] != ',' && s[i] != ';')
            continue;
        if (i > start)
        {
            int32_t gain = 0;
            if (!ParseGain(std::string_view(s).substr(start, i - start), gain))
            {
                gains.clear();
                return false;
            }
            gains.push_back(gain);
        }
        start = i + 1;
    }
    return true;
}

QString SensorResultTable(const TSensorResults& results)
{
    // The table is for the eye: the user's decimal separator, as in the rest of the screen.
    const QChar separator = platform::FormatUserFixed(1.5, 1).at(1);
    QString text =
        QString::fromUtf8("  gain   e-/ADU  noise e-  noise ADU  full well e-  DR [EV]  offset    R\xC2\xB2");
    for (const TSensorResult& r : results)
    {
        // A failed gain gets its message in place of the figures. One that is neither Ok nor has a
        // saturation level gets no row.
        if (r.Ok)
        {
            QString line = QString::fromStdString(platform::Format(
                "%6d %8.3f %7.2f %8.2f %13.0f %8.1f %7.1f %6.3f",
                {r.Gain, r.EPerAdu, r.ReadNoiseE, r.ReadNoiseAdu, r.FullWellE, r.DynamicRangeEv, r.OffsetAdu, r.R2}));
            // Done on this line alone, so points in the message of a failed gain stay as they are.
            line.replace(QChar('.'), separator);
            text += QChar('\n') + line;
        }
        else if (r.SaturationAdu > 0)
            text += QChar('\n') + QString::fromStdString(platform::Format("%6d  %s", {r.Gain, r.Msg}));
    }
    return text;
}

TSensorDlg::TSensorDlg(QWidget* owner, TSensorHost& host) : QDialog(owner)
{
    setObjectName(QStringLiteral("SensorDlg"));
    setWindowTitle(QStringLiteral("Sensor analysis"));
    setFixedSize(ScalePx(600), ScalePx(350));

    lblGains = new QLabel(QStringLiteral("Gains"), this);
    lblGains->setObjectName(QStringLiteral("lblGains"));
    Bounds(lblGains, 12, 16, 60, 18);
    edGains = new QLineEdit(this);
    edGains->setObjectName(QStringLiteral("edGains"));
    edGains->setToolTip(QStringLiteral("Gain values to measure. Each gain means dozens of frames."));
    edGains->setPlaceholderText(QStringLiteral("e.g. 0, 100, 200, 300; empty = gain from the Camera panel"));
    Bounds(edGains, 76, 12, 512, 24);

    auto button = [this](const char* name, const char* caption, int x, int width)
    {
        auto* b = new TFlatButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->SetText(QString::fromUtf8(caption));
        Bounds(b, x, 46, width, 28);
        return b;
    };
    btnStart = button("btnStart", "Start", 12, 100);
    btnGo = button("btnGo", "Continue", 118, 100);
    btnStop = button("btnStop", "Stop", 224, 100);
    btnCsv = button("btnCsv", "Save CSV\xE2\x80\xA6", 330, 120);
    btnStart->OnClick = [this](TFlatButton*) { StartClick(); };
    btnGo->OnClick = [this](TFlatButton*) { GoClick(); };
    btnStop->OnClick = [this](TFlatButton*) { StopClick(); };
    btnCsv->OnClick = [this](TFlatButton*) { CsvClick(); };

    lblState = new QLabel(QStringLiteral("The center of the frame is measured. You need a cap and an even, stable "
                                         "light source (flat panel)."),
                          this);
    lblState->setObjectName(QStringLiteral("lblState"));
    QFont bold = lblState->font();
    bold.setBold(true);
    lblState->setFont(bold);
    lblState->setWordWrap(true);
    Bounds(lblState, 12, 82, 576, 36);
    pbRun = new QProgressBar(this);
    pbRun->setObjectName(QStringLiteral("pbRun"));
    pbRun->setRange(0, 1000);
    pbRun->setValue(0);
    pbRun->setTextVisible(false);
    Bounds(pbRun, 12, 124, 576, 16);
    memRes = new QPlainTextEdit(this);
    memRes->setObjectName(QStringLiteral("memRes"));
    // SensorResultTable aligns its columns with blanks, which needs a font of fixed width and
    // unwrapped lines.
    memRes->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    memRes->setReadOnly(true);
    memRes->setLineWrapMode(QPlainTextEdit::NoWrap);
    memRes->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memRes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Bounds(memRes, 12, 148, 576, 190);

    // The controls above are placed at the screen's density and zoom already (ScalePx): the form
    // says so, or PrepareForm would scale them a second time out of the fixed-size dialog.
    setProperty("PixelsPerInch", MulDiv(ScreenPixelsPerInch(), UiScalePercent(), 100));
    PrepareForm(this);
    CentreOnMainWindow(this);
    Engine = std::make_unique<TSensorEngine>(host);
    AttachFlatDialogHelper(this);
    LastState = TSensorState::seIdle;
    UpdateButtons();
}

TSensorDlg::~TSensorDlg() = default;

bool TSensorDlg::IsRunning() const
{
    return Engine->IsRunning();
}

void TSensorDlg::StopAnalysis()
{
    Engine->Stop();
    UpdateButtons();
}

void TSensorDlg::StartClick()
{
    TGainList gains;
    if (!ParseGains(edGains->text().toStdString(), gains))
    {
        FlatMessageDlg(Q(utxtui::rssensoranalysis), Q(utxtui::rsenterthegainsaswholenumbers), TMsgDlgType::mtWarning,
                       mbOK);
        return;
    }
    std::string message;
    if (!Engine->Start(gains, message))
    {
        FlatMessageDlg(Q(utxtui::rssensoranalysis), QString::fromStdString(message), TMsgDlgType::mtWarning, mbOK);
        return;
    }
    // Cleared only after the engine has accepted the start, so a refused one leaves the previous
    // table on screen. ShownCount returns to 0 with it, and the first measured gain then makes
    // Refresh fill the table again.
    memRes->clear();
    ShownCount = 0;
    UpdateButtons();
}

void TSensorDlg::GoClick()
{
    Engine->Continue();
    UpdateButtons();
}

void TSensorDlg::StopClick()
{
    StopAnalysis();
}

void TSensorDlg::CsvClick()
{
    TFlatSaveDialog dialog;
    dialog.Title = utxtui::rssaveanalysisresults.Text;
    dialog.Filter = "CSV (*.csv)|*.csv";
    dialog.DefaultExt = "csv";
    dialog.FileName = "sensor_analysis.csv";
    dialog.OverwritePrompt = true;
    if (!dialog.Execute(this))
        return;
    std::string error;
    if (!platform::ReplaceFileContents(dialog.FileName, BuildSensorCsv(Engine->Results), &error))
        throw platform::EInOutError(error);
}

void TSensorDlg::UpdateButtons()
{
    const bool running = Engine->IsRunning();
    const TSensorState s = Engine->State;
    const bool waiting = s == TSensorState::seWaitUser || s == TSensorState::sePaused;
    btnStart->setEnabled(!running);
    edGains->setEnabled(!running);
    btnGo->setEnabled(waiting);
    btnStop->setEnabled(running);
    // Saving needs the seDone state and at least one result, so the button stays off while results
    // are still coming in.
    btnCsv->setEnabled(s == TSensorState::seDone && !Engine->Results.empty());
    SetControlFontColor(lblState, ThemeColor(waiting ? tcBusy : tcText));
}

void TSensorDlg::Refresh()
{
    // Ticked first, so that everything read below is the state after this step.
    Engine->Tick();
    const TSensorState s = Engine->State;
    // Acts on the change only: a window that starts waiting comes to the front once, not at each
    // call, which would keep taking the focus from the user's other work. A hidden window is not
    // raised.
    if (s != LastState)
    {
        if ((s == TSensorState::seWaitUser || s == TSensorState::sePaused) && isVisible())
        {
            raise();
            activateWindow();
        }
        LastState = s;
        UpdateButtons();
    }
    // While idle the label keeps its text, at first the advice set in the constructor.
    if (s != TSensorState::seIdle && QString::fromStdString(Engine->Status) != lblState->text())
        lblState->setText(QString::fromStdString(Engine->Status));
    // Without planned frames the bar stays as it is and nothing is divided by zero. With 30 of 120
    // frames done the value is 30 * 1000 / 120 = 250. The cap matters because QProgressBar ignores
    // a value beyond its range.
    if (Engine->FramesPlanned > 0)
        pbRun->setValue(
            int(std::min<int64_t>(1000, int64_t(Engine->FramesDone) * 1000 / int64_t(Engine->FramesPlanned))));
    int32_t n = 0;
    for (const TSensorResult& r : Engine->Results)
        if (r.SaturationAdu > 0)
            ++n;
    // Setting the text anew loses the selection and the scroll position, so the table is rebuilt
    // only when the number of gains with a saturation level changes.
    if (n != ShownCount)
    {
        ShownCount = n;
        memRes->setPlainText(SensorResultTable(Engine->Results));
    }
}

void TSensorDlg::closeEvent(QCloseEvent* event)
{
    StopAnalysis();
    event->accept(); // hidden, not freed: the main window keeps it
}

} // namespace capture
