// Received operations replay on the canvas exactly as the sender drew them,
// and the draw tracker shows who drew them.

#include "CanvasFixture.h"

#include "canvas/CanvasSettings.h"
#include "controls/StyleCommands.h"

namespace
{

// Drawing on m_local records messages in the fixture's m_engine; ReplaySent rebuilds them from
// their bytes and applies them to m_receiver as the remote player, and the two canvases are then
// compared. Other tests fill in a message by hand and give it straight to the receiver with
// Receive. The comparison needs both players to hold the same pen, so SetPens or a sent pen record
// has to come before the drawing. The remote player's pen and last point carry over from one
// message to the next within a test.
class ReplayTest : public CanvasTest
{
protected:
    void SetUp() override
    {
        CanvasTest::SetUp();
        m_receiver = &MakeView();
        m_local = &MakeView();
        // An engine of its own keeps whatever the receiver sends out of m_engine.m_sent, the list
        // that ReplaySent walks while it replays.
        m_receiver->SetSendEngine(&m_receiverEngine);
    }

    // Makes the remote player's pen what `pen` is, here and for the local
    // drawing the replay is compared with.
    void SetPens(const CVPenData &pen)
    {
        // Both pens are set directly, so no pen record enters the recorded messages.
        Remote()->m_pen = pen;
        g_localPlayer.m_pen = pen;
    }

    // Replays every message the local view sent on the receiving view.
    void ReplaySent()
    {
        // A failed assertion here leaves this function alone, with m_sent uncleared; the calling
        // test goes on to its own checks.
        for (const SentMessage &m : m_engine.m_sent) {
            std::unique_ptr<DPM_MESSAGE> received(
                CVMessageQueue::CreateFromBlock(m.bytes.data(), m.bytes.size()));
            ASSERT_NE(received, nullptr);
            ApplyReceived(*m_receiver, received.get(), kRemoteId);
        }
        // Cleared so that the next call replays just what was drawn since this one.
        m_engine.m_sent.clear();
    }

