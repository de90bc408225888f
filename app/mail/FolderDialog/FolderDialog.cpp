/*
 * Builds the folder chooser from a dialog template, fills its tree from a flat list of folders
 * with depths, and turns the ways of closing it into one result. The constructor loads the dialog,
 * drops the tree when there is no folder image, then fills the tree and connects it. An item
 * carries its folder's position in the list, and that number goes through m_chosen, or straight
 * from an activated item, into finish(). Buttons, activation and the dialog's own rejection meet
 * there; the first outcome is kept and finished() is emitted once.
 */
#include "FolderDialog.h"

#include <QBuffer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QImage>
#include <QPushButton>
#include <QTreeWidget>
#include <QUiLoader>
#include <QVBoxLayout>

namespace ambrel {

namespace {

constexpr int IMAGE_WIDTH = 16;
constexpr int IMAGE_HEIGHT = 15;
constexpr int IMAGES_NEEDED = 3;
constexpr int FOLDER_IMAGE = 1;

QDialog* load_dialog(QByteArray const& ui_template, QWidget* parent)
{
    QBuffer buffer;
    buffer.setData(ui_template);
    if (ui_template.isEmpty() || !buffer.open(QIODevice::ReadOnly))
        return new QDialog(parent);
    QUiLoader loader;
    QWidget* widget = loader.load(&buffer, parent);
    if (auto* dialog = qobject_cast<QDialog*>(widget))
        return dialog;
    // Reached when the template's top widget is not a dialog, or is null because loading failed;
    // deleting null does nothing.
    delete widget;
    return new QDialog(parent);
}

// Image 1 of the strip, green made transparent; null when the strip holds too few images.
QIcon folder_icon(QPixmap const& images)
{
    // Three images of 16 pixels need a strip at least 48 wide and 15 high; the one used covers
    // columns 16 to 31.
    if (images.isNull() || images.width() < IMAGES_NEEDED * IMAGE_WIDTH || images.height() < IMAGE_HEIGHT)
        return {};
    QImage image = images.copy(FOLDER_IMAGE * IMAGE_WIDTH, 0, IMAGE_WIDTH, IMAGE_HEIGHT)
                       .toImage()
                       .convertToFormat(QImage::Format_ARGB32);
    // Scaled or re-encoded strips blur the green a little; what is nearly green goes too.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            QColor const colour = image.pixelColor(x, y);
            if (colour.green() > 200 && colour.red() < 64 && colour.blue() < 64)
                image.setPixelColor(x, y, Qt::transparent);
        }
    }
    return QIcon(QPixmap::fromImage(image));
}

// The box's standard buttons, named as a screen reader should say them.
void describe_buttons(QDialogButtonBox& buttons)
{
    struct Description {
        QDialogButtonBox::StandardButton which;
        char const* name;
        char const* text;
        char const* description;
    };
    Description const descriptions[] = {
        { QDialogButtonBox::Ok, "doneButton", "&Done", "Opens the chosen folder." },
        { QDialogButtonBox::Cancel, "cancelButton", "Cancel",
            "Closes the list and keeps the current folder." },
    };
    for (Description const& entry : descriptions) {
        if (QPushButton* button = buttons.button(entry.which)) {
            button->setObjectName(entry.name);
            button->setText(entry.text);
            button->setAccessibleName(QString(entry.text).remove('&'));
            button->setAccessibleDescription(entry.description);
        }
    }
}

} // namespace

// Equal names go behind those already there, because the search steps over them too. The children
// must be in this order already: "beta" added to "Alpha" and "Work" stops at index 1.
void insert_sorted(QTreeWidgetItem* parent, QTreeWidgetItem* item)
{
    int index = 0;
    while (index < parent->childCount()
        && QString::compare(parent->child(index)->text(0), item->text(0), Qt::CaseInsensitive) <= 0)
        ++index;
    parent->insertChild(index, item);
}

FolderDialog::FolderDialog(QByteArray const& ui_template, QPixmap const& images,
    std::vector<FolderEntry> const& folders, QWidget* parent)
    : m_dialog(load_dialog(ui_template, parent))
{
    m_dialog->setObjectName("folderDialog");
    m_tree = m_dialog->findChild<QTreeWidget*>("folderTree");
    QIcon const icon = folder_icon(images);
    if (m_tree && icon.isNull()) {
        delete m_tree;
        m_tree = nullptr;
    }
    if (m_tree) {
        fill(folders, icon);
        // The selection, not the current item: the tree makes its first item current when it
        // gets the focus, which is no choice.
        connect(m_tree, &QTreeWidget::itemSelectionChanged, this, [this] {
            QList<QTreeWidgetItem*> const selected = m_tree->selectedItems();
            if (!selected.isEmpty())
                m_chosen = selected.first()->data(0, Qt::UserRole).toInt();
        });
        connect(m_tree, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { finish(item->data(0, Qt::UserRole).toInt()); });
    }
    if (auto* buttons = m_dialog->findChild<QDialogButtonBox*>("buttons")) {
        describe_buttons(*buttons);
        connect(buttons, &QDialogButtonBox::accepted, this, [this] { finish(m_chosen); });
        connect(buttons, &QDialogButtonBox::rejected, this, [this] { finish(std::nullopt); });
    }
    // Escape and the window's close button cancel.
    connect(m_dialog, &QDialog::rejected, this, [this] { finish(std::nullopt); });
}

FolderDialog::~FolderDialog()
{
    // The parent may have deleted the dialog first; the QPointer is then null and the delete does
    // nothing.
    delete m_dialog.data();
}

// parents[d] is the item that entries of depth d hang under, and it changes only on a step deeper.
// Depths 1, 2, 3, 2 put the fourth entry under the first again, since parents[2] still points
// there.
void FolderDialog::fill(std::vector<FolderEntry> const& folders, QIcon const& icon)
{
    QTreeWidgetItem* parents[FOLDER_TREE_DEPTHS + 1];
    std::fill(std::begin(parents), std::end(parents), m_tree->invisibleRootItem());
    QTreeWidgetItem* previous = m_tree->invisibleRootItem();
    int previous_depth = 0;
    for (size_t i = 0; i < folders.size(); ++i) {
        int const depth = std::clamp(folders[i].depth, 1, FOLDER_TREE_DEPTHS);
        if (depth > previous_depth)
            parents[depth] = previous;
        auto* item = new QTreeWidgetItem(QStringList { folders[i].name });
        // Sorting moves items out of list order, so each keeps its list index as data.
        item->setData(0, Qt::UserRole, int(i));
        item->setIcon(0, icon);
        // The next depth is capped like this one: after an item at 9, an entry at 10 becomes its
        // sibling and not its child.
        bool const has_children
            = i + 1 < folders.size() && std::min(folders[i + 1].depth, FOLDER_TREE_DEPTHS) > depth;
        item->setChildIndicatorPolicy(
            has_children ? QTreeWidgetItem::ShowIndicator : QTreeWidgetItem::DontShowIndicatorWhenChildless);
        insert_sorted(parents[depth], item);
        previous = item;
        previous_depth = depth;
    }
}

void FolderDialog::finish(std::optional<int> choice)
{
    if (m_finished)
        return;
    // Set before closing: reject() emits QDialog::rejected, which calls finish() again, and that
    // call must return at once.
    m_finished = true;
    m_result = choice;
    m_chosen.reset();
    // After Escape the dialog is already hidden when rejected arrives, so there is nothing left to
    // close.
    if (m_dialog->isVisible()) {
        if (choice)
            m_dialog->accept();
        else
            m_dialog->reject();
    }
    Q_EMIT finished();
}

} // namespace ambrel
