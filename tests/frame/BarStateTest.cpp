// The bar arrangement and the window placement kept across starts when
// "Save Bar State" is on, and the default layout when it is off.

#include "FrameFixture.h"

#include "resources/Resource.h"
#include "settings/AppState.h"

#include <QCoreApplication>
#include <QDockWidget>

namespace
{

class BarStateTest : public FrameTest
{
protected:
    Qt::DockWidgetArea UserBarArea() const { return m_frame->dockWidgetArea(m_frame->m_wndUserBar); }
};

} // namespace

TEST_F(BarStateTest, ArrangementAndPlacementComeBackWhileSaveBarStateIsOn)
{
    ASSERT_NE(m_frame->m_wndUserBar, nullptr);
    EXPECT_EQ(UserBarArea(), Qt::LeftDockWidgetArea);
    EXPECT_TRUE(g_pAppState->m_bBarsDocked);
    EXPECT_FALSE(m_frame->m_wndUserBar->isFloating());

    g_pAppState->m_bSaveBarState = TRUE;
    m_frame->addDockWidget(Qt::RightDockWidgetArea, m_frame->m_wndUserBar);
    m_frame->OnCommand(ID_TOOLS_BAR); // hidden
    m_frame->setGeometry(70, 80, 820, 610);
    QCoreApplication::processEvents();
    const QRect placed = m_frame->geometry();

    Restart();
    EXPECT_TRUE(g_pAppState->m_bSaveBarState);
    EXPECT_EQ(UserBarArea(), Qt::RightDockWidgetArea);
    EXPECT_FALSE(m_frame->m_toolBars.IsBarVisible(ID_TOOLS_BAR));
    EXPECT_FALSE(m_frame->Action(ID_TOOLS_BAR)->isChecked());
    EXPECT_EQ(m_frame->geometry(), placed);

    // Switched off: the next start shows the default layout again.
    g_pAppState->m_bSaveBarState = FALSE;
    Restart();
    EXPECT_EQ(UserBarArea(), Qt::LeftDockWidgetArea);
    EXPECT_TRUE(m_frame->m_toolBars.IsBarVisible(ID_TOOLS_BAR));
}

TEST_F(BarStateTest, TheDockingCommandFloatsAndDocksTheUserBarAndIsRemembered)
{
    QDockWidget *bar = m_frame->m_wndUserBar;
    m_frame->OnCommand(ID_TOGGLE_DOCKING);
    EXPECT_TRUE(bar->isFloating());
    EXPECT_EQ(bar->allowedAreas(), Qt::NoDockWidgetArea); // only the command docks it again
    EXPECT_FALSE(m_frame->Action(ID_TOGGLE_DOCKING)->isChecked());

    // "Chat Docking State" 0: the bars start floating.
    Restart();
    EXPECT_TRUE(m_frame->m_wndUserBar->isFloating());
    EXPECT_FALSE(g_pAppState->m_bBarsDocked);

    m_frame->OnCommand(ID_TOGGLE_DOCKING);
    EXPECT_FALSE(m_frame->m_wndUserBar->isFloating());
    EXPECT_EQ(UserBarArea(), Qt::LeftDockWidgetArea);
    EXPECT_TRUE(m_frame->Action(ID_TOGGLE_DOCKING)->isChecked());
}