    CVok3View *m_receiver = nullptr;
    CVok3View *m_local = nullptr;
    RecordingEngine m_receiverEngine;
};

TEST_F(ReplayTest, EveryOperationReplaysAsDrawnLocally)
{
    CVPenData pen;
    // Primary and secondary differ, so a lost or doubled colour swap shows up as a wrong pixel.
    pen.lopnColor = RGB(0, 0, 255);
    pen.m_crSecondary = RGB(0, 160, 0);
    pen.lopnWidth.x = 3;
    pen.m_nBrushStyle = BS_HATCHED;
    pen.m_nHatch = HS_DIAGCROSS;
    SetPens(pen);

    CVPlayer *local = &g_localPlayer;
    const CanvasRect frame{10, 10, 60, 40};
    const CanvasRect block{100, 20, 150, 70};
    // The fourth argument starts a stroke and the last one sends the operation. Later segments
    // travel with their end point alone, so the receiver has to take each start from the point it
    // remembers for the sender.
    m_local->DrawLine({5, 100}, {5, 100}, local, TRUE, TRUE);
    m_local->DrawLine({5, 100}, {80, 140}, local, FALSE, TRUE);
    m_local->DrawLine({80, 140}, {190, 90}, local, FALSE, TRUE);
    m_local->DrawRect(&frame, local, FALSE, TRUE);
    m_local->DrawRect(&block, local, TRUE, TRUE);
    m_local->DrawEllipse({120, 80}, {190, 140}, local, TRUE, TRUE);
    // The negative corner checks that the sign of a coordinate survives the message and that both
    // canvases clip alike.
    m_local->DrawEllipse({-5, -5}, {30, 30}, local, FALSE, TRUE);
    // The remote pen is not toggled here, so the receiver can learn of the swap from the message
    // alone.
    local->m_pen.ToggleSecondary();
    m_local->DrawRect(&frame, local, TRUE, TRUE); // drawn with the colours swapped
    local->m_pen.ToggleSecondary();
    // The filled area depends on the lines and figures already drawn, so a replay in another order
    // could fill something else.
    m_local->FloodFill({70, 120}, local, TRUE);
    m_local->DrawString({20, 60}, "Hello", local, TRUE);
    ReplaySent();
    EXPECT_EQ(m_receiver->Canvas(), m_local->Canvas());
    EXPECT_FALSE(Remote()->m_pen.m_bSecondary) << "the sender's swap is flipped back after each replay";
    EXPECT_TRUE(m_receiverEngine.m_sent.empty()) << "replay sends nothing";

    // Erase (secondary colour) and fill (primary colour) of the whole canvas.
    for (BOOL usePrimary : {FALSE, TRUE}) {
        m_local->EraseAll(local, usePrimary, TRUE);
        ReplaySent();
        EXPECT_EQ(m_receiver->Canvas(), m_local->Canvas());
        // (199, 149) is the last pixel of the 200 x 150 canvas. Pixel values have red in the high
        // byte: RGB(0, 0, 255) reads as 0x0000FF, and RGB(0, 160, 0) as 0x00A000 because 160 is
        // 0xA0.
        EXPECT_EQ(Pixel(*m_receiver, 199, 149), usePrimary ? 0x0000FFu : 0x00A000u);
        EXPECT_EQ(m_receiver->Tracker().Text(), QString("remote Erased Canvas."));
        EXPECT_EQ(m_receiver->Tracker().pos(), QPoint(1, 1));
    }
    // The colour is passed in directly, so neither player's pen matters here.
    m_local->ColorFill(RGB(1, 2, 3), TRUE);
    ReplaySent();
    EXPECT_EQ(Pixel(*m_receiver, 0, 0), 0x010203u);
}

TEST_F(ReplayTest, SwappedFreeLineUsesTheSecondaryColourOnTheReceiver)
{
    CVPenData pen;
    pen.m_crSecondary = kRedRef;
    SetPens(pen);
    // Toggled on the local player only: if the flag were lost on the way, the receiver would draw
    // in the remote pen's primary colour instead of red.
    g_localPlayer.m_pen.ToggleSecondary();
    m_local->DrawLine({10, 10}, {10, 10}, &g_localPlayer, TRUE, TRUE);
    m_local->DrawLine({10, 10}, {60, 10}, &g_localPlayer, FALSE, TRUE);
    // Message 0 is the start of the stroke and message 1 the segment.
    EXPECT_EQ(m_engine.m_sent[1].Swap(), 1u);
    ReplaySent();
    EXPECT_EQ(Pixel(*m_receiver, 30, 10), kRed);
    EXPECT_FALSE(Remote()->m_pen.m_bSecondary);
}

TEST_F(ReplayTest, LostSegmentBecomesAChordFromTheLastPointReceived)
{
    DPM_FREELINEA first;
    first.m_pt = {10, 10};
    DPM_FREELINEB a, b, c;
    a.m_pt = {50, 10};
    b.m_pt = {50, 50};
    c.m_pt = {10, 50};
    Receive(*m_receiver, first);
    Receive(*m_receiver, a);
    // The receiver still holds (50, 10) from the first segment. The chord to (10, 50) therefore
    // passes the midpoint (30, 30), while (50, 30), which lies on the missing edge to (50, 50),
    // stays white.
    Receive(*m_receiver, c); // b was lost
    EXPECT_EQ(Pixel(*m_receiver, 30, 10), kBlack);
    EXPECT_EQ(Pixel(*m_receiver, 30, 30), kBlack) << "straight from (50, 10) to (10, 50)";
    EXPECT_EQ(Pixel(*m_receiver, 50, 30), kWhite);
    EXPECT_EQ(Remote()->m_ptLast, QPoint(10, 50));

    // A player whose stroke never started draws from the canvas origin;
    // code 22 replays like 21.
    Remote()->m_ptLast = QPoint(0, 0);
    DPM_FREELINEB alt(DPMT_FREELINEB_ALT);
    alt.m_pt = {0, 20};
    Receive(*m_receiver, alt);
    // From (0, 0) to (0, 20) the line runs down the left edge of the canvas and covers (0, 10).
    EXPECT_EQ(Pixel(*m_receiver, 0, 10), kBlack);
}

TEST_F(ReplayTest, FillFlagNotTheCodeDecidesTheFill)
{
    DPM_RECT outline(DPMT_RECT);
    outline.m_pt1 = {10, 10};
    outline.m_pt2 = {50, 40};
    Receive(*m_receiver, outline);
    EXPECT_EQ(Pixel(*m_receiver, 30, 25), kWhite);
    EXPECT_EQ(Pixel(*m_receiver, 10, 25), kBlack);
    // The same message goes out again with the same code and corners. Since only the flag has
    // changed, the centre (30, 25) turning black is the flag's doing.
    outline.m_bFill = TRUE;
    Receive(*m_receiver, outline);
    EXPECT_EQ(Pixel(*m_receiver, 30, 25), kBlack);
}

TEST_F(ReplayTest, UnknownSenderIsDropped)
{
    DPM_COLORFILL fill;
    fill.m_crColor = kRedRef;
    // No player has the id 999, so there is no pen to draw with and all 200 * 150 pixels must stay
    // white, even though this message brings its own colour.
    Receive(*m_receiver, fill, 999);
    EXPECT_EQ(CountPixels(m_receiver->Canvas(), kWhite), 200 * 150);
    // A null message has to be passed over without a crash; there is no result to check.
    ApplyReceived(*m_receiver, nullptr, kRemoteId);
}

TEST_F(ReplayTest, TextArrivesCutToFiftyOneBytes)
{
    const QString sixty(60, QChar('x'));
    m_local->DrawString({0, 0}, sixty, &g_localPlayer, TRUE);
    ASSERT_EQ(m_engine.m_sent.size(), 1u);
    // The text starts at byte 16 of the message and is read up to its terminating zero.
    const std::string sent(reinterpret_cast<const char *>(m_engine.m_sent[0].bytes.data() + 16));
    EXPECT_EQ(sent, std::string(51, 'x'));

    // A multi-byte character is never cut in half.
    m_engine.m_sent.clear();
    // "é" takes two bytes in UTF-8, so the text is 50 + 2 = 52 bytes long. A plain cut at 51 would
    // keep half of the character; the whole character goes instead and 50 bytes remain.
    m_local->DrawString({0, 0}, QString(50, QChar('a')) + QString::fromUtf8("é"), &g_localPlayer, TRUE);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(m_engine.m_sent[0].bytes.data() + 16)),
              std::string(50, 'a'));
}

