#pragma once

// The user page of the settings sheet: the user name, the version check
// before connecting, and - for the host only - closing the session to
// newcomers and the maximum number of users.

#include "protocol/Player.h"
#include "settings/SettingsSheet.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QSpinBox;

class CVUserPage : public CVPropertyPageEx
{
    Q_OBJECT

public:
    explicit CVUserPage(QWidget *parent = nullptr);

    // toPage TRUE: takes `player`'s name, the maximum number of users and
    // whether the session is closed; FALSE: hands the edited name and those
    // two settings back (the rest of `player` stays as it is).
    void ExchangePlayer(CVPlayer *player, BOOL toPage);

    void OnInitDialog();
    void OnApply() override;

    int m_nMaxUsers = 0;
    CVPlayer m_player;
    BOOL m_bDxCheck = FALSE;
    BOOL m_bCloseSession = FALSE;

private:
    void OnNameChanged(const QString &text);

    QLineEdit *m_editName = nullptr;
    QCheckBox *m_checkDx = nullptr;
    QGroupBox *m_groupHost = nullptr;
    QCheckBox *m_checkClose = nullptr;
    QSpinBox *m_spinMaxUsers = nullptr;
};
