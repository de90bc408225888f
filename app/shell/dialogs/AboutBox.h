#pragma once

// The About box: one line each for the application, the resource library, the recogniser and
// the transform file in use, in the list of the resource library's template 201.

#include "DialogTemplate.h"

#include <QDialog>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace ambrel {

struct AboutFacts {
    // The Version option: the application's version suffix.
    QString application_version;
    // String 42000 of the resource library; empty when it has none.
    QString resource_version;
    struct Recogniser {
        QString engine;
        QString library;
        int32_t model_id = 0;
    };
    // Nothing when the recogniser's versions could not be read.
    std::optional<Recogniser> recogniser;
    // The TransferFile setting, when it can be read.
    std::optional<QString> transfer_file;
};

// The lines of the box, in order. Nothing after the recogniser's when its versions could not be
// read.
QStringList about_lines(AboutFacts const& facts);

class AboutBox final : public QDialog {
    Q_OBJECT
public:
    // Without the template the box shows only its OK button.
    AboutBox(QByteArray const& ui_template, AboutFacts const& facts, QWidget* parent);
};

} // namespace ambrel
