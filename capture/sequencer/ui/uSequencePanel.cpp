/*
 * Lets the user put together an imaging sequence and runs it: the controls edit a TSequence and a
 * TSeqEngine carries it out. Edits flow from the change handlers into the sequence, and a loaded
 * sequence flows back through OptionsToControls and RefreshSteps. While controls are being filled,
 * loading_ is set so that their signals do not write half-loaded values back. Tick has to be
 * called regularly: it advances the engine, then compares its state with the last one seen to
 * update the controls and notify the owner. While a run is active the editors are disabled, so the
 * sequence is not edited under it.
 */
#include "capture/sequencer/ui/uSequencePanel.h"

#include "capture/toolkit/core/uLang.h"
#include "capture/toolkit/uFileDlg.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/Graphics.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPalette>
#include <QProgressBar>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cmath>

namespace capture
{

// ---- Texts of the lists, the totals and the progress ----

std::string usequencepanel::FormatExposure(double seconds)
{
    // Times from one second up are shown in seconds, shorter ones in milliseconds, with at most
    // three decimals: 1.5 gives "1.5 s" and 0.02 gives "20 ms".
    if (seconds >= 1)
        return platform::FormatFloat("0.###", seconds) + " s";
    return platform::FormatFloat("0.###", seconds * 1000) + " ms";
}

// Values that mean "leave unchanged" are left out: a negative gain or offset and a bin of 0. A
// first step with filter L, 60 s, count 10, gain 100 and nothing else set reads "1.", the frame
// type, then "L  60 s × 10  G100". The "(off)" mark is added by the callers.
std::string StepText(const TSeqStep& step, int32_t index, const TSeqOptions& options)
{
    std::string text = platform::Format("%d. %s", {index + 1, FrameTypeText(step.FrameType)});
    if (!step.Filter.empty())
        text += " " + step.Filter;
    // With automatic flats the stored exposure is merely a first estimate, so "auto" takes its
    // place. This makes the line depend on the options, which is why OptionsChange renews the
    // lines too.
    if (step.FrameType == TSeqFrameType::sfFlat && options.FlatAuto)
        text += platform::Format("  auto \u00d7 %d", {step.Count});
    else
        text += platform::Format("  %s \u00d7 %d", {usequencepanel::FormatExposure(step.Exposure), step.Count});
    if (step.Gain >= 0)
        text += platform::Format("  G%d", {step.Gain});
    if (step.Offset >= 0)
        text += platform::Format("  O%d", {step.Offset});
    if (step.Bin > 0)
        text += platform::Format("  bin%d", {step.Bin});
    return text;
}

// Builds the target's line in the list: name, minimum altitude, then the time limits that are
// switched on. "(no name)" appears when the target is not usable, has no coordinate text and its
// name is blank.
std::string TargetText(const TSeqTarget& target)
{
    const bool coordText = TargetHasCoordText(target);
    std::string text = TargetIsUsable(target) || coordText || !platform::Trim(target.Name).empty()
                           ? TargetDisplayName(target)
                           : std::string("(no name)");
    // The parsed position is not used; the call just tells whether the entered text makes valid
    // coordinates. Without any coordinate text there is nothing to complain about.
    double ra = 0, dec = 0;
    if (coordText && !TargetCoordinates(target, ra, dec))
        text += "  (invalid coordinates)";
    text += platform::Format("  \u2265 %.0f\u00b0", {target.MinAlt});
    if (target.FromOn)
        text += "  from " + FormatClockTime(target.From);
    if (target.TillOn)
        text += "  until " + FormatClockTime(target.Till);
    if (!target.Enabled)
        text += "  (off)";
    return text;
}

// An empty sequence gets a plain sentence instead of zeros for frames and exposure.
std::string TotalsText(const TSequence& sequence)
{
    const int64_t frames = sequence.TotalFrames();
    if (frames > 0)
        return platform::Format("Total %d frames, exposure %s", {frames, FormatDuration(sequence.TotalExposure())});
    return "No frames.";
}

// Maps frames to the progress bar's range of 0 to 1000: 3 of 8 gives 375. A total of zero or less
// returns 0 and avoids the division. Multiplying in double keeps large frame counts from
// overflowing 32 bits.
int32_t ProgressPosition(int32_t done, int32_t total)
{
    if (total <= 0)
        return 0;
    return int32_t(platform::Round(double(done) * 1000 / total));
}

// An inactive run gives one line, an active one two. The set number, target, remaining time and
// end are read just for an active run, and Tick fills them just then.
std::string ProgressText(const TSeqProgress& p)
{
    if (!p.Active)
        return platform::Format("Done %d / %d frames", {p.FramesDone, p.FramesTotal});
    std::string first = platform::Format("Frame %d / %d \u00b7 set %d", {p.FramesDone, p.FramesTotal, p.SetNo});
    if (!p.TargetName.empty())
        first = p.TargetName + " \u00b7 " + first;
    return first + "\n" +
           platform::Format("remaining \u2248 %s \u00b7 end \u2248 %s",
                            {FormatDuration(p.RemainingSeconds), platform::FormatDateTime("hh:nn", p.EstimatedEnd)});
}

// The callback runs before the base class opens the list, so names it fills in are already there
// when the popup appears.
void TDropCombo::showPopup()
{
    if (OnDropDown)
        OnDropDown();
    QComboBox::showPopup();
}

namespace
{

// The layout is in unscaled pixels. Controls end at 150 + 140 = 290, which leaves the same margin
// of 8 on the right of the 298 px content as on its left.
constexpr int32_t kLeft = 8;
constexpr int32_t kControlLeft = 150;
constexpr int32_t kControlWidth = 140;
constexpr int32_t kWidth = 298;
constexpr int32_t kRow = 23;

QString Tr(const char* text)
{
    return QString::fromStdString(TranslateText(text));
}

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// The fields' texts pass through here on their way into the sequence, so surrounding blanks are
// not stored.
std::string S(const QString& text)
{
    return text.trimmed().toStdString();
}

QColor Colour(TThemeColor role)
{
    return platform::ColorToQColor(ThemeColor(role));
}

// Leaves the palette alone when the colour already matches, since the status colour is set again
// at each control update.
void SetTextColour(QWidget* w, TThemeColor role)
{
    const QColor colour = Colour(role);
    QPalette palette = w->palette();
    if (palette.color(QPalette::WindowText) == colour)
        return;
    palette.setColor(QPalette::WindowText, colour);
    w->setPalette(palette);
}

// Rows of a section's content from the top: captions left of their controls, check boxes with a
// control on one line, full-width rows.
struct TSectionRows
{
    // Parent of the labels, checks and buttons made here. Controls handed to Row, WideRow, Place
    // or After have to be created with this parent already, since they are just positioned.
    QWidget* Content;
    // Vertical position of the next row in unscaled pixels. Code that places a widget by hand must
    // move it on itself.
    int32_t Top = 4;

