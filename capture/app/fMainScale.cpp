// TfrmMain: the user-interface scale applied when the window is built, the "GUI scale…" command
// that stores the scale for the next start, and the user guide.

#include "capture/app/core/uCaptureStart.h"
#include "capture/app/fMain.h"
#include "capture/core/uIniFiles.h"
#include "capture/toolkit/core/uLang.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "capture/toolkit/uUIHelpers.h"
#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Paths.h"
#include "platform/gui/Dialogs.h"
#include "platform/os/Process.h"
#include "platform/os/System.h"

#include <QApplication>
#include <QMenu>
#include <QToolTip>

namespace capture
{

namespace
{

// The desktop's opener (xdg-open on the search path), else Qt's; an answerer of the dialog
// service stands in for both in tests. A failed opener says so by its exit code within a few
// seconds; one still running then has handed the file on.
bool OpenWithDefaultProgram(const std::string& path)
{
    const std::string opener = platform::FindOnSearchPath("xdg-open");
    if (platform::TScopedDialogAnswers::AnswerOf(&platform::TDialogAnswers::OpenDocument) || opener.empty())
        return platform::OpenDocument(path);
    std::string error;
    auto child = platform::TChildProcess::Spawn(opener, {path}, {}, error);
    if (!child)
        return false;
    if (!child->WaitForEnd(5000))
        return true;
    return child->ExitCode() == 0;
}

} // namespace

void TfrmMain::ApplyGuiScale()
{
    {
        const TQvMemIniFile ini(CaptureSettingsPath());
        GuiScalePercent = ReadGuiScale(ini);
    }
    FontFitPercent = FontFitPercentFromEnv();
    PrepareForm(this);
    if (GuiScalePercent != 100)
    {
        QFont f = font();
        f.setPixelSize(MulDiv(12, ScreenPixelsPerInch() * GuiScalePercent, 9600));
        setFont(f);
        QToolTip::setFont(f);
        QApplication::setFont(f, "QMenu");
    }
}

void TfrmMain::GuiScaleCommand()
{
    QString answer = QString::number(GuiScalePercent);
    if (!FlatInputQuery("GUI scale", "Scale in percent (75\u2013200), applies after restarting the program:", answer))
        return;
    int32_t percent = 0;
    if (!ParseGuiScaleAnswer(answer.toStdString(), percent))
    {
        FlatMessageDlg("GUI scale", "Enter a whole number from 75 to 200.", TMsgDlgType::mtWarning, mbOK);
        return;
    }
    try
    {
        TQvIniFile ini(CaptureSettingsPath());
        ini.WriteInteger("View", "GuiScale", percent);
    }
    catch (const std::exception& e)
    {
        AddLog(std::string("GUI scale not saved: ") + e.what());
        return;
    }
    AddLog("GUI scale " + std::to_string(percent) + " % \u2013 applies after restarting the program.");
}

void TfrmMain::OpenUserGuide()
{
    const std::string path = LocalizedGuidePath(framework::UserGuidePath(kCaptureProgramName), CurrentLanguage());
    if (!platform::FileExists(path))
    {
        FlatMessageDlg("User guide", QString::fromStdString("User guide not found:\r\n" + path), TMsgDlgType::mtError,
                       mbOK);
        return;
    }
    if (!OpenWithDefaultProgram(path))
        FlatMessageDlg("User guide", QString::fromStdString("No program for opening PDF files is set up:\r\n" + path),
                       TMsgDlgType::mtError, mbOK);
}

} // namespace capture
