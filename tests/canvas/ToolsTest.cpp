// The mouse tools: what a press, drag and release draw on the canvas and
// send to the others.

#include "CanvasFixture.h"

#include "canvas/TextDlg.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>

namespace
{

// Mouse events sent to a view's viewport are checked by the messages they leave in m_engine, the
// pixels on the canvas and the view's tracking state. The tool, the pen colours and the move
// limiter's count are global, so they carry over from one drag to the next within a test. Messages
// are compared by number: 20 starts a stroke, 21 adds a segment, 23 to 26 are figures, 27 is a
// flood fill, 28 a text, 19 a pen record and 5 a font. Canvas settings must be in place before the
// view is made.
class ToolsTest : public CanvasTest
{
protected:
    // The view is made at the first call. If a test has already called MakeView, this returns the
    // first view made there, so Surface() sends the mouse to that one.
    CVok3View &View()
    {
        if (m_views.empty())
            MakeView();
        return *m_views.front();
    }
    QWidget *Surface() { return View().viewport(); }
    // Writes the tool straight into the pen. Unlike SetLocalTool on the view, this does not end a
    // polygon that is still open.
    void Tool(UINT tool) { g_localPlayer.m_pen.m_tool = tool; }

    // Press at the first point, move through the middle ones, release at the last.
    void Drag(Qt::MouseButton button, const std::vector<QPoint> &points)
    {
        QTest::mousePress(Surface(), button, {}, points.front());
        // The last point gets no move of its own; the release happens there. With two points there
        // is a press and a release and no move at all.
        for (std::size_t i = 1; i + 1 < points.size(); ++i)
            QTest::mouseMove(Surface(), points[i]);
        QTest::mouseRelease(Surface(), button, {}, points.back());
    }
    // What the window system delivers for a double-click: press, release,
    // double-click (in place of the second press), release.
    void DoubleClick(Qt::MouseButton button, QPoint at)
    {
        QTest::mouseClick(Surface(), button, {}, at);
        QTest::mouseDClick(Surface(), button, {}, at);
        QTest::mouseRelease(Surface(), button, {}, at);
    }
};

TEST_F(ToolsTest, FreeLineSendsEveryMoveAndDrawsTheSegments)
{
    Tool(ID_TOOL_FREELINE);
    Drag(Qt::LeftButton, {{10, 10}, {20, 10}, {20, 20}, {30, 20}});
    // Four points give four messages: the press starts the stroke, and the two moves and the
    // release add a segment each.
    EXPECT_EQ(m_engine.Codes(), (std::vector<int>{20, 21, 21, 21}));
    const std::vector<QPoint> points{{10, 10}, {20, 10}, {20, 20}, {30, 20}};
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(m_engine.m_sent[i].Point(), points[i]);
        EXPECT_EQ(m_engine.m_sent[i].Swap(), 0u);
        EXPECT_EQ(m_engine.m_sent[i].to, 0u) << "to everyone";
    }
    EXPECT_EQ(Pixel(View(), 10, 10), kBlack);
    // The segment from (10, 10) to (20, 10) covers x 10 to 19. The next one begins at (20, 10), so
    // the stroke has no gap at the corner.
    EXPECT_EQ(Pixel(View(), 19, 10), kBlack);
    EXPECT_EQ(Pixel(View(), 20, 15), kBlack);
    EXPECT_EQ(Pixel(View(), 29, 20), kBlack);
    EXPECT_EQ(Pixel(View(), 30, 20), kWhite) << "the end pixel of the last segment is left out";
    EXPECT_FALSE(View().IsTracking());
}

