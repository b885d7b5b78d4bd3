#include "platform/gui/Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

namespace platform
{

namespace
{

TMessageBoxHook gMessageBoxHook = nullptr;
TOpenDialogHook gOpenDialogHook;

} // namespace

QString QtFilterList(const std::string& filter)
{
    const QStringList parts = QString::fromStdString(filter).split('|');
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
    {
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        QString description = parts[i];
        // Qt reads the patterns from the brackets: keep the description's own text before them.
        const qsizetype bracket = description.indexOf('(');
        if (bracket >= 0)
            description = description.left(bracket).trimmed();
        entries << description + " (" + patterns + ")";
    }
    return entries.join(";;");
}

namespace
{

// The filter list, the chosen filter and the initial folder of a file dialog; answers Qt's filters.
QStringList PrepareFileDialog(QFileDialog& dialog, const std::string& filter, int32_t filterIndex,
                              const std::string& initialDir)
{
    const QString filters = QtFilterList(filter);
    const QStringList filterList = filters.isEmpty() ? QStringList() : filters.split(";;");
    if (!filterList.isEmpty())
    {
        dialog.setNameFilters(filterList);
        if (filterIndex >= 1 && filterIndex <= filterList.size())
            dialog.selectNameFilter(filterList[filterIndex - 1]);
    }
    if (!initialDir.empty())
        dialog.setDirectory(QString::fromStdString(initialDir));
    return filterList;
}

} // namespace

bool TSaveDialog::Execute(QWidget* parent)
{
    QFileDialog dialog(parent, QString::fromStdString(Title));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    const QStringList filterList = PrepareFileDialog(dialog, Filter, FilterIndex, InitialDir);
    dialog.selectFile(QString::fromStdString(FileName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    FileName = dialog.selectedFiles().front().toStdString();
    const qsizetype index = filterList.indexOf(dialog.selectedNameFilter());
    if (index >= 0)
        FilterIndex = int32_t(index) + 1;
    return true;
}

void SetOpenDialogHook(TOpenDialogHook hook)
{
    gOpenDialogHook = std::move(hook);
}

bool TOpenDialog::Execute(QWidget* parent)
{
    if (gOpenDialogHook)
    {
        const bool chosen = gOpenDialogHook(*this);
        if (chosen && FileName.empty() && !Files.empty())
            FileName = Files.front();
        return chosen;
    }
    QFileDialog dialog(parent, QString::fromStdString(Title));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(AllowMultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    const QStringList filterList = PrepareFileDialog(dialog, Filter, FilterIndex, InitialDir);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    Files.clear();
    for (const QString& f : dialog.selectedFiles())
        Files.push_back(f.toStdString());
    FileName = Files.front();
    return true;
}

void ShowMessageBox(TMessageKind kind, const std::string& title, const std::string& text, QWidget* parent)
{
    if (gMessageBoxHook)
    {
        gMessageBoxHook(kind, title, text);
        return;
    }
    const QMessageBox::Icon icon = kind == TMessageKind::mtError     ? QMessageBox::Critical
                                   : kind == TMessageKind::mtWarning ? QMessageBox::Warning
                                                                     : QMessageBox::Information;
    QMessageBox box(icon, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok, parent);
    box.exec();
}

void SetMessageBoxHook(TMessageBoxHook hook)
{
    gMessageBoxHook = hook;
}

} // namespace platform
