#pragma once

// A canvas view on a small canvas, an application state with a roster, and
// an engine that records every message the view sends.

#include "canvas/RosterReplay.h"
#include "canvas/Vok3View.h"
#include "platform/PatternSet.h"
#include "platform/Profile.h"
#include "protocol/DrawMessages.h"
#include "protocol/MessageQueue.h"
#include "session/DirectPlayThread.h"
#include "settings/AppState.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

// One sent message as it went on the wire.
struct SentMessage {
    std::vector<std::uint8_t> bytes;
    DPID to = 0;

    int Code() const { return bytes.size() > 4 ? bytes[4] : -1; }
    std::uint32_t U32(std::size_t offset) const
    {
        return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
               static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
    }
    std::int16_t I16(std::size_t offset) const
    {
        return static_cast<std::int16_t>(bytes[offset] | bytes[offset + 1] << 8);
    }
    std::uint32_t Swap() const { return U32(8); }
    QPoint Point(std::size_t offset = 12) const { return QPoint(I16(offset), I16(offset + 2)); }
};

class RecordingEngine : public CVDirectPlayThread
{
public:
    BOOL SendMsg(DPM_MESSAGE *message, DPID to) override
    {
        if (m_refuse)
            return FALSE;
        m_sent.push_back(SentMessage{message->Serialize(), to});
        return TRUE;
    }
    BOOL SendOwnBlock(const std::vector<std::uint8_t> &block, DPID to, BOOL) override
    {
        if (m_refuse)
            return FALSE;
        m_sent.push_back(SentMessage{block, to});
        return TRUE;
    }
    // Every send refused, as a full queue refuses them.
    bool m_refuse = false;
    std::vector<int> Codes() const
    {
        std::vector<int> codes;
        for (const SentMessage &m : m_sent)
            codes.push_back(m.Code());
        return codes;
    }
    std::vector<SentMessage> m_sent;
};

class CanvasTest : public ::testing::Test
{
protected:
    static constexpr DPID kRemoteId = 77;

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        vplatform::SetAppProfilePath(QDir(m_dir.path()).filePath("Vok3.ini").toStdString());
        m_state = std::make_unique<CVAppState>();
        g_pAppState = m_state.get();
        m_state->m_nViewportCx = 200;
        m_state->m_nViewportCy = 150;
        m_state->m_nDrawLimiter = 0;
        m_state->m_nAutoHideTime = 3;
        m_state->m_nTrackerSize = 12;
        m_state->m_bTrackerUserColor = TRUE;
        m_state->m_strTrackerFont = "DejaVu Sans";
        g_localPlayer = CVPlayer("local", 1);
        g_nDrawLimitCount = 0;
        auto remote = std::make_unique<CVPlayer>("remote", kRemoteId);
        m_state->AddPlayer(std::move(remote));
    }

    void TearDown() override
    {
        m_views.clear();
        g_pAppState = nullptr;
        m_state.reset();
        vplatform::SetAppProfilePath({});
    }

    // A shown view on the canvas set up above; the window is larger than
    // the canvas unless a size is given.
    CVok3View &MakeView(QSize window = QSize(320, 260))
    {
        auto view = std::make_unique<CVok3View>();
        view->Document().SetPatterns(m_patterns);
        view->SetSendEngine(&m_engine);
        view->resize(window);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        m_views.push_back(std::move(view));
        return *m_views.back();
    }

    CVPlayer *Remote()
    {
        CVPlayer *player = nullptr;
        m_state->FindPlayer(kRemoteId, player);
        return player;
    }

    // Hands the bytes of `message` to the receiving side as a peer's block.
    static void Receive(CVok3View &view, const DPM_MESSAGE &message, DPID sender = kRemoteId)
    {
        const std::vector<std::uint8_t> block = message.Serialize();
        std::unique_ptr<DPM_MESSAGE> received(CVMessageQueue::CreateFromBlock(block.data(), block.size()));
        ASSERT_NE(received, nullptr);
        ApplyReceived(view, received.get(), sender);
    }

    // What the session does with a received canvas message: replayed with
    // the sender's roster record, its name shown where it drew.
    static void ApplyReceived(CVok3View &view, const DPM_MESSAGE *message, DPID sender)
    {
        vcanvas::ReplayMark mark;
        CVPlayer record;
        if (message != nullptr && vcanvas::ReplayFromRoster(view.Document(), *message, sender, &mark, &record))
            view.ShowMark(mark, record);
    }

    static QRgb Pixel(const CVok3View &view, int x, int y) { return view.Canvas().pixel(x, y) & 0xFFFFFF; }
    static int CountPixels(const QImage &image, QRgb color)
    {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += (image.pixel(x, y) & 0xFFFFFF) == (color & 0xFFFFFF);
        return count;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<CVAppState> m_state;
    RecordingEngine m_engine;
    std::shared_ptr<CPatternSet> m_patterns = std::make_shared<CPatternSet>();
    std::vector<std::unique_ptr<CVok3View>> m_views;
};

constexpr QRgb kWhite = 0xFFFFFF;
constexpr QRgb kBlack = 0x000000;
constexpr QRgb kRed = 0xFF0000;
constexpr COLORREF kRedRef = 0x000000FF;