    // Does not advance Top, so the control that follows lands on the same line. The width is 150 -
    // 8 - 4 = 138.
    QLabel* Caption(const char* text)
    {
        auto* label = new QLabel(Tr(text), Content);
        label->setGeometry(ScalePx(kLeft), ScalePx(Top), ScalePx(kControlLeft - kLeft - 4), ScalePx(kRow));
        return label;
    }
    // Returns the control with its own type, so creation, placement and assignment to a member fit
    // in one expression. A row takes 23 + 4 = 27 px: the first one moves Top from 4 to 31.
    template <class T> T* Row(const char* caption, T* control, const char* name, const char* hint = nullptr)
    {
        Caption(caption);
        Place(control, name, hint, kControlLeft, kControlWidth);
        Top += kRow + 4;
        return control;
    }
    // A row whose caption needs more room than the others: its control starts `extra` further right
    // and is that much narrower.
    template <class T>
    T* WideRow(const char* caption, int32_t extra, T* control, const char* name, const char* hint = nullptr)
    {
        // With an extra of 20 the caption grows from 138 to 158 px, and the control starts at 170
        // with a width of 120, so its right edge stays at 290.
        QLabel* label = Caption(caption);
        label->resize(label->width() + ScalePx(extra), label->height());
        Place(control, name, hint, kControlLeft + extra, kControlWidth - extra);
        Top += kRow + 4;
        return control;
    }
    // The shared step of the row helpers: object name, optional tooltip and a geometry one row
    // high. It leaves Top alone, so several widgets can be put on one line.
    template <class T> void Place(T* control, const char* name, const char* hint, int32_t left, int32_t width)
    {
        control->setObjectName(QString::fromUtf8(name));
        if (hint)
            control->setToolTip(Tr(hint));
        control->setGeometry(ScalePx(left), ScalePx(Top), ScalePx(width), ScalePx(kRow));
    }
    // With withControl the check is narrowed to 298 - 8 - 78 = 212 px and Top stays put; a call to
    // After must follow, or the next row lands on top of this one. Without it the check spans 282
    // px and finishes the row.
    TFlatCheck* Check(const char* text, const char* name, const char* hint = nullptr, bool withControl = false)
    {
        auto* check = new TFlatCheck(Content);
        check->SetText(Tr(text));
        Place(check, name, hint, kLeft, withControl ? kWidth - kLeft - 78 : kWidth - 2 * kLeft);
        if (!withControl)
            Top += kRow + 4;
        return check;
    }
    // A full-width check whose caption is longer than the panel is wide: two lines tall.
    TFlatCheck* TallCheck(const char* text, const char* name)
    {
        // Check has already moved on by one row of 27, so adding 23 makes room for the doubled
        // height of 46 plus the usual gap of 4.
        TFlatCheck* check = Check(text, name);
        check->resize(check->width(), ScalePx(2 * kRow));
        Top += kRow;
        return check;
    }
    // The control of a check + control row.
    template <class T> T* After(T* control, const char* name, const char* hint = nullptr)
    {
        // Fills the space that Check kept free: it starts at 298 - 74 = 224, just right of the
        // check's end at 220, and ends at 290. It also finishes the row.
        Place(control, name, hint, kWidth - 74, 66);
        Top += kRow + 4;
        return control;
    }
    TFlatButton* Button(const char* text, const char* name, int32_t left, int32_t width, const char* hint = nullptr)
    {
        auto* button = new TFlatButton(Content);
        button->SetText(Tr(text));
        Place(button, name, hint, left, width);
        // Place gives the normal row height of 23, and buttons are a little taller. Top does not
        // move, because buttons come several to a line; the caller adds the height after the last
        // one.
        button->resize(button->width(), ScalePx(26));
        return button;
    }
    // Sets the content's height from the rows so far, so it has to come after the last one and
    // before SizeSections.
    void End() { Content->resize(ScalePx(kWidth), ScalePx(Top + 2)); }
};

// Decimals come first and the value last: QDoubleSpinBox rounds to the decimals in force and
// clamps to the range in force, so another order could alter the value or the limits.
QDoubleSpinBox* Number(QWidget* parent, int decimals, double min, double max, double step, double value)
{
    auto* spin = new QDoubleSpinBox(parent);
    spin->setDecimals(decimals);
    spin->setRange(min, max);
    spin->setSingleStep(step);
    spin->setValue(value);
    return spin;
}

QSpinBox* Integer(QWidget* parent, int32_t min, int32_t max, int32_t value)
{
    auto* spin = new QSpinBox(parent);
    spin->setRange(min, max);
    spin->setValue(value);
    return spin;
}

// For frame type, binning and dither method the position of an item is itself the value stored in
// the sequence. Reordering or inserting items there would change the meaning of stored sequences.
QComboBox* List(QWidget* parent, const std::vector<const char*>& items)
{
    auto* list = new QComboBox(parent);
    for (const char* item : items)
        list->addItem(Tr(item));
    list->setCurrentIndex(0);
    return list;
}

QLineEdit* Text(QWidget* parent, const char* placeholder = nullptr)
{
    auto* edit = new QLineEdit(parent);
    if (placeholder)
        edit->setPlaceholderText(Tr(placeholder));
    return edit;
}

// A NaN or infinite value leaves the control as it was; a finite one outside the range is clamped
// by the spin box.
void SetSpin(QDoubleSpinBox* spin, double value)
{
    if (std::isfinite(value))
        spin->setValue(value);
}

// Draws the step list's lines through the panel.
class TStepDelegate : public QStyledItemDelegate
{
public:
    TStepDelegate(QObject* parent, TSequencePanel& panel) : QStyledItemDelegate(parent), panel_(panel) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Just the row, rectangle and selection are handed on; the panel looks up the step and the
        // text itself.
        panel_.StepListDrawItem(*painter, index.row(), option.rect, (option.state & QStyle::State_Selected) != 0);
    }
    // Takes the width offered and a fixed height. The list uses uniform item sizes, so rows must
    // not differ in height.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return {option.rect.width(), ScalePx(20)};
    }

private:
    TSequencePanel& panel_;
};

// Two extensions can be opened, but just *.tkseq is offered for saving.
const char* const kLoadFilter = "OrvoCapture sequence (*.tkseq)|*.tkseq;*.qvseq|All files|*.*";
const char* const kSaveFilter = "OrvoCapture sequence (*.tkseq)|*.tkseq";

} // namespace

// ---- Construction ----

TSequencePanel::TSequencePanel(QObject* owner, QWidget* host, TSeqHost& seqHost)
    : QObject(owner), sequence_(std::make_unique<TSequence>()), engine_(std::make_unique<TSeqEngine>(seqHost))
{
    // The widgets come first because each later call dereferences them. A new panel holds one
    // default step, so there is something to edit at once, and the options are shown before the
    // list is filled.
    BuildSections(host);
    sequence_->AddStep(DefaultSeqStep());
    OptionsToControls();
    RefreshSteps(0);
    UpdateControls();
}

TSequencePanel::~TSequencePanel()
{
    // The callbacks are cleared before the engine goes, because destroying it stops an active run
    // and the owner should not be called during that.
    OnAttention = nullptr;
    OnRunningChange = nullptr;
    OnGetFilterNames = nullptr;
    engine_.reset(); // stops an active run
    for (const QPointer<QWidget>& outer : outers_)
        if (outer)
        {
            // The host is fetched while the section still exists, then the remaining sections
            // close the gap. Sections already destroyed with their host left a null QPointer and
            // are passed over.
            QWidget* host = outer->parentWidget();
            delete outer.data();
            ArrangeSections(host);
        }
}

// The panel's ten sections, in the order they are shown.
void TSequencePanel::BuildSections(QWidget* host)
{
    // The default options supply the initial values of many spin boxes; the constructor then
    // overwrites them from the sequence. The sort keys are 1000 apart, which leaves room for other
    // sections between them.
    const TSeqOptions d = DefaultSeqOptions();
    BuildRunControls(NewSection(host, "Sequence", 0));
    BuildStepSection(NewSection(host, "Sequence steps", 1000));
    BuildOptionSection(NewSection(host, "Sequence options", 2000), d);
    BuildTargetSection(NewSection(host, "Sequence targets", 3000));
    BuildCenteringSection(NewSection(host, "Centering and dithering", 4000), d);
    BuildAutofocusSection(NewSection(host, "Autofocus in the sequence", 5000), d);
    BuildStartEndSection(NewSection(host, "Sequence start and end", 6000), d);
    BuildCoolingSection(NewSection(host, "Camera cooling", 7000), d);
    BuildFlipSection(NewSection(host, "Meridian flip", 8000), d);
    BuildFlatSection(NewSection(host, "Flats in the sequence", 9000), d);
    // Comes after all sections, as it collects pointers to controls from several of them. Sizing
    // needs the finished contents, and arranging needs the sizes.
    ConnectOptionControls();
    SizeSections();
    ArrangeSections(host);
}

// Remembers the inner content widget; SizeSections later walks this list to reach the outer
// frames.
QWidget* TSequencePanel::NewSection(QWidget* host, const char* caption, int32_t key)
{
    QWidget* content = AddSection(host, Tr(caption), key);
    Sections.push_back(content);
    return content;
}

// Run controls.
void TSequencePanel::BuildRunControls(QWidget* content)
{
    // The three buttons start at 8, 104 and 200 and are 90 wide, so the last one ends at the
    // common right edge of 290. Top is then moved by 32 for the whole line.
    TSectionRows r{content};
    btnStart = r.Button("Start", "btnStart", kLeft, 90);
    btnPause = r.Button("Pause", "btnPause", kLeft + 96, 90);
    btnStop = r.Button("Stop", "btnStop", kLeft + 192, 90);
    btnStart->OnClick = [this](TFlatButton*) { StartClick(); };
    btnPause->OnClick = [this](TFlatButton*) { PauseClick(); };
    btnStop->OnClick = [this](TFlatButton*) { StopClick(); };
    r.Top += 32;
    // The prompt has its own widget so that its text and button can be shown and hidden together.
    // Its children are placed relative to it, hence from 0.
    pnlPrompt = new QWidget(r.Content);
    pnlPrompt->setObjectName("pnlPrompt");
    pnlPrompt->setGeometry(ScalePx(kLeft), ScalePx(r.Top), ScalePx(kWidth - 2 * kLeft), ScalePx(78));
    lblPrompt = new QLabel(pnlPrompt);
    lblPrompt->setObjectName("lblPrompt");
    lblPrompt->setWordWrap(true);
    lblPrompt->setGeometry(0, 0, ScalePx(kWidth - 2 * kLeft), ScalePx(44));
    SetTextColour(lblPrompt, tcBusy);
    btnContinue = new TFlatButton(pnlPrompt);
    btnContinue->setObjectName("btnContinue");
    btnContinue->SetText(Tr("Continue"));
    btnContinue->setGeometry(0, ScalePx(48), ScalePx(120), ScalePx(26));
    btnContinue->OnClick = [this](TFlatButton*) { ContinueClick(); };
    // Hidden until the engine waits for the user. Its 82 px stay reserved, so showing it does not
    // shift the rows below.
    pnlPrompt->hide();
    r.Top += 82;
    lblStatus = new QLabel(Tr("Sequence not running."), r.Content);
    lblStatus->setObjectName("lblStatus");
    lblStatus->setWordWrap(true);
    lblStatus->setGeometry(ScalePx(kLeft), ScalePx(r.Top), ScalePx(kWidth - 2 * kLeft), ScalePx(34));
    r.Top += 38;
    pbProgress = new QProgressBar(r.Content);
    pbProgress->setObjectName("pbProgress");
    // The range must match ProgressPosition, which returns thousandths.
    pbProgress->setRange(0, 1000);
    pbProgress->setValue(0);
    pbProgress->setTextVisible(false);
    pbProgress->setGeometry(ScalePx(kLeft), ScalePx(r.Top), ScalePx(kWidth - 2 * kLeft), ScalePx(14));
    r.Top += 18;
    lblProgress = new QLabel(QStringLiteral("\u2013"), r.Content);
    lblProgress->setObjectName("lblProgress");
    // Tall enough for the two lines that ProgressText returns during a run.
    lblProgress->setGeometry(ScalePx(kLeft), ScalePx(r.Top), ScalePx(kWidth - 2 * kLeft), ScalePx(34));
    SetTextColour(lblProgress, tcHint);
    r.Top += 36;
    r.End();
}

