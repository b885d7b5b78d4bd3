#include "skysim/ui/SkySimPreviewView.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"

#include <QPainter>
#include <algorithm>

namespace skysim
{

namespace
{

// A line of values set apart by three blanks ("RA ...   Dec ...   (JNow)"), with the blanks
// within each value made unbreakable: a narrow preview wraps the line between its values, never
// inside one ("Dec +90° 00′" above "00″").
QString KeepValuesWhole(const std::string& line)
{
    QStringList values = QString::fromStdString(line).split("   ");
    for (QString& value : values)
        value.replace(' ', QChar::Nbsp);
    return values.join("   ");
}

} // namespace

TSkySimPreviewView::TSkySimPreviewView(QWidget* parent) : QWidget(parent)
{
    setObjectName("pbView");
    setMinimumSize(64, 48);
}

void TSkySimPreviewView::SetPicture(int32_t width, int32_t height, const std::vector<uint8_t>& rgb, bool fromClient)
{
    if (width < 1 || height < 1 || rgb.size() < size_t(width) * size_t(height) * 3)
        return;
    // 32-bit pixels (blue, green, red, 255 in memory).
    QImage image(width, height, QImage::Format_RGB32);
    for (int32_t y = 0; y < height; ++y)
    {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const uint8_t* src = rgb.data() + size_t(y) * size_t(width) * 3;
        for (int32_t x = 0; x < width; ++x, src += 3)
            line[x] = qRgb(src[0], src[1], src[2]);
    }
    Picture_ = std::move(image);
    FromClient_ = fromClient;
    update();
}

void TSkySimPreviewView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const double iw = HasPicture() ? Picture_.width() : std::max(1, SensorWidth);
    const double ih = HasPicture() ? Picture_.height() : std::max(1, SensorHeight);
    const double scale = std::max(0.01, std::min(width() / iw, (height() - 4) / ih));
    const int dw = int(iw * scale), dh = int(ih * scale);
    const QRect box((width() - dw) / 2, std::max(4, (height() - dh) / 2), dw, dh);
    // The texts over the picture, laid out first so that none lies over another in a small
    // window: the mount's position at the top left, the picture's origin at the top right or, when
    // the two do not fit side by side, on the line below; the field of view at the bottom, its
    // words wrapped upwards; without a picture the hint below the top lines.
    const QFontMetrics fm(font());
    const QRect inner = box.adjusted(6, 4, -6, -4);
    constexpr int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    const QString mount = KeepValuesWhole(MountLine);
    const QRect mountRect = mount.isEmpty() ? QRect(inner.topLeft(), QSize(0, 0)) : fm.boundingRect(inner, flags, mount);
    int below = mountRect.bottom() + 1;
    const QString origin =
        !HasPicture() ? QString()
                      : QString::fromStdString(FromClient_ ? std::string("frame of a client")
                                                           : platform::Format("preview %g s", {ExposureS}));
    QRect originRect;
    if (!origin.isEmpty())
    {
        const bool beside = mountRect.width() + fm.horizontalAdvance("    ") + fm.horizontalAdvance(origin) <= inner.width();
        originRect = QRect(inner.left(), beside ? inner.top() : below, inner.width(), fm.height());
        if (!beside)
            below += fm.height();
    }

    p.setPen(QColor(211, 211, 211));
    if (HasPicture())
        p.drawImage(box, Picture_);
    else
        p.drawText(QRect(box.left() + 8, std::max(box.top() + 8, below + 4), std::max(1, box.width() - 16), box.height()),
                   flags, PreviewOn ? "Preview of the camera field of view" : "Live preview is off (Camera tab)");
    p.setPen(QColor(128, 128, 128));
    p.drawRect(box);
    if (Crosshair)
    {
        p.setPen(QColor(255, 140, 0));
        const int g = std::max(6, box.height() / 12);
        const QPoint c = box.center();
        p.drawLine(c.x() - 3 * g, c.y(), c.x() - g, c.y());
        p.drawLine(c.x() + g, c.y(), c.x() + 3 * g, c.y());
        p.drawLine(c.x(), c.y() - 3 * g, c.x(), c.y() - g);
        p.drawLine(c.x(), c.y() + g, c.x(), c.y() + 3 * g);
        p.drawRect(c.x() - g, c.y() - g, 2 * g, 2 * g);
    }
    p.setPen(QColor(255, 200, 120));
    p.drawText(inner, flags, mount);
    if (!origin.isEmpty())
        p.drawText(originRect, Qt::AlignRight | Qt::AlignTop, origin);
    p.drawText(inner, Qt::AlignLeft | Qt::AlignBottom | Qt::TextWordWrap, KeepValuesWhole(FieldOfViewText()));
}

std::string TSkySimPreviewView::FieldOfViewText() const
{
    const double arcsecPx = 206.264806 * PixelUm / std::max(FocalMm, 1.0);
    return platform::Format("Field of view %.1f' x %.1f'   %.2f\"/px   %d x %d px",
                            {SensorWidth * arcsecPx / 60, SensorHeight * arcsecPx / 60, arcsecPx, SensorWidth,
                             SensorHeight});
}

} // namespace skysim
