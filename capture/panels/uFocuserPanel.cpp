/*
 * Drives a focuser by steps or to a target position, runs autofocus and keeps the settings of
 * both. Orders go to the worker's queue; ShowStatus copies the worker's status into status_, which
 * the rest of the panel and the autofocus run read. The run sees the panel through TAdapter and
 * answers through callbacks that update labels, chart and camera settings. Moves by step, and the
 * start of a run, wait for statusRead_, which is cleared on each connection and set by the first
 * status. The updating_ flag keeps changes made by code from being handled as user input.
 */
#include "capture/panels/uFocuserPanel.h"

#include "capture/panels/core/uFocusRules.h"
#include "capture/panels/uPanelRows.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/classlib/FloatText.h"
#include "platform/gui/Graphics.h"

#include <QDoubleSpinBox>
#include <QPainter>
#include <QPainterPath>
#include <QSpinBox>
#include <algorithm>
#include <cmath>

namespace capture
{

using panelrows::Button;
using panelrows::LocalClock;
using panelrows::SetText;
using panelrows::TRows;

namespace
{

// The index is the tag StepClick receives, so the order here, in StepClick and in kStepHint must
// stay the same.
const char* const kStepCaption[4] = {"«", "‹", "›", "»"};
const char* const kStepHint[4] = {"In by a large step", "In by a small step", "Out by a small step",
                                  "Out by a large step"};

QColor Theme(TThemeColor c)
{
    return platform::ColorToQColor(ThemeColor(c));
}

// Positions are added in 64 bits and limited here: 2147483600 + 200 becomes 2147483647 and does
// not wrap to a negative position.
int32_t Saturated(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Sets the palette only on a real change, because ShowStatus calls this for each status and a new
// palette means a repaint.
void SetColour(QLabel* l, TThemeColor c)
{
    QPalette pal = l->palette();
    if (pal.color(QPalette::WindowText) == Theme(c))
        return;
    pal.setColor(QPalette::WindowText, Theme(c));
    l->setPalette(pal);
}

// The V-curve chart of the run, drawn from the geometry the run computes.
class TAfChartBox : public QWidget
{
public:
    // Holds a reference, not a copy, so the run must exist whenever the box paints.
    TAfChartBox(QWidget* parent, const TAutofocusRun& run) : QWidget(parent), run_(run) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Theme(tcPanel));
        p.setPen(Theme(tcSectionLine));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        QFont f = font();
        f.setPointSize(8);
        p.setFont(f);
        // The geometry is computed anew for the present size on each paint, so a resize needs no
        // extra handling. The coordinates come back in pixels of this widget.
        const TAfChart c = run_.Chart(width(), height(), ScalePx(100));
        if (!c.HasPoints)
        {
            p.setPen(Theme(tcHint));
            p.drawText(ScalePx(8), ScalePx(8) + p.fontMetrics().ascent(), "HFR V-curve (during autofocus)");
            return;
        }
        p.setPen(Theme(tcHint));
        p.drawLine(c.Left, c.Top, c.Left, c.Bottom);
        p.drawLine(c.Left, c.Bottom, c.Right, c.Bottom);
        const QFontMetrics fm = p.fontMetrics();
        // drawText places the baseline, so adding the ascent puts the top of the upper label level
        // with the axis end.
        p.drawText(2, c.Top + fm.ascent(), QString::fromStdString(platform::FormatFixed(c.YHigh, 1)));
        p.drawText(2, c.Bottom, QString::fromStdString(platform::FormatFixed(c.YLow, 1)));
        const QString xl = QString::number(platform::Round(c.XLow)), xh = QString::number(platform::Round(c.XHigh));
        p.drawText(c.Left, c.Bottom + fm.ascent() + 2, xl);
        // Moved left by its own width, so the label ends at the right end of the axis.
        p.drawText(c.Right - fm.horizontalAdvance(xh), c.Bottom + fm.ascent() + 2, xh);
        if (!c.Curve.empty())
        {
            // Half of the scaled 2 in whole numbers, but at least 1: a scaled value of 2 or 3
            // gives a pen of 1, and 4 gives 2.
            p.setPen(QPen(Theme(tcAccent), std::max(1, ScalePx(2) / 2)));
            QPainterPath path;
            path.moveTo(c.Curve[0].X, c.Curve[0].Y);
            for (size_t i = 1; i < c.Curve.size(); ++i)
                path.lineTo(c.Curve[i].X, c.Curve[i].Y);
            p.drawPath(path);
        }
        if (c.FinalLine)
        {
            p.setPen(QPen(Theme(tcOk), 1, Qt::DashLine));
            p.drawLine(c.FinalX, c.Top, c.FinalX, c.Bottom);
        }
        // The points are drawn last, so they lie over the curve and the dashed final line.
        const int32_t r = std::max(3, ScalePx(3));
        p.setPen(Theme(tcSectionTx));
        p.setBrush(Theme(tcBusy));
        for (const TAfChartPoint& q : c.Points)
            p.drawEllipse(QPoint(q.X, q.Y), r, r);
    }

private:
    const TAutofocusRun& run_;
};

} // namespace

