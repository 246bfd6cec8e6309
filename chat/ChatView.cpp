/*
 * Shows chat lines in a dockable two-column list, newest on top, and offers a context menu to copy
 * a line's text or open a URL in it. The menu actions read the selection when they run and reach
 * the clipboard, the desktop and the message window only through the host; without a host they do
 * nothing. For a URL, ExtractUrl cuts the candidate out of the text and IsOpenableUrl then decides
 * whether it may go to the desktop.
 */
#include "chat/ChatView.h"

#include "chat/ChatHost.h"
#include "resources/Resource.h"
#include "resources/StringTable.h"
#include "settings/AppState.h"

#include <QHeaderView>
#include <QMenu>
#include <QTabBar>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace
{

constexpr int kTabHeight = 15;

bool IsSchemeChar(QChar c)
{
    // The ASCII test is needed because isLetterOrNumber also accepts Japanese letters; without it
    // a word written directly before "http" would become part of the scheme.
    return c.unicode() < 0x80 &&
           (c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.'));
}

bool IsUrlChar(QChar c)
{
    // Printable ASCII without the blank, so a blank or a Japanese character ends a URL while
    // punctuation stays in it.
    return c.unicode() > 0x20 && c.unicode() < 0x7F;
}

// The start of the scheme that ends at `end` (exclusive), or -1 when no
// scheme stands there. A scheme begins with a letter.
qsizetype SchemeStart(const QString &text, qsizetype end)
{
    qsizetype start = end;
    while (start > 0 && IsSchemeChar(text.at(start - 1)))
        --start;
    while (start < end && !text.at(start).isLetter())
        ++start;
    return start < end ? start : -1;
}

QString PlainLine(QString text)
{
    // Each such character becomes one blank, so a text with line breaks still fills a single row,
    // as the list's uniform row heights expect.
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return text;
}

} // namespace

CVChatView::CVChatView(CChatHost *host, QWidget *parent) : QDockWidget(parent), m_host(host)
{
    // QMainWindow saves and restores a dock's place under its object name; a new name would lose a
    // stored layout.
    setObjectName(QStringLiteral("OutputView"));
    setWindowTitle(QStringLiteral("Chat View"));
    setAllowedAreas(Qt::AllDockWidgetAreas);

    auto *body = new QWidget(this);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(2);

    m_list = new QTreeWidget(body);
    m_list->setObjectName(QStringLiteral("ChatList"));
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({QStringLiteral("FROM"), QStringLiteral("ﾒｯｾｰｼﾞ")});
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setIconSize(QSize(16, 16));
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->header()->setStretchLastSection(true);
    m_list->header()->resizeSection(0, kNameColumnWidth);
    // The signal connected below is emitted only under this policy.
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, &CVChatView::OnContextMenu);
    layout->addWidget(m_list, 1);

    m_tabs = new QTabBar(body);
    m_tabs->setObjectName(QStringLiteral("ChatTabs"));
    m_tabs->setShape(QTabBar::RoundedSouth);
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(false);
    m_tabs->addTab(QStringLiteral("Chat Message"));
    m_tabs->setCurrentIndex(0);
    m_tabs->setMaximumHeight(kTabHeight + 8);
    layout->addWidget(m_tabs, 0, Qt::AlignLeft);

    setWidget(body);
    resize(200, kDefaultHeight);
}

void CVChatView::AddLine(const QString &name, const QString &text, int icon)
{
    // The list owns the item once it is inserted. takeTopLevelItem gives ownership back, which is
    // why the trimming below deletes what it takes.
    auto *item = new QTreeWidgetItem;
    item->setText(0, PlainLine(name));
    item->setText(1, PlainLine(text));
    if (g_pAppState != nullptr)
        item->setIcon(0, g_pAppState->FaceIcon(icon));
    // Inserting at 0 makes row 0 the newest line, so the rows LineName and LineText take shift
    // with each new one.
    m_list->insertTopLevelItem(0, item);
    // A flood of lines cannot take all memory: the oldest go.
    while (m_list->topLevelItemCount() > kMaxLines)
        delete m_list->takeTopLevelItem(m_list->topLevelItemCount() - 1);
}

