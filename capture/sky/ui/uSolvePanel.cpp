/*
 * Builds the panel's sections and keeps their controls in step with TSolvePanelCore, TGotoCenter
 * and TThreePointPolar, which do the actual work. An operation normally runs in three steps:
 * ReadControls copies the controls into the core's settings, the core or a procedure acts on them,
 * and ShowReadout puts texts, colours and enabled states back. The controls therefore own the
 * settings between calls; whoever changes settings in the core must call WriteControls before the
 * next ReadControls, or the change is lost. The target coordinates are the exception, because
 * ShowReadout writes them back itself. The polar controls exist only when a polar host was given.
 */
#include "capture/sky/ui/uSolvePanel.h"

#include "capture/sky/solve/uTxtSolve.h"
#include "capture/sky/ui/uObjectPicker.h"
#include "capture/toolkit/core/uLang.h"
#include "capture/toolkit/uFileDlg.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/Graphics.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QSpinBox>
#include <QWidget>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <string_view>
#include <thread>

namespace capture
{

namespace
{

// The column layout in design pixels: captions start at 10, controls at 112 and end at 112 + 170 =
// 282. ScalePx turns these into device pixels at the moment a control is placed, so sums are made
// in design pixels first.
constexpr int32_t kCaptionLeft = 10;
constexpr int32_t kControlLeft = 112;
constexpr int32_t kControlWidth = 170;

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// A caption or hint in the user's language.
QString Tr(const char* text)
{
    return QString::fromStdString(TranslateText(text));
}

// `top` is the top of the row, not of the text: the label is set 4 design pixels lower to line up
// with the text inside a control at least 23 high. AddValueRow compensates for this offset.
QLabel* Caption(QWidget* parent, const char* text, int32_t top)
{
    // "Program" is a fixed text; every other caption is translated.
    auto* label = new QLabel(std::string_view(text) == "Program" ? QString::fromUtf8(text) : Tr(text), parent);
    label->move(ScalePx(kCaptionLeft), ScalePx(top + 4));
    // Sized now, not when first shown: the section measures its content before that.
    label->adjustSize();
    return label;
}

// Places a row's control and advances the row by its height (at least 23 design pixels) + 6.
void PlaceRow(QWidget* control, int32_t width, int32_t& top)
{
    // The size hint is in device pixels while `top` counts design pixels, so it is converted back
    // before use; otherwise the scale would be applied twice. At 150 % scaling a hint of 39 pixels
    // gives a height of 26, and the next row starts 32 lower.
    const int32_t height = std::max(23, UnscalePx(control->sizeHint().height()));
    control->setGeometry(ScalePx(kControlLeft), ScalePx(top), ScalePx(width), ScalePx(height));
    top += height + 6;
}

// The minimum, maximum and value are plain start values for the control; the constructor's
// WriteControls replaces the value with the one from the core's settings. The range stays and also
// limits whatever is loaded later.
QDoubleSpinBox* Spin(QWidget* parent, const char* name, int decimals, double min, double max, double value, double step)
{
    auto* spin = new QDoubleSpinBox(parent);
    spin->setObjectName(QString::fromUtf8(name));
    // Precision first, then range, then value: Qt rounds and clips each against what is already in
    // force. With Qt's default range of 0 to 99.99 still active, a value of 180 would be cut to
    // 99.99.
    spin->setDecimals(decimals);
    spin->setRange(min, max);
    spin->setValue(value);
    spin->setSingleStep(step);
    return spin;
}

// Creates the button without a position; the caller places it and sets OnClick. A null `hint`
// leaves it without a tooltip.
TFlatButton* Button(QWidget* parent, const char* name, const char* text, const char* hint)
{
    auto* button = new TFlatButton(parent);
    button->setObjectName(QString::fromUtf8(name));
    // A lone ellipsis is a symbol rather than a word, so it skips the translation lookup.
    button->SetText(std::string_view(text) == "\u2026" ? QString::fromUtf8(text) : Tr(text));
    if (hint)
        button->setToolTip(Tr(hint));
    return button;
}

// The program's open dialog (Qt's by day, ours at night) with the class library's filter list;
// empty when cancelled.
std::string ChooseFile(const std::string& title, const std::string& filter, const std::string& initialDir)
{
    TFlatOpenDialog dialog;
    dialog.Title = title;
    dialog.Filter = filter;
    dialog.InitialDir = initialDir;
    return dialog.Execute(QApplication::activeWindow()) ? dialog.FileName : std::string();
}

// Like Button, accepts a null `hint`. The check mark is set before the caller attaches OnChange,
// so building the control cannot call a handler.
TFlatCheck* Check(QWidget* parent, const char* name, const char* text, bool checked, const char* hint)
{
    auto* check = new TFlatCheck(parent);
    check->setObjectName(QString::fromUtf8(name));
    check->SetText(Tr(text));
    check->SetCheckedQuiet(checked);
    if (hint)
        check->setToolTip(Tr(hint));
    return check;
}

// The position of an item is its meaning: ReadControls stores the index, not the text, so the
// order of `items` has to match what the settings expect. Unlike in Button and Check, `hint` is
// used without a null test and has to be given.
QComboBox* Combo(QWidget* parent, const char* name, std::initializer_list<const char*> items, const char* hint)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::fromUtf8(name));
    for (const char* item : items)
        combo->addItem(Tr(item));
    combo->setToolTip(Tr(hint));
    return combo;
}