// The run's view of this panel: the cached status, the capability copy and the worker's queue.
class TFocuserPanel::TAdapter : public IAfFocuser
{
public:
    explicit TAdapter(TFocuserPanel& panel) : panel_(panel) {}
    bool Connected() override { return panel_.IsConnected(); }
    // Returns what ShowStatus stored last, without asking the device. ShowStatus therefore has to
    // store the new status before it calls Tick.
    TFocuserStatus Status() override { return panel_.status_; }
    const TFocuserCaps& Caps() override { return panel_.Info().FocuserCaps; }
    // Goes through the panel's MoveTo, so positions of the run are clamped and remembered as
    // pendingTarget_ like those of the user.
    void MoveTo(int32_t position) override { panel_.MoveTo(position); }
    void Halt() override
    {
        // The run may ask for a halt when there is no worker; the request is then dropped.
        if (panel_.Worker())
            panel_.Worker()->Command(TDevCmdKind::dcFocusHalt);
    }
    void SetTempComp(bool on) override
    {
        if (panel_.Worker())
            panel_.Worker()->SetTempComp(on);
    }

private:
    TFocuserPanel& panel_;
};

// The run is built on *adapter_, so adapter_ must be declared before run_ in the class: members
// are initialized in the order of declaration, not of this list.
TFocuserPanel::TFocuserPanel(QWidget* owner, QWidget* host, TWaitClock& clock)
    : TDevicePanelBase(owner, host, TDeviceKind::dkFocuser, clock), tick_(clock),
      adapter_(std::make_unique<TAdapter>(*this)), run_(std::make_unique<TAutofocusRun>(*adapter_))
{
    // These callbacks use labels and a chart that are created further down, so the run must not
    // raise them until the constructor is through.
    run_->OnLog = [this](const std::string& t) { AfLog(t); };
    run_->OnStatus = [this](const std::string& t) { SetText(AfStatus, t); };
    run_->OnResult = [this](const std::string& t) { SetText(AfResult, t); };
    run_->OnSetAfCamera = [this](int32_t bin, bool on, double exposure)
    {
        if (OnSetAfCamera)
            OnSetAfCamera(this, bin, on, exposure);
    };
    run_->OnChanged = [this]
    {
        UpdateControls();
        AfChart->update();
    };
    const int32_t w = std::max(host_->width(), ScalePx(220));

    // Focuser – state
    {
        QWidget* c = AddPlainSection("Focuser – state");
        TRows rows(c, w);
        PositionLabel = rows.Row("Position", new QLabel("–", c));
        QFont bold = PositionLabel->font();
        bold.setBold(true);
        PositionLabel->setFont(bold);
        StateLabel = rows.Row("State", new QLabel("–", c));
        TempLabel = rows.Row("Temperature", new QLabel("–", c));
        TempCompCheck = rows.Row("Temp. compensation", new TFlatCheck(c));
        TempCompCheck->SetText("on");
        TempCompCheck->OnChange = [this](TFlatCheck* check)
        {
            // ShowStatus sets this box from the device's state under updating_; without the check
            // that could be sent back as an order.
            if (!updating_ && IsConnected())
                Worker()->SetTempComp(check->Checked());
        };
        rows.End();
    }

    // Focusing (focuser), once per copy
    std::vector<QWidget*> contents{AddDeviceSection("Focusing (focuser)", FocusMirrorHost)};
    // The second copy of the section exists only in this case; its content widget is the last one
    // in the mirror list.
    if (SectionCopies == 2)
        contents.push_back(MirrorContents().back());
    Copies.resize(contents.size());
    for (size_t k = 0; k < Copies.size(); ++k)
    {
        TCopy& cp = Copies[k];
        QWidget* c = contents[k];
        TRows rows(c, w);
        cp.Position = rows.Row("Position", new QLabel("–", c));
        QFont bold = cp.Position->font();
        bold.setBold(true);
        cp.Position->setFont(bold);
        // Four buttons share the width with five gaps, one at each edge and three between. With w
        // = 220 and a pad of 6 a button gets (220 - 30) / 4 = 47.
        const int32_t bw = (w - 5 * rows.pad) / 4;
        for (int32_t t = 0; t < 4; ++t)
        {
            auto* b = Button(c, kStepCaption[t], kStepHint[t]);
            b->setFont(bold);
            b->setGeometry(rows.pad + t * (bw + rows.pad), rows.y, bw, rows.rowH);
            b->OnClick = [this, t, k](TFlatButton*) { StepClick(t, k); };
            cp.Step[size_t(t)] = b;
        }
        // The buttons were placed by hand and not through Row, so the row position has to be moved
        // on by hand as well.
        rows.y += rows.rowH + rows.pad;
        const auto spin = [&](const QString& caption, int32_t lo, int32_t hi, int32_t def)
        {
            auto* s = rows.Row(caption, new QSpinBox(c));
            s->setRange(lo, hi);
            s->setValue(def);
            return s;
        };
        cp.SmallStep = spin("Small step", 1, 1000000, 20);
        cp.LargeStep = spin("Large step", 1, 1000000, 200);
        cp.Target = spin("Target position", 0, 10000000, 0);
        cp.Move = Button(c, "Move");
        // Beside the target spin, where its caption would stand.
        cp.Target->setGeometry(w / 2 + w / 4, rows.y - rows.rowH - rows.pad, w / 4 - rows.pad, rows.rowH);
        // Row has already moved y below the target's row, so one row height and one pad are taken
        // off to get back to it. The button takes the third quarter of the width and the spin box
        // the last.
        cp.Move->setGeometry(w / 2, rows.y - rows.rowH - rows.pad, w / 4 - rows.pad, rows.rowH);
        cp.Move->OnClick = [this, k](TFlatButton*)
        {
            // The run moves the focuser through the same MoveTo, which does not check for a
            // running autofocus. The check therefore belongs here, as in MoveBy and StepClick.
            if (IsConnected() && !AutofocusRunning())
                MoveTo(Copies[k].Target->value());
        };
        cp.Stop = Button(c, "STOP");
        cp.Stop->FontColor = platform::clRed;
        cp.Stop->setFont(bold);
        rows.Full(cp.Stop);
        rows.End();
        // Builds a handler that copies a changed value to the same spin box in each copy. The
        // pointer to member is captured by value, because the handler outlives this lambda.
        const auto mirror = [this](QSpinBox* TCopy::*member)
        {
            return [this, member](int value)
            {
                if (updating_)
                    return;
                // setValue emits valueChanged in the other copies, which would come back here; the
                // flag ends that after one round.
                updating_ = true;
                for (TCopy& other : Copies)
                    if ((other.*member)->value() != value)
                        (other.*member)->setValue(value);
                updating_ = false;
            };
        };
        QObject::connect(cp.SmallStep, &QSpinBox::valueChanged, mirror(&TCopy::SmallStep));
        QObject::connect(cp.LargeStep, &QSpinBox::valueChanged, mirror(&TCopy::LargeStep));
        QObject::connect(cp.Target, &QSpinBox::valueChanged, mirror(&TCopy::Target));
        cp.Stop->OnClick = [this](TFlatButton*) { StopClick(); };
    }

    // Autofocus
    {
        QWidget* c = AddPlainSection("Autofocus");
        TRows rows(c, w);
        const auto spin = [&](const QString& caption, int32_t lo, int32_t hi, int32_t def, const QString& hint)
        {
            auto* s = rows.Row(caption, new QSpinBox(c));
            s->setRange(lo, hi);
            s->setValue(def);
            s->setToolTip(hint);
            return s;
        };
        AfStep = spin("Point step", 1, 1000000, 100, "Distance between neighboring measured positions (focuser steps)");
        AfPoints =
            spin("Points per side", 2, 10, 4, "Number of measured positions on each side of the starting position");
        AfFrames = spin("Frames per point", 1, 10, 2,
                        "How many frames are measured and averaged at each position (suppresses seeing)");
        AfBacklash = spin("Backlash (approach)", 0, 1000000, 100,
                          "Backlash compensation: measured positions are approached only outwards;\r\nbefore the "
                          "first point and before the final position the focuser moves that many steps lower.");
        AfExposure = rows.Row("Exposure [s]", new QDoubleSpinBox(c));
        AfExposure->setRange(0, 600);
        AfExposure->setSingleStep(0.5);
        AfExposure->setDecimals(2);
        AfExposure->setValue(0);
        AfExposure->setToolTip("Autofocus exposure [s]; 0 = exposure from the Imaging section. The original is "
                               "restored afterwards.");
        AfBin = spin("Binning", 0, 4, 0,
                     "Binning for autofocus; 0 = from the Imaging section. The original is restored afterwards.");
        AfButton = Button(c, "Start autofocus",
                          "Runs through positions around the current one, measures the HFR of stars in the live "
                          "view,\r\nfits a V-curve and moves to the minimum. Stars must be in the field, the focuser "
                          "close to focus.");
        rows.Full(AfButton);
        AfButton->OnClick = [this](TFlatButton*)
        {
            // The same button starts and aborts, so UpdateControls leaves it enabled during a run
            // and changes its caption.
            if (AutofocusRunning())
                AbortAutofocus("by the user");
            else
                StartAutofocus();
        };
        AfStatus = new QLabel(c);
        AfStatus->setWordWrap(true);
        // Room for two lines is reserved from the start, since the text wraps and the rows are
        // placed at fixed positions.
        rows.Full(AfStatus, 2 * AfStatus->fontMetrics().height() + rows.pad);
        AfChart = new TAfChartBox(c, *run_);
        rows.Full(AfChart, ScalePx(160));
        AfResult = new QLabel(c);
        QFont bold = AfResult->font();
        bold.setBold(true);
        AfResult->setFont(bold);
        AfResult->setWordWrap(true);
        rows.Full(AfResult, 2 * AfResult->fontMetrics().height() + rows.pad);
        rows.End();
    }

    // Filter focus offsets
    {
        QWidget* c = AddPlainSection("Filter focus offsets");
        TRows rows(c, w);
        FilterOffsetsCheck = new TFlatCheck(c);
        FilterOffsetsCheck->SetText("shift focus on filter change");
        FilterOffsetsCheck->setToolTip("After the filter wheel arrives, move the focuser by the difference of the "
                                       "focus\r\noffsets of the filters (FocusOffsets from the wheel driver).");
        rows.Full(FilterOffsetsCheck);
        rows.End();
    }
    ArrangeSections(host_);
    UpdateControls();
}

