// The user list: its items in joining order, the away icon, what the frame's
// session events do to it, and the popups of host and non-host.

#include "frame/FrameFixture.h"
#include "style/StyleFixture.h"

#include "protocol/MessageQueue.h"
#include "protocol/Messages.h"
#include "resources/Resource.h"
#include "settings/AppState.h"
#include "users/UserInfoView.h"

#include <QDockWidget>
#include <QMenu>
#include <QPixmap>

namespace
{

// A filled picture, never a null one, so that a missing icon in the list can be told from a face.
QIcon Swatch(Qt::GlobalColor color)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(color);
    return QIcon(pixmap);
}

CVPlayer Player(const char *name, DPID id, int face = 0, BOOL active = TRUE)
{
    CVPlayer player(name, id);
    player.m_nFaceIcon = face;
    player.m_bActive = active;
    return player;
}

// Reads the direct children in the order the tree holds them, so comparisons check the order as
// well as the texts.
QStringList Texts(const QTreeWidgetItem *root)
{
    QStringList texts;
    for (int i = 0; i < root->childCount(); ++i)
        texts << root->child(i)->text(0);
    return texts;
}

// Stands in for the application with a state of its own. Three face icons fix the image numbers
// the tests rely on: faces 0 to 2, then 3 for the session and 4 for away. The state has to be in
// place before a view is built, because the view reads its icons and participants from it.
class UserInfoViewTest : public ::testing::Test
{
protected:
    UserInfoViewTest()
    {
        g_pAppState = &m_state;
        m_state.m_faceIcons = {Swatch(Qt::red), Swatch(Qt::green), Swatch(Qt::blue)};
    }
    // The global pointer is cleared before m_state is destroyed, so it never outlasts what it
    // points to.
    ~UserInfoViewTest() override { g_pAppState = nullptr; }

    // Files a copy in the roster only. A view that already exists shows it after RebuildTree,
    // while one built later picks it up by itself.
    void Add(const CVPlayer &player) { m_state.AddPlayer(std::make_unique<CVPlayer>(player)); }

    CVAppState m_state;
};

} // namespace

TEST_F(UserInfoViewTest, ItemsFollowTheRosterInJoiningOrderAndTheRootCountsThem)
{
    CVUserInfoView view;
    ASSERT_NE(view.Root(), nullptr);
    EXPECT_EQ(view.Root()->text(0), QStringLiteral("This Session [0]"));
    EXPECT_EQ(CVUserInfoView::ImageIndex(view.Root()), view.m_nSessionImage);
    EXPECT_EQ(view.m_nSessionImage, 3); // the face icons first, then the session and away icons
    EXPECT_EQ(view.m_nAwayImage, 4);

    Add(Player("rin", 40, 2));
    Add(Player("hana", 7, 1)); // joins later, though its id is smaller
    view.RebuildTree();
    EXPECT_EQ(view.Root()->text(0), QStringLiteral("This Session [2]"));
    EXPECT_EQ(Texts(view.Root()), (QStringList{"rin[40]", "hana[7]"}));
    EXPECT_EQ(CVUserInfoView::ImageIndex(view.FindItem(40)), 2);
    EXPECT_TRUE(view.Root()->isExpanded());

    // Updated in place, never duplicated; the root counts what it lists.
    const CVPlayer renamed = Player("rin2", 40, 0);
    // TRUE adds or updates the item found by the player's id, and FALSE removes it. The id is
    // still 40 here, so rin's item changes its text and keeps its place.
    view.UpdatePlayerItem(&renamed, TRUE);
    EXPECT_EQ(view.Root()->text(0), QStringLiteral("This Session [2]"));
    const CVPlayer mio = Player("mio", -5 /* shown signed */, 1);
    // This player was never put in the roster, yet gets an item and is counted: the number on the
    // root comes from the items listed, not from the roster.
    view.UpdatePlayerItem(&mio, TRUE);
    EXPECT_EQ(Texts(view.Root()), (QStringList{"rin2[40]", "hana[7]", "mio[-5]"}));
    EXPECT_EQ(view.Root()->text(0), QStringLiteral("This Session [3]"));

    // Away shows the away icon, back to active the face again; a face number
    // the icons lack shows no picture rather than the session or away icon.
    const CVPlayer away = Player("hana", 7, 1, FALSE);
    view.UpdatePlayerItem(&away, TRUE);
    EXPECT_EQ(CVUserInfoView::ImageIndex(view.FindItem(7)), view.m_nAwayImage);
    const CVPlayer back = Player("hana", 7, 1, TRUE);
    view.UpdatePlayerItem(&back, TRUE);
    EXPECT_EQ(CVUserInfoView::ImageIndex(view.FindItem(7)), 1);
    // With three faces only 0 to 2 are valid. 3 and 4 are the important ones, since they are the
    // image numbers of the session and away icons and would show those if passed through
    // unchecked; 99 and -1 lie outside the whole range.
    for (int face : {3, 4, 99, -1}) {
        const CVPlayer odd = Player("hana", 7, face);
        view.UpdatePlayerItem(&odd, TRUE);
        EXPECT_EQ(CVUserInfoView::ImageIndex(view.FindItem(7)), -1) << face;
        EXPECT_TRUE(view.FindItem(7)->icon(0).isNull()) << face;
    }

    view.UpdatePlayerItem(&renamed, FALSE);
    view.UpdatePlayerItem(&renamed, FALSE); // already gone: nothing
    // A null player is ignored: the texts and the count checked next are those left by the removal
    // before it.
    view.UpdatePlayerItem(nullptr, TRUE);
    EXPECT_EQ(Texts(view.Root()), (QStringList{"hana[7]", "mio[-5]"}));
    EXPECT_EQ(view.Root()->text(0), QStringLiteral("This Session [2]"));
    view.RemovePlayerItem(-5);
    view.RemovePlayerItem(-5); // already gone: nothing
    EXPECT_EQ(view.Root()->text(0), QStringLiteral("This Session [1]"));

    m_state.RemoveAllPlayers();
    // Rebuilding reads the emptied roster, so the remaining item goes and the count returns to 0.
    view.RebuildTree();
    EXPECT_EQ(view.Root()->text(0), QStringLiteral("This Session [0]"));
    EXPECT_EQ(view.Root()->childCount(), 0);
}

