#pragma once

// The folder chooser: the account's folders as a tree, siblings in alphabetical order, from the
// dialog template and the folder images of the resource library. It returns the index of the
// folder list entry the user picked, or nothing.

#include "MessageStoreSession.h"

#include <QByteArray>
#include <QDialog>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <optional>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace ambrel {

// Depths past this one are placed as if they were this deep.
inline constexpr int FOLDER_TREE_DEPTHS = 9;

class FolderDialog final : public QObject {
    Q_OBJECT
public:
    // `ui_template` is the ".ui" text of the dialog; `images` the strip of 16 x 15 folder images
    // with green as the transparent colour. Without a template the dialog is empty; with fewer
    // than three images the tree is left out.
    FolderDialog(QByteArray const& ui_template, QPixmap const& images,
        std::vector<FolderEntry> const& folders, QWidget* parent);
    ~FolderDialog() override;

    // The dialog, owned by this object.
    QDialog* dialog() const { return m_dialog; }
    // Null when the template or the images were missing.
    QTreeWidget* tree() const { return m_tree; }
    // What closing came to: the chosen entry's index, or nothing after Cancel or a done button
    // pressed without a choice.
    std::optional<int> result() const { return m_result; }

Q_SIGNALS:
    // The dialog has closed with result().
    void finished();

private:
    void fill(std::vector<FolderEntry> const& folders, QIcon const& icon);
    void finish(std::optional<int> choice);

    QPointer<QDialog> m_dialog;
    QTreeWidget* m_tree = nullptr;
    std::optional<int> m_chosen;
    std::optional<int> m_result;
    bool m_finished = false;
};

// Inserts `item` among `parent`'s children in alphabetical order, ignoring case.
void insert_sorted(QTreeWidgetItem* parent, QTreeWidgetItem* item);

} // namespace ambrel