TFocuserPanel::~TFocuserPanel()
{
    // The base destructor disconnects; the run must not be told about it any more.
    run_->OnChanged = nullptr;
    run_->OnStatus = nullptr;
    run_->OnResult = nullptr;
    run_->OnLog = nullptr;
    run_->OnSetAfCamera = nullptr;
}

// The status is filled in even when the result is false; it is then the last one stored, or the
// default, and the caller must not take it as current.
bool TFocuserPanel::GetFocuserStatus(TFocuserStatus& status)
{
    status = status_;
    return IsConnected() && statusRead_ && Worker()->StateReadOk();
}

// Stricter than the step buttons, which also work while the focuser is moving.
bool TFocuserPanel::CanMove()
{
    return IsConnected() && statusRead_ && !status_.IsMoving && !AutofocusRunning();
}

bool TFocuserPanel::UseFilterOffsets() const
{
    return FilterOffsetsCheck->Checked();
}

// Checks only for a worker, since the run moves through here too; callers acting for the user
// check for a running autofocus first. The clamped target, not the requested one, is remembered as
// the base for further steps.
void TFocuserPanel::MoveTo(int32_t position)
{
    if (!Worker())
        return;
    const int32_t target = ClampFocuserPosition(Info().FocuserCaps, position);
    pendingTarget_ = target;
    Worker()->FocuserMoveTo(target);
}