QString CVChatView::GetSelectedText() const
{
    const QList<QTreeWidgetItem *> selected = m_list->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text(1);
}

int CVChatView::LineCount() const
{
    return m_list->topLevelItemCount();
}

QString CVChatView::LineName(int row) const
{
    // A row out of range gives a null item and so an empty string; LineText does the same.
    const QTreeWidgetItem *item = m_list->topLevelItem(row);
    return item != nullptr ? item->text(0) : QString();
}

QString CVChatView::LineText(int row) const
{
    const QTreeWidgetItem *item = m_list->topLevelItem(row);
    return item != nullptr ? item->text(1) : QString();
}

QString CVChatView::ExtractUrl(const QString &text)
{
    // The earliest scheme in the text: one before "://", or "mailto:".
    qsizetype start = -1;
    for (qsizetype at = text.indexOf(QLatin1String("://")); at >= 0;
         at = text.indexOf(QLatin1String("://"), at + 1)) {
        start = SchemeStart(text, at);
        if (start >= 0)
            break;
    }
    for (qsizetype at = text.indexOf(QLatin1String("mailto:"), 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(QLatin1String("mailto:"), at + 1, Qt::CaseInsensitive)) {
        // Part of a longer word ("xmailto:") is not the scheme.
        if (at > 0 && IsSchemeChar(text.at(at - 1)))
            continue;
        if (start < 0 || at < start)
            start = at;
        break;
    }
    if (start < 0)
        return QString();
    qsizetype end = start;
    while (end < text.size() && IsUrlChar(text.at(end)))
        ++end;
    return text.mid(start, end - start);
}

bool CVChatView::IsOpenableUrl(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return false;
    const QString scheme = parsed.scheme().toLower();
    // A mailto URL has no host; its address is the path, so that is what must not be empty.
    if (scheme == QLatin1String("mailto"))
        return !parsed.path().isEmpty();
    // A closed list: other schemes, such as "file", are refused and don't reach the desktop.
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
            scheme == QLatin1String("ftp")) &&
           !parsed.host().isEmpty();
}

QMenu *CVChatView::BuildContextMenu()
{
    // No selection means no menu, so callers must expect null.
    if (m_list->selectedItems().isEmpty())
        return nullptr;
    auto *menu = new QMenu(this);
    menu->addAction(QStringLiteral("コピー"), this, &CVChatView::OnCopyLine)->setData(ID_CHAT_COPY);
    menu->addAction(QStringLiteral("URLを開く"), this, &CVChatView::OnOpenUrl)->setData(ID_CHAT_OPEN_URL);
    return menu;
}

void CVChatView::OnContextMenu(const QPoint &at)
{
    QMenu *menu = BuildContextMenu();
    if (menu == nullptr)
        return;
    // popup returns at once, so the menu has to delete itself on closing; otherwise each one would
    // live on as a child of this view.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_list->viewport()->mapToGlobal(at));
}

void CVChatView::OnCopyLine()
{
    if (m_host == nullptr)
        return;
    const QString text = GetSelectedText();
    // An empty text skips the clipboard and gets the same message as a failed copy.
    m_host->ShowMessage(
        LoadResString(!text.isEmpty() && m_host->CopyText(text) ? IDS_CLIPBOARD_TEXT_OK : IDS_PLUGIN_ERROR));
}

void CVChatView::OnOpenUrl()
{
    if (m_host == nullptr)
        return;
    // The line may have been trimmed while the menu was open; the text is then empty and the
    // no-URL message appears.
    const QString url = ExtractUrl(GetSelectedText());
    if (url.isEmpty() || !IsOpenableUrl(url)) {
        m_host->ShowMessage(LoadResString(IDS_NO_URL));
        return;
    }
    if (m_host->OpenUrl(QUrl(url, QUrl::StrictMode)))
        m_host->ShowMessage(QStringLiteral("Opened\n") + url);
    else
        m_host->ShowMessage(QStringLiteral("Could not open\n") + url);
}
