#pragma once
// An unattended walk through a program's windows for layout checking. When ORVO_GUI_TOUR names
// a log file, the main window starts a tour: a timer brings every tab page of the main window to
// the front in turn, then the program's extra steps, then every registered dialog page by page;
// after each step has been shown for one interval the layout audit runs on the window and its
// new findings go to the file named by ORVO_LAYOUT_AUDIT. At the end the tour writes the number
// of findings, closes the main window and ends the event loop. GUI thread only.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace framework
{

using TGuiTourMakeDialog = QWidget* (*)(QObject* owner);
using TGuiTourMakeDialogM = std::function<QWidget*(QObject* owner)>;
// Makes extra step `index` visible and returns its label; empty when there are no more.
using TGuiTourExtraPage = std::function<std::string(int32_t index)>;

struct TGuiTourDialogEntry
{
    std::string Name;
    TGuiTourMakeDialog Make = nullptr;
    TGuiTourMakeDialogM MakeM;
};

void GuiTourRegisterMaker(const std::string& name, TGuiTourMakeDialog make);
void GuiTourRegisterMakerParam(const std::string& name, TGuiTourMakeDialogM make);
const std::vector<TGuiTourDialogEntry>& GuiTourRegistry();

// A page found while walking a window: its path and the tab widget page to bring forward.
using TGuiTourPages = std::vector<std::pair<std::string, QWidget*>>;

class TGuiTour : public QObject
{
public:
    explicit TGuiTour(QWidget* mainForm);
    ~TGuiTour() override;

    QPointer<QWidget> MainForm;
    QTimer* Timer;
    std::string LogFile;
    std::string AuditFile;
    TGuiTourExtraPage ExtraPage;
    TGuiTourPages Pages;
    int32_t PageIndex = -1;
    std::string Current;
    bool InDialogs = false;
    int32_t DialogIndex = 0;
    QPointer<QWidget> Dialog;
    TGuiTourPages DialogPages;
    int32_t DialogPage = -1;
    std::set<std::string> Seen; // compared without regard to letter case (stored lower-cased)
    int32_t FindingCount = 0;
    int32_t StepCount = 0;

    void Step();
    void Log(const std::string& line);
    static void WalkPages(QWidget* control, const std::string& prefix, TGuiTourPages& pages);
    void AuditForm(const std::string& label, QWidget* form);
    std::string NextDialogStep();

private:
    void CloseDialog();
    void Audit(const std::string& line);
    bool pagesMade_ = false;
};

// Starts the tour when ORVO_GUI_TOUR is set and not empty; returns it (owned by the window) or
// nullptr.
TGuiTour* StartGuiTour(QWidget* mainForm, TGuiTourExtraPage extraPage);
// Brings every tab page of `form` to the front in turn (the form itself first) and runs the layout
// audit on each; returns the findings without repeats, each followed by the page it was seen on.
// `shown` is called with each page's path once it is in front (tests keep a screenshot there).
std::vector<std::string> AuditFormPages(QWidget* form, const std::function<void(const std::string& page)>& shown = {});
// Appends a line and a line break, creating the file; raises platform::EInOutError on failure.
void AppendTextLine(const std::string& fileName, const std::string& line);

} // namespace framework
