#include "capture/app/OrvoCapture.h"

#include "capture/app/core/uCaptureStart.h"
#include "capture/app/core/uCaptureTextTables.h"
#include "capture/app/fMain.h"
#include "capture/toolkit/core/uLang.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "framework/runtime/OrvoProcess.h"
#include "framework/views/OrvoFormFit.h"
#include "platform/gui/Application.h"
#include "platform/gui/TermClose.h"
#include "platform/os/System.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <cstdio>
#include <memory>

namespace capture
{

namespace
{

// Held from the lock's opening to the program's end; the instance file goes first.
struct TInstanceHold
{
    std::string InstanceFile;
    int LockHandle = -1;
    bool Written = false;
    ~TInstanceHold()
    {
        if (Written)
            framework::RemoveInstanceFile(InstanceFile);
        framework::CloseLockFile(LockHandle);
    }
};

// Writes the log lines not written yet to the standard error, oldest first. New lines are only
// ever appended, so the unwritten ones are the blocks at the end without the written mark.
void EchoNewLogLines(QTextDocument* document)
{
    constexpr int kWritten = 1;
    QTextBlock block = document->lastBlock();
    while (block.isValid() && block.userState() != kWritten && block.previous().isValid() &&
           block.previous().userState() != kWritten)
        block = block.previous();
    for (; block.isValid(); block = block.next())
    {
        // An empty last block may still take the next line's text.
        if (block.userState() == kWritten || (block.text().isEmpty() && !block.next().isValid()))
            continue;
        block.setUserState(kWritten);
        std::fprintf(stderr, "%s\n", block.text().toUtf8().constData());
    }
    std::fflush(stderr);
}

// The window's log also goes to the standard error, so that an unattended run (the controller's
// start with a sequence) leaves its log with whoever started the program.
void EchoLogToStandardError(TfrmMain& form)
{
    if (!form.memLog)
        return;
    QTextDocument* document = form.memLog->document();
    EchoNewLogLines(document);
    QObject::connect(document, &QTextDocument::contentsChanged, document, [document] { EchoNewLogLines(document); });
}

} // namespace

int RunCaptureProgram()
{
    TInstanceHold hold;
    hold.InstanceFile = CaptureInstanceFile();
    hold.LockHandle = framework::OpenLockFile(CaptureLockFile(hold.InstanceFile));
    int32_t pid = 0;
    const bool running = hold.LockHandle == -1 || CaptureInstanceRunning(hold.InstanceFile, pid);
    if (running)
    {
        framework::CloseLockFile(hold.LockHandle);
        hold.LockHandle = -1;
        if (!CaptureInstanceRunning(hold.InstanceFile, pid))
            pid = 0;
        FlatMessageDlg("OrvoCapture", QString::fromStdString(AlreadyRunningText(pid)), TMsgDlgType::mtWarning, mbOK);
        return 0;
    }
    hold.Written = framework::WriteInstanceFile(hold.InstanceFile);
    auto form = std::make_unique<TfrmMain>();
    EchoLogToStandardError(*form);
    form->show();
    const int code = QApplication::exec();
    form.reset();
    return code;
}

int ProgramMain(int argc, char** argv)
{
    platform::IgnoreFileSizeSignal();
    MigrateOldSettings();
    platform::TGuardedApplication app(argc, argv);
    QApplication::setApplicationName(kCaptureProgramName);
    // A close request that comes before the window exists waits in the signal pipe.
    platform::CloseOnTermSignal(nullptr);
    framework::InitFontFit();
    std::string language;
    ReadLanguageSetting(CaptureSettingsPath(), language);
    RegisterCaptureTextTables();
    LoadTranslation(language);
    return RunCaptureProgram();
}

} // namespace capture