TEST_F(UserInfoViewTest, PopupsOfHostAndNonHostOnParticipantAndRoot)
{
    Add(Player("hana", 7, 1));
    // The view is built after the participant was added and fills itself from the roster, so the
    // item can be found without a rebuild.
    CVUserInfoView view;
    QTreeWidgetItem *hana = view.FindItem(7);
    ASSERT_NE(hana, nullptr);

    struct Case {
        BOOL host;
        bool onRoot;
        std::vector<UINT> commands; // empty: no popup at all
    };
    // Removing and allowing are for the host, information is for a participant's item. A non-host
    // on the root has neither, and then no menu is made at all, rather than an empty one.
    const Case cases[] = {
        {TRUE, false, {ID_KILL_USER, ID_ALLOW_EVERYONE, ID_USER_INFO}},
        {FALSE, false, {ID_USER_INFO}},
        {TRUE, true, {ID_KILL_USER, ID_ALLOW_EVERYONE}},
        {FALSE, true, {}},
    };
    for (const Case &c : cases) {
        // The role changes while the same view lives on, so each popup has to read it when it is
        // created.
        m_state.m_bIsHost = c.host;
        // The caller owns the menu and deletes it, here at the end of each case.
        std::unique_ptr<QMenu> menu(view.CreatePopup(c.onRoot ? view.Root() : hana));
        std::vector<UINT> commands;
        if (menu != nullptr)
            for (QAction *action : menu->actions())
                commands.push_back(action->data().toUInt());
        EXPECT_EQ(commands, c.commands) << "host " << c.host << " root " << c.onRoot;
        if (menu != nullptr) {
            EXPECT_EQ(menu->actions().front()->text(),
                      c.host ? QStringLiteral("ﾕｰｻﾞを退室") : QStringLiteral("ﾕｰｻﾞ情報"));
        }
    }
    EXPECT_EQ(view.CreatePopup(nullptr), nullptr); // empty space below the items
}

