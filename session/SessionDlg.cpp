/*
 * Runs the session search as a dialog driven by timers. One tick asks the current service object
 * for sessions, while another replaces that object with one aimed at the next address; a find
 * stops both and enables joining, where version and password are checked before the dialog
 * accepts. The local network is searched on a separate thread whose result a polling timer
 * collects, and choosing an entry there ends the walk. The ticks share m_setup: its number
 * advances with the walk, and a non-empty single address means that only this one is asked.
 */
#include "session/SessionDlg.h"

#include "controls/DialogUnits.h"
#include "netplay/EnetDirectPlay.h"
#include "session/PasswordDlg.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QListWidget>
#include <QPushButton>
#include <QTimerEvent>

namespace
{

constexpr int kSessionRole = Qt::UserRole;
constexpr int kVersionRole = Qt::UserRole + 1;
constexpr const char *kOtherVersionText =
    "This session needs another version of the program: the session speaks version %1, this program "
    "version %2. Install the same version of Palvane as the host to join it.";
// Same number as kVersionRole, which does not clash because this role is set only on items of the
// local network list and the version only on items of the search list. kPasswordRole is used on
// both and needs a number of its own.
constexpr int kLanAddressRole = Qt::UserRole + 1;
constexpr int kPasswordRole = Qt::UserRole + 2;
constexpr const char *kLockToolTip = "This session needs a password.";
// How long the local network has to answer, and how often the dialog looks.
constexpr unsigned kLanWaitMs = 1500;
constexpr int kLanPollMs = 100;

// The raw bytes serve both as item data and as the key by which AddSession recognises a session it
// already lists.
QByteArray GuidBytes(const GUID &guid)
{
    return QByteArray(reinterpret_cast<const char *>(&guid), sizeof(GUID));
}

// Data of any other size, such as the empty array of an item without the role, gives GUID_NULL and
// is never copied from.
GUID GuidFromBytes(const QByteArray &bytes)
{
    GUID guid = GUID_NULL;
    if (bytes.size() == sizeof(GUID))
        std::memcpy(&guid, bytes.constData(), sizeof(GUID));
    return guid;
}

// A small padlock beside a session that needs a password.
QIcon LockIcon()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(90, 90, 90), 2));
    painter.setBrush(Qt::NoBrush);
    // Qt counts angles in sixteenths of a degree, so 180 * 16 draws the upper half of the ellipse.
    // Its middle lies at y = 1.5 + 9 / 2 = 6, where the two straight sides of the shackle take
    // over.
    painter.drawArc(QRectF(4.5, 1.5, 7, 9), 0, 180 * 16);
    painter.drawLine(QPointF(4.5, 6), QPointF(4.5, 8));
    painter.drawLine(QPointF(11.5, 6), QPointF(11.5, 8));
    painter.setPen(QPen(QColor(120, 90, 20), 1));
    painter.setBrush(QColor(230, 180, 40));
    painter.drawRoundedRect(QRectF(2.5, 7.5, 11, 8), 1.5, 1.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(90, 60, 10));
    painter.drawRect(QRectF(7, 10, 2, 3));
    return QIcon(pixmap);
}

// Stores the flag as item data besides showing it, since OnJoin and NeedsPassword decide by the
// data and not by the icon.
void MarkLocked(QListWidgetItem *item, DWORD flags)
{
    const bool locked = (flags & DPSESSION_PASSWORDREQUIRED) != 0;
    item->setData(kPasswordRole, locked);
    if (locked) {
        item->setIcon(LockIcon());
        item->setToolTip(QString::fromUtf8(kLockToolTip));
    }
}

QString HostText(const SearchSetup &setup, int number)
{
    return QStringLiteral("%1.%2").arg(QString::fromStdString(setup.prefix)).arg(number);
}

} // namespace