// Changes only the text role in a copy of the label's palette, so its other colours stay. The
// colour is a snapshot of the theme; after a theme change the call has to be repeated, which
// ShowReadout does.
void SetTextColor(QLabel* label, TThemeColor color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, platform::ColorToQColor(ThemeColor(color)));
    label->setPalette(palette);
}

// An edit's text set only when it differs, so that a field being typed in keeps its cursor.
void SetEditText(QLineEdit* edit, const std::string& text)
{
    const QString value = Q(text);
    if (edit->text() != value)
        edit->setText(value);
}

// There is no default case, so a compiler can warn when a new level is added. plErr leaves the
// switch and shares the final return with any value outside the enumeration, which is therefore
// shown as an error.
TThemeColor LevelColor(TPolarLevel level)
{
    switch (level)
    {
    case TPolarLevel::plOk:
        return tcOk;
    case TPolarLevel::plBusy:
        return tcBusy;
    case TPolarLevel::plErr:
        break;
    }
    return tcErr;
}

// A section's frame sized to the controls just placed in its content panel.
void FitSection(QWidget* content)
{
    // The builders receive the content panel, while the frame to be resized is its parent. If the
    // parent is not a section frame, the cast gives null and nothing happens.
    if (auto* outer = qobject_cast<TSectionOuter*>(content->parentWidget()))
        outer->UpdateSize();
}

} // namespace

