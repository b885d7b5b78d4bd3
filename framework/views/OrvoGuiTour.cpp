/*
 * Walks a running program through its tab pages and registered dialogs, logging each stop and
 * checking its layout. A timer drives the tour: each tick audits what the previous tick put on
 * screen and then shows the next thing, so the event loop can lay out and paint in between. The
 * order is the main form's pages, then the extra pages, then the dialogs, after which the
 * application quits. The dialog makers sit in one process-wide registry that must be filled before
 * the tour reaches them. AuditFormPages makes a similar round of one form in a single call,
 * without the timer.
 */
#include "framework/views/OrvoGuiTour.h"

#include "framework/views/OrvoFormFit.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Strings.h"
#include "platform/gui/Application.h"

#include <QApplication>
#include <QScrollArea>
#include <QTabWidget>
#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace framework
{

namespace
{

std::vector<TGuiTourDialogEntry>& Registry()
{
    // Built on first use, so makers can also be registered while other static objects are being
    // initialised.
    static std::vector<TGuiTourDialogEntry> registry;
    return registry;
}

// The comparison is exact, including case, and covers both kinds of maker.
bool NameTaken(const std::string& name)
{
    for (const TGuiTourDialogEntry& e : Registry())
        if (e.Name == name)
            return true;
    return false;
}

std::string TimeText()
{
    return platform::FormatDateTime("hh:nn:ss.zzz", platform::Now());
}

std::string EnvText(const char* name)
{
    // An unset variable and an empty one both come back as "". The null check is needed because a
    // std::string must not be built from a null pointer.
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Makes the page the shown one of its tab widget, and so on for every enclosing page.
void BringToFront(QWidget* page)
{
    for (QWidget* w = page; w && !w->isWindow(); w = w->parentWidget())
    {
        // QTabWidget keeps its pages in an inner stack widget, so the tab widget is the page's
        // grandparent, not its parent.
        QWidget* stack = w->parentWidget();
        if (stack && stack->parentWidget())
            if (auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget()); tabs && tabs->indexOf(w) >= 0)
                tabs->setCurrentWidget(w);
    }
}

// A page in a scroll area that is wider than the area: its right part is cut off and can only be
// reached by scrolling sideways.
void AuditScrolledSideways(QWidget* form, const std::string& prefix, std::vector<std::string>& findings)
{
    for (QScrollArea* area : form->findChildren<QScrollArea*>())
    {
        const QWidget* page = area->widget();
        if (!area->isVisible() || !page || area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn)
            continue;
        // A page may already be squeezed below its minimum, so the larger figure counts: width 600
        // with a minimum hint of 900 in a 700 px viewport is reported as needing 900.
        const int32_t needed = std::max(page->width(), page->minimumSizeHint().width());
        if (needed > area->viewport()->width())
            findings.push_back(prefix + ": WIDER THAN ITS AREA " + ControlPath(page) + " (needs " +
                               std::to_string(needed) + " px, width " + std::to_string(area->viewport()->width()) +
                               ")");
    }
}

} // namespace

// A null maker or a name already taken is silently ignored, so the first registration of a name
// wins.
void GuiTourRegisterMaker(const std::string& name, TGuiTourMakeDialog make)
{
    if (make && !NameTaken(name))
        Registry().push_back({name, make, nullptr});
}

void GuiTourRegisterMakerParam(const std::string& name, TGuiTourMakeDialogM make)
{
    if (make && !NameTaken(name))
        Registry().push_back({name, nullptr, std::move(make)});
}

const std::vector<TGuiTourDialogEntry>& GuiTourRegistry()
{
    return Registry();
}

void AppendTextLine(const std::string& fileName, const std::string& line)
{
    // Logs are only ever appended to: a cut last line is all a crash can cost.
    std::ofstream out(fileName, std::ios::binary | std::ios::app);
    if (!out)
        throw platform::EInOutError("cannot open " + fileName + " for appending");
    out << line << '\n';
    // Flushed before the check, since a full disk may only show once the buffer is written out.
    out.flush();
    if (!out)
        throw platform::EInOutError("cannot write " + fileName);
}

// The main form owns the tour and the tour owns the timer, so both go with the form. The timer is
// not started here.
TGuiTour::TGuiTour(QWidget* mainForm) : QObject(mainForm), MainForm(mainForm), Timer(new QTimer(this))
{
    QObject::connect(Timer, &QTimer::timeout, this, [this] { Step(); });
}

TGuiTour::~TGuiTour()
{
    CloseDialog();
}

void TGuiTour::Log(const std::string& line)
{
    AppendTextLine(LogFile, line);
}

void TGuiTour::Audit(const std::string& line)
{
    if (!AuditFile.empty())
        AppendTextLine(AuditFile, line);
}

// Collects pages depth first, each before the pages nested in it, with paths such as
// "/tabs:General/inner:Fonts". Hidden tabs are left out along with everything on them.
void TGuiTour::WalkPages(QWidget* control, const std::string& prefix, TGuiTourPages& pages)
{
    if (!control)
        return;
    if (auto* tabs = qobject_cast<QTabWidget*>(control))
    {
        for (int i = 0; i < tabs->count(); ++i)
        {
            if (!tabs->isTabVisible(i))
                continue;
            const std::string path =
                prefix + "/" + tabs->objectName().toStdString() + ":" + tabs->tabText(i).toStdString();
            pages.emplace_back(path, tabs->widget(i));
            WalkPages(tabs->widget(i), path, pages);
        }
        // The pages were walked above. Going on into the children would list nested pages a second
        // time under a path lacking this tab.
        return;
    }
    for (QObject* o : control->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow())
            WalkPages(w, prefix, pages);
}

void TGuiTour::AuditForm(const std::string& label, QWidget* form)
{
    if (AuditFile.empty())
        return;
    if (!form)
        form = MainForm;
    if (!form)
        return;
    std::vector<std::string> findings;
    AuditChildBoundsForm(form, form->objectName().toStdString(), findings);
    // A finding is written once per tour, ignoring case, and carries the label of the stop where
    // it first appeared.
    for (const std::string& f : findings)
        if (Seen.insert(platform::LowerCase(f)).second)
        {
            Audit(f + "   [" + label + "]");
            ++FindingCount;
        }
}

void TGuiTour::CloseDialog()
{
    if (!Dialog)
        return;
    QWidget* d = Dialog;
    // Cleared before hiding and deleting, so an exception or a nested call cannot lead to a second
    // delete.
    Dialog = nullptr;
    try
    {
        d->hide();
        delete d;
    }
    catch (...)
    {
        Log("  " + platform::ExceptionText(std::current_exception()));
    }
}

// Returns the label of what is now shown, or "" when no dialog is left. A dialog with two pages
// takes three stops: as first shown, page 0 and page 1. The tick after that closes it and opens
// the next one.
std::string TGuiTour::NextDialogStep()
{
    const auto& registry = Registry();
    if (Dialog)
    {
        AuditForm(Current, Dialog);
        ++DialogPage;
        if (DialogPage < int32_t(DialogPages.size()))
        {
            try
            {
                BringToFront(DialogPages[size_t(DialogPage)].second);
            }
            catch (...)
            {
                Log("  " + platform::ExceptionText(std::current_exception()));
            }
            return registry[size_t(DialogIndex)].Name + DialogPages[size_t(DialogPage)].first;
        }
        CloseDialog();
        ++DialogIndex;
    }
    while (DialogIndex < int32_t(registry.size()))
    {
        // This reference into the registry is used again after the maker has run, so a maker must
        // not register further dialogs.
        const TGuiTourDialogEntry& entry = registry[size_t(DialogIndex)];
        try
        {
            QWidget* made = entry.MakeM ? entry.MakeM(qApp) : entry.Make(qApp);
            if (!made)
                throw platform::Exception("not created");
            Dialog = made;
            DialogPages.clear();
            WalkPages(made, "", DialogPages);
            // The dialog is first audited as it opens; the next tick raises this to 0 and brings
            // up the first page.
            DialogPage = -1;
            made->show();
            return "dialog " + entry.Name;
        }
        catch (...)
        {
            const std::string message = platform::ExceptionText(std::current_exception());
            if (!AuditFile.empty())
            {
                Audit(entry.Name + ": cannot show: " + message);
                ++FindingCount;
            }
            Log("  " + entry.Name + ": " + message);
            // Removes a dialog that was made but failed later, for example in show(). The loop
            // then tries the next entry within the same tick.
            CloseDialog();
            ++DialogIndex;
        }
    }
    return {};
}

void TGuiTour::Step()
{
    if (InDialogs)
        Current = NextDialogStep();
    else
    {
        if (!pagesMade_)
        {
            pagesMade_ = true;
            Pages.clear();
            const QWidget* f = MainForm;
            Log("0 " + TimeText() + " " + (f ? f->windowTitle().toStdString() : std::string()) + " (start, " +
                std::to_string(f ? f->width() : 0) + "x" + std::to_string(f ? f->height() : 0) + ")");
            WalkPages(MainForm, "", Pages);
            PageIndex = -1;
            AuditForm("start", nullptr);
        }
        else if (!Current.empty())
            AuditForm(Current, nullptr);
        // Only now may the page change: the audit above had to see the one shown since the last
        // tick.
        ++PageIndex;
        Current.clear();
        if (PageIndex < int32_t(Pages.size()))
        {
            try
            {
                BringToFront(Pages[size_t(PageIndex)].second);
            }
            catch (...)
            {
                Log("  " + platform::ExceptionText(std::current_exception()));
            }
            Current = Pages[size_t(PageIndex)].first;
        }
        else if (ExtraPage)
        {
            try
            {
                // Extra pages are numbered from 0: with 5 tab pages, PageIndex 5 asks for extra
                // page 0. An empty label or an exception ends them.
                Current = ExtraPage(PageIndex - int32_t(Pages.size()));
            }
            catch (...)
            {
                Log("  " + platform::ExceptionText(std::current_exception()));
                Current.clear();
            }
        }
        if (Current.empty())
        {
            InDialogs = true;
            DialogIndex = 0;
            Current = NextDialogStep();
        }
    }
    if (!Current.empty())
    {
        ++StepCount;
        Log(std::to_string(StepCount) + " " + TimeText() + " " + Current);
        return;
    }
    // Stopped first, so no further tick enters Step while the form closes.
    Timer->stop();
    if (!AuditFile.empty())
        AppendTextLine(AuditFile, std::to_string(FindingCount) + " finding(s)");
    Log(std::to_string(StepCount + 1) + " " + TimeText() + " end");
    if (MainForm)
        MainForm->close();
    // Closing the form can be refused or leave the event loop running, so the end is requested
    // explicitly.
    QCoreApplication::quit();
}

// The form should already be visible, because scroll areas that are not visible are skipped.
// Exceptions from switching pages or from the callback reach the caller.
std::vector<std::string> AuditFormPages(QWidget* form, const std::function<void(const std::string& page)>& shown)
{
    std::vector<std::string> result;
    if (!form)
        return result;
    TGuiTourPages pages;
    TGuiTour::WalkPages(form, "", pages);
    // The null page stands for the form as it was found, audited before any tab is switched.
    pages.insert(pages.begin(), {std::string("start"), nullptr});
    std::set<std::string> seen;
    for (const auto& [path, page] : pages)
    {
        if (page)
            BringToFront(page);
        // Lets pending layout and paint events run, so the audit measures the page now in front.
        QApplication::processEvents();
        if (shown)
            shown(path);
        std::vector<std::string> findings;
        AuditChildBoundsForm(form, form->objectName().toStdString(), findings);
        AuditScrolledSideways(form, form->objectName().toStdString(), findings);
        for (const std::string& f : findings)
            if (seen.insert(platform::LowerCase(f)).second)
                result.push_back(f + "   [" + path + "]");
    }
    return result;
}

// Returns null, and starts nothing, unless ORVO_GUI_TOUR names a log file and there is a main
// form. The result belongs to that form. The first step comes one interval after the start.
TGuiTour* StartGuiTour(QWidget* mainForm, TGuiTourExtraPage extraPage)
{
    const std::string log = EnvText("ORVO_GUI_TOUR");
    if (log.empty() || !mainForm)
        return nullptr;
    auto* tour = new TGuiTour(mainForm);
    tour->LogFile = log;
    tour->AuditFile = EnvText("ORVO_LAYOUT_AUDIT");
    tour->ExtraPage = std::move(extraPage);
    int32_t interval = 2500;
    if (!platform::TryStrToInt(EnvText("ORVO_GUI_TOUR_MS"), interval))
        interval = 2500;
    tour->Timer->start(interval);
    return tour;
}

} // namespace framework
