#include "capture/toolkit/uTheme.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <algorithm>
#include <cmath>

namespace capture
{

using namespace platform;

const TThemePalette DayPalette = {0xF7F5F3, 0xDDD8D3, 0xFFFFFF, 0xEDE7E1, 0x403830,   0xF6F3F0,  0xE6E0DA,
                                  0x9A5A1E, 0x808080, 0x141414, 0x403A35, clDefault,  clDefault, clDefault,
                                  0xFDFDFD, 0xFBF1E5, 0xF7E4CC, 0xC8C2BC, clGrayText, 0xD77800,  0x00A000,
                                  0x0080FF, 0x0000FF, 0x00FFFF, 0x40E040};
const TThemePalette NightPalette = {0x050508, 0x141E3C, 0x000000, 0x0A0A1C, 0x2850E0, 0x080812, 0x0C1430,
                                    0x1E28D0, 0x2332AA, 0x010101, 0x2A78EB, 0x2878EB, 0x060610, 0x020203,
                                    0x0A0A18, 0x101430, 0x141C48, 0x182878, 0x142050, 0x1E3CE6, 0x2896FF,
                                    0x143CFF, 0x0000FF, 0x2050FF, 0x1E28D0};

bool NightMode = false;
std::function<void(QMenu* menu)> ThemeMenuHook;

namespace
{

TThemePalette gCurrent = DayPalette;

constexpr TThemeColor kForegroundRoles[] = {tcPanelHeadTx, tcSectionTx, tcHint, tcIcon, tcText,
                                            tcDisabled,    tcAccent,    tcOk,   tcBusy, tcErr};
constexpr TThemeColor kBackgroundRoles[] = {tcToolbar,     tcToolLine,  tcPanel,  tcPanelHead, tcSection,
                                            tcSectionLine, tcPreviewBg, tcEditBg, tcDefBg,     tcBtnFace};

struct TIconFontState
{
    QString Name;
    bool FontAwesome = false;
    std::function<bool(const QString&)> Installed;
};

TIconFontState& IconFont()
{
    static TIconFontState state;
    return state;
}

bool FontInstalled(const QString& family)
{
    const auto& hook = IconFont().Installed;
    if (hook)
        return hook(family);
    return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

std::vector<TIconList*>& Lists()
{
    static std::vector<TIconList*> lists;
    return lists;
}

struct TAwesome
{
    uint16_t Segoe, Awesome;
};

constexpr TAwesome kAwesome[] = {
    {0xE706, 0xF185}, {0xE707, 0xF041}, {0xE708, 0xF186}, {0xE70D, 0xF078}, {0xE711, 0xF00D}, {0xE712, 0xF141},
    {0xE71A, 0xF04D}, {0xE71B, 0xF0C1}, {0xE71E, 0xF002}, {0xE71F, 0xF010}, {0xE722, 0xF030}, {0xE735, 0xF005},
    {0xE73F, 0xF066}, {0xE740, 0xF065}, {0xE768, 0xF04B}, {0xE76C, 0xF054}, {0xE790, 0xF1FC}, {0xE7A8, 0xF125},
    {0xE7AD, 0xF01E}, {0xE7C8, 0xF111}, {0xE81E, 0xF24D}, {0xE8A3, 0xF00E}, {0xE8A7, 0xF08E}, {0xE8A9, 0xF0DB},
    {0xE8B3, 0xF096}, {0xE8CD, 0xF127}, {0xE8FD, 0xF03A}, {0xE909, 0xF0AC}, {0xE9A6, 0xF0B2}, {0xE9D9, 0xF21E},
    {0xF272, 0xF05B}};

} // namespace

TThemePalette CurrentPalette()
{
    return gCurrent;
}

TColor ThemeColor(TThemeColor color)
{
    return gCurrent[color];
}

TThemePalette SetNightMode(bool on)
{
    const TThemePalette previous = gCurrent;
    NightMode = on;
    gCurrent = on ? NightPalette : DayPalette;
    return previous;
}

TColor NightColor(TColor c)
{
    if (!NightMode)
        return c;
    const TColor rgb = ColorToRGB(c);
    const uint8_t m = std::max({Red(rgb), Green(rgb), Blue(rgb)});
    return RGBToColor(m, uint8_t(m / 5), 0);
}

TColor MapPaletteColor(TColor c, const TThemePalette& fromPalette, const TThemePalette& toPalette, bool isFont)
{
    if (isFont)
    {
        const TColor wanted = (c == clDefault || c == clWindowText || c == clBtnText) ? fromPalette[tcText] : c;
        for (const TThemeColor role : kForegroundRoles)
            if (fromPalette[role] == wanted)
                return toPalette[role];
        return c;
    }
    for (const TThemeColor role : kBackgroundRoles)
        if (fromPalette[role] == c)
            return toPalette[role];
    return c;
}

void SetFontInstalledHook(std::function<bool(const QString& family)> hook)
{
    IconFont().Installed = std::move(hook);
    ResetIconFont();
}

void ResetIconFont()
{
    IconFont().Name.clear();
    IconFont().FontAwesome = false;
}

QString IconFontName()
{
    TIconFontState& state = IconFont();
    if (state.Name.isEmpty())
    {
        for (const char* family : {"Segoe Fluent Icons", "Segoe MDL2 Assets", "FontAwesome"})
            if (FontInstalled(QString::fromLatin1(family)))
            {
                state.Name = QString::fromLatin1(family);
                break;
            }
        state.FontAwesome = state.Name == QLatin1String("FontAwesome");
    }
    return state.Name;
}

bool IconFontIsFontAwesome()
{
    IconFontName();
    return IconFont().FontAwesome;
}

uint16_t FontAwesomeCode(uint16_t code)
{
    for (const TAwesome& entry : kAwesome)
        if (entry.Segoe == code)
            return entry.Awesome;
    return 0xF128;
}

QString IconGlyphText(uint16_t code)
{
    const uint16_t shown = IconFontIsFontAwesome() ? FontAwesomeCode(code) : code;
    return QString(QChar(shown));
}

TIconList::TIconList(int32_t size, TColor color) : size_(size), color_(color)
{
    Lists().push_back(this);
}

TIconList::~TIconList()
{
    disabled_.reset();
    auto& lists = Lists();
    lists.erase(std::remove(lists.begin(), lists.end(), this), lists.end());
}

QImage TIconList::Render(uint16_t code) const
{
    const int32_t s = size_;
    QImage glyph(s, s, QImage::Format_RGB32);
    glyph.fill(Qt::black);
    {
        QPainter painter(&glyph);
        const QString font = IconFontName();
        if (!font.isEmpty())
        {
            QFont f(font);
            f.setPixelSize(std::max(1, int(std::nearbyint(0.84 * s))));
            f.setStyleStrategy(QFont::PreferAntialias);
            painter.setFont(f);
            painter.setPen(Qt::white);
            painter.setRenderHint(QPainter::TextAntialiasing);
            const QString text = IconGlyphText(code);
            const QFontMetrics fm(f);
            const int32_t tw = fm.horizontalAdvance(text);
            const int32_t th = fm.height();
            painter.drawText(QRect((s - tw) / 2, (s - th) / 2, tw, th), Qt::AlignLeft | Qt::AlignTop, text);
        }
        else
            painter.fillRect(QRect(QPoint(s / 4, s / 4), QPoint(3 * s / 4 - 1, 3 * s / 4 - 1)), Qt::white);
    }
    // One colour, the glyph's brightness as its alpha.
    const TColor tint = ColorToRGB(color_);
    QImage out(s, s, QImage::Format_ARGB32);
    for (int32_t y = 0; y < s; ++y)
    {
        const QRgb* src = reinterpret_cast<const QRgb*>(glyph.constScanLine(y));
        QRgb* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int32_t x = 0; x < s; ++x)
            dst[x] = qRgba(Red(tint), Green(tint), Blue(tint), qRed(src[x]));
    }
    return out;
}

int32_t TIconList::IconIndex(uint16_t code)
{
    const auto hit = std::find(codes_.begin(), codes_.end(), code);
    if (hit != codes_.end())
        return int32_t(hit - codes_.begin());
    images_.push_back(Render(code));
    codes_.push_back(code);
    return int32_t(codes_.size() - 1);
}

void TIconList::SetColor(TColor color)
{
    if (color == color_)
        return;
    color_ = color;
    const std::vector<uint16_t> codes = std::move(codes_);
    codes_.clear();
    images_.clear();
    for (const uint16_t code : codes)
        IconIndex(code);
}

TIconList* TIconList::DisabledList()
{
    if (!disabled_)
        disabled_ = std::make_unique<TIconList>(size_, ThemeColor(tcDisabled));
    return disabled_.get();
}

uint16_t TIconList::CodeAt(int32_t index) const
{
    return index >= 0 && index < Count() ? codes_[size_t(index)] : 0;
}

void TIconList::Draw(QPainter& painter, int32_t x, int32_t y, int32_t index, bool enabled) const
{
    if (index < 0 || index >= Count())
        return;
    painter.save();
    if (!enabled)
        painter.setOpacity(0.4);
    painter.drawImage(x, y, images_[size_t(index)]);
    painter.restore();
}

const std::vector<TIconList*>& IconLists()
{
    return Lists();
}

} // namespace capture
