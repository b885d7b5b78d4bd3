#pragma once
// Zoom and pan for the image controls of every window. A TImageZoomer keeps the full-resolution
// picture aside, renders the visible part of it at the picture's own size and hands that
// rendering to the control, which places it as it places any picture. A TImageZoomSet owns the
// zoomers of one window, takes over the mouse of their controls (drag to pan, wheel to zoom,
// double click to fit), serves the popup menu (fit, save the shown picture, save the full
// picture) and saves pictures as PNG, BMP or JPEG. Editors that draw on a picture get the mouse
// events first through OnEditMouse. GUI thread only.

#include "platform/gui/Dialogs.h"
#include "platform/gui/ImageControl.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace framework
{

using platform::TImage;
using platform::TMouseButton;
using platform::TPicture;
using platform::TShiftState;

class TImageZoomer;

using TZoomRedrawEvent = std::function<void(TImageZoomer* sender)>;

enum class TZoomMouseKind
{
    zmDown,
    zmMove,
    zmUp
};

using TZoomEditMouseEvent = std::function<bool(TImageZoomer* sender, TZoomMouseKind kind, TMouseButton button,
                                               TShiftState shift, int32_t x, int32_t y)>;
using TZoomNameFunc = std::function<std::string()>;

class TImageZoomer
{
public:
    TImageZoomer(TImage* image, TZoomRedrawEvent redraw, double maxZoom);
    // A zoomer that follows whatever the program assigns to the control's picture.
    static std::unique_ptr<TImageZoomer> CreateHooked(TImage* image, double maxZoom);
    ~TImageZoomer();
    TImageZoomer(const TImageZoomer&) = delete;
    TImageZoomer& operator=(const TImageZoomer&) = delete;

    QPointer<TImage> Image;
    TPicture Source;
    double Zoom = 1;
    double CenterX = 0;
    double CenterY = 0;
    double MaxZoom = 1;
    TZoomRedrawEvent OnRedraw;
    TZoomEditMouseEvent OnEditMouse;

    void SetPicture(const QImage& graphic);
    void Redraw();
    void ZoomFit();
    void ZoomAt(int32_t x, int32_t y, double steps);
    void BeginDrag(TMouseButton button, int32_t x, int32_t y);
    void DragTo(int32_t x, int32_t y);
    void EndDrag();
    bool Dragging() const { return dragging_; }
    bool IsZoomed() const { return Zoom > 1.0001; }
    const TPicture& Bitmap();
    void AssignDirect(const QImage& picture);

    void ScreenToImage(int32_t x, int32_t y, double& sx, double& sy);
    void ControlToPicture(int32_t x, int32_t y, double& px, double& py) const;
    void ViewToSource(double px, double py, double& sx, double& sy) const;
    void ImageToScreen(double sx, double sy, double& px, double& py) const;
    double DisplayScale() const;

    // The view size W x H: the source's size, or the control's when the source is empty.
    int32_t ViewWidth() const;
    int32_t ViewHeight() const;

private:
    void ClampView();
    void UpdateCursor();
    void SyncSource();
    void PictureChanged(TPicture* sender);
    void RestoreZoom();
    double HalfWidth() const;
    double HalfHeight() const;
    QImage& ViewBuffer(int32_t w, int32_t h);

    bool inRedrawEvent_ = false;
    bool dragging_ = false;
    double dragAnchorX_ = 0, dragAnchorY_ = 0;
    double dragCenterX_ = 0, dragCenterY_ = 0;
    bool hooked_ = false;
    bool dirty_ = false;
    bool assigning_ = false;
    bool cursorSet_ = false;
    std::function<void(TPicture*)> previousPictureHandler_;
    bool restorePending_ = false;
    int32_t rememberedWidth_ = 0, rememberedHeight_ = 0;
    double rememberedZoom_ = 1, rememberedCenterX_ = 0, rememberedCenterY_ = 0;
    // Target of the queued restore: destroying it drops the calls still queued for this zoomer.
    std::unique_ptr<QObject> asyncTarget_;
    // Two view bitmaps drawn in turn while zoomed.
    QImage viewBuffers_[2];
};

// The picture menu of a window's views: "Whole picture", "Save picture as shown..." and "Save
// the whole picture...", under the object names the window's tests find them by.
struct TPictureMenuNames
{
    const char* Popup = "pmImage";
    const char* Fit = "miImageFit";
    const char* SaveView = "miImageSave";
    const char* SaveFull = "miImageSaveFull";
};

struct TPictureMenu
{
    platform::TPopupMenu* Popup = nullptr;
    platform::TMenuItem* Fit = nullptr;
    platform::TMenuItem* SaveView = nullptr;
    platform::TMenuItem* SaveFull = nullptr;
};

TPictureMenu MakePictureMenu(QWidget* owner, const TPictureMenuNames& names = {});

class TImageZoomSet
{
public:
    TImageZoomSet() = default;
    ~TImageZoomSet();
    TImageZoomSet(const TImageZoomSet&) = delete;
    TImageZoomSet& operator=(const TImageZoomSet&) = delete;

    std::vector<std::unique_ptr<TImageZoomer>> Zoomers;
    platform::TPopupMenu* PopupMenu = nullptr;
    platform::TMenuItem* FitItem = nullptr;
    platform::TMenuItem* SaveViewItem = nullptr;
    platform::TMenuItem* SaveFullItem = nullptr;
    platform::TSaveDialog* SaveDialog = nullptr;
    std::string SaveFolder;
    std::string NamePrefix;
    std::function<void(const std::string&)> OnStatus;
    TZoomNameFunc OnNamePrefix;

    TImageZoomer* Add(TImage* image, TZoomRedrawEvent redraw, double maxZoom);
    TImageZoomer* AddImage(TImage* image, bool hookMouse, double maxZoom);
    void BindButtons(platform::TPopupMenu* popup, platform::TMenuItem* fitItem, platform::TMenuItem* saveViewItem,
                     platform::TMenuItem* saveFullItem, platform::TSaveDialog* saveDialog);
    void HookWheel(QWidget* control);
    int32_t Count() const { return int32_t(Zoomers.size()); }
    TImageZoomer* Items(int32_t index) const { return Zoomers[size_t(index)].get(); }
    TImageZoomer* Find(const QWidget* control) const;
    TImageZoomer* FindUnderCursor() const;
    const TPicture& PictureOf(TImage* image);
    void FitAll();
    std::string SavePicture(TImage* image, bool full);

    void ImageMouseDown(QWidget* sender, TMouseButton button, TShiftState shift, int32_t x, int32_t y);
    void ImageMouseMove(QWidget* sender, TShiftState shift, int32_t x, int32_t y);
    void ImageMouseUp(QWidget* sender, TMouseButton button, TShiftState shift, int32_t x, int32_t y);
    void ImageMouseWheel(QWidget* sender, TShiftState shift, int32_t wheelDelta, QPoint mousePos, bool& handled);
    void ImageDblClick(QWidget* sender);

    void MenuPopup();
    void FitClick();
    void SaveViewClick();
    void SaveFullClick();

private:
    // Receiver of the menu items' signals and parent of the wheel filters: destroying it with
    // the set disconnects them all.
    std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
    std::vector<QPointer<TImage>> hookedImages_;
    QPointer<platform::TPopupMenu> boundPopup_;
};

// Writes the picture in the format the file name's extension selects (".bmp", ".jpg" or
// ".jpeg", anything else PNG), on a white ground, through the durable writer. Raises
// platform::EInOutError when the picture cannot be encoded or the file cannot be written.
void SavePictureFile(const TPicture& picture, const std::string& fileName);

// SavePictureFile of each picture into its file, the encodings side by side on the kept threads
// (the pictures must not change meanwhile). Every file is tried; the first error in list order is
// raised once all have ended.
void SavePictureFiles(const std::vector<std::pair<const TPicture*, std::string>>& files);

} // namespace framework
