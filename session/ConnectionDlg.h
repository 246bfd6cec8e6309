#pragma once

// The connection dialog: the kind of connection, host or client, the first
// address to search and the search time per address. Its OK opens the
// session (hosting, or searching and joining).

#include "controls/ExpandingDialog.h"
#include "netplay/DPlay.h"
#include "platform/WinTypes.h"

#include <QString>

#include <vector>

class CVDirectPlayThread;
class QCheckBox;
class QLabel;
class QPushButton;
class QComboBox;
class QLineEdit;
class QSpinBox;

// Four numbers of 0-255, the way an address is typed: each field takes
// digits only and a dot moves on to the next field.
class CIpAddressCtrl : public QWidget
{
    Q_OBJECT

public:
    explicit CIpAddressCtrl(QWidget *parent = nullptr);
    void SetAddress(int a, int b, int c, int d);
    // FALSE when a field is empty.
    BOOL GetAddress(int &a, int &b, int &c, int &d) const;
    QLineEdit *Field(int index) const { return m_fields[index]; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLineEdit *m_fields[4] = {};
};

class CVConnectionDlg : public CExpandingDialog
{
    Q_OBJECT

public:
    static constexpr UINT kTemplateId = 134;

    CVConnectionDlg(CVDirectPlayThread *engine, QWidget *parent = nullptr);
    ~CVConnectionDlg() override;

    // Creates the session objects and fills the controls. FALSE when the
    // session service cannot be had: the dialog must not be shown then.
    BOOL Prepare();
    // Runs the dialog: OK when the session was opened, cancel otherwise
    // (also at once when Prepare failed).
    int exec() override;

    // Reads the controls into the members; FALSE with the reason in `error`
    // when a value is out of range (the search time must be 1-99).
    BOOL ReadControls(QString *error);
    // Hosting: hands the password to the engine and keeps it in its own
    // file, or forgets it, as "remember" says.
    void ApplyPassword();
    void accept() override;

    CVDirectPlayThread *m_pEngine;
    unsigned m_nSearchSeconds = 3;
    BOOL m_bHost = FALSE;
    QComboBox *m_wndConnections = nullptr; // 1002
    CIpAddressCtrl *m_wndAddress = nullptr; // 1005
    QLineEdit *m_wndSeconds = nullptr;      // 1006
    QPushButton *m_wndHost = nullptr;       // 1001, a check box drawn as a button
    // Below the host box, shown only when hosting: the session's password
    // (empty: none) and whether to keep it for the next time.
    QLineEdit *m_wndPassword = nullptr;
    QCheckBox *m_wndRemember = nullptr;
    QString m_strPassword;
    BOOL m_bRemember = FALSE;

protected:
    BOOL OnInitDialog() override;
    void OnAfterToggle(BOOL bExpanded) override;

private:
    // Shows what the role needs: the password when hosting, the search
    // controls otherwise.
    void ShowRoleControls(BOOL hosting);

    BOOL m_bPrepared = FALSE;
    QLabel *m_wndPasswordLabel = nullptr;
    std::vector<QWidget *> m_clientControls;
};
