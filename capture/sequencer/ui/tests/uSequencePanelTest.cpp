// The sequence panel offscreen on the fake host of the engine's tests: its ten sections with
// ranges, hints and defaults, the step and target lines, the editors writing back, the list
// buttons at both ends, options to controls and back, the file dialogs and the settings, and the
// run control (enabled states per engine state, captions, the prompt, colours, progress and the
// events) with the current-step bar and the disabled colour probed in pixels.
#include "capture/sequencer/ui/uSequencePanel.h"

#include "capture/core/uIniFiles.h"
#include "capture/sequencer/tests/FakeSeqHost.h"
#include "capture/toolkit/uFileDlg.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Graphics.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

using namespace capture;
using capture::test::TFakeSeqHost;

namespace
{

// Every field not passed here keeps its value from DefaultSeqStep(), so a step made this way has
// gain and offset at −1 (keep) and counts as enabled until a test changes it.
TSeqStep MakeStep(TSeqFrameType type, double exposure, int32_t count, std::string filter = {})
{
    TSeqStep s = DefaultSeqStep();
    s.FrameType = type;
    s.Exposure = exposure;
    s.Count = count;
    s.Filter = std::move(filter);
    return s;
}

// Renders the widget afresh and reads one pixel of the result. The point is taken as an image
// pixel, so it matches widget coordinates only at a device pixel ratio of 1.
QColor Pixel(QWidget* w, QPoint p)
{
    return w->grab().toImage().pixelColor(p);
}

QColor Theme(TThemeColor c)
{
    return platform::ColorToQColor(ThemeColor(c));
}

class SequencePanel : public ::testing::Test
{
protected:
    // The host gets its filter names and wheel before the panel is built on it. The side widget is
    // shown because isVisible() is false for a child of a hidden window, and the prompt checks
    // rely on it.
    SequencePanel()
    {
        host_.FilterNames = {"L", "R", "G"};
        host_.WheelOn = true;
        side_.resize(ScalePx(320), ScalePx(2600));
        RegisterSectionHost(&side_, "SequenceSide");
        panel_ = std::make_unique<TSequencePanel>(nullptr, &side_, host_);
        // The two counters record how often the panel raises its events, so a test can tell one
        // call from a repeated one.
        panel_->OnAttention = [this] { ++attention_; };
        panel_->OnRunningChange = [this] { ++runningChanges_; };
        side_.show();
    }
    ~SequencePanel() override
    {
        // Members are destroyed only after this body has run, so without the explicit reset
        // FinalizeSections() would run while the panel still exists. The reset also comes while
        // the counters its callbacks touch are alive.
        panel_.reset();
        FinalizeSections();
    }
    // Ticks the panel every 25 ms of virtual time until the predicate holds.
    bool TickUntil(const std::function<bool()>& done, int64_t maxMs = 600000)
    {
        // The tick comes before the test, so the predicate sees the state the tick produced. On
        // success the clock is not advanced again, and the panel stays at the moment that was
        // waited for. The default limit gives 600000 / 25 = 24000 ticks, after which false is
        // returned instead of looping forever.
        for (int64_t t = 0; t < maxMs; t += 25)
        {
            panel_->Tick();
            if (done())
                return true;
            host_.Advance(25, 25);
        }
        return false;
    }
    // The row must exist: item() returns null outside the list, so tests check the count before
    // reading a line they are not sure of.
    std::string Line(int32_t i) { return panel_->lbSteps->item(i)->text().toStdString(); }
    // A sequence of two filters and a dark that asks to cover the telescope.
    void LoadRunSequence()
    {
        // The steps and options are written straight into the panel's sequence, which the controls
        // do not notice. OptionsToControls() and RefreshSteps() then bring the controls and the
        // list in line with it. The run has 2 + 2 + 1 = 5 frames.
        TSequence& s = panel_->Sequence();
        s.Steps = {MakeStep(TSeqFrameType::sfLight, 1, 2, "L"), MakeStep(TSeqFrameType::sfLight, 1, 2, "R"),
                   MakeStep(TSeqFrameType::sfDark, 1, 1)};
        s.Options = DefaultSeqOptions();
        // Set here rather than left to the default, because the run test needs the change from
        // light to dark to stop in ssWaitUser.
        s.Options.ConfirmTypeChange = true;
        panel_->OptionsToControls();
        panel_->RefreshSteps(0);
    }

