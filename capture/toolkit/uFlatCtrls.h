#pragma once
// Owner-drawn controls that follow the theme palette: push button, check box and radio item,
// tool-bar speed button, track bar, and the containers built from them (page control with a
// wrapping tab strip, radio group, group box). By day the push button and the check box let
// Qt's style draw their frame and box in the same states; everything else, and everything at
// night, is painted from the palette.

#include "capture/toolkit/uTheme.h"
#include "platform/classlib/Exception.h"

#include <QComboBox>
#include <QDialog>
#include <QPainter>
#include <QProgressBar>
#include <QStyle>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace capture
{

// An index outside a list.
class EListError : public platform::Exception
{
public:
    using Exception::Exception;
};

// The caption colour of a flat control for its font colour.
TColor FlatTextColor(TColor fontColor, bool enabled);
// One line, centred both ways, clipped, "&" taken literally, no background.
void DrawFlatCaption(QPainter& painter, const QRect& rect, const QString& text, TColor color);

// What every flat control shares: caption, font colour and the hot state.
class TFlatControl : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ Text WRITE SetText)

public:
    explicit TFlatControl(QWidget* parent);
    QString Text() const { return caption_; }
    void SetText(const QString& text);
    TColor FontColor = platform::clDefault;
    bool Hot() const { return hot_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // The parent's colour over the client area (the windowed controls start so).
    void FillParentBackground(QPainter& painter);
    virtual void EnabledChanged() {}
    virtual void CaptionChanged() {}

    bool hot_ = false;

private:
    QString caption_;
};

class TFlatButton : public TFlatControl
{
    Q_OBJECT

public:
    explicit TFlatButton(QWidget* parent);
    int32_t ModalResult = 0;
    bool Default = false;
    bool Cancel = false;
    std::function<void(TFlatButton*)> OnClick;
    void Click();
    bool Pressed() const { return pressed_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void EnabledChanged() override { pressed_ = false; }

private:
    bool pressed_ = false;
};

class TFlatCheck : public TFlatControl
{
    Q_OBJECT

public:
    explicit TFlatCheck(QWidget* parent);
    bool Checked() const { return checked_; }
    void SetChecked(bool value);
    // Without events (the radio group and the sibling radio items).
    void SetCheckedQuiet(bool value);
    bool RadioItem = false;
    int32_t Tag = 0;
    std::function<void(TFlatCheck*)> OnChange;
    std::function<void(TFlatCheck*)> OnClick;
    void Click();
    QSize sizeHint() const override;
    QRect BoxRect() const;
    // Where the caption starts; whether the check is tall enough to wrap it onto two lines.
    int32_t TextLeft() const;
    bool WrapsCaption() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool checked_ = false;
};

class TIconList;

class TFlatSpeed : public TFlatControl
{
    Q_OBJECT

public:
    explicit TFlatSpeed(QWidget* parent);
    TIconList* Images() const { return images_; }
    void SetImages(TIconList* images);
    int32_t ImageIndex() const { return imageIndex_; }
    void SetImageIndex(int32_t index);
    uint16_t IconCode() const { return iconCode_; }
    void SetIconCode(uint16_t code);
    bool Down() const { return down_; }
    void SetDown(bool down);
    bool ShowCaption() const { return showCaption_; }
    void SetShowCaption(bool show);
    int32_t GroupIndex = 0;
    bool AllowAllUp = false;
    bool Flat = true;
    std::function<void(TFlatSpeed*)> OnClick;
    void Click();
    bool AutoFitWidth(int32_t margin);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void EnabledChanged() override { pressed_ = false; }

private:
    TIconList* images_ = nullptr;
    int32_t imageIndex_ = -1;
    uint16_t iconCode_ = 0;
    bool down_ = false;
    bool showCaption_ = true;
    bool pressed_ = false;
};

// Every speed button among the direct children with an icon code gets its glyph from the list.
void AssignIconGlyphs(QWidget* container, TIconList* iconList);

class TFlatTrack : public TFlatControl
{
    Q_OBJECT

public:
    explicit TFlatTrack(QWidget* parent);
    int32_t Min() const { return min_; }
    int32_t Max() const { return max_; }
    int32_t Position() const { return position_; }
    void SetMin(int32_t value);
    void SetMax(int32_t value);
    void SetPosition(int32_t value);
    int32_t TickStyle = 0;
    std::function<void(TFlatTrack*)> OnChange;
    QRect ThumbRect() const;
    QRect GrooveRect() const;
    int32_t PositionFromX(int32_t x) const;
    bool Dragging() const { return dragging_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int32_t ThumbCentre() const;
    int32_t min_ = 0;
    int32_t max_ = 10;
    int32_t position_ = 0;
    bool dragging_ = false;
};

class TFlatPages;

class TFlatTabStrip : public QWidget
{
    Q_OBJECT

public:
    TFlatTabStrip(TFlatPages* pages);
    // Lays the tabs out for the width and returns the height they need.
    int32_t Layout(int32_t width);
    const std::vector<QRect>& TabRects() const { return tabRects_; }
    int32_t HotIndex() const { return hotIndex_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int32_t TabAt(const QPoint& point) const;
    TFlatPages* pages_;
    std::vector<QRect> tabRects_;
    int32_t hotIndex_ = -1;
};

class TFlatPages : public QWidget
{
    Q_OBJECT

public:
    explicit TFlatPages(QWidget* parent);
    QWidget* AddPage(const QString& caption);
    int32_t PageCount() const { return int32_t(pages_.size()); }
    QWidget* Page(int32_t i) const;
    QString PageCaption(int32_t i) const;
    int32_t IndexOfPage(const QWidget* page) const;
    QWidget* ActivePage() const;
    int32_t ActiveIndex() const { return activeIndex_; }
    void SetActiveIndex(int32_t i);
    void SetActivePage(QWidget* page);
    bool PageVisible(int32_t i) const;
    void SetPageVisible(int32_t i, bool visible);
    bool ShowTabs() const { return showTabs_; }
    void SetShowTabs(bool value);
    void Clear();
    TFlatTabStrip* Tabs() const { return tabs_; }
    std::function<void(TFlatPages*)> OnChange;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void UpdateTabs();
    void PlacePages();
    TFlatTabStrip* tabs_;
    std::vector<QWidget*> pages_;
    std::vector<QString> captions_;
    std::vector<bool> hidden_;
    int32_t activeIndex_ = -1;
    bool showTabs_ = true;
};

// The frame with its caption that the radio group and the group box share.
void PaintGroupFrame(QWidget* control, QPainter& painter, const QString& caption, TColor fontColor);

class TFlatRadioGroup : public TFlatControl
{
    Q_OBJECT

public:
    explicit TFlatRadioGroup(QWidget* parent);
    const QStringList& Items() const { return items_; }
    void SetItems(const QStringList& items);
    int32_t ItemIndex() const { return itemIndex_; }
    void SetItemIndex(int32_t i);
    int32_t Columns() const { return columns_; }
    void SetColumns(int32_t n);
    const std::vector<TFlatCheck*>& Buttons() const { return buttons_; }
    std::function<void(TFlatRadioGroup*)> OnClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Rebuild();
    void LayoutItems();
    void CaptionChanged() override { LayoutItems(); }
    void ItemClicked(TFlatCheck* item);
    QStringList items_;
    int32_t itemIndex_ = -1;
    int32_t columns_ = 1;
    std::vector<TFlatCheck*> buttons_;
};

class TFlatGroupBox : public TFlatControl
{
    Q_OBJECT

public:
    explicit TFlatGroupBox(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
};

} // namespace capture
