/*
 * Collects a camera list and one set of exposure parameters, then runs the sequence on a worker
 * thread. StartClick checks the input, saves it, creates run_ and starts the thread, which stores
 * its outcome in result_ and queues RunFinished to the dialog. Worker log lines travel separately,
 * from LogLine through pendingLog_ to FlushLog. logLock_ guards pendingLog_, while result_ has no
 * lock and may be read only after thread_ is joined. The thread uses run_ through a raw pointer,
 * so the join must also come before run_ is reset.
 */
#include "capture/panels/fMultiCam.h"

#include "capture/panels/uPanelRows.h"
#include "capture/toolkit/uFileDlg.h"
#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/IniFiles.h"
#include "platform/classlib/Strings.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextCursor>
#include <filesystem>

namespace capture
{

namespace
{

constexpr const char* kSection = "MultiCam";
// Entries are joined by semicolons to fit one settings value; the constructor and LoadSettings
// turn each semicolon into a line break for the editor.
constexpr const char* kDefaultCameras = "A=127.0.0.1:11111/0;B=127.0.0.1:11111/1";

QRect Design(int32_t left, int32_t top, int32_t width, int32_t height)
{
    return QRect(ScalePx(left), ScalePx(top), ScalePx(width), ScalePx(height));
}

// The 3 pixel offset lines the text up with the 23 pixel high field beside it: top 144 puts the
// label at 147 to 167, and the field also ends at 167. The fixed width of 110 can reach under the
// field, as "Frames:" does (232 + 110 = 342, field at 290), so create the caption first and the
// field will lie on top.
QLabel* Caption(QWidget* parent, const QString& text, int32_t left, int32_t top)
{
    auto* l = new QLabel(text, parent);
    l->setGeometry(Design(left, top + 3, 110, 20));
    return l;
}

} // namespace

void ShowMultiCamDialog(QWidget* owner, const std::string& settingsFile, const std::string& defaultFolder)
{
    TfrmMultiCam dialog(owner, settingsFile, defaultFolder);
    // The result is ignored because the dialog saves its own fields when it closes.
    dialog.exec();
}

TfrmMultiCam::TfrmMultiCam(QWidget* owner, const std::string& settingsFile, const std::string& defaultFolder)
    : QDialog(owner), settingsFile_(settingsFile)
{
    setObjectName("frmMultiCam");
    setWindowTitle("Synchronized sequence of several cameras (Alpaca)");
    setFixedSize(ScalePx(620), ScalePx(520));
    lblCameras = new QLabel("Cameras, one per line: ID=host:port/device (e.g. SH=192.168.1.20:11111/0). The ID is in "
                            "the file name and in the FITS card CAMID.",
                            this);
    lblCameras->setWordWrap(true);
    lblCameras->setGeometry(Design(10, 8, 600, 34));
    memCameras = new QPlainTextEdit(this);
    memCameras->setObjectName("memCameras");
    memCameras->setGeometry(Design(10, 44, 600, 90));

    Caption(this, "Exposure [s]:", 10, 144);
    seExposure = new QDoubleSpinBox(this);
    seExposure->setObjectName("seExposure");
    seExposure->setRange(0, 3600);
    seExposure->setDecimals(3);
    seExposure->setSingleStep(0.5);
    seExposure->setValue(1);
    seExposure->setGeometry(Design(120, 144, 100, 23));
    Caption(this, "Frames:", 232, 144);
    seCount = new QSpinBox(this);
    seCount->setObjectName("seCount");
    seCount->setRange(1, 10000);
    seCount->setValue(10);
    seCount->setGeometry(Design(290, 144, 90, 23));
    chkDark = new QCheckBox("Dark frames (shutter closed)", this);
    chkDark->setObjectName("chkDark");
    chkDark->setGeometry(Design(392, 144, 218, 23));

    Caption(this, "Common folder:", 10, 174);
    edFolder = new QLineEdit(this);
    edFolder->setObjectName("edFolder");
    edFolder->setGeometry(Design(120, 174, 400, 23));
    btnFolder = panelrows::Button(this, "Browse…");
    btnFolder->setGeometry(Design(526, 173, 84, 25));
    btnFolder->OnClick = [this](TFlatButton*) { FolderClick(); };
    Caption(this, "File prefix:", 10, 204);
    edPrefix = new QLineEdit("multi", this);
    edPrefix->setObjectName("edPrefix");
    edPrefix->setGeometry(Design(120, 204, 160, 23));
    Caption(this, "Object:", 300, 204);
    edTarget = new QLineEdit(this);
    edTarget->setObjectName("edTarget");
    edTarget->setGeometry(Design(360, 204, 250, 23));

    memLog = new QPlainTextEdit(this);
    memLog->setObjectName("memLog");
    memLog->setReadOnly(true);
    memLog->setGeometry(Design(10, 236, 600, 236));

    btnStart = panelrows::Button(this, "Start");
    btnStart->setGeometry(Design(330, 482, 90, 28));
    btnStart->OnClick = [this](TFlatButton*) { StartClick(); };
    btnStop = panelrows::Button(this, "Stop");
    btnStop->setGeometry(Design(425, 482, 90, 28));
    btnStop->OnClick = [this](TFlatButton*) { StopClick(); };
    btnClose = panelrows::Button(this, "Close");
    btnClose->setGeometry(Design(520, 482, 90, 28));
    btnClose->OnClick = [this](TFlatButton*) { CloseClick(); };

    // Must precede LoadSettings, which uses the text already in this field when the settings hold
    // no folder.
    edFolder->setText(QString::fromStdString(defaultFolder));
    memCameras->setPlainText(QString(kDefaultCameras).replace(';', '\n'));
    if (!settingsFile_.empty())
        LoadSettings();
    SetRunning(false);
}

// The order matters: Stop asks the run to end, Join waits until the worker no longer uses run_,
// result_ or pendingLog_, and only then is the run destroyed.
TfrmMultiCam::~TfrmMultiCam()
{
    if (run_)
        run_->Stop();
    thread_.Join();
    run_.reset();
    // Queued calls whose receiver is this dialog are dropped by Qt once it is gone.
}

void TfrmMultiCam::LoadSettings()
{
    const platform::TMemIniFile ini(settingsFile_);
    memCameras->setPlainText(
        QString::fromStdString(ini.ReadString(kSection, "Cameras", kDefaultCameras)).replace(';', '\n'));
    const double exposure = ini.ReadFloat(kSection, "Exposure", 1);
    // A value such as NaN falls back to 1; a finite one outside the range is clamped by the spin
    // box, so 5000 becomes 3600.
    seExposure->setValue(std::isfinite(exposure) ? exposure : 1);
    seCount->setValue(ini.ReadInteger(kSection, "Count", 10));
    chkDark->setChecked(ini.ReadBool(kSection, "Dark", false));
    edFolder->setText(QString::fromStdString(ini.ReadString(kSection, "Folder", edFolder->text().toStdString())));
    edPrefix->setText(QString::fromStdString(ini.ReadString(kSection, "Prefix", "multi")));
    edTarget->setText(QString::fromStdString(ini.ReadString(kSection, "Target", "")));
}

void TfrmMultiCam::SaveSettings()
{
    if (settingsFile_.empty())
        return;
    std::string cameras;
    // Blank lines are dropped and the rest trimmed, so the lines "A=x", "" and " B=y" are stored
    // as "A=x;B=y".
    for (const QString& line : memCameras->toPlainText().split('\n'))
    {
        const std::string t = platform::Trim(line.toStdString());
        if (t.empty())
            continue;
        if (!cameras.empty())
            cameras += ';';
        cameras += t;
    }
    platform::TMemIniFile ini(settingsFile_);
    ini.WriteString(kSection, "Cameras", cameras);
    ini.WriteFloat(kSection, "Exposure", seExposure->value());
    ini.WriteInteger(kSection, "Count", seCount->value());
    ini.WriteBool(kSection, "Dark", chkDark->isChecked());
    ini.WriteString(kSection, "Folder", edFolder->text().toStdString());
    ini.WriteString(kSection, "Prefix", edPrefix->text().toStdString());
    ini.WriteString(kSection, "Target", edTarget->text().toStdString());
    ini.UpdateFile();
}

// Touches memLog directly, so call it on the dialog's thread only; the worker has to go through
// LogLine.
void TfrmMultiCam::AppendLog(const std::string& text)
{
    memLog->appendPlainText(QString::fromStdString(text));
    memLog->moveCursor(QTextCursor::End);
    memLog->verticalScrollBar()->setValue(memLog->verticalScrollBar()->maximum());
}

// Besides switching the controls, this sets the flag that StartClick, RunFinished, closeEvent and
// reject test. The camera list becomes read-only instead of disabled, so it can still be scrolled
// and copied during a run.
void TfrmMultiCam::SetRunning(bool running)
{
    running_ = running;
    btnStart->setEnabled(!running);
    btnClose->setEnabled(!running);
    btnStop->setEnabled(running);
    memCameras->setReadOnly(running);
    for (QWidget* w :
         std::initializer_list<QWidget*>{seExposure, seCount, chkDark, edFolder, btnFolder, edPrefix, edTarget})
        w->setEnabled(!running);
}

void TfrmMultiCam::StartClick()
{
    // A second start would replace run_ while the worker still holds a pointer to it.
    if (running_)
        return;
    TMultiCamSpecs specs;
    std::string error;
    if (!ParseMultiCamSpecs(memCameras->toPlainText().toStdString(), specs, error))
    {
        AppendLog("Cameras: " + error);
        return;
    }
    const std::string folder = platform::Trim(edFolder->text().toStdString());
    if (folder.empty())
    {
        AppendLog("Choose the common folder of the frames.");
        return;
    }
    // Reached only after the camera list and folder pass their checks, so a refused start leaves
    // the stored settings alone.
    SaveSettings();
    TMultiCamOptions o = DefaultMultiCamOptions();
    o.Exposure = seExposure->value();
    o.Count = seCount->value();
    o.Light = !chkDark->isChecked();
    o.Folder = folder;
    const std::string prefix = platform::Trim(edPrefix->text().toStdString());
    o.Prefix = prefix.empty() ? "multi" : prefix;
    o.Target = platform::Trim(edTarget->text().toStdString());
    // The limit grows with the exposure so that a long one does not use it up: 1 gives 61, and
    // 3600 gives 3660.
    o.ReadTimeout = 60 + o.Exposure;
    run_ = std::make_unique<TMultiCamRun>(specs, o);
    // The callback has to be in place before the thread starts, and it leads to LogLine, which
    // does not touch any control.
    run_->OnLog = [this](const std::string& t) { LogLine(t); };
    if (OnRunCreated)
        OnRunCreated(*run_);
    SetRunning(true);
    AppendLog(platform::Format("Synchronized sequence: %d cameras, %d frames each.", {int32_t(specs.size()), o.Count}));
    TMultiCamRun* run = run_.get();
    thread_ = platform::StartThread(
        [this, run]
        {
            // Written without a lock; RunFinished joins the thread before it reads the value.
            result_ = run->Execute();
            // Queued: the dialog joins this thread there, never inside it.
            QMetaObject::invokeMethod(
                this, [this] { RunFinished(); }, Qt::QueuedConnection);
        },
        4 * 1024 * 1024);
}

void TfrmMultiCam::LogLine(const std::string& text)
{
    {
        std::lock_guard lock(logLock_);
        // The time is taken when the line is produced, not when the dialog gets round to showing
        // it.
        pendingLog_.push_back(panelrows::LocalClock() + " " + text);
    }
    // Posted once per line, although one flush takes everything waiting: if three lines arrive
    // before the dialog reacts, the first call shows all three and the other two find nothing.
    QMetaObject::invokeMethod(
        this, [this] { FlushLog(); }, Qt::QueuedConnection);
}

void TfrmMultiCam::FlushLog()
{
    std::vector<std::string> lines;
    {
        std::lock_guard lock(logLock_);
        // Swapping keeps the lock short, so the worker does not wait while the text control is
        // updated.
        lines.swap(pendingLog_);
    }
    for (const std::string& l : lines)
        AppendLog(l);
}

// Runs on the dialog's thread as the normal end of a run, whether it completed, failed or was
// stopped.
void TfrmMultiCam::RunFinished()
{
    if (!running_ || !run_)
        return;
    // Queuing this call is the worker's last step, so the wait is brief. It makes result_ complete
    // and run_ free to destroy.
    thread_.Join();
    const TMultiCamResult r = result_;
    run_.reset();
    // Puts any worker lines still waiting ahead of the closing message.
    FlushLog();
    SetRunning(false);
    if (r.Ok)
        AppendLog(platform::Format("Done: %d files, start spread at most %.1f ms.", {r.Files, r.MaxStartSpread}));
    else
        AppendLog("Sequence ended: " + r.Error);
}

void TfrmMultiCam::StopClick()
{
    if (!run_)
        return;
    // Only requests the end. The run and its thread stay until RunFinished cleans up, so the
    // controls remain locked until then.
    run_->Stop();
    AppendLog("Stopping after the running exposure…");
}

void TfrmMultiCam::FolderClick()
{
    TFlatDirDialog dialog;
    dialog.Title = "Common folder of the synchronized sequence";
    const std::string folder = platform::Trim(edFolder->text().toStdString());
    std::error_code ec;
    // The error_code overload reports an unreadable path as false instead of throwing; the dialog
    // then opens without a preset folder.
    if (!folder.empty() && std::filesystem::is_directory(folder, ec))
        dialog.InitialDir = folder;
    if (dialog.Execute(this))
        edFolder->setText(QString::fromStdString(dialog.FileName));
}

void TfrmMultiCam::CloseClick()
{
    // Goes through closeEvent, so the button obeys the same refusal during a run as the window
    // frame does.
    close();
}

void TfrmMultiCam::closeEvent(QCloseEvent* event)
{
    if (running_)
    {
        event->ignore(); // refused without a message while a sequence runs
        return;
    }
    SaveSettings();
    // For a visible dialog the base class calls reject(), so that override runs on this path as
    // well.
    QDialog::closeEvent(event);
}

void TfrmMultiCam::reject()
{
    // Escape closes like the window's close button.
    if (running_)
        return;
    // Escape reaches reject() without passing through closeEvent, so the fields have to be saved
    // here too.
    SaveSettings();
    QDialog::reject();
}

} // namespace capture
