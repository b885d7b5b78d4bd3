#pragma once
// The controller's main window with the real analysers as its modules, driven as a user drives
// it: the interferogram analyser's seeded job fixture (interferograms with their truth), jobs
// made from sets or from a profile and added images, and waits on the runs. Every wait is bounded
// and long, since an instrumented analyser is many times slower and the test machines are
// shared; every analyser the test started has ended before the test finishes.
//
// The analysers' FFT wisdom is shared between the test programs through files in the build tree,
// so that only the first run on a machine pays for the planning.

#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Paths.h"
#include "platform/os/Files.h"
#include "suite/controller/OrvoRunResult.h"
#include "suite/controller/shared/OrvoProfiles.h"
#include "suite/controller/ui/tests/OrvoMainFormFixture.h"
#include "testing/OrvoTesting.h"

#include <QTest>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace suite::testing
{

namespace fs = std::filesystem;
constexpr int kLongWaitMs = 600000;
constexpr uint32_t kIFRow = uint32_t(TOrvoModuleId::omIF);
// OrvoIF's RMS of a noise-free job lies this close to the truth.
constexpr double kIFToleranceNm = 2.0;

class ControllerEndToEndTest : public MainFormTest
{
protected:
    ~ControllerEndToEndTest() override
    {
        // Every analyser the test started is ended (bounded), then the wisdom is kept.
        if (form_)
        {
            form_->Runner().KillAll();
            WaitFor(
                [&]
                {
                    form_->Runner().Poll();
                    return form_->Runner().RunningCount() == 0;
                },
                kLongWaitMs);
        }
        KeepWisdom();
    }

    // The interferograms and set of one case of OrvoIF's job fixture, with truth.ini.
    std::string Fixture(const std::string& name)
    {
        const std::string folder = dir_ / ("fixture-" + name + "/");
        if (!fs::exists(folder + "job.ifset"))
        {
            fs::create_directories(folder);
            const auto result = orvo::testing::RunTool({ORVO_IF_FIXTURE, name, folder, "job.ifset"});
            EXPECT_EQ(result.ExitCode, 0) << result.Output;
        }
        return folder;
    }
    double Truth(const std::string& name, const std::string& key = "RmsNm")
    {
        return platform::TMemIniFile(Fixture(name) + "truth.ini").ReadFloat("Truth", key, -1);
    }

    // The main window with the given modules ("Name=program"), shown.
    TOrvoMainForm& StartController(const std::vector<std::string>& modules = {std::string("OrvoIF=") + ORVO_IF_PROGRAM})
    {
        TakeWisdom();
        TOrvoMainForm& form = MakeForm();
        form.Settings().Modules = modules;
        form.Settings().BatchTimeoutMin = 0;
        form.Runner().LocateAll(&form.Settings().Modules);
        form.FillModuleList();
        form.show();
        QCoreApplication::processEvents();
        return form;
    }

    // A job "From set" of a set file, for the module of the given row of the module box.
    void NewJobFromSet(TOrvoMainForm& form, const std::string& setFile, int moduleRow = 1)
    {
        form.PageMain->setCurrentWidget(form.tsJobs);
        openAnswer_ = {setFile};
        form.mnJobFromSet->trigger();
        ASSERT_NE(form.JobFrame->Job(), nullptr) << LastAsked();
        form.JobFrame->cbJobModule->setCurrentIndex(moduleRow);
    }

    std::string LastAsked() const { return asked_.empty() ? "" : asked_.back(); }
    static bool RunIdle(TOrvoMainForm& form) { return form.JobFrame->RunState().RunKind == TOrvoRunKind::rkNone; }
    // The job page enables Evaluate only when it is idle: not while it prepares images just added,
    // which can take seconds on a loaded machine.
    static bool WaitForEvaluate(TOrvoMainForm& form)
    {
        return WaitFor([&] { return form.JobFrame->btRunBatch->isEnabled(); }, kLongWaitMs);
    }
    // The job page's Evaluate button, clicked once the page has enabled it.
    void ClickEvaluate(TOrvoMainForm& form)
    {
        form.PageMain->setCurrentWidget(form.tsJobs);
        ASSERT_TRUE(WaitForEvaluate(form)) << LastAsked();
        QTest::mouseClick(form.JobFrame->btRunBatch, Qt::LeftButton);
    }
    // Evaluate (batch) from the job page, carried to its end by the main window's own poll.
    void EvaluateBatch(TOrvoMainForm& form)
    {
        ClickEvaluate(form);
        ASSERT_EQ(form.JobFrame->RunState().RunKind, TOrvoRunKind::rkBatch) << LastAsked();
        ASSERT_TRUE(WaitFor([&] { return RunIdle(form); }, kLongWaitMs));
    }
    // The analyser's phase in status.ini of a folder ("" before it writes one).
    static std::string Phase(const std::string& folder)
    {
        return platform::TMemIniFile(folder + "status.ini").ReadString("Status", "Phase", "");
    }
    static std::string RunDir(const TOrvoJob& job, const std::string& module = "OrvoIF")
    {
        return platform::ExcludeTrailingPathDelimiter(job.ModuleOutDir(module)) + ".run/";
    }
    static platform::TMemIniFile JobIni(const std::string& folder) { return platform::TMemIniFile(folder + "job.ini"); }
    static double JobRms(const std::string& folder)
    {
        return IniStrToFloat(JobIni(folder).ReadString("Result", "RmsNm", ""), -1);
    }
    // The process id of a module's running program (0 when none).
    static int32_t ModulePid(TOrvoMainForm& form, uint32_t row)
    {
        return form.Runner().Running(row) ? form.Runner().Process(row).Pid() : 0;
    }

private:
    // The FFT wisdom files of the analysers, below the configuration folder.
    static constexpr const char* kWisdomFiles[] = {"OrvoIF/fftw-wisdom.txt", "OrvoRoddier/RoddierFFTW.wisdom"};
    static std::string Shared(const std::string& file)
    {
        std::string name = file;
        std::replace(name.begin(), name.end(), '/', '-');
        return std::string(ORVO_E2E_WISDOM) + name;
    }
    void TakeWisdom()
    {
        for (const char* file : kWisdomFiles)
            if (fs::exists(Shared(file)))
            {
                const fs::path here = dir_ / (std::string("config/") + file);
                fs::create_directories(here.parent_path());
                std::error_code ignored;
                fs::copy_file(Shared(file), here, fs::copy_options::overwrite_existing, ignored);
            }
    }
    // A whole file or none: written beside and renamed, so a program that reads it meanwhile
    // never sees half of it.
    void KeepWisdom()
    {
        for (const char* file : kWisdomFiles)
        {
            const std::string here = dir_ / (std::string("config/") + file);
            if (fs::exists(Shared(file)) || !fs::exists(here))
                continue;
            const std::string text = orvo::testing::ReadTextFile(here);
            fs::create_directories(fs::path(Shared(file)).parent_path());
            if (!text.empty())
                platform::ReplaceFileContents(Shared(file), text);
        }
    }
};

} // namespace suite::testing
