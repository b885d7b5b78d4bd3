/*
 * Routes each question or message either to an answerer standing in for the user or to a real
 * dialog. The Execute methods go through AskOpenFiles and AskSaveFile, which look for an answer
 * and otherwise call the virtual Show; the message and input functions make the same choice before
 * they build a Qt dialog. The file dialogs carry both the request and the reply in their own
 * fields, with QtFilterList translating the filter text. Everything that shows a dialog blocks
 * until it is closed.
 */
#include "platform/gui/Dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>
#include <QUrl>

namespace platform
{

namespace
{

// The pointer leads into the record of a living answerer, so it is to be used at once and not
// kept.
template <typename Member> const Member* AnswerOf(Member TDialogAnswers::*member)
{
    return TScopedDialogAnswers::AnswerOf(member);
}

} // namespace

QString QtFilterList(const std::string& filter)
{
    const QStringList parts = QString::fromStdString(filter).split('|');
    QStringList entries;
    // Takes the parts in pairs of description and patterns; a last part without a partner is
    // dropped. "Images (*.png)|*.png;*.jpg" becomes "Images (*.png *.jpg)", as Qt separates
    // patterns by spaces.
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
    // Splitting an empty string would give one empty entry, which would then be set as a filter.
    const QStringList filterList = filters.isEmpty() ? QStringList() : filters.split(";;");
    if (!filterList.isEmpty())
    {
        dialog.setNameFilters(filterList);
        // The index counts from 1; one outside the list leaves the dialog's own choice of filter.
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
    return AskSaveFile(parent, *this);
}

// The fields are written only after the user accepts, so cancelling leaves the earlier file name
// and filter index in place.
bool TSaveDialog::Show(QWidget* parent)
{
    QFileDialog dialog(parent, QString::fromStdString(Title));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    const QStringList filterList = PrepareFileDialog(dialog, Filter, FilterIndex, InitialDir);
    dialog.selectFile(QString::fromStdString(FileName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    FileName = dialog.selectedFiles().front().toStdString();
    // Finds the chosen filter by its text and counts it from 1 again. When the text is not in the
    // list, as with an empty filter, FilterIndex stays as it was.
    const qsizetype index = filterList.indexOf(dialog.selectedNameFilter());
    if (index >= 0)
        FilterIndex = int32_t(index) + 1;
    return true;
}

bool TOpenDialog::Execute(QWidget* parent)
{
    return AskOpenFiles(parent, *this);
}

// An override must not call Execute: without an answerer that leads straight back to Show and
// never ends.
bool TOpenDialog::Show(QWidget* parent)
{
    QFileDialog dialog(parent, QString::fromStdString(Title));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(AllowMultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    PrepareFileDialog(dialog, Filter, FilterIndex, InitialDir);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    Files.clear();
    for (const QString& f : dialog.selectedFiles())
        Files.push_back(f.toStdString());
    // The check for an empty selection above guarantees that there is a first file.
    FileName = Files.front();
    return true;
}

bool AskOpenFiles(QWidget* owner, TOpenDialog& dialog)
{
    const auto* answer = AnswerOf(&TDialogAnswers::OpenFiles);
    if (!answer)
        return dialog.Show(owner);
    const bool chosen = (*answer)(owner, dialog);
    // An answerer may fill in just Files; callers that read only FileName then still get the first
    // one.
    if (chosen && dialog.FileName.empty() && !dialog.Files.empty())
        dialog.FileName = dialog.Files.front();
    return chosen;
}

bool AskSaveFile(QWidget* owner, TSaveDialog& dialog)
{
    const auto* answer = AnswerOf(&TDialogAnswers::SaveFile);
    return answer ? (*answer)(owner, dialog) : dialog.Show(owner);
}

TDialogAnswer AskQuestion(QWidget* owner, const std::string& title, const std::string& text, bool warning, bool cancel)
{
    if (const auto* answer = AnswerOf(&TDialogAnswers::Ask))
        return (*answer)(owner, title, text, warning, cancel);
    // No Cancel button is offered unless asked for. Whatever comes back other than Yes or No is
    // reported as daCancel.
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    if (cancel)
        buttons |= QMessageBox::Cancel;
    const auto chosen =
        warning ? QMessageBox::warning(owner, QString::fromStdString(title), QString::fromStdString(text), buttons)
                : QMessageBox::question(owner, QString::fromStdString(title), QString::fromStdString(text), buttons);
    if (chosen == QMessageBox::Yes)
        return TDialogAnswer::daYes;
    if (chosen == QMessageBox::No)
        return TDialogAnswer::daNo;
    return TDialogAnswer::daCancel;
}

void ShowMessageBox(TMessageKind kind, const std::string& title, const std::string& text, QWidget* parent)
{
    // The three members have the same type, so one pointer to member can select among them. A kind
    // that is neither error nor warning counts as information.
    const auto member = kind == TMessageKind::mtError     ? &TDialogAnswers::Error
                        : kind == TMessageKind::mtWarning ? &TDialogAnswers::Warn
                                                          : &TDialogAnswers::Inform;
    if (const auto* answer = AnswerOf(member))
    {
        (*answer)(parent, title, text);
        return;
    }
    const QMessageBox::Icon icon = kind == TMessageKind::mtError     ? QMessageBox::Critical
                                   : kind == TMessageKind::mtWarning ? QMessageBox::Warning
                                                                     : QMessageBox::Information;
    QMessageBox box(icon, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok, parent);
    box.exec();
}

void ShowWarning(QWidget* owner, const std::string& title, const std::string& text)
{
    ShowMessageBox(TMessageKind::mtWarning, title, text, owner);
}

void ShowError(QWidget* owner, const std::string& title, const std::string& text)
{
    ShowMessageBox(TMessageKind::mtError, title, text, owner);
}

// Here show must hold a function, since calling an empty one throws std::bad_function_call;
// AskInput, in contrast, accepts an empty show and falls back to Qt's input dialog.
int32_t AskChoice(QWidget* owner, const std::string& title, const std::string& text,
                  const std::vector<int32_t>& results, const std::function<int32_t()>& show)
{
    if (const auto* answer = AnswerOf(&TDialogAnswers::Choose))
        return (*answer)(owner, title, text, results);
    return show();
}

bool AskInput(QWidget* owner, const std::string& title, const std::string& prompt, std::string& value,
              const std::function<bool(std::string& value)>& show)
{
    if (const auto* answer = AnswerOf(&TDialogAnswers::Input))
    {
        // The answerer works on a copy, so whatever it writes before cancelling does not reach the
        // caller's value.
        std::string answered = value;
        if (!(*answer)(owner, title, prompt, answered))
            return false;
        value = answered;
        return true;
    }
    if (show)
        return show(value);
    // The flag is needed because an empty text can mean either a cancelled dialog or an empty line
    // that was accepted.
    bool ok = false;
    const QString text = QInputDialog::getText(owner, QString::fromStdString(title), QString::fromStdString(prompt),
                                               QLineEdit::Normal, QString::fromStdString(value), &ok);
    if (!ok)
        return false;
    value = text.toStdString();
    return true;
}

bool OpenDocument(const std::string& fileName)
{
    if (const auto* answer = AnswerOf(&TDialogAnswers::OpenDocument))
        return (*answer)(fileName);
    // fromLocalFile builds a file URL from the path; parsed as a plain URL, a Windows drive letter
    // would be taken for the scheme.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(fileName)));
}

} // namespace platform