void TFocuserPanel::MoveBy(int32_t steps)
{
    // Without a status there is no position to count from, so a relative move is refused until the
    // first one has arrived.
    if (!IsConnected() || AutofocusRunning() || steps == 0 || !statusRead_)
        return;
    // The sum is formed in 64 bits and saturated, then MoveTo clamps it to the focuser's own
    // limits.
    MoveTo(Saturated(int64_t(FocuserMoveBase(status_, pendingTarget_)) + steps));
}

void TFocuserPanel::StepClick(int32_t tag, size_t copy)
{
    (void)copy; // the step sizes are the first copy's
    if (!IsConnected() || AutofocusRunning() || !statusRead_ || tag < 0 || tag > 3)
        return;
    // Reading the first copy is enough, because the mirror handlers carry a change in the other
    // copy over to it.
    const int64_t small = Copies[0].SmallStep->value(), large = Copies[0].LargeStep->value();
    // With steps of 20 and 200 the tags 0 to 3 give -200, -20, 20 and 200; negative is inwards.
    const int64_t step = tag == 0 ? -large : tag == 1 ? -small : tag == 2 ? small : large;
    MoveTo(Saturated(int64_t(FocuserMoveBase(status_, pendingTarget_)) + step));
}

void TFocuserPanel::StopClick()
{
    if (!IsConnected())
        return;
    // The run is ended first, so that anything it still orders while stopping is queued ahead of
    // the halt.
    run_->Stop();
    Worker()->Command(TDevCmdKind::dcFocusHalt);
}

