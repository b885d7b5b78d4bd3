/*
 * Docks tool panels around a central preview area by moving each panel's frame between parents: a
 * page of a side site, the bottom site, a floating window, or a hidden parking widget. Commands
 * such as showing, placing or resetting a panel change only the fields of TToolPanel and the
 * hide-all flag, then call Relayout, which rebuilds the arrangement from that state. Splitter
 * drags and floating windows work the other way: the sizes they leave on screen are read back into
 * the panel before they are needed again. LoadLayout and SaveLayout carry the same state to and
 * from the settings, so panels must be added before a layout is loaded.
 */
#include "capture/panels/uDockPanels.h"

#include "capture/toolkit/uFlatNight.h"
#include "capture/toolkit/uUIHelpers.h"
#include "platform/classlib/Exception.h"
#include "platform/classlib/Format.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <charconv>

namespace capture
{

using platform::ArrangeChildren;
using platform::LayoutOf;
using platform::TAlign;

namespace
{

constexpr uint16_t kHideGlyph = 0xE711;
constexpr uint16_t kFloatGlyph = 0xE8A7;
constexpr uint16_t kPlaceGlyph = 0xE712;

std::function<TScreenAreas()> gScreenAreasHook;

const char* const kSection = "Layout";

QWidget* NewPanel(QWidget* parent, TThemeColor color)
{
    auto* w = new QWidget(parent);
    SetControlColor(w, ThemeColor(color));
    return w;
}

// Only records the alignment; the widget moves when ArrangeChildren next runs on its parent.
void SetAlign(QWidget* w, TAlign align)
{
    LayoutOf(w).Align = align;
}

// Sizes as the layout gives them: the bounds of an aligned control are the size it keeps along
// its edge (the layout stretches the other side).
void SetLayoutSize(QWidget* w, int32_t width, int32_t height)
{
    // The position is kept from the recorded bounds, or from the live geometry if none are
    // recorded yet. HasBounds must be set, because SiteWidth and SiteHeight ignore the bounds
    // without it.
    platform::TControlLayout& l = LayoutOf(w);
    const QRect b = l.HasBounds ? l.Bounds : w->geometry();
    l.Bounds = QRect(b.left(), b.top(), width, height);
    l.HasBounds = true;
    w->resize(width, height);
}

void SetLayoutWidth(QWidget* w, int32_t width)
{
    SetLayoutSize(w, width, SiteHeight(w));
}

void SetLayoutHeight(QWidget* w, int32_t height)
{
    SetLayoutSize(w, SiteWidth(w), height);
}

// Moves a frame into another parent, shown there with the given alignment.
void Reparent(QWidget* frame, QWidget* parent, TAlign align)
{
    SetAlign(frame, align);
    if (frame->parentWidget() != parent)
        frame->setParent(parent);
    // Qt hides a widget when its parent changes, so it has to be shown again. This also clears the
    // frame's own hidden flag, which IsBottomTile tests.
    frame->show();
}

// Keeps LastDock within the three docked places: a panel that floats by default has no dock to
// return to and gets the right site.
TDockPlace LastDockFor(TDockPlace place)
{
    return place == dpFloat ? dpRight : place;
}

// Takes 64 bits so that scaled products can be limited before they are narrowed. If hi is below
// lo, lo wins: with an empty work area the upper limit is 0 and the result is the lower limit,
// where std::clamp with crossed limits would be undefined.
int32_t ClampWide(int64_t v, int32_t lo, int32_t hi)
{
    return int32_t(std::clamp<int64_t>(v, lo, std::max(lo, hi)));
}

// ".Float": exactly four parts between commas, each an integer or 0.
bool ParseFloatBounds(const std::string& text, TPanelBounds& bounds)
{
    // The text holds left, top, width and height, while the result holds edges: "10,20,300,400"
    // gives {10, 20, 310, 420}. A wrong number of parts returns false and leaves `bounds`
    // untouched; "10,x,300,400" is accepted with a top of 0.
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;)
    {
        const size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (parts.size() != 4)
        return false;
    int32_t v[4];
    for (size_t i = 0; i < 4; ++i)
    {
        int64_t n = 0;
        const std::string& p = parts[i];
        const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
        // Each value is limited to half the int32_t range so that adding a width to a left edge,
        // or a height to a top edge, can't overflow. A part with trailing characters, or one too
        // long for 64 bits, counts as 0.
        v[i] = ec == std::errc() && end == p.data() + p.size() && !p.empty()
                   ? ClampWide(n, INT32_MIN / 2, INT32_MAX / 2)
                   : 0;
    }
    bounds = {v[0], v[1], v[0] + v[2], v[1] + v[3]};
    return true;
}

// The edges come from position plus size because QRect::right() and bottom() lie one pixel short
// of that. A 300 by 400 window at 10,20 gives {10, 20, 310, 420}; with right() it would lose a
// pixel each time it was stored and placed again.
TPanelBounds BoundsOf(const QRect& r)
{
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// The floating windows: a close hides the window, and the manager hears of it.
class TFloatForm : public QWidget
{
public:
    TFloatForm(QWidget* owner, const QString& caption) : QWidget(owner, Qt::Tool)
    {
        setWindowTitle(caption);
        SetControlColor(this, ThemeColor(tcPanel));
    }
    std::function<void()> OnClosed;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // Ignoring the event keeps Qt from closing the window itself. The handler set in
        // EnsureFloatForm hides it instead, so the window can be used again with its panel.
        event->ignore();
        if (OnClosed)
            OnClosed();
    }
    void resizeEvent(QResizeEvent*) override { ArrangeChildren(this); }
};

} // namespace

// Without a hook or a primary screen both rectangles stay empty. PlaceFloatForm then skips its
// desktop checks, and LoadLayout falls back to its lower size limits.
TScreenAreas ScreenAreas()
{
    if (gScreenAreasHook)
        return gScreenAreasHook();
    TScreenAreas areas;
    if (QScreen* screen = QGuiApplication::primaryScreen())
    {
        areas.WorkArea = screen->availableGeometry();
        areas.VirtualDesktop = screen->virtualGeometry();
    }
    return areas;
}

void SetScreenAreasHook(std::function<TScreenAreas()> hook)
{
    gScreenAreasHook = std::move(hook);
}

// Prefers the recorded bounds to the live width, since those are what SetLayoutSize writes and the
// next arrangement uses. The widget's own width serves only while no bounds are recorded.
int32_t SiteWidth(QWidget* w)
{
    const platform::TControlLayout* l = platform::FindControlLayout(w);
    return l && l->HasBounds ? l->Bounds.width() : w->width();
}

int32_t SiteHeight(QWidget* w)
{
    const platform::TControlLayout* l = platform::FindControlLayout(w);
    return l && l->HasBounds ? l->Bounds.height() : w->height();
}

// ---- TDockSplitter ----

TDockSplitter::TDockSplitter(QWidget* parent, QWidget* sized, TAlign align)
    : QWidget(parent), sized_(sized), align_(align)
{
    SetAlign(this, align);
    const int32_t thick = ScalePx(5);
    // Both sides get the thickness; the layout then stretches the bar along the edge it is aligned
    // to.
    SetLayoutSize(this, thick, thick);
    setCursor(align == TAlign::alBottom ? Qt::SplitVCursor : Qt::SplitHCursor);
}

void TDockSplitter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), platform::ColorToQColor(ThemeColor(tcToolLine)));
}

