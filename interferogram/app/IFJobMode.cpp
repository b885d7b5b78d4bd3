/*
 * Helpers for starting the program, running jobs and testing the window. StartJob and StartTestSet
 * record what is to run, show the window and start a timer, whose handler does the work once the
 * event loop runs. WriteSetupOutputs, SavePageScreenshot and SplitTestSetText serve such runs with
 * output files, page pictures and the parsed test text.
 */
#include "interferogram/app/IFJobMode.h"

#include "framework/runtime/OrvoPlatform.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"
#include "platform/os/Files.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace interferogram
{

// An absent settings file is first looked for under the current and then the former name in
// legacyDir, which must end with a separator as the names are appended directly. If the folder
// cannot be made the result is empty; if just the copying throws, the path is still returned.
std::string IFSettingsFileName(const std::string& programName, const std::string& legacyName,
                               const std::string& legacyDir)
{
    std::string file;
    try
    {
        file = framework::ProgramConfigFile(programName);
        if (!platform::FileExists(file))
            framework::CopyLegacyFile(file, {legacyDir + programName + ".ini", legacyDir + legacyName});
    }
    catch (const std::exception&)
    {
        // A configuration folder that cannot be made: the program runs on its defaults.
    }
    return file;
}

void StartJob(QWidget* window, QTimer* testTimer, const framework::TOrvoContract& contract,
              framework::TOrvoContract& keptContract, std::string& quietMarker)
{
    keptContract = contract;
    if (contract.Batch)
        quietMarker = "--batch";
    window->show();
    testTimer->setInterval(300);
    testTimer->start();
}

void StartTestSet(QWidget* window, QTimer* testTimer, const std::string& text, std::string& quietMarker)
{
    quietMarker = text.empty() ? std::string("--test-set") : text;
    window->show();
    testTimer->start();
}

bool WriteSetupOutputs(const framework::TOrvoContract& contract,
                       const std::function<bool(std::string& error)>& writeJobOutputs,
                       const std::function<void(const std::string& status)>& setStatus)
{
    // Having nothing to write counts as success, so false always means a failed write that the
    // status line reports.
    if (!contract.Active || contract.Batch || contract.OutDir.empty())
        return true;
    std::string error;
    if (writeJobOutputs(error))
        return true;
    setStatus("Outputs for OrvoAnalyser not written: " + error);
    return false;
}

namespace
{

// Lets the window lay itself out and paint: the pages draw their views from timers.
void Settle()
{
    // Six rounds of 50 ms give timers about 300 ms to fire, with events handled after each wait.
    QApplication::processEvents();
    for (int i = 0; i < 6; ++i)
    {
        QThread::msleep(50);
        QApplication::processEvents();
    }
}

QImage WindowPicture(QWidget* window)
{
    QImage picture;
    if (QScreen* screen = window->screen())
        picture = screen->grabWindow(window->winId()).toImage();
    // Offscreen and on some compositors the screen copy is empty: the window renders itself.
    if (picture.width() == 0 || picture.height() == 0)
        picture = window->grab().toImage();
    return picture;
}

} // namespace

void SavePageScreenshot(QWidget* window, QTabWidget* pages, QWidget* page, const std::string& fileName)
{
    pages->setCurrentWidget(page);
    Settle();
    window->update();
    window->repaint();
    QApplication::processEvents();
    const QImage picture = WindowPicture(window);
    // The PNG is built in memory first, so a failed grab or encoding throws before the target file
    // is touched.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (picture.isNull() || !picture.save(&buffer, "PNG"))
        throw platform::EInOutError("cannot write " + fileName + ": no picture of the window");
    std::string error;
    if (!platform::ReplaceFileContents(fileName, std::string(bytes.constData(), size_t(bytes.size())), &error))
        throw platform::EInOutError(error);
}

// Splits "set; folder; printer" at the semicolons and trims each part. "a.set;;P" gives the set
// a.set, a fresh temporary folder and the printer P; text without a semicolon is the set file
// alone.
TTestSetText SplitTestSetText(const std::string& text, const std::string& tempPrefix)
{
    std::vector<std::string> items;
    size_t start = 0;
    for (;;)
    {
        const size_t at = text.find(';', start);
        items.push_back(platform::Trim(text.substr(start, at == std::string::npos ? std::string::npos : at - start)));
        if (at == std::string::npos)
            break;
        start = at + 1;
    }
    TTestSetText result;
    // The loop pushes at least one item even for empty text, so the first entry exists.
    result.SetFile = items[0];
    if (items.size() > 1 && !items[1].empty())
        result.OutDir = platform::IncludeTrailingPathDelimiter(platform::ExpandFileName(items[1]));
    else
        result.OutDir = framework::CreatePrivateTempFolder(tempPrefix);
    if (items.size() > 2)
        result.PrinterName = items[2];
    return result;
}

} // namespace interferogram