    // Declaration order matters from here on, as it is the order of construction: the folder
    // exists before the environment variable that names it, the clock before the host that uses
    // it, and the side widget before the panel placed on it. Destruction runs the other way round.
    orvo::testing::TTempDir dir_;
    orvo::testing::TScopedEnv config_{"ORVO_CONFIG_DIR", dir_.Path().c_str()};
    TVirtualWaitClock clock_;
    TFakeSeqHost host_{clock_, dir_.File("frames")};
    QWidget side_;
    std::unique_ptr<TSequencePanel> panel_;
    int32_t attention_ = 0, runningChanges_ = 0;
};

// These functions turn plain data into text, so the test needs no fixture, panel or host.
TEST(SequencePanelTexts, StepTargetTotalAndProgressLines)
{
    TSeqOptions o = DefaultSeqOptions();
    TSeqStep flat = MakeStep(TSeqFrameType::sfFlat, 2, 20, "L");
    flat.Bin = 2;
    TSeqStep dark = MakeStep(TSeqFrameType::sfDark, 0.5, 5);
    dark.Gain = 120;
    dark.Offset = 8;
    // Index counts from 0 and the text from 1. FlatAuto changes only the flat, whose 2 s become
    // "auto"; the dark with the same option still shows its own time. Filter, binning, gain and
    // offset appear only where a step sets them, and times below one second turn into
    // milliseconds.
    const struct
    {
        TSeqStep Step;
        int32_t Index;
        bool FlatAuto;
        const char* Text;
    } steps[] = {
        {DefaultSeqStep(), 0, true, "1. Light  60 s \u00d7 10"},
        {flat, 1, true, "2. Flat L  auto \u00d7 20  bin2"},
        {flat, 1, false, "2. Flat L  2 s \u00d7 20  bin2"},
        {dark, 2, true, "3. Dark  500 ms \u00d7 5  G120  O8"},
        {MakeStep(TSeqFrameType::sfBias, 0.0001, 3), 3, true, "4. Bias  0.1 ms \u00d7 3"},
        {MakeStep(TSeqFrameType::sfLight, 90, 1, "Ha"), 4, true, "5. Light Ha  90 s \u00d7 1"},
    };
    for (const auto& c : steps)
    {
        o.FlatAuto = c.FlatAuto;
        EXPECT_EQ(StepText(c.Step, c.Index, o), c.Text);
    }
    // Seconds are rounded to three decimals, 1.23456 to 1.235, while 0.0125 s falls below one
    // second and becomes 0.0125 × 1000 = 12.5 ms.
    EXPECT_EQ(usequencepanel::FormatExposure(1.23456), "1.235 s");
    EXPECT_EQ(usequencepanel::FormatExposure(0.0125), "12.5 ms");

    TSeqTarget none = DefaultSeqTarget();
    TSeqTarget off = none;
    off.Enabled = false;
    // A right ascension without a declination is not a usable position, so the line has to say so
    // even though the target has a name.
    TSeqTarget bad = none;
    bad.Name = "M 31";
    bad.CoordRA = "0 42 44";
    TSeqTarget window = none;
    window.Name = "M57";
    window.MinAlt = 25;
    window.FromOn = true;
    // Clock times are fractions of a day: 21.5 / 24 is 21:30, and (3 + 5/60) / 24 is 03:05.
    window.From = 21.5 / 24;
    window.TillOn = true;
    window.Till = (3 + 5.0 / 60) / 24;
    // With no name but valid coordinates, the label is built from their digits: "18 53 35" and
    // "+33 01 45" give J185335+330145.
    TSeqTarget coords = none;
    coords.CoordRA = "18 53 35";
    coords.CoordDec = "+33 01 45";
    const struct
    {
        TSeqTarget Target;
        const char* Text;
    } targets[] = {
        {none, "(no name)  \u2265 30\u00b0"},
        {off, "(no name)  \u2265 30\u00b0  (off)"},
        {bad, "M 31  (invalid coordinates)  \u2265 30\u00b0"},
        {window, "M57  \u2265 25\u00b0  from 21:30  until 03:05"},
        {coords, "J185335+330145  \u2265 30\u00b0"},
    };
    for (const auto& c : targets)
        EXPECT_EQ(TargetText(c.Target), c.Text);

    // The default step has 10 frames of 60 s, so 600 s, written as 10 min 0 s. A sequence with no
    // steps gets a sentence instead of zeros.
    TSequence seq;
    seq.Steps = {DefaultSeqStep()};
    EXPECT_EQ(TotalsText(seq), "Total 10 frames, exposure 10 min 0 s");
    seq.Steps.clear();
    EXPECT_EQ(TotalsText(seq), "No frames.");

    // The position is in thousandths, to match the bar's maximum of 1000: 10 of 40 gives 250, and
    // 1 of 3 is cut to 333. A total of 0 gives 0 and must not lead to a division.
    EXPECT_EQ(ProgressPosition(10, 40), 250);
    EXPECT_EQ(ProgressPosition(1, 3), 333);
    EXPECT_EQ(ProgressPosition(0, 0), 0);
    // The 605 remaining seconds read as 10 min 5 s. The end time is a day number plus a fraction;
    // only the fraction is shown, and 23.5 / 24 is 23:30.
    TSeqProgress p{3, 12, 2, true, "", 605, 46000.0 + 23.5 / 24};
    EXPECT_EQ(ProgressText(p), "Frame 3 / 12 \u00b7 set 2\nremaining \u2248 10 min 5 s \u00b7 end \u2248 23:30");
    p.TargetName = "M57";
    // rfind() with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(ProgressText(p).rfind("M57 \u00b7 Frame 3 / 12", 0), 0u);
    // Once inactive, the text drops the target name, the set and the times, although the name is
    // still filled in.
    p.Active = false;
    p.FramesDone = 12;
    EXPECT_EQ(ProgressText(p), "Done 12 / 12 frames");
}

TEST_F(SequencePanel, NewPanelShowsItsSectionsDefaultsRangesAndHints)
{
    // An assertion that ends the test, because the loop below indexes ten entries and would read
    // past the end of a shorter vector.
    ASSERT_EQ(panel_->Sections.size(), 10u);
    const char* captions[] = {"Sequence",
                              "Sequence steps",
                              "Sequence options",
                              "Sequence targets",
                              "Centering and dithering",
                              "Autofocus in the sequence",
                              "Sequence start and end",
                              "Camera cooling",
                              "Meridian flip",
                              "Flats in the sequence"};
    for (size_t i = 0; i < 10; ++i)
    {
        // The stored section is the inner widget; its parent is the outer one that carries the
        // header, so both the caption and the vertical position are read from there.
        auto* outer = qobject_cast<TSectionOuter*>(panel_->Sections[i]->parentWidget());
        ASSERT_NE(outer, nullptr);
        EXPECT_EQ(outer->FSectionHeader->Caption.toStdString(), captions[i]);
        // Each section must lie lower than the one before it, which checks the order on screen and
        // not just the order in the vector.
        if (i > 0)
        {
            EXPECT_GT(outer->y(), panel_->Sections[i - 1]->parentWidget()->y()) << captions[i];
        }
    }
    ASSERT_EQ(panel_->lbSteps->count(), 1);
    EXPECT_EQ(Line(0), "1. Light  60 s \u00d7 10");
    EXPECT_EQ(panel_->lbSteps->currentRow(), 0);
    EXPECT_EQ(panel_->lblTotals->text().toStdString(), "Total 10 frames, exposure 10 min 0 s");
    EXPECT_EQ(panel_->lblStatus->text().toStdString(), "Sequence not running.");
    EXPECT_EQ(panel_->lblProgress->text().toStdString(), "\u2013");
    EXPECT_EQ(panel_->pbProgress->maximum(), 1000);
    EXPECT_FALSE(panel_->pnlPrompt->isVisible());

    // A spin box clamps and rounds what it is given without any error, so too narrow a range or
    // too few decimals would quietly change an option on its way through the panel. A cooling
    // temperature of −15.5, for example, needs the one decimal required here.
    const struct
    {
        QDoubleSpinBox* Spin;
        int Decimals;
        double Min, Max, Step, Value;
    } numbers[] = {
        {panel_->seExposure, 3, 0, 36000, 1, 60},  {panel_->seTgtMinAlt, 0, -10, 89, 5, 30},
        {panel_->seRecenter, 0, 0, 1440, 5, 0},    {panel_->seDitherPx, 0, 1, 200, 1, 10},
        {panel_->seSettle, 0, 0, 300, 1, 5},       {panel_->seAfEvery, 0, 0, 1440, 10, 0},
        {panel_->seAfTemp, 1, 0, 20, 0.5, 0},      {panel_->seAuxExposure, 1, 0, 600, 0.5, 2},
        {panel_->seStartSun, 0, -30, 10, 1, -12},  {panel_->seStartTgt, 0, -10, 89, 5, 30},
        {panel_->seStopSun, 0, -30, 10, 1, -12},   {panel_->seStopTgt, 0, -10, 89, 5, 25},
        {panel_->seCoolTemp, 1, -60, 30, 1, -10},  {panel_->seCoolWait, 0, 0, 240, 5, 20},
        {panel_->seFlipOffset, 0, -30, 60, 1, 5},  {panel_->seFlatSkyMax, 3, 0.001, 600, 1, 30},
        {panel_->seFlatSkyWait, 0, 0, 240, 5, 30},
    };
    for (const auto& n : numbers)
    {
        SCOPED_TRACE(n.Spin->objectName().toStdString());
        EXPECT_EQ(n.Spin->decimals(), n.Decimals);
        EXPECT_DOUBLE_EQ(n.Spin->minimum(), n.Min);
        EXPECT_DOUBLE_EQ(n.Spin->maximum(), n.Max);
        EXPECT_DOUBLE_EQ(n.Spin->singleStep(), n.Step);
        EXPECT_DOUBLE_EQ(n.Spin->value(), n.Value);
    }
    // Gain and offset start at −1 because that value means "keep the current setting", leaving 0
    // as a real value. The flat level is a percentage here, while the option behind it is a
    // fraction.
    const struct
    {
        QSpinBox* Spin;
        int Min, Max, Value;
    } integers[] = {{panel_->seCount, 0, 100000, 10},    {panel_->seGain, -1, 100000, -1},
                    {panel_->seOffset, -1, 100000, -1},  {panel_->seRepeats, 1, 1000, 1},
                    {panel_->seDitherEvery, 0, 1000, 0}, {panel_->seFlatTarget, 10, 90, 50}};
    for (const auto& n : integers)
    {
        SCOPED_TRACE(n.Spin->objectName().toStdString());
        EXPECT_EQ(n.Spin->minimum(), n.Min);
        EXPECT_EQ(n.Spin->maximum(), n.Max);
        EXPECT_EQ(n.Spin->value(), n.Value);
    }
    // The order of the entries matters as much as their wording, since the panel is driven by
    // index: entry 2 of the frame types is Flat, and entry 1 of the orders is the alternating one.
    const struct
    {
        QComboBox* List;
        const char* Items;
    } lists[] = {{panel_->cbFrameType, "Light,Dark,Flat,Bias"},
                 {panel_->cbBinning, "unchanged,1 \u00d7 1,2 \u00d7 2,3 \u00d7 3,4 \u00d7 4"},
                 {panel_->cbOrder, "by steps,alternating"},
                 {panel_->cbDitherMode, "automatic,GoTo,pulses"}};
    for (const auto& l : lists)
    {
        QStringList items;
        for (int i = 0; i < l.List->count(); ++i)
            items << l.List->itemText(i);
        EXPECT_EQ(items.join(",").toStdString(), l.Items);
        EXPECT_EQ(l.List->currentIndex(), 0);
    }
    // Only the beginning of each hint is fixed, so its later sentences can change freely. The
    // texts hold characters outside ASCII, such as the minus sign in "−1", hence the conversion
    // from UTF-8.
    const struct
    {
        QWidget* Control;
        const char* HintStart;
    } hints[] = {
        {panel_->cbFilter, "Filter name in the filter wheel; empty = do not change the filter"},
        {panel_->seGain, "\u22121 = keep the gain from the Imaging section"},
        {panel_->edObject, "Object: into the file names and FITS (OBJECT); centering target (object catalog). Empty"},
        {panel_->btnStepUp, "Move the step up"},
        {panel_->btnStepDown, "Move the step down"},
        {panel_->chkHorizon, "Behind an obstacle the sequence waits with tracking off"},
        {panel_->seFlatTarget, "Target mean flat level in % of the range (MaxADU)"},
        {panel_->chkSolveFrames, "Each saved light frame is solved in the background"},
    };
    for (const auto& h : hints)
        EXPECT_TRUE(h.Control->toolTip().startsWith(QString::fromUtf8(h.HintStart)))
            << h.Control->objectName().toStdString() << ": " << h.Control->toolTip().toStdString();
    EXPECT_EQ(panel_->edObject->placeholderText().toStdString(), "e.g. M57");
    EXPECT_EQ(panel_->edTgtRA->placeholderText().toStdString(), "from catalog");
    EXPECT_EQ(panel_->edStartAt->placeholderText().toStdString(), "hh:mm");
    EXPECT_EQ(panel_->edHorizon->placeholderText().toStdString(), "0:20, 90:25, 180:15, 270:30");
    EXPECT_TRUE(panel_->chkConfirmType->Checked());
    EXPECT_TRUE(panel_->chkFlatAuto->Checked());
    EXPECT_TRUE(panel_->chkFlipRecenter->Checked());
    platform::testing::KeepShot(&side_, "sequence-panel-idle");
}

// Drives the controls as a user would and checks both the model and the list line after each
// change. The click handlers are called directly, so they must cope at the ends of a list without
// help from a disabled button.
TEST_F(SequencePanel, EditorsWriteBackAndListButtonsWorkAtBothEnds)
{
    panel_->cbFrameType->setCurrentIndex(2);
    // The blanks are trimmed only on the way into the step, which gets "L". The combo keeps the
    // text exactly as typed, as the check after the drop-down shows.
    panel_->cbFilter->setEditText("  L ");
    panel_->seCount->setValue(20);
    panel_->cbBinning->setCurrentIndex(2);
    EXPECT_EQ(Line(0), "1. Flat L  auto \u00d7 20  bin2");
    EXPECT_EQ(panel_->Sequence().Steps[0].Filter, "L");
    panel_->chkFlatAuto->Click(); // an option change repaints the list at once
    // The 60 s were in the step all along; the automatic exposure only hid them in the line and
    // did not overwrite them.
    EXPECT_EQ(Line(0), "1. Flat L  60 s \u00d7 20  bin2");
    panel_->chkStepEnabled->Click();
    EXPECT_EQ(Line(0), "1. Flat L  60 s \u00d7 20  bin2  (off)");
    // A step that is switched off stays in the list but adds nothing to the totals, so with a
    // single step there are no frames left.
    EXPECT_EQ(panel_->lblTotals->text().toStdString(), "No frames.");
    panel_->chkStepEnabled->Click();

    // The filter combo asks for the names each time it drops down; the typed text stays.
    int asked = 0;
    panel_->OnGetFilterNames = [&](std::vector<std::string>& names)
    {
        ++asked;
        names = {"L", "Ha"};
    };
    panel_->FilterDropDown();
    EXPECT_EQ(asked, 1);
    // Two entries mean the list holds just the names from the hook, which differ on purpose from
    // the L, R and G of the fake host.
    EXPECT_EQ(panel_->cbFilter->count(), 2);
    EXPECT_EQ(panel_->cbFilter->currentText().toStdString(), "  L ");

    panel_->StepAddClick(); // a copy of the selected step, enabled
    panel_->seExposure->setValue(0.5);
    panel_->StepCopyClick();
    ASSERT_EQ(panel_->lbSteps->count(), 3);
    EXPECT_EQ(panel_->lbSteps->currentRow(), 2);
    EXPECT_EQ(Line(2), "3. Flat L  500 ms \u00d7 20  bin2");
    EXPECT_FALSE(panel_->btnStepDown->isEnabled());
    panel_->StepMoveClick(1); // the last one stays
    EXPECT_EQ(panel_->lbSteps->currentRow(), 2);
    panel_->lbSteps->setCurrentRow(0);
    EXPECT_FALSE(panel_->btnStepUp->isEnabled());
    EXPECT_TRUE(panel_->btnStepDown->isEnabled());
    // The argument is a direction, −1 for up and 1 for down. A move past either end leaves the
    // order and the selection as they are.
    panel_->StepMoveClick(-1);
    EXPECT_EQ(panel_->lbSteps->currentRow(), 0);
    panel_->lbSteps->setCurrentRow(2);
    panel_->StepMoveClick(-1);
    // The selection follows the moved step from row 2 to row 1, so further clicks keep moving the
    // same step.
    EXPECT_EQ(panel_->lbSteps->currentRow(), 1);
    EXPECT_DOUBLE_EQ(panel_->Sequence().Steps[1].Exposure, 0.5);
    for (int i = 0; i < 3; ++i)
        panel_->StepRemoveClick();
    // An empty list has current row −1. The editors then go back to default values and are
    // disabled, so nothing typed can be written into a step that does not exist.
    EXPECT_EQ(panel_->lbSteps->count(), 0);
    EXPECT_EQ(panel_->lbSteps->currentRow(), -1);
    EXPECT_EQ(panel_->lblTotals->text().toStdString(), "No frames.");
    EXPECT_DOUBLE_EQ(panel_->seExposure->value(), 60);
    EXPECT_FALSE(panel_->cbFrameType->isEnabled());
    EXPECT_FALSE(panel_->btnStepRemove->isEnabled());
    // With no step to copy, adding falls back to the default step.
    panel_->StepAddClick();
    EXPECT_EQ(Line(0), "1. Light  60 s \u00d7 10");
    // A new step keeps the Imaging section's gain and offset (−1): the fields say it in words,
    // a value typed shows as the number and stepping back down to −1 gives the words again.
    for (QSpinBox* spin : {panel_->seGain, panel_->seOffset})
    {
        SCOPED_TRACE(spin->objectName().toStdString());
        EXPECT_EQ(spin->text().toStdString(), "unchanged");
        // Real key events are used so that the stepping of the control itself is tested: Up goes
        // from −1 to 0, Down back to −1, which is the minimum and shows the word again.
        QTest::keyClick(spin, Qt::Key_Up);
        EXPECT_EQ(spin->text().toStdString(), "0");
        QTest::keyClick(spin, Qt::Key_Down);
        EXPECT_EQ(spin->text().toStdString(), "unchanged");
    }
    // The words are display only; what the step stores is still the number −1.
    EXPECT_EQ(panel_->Sequence().Steps[0].Gain, -1);
    EXPECT_EQ(panel_->Sequence().Steps[0].Offset, -1);

    // Targets: editors write back, times through the clock-time reader.
    panel_->TargetAddClick();
    // Two targets are needed for the move below. The second one is selected, so the edits that
    // follow land in Targets[1].
    panel_->TargetAddClick();
    EXPECT_EQ(panel_->lbTargets->currentRow(), 1);
    panel_->edTgtName->setText(" M 31 ");
    panel_->edTgtRA->setText("0 42 44");
    EXPECT_EQ(panel_->lbTargets->item(1)->text().toStdString(), "M 31  (invalid coordinates)  \u2265 30\u00b0");
    // The start time appears in the target's line only while this box is on, so it is clicked
    // before the text is checked.
    panel_->chkTgtFrom->Click();
    panel_->edTgtFrom->setText("7:5");
    EXPECT_EQ(FormatClockTime(panel_->Sequence().Targets[1].From), "07:05");
    // There is no hour 25, so the text is rejected and the last valid time, 07:05, stays in the
    // target.
    panel_->edTgtFrom->setText("25:00");
    EXPECT_EQ(FormatClockTime(panel_->Sequence().Targets[1].From), "07:05");
    EXPECT_NE(panel_->lbTargets->item(1)->text().indexOf("from 07:05"), -1);
    EXPECT_FALSE(panel_->btnTgtDown->isEnabled());
    panel_->TargetMoveClick(-1);
    EXPECT_EQ(panel_->lbTargets->currentRow(), 0);
    EXPECT_EQ(panel_->Sequence().Targets[0].Name, "M 31");
    EXPECT_FALSE(panel_->btnTgtUp->isEnabled());
    panel_->TargetRemoveClick();
    panel_->TargetRemoveClick();
    EXPECT_EQ(panel_->lbTargets->count(), 0);
    EXPECT_TRUE(panel_->edTgtName->text().isEmpty());
    EXPECT_FALSE(panel_->edTgtName->isEnabled());
}

// Sends a full set of options into the controls and reads it back. An option that either direction
// leaves out comes back with its default and fails the comparison, so a new option should get a
// value here that differs from its default.
TEST_F(SequencePanel, OptionsRoundTripThroughTheControls)
{
    TSeqOptions o = DefaultSeqOptions();
    o.Target = "M57";
    o.FileTemplate = "{target}_{filter}";
    o.Repeats = 3;
    o.Order = TSeqOrder::soRotate;
    o.ConfirmTypeChange = false;
    o.CenterAtStart = o.GuideOn = o.SolveFrames = o.AfAtStart = o.AfOnFilter = o.AfOnTarget = true;
    o.RecenterMin = 45;
    o.DitherEvery = 2;
    o.DitherPx = 25;
    o.DitherMode = TSeqDitherMode::dmPulse;
    o.SettleSec = 12;
    o.AfEveryMin = 60;
    o.AfTempDelta = 1.5;
    o.AuxExposure = 3.5;
    o.StartAtOn = o.StartSunOn = o.StartTgtOn = o.StopAtOn = o.StopSunOn = o.StopTgtOn = true;
    // Times are chosen on whole minutes because the editors hold them as hh:mm: 21.25 / 24 becomes
    // "21:15" and can be read back without loss.
    o.StartAt = 21.25 / 24;
    o.StopAt = 5.5 / 24;
    o.StartSunAlt = -18;
    o.StartTgtAlt = 35;
    o.StopSunAlt = -6;
    o.StopTgtAlt = 20;
    o.ParkAtEnd = o.CoolerOffAtEnd = o.CoolOn = o.FlipOn = o.FlipAf = o.FlatSky = o.HorizonOn = true;
    o.FlipRecenter = false;
    o.CoolTemp = -15.5;
    o.CoolWaitMin = 30;
    o.FlipOffsetMin = 10;
    o.FlatAuto = false;
    // The control works in percent, so 0.4 shows as 40 and has to be divided by 100 again when
    // read.
    o.FlatTarget = 0.4;
    o.FlatSkyMaxExp = 12.5;
    o.FlatSkyWaitMin = 40;
    o.Horizon = "0:20, 90:25";
    panel_->Sequence().Options = o;
    panel_->OptionsToControls();
    EXPECT_EQ(panel_->seFlatTarget->value(), 40);
    EXPECT_EQ(panel_->edStartAt->text().toStdString(), "21:15");
    EXPECT_EQ(panel_->cbOrder->currentIndex(), 1);
    // The model is reset first, otherwise the comparison would succeed even if ControlsToOptions()
    // did nothing.
    panel_->Sequence().Options = DefaultSeqOptions();
    panel_->ControlsToOptions();
    EXPECT_EQ(panel_->Sequence().Options, o);
    // A template of blanks counts as empty and is replaced by the default, so file names are not
    // built from nothing.
    panel_->edFileName->setText("   ");
    panel_->ControlsToOptions();
    EXPECT_EQ(panel_->Sequence().Options.FileTemplate, DefaultSeqOptions().FileTemplate);
}

// Follows one sequence through saving, loading and the settings, with the dialogs answered by the
// callbacks below. openFrom and saveTo are captured by reference, so changing them between clicks
// changes the next answer.
TEST_F(SequencePanel, FilesThroughTheDialogsAndTheSettings)
{
    LoadRunSequence();
    panel_->edObject->setText(" M57 ");
    panel_->LastFolder = platform::IncludeTrailingPathDelimiter(dir_.Path());
    std::vector<platform::TSaveDialog> saves;
    std::string saveTo = dir_.File("night");
    std::string openFrom;
    std::vector<std::string> boxes;
    platform::TScopedDialogAnswers answers{platform::TDialogAnswers{
        .OpenFiles =
            [&](QWidget*, platform::TOpenDialog& d)
        {
            EXPECT_EQ(d.Title, "Load sequence");
            EXPECT_EQ(d.Filter, "OrvoCapture sequence (*.tkseq)|*.tkseq;*.qvseq|All files|*.*");
            EXPECT_EQ(d.InitialDir, platform::IncludeTrailingPathDelimiter(dir_.Path()));
            d.FileName = openFrom;
            d.Files = {openFrom};
            // An empty path plays the part of a cancelled dialog.
            return !openFrom.empty();
        },
        .SaveFile =
            [&](QWidget*, platform::TSaveDialog& d)
        {
            // The copy is taken before the file name is overwritten with the answer, so saves[0]
            // keeps the name the panel proposed. It holds only the base part of the dialog, so the
            // members of the flat dialog are checked on the live object.
            saves.push_back(d);
            if (auto* flat = dynamic_cast<TFlatSaveDialog*>(&d))
            {
                EXPECT_EQ(flat->DefaultExt, "tkseq");
                EXPECT_TRUE(flat->OverwritePrompt);
            }
            d.FileName = saveTo;
            return true;
        },
        .Choose =
            [&](QWidget*, const std::string&, const std::string& text, const std::vector<int32_t>& results)
        {
            boxes.push_back(text);
            return results.empty() ? 0 : results.front();
        }}};
    panel_->SaveClick();
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].Title, "Save sequence");
    EXPECT_EQ(saves[0].Filter, "OrvoCapture sequence (*.tkseq)|*.tkseq");
    // The proposed name comes from the object field, " M57 " without its blanks.
    EXPECT_EQ(saves[0].FileName, "M57");
    // The answer was "night" without an extension, so the saved file must have gained ".tkseq".
    const std::string saved = dir_.File("night.tkseq");
    ASSERT_TRUE(std::filesystem::exists(saved));

    // Loading it back into a changed panel restores it; a missing file is refused in a box.
    panel_->StepRemoveClick();
    panel_->LastFolder.clear();
    panel_->LastFolder = platform::IncludeTrailingPathDelimiter(dir_.Path());
    openFrom = saved;
    panel_->LoadClick();
    EXPECT_EQ(panel_->lbSteps->count(), 3);
    EXPECT_EQ(panel_->edObject->text().toStdString(), "M57");
    EXPECT_EQ(panel_->LastFolder, platform::IncludeTrailingPathDelimiter(dir_.Path()));
    // The failed load shows one box and must leave the loaded three steps in place.
    openFrom = dir_.File("missing.tkseq");
    panel_->LoadClick();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(panel_->lbSteps->count(), 3);

    // [Sequence] is kept in the settings only for the user's own sequence; [Sequence.Files] always.
    const std::string cfg = dir_.File("settings.cfg");
    {
        // Changes stay in memory until UpdateFile() writes them. Each stage uses its own object in
        // its own scope, so the next one starts from what is on disk.
        TQvMemIniFile ini(cfg);
        panel_->SaveSettings(ini);
        ini.UpdateFile();
    }
    std::string message;
    TSequence other;
    other.Steps = {MakeStep(TSeqFrameType::sfBias, 0.001, 7)};
    const std::string external = dir_.File("external.tkseq");
    other.SaveToFile(external);
    // The last argument marks the sequence as coming from outside. Saving the settings then leaves
    // the user's three steps in the file instead of replacing them with this single bias step.
    ASSERT_TRUE(panel_->LoadSequenceFile(external, message, true)) << message;
    EXPECT_TRUE(panel_->LoadedExternally);
    // The folder is stored in either case, so a changed value shows that this part is still
    // written while the sequence is held back.
    panel_->LastFolder = "/data/sequences/";
    {
        TQvMemIniFile ini(cfg);
        panel_->SaveSettings(ini);
        ini.UpdateFile();
    }
    {
        TQvMemIniFile ini(cfg);
        TSequence kept;
        kept.LoadFromIni(ini, "Sequence");
        EXPECT_EQ(kept.Steps.size(), 3u);
        EXPECT_EQ(ini.ReadString("Sequence.Files", "Folder", ""), "/data/sequences/");
    }
    // Saving through the dialog makes the external sequence the user's own: the flag is cleared,
    // the next settings hold its one step, and the folder returns to that of the saved file.
    saveTo = dir_.File("mine.tkseq");
    panel_->SaveClick();
    EXPECT_FALSE(panel_->LoadedExternally);
    {
        TQvMemIniFile ini(cfg);
        panel_->SaveSettings(ini);
        ini.UpdateFile();
    }
    // A second panel proves that the state comes from the file and not from memory. The bias of
    // 0.001 s with 7 frames must show as 1 ms × 7.
    TSequencePanel fresh(nullptr, &side_, host_);
    {
        const TQvMemIniFile ini(cfg);
        fresh.LoadSettings(ini);
    }
    EXPECT_EQ(fresh.lbSteps->count(), 1);
    EXPECT_EQ(fresh.lbSteps->item(0)->text().toStdString(), "1. Bias  1 ms \u00d7 7");
    EXPECT_EQ(fresh.LastFolder, platform::IncludeTrailingPathDelimiter(dir_.Path()));
}