TEST_F(ReplayTest, ShowMessageMarksThePointOnly)
{
    DPM_SHOWMESSAGE message;
    message.m_pt = {40, 30};
    message.SetText("look here");
    Receive(*m_receiver, message);
    EXPECT_EQ(CountPixels(m_receiver->Canvas(), kWhite), 200 * 150);
    // The tracker names the sender and leaves out the message's own text.
    EXPECT_EQ(m_receiver->Tracker().Text(), QString("remote"));
    // The box is placed 2 to the left of the marked point and 2 below it: (40 - 2, 30 + 2).
    EXPECT_EQ(m_receiver->Tracker().pos(), QPoint(38, 32));
    EXPECT_TRUE(m_receiver->Tracker().IsVisible());
}

TEST_F(ReplayTest, TrackerPointsAtTheFirstPointInSightElseTheSecond)
{
    Remote()->m_pen.lopnColor = kRedRef;
    DPM_RECT rect(DPMT_RECT);
    rect.m_pt1 = {500, 500};
    rect.m_pt2 = {20, 30};
    Receive(*m_receiver, rect);
    // (500, 500) is out of sight, so the second corner (20, 30) is used, less 2 across and plus 2
    // down.
    EXPECT_EQ(m_receiver->Tracker().pos(), QPoint(18, 32));
    EXPECT_EQ(m_receiver->Tracker().TextColor(), kRedRef) << "user colour on";

    rect.m_pt1 = {60, 70};
    rect.m_pt2 = {-900, -900};
    Receive(*m_receiver, rect);
    // Now the first corner is in sight and wins: (60, 70) gives (58, 72).
    EXPECT_EQ(m_receiver->Tracker().pos(), QPoint(58, 72));

    // With the user colour off the tracker stays black.
    m_receiver->ApplyTrackerSettings(FALSE);
    Receive(*m_receiver, rect);
    EXPECT_EQ(m_receiver->Tracker().TextColor(), 0u);
}

