#pragma once

// Session engines over the in-process stand-in of the session service: a
// window that records every session event it gets and pops the message of
// each code 1, and engines whose session search picks the first session
// found without a dialog.

#include "SearchingEngine.h"
#include "netplay/Factory.h"
#include "netplay/FakeDirectPlay.h"
#include "protocol/MessageQueue.h"
#include "protocol/Player.h"
#include "session/DirectPlayThread.h"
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
        auto *session = static_cast<CSessionEvent *>(event);
        SeenEvent seen{session->Code(), session->Param(), -1, {}};
        if (session->Code() == SE_MESSAGE_QUEUED) {
            // One record per message the event carries, with its sender.
            ++batches;
            for (CReceivedMessage &received : session->Messages()) {
                if (received.own) {
                    ++ownPlaced; // not a message from anyone else
                    continue;
                }
                const int type = received.message ? received.message->m_nType : kOwnMessageCode;
                seen_.push_back(SeenEvent{SE_MESSAGE_QUEUED, static_cast<LPARAM>(received.from), type, {}});
                if (onMessage && received.message)
                    onMessage(received.message.get(), received.from);
            }
            return true;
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
    int batches = 0;    // message events
    int ownPlaced = 0;  // own ordered messages back at their places
    std::function<void(DPM_MESSAGE *, DPID)> onMessage;
};

// The in-process service answers at once: one look is enough.
using TestEngine = SearchingEngine;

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
