#pragma once

// Session engines over the in-process stand-in of the session service: a
// window that records every session event it gets and pops the message of
// each code 1, and engines whose session search picks the first session
// found without a dialog.

#include "netplay/Factory.h"
#include "netplay/FakeDirectPlay.h"
#include "protocol/MessageQueue.h"
#include "session/DirectPlayThread.h"
#include "session/Player.h"
#include "settings/AppState.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace sessiontest
{

struct SeenEvent {
    int code;
    LPARAM param;
    int messageType;        // the popped message's type for code 1, else -1
    std::string playerName; // for code 4
};

class EventWindow : public QObject
{
public:
    bool event(QEvent *event) override
    {
        if (event->type() != CSessionEvent::EventType())
            return QObject::event(event);
        const auto *session = static_cast<CSessionEvent *>(event);
        SeenEvent seen{session->Code(), session->Param(), -1, {}};
        if (session->Code() == SE_MESSAGE_QUEUED) {
            DPM_MESSAGE *message = nullptr;
            if (g_messageQueue.Pop(&message)) {
                seen.messageType = message->m_nType;
                if (onMessage)
                    onMessage(message, static_cast<DPID>(session->Param()));
                delete message;
            }
        }
        if (session->Code() == SE_PLAYER_JOINED && session->Param() != 0)
            seen.playerName = reinterpret_cast<const CVPlayer *>(session->Param())->GetName();
        seen_.push_back(seen);
        return true;
    }

    int Count(int code, int messageType = -1) const
    {
        int n = 0;
        for (const SeenEvent &e : seen_)
            n += e.code == code && (messageType < 0 || e.messageType == messageType);
        return n;
    }

    std::vector<SeenEvent> seen_;
    std::function<void(DPM_MESSAGE *, DPID)> onMessage;
};

class TestEngine : public CVDirectPlayThread
{
public:
    explicit TestEngine(QObject *window) : CVDirectPlayThread(Setup(window)) {}
    ~TestEngine() override { Stop(vplatform::Event::kInfinite); }

    static ThreadSetup Setup(QObject *window)
    {
        ThreadSetup setup;
        setup.notifyWindow = window;
        return setup;
    }

    int searches = 0;
    bool cancelSearch = false;

protected:
    BOOL RunSessionSearch(const SearchSetup &setup, GUID &instance, QWidget *) override
    {
        ++searches;
        lastSearch = setup;
        if (cancelSearch)
            return FALSE;
        IDirectPlay4A *directPlay = AcquireDirectPlay();
        if (directPlay == nullptr)
            return FALSE;
        DPSESSIONDESC2 desc{};
        desc.dwSize = sizeof(desc);
        desc.guidApplication = kSessionApplicationGuid;
        GUID found = GUID_NULL;
        directPlay->EnumSessions(
            &desc, 0,
            [](const DPSESSIONDESC2 *session, DWORD *, DWORD flags, void *context) -> BOOL {
                if ((flags & DPESC_TIMEDOUT) != 0 || session == nullptr)
                    return FALSE;
                *static_cast<GUID *>(context) = session->guidInstance;
                return FALSE;
            },
            &found, DPENUMSESSIONS_ALL | DPENUMSESSIONS_ASYNC | DPENUMSESSIONS_RETURNSTATUS);
        directPlay->Release();
        instance = found;
        return found != GUID_NULL;
    }

public:
    SearchSetup lastSearch;
};

// Runs the event loop until `done` holds or about two seconds passed.
inline bool WaitFor(const std::function<bool()> &done, int timeoutMs = 2000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qSleep(1);
    }
    return true;
}

} // namespace sessiontest