// Steps.
void TSequencePanel::BuildStepSection(QWidget* content)
{
    TSectionRows r{content};
    lbSteps = new QListWidget(r.Content);
    lbSteps->setObjectName("lbSteps");
    // The delegate asks this panel to draw the lines, because their colours and the mark of the
    // current step depend on the sequence and the engine and not on the list item.
    lbSteps->setItemDelegate(new TStepDelegate(lbSteps, *this));
    lbSteps->setUniformItemSizes(true);
    lbSteps->setGeometry(ScalePx(kLeft), ScalePx(r.Top), ScalePx(kWidth - 2 * kLeft), ScalePx(124));
    // Selecting a row loads it into the editors. While loading_ is set the row changes come from
    // refilling the list, and whoever refills it loads the editors once at the end.
    connect(lbSteps, &QListWidget::currentRowChanged, this,
            [this](int)
            {
                if (!loading_)
                {
                    StepToEditors();
                    UpdateControls();
                }
            });
    r.Top += 128;
    btnStepAdd = r.Button("Add", "btnStepAdd", kLeft, 62);
    btnStepCopy = r.Button("Copy", "btnStepCopy", kLeft + 66, 62);
    btnStepRemove = r.Button("Remove", "btnStepRemove", kLeft + 132, 70);
    btnStepUp = r.Button("\u25b2", "btnStepUp", kLeft + 206, 36, "Move the step up");
    btnStepDown = r.Button("\u25bc", "btnStepDown", kLeft + 246, 36, "Move the step down");
    btnStepAdd->OnClick = [this](TFlatButton*) { StepAddClick(); };
    btnStepCopy->OnClick = [this](TFlatButton*) { StepCopyClick(); };
    btnStepRemove->OnClick = [this](TFlatButton*) { StepRemoveClick(); };
    btnStepUp->OnClick = [this](TFlatButton*) { StepMoveClick(-1); };
    btnStepDown->OnClick = [this](TFlatButton*) { StepMoveClick(1); };
    r.Top += 30;
    chkStepEnabled = r.Check("step is enabled", "chkStepEnabled");
    cbFrameType = r.Row("Frame type", List(r.Content, {"Light", "Dark", "Flat", "Bias"}), "cbFrameType");
    cbFilter = r.Row("Filter", new TDropCombo(r.Content), "cbFilter",
                     "Filter name in the filter wheel; empty = do not change the filter");
    // Editable, so a filter can be typed without a connected filter wheel. The list is filled when
    // it is opened, by FilterDropDown.
    cbFilter->setEditable(true);
    cbFilter->OnDropDown = [this] { FilterDropDown(); };
    seExposure = r.Row("Exposure [s]", Number(r.Content, 3, 0, 36000, 1, 60), "seExposure",
                       "Exposure [s]; for a flat with automatic exposure the initial estimate");
    seCount = r.Row("Count", Integer(r.Content, 0, 100000, 10), "seCount");
    // The minimum has to stay -1: a spin box shows its special text at its minimum, so a lower
    // limit would bring the bare number back. The same holds for the offset below.
    seGain =
        r.Row("Gain", Integer(r.Content, -1, 100000, -1), "seGain", "\u22121 = keep the gain from the Imaging section");
    seOffset = r.Row("Offset", Integer(r.Content, -1, 100000, -1), "seOffset",
                     "\u22121 = keep the offset from the Imaging section");
    // The index equals the stored bin value, with 0 for "unchanged" and 2 for 2 × 2.
    cbBinning = r.Row("Binning", List(r.Content, {"unchanged", "1 \u00d7 1", "2 \u00d7 2", "3 \u00d7 3", "4 \u00d7 4"}),
                      "cbBinning");
    lblTotals = new QLabel(r.Content);
    lblTotals->setObjectName("lblTotals");
    lblTotals->setGeometry(ScalePx(kLeft), ScalePx(r.Top), ScalePx(kWidth - 2 * kLeft), ScalePx(kRow));
    SetTextColour(lblTotals, tcHint);
    r.Top += kRow + 4;
    btnLoad = r.Button("Load\u2026", "btnLoad", kLeft, 90);
    btnSave = r.Button("Save\u2026", "btnSave", kLeft + 96, 90);
    btnLoad->OnClick = [this](TFlatButton*) { LoadClick(); };
    btnSave->OnClick = [this](TFlatButton*) { SaveClick(); };
    r.Top += 30;
    r.End();
    // These editors belong to the selected step; UpdateControls enables them together, when a step
    // is selected and no run is active.
    stepEditors_ = {chkStepEnabled, cbFrameType, cbFilter, seExposure, seCount, seGain, seOffset, cbBinning};
    // The handlers are connected after all editors exist, because StepEditorsChange reads all of
    // them whichever one changed. The initial values set above therefore do not reach it.
    chkStepEnabled->OnChange = [this](TFlatCheck*) { StepEditorsChange(); };
    for (QComboBox* list : {static_cast<QComboBox*>(cbFrameType), static_cast<QComboBox*>(cbBinning)})
        connect(list, &QComboBox::currentIndexChanged, this, [this](int) { StepEditorsChange(); });
    // This signal comes for typed text as well as for a name picked from the list, so one
    // connection covers both.
    connect(cbFilter, &QComboBox::editTextChanged, this, [this](const QString&) { StepEditorsChange(); });
    connect(seExposure, &QDoubleSpinBox::valueChanged, this, [this](double) { StepEditorsChange(); });
    for (QSpinBox* spin : {seCount, seGain, seOffset})
        connect(spin, &QSpinBox::valueChanged, this, [this](int) { StepEditorsChange(); });
    // −1 is no gain or offset but "keep the Imaging section's": the field says so in words.
    for (QSpinBox* spin : {seGain, seOffset})
        spin->setSpecialValueText("unchanged");
}

// Options.
void TSequencePanel::BuildOptionSection(QWidget* content, const TSeqOptions& d)
{
    // Most rows here start empty or from the defaults; what the sequence really holds is put in by
    // OptionsToControls.
    TSectionRows r{content};
    edObject = r.Row("Object", Text(r.Content, "e.g. M57"), "edObject",
                     "Object: into the file names and FITS (OBJECT); centering target (object catalog). "
                     "Empty = object from the Capture panel.");
    seRepeats = r.Row("Repeat set \u00d7", Integer(r.Content, 1, 1000, d.Repeats), "seRepeats",
                      "How many times to go through all steps");
    // Index 1 stands for the rotating order and index 0 for step by step; OptionsToControls and
    // ControlsToOptions both rely on this.
    cbOrder = r.Row("Order", List(r.Content, {"by steps", "alternating"}), "cbOrder",
                    "by steps: all frames of a step, then the next step; "
                    "alternating: one frame from each step (e.g. L, R, G, B, L, R\u2026)");
    edFileName = r.Row("File name", Text(r.Content), "edFileName",
                       "File name (the frame number is appended). Tokens as in the Capture panel + {type}. "
                       "The folder and subfolder are from the Capture panel.");
    chkConfirmType = r.TallCheck("confirm frame type change (cover the telescope\u2026)", "chkConfirmType");
    r.End();
}