// The comma expression registers the solver texts before the core is constructed, so the core can
// already use them. The procedures hold on to the core, and the member order in the class makes
// core_ the first constructed and the last destroyed. The sections are built after all three
// exist, since their handlers and the first readout use them.
TSolvePanel::TSolvePanel(QObject* owner, QWidget* sectionHost, ISolveMount* mount, QWidget* polarHost, TSimClock& clock)
    : QObject(owner),
      core_((RegisterProgramTextTable(utxtsolve::Table()), std::make_unique<TSolvePanelCore>(mount, clock)))
{
    // The core opens no windows itself: warnings and file choices come back through these
    // callbacks, where the strings are converted and the program's own dialogs are shown.
    core_->OnWarning = [](const std::string& title, const std::string& text)
    { FlatMessageDlg(Q(title), Q(text), TMsgDlgType::mtWarning, mbOK); };
    core_->OnChooseFile = [](const std::string& title, const std::string& filter)
    { return ChooseFile(title, filter, {}); };
    // The blocking stack solve keeps the window alive while it waits.
    core_->OnPumpMessages = []
    {
        // Timers and clicks are handled inside this call, so other panel methods, including Tick,
        // can run while a blocking solve is still on the stack. The 20 ms pause after it keeps the
        // wait from using a whole processor core.
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    goto_ = std::make_unique<TGotoCenter>(*core_);
    polar_ = std::make_unique<TThreePointPolar>(*core_);
    BuildSections(sectionHost, polarHost);
    // Replaces the start values given in the builders with the core's settings. It has to come
    // before anything that calls ReadControls, which would otherwise copy the builders' values
    // over those settings.
    WriteControls();
    ShowReadout();
}

// Takes down the core first and the controls second, so the core's last actions still find the
// widgets and procedures in place. The sections belong to the hosts as widgets but are deleted
// here, because their handlers capture this panel.
TSolvePanel::~TSolvePanel()
{
    // The owner may be half gone already: the last words go nowhere.
    core_->OnLog = nullptr;
    core_->OnWarning = nullptr;
    // The callbacks for log and warnings are already cleared at this point, so stopping a running
    // operation cannot open a message box during destruction.
    core_->Shutdown();
    for (const QPointer<QWidget>& section : sections_)
        if (section)
        {
            // The host is fetched before the deletion because it can no longer be asked for
            // afterwards; it is then laid out again without the section. A section whose host was
            // destroyed earlier has a null QPointer and was skipped above, which prevents a second
            // delete.
            QWidget* host = section->parentWidget();
            delete section.data();
            ArrangeSections(host);
        }
}

// Each section goes through the same order: add it, fill it, fit its frame to the content, and
// only then arrange the host, which needs the final heights.
void TSolvePanel::BuildSections(QWidget* sectionHost, QWidget* polarHost)
{
    // No settings keys: the keys come from the English captions, so a saved order survives a
    // change of language.
    AstapSection = AddSection(sectionHost, QStringLiteral("ASTAP"), 1000);
    BuildAstapSection(AstapSection);
    SolveSection = AddSection(sectionHost, QStringLiteral("Plate solving"), 2000);
    BuildSolveSection(SolveSection);
    GotoSection = AddSection(sectionHost, Tr("GoTo and centering"), 3000);
    BuildGotoSection(GotoSection);
    for (QWidget* content : {AstapSection, SolveSection, GotoSection})
        FitSection(content);
    // Without a polar host, PolarSection and every polar control stay null. ReadControls,
    // WriteControls and ShowReadout test PolarSection before touching them, and new code that uses
    // a polar control needs the same test.
    if (polarHost)
    {
        PolarSection = AddSection(polarHost, Tr("Polar alignment"), ScalePx(3000));
        BuildPolarSection(PolarSection);
        FitSection(PolarSection);
        ArrangeSections(polarHost);
    }
    // What is remembered is the outer frame, the parent of each content panel, since deleting the
    // frame takes the content and its controls with it. A polar section that was not built is left
    // out.
    for (QWidget* content : {AstapSection, SolveSection, GotoSection, PolarSection})
        if (content)
            sections_.emplace_back(content->parentWidget());
    ArrangeSections(sectionHost);
}

// The settings for the solver program. Rows are stacked by passing `top` through PlaceRow, so the
// order of the statements is the order on screen.
void TSolvePanel::BuildAstapSection(QWidget* parent)
{
    int32_t top = 2;
    Caption(parent, "Program", top);
    AstapPathEdit = new QLineEdit(parent);
    AstapPathEdit->setObjectName(QStringLiteral("AstapPathEdit"));
    AstapPathEdit->setToolTip(Tr("astap_cli (or astap) including the star database (D50, D20, ...)"));
    AstapBrowseButton = Button(parent, "AstapBrowseButton", "\u2026", nullptr);
    // PlaceRow moves `top` to the next row, so the row's own position is kept for the browse
    // button.
    const int32_t rowTop = top;
    // The edit is 28 narrower than a normal control: it covers 112 to 254, the button 258 to 282.
    // That leaves a gap of 4 and keeps the right edge in line with the rows below.
    PlaceRow(AstapPathEdit, kControlWidth - 28, top);
    AstapBrowseButton->setGeometry(ScalePx(kControlLeft + kControlWidth - 24), ScalePx(rowTop), ScalePx(24),
                                   ScalePx(23));
    AstapBrowseButton->OnClick = [this](TFlatButton*) { ChooseAstapProgram(); };
    // Fires on each keystroke and also when ChooseAstapProgram sets the text, so the core learns
    // of a new path without waiting for ReadControls. WriteControls blocks this signal and makes
    // the call itself.
    connect(AstapPathEdit, &QLineEdit::textChanged, this,
            [this](const QString& text) { core_->AstapPathChange(text.toStdString()); });

    Caption(parent, "Field [\u00b0]", top);
    FieldSpin = Spin(parent, "FieldSpin", 2, 0, 30, 0, 0.1);
    FieldSpin->setToolTip(Tr("Field of view height in degrees. 0 = compute from the pixel size and focal length ") +
                          Tr("(the \"Focal length\" field in the Capture panel \u2192 Preview); without a focal "
                             "length ASTAP tries several scales (slow)."));
    PlaceRow(FieldSpin, kControlWidth, top);
    FieldInfoLabel = new QLabel(parent);
    FieldInfoLabel->setObjectName(QStringLiteral("FieldInfoLabel"));
    // Two lines: the longest note ("Enter the focal length ...") does not fit one.
    FieldInfoLabel->setWordWrap(true);
    FieldInfoLabel->setGeometry(ScalePx(kCaptionLeft), ScalePx(top),
                                ScalePx(kControlLeft + kControlWidth - kCaptionLeft), ScalePx(32));
    // 32 for the label plus the usual gap of 6. The label is placed by hand because it starts in
    // the caption column, so PlaceRow cannot advance the row.
    top += 38;

    Caption(parent, "Search [\u00b0]", top);
    SearchSpin = Spin(parent, "SearchSpin", 0, 1, 180, 30, 5);
    SearchSpin->setToolTip(Tr("Search radius around the mount position [\u00b0]; without a mount the "
                              "whole sky is searched"));
    PlaceRow(SearchSpin, kControlWidth, top);

    Caption(parent, "Downsample", top);
    DownsampleCombo = new QComboBox(parent);
    DownsampleCombo->setObjectName(QStringLiteral("DownsampleCombo"));
    // The index is the stored value: 0 is automatic and 1 to 4 are the factors themselves, so 3×
    // is index 3. Adding or moving an entry also affects the clamp in WriteControls.
    DownsampleCombo->addItems(QString::fromUtf8("auto,1\u00d7,2\u00d7,3\u00d7,4\u00d7").split(','));
    DownsampleCombo->setCurrentIndex(0);
    DownsampleCombo->setToolTip(Tr("Downsampling of the frame before solving (faster for large frames)"));
    PlaceRow(DownsampleCombo, kControlWidth, top);

    Caption(parent, "Settle [s]", top);
    SettleSpin = Spin(parent, "SettleSpin", 1, 0, 60, 2, 0.5);
    SettleSpin->setToolTip(Tr("After the mount stops, wait before the frame is used"));
    PlaceRow(SettleSpin, kControlWidth, top);
}

// Adds a caption with a read-only value that starts as a dash and is filled by ShowReadout. The
// rows are 22 apart with labels 18 high, closer together than the rows of PlaceRow.
QLabel* TSolvePanel::AddValueRow(QWidget* parent, const char* caption, const char* name, int32_t& top)
{
    // Caption adds 4 to the position it is given, so 4 is taken off here to put both labels on the
    // same line. For the first value row of the solve section, at 106, it is given 102 and places
    // the caption at 106.
    Caption(parent, caption, top - 4);
    auto* value = new QLabel(QStringLiteral("\u2013"), parent);
    value->setObjectName(QString::fromUtf8(name));
    value->setGeometry(ScalePx(kControlLeft), ScalePx(top), ScalePx(kControlWidth + 20), ScalePx(18));
    top += 22;
    return value;
}

void TSolvePanel::BuildSolveSection(QWidget* parent)
{
    int32_t top = 2;
    SolveFrameButton =
        Button(parent, "SolveFrameButton", "Solve frame", "Solve the next frame from the camera (starts live view)");
    SolveFileButton = Button(parent, "SolveFileButton", "Solve file\u2026", nullptr);
    // The buttons form two columns of 130 with a gap of 10: the left one covers 10 to 140, the
    // right one 150 to 280. Single wide buttons elsewhere use 270 to match.
    SolveFrameButton->setGeometry(ScalePx(kCaptionLeft), ScalePx(top), ScalePx(130), ScalePx(28));
    SolveFileButton->setGeometry(ScalePx(kCaptionLeft + 140), ScalePx(top), ScalePx(130), ScalePx(28));
    top += 34;
    AbortButton = Button(parent, "AbortButton", "Abort", nullptr);
    SyncButton = Button(parent, "SyncButton", "Sync mount", "Sync the mount to the center of the last solution");
    AbortButton->setGeometry(ScalePx(kCaptionLeft), ScalePx(top), ScalePx(130), ScalePx(28));
    SyncButton->setGeometry(ScalePx(kCaptionLeft + 140), ScalePx(top), ScalePx(130), ScalePx(28));
    top += 34;
    SolveFrameButton->OnClick = [this](TFlatButton*) { StartLiveSolve(); };
    SolveFileButton->OnClick = [this](TFlatButton*) { SolveFileFromMenu(); };
    AbortButton->OnClick = [this](TFlatButton*) { Abort(utxtsolve::rsbytheuser.Text); };
    SyncButton->OnClick = [this](TFlatButton*)
    {
        ReadControls();
        core_->SyncMountClick();
        ShowReadout();
    };

    StatusLabel = new QLabel(Q(utxtsolve::rsready.Text), parent);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setWordWrap(true);
    StatusLabel->setGeometry(ScalePx(kCaptionLeft), ScalePx(top), ScalePx(kControlLeft + kControlWidth), ScalePx(32));
    top += 36;
    CenterJ2000Value = AddValueRow(parent, "Center J2000", "CenterJ2000Value", top);
    CenterJNowValue = AddValueRow(parent, "Center JNow", "CenterJNowValue", top);
    ScaleFieldValue = AddValueRow(parent, "Scale / field", "ScaleFieldValue", top);
    RotationValue = AddValueRow(parent, "Rotation", "RotationValue", top);
    MountOffByValue = AddValueRow(parent, "Mount off by", "MountOffByValue", top);
}

void TSolvePanel::BuildGotoSection(QWidget* parent)
{
    int32_t top = 2;
    // The picker places its own controls from `top` on and moves it below them, so the rows that
    // follow need no knowledge of the picker's height.
    Picker = new TObjectPicker(this, parent, top);
    // Going through Run matters here: the old edit texts are read before the procedure takes over
    // the object, and the new target is then written into the edits.
    Picker->OnObjectPicked = [this](const TSkyObject& object) { Run([&] { goto_->PickerObjectSelected(object); }); };
    Picker->OnSiteQuery = [this](double& lat, double& lon) { return goto_->PickerSiteLocation(lat, lon); };
    // The window's and command line's lookups go through the picker, which then shows the object.
    goto_->OnFindObject = [this](const std::string& name, TSkyObject& object)
    {
        // When the search picks an object, OnObjectPicked can start a second Run inside the one
        // that asked for the lookup. Its ReadControls then copies the controls over the settings
        // again, so a procedure should not rely on settings it changed before the lookup.
        if (!Picker->SearchFor(name))
            return false;
        // A true result means that the first match was picked, so the list is not empty here. The
        // object is copied out, because a later search replaces the list.
        object = Picker->Results.front();
        return true;
    };

    OutlineCheck =
        Check(parent, "OutlineCheck", "object outline in the preview", true,
              "After solving the frame draws the selected catalog object (size and rotation from the catalog)");
    OutlineCheck->setGeometry(ScalePx(kCaptionLeft), ScalePx(top), ScalePx(kControlLeft + kControlWidth - kCaptionLeft),
                              ScalePx(20));
    top += 26;

    Caption(parent, "RA J2000", top);
    TargetRAEdit = new QLineEdit(parent);
    TargetRAEdit->setObjectName(QStringLiteral("TargetRAEdit"));
    TargetRAEdit->setPlaceholderText(Tr("hh mm ss (J2000)"));
    TargetRAEdit->setToolTip(Tr("Target right ascension, J2000 (catalog)"));
    PlaceRow(TargetRAEdit, kControlWidth, top);
    Caption(parent, "Dec J2000", top);
    TargetDecEdit = new QLineEdit(parent);
    TargetDecEdit->setObjectName(QStringLiteral("TargetDecEdit"));
    TargetDecEdit->setPlaceholderText(Tr("±dd mm ss (J2000)"));
    TargetDecEdit->setToolTip(Tr("Target declination, J2000 (catalog)"));
    PlaceRow(TargetDecEdit, kControlWidth, top);

    FromSolutionButton = Button(parent, "FromSolutionButton", "From solution",
                                "Take the center of the last solution (e.g. from a solved file)");
    FromMountButton =
        Button(parent, "FromMountButton", "From mount", "Take the current mount position (conversion JNow → J2000)");
    FromSolutionButton->setGeometry(ScalePx(kCaptionLeft), ScalePx(top), ScalePx(130), ScalePx(28));
    FromMountButton->setGeometry(ScalePx(kCaptionLeft + 140), ScalePx(top), ScalePx(130), ScalePx(28));
    top += 34;
    FromSolutionButton->OnClick = [this](TFlatButton*) { Run([this] { goto_->FromSolutionClick(); }); };
    FromMountButton->OnClick = [this](TFlatButton*) { Run([this] { goto_->FromMountClick(); }); };

    Caption(parent, "Accuracy [′]", top);
    AccuracySpin = Spin(parent, "AccuracySpin", 1, 0.1, 60, 1, 0.5);
    AccuracySpin->setToolTip(Tr("Done when the target is closer to the frame center than this deviation"));
    PlaceRow(AccuracySpin, kControlWidth, top);
    Caption(parent, "Max. iterations", top);
    IterationsSpin = new QSpinBox(parent);
    IterationsSpin->setObjectName(QStringLiteral("IterationsSpin"));
    IterationsSpin->setRange(1, 10);
    IterationsSpin->setValue(4);
    PlaceRow(IterationsSpin, kControlWidth, top);

    // The width of 270 covers both button columns, 130 + 10 + 130.
    GotoCenterButton = Button(parent, "GotoCenterButton", "GoTo + center", nullptr);
    GotoCenterButton->setGeometry(ScalePx(kCaptionLeft), ScalePx(top), ScalePx(270), ScalePx(28));
    GotoCenterButton->OnClick = [this](TFlatButton*) { Run([this] { goto_->GotoCenterClick(); }); };
}

void TSolvePanel::BuildPolarSection(QWidget* parent)
{
    int32_t top = 2;
    // From the caption column to the right edge of the controls: 112 + 170 - 10 = 272.
    const int32_t fullWidth = kControlLeft + kControlWidth - kCaptionLeft;
    PolarInfoLabel = new QLabel(Tr("Point anywhere above the horizon (ideally Dec 0–60°, far from the "
                                   "meridian), turn on ") +
                                    Tr("tracking. The program takes 3 frames rotated in RA, determines the mount axis "
                                       "and then continuously ") +
                                    Tr("shows the error – adjust the bolts until the error is small."),
                                parent);
    PolarInfoLabel->setObjectName(QStringLiteral("PolarInfoLabel"));
    PolarInfoLabel->setWordWrap(true);
    SetTextColor(PolarInfoLabel, tcHint);
    PolarInfoLabel->setFixedWidth(ScalePx(fullWidth));
    // The height of the wrapped text depends on the language and the font, so it is measured
    // instead of fixed. Word wrap and width have to be set by now, and the result is converted to
    // design pixels because the rows below are placed from it.
    const int32_t infoHeight = UnscalePx(PolarInfoLabel->heightForWidth(ScalePx(fullWidth)));
    PolarInfoLabel->setGeometry(ScalePx(kCaptionLeft), ScalePx(top), ScalePx(fullWidth), ScalePx(infoHeight));
    top += infoHeight + 6;

    Caption(parent, "RA step [°]", top);
    PolarStepSpin = Spin(parent, "PolarStepSpin", 0, 5, 60, 30, 5);
    PolarStepSpin->setToolTip(Tr("RA rotation between frames"));
    PlaceRow(PolarStepSpin, kControlWidth, top);

    Caption(parent, "Start position", top);
    // ReadControls stores the index as PolarStart, with 0 as the current position and 1 as
    // automatic. WriteControls clamps to 0 to 4, so the number of items and that limit have to
    // change together.
    PolarStartCombo = Combo(
        parent, "PolarStartCombo",
        {"Current position", "automatic", "Near the meridian", "East (hour angle −3 h)", "West (hour angle +3 h)"},
        "Where polar alignment starts: the mount slews to the 1st point by itself and then rotates in RA to the "
        "2nd and 3rd point. Automatic chooses the position near the meridian or in the east / west where all "
        "three points are highest (at least 20°) and stay on one side of the meridian (no flip). Current "
        "position: start where the telescope points now.");
    PlaceRow(PolarStartCombo, kControlWidth, top);
    Caption(parent, "Direction", top);
    // Stored by index as PolarDirection: 0 automatic, 1 east, 2 west; WriteControls clamps to the
    // same three values.
    PolarDirectionCombo =
        Combo(parent, "PolarDirectionCombo", {"automatic", "to the east (RA +)", "to the west (RA −)"},
              "Automatic: towards the meridian if there is enough room (without a flip), otherwise away from it");
    PlaceRow(PolarDirectionCombo, kControlWidth, top);

    Caption(parent, "Show", top);
    PolarArrowCheck = Check(parent, "PolarArrowCheck", "arrow in the preview", true, nullptr);
    PlaceRow(PolarArrowCheck, kControlWidth, top);
    Caption(parent, "Pole", top);
    PolarRefractionCheck =
        Check(parent, "PolarRefractionCheck", "refraction correction", true,
              "The axis is aligned to the apparent pole lifted by refraction (about 1′ at altitude 50°)");
    PlaceRow(PolarRefractionCheck, kControlWidth, top);
    Caption(parent, "Mount", top);
    PolarManualCheck = Check(parent, "PolarManualCheck", "I rotate RA manually", false, nullptr);
    PolarManualCheck->setToolTip(
        Tr("For a mount without GoTo or a portable mount: the program waits until you rotate the RA axis ") +
        Tr("by the given step and confirm. The mount does not have to be connected."));
    PlaceRow(PolarManualCheck, kControlWidth, top);
    // The enabling of the site and start rows follows the check at once.
    PolarManualCheck->OnChange = [this](TFlatCheck*) { Run([] {}); };
    // The empty action only reads the controls and refreshes the enabled states. The connection is
    // made after the items were added: the first item changes the index from -1 to 0, and at that
    // moment ReadControls would find PolarSection set but the site fields still null. The signal
    // also fires on changes made by code, which is why WriteControls blocks it.
    connect(PolarStartCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int) { Run([] {}); });

    Caption(parent, "Latitude [°]", top);
    SiteLatSpin = Spin(parent, "SiteLatSpin", 3, -90, 90, 50, 1);
    SiteLatSpin->setToolTip(Tr("Latitude, when the mount does not report it (manual rotation)"));
    PlaceRow(SiteLatSpin, kControlWidth, top);
    Caption(parent, "Longitude [°]", top);
    // The range takes both ways of writing a western longitude, so 15° west can be entered as -15
    // or 345. The value goes into the settings as entered, without being brought to one form.
    SiteLonSpin = Spin(parent, "SiteLonSpin", 3, -180, 360, 15, 1);
    SiteLonSpin->setToolTip(Tr("Longitude, when the mount does not report it (manual rotation)"));
    PlaceRow(SiteLonSpin, kControlWidth, top);

    PolarStartButton = Button(parent, "PolarStartButton", "Start polar alignment", nullptr);
    PolarStartButton->setGeometry(ScalePx(kCaptionLeft), ScalePx(top), ScalePx(fullWidth), ScalePx(28));
    top += 34;
    PolarNextButton = Button(parent, "PolarNextButton", "Next point (RA rotated)", nullptr);
    PolarNextButton->setGeometry(ScalePx(kCaptionLeft), ScalePx(top), ScalePx(fullWidth), ScalePx(28));
    top += 34;
    PolarStartButton->OnClick = [this](TFlatButton*) { Run([this] { polar_->StartClick(); }); };
    PolarNextButton->OnClick = [this](TFlatButton*) { Run([this] { polar_->NextPointClick(); }); };

    PolarStatusLabel = new QLabel(parent);
    PolarStatusLabel->setObjectName(QStringLiteral("PolarStatusLabel"));
    PolarStatusLabel->setWordWrap(true);
    PolarStatusLabel->setGeometry(ScalePx(kCaptionLeft), ScalePx(top), ScalePx(fullWidth), ScalePx(66));
    top += 70;
    PolarAltitudeValue = AddValueRow(parent, "Altitude", "PolarAltitudeValue", top);
    PolarAzimuthValue = AddValueRow(parent, "Azimuth", "PolarAzimuthValue", top);
    PolarTotalValue = AddValueRow(parent, "Total", "PolarTotalValue", top);
}