CVSessionDlg::CVSessionDlg(CVDirectPlayThread *engine, const SearchSetup &setup, QWidget *parent)
    : QDialog(parent), m_pEngine(engine), m_setup(setup)
{
    setObjectName(QStringLiteral("SessionDlg"));
    setWindowTitle(QStringLiteral("ｾｯｼｮﾝ ｻｰﾁ"));
    setFixedSize(vdlg::Size(150, 113));

    m_wndJoin = new QPushButton(QStringLiteral("参加"), this);
    m_wndJoin->setObjectName(QStringLiteral("Join"));
    m_wndJoin->setGeometry(vdlg::Rect(47, 53, 26, 14));
    m_wndJoin->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("ｷｬﾝｾﾙ"), this);
    cancel->setObjectName(QStringLiteral("Cancel"));
    cancel->setGeometry(vdlg::Rect(75, 53, 26, 14));
    m_wndStatus = new QLabel(this);
    m_wndStatus->setObjectName(QStringLiteral("Status"));
    m_wndStatus->setAlignment(Qt::AlignCenter);
    m_wndStatus->setGeometry(vdlg::Rect(1, 1, 146, 13));
    m_wndSessions = new QListWidget(this);
    m_wndSessions->setObjectName(QStringLiteral("Sessions"));
    // Sorting means a new item can land above older ones, so a row number does not identify a
    // session for long; the data on the item does.
    m_wndSessions->setSortingEnabled(true);
    m_wndSessions->setGeometry(vdlg::Rect(6, 19, 137, 30));

    auto *lanLabel = new QLabel(QStringLiteral("ﾛｰｶﾙﾈｯﾄﾜｰｸのｾｯｼｮﾝ"), this);
    lanLabel->setGeometry(vdlg::Rect(6, 70, 137, 9));
    m_wndLan = new QListWidget(this);
    m_wndLan->setObjectName(QStringLiteral("LanSessions"));
    m_wndLan->setGeometry(vdlg::Rect(6, 80, 137, 28));
    m_wndLan->setToolTip(QStringLiteral("ﾀﾞﾌﾞﾙｸﾘｯｸでそのｱﾄﾞﾚｽを検索します"));
    connect(m_wndLan, &QListWidget::itemActivated, this,
            [this](QListWidgetItem *item) { OnLanChosen(m_wndLan->row(item)); });
    connect(&m_lanPoll, &QTimer::timeout, this, &CVSessionDlg::CollectLanSearch);

    connect(m_wndJoin, &QPushButton::clicked, this, &CVSessionDlg::OnJoin);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // A double click bypasses the button, so its enabled state is checked here to keep a session
    // from being joined before OnSearchTick has offered it.
    connect(m_wndSessions, &QListWidget::itemDoubleClicked, this, [this] {
        if (m_wndJoin->isEnabled())
            OnJoin();
    });

    m_askPassword = [this](const QString &sessionName) { return CVPasswordDlg::Ask(sessionName, this); };
    m_wndJoin->setEnabled(false);
    m_nSearchTimer = startTimer(kSearchTickMs);
    // Neither the walk timer nor the local search is started on this path, and nothing here calls
    // SearchAt: the ticks ask whatever connection the engine already holds.
    if (!m_setup.only.empty()) {
        // One address to ask, the one the session was opened for: no walk,
        // and nothing else on the local network to offer.
        m_strStatus = QStringLiteral("Searching at %1").arg(QString::fromStdString(m_setup.only));
        ShowStatus();
        return;
    }
    // The search begins at the address the session was opened for, the one
    // after the setup's number, until the first connection tick moves on.
    m_nSearchedHost = m_setup.number + 1;
    m_strStatus = QStringLiteral("Preparing for serching....");
    ShowStatus();
    // At least one second: a period of 0 would make a timer that fires whenever the event loop is
    // idle and race through the addresses. A setting of 5 gives 5000 ms.
    m_nConnectTimer = startTimer(static_cast<int>(std::max(1u, m_setup.seconds) * 1000));
    StartLanSearch(netplay::LocalBroadcastTargets(netplay::kDefaultPort));
}

