/*
 * Sizes and places Qt widgets for the current screen resolution, shows hints with their own width
 * and display time, and records dialogs as pictures and text lists. Design sizes are meant for 96
 * PPI and pass through one scaling function, whose PPI can be overridden. The recorder works from
 * a timer: OpenDialog starts it and runs the opener, and while the dialog's own event loop runs, a
 * tick captures the form and closes it, which lets the opener return. Findings gather in memory
 * until WriteFiles is called, so that call comes last.
 */
#include "roddier/views/GuiLayout.h"

#include "framework/views/OrvoFormFit.h"
#include "platform/classlib/Exception.h"
#include "platform/gui/WidgetShot.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFile>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTabWidget>
#include <QThread>
#include <QToolTip>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace roddier
{

namespace
{

// 0 means no override: the screen's own value applies.
std::atomic<int32_t> PpiOverride{0};
// Written by the event filter for each hint it shows, and read through LastHintPolicy.
THintPolicy LastPolicy;

// Without a primary screen, this and ScreenHeight fall back to 1024x768.
int32_t ScreenWidth()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->geometry().width() : 1024;
}

int32_t ScreenHeight()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->geometry().height() : 768;
}

// Output beyond 511 characters is cut off. The arguments go to a C variadic function, so callers
// pass c_str() and plain int values, not std::string.
std::string Printf(const char* format, auto... args)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

} // namespace

int32_t ScreenPixelsPerInch()
{
    if (const int32_t o = PpiOverride.load(); o > 0)
        return o;
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? int32_t(std::lround(screen->logicalDotsPerInch())) : 96;
}

// Zero and negative values both remove the override, since max(-5, 0) is 0.
void SetPixelsPerInchOverride(int32_t ppi)
{
    PpiOverride = std::max(ppi, 0);
}

int32_t ScaleDesignPx(int32_t value)
{
    return int32_t(std::lround(double(value) * ScreenPixelsPerInch() / 96.0));
}

// An empty text also turns the ShowHint property off, so the control counts as having no hint.
void SetControlHint(QWidget* control, const std::string& text)
{
    if (control == nullptr)
        return;
    control->setToolTip(QString::fromStdString(text));
    control->setProperty("ShowHint", !text.empty());
}

bool ControlShowsHint(const QWidget* control)
{
    if (control == nullptr || control->toolTip().isEmpty())
        return false;
    const QVariant show = control->property("ShowHint");
    // A control that never had the property set still shows its tool tip; only an explicit false
    // suppresses it.
    return !show.isValid() || show.toBool();
}

// The lower limit of 10 matches the one PlaceWrappedLabel uses for the geometry, so measured and
// real width agree.
int32_t WrappedCaptionHeight(const QWidget* control, const std::string& text, int32_t width)
{
    return framework::MeasureTextWidth(control, text, std::max(width, 10)).height();
}

// Returns the label's bottom edge, from which the caller places the next control; a null label
// takes no space and returns top. A maxHeight of 0 means no limit. For example, top 12 and a text
// 130 pixels high give a height of 132 and the result 144.
int32_t PlaceWrappedLabel(QLabel* label, int32_t left, int32_t top, int32_t width, int32_t minHeight, int32_t maxHeight)
{
    if (label == nullptr)
        return top;
    const std::string text = label->text().toStdString();
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    int32_t height = std::max(minHeight, WrappedCaptionHeight(label, text, width) + 2);
    if (maxHeight > 0 && height > maxHeight)
    {
        // The text no longer fits, so the full wording is made available as the hint.
        height = maxHeight;
        SetControlHint(label, text);
    }
    label->setGeometry(left, top, std::max(width, 10), height);
    return top + height;
}

// The static variable has one address for the whole run, so the layout can recognise the marker by
// comparing pointers.
QWidget* FlowBreakMarker()
{
    // Never dereferenced: only its address marks a break.
    static char marker;
    return reinterpret_cast<QWidget*>(&marker);
}

