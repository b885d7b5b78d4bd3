#pragma once
// The pixel rule of the night look, shared by the toolkit's window tests.

#include <QImage>

namespace capture
{

// Pixels that break the night look: anything greener than red, bluer than green, or with green
// well above a fraction of red (red, orange, black and their blends pass).
int CountNonNightPixels(const QImage& image);

} // namespace capture
