/*
 * Keeps one set of replaceable functions through which the evaluator window talks to the user, and
 * fills it with wrappers around Qt and the shared views. Callers go through the reference from
 * IFDialogs(), so a function assigned there serves later calls until ResetIFDialogs() rebuilds the
 * whole set.
 */
#include "interferogram/app/IFDialogs.h"

#include "framework/views/OrvoCalibFormUnit.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace interferogram
{

namespace
{

bool QtOpenFiles(QWidget* owner, const std::string& title, const std::string& filter, const std::string& initialDir,
                 std::vector<std::string>& files)
{
    const QStringList chosen = QFileDialog::getOpenFileNames(
        owner, QString::fromStdString(title), QString::fromStdString(initialDir), platform::QtFilterList(filter));
    // Clearing first means a cancelled dialog leaves an empty list, not the caller's earlier
    // names, and the emptiness is the return value.
    files.clear();
    for (const QString& name : chosen)
        files.push_back(name.toStdString());
    return !files.empty();
}

bool QtSaveFile(QWidget* owner, platform::TSaveDialog& dialog)
{
    return dialog.Execute(owner);
}

TIFAnswer QtAsk(QWidget* owner, const std::string& title, const std::string& text, bool warning, bool cancel)
{
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    if (cancel)
        buttons |= QMessageBox::Cancel;
    const auto answer =
        warning ? QMessageBox::warning(owner, QString::fromStdString(title), QString::fromStdString(text), buttons)
                : QMessageBox::question(owner, QString::fromStdString(title), QString::fromStdString(text), buttons);
    if (answer == QMessageBox::Yes)
        return TIFAnswer::iaYes;
    if (answer == QMessageBox::No)
        return TIFAnswer::iaNo;
    // Whatever is neither Yes nor No counts as Cancel, even when no Cancel button was offered.
    return TIFAnswer::iaCancel;
}

void QtWarn(QWidget* owner, const std::string& title, const std::string& text)
{
    platform::ShowMessageBox(platform::TMessageKind::mtWarning, title, text, owner);
}

void QtError(QWidget* owner, const std::string& title, const std::string& text)
{
    platform::ShowMessageBox(platform::TMessageKind::mtError, title, text, owner);
}

bool QtOpenDocument(const std::string& fileName)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(fileName)));
}

TIFDialogHook DefaultHook()
{
    // The values are matched to the fields of TIFDialogHook by position. Warn and Error have the
    // same signature, so swapping them would still compile.
    return {QtOpenFiles, QtSaveFile, QtAsk,          framework::EditCalibFrames,
            QtWarn,      QtError,    QtOpenDocument, framework::ShowProtocol};
}

TIFDialogHook hook = DefaultHook();

} // namespace

TIFDialogHook& IFDialogs()
{
    return hook;
}

void ResetIFDialogs()
{
    hook = DefaultHook();
}

} // namespace interferogram