void TDockSplitter::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Global coordinates are needed because the bar itself moves during the drag, which would
    // shift positions measured relative to it.
    start_ = event->globalPosition().toPoint();
    startSize_ = align_ == TAlign::alBottom ? SiteHeight(sized_) : SiteWidth(sized_);
}

void TDockSplitter::mouseMoveEvent(QMouseEvent* event)
{
    // A negative start size means that no drag is running, so moves without a left press before
    // them do nothing.
    if (startSize_ < 0)
        return;
    const QPoint d = event->globalPosition().toPoint() - start_;
    // A bar right of its control grows it when dragged right; a bar left of or above its
    // control grows it when dragged left or up.
    const int32_t delta = align_ == TAlign::alLeft ? d.x() : align_ == TAlign::alRight ? -d.x() : -d.y();
    // The size is worked out from the start of the drag, not from the previous move, so rounding
    // and the lower limit don't add up. For a right-hand control of 340 dragged 40 pixels to the
    // left, d.x() is -40, delta is 40 and the new width 380.
    const int32_t size = std::max(ScalePx(30), startSize_ + delta);
    if (align_ == TAlign::alBottom)
        SetLayoutHeight(sized_, size);
    else
        SetLayoutWidth(sized_, size);
    // The new size must be arranged before OnMoved runs, as the bottom tiles' handler measures and
    // arranges the site again.
    ArrangeChildren(parentWidget());
    if (OnMoved)
        OnMoved();
}

void TDockSplitter::mouseReleaseEvent(QMouseEvent*)
{
    startSize_ = -1;
}

// ---- TDockSite ----

TDockSite::~TDockSite() = default; // the widgets belong to their parents

// ---- TPanelManager ----

