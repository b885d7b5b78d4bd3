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

// ---- Night painting of the other controls, dialog helper, message and input boxes ----
// Qt's own controls follow the night look through their palettes and a style of ours that
// paints edit frames, drop-down and spin arrows in the state colours; the colours a control was
// designed with are kept beside it (ControlColor, ControlFontColor) so that every switch maps
// them from one palette to the other.

// The colour model of the class library kept beside each widget: a colour and a font colour,
// each either the parent's or the control's own. Edits, combo boxes, list boxes and spin boxes
// start with their own clWindow, windows with their own clDefault, everything else with the
// parent's colour; every control starts with the parent's font.
bool ControlParentColor(const QWidget* w);
TColor ControlColor(const QWidget* w);
void SetControlColor(QWidget* w, TColor color);
bool ControlParentFont(const QWidget* w);
TColor ControlFontColor(const QWidget* w);
void SetControlFontColor(QWidget* w, TColor color);
bool IsEditLike(const QWidget* w);

void ApplyThemeToForm(QWidget* form);
void ApplyThemeToControl(QWidget* control, const TThemePalette& fromPalette);
void ApplyPaletteToControl(QWidget* control, const TThemePalette& fromPalette, const TThemePalette& toPalette);
// Qt cannot colour the window manager's title bar: nothing happens.
void ApplyTitleBarTheme(QWidget* form);
void ThemeMenu(QWidget* menu); // a QMenu or a QMenuBar; nullptr is ignored
void ThemeComboBox(QComboBox* combo);
void ThemeProgressBar(QProgressBar* bar);
// Whether the night drop-down painting has taken the combo box over.
bool ComboPainted(const QComboBox* combo);
// The style that paints frames and arrows at night (the base style by day).
QStyle* NightStyle();

// A status bar with the class library's panels; the last panel takes the rest of the width.
struct TStatusPanel
{
    QString Text;
    int32_t Width = 50;
};

class TStatusBar : public QWidget
{
    Q_OBJECT

public:
    explicit TStatusBar(QWidget* parent);
    std::vector<TStatusPanel> Panels;
    void SetPanelText(size_t index, const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Paints the status bar's panels in the night colours in its place.
class TStatusMirror : public QWidget
{
    Q_OBJECT

public:
    TStatusMirror(TStatusBar* statusBar, QWidget* parent);
    TStatusBar* StatusBar() const { return statusBar_; }
    int32_t PaintCount() const { return paintCount_; }
    // Every panel text followed by a separator.
    QString PanelTexts() const;
    const QString& LastText() const { return lastText_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TStatusBar* statusBar_;
    QString lastText_;
    int32_t paintCount_ = 0;
};

void ThemeStatusBar(TStatusBar* statusBar);
void HideStatusBar(TStatusBar* statusBar);
void UpdateStatusMirror();
TStatusMirror* StatusMirror();

// Esc and Enter for a dialog of flat buttons, and the night look when it is shown.
class TFlatDialogHelper : public QObject
{
    Q_OBJECT

public:
    explicit TFlatDialogHelper(QWidget* form);
    ~TFlatDialogHelper() override;
    // The form's show handler before the helper took it over; runs first.
    std::function<void()> PreviousOnShow;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool KeyDown(QKeyEvent* event);
    QWidget* form_;
};

TFlatDialogHelper* AttachFlatDialogHelper(QWidget* form);
// The first visible, enabled flat button with Cancel (or Default) set, depth-first in child order.
TFlatButton* FindFlatButton(QWidget* container, bool cancel);
// Centres a new window over the program's main window (or the screen without one).
void CentreOnMainWindow(QWidget* window);

enum class TMsgDlgType
{
    mtWarning,
    mtError,
    mtInformation,
    mtConfirmation,
    mtCustom
};

enum TMsgDlgBtn : uint32_t
{
    mbYes = 1,
    mbNo = 2,
    mbOK = 4,
    mbCancel = 8,
    mbAbort = 16,
    mbRetry = 32,
    mbIgnore = 64,
    mbAll = 128,
    mbNoToAll = 256,
    mbYesToAll = 512,
    mbHelp = 1024,
    mbClose = 2048
};
using TMsgDlgButtons = uint32_t;

// Modal results of the class library.
enum : int32_t
{
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10,
    mrClose = 11
};

// The night message window, built but not shown (FlatMessageDlg shows it).
std::unique_ptr<QDialog> BuildFlatMessageDlg(const QString& caption, const QString& text, TMsgDlgType dlgType,
                                             TMsgDlgButtons buttons);
int32_t FlatMessageDlg(const QString& caption, const QString& text, TMsgDlgType dlgType, TMsgDlgButtons buttons,
                       int32_t helpContext = 0);
std::unique_ptr<QDialog> BuildFlatInputQuery(const QString& caption, const QString& prompt, const QString& value);
bool FlatInputQuery(const QString& caption, const QString& prompt, QString& value);

} // namespace capture