// Walks through one run: refused start, running, paused, waiting for the user and done, then a
// second run that is stopped. The stages build on each other, and both counters add up over the
// whole test.
TEST_F(SequencePanel, RunControlFollowsTheEngine)
{
    LoadRunSequence();
    std::vector<std::string> boxes;
    // Captured by reference, so the later change to mrYes alters what the same callback returns.
    int32_t answer = mrNo;
    platform::TScopedDialogAnswers answers{platform::TDialogAnswers{
        .Choose = [&](QWidget*, const std::string& title, const std::string& text, const std::vector<int32_t>&)
        {
            boxes.push_back(title + ": " + text);
            return answer;
        }}};
    // A refused start names the engine's reason in a warning box and stays idle.
    host_.CameraOk = false;
    host_.CameraMessage = "Connect a camera.";
    panel_->StartClick();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Sequence: Connect a camera.");
    EXPECT_EQ(runningChanges_, 0);
    host_.CameraOk = true;

    struct TEnabled
    {
        // The order is that of the braces in the lambda below and in each expected row. As all are
        // bool, swapping two would still compile. The step editors and the options are each
        // represented by one control.
        bool Start, Pause, Stop, Prompt, StepAdd, Load, Editors, Options;
    };
    const auto enabled = [&]
    {
        return TEnabled{panel_->btnStart->isEnabled(),    panel_->btnPause->isEnabled(),   panel_->btnStop->isEnabled(),
                        panel_->pnlPrompt->isVisible(),   panel_->btnStepAdd->isEnabled(), panel_->btnLoad->isEnabled(),
                        panel_->cbFrameType->isEnabled(), panel_->seRepeats->isEnabled()};
    };
    const auto expect = [&](const TEnabled& want, const char* state)
    {
        SCOPED_TRACE(state);
        const TEnabled got = enabled();
        EXPECT_EQ(got.Start, want.Start);
        EXPECT_EQ(got.Pause, want.Pause);
        EXPECT_EQ(got.Stop, want.Stop);
        EXPECT_EQ(got.Prompt, want.Prompt);
        EXPECT_EQ(got.StepAdd, want.StepAdd);
        EXPECT_EQ(got.Load, want.Load);
        EXPECT_EQ(got.Editors, want.Editors);
        EXPECT_EQ(got.Options, want.Options);
        // The list and the save button are checked apart from the table because they stay enabled
        // in each state tested here.
        EXPECT_TRUE(panel_->lbSteps->isEnabled());
        EXPECT_TRUE(panel_->btnSave->isEnabled());
    };
    expect({true, false, false, false, true, true, true, true}, "idle");

    std::string message;
    ASSERT_TRUE(panel_->StartSequence(message)) << message;
    EXPECT_EQ(runningChanges_, 1);
    EXPECT_FALSE(panel_->StartSequence(message)); // already active: silent
    EXPECT_TRUE(message.empty());
    ASSERT_TRUE(TickUntil([&] { return panel_->Engine().FramesDone >= 1; }));
    expect({false, true, true, false, false, false, false, false}, "running");
    EXPECT_EQ(panel_->btnPause->Text().toStdString(), "Pause");
    EXPECT_EQ(panel_->lblStatus->palette().color(QPalette::WindowText), Theme(tcOk));
    // One of five frames gives 1000 / 5 = 200.
    EXPECT_EQ(panel_->pbProgress->value(), ProgressPosition(panel_->Engine().FramesDone, 5));
    EXPECT_TRUE(panel_->lblProgress->text().startsWith("Frame 1 / 5 \u00b7 set 1\nremaining \u2248 "))
        << panel_->lblProgress->text().toStdString();
    // The current step's bar, 4 px wide in the busy colour at the line's left edge.
    const QRect first = panel_->lbSteps->visualItemRect(panel_->lbSteps->item(0));
    // One pixel in from the left and halfway down lies well inside the 4 px bar. The first step
    // takes two frames, so after one it is still the current step.
    EXPECT_EQ(Pixel(panel_->lbSteps->viewport(), first.topLeft() + QPoint(1, first.height() / 2)), Theme(tcBusy));
    const QRect second = panel_->lbSteps->visualItemRect(panel_->lbSteps->item(1));
    EXPECT_NE(Pixel(panel_->lbSteps->viewport(), second.topLeft() + QPoint(1, second.height() / 2)), Theme(tcBusy));
    platform::testing::KeepShot(&side_, "sequence-panel-running");

    // Pause: the caption becomes "Continue"; the status goes busy; attention once.
    panel_->PauseClick();
    // Two ticks in the same state must raise attention only once, as the event belongs to entering
    // the state.
    panel_->Tick();
    panel_->Tick();
    EXPECT_EQ(attention_, 1);
    expect({false, true, true, false, false, false, false, false}, "paused");
    EXPECT_EQ(panel_->btnPause->Text().toStdString(), "Continue");
    EXPECT_EQ(panel_->lblStatus->palette().color(QPalette::WindowText), Theme(tcBusy));
    std::string pausedLoad;
    // A paused run still counts as running. The file was not created, so this message also shows
    // that the state is checked before the file is opened.
    EXPECT_FALSE(panel_->LoadSequenceFile(dir_.File("any.tkseq"), pausedLoad, false));
    EXPECT_EQ(pausedLoad, "Sequence is running.");
    platform::testing::KeepShot(&side_, "sequence-panel-paused");
    panel_->PauseClick();
    EXPECT_EQ(panel_->btnPause->Text().toStdString(), "Pause");

    // The dark asks to cover the telescope: the prompt box, Pause disabled, attention once more.
    ASSERT_TRUE(TickUntil([&] { return panel_->Engine().State == TSeqState::ssWaitUser; }));
    panel_->Tick();
    EXPECT_EQ(attention_, 2);
    expect({false, false, true, true, false, false, false, false}, "waiting");
    EXPECT_EQ(panel_->lblPrompt->text().toStdString(), "Cover the telescope (frames follow: Dark).");
    EXPECT_EQ(panel_->lblStatus->palette().color(QPalette::WindowText), Theme(tcBusy));
    platform::testing::KeepShot(&side_, "sequence-panel-waiting");
    // Running, paused and waiting belong together for this event, so only the start has been
    // counted so far.
    EXPECT_EQ(runningChanges_, 1); // no group change yet

    // The start-or-stop command asks; No leaves the run going.
    panel_->AskStopSequence();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], "Sequence: Stop the running sequence?");
    EXPECT_TRUE(panel_->IsRunning());

    panel_->ContinueClick();
    ASSERT_TRUE(TickUntil([&] { return panel_->Engine().State == TSeqState::ssDone; }));
    EXPECT_EQ(runningChanges_, 2);
    EXPECT_EQ(panel_->lblProgress->text().toStdString(), "Done 5 / 5 frames");
    EXPECT_EQ(panel_->pbProgress->value(), 1000);
    expect({true, false, false, false, true, true, true, true}, "done");
    EXPECT_EQ(panel_->lblStatus->palette().color(QPalette::WindowText), Theme(tcText));

    // A second run stopped through the command's question with Yes.
    ASSERT_TRUE(panel_->StartSequence(message)) << message;
    // The sequence can be started again straight from the finished state without being loaded
    // anew. That start is the third change, and the stop below the fourth.
    EXPECT_EQ(runningChanges_, 3);
    answer = mrYes;
    panel_->AskStopSequence();
    EXPECT_FALSE(panel_->IsRunning());
    EXPECT_EQ(runningChanges_, 4);
    panel_->StopSequence("again"); // nothing without a run
    EXPECT_EQ(runningChanges_, 4);
}

