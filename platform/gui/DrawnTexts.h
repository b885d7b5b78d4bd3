#pragma once
// Texts a control paints itself (the cells of a status bar, the line of a placeholder picture),
// kept on the control with the box each must fit in, so that the layout audit sees them as it
// sees a label's caption. The painter records what it drew, in its own font's measure.

#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <vector>

namespace platform
{

struct TDrawnText
{
    QString Text;
    // Where the text may go, in the control's (or its picture's) pixels.
    QRect Box;
    // What the text takes in the font it was drawn in.
    QSize Needed;
};

// Replaces the texts recorded for `control`; an empty list clears them.
void SetDrawnTexts(QWidget* control, const std::vector<TDrawnText>& texts);
std::vector<TDrawnText> DrawnTexts(const QWidget* control);

} // namespace platform
