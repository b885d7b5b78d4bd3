/*
 * Builds the fixed parts of an analyser window and takes it from its start to its close. The state
 * stays with the window: exit code and the modified, started and parent-gone flags come in by
 * reference and are changed in place. MakeControlFrame lays out toolbar, status panel and pages,
 * which the logo, button, page and menu helpers fill. A job begins in StartWindowJob and ends
 * through the hooks of SetWindowJobEnds or, when closed too early, through EndJobBeforeFirstTick.
 * Code that closes the window writes its flags first, because close() runs the close handlers
 * before it returns.
 */
#include "framework/app/OrvoWindowFrame.h"

#include "framework/app/OrvoJobRunner.h"
#include "framework/runtime/OrvoPlatform.h"
#include "framework/views/OrvoAboutFormUnit.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/ControlLayout.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/ImageControl.h"

#include <QAction>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

namespace framework
{

namespace
{

template <typename T> T* FramePart(QWidget* parent, const char* name, int32_t x, int32_t y, int32_t w, int32_t h)
{
    // The Qt parent owns the part and deletes it, so callers hold a plain pointer.
    auto* part = new T(parent);
    part->setObjectName(name);
    platform::SetBounds(part, x, y, w, h);
    return part;
}

} // namespace

TControlFrame MakeControlFrame(QMainWindow* window, const char* pagesName, TControlFrameSize size,
                               const std::function<void(QWidget* toolbar)>& fillToolbar,
                               const std::function<void(QWidget* status)>& fillStatus)
{
    TControlFrame frame;
    frame.Client = new QWidget(window);
    frame.Client->setObjectName("ClientArea");
    window->setCentralWidget(frame.Client);
    frame.Toolbar = FramePart<QWidget>(frame.Client, "PanelToolbar", 0, 0, size.Width, size.ToolbarHeight);
    platform::LayoutOf(frame.Toolbar).Align = platform::TAlign::alTop;
    if (fillToolbar)
        fillToolbar(frame.Toolbar);
    // With the default size the status panel starts at 721 - 24 = 697, and the pages get 721 - 36
    // - 24 = 661 in height.
    frame.Status = FramePart<QWidget>(frame.Client, "PanelStatus", 0, size.Height - size.StatusHeight, size.Width,
                                      size.StatusHeight);
    platform::LayoutOf(frame.Status).Align = platform::TAlign::alBottom;
    if (fillStatus)
        fillStatus(frame.Status);
    frame.Pages = FramePart<QTabWidget>(frame.Client, pagesName, 0, size.ToolbarHeight, size.Width,
                                        size.Height - size.ToolbarHeight - size.StatusHeight);
    platform::LayoutOf(frame.Pages).Align = platform::TAlign::alClient;
    return frame;
}

void OpenUserGuide(QWidget* window, const std::string& programName, const std::string& lineBreak)
{
    const std::string path = UserGuidePath(programName);
    // Checked before opening, so that a missing file and a missing PDF viewer give different
    // messages.
    if (!platform::FileExists(path))
        platform::ShowError(window, "User guide", "User guide not found:" + lineBreak + path);
    else if (!platform::OpenDocument(path))
        platform::ShowError(window, "User guide", UserGuideNotOpenedText(path, lineBreak));
}

std::string UserGuideNotOpenedText(const std::string& path, const std::string& lineBreak)
{
    return "PDF extension not associated." + lineBreak + "Open the user guide with a PDF viewer: " + path;
}

platform::TImage* MakeFrameLogo(QWidget* toolbar, const std::string& programName, QRect bounds)
{
    auto* logo = new platform::TImage(toolbar, "ImageLogo");
    logo->setObjectName("ImageLogo");
    logo->setToolTip(QString::fromStdString("About " + programName));
    logo->SetStretch(true);
    logo->SetProportional(true);
    platform::SetBounds(logo, bounds.x(), bounds.y(), bounds.width(), bounds.height());
    const QImage icon = AboutIconPicture(bounds.width(), bounds.height(), platform::clBtnFace);
    // Without an icon the logo keeps its place and hint but shows no picture.
    if (!icon.isNull())
        logo->Picture().Assign(icon);
    return logo;
}

TToolRow::TToolRow(QWidget* toolbar, int32_t x, int32_t top, int32_t height)
    : toolbar_(toolbar), x_(x), top_(top), height_(height)
{
}

QPushButton* TToolRow::Add(const char* name, const char* caption, int32_t width)
{
    auto* button = new QPushButton(caption, toolbar_);
    button->setObjectName(name);
    platform::SetBounds(button, x_, top_, width, height_);
    // Moves on to the next button's left edge: from x 4, a width of 80 puts the next one at 88.
    x_ += width + 4;
    return button;
}

QPushButton* TToolRow::AddBold(const char* name, const char* caption, int32_t width)
{
    QPushButton* button = Add(name, caption, width);
    // Starts from the button's own font, so family and size stay as they are and only the weight
    // changes.
    QFont bold = button->font();
    bold.setBold(true);
    button->setFont(bold);
    return button;
}

QWidget* AddFramePage(QTabWidget* pages, const char* name, const char* caption)
{
    // Made without a parent, because addTab hands the page over to the tab widget, which then owns
    // it.
    auto* page = new QWidget;
    page->setObjectName(name);
    pages->addTab(page, caption);
    return page;
}

QTimer* MakeFrameTimer(QObject* owner, const char* name, int32_t interval, std::function<void()> onTimeout)
{
    auto* timer = new QTimer(owner);
    timer->setObjectName(name);
    timer->setInterval(interval);
    // With owner as the context object, the connection ends when owner is destroyed, so the
    // handler is not called after that.
    if (onTimeout)
        QObject::connect(timer, &QTimer::timeout, owner, std::move(onTimeout));
    return timer;
}

TPictureMenu MakeFramePictureMenu(QWidget* owner, const TPictureMenuHandlers& handlers, const TPictureMenuNames& names)
{
    const TPictureMenu menu = MakePictureMenu(owner, names);
    // Without a handler of the window, OnPopup stays as MakePictureMenu left it.
    if (handlers.Popup)
        menu.Popup->OnPopup = handlers.Popup;
    const auto wire = [owner](QAction* item, const std::function<void()>& handler)
    {
        // The handler is copied into the connection, so `handlers` may be a temporary of the
        // caller. The lambda takes no argument and so drops the checked flag that triggered
        // carries.
        if (handler)
            QObject::connect(item, &QAction::triggered, owner, [handler] { handler(); });
    };
    wire(menu.Fit, handlers.Fit);
    wire(menu.SaveView, handlers.SaveView);
    wire(menu.SaveFull, handlers.SaveFull);
    return menu;
}

bool AskSaveChanges(QWidget* window, const std::string& title, const std::string& question,
                    const std::function<bool()>& save)
{
    switch (platform::AskQuestion(window, title, question, false, true))
    {
    case platform::TDialogAnswer::daYes:
        // `save` is called without a check and must be set; its False keeps the window open.
        return save();
    case platform::TDialogAnswer::daNo:
        return true;
    // Whatever is neither Yes nor No, a cancelled dialog included, keeps the window open and the
    // changes unsaved.
    default:
        return false;
    }
}

bool CloseWithJobSet(QWidget* window, bool saved, bool nobodyAnswers)
{
    // The question is skipped when nobody can answer, since an unattended run would wait on it;
    // unsaved changes are then dropped.
    if (saved || nobodyAnswers)
        return true;
    return platform::AskQuestion(
               window, "Save set",
               "The set was not saved into the OrvoAnalyser job.\r\nClose anyway (the changes are lost)?", true,
               false) == platform::TDialogAnswer::daYes;
}

void StartWindowJob(TEarlyCloseRule rule, QWidget* window, QTimer* tick, const TOrvoContract& contract,
                    TOrvoContract& keptContract, std::string& quietMarker, int32_t& exitCode)
{
    StartJob(window, tick, contract, keptContract, quietMarker);
    // A batch job closed before it could finish counts as stopped.
    if (rule == TEarlyCloseRule::ecExitCodeOnly && contract.Batch)
        exitCode = coStopped;
}

void EndJobBeforeFirstTick(TEarlyCloseRule rule, const TOrvoContract& contract, QTimer* tick, bool& started,
                           const std::string& module, const std::string& version, int32_t& exitCode)
{
    // `started` also guards against a second close: the first one sets it below, so the job is
    // ended once.
    if (rule != TEarlyCloseRule::ecResultStopped || !contract.Active || !contract.Batch || started)
        return;
    // The job ends as stopped, never as done.
    started = true;
    tick->stop();
    PrepareJobFolder(contract);
    TJobHooks hooks;
    // The stop is requested from the first time the job asks, so it ends by its ordinary stop
    // route, and the exit code comes from RunBatchJob.
    hooks.StopRequested = [] { return true; };
    exitCode = RunBatchJob(contract, module, version, hooks);
}

TOrvoContractResult AnalysedJobResult(const std::string& module, const std::string& version, const std::string& jobFile)
{
    TOrvoContractResult result = InitContractResult(module, version);
    result.Status = "ok";
    result.Set = jobFile;
    result.Wft = "wavefront.wft";
    result.Protocol = "protocol.txt";
    return result;
}

void LogWindowState(std::vector<std::string>& log, const std::string& status,
                    const std::vector<std::pair<std::string, const QWidget*>>& buttons)
{
    log.push_back(status);
    std::string line = "buttons:";
    // A space goes before the first name and a comma before the others. The widgets must not be
    // null, and isEnabled is also False for a button whose parent is disabled.
    for (size_t i = 0; i < buttons.size(); ++i)
        line += (i == 0 ? " " : ", ") + buttons[i].first + (buttons[i].second->isEnabled() ? " True" : " False");
    log.push_back(line);
}

void RunWindowSelfTest(QWidget* window, QTimer* tick, const TWindowSelfTest& test, int32_t& exitCode, bool& modified)
{
    // The tick is stopped first, so that it does not fire among the test's steps.
    tick->stop();
    TSelfTestHooks hooks;
    hooks.SetStatus = test.SetStatus;
    // The steps report failure through the window's exit code, so the outcome is lent to it and
    // read back: with outcome 0, a step that sets exitCode to 1 leaves outcome 1. Capturing by
    // reference is enough, as the hooks live only in this function.
    hooks.Run = [&](const TTestSetText& text, std::vector<std::string>& log, int32_t& outcome)
    {
        exitCode = outcome;
        test.Steps(text, log);
        outcome = exitCode;
    };
    hooks.Finish = test.Finish;
    exitCode = RunSelfTestFrame(test.QuietMarker, test.TempPrefix, test.StatusFile, hooks);
    // Cleared before the close, so that a close handler looking at the flag finds nothing to save.
    modified = false;
    window->close();
}

void SetWindowJobEnds(TJobTickHooks& hooks, QWidget* window, QTimer* tick, int32_t& exitCode, bool& modified,
                      bool& parentGone)
{
    // The hooks outlive this call, so the captured exitCode, modified and parentGone must be
    // fields or variables that last as long as the hooks do.
    hooks.BatchEnded = [window, &exitCode, &modified](int32_t outcome)
    {
        exitCode = outcome;
        modified = false;
        window->close();
    };
    hooks.ParentGone = [window, tick, &parentGone]
    {
        // Set before the close, so the close handlers can already see that the controller is gone.
        // Unlike the batch end, modified and the exit code are left as they are.
        parentGone = true;
        tick->stop();
        window->close();
    };
}

} // namespace framework