// The order is essential. Reading first gives `act` the current input and keeps older edit texts
// from replacing a target that `act` sets; showing last brings that target and the new enabled
// states to the screen. `act` runs before the call returns, so callers may capture their locals by
// reference. The template is defined in this source file and can be used only here.
template <class TAct> void TSolvePanel::Run(TAct act)
{
    ReadControls();
    act();
    ShowReadout();
}

void TSolvePanel::GotoAndCenter(bool slewFirst, double raJ2000, double decJ2000)
{
    Run([&] { goto_->GotoAndCenter(slewFirst, raJ2000, decJ2000); });
}

bool TSolvePanel::CenterOnEnteredTarget(const std::string& name)
{
    // Run returns nothing, so the procedure's result leaves through this captured local.
    bool started = false;
    Run([&] { started = goto_->CenterOnEnteredTarget(name); });
    return started;
}

void TSolvePanel::StartPolarAlignment()
{
    Run([this] { polar_->StartPolarAlignment(); });
}

void TSolvePanel::PolarPickStar(double x, double y)
{
    Run([&] { polar_->PolarPickStar(x, y); });
}

// Overwrites the core's settings with whatever the controls show, with no check for changes. It
// needs all controls of the three main sections to exist, and a spin box hands over its value as
// already rounded and limited to its range.
void TSolvePanel::ReadControls()
{
    TSolveSettings& s = core_->Settings;
    s.Astap = AstapPathEdit->text().toStdString();
    s.FOV = FieldSpin->value();
    s.Radius = SearchSpin->value();
    // Qt reports -1 when no entry is selected; that is stored as 0, the automatic choice.
    s.Downsample = std::max(0, DownsampleCombo->currentIndex());
    s.Settle = SettleSpin->value();
    s.Outline = OutlineCheck->Checked();
    s.TargetRA = TargetRAEdit->text().trimmed().toStdString();
    s.TargetDec = TargetDecEdit->text().trimmed().toStdString();
    s.CenterTolerance = AccuracySpin->value();
    s.CenterIterations = IterationsSpin->value();
    if (!PolarSection)
        return;
    s.PolarStep = PolarStepSpin->value();
    s.PolarStart = std::max(0, PolarStartCombo->currentIndex());
    s.PolarDirection = std::max(0, PolarDirectionCombo->currentIndex());
    s.PolarArrow = PolarArrowCheck->Checked();
    s.PolarRefraction = PolarRefractionCheck->Checked();
    s.PolarManualRA = PolarManualCheck->Checked();
    s.SiteLat = SiteLatSpin->value();
    s.SiteLon = SiteLonSpin->value();
}