TEST_F(ToolsTest, DrawLimiterSkipsMovesAcrossDrags)
{
    m_state->m_nDrawLimiter = 5;
    Tool(ID_TOOL_FREELINE);
    // Index 0 is the press, 1 to 8 are the moves and 9 is the release, so drag[i] is the point of
    // move i.
    std::vector<QPoint> drag{{5, 5}};
    for (int i = 1; i <= 8; ++i)
        drag.push_back({5 + 10 * i, 5 + i});
    drag.push_back({100, 40});
    Drag(Qt::LeftButton, drag);
    ASSERT_EQ(m_engine.Codes(), (std::vector<int>{20, 21, 21, 21}));
    EXPECT_EQ(m_engine.m_sent[1].Point(), drag[1]) << "the first move draws";
    EXPECT_EQ(m_engine.m_sent[2].Point(), drag[7]) << "then five are skipped";
    EXPECT_EQ(m_engine.m_sent[3].Point(), drag.back()) << "the release always draws";
    // Move 1 draws and sets the count to 5, moves 2 to 6 bring it down to 0, and move 7 draws and
    // sets it to 5 again. Move 8 takes it to 4, and the release draws without touching it.
    EXPECT_EQ(g_nDrawLimitCount, 4);

    // The next drag, with any tool, starts by skipping what is left.
    m_engine.m_sent.clear();
    Tool(ID_TOOL_RECT);
    QTest::mousePress(Surface(), Qt::LeftButton, {}, {10, 10});
    QTest::mouseMove(Surface(), {50, 50});
    EXPECT_TRUE(View().RubberBandRect().isEmpty()) << "a skipped move draws no band";
    // The count went on from the 4 left by the free line, although the tool has changed.
    EXPECT_EQ(g_nDrawLimitCount, 3);
    QTest::mouseRelease(Surface(), Qt::LeftButton, {}, {60, 60});
}

TEST_F(ToolsTest, RightButtonSwapsTheColoursForTheDrag)
{
    g_localPlayer.m_pen.m_crSecondary = kRedRef;
    struct Case {
        UINT tool;
        std::uint32_t swapFlag;
        QRgb color;
    } cases[] = {{ID_TOOL_FREELINE, 1, kRed}, {ID_TOOL_INVERSE, 0, kBlack}};
    int y = 20;
    for (const Case &c : cases) {
        m_engine.m_sent.clear();
        Tool(c.tool);
        // Each tool draws on a row of its own, so the pixel checked below cannot come from the
        // stroke before.
        Drag(Qt::RightButton, {{10, y}, {30, y}, {50, y}});
        ASSERT_EQ(m_engine.m_sent.size(), 3u);
        for (const SentMessage &m : m_engine.m_sent)
            EXPECT_EQ(m.Swap(), c.swapFlag) << "tool " << c.tool;
        EXPECT_EQ(Pixel(View(), 40, y), c.color) << "tool " << c.tool;
        EXPECT_FALSE(g_localPlayer.m_pen.m_bSecondary) << "swap off again after the release";
        y += 20;
    }
    // The invert tool with the left button draws in the secondary colour.
    m_engine.m_sent.clear();
    // The loop leaves the inverse tool selected. Row 90 is clear of the rows 20 and 40 used above.
    Drag(Qt::LeftButton, {{10, 90}, {50, 90}});
    EXPECT_EQ(Pixel(View(), 30, 90), kRed);
    EXPECT_EQ(m_engine.m_sent.back().Swap(), 1u);
}

TEST_F(ToolsTest, ClickWithoutMovingSendsTwoPointsAndPaintsNothing)
{
    Tool(ID_TOOL_FREELINE);
    const QImage before = View().Canvas().copy();
    QTest::mouseClick(Surface(), Qt::LeftButton, {}, {40, 40});
    ASSERT_EQ(m_engine.Codes(), (std::vector<int>{20, 21}));
    EXPECT_EQ(m_engine.m_sent[0].Point(), QPoint(40, 40));
    EXPECT_EQ(m_engine.m_sent[1].Point(), QPoint(40, 40));
    // The segment starts and ends at (40, 40), and since the end pixel is left out, nothing
    // remains to paint. The others still receive both points.
    EXPECT_EQ(View().Canvas(), before);
}

