#pragma once
// The controller's questions beyond the platform's dialog service: choosing a folder and opening
// a web page. Both go through the same scoped answerer as the service's own questions, so a test
// stands in for the user (and for the browser) with one TScopedOrvoAnswers.

#include "platform/gui/Dialogs.h"

#include <QWidget>
#include <functional>
#include <string>

namespace suite
{

struct TOrvoDialogAnswers
{
    // `folder` holds the folder to start in; on true it holds the chosen one.
    std::function<bool(QWidget* owner, const std::string& title, std::string& folder)> SelectFolder{};
    std::function<bool(const std::string& url)> OpenUrl{};
};
using TScopedOrvoAnswers = platform::TScopedAnswers<TOrvoDialogAnswers>;

// The open dialogs' filter of the images the suite reads (FITS, XISF, pictures, camera RAW).
extern const char* const kOrvoImageFilter;

// Qt's folder dialog unless an answerer stands in; false when cancelled (folder unchanged).
bool AskFolder(QWidget* owner, const std::string& title, std::string& folder);
// The system's web browser unless an answerer stands in; false when nothing could open it.
bool OpenWebPage(const std::string& url);

} // namespace suite
