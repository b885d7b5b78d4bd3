#pragma once
// The frames of the main window's Jobs and Results pages as the main window sees them: set up
// with the settings, the runner and the log, polled, told when the window closes. The job frame
// refuses the close while a long operation runs. The frames' own controls, and the buttons that
// the main window's menu items stand for (looked up by their names), are built by the frames.

#include "suite/controller/OrvoRunner.h"
#include "suite/controller/OrvoSettings.h"

#include <QAbstractButton>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

namespace suite
{

class TJobFrame : public QWidget
{
public:
    explicit TJobFrame(QWidget* parent);

    void Init(TOrvoSettings* settings, TOrvoRunner* runner, TOrvoLogEvent log);
    // A long image operation runs: other job operations, the poll step and closing are refused.
    bool Busy() const { return busy_; }
    void SetBusy(bool busy) { busy_ = busy; }
    // The main window's 500 ms step: job runs, batch limits, the camera measurement.
    void PollStep();
    // The expert controls shown or hidden.
    void SetAdvanced(bool advanced);
    bool Advanced() const { return advanced_; }
    // The main window closes.
    void Done();
    // The button of a menu command by the button's name; null when the frame has none.
    QAbstractButton* Button(const std::string& name) const;

protected:
    TOrvoSettings* settings_ = nullptr;
    TOrvoRunner* runner_ = nullptr;
    TOrvoLogEvent log_;
    bool busy_ = false;
    bool advanced_ = true;
};

class TResultsFrame : public QWidget
{
public:
    explicit TResultsFrame(QWidget* parent);

    void Init(TOrvoSettings* settings, TOrvoLogEvent log);
    void RefreshResults();
    // The results self-test on a folder; its outcome is the program's exit code.
    int32_t SelfTest(const std::string& folder);
    void Done();
    QAbstractButton* Button(const std::string& name) const;

    // What RefreshResults and SelfTest run; a test counts or answers them.
    std::function<void()> OnRefresh{};
    std::function<int32_t(const std::string& folder)> OnSelfTest{};

protected:
    TOrvoSettings* settings_ = nullptr;
    TOrvoLogEvent log_;
};

} // namespace suite