// A step with no frames is drawn like one that is switched off, although its own check box is
// still on.
TEST_F(SequencePanel, DisabledStepsAreDrawnInTheDisabledColour)
{
    LoadRunSequence();
    // The count editor writes into the selected step, so row 1 is selected first. Moving back to
    // row 0 afterwards leaves both rows compared below unselected.
    panel_->lbSteps->setCurrentRow(1);
    panel_->seCount->setValue(0);
    panel_->lbSteps->setCurrentRow(0);
    QApplication::processEvents();
    // One picture serves both searches; calling Pixel() for each point would render the widget
    // again every time.
    const QImage shot = panel_->lbSteps->viewport()->grab().toImage();
    // Looks for at least one pixel of exactly this colour, as smoothed text has blended edges. The
    // loops include right() and bottom(), which in a QRect are still inside the rectangle.
    const auto hasColour = [&](const QRect& r, const QColor& c)
    {
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (shot.pixelColor(x, y) == c)
                    return true;
        return false;
    };
    const QRect zero = panel_->lbSteps->visualItemRect(panel_->lbSteps->item(1));
    const QRect normal = panel_->lbSteps->visualItemRect(panel_->lbSteps->item(2));
    EXPECT_TRUE(hasColour(zero, Theme(tcDisabled)));
    EXPECT_FALSE(hasColour(normal, Theme(tcDisabled)));
}

