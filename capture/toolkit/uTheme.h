#pragma once
// The colour vocabulary of the day and night looks: 25 colour roles with a day and a night table,
// the palette in force, the mapper that carries colours of existing controls from one palette to
// the other, the dimming of fixed colours at night, and icon lists whose glyphs are drawn from an
// icon font in one tint.

#include "platform/gui/Graphics.h"

#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace capture
{

using platform::TColor;

enum TThemeColor : uint8_t
{
    tcToolbar,
    tcToolLine,
    tcPanel,
    tcPanelHead,
    tcPanelHeadTx,
    tcSection,
    tcSectionLine,
    tcSectionTx,
    tcHint,
    tcPreviewBg,
    tcIcon,
    tcText,
    tcEditBg,
    tcDefBg,
    tcBtnFace,
    tcBtnHot,
    tcBtnDown,
    tcBtnLine,
    tcDisabled,
    tcAccent,
    tcOk,
    tcBusy,
    tcErr,
    tcOverlay,
    tcOverlay2,
    tcCount
};

using TThemePalette = std::array<TColor, tcCount>;

extern const TThemePalette DayPalette;
extern const TThemePalette NightPalette;
extern bool NightMode;

TThemePalette CurrentPalette();
// The palette of `color` in force; short for CurrentPalette()[color].
TColor ThemeColor(TThemeColor color);
// Switches the palette in force and returns the one before; nothing is repainted here.
TThemePalette SetNightMode(bool on);
// At night a colour's brightest channel as red with a fifth of it as green; unchanged by day.
TColor NightColor(TColor c);
TColor MapPaletteColor(TColor c, const TThemePalette& fromPalette, const TThemePalette& toPalette, bool isFont);

// Installed-font test used to choose the icon font; the tests put a list without icon fonts in
// place. An empty function goes back to Qt's font database.
void SetFontInstalledHook(std::function<bool(const QString& family)> hook);
// "Segoe Fluent Icons", else "Segoe MDL2 Assets", else "FontAwesome"; empty when none is
// installed (the search is repeated at the next call).
QString IconFontName();
bool IconFontIsFontAwesome();
QString IconGlyphText(uint16_t code);
uint16_t FontAwesomeCode(uint16_t code);
// Forgets the chosen icon font (the next IconFontName searches again).
void ResetIconFont();

// The section pop-up menu calls it before it is shown; the night painting sets it.
extern std::function<void(QMenu* menu)> ThemeMenuHook;

// An image list of size x size glyphs of one icon font, tinted one colour: each image is an
// alpha mask in that colour, so a new tint renders every glyph again at the same index.
class TIconList
{
public:
    TIconList(int32_t size, TColor color);
    ~TIconList();
    TIconList(const TIconList&) = delete;
    TIconList& operator=(const TIconList&) = delete;

    int32_t Width() const { return size_; }
    int32_t Height() const { return size_; }
    int32_t Count() const { return int32_t(images_.size()); }
    TColor Color() const { return color_; }
    const QImage& Image(int32_t index) const { return images_.at(size_t(index)); }

    int32_t IconIndex(uint16_t code);
    // A picture of its own instead of a glyph (its code is 0): a new tint leaves it as it is.
    int32_t AddImage(const QImage& image);
    void SetColor(TColor color);
    TIconList* DisabledList();
    uint16_t CodeAt(int32_t index) const;
    // Draws an image; disabled images are drawn faded (glyph images of the companion list are
    // the speed button's business).
    void Draw(QPainter& painter, int32_t x, int32_t y, int32_t index, bool enabled = true) const;

private:
    QImage Render(uint16_t code) const;

    int32_t size_;
    TColor color_;
    std::vector<uint16_t> codes_;
    std::vector<QImage> images_;
    std::unique_ptr<TIconList> disabled_;
};

// Every icon list in existence, in creation order.
const std::vector<TIconList*>& IconLists();

// ---- Collapsible side-panel sections ----
// A section is a header with a caption and a marker glyph above a content panel, in a column
// (the host) registered by name. Collapsed states and each host's order live in the settings
// file, so the column looks the same at the next start.

class TSectionHeader;

class TSectionOuter : public QWidget
{
    Q_OBJECT

public:
    explicit TSectionOuter(QWidget* host);
    int32_t FSeq = 0;
    int32_t FGroup = 0;
    int32_t FSortKey = 0;
    std::string FKey;
    TSectionHeader* FSectionHeader = nullptr;
    // Height from the header and the (visible) content; the width is the host's.
    void UpdateSize();
    static int32_t BottomSpacing();
};

class TSectionHeader : public QWidget
{
    Q_OBJECT

public:
    explicit TSectionHeader(TSectionOuter* outer);
    QWidget* FContent = nullptr;
    bool FCollapsed = false;
    std::string FKey;
    std::function<void()> FOnAction;
    QString Caption;
    void SetCollapsed(bool value);
    void Click();
    bool Dragging() const { return dragging_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPoint downPos_;
    bool mouseDown_ = false;
    bool dragging_ = false;
    bool suppressClick_ = false;
};

// Where collapsed states and orders are kept (empty: nothing is read or written).
extern std::string SectionSettingsPath;

enum class TSectionOrderMode
{
    smByPosition,
    smByKey
};

void RegisterSectionHost(QWidget* host, const std::string& name);
// The section key of a caption: its English text with every blank as "_".
std::string SectionKeyOf(const QString& caption);
QWidget* AddSection(QWidget* host, const QString& caption, int32_t sortKey, const std::string& key = {},
                    QWidget* content = nullptr);
void AddActionHeader(QWidget* host, const QString& caption, int32_t sortKey, std::function<void()> handler);
void RevealSection(QWidget* content);
void RevealSectionOnly(QWidget* content);
void ArrangeSections(QWidget* control);
// The registered host of a control (itself or its nearest registered ancestor), or nullptr.
QWidget* SectionHostOf(QWidget* control);
std::string SectionHostName(QWidget* host);
std::vector<TSectionOuter*> SectionsOfHost(QWidget* host, TSectionOrderMode mode, bool useSaved);
void StackSections(QWidget* host, const std::vector<TSectionOuter*>& sections);
void SaveSectionOrder(QWidget* host, const std::vector<TSectionOuter*>& sections);
void ResetSectionOrder(QWidget* host);
void MoveSection(TSectionOuter* section, int32_t index);
// The index a dragged section would take when dropped at host height y; `line` gets the
// indicator's position.
int32_t DropIndex(QWidget* host, TSectionOuter* section, int32_t y, int32_t& line);
// The shared drop indicator (nullptr before the first drag) and header menu.
QWidget* SectionDropIndicator();
QMenu* SectionMenu(TSectionHeader* header);
// Empties the host registry and the order cache (the unit's end; tests start afresh with it).
void FinalizeSections();

} // namespace capture