void CVSessionDlg::StartLanSearch(std::vector<netplay::LanTarget> targets)
{
    // Blocks the calling thread until the earlier search is done. Its result, if not yet
    // collected, is dropped when the new future takes its place.
    if (m_lanSearch.valid())
        m_lanSearch.wait(); // one search at a time; the last one is short
    m_wndLan->clear();
    // The worker owns its copy of the targets and touches no member of the dialog; the result
    // reaches the widgets only through the future, on the thread that runs CollectLanSearch.
    m_lanSearch = std::async(std::launch::async, [targets = std::move(targets)] {
        return netplay::SearchLan(targets, kSessionApplicationGuid, kLanWaitMs);
    });
    m_lanPoll.start(kLanPollMs);
}

void CVSessionDlg::CollectLanSearch()
{
    // A wait of zero seconds only looks at the state, so the poll never holds up the dialog.
    if (!m_lanSearch.valid() || m_lanSearch.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    m_lanPoll.stop();
    // get() leaves the future invalid, which is what makes IsLanSearchRunning report FALSE from
    // here on.
    for (const netplay::LanSession &found : m_lanSearch.get()) {
        // The port is added only when it differs from the default, so the same text can serve as
        // the label and later as the host text for SearchAt.
        const QString address = QString::fromStdString(found.address) +
                                (found.port == netplay::kDefaultPort ? QString() : QStringLiteral(":%1").arg(found.port));
        auto *item = new QListWidgetItem(QStringLiteral("%1  %2  (%3人)")
                                             .arg(QString::fromStdString(found.session.name), address)
                                             .arg(found.currentPlayers));
        item->setData(kLanAddressRole, address);
        MarkLocked(item, found.session.flags);
        m_wndLan->addItem(item);
    }
}

BOOL CVSessionDlg::SearchAt(const std::string &hostText)
{
    std::string address;
    const HRESULT addressResult = m_pEngine->CreateAddress(m_setup.provider, hostText, address);
    m_pEngine->RecreateDirectPlay();
    // Acquired after the recreation, so that the connection is set up on the new object and not on
    // the one it replaces.
    CServiceRef directPlay = m_pEngine->AcquireDirectPlay();
    // Stands as the result when there is no service object or the address could not be built, so
    // both cases end in the failure branch below; the status text then tells a missing object from
    // the rest.
    HRESULT hr = DPERR_INVALIDOBJECT;
    if (directPlay && SUCCEEDED(addressResult))
        hr = directPlay->InitializeConnection(address.data(), 0);
    if (FAILED(hr)) {
        m_strStatus = !directPlay ? QStringLiteral("DirectPlay isn't available")
                                            : QStringLiteral("Connection failed");
        ShowStatus();
        return FALSE;
    }
    return TRUE;
}

void CVSessionDlg::OnLanChosen(int row)
{
    QListWidgetItem *item = m_wndLan->item(row);
    // An out-of-range row gives a null item. The two flags keep the service object from being
    // replaced while a tick is using it.
    if (item == nullptr || m_pEngine == nullptr || m_bConnecting || m_bEnumerating)
        return;
    const QString address = item->data(kLanAddressRole).toString();
    // The walk through the following addresses ends; the search asks the
    // chosen address until its session shows up.
    if (m_nConnectTimer != 0)
        killTimer(m_nConnectTimer);
    m_nConnectTimer = 0;
    // Sessions listed so far belong to the former address; left in place, one of them could be
    // joined over the new connection.
    m_wndSessions->clear();
    m_wndJoin->setEnabled(false);
    // From here OnSearchTick treats the search as one for a single address, which lets it offer a
    // find although the walk timer is stopped.
    m_setup.only = address.toStdString();
    if (!SearchAt(m_setup.only))
        return;
    m_strStatus = QStringLiteral("Searching at %1").arg(address);
    ShowStatus();
    // An earlier find has stopped this timer through KillTimers; without a restart the new address
    // would never be asked.
    if (m_nSearchTimer == 0)
        m_nSearchTimer = startTimer(kSearchTickMs);
}

CVSessionDlg::~CVSessionDlg()
{
    KillTimers();
    m_lanPoll.stop();
    // The future of std::async would block in its own destructor anyway; waiting here has the
    // worker finished before the service object is told to stop.
    if (m_lanSearch.valid())
        m_lanSearch.wait();
    // A search still running on the service object stops with the dialog.
    if (m_pEngine != nullptr) {
        if (const CServiceRef directPlay = m_pEngine->AcquireDirectPlay()) {
            directPlay->EnumSessions(nullptr, 0, nullptr, nullptr, DPENUMSESSIONS_STOPASYNC);
        }
    }
}

void CVSessionDlg::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_nSearchTimer && m_nSearchTimer != 0)
        OnSearchTick();
    else if (event->timerId() == m_nConnectTimer && m_nConnectTimer != 0)
        OnConnectTick();
    else
        QDialog::timerEvent(event);
}

