#pragma once

// The installer's three modal dialogs: the welcome, the licence agreement and the last word
// before the package installer starts. Their controls carry object names for tests.

#include <QDialog>
#include <QString>

namespace ambrel::setup {

// "Install" / "Cancel".
QDialog* make_welcome_dialog(QWidget* parent = nullptr);
// The licence text shown whole, read-only, on white; "OK" / "Cancel".
QDialog* make_licence_dialog(QString const& licence_text, QWidget* parent = nullptr);
// "Download" / "Cancel".
QDialog* make_ready_dialog(QWidget* parent = nullptr);

// The licence file's whole text, or the "not found" text when it cannot be read.
QString licence_text(QString const& path);

} // namespace ambrel::setup
