// A stand-in GUI analyser for the guard tests: it reads the job switches, installs the batch
// guard, routes the application's caught exceptions to it and then clicks a button whose handler
// throws. In a batch run the guard must end the program with its report; in an interactive run
// the message is shown (here: printed by a message-box hook) and the program goes on to exit 0.

#include "framework/runtime/OrvoBatchGuard.h"
#include "framework/views/OrvoGuiGuard.h"
#include "platform/classlib/Exception.h"
#include "platform/gui/Application.h"
#include "platform/gui/Dialogs.h"

#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    framework::InstallBatchGuard(framework::ParseContractArgs(args), "GuiGuardHelper");
    platform::TGuardedApplication app(argc, argv);
    framework::RouteGuiExceptionsToBatchGuard(app);
    const platform::TScopedDialogAnswers answers({.Error = [](QWidget*, const std::string&, const std::string& text)
                                                  {
                                                      std::printf("message box: %s\n", text.c_str());
                                                      std::fflush(stdout);
                                                  }});
    QPushButton button("Evaluate");
    QObject::connect(&button, &QPushButton::clicked, [] { throw platform::EInOutError("cannot read frame 3"); });
    // Two events: the exception ends the first one's handler, the second one ends the loop.
    QTimer::singleShot(0, &button, [&] { button.click(); });
    QTimer::singleShot(0, &app, [] { QCoreApplication::quit(); });
    return app.exec();
}
