#include "capture/toolkit/uTheme.h"

#include "capture/core/uIniFiles.h"
#include "capture/toolkit/core/uLang.h"
#include "capture/toolkit/core/uTxtUI.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/classlib/Strings.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <algorithm>
#include <cmath>
#include <list>
#include <map>
#include <tuple>
#include <unordered_map>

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
    {0xE73C, 0xF03D}, {0xE73F, 0xF066}, {0xE740, 0xF065}, {0xE768, 0xF04B}, {0xE76C, 0xF054}, {0xE78E, 0xF083},
    {0xE790, 0xF1FC}, {0xE7A8, 0xF125}, {0xE7AD, 0xF01E}, {0xE7C8, 0xF111}, {0xE81E, 0xF24D}, {0xE8A3, 0xF00E},
    {0xE8A7, 0xF08E}, {0xE8A9, 0xF0DB}, {0xE8B3, 0xF096}, {0xE8CD, 0xF127}, {0xE8FD, 0xF03A}, {0xE909, 0xF0AC},
    {0xE9A6, 0xF0B2}, {0xE9D9, 0xF21E}, {0xF272, 0xF05B}};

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
    for (size_t i = 0; i < codes_.size(); ++i)
        if (codes_[i] != 0)
            images_[i] = Render(codes_[i]);
}

