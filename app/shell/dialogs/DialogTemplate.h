#pragma once

// Dialog templates are Qt Designer forms kept in the resource library by number.

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <functional>

namespace ambrel {

// The ".ui" text of a template by number; empty when the library has none.
using TemplateSource = std::function<QByteArray(int number)>;

// Builds the form of `ui` as a child of `parent`; null when the text is empty or not a form.
QWidget* build_template(QByteArray const& ui, QWidget* parent);

// The child of `form` named `name` when it is a T; null when the template lacks it, so that a
// dialog skips that control.
template<typename T> T* control(QWidget* form, QString const& name)
{
    return form ? form->findChild<T*>(name) : nullptr;
}

} // namespace ambrel
