/*
 * Shows the session roster as a two-level tree and turns right clicks on it into commands. The
 * constructor builds the icon list first and then fills the tree, because items refer to their
 * pictures by position in that list. Additions and refreshes go through UpdatePlayerItem, which
 * finds a participant's item by the id stored on it and has SetItem redraw it from the player
 * passed in. Popup commands read the current item's id and hand the work to callbacks that the
 * owner may leave unset.
 */
#include "users/UserInfoView.h"

#include "protocol/Player.h"
#include "resources/Resource.h"
#include "resources/StringTable.h"
#include "settings/AppState.h"

#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>

#include <memory>

namespace
{

constexpr const char *kSessionCodeTip =
    "Session code %1. Your connection shows the same code on both sides; if theirs differs, someone is in "
    "between.";

QString ItemText(const CVPlayer &player)
{
    return QStringLiteral("%1[%2]").arg(QString::fromStdString(player.GetName())).arg(static_cast<int>(player.m_dpid));
}

} // namespace

CVUserInfoView::CVUserInfoView(QWidget *parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("UserInfoView"));
    setHeaderHidden(true);
    // The second column: the code of the sealed connection to a participant.
    setColumnCount(2);
    // Names are shown whole; the code follows them.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    setRootIsDecorated(true);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setIconSize(QSize(16, 16));
    setMouseTracking(true); // hot-tracks the item under the mouse

    if (g_pAppState != nullptr)
        m_imageList = g_pAppState->m_faceIcons;
    // The size before each append is the index the new icon gets. With 12 face icons the faces are
    // 0 to 11, the session icon is 12 and the away icon 13; without an application state the two
    // are 0 and 1.
    m_nSessionImage = static_cast<int>(m_imageList.size());
    m_imageList.append(ResIcon(ID_VIEW_USERBAR));
    m_nAwayImage = static_cast<int>(m_imageList.size());
    m_imageList.append(ResIcon(ID_AWAY));

    RebuildTree();
}

QIcon CVUserInfoView::Image(int index) const
{
    // An index outside the list, such as the -1 for no picture, gives an empty icon, which also
    // clears a picture shown before.
    return index >= 0 && index < m_imageList.size() ? m_imageList.at(index) : QIcon();
}

int CVUserInfoView::ImageIndex(const QTreeWidgetItem *item)
{
    return item != nullptr ? item->data(0, kImageRole).toInt() : -1;
}

void CVUserInfoView::RebuildTree()
{
    clear();
    // clear() has deleted the old root along with its children, so the pointer must not outlive
    // it.
    m_hRoot = nullptr;
    const std::vector<DWORD> ids = g_pAppState != nullptr ? g_pAppState->PlayerIds() : std::vector<DWORD>();
    m_hRoot = new QTreeWidgetItem(this);
    m_hRoot->setIcon(0, Image(m_nSessionImage));
    m_hRoot->setData(0, kIdRole, 0u);
    m_hRoot->setData(0, kImageRole, m_nSessionImage);
    // With no application state the id list is empty, so the pointer is not dereferenced here. An
    // id the roster can no longer resolve is skipped.
    for (DWORD id : ids) {
        CVPlayer player;
        if (g_pAppState->FindPlayer(id, player))
            UpdatePlayerItem(&player, TRUE);
    }
    // Needed even after the loop: with no participants UpdatePlayerItem never runs, and the root
    // would have no text.
    ShowCount();
    m_hRoot->setExpanded(true);
}

void CVUserInfoView::ShowCount()
{
    if (m_hRoot != nullptr)
        m_hRoot->setText(0, QStringLiteral("This Session [%1]").arg(m_hRoot->childCount()));
}

QTreeWidgetItem *CVUserInfoView::FindItem(DPID id) const
{
    if (m_hRoot == nullptr)
        return nullptr;
    for (int i = 0; i < m_hRoot->childCount(); ++i)
        if (m_hRoot->child(i)->data(0, kIdRole).toUInt() == id)
            return m_hRoot->child(i);
    return nullptr;
}

void CVUserInfoView::SetItem(QTreeWidgetItem *item, const CVPlayer &player)
{
    // A face number the icons do not have (a peer may send any) shows no picture.
    const int faces = m_nSessionImage;
    // The bound is the number of faces, not the size of the list: with 12 faces, number 12 would
    // otherwise show the session icon.
    int image = player.m_nFaceIcon >= 0 && player.m_nFaceIcon < faces ? player.m_nFaceIcon : -1;
    if (!player.m_bActive)
        image = m_nAwayImage;
    item->setIcon(0, Image(image));
    item->setData(0, kImageRole, image);
    item->setText(0, ItemText(player));
    // The callback is still unset while the constructor fills the tree, so those items have no
    // code until they are refreshed.
    const QString code = m_sessionCode ? m_sessionCode(player.m_dpid) : QString();
    item->setText(1, code);
    item->setToolTip(1, code.isEmpty() ? QString() : QString::fromUtf8(kSessionCodeTip).arg(code));
}

