// The session engine: its life, its worker thread, session events, and
// connecting, hosting, joining and closing.

#include "session/DirectPlayThread.h"

#include "netplay/Factory.h"
#include "protocol/Messages.h"
#include "protocol/Player.h"
#include "session/SessionDlg.h"
#include "settings/AppState.h"

#include <QCoreApplication>
#include <utility>
#include <QHostInfo>
#include <QThread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

std::atomic<double> g_pingStart{0.0};

namespace
{

// How long the worker waits for the receive event before it looks at the
// stop request again.
constexpr unsigned kReceiveWaitMs = 500;
// While a blocking notification waits for the window, how often it looks
// whether the engine is being stopped.
constexpr unsigned kBlockingPollMs = 50;
// Nice values for the worker's two priorities.
constexpr int kNormalNice = 0;
constexpr int kBelowNormalNice = 5;

} // namespace

// ---------------------------------------------------------------------------
// Session events

QEvent::Type CSessionEvent::EventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

CReceivedMessage::CReceivedMessage() = default;
CReceivedMessage::CReceivedMessage(CReceivedMessage &&) noexcept = default;
CReceivedMessage &CReceivedMessage::operator=(CReceivedMessage &&) noexcept = default;
CReceivedMessage::~CReceivedMessage() = default;

CSessionEvent::CSessionEvent(int code, LPARAM param, std::shared_ptr<const CVPlayer> player,
                             std::shared_ptr<vplatform::Event> handled, CReceivedMessages messages,
                             std::shared_ptr<std::atomic<int>> inFlight)
    : QEvent(EventType()), m_nCode(code), m_param(param), m_player(std::move(player)),
      m_handled(std::move(handled)), m_inFlight(std::move(inFlight)), m_messages(std::move(messages))
{
    if (m_inFlight)
        ++*m_inFlight;
}

CSessionEvent::~CSessionEvent()
{
    if (m_inFlight)
        --*m_inFlight;
    // Handled or thrown away with its window: a waiting worker goes on.
    if (m_handled)
        m_handled->Set();
}

LPARAM CSessionEvent::Param() const
{
    if (m_nCode == SE_PLAYER_JOINED)
        return reinterpret_cast<LPARAM>(m_player.get());
    return m_param;
}

// ---------------------------------------------------------------------------
// Life and worker

namespace
{
std::uint64_t NewSecret()
{
    std::random_device random;
    return ((static_cast<std::uint64_t>(random()) << 32) ^ random()) | 1; // never 0: no secret
}
} // namespace

CVDirectPlayThread::CVDirectPlayThread(const ThreadSetup &setup)
    : m_hNotifyWnd(setup.notifyWindow), m_nNotifyMsg(setup.notifyMsg), m_secret(NewSecret())
{
    m_bGuaranteed = setup.guaranteed;
    m_bBlocking = setup.blocking;
    m_idChatTarget = setup.chatTarget;
}

CVDirectPlayThread::~CVDirectPlayThread()
{
    m_evStop.Set();
    if (m_worker.joinable())
        m_worker.join();
    m_evStop.Reset();
    ReleaseObjects();
}

BOOL CVDirectPlayThread::HasWorker() const
{
    return m_worker.joinable();
}

void CVDirectPlayThread::StartWorker()
{
    if (m_worker.joinable()) {
        // A worker nobody asked to end serves the new session too.
        if (!m_evStop.Wait(0))
            return;
        // One that was asked and has not yet ended (Stop ran out of time)
        // ends first; the request it still has to see stays until then.
        m_worker.join();
    }
    m_evStop.Reset();
    m_evWorkerDone.Reset();
    m_worker = std::thread([this] { ThreadProc(); });
    SetWorkerPriority(TRUE);
}

void CVDirectPlayThread::ThreadProc()
{
    m_workerTid = static_cast<int>(::syscall(SYS_gettid));
    SetWorkerPriority(m_bNormalPriority);
    RunLoop();
    m_workerTid = 0;
    m_evWorkerDone.Set();
}

void CVDirectPlayThread::SetWorkerPriority(BOOL normal)
{
    m_bNormalPriority = normal;
    // Best effort: without the right to lower a thread's nice value again,
    // the worker keeps the priority it has.
    if (const int tid = m_workerTid)
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), normal ? kNormalNice : kBelowNormalNice);
}

