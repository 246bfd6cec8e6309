#include "session/SessionDlg.h"

#include "controls/DialogUnits.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimerEvent>

namespace
{

constexpr int kSessionRole = Qt::UserRole;

QByteArray GuidBytes(const GUID &guid)
{
    return QByteArray(reinterpret_cast<const char *>(&guid), sizeof(GUID));
}

GUID GuidFromBytes(const QByteArray &bytes)
{
    GUID guid = GUID_NULL;
    if (bytes.size() == sizeof(GUID))
        std::memcpy(&guid, bytes.constData(), sizeof(GUID));
    return guid;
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
    setFixedSize(vdlg::Size(150, 69));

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
    m_wndSessions->setSortingEnabled(true);
    m_wndSessions->setGeometry(vdlg::Rect(6, 19, 137, 30));

    connect(m_wndJoin, &QPushButton::clicked, this, &CVSessionDlg::OnJoin);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_wndSessions, &QListWidget::itemDoubleClicked, this, [this] {
        if (m_wndJoin->isEnabled())
            OnJoin();
    });

    m_wndJoin->setEnabled(false);
    // The search begins at the address the session was opened for, the one
    // after the setup's number, until the first connection tick moves on.
    m_nSearchedHost = m_setup.number + 1;
    m_strStatus = QStringLiteral("Preparing for serching....");
    ShowStatus();
    m_nSearchTimer = startTimer(kSearchTickMs);
    m_nConnectTimer = startTimer(static_cast<int>(std::max(1u, m_setup.seconds) * 1000));
}

CVSessionDlg::~CVSessionDlg()
{
    KillTimers();
    // A search still running on the service object stops with the dialog.
    if (m_pEngine != nullptr) {
        if (IDirectPlay4A *directPlay = m_pEngine->AcquireDirectPlay()) {
            directPlay->EnumSessions(nullptr, 0, nullptr, nullptr, DPENUMSESSIONS_STOPASYNC);
            directPlay->Release();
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
    for (int row = 0; row < m_wndSessions->count(); ++row)
        if (m_wndSessions->item(row)->data(kSessionRole).toByteArray() == instance)
            return;
    auto *item = new QListWidgetItem(
        desc.lpszSessionNameA != nullptr ? QString::fromUtf8(desc.lpszSessionNameA) : QString());
    item->setData(kSessionRole, instance);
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
    IDirectPlay4A *directPlay = m_pEngine != nullptr ? m_pEngine->AcquireDirectPlay() : nullptr;
    if (directPlay != nullptr) {
        directPlay->EnumSessions(
            &desc, 0,
            [](const DPSESSIONDESC2 *found, DWORD *, DWORD flags, void *context) -> BOOL {
                if ((flags & DPESC_TIMEDOUT) != 0 || found == nullptr)
                    return FALSE;
                static_cast<CVSessionDlg *>(context)->AddSession(*found);
                return TRUE;
            },
            this, DPENUMSESSIONS_ALL | DPENUMSESSIONS_ASYNC | DPENUMSESSIONS_RETURNSTATUS);
        directPlay->Release();
    }
    m_bEnumerating = FALSE;
    if (m_wndSessions->count() > 0 && m_wndSessions->currentRow() < 0)
        m_wndSessions->setCurrentRow(0);
    if (m_wndSessions->count() == 0 || m_nConnectTimer == 0)
        return;
    KillTimers();
    m_strStatus = QStringLiteral("Session Found at %1").arg(HostText(m_setup, m_nSearchedHost));
    m_wndJoin->setEnabled(true);
    // Return joins now: the focus sat on Cancel while Join was disabled.
    m_wndJoin->setDefault(true);
    m_wndJoin->setFocus();
    ShowStatus();
}

void CVSessionDlg::OnConnectTick()
{
    if (m_setup.number >= 255 || m_bEnumerating || m_bConnecting || m_pEngine == nullptr)
        return;
    m_bConnecting = TRUE;
    ++m_setup.number;
    m_nSearchedHost = m_setup.number;
    const std::string host = HostText(m_setup, m_setup.number).toStdString();
    std::string address;
    const HRESULT addressResult = m_pEngine->CreateAddress(m_setup.provider, host, address);
    m_strStatus = QStringLiteral("Status Unknown");
    m_pEngine->RecreateDirectPlay();
    IDirectPlay4A *directPlay = m_pEngine->AcquireDirectPlay();
    if (directPlay == nullptr || FAILED(addressResult)) {
        m_strStatus = QStringLiteral("DirectPlay isn't available");
        KillTimers();
    } else {
        const HRESULT hr = directPlay->InitializeConnection(address.data(), 0);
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
    if (directPlay != nullptr)
        directPlay->Release();
    ShowStatus();
    m_bConnecting = FALSE;
}

void CVSessionDlg::OnJoin()
{
    QListWidgetItem *item = m_wndSessions->currentItem();
    if (item == nullptr)
        return;
    m_guidSelected = GuidFromBytes(item->data(kSessionRole).toByteArray());
    m_strSelectedName = item->text();
    accept();
}