// Works in three passes: collect the visible controls into groups, assign the groups to rows, then
// move the controls. In entries a null pointer ends a group and the break marker also asks for a
// new row. The row heights must be complete before anything moves, because each control is centred
// in its row. Returns the bottom of the last row without a trailing gap, or top when nothing is
// visible.
int32_t FlowLayoutControls(const std::vector<QWidget*>& entries, int32_t left, int32_t top, int32_t rightLimit,
                           int32_t groupGap, int32_t rowGap, int32_t controlGap)
{
    // Controls that stay together on one row. Width includes the gaps between them, and Row is
    // filled in by the second pass.
    struct TGroup
    {
        std::vector<QWidget*> Controls; // visible ones
        bool StartsRow = false;
        int32_t Width = 0, Height = 0, Row = 0;
    };
    std::vector<TGroup> groups;
    TGroup current;
    bool nextStartsRow = false;
    // An empty group is dropped and leaves no gap. A pending break survives it, so a break before
    // a wholly hidden group takes effect at the next visible one.
    auto endGroup = [&](bool isBreak)
    {
        if (!current.Controls.empty())
        {
            current.StartsRow = nextStartsRow;
            groups.push_back(current);
            nextStartsRow = false;
        }
        current = TGroup{};
        if (isBreak)
            nextStartsRow = true;
    };
    for (QWidget* e : entries)
    {
        if (e == nullptr || e == FlowBreakMarker())
        {
            endGroup(e != nullptr);
            continue;
        }
        // isHidden rather than !isVisible: the children of a form that is not shown yet are not
        // visible either, but they must still be laid out.
        if (e->isHidden())
            continue;
        // Widths of 80 and 60 with a control gap of 6 give a group width of 146.
        current.Width += (current.Controls.empty() ? 0 : controlGap) + e->width();
        current.Height = std::max(current.Height, e->height());
        current.Controls.push_back(e);
    }
    endGroup(false);
    if (groups.empty())
        return top;
    std::vector<int32_t> rowHeights;
    int32_t x = left;
    for (TGroup& g : groups)
    {
        // The x > left test keeps a group wider than the whole line from leaving an empty row
        // before it. With left 12, limit 300 and gap 16, a group of 150 moves x to 178; a next one
        // of 146 would end at 324 and so starts a new row.
        if (rowHeights.empty() || (x > left && (g.StartsRow || x + g.Width > rightLimit)))
        {
            if (!rowHeights.empty())
                x = left;
            rowHeights.push_back(0);
        }
        g.Row = int32_t(rowHeights.size()) - 1;
        rowHeights.back() = std::max(rowHeights.back(), g.Height);
        x += g.Width + groupGap;
    }
    std::vector<int32_t> rowTops(rowHeights.size());
    for (size_t r = 0, y = size_t(top); r < rowHeights.size(); ++r)
    {
        rowTops[r] = int32_t(y);
        y += size_t(rowHeights[r] + rowGap);
    }
    int32_t row = -1;
    for (const TGroup& g : groups)
    {
        if (g.Row != row)
        {
            row = g.Row;
            x = left;
        }
        for (QWidget* c : g.Controls)
        {
            // A control 20 high in a row of 26 is moved down by 3.
            c->move(x, rowTops[row] + (rowHeights[row] - c->height()) / 2);
            x += c->width() + controlGap;
        }
        // The inner loop has already added a control gap after the last control; this swaps it for
        // the group gap, so x matches the sums of the row pass.
        x += groupGap - controlGap;
    }
    return rowTops.back() + rowHeights.back();
}

void StretchGridColumn(QTableWidget* grid, int32_t column, int32_t minWidth)
{
    if (grid == nullptr || column < 0 || column >= grid->columnCount())
        return;
    int32_t others = 0;
    for (int32_t c = 0; c < grid->columnCount(); ++c)
        if (c != column)
            others += grid->columnWidth(c);
    // Takes the width the other columns leave, less 2 pixels: a viewport of 500 with 300 used
    // elsewhere gives 198. minWidth wins when less is left, and the grid is then wider than its
    // viewport.
    const int32_t w = std::max(minWidth, grid->viewport()->width() - others - 2);
    if (grid->columnWidth(column) != w)
        grid->setColumnWidth(column, w);
}