void CVDirectPlayThread::RunLoop()
{
    for (;;) {
        if (m_evStop.Wait(0))
            return;
        if (m_evReceive.Wait(kReceiveWaitMs))
            ReceiveAll();
    }
}

void CVDirectPlayThread::Stop(unsigned timeoutMs)
{
    if (!m_worker.joinable())
        return;
    m_evStop.Set();
    // A worker that did not end within the time keeps running, and the
    // request stays set until it has ended: a worker slow to look at it
    // still finds it. The next Stop, StartWorker or the destructor joins it.
    if (!m_evWorkerDone.Wait(timeoutMs))
        return;
    m_worker.join();
    m_evWorkerDone.Reset();
    m_evStop.Reset();
}

void CVDirectPlayThread::Notify(int code, LPARAM param, std::shared_ptr<const CVPlayer> player,
                                CReceivedMessages messages)
{
    // Whatever arrived before this news reaches the window before it.
    if (code != SE_MESSAGE_QUEUED && t_receiving && !m_received.empty())
        FlushReceived();
    QObject *window = m_hNotifyWnd.data();
    if (window == nullptr)
        return;
    if (QThread::currentThread() == window->thread()) {
        CSessionEvent event(code, param, std::move(player), nullptr, std::move(messages));
        QCoreApplication::sendEvent(window, &event);
        return;
    }
    if (!m_bBlocking) {
        QCoreApplication::postEvent(window, new CSessionEvent(code, param, std::move(player), nullptr,
                                                              std::move(messages), m_eventsInFlight));
        return;
    }
    auto handled = std::make_shared<vplatform::Event>(true, false);
    QCoreApplication::postEvent(window,
                                new CSessionEvent(code, param, std::move(player), handled, std::move(messages)));
    // Lock-step with the window, but never past a stop request: the window's
    // thread may itself be waiting for this worker to end.
    while (!handled->Wait(kBlockingPollMs))
        if (m_evStop.Wait(0))
            return;
}

bool CVDirectPlayThread::WaitForWindow()
{
    while (*m_eventsInFlight >= kMaxEventsInFlight)
        if (m_evStop.Wait(kBlockingPollMs))
            return false;
    return true;
}

void CVDirectPlayThread::FlushReceived()
{
    if (m_received.empty())
        return;
    CReceivedMessages batch;
    batch.swap(m_received);
    Notify(SE_MESSAGE_QUEUED, 0, nullptr, std::move(batch));
}

// ---------------------------------------------------------------------------
// Service objects

CServiceRef CVDirectPlayThread::AcquireDirectPlay() const
{
    std::lock_guard lock(m_objectsLock);
    if (m_pDirectPlay != nullptr)
        m_pDirectPlay->AddRef();
    return CServiceRef(m_pDirectPlay);
}

BOOL CVDirectPlayThread::HasDirectPlay() const
{
    std::lock_guard lock(m_objectsLock);
    return m_pDirectPlay != nullptr;
}

void CVDirectPlayThread::ReplaceDirectPlay(IDirectPlay4A *directPlay)
{
    IDirectPlay4A *old = nullptr;
    {
        std::lock_guard lock(m_objectsLock);
        old = std::exchange(m_pDirectPlay, directPlay);
    }
    if (old != nullptr) {
        old->Close();
        old->Release();
    }
}

void CVDirectPlayThread::TakeObjects(IDirectPlay4A *&directPlay, IDirectPlayLobby3A *&lobby)
{
    std::lock_guard lock(m_objectsLock);
    directPlay = std::exchange(m_pDirectPlay, nullptr);
    lobby = std::exchange(m_pLobby, nullptr);
    m_bInSession = FALSE; // no session without its objects
}

void CVDirectPlayThread::ReleaseObjects()
{
    IDirectPlay4A *directPlay = nullptr;
    IDirectPlayLobby3A *lobby = nullptr;
    TakeObjects(directPlay, lobby);
    CServiceRef released(directPlay);
    if (lobby != nullptr)
        lobby->Release();
}