TPanelManager::TPanelManager(QWidget* hostForm, QWidget* parentControl)
    : QObject(hostForm), host_(hostForm), parent_(parentControl)
{
    icons_ = std::make_unique<TIconList>(ScalePx(16), ThemeColor(tcPanelHeadTx));
    placementMenu_ = std::make_unique<QMenu>();
    // Creation order is the order of the alignment: each site before its splitter, the centre
    // last, so the sites lie at the edges and the centre fills what they leave.
    sites_[dpLeft].reset(MakeSite(0, parent_, TAlign::alLeft, ScalePx(320)));
    sites_[dpRight].reset(MakeSite(1, parent_, TAlign::alRight, ScalePx(340)));
    centre_ = new QWidget(parent_);
    SetAlign(centre_, TAlign::alClient);
    // The bottom site is a child of the centre, not of the parent control, so it spans only the
    // width between the side sites.
    sites_[dpBottom].reset(MakeSite(2, centre_, TAlign::alBottom, ScalePx(190)));
    BottomSite().Outer->installEventFilter(this);
    // The parking widget holds the frames that are not laid out. It stays hidden, so a frame in it
    // can't be seen even though Reparent calls show() on it.
    parking_ = new QWidget(parent_);
    parking_->hide();
    platform::SetBounds(parking_, 0, 0, ScalePx(300), ScalePx(300));
    platform::AutoArrange(parent_);
}

TPanelManager::~TPanelManager() = default;

// The caller takes ownership of the returned site, while its widgets belong to their Qt parents.
// Only the left and right sites get Pages; for the bottom site it stays null, which ActiveId
// checks. Site and bar start hidden until a layout finds a panel for them.
TDockSite* TPanelManager::MakeSite(int32_t index, QWidget* parent, TAlign align, int32_t size)
{
    auto* site = new TDockSite;
    site->SiteIndex = index;
    site->Outer = NewPanel(parent, tcPanel);
    SetAlign(site->Outer, align);
    if (align == TAlign::alBottom)
        SetLayoutHeight(site->Outer, size);
    else
    {
        SetLayoutWidth(site->Outer, size);
        site->Pages = new TFlatPages(site->Outer);
        SetAlign(site->Pages, TAlign::alClient);
    }
    site->Splitter = new TDockSplitter(parent, site->Outer, align);
    site->Outer->hide();
    site->Splitter->hide();
    return site;
}

// Creates the panel in the parking widget without laying it out: it appears only after a later
// Relayout, for example the one in LoadLayout. The tile size is given unscaled, and a default
// place outside 0 to 3 is limited to that range.
TToolPanel* TPanelManager::AddPanel(const std::string& id, const QString& title, int32_t defaultPlace,
                                    bool defaultVisible, int32_t defaultTileSize)
{
    auto owned = std::make_unique<TToolPanel>();
    TToolPanel* p = owned.get();
    p->Manager = this;
    p->Id = id;
    p->Title = title;
    p->DefaultPlace = TDockPlace(std::clamp(defaultPlace, 0, 3));
    p->Place = p->DefaultPlace;
    p->LastDock = LastDockFor(p->DefaultPlace);
    p->Visible = p->DefaultVisible = defaultVisible;
    p->TileSize = p->DefaultTileSize = ScalePx(defaultTileSize);

    p->Frame = NewPanel(parking_, tcPanel);
    p->Header = NewPanel(p->Frame, tcPanelHead);
    SetAlign(p->Header, TAlign::alTop);
    SetLayoutHeight(p->Header, ScalePx(26));
    p->Header->installEventFilter(this);
    // Right-aligned in creation order: the hide button at the right edge, then float, then
    // placement.
    const auto button = [&](uint16_t glyph, const QString& hint)
    {
        auto* b = new TFlatSpeed(p->Header);
        SetAlign(b, TAlign::alRight);
        SetLayoutWidth(b, ScalePx(24));
        b->Flat = true;
        b->SetShowCaption(false);
        b->SetIconCode(glyph);
        b->setToolTip(hint);
        return b;
    };
    p->HideButton = button(kHideGlyph, "Hide panel");
    p->FloatButton = button(kFloatGlyph, QString());
    p->PlaceButton = button(kPlaceGlyph, "Panel placement");
    AssignIconGlyphs(p->Header, icons_.get());
    // The handlers keep the raw pointer. It stays valid because panels_ owns each panel through a
    // unique_ptr, so growing the vector doesn't move the panel itself, and panels are not removed
    // while the manager lives.
    p->HideButton->OnClick = [this, p](TFlatSpeed*) { SetPanelVisible(p, false); };
    p->FloatButton->OnClick = [this, p](TFlatSpeed*) { ToggleFloat(p); };
    p->PlaceButton->OnClick = [this, p](TFlatSpeed* b) { ShowPlacementMenu(p, b); };

    p->TitleLabel = new QLabel(title, p->Header);
    SetAlign(p->TitleLabel, TAlign::alClient);
    LayoutOf(p->TitleLabel).BorderSpacing.Left = ScalePx(8);
    p->TitleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont bold = p->TitleLabel->font();
    bold.setBold(true);
    p->TitleLabel->setFont(bold);
    SetControlFontColor(p->TitleLabel, ThemeColor(tcPanelHeadTx));
    // The label covers most of the header, so a double-click usually lands on it and it needs the
    // filter as well.
    p->TitleLabel->installEventFilter(this);

    p->Content = NewPanel(p->Frame, tcPanel);
    SetAlign(p->Content, TAlign::alClient);
    panels_.push_back(std::move(owned));
    UpdatePanelHeader(p);
    return p;
}