int32_t GridColumnTextWidth(const QTableWidget* grid, int32_t column)
{
    if (grid == nullptr || column < 0 || column >= grid->columnCount())
        return 0;
    const QFontMetrics fm(grid->font());
    // Only the first 200 rows are measured, which bounds the cost for long tables; a wider text
    // further down is not considered.
    const int32_t rows = std::min(grid->rowCount(), 200);
    int32_t widest = 0;
    bool measured = false;
    for (int32_t r = 0; r < rows; ++r)
        if (const QTableWidgetItem* item = grid->item(r, column); item != nullptr && !item->text().isEmpty())
        {
            widest = std::max(widest, int32_t(fm.horizontalAdvance(item->text())));
            measured = true;
        }
    // 0 tells the caller that no text was found, as distinct from a narrow column, which always
    // includes the padding.
    return measured ? widest + ScaleDesignPx(12) : 0;
}

// Columns only grow. A positive maxWidth limits the growth but does not shrink: a column already
// 120 wide stays so under a limit of 100. Columns without text measure 0 and keep their width.
void AutoSizeGridColumns(QTableWidget* grid, int32_t maxWidth)
{
    if (grid == nullptr)
        return;
    for (int32_t c = 0; c < grid->columnCount(); ++c)
    {
        int32_t w = GridColumnTextWidth(grid, c);
        if (maxWidth > 0)
            w = std::min(w, maxWidth);
        if (w > grid->columnWidth(c))
            grid->setColumnWidth(c, w);
    }
}

// Widens only the drop-down list, so the box itself keeps its place in the layout. Walks down
// through the children but stops at nested windows.
void WidenComboDropDowns(QWidget* control)
{
    if (control == nullptr)
        return;
    if (auto* box = qobject_cast<QComboBox*>(control))
    {
        const QFontMetrics fm(box->font());
        int32_t widest = 0;
        for (int i = 0; i < box->count(); ++i)
            widest = std::max(widest, int32_t(fm.horizontalAdvance(box->itemText(i))));
        const int32_t w = widest + ScaleDesignPx(24);
        if (w > box->width())
            box->view()->setMinimumWidth(w);
    }
    for (QObject* child : control->children())
        if (auto* w = qobject_cast<QWidget*>(child); w != nullptr && !w->isWindow())
            WidenComboDropDowns(w);
}

THintPolicy HintPolicyFor(const std::string& hint, int32_t screenWidth, int32_t currentTimeout)
{
    THintPolicy p;
    p.MaxWidth = std::min(screenWidth, ScaleDesignPx(440));
    // Counts the length of the QString, not UTF-8 bytes, so accented text does not lengthen the
    // time artificially.
    const int64_t length = QString::fromStdString(hint).length();
    // 100 characters give 8000 + 6000 = 14000 ms; from 867 characters on the cap of 60000 applies.
    // currentTimeout is a lower bound and may exceed that cap.
    p.HideTimeout = std::max<int64_t>(currentTimeout, std::min<int64_t>(8000 + 60 * length, 60000));
    return p;
}

THintPolicy LastHintPolicy()
{
    return LastPolicy;
}

namespace
{

// Qt offers no access to its tool tip window, so it is searched among the top-level widgets by the
// object name Qt gives it. Null when no tip is showing.
QLabel* ToolTipLabel()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "qtooltip_label" && w->isVisible())
            return qobject_cast<QLabel*>(w);
    return nullptr;
}