// Takes the values as they stand; UpdateControls locks these inputs during a run, so they keep
// showing what the run was started with.
TAfParams TFocuserPanel::AfParams() const
{
    TAfParams p;
    p.PointStep = AfStep->value();
    p.PointsPerSide = AfPoints->value();
    p.FramesPerPoint = AfFrames->value();
    p.Backlash = AfBacklash->value();
    p.Exposure = AfExposure->value();
    p.Binning = AfBin->value();
    return p;
}

void TFocuserPanel::StartAutofocus()
{
    if (AutofocusRunning() || !IsConnected() || !statusRead_)
        return;
    if (status_.IsMoving)
    {
        FlatMessageDlg("Autofocus", "The focuser is moving – wait until it stops.", TMsgDlgType::mtInformation, mbOK);
        return;
    }
    // Without a handler the camera side counts as not ready, and Start decides what to answer.
    const bool ready = OnCanAutofocus && OnCanAutofocus(this);
    // Start, Frame and Tick all get their time from tick_, so the run can compare the values with
    // each other.
    const TAfStartResult r = run_->Start(AfParams(), ready, int64_t(tick_.TickMs()));
    // A refusal without text stays silent; Warning chooses only the kind of dialog.
    if (!r.Started && !r.Text.empty())
        FlatMessageDlg("Autofocus", QString::fromStdString(r.Text),
                       r.Warning ? TMsgDlgType::mtWarning : TMsgDlgType::mtInformation, mbOK);
    UpdateControls();
    AfChart->update();
}

void TFocuserPanel::AfMeasureFrame(const TQVFrame& frame, int32_t stars, double hfr)
{
    // Passes the tick at which the frame was started along with the present one, so the run can
    // tell when an exposure began and not only when its result came in.
    run_->Frame(frame.StartTick, stars, hfr, int64_t(tick_.TickMs()));
}

void TFocuserPanel::AbortAutofocus(const std::string& reason)
{
    run_->Abort(reason);
}

void TFocuserPanel::AfLog(const std::string& text)
{
    // The time and text are put together only when someone listens.
    if (OnLog)
        Log(LocalClock() + "  Autofocus: " + text);
}

