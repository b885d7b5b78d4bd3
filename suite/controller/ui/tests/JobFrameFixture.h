#pragma once
// The job page alone in a scratch configuration and data folder, with the module runner's search
// kept inside the scratch folder, its log recorded and every question answered in the user's
// place (MainFormTest).

#include "suite/controller/ui/JobFrameUnit.h"
#include "suite/controller/ui/tests/OrvoMainFormFixture.h"

#include <memory>
#include <string>
#include <vector>

namespace suite::testing
{

class JobFrameFixture : public MainFormTest
{
protected:
    JobFrameFixture() : settings_(dir_ / "config/OrvoAnalyser.cfg")
    {
        settings_.DataDir = dir_ / "data/";
        runner_.Locator().ProgramDir = dir_ / "bin/";
        runner_.Locator().InstallRoot = dir_ / "root/";
        runner_.Locator().DevRoot = dir_ / "dev/";
        runner_.Locator().UsePath = false;
    }
    ~JobFrameFixture() override
    {
        frame_.reset();
        runner_.KillAll();
    }
    TJobFrame& MakeFrame()
    {
        frame_ = std::make_unique<TJobFrame>(nullptr);
        frame_->Init(&settings_, &runner_, [this](const std::string& m) { log_.push_back(m); });
        return *frame_;
    }
    std::vector<std::string> Column(int column) const
    {
        std::vector<std::string> texts;
        for (int i = 0; i < frame_->lvJobImages->topLevelItemCount(); ++i)
            texts.push_back(frame_->lvJobImages->topLevelItem(i)->text(column).toStdString());
        return texts;
    }

    TOrvoSettings settings_;
    TOrvoRunner runner_;
    std::unique_ptr<TJobFrame> frame_;
    std::vector<std::string> log_;
};

} // namespace suite::testing
