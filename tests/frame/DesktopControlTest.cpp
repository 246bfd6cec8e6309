// Who may move or resize this window and glide its cursor: the settings'
// choice against each command, from the session's host and from another
// participant, as the session service names the sender.

#include "FrameFixture.h"

#include "netplay/FakeDirectPlay.h"
#include "netplay/Participant.h"
#include "settings/AppState.h"

#include <QStatusBar>

namespace
{

// Joins the frame under test to a fake session as one of three participants, so that a test can
// deliver a command as coming from the host or from the other one by passing that participant's id
// to Deliver.
class DesktopControlTest : public FrameTest
{
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        // A session of three on the stand-in: its host, this program, another.
        network.SetAddressForNew("10.0.0.1");
        host = std::make_unique<nptest::Participant>(network.Create(), "hana");
        ASSERT_EQ(host->Initialize("10.0.0.1"), DP_OK);
        ASSERT_EQ(host->Host("studio", 10), DP_OK);
        network.SetAddressForNew("10.0.0.2");
        self = std::make_unique<nptest::Participant>(network.Create(), "me");
        ASSERT_EQ(self->Join("10.0.0.1"), DP_OK);
        network.SetAddressForNew("10.0.0.3");
        other = std::make_unique<nptest::Participant>(network.Create(), "bun");
        ASSERT_EQ(other->Join("10.0.0.1"), DP_OK);
        // self goes on holding this interface while the engine uses it, so a reference is added
        // before it is handed over.
        self->dp->AddRef();
        m_frame->m_pEngine->ReplaceDirectPlay(self->dp);
        // The ids match the ones Deliver puts in received.from, which lets the frame find a name
        // for a sender; the status bar test expects "bun" from here.
        g_pAppState->AddPlayer(std::make_unique<CVPlayer>("hana", host->id));
        g_pAppState->AddPlayer(std::make_unique<CVPlayer>("bun", other->id));
    }
    void TearDown() override
    {
        // Takes the session away from the engine while network and the participants still exist,
        // and before the base class ends the program.
        m_frame->m_pEngine->ReplaceDirectPlay(nullptr);
        FrameTest::TearDown();
    }

    // Declared before the participants so that it is destroyed after them: members go in reverse
    // order of declaration.
    netplay::FakeNetwork network;
    std::unique_ptr<nptest::Participant> host, self, other;
};

} // namespace

TEST_F(DesktopControlTest, EachChoiceAgainstEachCommandFromTheHostAndFromAnother)
{
    enum Command { Move, Resize, Glide, Tool };
    for (int choice : {kDesktopEveryone, kDesktopHostOnly, kDesktopNobody}) {
        g_pAppState->m_nDesktopControl = choice;
        for (Command command : {Move, Resize, Glide, Tool}) {
            for (bool fromHost : {true, false}) {
                SCOPED_TRACE(testing::Message() << "choice " << choice << " command " << command << " from "
                                                << (fromHost ? "host" : "another"));
                // Host only with a message from the other participant gives false, so the refusal
                // count must rise by 1 and nothing may change; under kDesktopNobody even the host
                // is refused.
                const bool allowed = choice == kDesktopEveryone || (choice == kDesktopHostOnly && fromHost);
                // Each case starts from the same place and size. Without this an allowed move
                // would leave the window at 80, 90, and the next allowed move there would look
                // like no change.
                m_frame->move(40, 40);
                m_frame->resize(500, 400);
                const QPoint placed = m_frame->pos();
                const QSize sized = m_frame->size();
                const int refusedBefore = m_frame->m_nDesktopRefused;
                // Starts from a tool other than the rectangle, so that an allowed DPM_SETTOOL
                // shows as a changed value.
                m_frame->OnTool(ID_TOOL_FREELINE);
                const UINT toolBefore = g_pAppState->LocalPlayerCopy().m_pen.m_tool.GetValue();
                DPM_MESSAGE *message = nullptr;
                if (command == Move) {
                    auto *m = new DPM_MOVEWND;
                    m->m_x = 80;
                    m->m_y = 90;
                    message = m;
                } else if (command == Resize) {
                    auto *m = new DPM_RESIZEWND;
                    m->m_cx = 600;
                    m->m_cy = 450;
                    message = m;
                } else if (command == Tool) {
                    auto *m = new DPM_SETTOOL;
                    m->m_nTool = ID_TOOL_RECT;
                    message = m;
                } else {
                    // The glide library is not in this program's folder: an
                    // allowed glide is tried and does nothing.
                    auto *m = new DPM_MOVEMOUSE;
                    m->m_x = 5;
                    m->m_y = 5;
                    message = m;
                }
                Deliver(message, fromHost ? host->id : other->id);
                // For a glide this count is the only thing checked.
                EXPECT_EQ(m_frame->m_nDesktopRefused, refusedBefore + (allowed ? 0 : 1));
                if (command == Move) {
                    EXPECT_EQ(m_frame->pos() != placed, allowed);
                } else if (command == Resize) {
                    EXPECT_EQ(m_frame->size() != sized, allowed);
                } else if (command == Tool) {
                    EXPECT_EQ(g_pAppState->LocalPlayerCopy().m_pen.m_tool.GetValue() != toolBefore, allowed);
                }
            }
        }
    }
}

TEST_F(DesktopControlTest, TheStatusBarNamesARefusedSenderOnceAMinute)
{
    g_pAppState->m_nDesktopControl = kDesktopHostOnly;
    auto glide = [] {
        auto *m = new DPM_MOVEMOUSE;
        m->m_x = 1;
        return m;
    };
    Deliver(glide(), other->id);
    EXPECT_TRUE(m_frame->statusBar()->currentMessage().startsWith(QStringLiteral("bun tried to move your window")))
        << m_frame->statusBar()->currentMessage().toStdString();
    // A flood says it no more often; the host itself is obeyed.
    m_frame->statusBar()->showMessage(QStringLiteral("quiet"));
    for (int i = 0; i < 20; ++i)
        Deliver(glide(), other->id);
    Deliver(glide(), host->id);
    EXPECT_EQ(m_frame->statusBar()->currentMessage(), QStringLiteral("quiet"));
    // One refusal before the flood and 20 in it make 21: the ones the status bar keeps quiet about
    // are counted too, and the host's glide adds none.
    EXPECT_EQ(m_frame->m_nDesktopRefused, 21);

    // The choice is kept in the settings file.
    g_pAppState->m_nDesktopControl = kDesktopNobody;
    Restart();
    EXPECT_EQ(g_pAppState->m_nDesktopControl, kDesktopNobody);
}