// The reverse of ReadControls, used after the settings were changed in the core: at construction,
// after loading and in SetSolverOptions. `s` refers to the live settings, not a copy, so a signal
// that leads to ReadControls halfway through would change the values still to be written.
void TSolvePanel::WriteControls()
{
    const TSolveSettings& s = core_->Settings;
    {
        const QSignalBlocker block(AstapPathEdit);
        AstapPathEdit->setText(Q(s.Astap));
    }
    // Called directly because the signal was blocked above, and because Qt sends none when the
    // text stays the same. The core is thus told the path exactly once in either case.
    core_->AstapPathChange(s.Astap);
    FieldSpin->setValue(s.FOV);
    SearchSpin->setValue(s.Radius);
    // A stored value beyond the list is brought to the nearest entry, so 7 shows as 4×; unclamped
    // it would leave the box with no selection. The next ReadControls then stores the clamped
    // value.
    DownsampleCombo->setCurrentIndex(std::clamp(s.Downsample, 0, 4));
    SettleSpin->setValue(s.Settle);
    OutlineCheck->SetCheckedQuiet(s.Outline);
    SetEditText(TargetRAEdit, s.TargetRA);
    SetEditText(TargetDecEdit, s.TargetDec);
    AccuracySpin->setValue(s.CenterTolerance);
    IterationsSpin->setValue(s.CenterIterations);
    if (!PolarSection)
        return;
    // Without this, setting the start position would call Run and then ReadControls, which would
    // copy the old direction, checks and site from the controls over the settings before they are
    // written below. The block lasts until the end of the function.
    const QSignalBlocker blockStart(PolarStartCombo);
    PolarStepSpin->setValue(s.PolarStep);
    PolarStartCombo->setCurrentIndex(std::clamp(s.PolarStart, 0, 4));
    PolarDirectionCombo->setCurrentIndex(std::clamp(s.PolarDirection, 0, 2));
    PolarArrowCheck->SetCheckedQuiet(s.PolarArrow);
    PolarRefractionCheck->SetCheckedQuiet(s.PolarRefraction);
    PolarManualCheck->SetCheckedQuiet(s.PolarManualRA);
    SiteLatSpin->setValue(s.SiteLat);
    SiteLonSpin->setValue(s.SiteLon);
}