int32_t TIconList::AddImage(const QImage& image)
{
    images_.push_back(image.scaled(size_, size_).convertToFormat(QImage::Format_ARGB32));
    codes_.push_back(0);
    return int32_t(codes_.size() - 1);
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

// ---- Collapsible side-panel sections ----

namespace capture
{

std::string SectionSettingsPath;

namespace
{

struct TSectionState
{
    std::vector<std::pair<std::string, QPointer<QWidget>>> Hosts;
    bool OrderRead = false;
    std::map<std::string, std::string> Order; // lower-case host name -> keys joined with ","
    int32_t Seq = 0;
    QPointer<QWidget> Indicator;
    std::unique_ptr<QMenu> Menu;
    QPointer<TSectionHeader> MenuHeader;
};

TSectionState& Sections()
{
    static TSectionState state;
    return state;
}

// Keeps a host's sections as wide as the host.
class THostWatcher : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            if (auto* host = qobject_cast<QWidget*>(watched))
                for (QObject* child : host->children())
                    if (auto* outer = qobject_cast<TSectionOuter*>(child))
                        outer->UpdateSize();
        return false;
    }
};

void WatchHost(QWidget* host)
{
    // The watcher has no meta-object of its own, so findChild<THostWatcher*> would take any
    // child object for it: look for it by its dynamic type.
    for (QObject* child : host->children())
        if (dynamic_cast<THostWatcher*>(child))
            return;
    host->installEventFilter(new THostWatcher(host));
}

std::string LowerKey(const std::string& s)
{
    return platform::LowerCase(s);
}

std::map<std::string, std::string>& OrderCache()
{
    TSectionState& state = Sections();
    if (!state.OrderRead && !SectionSettingsPath.empty())
    {
        state.OrderRead = true;
        TQvIniFile ini(SectionSettingsPath);
        for (const std::string& line : ini.ReadSectionValues("SectionOrder"))
        {
            const size_t eq = line.find('=');
            if (eq != std::string::npos)
                state.Order[LowerKey(line.substr(0, eq))] = line.substr(eq + 1);
        }
    }
    return state.Order;
}

std::vector<std::string> SavedOrder(QWidget* host)
{
    const std::string name = SectionHostName(host);
    if (name.empty())
        return {};
    auto& cache = OrderCache();
    const auto hit = cache.find(LowerKey(name));
    if (hit == cache.end() || hit->second.empty())
        return {};
    std::vector<std::string> keys;
    size_t start = 0;
    for (;;)
    {
        const size_t comma = hit->second.find(',', start);
        keys.push_back(hit->second.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return keys;
}

bool IsRegisteredHost(const QWidget* w)
{
    for (const auto& [name, host] : Sections().Hosts)
        if (host == w)
            return true;
    return false;
}

TSectionOuter* SectionOf(QWidget* content)
{
    return content ? qobject_cast<TSectionOuter*>(content->parentWidget()) : nullptr;
}

// The scroll area that shows a host as its contents, if any.
QScrollArea* ScrollAreaOf(QWidget* host)
{
    QWidget* viewport = host ? host->parentWidget() : nullptr;
    auto* area = viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
    return area && area->widget() == host ? area : nullptr;
}

void StableSort(std::vector<TSectionOuter*>& list, const std::function<bool(TSectionOuter*, TSectionOuter*)>& less)
{
    std::stable_sort(list.begin(), list.end(), less);
}

void MenuClicked(int32_t tag)
{
    TSectionHeader* header = Sections().MenuHeader;
    auto* section = header ? qobject_cast<TSectionOuter*>(header->parentWidget()) : nullptr;
    QWidget* host = section ? section->parentWidget() : nullptr;
    if (!section || !IsRegisteredHost(host))
        return;
    const auto list = SectionsOfHost(host, TSectionOrderMode::smByPosition, false);
    const int32_t count = int32_t(list.size());
    const int32_t b = int32_t(std::find(list.begin(), list.end(), section) - list.begin());
    int32_t target = 0;
    switch (tag)
    {
    case 0:
        target = b - 1;
        while (target > 0 && list[size_t(target)]->isHidden())
            --target;
        MoveSection(section, std::max(target, 0));
        break;
    case 1:
        target = b + 1;
        while (target < count - 1 && list[size_t(target)]->isHidden())
            ++target;
        MoveSection(section, target);
        break;
    case 2:
        MoveSection(section, 0);
        break;
    case 3:
        MoveSection(section, count);
        break;
    case 5:
        ResetSectionOrder(host);
        break;
    default:
        break;
    }
}

} // namespace

// ---- TSectionOuter ----

TSectionOuter::TSectionOuter(QWidget* host) : QWidget(host) {}

int32_t TSectionOuter::BottomSpacing()
{
    return ScalePx(2);
}

void TSectionOuter::UpdateSize()
{
    const int32_t width = parentWidget() ? parentWidget()->width() : this->width();
    const int32_t headerHeight = ScalePx(26);
    int32_t height = headerHeight;
    if (FSectionHeader)
        FSectionHeader->setGeometry(0, 0, width, headerHeight);
    QWidget* content = FSectionHeader ? FSectionHeader->FContent : nullptr;
    if (content && !content->isHidden())
    {
        // The content panel sizes itself to its children, which keep their positions.
        int32_t bottom = 0;
        for (QObject* child : content->children())
            if (auto* w = qobject_cast<QWidget*>(child); w && !w->isHidden() && !w->isWindow())
                bottom = std::max(bottom, w->geometry().bottom() + 1);
        const int32_t contentHeight = std::max(bottom, ScalePx(5)) + ScalePx(5);
        content->setGeometry(0, headerHeight, width, contentHeight);
        height += contentHeight;
    }
    resize(width, height);
}

// ---- TSectionHeader ----

TSectionHeader::TSectionHeader(TSectionOuter* outer) : QWidget(outer)
{
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(ScalePx(26));
}

void TSectionHeader::SetCollapsed(bool value)
{
    if (value == FCollapsed)
        return;
    FCollapsed = value;
    if (FContent)
        FContent->setVisible(!value);
    if (auto* outer = qobject_cast<TSectionOuter*>(parentWidget()))
    {
        outer->UpdateSize();
        if (QWidget* host = outer->parentWidget())
            StackSections(host, SectionsOfHost(host, TSectionOrderMode::smByPosition, false));
    }
    update();
    if (!SectionSettingsPath.empty() && !FKey.empty())
        TQvIniFile(SectionSettingsPath).WriteBool("Sections", FKey, value);
}

void TSectionHeader::Click()
{
    if (suppressClick_)
    {
        suppressClick_ = false;
        return;
    }
    if (FOnAction)
        FOnAction();
    else
        SetCollapsed(!FCollapsed);
}

void TSectionHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ColorToQColor(ThemeColor(tcSection)));
    painter.fillRect(QRect(0, height() - 1, width(), 1), ColorToQColor(ThemeColor(tcSectionLine)));
    const QColor text = ColorToQColor(ThemeColor(tcSectionTx));
    int32_t x = ScalePx(6);
    const QString iconFont = IconFontName();
    if (!iconFont.isEmpty())
    {
        QFont font(iconFont);
        font.setPixelSize(ScalePx(10));
        painter.setFont(font);
        painter.setPen(text);
        const uint16_t code = FOnAction ? 0xE8A7 : FCollapsed ? 0xE76C : 0xE70D;
        painter.drawText(QRect(x, 0, ScalePx(16), height()), Qt::AlignLeft | Qt::AlignVCenter, IconGlyphText(code));
        x += ScalePx(16);
    }
    QFont font = QApplication::font();
    font.setPointSize(9);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(text);
    const int32_t textHeight = QFontMetrics(font).boundingRect(QStringLiteral("Xy")).height();
    painter.drawText(QRect(x, (height() - textHeight) / 2, width() - x, textHeight),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, Caption);
}