TEST_F(UserInfoViewTest, InformationAndRemovalActOnTheCurrentParticipantOnly)
{
    Add(Player("hana", 7, 1, FALSE));
    CVUserInfoView view;
    QStringList shown;
    std::vector<DPID> killed;
    // Both outlets of the view are replaced, so what it would show or remove is collected here
    // without a frame or a session.
    view.m_showMessage = [&](const QString &text) { shown << text; };
    view.m_killPlayer = [&](DPID id) { killed.push_back(id); };

    // The root is no participant, so both commands must do nothing while it is current.
    view.setCurrentItem(view.Root());
    view.OnUserInfo();
    view.OnKillUser();
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_TRUE(killed.empty());

    view.setCurrentItem(view.FindItem(7));
    view.OnUserInfo();
    view.OnKillUser();
    // The activity comes from the player's active flag, which was added as FALSE. The wording,
    // spelling included, is compared exactly.
    EXPECT_EQ(shown, QStringList{QStringLiteral("[User Infomation of hana]\n [Activity] Away\n[ID] 7")});
    EXPECT_EQ(killed, std::vector<DPID>{7});

    m_state.RemovePlayer(7); // gone from the roster, still listed
    // The details are looked up in the roster, not taken from the item. The item is still current,
    // but with its player gone no second text is shown.
    view.OnUserInfo();
    EXPECT_EQ(shown.size(), 1);
}

// The list as the running frame keeps it through the session's events.
class UserListFrameTest : public FrameTest
{
protected:
    CVUserInfoView *View() const { return m_frame->m_wndUserView; }
};

TEST_F(UserListFrameTest, SessionEventsAddUpdateAndRemoveItems)
{
    ASSERT_NE(View(), nullptr);
    EXPECT_EQ(m_frame->ControlBar(ID_VIEW_USERBAR), static_cast<QWidget *>(m_frame->m_wndUserBar));
    EXPECT_TRUE(m_frame->Action(ID_VIEW_USERBAR)->isEnabled());
    EXPECT_EQ(View()->Root()->text(0), QStringLiteral("This Session [0]"));

    // The engine files the newcomer, then tells the frame.
    g_pAppState->AddPlayer(std::make_unique<CVPlayer>("rin", 0x51));
    CVPlayer rin("rin", 0x51);
    // The event carries a pointer to the player in its LPARAM, so the object has to live through
    // the call. The item shows the id in decimal: 0x51 is 81.
    m_frame->OnSessionEvent(SE_PLAYER_JOINED, reinterpret_cast<LPARAM>(&rin));
    EXPECT_EQ(Texts(View()->Root()), QStringList{"rin[81]"});

    // The newcomer's own record: the same item, renamed.
    auto *join = new DPM_PLAYERJOIN;
    // The record names id 999 but is delivered as coming from 0x51. The sender decides which item
    // is meant, so the text becomes rin-chan[81] and no item 999 appears.
    join->m_player = CVPlayer("rin-chan", 999);
    join->m_player.m_nFaceIcon = 0;
    Deliver(join, 0x51);
    EXPECT_EQ(Texts(View()->Root()), QStringList{"rin-chan[81]"});

    auto *away = new DPM_USERSTATECHANGED;
    away->m_bActive = FALSE;
    Deliver(away, 0x51);
    // The state message changes only the icon's meaning: the item is still found under the
    // sender's id and now shows the away image.
    EXPECT_EQ(CVUserInfoView::ImageIndex(View()->FindItem(0x51)), View()->m_nAwayImage);

    // A join event handled after the record arrived keeps the one item.
    m_frame->OnSessionEvent(SE_PLAYER_JOINED, reinterpret_cast<LPARAM>(&rin));
    EXPECT_EQ(View()->Root()->childCount(), 1);

    // Unlike the join event, this one carries the id itself in its LPARAM, not a pointer.
    m_frame->OnSessionEvent(SE_PLAYER_LEFT, 0x51);
    EXPECT_EQ(View()->Root()->childCount(), 0);

    // Lost or left, the session's participants leave the list with it.
    for (bool lost : {true, false}) {
        g_pAppState->AddPlayer(std::make_unique<CVPlayer>("mio", 0x52));
        // No join event is sent for this participant, so the list has to be rebuilt to show it
        // before each of the two endings.
        View()->RebuildTree();
        ASSERT_EQ(View()->Root()->childCount(), 1);
        // The roster is emptied first, and the event or the disconnect that follows has to bring
        // the list into line with it.
        g_pAppState->RemoveAllPlayers();
        if (lost) {
            m_frame->OnSessionEvent(SE_CONNECTION_LOST, 0);
        } else {
            // Answers the question about leaving with yes, so that the disconnect goes ahead
            // without a dialog waiting for the user.
            m_frame->m_confirm = [](const QString &) { return true; };
            m_frame->OnDisconnect();
        }
        EXPECT_EQ(View()->Root()->text(0), QStringLiteral("This Session [0]")) << lost;
        EXPECT_EQ(View()->Root()->childCount(), 0) << lost;
    }
}

