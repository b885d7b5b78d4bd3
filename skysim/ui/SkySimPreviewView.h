#pragma once
// The preview's paint box: the picture fitted into the box with its aspect ratio, or a line of
// text without one; a grey frame, the crosshair, the mount's position, the picture's origin and
// the field of view.

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

namespace skysim
{

class TSkySimPreviewView : public QWidget
{
public:
    explicit TSkySimPreviewView(QWidget* parent = nullptr);

    // A picture of RGB bytes (rows top down).
    void SetPicture(int32_t width, int32_t height, const std::vector<uint8_t>& rgb, bool fromClient);
    bool HasPicture() const { return !Picture_.isNull(); }
    bool FromClient() const { return FromClient_; }
    const QImage& Picture() const { return Picture_; }

    bool PreviewOn = true;
    bool Crosshair = true;
    double ExposureS = 1.0;
    std::string MountLine; // "RA ...   Dec ...   (JNow)"
    int32_t SensorWidth = 1936, SensorHeight = 1096;
    double PixelUm = 2.9, FocalMm = 575;

    // "Field of view ...' x ...'   ..."/px   ... x ... px", drawn at the bottom of the picture.
    std::string FieldOfViewText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage Picture_;
    bool FromClient_ = false;
};

} // namespace skysim
