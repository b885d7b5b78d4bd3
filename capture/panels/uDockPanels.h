#pragma once
// The camera program's tool panels around the preview: each panel sits in a frame that docks at
// the left, right or bottom site or floats in a tool window of its own. The manager owns the
// sites, every panel's place, visibility and size, the hide-all switch, the placement and panels
// menus, the default layout and the [Layout] keys that bring the arrangement back at the next
// start. The main window creates one manager, adds its panels once and fills their content areas.
//
// The sites use the class library's alignment (platform/gui ControlLayout): a site's outer panel
// and its splitter are aligned to the same edge, the site before its splitter among the parent's
// children, so the site lies at the edge, the splitter beside it and the centre takes the rest.

#include "capture/toolkit/uFlatCtrls.h"
#include "capture/toolkit/uTheme.h"
#include "platform/classlib/IniFiles.h"
#include "platform/gui/ControlLayout.h"

#include <QLabel>
#include <QMenu>
#include <QObject>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace capture
{

enum TDockPlace : int32_t
{
    dpLeft = 0,
    dpRight = 1,
    dpBottom = 2,
    dpFloat = 3
};

// Left, top, right, bottom; empty (all 0) until a floating window was first placed.
struct TPanelBounds
{
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    bool Empty() const { return !(Left < Right); }
    bool operator==(const TPanelBounds&) const = default;
};

// The primary screen's work area and the virtual desktop, from QScreen; tests put fixed ones in
// place (an empty function goes back to the screens).
struct TScreenAreas
{
    QRect WorkArea;
    QRect VirtualDesktop;
};
TScreenAreas ScreenAreas();
void SetScreenAreasHook(std::function<TScreenAreas()> hook);

// The thin bar beside a site or a bottom tile; dragging it resizes the control it sizes (its
// width for a left or right bar, its height for a bottom bar).
class TDockSplitter : public QWidget
{
    Q_OBJECT

public:
    TDockSplitter(QWidget* parent, QWidget* sized, platform::TAlign align);
    QWidget* Sized() const { return sized_; }
    // Called after a drag changed the size.
    std::function<void()> OnMoved;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* sized_;
    platform::TAlign align_;
    QPoint start_;
    int32_t startSize_ = -1;
};

class TPanelManager;

class TToolPanel
{
public:
    TPanelManager* Manager = nullptr;
    std::string Id;
    QString Title;
    QWidget* Frame = nullptr;
    QWidget* Header = nullptr;
    QLabel* TitleLabel = nullptr;
    TFlatSpeed* PlaceButton = nullptr;
    TFlatSpeed* FloatButton = nullptr;
    TFlatSpeed* HideButton = nullptr;
    QWidget* Content = nullptr;
    TDockPlace Place = dpRight;
    TDockPlace DefaultPlace = dpRight;
    TDockPlace LastDock = dpRight; // dpLeft .. dpBottom: where a floating panel returns
    bool Visible = true;
    bool DefaultVisible = true;
    int32_t TileSize = 0;
    int32_t DefaultTileSize = 0;
    int32_t AppliedTileWidth = 0; // 0: not yet laid out as a bottom tile
    QWidget* FloatForm = nullptr;
    TPanelBounds FloatBounds;
};

class TDockSite
{
public:
    ~TDockSite();
    int32_t SiteIndex = 0;
    QWidget* Outer = nullptr;
    TDockSplitter* Splitter = nullptr;
    TFlatPages* Pages = nullptr;              // left and right sites
    std::vector<TDockSplitter*> SplitterList; // bottom site: the bars between its tiles
};

class TPanelManager : public QObject
{
    Q_OBJECT

public:
    TPanelManager(QWidget* hostForm, QWidget* parentControl);
    ~TPanelManager() override;

    TToolPanel* AddPanel(const std::string& id, const QString& title, int32_t defaultPlace, bool defaultVisible,
                         int32_t defaultTileSize);
    void Relayout();
    void ShowPanel(TToolPanel* panel);
    void SetPanelVisible(TToolPanel* panel, bool visible);
    void SetPanelPlace(TToolPanel* panel, TDockPlace place);
    void ActivatePanel(TToolPanel* panel);
    void ToggleFloat(TToolPanel* panel);
    void SetPanelsHidden(bool hidden);
    void ResetLayout();
    void FillPanelsMenu(QMenu* menu);
    void PanelsMenuClick(QAction* item);
    void ShowPlacementMenu(TToolPanel* panel, QWidget* button);
    void PlacementMenuClick(QAction* item);
    void BottomSiteResize();
    void CaptureTileSizes();
    void UpdatePanelHeader(TToolPanel* panel);
    void EnsureFloatForm(TToolPanel* panel);
    void LoadLayout(const platform::TMemIniFile& ini);
    void SaveLayout(platform::TMemIniFile& ini);

    TToolPanel* FindPanel(const std::string& id) const;
    TToolPanel* PanelByIndex(int32_t i) const;
    int32_t PanelCount() const { return int32_t(panels_.size()); }
    bool PanelsHidden() const { return hideAll_; }
    bool PanelShown(const TToolPanel* panel) const { return panel->Visible && !hideAll_; }

    QWidget* HostForm() const { return host_; }
    QWidget* ParentControl() const { return parent_; }
    QWidget* CentrePanel() const { return centre_; }
    QWidget* ParkingPanel() const { return parking_; }
    TDockSite& LeftSite() const { return *sites_[dpLeft]; }
    TDockSite& RightSite() const { return *sites_[dpRight]; }
    TDockSite& BottomSite() const { return *sites_[dpBottom]; }
    QMenu* PlacementMenu() const { return placementMenu_.get(); }
    TToolPanel* PlacementPanel() const { return placementPanel_; }
    TIconList* Icons() const { return icons_.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TDockSite* MakeSite(int32_t index, QWidget* parent, platform::TAlign align, int32_t size);
    TToolPanel* PanelOfHeader(const QObject* object) const;
    TToolPanel* PanelOfForm(const QObject* object) const;
    TToolPanel* PanelOnPage(const TDockSite& site, const QWidget* page) const;
    bool IsBottomTile(const TToolPanel* panel) const;
    void ParkPanels();
    void LayOutSidePages(TDockSite& site, TDockPlace place, const std::string& activeId);
    void LayOutBottomSite();
    void ShowFloatingPanels();
    void PlaceFloatForm(TToolPanel* panel);
    void FloatFormClosed(TToolPanel* panel);
    void ArrangeAll();
    std::string ActiveId(const TDockSite& site) const;

    QWidget* host_;
    QWidget* parent_;
    QWidget* centre_ = nullptr;
    QWidget* parking_ = nullptr;
    std::vector<std::unique_ptr<TToolPanel>> panels_;
    std::unique_ptr<TDockSite> sites_[3];
    bool hideAll_ = false;
    std::unique_ptr<QMenu> placementMenu_;
    TToolPanel* placementPanel_ = nullptr;
    std::unique_ptr<TIconList> icons_;
    bool laying_ = false;
};

// The width and height a site takes from its layout (what a drag or the last layout gave it).
int32_t SiteWidth(QWidget* w);
int32_t SiteHeight(QWidget* w);

} // namespace capture