TEST_F(ReplayTest, DisabledTrackerIsNeverShown)
{
    // The setting has to change before the view is made; the two views from SetUp already exist
    // with the earlier value.
    m_state->m_nAutoHideTime = 0;
    CVok3View &view = MakeView();
    EXPECT_FALSE(view.Tracker().IsVisible()) << "not even the start-up text";
    DPM_RECT rect(DPMT_RECT);
    rect.m_pt1 = {10, 10};
    rect.m_pt2 = {20, 20};
    Receive(view, rect);
    DPM_ERASEALL erase;
    Receive(view, erase);
    EXPECT_FALSE(view.Tracker().IsVisible());
}

TEST_F(ReplayTest, StartupTrackerReadsPreparing)
{
    EXPECT_EQ(m_receiver->Tracker().Text(), QString("Preparing Draw Tracker"));
    EXPECT_TRUE(m_receiver->Tracker().IsVisible());
    EXPECT_EQ(m_receiver->Tracker().pos(), QPoint(0, 0));
    EXPECT_EQ(m_receiver->Tracker().objectName(), QString("DrawTrackerWnd"));
}

TEST_F(ReplayTest, PenRecordSetsTheSessionsSecondaryColour)
{
    DPM_PENDAT penData;
    penData.m_pen.lopnColor = RGB(0, 0, 255);
    penData.m_pen.m_crSecondary = kRedRef;
    auto other = std::make_unique<CVPlayer>("other", 88);
    // The player list takes ownership, so the test keeps no pointer to this player.
    m_state->AddPlayer(std::move(other));
    Receive(*m_receiver, penData);
    // The primary colour changes for the sender, whereas the secondary colour reaches the other
    // players as well.
    EXPECT_EQ(Remote()->m_pen.lopnColor, RGB(0, 0, 255));
    m_state->ForEachPlayer(TRUE,
                           [](CVPlayer *p) { EXPECT_EQ(p->m_pen.m_crSecondary, kRedRef) << p->GetName(); });
    EXPECT_EQ(CountPixels(m_receiver->Canvas(), kWhite), 200 * 150);
}

TEST_F(ReplayTest, PatternPenStampsOnlyWhereThePatternExists)
{
    // Pattern 0: a 16 x 16 bitmap with a black top row.
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int x = 0; x < 16; ++x)
        image.setPixel(x, 0, qRgb(0, 0, 0));
    const QString path = QDir(m_dir.path()).filePath("p0.bmp");
    ASSERT_TRUE(image.save(path, "BMP"));
    ASSERT_NE(m_patterns->Add(path), nullptr);

    CVPenData pen;
    // A pen style at or above the base selects a pattern: the offset from the base is the
    // pattern's number.
    pen.lopnStyle = kPatternStyleBase + 0;
    SetPens(pen);
    m_local->DrawLine({10, 10}, {10, 10}, &g_localPlayer, TRUE, TRUE);
    m_local->DrawLine({10, 10}, {45, 30}, &g_localPlayer, FALSE, TRUE);
    ReplaySent();
    EXPECT_EQ(m_receiver->Canvas(), m_local->Canvas());
    // The segment spans x 10 to 45, and stamps 16 wide start at 10, 26 and 42. Their black top
    // rows give 3 * 16 = 48 pixels, the last of them at x 57, beyond the segment's own end.
    EXPECT_EQ(CountPixels(m_receiver->Canvas(), kBlack), 48) << "three stamps along the segment's top edge";
    EXPECT_EQ(Pixel(*m_receiver, 57, 10), kBlack);

    // A pattern number the receiver does not have draws nothing.
    Remote()->m_pen.lopnStyle = kPatternStyleBase + 1;
    DPM_FREELINEB next;
    next.m_pt = {100, 100};
    Receive(*m_receiver, next);
    EXPECT_EQ(CountPixels(m_receiver->Canvas(), kBlack), 48);
}

TEST_F(ReplayTest, TrackerStaysOnTopOfDrawingAndUncoversTheCanvasWhenHidden)
{
    DPM_RECT rect(DPMT_RECTFILL);
    rect.m_pt1 = {40, 40};
    rect.m_pt2 = {120, 100};
    rect.m_bFill = TRUE;
    Receive(*m_receiver, rect);
    CVTipWnd &tracker = m_receiver->Tracker();
    ASSERT_EQ(tracker.pos(), QPoint(38, 42));
    // Taken while the box is still up, to look at the same spot again once it is hidden.
    const QPoint inside = tracker.geometry().center();
    QImage shown = m_receiver->viewport()->grab().toImage();
    // This point is inside the black rectangle, so grey can only come from the box lying over it.
    EXPECT_EQ(shown.pixel(tracker.pos() + QPoint(5, 1)) & 0xFFFFFF, 0xAFAFAFu)
        << "the box over the rectangle";
    tracker.Show(FALSE);
    shown = m_receiver->viewport()->grab().toImage();
    EXPECT_EQ(shown.pixel(inside) & 0xFFFFFF, kBlack) << "the rectangle beneath";
}