// Targets.
void TSequencePanel::BuildTargetSection(QWidget* content)
{
    TSectionRows r{content};
    lbTargets = new QListWidget(r.Content);
    lbTargets->setObjectName("lbTargets");
    lbTargets->setToolTip(Tr("Empty list = one object from the Sequence options. With a list the light steps "
                             "are captured for each target: the first unfinished visible target runs; darks and "
                             "flats at the end."));
    lbTargets->setGeometry(ScalePx(kLeft), ScalePx(r.Top), ScalePx(kWidth - 2 * kLeft), ScalePx(84));
    // Follows the step list: a row change made by the user loads the editors, one made while
    // refilling is ignored.
    connect(lbTargets, &QListWidget::currentRowChanged, this,
            [this](int)
            {
                if (!loading_)
                {
                    TargetToEditors();
                    UpdateControls();
                }
            });
    r.Top += 88;
    btnTgtAdd = r.Button("Add", "btnTgtAdd", kLeft, 62);
    btnTgtRemove = r.Button("Remove", "btnTgtRemove", kLeft + 66, 70);
    btnTgtUp = r.Button("\u25b2", "btnTgtUp", kLeft + 140, 36);
    btnTgtDown = r.Button("\u25bc", "btnTgtDown", kLeft + 180, 36);
    btnTgtAdd->OnClick = [this](TFlatButton*) { TargetAddClick(); };
    btnTgtRemove->OnClick = [this](TFlatButton*) { TargetRemoveClick(); };
    btnTgtUp->OnClick = [this](TFlatButton*) { TargetMoveClick(-1); };
    btnTgtDown->OnClick = [this](TFlatButton*) { TargetMoveClick(1); };
    r.Top += 30;
    chkTgtEnabled = r.Check("target is enabled", "chkTgtEnabled");
    edTgtName = r.Row("Object", Text(r.Content, "e.g. M57"), "edTgtName",
                      "Name from the object catalog. With coordinates only the name for the files; may stay empty.");
    edTgtRA = r.Row("RA (J2000)", Text(r.Content, "from catalog"), "edTgtRA",
                    "Right ascension J2000, e.g. 18 53 35, 18:53:35 or 18.893. Empty = position from the catalog.");
    edTgtDec = r.Row("Dec (J2000)", Text(r.Content, "from catalog"), "edTgtDec",
                     "Declination J2000, e.g. +33 01 45, 33:01:45 or 33.03. Empty = position from the catalog.");
    seTgtMinAlt = r.Row("Minimum altitude [\u00b0]", Number(r.Content, 0, -10, 89, 5, 30), "seTgtMinAlt",
                        "The target is captured only above this altitude");
    // The time field sits on the same line as its check. The check switches the limit on or off;
    // the time stays editable and is kept either way.
    chkTgtFrom = r.Check("capture from (local time)", "chkTgtFrom", nullptr, true);
    edTgtFrom = r.After(Text(r.Content, "hh:mm"), "edTgtFrom");
    chkTgtTill = r.Check("capture until", "chkTgtTill", nullptr, true);
    edTgtTill = r.After(Text(r.Content, "hh:mm"), "edTgtTill");
    // The horizon is shown among the targets but stored in the sequence's options, so it is shared
    // by the targets. Its two controls are therefore not in targetEditors_ and stay usable with an
    // empty target list.
    chkHorizon = r.Check("do not capture behind obstacles (horizon)", "chkHorizon",
                         "Behind an obstacle the sequence waits with tracking off and then returns with GoTo");
    edHorizon = new QLineEdit(r.Content);
    edHorizon->setPlaceholderText(Tr("0:20, 90:25, 180:15, 270:30"));
    r.Place(edHorizon, "edHorizon",
            "Points azimuth:altitude in degrees, a line is drawn between them; azimuth 0 = north, 90 = east", kLeft,
            kWidth - 2 * kLeft);
    // Place does not move on, so the row is finished by hand.
    r.Top += kRow + 4;
    r.End();
    // Enabled together by UpdateControls and, once a target is selected, all written back together
    // by TargetEditorsChange.
    targetEditors_ = {chkTgtEnabled, edTgtName, edTgtRA,    edTgtDec, seTgtMinAlt,
                      chkTgtFrom,    edTgtFrom, chkTgtTill, edTgtTill};
    for (TFlatCheck* check : {chkTgtEnabled, chkTgtFrom, chkTgtTill})
        check->OnChange = [this](TFlatCheck*) { TargetEditorsChange(); };
    for (QLineEdit* edit : {edTgtName, edTgtRA, edTgtDec, edTgtFrom, edTgtTill})
        connect(edit, &QLineEdit::textChanged, this, [this](const QString&) { TargetEditorsChange(); });
    connect(seTgtMinAlt, &QDoubleSpinBox::valueChanged, this, [this](double) { TargetEditorsChange(); });
}

// Centering and dithering.
void TSequencePanel::BuildCenteringSection(QWidget* content, const TSeqOptions& d)
{
    // Zero switches off both repeated centering and dithering, so these rows need no check box;
    // their ranges have to start at 0.
    TSectionRows r{content};
    chkCenterAtStart = r.Check("at start GoTo + center on the object", "chkCenterAtStart",
                               "Astrometry (ASTAP): GoTo to the catalog object and centering; "
                               "the position is then used for dithering and repeated centering");
    seRecenter = r.Row("Center [min]", Number(r.Content, 0, 0, 1440, 5, d.RecenterMin), "seRecenter",
                       "Re-center after the given number of minutes (0 = no)");
    seDitherEvery = r.Row("Dither every N", Integer(r.Content, 0, 1000, d.DitherEvery), "seDitherEvery",
                          "Dithering (small mount shift) after every N light frames; 0 = no");
    seDitherPx = r.Row("Shift [px]", Number(r.Content, 0, 1, 200, 1, d.DitherPx), "seDitherPx",
                       "Largest shift in frame pixels (needs the focal length \u2013 Capture panel \u2192 Preview)");
    // The index is cast to TSeqDitherMode when stored and back when shown, so the items must keep
    // the order of that enumeration.
    cbDitherMode = r.Row("Method", List(r.Content, {"automatic", "GoTo", "pulses"}), "cbDitherMode",
                         "pulses: short guide pulses, the mount does not move with GoTo and the shifts stay around "
                         "the starting position; GoTo: slew to the shifted position; automatic: pulses if the mount "
                         "supports them");
    seSettle = r.Row("Settle [s]", Number(r.Content, 0, 0, 300, 1, d.SettleSec), "seSettle",
                     "Wait after dithering until the mount settles");
    chkGuide = r.Check("PHD2 guiding, dithering via PHD2", "chkGuide",
                       "Before light frames guiding starts and waits for settling; before a mount slew "
                       "it stops. Dithering is then done by PHD2. Connection: Devices panel, Guiding sub-tab.");
    chkSolveFrames = r.Check("write WCS into light frames (ASTAP)", "chkSolveFrames",
                             "Each saved light frame is solved in the background and ASTAP writes the astrometry "
                             "into its header; it does not delay the sequence");
    r.End();
}

// Autofocus.
void TSequencePanel::BuildAutofocusSection(QWidget* content, const TSeqOptions& d)
{
    // Three checks tie autofocus to events. The time and temperature rows below add intervals,
    // where 0 means no such trigger.
    TSectionRows r{content};
    chkAfStart = r.Check("at start", "chkAfStart");
    chkAfFilter = r.Check("after a filter change", "chkAfFilter");
    chkAfTarget = r.Check("after moving to the next target", "chkAfTarget");
    seAfEvery = r.Row("Every [min]", Number(r.Content, 0, 0, 1440, 10, d.AfEveryMin), "seAfEvery",
                      "Autofocus after the given number of minutes (0 = no)");
    // This caption is too long for a normal row, so the control gives up 20 px of its width.
    seAfTemp = r.WideRow("Temperature change [\u00b0C]", 20, Number(r.Content, 1, 0, 20, 0.5, d.AfTempDelta),
                         "seAfTemp", "Autofocus when the focuser temperature changes by the given value (0 = no)");
    seAuxExposure = r.Row("AF exposure [s]", Number(r.Content, 1, 0, 600, 0.5, d.AuxExposure), "seAuxExposure",
                          "Exposure for autofocus and astrometry; 0 = step exposure. "
                          "Autofocus settings (step, number of points) are in the Focuser sub-tab.");
    r.End();
}

// Start and end.
void TSequencePanel::BuildStartEndSection(QWidget* content, const TSeqOptions& d)
{
    // Six conditions follow, three to start and three to end, each as a check with its value
    // beside it. An unchecked condition keeps its value, so it can be switched off and on again
    // without typing.
    TSectionRows r{content};
    chkStartAt = r.Check("start at (local time)", "chkStartAt",
                         "The sequence waits until the given time (a time already past tonight = immediately)", true);
    edStartAt = r.After(Text(r.Content, "hh:mm"), "edStartAt");
    chkStartSun = r.Check("start when the Sun is below [\u00b0]", "chkStartSun",
                          "Twilight: \u22126\u00b0 civil, \u221212\u00b0 nautical, \u221218\u00b0 astronomical. "
                          "Needs the site location from the mount.",
                          true);
    // The Sun's altitude may be set down to -30 degrees, which covers the three twilight limits
    // named in the tooltip.
    seStartSun = r.After(Number(r.Content, 0, -30, 10, 1, d.StartSunAlt), "seStartSun");
    chkStartTgt = r.Check("start when the target is above [\u00b0]", "chkStartTgt",
                          "Object altitude (from the catalog, otherwise the mount position) above the horizon", true);
    seStartTgt = r.After(Number(r.Content, 0, -10, 89, 5, d.StartTgtAlt), "seStartTgt");
    chkStopAt = r.Check("end light frames at", "chkStopAt", nullptr, true);
    edStopAt = r.After(Text(r.Content, "hh:mm"), "edStopAt");
    chkStopSun = r.Check("end at dawn \u2013 Sun [\u00b0]", "chkStopSun", nullptr, true);
    seStopSun = r.After(Number(r.Content, 0, -30, 10, 1, d.StopSunAlt), "seStopSun");
    chkStopTgt = r.Check("end when the target drops below [\u00b0]", "chkStopTgt", nullptr, true);
    seStopTgt = r.After(Number(r.Content, 0, -10, 89, 5, d.StopTgtAlt), "seStopTgt");
    chkParkAtEnd = r.Check("park the mount at the end", "chkParkAtEnd");
    chkCoolerOffAtEnd = r.Check("turn off camera cooling at the end", "chkCoolerOffAtEnd");
    lblEndNote =
        new QLabel(Tr("After the light frames end, the sequence finishes darks, biases and flats."), r.Content);
    lblEndNote->setObjectName("lblEndNote");
    lblEndNote->setWordWrap(true);
    lblEndNote->setGeometry(ScalePx(kLeft), ScalePx(r.Top), ScalePx(kWidth - 2 * kLeft), ScalePx(34));
    SetTextColour(lblEndNote, tcHint);
    r.Top += 38;
    r.End();
}

// Cooling.
void TSequencePanel::BuildCoolingSection(QWidget* content, const TSeqOptions& d)
{
    // The check decides whether to cool at all; the waiting limit is a separate row and keeps its
    // value when cooling is off.
    TSectionRows r{content};
    chkCool = r.Check(
        "cool before start to [\u00b0C]", "chkCool",
        "The cooler turns on right after starting; the first frame only at the temperature \u00b11 \u00b0C", true);
    seCoolTemp = r.After(Number(r.Content, 1, -60, 30, 1, d.CoolTemp), "seCoolTemp");
    seCoolWait = r.Row("Wait at most [min]", Number(r.Content, 0, 0, 240, 5, d.CoolWaitMin), "seCoolWait",
                       "Maximum time to wait for the temperature; then it continues with a warning");
    r.End();
}

