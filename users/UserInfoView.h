#pragma once

// The user list: a tree with one root item for the session and one child per
// remote participant, in joining order, each showing the participant's name
// and id with the face icon, or the away icon while the participant is away.
// The root reads "This Session [n]", n the participants listed, after every
// addition and removal.
// Beside a participant the code of the sealed connection to it, when there
// is one, for people to compare. The local participant is never listed. The list holds no player data of
// its own: it reads the roster of g_pAppState each time it is refreshed.
//
// A right click on an item opens a popup with the participant's information
// and, for the host, the command that removes the participant (and keeps
// their address out for the rest of the session) and the one that lets
// everyone removed so far in again.

#include "platform/WinTypes.h"

#include <QIcon>
#include <QList>
#include <QString>
#include <QTreeWidget>

#include <functional>

class CVPlayer;
class QMenu;

class CVUserInfoView : public QTreeWidget
{
    Q_OBJECT

public:
    // Item data roles: the participant's id (0 for the root) and the number of
    // the picture the item shows (see ImageIndex).
    static constexpr int kIdRole = Qt::UserRole;
    static constexpr int kImageRole = Qt::UserRole + 1;

    explicit CVUserInfoView(QWidget *parent = nullptr);

    // Empties the tree and fills it again from the roster.
    void RebuildTree();
    // Adds the participant's item (at the end) or shows its name, id and
    // picture anew with `update` TRUE; removes it with `update` FALSE. Nothing
    // happens for a null player.
    void UpdatePlayerItem(const CVPlayer *player, BOOL update);
    // Removes the item of `id`, if there is one.
    void RemovePlayerItem(DPID id);

    QTreeWidgetItem *Root() const { return m_hRoot; }
    QTreeWidgetItem *FindItem(DPID id) const;
    // The picture an item shows: a face-icon number, m_nSessionImage,
    // m_nAwayImage, or -1 for none.
    static int ImageIndex(const QTreeWidgetItem *item);

    // The popup for `item` (null: none is shown). The menu's actions carry
    // their command ids (32799, 32800, 32813) as data.
    QMenu *CreatePopup(QTreeWidgetItem *item);
    // The commands of the popup, on the current item.
    void OnUserInfo();
    void OnKillUser();
    void OnAllowEveryone();

    // How the list reaches the main window: a text shown in its message
    // window, and the host's removal of a participant.
    std::function<void(const QString &text)> m_showMessage;
    std::function<void(DPID id)> m_killPlayer;
    // The host lets everyone it removed in again; how many addresses it
    // keeps out now (the command is offered only then).
    std::function<void()> m_allowEveryone;
    std::function<std::size_t()> m_barCount;
    // The code of the sealed connection to a participant, shown beside it
    // (empty: none, as for everyone but the host on a joiner).
    std::function<QString(DPID id)> m_sessionCode;

    int m_nSessionImage = 0;
    int m_nAwayImage = 0;

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    // The face icons as the view was created, then the session and away icons.
    QIcon Image(int index) const;
    void SetItem(QTreeWidgetItem *item, const CVPlayer &player);
    // "This Session [n]" with n the items under the root.
    void ShowCount();

    QList<QIcon> m_imageList;
    QTreeWidgetItem *m_hRoot = nullptr;
};