TEST_F(ReplayTest, OutlandishFontSizeFromAPeerIsHeldToASaneOne)
{
    DPM_USERFONT font;
    font.SetFont("DejaVu Sans", 2147483647);
    Remote()->ApplyFont(font);
    DPM_STRING text;
    text.m_pt = {10, 10};
    text.SetText("W");
    Receive(*m_receiver, text);
    // Points become pixels at 96 per inch, with 36 added to round: 12 points give (12 * 96 + 36) /
    // 72 = 16. The size must be limited before this step, as 2147483647 * 96 does not fit in 32
    // bits.
    EXPECT_EQ(CanvasTextFont("DejaVu Sans", 2147483647).pixelSize(), (kMaxCanvasTextPoints * 96 + 36) / 72);
    EXPECT_EQ(CanvasTextFont("DejaVu Sans", -3).pixelSize(), 1);
    EXPECT_EQ(CanvasTextFont("DejaVu Sans", 12).pixelSize(), 16);
    // The limited size still leaves some ink of the "W" on the canvas.
    EXPECT_LT(CountPixels(m_receiver->Canvas(), kWhite), 200 * 150);
}

} // namespace

TEST_F(ReplayTest, PenRecordsLeaveTheRightButtonsSwapOutSoEveryCanvasMatches)
{
    CVPenData pen;
    pen.lopnColor = RGB(0, 0, 255);
    pen.m_crSecondary = RGB(0, 160, 0);
    pen.lopnWidth.x = 2;
    SetPens(pen);
    CVPlayer *local = &g_localPlayer;
    local->m_pen.lopnColor = RGB(200, 0, 0);
    // The pen record joins the recorded messages ahead of the rectangle, so the replay changes the
    // remote pen at the same point in the order.
    vstyle::SendPenData(&m_engine);
    const CanvasRect spot{20, 20, 40, 40};
    m_local->DrawRect(&spot, local, TRUE, TRUE);
    // The pen goes back to blue, so the picker finds a colour at the spot that the pen does not
    // hold.
    local->m_pen.lopnColor = RGB(0, 0, 255);
    vstyle::SendPenData(&m_engine);

    // The handlers take window points, so canvas points are converted first. Each drag makes one
    // move to the middle and one to the end before the release.
    auto drag = [&](bool right, QPoint from, QPoint to) {
        const QPoint a = m_local->CanvasToClient(from);
        const QPoint b = m_local->CanvasToClient(to);
        right ? m_local->OnRButtonDown(a) : m_local->OnLButtonDown(a);
        m_local->OnCanvasMouseMove((a + b) / 2);
        m_local->OnCanvasMouseMove(b);
        right ? m_local->OnRButtonUp(b) : m_local->OnLButtonUp(b);
    };
    // The picker under the right button, then strokes with both buttons, in
    // several orders.
    int x = 0; // each round draws beside the last, so no stroke covers another
    for (bool pickRight : {true, false}) {
        local->m_pen.m_tool = ID_TOOL_PICKER;
        drag(pickRight, {30, 30}, {30, 30});
        // A pick switches back to the free line by itself, which is why the three drags below draw
        // strokes and why each round selects the picker anew.
        EXPECT_EQ(local->m_pen.m_tool.GetValue(), UINT(ID_TOOL_FREELINE));
        drag(false, {x + 60, 60}, {x + 160, 90});
        drag(true, {x + 60, 120}, {x + 160, 150});
        drag(false, {x + 70, 180}, {x + 150, 190});
        x += 200;
    }
    ReplaySent();
    // If a pen record carried the swap of a right-button drag, the remote pen would stay swapped
    // and the later strokes would differ in colour.
    EXPECT_EQ(m_receiver->Canvas(), m_local->Canvas());
    EXPECT_FALSE(local->m_pen.m_bSecondary);
}