// The holder of the program-wide hint handlers: an event filter on the application, owned by it.
class THintWrapper : public QObject
{
public:
    using QObject::QObject;

protected:
    // Installed on the application, so events of all its GUI-thread objects pass through here;
    // false lets them go on to their receiver.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr)
            return false;
        if (event->type() == QEvent::ToolTip)
        {
            if (!ControlShowsHint(widget))
                return false;
            const std::string text = widget->toolTip().toStdString();
            LastPolicy = HintPolicyFor(text, ScreenWidth(), kDefaultHintHidePause);
            const auto* help = static_cast<QHelpEvent*>(event);
            QToolTip::showText(help->globalPos(), widget->toolTip(), widget, QRect(), LastPolicy.HideTimeout);
            // The label can be found only after showText has made it visible, so wrapping and
            // maximum width are applied afterwards and the tip is then resized.
            if (QLabel* tip = ToolTipLabel())
            {
                tip->setWordWrap(true);
                tip->setMaximumWidth(LastPolicy.MaxWidth);
                tip->adjustSize();
            }
            // Stops the event here, otherwise the widget would show its tip again in its own way.
            return true;
        }
        // The property marks the window, so the walk over its combo boxes is done at the first
        // show and not at later ones.
        if (event->type() == QEvent::Show && widget->isWindow() && !widget->property("OrvoCombosWidened").toBool())
        {
            widget->setProperty("OrvoCombosWidened", true);
            WidenComboDropDowns(widget);
        }
        return false;
    }
};

// Becomes null by itself when the application deletes the filter, so the handler can be installed
// again for a new application object.
QPointer<THintWrapper> HintWrapper;

} // namespace

// Repeated calls do nothing, and without an application object there is nothing to attach to, so
// the call must come after its creation.
void InstallHintHandler()
{
    if (HintWrapper != nullptr || qApp == nullptr)
        return;
    HintWrapper = new THintWrapper(qApp);
    qApp->installEventFilter(HintWrapper);
}

// ---- recorder -----------------------------------------------------------------------------

std::string SafeSnapshotName(const std::string& name)
{
    // Works byte by byte: "Main form.1" becomes "Main_form_1", and a non-ASCII letter yields one
    // underscore per UTF-8 byte. Slashes are replaced too, so a name cannot add a subfolder.
    std::string s = name;
    for (char& c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            c = '_';
    return s;
}

namespace
{

void ProcessMessages()
{
    QApplication::processEvents();
}

bool IsFixedBorder(const QWidget* form)
{
    // The window type is compared under its mask because Qt::Tool is a combination of bits, some
    // of which other window types also have.
    return form->minimumSize() == form->maximumSize() ||
           form->windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint) ||
           (form->windowFlags() & Qt::WindowType_Mask) == Qt::Tool;
}

bool IsInputControl(const QWidget* w)
{
    return qobject_cast<const QLineEdit*>(w) != nullptr || qobject_cast<const QComboBox*>(w) != nullptr ||
           qobject_cast<const QDoubleSpinBox*>(w) != nullptr;
}

void CollectInputs(QWidget* parent, std::vector<QWidget*>& out)
{
    for (QObject* child : parent->children())
    {
        auto* w = qobject_cast<QWidget*>(child);
        if (w == nullptr || w->isWindow())
            continue;
        if (IsInputControl(w))
        {
            out.push_back(w);
            continue; // the line edit inside a combo or spin box is part of it
        }
        CollectInputs(w, out);
    }
}

void CollectPageControls(QWidget* parent, std::vector<QTabWidget*>& out)
{
    for (QObject* child : parent->children())
    {
        auto* w = qobject_cast<QWidget*>(child);
        if (w == nullptr || w->isWindow())
            continue;
        // The search goes on inside the tab control, so nested ones follow the one that holds
        // them.
        if (auto* tabs = qobject_cast<QTabWidget*>(w))
            out.push_back(tabs);
        CollectPageControls(w, out);
    }
}

// Brings every page that holds `control` to the front, outermost first.
void ActivateParentPages(QWidget* control, QWidget* form)
{
    // Filled from the inside outwards and replayed in reverse, so each inner page is switched once
    // the page around it is in front.
    std::vector<std::pair<QTabWidget*, QWidget*>> chain;
    for (QWidget* w = control->parentWidget(); w != nullptr && w != form; w = w->parentWidget())
        if (auto* tabs = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->widget(i)->isAncestorOf(control))
                    chain.emplace_back(tabs, tabs->widget(i));
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        it->first->setCurrentWidget(it->second);
}

std::string ReplaceCrLf(std::string s)
{
    // The replacement contains no line break of its own, so the loop ends. It keeps a multi-line
    // hint on one line of the report.
    for (size_t p; (p = s.find("\r\n")) != std::string::npos;)
        s.replace(p, 2, " / ");
    return s;
}

} // namespace

