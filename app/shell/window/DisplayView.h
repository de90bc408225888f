#pragma once

// The display window: a QTextBrowser showing the dialog pages and the mail pages. It follows no
// link itself, runs no scripts and loads nothing but local files from the pages folders.

#include <QByteArray>
#include <QTextBrowser>

namespace ambrel {

class DisplayView : public QTextBrowser {
    Q_OBJECT
public:
    explicit DisplayView(QWidget* parent = nullptr);

    void clear_page();
    // Page source arrives as 8-bit text in pieces; end_source() shows it.
    void add_text(QByteArray const& bytes);
    void end_source();
    // Shows the page at a "file://" URL.
    void navigate(QString const& url);
    // On: the viewer's own tap-and-hold menu. Off: a tap and hold is reported instead.
    void set_tap_and_hold(bool on);
    bool tap_and_hold() const { return m_tap_and_hold; }
    QByteArray const& source_bytes() const { return m_bytes; }

    QVariant loadResource(int type, QUrl const& name) override;

Q_SIGNALS:
    void link_tapped(QString const& target);
    // A tap and hold at `position` in viewport coordinates.
    void context_menu_requested(QPoint position);

private:
    QByteArray m_bytes;
    bool m_tap_and_hold = true;
};

// Page bytes as text: UTF-8 when they are valid UTF-8, otherwise Latin-1.
QString page_text(QByteArray const& bytes);

} // namespace ambrel