// An id of 0 means "not running" to the ticks and the status queries, so the ids are cleared along
// with the timers. That also makes a second call harmless.
void CVSessionDlg::KillTimers()
{
    if (m_nSearchTimer != 0)
        killTimer(m_nSearchTimer);
    if (m_nConnectTimer != 0)
        killTimer(m_nConnectTimer);
    m_nSearchTimer = 0;
    m_nConnectTimer = 0;
}

void CVSessionDlg::ShowStatus()
{
    m_wndStatus->setText(m_strStatus);
}

void CVSessionDlg::AddSession(const DPSESSIONDESC2 &desc)
{
    const QByteArray instance = GuidBytes(desc.guidInstance);
    // Every tick can report the same session again, so an instance already listed is skipped. The
    // first entry stays as it was, even if the name or flags have changed since.
    for (int row = 0; row < m_wndSessions->count(); ++row)
        if (m_wndSessions->item(row)->data(kSessionRole).toByteArray() == instance)
            return;
    auto *item = new QListWidgetItem(
        desc.lpszSessionNameA != nullptr ? QString::fromUtf8(desc.lpszSessionNameA) : QString());
    item->setData(kSessionRole, instance);
    // A search reports the version the session's host speaks.
    item->setData(kVersionRole, static_cast<uint>(desc.dwReserved1));
    MarkLocked(item, desc.dwFlags);
    m_wndSessions->addItem(item);
}

void CVSessionDlg::OnSearchTick()
{
    if (m_bEnumerating || m_bConnecting)
        return;
    DPSESSIONDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.guidApplication = kSessionApplicationGuid;
    m_bEnumerating = TRUE;
    CServiceRef directPlay = m_pEngine != nullptr ? m_pEngine->AcquireDirectPlay() : CServiceRef();
    if (directPlay) {
        // The callback captures nothing, which lets it convert to a plain function pointer; the
        // dialog travels through the context argument. Returning FALSE ends the enumeration, at
        // the timeout or when no description is given.
        directPlay->EnumSessions(
            &desc, 0,
            [](const DPSESSIONDESC2 *found, DWORD *, DWORD flags, void *context) -> BOOL {
                if ((flags & DPESC_TIMEDOUT) != 0 || found == nullptr)
                    return FALSE;
                static_cast<CVSessionDlg *>(context)->AddSession(*found);
                return TRUE;
            },
            this, DPENUMSESSIONS_ALL | DPENUMSESSIONS_ASYNC | DPENUMSESSIONS_RETURNSTATUS);
    }
    m_bEnumerating = FALSE;
    // OnJoin works on the current item, so one is selected as soon as there is any; a choice the
    // user has made is kept.
    if (m_wndSessions->count() > 0 && m_wndSessions->currentRow() < 0)
        m_wndSessions->setCurrentRow(0);
    // A session found at the one address asked is offered though no walk runs.
    const bool onlyOne = !m_setup.only.empty();
    // After a find on the walk the connect timer is 0, so a further call stops here and does not
    // offer the session twice.
    if (m_wndSessions->count() == 0 || (m_nConnectTimer == 0 && !onlyOne))
        return;
    // Both timers stop together: another connect tick would replace the service object and move on
    // from the host that has just answered.
    KillTimers();
    m_strStatus = QStringLiteral("Session Found at %1")
                      .arg(onlyOne ? QString::fromStdString(m_setup.only) : HostText(m_setup, m_nSearchedHost));
    m_wndJoin->setEnabled(true);
    // Return joins now: the focus sat on Cancel while Join was disabled.
    m_wndJoin->setDefault(true);
    m_wndJoin->setFocus();
    ShowStatus();
    // OnJoin may still decline, over another version or a cancelled password. The dialog then
    // stays open with Join enabled and the timers stopped.
    if (m_setup.joinAtOnce)
        OnJoin();
}

