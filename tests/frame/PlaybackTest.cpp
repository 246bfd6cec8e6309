// A recording played on the window's canvas (ﾌｧｲﾙ > 記録を再生...): it
// ends with the recorded drawing, keeps the window out of sessions while it
// plays, leaves no stranger in the roster, follows its speed, and a file it
// cannot play is refused with a message and leaves the canvas alone.

#include "FrameFixture.h"

#include "app/PlaybackDlg.h"
#include "protocol/DrawMessages.h"
#include "protocol/Recording.h"
#include "resources/Resource.h"
#include "settings/AppState.h"

#include <QBuffer>
#include <QFile>

namespace
{

constexpr DPID kSender = 0x51;

std::vector<std::uint8_t> Png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

class PlaybackTest : public FrameTest
{
protected:
    // The canvas's size in white with a black corner; then "hana" joins
    // with a red pen and fills a rectangle; then, `lastMs` after the start,
    // she takes a blue pen and fills another.
    QString WriteRecording(std::int64_t lastMs)
    {
        const QString path = m_dir.filePath(QStringLiteral("session.pvrec"));
        QImage start(m_frame->m_pView->CanvasWidth(), m_frame->m_pView->CanvasHeight(), QImage::Format_RGB32);
        start.fill(Qt::white);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                start.setPixel(x, y, qRgb(0, 0, 0));
        recording::RecordingWriter writer;
        EXPECT_TRUE(writer.Open(path, 1700000000000));
        writer.Append(recording::Kind::Picture, 0, 0, Png(start));
        DPM_PLAYERJOIN join;
        join.m_player = CVPlayer("hana", kSender);
        join.m_player.m_pen.lopnColor = RGB(255, 0, 0);
        writer.Append(recording::Kind::Message, 10, kSender, join.Serialize());
        writer.Append(recording::Kind::Message, 20, kSender, Rect(100, 100).Serialize());
        DPM_PENDAT pen;
        pen.m_pen = join.m_player.m_pen;
        pen.m_pen.lopnColor = RGB(0, 0, 255);
        pen.m_pen.m_crSecondary = RGB(1, 2, 3);
        writer.Append(recording::Kind::Message, lastMs, kSender, pen.Serialize());
        writer.Append(recording::Kind::Message, lastMs, kSender, Rect(200, 100).Serialize());
        return path;
    }

    static DPM_RECT Rect(short x, short y)
    {
        DPM_RECT rect(DPMT_RECTFILL);
        rect.m_pt1 = {x, y};
        rect.m_pt2 = {static_cast<short>(x + 20), static_cast<short>(y + 20)};
        rect.m_bFill = TRUE;
        return rect;
    }

    QRgb Pixel(int x, int y) const { return m_frame->m_pView->Canvas().pixel(x, y) & 0xFFFFFF; }
    static int RemotePlayers()
    {
        int n = 0;
        g_pAppState->ForEachPlayer(FALSE, [&n](CVPlayer *) { ++n; });
        return n;
    }
};

} // namespace

TEST_F(PlaybackTest, PlaysToTheEndAndLeavesNothingOfTheSessionBehind)
{
    const COLORREF secondary = g_localPlayer.m_pen.m_crSecondary;
    CPlaybackDlg *player = m_frame->PlayRecording(WriteRecording(50));
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(m_frame->IsPlayingRecording());
    m_frame->UpdateCommandUI();
    EXPECT_FALSE(m_frame->Action(ID_CONNECT)->isEnabled());
    EXPECT_FALSE(m_frame->Action(ID_PLAY_RECORDING)->isEnabled());

    player->Finish();
    EXPECT_EQ(player->Played(), player->Count());
    EXPECT_EQ(Pixel(5, 5), 0x000000u);     // the starting picture
    EXPECT_EQ(Pixel(110, 110), 0xFF0000u); // red, with the record she joined with
    EXPECT_EQ(Pixel(210, 110), 0x0000FFu); // blue, after her pen changed
    EXPECT_EQ(Pixel(300, 300), 0xFFFFFFu);

    player->close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_frame->IsPlayingRecording());
    EXPECT_EQ(RemotePlayers(), 0);
    EXPECT_EQ(g_localPlayer.m_pen.m_crSecondary, secondary);
    m_frame->UpdateCommandUI();
    EXPECT_TRUE(m_frame->Action(ID_CONNECT)->isEnabled());
    // The canvas keeps what was played.
    EXPECT_EQ(Pixel(210, 110), 0x0000FFu);
}

TEST_F(PlaybackTest, FollowsItsSpeed)
{
    // The blue rectangle comes a minute in: at 1x it is far away, as fast
    // as it goes it is there at once.
    CPlaybackDlg *player = m_frame->PlayRecording(WriteRecording(60000));
    ASSERT_NE(player, nullptr);
    QTest::qWait(300);
    EXPECT_LT(player->Played(), player->Count());
    EXPECT_TRUE(player->Playing());
    EXPECT_EQ(Pixel(210, 110), 0xFFFFFFu);
    player->SetSpeed(3);
    QTRY_VERIFY_WITH_TIMEOUT(!player->Playing(), 5000);
    EXPECT_EQ(player->Played(), player->Count());
    EXPECT_EQ(Pixel(210, 110), 0x0000FFu);
}

TEST_F(PlaybackTest, RefusedInASessionOrForAFileItCannotPlay)
{
    const QString path = WriteRecording(50);
    m_frame->m_pEngine->m_bInSession = TRUE;
    EXPECT_EQ(m_frame->PlayRecording(path), nullptr);
    EXPECT_TRUE(MessageText().contains(QStringLiteral("Leave the session"))) << qPrintable(MessageText());
    m_frame->m_pEngine->m_bInSession = FALSE;

    // One byte of an entry in the middle changed: nothing of it is played.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    bytes[bytes.size() - 60] = static_cast<char>(bytes[bytes.size() - 60] ^ 0x11);
    file.seek(0);
    file.write(bytes);
    file.close();
    EXPECT_EQ(m_frame->PlayRecording(path), nullptr);
    EXPECT_TRUE(MessageText().contains(QStringLiteral("damaged"))) << qPrintable(MessageText());
    EXPECT_EQ(Pixel(5, 5), 0xFFFFFFu);
    EXPECT_FALSE(m_frame->IsPlayingRecording());
}
