#pragma once
// The frame of the main window's Results page as the main window sees it: set up with the
// settings and the log, refreshed, told when the window closes, and the results self-test. The
// buttons that the main window's menu items stand for are looked up by their names.

#include "suite/controller/OrvoRunner.h"
#include "suite/controller/OrvoSettings.h"

#include <QAbstractButton>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

namespace suite
{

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
