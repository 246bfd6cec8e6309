// The canvas in the host's one order: own operations are drawn at once,
// others' go under them where the order puts them first, and at every step
// the canvas equals the committed picture with the pending own operations
// drawn over it.

#include "CanvasFixture.h"

#include "canvas/CanvasPaint.h"
#include "platform/GdiCanvas.h"
#include "resources/Resource.h"

#include <QRandomGenerator>

#include <deque>

namespace
{

class OrderTest : public CanvasTest
{
protected:
    void SetUp() override
    {
        CanvasTest::SetUp();
        m_view = &MakeView();
        m_view->Document().BeginOrdered(g_localPlayer);
        m_reference = m_view->Canvas().copy();
        m_referenceDc = std::make_unique<vgdi::GdiCanvas>(&m_reference);
        m_localAsOthers = g_localPlayer;
        m_remoteRecord = *Remote();
    }

    // The host places the oldest own message not yet placed.
    void CommitOwn()
    {
        ASSERT_LT(m_placed, m_engine.m_sent.size());
        const SentMessage &sent = m_engine.m_sent[m_placed++];
        std::unique_ptr<DPM_MESSAGE> m(CVMessageQueue::CreateFromBlock(sent.bytes.data(), sent.bytes.size()));
        ASSERT_NE(m, nullptr);
        vcanvas::Replay(*m_referenceDc, *m, m_localAsOthers, m_patterns.get());
        m_view->Document().CommitOwn(*m);
    }

    void RemoteDoes(const DPM_MESSAGE &message)
    {
        vcanvas::Replay(*m_referenceDc, message, m_remoteRecord, m_patterns.get());
        Receive(*m_view, message);
    }

    // What every participant will have once the order returns the rest: the
    // committed picture with the own messages still out drawn over it.
    QImage Expected() const
    {
        QImage expected = m_reference.copy();
        vgdi::GdiCanvas dc(&expected);
        CVPlayer record = m_localAsOthers;
        for (std::size_t i = m_placed; i < m_engine.m_sent.size(); ++i) {
            const SentMessage &sent = m_engine.m_sent[i];
            std::unique_ptr<DPM_MESSAGE> m(CVMessageQueue::CreateFromBlock(sent.bytes.data(), sent.bytes.size()));
            vcanvas::Replay(dc, *m, record, m_patterns.get());
        }
        return expected;
    }

    // One random operation of the local participant, through the tools.
    void LocalDoes(QRandomGenerator &rng)
    {
        CVPlayer *local = g_pLocalPlayer;
        const auto point = [&] { return QPoint(10 + rng.bounded(120), 10 + rng.bounded(100)); };
        switch (rng.bounded(7)) {
        case 0: {
            QPoint from = point();
            m_view->DrawLine(from, from, local, TRUE, TRUE);
            for (int i = 0; i < 3; ++i) {
                const QPoint to = point();
                m_view->DrawLine(from, to, local, FALSE, TRUE);
                from = to;
            }
            break;
        }
        case 1: {
            const CanvasRect r{point().x(), point().y(), point().x(), point().y()};
            m_view->DrawRect(&r, local, rng.bounded(2), TRUE);
            break;
        }
        case 2:
            m_view->DrawEllipse(point(), point(), local, rng.bounded(2), TRUE);
            break;
        case 3:
            m_view->FloodFill(point(), local, TRUE);
            break;
        case 4:
            m_view->DrawString(point(), QStringLiteral("ab"), local, TRUE);
            break;
        case 5: {
            // A pen change as the colour box sends it: copy or mask, colour, width.
            local->m_pen.lopnColor = rng.generate() & 0xFFFFFF;
            local->m_pen.lopnWidth.x = 1 + rng.bounded(5);
            local->m_pen.m_bMask = rng.bounded(2);
            DPM_PENDAT pen;
            pen.m_pen = local->m_pen;
            m_engine.SendMsg(&pen, 0);
            break;
        }
        default:
            if (rng.bounded(8) == 0)
                m_view->EraseAll(local, rng.bounded(2), TRUE);
            else
                m_view->DrawEllipse(point(), point(), local, TRUE, TRUE);
            break;
        }
    }

    void RemoteDoesSomething(QRandomGenerator &rng)
    {
        const auto pt = [&] { return POINTS{std::int16_t(10 + rng.bounded(120)), std::int16_t(10 + rng.bounded(100))}; };
        switch (rng.bounded(6)) {
        case 0: {
            DPM_FREELINEA a;
            a.m_pt = pt();
            RemoteDoes(a);
            for (int i = 0; i < 3; ++i) {
                DPM_FREELINEB b;
                b.m_pt = pt();
                RemoteDoes(b);
            }
            break;
        }
        case 1: {
            DPM_RECT r(DPMT_RECTFILL);
            r.m_pt1 = pt();
            r.m_pt2 = pt();
            r.m_bFill = TRUE;
            RemoteDoes(r);
            break;
        }
        case 2: {
            DPM_FLOODFILL f;
            f.m_pt = pt();
            RemoteDoes(f);
            break;
        }
        case 3: {
            DPM_STRING s;
            s.m_pt = pt();
            s.SetText("xy");
            RemoteDoes(s);
            break;
        }
        case 4: {
            DPM_PENDAT pen;
            pen.m_pen = m_remoteRecord.m_pen;
            pen.m_pen.lopnColor = rng.generate() & 0xFFFFFF;
            pen.m_pen.lopnWidth.x = 1 + rng.bounded(4);
            pen.m_pen.m_bMask = rng.bounded(2);
            pen.m_pen.m_crSecondary = m_remoteRecord.m_pen.m_crSecondary; // the session's, unchanged
            RemoteDoes(pen);
            break;
        }
        default: {
            DPM_ELLIPSE e(DPMT_ELLIPSE);
            e.m_pt1 = pt();
            e.m_pt2 = pt();
            RemoteDoes(e);
            break;
        }
        }
    }

