/*
 * Gathers page source as bytes, turns it into HTML once it is complete, and decides which
 * resources the page may load. The order is clear_page(), add_text() for each piece, then
 * end_source(); navigate() ends in the same step with a file's contents. Link clicks leave as
 * signals for others to act on.
 */
#include "DisplayView.h"

#include "Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace ambrel {

namespace {

// True when `path` lies inside one of the pages folders.
bool in_pages_folders(QString const& path)
{
    // The canonical path has ".." and symbolic links resolved, so a name that climbs out of a
    // folder is judged by where it ends up. It is empty for a file that does not exist.
    QString const canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return false;
    for (auto const& dir : pages_dirs()) {
        QString const folder = QFileInfo(dir).canonicalFilePath();
        // The added slash makes the match end at a folder boundary: "/a/pages" must not accept
        // "/a/pages2/x.png".
        if (!folder.isEmpty() && canonical.startsWith(folder + "/"))
            return true;
    }
    return false;
}

} // namespace

QString page_text(QByteArray const& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return QString::fromLatin1(bytes);
    return text;
}

DisplayView::DisplayView(QWidget* parent)
    : QTextBrowser(parent)
{
    setObjectName("display");
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setSearchPaths(pages_dirs());
    connect(this, &QTextBrowser::anchorClicked, this,
        [this](QUrl const& url) { Q_EMIT link_tapped(url.toString()); });
    connect(this, &QWidget::customContextMenuRequested, this,
        [this](QPoint position) { Q_EMIT context_menu_requested(viewport()->mapFrom(this, position)); });
}

void DisplayView::clear_page()
{
    m_bytes.clear();
    QTextBrowser::clear();
}

void DisplayView::add_text(QByteArray const& bytes)
{
    // Pieces are only joined here, not decoded, since a UTF-8 character may be split between two
    // of them.
    m_bytes += bytes;
}

void DisplayView::end_source()
{
    setSearchPaths(pages_dirs());
    setHtml(page_text(m_bytes));
}

void DisplayView::navigate(QString const& url)
{
    QUrl const target(url);
    QString const path = target.isLocalFile() ? target.toLocalFile() : url;
    QFile file(path);
    // Emptied before the outcome of open() matters, so a failed load leaves both the display and
    // source_bytes() empty.
    m_bytes.clear();
    if (!file.open(QIODevice::ReadOnly)) {
        QTextBrowser::clear();
        return;
    }
    m_bytes = file.readAll();
    end_source();
}

void DisplayView::set_tap_and_hold(bool on)
{
    m_tap_and_hold = on;
    setContextMenuPolicy(on ? Qt::DefaultContextMenu : Qt::CustomContextMenu);
}

QVariant DisplayView::loadResource(int type, QUrl const& name)
{
    // Only images and style sheets that sit in the pages folders; nothing from the network.
    if (!name.scheme().isEmpty() && !name.isLocalFile())
        return {};
    QString const file_name = name.isLocalFile() ? name.toLocalFile() : name.path();
    for (auto const& dir : pages_dirs()) {
        // A relative name is tried in each pages folder in turn, and the first readable match
        // wins. An absolute name is used as it is but must pass the same folder check.
        QString const path = QFileInfo(file_name).isAbsolute() ? file_name : dir + "/" + file_name;
        if (!in_pages_folders(path))
            continue;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            return QTextBrowser::loadResource(type, QUrl::fromLocalFile(path));
    }
    return {};
}

} // namespace ambrel
