#include "suite/controller/ui/OrvoControllerDialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

namespace suite
{

bool AskFolder(QWidget* owner, const std::string& title, std::string& folder)
{
    if (const auto* answer = TScopedOrvoAnswers::AnswerOf(&TOrvoDialogAnswers::SelectFolder))
    {
        std::string chosen = folder;
        if (!(*answer)(owner, title, chosen))
            return false;
        folder = chosen;
        return true;
    }
    const QString chosen =
        QFileDialog::getExistingDirectory(owner, QString::fromStdString(title), QString::fromStdString(folder));
    if (chosen.isEmpty())
        return false;
    folder = chosen.toStdString();
    return true;
}

bool OpenWebPage(const std::string& url)
{
    if (const auto* answer = TScopedOrvoAnswers::AnswerOf(&TOrvoDialogAnswers::OpenUrl))
        return (*answer)(url);
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

} // namespace suite
