// The chat in a started program: lines typed into the sender bar go out as
// chat (to all or to one) or are taken by a command, received lines are
// shown to their addressees, the recipient and face-icon lists follow the
// roster, and the bars sit where the window puts them.

#include "ChatFixture.h"

#include "chat/ChatView.h"
#include "chat/SenderBar.h"
#include "frame/FrameFixture.h"
#include "protocol/MessageQueue.h"
#include "resources/Resource.h"

#include <QComboBox>
#include <QDockWidget>
#include <QToolBar>

namespace
{

constexpr DPID kLocal = 0x30;
constexpr DPID kRin = 0x10;
constexpr DPID kHana = 0x20;

class ChatFrameTest : public FrameTest
{
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        ASSERT_NE(m_frame->m_wndSenderBar, nullptr);
        ASSERT_NE(m_frame->m_wndChatBar, nullptr);
        m_engine = new ChatEngine;
        m_frame->SetEngine(m_engine); // the frame deletes it
        SetFaceIcons(*g_pAppState, 3);
        ChangeLocalPlayer([](CVPlayer &local) {
            local = CVPlayer("me", kLocal);
            local.m_nFaceIcon = 1;
        });
    }

    void AddPlayer(const char *name, DPID id, int icon)
    {
        auto player = std::make_unique<CVPlayer>(name, id);
        player->m_nFaceIcon = icon;
        g_pAppState->AddPlayer(std::move(player));
        m_frame->OnSessionEvent(SE_PLAYERS_CHANGED, 0);
    }

    void Type(const QString &line)
    {
        Sender().SetText(line);
        m_frame->OnCommand(IDC_SENDER_SEND);
    }

    void Receive(const char *text, DPID from, DPID target)
    {
        auto *chat = new DPM_CHAT;
        chat->m_strText = text;
        chat->m_idTarget = target;
        Deliver(chat, from);
    }

    int RecipientRow(DPID id) const
    {
        for (int i = 0; i < Sender().RecipientCount(); ++i)
            if (Sender().RecipientId(i) == id)
                return i;
        return -1;
    }

    CVSenderBar &Sender() const { return *m_frame->m_wndSenderBar; }
    CVChatView &Chat() const { return *m_frame->m_wndChatBar; }

    ChatEngine *m_engine = nullptr;
};

} // namespace

TEST_F(ChatFrameTest, ChatToAllAndToOneAndWhatTheAddresseesShow)
{
    AddPlayer("rin", kRin, 0);
    AddPlayer("hana", kHana, 2);

    Type(QStringLiteral("hello all"));
    ASSERT_EQ(m_engine->m_chats.size(), 1u);
    EXPECT_EQ(m_engine->m_chats[0].text, "hello all");
    EXPECT_EQ(m_engine->m_chats[0].to, 0u);
    EXPECT_EQ(Chat().LineName(0), QStringLiteral("me"));
    EXPECT_EQ(Chat().LineText(0), QStringLiteral("hello all"));
    EXPECT_TRUE(Sender().Text().isEmpty());

    // A private line goes to hana alone, and the choice survives a refill.
    Sender().ChooseRecipient(RecipientRow(kHana));
    AddPlayer("kai", 0x40, 0);
    EXPECT_EQ(Sender().RecipientId(Sender().RecipientBox()->currentIndex()), kHana);
    Type(QStringLiteral("psst"));
    EXPECT_EQ(m_engine->m_chats.back().to, kHana);
    Sender().ChooseRecipient(0);
    Type(QStringLiteral("public again"));
    EXPECT_EQ(m_engine->m_chats.back().to, 0u);
    EXPECT_EQ(Chat().LineCount(), 3);

    Receive("to everyone", kRin, 0);
    EXPECT_EQ(Chat().LineName(0), QStringLiteral("rin"));
    EXPECT_EQ(Chat().LineText(0), QStringLiteral("to everyone"));
    Receive("just you", kRin, kLocal);
    EXPECT_EQ(Chat().LineName(0), QStringLiteral("rin*secret*"));
    // A line for a third participant, and one from a stranger, are not shown.
    Receive("for hana", kRin, kHana);
    Receive("who am i", 0x99, 0);
    EXPECT_EQ(Chat().LineCount(), 5);
    EXPECT_EQ(Chat().LineText(0), QStringLiteral("just you"));

    // An empty line does nothing.
    Type(QString());
    EXPECT_EQ(m_engine->m_chats.size(), 3u);
}

TEST_F(ChatFrameTest, CommandsAreTakenOrGoOnAsChat)
{
    Type(QStringLiteral("/rect f 0,0,250,300"));
    EXPECT_TRUE(m_engine->m_chats.empty());
    EXPECT_EQ(Chat().LineCount(), 0);
    EXPECT_EQ(m_engine->m_types, std::vector<int>{DPMT_RECTFILL});
    EXPECT_NE(m_frame->m_pView->Canvas().pixel(100, 100), qRgb(255, 255, 255));

    // "/settool" acts and is chat as well; a width out of range is only chat.
    Type(QStringLiteral("/settool sm 4"));
    Type(QStringLiteral("/setpensz 0"));
    ASSERT_EQ(m_engine->m_chats.size(), 2u);
    EXPECT_EQ(m_engine->m_chats[0].text, "/settool sm 4");
    EXPECT_EQ(Chat().LineText(0), QStringLiteral("/setpensz 0"));
    EXPECT_EQ(g_localPlayer.m_pen.m_tool.GetValue(), ID_TOOL_FREELINE);

    // The colour box takes a colour for the colour it edits: "b" while it
    // edits the primary makes both the same.
    Type(QStringLiteral("/setpenclr b 1,2,3"));
    EXPECT_EQ(g_localPlayer.m_pen.m_crSecondary, RGB(1, 2, 3));
    EXPECT_EQ(g_localPlayer.m_pen.lopnColor, RGB(1, 2, 3));
    EXPECT_EQ(m_engine->m_types.back(), DPMT_PENDAT);

    Type(QStringLiteral("/sys [limitter] 3"));
    EXPECT_EQ(MessageText(), QStringLiteral("/sys command [limitter] was acceped."));
    EXPECT_EQ(g_pAppState->m_nDrawLimiter, 3);
}