TEST_F(ToolsTest, FiguresUseTheReleasePointAndLeaveNoRubberBand)
{
    struct Case {
        UINT tool;
        int code;
        std::uint32_t fill;
    } cases[] = {
        {ID_TOOL_RECT, 23, 1},          {ID_TOOL_FRAME, 24, 0}, {ID_TOOL_ELLIPSE, 25, 1},
        {ID_TOOL_ELLIPSE_FRAME, 26, 0}, {ID_TOOL_LINE, 21, 0},
    };
    for (const Case &c : cases) {
        // Whitens the canvas without sending, so each tool starts clean and the pixel count below
        // holds.
        View().ColorFill(0x00FFFFFF, FALSE);
        m_engine.m_sent.clear();
        Tool(c.tool);
        QTest::mousePress(Surface(), Qt::LeftButton, {}, {80, 60});
        QTest::mouseMove(Surface(), {100, 100});
        // The second move is on the other side of the press point, so the band has to flip over.
        // The release point differs from this last move, which shows which of the two the figure
        // uses.
        QTest::mouseMove(Surface(), {40, 20});
        EXPECT_FALSE(View().RubberBandRect().isEmpty()) << c.tool;
        EXPECT_EQ(CountPixels(View().Canvas(), kWhite), 200 * 150) << "bands never touch the canvas";
        QTest::mouseRelease(Surface(), Qt::LeftButton, {}, {30, 10});
        EXPECT_TRUE(View().RubberBandRect().isEmpty()) << c.tool;
        const SentMessage &last = m_engine.m_sent.back();
        ASSERT_EQ(last.Code(), c.code) << c.tool;
        // A line goes out as a stroke of two messages, a start and an end, so the checks on
        // corners and fill flag below do not apply to it.
        if (c.tool == ID_TOOL_LINE) {
            EXPECT_EQ(m_engine.Codes(), (std::vector<int>{20, 21}));
            EXPECT_EQ(last.Point(), QPoint(30, 10));
            EXPECT_EQ(Pixel(View(), 80, 60), kBlack);
            continue;
        }
        EXPECT_EQ(m_engine.m_sent.size(), 1u) << "one message at the release";
        // The corners are sent in dragged order and not sorted: here the first is the lower right
        // one. A point takes 4 bytes, so the corners lie at bytes 12 and 16 and the fill flag
        // follows at 20.
        EXPECT_EQ(last.Point(12), QPoint(80, 60)) << "corners as dragged";
        EXPECT_EQ(last.Point(16), QPoint(30, 10));
        EXPECT_EQ(last.U32(20), c.fill);
        // (55, 35) is the middle between (80, 60) and (30, 10): painted by the filled figures,
        // left white by the frames.
        EXPECT_EQ(Pixel(View(), 55, 35), c.fill ? kBlack : kWhite) << c.tool;
    }
    // The rectangle's outline runs on the dragged corners, right and bottom exclusive.
    EXPECT_EQ(Pixel(View(), 30, 10), kWhite);
}

TEST_F(ToolsTest, RectangleBandIsDrawnOverTheWindowOnly)
{
    Tool(ID_TOOL_FRAME);
    QTest::mousePress(Surface(), Qt::LeftButton, {}, {20, 20});
    QTest::mouseMove(Surface(), {60, 50});
    // Grabbing the widget gives what the window shows, band included, while Pixel reads the canvas
    // itself.
    const QImage shown = Surface()->grab().toImage();
    EXPECT_NE(shown.pixel(20, 30) & 0xFFFFFF, kWhite) << "band on the window";
    EXPECT_EQ(Pixel(View(), 20, 30), kWhite) << "not on the canvas";
    QTest::mouseRelease(Surface(), Qt::LeftButton, {}, {60, 50});
    const QImage after = Surface()->grab().toImage();
    // After the release the same spot on the left edge shows the real frame, and the inside stays
    // white.
    EXPECT_EQ(after.pixel(20, 30) & 0xFFFFFF, kBlack);
    EXPECT_EQ(after.pixel(40, 35) & 0xFFFFFF, kWhite);
}

