#include "capture/app/OrvoCapture.h"

#include "capture/app/core/uCaptureStart.h"
#include "capture/app/fMain.h"
#include "capture/toolkit/core/uLang.h"
#include "capture/toolkit/uFlatBoxes.h"
#include "framework/runtime/OrvoProcess.h"
#include "framework/views/OrvoFormFit.h"
#include "platform/gui/Application.h"
#include "platform/gui/TermClose.h"
#include "platform/os/System.h"

#include <QApplication>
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
    LoadTranslation(language);
    return RunCaptureProgram();
}

} // namespace capture