// Meridian flip.
void TSequencePanel::BuildFlipSection(QWidget* content, const TSeqOptions& d)
{
    TSectionRows r{content};
    chkFlip = r.Check("flip [min past the meridian]", "chkFlip",
                      "A frame that would end after this limit is not started: the sequence waits for the limit, "
                      "sends GoTo to the same position (the mount flips) and continues",
                      true);
    // The limit may be negative, down to 30 minutes before the meridian.
    seFlipOffset = r.After(Number(r.Content, 0, -30, 60, 1, d.FlipOffsetMin), "seFlipOffset");
    chkFlipRecenter = r.Check("center after the flip (astrometry)", "chkFlipRecenter");
    chkFlipAf = r.Check("autofocus after the flip", "chkFlipAf");
    r.End();
}

// Flats.
void TSequencePanel::BuildFlatSection(QWidget* content, const TSeqOptions& d)
{
    TSectionRows r{content};
    chkFlatAuto = r.Check("automatic flat exposure", "chkFlatAuto",
                          "Before the flats the exposure is adjusted with test frames so that the mean level "
                          "is at the target value (\u00b110 %)");
    // The field works in whole percent while the option is a fraction. The 50 is just a start
    // value, which OptionsToControls replaces.
    seFlatTarget = r.Row("Target level [%]", Integer(r.Content, 10, 90, 50), "seFlatTarget",
                         "Target mean flat level in % of the range (MaxADU)");
    chkFlatSky = r.Check("sky flats (dusk, dawn)", "chkFlatSky",
                         "The exposure is adjusted after each frame by its level. When the sky is outside "
                         "the exposure range, the sequence waits; after the timeout the step is skipped.");
    // Three decimals: the shortest sky flat (1 ms) must stay reachable.
    seFlatSkyMax = r.Row("Max. exposure [s]", Number(r.Content, 3, 0.001, 600, 1, d.FlatSkyMaxExp), "seFlatSkyMax",
                         "Longest sky flat exposure");
    seFlatSkyWait = r.Row("Wait at most [min]", Number(r.Content, 0, 0, 240, 5, d.FlatSkyWaitMin), "seFlatSkyWait",
                          "How long to wait for the sky to get into the range");
    r.End();
}

// Every option control marks the options changed.
void TSequencePanel::ConnectOptionControls()
{
    // This list does two jobs: its checks get their handler below, and UpdateControls disables all
    // of its members during a run. An option control missing here would stay editable while the
    // engine works.
    optionControls_ = {edObject,       seRepeats,     cbOrder,           edFileName,   chkConfirmType, chkCenterAtStart,
                       seRecenter,     seDitherEvery, seDitherPx,        cbDitherMode, seSettle,       chkGuide,
                       chkSolveFrames, chkAfStart,    chkAfFilter,       chkAfTarget,  seAfEvery,      seAfTemp,
                       seAuxExposure,  chkStartAt,    edStartAt,         chkStartSun,  seStartSun,     chkStartTgt,
                       seStartTgt,     chkStopAt,     edStopAt,          chkStopSun,   seStopSun,      chkStopTgt,
                       seStopTgt,      chkParkAtEnd,  chkCoolerOffAtEnd, chkCool,      seCoolTemp,     seCoolWait,
                       chkFlip,        seFlipOffset,  chkFlipRecenter,   chkFlipAf,    chkFlatAuto,    seFlatTarget,
                       chkFlatSky,     seFlatSkyMax,  seFlatSkyWait,     chkHorizon,   edHorizon};
    for (QWidget* w : optionControls_)
        if (auto* check = qobject_cast<TFlatCheck*>(w))
            check->OnChange = [this](TFlatCheck*) { OptionsChange(); };
    // Changes of the checks and of the fields connected from here on reach the sequence at once.
    // The remaining fields are read the next time ControlsToOptions runs, which happens on such a
    // change and before a start or a save.
    for (QLineEdit* edit : {edObject, edHorizon})
        connect(edit, &QLineEdit::textChanged, this, [this](const QString&) { OptionsChange(); });
    for (QSpinBox* spin : {seRepeats, seDitherEvery})
        connect(spin, &QSpinBox::valueChanged, this, [this](int) { OptionsChange(); });
    connect(cbOrder, &QComboBox::currentIndexChanged, this, [this](int) { OptionsChange(); });
}

void TSequencePanel::SizeSections()
{
    // The outer frames adopt the size of their finished contents and are remembered as QPointers,
    // so the destructor can tell which ones still exist.
    for (QWidget* content : Sections)
    {
        if (auto* outer = qobject_cast<TSectionOuter*>(content->parentWidget()))
        {
            outer->UpdateSize();
            outers_.emplace_back(outer);
        }
    }
}

// ---- Steps ----

int32_t TSequencePanel::SelectedStep() const
{
    // The row is checked against the sequence and not the list, so the result can be used as an
    // index into Steps right away. No selection, or a row beyond the steps, gives -1.
    const int32_t i = lbSteps->currentRow();
    return i >= 0 && i < int32_t(sequence_->Steps.size()) ? i : -1;
}

int32_t TSequencePanel::SelectedTarget() const
{
    // The same rule as for steps: a valid index into Targets, or -1.
    const int32_t i = lbTargets->currentRow();
    return i >= 0 && i < int32_t(sequence_->Targets.size()) ? i : -1;
}

// Rebuilds the list from the sequence and selects the given step. Use it when steps were added,
// removed or moved; for changes within a step RenewStepLines is enough and leaves selection and
// editors alone.
void TSequencePanel::RefreshSteps(int32_t index)
{
    // Clearing and selecting emit row changes. They are held back, and the editors are loaded once
    // below when the list is complete.
    loading_ = true;
    lbSteps->clear();
    const int32_t n = int32_t(sequence_->Steps.size());
    for (int32_t i = 0; i < n; ++i)
    {
        std::string text = StepText(sequence_->Steps[i], i, sequence_->Options);
        if (!sequence_->Steps[i].Enabled)
            text += "  (off)";
        lbSteps->addItem(Q(text));
    }
    // The index is clamped: after removing the last of three steps the call comes with 2, n is 2,
    // and row 1 is selected. With no steps nothing is selected, and the editors show the defaults.
    if (n > 0)
        lbSteps->setCurrentRow(std::min(std::max(index, 0), n - 1));
    loading_ = false;
    StepToEditors();
    UpdateControls();
    UpdateTotals();
}

// Rewrites just the lines whose text differs, without reloading the editors, so a field keeps its
// cursor while the user types in it. The smaller of the two counts keeps the loop inside both the
// sequence and the list.
void TSequencePanel::RenewStepLines()
{
    const int32_t n = std::min(int32_t(sequence_->Steps.size()), lbSteps->count());
    for (int32_t i = 0; i < n; ++i)
    {
        std::string text = StepText(sequence_->Steps[i], i, sequence_->Options);
        if (!sequence_->Steps[i].Enabled)
            text += "  (off)";
        if (lbSteps->item(i)->text() != Q(text))
            lbSteps->item(i)->setText(Q(text));
    }
    // The colours are taken from the steps while painting and not from the items, so the list is
    // repainted even if no text differed.
    lbSteps->viewport()->update();
}

// Shows the selected step, or a default one when there is no selection.
void TSequencePanel::StepToEditors()
{
    const int32_t i = SelectedStep();
    const TSeqStep step = i >= 0 ? sequence_->Steps[i] : DefaultSeqStep();
    // Without the flag the first setter would trigger StepEditorsChange, which would store the
    // editors' old filter, exposure and other values in the newly selected step.
    loading_ = true;
    chkStepEnabled->SetCheckedQuiet(step.Enabled);
    cbFrameType->setCurrentIndex(int32_t(step.FrameType));
    cbFilter->setEditText(Q(step.Filter));
    seExposure->setValue(step.Exposure);
    seCount->setValue(step.Count);
    seGain->setValue(step.Gain);
    seOffset->setValue(step.Offset);
    // Keeps the index within the five items: a negative bin shows as "unchanged" and a bin of 6 as
    // 4 × 4.
    cbBinning->setCurrentIndex(std::min(std::max(step.Bin, 0), cbBinning->count() - 1));
    loading_ = false;
}

// Writes all editors to the selected step, whichever one changed. Ignored while the editors are
// being filled or when no step is selected.
void TSequencePanel::StepEditorsChange()
{
    if (loading_)
        return;
    const int32_t i = SelectedStep();
    if (i < 0)
        return;
    TSeqStep& step = sequence_->Steps[i];
    step.Enabled = chkStepEnabled->Checked();
    // An empty combo selection gives -1, which the clamp turns into the first type; 3 is the last
    // of the four items.
    step.FrameType = TSeqFrameType(std::clamp(cbFrameType->currentIndex(), 0, 3));
    step.Filter = S(cbFilter->currentText());
    step.Exposure = seExposure->value();
    step.Count = seCount->value();
    step.Gain = seGain->value();
    step.Offset = seOffset->value();
    step.Bin = std::max(cbBinning->currentIndex(), 0);
    // The lines are renewed in place; RefreshSteps would reload the editors in the middle of the
    // user's input.
    RenewStepLines();
    UpdateTotals();
}

