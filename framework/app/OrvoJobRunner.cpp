#include "framework/app/OrvoJobRunner.h"

#include "framework/runtime/OrvoPlatform.h"
#include "framework/runtime/OrvoProcess.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QImage>
#include <QLayout>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>
#include <exception>
#include <vector>

namespace framework
{

void StartJob(QWidget* window, QTimer* testTimer, const TOrvoContract& contract, TOrvoContract& keptContract,
              std::string& quietMarker)
{
    keptContract = contract;
    if (contract.Batch)
        quietMarker = "--batch";
    window->show();
    // The first tick 300 ms after the start: a coarse timer may fire up to 5 % late, and every
    // job waits for this tick.
    testTimer->setTimerType(Qt::PreciseTimer);
    testTimer->setInterval(300);
    testTimer->start();
}

void StartTestSet(QWidget* window, QTimer* testTimer, const std::string& text, std::string& quietMarker)
{
    quietMarker = text.empty() ? std::string("--test-set") : text;
    window->show();
    testTimer->start();
}

void PrepareJobFolder(const TOrvoContract& contract)
{
    const std::string& out = contract.OutDir;
    if (out.empty())
        return;
    platform::ForceDirectories(out);
    if (platform::FileExists(out + "result.ini"))
        platform::DeleteFile(out + "result.ini");
    WriteContractStatus(out, "loading", 0, "");
}

void RunJobTick(const TOrvoContract& contract, QTimer* testTimer, bool& started, bool& setLoaded,
                const TJobTickHooks& hooks)
{
    if (started)
    {
        if (contract.ParentPid > 0 && !ParentProcessAlive(contract.ParentPid))
            hooks.ParentGone();
        return;
    }
    started = true;
    testTimer->stop();
    // The controller's process is opened now, so that an id reused later does not pass for it.
    if (contract.ParentPid > 0)
        ParentProcessAlive(contract.ParentPid);
    PrepareJobFolder(contract);
    if (contract.Batch)
    {
        hooks.BatchEnded(RunBatchJob(contract, hooks.Module, hooks.Version, hooks.Batch));
        return;
    }
    if (!contract.JobFile.empty())
        setLoaded = hooks.Batch.OpenSet();
    if (contract.Setup)
    {
        hooks.ShowSetupPage();
        hooks.SetStatus("OrvoAnalyser: complete the parameters of the test and evaluate - the set is saved into the "
                        "job when this window is closed.");
    }
    if (!contract.OutDir.empty())
        WriteContractStatus(contract.OutDir, "open", 0, "");
    testTimer->setInterval(2000);
    if (contract.ParentPid > 0)
        testTimer->start();
}

namespace
{

constexpr const char* kStatusFile = "status.ini";

// The files that result.ini in the folder names and that are not there, as full names joined by
// ", "; result.ini itself when it cannot be read. A writer that lost its folder (removed,
// renamed, replaced) or a file of it without noticing is caught here.
std::string MissingNamedOutputs(const std::string& dir)
{
    TOrvoContractResult result;
    if (!ReadContractResult(dir, result))
        return dir + "result.ini";
    std::string missing;
    for (const std::string& name : {result.Wft, result.Protocol})
    {
        if (name.empty())
            continue;
        const std::string full = IsAbsolutePath(name) ? name : dir + name;
        const platform::TFileInfo info = platform::QueryFileInfo(full);
        if (!info.exists || info.isDirectory)
            missing += (missing.empty() ? "" : ", ") + full;
    }
    return missing;
}

// Whether status.ini in the folder holds the phase: its writer says nothing when the disk is full.
bool StatusShows(const std::string& dir, const std::string& phase)
{
    std::string text;
    return platform::ReadWholeFile(dir + kStatusFile, text) && text.find("\nPhase=" + phase + "\r\n") != std::string::npos;
}

} // namespace

bool WriteJobOutputs(const std::string& outDir, const std::function<bool(std::string& error)>& write,
                     std::string& error)
{
    error.clear();
    const std::string dir = platform::IncludeTrailingPathDelimiter(outDir);
    bool ok = false;
    try
    {
        WriteContractStatus(outDir, "writing", 90, "");
        ok = write(error);
        // Done only once every file the result names is there.
        if (ok)
        {
            const std::string missing = MissingNamedOutputs(dir);
            if (!missing.empty())
            {
                error = "missing: " + missing;
                ok = false;
            }
        }
    }
    catch (const std::exception& e)
    {
        error = platform::ExceptionMessage(e);
        ok = false;
    }
    if (ok)
    {
        WriteContractStatus(outDir, "done", 100, "");
        if (!StatusShows(dir, "done"))
        {
            error = "cannot write " + dir + kStatusFile;
            ok = false;
        }
    }
    if (!ok)
        WriteContractStatus(outDir, "failed", 100, error);
    return ok;
}

int32_t RunBatchJob(const TOrvoContract& contract, const std::string& module, const std::string& version,
                    const TJobHooks& hooks)
{
    const std::string& out = contract.OutDir;
    std::string errorText;
    const auto stopNow = [&] { return (hooks.StopRequested && hooks.StopRequested()) || ContractStopRequested(out); };
    // A raise in the opening or the analysis fails the job with its message.
    const auto guarded = [&](const std::function<bool()>& hook)
    {
        try
        {
            return hook();
        }
        catch (const std::exception& e)
        {
            errorText = platform::ExceptionMessage(e);
            return false;
        }
    };
    int32_t a = coSetNotOpened;
    if (stopNow())
        a = coStopped;
    else
    {
        if (hooks.AnalysingBeforeOpen)
            WriteContractStatus(out, "analysing", 10, "");
        if (!contract.JobFile.empty() && guarded(hooks.OpenSet))
        {
            if (!hooks.AnalysingBeforeOpen)
                WriteContractStatus(out, "analysing", 30, "");
            if (stopNow())
                a = coStopped;
            else if (guarded(hooks.Analyse))
            {
                if (out.empty())
                    a = coDone;
                else
                    a = WriteJobOutputs(out, hooks.WriteOutputs, errorText) ? coDone : coOutputsNotWritten;
            }
            else
                a = stopNow() ? coStopped : coAnalysisFailed;
        }
    }
    if (a != coDone && !out.empty())
    {
        TOrvoContractResult result = InitContractResult(module, version);
        std::string reason;
        switch (a)
        {
        case coSetNotOpened:
            reason = "set not opened: " + contract.JobFile;
            if (errorText.empty() && hooks.OpenFailureText)
                errorText = platform::Trim(hooks.OpenFailureText());
            if (!errorText.empty())
                reason += " (" + errorText + ")";
            break;
        case coOutputsNotWritten:
            reason = "outputs not written: " + errorText;
            break;
        case coAnalysisFailed:
            reason = !errorText.empty() ? errorText
                                        : platform::Trim(hooks.FailureText ? hooks.FailureText() : std::string());
            if (reason.empty())
                reason = "analysis failed";
            break;
        default:
            result.Status = "stopped";
            break;
        }
        result.Warnings = reason;
        result.Set = contract.JobFile;
        std::string ignored;
        WriteContractResult(out, result, ignored);
        if (a == coStopped)
            WriteContractStatus(out, "stopped", 100, "");
        else
            WriteContractStatus(out, "failed", 100, reason);
    }
    return a;
}

bool WriteSetupOutputs(const TOrvoContract& contract, const std::function<bool(std::string& error)>& write,
                       const std::function<void(const std::string& status)>& setStatus)
{
    if (!contract.Active || contract.Batch || contract.OutDir.empty())
        return true;
    std::string error;
    if (WriteJobOutputs(contract.OutDir, write, error))
        return true;
    setStatus("Outputs for OrvoAnalyser not written: " + error);
    return false;
}

bool TContractStopWatch::StopDue(const TOrvoContract& contract)
{
    if (!contract.Active || !contract.Batch)
        return false;
    const uint64_t now = ProcessTickMs();
    if (now - lastCheck_ < 1000)
        return false;
    lastCheck_ = now;
    if (ContractStopRequested(contract.OutDir))
        return true;
    parentEnded_ = parentEnded_ || (contract.ParentPid > 0 && !ParentProcessAlive(contract.ParentPid));
    return parentEnded_;
}

namespace
{

// The window's timers that are due within the settle budget and run now: a page that draws its
// views after a resize starts such a timer, and its picture is only complete once it has fired.
constexpr int kSettleBudgetMs = 300;

std::vector<QTimer*> PendingShortTimers(QWidget* window)
{
    std::vector<QTimer*> timers;
    for (QTimer* timer : window->findChildren<QTimer*>())
        if (timer->isActive() && timer->interval() < kSettleBudgetMs)
            timers.push_back(timer);
    return timers;
}

// Lets the window lay itself out and paint: the pending layouts and paints are processed, and
// the window's short timers running then (the pages' redraws) are waited for until each has
// fired once, within the budget; a window with none is not held up.
void Settle(QWidget* window)
{
    QApplication::processEvents();
    const std::vector<QTimer*> timers = PendingShortTimers(window);
    if (!timers.empty())
    {
        QEventLoop loop;
        size_t waiting = timers.size();
        std::vector<QMetaObject::Connection> links;
        for (QTimer* timer : timers)
            links.push_back(QObject::connect(timer, &QTimer::timeout, &loop,
                                             [&loop, &waiting, fired = false]() mutable
                                             {
                                                 if (!fired && --waiting == 0)
                                                     QTimer::singleShot(0, &loop, &QEventLoop::quit);
                                                 fired = true;
                                             }));
        QTimer::singleShot(kSettleBudgetMs, &loop, &QEventLoop::quit);
        loop.exec();
        for (const QMetaObject::Connection& link : links)
            QObject::disconnect(link);
    }
    if (QLayout* layout = window->layout())
        layout->activate();
    QApplication::processEvents();
}

QImage WindowPicture(QWidget* window)
{
    QImage picture;
    if (QScreen* screen = window->screen())
        picture = screen->grabWindow(window->winId()).toImage();
    // Offscreen and on some compositors the screen copy is empty: the window renders itself.
    if (picture.width() == 0 || picture.height() == 0)
        picture = window->grab().toImage();
    return picture;
}

} // namespace

void SavePageScreenshot(QWidget* window, QTabWidget* pages, QWidget* page, const std::string& fileName)
{
    pages->setCurrentWidget(page);
    Settle(window);
    window->update();
    window->repaint();
    QApplication::processEvents();
    const QImage picture = WindowPicture(window);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (picture.isNull() || !picture.save(&buffer, "PNG"))
        throw platform::EInOutError("cannot write " + fileName + ": no picture of the window");
    std::string error;
    if (!platform::ReplaceFileContents(fileName, std::string(bytes.constData(), size_t(bytes.size())), &error))
        throw platform::EInOutError(error);
}

TTestSetText SplitTestSetText(const std::string& text, const std::string& tempPrefix)
{
    std::vector<std::string> items;
    size_t start = 0;
    for (;;)
    {
        const size_t at = text.find(';', start);
        items.push_back(platform::Trim(text.substr(start, at == std::string::npos ? std::string::npos : at - start)));
        if (at == std::string::npos)
            break;
        start = at + 1;
    }
    TTestSetText result;
    result.SetFile = items[0];
    if (items.size() > 1 && !items[1].empty())
        result.OutDir = platform::IncludeTrailingPathDelimiter(platform::ExpandFileName(items[1]));
    else
        result.OutDir = CreatePrivateTempFolder(tempPrefix);
    if (items.size() > 2)
        result.PrinterName = items[2];
    return result;
}

int32_t RunSelfTestFrame(const std::string& quietMarker, const std::string& tempPrefix, const std::string& statusFile,
                         const TSelfTestHooks& hooks)
{
    std::vector<std::string> log;
    TTestSetText test;
    try
    {
        test = SplitTestSetText(quietMarker == "--test-set" ? std::string() : quietMarker, tempPrefix);
        if (!platform::ForceDirectories(test.OutDir))
            throw platform::EInOutError("cannot create " + test.OutDir);
    }
    catch (const std::exception& e)
    {
        // Without an output folder there is nowhere to leave the log.
        if (hooks.SetStatus)
            hooks.SetStatus(platform::ExceptionMessage(e));
        return coSetNotOpened;
    }
    int32_t outcome = coDone;
    try
    {
        hooks.Run(test, log, outcome);
    }
    catch (const std::exception& e)
    {
        // A picture or an output that cannot be written fails the test like a failed analysis.
        log.push_back(platform::ExceptionMessage(e));
        if (outcome == coDone)
            outcome = coAnalysisFailed;
    }
    if (hooks.Finish)
        hooks.Finish(log);
    platform::ReplaceFileContents(test.OutDir + statusFile, platform::JoinLines(log));
    return outcome;
}

} // namespace framework
