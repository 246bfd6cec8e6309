/*
 * Edits the user name, the DirectX check flag and the two host settings, with the name held in a
 * copy of the player's record. ExchangePlayer with toPage TRUE has to run before OnInitDialog,
 * which fills the widgets from the members, and with FALSE after OnApply, which fetches the state
 * of the close box. Name and maximum reach m_player and m_nMaxUsers while the user types, and
 * m_nChanged gathers the kinds of change made.
 */
#include "settings/SettingsSheetUserPage.h"

#include "resources/Resource.h"
#include "settings/AppState.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cstring>

CVUserPage::CVUserPage(QWidget *parent) : CVPropertyPageEx(IDD_USER_PAGE, QStringLiteral("ﾕｰｻﾞ"), parent)
{
    if (g_pAppState != nullptr) {
        m_nMaxUsers = g_pAppState->m_nMaxPlayerCount;
        m_bDxCheck = g_pAppState->m_bCheckDirectX;
    }

    m_editName = Register(new QLineEdit(this), IDC_SET_NAME);
    m_checkDx = Register(new QCheckBox(QStringLiteral("DirectX Version Check"), this), IDC_SET_DXCHECK);
    m_groupHost = Register(new QGroupBox(QStringLiteral("ﾎｽﾄの設定"), this), IDC_SET_HOST_GROUP);
    m_checkClose = Register(new QCheckBox(QStringLiteral("ｾｯｼｮﾝを閉じる"), m_groupHost), IDC_SET_CLOSE_SESSION);
    m_spinMaxUsers = Register(new QSpinBox(m_groupHost), IDC_SET_MAXUSERS);
    m_spinMaxUsers->setRange(1, 100);
    m_spinMaxUsers->setGroupSeparatorShown(false);
    auto *maxLabel = Register(new QLabel(QStringLiteral("最大ﾕｰｻﾞ数"), m_groupHost), IDC_SET_MAXUSERS_LABEL);
    maxLabel->setBuddy(m_spinMaxUsers);

    auto *nameRow = new QFormLayout;
    nameRow->addRow(QStringLiteral("なまえ"), m_editName);
    auto *hostLayout = new QFormLayout(m_groupHost);
    hostLayout->addRow(m_checkClose);
    hostLayout->addRow(maxLabel, m_spinMaxUsers);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(nameRow);
    layout->addWidget(m_checkDx);
    layout->addWidget(m_groupHost);
    layout->addStretch(1);
}

void CVUserPage::ExchangePlayer(CVPlayer *player, BOOL toPage)
{
    if (g_pAppState == nullptr)
        return;
    if (toPage) {
        if (player != nullptr)
            m_player = *player;
        m_nMaxUsers = g_pAppState->m_nMaxPlayerCount;
        // The page holds the opposite of the state's flag: an open session gives an unticked close
        // box, and the way back negates it again.
        m_bCloseSession = !g_pAppState->m_bSessionOpen;
        return;
    }
    // Only the name was edited; the rest of the record (away state, pen)
    // may have changed while the sheet was open and is left alone.
    if (player != nullptr) {
        const std::string name = m_player.GetName();
        auto copyName = [&name](CVPlayer &p) {
            std::memset(p.m_szName, 0, sizeof(p.m_szName));
            // At most sizeof(p.m_szName) - 1 bytes go over the zeroed array, so its last byte
            // stays zero and ends the string.
            std::memcpy(p.m_szName, name.data(), std::min(name.size(), sizeof(p.m_szName) - 1));
        };
        if (player == g_pLocalPlayer)
            ChangeLocalPlayer(copyName);
        else
            copyName(*player);
    }
    g_pAppState->m_nMaxPlayerCount = m_nMaxUsers;
    g_pAppState->m_bSessionOpen = !m_bCloseSession;
}

void CVUserPage::OnInitDialog()
{
    m_editName->setText(QString::fromStdString(m_player.GetName()));
    m_checkDx->setChecked(m_bDxCheck);
    m_checkClose->setChecked(m_bCloseSession);
    m_spinMaxUsers->setValue(m_nMaxUsers);
    // Only the host may close the session or change the maximum.
    m_groupHost->setEnabled(g_pAppState != nullptr && g_pAppState->m_bIsHost);

    connect(m_editName, &QLineEdit::textChanged, this, &CVUserPage::OnNameChanged);
    connect(m_checkDx, &QCheckBox::clicked, this, [this](bool checked) {
        m_bDxCheck = checked;
        m_nChanged |= CHANGED_OTHER;
        // Taken at once: Cancel keeps it.
        if (g_pAppState != nullptr)
            g_pAppState->m_bCheckDirectX = m_bDxCheck;
    });
    // valueChanged also fires when code sets the value, so it is connected after the field is
    // filled; otherwise showing a maximum of 20 would already raise CHANGED_HOST.
    connect(m_spinMaxUsers, &QSpinBox::valueChanged, this, [this](int value) {
        m_nMaxUsers = value;
        m_nChanged |= CHANGED_HOST;
    });
    connect(m_checkClose, &QCheckBox::clicked, this, [this] { m_nChanged |= CHANGED_HOST; });
}

void CVUserPage::OnNameChanged(const QString &text)
{
    // A name needs to fit the record: one of kNameSize bytes or more is not
    // taken, but still counts as a change (the record is announced again).
    const QByteArray bytes = text.toUtf8().left(static_cast<qsizetype>(CVPlayer::kNameSize));
    // m_player holds the last name taken, not the one the page opened with, so typing a letter and
    // deleting it again leaves the flags set.
    if (bytes == QByteArray::fromStdString(m_player.GetName()))
        return;
    // The cut to kNameSize bytes can split a UTF-8 character, but a cut text is exactly kNameSize
    // long and is refused here; m_player keeps the last name that fitted.
    if (bytes.size() < static_cast<qsizetype>(CVPlayer::kNameSize)) {
        std::memset(m_player.m_szName, 0, sizeof(m_player.m_szName));
        std::memcpy(m_player.m_szName, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    m_nChanged |= CHANGED_NAME | CHANGED_WINDOW;
}

void CVUserPage::OnApply()
{
    m_bDxCheck = m_checkDx->isChecked();
    // The click handler only raises a flag; here the box's state reaches m_bCloseSession, for
    // ExchangePlayer to hand on.
    m_bCloseSession = m_checkClose->isChecked();
}
