// The pen-style bar and the colour box inside the started program: built
// into the frame, the frame's commands and their pressed states, a choice
// in the list reaching the local pen, and the colour box following a pen
// record that arrives.

#include "StyleFixture.h"
#include "frame/FrameFixture.h"

#include "catchup/SessionCanvas.h"
#include "controls/ClrBox.h"
#include "controls/StyleCommands.h"
#include "controls/ToolBar.h"
#include "protocol/DrawMessages.h"
#include "resources/Resource.h"

#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

namespace
{

// Fixture for the style controls inside the running frame. It writes two pattern images, starts
// the frame, fetches the pen-style bar and installs a recording engine. The tests then use the
// frame's commands or the controls themselves and check the local pen, the pressed states and the
// bytes sent.
class FrameStyleTest : public FrameTest
{
protected:
    void SetUp() override
    {
        // Two patterns next to the program.
        ASSERT_TRUE(QDir(m_dir.path()).mkpath("patterns"));
        // The files have to exist before the frame starts, as the bar is expected to know both
        // patterns from the beginning.
        for (int n = 0; n < 2; ++n) {
            QImage image(16, 16, QImage::Format_RGB32);
            image.fill(n ? Qt::red : Qt::blue);
            image.save(m_dir.filePath(QStringLiteral("patterns/p%1.bmp").arg(n)), "BMP");
        }
        // A fatal failure in the base SetUp leaves only that function, so it is checked for before
        // m_frame is used.
        FrameTest::SetUp();
        if (HasFailure())
            return;
        m_bar = qobject_cast<CVToolBar *>(m_frame->m_toolBars.Bar(ID_PENSTYLE_BAR));
        ASSERT_NE(m_bar, nullptr);
        // Installed after the start, so whatever was sent while the frame came up is not recorded.
        m_engine = new RecordingEngine;
        m_frame->SetEngine(m_engine);
    }

    CVToolBar *m_bar = nullptr;
    RecordingEngine *m_engine = nullptr;
};

TEST_F(FrameStyleTest, BarAndColourBoxAreBuiltIntoTheFrame)
{
    EXPECT_EQ(m_bar->PatternCount(), 2);
    // Five line styles and the two patterns, which sit at positions 5 and 6.
    EXPECT_EQ(m_bar->StyleCombo()->count(), 7);
    EXPECT_EQ(m_bar->StyleCombo()->currentText(), "SOLID");
    // The bar holds the frame's own action objects, so a pressed state set by a command shows in
    // both without copying.
    for (UINT id : {ID_ERASE, ID_FILL, ID_PEN, ID_BRUSH, ID_MASK})
        EXPECT_EQ(m_bar->CommandAction(id), m_frame->Action(id)) << id;

    CVClrBox *box = m_frame->ColorBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->IsExpanded());
    // Building the box sets the pen width to 1.
    EXPECT_EQ(g_localPlayer.m_pen.lopnWidth.x, 1);
    // At the centre of the frame as it was shown, and kept above it.
    EXPECT_EQ(box->pos(), m_frame->mapToGlobal(QPoint(m_frame->width() / 2, m_frame->height() / 2)));
    ASSERT_NE(box->windowHandle(), nullptr);
    EXPECT_EQ(box->windowHandle()->transientParent(), m_frame->windowHandle());
}

