#pragma once
// Shared pieces of the view tests: a save dialog that answers for the user, pictures with known
// pixels, and PIL (Debian's python3) reading back what was written.

#include "framework/runtime/tests/RunTool.h"
#include "platform/gui/Dialogs.h"

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QWheelEvent>
#include <QWidget>
#include <cstdlib>
#include <string>

namespace views_test
{

// A save dialog whose user picks `Answer` (or cancels when it is empty) with the filter
// `AnswerIndex`: while it lives it answers every save dialog through the dialog service.
class TAnsweringSaveDialog : public platform::TSaveDialog
{
public:
    std::string Answer;
    int32_t AnswerIndex = 1;
    std::string Proposed; // the file name the dialog was opened with
    std::string ProposedFolder;
    int32_t ProposedIndex = 0;
    int Shown = 0;

private:
    platform::TScopedDialogAnswers answers_{{.SaveFile = [this](QWidget*, platform::TSaveDialog& dialog)
                                             {
                                                 ++Shown;
                                                 Proposed = dialog.FileName;
                                                 ProposedFolder = dialog.InitialDir;
                                                 ProposedIndex = dialog.FilterIndex;
                                                 if (Answer.empty())
                                                     return false;
                                                 dialog.FileName = Answer;
                                                 dialog.FilterIndex = AnswerIndex;
                                                 return true;
                                             }}};
};

// A wheel turn with the mouse cursor at `at` of the widget, as the system delivers it.
inline void TurnWheel(QWidget* widget, QPoint at, int delta)
{
    QCursor::setPos(widget->mapToGlobal(at));
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

// "FORMAT WIDTH HEIGHT R,G,B ..." for the listed pixels, as PIL reads the file.
inline std::string PilProbe(const std::string& file, const std::string& pixels)
{
    const char* python = std::getenv("ORVO_PYTHON");
    const std::string script = "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                               "out = [im.format, str(im.size[0]), str(im.size[1])]\nrgb = im.convert('RGB')\n"
                               "for p in sys.argv[2].split():\n    x, y = map(int, p.split(','))\n"
                               "    out.append('%d,%d,%d' % rgb.getpixel((x, y)))\nprint(' '.join(out))\n";
    const auto r = orvo_test::RunTool({python ? python : "/usr/bin/python3", "-c", script, file, pixels}, {}, 20000);
    std::string text = r.Output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return r.ExitCode == 0 ? text : "failed: " + text;
}

} // namespace views_test

#include "platform/classlib/FloatText.h"
#include "platform/gui/Graphics.h"

#include <QFont>
#include <QFontMetrics>

namespace views_test
{

// Text width as the charts measure it: "Arial" at a point size, on a picture.
inline int ChartTextWidth(const std::string& text, double size = 8)
{
    QImage probe(10, 10, QImage::Format_RGB32);
    QFont font("Arial");
    font.setPointSizeF(size);
    return QFontMetrics(font, &probe).horizontalAdvance(QString::fromStdString(text));
}

inline platform::TColor PixelColor(const QImage& image, int x, int y)
{
    return platform::QColorToColor(image.pixelColor(x, y));
}

// Whether any pixel of the rectangle has the colour.
inline bool AnyPixel(const QImage& image, QRect area, platform::TColor color)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.rect().contains(x, y) && PixelColor(image, x, y) == color)
                return true;
    return false;
}

} // namespace views_test
