/*
 * Lays out the window's widgets and passes its events to the owner. The central column stacks the
 * folder strip above a row with the display and the Inbox scroll bar, while the command bar and
 * status bar are docked outside it. Until set_owner() is called, events get their default handling
 * and a close is accepted.
 */
#include "MainWindow.h"

#include "CommandBar.h"
#include "DisplayView.h"
#include "Product.h"
#include "WindowMessages.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace ambrel {

MainWindow::MainWindow(QPixmap const& bar_images, QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName("mainWindow");
    setWindowTitle(PRODUCT_NAME);
    resize(480, 640);

    auto* central = new QWidget(this);
    central->setObjectName("central");
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_folder_strip = new QWidget(central);
    m_folder_strip->setObjectName("folderStrip");
    m_folder_strip->setFixedHeight(FOLDER_STRIP_HEIGHT);
    auto* strip = new QHBoxLayout(m_folder_strip);
    strip->setContentsMargins(2, 1, 2, 1);
    m_folder_button = new QToolButton(m_folder_strip);
    m_folder_button->setObjectName("folderButton");
    m_folder_button->setText("Folder");
    m_folder_button->setEnabled(false);
    m_folder_name = new QLineEdit(m_folder_strip);
    m_folder_name->setObjectName("folderName");
    m_folder_name->setReadOnly(true);
    m_folder_name->setFocusPolicy(Qt::NoFocus);
    strip->addWidget(m_folder_button);
    strip->addWidget(m_folder_name, 1);
    // The strip starts hidden and takes no height until show_folder_strip() is called.
    m_folder_strip->hide();
    column->addWidget(m_folder_strip);

    auto* display_row = new QHBoxLayout();
    display_row->setSpacing(0);
    m_display = new DisplayView(central);
    m_scroll = new QScrollBar(Qt::Vertical, central);
    m_scroll->setObjectName("inboxScrollBar");
    m_scroll->setRange(0, 0);
    m_scroll->hide();
    display_row->addWidget(m_display, 1);
    display_row->addWidget(m_scroll);
    // The stretch of 1 gives this row all the height the strip leaves over.
    column->addLayout(display_row, 1);
    setCentralWidget(central);

    m_bar = new CommandBar(bar_images, this);
    addToolBar(Qt::BottomToolBarArea, m_bar);
    statusBar()->setObjectName("statusBar");
}

void MainWindow::show_folder_strip(QString const& folder)
{
    set_folder_name(folder);
    m_folder_strip->show();
}

void MainWindow::hide_folder_strip()
{
    m_folder_strip->hide();
}

bool MainWindow::folder_strip_showing() const
{
    // isVisible() would be false whenever the window itself is not shown; isHidden() tells only
    // whether the strip was hidden.
    return !m_folder_strip->isHidden();
}

void MainWindow::set_folder_name(QString const& folder)
{
    m_folder_name->setText(folder);
}

QString MainWindow::folder_name() const
{
    return m_folder_name->text();
}

void MainWindow::set_status_text(QString const& text)
{
    statusBar()->showMessage(text);
}

void MainWindow::bring_forward()
{
    // show() alone would leave a minimized window minimized, so that state is ended first.
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
    Q_EMIT brought_forward();
}

bool MainWindow::event(QEvent* event)
{
    // A message the owner declines, or one that arrives without an owner, goes on to the base
    // class.
    if (is_window_message(event) && m_owner && m_owner->on_window_message(event))
        return true;
    return QMainWindow::event(event);
}

// A wanted size below either minimum is dropped as a whole: 150 x 500 becomes 480 x 640. The
// result is then cut to the free area, so 480 x 640 in 800 x 600 gives 480 x 600. Where the area
// is smaller than the minimum, the area wins. An empty area means there is nothing to fit to.
QSize MainWindow::fitting_size(QSize wanted, QSize available)
{
    if (wanted.width() < MINIMUM_WIDTH || wanted.height() < MINIMUM_HEIGHT)
        wanted = QSize(480, 640);
    if (available.isEmpty())
        return wanted;
    return wanted.boundedTo(available).expandedTo(QSize(MINIMUM_WIDTH, MINIMUM_HEIGHT).boundedTo(available));
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (m_owner && !m_owner->on_close()) {
        // Ignoring the event is what keeps the window open.
        event->ignore();
        return;
    }
    event->accept();
}

void MainWindow::changeEvent(QEvent* event)
{
    // This event comes when the window loses activation as well as when it gains it, so the owner
    // is called in both cases.
    if (event->type() == QEvent::ActivationChange && !isMinimized() && m_owner)
        m_owner->on_activated();
    QMainWindow::changeEvent(event);
}

} // namespace ambrel