TEST_F(ToolsTest, ColourPickerTakesTheCanvasColourAndReturnsToFreeLine)
{
    g_localPlayer.m_pen.lopnColor = kRedRef;
    // A null rectangle fills the whole canvas. The last argument is FALSE, so the pick's pen
    // record is the one message recorded afterwards.
    View().DrawRect(nullptr, &g_localPlayer, TRUE, FALSE);
    // Back to black, so that the red found after the click must come from the canvas.
    g_localPlayer.m_pen.lopnColor = 0;
    Tool(ID_TOOL_PICKER);
    QTest::mouseClick(Surface(), Qt::LeftButton, {}, {50, 50});
    EXPECT_EQ(g_localPlayer.m_pen.lopnColor, kRedRef);
    EXPECT_EQ(g_localPlayer.m_pen.m_tool.GetValue(), ID_TOOL_FREELINE);
    ASSERT_EQ(m_engine.Codes(), (std::vector<int>{19}));
    EXPECT_EQ(m_engine.m_sent[0].U32(28), kRedRef) << "the pen record with the new colour";

    // Outside the canvas nothing changes.
    m_engine.m_sent.clear();
    Tool(ID_TOOL_PICKER);
    // (250, 200) lies beyond the 200 x 150 canvas. The picker stays selected, so the user can try
    // again.
    QTest::mouseClick(Surface(), Qt::LeftButton, {}, {250, 200});
    EXPECT_EQ(g_localPlayer.m_pen.m_tool.GetValue(), ID_TOOL_PICKER);
    EXPECT_TRUE(m_engine.m_sent.empty());
}

TEST_F(ToolsTest, FloodFillFillsTheClickedAreaAtTheRelease)
{
    const CanvasRect outline{20, 20, 60, 60};
    View().DrawRect(&outline, &g_localPlayer, FALSE, FALSE);
    // The outline was drawn in black; the colour changes now so that the fill can be told apart
    // from it.
    g_localPlayer.m_pen.lopnColor = kRedRef;
    Tool(ID_TOOL_FLOODFILL);
    // Pressed outside the outline and released inside it: the release point decides which area is
    // filled.
    QTest::mousePress(Surface(), Qt::LeftButton, {}, {100, 100});
    EXPECT_TRUE(m_engine.m_sent.empty()) << "nothing at the press";
    QTest::mouseRelease(Surface(), Qt::LeftButton, {}, {40, 40});
    ASSERT_EQ(m_engine.Codes(), (std::vector<int>{27}));
    EXPECT_EQ(m_engine.m_sent[0].Point(), QPoint(40, 40));
    EXPECT_EQ(Pixel(View(), 21, 21), kRed);
    EXPECT_EQ(Pixel(View(), 20, 20), kBlack);
    EXPECT_EQ(Pixel(View(), 100, 100), kWhite);
    // Right and bottom are exclusive, so the outline covers 20 to 59. Inside it lie 21 to 58,
    // which is 38 pixels each way.
    EXPECT_EQ(CountPixels(View().Canvas(), kRed), 38 * 38);
}

TEST_F(ToolsTest, PolygonEndsWithTheDoubleClick)
{
    Tool(ID_TOOL_POLYGON);
    QTest::mouseClick(Surface(), Qt::LeftButton, {}, {10, 10});
    EXPECT_TRUE(View().IsPolygonOpen());
    EXPECT_TRUE(View().IsTracking()) << "open across clicks";
    QTest::mouseMove(Surface(), {40, 40});
    EXPECT_FALSE(View().RubberBandRect().isEmpty()) << "band follows the mouse between clicks";
    QTest::mouseClick(Surface(), Qt::LeftButton, {}, {50, 10});
    QTest::mouseClick(Surface(), Qt::LeftButton, {}, {50, 50});
    // The first click of the pair adds the corner (10, 50). The double-click that follows ends the
    // polygon and sends nothing more, which makes three segments in all.
    DoubleClick(Qt::LeftButton, {10, 50});
    EXPECT_EQ(m_engine.Codes(), (std::vector<int>{20, 21, 21, 21}));
    EXPECT_EQ(m_engine.m_sent[3].Point(), QPoint(10, 50));
    EXPECT_FALSE(View().IsTracking());
    EXPECT_FALSE(View().IsPolygonOpen());
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_EQ(Pixel(View(), 30, 10), kBlack);
    EXPECT_EQ(Pixel(View(), 50, 30), kBlack);
    EXPECT_EQ(Pixel(View(), 30, 50), kBlack);
    // (10, 30) is halfway along the edge that would lead back from (10, 50) to the start.
    EXPECT_EQ(Pixel(View(), 10, 30), kWhite) << "the polygon is not closed";
}