TGuiSnapshotDriver::TGuiSnapshotDriver(const std::string& outDir)
{
    OutDir = outDir;
    if (OutDir.empty() || OutDir.back() != '/')
        OutDir += '/';
    std::error_code ec;
    std::filesystem::create_directories(OutDir, ec);
    // The second test catches a path that exists but is not a folder. Throwing comes before the
    // timer is created, because the destructor does not run for an object whose constructor
    // failed.
    if (ec || !std::filesystem::is_directory(OutDir))
        throw platform::EInOutError("Cannot create the snapshot folder " + outDir + ": " +
                                    (ec ? ec.message() : std::string("not a folder")));
    // Has no parent, so the destructor deletes it, which also ends the calls into this object.
    Timer = new QTimer;
    Timer->setInterval(700);
    QObject::connect(Timer, &QTimer::timeout, [this] { TimerTick(); });
    Layout.append(QString::fromStdString(
        Printf("Screen %dx%d, %d PPI", int(ScreenWidth()), int(ScreenHeight()), int(ScreenPixelsPerInch()))));
}

TGuiSnapshotDriver::~TGuiSnapshotDriver()
{
    delete Timer;
}

void TGuiSnapshotDriver::SnapshotOnce(QWidget* form, const std::string& name)
{
    // Six rounds of event handling with short sleeps, at least 90 ms in all, let pending layout
    // and paint work finish before the picture. Timer ticks can arrive meanwhile; Busy makes
    // TimerTick ignore them.
    for (int i = 0; i < 6; ++i)
    {
        ProcessMessages();
        QThread::msleep(15);
    }
    form->repaint();
    ProcessMessages();
    const std::string safe = SafeSnapshotName(name);
    platform::SaveWidgetPng(form, OutDir + safe + ".png");
    std::vector<std::string> findings;
    framework::AuditChildBoundsForm(form, name, findings);
    Layout.append(QString::fromStdString(name + Printf(" [%dx%d]", form->width(), form->height())));
    for (const std::string& f : findings)
        Layout.append(QString::fromStdString(f));
}

// Lists the hints of all input controls once, then takes pictures at each size. Without tabs that
// is one picture per size, otherwise one per page: tab controls with 3 and 2 pages give 5. The
// form gets its former size back at the end.
void TGuiSnapshotDriver::SnapshotForm(QWidget* form, const std::string& name)
{
    if (form == nullptr)
        return;
    Hints.append("");
    Hints.append(
        QString::fromStdString(form->objectName().toStdString() + " (" + form->windowTitle().toStdString() + ")"));
    std::vector<QWidget*> inputs;
    CollectInputs(form, inputs);
    for (QWidget* c : inputs)
        Hints.append(QString::fromStdString(Printf("  %-8s %-40s %s", ControlShowsHint(c) ? "hint" : "NO HINT",
                                                   framework::ControlPath(c).c_str(),
                                                   ReplaceCrLf(c->toolTip().toStdString()).c_str())));

    const QSize before = form->size();
    std::vector<std::pair<std::string, QSize>> sizes = {{"design", before}};
    // At 96 PPI a form of 1400x900 becomes 1008x720. The lower limits of 800 and 560 can exceed
    // the design size: 700x760 becomes 800x608.
    if (!IsFixedBorder(form))
        sizes.emplace_back("small", QSize(std::max(ScaleDesignPx(800), int32_t(std::lround(0.72 * before.width()))),
                                          std::max(ScaleDesignPx(560), int32_t(std::lround(0.8 * before.height())))));
    std::vector<QTabWidget*> pages;
    CollectPageControls(form, pages);
    for (const auto& [sizeName, size] : sizes)
    {
        form->resize(size);
        ProcessMessages();
        if (pages.empty())
        {
            SnapshotOnce(form, name + "_" + sizeName);
            continue;
        }
        for (QTabWidget* tabs : pages)
        {
            // A nested tab control can be pictured only while the pages around it are in front.
            ActivateParentPages(tabs, form);
            for (int i = 0; i < tabs->count(); ++i)
            {
                tabs->setCurrentIndex(i);
                SnapshotOnce(form, Printf("%s_%s_%s_%d", name.c_str(), sizeName.c_str(),
                                          tabs->objectName().toStdString().c_str(), i));
            }
            tabs->setCurrentIndex(0);
        }
    }
    form->resize(before);
    ProcessMessages();
}