TToolPanel* TPanelManager::FindPanel(const std::string& id) const
{
    for (const auto& p : panels_)
        if (p->Id == id)
            return p.get();
    return nullptr;
}

TToolPanel* TPanelManager::PanelByIndex(int32_t i) const
{
    if (i < 0 || i >= PanelCount())
        throw EListError(platform::Format("List index (%d) out of bounds", {i}));
    return panels_[size_t(i)].get();
}

TToolPanel* TPanelManager::PanelOfHeader(const QObject* object) const
{
    for (const auto& p : panels_)
        if (object == p->Header || object == p->TitleLabel)
            return p.get();
    return nullptr;
}

TToolPanel* TPanelManager::PanelOfForm(const QObject* object) const
{
    for (const auto& p : panels_)
        if (object == p->FloatForm)
            return p.get();
    return nullptr;
}

// A page is matched to its panel through the parent of the frame. That works only while the frames
// are on their pages, so it finds nothing once ParkPanels has run.
TToolPanel* TPanelManager::PanelOnPage(const TDockSite& site, const QWidget* page) const
{
    if (!page)
        return nullptr;
    for (const auto& p : panels_)
        if (p->Frame->parentWidget() == page && site.Pages->IndexOfPage(page) >= 0)
            return p.get();
    return nullptr;
}

std::string TPanelManager::ActiveId(const TDockSite& site) const
{
    const TToolPanel* p = site.Pages ? PanelOnPage(site, site.Pages->ActivePage()) : nullptr;
    return p ? p->Id : std::string();
}

// The first bottom panel fills the site with alClient and doesn't count; only the right-aligned
// ones after it have a width of their own. isHidden() looks at the frame's own flag, so tiles
// still count while hide-all has hidden the whole site.
bool TPanelManager::IsBottomTile(const TToolPanel* panel) const
{
    return panel->Frame->parentWidget() == BottomSite().Outer && !panel->Frame->isHidden() &&
           LayoutOf(panel->Frame).Align == TAlign::alRight;
}

bool TPanelManager::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick)
        if (TToolPanel* p = PanelOfHeader(watched))
        {
            ToggleFloat(p);
            return true;
        }
    // While Relayout runs, the tiles are only partly in place and resizes are ignored; ArrangeAll
    // does the sizing at the end. The event still goes on to the widget itself.
    if (event->type() == QEvent::Resize && watched == BottomSite().Outer && !laying_)
        BottomSiteResize();
    return QObject::eventFilter(watched, event);
}

// ---- layout ----

void TPanelManager::ParkPanels()
{
    for (const auto& p : panels_)
    {
        if (p->Frame->parentWidget() != parking_)
            Reparent(p->Frame, parking_, TAlign::alNone);
        // A window whose panel goes on floating stays open, so it doesn't flicker or move during a
        // layout. Any other window is hidden, after its geometry is saved for the next time the
        // panel floats.
        if (p->FloatForm && p->FloatForm->isVisible() && (hideAll_ || !p->Visible || p->Place != dpFloat))
        {
            p->FloatBounds = BoundsOf(p->FloatForm->geometry());
            p->FloatForm->hide();
        }
    }
}

// Expects the site's pages to have been cleared and the frames parked. Pages follow the order in
// which panels were added, not the order in which they were docked here.
void TPanelManager::LayOutSidePages(TDockSite& site, TDockPlace place, const std::string& activeId)
{
    int32_t count = 0;
    for (const auto& p : panels_)
    {
        if (!p->Visible || p->Place != place)
            continue;
        QWidget* page = site.Pages->AddPage(p->Title);
        platform::AutoArrange(page);
        Reparent(p->Frame, page, TAlign::alClient);
        ++count;
    }
    site.Pages->SetShowTabs(count >= 2);
    // The panel that was active may have been hidden or moved to another place since. Its frame is
    // then not on a page of this site, and the first page is chosen.
    const TToolPanel* remembered = activeId.empty() ? nullptr : FindPanel(activeId);
    if (remembered && site.Pages->IndexOfPage(remembered->Frame->parentWidget()) >= 0)
        site.Pages->SetActivePage(remembered->Frame->parentWidget());
    else if (site.Pages->PageCount() > 0)
        site.Pages->SetActiveIndex(0);
    const bool shown = count > 0 && !hideAll_;
    site.Outer->setVisible(shown);
    site.Splitter->setVisible(shown);
}