void CVUserInfoView::UpdatePlayerItem(const CVPlayer *player, BOOL update)
{
    if (player == nullptr || m_hRoot == nullptr)
        return;
    QTreeWidgetItem *item = FindItem(player->m_dpid);
    if (item != nullptr && !update) {
        // Deleting the item also takes it out of the root, so the count below is already one
        // lower.
        delete item;
    } else if (update) {
        if (item == nullptr) {
            item = new QTreeWidgetItem(m_hRoot);
            // Set once, on creation; later updates and removals find the item by this id.
            item->setData(0, kIdRole, static_cast<uint>(player->m_dpid));
        }
        SetItem(item, *player);
    }
    ShowCount();
    m_hRoot->setExpanded(true);
}

void CVUserInfoView::RemovePlayerItem(DPID id)
{
    // FindItem searches only the root's children, so id 0 cannot delete the root, and deleting
    // null for an unknown id does nothing.
    delete FindItem(id);
    ShowCount();
}

QMenu *CVUserInfoView::CreatePopup(QTreeWidgetItem *item)
{
    if (item == nullptr)
        return nullptr;
    const bool host = g_pAppState != nullptr && g_pAppState->m_bIsHost;
    const bool root = item == m_hRoot;
    // The root has no information of its own; only the host may remove.
    if (!host && root)
        return nullptr;
    // The view is the parent, but a caller may delete the menu sooner, as mousePressEvent does.
    auto *menu = new QMenu(this);
    if (host) {
        QAction *kill = menu->addAction(QStringLiteral("ﾕｰｻﾞを退室"));
        kill->setData(ID_KILL_USER);
        connect(kill, &QAction::triggered, this, &CVUserInfoView::OnKillUser);
        QAction *allow = menu->addAction(QStringLiteral("Allow everyone again"));
        allow->setData(ID_ALLOW_EVERYONE);
        allow->setToolTip(QStringLiteral("Let everyone who was removed from this session join again."));
        allow->setEnabled(m_barCount && m_barCount() > 0);
        connect(allow, &QAction::triggered, this, &CVUserInfoView::OnAllowEveryone);
    }
    if (!root) {
        QAction *info = menu->addAction(QStringLiteral("ﾕｰｻﾞ情報"));
        info->setData(ID_USER_INFO);
        connect(info, &QAction::triggered, this, &CVUserInfoView::OnUserInfo);
    }
    return menu;
}

void CVUserInfoView::mousePressEvent(QMouseEvent *event)
{
    QTreeWidget::mousePressEvent(event);
    if (event->button() != Qt::RightButton)
        return;
    QTreeWidgetItem *item = itemAt(event->position().toPoint());
    if (item == nullptr)
        return;
    // The command slots take their target from currentItem(), so the clicked item must be current
    // before the menu opens.
    setCurrentItem(item);
    // exec() returns only once the menu has closed, so the chosen command has run before the menu
    // is destroyed.
    std::unique_ptr<QMenu> menu(CreatePopup(item));
    if (menu != nullptr)
        menu->exec(viewport()->mapToGlobal(event->position().toPoint()));
}

void CVUserInfoView::OnUserInfo()
{
    const QTreeWidgetItem *item = currentItem();
    const DPID id = item != nullptr ? item->data(0, kIdRole).toUInt() : 0;
    CVPlayer player;
    // Id 0 means the root or no item. The player is looked up afresh, so nothing is shown for
    // someone who has left the roster since the click.
    if (id == 0 || g_pAppState == nullptr || !g_pAppState->FindPlayer(id, player))
        return;
    QString text = QStringLiteral("[User Infomation of %1]\n [Activity] %2\n[ID] %3")
                       .arg(QString::fromStdString(player.GetName()),
                            player.m_bActive ? QStringLiteral("Active") : QStringLiteral("Away"))
                       .arg(static_cast<int>(id));
    if (const QString code = m_sessionCode ? m_sessionCode(id) : QString(); !code.isEmpty())
        text += QStringLiteral("\n[Session code] %1").arg(code);
    if (m_showMessage)
        m_showMessage(text);
}

void CVUserInfoView::OnAllowEveryone()
{
    if (m_allowEveryone)
        m_allowEveryone();
}

void CVUserInfoView::OnKillUser()
{
    const QTreeWidgetItem *item = currentItem();
    const DPID id = item != nullptr ? item->data(0, kIdRole).toUInt() : 0;
    if (id != 0 && m_killPlayer)
        m_killPlayer(id);
}
