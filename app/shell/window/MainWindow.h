#pragma once

// The main window, titled with the product's name: the folder strip at the top, the display with the Inbox
// scroll bar beside it, the command bar and the status bar along the bottom. It holds widgets
// only; window messages, closing and activation go to the application that owns it.

#include <QMainWindow>

class QLineEdit;
class QScrollBar;
class QToolButton;

namespace ambrel {

class CommandBar;
class DisplayView;

// What the main window hands to the application that owns it.
class WindowOwner {
public:
    virtual ~WindowOwner() = default;
    // A window message (1025..1036); returns true when it was handled.
    virtual bool on_window_message(QEvent* event) = 0;
    // The window is asked to close; returns true when it may.
    virtual bool on_close() = 0;
    // Activation changed (the notification-area icon is added then).
    virtual void on_activated() = 0;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Height of the folder strip above the display.
    static constexpr int FOLDER_STRIP_HEIGHT = 26;
    // Smaller than this, the command bar no longer fits.
    static constexpr int MINIMUM_WIDTH = 200;
    static constexpr int MINIMUM_HEIGHT = 240;

    explicit MainWindow(QPixmap const& bar_images, QWidget* parent = nullptr);

    // The size the window opens at: `wanted` (the last size, or the usual 480 x 640) made to fit
    // the screen's free area, so that the command and status bars stay on it.
    static QSize fitting_size(QSize wanted, QSize available);

    // The owner must outlive the window.
    void set_owner(WindowOwner& owner) { m_owner = &owner; }

    DisplayView& display() { return *m_display; }
    CommandBar& command_bar() { return *m_bar; }
    QScrollBar& inbox_scroll_bar() { return *m_scroll; }
    QWidget& folder_strip() { return *m_folder_strip; }

    void show_folder_strip(QString const& folder);
    void hide_folder_strip();
    bool folder_strip_showing() const;
    void set_folder_name(QString const& folder);
    QString folder_name() const;
    void set_status_text(QString const& text);
    // Brings the window to the front (a second start asked for it, or "Restore").
    void bring_forward();

    // Asks the application to end its message loop with `code` (the store went away).
    void request_quit(int code) { Q_EMIT quit_requested(code); }

Q_SIGNALS:
    void brought_forward();
    void quit_requested(int code);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    WindowOwner* m_owner = nullptr;
    QWidget* m_folder_strip = nullptr;
    QToolButton* m_folder_button = nullptr;
    QLineEdit* m_folder_name = nullptr;
    DisplayView* m_display = nullptr;
    QScrollBar* m_scroll = nullptr;
    CommandBar* m_bar = nullptr;
};

} // namespace ambrel