void TSectionHeader::mousePressEvent(QMouseEvent* event)
{
    suppressClick_ = false;
    if (event->button() == Qt::LeftButton)
    {
        mouseDown_ = true;
        downPos_ = event->position().toPoint();
    }
}

void TSectionHeader::mouseMoveEvent(QMouseEvent* event)
{
    auto* section = qobject_cast<TSectionOuter*>(parentWidget());
    QWidget* host = section ? section->parentWidget() : nullptr;
    if (!mouseDown_ || !(event->buttons() & Qt::LeftButton) || !IsRegisteredHost(host))
        return;
    if (!dragging_ && std::abs(event->position().toPoint().y() - downPos_.y()) >= ScalePx(6))
    {
        dragging_ = true;
        QApplication::setOverrideCursor(Qt::DragMoveCursor);
    }
    if (!dragging_)
        return;
    const QPoint p = mapTo(host, event->position().toPoint());
    int32_t line = 0;
    DropIndex(host, section, p.y(), line);
    TSectionState& state = Sections();
    if (!state.Indicator)
    {
        state.Indicator = new QWidget;
        state.Indicator->setAutoFillBackground(true);
    }
    QPalette palette = state.Indicator->palette();
    palette.setColor(QPalette::Window, ColorToQColor(ThemeColor(tcAccent)));
    state.Indicator->setPalette(palette);
    if (state.Indicator->parentWidget() != host)
        state.Indicator->setParent(host);
    state.Indicator->setGeometry(0, std::max(0, line - ScalePx(1)), host->width(), ScalePx(3));
    state.Indicator->show();
    state.Indicator->raise();
}

void TSectionHeader::mouseReleaseEvent(QMouseEvent* event)
{
    if (dragging_)
    {
        dragging_ = false;
        suppressClick_ = true;
        QApplication::restoreOverrideCursor();
        TSectionState& state = Sections();
        if (state.Indicator)
        {
            state.Indicator->hide();
            state.Indicator->setParent(nullptr);
        }
        auto* section = qobject_cast<TSectionOuter*>(parentWidget());
        QWidget* host = section ? section->parentWidget() : nullptr;
        if (section && host)
        {
            int32_t line = 0;
            MoveSection(section, DropIndex(host, section, mapTo(host, event->position().toPoint()).y(), line));
        }
    }
    mouseDown_ = false;
    if (event->button() == Qt::RightButton)
        SectionMenu(this)->popup(event->globalPosition().toPoint());
    else if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Click();
}

// ---- the section routines ----

void RegisterSectionHost(QWidget* host, const std::string& name)
{
    auto& hosts = Sections().Hosts;
    hosts.erase(std::remove_if(hosts.begin(), hosts.end(), [](const auto& entry) { return entry.second.isNull(); }),
                hosts.end());
    hosts.emplace_back(name, QPointer<QWidget>(host));
    WatchHost(host);
}

std::string SectionKeyOf(const QString& caption)
{
    std::string key = UntranslateText(caption.toStdString());
    std::replace(key.begin(), key.end(), ' ', '_');
    return key;
}

QWidget* SectionHostOf(QWidget* control)
{
    for (QWidget* w = control; w; w = w->parentWidget())
        if (IsRegisteredHost(w))
            return w;
    return nullptr;
}

std::string SectionHostName(QWidget* host)
{
    for (const auto& [name, h] : Sections().Hosts)
        if (h == host)
            return name;
    return {};
}