TEST_F(UserListFrameTest, TheHostsCountFollowsEveryArrivalAndDeparture)
{
    // The host's list is made before anyone joins and never rebuilt while
    // participants come and go.
    g_pAppState->m_bIsHost = TRUE;
    ASSERT_EQ(View()->Root()->text(0), QStringLiteral("This Session [0]"));
    // Follows the order of a real arrival, roster first and event second, and does not rebuild the
    // list, so a count that rises is due to the event alone.
    const auto arrives = [&](const char *name, DPID id) {
        g_pAppState->AddPlayer(std::make_unique<CVPlayer>(name, id));
        CVPlayer player(name, id);
        m_frame->OnSessionEvent(SE_PLAYER_JOINED, reinterpret_cast<LPARAM>(&player));
    };

    arrives("rin", 0x51);
    EXPECT_EQ(View()->Root()->text(0), QStringLiteral("This Session [1]"));
    arrives("mio", 0x52);
    EXPECT_EQ(View()->Root()->text(0), QStringLiteral("This Session [2]"));
    m_frame->OnSessionEvent(SE_PLAYER_LEFT, 0x51);
    // Only the item with the departed id goes; mio, with 0x52 shown as 82, stays and the root
    // counts one.
    EXPECT_EQ(Texts(View()->Root()), QStringList{"mio[82]"});
    EXPECT_EQ(View()->Root()->text(0), QStringLiteral("This Session [1]"));
    m_frame->OnSessionEvent(SE_PLAYER_LEFT, 0x52);
    EXPECT_EQ(View()->Root()->text(0), QStringLiteral("This Session [0]"));
    g_pAppState->m_bIsHost = FALSE;
}

TEST_F(UserListFrameTest, TheHostsRemovalSendsTheKillOrderAndTheItemStays)
{
    auto *engine = new RecordingEngine;
    // The frame takes the engine over and deletes it, so this pointer may be used only while the
    // frame still holds it.
    m_frame->SetEngine(engine);
    g_pAppState->AddPlayer(std::make_unique<CVPlayer>("rin", 0x51));
    View()->RebuildTree();
    View()->setCurrentItem(View()->FindItem(0x51));

    g_pAppState->m_bIsHost = FALSE;
    // The participant is current and the command is called directly, past the popup that would not
    // offer it, and still a non-host sends nothing.
    View()->OnKillUser();
    EXPECT_TRUE(engine->m_sent.empty());

    g_pAppState->m_bIsHost = TRUE;
    std::unique_ptr<QMenu> menu(View()->CreatePopup(View()->currentItem()));
    ASSERT_NE(menu, nullptr);
    // Triggering the first action, the host's removal, runs its command without the menu being
    // shown.
    menu->actions().front()->trigger();
    ASSERT_EQ(engine->m_sent.size(), 1u);
    // The order goes to the chosen participant alone, not to everyone, which would be 0. Byte 4
    // holds the message type.
    EXPECT_EQ(engine->m_sent[0].to, 0x51u);
    EXPECT_EQ(engine->m_sent[0].bytes.at(4), DPMT_KILLPLAYER);
    EXPECT_EQ(MessageText(), QStringLiteral("Player was killed."));
    // Sending the order does not touch the list. The item goes when the session reports the
    // departure, as the events above do with SE_PLAYER_LEFT.
    EXPECT_NE(View()->FindItem(0x51), nullptr);

    menu->actions().back()->trigger(); // the information, in the message window
    EXPECT_EQ(MessageText(), QStringLiteral("[User Infomation of rin]\n [Activity] Active\n[ID] 81"));
    g_pAppState->m_bIsHost = FALSE;
}