TEST_F(ToolsTest, OpenPolygonLeavesTheMouseToOtherWindows)
{
    // A grab would send every click on a tool bar or menu to the canvas.
    Tool(ID_TOOL_POLYGON);
    QTest::mouseClick(Surface(), Qt::LeftButton, {}, {10, 10});
    ASSERT_TRUE(View().IsPolygonOpen());
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    // No button is held here, so the band depends on moves that arrive without a drag or a grab.
    QTest::mouseMove(Surface(), {45, 35});
    EXPECT_FALSE(View().RubberBandRect().isEmpty()) << "the band still follows the mouse";
}

TEST_F(ToolsTest, ChangingTheToolEndsAnOpenPolygon)
{
    Tool(ID_TOOL_POLYGON);
    QTest::mouseClick(Surface(), Qt::LeftButton, {}, {10, 10});
    QTest::mouseClick(Surface(), Qt::LeftButton, {}, {50, 10});
    QTest::mouseMove(Surface(), {60, 60});
    ASSERT_FALSE(View().RubberBandRect().isEmpty());
    // Going through the view ends the polygon along with the change of tool. Nothing is sent for
    // it: the edge to the mouse position was just a band.
    View().SetLocalTool(ID_TOOL_LINE);
    EXPECT_FALSE(View().IsPolygonOpen());
    EXPECT_FALSE(View().IsTracking());
    EXPECT_TRUE(View().RubberBandRect().isEmpty());
    EXPECT_EQ(g_localPlayer.m_pen.m_tool.GetValue(), static_cast<UINT>(ID_TOOL_LINE));

    // Back to the polygon: the next one starts where it is clicked.
    View().SetLocalTool(ID_TOOL_POLYGON);
    QTest::mouseClick(Surface(), Qt::LeftButton, {}, {100, 100});
    // A start and one edge from the abandoned polygon, then a fresh start. A second 21 here would
    // mean that the old polygon had gone on.
    EXPECT_EQ(m_engine.Codes(), (std::vector<int>{20, 21, 20}));
    EXPECT_EQ(m_engine.m_sent[2].Point(), QPoint(100, 100));
    // (75, 55) is the midpoint between the old last corner (50, 10) and the new start (100, 100).
    EXPECT_EQ(Pixel(View(), 75, 55), kWhite) << "no edge from the old polygon's last point";
}

TEST_F(ToolsTest, CanvasThatCannotBeAllocatedSaysSo)
{
    CVok3View &view = View();
    // An empty image stands for a failed allocation, so the test does not depend on how much
    // memory the machine has.
    view.Document().m_allocate = [](int, int) { return QImage(); };
    view.CreateCanvas(30000, 30000);
    EXPECT_FALSE(view.HasCanvas());
    EXPECT_TRUE(view.CanvasProblem().contains(QStringLiteral("30000 x 30000"))) << view.CanvasProblem().toStdString();
    const QImage shown = view.viewport()->grab().toImage();
    const QRgb background = view.palette().color(QPalette::Window).rgb() & 0xFFFFFF;
    // At least one pixel must differ from the plain background, which shows that the view paints
    // something in place of the canvas.
    EXPECT_LT(CountPixels(shown, background), shown.width() * shown.height()) << "not an empty grey window";
    Tool(ID_TOOL_FREELINE);
    Drag(Qt::LeftButton, {{10, 10}, {20, 20}, {30, 30}});
    EXPECT_EQ(m_engine.Codes(), (std::vector<int>{20, 21, 21})) << "drawing still goes out";

    // With no allocator of its own the document goes back to its usual way of making the image,
    // and the next canvas succeeds.
    view.Document().m_allocate = nullptr;
    view.CreateCanvas(100, 80);
    EXPECT_TRUE(view.HasCanvas());
    EXPECT_TRUE(view.CanvasProblem().isEmpty());
}