void TPanelManager::LayOutBottomSite()
{
    TDockSite& site = BottomSite();
    std::vector<TToolPanel*> tiles;
    for (const auto& p : panels_)
        if (p->Visible && p->Place == dpBottom)
            tiles.push_back(p.get());
    for (size_t i = 0; i < tiles.size(); ++i)
    {
        TToolPanel* p = tiles[i];
        if (i == 0)
        {
            Reparent(p->Frame, site.Outer, TAlign::alClient);
            continue;
        }
        Reparent(p->Frame, site.Outer, TAlign::alRight);
        SetLayoutWidth(p->Frame, p->TileSize);
        // Setting both widths alike tells CaptureTileSizes that the user has not dragged this tile
        // yet.
        p->AppliedTileWidth = p->TileSize;
        auto* bar = new TDockSplitter(site.Outer, p->Frame, TAlign::alRight);
        bar->OnMoved = [this] { BottomSiteResize(); };
        bar->show();
        site.SplitterList.push_back(bar);
    }
    // Right-aligned controls are placed from the right edge in child order: the last tile first,
    // then its bar, so that the site reads first panel, bar, second panel, bar, third panel.
    for (size_t i = tiles.size(); i-- > 1;)
    {
        // SplitterList[i - 1] belongs to tiles[i], because the first tile has no bar. With tiles
        // A, B and C the children are raised in the order C, its bar, B, its bar, and the site
        // reads A, bar, B, bar, C.
        tiles[i]->Frame->raise();
        site.SplitterList[i - 1]->raise();
    }
    const bool shown = !tiles.empty() && !hideAll_;
    site.Outer->setVisible(shown);
    site.Splitter->setVisible(shown);
}

void TPanelManager::ShowFloatingPanels()
{
    if (hideAll_)
        return;
    for (const auto& p : panels_)
    {
        if (!p->Visible || p->Place != dpFloat)
            continue;
        EnsureFloatForm(p.get());
        Reparent(p->Frame, p->FloatForm, TAlign::alClient);
        // Windows are not opened before the main window is visible, so panels that float at
        // startup need a Relayout after it is shown. A window that is already open keeps its
        // position.
        if (!p->FloatForm->isVisible() && host_->isVisible())
        {
            PlaceFloatForm(p.get());
            p->FloatForm->show();
        }
        ArrangeChildren(p->FloatForm);
    }
}

void TPanelManager::ArrangeAll()
{
    ArrangeChildren(parent_);
    for (TDockSite* site : {&LeftSite(), &RightSite()})
        for (int32_t i = 0; i < site->Pages->PageCount(); ++i)
            ArrangeChildren(site->Pages->Page(i));
    BottomSiteResize();
}

// Rebuilds the whole arrangement from the panels' fields, and the order matters. The active ids
// are read while the frames are still on their pages, and the frames are parked before the pages
// are cleared, because a Qt widget that is deleted takes its children with it.
void TPanelManager::Relayout()
{
    laying_ = true;
    const std::string leftActive = ActiveId(LeftSite());
    const std::string rightActive = ActiveId(RightSite());
    ParkPanels();
    LeftSite().Pages->Clear();
    RightSite().Pages->Clear();
    // The bars are deleted at once, so a bar's OnMoved must not lead here: its mouse handler would
    // return into a deleted widget. That is why OnMoved calls only BottomSiteResize.
    for (TDockSplitter* bar : BottomSite().SplitterList)
        delete bar;
    BottomSite().SplitterList.clear();
    LayOutSidePages(LeftSite(), dpLeft, leftActive);
    LayOutSidePages(RightSite(), dpRight, rightActive);
    LayOutBottomSite();
    for (const auto& p : panels_)
        UpdatePanelHeader(p.get());
    // Cleared before the final arrangement, so that resizes of the bottom site count again.
    laying_ = false;
    ArrangeAll();
    ShowFloatingPanels();
}

// The label is shown only where nothing else names the panel: in the bottom site, or on a side
// site whose tabs are hidden because it has one page. Floating panels have the window's title
// instead.
void TPanelManager::UpdatePanelHeader(TToolPanel* panel)
{
    panel->FloatButton->setToolTip(panel->Place == dpFloat ? "Dock (double-click the header)"
                                                           : "Floating window (double-click the header)");
    const QWidget* at = panel->Frame->parentWidget();
    bool label = at == BottomSite().Outer;
    for (TDockSite* site : {&LeftSite(), &RightSite()})
        if (at && site->Pages->IndexOfPage(at) >= 0)
            label = !site->Pages->ShowTabs();
    panel->TitleLabel->setVisible(label);
}