// A new step starts from the selected one, so a series with small differences is quick to enter;
// without a selection it starts from the default. It is switched on even if its model was off.
void TSequencePanel::StepAddClick()
{
    const int32_t i = SelectedStep();
    TSeqStep step = i >= 0 ? sequence_->Steps[i] : DefaultSeqStep();
    step.Enabled = true;
    RefreshSteps(sequence_->AddStep(step));
}

// The copy goes directly after its original and is selected. Unlike an added step it also keeps
// the original's on or off state.
void TSequencePanel::StepCopyClick()
{
    const int32_t i = SelectedStep();
    if (i < 0)
        return;
    const TSeqStep copy = sequence_->Steps[i];
    sequence_->Steps.insert(sequence_->Steps.begin() + i + 1, copy);
    RefreshSteps(i + 1);
}

void TSequencePanel::StepRemoveClick()
{
    const int32_t i = SelectedStep();
    if (i < 0)
        return;
    sequence_->DeleteStep(i);
    // The same index now points at the step that followed. If the last one was removed,
    // RefreshSteps clamps to the new last.
    RefreshSteps(i);
}

void TSequencePanel::StepMoveClick(int32_t delta)
{
    const int32_t i = SelectedStep();
    if (i < 0)
        return;
    // MoveStep returns the index to select, so the selection follows the step and repeated clicks
    // keep moving it.
    RefreshSteps(sequence_->MoveStep(i, delta));
}

// Runs each time the filter list is opened and fills it with the owner's current names. Without a
// callback the list stays as it is.
void TSequencePanel::FilterDropDown()
{
    if (!OnGetFilterNames)
        return;
    std::vector<std::string> names;
    OnGetFilterNames(names);
    // The earlier value is restored at the end instead of plain false, so a call made while
    // something else is loading does not let the handlers loose too early.
    const bool wasLoading = loading_;
    loading_ = true;
    // Clearing the combo also empties its text. The user's entry is saved and put back, and
    // loading_ keeps the blank in between from being stored as the step's filter.
    const QString typed = cbFilter->currentText();
    cbFilter->clear();
    for (const std::string& name : names)
        cbFilter->addItem(Q(name));
    cbFilter->setEditText(typed);
    loading_ = wasLoading;
}