// Runs after operations and on each Tick, so it has to stay cheap and may only display: it starts
// nothing and asks the core and the procedures for their present state each time.
void TSolvePanel::ShowReadout()
{
    const TSolveReadout& r = core_->Readout();
    StatusLabel->setText(Q(r.Status));
    CenterJ2000Value->setText(Q(r.CenterJ2000));
    CenterJNowValue->setText(Q(r.CenterJNow));
    ScaleFieldValue->setText(Q(r.ScaleField));
    RotationValue->setText(Q(r.Rotation));
    MountOffByValue->setText(Q(r.MountOffBy));
    FieldInfoLabel->setText(Q(r.FieldInfo));
    SolveFrameButton->setEnabled(r.SolveFrameEnabled);
    SolveFileButton->setEnabled(r.SolveFileEnabled);
    AbortButton->setEnabled(r.AbortEnabled);
    SyncButton->setEnabled(r.SyncEnabled);

    // The procedures may have filled the target fields (picker, From solution, a started run).
    SetEditText(TargetRAEdit, core_->Settings.TargetRA);
    SetEditText(TargetDecEdit, core_->Settings.TargetDec);
    // The centering procedure decides on its own buttons; the solve buttons above follow the
    // core's readout and the polar controls below follow the polar readout.
    const TCenterEnabling centre = goto_->Enabling();
    FromSolutionButton->setEnabled(centre.FromSolution);
    FromMountButton->setEnabled(centre.FromMount);
    GotoCenterButton->setEnabled(centre.GotoCenter);
    if (!PolarSection)
        return;
    const TPolarReadout& p = polar_->Readout();
    // The theme's colours are read every time, so a switch to the night palette reaches them.
    SetTextColor(PolarInfoLabel, tcHint);
    PolarStatusLabel->setText(Q(p.Label));
    PolarAltitudeValue->setText(Q(p.Altitude));
    PolarAzimuthValue->setText(Q(p.Azimuth));
    PolarTotalValue->setText(Q(p.Total));
    // Until a total is measured it shows "–" in the ordinary text colour.
    if (p.Total == "\u2013")
        PolarTotalValue->setPalette(PolarAltitudeValue->palette());
    else
        SetTextColor(PolarTotalValue, LevelColor(p.TotalLevel));
    // The procedure supplies the caption in English, as the key for the translation, and may
    // change it between calls. The text given when the button was built is therefore only a first
    // value.
    PolarStartButton->SetText(Tr(p.StartCaption.c_str()));
    PolarStartButton->setEnabled(p.StartEnabled);
    PolarNextButton->setEnabled(p.NextEnabled);
    PolarRefractionCheck->setEnabled(p.OptionsEnabled);
    PolarManualCheck->setEnabled(p.OptionsEnabled);
    SiteLatSpin->setEnabled(p.SiteEnabled);
    SiteLonSpin->setEnabled(p.SiteEnabled);
    PolarStartCombo->setEnabled(p.StartPositionEnabled);
    PolarDirectionCombo->setEnabled(p.DirectionEnabled);
}

