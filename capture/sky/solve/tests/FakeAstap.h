#pragma once
// The stand-in plate solver of the tests: fake_astap_cli.py copied into a scratch folder whose
// name holds a blank, as "astap_cli", with every call recorded in a log beside it.

#include "testing/OrvoTesting.h"

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace capture::test
{

struct TAstapCall
{
    std::vector<std::string> Args;
    std::string Cwd;
    int32_t Pid = 0;
};

class TFakeAstap
{
public:
    TFakeAstap()
        : folder_(dir_.Path() + "astap folder/"), program_(folder_ + "astap_cli"), log_(dir_.Path() + "calls.log"),
          logEnv_("FAKE_ASTAP_LOG", log_.c_str())
    {
        std::filesystem::create_directories(folder_);
        std::filesystem::copy_file(orvo::testing::SourcePath("capture/sky/solve/tests/fake_astap_cli.py"), program_);
        std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    }

    const std::string& Program() const { return program_; }
    const std::string& Folder() const { return folder_; }
    std::string Scratch(const std::string& name) const { return dir_.Path() + name; }
    // The case for calls without a "<image>.case" file (JSON text).
    void SetCase(const std::string& json)
    {
        caseEnv_.reset(); // the old value goes back before the new one is set
        caseEnv_ = std::make_unique<orvo::testing::TScopedEnv>("FAKE_ASTAP_CASE", json.c_str());
    }
    static void SetCaseOf(const std::string& image, const nlohmann::json& c)
    {
        orvo::testing::WriteTextFile(image + ".case", c.dump());
    }

    std::vector<TAstapCall> Calls() const
    {
        std::vector<TAstapCall> calls;
        if (!std::filesystem::exists(log_))
            return calls;
        std::string text = orvo::testing::ReadTextFile(log_);
        size_t pos = 0;
        while (pos < text.size())
        {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos)
                end = text.size();
            const auto j = nlohmann::json::parse(text.substr(pos, end - pos));
            calls.push_back(
                {j["argv"].get<std::vector<std::string>>(), j["cwd"].get<std::string>(), j["pid"].get<int32_t>()});
            pos = end + 1;
        }
        return calls;
    }

private:
    orvo::testing::TTempDir dir_;
    std::string folder_;
    std::string program_;
    std::string log_;
    orvo::testing::TScopedEnv logEnv_;
    std::unique_ptr<orvo::testing::TScopedEnv> caseEnv_ =
        std::make_unique<orvo::testing::TScopedEnv>("FAKE_ASTAP_CASE", nullptr);
};

} // namespace capture::test
