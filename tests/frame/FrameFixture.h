#pragma once

// A started program in a fresh folder: the application object with its
// settings file in a temporary folder, the main window shown (offscreen),
// the local participant reset to a new record.

#include "app/MainFrame.h"
#include "app/Vok3App.h"
#include "canvas/TipWnd.h"
#include "canvas/Vok3View.h"
#include "protocol/Messages.h"
#include "protocol/Player.h"
#include "session/DirectPlayThread.h"

#include <QAction>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

class FrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        g_localPlayer = CVPlayer();
        m_app = std::make_unique<CVok3App>();
        ASSERT_TRUE(m_app->InitInstance(ModuleDir(), QStringLiteral("Vok3")));
        m_frame = m_app->MainFrame();
        ASSERT_NE(m_frame, nullptr);
        // The colour box comes up once the window system shows the frame.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame));
    }

    // Hands the frame `message` from `from` as the engine's event would (it
    // takes the message).
    void Deliver(DPM_MESSAGE *message, DPID from)
    {
        CReceivedMessage received;
        received.from = from;
        received.message.reset(message);
        m_frame->OnReceivedMessage(received);
    }

    void TearDown() override
    {
        if (m_app)
            m_app->ExitInstance();
        m_app.reset();
    }

    // Closes the window as the user would, ends the program and starts it
    // again in the same folder.
    void Restart()
    {
        m_frame->close();
        m_app->ExitInstance();
        m_app.reset();
        m_app = std::make_unique<CVok3App>();
        ASSERT_TRUE(m_app->InitInstance(ModuleDir(), QStringLiteral("Vok3")));
        m_frame = m_app->MainFrame();
        ASSERT_NE(m_frame, nullptr);
        QCoreApplication::processEvents();
    }

    QString ModuleDir() const { return m_dir.path() + QLatin1Char('/'); }
    QString IniPath() const { return ModuleDir() + QStringLiteral("Vok3.ini"); }
    QString MessageText() const { return m_frame->m_wndMessage ? m_frame->m_wndMessage->Text() : QString(); }
    bool Checked(UINT id) const { return m_frame->Action(id)->isChecked(); }

    QTemporaryDir m_dir;
    std::unique_ptr<CVok3App> m_app;
    CMainFrame *m_frame = nullptr;
};
