/*
 * Puts a field in front of the user and gets the field out of a caught exception. FocusField works
 * from the outside in: pages first, then scrolling, then focus and selection, and it takes the
 * null that RefusedField may return. ReleaseFocusedField stands apart and only cuts signal
 * connections.
 */
#include "platform/gui/FieldFocus.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <vector>

namespace platform
{

namespace
{

// The page of `pages` that holds the field (its tab or stack child), else -1.
template <typename TPages> int PageOf(const TPages* pages, const QWidget* field)
{
    // isAncestorOf is false for the widget itself, so a field that is a page of its own needs the
    // equality test.
    for (int i = 0; i < pages->count(); ++i)
        if (pages->widget(i) == field || pages->widget(i)->isAncestorOf(field))
            return i;
    return -1;
}

void ShowPagesOf(QWidget* field)
{
    // From the window down, so that an inner page is made current once its outer page is shown.
    std::vector<QWidget*> ancestors;
    for (QWidget* w = field->parentWidget(); w != nullptr; w = w->parentWidget())
        ancestors.insert(ancestors.begin(), w);
    for (QWidget* w : ancestors)
    {
        if (auto* tabs = qobject_cast<QTabWidget*>(w))
        {
            const int page = PageOf(tabs, field);
            // A field in a tab widget's corner lies on no page; the current tab then stays.
            if (page >= 0)
                tabs->setCurrentIndex(page);
        }
        // A tab widget's own stack follows its tab bar.
        else if (auto* stack = qobject_cast<QStackedWidget*>(w);
                 stack != nullptr && qobject_cast<QTabWidget*>(stack->parentWidget()) == nullptr)
        {
            const int page = PageOf(stack, field);
            if (page >= 0)
                stack->setCurrentIndex(page);
        }
    }
}

void ScrollTo(QWidget* field)
{
    // Inner areas scroll first, so each outer one works with the field's new position.
    for (QWidget* w = field->parentWidget(); w != nullptr; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w))
            area->ensureWidgetVisible(field);
}

void SelectText(QWidget* field)
{
    if (auto* edit = qobject_cast<QLineEdit*>(field))
        edit->selectAll();
    else if (auto* spin = qobject_cast<QAbstractSpinBox*>(field))
        spin->selectAll();
    else if (auto* combo = qobject_cast<QComboBox*>(field); combo != nullptr && combo->lineEdit() != nullptr)
        combo->lineEdit()->selectAll();
}

} // namespace

void FocusField(QWidget* field)
{
    if (field == nullptr)
        return;
    // The pages come first because a field on a hidden page has no place on screen to scroll to
    // and can't take the focus at once.
    ShowPagesOf(field);
    ScrollTo(field);
    field->setFocus(Qt::OtherFocusReason);
    SelectText(field);
}

void ReleaseFocusedField(QWidget* window)
{
    // Cuts the connections whose receiver or context object is the window; those to other objects
    // stay.
    if (QWidget* focused = window->focusWidget())
        QObject::disconnect(focused, nullptr, window, nullptr);
}

QWidget* RefusedField(std::exception_ptr exception)
{
    // Rethrowing is the way to learn the type behind an exception_ptr. The pointer must not be
    // null.
    try
    {
        std::rethrow_exception(exception);
    }
    catch (const EFieldError& e)
    {
        return e.Field();
    }
    catch (...)
    {
        return nullptr;
    }
}

} // namespace platform
