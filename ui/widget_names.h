#pragma once
// The house rule for widgets: each has an object name, and its accessible
// description is the same string, so that tests and screen readers alike
// find it by that name.

#include <QString>

namespace ui {

// Gives `widget` the ASCII `name` as object name and accessible description,
// and gives the widget back.
template <class W>
W* Named(W* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setAccessibleDescription(widget->objectName());
    return widget;
}

} // namespace ui
