#pragma once

// A session engine whose session search needs no dialog: it takes the first
// session of this program that its service object reports, asking again
// until one shows up or the time is over. Used by the engine's tests and
// the session benchmark.

#include "session/DirectPlayThread.h"

#include <chrono>
#include <thread>

class SearchingEngine : public CVDirectPlayThread
{
public:
    explicit SearchingEngine(QObject *window, int searchTimeoutMs = 0)
        : CVDirectPlayThread(Setup(window)), m_searchTimeoutMs(searchTimeoutMs)
    {
    }
    // The worker calls the virtual loop: it ends before this part goes.
    ~SearchingEngine() override { Stop(vplatform::Event::kInfinite); }

    static ThreadSetup Setup(QObject *window)
    {
        ThreadSetup setup;
        setup.notifyWindow = window;
        return setup;
    }

    // The instance of the first session the service object reports now, or
    // GUID_NULL.
    GUID FirstSessionFound()
    {
        CServiceRef directPlay = AcquireDirectPlay();
        if (!directPlay)
            return GUID_NULL;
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
        return found;
    }

    int searches = 0;
    bool cancelSearch = false;
    // The password a join brings, as the search dialog would ask for it.
    std::string joinPassword;
    SearchSetup lastSearch;

protected:
    BOOL RunSessionSearch(const SearchSetup &setup, GUID &instance, QWidget *) override
    {
        ++searches;
        lastSearch = setup;
        m_strJoinPassword = joinPassword;
        if (cancelSearch)
            return FALSE;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_searchTimeoutMs);
        for (;;) {
            instance = FirstSessionFound();
            if (instance != GUID_NULL)
                return TRUE;
            if (std::chrono::steady_clock::now() >= deadline)
                return FALSE;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    const int m_searchTimeoutMs;
};