QWidget* AddSection(QWidget* host, const QString& caption, int32_t sortKey, const std::string& key, QWidget* content)
{
    QWidget* h = SectionHostOf(host);
    if (!h)
        h = host;
    auto* outer = new TSectionOuter(h);
    outer->FSeq = ++Sections().Seq;
    outer->FSortKey = sortKey;
    outer->FGroup = h != host ? host->property("Tag").toInt() : 0;
    outer->move(0, sortKey);
    WatchHost(h);

    auto* header = new TSectionHeader(outer);
    header->Caption = caption;
    header->FKey = key.empty() ? SectionKeyOf(caption) : key;

    if (!content)
        content = new QWidget(outer);
    else
        content->setParent(outer);
    content->move(0, ScalePx(1000));
    header->FContent = content;
    outer->FKey = header->FKey;
    outer->FSectionHeader = header;

    if (!SectionSettingsPath.empty() && TQvIniFile(SectionSettingsPath).ReadBool("Sections", header->FKey, false))
    {
        header->FCollapsed = true;
        content->hide();
    }
    else
        content->show();
    header->show();
    outer->UpdateSize();
    outer->show();
    ArrangeSections(h);
    return content;
}

void AddActionHeader(QWidget* host, const QString& caption, int32_t sortKey, std::function<void()> handler)
{
    QWidget* content = AddSection(host, caption, sortKey);
    auto* section = SectionOf(content);
    content->hide();
    section->FSectionHeader->FOnAction = std::move(handler);
    section->UpdateSize();
    ArrangeSections(section->parentWidget());
}

void RevealSection(QWidget* content)
{
    TSectionOuter* section = SectionOf(content);
    if (!section)
        return;
    section->FSectionHeader->SetCollapsed(false);
    if (QScrollArea* area = ScrollAreaOf(section->parentWidget()))
        area->ensureWidgetVisible(section, 0, 0);
}

void RevealSectionOnly(QWidget* content)
{
    TSectionOuter* section = SectionOf(content);
    if (!section)
        return;
    for (TSectionOuter* other : SectionsOfHost(section->parentWidget(), TSectionOrderMode::smByPosition, false))
        if (other != section && other->FSectionHeader->FContent && !other->FSectionHeader->FOnAction)
            other->FSectionHeader->SetCollapsed(true);
    RevealSection(content);
}

void ArrangeSections(QWidget* control)
{
    QWidget* host = SectionHostOf(control);
    if (!host)
        return;
    auto list = SectionsOfHost(host, TSectionOrderMode::smByKey, true);
    for (TSectionOuter* section : list)
        section->UpdateSize();
    StackSections(host, list);
}

std::vector<TSectionOuter*> SectionsOfHost(QWidget* host, TSectionOrderMode mode, bool useSaved)
{
    std::vector<TSectionOuter*> list;
    if (!host)
        return list;
    for (QObject* child : host->children())
        if (auto* outer = qobject_cast<TSectionOuter*>(child))
            list.push_back(outer);
    if (mode == TSectionOrderMode::smByPosition)
    {
        StableSort(list, [](TSectionOuter* a, TSectionOuter* b) { return a->y() < b->y(); });
        return list;
    }
    StableSort(list, [](TSectionOuter* a, TSectionOuter* b)
               { return std::tie(a->FGroup, a->FSortKey, a->FSeq) < std::tie(b->FGroup, b->FSortKey, b->FSeq); });
    const std::vector<std::string> saved = useSaved ? SavedOrder(host) : std::vector<std::string>{};
    if (saved.empty())
        return list;
    // Sections missing from the saved order follow the saved section before them in key order.
    std::vector<double> rank(list.size());
    double previous = -1;
    for (size_t j = 0; j < list.size(); ++j)
    {
        const auto hit = std::find(saved.begin(), saved.end(), list[j]->FKey);
        if (hit != saved.end())
            previous = rank[j] = double(hit - saved.begin());
        else
            rank[j] = previous + 0.5 + double(j) * 0.0001;
    }
    std::vector<size_t> index(list.size());
    for (size_t j = 0; j < index.size(); ++j)
        index[j] = j;
    std::stable_sort(index.begin(), index.end(), [&](size_t a, size_t b) { return rank[a] < rank[b]; });
    std::vector<TSectionOuter*> sorted;
    for (size_t j : index)
        sorted.push_back(list[j]);
    return sorted;
}

void StackSections(QWidget* host, const std::vector<TSectionOuter*>& sections)
{
    int32_t y = 0;
    for (TSectionOuter* section : sections)
    {
        section->move(0, y);
        y += section->isHidden() ? 1 : TSectionOuter::BottomSpacing() + section->height() + 1;
    }
    // A host inside a scroll area grows with its column so that every section can be scrolled to.
    if (QScrollArea* area = ScrollAreaOf(host); area && !area->widgetResizable())
        host->resize(host->width(), std::max(y, area->viewport()->height()));
}

