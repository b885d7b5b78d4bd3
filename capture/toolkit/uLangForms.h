#pragma once
// The window half of the UI language: the translatable texts of a form and its controls.

#include <QWidget>

namespace capture
{

// With a translation loaded: the form's and every control's title, text, tool tip, placeholder
// and item texts get their translations; list and combo selections survive the rewrite.
void TranslateForm(QWidget* form);

} // namespace capture