void TPanelManager::BottomSiteResize()
{
    // Has to come first: the loop below overwrites the tile widths, and a dragged width not yet
    // captured would be lost.
    CaptureTileSizes();
    std::vector<TToolPanel*> tiles;
    int64_t sum = 0;
    for (const auto& p : panels_)
        if (IsBottomTile(p.get()))
        {
            tiles.push_back(p.get());
            sum += p->TileSize;
        }
    if (!tiles.empty())
    {
        const int32_t client = BottomSite().Outer->contentsRect().width();
        // The first panel keeps half of the site, or ScalePx(280) if that is more, and the tiles
        // share what is left after the bars. With unscaled sizes, a client width of 1000 and two
        // tiles of 300, room is 1000 - 500 - 10 = 490, the factor 490/600 and each tile 245 wide.
        const int64_t room = int64_t(client) - std::max(client / 2, ScalePx(280)) - int64_t(tiles.size()) * ScalePx(5);
        const double factor = room < sum && sum > 0 ? double(std::max<int64_t>(room, 0)) / double(sum) : 1.0;
        for (TToolPanel* p : tiles)
        {
            // TileSize keeps the wanted width and only AppliedTileWidth takes the reduced one, so
            // tiles grow back when the site widens. The lower limit may make the tiles together
            // wider than the room.
            const int32_t width = std::max(ScalePx(120), int32_t(std::lround(double(p->TileSize) * factor)));
            SetLayoutWidth(p->Frame, width);
            p->AppliedTileWidth = width;
        }
    }
    ArrangeChildren(BottomSite().Outer);
}

// A width that differs from the one last applied can only come from a drag, and becomes the wanted
// size. A tile shrunk from 300 to 245 and left alone still has 245 applied, so its 300 is kept.
void TPanelManager::CaptureTileSizes()
{
    for (const auto& p : panels_)
        if (IsBottomTile(p.get()) && p->AppliedTileWidth > 0 && p->AppliedTileWidth != SiteWidth(p->Frame))
            p->TileSize = SiteWidth(p->Frame);
}

// ---- floating windows ----

void TPanelManager::EnsureFloatForm(TToolPanel* panel)
{
    // The window is created on first use and then kept; the host form owns it as its Qt parent.
    if (panel->FloatForm)
        return;
    auto* form = new TFloatForm(host_, panel->Title);
    form->OnClosed = [this, panel] { FloatFormClosed(panel); };
    panel->FloatForm = form;
    PlaceFloatForm(panel);
}

void TPanelManager::PlaceFloatForm(TToolPanel* panel)
{
    const TPanelBounds& b = panel->FloatBounds;
    QRect r(b.Left, b.Top, b.Right - b.Left, b.Bottom - b.Top);
    const QRect main = host_->geometry();
    // Bounds that are too small, including the all-zero ones of a panel that has not floated yet,
    // are replaced by a default place near the main window's top right corner.
    if (r.width() < ScalePx(120) || r.height() < ScalePx(80))
        r = QRect(main.left() + main.width() - ScalePx(420), main.top() + ScalePx(120), ScalePx(340), ScalePx(480));
    const QRect desk = ScreenAreas().VirtualDesktop;
    if (!desk.isEmpty())
    {
        // A window larger than the desktop could never be seen whole.
        r.setSize(r.size().boundedTo(desk.size()));
        const int64_t right = int64_t(r.left()) + r.width();
        // Moves the window next to the main window's corner if too little of it could be reached.
        // On an unscaled desktop from 0 to 1920, a left edge of 1900 is beyond 1860 and is moved;
        // so is a window 340 wide at -300, whose right edge is at 40, short of 60. The top may lie
        // at most 10 above the desktop, so that the title bar can still be grabbed.
        if (r.left() > desk.left() + desk.width() - ScalePx(60) || r.top() > desk.top() + desk.height() - ScalePx(60) ||
            right < desk.left() + ScalePx(60) || r.top() < desk.top() - ScalePx(10))
            r.moveTo(main.left() + ScalePx(100), main.top() + ScalePx(100));
    }
    panel->FloatForm->setGeometry(r);
}

void TPanelManager::FloatFormClosed(TToolPanel* panel)
{
    // The geometry is saved here because ParkPanels saves it only for windows that are still
    // visible.
    panel->FloatBounds = BoundsOf(panel->FloatForm->geometry());
    panel->FloatForm->hide();
    // Under hide-all the panel keeps its Visible flag, so it comes back when the switch is turned
    // off.
    if (!hideAll_)
    {
        panel->Visible = false;
        Relayout();
    }
}

// ---- commands ----

void TPanelManager::ShowPanel(TToolPanel* panel)
{
    if (!panel)
        return;
    if (hideAll_ || !panel->Visible)
        SetPanelVisible(panel, true);
    else
        ActivatePanel(panel);
}

void TPanelManager::SetPanelVisible(TToolPanel* panel, bool visible)
{
    panel->Visible = visible;
    // Showing one panel ends hide-all for the others too: each panel that still has its Visible
    // flag returns with it.
    if (visible)
        hideAll_ = false;
    Relayout();
    // Must follow Relayout, which creates the page or window that is activated here.
    if (visible)
        ActivatePanel(panel);
}

