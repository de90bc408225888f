/*
 * Formats version facts as text lines and shows them in a form built at run time. about_lines()
 * needs no widgets, so the wording can be checked without a dialog. The constructor looks up each
 * control by its object name and makes its own button box when the form has none.
 */
#include "AboutBox.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambrel {

namespace {

// The fixed part of the application's version line, in front of the Version option.
constexpr char VERSION_PREFIX[] = "V 03.00 ";

// The part of a path after its last separator.
QString file_name_of(QString const& path)
{
    // Both kinds of separator count: "a/b\c.dat" gives "c.dat". With neither, both searches return
    // -1, so mid(0) keeps the whole text.
    qsizetype const cut = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    return path.mid(cut + 1);
}

} // namespace

QStringList about_lines(AboutFacts const& facts)
{
    QStringList lines;
    // A Version option of "7" reads "Application Version: V 03.00 7".
    lines << QString("Application Version: %1").arg(VERSION_PREFIX + facts.application_version);
    lines << (facts.resource_version.isEmpty()
            ? QString("Resource DLL Version: Not Known")
            : QString("Resource DLL Version: %1").arg(facts.resource_version));
    if (!facts.recogniser) {
        lines << "Did not read versions";
        return lines;
    }
    lines << QString("WR Engine Version: %1").arg(facts.recogniser->engine);
    lines << QString("WR DLL Version: %1").arg(facts.recogniser->library);
    lines << QString("WR Model ID: %1").arg(facts.recogniser->model_id);
    if (facts.transfer_file)
        lines << QString("Transfer File: %1").arg(file_name_of(*facts.transfer_file));
    return lines;
}

AboutBox::AboutBox(QByteArray const& ui_template, AboutFacts const& facts, QWidget* parent)
    : QDialog(parent)
{
    setObjectName("aboutBox");
    setWindowTitle("About");
    setAccessibleName("About");
    auto* layout = new QVBoxLayout(this);
    QWidget* form = build_template(ui_template, this);
    if (form) {
        layout->addWidget(form);
        setAccessibleDescription(form->accessibleDescription());
    }
    if (auto* list = control<QListWidget>(form, "versions")) {
        list->addItems(about_lines(facts));
        // Selecting the first line gives the keyboard and screen readers a starting point.
        list->setCurrentRow(0);
    }
    auto* buttons = control<QDialogButtonBox>(form, "buttons");
    // Covers both a missing form and a form without buttons, so the box can still be closed with
    // OK.
    if (!buttons) {
        buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
        buttons->setObjectName("buttons");
        layout->addWidget(buttons);
    }
    // A button box from the template may lack an OK button, hence the test.
    if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok)) {
        ok->setObjectName("ok");
        ok->setAccessibleName("OK");
        ok->setAccessibleDescription(buttons->accessibleDescription());
        ok->setDefault(true);
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

} // namespace ambrel