TEST_F(ToolsTest, RightDoubleClickOnAnOpenPolygonEndsItWithoutStickySwap)
{
    Tool(ID_TOOL_POLYGON);
    QTest::mouseClick(Surface(), Qt::RightButton, {}, {10, 10});
    // The first click of the pair adds the segment to (40, 10), and the double-click ends the
    // polygon instead of opening the string menu.
    DoubleClick(Qt::RightButton, {40, 10});
    EXPECT_EQ(m_engine.Codes(), (std::vector<int>{20, 21}));
    EXPECT_EQ(m_engine.m_sent[1].Swap(), 1u);
    EXPECT_FALSE(View().IsTracking());
    // One more release arrives after the polygon has ended, and it must not turn the swap on
    // again.
    EXPECT_FALSE(g_localPlayer.m_pen.m_bSecondary);
}

TEST_F(ToolsTest, ScrolledViewDrawsAtTheCanvasPointUnderTheMouse)
{
    m_state->m_nViewportCx = 400;
    m_state->m_nViewportCy = 300;
    // Made after the settings, so the canvas is 400 x 300 and larger than the window, which leaves
    // room to scroll.
    CVok3View &view = MakeView(QSize(200, 150));
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), 400 - view.viewport()->width());
    view.horizontalScrollBar()->setValue(100);
    view.verticalScrollBar()->setValue(50);
    // The scroll position is added to the window point: (50 + 100, 30 + 50).
    EXPECT_EQ(view.ClientToCanvas({50, 30}), QPoint(150, 80));
    Tool(ID_TOOL_FRAME);
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, {50, 30});
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, {70, 50});
    EXPECT_EQ(m_engine.m_sent.back().Point(12), QPoint(150, 80));
    EXPECT_EQ(Pixel(view, 150, 80), kBlack);
    // The repaint shows canvas pixel (100, 50) at the top-left corner.
    view.DrawLine({100, 50}, {101, 50}, &g_localPlayer, FALSE, FALSE);
    const QImage shown = view.viewport()->grab().toImage();
    EXPECT_EQ(shown.pixel(0, 0) & 0xFFFFFF, kBlack);
    // The frame's corner at (150, 80) appears at the window point where the press was made.
    EXPECT_EQ(shown.pixel(50, 30) & 0xFFFFFF, kBlack);
    EXPECT_EQ(shown.pixel(1, 0) & 0xFFFFFF, kWhite);
}

TEST_F(ToolsTest, CanvasBeyondTheWindowShowsTheBackgroundAndSurvivesRepaints)
{
    CVok3View &view = View();
    // The end (200, 150) is one past the last pixel both ways. The end pixel is left out anyway,
    // so the line still reaches (199, 149).
    view.DrawLine({0, 0}, {200, 150}, &g_localPlayer, FALSE, FALSE);
    view.hide();
    // The window gets smaller than the canvas while hidden and later larger. The drawing must come
    // through both, as nothing is drawn again in between.
    view.resize(200, 100);
    view.show();
    view.resize(320, 260);
    const QImage shown = view.viewport()->grab().toImage();
    EXPECT_EQ(shown.pixel(100, 75) & 0xFFFFFF, kBlack);
    EXPECT_EQ(shown.pixel(199, 149) & 0xFFFFFF, kBlack);
    EXPECT_EQ(shown.pixel(250, 200), view.palette().color(QPalette::Window).rgb());
}