void TFocuserPanel::DeviceConnected()
{
    TDevicePanelBase::DeviceConnected();
    // Makes the next ShowStatus treat its status as the first: it fills the target boxes, and
    // until then steps and autofocus are refused.
    statusRead_ = false;
    const TFocuserCaps& caps = Info().FocuserCaps;
    updating_ = true;
    // An absolute focuser with a known limit gets 0 to MaxStep, for example 0 to 50000; any other
    // gets a wide range that includes negative targets. setRange may change the value, hence
    // updating_ around the loop.
    for (TCopy& cp : Copies)
        if (caps.Absolute && caps.MaxStep > 0)
            cp.Target->setRange(0, caps.MaxStep);
        else
            cp.Target->setRange(-10000000, 10000000);
    updating_ = false;
}

void TFocuserPanel::UpdateControls()
{
    TDevicePanelBase::UpdateControls();
    if (Copies.empty())
        return; // the base constructor's call
    const bool on = IsConnected();
    // FocuserLost may raise OnChanged, which enters this method again; the run must no longer
    // count as running by then, or this would repeat.
    if (!on && run_->Running())
        run_->FocuserLost(); // its status: "Autofocus aborted – focuser disconnected."
    // Read after FocuserLost, so a run that has just ended does not keep the controls locked.
    const bool running = run_->Running();
    for (TCopy& cp : Copies)
    {
        for (TFlatButton* b : cp.Step)
            b->setEnabled(on && !running);
        cp.Target->setEnabled(on && !running);
        cp.Move->setEnabled(on && !running);
        // Unlike the move controls, STOP stays enabled during a run, as it ends the run and halts
        // the focuser.
        cp.Stop->setEnabled(on);
        if (!on)
            cp.Position->setText("–");
    }
    TempCompCheck->setEnabled(on && Info().FocuserCaps.TempCompAvailable && !running);
    AfButton->setEnabled(on);
    AfButton->SetText(running ? "Abort autofocus" : "Start autofocus");
    // Locked during a run only; without a focuser the values can still be edited.
    for (QWidget* c : std::initializer_list<QWidget*>{AfStep, AfPoints, AfFrames, AfBacklash, AfExposure, AfBin})
        c->setEnabled(!running);
    if (!on)
    {
        PositionLabel->setText("–");
        StateLabel->setText("–");
        TempLabel->setText("–");
        statusRead_ = false;
    }
}

void TFocuserPanel::ShowStatus()
{
    const TFocuserStatus s = Worker()->FocuserStatus();
    const TFocuserCaps& caps = Info().FocuserCaps;
    // Only the first status after connecting sets the target boxes; later ones would overwrite
    // what the user is typing.
    if (!statusRead_)
    {
        updating_ = true;
        for (TCopy& cp : Copies)
            cp.Target->setValue(s.Position);
        updating_ = false;
    }
    status_ = s;
    statusRead_ = true;
    const std::string pos = FocuserPositionText(caps, s.Position);
    SetText(PositionLabel, pos);
    for (TCopy& cp : Copies)
        SetText(cp.Position, pos);
    SetText(StateLabel, s.IsMoving ? "moving…" : "stopped");
    SetColour(StateLabel, s.IsMoving ? tcBusy : tcOk);
    SetText(TempLabel, std::isnan(s.Temperature) ? "–" : platform::FormatFixed(s.Temperature, 1) + " °C");
    // The device's state wins over the box, so a setting the device did not take over shows as it
    // really is.
    if (TempCompCheck->Checked() != s.TempComp)
    {
        updating_ = true;
        TempCompCheck->SetCheckedQuiet(s.TempComp);
        updating_ = false;
    }
    // At rest the base for steps follows the true position, also after a halt short of the target.
    // During a move or a run the ordered target is kept.
    if (!s.IsMoving && !AutofocusRunning())
        pendingTarget_ = s.Position;
    // Comes last, because the run reads status_ through the adapter. The run's clock advances only
    // with these calls, so its waiting depends on the status being shown regularly.
    if (AutofocusRunning())
        run_->Tick(int64_t(tick_.TickMs()));
}

