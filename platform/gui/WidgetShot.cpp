/*
 * Grabs the widget into a pixmap, encodes it as PNG in memory and passes the finished bytes on in
 * one piece, so a failed encoding never reaches the file.
 */
#include "platform/gui/WidgetShot.h"

#include "platform/os/Files.h"

#include <QBuffer>
#include <QPixmap>

namespace platform
{

bool SaveWidgetPng(QWidget* widget, const std::string& fileName)
{
    if (!widget)
        return false;
    const QPixmap pixmap = widget->grab();
    if (pixmap.isNull())
        return false;
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!pixmap.save(&buffer, "PNG"))
        return false;
    return ReplaceFileContents(fileName, std::string(data.constData(), size_t(data.size())));
}

} // namespace platform