void TGuiSnapshotDriver::TimerTick()
{
    if (Busy)
        return;
    // A modal dialog goes first, since it is the one holding up the opener.
    QWidget* form = QApplication::activeModalWidget();
    if (form == nullptr)
        form = QApplication::activeWindow();
    if (form == nullptr || form == MainForm || !form->isVisible() ||
        std::find(HandledForms.begin(), HandledForms.end(), form) != HandledForms.end())
        return;
    // Noted before the work starts, so a form whose capture fails is not tried again on the next
    // tick.
    HandledForms.push_back(form);
    Busy = true;
    try
    {
        const std::string formName = form->objectName().isEmpty() ? std::string(form->metaObject()->className())
                                                                  : form->objectName().toStdString();
        SnapshotForm(form, SafeSnapshotName(formName));
    }
    catch (const std::exception& e)
    {
        // Exceptions end here because they must not travel through Qt's event loop; the failure
        // goes into the report and the form is still closed below.
        Layout.append(QString::fromStdString(std::string("SNAPSHOT FAILED ") + e.what()));
    }
    Busy = false;
    // Ending the dialog lets the modal exec return; reject makes it count as cancelled.
    if (auto* dialog = qobject_cast<QDialog*>(form); dialog != nullptr && dialog->isModal())
        dialog->reject();
    else
        form->close();
}

// Relies on open() running an event loop, as a modal exec does; the timer can tick only inside it
// and is stopped as soon as open() returns.
void TGuiSnapshotDriver::OpenDialog(const std::function<void()>& open, const std::string& name)
{
    Layout.append(QString::fromStdString("--- " + name));
    // Forms are remembered by address, and a new dialog may get the address of a deleted one, so
    // the list starts empty for each opener.
    HandledForms.clear();
    Timer->start();
    try
    {
        open();
    }
    catch (const std::exception& e)
    {
        Layout.append(QString::fromStdString(name + ": EXCEPTION " + e.what()));
    }
    Timer->stop();
}

// A real tool tip needs the mouse, so a label with the same text, width limit and wrapping stands
// in for it, placed 4 pixels below the control.
void TGuiSnapshotDriver::DumpHints(QWidget* control, const std::string& name)
{
    if (control == nullptr)
        return;
    InstallHintHandler();
    const THintPolicy p = HintPolicyFor(control->toolTip().toStdString(), ScreenWidth(), kDefaultHintHidePause);
    QLabel hint(nullptr, Qt::ToolTip);
    hint.setWordWrap(true);
    hint.setMargin(3);
    hint.setStyleSheet("QLabel { background: #ffffe1; color: black; border: 1px solid black; }");
    hint.setText(control->toolTip());
    hint.setMaximumWidth(p.MaxWidth);
    hint.adjustSize();
    hint.move(control->mapToGlobal(QPoint(0, control->height() + 4)));
    hint.show();
    ProcessMessages();
    platform::SaveWidgetPng(&hint, OutDir + SafeSnapshotName(name) + ".png");
    Layout.append(QString::fromStdString(Printf("%s: hint window %dx%d (max width %d, hide after %d ms)", name.c_str(),
                                                hint.width(), hint.height(), int(p.MaxWidth), int(p.HideTimeout))));
    hint.hide();
}

// Replaces older files of the same names and writes UTF-8. If layout.txt cannot be opened, the
// exception leaves hints.txt unwritten as well.
void TGuiSnapshotDriver::WriteFiles()
{
    auto save = [this](const QStringList& lines, const std::string& file)
    {
        QFile f(QString::fromStdString(OutDir + file));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw platform::EInOutError("Cannot write " + OutDir + file);
        for (const QString& line : lines)
            f.write((line + "\n").toUtf8());
    };
    save(Layout, "layout.txt");
    save(Hints, "hints.txt");
}

} // namespace roddier