TEST_F(ToolsTest, RightDoubleClickOpensTheStringMenu)
{
    View().StringMenu().Add("remembered text");
    QString seen;
    // The open menu runs its own event loop and holds up the test, so the steps that work it are
    // queued before the double-click.
    QTimer::singleShot(0, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        QMenu *strings = menu->actions().value(0)->menu();
        ASSERT_NE(strings, nullptr);
        seen = menu->actions().value(0)->text();
        // The entry is found by its id, so the test does not depend on its place in the menu.
        for (QAction *action : strings->actions())
            if (action->data().toUInt() == ID_REMEMBERED_FIRST)
                action->trigger();
        menu->close();
    });
    Tool(ID_TOOL_FREELINE);
    DoubleClick(Qt::RightButton, {30, 40});
    EXPECT_EQ(seen, QString("ｽﾄﾘﾝｸﾞ"));
    EXPECT_FALSE(g_localPlayer.m_pen.m_bSecondary);
    // The first click of the pair already sends free-line messages, so the text is looked for at
    // the end of the list.
    const SentMessage &text = m_engine.m_sent.back();
    ASSERT_EQ(text.Code(), 28);
    EXPECT_EQ(text.Point(), QPoint(30, 40));
    EXPECT_STREQ(reinterpret_cast<const char *>(text.bytes.data() + 16), "remembered text");
}

TEST_F(ToolsTest, StringMenuListsTheTextToolAndTheRememberedStrings)
{
    View().StringMenu().Add("older");
    View().StringMenu().Add("newer");
    // Builds the menu without showing it, so no event loop starts and no timer is needed.
    std::unique_ptr<QMenu> menu = View().BuildCanvasMenu();
    QMenu *strings = menu->actions().at(0)->menu();
    ASSERT_NE(strings, nullptr);
    const QList<QAction *> items = strings->actions();
    // The text tool, a separator and two strings. The newest string comes first and has the first
    // id; the ids then count up with the age of the strings.
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0]->text(), QString("文字列"));
    EXPECT_EQ(items[0]->data().toUInt(), ID_TEXT_TOOL);
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2]->text(), QString("newer"));
    EXPECT_EQ(items[2]->data().toUInt(), ID_REMEMBERED_FIRST);
    EXPECT_EQ(items[3]->data().toUInt(), ID_REMEMBERED_FIRST + 1);

    // An id without a string does nothing.
    View().OnCommand(ID_REMEMBERED_LAST);
    EXPECT_TRUE(m_engine.m_sent.empty());
}

TEST_F(ToolsTest, TextToolPlacesTheTextAtTheClickedCanvasPoint)
{
    m_state->m_nViewportCx = 400;
    m_state->m_nViewportCy = 300;
    CVok3View &view = MakeView(QSize(200, 150));
    view.horizontalScrollBar()->setValue(30);
    view.verticalScrollBar()->setValue(20);
    QPoint dialogAt;
    bool remembered = false;
    QString chosenFace;
    QTimer::singleShot(0, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        // Queued before the action is triggered, because the dialog opened by the trigger is modal
        // and keeps that call waiting until it is closed.
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<CStringDlg *>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialogAt = dialog->pos();
            remembered = dialog->m_bRemember;
            dialog->m_editText->setText("Hi");
            // Another face: the participant's font changes before the text goes out.
            for (int i = 0; i < dialog->m_cbFace->count(); ++i)
                if (dialog->m_cbFace->itemText(i) != dialog->m_strFace) {
                    // Setting the index from code does not emit activated, so the signal is sent
                    // by hand below.
                    dialog->m_cbFace->setCurrentIndex(i);
                    emit dialog->m_cbFace->activated(i); // as a user's pick does
                    break;
                }
            // Read after the pick, so it holds the new face and not the one the dialog opened
            // with.
            chosenFace = dialog->m_strFace;
            dialog->accept();
        });
        menu->actions().value(0)->menu()->actions().value(0)->trigger();
        menu->close();
    });
    // With the null tool the clicks draw and send nothing themselves, so the message list below
    // can be checked in full.
    Tool(ID_TOOL_NULL);
    QTest::mouseClick(view.viewport(), Qt::RightButton, {}, {40, 50});
    QTest::mouseDClick(view.viewport(), Qt::RightButton, {}, {40, 50});
    QTest::mouseRelease(view.viewport(), Qt::RightButton, {}, {40, 50});
    EXPECT_EQ(dialogAt, view.viewport()->mapToGlobal(QPoint(40, 50)));
    // The font goes out ahead of the text, so the receivers already know the new face when they
    // draw the text.
    ASSERT_EQ(m_engine.Codes(), (std::vector<int>{5, 28}));
    ASSERT_FALSE(chosenFace.isEmpty());
    // The player and the font message both keep at most 31 bytes of the name, so the expected name
    // is cut in the same way.
    const std::string face = chosenFace.toStdString().substr(0, 31);
    EXPECT_EQ(g_localPlayer.GetFontFace(), face);
    EXPECT_STREQ(reinterpret_cast<const char *>(m_engine.m_sent[0].bytes.data() + 8), face.c_str());
    const SentMessage &text = m_engine.m_sent.back();
    ASSERT_EQ(text.Code(), 28);
    // The window point (40, 50) plus the scroll position (30, 20).
    EXPECT_EQ(text.Point(), QPoint(70, 70));
    // The right button opened the menu, but its colour swap must not reach the text.
    EXPECT_EQ(text.Swap(), 0u);
    EXPECT_STREQ(reinterpret_cast<const char *>(text.bytes.data() + 16), "Hi");
    EXPECT_LT(CountPixels(view.Canvas(), kWhite), 400 * 300) << "the text is on the canvas";
    // Columns 0 to 69 must all be white, as the text starts at column 70.
    EXPECT_EQ(CountPixels(view.Canvas().copy(0, 0, 70, 300), kWhite), 70 * 300)
        << "nothing left of the clicked point";
    QString first;
    ASSERT_TRUE(remembered);
    ASSERT_TRUE(view.StringMenu().GetString(ID_REMEMBERED_FIRST, first));
    EXPECT_EQ(first, QString("Hi"));
}

