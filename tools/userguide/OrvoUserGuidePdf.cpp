// Build-time tool: turns the plain-text user guides into the PDFs that each program's
// Help > User guide opens. Usage: orvo_user_guide_pdf OUTPUT_FOLDER GUIDE.txt...
// Each guide's first line is its title; the PDF is OUTPUT_FOLDER/<guide name>-UserGuide.pdf,
// laid out by the protocol export (standard PDF fonts).
#include "framework/runtime/OrvoProtocolExport.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// False with a message on stderr when the guide cannot be read, has no title or the PDF fails.
bool BuildGuide(const std::string& outFolder, const std::string& guideFile)
{
    std::string text;
    if (!platform::ReadWholeFile(guideFile, text))
    {
        std::fprintf(stderr, "cannot read %s\n", guideFile.c_str());
        return false;
    }
    std::vector<std::string> lines = SplitLines(text);
    if (lines.empty() || platform::Trim(lines[0]).empty())
    {
        std::fprintf(stderr, "%s: the first line (the title) is empty\n", guideFile.c_str());
        return false;
    }
    const std::string title = platform::Trim(lines[0]);
    lines.erase(lines.begin());
    const std::string base = platform::ChangeFileExt(platform::ExtractFileName(guideFile), "");
    const std::string pdf = platform::IncludeTrailingPathDelimiter(outFolder) + base + "-UserGuide.pdf";
    std::string error;
    if (!framework::WriteProtocolPdf(pdf, title, lines, {}, error))
    {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER GUIDE.txt...\n", argv[0]);
        return 2;
    }
    bool ok = true;
    for (int i = 2; i < argc; ++i)
        ok = BuildGuide(argv[1], argv[i]) && ok;
    return ok ? 0 : 1;
}