void CVSessionDlg::OnConnectTick()
{
    // At 255 the walk has reached its last address; the timer keeps firing without effect, while
    // the search tick goes on asking that host.
    if (m_setup.number >= 255 || m_bEnumerating || m_bConnecting || m_pEngine == nullptr)
        return;
    m_bConnecting = TRUE;
    // Raised before use: from 10 this tick connects to .11 and the next to .12, and 254 gives .255
    // as the last. m_nSearchedHost follows so that a find is reported under the address actually
    // asked.
    ++m_setup.number;
    m_nSearchedHost = m_setup.number;
    const std::string host = HostText(m_setup, m_setup.number).toStdString();
    std::string address;
    const HRESULT addressResult = m_pEngine->CreateAddress(m_setup.provider, host, address);
    m_strStatus = QStringLiteral("Status Unknown");
    m_pEngine->RecreateDirectPlay();
    CServiceRef directPlay = m_pEngine->AcquireDirectPlay();
    if (!directPlay || FAILED(addressResult)) {
        m_strStatus = QStringLiteral("DirectPlay isn't available");
        KillTimers();
    } else {
        const HRESULT hr = directPlay->InitializeConnection(address.data(), 0);
        // Connected and still connecting both leave the timers running, so the search goes on; the
        // remaining results stop both and end the walk.
        if (hr == DP_OK) {
            m_strStatus = QStringLiteral("Searching at %1").arg(HostText(m_setup, m_setup.number));
        } else if (hr == DPERR_CONNECTING) {
            m_strStatus = QStringLiteral("Making connection...");
        } else if (hr == DPERR_NOCONNECTION) {
            m_strStatus = QStringLiteral("Connection failed");
            KillTimers();
        } else {
            m_strStatus = QStringLiteral("Error making connection");
            KillTimers();
        }
    }
    ShowStatus();
    m_bConnecting = FALSE;
}

void CVSessionDlg::OnJoin()
{
    QListWidgetItem *item = m_wndSessions->currentItem();
    if (item == nullptr)
        return;
    // Checked before the password, so the user is not asked for one when the session cannot be
    // joined anyway.
    const uint version = item->data(kVersionRole).toUInt();
    if (version != kServiceProtocolVersion) {
        // Found, but joining would only misread each other: say why instead.
        m_strStatus = QString::fromUtf8(kOtherVersionText).arg(version).arg(kServiceProtocolVersion);
        ShowStatus();
        return;
    }
    // Cleared first, so that a password typed for an earlier choice is not handed on with a
    // session that needs none.
    m_strPassword.clear();
    if (item->data(kPasswordRole).toBool()) {
        // Without a function to ask with, the answer counts as cancelled and a locked session is
        // not joined.
        const std::optional<QString> password = m_askPassword ? m_askPassword(item->text()) : std::nullopt;
        if (!password)
            return; // the user thought better of it: the session stays on offer
        m_strPassword = *password;
    }
    // The choice is stored before accept(), because whoever opened the dialog reads these members
    // once it has ended.
    m_guidSelected = GuidFromBytes(item->data(kSessionRole).toByteArray());
    m_strSelectedName = item->text();
    accept();
}

BOOL CVSessionDlg::NeedsPassword(int row) const
{
    const QListWidgetItem *item = m_wndSessions->item(row);
    // A row outside the list has a null item and counts as needing no password.
    return item != nullptr && item->data(kPasswordRole).toBool() ? TRUE : FALSE;
}
