// The view gallery of an analyser window: the proposed names of saved pictures, placeholders that
// count as no picture, the popup items, and the views whose picture no longer fits their size.
#include "framework/views/OrvoViewGallery.h"

#include "framework/views/OrvoDraw.h"
#include "platform/gui/tests/GuiTestSupport.h"

#include <QAction>
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

using namespace framework;
using platform::TImage;

namespace
{

TEST(ViewGallery, ProposesNamesFromTheSetOrTheTitleAndAddsTheFiltersExtension)
{
    QWidget form;
    TImage* map = new TImage(&form, "ImageMap");
    EXPECT_EQ(TViewGallery::PictureName(map, "/sets/mirror 200.ifset", "Title"), "mirror 200_map");
    EXPECT_EQ(TViewGallery::PictureName(map, "", "Newton"), "Newton_map");
    EXPECT_EQ(TViewGallery::PictureName(map, "", "  "), "map");
    const struct
    {
        const char* File;
        int32_t Filter;
        const char* Saved;
    } cases[] = {{"/p/a", 1, "/p/a.png"},       {"/p/a", 2, "/p/a.bmp"},         {"/p/a", 3, "/p/a.jpg"},
                 {"/p/a.JPEG", 1, "/p/a.JPEG"}, {"/p/a.tif", 2, "/p/a.tif.bmp"}, {"/p/a.bmp", 3, "/p/a.bmp"}};
    for (const auto& c : cases)
        EXPECT_EQ(TViewGallery::WithPictureExt(c.File, c.Filter), c.Saved) << c.File;
}

TEST(ViewGallery, PlaceholdersPopupAndResizedViews)
{
    QWidget form;
    form.resize(300, 200);
    TImage* shown = new TImage(&form, "ImageMap");
    TImage* plain = new TImage(&form, "ImagePSF");
    shown->setGeometry(0, 0, 120, 100);
    plain->setGeometry(130, 0, 120, 100);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    TViewGallery gallery;
    // The drawing routines hand their pictures to the gallery, as in a window.
    PublishHook = [&](TImage* target, const QImage& picture, bool view) { gallery.Publish(target, picture, view); };
    TImageZoomer* zoomer = gallery.Add(shown, nullptr, 8);
    EXPECT_EQ(gallery.ZoomerOf(shown), zoomer);
    EXPECT_EQ(gallery.ZoomerOf(plain), nullptr);

    QImage picture(120, 100, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    gallery.Publish(shown, picture, false);
    EXPECT_TRUE(gallery.ShowsPicture(shown));
    EXPECT_EQ(&gallery.ViewPicture(shown), &zoomer->Bitmap());
    // A placeholder text is a picture in the control, but no picture of the view.
    gallery.DrawPlaceholder(plain, "no data");
    EXPECT_GT(plain->Picture().Width(), 0);
    EXPECT_FALSE(gallery.ShowsPicture(plain));
    gallery.Publish(plain, picture, true);
    EXPECT_TRUE(gallery.ShowsPicture(plain));

    QAction fit("fit"), save("save"), saveFull("full");
    gallery.PreparePopup(plain, &fit, &save, &saveFull);
    EXPECT_EQ(gallery.PopupView(), plain);
    EXPECT_FALSE(save.isEnabled());
    gallery.PreparePopup(shown, &fit, &save, &saveFull);
    EXPECT_TRUE(save.isEnabled());
    EXPECT_FALSE(fit.isEnabled());
    zoomer->ZoomAt(60, 50, 2);
    gallery.PreparePopup(shown, &fit, &save, &saveFull);
    EXPECT_TRUE(fit.isEnabled());
    EXPECT_TRUE(saveFull.isEnabled());

    EXPECT_TRUE(gallery.ResizedViews().empty());
    shown->resize(200, 150);
    EXPECT_EQ(gallery.ResizedViews(), std::vector<TImage*>{shown});
    PublishHook = nullptr;
}

} // namespace