void TPanelManager::SetPanelPlace(TToolPanel* panel, TDockPlace place)
{
    // Floating leaves LastDock alone, so ToggleFloat can send the panel back: from the bottom to
    // floating and back gives dpBottom again.
    if (place != dpFloat)
        panel->LastDock = place;
    panel->Place = place;
    panel->Visible = true;
    hideAll_ = false;
    Relayout();
    ActivatePanel(panel);
}

void TPanelManager::ActivatePanel(TToolPanel* panel)
{
    if (!panel || !panel->Visible)
        return;
    // A bottom panel needs no step here, since it shares its site with the others and is not
    // covered by a tab.
    if (panel->Place == dpLeft || panel->Place == dpRight)
    {
        TFlatPages* pages = sites_[panel->Place]->Pages;
        if (pages->IndexOfPage(panel->Frame->parentWidget()) >= 0)
            pages->SetActivePage(panel->Frame->parentWidget());
    }
    else if (panel->Place == dpFloat && panel->FloatForm && panel->FloatForm->isVisible())
    {
        panel->FloatForm->raise();
        panel->FloatForm->activateWindow();
    }
}

void TPanelManager::ToggleFloat(TToolPanel* panel)
{
    SetPanelPlace(panel, panel->Place == dpFloat ? panel->LastDock : dpFloat);
}

void TPanelManager::SetPanelsHidden(bool hidden)
{
    if (hidden == hideAll_)
        return;
    // The panels' own Visible flags don't change, so turning the switch off brings back the same
    // set.
    hideAll_ = hidden;
    Relayout();
}

void TPanelManager::ResetLayout()
{
    for (const auto& p : panels_)
    {
        p->Place = p->DefaultPlace;
        p->LastDock = LastDockFor(p->DefaultPlace);
        p->Visible = p->DefaultVisible;
        p->TileSize = p->DefaultTileSize;
        p->FloatBounds = {};
    }
    // These sizes repeat the ones in the constructor; change both together, or a reset will differ
    // from a first start.
    SetLayoutWidth(LeftSite().Outer, ScalePx(320));
    SetLayoutWidth(RightSite().Outer, ScalePx(340));
    SetLayoutHeight(BottomSite().Outer, ScalePx(190));
    hideAll_ = false;
    Relayout();
}

void TPanelManager::FillPanelsMenu(QMenu* menu)
{
    for (int32_t i = 0; i < PanelCount(); ++i)
    {
        const TToolPanel* p = panels_[size_t(i)].get();
        QAction* item = menu->addAction(p->Title);
        item->setCheckable(true);
        item->setChecked(PanelShown(p));
        // The index stays valid for the life of the menu because panels are only ever appended.
        item->setData(i);
        connect(item, &QAction::triggered, this, [this, item] { PanelsMenuClick(item); });
    }
}

void TPanelManager::PanelsMenuClick(QAction* item)
{
    const int32_t i = item->data().toInt();
    if (i < 0 || i >= PanelCount())
        return;
    TToolPanel* p = panels_[size_t(i)].get();
    // Goes by the panel's state and not by the item's check mark, which Qt has already flipped
    // when triggered arrives. Under hide-all a panel counts as not shown, so a click brings it
    // back.
    SetPanelVisible(p, !PanelShown(p));
}

void TPanelManager::ShowPlacementMenu(TToolPanel* panel, QWidget* button)
{
    placementMenu_->clear();
    auto* group = new QActionGroup(placementMenu_.get());
    // The order must match TDockPlace, since the position serves as the tag that
    // PlacementMenuClick casts to a place; -1 stands for hiding.
    const char* const names[] = {"Dock left", "Dock right", "Dock bottom", "Floating window"};
    for (int32_t tag = 0; tag < 4; ++tag)
    {
        QAction* item = placementMenu_->addAction(names[tag]);
        item->setCheckable(true);
        item->setChecked(panel->Place == tag);
        item->setData(tag);
        group->addAction(item);
    }
    placementMenu_->addSeparator();
    placementMenu_->addAction("Hide panel")->setData(-1);
    for (QAction* item : placementMenu_->actions())
        if (!item->isSeparator())
            connect(item, &QAction::triggered, this, [this, item] { PlacementMenuClick(item); });
    // popup() returns at once and the click comes later, so the panel has to be remembered for
    // PlacementMenuClick.
    placementPanel_ = panel;
    ThemeMenu(placementMenu_.get());
    placementMenu_->popup(button->mapToGlobal(QPoint(0, button->height())));
}

void TPanelManager::PlacementMenuClick(QAction* item)
{
    TToolPanel* panel = placementPanel_;
    if (!panel)
        return;
    const int32_t tag = item->data().toInt();
    if (tag == -1)
        SetPanelVisible(panel, false);
    else if (tag >= 0 && tag <= 3)
        SetPanelPlace(panel, TDockPlace(tag));
}

// ---- the [Layout] keys ----

