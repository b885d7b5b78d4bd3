/*
 * Asks the user for a folder or opens a web page, looking first for an installed answerer and
 * calling Qt only when there is none. Both functions report the outcome as a bool.
 */
#include "suite/controller/ui/OrvoControllerDialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

namespace suite
{

const char* const kOrvoImageFilter =
    "Images (FITS, XISF, PNG, TIFF, JPEG, BMP, "
    "RAW)|*.fits;*.fit;*.fts;*.xisf;*.png;*.tif;*.tiff;*.jpg;*.jpeg;*.bmp;*.FITS;*.FIT;*.XISF;*.PNG;*.TIF;*.TIFF;*.JPG;"
    "*.BMP;*.cr2;*.cr3;*.nef;*.arw;*.dng;*.orf;*.rw2;*.raf;*.pef;*.srw;*.CR2;*.CR3;*.NEF;*.ARW;*.DNG;*.ORF;*.RW2;*.RAF;"
    "*.PEF;*.SRW";

bool AskFolder(QWidget* owner, const std::string& title, std::string& folder)
{
    if (const auto* answer = TScopedOrvoAnswers::AnswerOf(&TOrvoDialogAnswers::SelectFolder))
    {
        // The answerer gets a copy, so a refusal leaves the caller's folder untouched even if the
        // answerer wrote to its string.
        std::string chosen = folder;
        if (!(*answer)(owner, title, chosen))
            return false;
        folder = chosen;
        return true;
    }
    const QString chosen =
        QFileDialog::getExistingDirectory(owner, QString::fromStdString(title), QString::fromStdString(folder));
    // Qt returns an empty string when the dialog is cancelled.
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
