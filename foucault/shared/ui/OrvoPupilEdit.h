#pragma once
// The pupil circle of an image edited with the mouse on a zoomable image view. The editor owns no
// circle: the window supplies the current circle and the mapping between the zoomer's picture
// coordinates and image pixels, and gets a preview on every move of a drag and the new circle at
// its end. Drag inside the circle to move it, on its rim (within GrabTolerance control pixels, eight unless the window
// sets another) to change the radius, outside it or anywhere with Ctrl held to draw a new one.
//
// Steps of one edit: the press takes a copy of the displayed picture (the overlay) and decides the
// drag kind; each move computes the edited circle, previews it and draws the circle, a cross at
// its centre and its values over a copy of the overlay; the release puts the overlay back
// (removing the drawing) and reports the change, or previews the old circle again when nothing
// changed. Errors are never raised: an unusable mapping or a missing callback leaves the pointer
// to the zoomer. GUI thread only. The editor is created after its zoomer and destroyed before it.

#include "framework/views/OrvoZoom.h"
#include "platform/gui/Graphics.h"

#include <QImage>
#include <cstdint>
#include <functional>
#include <string>

namespace foucault
{

// A circle in image pixels.
struct TPupilCircle
{
    double X = 0;
    double Y = 0;
    double R = 0;
    bool Valid = false;
};

enum class TPupilDrag
{
    pdNone,
    pdMove,
    pdRadius,
    pdNew
};

using TPupilActiveFunc = std::function<bool()>;
using TPupilGetFunc = std::function<bool(TPupilCircle& c)>;
using TPupilMapFunc = std::function<void(double ax, double ay, double& bx, double& by)>;
using TPupilChangedEvent = std::function<void(const TPupilCircle& c, TPupilDrag kind)>;

class TPupilEditor
{
public:
    // Installs the editor as the zoomer's mouse hook when a zoomer is given.
    explicit TPupilEditor(framework::TImageZoomer* zoomer);
    // Clears the zoomer's mouse hook only while it is still this editor's.
    ~TPupilEditor();
    TPupilEditor(const TPupilEditor&) = delete;
    TPupilEditor& operator=(const TPupilEditor&) = delete;

    framework::TImageZoomer* Zoomer = nullptr;
    TPupilDrag Drag = TPupilDrag::pdNone;
    TPupilCircle StartCircle;
    TPupilCircle EditCircle;
    double StartX = 0;
    double StartY = 0;
    // The displayed picture from the press to the release; null while idle.
    QImage Overlay;
    double MinRadius = 5;
    // How near the rim (control pixels) a press takes the radius.
    double GrabTolerance = 8;
    platform::TColor Color = platform::clLime;

    TPupilActiveFunc CanEdit;
    TPupilGetFunc GetPupil;
    TPupilMapFunc MapScreenToImage; // zoomer picture coordinates -> image pixels
    TPupilMapFunc MapImageToScreen; // image pixels -> zoomer picture coordinates
    TPupilChangedEvent OnChange;
    TPupilChangedEvent OnPreview;

    // The zoomer's mouse hook: true when the editor took the event (the zoomer then does not pan).
    bool MouseEvent(framework::TImageZoomer* sender, framework::TZoomMouseKind kind, platform::TMouseButton button,
                    platform::TShiftState shift, int32_t x, int32_t y);

    // The inner steps, reachable for tests and for windows that show a cursor of their own.
    bool IsActive() const;
    bool ControlToImage(int32_t x, int32_t y, double& ix, double& iy) const;
    double ImagePixelsPerControlPixel() const;
    TPupilDrag HitTest(bool ctrl, double x, double y) const;
    TPupilCircle ApplyDrag(TPupilDrag kind, double sx, double sy, double x, double y) const;
    void SetDragCursor(TPupilDrag kind) const;
    void DrawOverlay();

private:
    // The callable installed as the zoomer's hook; the destructor recognises it by its type and
    // its editor, so a hook that the window installed later is never cleared.
    struct THook
    {
        TPupilEditor* Editor;
        bool operator()(framework::TImageZoomer* sender, framework::TZoomMouseKind kind, platform::TMouseButton button,
                        platform::TShiftState shift, int32_t x, int32_t y) const
        {
            return Editor->MouseEvent(sender, kind, button, shift, x, y);
        }
    };
};

// The status-line text of a finished edit: 1 "Pupil moved", 2 "Pupil radius changed",
// 3 "New pupil drawn", anything else "Pupil".
std::string PupilEditKindText(int32_t kind);
inline std::string PupilEditKindText(TPupilDrag kind)
{
    return PupilEditKindText(int32_t(kind));
}

} // namespace foucault
