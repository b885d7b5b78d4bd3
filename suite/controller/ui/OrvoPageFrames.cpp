#include "suite/controller/ui/OrvoPageFrames.h"

#include <cstdio>

namespace suite
{

TResultsFrame::TResultsFrame(QWidget* parent) : QWidget(parent)
{
    setObjectName("ResultsFrame");
}

void TResultsFrame::Init(TOrvoSettings* settings, TOrvoLogEvent log)
{
    settings_ = settings;
    log_ = std::move(log);
}

void TResultsFrame::RefreshResults()
{
    if (OnRefresh)
        OnRefresh();
}

int32_t TResultsFrame::SelfTest(const std::string& folder)
{
    if (OnSelfTest)
        return OnSelfTest(folder);
    // The results page is not built into this program yet: a self-test that cannot run fails.
    std::fprintf(stderr, "OrvoAnalyser: the results self-test is not available (%s)\n", folder.c_str());
    return 1;
}

void TResultsFrame::Done() {}

QAbstractButton* TResultsFrame::Button(const std::string& name) const
{
    return findChild<QAbstractButton*>(QString::fromStdString(name));
}

} // namespace suite