BOOL CVDirectPlayThread::CreateDirectPlay()
{
    ReleaseObjects();
    IDirectPlay4A *directPlay = nullptr;
    if (FAILED(DirectPlayCreate(&directPlay)) || !directPlay)
        return FALSE;
    IDirectPlayLobby3A *lobby = nullptr;
    const bool lobbyMade = SUCCEEDED(DirectPlayLobbyCreate(&lobby)) && lobby != nullptr;
    std::lock_guard lock(m_objectsLock);
    m_pDirectPlay = directPlay;
    m_pLobby = lobbyMade ? lobby : nullptr;
    return lobbyMade ? TRUE : FALSE;
}

BOOL CVDirectPlayThread::RecreateDirectPlay()
{
    IDirectPlay4A *fresh = nullptr;
    if (FAILED(DirectPlayCreate(&fresh)) || fresh == nullptr) {
        ReplaceDirectPlay(nullptr);
        return FALSE;
    }
    ReplaceDirectPlay(fresh);
    return TRUE;
}

HRESULT CVDirectPlayThread::CreateAddress(const GUID &provider, const std::string &host, std::string &address)
{
    address.clear();
    IDirectPlayLobby3A *lobby = nullptr;
    {
        std::lock_guard lock(m_objectsLock);
        lobby = m_pLobby;
        if (lobby != nullptr)
            lobby->AddRef();
    }
    if (lobby == nullptr)
        return DPERR_INVALIDOBJECT;
    DPCOMPOUNDADDRESSELEMENT elements[2] = {};
    DWORD count = 1;
    elements[0] = {DPAID_ServiceProvider, sizeof(GUID), &provider};
    if (provider == DPSPGUID_TCPIP) {
        elements[1] = {DPAID_INet, static_cast<DWORD>(host.size() + 1), host.c_str()};
        count = 2;
    }
    DWORD size = 0;
    HRESULT hr = lobby->CreateCompoundAddress(elements, count, nullptr, &size);
    if (hr == DPERR_BUFFERTOOSMALL) {
        try {
            address.assign(size, '\0');
            hr = lobby->CreateCompoundAddress(elements, count, address.data(), &size);
        } catch (const std::bad_alloc &) {
            hr = E_OUTOFMEMORY;
        }
        if (FAILED(hr))
            address.clear();
        else
            address.resize(size);
    }
    lobby->Release();
    if (SUCCEEDED(hr)) {
        // The search initialises its objects with this; the one that finds
        // the session used the last.
        std::lock_guard lock(m_objectsLock);
        m_lastAddress = address;
    }
    return hr;
}

