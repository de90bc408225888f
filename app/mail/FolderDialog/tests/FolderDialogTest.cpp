/*
 * Runs the folder dialog with the real template and image strip, read from the source tree named
 * by AMBREL_SOURCE_DIR. The fixture makes sure a QApplication exists, and its make() builds a
 * dialog without a parent from a short list of names and depths. The tests then check how the tree
 * is built, what result() holds after each way of closing, what is left without folders or images,
 * and the names and Tab order a screen reader user meets. The last test also saves a picture of
 * the dialog, so it needs AMBREL_ARTEFACTS_DIR as well.
 */
#include "FolderDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>

using namespace ambrel;

namespace {

// QApplication keeps references to argc and argv, so they are static and outlive this call. The
// application is left alive for the tests that follow.
void ensure_widgets()
{
    static int argc = 1;
    static char name[] = "mail_folder_dialog_tests";
    static char* argv[] = { name, nullptr };
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
}

// A file that cannot be opened gives empty bytes. For the template this means an empty dialog
// without a tree, so the tests then stop at their check of tree().
QByteArray source_file(QString const& relative)
{
    QFile file(qEnvironmentVariable("AMBREL_SOURCE_DIR") + "/" + relative);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray folder_template()
{
    return source_file("app/shell/resources/templates/202.ui");
}

QPixmap folder_images()
{
    QPixmap images;
    images.loadFromData(source_file("app/shell/resources/bitmaps/folders124.png"));
    return images;
}

std::vector<FolderEntry> entries(std::vector<std::pair<char const*, int>> const& names_and_depths)
{
    std::vector<FolderEntry> folders;
    for (auto const& [name, depth] : names_and_depths)
        folders.push_back({ name, depth, QByteArray(name) });
    return folders;
}

// "Name(value)" for each child of `item`, in the order shown.
QStringList children_of(QTreeWidgetItem* item)
{
    QStringList names;
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem const* child = item->child(i);
        names << QString("%1(%2)").arg(child->text(0)).arg(child->data(0, Qt::UserRole).toInt());
    }
    return names;
}

// Searches below the top level too, collapsed items included. Only the first match is returned, so
// the names within one test must differ.
QTreeWidgetItem* find_item(QTreeWidget* tree, QString const& name)
{
    auto found = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

class FolderDialogTest : public ::testing::Test {
protected:
    // The application must exist before make() runs, because QPixmap and widgets cannot be used
    // without one.
    FolderDialogTest() { ensure_widgets(); }
    std::unique_ptr<FolderDialog> make(std::vector<FolderEntry> const& folders)
    {
        return std::make_unique<FolderDialog>(folder_template(), folder_images(), folders, nullptr);
    }
};

TEST_F(FolderDialogTest, TreeFollowsTheDepthsWithSiblingsSorted)
{
    auto dialog
        = make(entries({ { "Work", 1 }, { "beta", 2 }, { "Alpha", 2 }, { "Archive", 1 }, { "Old", 2 } }));
    QTreeWidget* tree = dialog->tree();
    ASSERT_TRUE(tree);
    // The number is the position in the list given, not the row shown: "Archive" is the fourth
    // entry, so it keeps 3 although it sorts first.
    EXPECT_EQ(children_of(tree->invisibleRootItem()).join(' '), "Archive(3) Work(0)");
    QTreeWidgetItem* work = find_item(tree, "Work");
    QTreeWidgetItem* archive = find_item(tree, "Archive");
    ASSERT_TRUE(work && archive);
    EXPECT_EQ(children_of(work).join(' '), "Alpha(2) beta(1)");
    EXPECT_EQ(children_of(archive).join(' '), "Old(4)");
    // Only items followed by a deeper entry offer to expand.
    for (auto [name, expandable] : { std::pair { "Work", true }, { "Archive", true }, { "Alpha", false },
             { "beta", false }, { "Old", false } }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(
            find_item(tree, name)->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator, expandable);
        EXPECT_FALSE(find_item(tree, name)->icon(0).isNull());
    }
}

TEST_F(FolderDialogTest, FoldersDeeperThanNineAreStillPlaced)
{
    std::vector<std::pair<char const*, int>> chain;
    char const* const names[]
        = { "d01", "d02", "d03", "d04", "d05", "d06", "d07", "d08", "d09", "d10", "d11", "d12" };
    for (int depth = 1; depth <= 12; ++depth)
        chain.push_back({ names[depth - 1], depth });
    // Back to depth 1 after the deepest entry, to show that the capped part of the chain does not
    // disturb the top level.
    chain.push_back({ "top", 1 });
    auto dialog = make(entries(chain));
    QTreeWidget* tree = dialog->tree();
    ASSERT_TRUE(tree);
    int count = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        ++count;
    // Twelve links of the chain and "top": no entry is lost to the depth limit.
    EXPECT_EQ(count, 13);
    QTreeWidgetItem* deepest = find_item(tree, "d12");
    ASSERT_TRUE(deepest);
    int depth = 0;
    for (QTreeWidgetItem* item = deepest; item; item = item->parent())
        ++depth;
    // Counts the item itself and its parents up to the top level. Entries d09 to d12 all hang
    // under d08, so d12 is at depth 9 and not 12.
    EXPECT_EQ(depth, FOLDER_TREE_DEPTHS);
    EXPECT_EQ(deepest->data(0, Qt::UserRole).toInt(), 11);
    // parent() is null for a top-level item; the invisible root is not reported.
    EXPECT_EQ(find_item(tree, "top")->parent(), nullptr);
}

TEST_F(FolderDialogTest, ClosingReturnsTheChoiceOnlyWhenOneWasMade)
{
    struct Case {
        char const* name;
        char const* select; // item chosen first, "" for focus alone, or none
        bool done; // the done button, else Cancel
        bool activate; // a double tap on the selected item instead of a button
        std::optional<int> expected;
    };
    Case const cases[] = {
        { "done without a choice", nullptr, true, false, std::nullopt },
        { "done after the tree only got the focus", "", true, false, std::nullopt },
        { "done after choosing", "Sent Items", true, false, 2 },
        { "cancel after choosing", "Sent Items", false, false, std::nullopt },
        { "double tap", "Drafts", false, true, 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected values are positions in this list: "Drafts" is 1 and "Sent Items" is 2.
        auto dialog = make(entries({ { "Outbox", 1 }, { "Drafts", 1 }, { "Sent Items", 1 } }));
        int finished = 0;
        QObject::connect(dialog.get(), &FolderDialog::finished, [&] { ++finished; });
        // finish() closes only a visible dialog, so without this the last check of the loop would
        // prove nothing.
        dialog->dialog()->show();
        QTreeWidget* tree = dialog->tree();
        ASSERT_TRUE(tree);
        if (c.select && *c.select) {
            tree->setCurrentItem(find_item(tree, c.select));
        } else if (c.select) {
            // The event goes straight to the tree, so the case does not depend on the window
            // system giving the focus. It makes the first item current without selecting it, and
            // the result must still be empty.
            QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
            QApplication::sendEvent(tree, &focus);
            EXPECT_TRUE(tree->currentItem());
        }
        auto* buttons = dialog->dialog()->findChild<QDialogButtonBox*>("buttons");
        ASSERT_TRUE(buttons);
        if (c.activate)
            Q_EMIT tree->itemActivated(tree->currentItem(), 0);
        else
            buttons->button(c.done ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        EXPECT_EQ(dialog->result(), c.expected);
        // Closing through Cancel makes the dialog emit rejected as well, which reaches finish() a
        // second time; only one signal may come out.
        EXPECT_EQ(finished, 1);
        EXPECT_FALSE(dialog->dialog()->isVisible());
    }
}

TEST_F(FolderDialogTest, AccountWithoutFoldersShowsAnEmptyTreeAndMissingImagesNone)
{
    auto empty = make({});
    ASSERT_TRUE(empty->tree());
    EXPECT_EQ(empty->tree()->topLevelItemCount(), 0);

    // A null strip gives no icon, so the tree is removed although there is a folder to show. The
    // buttons still work, and done comes back without a choice.
    FolderDialog without_images(folder_template(), QPixmap(), entries({ { "Drafts", 1 } }), nullptr);
    EXPECT_EQ(without_images.tree(), nullptr);
    without_images.dialog()->show();
    without_images.dialog()->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(without_images.result(), std::nullopt);
}

TEST_F(FolderDialogTest, ControlsAreNamedForScreenReadersInTabOrder)
{
    auto dialog = make(entries({ { "Drafts", 1 }, { "Sent Items", 1 }, { "Archive", 1 }, { "2026", 2 } }));
    QDialog* window = dialog->dialog();
    window->show();
    find_item(dialog->tree(), "Archive")->setExpanded(true);
    dialog->tree()->setFocus();
    QStringList order;
    for (int step = 0; step < 3; ++step) {
        // The window's own focus widget is asked for, which does not need the window to be the
        // active one.
        QWidget* focused = window->focusWidget();
        ASSERT_TRUE(focused);
        order << focused->objectName();
        EXPECT_FALSE(focused->accessibleName().isEmpty());
        EXPECT_FALSE(focused->accessibleDescription().isEmpty());
        // Moves on to the control that the next step examines; where the third Tab leads is not
        // checked.
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    EXPECT_EQ(order.join(' '), "folderTree doneButton cancelButton");
    // The dialog and the button box do not appear in the Tab order above, so their names are
    // checked here.
    for (QWidget* control : { static_cast<QWidget*>(window), static_cast<QWidget*>(dialog->tree()),
             static_cast<QWidget*>(window->findChild<QDialogButtonBox*>("buttons")) }) {
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_FALSE(control->accessibleName().isEmpty());
        EXPECT_FALSE(control->accessibleDescription().isEmpty());
    }

    QString const artefacts = qEnvironmentVariable("AMBREL_ARTEFACTS_DIR");
    // Without the variable the test fails here, before a picture is written to an unintended
    // place.
    ASSERT_FALSE(artefacts.isEmpty());
    QDir().mkpath(artefacts);
    EXPECT_TRUE(window->grab().save(artefacts + "/folder-dialog.png"));
}

} // namespace
