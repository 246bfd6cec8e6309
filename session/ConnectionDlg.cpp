/*
 * Asks the user how to connect, as host or as client, and opens the session accordingly. exec
 * calls Prepare unless it has already run; Prepare has the engine create its service and fills the
 * controls from it and from the application state. The Host button decides which of two
 * overlapping sets of controls is shown. accept checks and reads them, hands a host's password to
 * the engine and only then calls OpenSession, whose result becomes the dialog's own. The address
 * control is a separate row of four number fields.
 */
#include "session/ConnectionDlg.h"

#include "controls/DialogUnits.h"
#include "netplay/KeyExchange.h"
#include "session/DirectPlayThread.h"
#include "settings/AppState.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

namespace
{

// The constructor passes these ids to CExpandingDialog and also gives them to the frame and the
// Host button; the two uses must agree.
constexpr UINT kFrameId = 1000;
constexpr UINT kHostId = 1001;
constexpr unsigned kMinSeconds = 1;
constexpr unsigned kMaxSeconds = 99;

const char *const kClientTitle = "ｺﾈｸｼｮﾝ -CLIENT-";

// The label belongs to `parent`, which deletes it, so callers may drop the returned pointer.
QLabel *MakeLabel(QWidget *parent, const char *text, QRect rect)
{
    auto *label = new QLabel(QString::fromUtf8(text), parent);
    label->setGeometry(rect);
    return label;
}

} // namespace

// ---------------------------------------------------------------------------
// CIpAddressCtrl

CIpAddressCtrl::CIpAddressCtrl(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Address"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            layout->addWidget(new QLabel(QStringLiteral("."), this));
        m_fields[i] = new QLineEdit(this);
        m_fields[i]->setObjectName(QStringLiteral("AddressField%1").arg(i));
        // The validator limits typing but lets a field stay empty, so GetAddress still has to test
        // each number.
        m_fields[i]->setValidator(new QIntValidator(0, 255, m_fields[i]));
        m_fields[i]->setMaxLength(3);
        m_fields[i]->setAlignment(Qt::AlignCenter);
        // Key presses then reach eventFilter before the field itself handles them.
        m_fields[i]->installEventFilter(this);
        layout->addWidget(m_fields[i]);
    }
}

