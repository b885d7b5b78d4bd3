#include "suite/app/OrvoAnalyserApplication.h"

#include "framework/app/OrvoAnalyserApp.h"
#include "suite/controller/ui/OrvoMainFormUnit.h"

#include <memory>

namespace suite
{

namespace
{

// The controller as the start routine sees a program's window. The controller has no job mode
// and no set self-test of its own: its command line (the results self-test, a file for the
// viewer) is read by the window on its first show.
class TOrvoAnalyserWindow : public framework::TAnalyserWindow
{
public:
    explicit TOrvoAnalyserWindow(std::vector<std::string> args)
    {
        TOrvoMainFormOptions options;
        options.Args = std::move(args);
        form_ = std::make_unique<TOrvoMainForm>(std::move(options));
    }

    QWidget* MainWidget() override { return form_.get(); }
    void StartTestSet(const std::string&) override {}
    void StartJob(const framework::TOrvoContract&) override {}
    void OpenFiles(const std::vector<std::string>&) override {}
    bool StartsMaximized() const override { return false; }
    int32_t Outcome() const override { return form_->TestResult(); }

private:
    std::unique_ptr<TOrvoMainForm> form_;
};

} // namespace

int RunOrvoAnalyser(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return framework::RunAnalyserProgram(argc, argv, "OrvoAnalyser",
                                         [&args] { return std::make_unique<TOrvoAnalyserWindow>(args); });
}

} // namespace suite
