#pragma once
// The zoomable views of an analyser window as one gallery: a zoomer per view, the popup of the
// views (whole picture, save as shown, save the whole picture), the name a saved picture is
// proposed under, the views that show a placeholder text instead of a picture, and the views
// whose picture must be drawn again after a resize. GUI thread only.

#include "framework/views/OrvoZoom.h"
#include "platform/gui/ImageControl.h"

#include <QAction>
#include <QImage>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace framework
{

class TViewGallery
{
public:
    // The view's zoomer; redraw, when given, draws the view's picture itself at a zoom.
    TImageZoomer* Add(platform::TImage* view, TZoomRedrawEvent redraw, double maxZoom);
    TImageZoomer* ZoomerOf(const platform::TImage* view) const;
    // The whole picture of a zoomable view, else what the view shows.
    const platform::TPicture& ViewPicture(platform::TImage* view) const;
    void Clear();

    // A drawing routine's picture for a view: the zoomer's whole picture, or (view = true, or no
    // zoomer) the view's own. While DrawPlaceholder runs, the view counts as showing none.
    void Publish(platform::TImage* target, const QImage& picture, bool view);
    // A text in place of a picture; such a view counts as showing none.
    void DrawPlaceholder(platform::TImage* view, const std::string& text);
    bool ShowsPicture(platform::TImage* view) const;
    // Draws the placeholders among `views` again at the views' present size: one drawn before
    // its page was laid out would keep its first, small picture and cut its text.
    void RedrawPlaceholders(const std::vector<platform::TImage*>& views);
    // Draws again, at once, the placeholders whose text their picture cuts; a layout pass calls
    // it, so that no cut text waits for the redraw after the resizing. The others wait, as a
    // resize draws nothing that still shows whole.
    void RedrawCutPlaceholders();

    // The popup opened over a view: remembers it and enables the items that apply.
    void PreparePopup(platform::TImage* view, QAction* fitItem, QAction* saveItem, QAction* saveFullItem);
    platform::TImage* PopupView() const { return popupView_; }

    // The views whose zoomers hold a picture of another size than the view now has.
    std::vector<platform::TImage*> ResizedViews() const;

    // The proposed name of a saved view picture: the view's name without its first five letters
    // ("Image"), in lower case, after the set file's base name or else the title with "_".
    static std::string PictureName(const platform::TImage* view, const std::string& setFile, const std::string& title);
    // The chosen file with the extension of the filter (1 PNG, 2 BMP, 3 JPEG) when it has none of
    // the picture extensions.
    static std::string WithPictureExt(const std::string& file, int32_t filterIndex);
    // The filter list of the save dialog, in the order WithPictureExt counts.
    static constexpr const char* PictureFilter = "PNG (*.png)|*.png|BMP (*.bmp)|*.bmp|JPEG (*.jpg)|*.jpg";

private:
    std::vector<std::unique_ptr<TImageZoomer>> zoomers_;
    std::map<const platform::TImage*, std::string> placeholders_; // the views with their texts
    bool drawingPlaceholder_ = false;
    std::string placeholderText_;
    platform::TImage* popupView_ = nullptr;
};

} // namespace framework