void TFocuserPanel::LoadSettings(const platform::TMemIniFile& ini)
{
    // Setting the first copy is enough, the mirror handler passes the value on. setValue also
    // limits it to the range: AfPoints = 99 in the file becomes 10.
    Copies[0].SmallStep->setValue(ini.ReadInteger("Focuser", "SmallStep", 20));
    Copies[0].LargeStep->setValue(ini.ReadInteger("Focuser", "BigStep", 200));
    AfStep->setValue(ini.ReadInteger("Focuser", "AfStep", 100));
    AfPoints->setValue(ini.ReadInteger("Focuser", "AfPoints", 4));
    AfFrames->setValue(ini.ReadInteger("Focuser", "AfFrames", 2));
    AfBacklash->setValue(ini.ReadInteger("Focuser", "AfBacklash", 100));
    const double exposure = ini.ReadFloat("Focuser", "AfExposure", 0);
    // A NaN or infinite number in the file becomes 0, which means the exposure of the Imaging
    // section.
    AfExposure->setValue(std::isfinite(exposure) ? exposure : 0);
    AfBin->setValue(ini.ReadInteger("Focuser", "AfBin", 0));
    FilterOffsetsCheck->SetCheckedQuiet(ini.ReadBool("Focuser", "FilterOffsets", false));
}

// Keys must match those in LoadSettings; the large step is stored as BigStep. The target position
// is not stored, since it is set from the device after connecting.
void TFocuserPanel::SaveSettings(platform::TMemIniFile& ini)
{
    ini.WriteInteger("Focuser", "SmallStep", Copies[0].SmallStep->value());
    ini.WriteInteger("Focuser", "BigStep", Copies[0].LargeStep->value());
    ini.WriteInteger("Focuser", "AfStep", AfStep->value());
    ini.WriteInteger("Focuser", "AfPoints", AfPoints->value());
    ini.WriteInteger("Focuser", "AfFrames", AfFrames->value());
    ini.WriteInteger("Focuser", "AfBacklash", AfBacklash->value());
    ini.WriteFloat("Focuser", "AfExposure", AfExposure->value());
    ini.WriteInteger("Focuser", "AfBin", AfBin->value());
    ini.WriteBool("Focuser", "FilterOffsets", FilterOffsetsCheck->Checked());
}

// Same values as SaveSettings, but the section is the caller's, so each key carries the Focuser
// prefix to keep it apart from other keys there.
void TFocuserPanel::SaveToProfile(platform::TMemIniFile& ini, const std::string& section)
{
    ini.WriteInteger(section, "Focuser.SmallStep", Copies[0].SmallStep->value());
    ini.WriteInteger(section, "Focuser.BigStep", Copies[0].LargeStep->value());
    ini.WriteInteger(section, "Focuser.AfStep", AfStep->value());
    ini.WriteInteger(section, "Focuser.AfPoints", AfPoints->value());
    ini.WriteInteger(section, "Focuser.AfFrames", AfFrames->value());
    ini.WriteInteger(section, "Focuser.AfBacklash", AfBacklash->value());
    ini.WriteFloat(section, "Focuser.AfExposure", AfExposure->value());
    ini.WriteInteger(section, "Focuser.AfBin", AfBin->value());
    ini.WriteBool(section, "Focuser.FilterOffsets", FilterOffsetsCheck->Checked());
}

void TFocuserPanel::LoadFromProfile(const platform::TMemIniFile& ini, const std::string& section)
{
    // AfStep serves as the mark that the profile holds focuser values at all; without it the panel
    // stays unchanged.
    if (!ini.ValueExists(section, "Focuser.AfStep"))
        return;
    // The present value is the default, so a key missing from the profile leaves its box as it is.
    const auto intKey = [&](const char* key, QSpinBox* spin)
    { spin->setValue(ini.ReadInteger(section, key, spin->value())); };
    intKey("Focuser.SmallStep", Copies[0].SmallStep);
    intKey("Focuser.BigStep", Copies[0].LargeStep);
    intKey("Focuser.AfStep", AfStep);
    intKey("Focuser.AfPoints", AfPoints);
    intKey("Focuser.AfFrames", AfFrames);
    intKey("Focuser.AfBacklash", AfBacklash);
    const double exposure = ini.ReadFloat(section, "Focuser.AfExposure", AfExposure->value());
    // An unusable number keeps the present exposure here, while LoadSettings falls back to 0.
    if (std::isfinite(exposure))
        AfExposure->setValue(exposure);
    intKey("Focuser.AfBin", AfBin);
    FilterOffsetsCheck->SetCheckedQuiet(ini.ReadBool(section, "Focuser.FilterOffsets", FilterOffsetsCheck->Checked()));
}

} // namespace capture
