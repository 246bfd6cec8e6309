#pragma once

// What the pen-style bar and colour box tests share: an application state,
// a fresh local pen, and a main window whose engine records every message
// handed to it instead of sending it.

#include "app/MainFrame.h"
#include "protocol/Messages.h"
#include "session/DirectPlayThread.h"
#include "settings/AppState.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

class RecordingEngine : public CVDirectPlayThread
{
public:
    struct Sent {
        std::vector<std::uint8_t> bytes;
        DPID to;
    };

    BOOL SendMsg(DPM_MESSAGE *message, DPID to) override
    {
        m_sent.push_back({message->Serialize(), to});
        return TRUE;
    }

    std::vector<Sent> m_sent;
};

inline std::uint32_t WireWord(const std::vector<std::uint8_t> &bytes, std::size_t at)
{
    return std::uint32_t(bytes.at(at)) | std::uint32_t(bytes.at(at + 1)) << 8 |
           std::uint32_t(bytes.at(at + 2)) << 16 | std::uint32_t(bytes.at(at + 3)) << 24;
}

class StyleTest : public ::testing::Test
{
protected:
    StyleTest()
    {
        g_pAppState = m_state.get();
        m_state->m_nMaxPenSize = 99;
        g_localPlayer.m_pen = CVPenData();
        m_frame = std::make_unique<CMainFrame>();
        m_engine = new RecordingEngine;
        m_frame->SetEngine(m_engine); // the frame deletes it
    }
    ~StyleTest() override
    {
        m_frame.reset();
        g_pAppState = nullptr;
        g_localPlayer.m_pen = CVPenData();
    }

    const std::vector<RecordingEngine::Sent> &Sent() const { return m_engine->m_sent; }
    CVPenData &LocalPen() { return g_localPlayer.m_pen; }

    std::unique_ptr<CVAppState> m_state = std::make_unique<CVAppState>();
    std::unique_ptr<CMainFrame> m_frame;
    RecordingEngine *m_engine = nullptr;
};
