/*
 * Turns a wavefront result into a smooth picture in an image control. Both public views wrap their
 * renderer in a callback for RenderView, which turns away unusable input and normalises the pupil
 * onto a square grid. DrawSupersampled then runs the callback on a temporary control and averages
 * the drawing down into the target.
 */
#include "roddier/field/ui/SupersampledViewRender.h"

#include "roddier/field/SupersampledViews.h"
#include "roddier/views/InterferogramView.h"
#include "roddier/views/ResultsUnit.h"

#include <algorithm>
#include <functional>

namespace roddier
{

namespace
{

constexpr int32_t Supersampling = 4;

void RenderView(const TWavefrontResult& wavefront, platform::TImage* target, double obstruction,
                const TSupersampledDraw& draw)
{
    if (target == nullptr)
        return;
    // A wavefront at most one sample wide, or a mask without rows, counts as no result; the old
    // picture is cleared so that it cannot pass for the current one.
    if (wavefront.Wavefront.Width() <= 1 || wavefront.Mask.Height() == 0)
    {
        target->Picture().Clear();
        return;
    }
    const int32_t side = SupersampledGridSide(std::max(1, target->width()), std::max(1, target->height()));
    DrawSupersampled(NormalizeWavefrontPupil(wavefront, side, WavefrontPupilRadius(wavefront), obstruction), target,
                     draw);
}

} // namespace

void DrawSupersampled(const TWavefrontResult& normalised, platform::TImage* target, const TSupersampledDraw& draw)
{
    if (target == nullptr)
        return;
    // The reduced picture already has the control's pixel size, so scaling it again would blur it.
    target->SetStretch(false);
    target->SetProportional(false);
    const int32_t w = std::max(1, target->width()), h = std::max(1, target->height());
    platform::TImage offscreen;
    // A 300 x 200 target is drawn at 1200 x 800.
    offscreen.resize(Supersampling * w, Supersampling * h);
    draw(normalised, &offscreen);
    if (offscreen.Picture().Empty())
    {
        target->Picture().Clear();
        return;
    }
    const TRgbImage reduced = DownsampleToImage(GraphicToRgbImage(offscreen.Picture().Graphic()), w, h);
    QImage bitmap;
    RgbImageToBitmap(reduced, bitmap);
    target->Picture().Assign(bitmap);
}

void RenderWavefrontView(const TWavefrontResult& wavefront, platform::TImage* target, bool filtered, double obstruction)
{
    RenderView(wavefront, target, obstruction,
               [filtered](const TWavefrontResult& w, platform::TImage* image)
               { DrawWavefrontMap(w, image, filtered, Supersampling); });
}

void RenderInterferogramView(const TWavefrontResult& wavefront, platform::TImage* target,
                             const TInterferogramOptions& options, bool filtered, double obstruction)
{
    // The options are captured by reference, which holds because the callback runs before
    // RenderView returns.
    RenderView(wavefront, target, obstruction,
               [&options, filtered](const TWavefrontResult& w, platform::TImage* image)
               { RenderInterferogramImage(w, image, options, filtered); });
}

} // namespace roddier
