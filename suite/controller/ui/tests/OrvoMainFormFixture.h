/*
 * Drives a real main window from test code without user input. A test sets up files, settings text
 * and prepared answers, calls MakeForm, then clicks buttons and closes the window. Dialogs it
 * opens land in callbacks that append a line to asked_ and reply from the answer fields, so a test
 * checks both what was asked and what followed. Settings, work area and installed programs belong
 * before MakeForm, because the window takes them in as it starts.
 */
#pragma once
// The controller's main window in a scratch configuration folder, with the process-control test
// child installed under the modules' names, the module search kept inside the scratch folder and
// every question answered (and recorded) in the user's place.

#include "platform/gui/Dialogs.h"
#include "suite/controller/ui/OrvoControllerDialogs.h"
#include "suite/controller/ui/OrvoMainFormUnit.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <chrono>
#include <deque>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace suite::testing
{

// Tests the condition before the clock, so it is evaluated at least once even with a timeout of 0.
// It may run many times, so a predicate with side effects, such as one that polls the runner, must
// tolerate repetition.
template <class Pred> bool WaitFor(Pred pred, int timeoutMs = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // The test occupies the GUI thread, so the window's timers and queued signals get their
        // turn only through this call.
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class MainFormTest : public ::testing::Test
{
protected:
    // Members are initialised in declaration order, so dir_ exists before the paths built from it
    // here. The callbacks capture this and touch the later members only when called.
    MainFormTest()
        : config_("ORVO_CONFIG_DIR", (dir_ / "config").c_str()),
          documents_("XDG_DOCUMENTS_DIR", (dir_ / "docs").c_str()),
          answers_(platform::TDialogAnswers{
              .OpenFiles = [this](QWidget*, platform::TOpenDialog& d) { return AnswerOpen(d); },
              .SaveFile = [this](QWidget*, platform::TSaveDialog& d) { return AnswerSave(d); },
              .Ask = [this](QWidget*, const std::string& title, const std::string& text, bool, bool)
              { return AnswerAsk(title, text); },
              .Warn = [this](QWidget*, const std::string& t, const std::string& x) { Record("warn", t, x); },
              .Error = [this](QWidget*, const std::string& t, const std::string& x) { Record("error", t, x); },
              .Inform = [this](QWidget*, const std::string& t, const std::string& x) { Record("inform", t, x); },
              .OpenDocument =
                  [this](const std::string& f)
              {
                  Record("document", "", f);
                  return true;
              }}),
          orvoAnswers_(TOrvoDialogAnswers{.SelectFolder =
                                              [this](QWidget*, const std::string& title, std::string& folder)
                                          {
                                              Record("folder", title, folder);
                                              // An empty prepared answer plays a cancelled dialog
                                              // and leaves the caller's folder unchanged.
                                              if (folderAnswer_.empty())
                                                  return false;
                                              folder = folderAnswer_;
                                              return true;
                                          },
                                          .OpenUrl =
                                              [this](const std::string& url)
                                          {
                                              Record("url", "", url);
                                              return true;
                                          }})
    {
        std::filesystem::create_directories(dir_ / "config");
        std::filesystem::create_directories(dir_ / "bin");
    }

    // Tests may leave children running after the window closes, so they are ended here while the
    // runner still exists. form_ is null if the test has already reset it.
    ~MainFormTest() override
    {
        if (form_)
        {
            form_->Runner().OnLog = nullptr;
            form_->Runner().KillAll();
            form_.reset();
        }
    }

    // The test child as a module's program.
    std::string Install(const std::string& path)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // Without overwrite_existing, a second install to the same path would throw.
        std::filesystem::copy_file(ORVO_TEST_CHILD, path, std::filesystem::copy_options::overwrite_existing);
        return path;
    }
    void InstallAll()
    {
        for (const char* name : {"orvocapture", "OrvoRonchi", "OrvoIF", "OrvoSHartman", "OrvoFoucault", "OrvoRoddier"})
            Install(dir_ / (std::string("bin/") + name));
    }
    std::string ConfigFile() const { return dir_ / "config/OrvoAnalyser.cfg"; }
    void WriteConfig(const std::string& text) { orvo::testing::WriteTextFile(ConfigFile(), text); }

    TOrvoMainFormOptions Options()
    {
        TOrvoMainFormOptions options;
        options.SetupLocator = [this](TOrvoModuleLocator& locator)
        {
            locator.ProgramDir = dir_ / "bin/";
            locator.InstallRoot = dir_ / "root/";
            locator.DevRoot = dir_ / "dev/";
            // Keeps modules installed on the developer's machine from being found through PATH.
            locator.UsePath = false;
        };
        // Read at each call, so a change to workArea_ or skewMs_ takes effect without building new
        // options.
        options.WorkArea = [this] { return workArea_; };
        options.TickMs = [this] { return framework::ProcessTickMs() + skewMs_; };
        options.SkySimFolder = dir_ / "sim/";
        options.Update.CurlPath = dir_ / "no-curl";
        return options;
    }
    TOrvoMainForm& MakeForm(TOrvoMainFormOptions options)
    {
        // The new window is built before the old one is destroyed. Call form_.reset() first when a
        // test makes a second one, and drop references to the first.
        form_ = std::make_unique<TOrvoMainForm>(std::move(options));
        return *form_;
    }
    TOrvoMainForm& MakeForm() { return MakeForm(Options()); }

    // The log's lines without their time stamps.
    std::vector<std::string> Log() const
    {
        std::vector<std::string> lines;
        const QStringList all = form_->mmLog->toPlainText().split('\n');
        // Cuts the first 10 characters: a line of 14 keeps its last 4, while one of 10 or fewer
        // stays whole.
        for (const QString& line : all)
            lines.push_back(line.size() > 10 ? line.mid(10).toStdString() : line.toStdString());
        return lines;
    }
    bool LogHas(const std::string& line) const
    {
        for (const std::string& l : Log())
            if (l == line)
                return true;
        return false;
    }

    void Record(const std::string& kind, const std::string& title, const std::string& text)
    {
        // For example "ask|End now|..."; an empty title leaves two bars together, as in
        // "url||...".
        asked_.push_back(kind + "|" + title + "|" + text);
    }
    bool AnswerOpen(platform::TOpenDialog& d)
    {
        Record("open", d.Title, d.Filter + "|" + d.InitialDir);
        // The request is already recorded, so a cancelled dialog shows in asked_ too. The answer
        // is not used up: later open dialogs get the same files until the test changes it.
        if (openAnswer_.empty())
            return false;
        d.Files = openAnswer_;
        d.FileName = openAnswer_.front();
        return true;
    }
    bool AnswerSave(platform::TSaveDialog& d)
    {
        Record("save", d.Title, d.InitialDir + "|" + d.FileName);
        if (saveAnswer_.empty())
            return false;
        d.FileName = saveAnswer_;
        return true;
    }
    platform::TDialogAnswer AnswerAsk(const std::string& title, const std::string& text)
    {
        Record("ask", title, text);
        // Answers are used in order, one per question: {daNo, daYes} refuses the first and accepts
        // the second. An unforeseen question gets daCancel.
        if (askAnswers_.empty())
            return platform::TDialogAnswer::daCancel;
        const platform::TDialogAnswer a = askAnswers_.front();
        askAnswers_.pop_front();
        return a;
    }
    uint32_t Row(TOrvoModuleId id) const { return uint32_t(id); }
    // Relies on the list rows following the enum's values, so omIF selects row 2.
    void Select(TOrvoModuleId id) { form_->lvModules->setCurrentItem(form_->lvModules->topLevelItem(int(id))); }

    orvo::testing::TTempDir dir_;
    orvo::testing::TScopedEnv config_;
    // The default data folder lies in the documents folder: the scratch folder's.
    orvo::testing::TScopedEnv documents_;
    platform::TScopedDialogAnswers answers_;
    TScopedOrvoAnswers orvoAnswers_;
    std::vector<std::string> asked_;
    std::vector<std::string> openAnswer_;
    std::deque<platform::TDialogAnswer> askAnswers_;
    std::string folderAnswer_;
    std::string saveAnswer_;
    QRect workArea_{0, 0, 1920, 1080};
    uint64_t skewMs_ = 0;
    // Declared last so that it is destroyed first, while the answers, environment and folder it
    // uses still exist.
    std::unique_ptr<TOrvoMainForm> form_;
};

} // namespace suite::testing
