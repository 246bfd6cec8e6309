#pragma once

// What the chat tests share: an engine that records what it is asked to
// send instead of sending it, a window stand-in that records what the typed
// commands ask of it, and a set of face icons.

#include "chat/ChatHost.h"
#include "protocol/Messages.h"
#include "session/DirectPlayThread.h"
#include "settings/AppState.h"

#include <QIcon>
#include <QPixmap>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class ChatEngine : public CVDirectPlayThread
{
public:
    struct Chat {
        std::string text;
        DPID to;
    };

    BOOL SendMsg(DPM_MESSAGE *message, DPID to) override
    {
        m_types.push_back(message->m_nType);
        m_bytes.push_back(message->Serialize());
        m_to.push_back(to);
        return TRUE;
    }
    BOOL SendChat(const std::string &text) override
    {
        m_chats.push_back({text, m_idChatTarget});
        return TRUE;
    }

    std::vector<int> m_types;
    std::vector<std::vector<std::uint8_t>> m_bytes;
    std::vector<DPID> m_to;
    std::vector<Chat> m_chats;
};

class RecordingHost : public CChatHost
{
public:
    struct Shown {
        QString text;
        int x;
        int y;
        BOOL keepFormat;
    };

    void ShowMessage(const QString &text, int x, int y, BOOL keepFormat) override
    {
        m_shown = Shown{text, x, y, keepFormat};
    }
    BOOL CopyText(const QString &text) override
    {
        m_copied = text;
        return m_copyWorks;
    }
    BOOL OpenUrl(const QUrl &url) override
    {
        m_opened.push_back(url.toString());
        return TRUE;
    }
    void MoveFrame(int x, int y) override { m_moved = std::make_pair(x, y); }
    void ResizeFrame(int cx, int cy) override { m_resized = std::make_pair(cx, cy); }
    void GlideCursor(int x, int y) override { m_glided = std::make_pair(x, y); }
    void RequestClose() override { ++m_closeRequests; }

    std::optional<Shown> m_shown;
    QString m_copied;
    BOOL m_copyWorks = TRUE;
    std::vector<QString> m_opened;
    std::optional<std::pair<int, int>> m_moved;
    std::optional<std::pair<int, int>> m_resized;
    std::optional<std::pair<int, int>> m_glided;
    int m_closeRequests = 0;
};

// `count` plain 16 x 16 face icons in place of the loaded ones.
inline void SetFaceIcons(CVAppState &state, int count)
{
    state.m_faceIcons.clear();
    for (int i = 0; i < count; ++i) {
        QPixmap pixmap(16, 16);
        pixmap.fill(QColor(i * 40, 0, 0));
        state.m_faceIcons.append(QIcon(pixmap));
    }
}
