/*
 * Moves four settings between g_pAppState and two check boxes and two number fields. The flags are
 * copied to members in the constructor, the numbers are read only in OnInitDialog, and OnApply
 * writes all four back. A click on a box just marks the page as changed; nothing reaches
 * g_pAppState before OnApply. Without a g_pAppState the page shows its own defaults.
 */
#include "settings/SettingsSheetChatPage.h"

#include "resources/Resource.h"
#include "settings/AppState.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

CVChatPage::CVChatPage(QWidget *parent) : CVPropertyPageEx(IDD_CHAT_PAGE, QStringLiteral("ﾁｬｯﾄ"), parent)
{
    if (g_pAppState != nullptr) {
        m_bSaveColors = g_pAppState->m_bSaveColorTable;
        m_bSendGuaranteed = g_pAppState->m_bGuaranteedSend;
    }
    m_checkSaveColors =
        Register(new QCheckBox(QStringLiteral("ｻﾝﾌﾟﾙｶﾗｰﾎﾞｯｸｽの保存"), this), IDC_SET_SAVECOLORS);
    m_checkGuaranteed = Register(new QCheckBox(QStringLiteral("保証付き送信"), this), IDC_SET_GUARANTEED);
    m_spinAway = Register(new QSpinBox(this), IDC_SET_AWAY);
    m_spinLimiter = Register(new QSpinBox(this), IDC_SET_LIMITER);
    for (QSpinBox *spin : {m_spinAway, m_spinLimiter}) {
        // QSpinBox starts with a range of 0 to 99 and clamps setValue, so the range has to be
        // widened before OnInitDialog fills the fields: 150 would otherwise show as 99.
        spin->setRange(0, kMaxSpin);
        spin->setGroupSeparatorShown(false);
    }

    auto *grid = new QGridLayout;
    grid->addWidget(m_spinAway, 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("分経過したら通知"), this), 0, 1);
    grid->addWidget(m_spinLimiter, 1, 0);
    grid->addWidget(new QLabel(QStringLiteral("ﾘﾐｯﾀー"), this), 1, 1);
    grid->setColumnStretch(1, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_checkSaveColors);
    layout->addWidget(m_checkGuaranteed);
    layout->addLayout(grid);
    layout->addStretch(1);
}

void CVChatPage::OnInitDialog()
{
    m_checkSaveColors->setChecked(m_bSaveColors);
    m_checkGuaranteed->setChecked(m_bSendGuaranteed);
    if (g_pAppState != nullptr) {
        m_spinAway->setValue(g_pAppState->m_nAwayMinutes);
        m_spinLimiter->setValue(g_pAppState->m_nDrawLimiter);
    }
    // The spins set no flag: their values need no follow-up.
    for (QCheckBox *check : {m_checkSaveColors, m_checkGuaranteed})
        connect(check, &QCheckBox::clicked, this, [this] { m_nChanged |= CHANGED_OTHER; });
}

void CVChatPage::OnApply()
{
    // The members follow the boxes even without g_pAppState; only the copy to it is skipped.
    m_bSaveColors = m_checkSaveColors->isChecked();
    m_bSendGuaranteed = m_checkGuaranteed->isChecked();
    if (g_pAppState == nullptr)
        return;
    g_pAppState->m_bSaveColorTable = m_bSaveColors;
    g_pAppState->m_bGuaranteedSend = m_bSendGuaranteed;
    g_pAppState->m_nAwayMinutes = m_spinAway->value();
    g_pAppState->m_nDrawLimiter = m_spinLimiter->value();
}