TEST_F(SequencePanel, AThousandStepsLoadAndBadFilesAreRefused)
{
    TSequence big;
    // The exposures run from 1 to 5 s and the filters alternate. The last step has i = 999: 999 %
    // 5 = 4 gives 5 s, and the odd number gives the accented name, which must survive saving and
    // loading.
    for (int i = 0; i < 1000; ++i)
        big.Steps.push_back(MakeStep(TSeqFrameType::sfLight, 1 + i % 5, 1, i % 2 ? "R\u00e9d" : "L"));
    const std::string file = dir_.File("big.tkseq");
    big.SaveToFile(file);
    std::string message;
    ASSERT_TRUE(panel_->LoadSequenceFile(file, message, false)) << message;
    EXPECT_EQ(panel_->lbSteps->count(), 1000);
    EXPECT_EQ(Line(999), "1000. Light R\u00e9d  5 s \u00d7 1");
    const std::string empty = dir_.File("empty.tkseq");
    // This is a readable file with no sequence section. It must be refused with a message, and the
    // thousand steps already loaded must stay.
    orvo::testing::WriteTextFile(empty, "[Other]\r\nx=1\r\n");
    EXPECT_FALSE(panel_->LoadSequenceFile(empty, message, false));
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(panel_->lbSteps->count(), 1000);
}

} // namespace
