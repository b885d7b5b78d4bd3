#pragma once
// Poppler's tools read a PDF back: its text (pdftotext) and its page count (pdfinfo).

#include "testing/OrvoTesting.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace suite::testing
{

inline std::string Pdftotext(const std::string& pdf, const std::vector<std::string>& options = {"-layout"})
{
    std::vector<std::string> argv = {"pdftotext"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(pdf);
    argv.push_back("-");
    const auto run = orvo::testing::RunTool(argv);
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    return run.Output;
}

inline int PdfPages(const std::string& pdf)
{
    const auto run = orvo::testing::RunTool({"pdfinfo", pdf});
    std::smatch m;
    return std::regex_search(run.Output, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : -1;
}

} // namespace suite::testing