    static int Differing(const QImage &a, const QImage &b)
    {
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                n += (a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF);
        return n;
    }

    CVok3View *m_view = nullptr;
    QImage m_reference;
    std::unique_ptr<vgdi::GdiCanvas> m_referenceDc;
    CVPlayer m_localAsOthers;
    CVPlayer m_remoteRecord;
    std::size_t m_placed = 0;
};

} // namespace

// Two drawers in one small area, every tool, the order mixing them at
// random: at every step the canvas shows exactly the committed picture with
// the pending own operations over it, and in the end the committed picture.
TEST_F(OrderTest, TheCanvasIsAlwaysTheCommittedPictureWithPendingOwnOperationsOnTop)
{
    for (quint32 seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        QRandomGenerator rng(seed);
        for (int step = 0; step < 150; ++step) {
            const int pick = rng.bounded(10);
            if (pick < 4)
                LocalDoes(rng);
            else if (pick < 7)
                RemoteDoesSomething(rng);
            else if (m_placed < m_engine.m_sent.size())
                CommitOwn();
            ASSERT_EQ(Differing(m_view->Canvas(), Expected()), 0) << "step " << step;
        }
        while (m_placed < m_engine.m_sent.size())
            CommitOwn();
        EXPECT_EQ(Differing(m_view->Canvas(), m_reference), 0);
        EXPECT_EQ(Differing(m_view->Committed().Picture(), m_reference), 0);
        EXPECT_EQ(m_view->Committed().PendingCount(), 0u);
    }
}

// Another's stroke far from the pending ones is all that is repainted.
TEST_F(OrderTest, OnlyTheAreaAnotherStrokeTouchesIsRepaired)
{
    const CanvasRect own{10, 10, 40, 40};
    m_view->DrawRect(&own, g_pLocalPlayer, TRUE, TRUE);
    DPM_RECT far(DPMT_RECTFILL);
    far.m_pt1 = {150, 100};
    far.m_pt2 = {160, 110};
    far.m_bFill = TRUE;
    CVPlayer record = *Remote();
    const QRect repaired = m_view->Committed().ApplyOther(far, record);
    EXPECT_EQ(repaired, QRect(150, 100, 10, 10));
    DPM_RECT over(DPMT_RECTFILL);
    over.m_pt1 = {30, 30};
    over.m_pt2 = {50, 50};
    over.m_bFill = TRUE;
    const QRect grown = m_view->Committed().ApplyOther(over, record);
    EXPECT_TRUE(grown.contains(QRect(10, 10, 30, 30))) << "grown over the pending rectangle it meets";
    EXPECT_FALSE(grown.contains(QRect(150, 100, 10, 10)));
}

// Far behind, the participant stops predicting: the canvas shows the
// committed picture, and its drawing appears as the order returns it.
TEST_F(OrderTest, FarBehindTheCanvasWaitsForTheOrder)
{
    const CanvasRect r{5, 5, 8, 8};
    for (std::size_t i = 0; i <= CVCommittedCanvas::kMaxPending; ++i)
        m_view->DrawRect(&r, g_pLocalPlayer, TRUE, TRUE);
    EXPECT_FALSE(m_view->Committed().Predicting());
    EXPECT_EQ(Differing(m_view->Canvas(), m_view->Committed().Picture()), 0);
    const CanvasRect later{50, 50, 60, 60};
    m_view->DrawRect(&later, g_pLocalPlayer, TRUE, TRUE);
    EXPECT_EQ(Pixel(*m_view, 55, 55), kWhite) << "not drawn before the order returns it";
    while (m_placed < m_engine.m_sent.size())
        CommitOwn();
    EXPECT_NE(Pixel(*m_view, 55, 55), kWhite);
    EXPECT_TRUE(m_view->Committed().Predicting());
    EXPECT_EQ(Differing(m_view->Canvas(), m_reference), 0);
}

// A participant's own stroke is on its canvas before it is even sent, with
// the order on: nobody waits for the host to see what they draw.
TEST_F(OrderTest, OwnStrokesAreOnTheCanvasBeforeTheyAreSent)
{
    struct Watching : RecordingEngine {
        const CVok3View *view = nullptr;
        QPoint at;
        std::vector<bool> drawnBeforeSent;
        BOOL SendMsg(DPM_MESSAGE *message, DPID to) override
        {
            if (vcanvas::Paints(*message))
                drawnBeforeSent.push_back((view->Canvas().pixel(at) & 0xFFFFFF) != kWhite);
            return RecordingEngine::SendMsg(message, to);
        }
    } engine;
    engine.view = m_view;
    m_view->SetSendEngine(&engine);
    g_pLocalPlayer->m_pen.lopnWidth.x = 3;
    engine.at = QPoint(60, 20);
    m_view->DrawLine(QPoint(20, 20), QPoint(20, 20), g_pLocalPlayer, TRUE, TRUE);
    m_view->DrawLine(QPoint(20, 20), QPoint(100, 20), g_pLocalPlayer, FALSE, TRUE);
    engine.at = QPoint(150, 100);
    const CanvasRect box{140, 90, 160, 110};
    m_view->DrawRect(&box, g_pLocalPlayer, TRUE, TRUE);
    engine.at = QPoint(30, 120);
    m_view->FloodFill(engine.at, g_pLocalPlayer, TRUE);
    EXPECT_EQ(engine.drawnBeforeSent, (std::vector<bool>{true, true, true}));
    m_view->SetSendEngine(&m_engine);
}
