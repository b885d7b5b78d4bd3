/*
 * Ties each view to its zoomer and tracks which views show a text instead of a picture. Drawing
 * routines deliver through Publish, which stores the picture in the zoomer or straight in the
 * control and updates the placeholder notes; DrawPlaceholder sets a flag around its drawing so
 * that Publish can tell the two cases apart. The zoomers refer to the controls, so Clear drops
 * zoomers, notes and popup view together.
 */
#include "framework/views/OrvoViewGallery.h"

#include "framework/views/OrvoDraw.h"
#include "platform/classlib/Paths.h"
#include "platform/classlib/Strings.h"

#include <algorithm>

namespace framework
{

TImageZoomer* TViewGallery::Add(platform::TImage* view, TZoomRedrawEvent redraw, double maxZoom)
{
    zoomers_.push_back(std::make_unique<TImageZoomer>(view, std::move(redraw), maxZoom));
    return zoomers_.back().get();
}

TImageZoomer* TViewGallery::ZoomerOf(const platform::TImage* view) const
{
    for (const auto& z : zoomers_)
        if (z->Image == view)
            return z.get();
    return nullptr;
}

const platform::TPicture& TViewGallery::ViewPicture(platform::TImage* view) const
{
    TImageZoomer* z = ZoomerOf(view);
    return z ? z->Bitmap() : view->Picture();
}

void TViewGallery::Clear()
{
    zoomers_.clear();
    placeholders_.clear();
    popupView_ = nullptr;
}

void TViewGallery::Publish(platform::TImage* target, const QImage& picture, bool view)
{
    // A picture published outside DrawPlaceholder erases the note, which is how a view returns to
    // showing a picture.
    if (drawingPlaceholder_)
        placeholders_[target] = placeholderText_;
    else
        placeholders_.erase(target);
    TImageZoomer* zoomer = ZoomerOf(target);
    if (zoomer && !view)
        zoomer->SetPicture(picture);
    else if (target)
        target->Picture().Assign(picture);
}

void TViewGallery::DrawPlaceholder(platform::TImage* view, const std::string& text)
{
    drawingPlaceholder_ = true;
    placeholderText_ = text;
    // The flag must fall on an exception too, or later real pictures would be noted as
    // placeholders.
    try
    {
        DrawNoData(view, text);
    }
    catch (...)
    {
        drawingPlaceholder_ = false;
        throw;
    }
    drawingPlaceholder_ = false;
}

void TViewGallery::RedrawPlaceholders(const std::vector<platform::TImage*>& views)
{
    // The text is passed as a copy, because the redraw can write to the very map entry it came
    // from.
    for (platform::TImage* view : views)
        if (const auto it = placeholders_.find(view); it != placeholders_.end())
            DrawPlaceholder(view, std::string(it->second));
}

// Looks only at views that have a zoomer.
void TViewGallery::RedrawCutPlaceholders()
{
    std::vector<platform::TImage*> cut;
    for (const auto& z : zoomers_)
        if (placeholders_.contains(z->Image) && DrawnTextCut(z->Image))
            cut.push_back(z->Image);
    RedrawPlaceholders(cut);
}

bool TViewGallery::ShowsPicture(platform::TImage* view) const
{
    return !placeholders_.contains(view) && ViewPicture(view).Width() > 0;
}

void TViewGallery::PreparePopup(platform::TImage* view, QAction* fitItem, QAction* saveItem, QAction* saveFullItem)
{
    popupView_ = view;
    TImageZoomer* z = ZoomerOf(view);
    saveItem->setEnabled(z != nullptr);
    fitItem->setEnabled(z && z->IsZoomed());
    saveFullItem->setEnabled(z && z->IsZoomed());
}

std::vector<platform::TImage*> TViewGallery::ResizedViews() const
{
    std::vector<platform::TImage*> views;
    for (const auto& z : zoomers_)
    {
        platform::TImage* view = z->Image;
        if (!view || z->Source.Width() <= 0)
            continue;
        // Sizes below 40 count as 40: a view 25 pixels wide with a picture 40 wide is not reported
        // as resized.
        if (z->Source.Width() != std::max(40, view->width()) || z->Source.Height() != std::max(40, view->height()))
            views.push_back(view);
    }
    return views;
}

std::string TViewGallery::PictureName(const platform::TImage* view, const std::string& setFile,
                                      const std::string& title)
{
    // "ImagePSF" with the set file "run1.fits" gives "run1_psf"; without a set file the title
    // "Test" gives "Test_psf". Names of five letters or fewer stay whole.
    const std::string objectName = view->objectName().toStdString();
    std::string name = platform::LowerCase(objectName.size() > 5 ? objectName.substr(5) : objectName);
    if (!setFile.empty())
        name = platform::ChangeFileExt(platform::ExtractFileName(setFile), "") + "_" + name;
    else if (!platform::Trim(title).empty())
        name = title + "_" + name;
    return name;
}

std::string TViewGallery::WithPictureExt(const std::string& file, int32_t filterIndex)
{
    const std::string ext = platform::LowerCase(platform::ExtractFileExt(file));
    if (ext == ".png" || ext == ".bmp" || ext == ".jpg" || ext == ".jpeg")
        return file;
    // An unlisted extension is kept and extended: "map.tif" with filter 2 becomes "map.tif.bmp".
    return file + (filterIndex == 2 ? ".bmp" : filterIndex == 3 ? ".jpg" : ".png");
}

} // namespace framework