TEST_F(FrameStyleTest, PenBrushAndMaskCommandsShowTheirPressedStates)
{
    m_frame->OnCommand(ID_BRUSH);
    EXPECT_FALSE(g_localPlayer.m_pen.m_bPenMode);
    EXPECT_TRUE(Checked(ID_BRUSH));
    EXPECT_FALSE(Checked(ID_PEN));
    // The brush list also has seven entries, so the count cannot tell the two lists apart; the
    // item texts checked here and after ID_PEN do.
    EXPECT_EQ(m_bar->StyleCombo()->count(), 7);
    EXPECT_EQ(m_bar->StyleCombo()->itemText(6), "DIAGCROSS");
    // Switching between pen and brush stays local, while each switch of the mask below sends a
    // message.
    EXPECT_TRUE(m_engine->m_sent.empty());

    m_frame->OnCommand(ID_PEN);
    EXPECT_TRUE(Checked(ID_PEN));
    EXPECT_FALSE(Checked(ID_BRUSH));
    EXPECT_EQ(m_bar->StyleCombo()->itemText(5), "ﾊﾟﾀｰﾝ 1");

    m_frame->OnCommand(ID_MASK);
    EXPECT_TRUE(Checked(ID_MASK));
    ASSERT_EQ(m_engine->m_sent.size(), 1u);
    // Byte 68 of the pen message carries the mask flag: 1 after the first command, 0 after the
    // second. at() throws on a message that is too short, so the test fails instead of reading
    // past its end.
    EXPECT_EQ(m_engine->m_sent[0].bytes.at(68), 1);
    m_frame->OnCommand(ID_MASK);
    EXPECT_FALSE(Checked(ID_MASK));
    EXPECT_EQ(m_engine->m_sent.at(1).bytes.at(68), 0);
}

TEST_F(FrameStyleTest, ChoiceInTheListChangesTheLocalPenAndSendsIt)
{
    // One step down from SOLID selects the dash style. The wait that follows polls up to 100 times
    // for 10 ms, about a second, and stops early once the pen has changed.
    QTest::keyClick(m_bar->StyleCombo(), Qt::Key_Down);
    // The list's choice arrives through the event loop.
    for (int i = 0; i < 100 && g_localPlayer.m_pen.lopnStyle != PS_DASH; ++i)
        QTest::qWait(10);
    EXPECT_EQ(g_localPlayer.m_pen.lopnStyle, UINT(PS_DASH));
    // Only the pen record counts: the window's activation announces the
    // participant's state as well.
    std::vector<RecordingEngine::Sent> pens;
    for (const auto &sent : m_engine->m_sent)
        if (sent.bytes.at(4) == DPMT_PENDAT)
            pens.push_back(sent);
    ASSERT_EQ(pens.size(), 1u);
    EXPECT_EQ(WireWord(pens[0].bytes, 16), UINT(PS_DASH));
}

TEST_F(FrameStyleTest, ReceivedPenRecordShowsInTheColourBox)
{
    // The sender has to be a known participant before its record is dispatched.
    g_pAppState->AddPlayer(new CVPlayer("five", 5));
    DPM_PENDAT record;
    record.m_pen.m_crSecondary = RGB(200, 0, 0);
    // The secondary colour is shared, so a record from participant 5 changes the local pen too,
    // and the box has to show it at once.
    m_frame->SessionCanvas()->Dispatch(&record, 5);
    EXPECT_EQ(g_localPlayer.m_pen.m_crSecondary, RGB(200, 0, 0));
    EXPECT_EQ(m_frame->ColorBox()->m_colorButtons[1].m_color, RGB(200, 0, 0));
}

TEST_F(FrameStyleTest, ClosingTheFrameTakesTheColourBoxAndKeepsItsSamples)
{
    CVClrBox *box = m_frame->ColorBox();
    ASSERT_NE(box, nullptr);
    // The samples react only in the expanded box, so it is opened before sample 4 is selected.
    QTest::mouseClick(box->ToggleButton(), Qt::LeftButton);
    QTest::mouseClick(box->m_sampleButtons[4].m_button, Qt::LeftButton);
    QTest::mouseClick(box->m_colorButtons[1].m_button, Qt::LeftButton);
    // The click before and this double click together form what a user's double click sends; it
    // stores the secondary colour in the selected sample.
    QTest::mouseDClick(box->m_colorButtons[1].m_button, Qt::LeftButton);
    // Destroys the box, which hands its samples back to the state on the way. From here on `box`
    // must not be used, so the stored colour is read from the state.
    m_frame->close();
    EXPECT_EQ(m_frame->ColorBox(), nullptr);
    EXPECT_EQ(g_pAppState->m_sampleColors[4], g_localPlayer.m_pen.m_crSecondary);
}

} // namespace