HRESULT CVDirectPlayThread::OpenSession(const GUID &provider, const std::string &host, int lastNumber,
                                        unsigned searchSeconds, BOOL hosting, QWidget *dialogParent,
                                        BOOL invited)
{
    // Whatever this program was before, it hosts only once its own session is
    // open: every way out below but the last leaves it without a session.
    if (g_pAppState != nullptr)
        g_pAppState->m_bIsHost = FALSE;
    CServiceRef directPlay = AcquireDirectPlay();
    {
        std::lock_guard lock(m_objectsLock);
        if (!directPlay || m_pLobby == nullptr)
            return DPERR_INVALIDOBJECT;
    }
    auto fail = [&] {
        directPlay.Reset();
        ReleaseObjects();
        return m_hrLast.load();
    };

    std::string address;
    m_hrLast = CreateAddress(provider, host, address);
    if (FAILED(m_hrLast))
        return fail();
    m_hrLast = directPlay->InitializeConnection(address.data(), 0);
    if (FAILED(m_hrLast))
        return fail();

    DPSESSIONDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.guidApplication = kSessionApplicationGuid;
    std::string joinedWith; // the password this joiner gave, if any
    if (hosting) {
        // The session is named after this computer unless given a name, at
        // most 15 characters.
        std::string name = m_strSessionName.empty() ? QHostInfo::localHostName().toStdString() : m_strSessionName;
        std::size_t cut = std::min<std::size_t>(name.size(), 15);
        // Never inside a character: a given name may be any text.
        while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
        desc.lpszSessionNameA = name.data();
        desc.dwFlags = DPSESSION_KEEPALIVE | DPSESSION_DIRECTPLAYPROTOCOL;
        desc.dwMaxPlayers = g_pAppState != nullptr ? static_cast<DWORD>(std::max(g_pAppState->m_nMaxPlayerCount, 1)) : 10;
        std::string password = SessionPassword();
        desc.lpszPasswordA = password.empty() ? nullptr : password.data();
        m_hrLast = directPlay->Open(&desc, DPOPEN_CREATE);
    } else {
        SearchSetup setup;
        setup.provider = provider;
        const auto dot = host.rfind('.');
        setup.prefix = dot == std::string::npos ? host : host.substr(0, dot);
        setup.number = ((lastNumber % 256) + 256) % 256 - 1;
        setup.seconds = searchSeconds;
        if (invited) {
            setup.only = host;
            setup.joinAtOnce = true;
        }
        GUID instance = GUID_NULL;
        // The search replaces the service object by one initialised for the
        // host where it found the session.
        directPlay.Reset();
        m_strJoinPassword.clear();
        if (!RunSessionSearch(setup, instance, dialogParent)) {
            m_hrLast = DPERR_USERCANCEL;
            return fail();
        }
        directPlay = AcquireDirectPlay();
        if (!directPlay) {
            m_hrLast = DPERR_INVALIDOBJECT;
            return fail();
        }
        desc.guidInstance = instance;
        joinedWith = std::exchange(m_strJoinPassword, std::string());
        desc.lpszPasswordA = joinedWith.empty() ? nullptr : joinedWith.data();
        m_hrLast = directPlay->Open(&desc, DPOPEN_JOIN);
    }
    if (FAILED(m_hrLast))
        return fail();
    {
        // The password stays only with what a reconnect needs.
        std::lock_guard lock(m_objectsLock);
        m_rejoin.reset();
        if (!hosting)
            m_rejoin = RejoinTarget{m_lastAddress, desc.guidInstance, std::move(joinedWith)};
    }
    directPlay.Reset();
    if (g_pAppState != nullptr)
        g_pAppState->m_bIsHost = hosting ? TRUE : FALSE;
    m_bInSession = TRUE;
    return DP_OK;
}

BOOL CVDirectPlayThread::RunSessionSearch(const SearchSetup &setup, GUID &instance, QWidget *parent)
{
    CVSessionDlg dialog(this, setup, parent);
    if (dialog.exec() != QDialog::Accepted)
        return FALSE;
    instance = dialog.m_guidSelected;
    m_strJoinPassword = dialog.m_strPassword.toStdString();
    return TRUE;
}

BOOL CVDirectPlayThread::SetSessionPassword(const std::string &password)
{
    {
        std::lock_guard lock(m_passwordLock);
        m_strSessionPassword = password;
    }
    if (g_pAppState == nullptr || !g_pAppState->m_bIsHost || !m_bInSession)
        return TRUE;
    DPSESSIONDESC2 desc{};
    std::string name;
    if (!QuerySessionDesc(desc, name))
        return FALSE;
    desc.lpszSessionNameA = name.data();
    std::string text = password;
    desc.lpszPasswordA = text.data(); // empty: the session needs none from now on
    CServiceRef directPlay = AcquireDirectPlay();
    return directPlay && directPlay->SetSessionDesc(&desc, 0) == DP_OK ? TRUE : FALSE;
}

std::string CVDirectPlayThread::SessionPassword() const
{
    std::lock_guard lock(m_passwordLock);
    return m_strSessionPassword;
}

BOOL CVDirectPlayThread::CreateLocalPlayer()
{
    CServiceRef directPlay = AcquireDirectPlay();
    if (!directPlay) {
        m_hrLast = DPERR_INVALIDOBJECT;
        return FALSE;
    }
    const CVPlayer local = g_pAppState != nullptr ? g_pAppState->LocalPlayerCopy() : g_localPlayer;
    std::string name = local.GetName();
    DPNAME dpName{};
    dpName.dwSize = sizeof(dpName);
    dpName.lpszShortNameA = name.data();
    dpName.lpszLongNameA = name.data();
    DPID id = 0;
    // A first player claims nothing, but the host learns the secret that
    // proves a later claim to it.
    DPPLAYERCLAIM claim{sizeof(DPPLAYERCLAIM), m_secret, 0, 0, 0, 0};
    m_hrLast = directPlay->CreatePlayer(&id, &dpName, &m_evReceive, &claim, sizeof(claim), 0);
    if (FAILED(m_hrLast))
        return FALSE;
    {
        std::lock_guard lock(m_placingLock);
        m_placedHeard = 0;
    }
    // Every new session's player id: chat targets, pings and the check for
    // one's own messages follow it.
    ChangeLocalPlayer([id](CVPlayer &player) { player.m_dpid = id; });
    StartWorker();
    AnnouncePlayer();
    return TRUE;
}