bool CIpAddressCtrl::eventFilter(QObject *watched, QEvent *event)
{
    // A dot (or a full field) moves on to the next number, as typing an
    // address expects.
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Only the first three fields have a next one. A dot typed in the last field is passed on
        // like any other key.
        for (int i = 0; i < 3; ++i) {
            if (watched != m_fields[i])
                continue;
            if (key->text() == QStringLiteral(".")) {
                m_fields[i + 1]->setFocus();
                m_fields[i + 1]->selectAll();
                // Consumes the dot, so it is not offered to the field as text.
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Brings each number into 0 to 255, negative ones too: 300 gives 44, and -1 gives -1 + 256 = 255.
// The second modulo is for numbers that were already in range, where adding 256 would leave 256 or
// more.
void CIpAddressCtrl::SetAddress(int a, int b, int c, int d)
{
    const int values[4] = {a, b, c, d};
    for (int i = 0; i < 4; ++i)
        m_fields[i]->setText(QString::number(((values[i] % 256) + 256) % 256));
}

// The outputs are written only when all four fields hold a number from 0 to 255. On FALSE the
// caller's variables keep their values, which accept relies on when hosting.
BOOL CIpAddressCtrl::GetAddress(int &a, int &b, int &c, int &d) const
{
    int values[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = m_fields[i]->text().toInt(&ok);
        if (!ok || values[i] < 0 || values[i] > 255)
            return FALSE;
    }
    a = values[0];
    b = values[1];
    c = values[2];
    d = values[3];
    return TRUE;
}

// ---------------------------------------------------------------------------
// CVConnectionDlg

CVConnectionDlg::CVConnectionDlg(CVDirectPlayThread *engine, QWidget *parent)
    : CExpandingDialog(kTemplateId, parent, kFrameId, kHostId, QStringLiteral("ﾎｽﾄ"), QStringLiteral("ﾎｽﾄ"), TRUE),
      m_pEngine(engine)
{
    setObjectName(QStringLiteral("ConnectionDlg"));
    setWindowTitle(QString::fromUtf8(kClientTitle));

    auto *frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("CollapseFrame"));
    frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    frame->setGeometry(vdlg::Rect(1, 1, 148, 57));
    SetControlId(frame, kFrameId);

    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OK"));
    ok->setGeometry(vdlg::Rect(102, 39, 19, 14));
    ok->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("ｷｬﾝｾﾙ"), this);
    cancel->setObjectName(QStringLiteral("Cancel"));
    cancel->setGeometry(vdlg::Rect(122, 39, 24, 14));

    m_wndHost = new QPushButton(QStringLiteral("ﾎｽﾄ"), this);
    m_wndHost->setObjectName(QStringLiteral("Host"));
    m_wndHost->setCheckable(true);
    m_wndHost->setGeometry(vdlg::Rect(7, 41, 42, 11));

    MakeLabel(this, "接続の種類", vdlg::Rect(7, 7, 36, 9));
    m_wndConnections = new QComboBox(this);
    m_wndConnections->setObjectName(QStringLiteral("Connections"));
    m_wndConnections->setGeometry(vdlg::Rect(6, 21, 140, 12));

    // Labels and fields for the search are collected in m_clientControls so that ShowRoleControls
    // can switch them as one group. A new search control has to be added there, or it would stay
    // visible over the password row.
    m_clientControls.push_back(MakeLabel(this, "検索するｺﾝﾋﾟｭｰﾀ", vdlg::Rect(2, 66, 82, 8)));
    m_wndAddress = new CIpAddressCtrl(this);
    m_wndAddress->setGeometry(vdlg::Rect(2, 77, 82, 14));
    m_clientControls.push_back(m_wndAddress);
    m_clientControls.push_back(MakeLabel(this, "検索時間", vdlg::Rect(93, 65, 29, 9)));
    m_wndSeconds = new QLineEdit(this);
    m_wndSeconds->setObjectName(QStringLiteral("Seconds"));
    m_wndSeconds->setGeometry(vdlg::Rect(93, 77, 18, 14));
    m_clientControls.push_back(m_wndSeconds);
    m_clientControls.push_back(MakeLabel(this, "秒", vdlg::Rect(115, 79, 10, 11)));

    // Where the search controls are for a client, the host's password.
    m_wndPasswordLabel = MakeLabel(this, "ﾊﾟｽﾜｰﾄﾞ (空欄: なし)", vdlg::Rect(2, 62, 100, 9));
    m_wndPassword = new QLineEdit(this);
    m_wndPassword->setObjectName(QStringLiteral("Password"));
    m_wndPassword->setEchoMode(QLineEdit::Password);
    m_wndPassword->setMaxLength(static_cast<int>(netplay::kMaxPasswordBytes));
    m_wndPassword->setGeometry(vdlg::Rect(2, 73, 88, 13));
    m_wndPassword->setToolTip(QStringLiteral("Only those who know it can join. Leave it empty for an open session."));
    m_wndRemember = new QCheckBox(QStringLiteral("記憶する"), this);
    m_wndRemember->setObjectName(QStringLiteral("Remember"));
    m_wndRemember->setGeometry(vdlg::Rect(95, 74, 52, 11));
    m_wndRemember->setToolTip(
        QStringLiteral("Keep the password for the next time, in a file only you can read."));
    // Both groups occupy the same area, so one has to be hidden before the dialog is first shown.
    // It starts in the client role, matching the title set above.
    ShowRoleControls(FALSE);

    // The expanding dialog's own switch runs first (registered above), then
    // this handler names the role in the title.
    SetControlId(m_wndHost, kHostId);
    connect(ok, &QPushButton::clicked, this, &CVConnectionDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CVConnectionDlg::reject);

    resize(vdlg::Size(151, 99));
}

CVConnectionDlg::~CVConnectionDlg() = default;

// Resets the dialog to the client role and a 3 second search. m_bPrepared becomes TRUE only at the
// end, so after a failure exec tries again. FALSE means that there is no engine or that its
// service could not be created.
BOOL CVConnectionDlg::Prepare()
{
    m_nSearchSeconds = 3;
    m_bHost = FALSE;
    m_bPrepared = FALSE;
    if (m_pEngine == nullptr || !m_pEngine->CreateDirectPlay())
        return FALSE;
    m_wndConnections->clear();
    if (const CServiceRef directPlay = m_pEngine->AcquireDirectPlay()) {
        directPlay->EnumConnections(
            nullptr,
            [](const GUID *provider, void *, DWORD, const DPNAME *name, DWORD, void *context) -> BOOL {
                // Returning TRUE asks for the next entry, so one without an id or a name is
                // skipped and the listing goes on.
                if (provider == nullptr || name == nullptr || name->lpszShortNameA == nullptr)
                    return TRUE;
                auto *combo = static_cast<QComboBox *>(context);
                // The provider's GUID is kept as raw bytes in the item's data; accept checks their
                // size and copies them back.
                combo->addItem(QString::fromUtf8(name->lpszShortNameA),
                               QByteArray(reinterpret_cast<const char *>(provider), sizeof(GUID)));
                return TRUE;
            },
            m_wndConnections, 0);
    }
    // Sorting comes before the choice, so the first name in alphabetical order is selected, or
    // none when the list is empty.
    m_wndConnections->model()->sort(0);
    m_wndConnections->setCurrentIndex(m_wndConnections->count() > 0 ? 0 : -1);

    // "Last Connected IP": four dotted numbers, each taken modulo 256.
    int numbers[4] = {127, 0, 0, 1};
    const QStringList parts =
        (g_pAppState != nullptr ? g_pAppState->m_strLastIp : QString()).split(QLatin1Char('.'));
    if (parts.size() == 4)
        for (int i = 0; i < 4; ++i)
            numbers[i] = parts[i].trimmed().toInt();
    m_wndAddress->SetAddress(numbers[0], numbers[1], numbers[2], numbers[3]);
    m_wndSeconds->setText(QString::number(m_nSearchSeconds));
    m_wndHost->setChecked(false);
    // A password is there only when the user asked to keep it.
    const QString remembered = g_pAppState != nullptr ? g_pAppState->RememberedPassword() : QString();
    m_wndPassword->setText(remembered);
    m_wndRemember->setChecked(!remembered.isEmpty());
    m_bPrepared = TRUE;
    return TRUE;
}

BOOL CVConnectionDlg::OnInitDialog()
{
    // Opens expanded: the client's search controls are shown.
    return TRUE;
}

int CVConnectionDlg::exec()
{
    if (!m_bPrepared && !Prepare()) {
        setResult(QDialog::Rejected);
        return QDialog::Rejected;
    }
    return CExpandingDialog::exec();
}

void CVConnectionDlg::OnAfterToggle(BOOL)
{
    // Role and title are taken from the button's checked state, not from the argument.
    setWindowTitle(QStringLiteral("ｺﾈｸｼｮﾝ ") +
                   (m_wndHost->isChecked() ? QStringLiteral("-HOST-") : QStringLiteral("-CLIENT-")));
    ShowRoleControls(m_wndHost->isChecked() ? TRUE : FALSE);
}

void CVConnectionDlg::ShowRoleControls(BOOL hosting)
{
    for (QWidget *control : m_clientControls)
        control->setVisible(!hosting);
    for (QWidget *control : {static_cast<QWidget *>(m_wndPasswordLabel), static_cast<QWidget *>(m_wndPassword),
                             static_cast<QWidget *>(m_wndRemember)}) {
        // The password controls are disabled as well as hidden while the dialog is in the client
        // role. When hosting, their lowest edge is at 73 + 13 = 86 units, within the height of 91
        // set below.
        control->setVisible(hosting);
        control->setEnabled(hosting);
    }
    // Collapsed to the host box, the dialog keeps room for the password below it.
    if (hosting)
        setFixedSize(vdlg::Size(151, 91));
}

// Called only for a host, before the session opens. An empty password is never passed on as one to
// keep, even with the box ticked. Failing to keep it brings a warning, but the session is opened
// all the same.
void CVConnectionDlg::ApplyPassword()
{
    if (m_pEngine != nullptr)
        m_pEngine->SetSessionPassword(m_strPassword.toStdString());
    if (g_pAppState != nullptr && !g_pAppState->RememberPassword(m_strPassword, m_bRemember && !m_strPassword.isEmpty()))
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("The password could not be kept for the next time (%1).")
                                 .arg(g_pAppState->PasswordPath()));
}

