// A joiner taking in the host's picture: what it holds back, what it draws
// again, what the picture replaces, and what stays when the picture does
// not come.

#include "canvas/CanvasFixture.h"
#include "catchup/PictureReceiver.h"
#include "catchup/PictureWire.h"

#include <QBuffer>
#include <QRandomGenerator>

#include <string>

namespace
{

// The ids of this side and of the host; the third participant is the fixture's kRemoteId, which
// shows up as 77 in the log.
constexpr DPID kLocalId = 1;
constexpr DPID kHostId = 9;

class PictureReceiverTest : public CanvasTest
{
protected:
    // The receiver reaches the program through hooks, which here write down what it does. Begin is
    // called at the end, so a test starts out already catching up.
    void SetUp() override
    {
        CanvasTest::SetUp();
        m_view = &MakeView();
        CPictureReceiver::Hooks hooks;
        // Logs first and then applies the message like one received in the usual way, so a test
        // can check both the sequence of calls and the pixels.
        hooks.dispatch = [this](DPM_MESSAGE *m, DPID from) {
            m_log.push_back("dispatch " + std::to_string(m->m_nType));
            ApplyReceived(*m_view, m, from);
        };
        hooks.playerLeft = [this](DPID id) { m_log.push_back("left " + std::to_string(id)); };
        hooks.isPresent = [](DPID id) { return id == kRemoteId || id == kHostId; };
        // Keeps the block whoever it is for, but reports success only for the host.
        hooks.send = [this](const std::vector<std::uint8_t> &block, DPID to) {
            m_sent.push_back(block);
            return to == kHostId;
        };
        hooks.rosterChanged = [] {};
        hooks.progress = [this](const QString &text) { m_progress = text; };
        hooks.report = [this](const QString &text, bool problem) {
            m_report = text;
            m_problem = problem;
        };
        m_receiver = std::make_unique<CPictureReceiver>(&m_view->Document(), std::move(hooks));
        m_receiver->Begin(kLocalId);
    }
    void TearDown() override
    {
        // The receiver holds a pointer to the view's document, and its hooks point into this
        // fixture, so it goes before the base class takes anything down.
        m_receiver.reset();
        CanvasTest::TearDown();
    }