// Starts in the folder of the present program, or with no folder when the path is empty. The
// core's path can be used without ReadControls, since each edit of the text has already been
// passed on.
void TSolvePanel::ChooseAstapProgram()
{
    const std::string current = core_->AstapPath();
    const std::string chosen = ChooseFile(utxtsolve::rsastapprogram.Text, utxtsolve::rsastapprogramfilter.Text,
                                          current.empty() ? std::string() : platform::ExtractFileDir(current));
    // Setting the edit is enough: its textChanged signal passes the path to the core. Cancelling
    // gives an empty string and leaves the present path alone.
    if (!chosen.empty())
        AstapPathEdit->setText(Q(chosen));
}

void TSolvePanel::GetSolverOptions(std::string& path, double& fieldDeg, double& radiusDeg)
{
    ReadControls();
    core_->GetSolverOptions(path, fieldDeg, radiusDeg);
}

// The controls are read first because WriteControls rewrites all of them afterwards. A settle time
// just changed from 2 to 3 would otherwise jump back to 2 when only the path, field and radius
// were meant to change.
void TSolvePanel::SetSolverOptions(const std::string& path, double fieldDeg, double radiusDeg)
{
    ReadControls();
    core_->SetSolverOptions(path, fieldDeg, radiusDeg);
    WriteControls();
}