void SaveSectionOrder(QWidget* host, const std::vector<TSectionOuter*>& sections)
{
    const std::string name = SectionHostName(host);
    if (name.empty())
        return;
    std::list<std::string> keys;
    std::unordered_map<std::string, std::list<std::string>::iterator> where; // first place of each key
    for (TSectionOuter* section : sections)
        where.emplace(section->FKey, keys.insert(keys.end(), section->FKey));
    // Keys of sections absent in this run keep their place after their saved predecessor.
    const std::vector<std::string> saved = SavedOrder(host);
    for (size_t i = 0; i < saved.size(); ++i)
    {
        if (where.count(saved[i]))
            continue;
        auto at = keys.begin();
        if (i > 0)
        {
            const auto before = where.find(saved[i - 1]);
            at = before == where.end() ? keys.end() : std::next(before->second);
        }
        where.emplace(saved[i], keys.insert(at, saved[i]));
    }
    std::string joined;
    bool first = true;
    for (const std::string& key : keys)
    {
        joined += (first ? "" : ",") + key;
        first = false;
    }
    OrderCache()[LowerKey(name)] = joined;
    if (!SectionSettingsPath.empty())
        TQvIniFile(SectionSettingsPath).WriteString("SectionOrder", name, joined);
}

void ResetSectionOrder(QWidget* host)
{
    const std::string name = SectionHostName(host);
    OrderCache().erase(LowerKey(name));
    if (!SectionSettingsPath.empty() && !name.empty())
        TQvIniFile(SectionSettingsPath).DeleteKey("SectionOrder", name);
    StackSections(host, SectionsOfHost(host, TSectionOrderMode::smByKey, false));
}

void MoveSection(TSectionOuter* section, int32_t index)
{
    QWidget* host = section ? section->parentWidget() : nullptr;
    if (!IsRegisteredHost(host))
        return;
    auto list = SectionsOfHost(host, TSectionOrderMode::smByPosition, false);
    list.erase(std::remove(list.begin(), list.end(), section), list.end());
    index = std::clamp(index, 0, int32_t(list.size()));
    list.insert(list.begin() + index, section);
    StackSections(host, list);
    SaveSectionOrder(host, list);
}

int32_t DropIndex(QWidget* host, TSectionOuter* section, int32_t y, int32_t& line)
{
    int32_t counter = 0;
    line = 0;
    for (TSectionOuter* other : SectionsOfHost(host, TSectionOrderMode::smByPosition, false))
    {
        if (other == section)
            continue;
        if (!other->isHidden())
        {
            if (y < other->y() + other->height() / 2)
            {
                line = other->y();
                return counter;
            }
            line = other->y() + other->height();
        }
        ++counter;
    }
    return counter;
}

QWidget* SectionDropIndicator()
{
    return Sections().Indicator;
}

QMenu* SectionMenu(TSectionHeader* header)
{
    TSectionState& state = Sections();
    if (!state.Menu)
    {
        state.Menu = std::make_unique<QMenu>();
        const TResourceString* texts[] = {&utxtui::rsmoveup,
                                          &utxtui::rsmovedown,
                                          &utxtui::rstothetopofthepanel,
                                          &utxtui::rstothebottomofthepanel,
                                          nullptr,
                                          &utxtui::rsdefaultsectionorderinthepanel};
        for (int32_t tag = 0; tag < 6; ++tag)
        {
            QAction* action = texts[tag] ? state.Menu->addAction(QString::fromStdString(texts[tag]->Text))
                                         : state.Menu->addSeparator();
            action->setData(tag);
            QObject::connect(action, &QAction::triggered, [tag] { MenuClicked(tag); });
        }
    }
    state.MenuHeader = header;
    if (ThemeMenuHook)
        ThemeMenuHook(state.Menu.get());
    return state.Menu.get();
}

void FinalizeSections()
{
    TSectionState& state = Sections();
    state.Hosts.clear();
    state.Order.clear();
    state.OrderRead = false;
    state.MenuHeader = nullptr;
    delete state.Indicator.data();
    state.Menu.reset();
}

} // namespace capture