void TPanelManager::LoadLayout(const platform::TMemIniFile& ini)
{
    // The lower limit of 1 keeps a zero or negative saved scale from breaking the divisions below.
    const int64_t saved = std::max(1, ini.ReadInteger(kSection, "GuiScale", 100));
    const int64_t current = UiScalePercent();
    const QRect work = ScreenAreas().WorkArea;
    const auto width = [&](QWidget* outer, const char* key)
    {
        // Converts a saved width to the current scale: 320 saved at 100 percent becomes 480 at
        // 150. The result is kept between ScalePx(150) and 45 percent of the work area, which is
        // 864 on a width of 1920.
        const int64_t w = int64_t(ini.ReadInteger(kSection, key, SiteWidth(outer))) * current / saved;
        SetLayoutWidth(outer, ClampWide(w, ScalePx(150), int32_t(int64_t(work.width()) * 45 / 100)));
    };
    width(LeftSite().Outer, "LeftWidth");
    width(RightSite().Outer, "RightWidth");
    const int64_t h =
        int64_t(ini.ReadInteger(kSection, "BottomHeight", SiteHeight(BottomSite().Outer))) * current / saved;
    SetLayoutHeight(BottomSite().Outer, ClampWide(h, ScalePx(80), int32_t(int64_t(work.height()) * 60 / 100)));

    for (const auto& p : panels_)
    {
        const std::string& id = p->Id;
        const int32_t place = ini.ReadInteger(kSection, id + ".Place", p->Place);
        // A place outside the enum is ignored and the panel keeps the one it has. LastDock accepts
        // only 0 to 2, as a floating panel can't return to floating.
        if (place >= 0 && place <= 3)
            p->Place = TDockPlace(place);
        const int32_t dock = ini.ReadInteger(kSection, id + ".LastDock", p->LastDock);
        if (dock >= 0 && dock <= 2)
            p->LastDock = TDockPlace(dock);
        p->Visible = ini.ReadBool(kSection, id + ".Visible", p->Visible);
        p->TileSize = std::max(ScalePx(80), ini.ReadInteger(kSection, id + ".Tile", p->TileSize));
        TPanelBounds bounds;
        if (ParseFloatBounds(ini.ReadString(kSection, id + ".Float", ""), bounds))
            p->FloatBounds = bounds;
    }
    // The pages must exist before the saved active panels can be selected. ActivatePanel goes by a
    // panel's present place and skips panels that are not visible.
    Relayout();
    for (const char* key : {"LeftActive", "RightActive"})
        if (TToolPanel* p = FindPanel(ini.ReadString(kSection, key, "")))
            ActivatePanel(p);
}

void TPanelManager::SaveLayout(platform::TMemIniFile& ini)
{
    // The sizes below are in pixels at the current scale, so the scale is stored with them for
    // LoadLayout to convert.
    ini.WriteInteger(kSection, "GuiScale", UiScalePercent());
    ini.WriteInteger(kSection, "LeftWidth", SiteWidth(LeftSite().Outer));
    ini.WriteInteger(kSection, "RightWidth", SiteWidth(RightSite().Outer));
    ini.WriteInteger(kSection, "BottomHeight", SiteHeight(BottomSite().Outer));
    // With no active page the key is left as it was, so an emptied site doesn't erase the earlier
    // choice.
    if (const std::string id = ActiveId(LeftSite()); !id.empty())
        ini.WriteString(kSection, "LeftActive", id);
    if (const std::string id = ActiveId(RightSite()); !id.empty())
        ini.WriteString(kSection, "RightActive", id);
    for (const auto& p : panels_)
    {
        const std::string& id = p->Id;
        ini.WriteInteger(kSection, id + ".Place", p->Place);
        ini.WriteInteger(kSection, id + ".LastDock", p->LastDock);
        // Only the panel's own flag is stored; hide-all is not, so panels hidden by it are saved
        // as visible.
        ini.WriteBool(kSection, id + ".Visible", p->Visible);
        if (IsBottomTile(p.get()) && (p->AppliedTileWidth == 0 || p->AppliedTileWidth != SiteWidth(p->Frame)))
            p->TileSize = SiteWidth(p->Frame);
        ini.WriteInteger(kSection, id + ".Tile", p->TileSize);
        // An open window may have been moved since its bounds were last stored, so they are read
        // again first.
        if (p->FloatForm && p->FloatForm->isVisible())
            p->FloatBounds = BoundsOf(p->FloatForm->geometry());
        const TPanelBounds& b = p->FloatBounds;
        // A panel that was never placed as a window gets no key. Otherwise the edges become
        // position and size, as ParseFloatBounds expects: {10, 20, 310, 420} is written as
        // "10,20,300,400".
        if (!b.Empty())
            ini.WriteString(kSection, id + ".Float",
                            platform::Format("%d,%d,%d,%d", {b.Left, b.Top, b.Right - b.Left, b.Bottom - b.Top}));
    }
}

} // namespace capture
