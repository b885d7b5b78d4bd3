/*
 * Keeps a list of painted texts in a dynamic property of the widget itself, so the list goes away
 * with the widget and needs no registry.
 */
#include "platform/gui/DrawnTexts.h"

#include <QVariant>

Q_DECLARE_METATYPE(std::vector<platform::TDrawnText>)

namespace platform
{

namespace
{

constexpr const char* kProperty = "orvoDrawnTexts";

} // namespace

void SetDrawnTexts(QWidget* control, const std::vector<TDrawnText>& texts)
{
    // An invalid QVariant removes the dynamic property, so an empty list leaves nothing behind.
    if (control)
        control->setProperty(kProperty, texts.empty() ? QVariant() : QVariant::fromValue(texts));
}

std::vector<TDrawnText> DrawnTexts(const QWidget* control)
{
    const QVariant value = control ? control->property(kProperty) : QVariant();
    return value.canConvert<std::vector<TDrawnText>>() ? value.value<std::vector<TDrawnText>>()
                                                        : std::vector<TDrawnText>{};
}

} // namespace platform
