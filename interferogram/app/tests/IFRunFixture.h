#pragma once
// The window under test for the analysis-run, view and command tests: an offscreen OrvoIF window
// with the message hooks answered, the engine's progress watched, and seeded interferograms of
// the engine tests' generator (with known Zernike terms) added as in-memory items.
#include "framework/views/OrvoViewDialogs.h"
#include "interferogram/app/IFMainFormUnit.h"
#include "interferogram/app/tests/IFRunWait.h"
#include "interferogram/engine/IFCore.h"
#include "interferogram/engine/IFFFT.h"
#include "interferogram/engine/tests/IFFringeFixture.h"
#include "interferogram/model/IFSet.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/gui/Dialogs.h"
#include "testing/OrvoTesting.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace iftest
{

using namespace interferogram;
using namespace orvo::testing;

inline constexpr double kLambda = 632.8;

inline std::vector<double> MirrorTerms()
{
    return if_fixture::StandardMirrorTerms();
}

inline if_fixture::TFringeParams FringeParams(uint64_t seed)
{
    return if_fixture::StandardMirrorParams(seed);
}

// RMS of the terms the evaluation keeps (all but piston, tilts and defocus), in nm.
inline double TrueRmsNm()
{
    std::vector<double> kept = MirrorTerms();
    for (const int32_t j : {0, 1, 2, 4})
        kept[size_t(j)] = 0;
    double sum = 0;
    for (const double c : kept)
        sum += c * c;
    return std::sqrt(sum) * kLambda;
}

inline std::string F(double value, int digits)
{
    return platform::FormatFixed(value, digits);
}

class TIFRunFixture : public ::testing::Test
{
protected:
    TTempDir dir;
    TScopedEnv config{"ORVO_CONFIG_DIR", dir.Path().c_str()};
    std::unique_ptr<TIFMainForm> form;
    std::optional<platform::TScopedDialogAnswers> answers;
    std::vector<std::string> warnings;
    std::vector<std::string> statuses; // the status text at each progress report
    std::vector<int> positions;        // the progress bar at each report
    std::function<void(const std::string& status)> onProgress;

    void SetUp() override
    {
        // One thread per transform: the shared test machine runs many tests at once, and the
        // planner's measurements for more threads cost more than these small images save.
        FFTThreadLimit = 1;
        // The planner's findings are kept for all runs of this program instead of per scratch folder.
        WisdomFileOverride = TestProgramDir() + "/ifanalysisrun-fftw-wisdom.txt";
        answers.emplace(
            platform::TDialogAnswers{.Ask = [](QWidget*, const std::string&, const std::string&, bool, bool)
                                     { return platform::TDialogAnswer::daNo; },
                                     .Warn = [this](QWidget*, const std::string& title, const std::string& text)
                                     { warnings.push_back(title + ": " + text); }});
        form = std::make_unique<TIFMainForm>();
        form->show();
        QApplication::processEvents();
        // Watch what the window shows at every report of the engine, before it answers.
        form->OnProgressShown = [this]
        {
            statuses.push_back(form->lbStatus->text().toStdString());
            positions.push_back(form->pbProgress->value());
            if (onProgress)
                onProgress(statuses.back());
        };
        TIFMeasurement m;
        InitIFMeasurement(m);
        m.Optics.TestType = TIFTestType::ttSinglePass;
        m.Optics.WavelengthNm = kLambda;
        m.Optics.ArtificialNull = false;
        form->FMeas = std::move(m);
        form->SetToControls();
    }

    void TearDown() override
    {
        form.reset(); // ends a run still under way
        answers.reset();
    }

    // An interferogram in memory, as after adding it; seeds give different noise.
    void AddFringes(const std::string& name, uint64_t seed)
    {
        static const if_fixture::TFringeFixture base = if_fixture::MakeFringes(FringeParams(12));
        TIFImageItem item = InitIFImageItem(dir.File(name));
        item.Image = seed == 12 ? base.Image.Clone() : if_fixture::MakeFringes(FringeParams(seed)).Image.Clone();
        item.Loaded = true;
        form->FMeas.Items.push_back(std::move(item));
        Changed();
    }

    // A used item whose image went away after adding.
    void AddVanished(const std::string& name)
    {
        form->FMeas.Items.push_back(InitIFImageItem(dir.File(name)));
        Changed();
    }

    void Changed()
    {
        form->SizeItemArrays();
        form->MarkAllDirty();
        form->UpdateButtons();
    }

    std::string Status() const { return form->lbStatus->text().toStdString(); }

    // Presses Analyze; the run goes on on its worker.
    void StartAnalyze()
    {
        statuses.clear();
        positions.clear();
        QTest::mouseClick(form->btAnalyze, Qt::LeftButton);
    }

    // Presses Analyze and lets the window turn until the run has ended.
    void Analyze()
    {
        StartAnalyze();
        WaitForRunEnd(*form);
    }

    std::string DoneText(int32_t used) const
    {
        const TIFResult& r = form->FResult;
        return "Done: wavefront RMS " + F(r.RmsNm, 1) + " nm (lambda/" + F(kLambda / r.RmsNm, 1) + "), PV " +
               F(r.FitPvNm, 1) + " nm, Strehl " + F(r.Strehl, 3) + ", reliability " + IFReliabilityName(r.Reliability) +
               platform::Format(" (%d interferogram(s)).", {used});
    }
};

inline std::vector<std::string> Lines(const QPlainTextEdit* memo)
{
    std::vector<std::string> lines;
    for (const QString& line : memo->toPlainText().split('\n'))
        lines.push_back(line.toStdString());
    return lines;
}

} // namespace iftest