std::string TSolvePanel::AstapPath()
{
    ReadControls();
    return core_->AstapPath();
}

void TSolvePanel::GetSolveParams(TSolveParams& params)
{
    ReadControls();
    core_->GetSolveParams(params);
}

// WriteControls has to follow the load directly: the next ReadControls, at the latest in Tick,
// would replace the loaded settings with the old contents of the controls.
void TSolvePanel::LoadSettings(const platform::TMemIniFile& ini)
{
    core_->LoadSettings(ini);
    WriteControls();
    ShowReadout();
}

// Input made since the last Tick is read first, so that it is saved too.
void TSolvePanel::SaveSettings(platform::TMemIniFile& ini)
{
    ReadControls();
    core_->SaveSettings(ini);
}

// Since the controls are read on each call, a changed value reaches an operation that is already
// running, not just the next one. Results that arrive between calls become visible through the
// ShowReadout at the end.
void TSolvePanel::Tick()
{
    ReadControls();
    core_->Tick();
    ShowReadout();
}

void TSolvePanel::SolveFrame(const TQVFrame& frame)
{
    ReadControls();
    core_->SolveFrame(frame);
    ShowReadout();
}

void TSolvePanel::StartLiveSolve()
{
    ReadControls();
    core_->StartLiveSolve();
    ShowReadout();
}

void TSolvePanel::SolveFileFromMenu()
{
    ReadControls();
    core_->SolveFileFromMenu();
    ShowReadout();
}

void TSolvePanel::SolveStack(const TQVFrame& image, int32_t heightDivisor)
{
    ReadControls();
    core_->SolveStack(image, heightDivisor);
    ShowReadout();
}

// Returns only when the solve has ended, with the message loop running in the meantime through
// OnPumpMessages. `result` and the return value belong to the caller and do not depend on the
// panel still existing.
bool TSolvePanel::SolveStackBlocking(const TQVFrame& image, int32_t heightDivisor, TSolveResult& result)
{
    ReadControls();
    // The message loop runs inside the wait: the window may close and free the panel there.
    const QPointer<TSolvePanel> self(this);
    const bool solved = core_->SolveStackBlocking(image, heightDivisor, result);
    if (self)
        ShowReadout();
    return solved;
}

// Needs no settings, so the controls are not read. The reason goes to the core alone; the
// centering and polar procedures are not called here, and their state is only shown again.
void TSolvePanel::Abort(const std::string& reason)
{
    core_->Abort(reason);
    ShowReadout();
}

} // namespace capture
