#pragma once
// The layout toolkit of the Roddier analyser's windows: design pixels at 96 PPI scaled to the
// screen, flow rows of control groups, word-wrapped labels, table columns, combo drop-down widths,
// the program-wide hint policy, and the recorder of the GUI self-test (TGuiSnapshotDriver), which
// takes pictures of every form in each page and size and writes the layout audit and the hints
// into text files.

#include <QComboBox>
#include <QLabel>
#include <QStringList>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace roddier
{

// ---- scaling ------------------------------------------------------------------------------

// The screen's pixels per inch (96 without a screen), or the override when one is set.
int32_t ScreenPixelsPerInch();
// Tests inject a density; 0 returns to the screen's.
void SetPixelsPerInchOverride(int32_t ppi);
// value x pixels per inch / 96, rounded half away from zero.
int32_t ScaleDesignPx(int32_t value);

// ---- controls -----------------------------------------------------------------------------

// Tool tip := text, shown only when not empty (property "ShowHint"); nothing for nil.
void SetControlHint(QWidget* control, const std::string& text);
// Whether the control shows a hint: it has one and its "ShowHint" property is not false.
bool ControlShowsHint(const QWidget* control);
// Height of the text word-wrapped to max(width, 10) in the control's font.
int32_t WrappedCaptionHeight(const QWidget* control, const std::string& text, int32_t width);
// Word-wrapped label of max(minimum, wrapped height + 2), capped at a maximum > 0 (the caption
// then also becomes the hint), at (left, top) with max(width, 10). Returns its bottom.
int32_t PlaceWrappedLabel(QLabel* label, int32_t left, int32_t top, int32_t width, int32_t minHeight,
                          int32_t maxHeight);

// A flow entry: a control, nullptr (ends a group) or FlowBreakMarker() (ends a group and starts
// a new row).
QWidget* FlowBreakMarker();
// Places the groups in rows from (left, top) up to rightLimit; hidden controls take no space.
// Returns the bottom of the last row (top when nothing was placed).
int32_t FlowLayoutControls(const std::vector<QWidget*>& entries, int32_t left, int32_t top, int32_t rightLimit,
                           int32_t groupGap, int32_t rowGap, int32_t controlGap);

// The column gets what the others leave of the client width (at least minWidth).
void StretchGridColumn(QTableWidget* grid, int32_t column, int32_t minWidth);
// Widest text of the column over the first 200 rows + ScaleDesignPx(12); 0 for a bad column or
// an empty one.
int32_t GridColumnTextWidth(const QTableWidget* grid, int32_t column);
// Widens every column to its text width (capped at maxWidth > 0); never narrows.
void AutoSizeGridColumns(QTableWidget* grid, int32_t maxWidth);
// Every combo box below `control` (itself included) whose widest item + ScaleDesignPx(24) is
// wider than the box gets a drop-down list of that width.
void WidenComboDropDowns(QWidget* control);

// ---- hints --------------------------------------------------------------------------------

// The hint time-out a control starts from (the class library's hide pause).
constexpr int32_t kDefaultHintHidePause = 2500;
struct THintPolicy
{
    int32_t MaxWidth = 0;
    int32_t HideTimeout = 0; // ms
};
// max width min(screen width, ScaleDesignPx(440)); time-out the larger of `currentTimeout` and
// min(8000 + 60 x length, 60000).
THintPolicy HintPolicyFor(const std::string& hint, int32_t screenWidth, int32_t currentTimeout);
// Once per program: tool tips follow the hint policy and every new window gets its drop-downs
// widened. Needs the application object; removed with it.
void InstallHintHandler();
// The policy of the tool tip shown last through the handler (for the self-test and tests).
THintPolicy LastHintPolicy();

// ---- GUI self-test recorder ---------------------------------------------------------------

// "A"-"Z", "a"-"z", "0"-"9", "-" and "_" kept, every other character "_".
std::string SafeSnapshotName(const std::string& name);

class TGuiSnapshotDriver
{
public:
    // Creates the folder (with parents; raises platform::Exception when it cannot) and writes the
    // screen line into the layout.
    explicit TGuiSnapshotDriver(const std::string& outDir);
    ~TGuiSnapshotDriver();
    TGuiSnapshotDriver(const TGuiSnapshotDriver&) = delete;
    TGuiSnapshotDriver& operator=(const TGuiSnapshotDriver&) = delete;

    // Records the form in all its pages and sizes.
    void SnapshotForm(QWidget* form, const std::string& name);
    // Runs `open` (which normally shows a modal dialog) and records and closes every window it
    // opens; an exception is recorded and the run goes on.
    void OpenDialog(const std::function<void()>& open, const std::string& name);
    // Shows the hint window of one control and records it.
    void DumpHints(QWidget* control, const std::string& name);
    // layout.txt and hints.txt in the output folder.
    void WriteFiles();

    std::string OutDir; // with a trailing delimiter
    QTimer* Timer = nullptr;
    std::vector<QWidget*> HandledForms;
    QStringList Layout;
    QStringList Hints;
    bool Busy = false;
    // The window the timer never records or closes (the program's main window).
    QWidget* MainForm = nullptr;

private:
    void SnapshotOnce(QWidget* form, const std::string& name);
    void TimerTick();
};

} // namespace roddier