// Draws one line: background, text and, for the step being captured, a strip at the left edge.
// Called by the delegate for each visible row.
void TSequencePanel::StepListDrawItem(QPainter& painter, int32_t index, const QRect& rect, bool selected)
{
    const auto system = [](QPalette::ColorRole role) { return QApplication::palette().color(role); };
    // By day, a theme colour that still equals its entry in DayPalette gives way to the system's
    // own, so the list looks native. A changed colour or night mode uses the theme.
    const auto themed = [&](TThemeColor role, QPalette::ColorRole fallback)
    { return ThemeColor(role) == DayPalette[role] && !NightMode ? system(fallback) : Colour(role); };
    QColor background, text;
    // The system highlight ignores the theme, so night mode takes the theme's own colours for the
    // selected line.
    if (selected && NightMode)
    {
        background = Colour(tcBtnDown);
        text = Colour(tcText);
    }
    else if (selected)
    {
        background = system(QPalette::Highlight);
        text = system(QPalette::HighlightedText);
    }
    else
    {
        background = themed(tcEditBg, QPalette::Base);
        text = themed(tcText, QPalette::Text);
    }
    if (index >= 0 && index < int32_t(sequence_->Steps.size()))
    {
        // A step that is off or has no frames is dimmed, because it adds nothing to the run. This
        // comes after the selection colours and so applies to a selected line too.
        const TSeqStep& step = sequence_->Steps[index];
        if (!step.Enabled || step.Count < 1)
            text = Colour(tcDisabled);
    }
    painter.fillRect(rect, background);
    painter.setPen(text);
    // The text is the one stored in the list item, so both refresh methods have to keep it
    // current. A row outside the list is drawn without text.
    const QString line = index >= 0 && index < lbSteps->count() ? lbSteps->item(index)->text() : QString();
    painter.drawText(rect.adjusted(ScalePx(8), 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, line);
    // The strip is 4 px wide and leaves 2 px free above and below. Tick repaints the list when the
    // current step changes, which moves it.
    if (engine_->IsActive() && engine_->CurrentStepIndex() == index)
        painter.fillRect(QRect(rect.left(), rect.top() + 2, ScalePx(4), rect.height() - 4), Colour(tcBusy));
}

// Needed after any change to steps, targets or options that may alter the number of frames or
// their exposure.
void TSequencePanel::UpdateTotals()
{
    const QString text = Q(TotalsText(*sequence_));
    if (lblTotals->text() != text)
        lblTotals->setText(text);
}

// ---- Targets ----

void TSequencePanel::RebuildTargets(int32_t index)
{
    // The counterpart of RefreshSteps for targets, with the same clamping and the same hold on
    // signals. It does not update the buttons or the totals; callers do that themselves.
    loading_ = true;
    lbTargets->clear();
    const int32_t n = int32_t(sequence_->Targets.size());
    for (const TSeqTarget& t : sequence_->Targets)
        lbTargets->addItem(Q(TargetText(t)));
    if (n > 0)
        lbTargets->setCurrentRow(std::min(std::max(index, 0), n - 1));
    loading_ = false;
    TargetToEditors();
}

void TSequencePanel::TargetToEditors()
{
    const int32_t i = SelectedTarget();
    loading_ = true;
    // Without a target just the three text fields are emptied. The others keep their last values,
    // which do no harm because UpdateControls disables them and TargetEditorsChange ignores them.
    if (i < 0)
    {
        edTgtName->clear();
        edTgtRA->clear();
        edTgtDec->clear();
    }
    else
    {
        const TSeqTarget& t = sequence_->Targets[i];
        chkTgtEnabled->SetCheckedQuiet(t.Enabled);
        edTgtName->setText(Q(t.Name));
        edTgtRA->setText(Q(t.CoordRA));
        edTgtDec->setText(Q(t.CoordDec));
        seTgtMinAlt->setValue(t.MinAlt);
        chkTgtFrom->SetCheckedQuiet(t.FromOn);
        // The time is shown even when its check is off, so switching the limit on brings back the
        // stored value.
        edTgtFrom->setText(Q(FormatClockTime(t.From)));
        chkTgtTill->SetCheckedQuiet(t.TillOn);
        edTgtTill->setText(Q(FormatClockTime(t.Till)));
    }
    loading_ = false;
}

// Stores all target editors in the selected target and rewrites its line in the list. Nothing is
// stored while loading or without a selection.
void TSequencePanel::TargetEditorsChange()
{
    if (loading_)
        return;
    const int32_t i = SelectedTarget();
    if (i < 0)
        return;
    TSeqTarget& t = sequence_->Targets[i];
    t.Enabled = chkTgtEnabled->Checked();
    t.Name = S(edTgtName->text());
    t.CoordRA = S(edTgtRA->text());
    t.CoordDec = S(edTgtDec->text());
    t.MinAlt = seTgtMinAlt->value();
    t.FromOn = chkTgtFrom->Checked();
    // The stored time goes in as the second argument and the result replaces it. The field itself
    // is not rewritten, so a time can be typed without the text changing under the cursor.
    t.From = ParseClockTime(S(edTgtFrom->text()), t.From);
    t.TillOn = chkTgtTill->Checked();
    t.Till = ParseClockTime(S(edTgtTill->text()), t.Till);
    // Just this line is replaced; rebuilding the list would reload the editors during typing.
    lbTargets->item(i)->setText(Q(TargetText(t)));
    UpdateTotals();
}

// The new target goes to the end and is selected, ready for its name to be entered.
void TSequencePanel::TargetAddClick()
{
    sequence_->Targets.push_back(DefaultSeqTarget());
    RebuildTargets(int32_t(sequence_->Targets.size()) - 1);
    UpdateControls();
    UpdateTotals();
}

void TSequencePanel::TargetRemoveClick()
{
    const int32_t i = SelectedTarget();
    if (i < 0)
        return;
    sequence_->Targets.erase(sequence_->Targets.begin() + i);
    // Selects the target that moved up into the gap, or the new last one after clamping.
    RebuildTargets(i);
    UpdateControls();
    UpdateTotals();
}

void TSequencePanel::TargetMoveClick(int32_t delta)
{
    // Both indexes need checking: without a selection i is -1, and with a delta of 1 the neighbour
    // would be 0, which on its own looks valid.
    const int32_t i = SelectedTarget();
    const int32_t j = i + delta;
    if (i < 0 || j < 0 || j >= int32_t(sequence_->Targets.size()))
        return;
    // The two neighbours trade places and the selection goes along to j. The set of targets is the
    // same, so the totals are not renewed.
    std::swap(sequence_->Targets[i], sequence_->Targets[j]);
    RebuildTargets(j);
    UpdateControls();
}

// ---- Options ----

void TSequencePanel::OptionsToControls()
{
    // Shows the sequence's options in the controls; ControlsToOptions is its mirror, and a new
    // option needs a line in both. loading_ keeps OptionsChange from reading the controls back
    // while part of them still show old values.
    const TSeqOptions& o = sequence_->Options;
    loading_ = true;
    edObject->setText(Q(o.Target));
    seRepeats->setValue(o.Repeats);
    cbOrder->setCurrentIndex(o.Order == TSeqOrder::soRotate ? 1 : 0);
    edFileName->setText(Q(o.FileTemplate));
    chkConfirmType->SetCheckedQuiet(o.ConfirmTypeChange);
    chkCenterAtStart->SetCheckedQuiet(o.CenterAtStart);
    // SetSpin is used for the fractional options, so a non-finite number from a file leaves the
    // field at its earlier value.
    SetSpin(seRecenter, o.RecenterMin);
    seDitherEvery->setValue(o.DitherEvery);
    SetSpin(seDitherPx, o.DitherPx);
    // A stored value outside the three methods is brought to the nearest one, so the combo does
    // not end up without a selection.
    cbDitherMode->setCurrentIndex(std::clamp(int32_t(o.DitherMode), 0, 2));
    SetSpin(seSettle, o.SettleSec);
    chkGuide->SetCheckedQuiet(o.GuideOn);
    chkSolveFrames->SetCheckedQuiet(o.SolveFrames);
    chkAfStart->SetCheckedQuiet(o.AfAtStart);
    chkAfFilter->SetCheckedQuiet(o.AfOnFilter);
    chkAfTarget->SetCheckedQuiet(o.AfOnTarget);
    SetSpin(seAfEvery, o.AfEveryMin);
    SetSpin(seAfTemp, o.AfTempDelta);
    SetSpin(seAuxExposure, o.AuxExposure);
    chkStartAt->SetCheckedQuiet(o.StartAtOn);
    edStartAt->setText(Q(FormatClockTime(o.StartAt)));
    chkStartSun->SetCheckedQuiet(o.StartSunOn);
    SetSpin(seStartSun, o.StartSunAlt);
    chkStartTgt->SetCheckedQuiet(o.StartTgtOn);
    SetSpin(seStartTgt, o.StartTgtAlt);
    chkStopAt->SetCheckedQuiet(o.StopAtOn);
    edStopAt->setText(Q(FormatClockTime(o.StopAt)));
    chkStopSun->SetCheckedQuiet(o.StopSunOn);
    SetSpin(seStopSun, o.StopSunAlt);
    chkStopTgt->SetCheckedQuiet(o.StopTgtOn);
    SetSpin(seStopTgt, o.StopTgtAlt);
    chkParkAtEnd->SetCheckedQuiet(o.ParkAtEnd);
    chkCoolerOffAtEnd->SetCheckedQuiet(o.CoolerOffAtEnd);
    chkCool->SetCheckedQuiet(o.CoolOn);
    SetSpin(seCoolTemp, o.CoolTemp);
    SetSpin(seCoolWait, o.CoolWaitMin);
    chkFlip->SetCheckedQuiet(o.FlipOn);
    SetSpin(seFlipOffset, o.FlipOffsetMin);
    chkFlipRecenter->SetCheckedQuiet(o.FlipRecenter);
    chkFlipAf->SetCheckedQuiet(o.FlipAf);
    chkFlatAuto->SetCheckedQuiet(o.FlatAuto);
    // The option is a fraction and the field a percentage. Rounding matters: 0.29 * 100 is
    // slightly below 29 in floating point, and cutting it off would show 28.
    seFlatTarget->setValue(int32_t(platform::Round(o.FlatTarget * 100)));
    chkFlatSky->SetCheckedQuiet(o.FlatSky);
    SetSpin(seFlatSkyMax, o.FlatSkyMaxExp);
    SetSpin(seFlatSkyWait, o.FlatSkyWaitMin);
    chkHorizon->SetCheckedQuiet(o.HorizonOn);
    edHorizon->setText(Q(o.Horizon));
    loading_ = false;
    // Called after the flag is cleared because RebuildTargets sets and clears loading_ itself;
    // within the block above it would end the protection early.
    RebuildTargets(0);
}

// Overwrites all options of the sequence with what the controls show. Calling it while the
// controls are being filled would mix old and new values, which is why OptionsChange checks
// loading_ first.
void TSequencePanel::ControlsToOptions()
{
    TSeqOptions& o = sequence_->Options;
    o.Target = S(edObject->text());
    o.Repeats = seRepeats->value();
    o.Order = cbOrder->currentIndex() == 1 ? TSeqOrder::soRotate : TSeqOrder::soByStep;
    o.FileTemplate = S(edFileName->text());
    // An emptied file name falls back to the default template, so the saved frames still get a
    // name. The field stays empty until the options are shown again.
    if (o.FileTemplate.empty())
        o.FileTemplate = DefaultSeqOptions().FileTemplate;
    o.ConfirmTypeChange = chkConfirmType->Checked();
    o.CenterAtStart = chkCenterAtStart->Checked();
    o.RecenterMin = seRecenter->value();
    o.DitherEvery = seDitherEvery->value();
    o.DitherPx = seDitherPx->value();
    // A combo without a selection returns -1, which becomes the first method.
    o.DitherMode = TSeqDitherMode(std::max(cbDitherMode->currentIndex(), 0));
    o.SettleSec = seSettle->value();
    o.GuideOn = chkGuide->Checked();
    o.SolveFrames = chkSolveFrames->Checked();
    o.AfAtStart = chkAfStart->Checked();
    o.AfOnFilter = chkAfFilter->Checked();
    o.AfOnTarget = chkAfTarget->Checked();
    o.AfEveryMin = seAfEvery->value();
    o.AfTempDelta = seAfTemp->value();
    o.AuxExposure = seAuxExposure->value();
    o.StartAtOn = chkStartAt->Checked();
    // As with the targets' times, the stored value is handed in and the field is left as typed.
    o.StartAt = ParseClockTime(S(edStartAt->text()), o.StartAt);
    o.StartSunOn = chkStartSun->Checked();
    o.StartSunAlt = seStartSun->value();
    o.StartTgtOn = chkStartTgt->Checked();
    o.StartTgtAlt = seStartTgt->value();
    o.StopAtOn = chkStopAt->Checked();
    o.StopAt = ParseClockTime(S(edStopAt->text()), o.StopAt);
    o.StopSunOn = chkStopSun->Checked();
    o.StopSunAlt = seStopSun->value();
    o.StopTgtOn = chkStopTgt->Checked();
    o.StopTgtAlt = seStopTgt->value();
    o.ParkAtEnd = chkParkAtEnd->Checked();
    o.CoolerOffAtEnd = chkCoolerOffAtEnd->Checked();
    o.CoolOn = chkCool->Checked();
    o.CoolTemp = seCoolTemp->value();
    o.CoolWaitMin = seCoolWait->value();
    o.FlipOn = chkFlip->Checked();
    o.FlipOffsetMin = seFlipOffset->value();
    o.FlipRecenter = chkFlipRecenter->Checked();
    o.FlipAf = chkFlipAf->Checked();
    o.FlatAuto = chkFlatAuto->Checked();
    // Back from percent to a fraction: 50 becomes 0.5.
    o.FlatTarget = seFlatTarget->value() / 100.0;
    o.FlatSky = chkFlatSky->Checked();
    o.FlatSkyMaxExp = seFlatSkyMax->value();
    o.FlatSkyWaitMin = seFlatSkyWait->value();
    o.HorizonOn = chkHorizon->Checked();
    o.Horizon = S(edHorizon->text());
}

// Changes to the options can alter the step lines, where automatic flats show "auto", as well as
// the totals, so both are renewed.
void TSequencePanel::OptionsChange()
{
    if (loading_)
        return;
    ControlsToOptions();
    RenewStepLines();
    UpdateTotals();
}

// ---- Files and settings ----

bool TSequencePanel::LoadSequenceFile(const std::string& fileName, std::string& message, bool fromCommandLine)
{
    // Replaces the sequence with the one from the file and shows it. Returns false with a message
    // when a run is active or the file cannot be loaded; the controls are then not refreshed.
    message.clear();
    if (engine_->IsActive())
    {
        message = "Sequence is running.";
        return false;
    }
    try
    {
        sequence_->LoadFromFile(fileName);
    }
    catch (const std::exception& e)
    {
        message = e.what();
        return false;
    }
    // A file named on the command line does not change the folder that the dialogs open in. The
    // path is made absolute first, so the remembered folder does not depend on the current
    // directory.
    if (!fromCommandLine)
        LastFolder =
            platform::IncludeTrailingPathDelimiter(platform::ExtractFilePath(platform::ExpandFileName(fileName)));
    // Marks a sequence that came from outside the user's own settings; SaveSettings then does not
    // write it over the stored one.
    LoadedExternally = fromCommandLine;
    // Options go first because the step lines depend on them. RefreshSteps then updates the
    // buttons and the totals.
    OptionsToControls();
    RefreshSteps(0);
    return true;
}

// Leaving the dialog without a choice changes nothing. A failed load is shown with the message
// that LoadSequenceFile returned.
void TSequencePanel::LoadClick()
{
    TFlatOpenDialog dialog;
    dialog.Title = TranslateText("Load sequence");
    dialog.Filter = kLoadFilter;
    dialog.InitialDir = LastFolder;
    if (!dialog.Execute(lbSteps->window()))
        return;
    std::string message;
    if (!LoadSequenceFile(dialog.FileName, message, false))
        FlatMessageDlg(Tr("Load sequence"), Q(message), TMsgDlgType::mtError, mbOK);
}

void TSequencePanel::SaveClick()
{
    // Option fields without a change handler of their own are collected here, so the file holds
    // what is on screen.
    ControlsToOptions();
    TFlatSaveDialog dialog;
    dialog.Title = TranslateText("Save sequence");
    dialog.Filter = kSaveFilter;
    dialog.DefaultExt = "tkseq";
    dialog.OverwritePrompt = true;
    dialog.InitialDir = LastFolder;
    // The object's name is proposed as the file name; with a blank object the dialog starts
    // without one.
    const std::string object = platform::Trim(sequence_->Options.Target);
    if (!object.empty())
        dialog.FileName = object;
    if (!dialog.Execute(lbSteps->window()))
        return;
    std::string file = dialog.FileName;
    // "M57" becomes "M57.tkseq", while a name that already has an extension is left alone.
    if (platform::ExtractFileExt(file).empty())
        file += ".tkseq";
    sequence_->SaveToFile(file); // a write error reaches the program's error display
    // Reached just after a successful write, because an exception leaves the method above. The
    // saved sequence now counts as the user's own, so SaveSettings stores it again.
    LastFolder = platform::IncludeTrailingPathDelimiter(platform::ExtractFilePath(platform::ExpandFileName(file)));
    LoadedExternally = false;
}

void TSequencePanel::LoadSettings(const platform::TMemIniFile& ini)
{
    // Without stored settings the default sequence from the constructor stays. The folder is read
    // either way and is empty when the key is missing.
    if (ini.SectionExists("Sequence"))
    {
        sequence_->LoadFromIni(ini, "Sequence");
        OptionsToControls();
        RefreshSteps(0);
    }
    LastFolder = ini.ReadString("Sequence.Files", "Folder", "");
}

void TSequencePanel::SaveSettings(platform::TMemIniFile& ini)
{
    // Picks up option fields that have no change handler before anything is written.
    ControlsToOptions();
    // A sequence opened from the command line is not stored, so the user's earlier one stays in
    // the settings for the next start. The folder is written regardless.
    if (!LoadedExternally)
        sequence_->SaveToIni(ini, "Sequence");
    ini.WriteString("Sequence.Files", "Folder", LastFolder);
}

// ---- Run control ----

bool TSequencePanel::IsRunning() const
{
    return engine_->IsActive();
}

// Returns false with an empty message when a run is already active; StartClick relies on this to
// show no dialog in that case. Other refusals come from the engine with their reason.
bool TSequencePanel::StartSequence(std::string& message)
{
    message.clear();
    if (engine_->IsActive())
        return false;
    // The engine must get the options as shown, including fields that do not report their changes.
    ControlsToOptions();
    if (!engine_->Start(*sequence_, message))
        return false;
    // Recorded here so that the next Tick does not take the start for a new change and call
    // OnRunningChange a second time.
    lastState_ = engine_->State;
    UpdateControls();
    lbSteps->viewport()->update();
    if (OnRunningChange)
        OnRunningChange();
    return true;
}

// Does nothing when no run is active, so the owner is not notified without a change. The reason is
// passed on to the engine.
void TSequencePanel::StopSequence(const std::string& reason)
{
    if (!engine_->IsActive())
        return;
    engine_->Stop(reason);
    // As at the start, the state is noted so that Tick does not report the stop again.
    lastState_ = engine_->State;
    UpdateControls();
    lbSteps->viewport()->update();
    if (OnRunningChange)
        OnRunningChange();
}

// One command for both directions: with no active run it starts one, otherwise it asks first and
// stops just on a clear yes.
void TSequencePanel::AskStopSequence()
{
    if (!engine_->IsActive())
    {
        StartClick();
        return;
    }
    if (FlatMessageDlg(Tr("Sequence"), Tr("Stop the running sequence?"), TMsgDlgType::mtConfirmation, mbYes | mbNo) ==
        mrYes)
        StopSequence("by the user");
}

void TSequencePanel::StartClick()
{
    std::string message;
    if (!StartSequence(message) && !message.empty())
        FlatMessageDlg(Tr("Sequence"), Q(message), TMsgDlgType::mtWarning, mbOK);
}

// The button toggles between pausing and resuming; in other states it has no effect. lastState_ is
// left alone, so the following Tick still sees the change and handles it.
void TSequencePanel::PauseClick()
{
    if (engine_->State == TSeqState::ssRunning)
        engine_->Pause();
    else if (engine_->State == TSeqState::ssPaused)
        engine_->Resume();
    UpdateControls();
}

void TSequencePanel::StopClick()
{
    StopSequence("by the user");
}

// Answers the engine's question in the prompt panel. The update then hides the panel if the engine
// is no longer waiting.
void TSequencePanel::ContinueClick()
{
    engine_->Confirm();
    UpdateControls();
}

void TSequencePanel::Tick()
{
    // The engine moves first, so all that follows shows the state after this step.
    engine_->Tick();
    const TSeqState state = engine_->State;
    if (state != lastState_)
    {
        // Idle and done form one group and the other states another. OnRunningChange is called
        // just on crossing between them: running to done counts, running to paused does not.
        const auto idle = [](TSeqState s) { return s == TSeqState::ssIdle || s == TSeqState::ssDone; };
        // A pause or a question needs the user. The owner is called once, on entering the state,
        // and not at each tick spent in it.
        if ((state == TSeqState::ssPaused || state == TSeqState::ssWaitUser) && OnAttention)
            OnAttention();
        const bool groupChanged = idle(state) != idle(lastState_);
        // Stored before OnRunningChange is called, so a Tick started from within that callback
        // would not report the same change again.
        lastState_ = state;
        UpdateControls();
        if (groupChanged && OnRunningChange)
            OnRunningChange();
    }
    const int32_t step = engine_->CurrentStepIndex();
    // The strip marking the current step is drawn by the delegate, so the list needs a repaint
    // when the step changes, and not more often.
    if (step != lastStepIndex_)
    {
        lastStepIndex_ = step;
        lbSteps->viewport()->update();
    }
    const QString status = Q(engine_->StatusText);
    // Tick runs often, so texts and the bar are set just when they differ, which avoids needless
    // repaints.
    if (lblStatus->text() != status)
        lblStatus->setText(status);
    // Without a frame count the bar and text keep their last content, so the result of a finished
    // run stays visible.
    if (engine_->FramesTotal > 0)
    {
        const int32_t position = ProgressPosition(engine_->FramesDone, engine_->FramesTotal);
        if (pbProgress->value() != position)
            pbProgress->setValue(position);
        TSeqProgress p;
        p.FramesDone = engine_->FramesDone;
        p.FramesTotal = engine_->FramesTotal;
        p.Active = engine_->IsActive();
        // Set, target and times are asked for during a run and left at their defaults otherwise;
        // ProgressText does not read them then.
        if (p.Active)
        {
            p.SetNo = engine_->CurrentSetNo();
            p.TargetName = engine_->CurrentTargetName();
            p.RemainingSeconds = engine_->RemainingSeconds();
            p.EstimatedEnd = engine_->EstimatedEnd();
        }
        const QString text = Q(ProgressText(p));
        if (lblProgress->text() != text)
            lblProgress->setText(text);
    }
}

// Green-light states and waiting states get their own theme colour: running is marked as fine,
// paused and waiting as busy, anything else as normal text.
void TSequencePanel::ShowStatusColour()
{
    const TSeqState s = engine_->State;
    SetTextColour(lblStatus, s == TSeqState::ssRunning                                ? tcOk
                             : s == TSeqState::ssPaused || s == TSeqState::ssWaitUser ? tcBusy
                                                                                      : tcText);
}

// Sets what is enabled, from the engine's state and the two selections. It changes no data and may
// be called at any time after construction of the controls; it has to be called after a change of
// state, selection or list length.
void TSequencePanel::UpdateControls()
{
    const TSeqState s = engine_->State;
    const bool idle = !engine_->IsActive();
    const int32_t step = SelectedStep();
    const int32_t steps = int32_t(sequence_->Steps.size());
    const int32_t target = SelectedTarget();
    const int32_t targets = int32_t(sequence_->Targets.size());
    btnStart->setEnabled(idle);
    // While the engine waits for the user this button is off, as the prompt has its own Continue
    // button.
    btnPause->setEnabled(s == TSeqState::ssRunning || s == TSeqState::ssPaused);
    btnPause->SetText(Tr(s == TSeqState::ssPaused ? "Continue" : "Pause"));
    btnStop->setEnabled(!idle);
    pnlPrompt->setVisible(s == TSeqState::ssWaitUser);
    if (s == TSeqState::ssWaitUser && lblPrompt->text() != Q(engine_->ConfirmText))
        lblPrompt->setText(Q(engine_->ConfirmText));
    btnStepAdd->setEnabled(idle);
    btnTgtAdd->setEnabled(idle);
    btnLoad->setEnabled(idle);
    btnStepCopy->setEnabled(idle && step >= 0);
    btnStepRemove->setEnabled(idle && step >= 0);
    // The first step cannot go up and the last cannot go down: with three steps and index 2, the
    // test 2 < 3 - 1 fails and Down is off.
    btnStepUp->setEnabled(idle && step > 0);
    btnStepDown->setEnabled(idle && step >= 0 && step < steps - 1);
    // Editors need both a selected step and an inactive engine. This keeps the sequence unchanged
    // by the user during a run.
    for (QWidget* w : stepEditors_)
        w->setEnabled(idle && step >= 0);
    btnTgtRemove->setEnabled(idle && target >= 0);
    btnTgtUp->setEnabled(idle && target > 0);
    btnTgtDown->setEnabled(idle && target >= 0 && target < targets - 1);
    for (QWidget* w : targetEditors_)
        w->setEnabled(idle && target >= 0);
    for (QWidget* w : optionControls_)
        w->setEnabled(idle);
    ShowStatusColour();
    // Also done in Tick; here it makes the new status appear right after a start, stop or click
    // without waiting for the next tick.
    const QString status = Q(engine_->StatusText);
    if (lblStatus->text() != status)
        lblStatus->setText(status);
}

} // namespace capture