// The search time is checked first, and the members change only if it passes. `error` may be null
// when the caller wants no text.
BOOL CVConnectionDlg::ReadControls(QString *error)
{
    bool ok = false;
    const unsigned seconds = m_wndSeconds->text().trimmed().toUInt(&ok);
    if (!ok || seconds < kMinSeconds || seconds > kMaxSeconds) {
        if (error != nullptr)
            *error = QStringLiteral("Enter a search time between %1 and %2 seconds.").arg(kMinSeconds).arg(kMaxSeconds);
        return FALSE;
    }
    m_nSearchSeconds = seconds;
    m_bHost = m_wndHost->isChecked() ? TRUE : FALSE;
    // Text typed as host and then left behind by switching back to client is not used.
    m_strPassword = m_bHost ? m_wndPassword->text() : QString();
    m_bRemember = m_wndRemember->isChecked() ? TRUE : FALSE;
    return TRUE;
}

// A failed check warns and returns with the dialog still open for correction. Once OpenSession has
// been called, the dialog closes whatever the result.
void CVConnectionDlg::accept()
{
    QString error;
    if (!ReadControls(&error)) {
        QMessageBox::warning(this, windowTitle(), error);
        m_wndSeconds->setFocus();
        m_wndSeconds->selectAll();
        return;
    }
    // Without a connection kind there is nothing to open.
    const QByteArray provider = m_wndConnections->currentData().toByteArray();
    // With nothing selected the data is empty, so its size cannot match and the copy below is not
    // reached.
    if (provider.size() != sizeof(GUID)) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("No kind of connection is available."));
        return;
    }
    GUID providerGuid;
    std::memcpy(&providerGuid, provider.constData(), sizeof(GUID));
    int a = 0, b = 0, c = 0, d = 0;
    if (!m_wndAddress->GetAddress(a, b, c, d) && !m_bHost) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Enter the address to search as four numbers of 0 to 255."));
        return;
    }
    const QString host = QStringLiteral("%1.%2.%3.%4").arg(a).arg(b).arg(c).arg(d);
    if (g_pAppState != nullptr)
        g_pAppState->m_strLastIp = host;
    if (m_bHost)
        ApplyPassword();
    const HRESULT hr =
        m_pEngine->OpenSession(providerGuid, host.toStdString(), d, m_nSearchSeconds, m_bHost, this);
    // Calls the base class versions, since this class's own accept would run all the checks and
    // open the session again.
    if (hr == DP_OK)
        QDialog::accept();
    else
        QDialog::reject();
}