    // Goes through the wire form and back, which gives a message of its own on the heap, as Take
    // expects, built as a received one would be.
    static std::unique_ptr<DPM_MESSAGE> Copy(const DPM_MESSAGE &m)
    {
        const auto block = m.Serialize();
        return std::unique_ptr<DPM_MESSAGE>(CVMessageQueue::CreateFromBlock(block.data(), block.size()));
    }
    // Covers (x, y) to (x + 20, y + 20); the tests probe the middle, so a square at (10, 10) is
    // looked for at (20, 20).
    static DPM_RECT Square(int x, int y)
    {
        DPM_RECT rect(DPMT_RECTFILL);
        rect.m_pt1 = {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
        rect.m_pt2 = {static_cast<std::int16_t>(x + 20), static_cast<std::int16_t>(y + 20)};
        rect.m_bFill = TRUE;
        return rect;
    }
    // The remote participant fills a square somewhere: held while catching up.
    bool RemoteSquare(int x, int y)
    {
        auto m = Copy(Square(x, y));
        return m_receiver->Take(m, kRemoteId, false);
    }
    // The local participant fills a square on its canvas and sends it.
    void LocalSquare(int x, int y)
    {
        const CanvasRect r{x, y, x + 20, y + 20};
        m_view->DrawRect(&r, &g_localPlayer, TRUE, FALSE);
        m_receiver->OnOwnSent(Square(x, y), 0);
    }
    // With fromHost false the same block arrives under the remote participant's id.
    void HostBlock(const std::vector<std::uint8_t> &block, bool fromHost = true)
    {
        m_receiver->OnBlock(fromHost ? kHostId : kRemoteId, block, fromHost);
    }
    // The header: the remote participant draws in red.
    std::vector<std::uint8_t> Header()
    {
        catchup::Header h;
        // The pieces and the matching Stop below carry this same 5; it ties them to the transfer.
        h.transfer = 5;
        h.width = m_view->CanvasWidth();
        h.height = m_view->CanvasHeight();
        CVPlayer remote("remote", kRemoteId);
        remote.m_pen.lopnColor = kRedRef;
        h.records = {catchup::Record{kHostId, CVPlayer("host", kHostId)}, catchup::Record{kRemoteId, remote}};
        return catchup::Write(h);
    }
    // A noisy picture the size of the canvas, as PNG pieces.
    std::vector<std::vector<std::uint8_t>> Pieces()
    {
        m_picture = QImage(m_view->CanvasWidth(), m_view->CanvasHeight(), QImage::Format_RGB32);
        QRandomGenerator rng(3);
        for (int y = 0; y < m_picture.height(); ++y)
            for (int x = 0; x < m_picture.width(); ++x)
                m_picture.setPixel(x, y, 0xFF000000u | (rng.generate() & 0xFFFFFFu));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        m_picture.save(&buffer, "PNG");
        const auto count = catchup::PiecesFor(static_cast<std::uint32_t>(png.size()));
        std::vector<std::vector<std::uint8_t>> pieces;
        for (std::uint32_t i = 0; i < count; ++i) {
            const auto from = png.constData() + i * catchup::kPieceBytes;
            // The last piece takes what is left: for a PNG of two and a half pieces, i = 2 starts
            // at 2 * kPieceBytes and is half as long.
            const auto length = std::min<qsizetype>(catchup::kPieceBytes, png.size() - i * catchup::kPieceBytes);
            pieces.push_back(catchup::Write(catchup::Piece{5, i, count, std::vector<std::uint8_t>(from, from + length)}));
        }
        return pieces;
    }
    // Drops the alpha byte that Pieces sets, so 0xFF123456 is compared as 0x123456.
    QRgb PicturePixel(int x, int y) const { return m_picture.pixel(x, y) & 0xFFFFFF; }

    CVok3View *m_view = nullptr;
    std::unique_ptr<CPictureReceiver> m_receiver;
    std::vector<std::string> m_log;
    std::vector<std::vector<std::uint8_t>> m_sent;
    QString m_progress;
    QString m_report;
    bool m_problem = false;
    QImage m_picture;
};

} // namespace

TEST_F(PictureReceiverTest, WhatCameMeanwhileIsDrawnOverThePictureInItsOrder)
{
    // Held although no header has come yet: before it the remote's drawing is kept back while the
    // host's, below, is let through.
    EXPECT_TRUE(RemoteSquare(10, 10));
    LocalSquare(100, 100);
    auto move = Copy(DPM_MOVEWND());
    EXPECT_FALSE(m_receiver->Take(move, kRemoteId, false)) << "control messages are not held";
    auto hostPen = Copy(DPM_PENDAT());
    EXPECT_FALSE(m_receiver->Take(hostPen, kHostId, true)) << "the host's before its header: as always";

    HostBlock(Header(), false);
    HostBlock(Header());
    EXPECT_EQ(Remote()->m_pen.lopnColor, kRedRef) << "the record as it stands in the picture";
    EXPECT_TRUE(RemoteSquare(40, 10)) << "after the header everybody's is held";
    EXPECT_TRUE(m_receiver->DeferLeaving(kRemoteId));

    const auto pieces = Pieces();
    ASSERT_GE(pieces.size(), 3u);
    // Piece 1 before piece 0. It gets no acknowledgement and has to be sent again in its turn by
    // the loop below.
    HostBlock(pieces[1]);
    EXPECT_TRUE(m_sent.empty()) << "a piece out of order is not taken";
    // Stops one short of the end, so the state just before completion can be looked at.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
        HostBlock(pieces[i]);
    EXPECT_TRUE(m_receiver->IsCatchingUp());
    EXPECT_EQ(m_progress, QStringLiteral("Receiving the picture: %1%").arg(m_receiver->Percent()));
    EXPECT_EQ(Pixel(*m_view, 20, 20), kWhite) << "nothing held is drawn yet";
    HostBlock(pieces.back());

    EXPECT_FALSE(m_receiver->IsCatchingUp());
    // One acknowledgement for each piece taken; the early piece 1 added none.
    ASSERT_EQ(m_sent.size(), pieces.size());
    EXPECT_EQ(catchup::ReadAck(m_sent.back().data(), m_sent.back().size())->received, pieces.size());
    EXPECT_EQ(Pixel(*m_view, 60, 60), PicturePixel(60, 60)) << "the picture";
    EXPECT_EQ(Pixel(*m_view, 20, 20), kRed) << "held, drawn over the picture with the header's pen";
    EXPECT_EQ(Pixel(*m_view, 50, 20), kRed);
    EXPECT_EQ(Pixel(*m_view, 110, 110), kBlack) << "the local square, drawn again";
    // The two held squares come first and the leaving last, so the remote's drawing is done before
    // it goes. The local square is missing here because it is redrawn without the dispatch hook.
    EXPECT_EQ(m_log, (std::vector<std::string>{"dispatch 23", "dispatch 23", "left 77"}));
    EXPECT_EQ(m_report, QStringLiteral("The picture has arrived."));
    EXPECT_FALSE(m_problem);
    EXPECT_TRUE(m_progress.isEmpty());
}

TEST_F(PictureReceiverTest, ACatchUpCutOffKeepsTheCanvasAndSaysSo)
{
    LocalSquare(100, 100);
    EXPECT_TRUE(RemoteSquare(10, 10));
    HostBlock(Header());
    const auto pieces = Pieces();
    HostBlock(pieces[0]);
    // The session is lost: the roster goes with it before the window hears.
    m_state->RemovePlayer(kRemoteId);
    m_receiver->Abort(QStringLiteral("The session ended (%1% received)."));

    EXPECT_FALSE(m_receiver->IsCatchingUp());
    EXPECT_EQ(Pixel(*m_view, 60, 60), kWhite) << "no half picture";
    EXPECT_EQ(Pixel(*m_view, 110, 110), kBlack) << "the local drawing stays";
    EXPECT_EQ(Pixel(*m_view, 20, 20), kRed) << "what was held is drawn, with the record it had";
    // One piece of the total has arrived, in whole percent: with four pieces the text says 25,
    // with three 33.
    EXPECT_EQ(m_report, QStringLiteral("The session ended (%1% received).").arg(100 / pieces.size()));
    EXPECT_TRUE(m_problem);
    EXPECT_FALSE(RemoteSquare(10, 10)) << "afterwards nothing is held";
}

TEST_F(PictureReceiverTest, AHostThatSendsNoHeaderOrStopsIsNotWaitedForLong)
{
    // Begin is called again so that the catch-up starts anew under the short waits.
    m_receiver->SetWaits(50, 50);
    m_receiver->Begin(kLocalId);
    EXPECT_TRUE(RemoteSquare(10, 10));
    // Runs the event loop for four times the wait, which gives the receiver's timeout the chance
    // to fire.
    QTest::qWait(200);
    EXPECT_FALSE(m_receiver->IsCatchingUp());
    EXPECT_TRUE(m_report.startsWith(QStringLiteral("The host sent no picture.")));
    // Checked only against white: without a header there is no red pen to expect.
    EXPECT_NE(Pixel(*m_view, 20, 20), kWhite) << "held, then drawn";
    EXPECT_EQ(m_log, (std::vector<std::string>{"dispatch 23"}));

    // Waits far longer than the test runs, so that what ends this second catch-up is the Stop and
    // not a timeout.
    m_receiver->SetWaits(10000, 10000);
    m_receiver->Begin(kLocalId);
    HostBlock(Header());
    HostBlock(catchup::Write(catchup::Stop{4, catchup::StopReason::NoPicture}));
    EXPECT_TRUE(m_receiver->IsCatchingUp()) << "another transfer's stop";
    HostBlock(catchup::Write(catchup::Stop{5, catchup::StopReason::NoPicture}));
    EXPECT_FALSE(m_receiver->IsCatchingUp());
    EXPECT_TRUE(m_report.startsWith(QStringLiteral("The host could not send its picture.")));
}
