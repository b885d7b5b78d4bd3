// Writes the gettext template (.pot) of every text of the program's tables, so that translators
// can start a PO file of their language.
#include "capture/app/core/uCaptureTextTables.h"
#include "capture/toolkit/core/uLang.h"
#include "platform/os/Files.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: OrvoPotTemplate FILE.pot\n");
        return 2;
    }
    capture::RegisterCaptureTextTables();
    std::string error;
    if (!platform::ReplaceFileContents(argv[1], capture::BuildPotTemplate(), &error))
    {
        std::fprintf(stderr, "OrvoPotTemplate: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