TEST_F(ChatFrameTest, RecipientAndFaceIconListsFollowTheRosterAndTheIcons)
{
    AddPlayer("rin", kRin, 1);
    AddPlayer("kai", 0x50, 12); // an icon this program does not have
    AddPlayer("hana", kHana, 0);
    ASSERT_EQ(Sender().RecipientCount(), 3);
    EXPECT_EQ(Sender().RecipientText(0), QStringLiteral("All Players"));
    EXPECT_EQ(Sender().RecipientId(0), 0u);
    EXPECT_EQ(Sender().RecipientText(1), QStringLiteral("rin"));
    EXPECT_EQ(Sender().RecipientId(1), kRin);
    EXPECT_EQ(Sender().RecipientText(2), QStringLiteral("hana"));
    EXPECT_EQ(RecipientRow(kLocal), -1);

    // One entry per icon; an icon past the list starts on the first.
    ChangeLocalPlayer([](CVPlayer &local) { local.m_nFaceIcon = 7; });
    m_frame->FillFaceIconList();
    EXPECT_EQ(Sender().FaceIconCount(), 3);
    EXPECT_EQ(Sender().CurrentFaceIndex(), 0);
    EXPECT_EQ(g_localPlayer.m_nFaceIcon, 0);
    EXPECT_TRUE(m_engine->m_types.empty());

    Sender().ChooseFaceIcon(2);
    EXPECT_EQ(g_localPlayer.m_nFaceIcon, 2);
    EXPECT_EQ(g_pAppState->m_nLastUserIcon, 2);
    EXPECT_EQ(m_engine->m_types, std::vector<int>{DPMT_PLAYERJOIN});

    // "/faceicon" picks the next icon, and stops at the last.
    ChangeLocalPlayer([](CVPlayer &local) { local.m_nFaceIcon = 0; });
    Sender().SelectFaceIcon(1);
    Type(QStringLiteral("/faceicon"));
    EXPECT_EQ(g_localPlayer.m_nFaceIcon, 2);
    Type(QStringLiteral("/faceicon -1"));
    EXPECT_EQ(g_localPlayer.m_nFaceIcon, 2);
}

TEST_F(ChatFrameTest, BarsDockWhereTheWindowPutsThem)
{
    EXPECT_EQ(m_frame->dockWidgetArea(&Chat()), Qt::BottomDockWidgetArea);
    EXPECT_EQ(m_frame->toolBarArea(&Sender()), Qt::TopToolBarArea);
    EXPECT_TRUE(m_frame->toolBarBreak(&Sender()));
    EXPECT_EQ(Sender().allowedAreas(), Qt::TopToolBarArea | Qt::BottomToolBarArea);
    EXPECT_EQ(Sender().TextBox()->count(), 13);
    EXPECT_EQ(Chat().windowTitle(), QStringLiteral("Chat View"));

    // The chat bar's menu toggle hides and shows it.
    EXPECT_TRUE(m_frame->Action(ID_VIEW_CHATBAR)->isEnabled());
    EXPECT_TRUE(Checked(ID_VIEW_CHATBAR));
    m_frame->OnCommand(ID_VIEW_CHATBAR);
    EXPECT_TRUE(Chat().isHidden());
    EXPECT_FALSE(Checked(ID_VIEW_CHATBAR));
    m_frame->OnCommand(ID_VIEW_CHATBAR);
    EXPECT_FALSE(Chat().isHidden());

    // Floated by the dock/float command, and docked at the bottom again.
    m_frame->OnCommand(ID_TOGGLE_DOCKING);
    EXPECT_TRUE(Chat().isFloating());
    m_frame->OnCommand(ID_TOGGLE_DOCKING);
    EXPECT_FALSE(Chat().isFloating());
    EXPECT_EQ(m_frame->dockWidgetArea(&Chat()), Qt::BottomDockWidgetArea);
}

TEST_F(ChatFrameTest, BarPlacesComeBackAtTheNextStartWhenKept)
{
    g_pAppState->m_bSaveBarState = TRUE;
    m_frame->addToolBar(Qt::BottomToolBarArea, &Sender());
    m_frame->addDockWidget(Qt::TopDockWidgetArea, &Chat());
    Restart();
    EXPECT_EQ(m_frame->toolBarArea(m_frame->m_wndSenderBar), Qt::BottomToolBarArea);
    EXPECT_EQ(m_frame->dockWidgetArea(m_frame->m_wndChatBar), Qt::TopDockWidgetArea);
}