TEST_F(ToolsTest, CopyPutsTheWholeCanvasOnTheClipboard)
{
    View().DrawLine({0, 0}, {10, 0}, &g_localPlayer, FALSE, FALSE);
    ASSERT_TRUE(View().CopyCanvasToClipboard(nullptr));
    QImage copied = QApplication::clipboard()->image();
    EXPECT_EQ(copied.size(), QSize(200, 150));
    EXPECT_EQ(copied.pixel(5, 0) & 0xFFFFFF, kBlack);
    // Right and bottom are exclusive: 25 - 5 = 20 wide and 10 high.
    const CanvasRect part{5, 0, 25, 10};
    ASSERT_TRUE(View().CopyCanvasToClipboard(&part));
    copied = QApplication::clipboard()->image();
    EXPECT_EQ(copied.size(), QSize(20, 10)) << "a second copy replaces the first";
    EXPECT_EQ(copied.pixel(0, 0) & 0xFFFFFF, kBlack);
    // The line covers x 0 to 9 on the canvas. In the part, which starts at x 5, that leaves 0 to 4
    // black and makes 5 the first white pixel.
    EXPECT_EQ(copied.pixel(5, 0) & 0xFFFFFF, kWhite);
}

TEST_F(ToolsTest, CanvasSizeComesFromTheSettingsWithinWhatTheWireCanCarry)
{
    // If either side is zero, negative or above 32767, both sides fall back to 1600 x 1200: for -5
    // x 100 the valid 100 is dropped too. 32767 is the largest signed 16-bit number and is still
    // accepted.
    struct Case {
        int cx, cy;
        QSize canvas;
    } cases[] = {
        {800, 600, {800, 600}},    {0, 0, {1600, 1200}},   {-5, 100, {1600, 1200}},
        {40000, 10, {1600, 1200}}, {32767, 1, {32767, 1}},
    };
    for (const Case &c : cases) {
        m_state->m_nViewportCx = c.cx;
        m_state->m_nViewportCy = c.cy;
        // A new view for each case, as the size is taken from the settings when the view is made.
        CVok3View view;
        EXPECT_EQ(view.Canvas().size(), c.canvas) << c.cx << "x" << c.cy;
        // The far corner shows that the canvas is white to its last pixel.
        EXPECT_EQ(view.Canvas().pixel(c.canvas.width() - 1, c.canvas.height() - 1) & 0xFFFFFF, kWhite);
    }
}

} // namespace