BOOL CVDirectPlayThread::TearDown()
{
    // A rejoin under way ends here: it finds the objects gone.
    const BOOL wasReconnecting = m_bReconnecting.exchange(FALSE);
    IDirectPlay4A *taken = nullptr;
    IDirectPlayLobby3A *lobby = nullptr;
    {
        std::lock_guard lock(m_objectsLock);
        m_rejoin.reset(); // a session left or lost is not joined again
    }
    TakeObjects(taken, lobby);
    const CServiceRef directPlay(taken);
    if (lobby != nullptr)
        lobby->Release();
    {
        std::lock_guard lock(m_placingLock);
        m_placing.clear(); // they will never be placed now
        m_unsent.clear();
        m_resumePending = false;
        m_placedHeard = 0;
    }
    if (!directPlay && !wasReconnecting)
        return FALSE;
    if (directPlay) {
        const DPID localId =
            g_pAppState != nullptr ? g_pAppState->LocalPlayerCopy().m_dpid : g_localPlayer.m_dpid;
        m_hrLast = directPlay->DestroyPlayer(localId);
        directPlay->Close();
    }
    if (g_pAppState != nullptr)
        g_pAppState->RemoveAllPlayers();
    return TRUE;
}

BOOL CVDirectPlayThread::CloseSession()
{
    return TearDown();
}

BOOL CVDirectPlayThread::QuerySessionDesc(DPSESSIONDESC2 &desc, std::string &name)
{
    desc = DPSESSIONDESC2{};
    name.clear();
    CServiceRef directPlay = AcquireDirectPlay();
    if (!directPlay)
        return FALSE;
    DWORD size = 0;
    HRESULT hr = directPlay->GetSessionDesc(nullptr, &size);
    std::vector<std::uint8_t> buffer;
    if (hr == DPERR_BUFFERTOOSMALL && size >= sizeof(DPSESSIONDESC2)) {
        buffer.assign(size, 0);
        hr = directPlay->GetSessionDesc(buffer.data(), &size);
    } else if (hr == DP_OK) {
        hr = DPERR_GENERIC; // a description of no size is no description
    }
    if (hr != DP_OK)
        return FALSE;
    std::memcpy(&desc, buffer.data(), sizeof(desc));
    if (desc.lpszSessionNameA != nullptr)
        name = desc.lpszSessionNameA;
    desc.lpszSessionNameA = nullptr; // pointed into the buffer that goes now
    desc.lpszPasswordA = nullptr;
    return TRUE;
}

BOOL CVDirectPlayThread::UpdateSessionDesc(BOOL acceptNewPlayers, int &maxPlayers)
{
    DPSESSIONDESC2 desc{};
    std::string name;
    if (!HasDirectPlay() || !QuerySessionDesc(desc, name))
        return FALSE;
    if (acceptNewPlayers)
        desc.dwFlags &= ~DPSESSION_JOINDISABLED;
    else
        desc.dwFlags |= DPSESSION_JOINDISABLED;
    maxPlayers = std::max(maxPlayers, CountPlayers());
    desc.dwMaxPlayers = static_cast<DWORD>(std::max(maxPlayers, 0));
    desc.lpszSessionNameA = name.data();
    CServiceRef directPlay = AcquireDirectPlay();
    if (!directPlay)
        return FALSE;
    const HRESULT hr = directPlay->SetSessionDesc(&desc, 0);
    return hr == DP_OK;
}

int CVDirectPlayThread::CountPlayers()
{
    CServiceRef directPlay = AcquireDirectPlay();
    if (!directPlay)
        return 0;
    int count = 0;
    directPlay->EnumPlayers(
        nullptr,
        [](DPID, DWORD, const DPNAME *, DWORD, void *context) -> BOOL {
            ++*static_cast<int *>(context);
            return TRUE;
        },
        &count, 0);
    return count;
}
