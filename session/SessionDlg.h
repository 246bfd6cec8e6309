#pragma once

// The session search: walks the addresses prefix.N+1, N+2, ... up to .255,
// each for one connection period, asks every second whether the current host
// offers a session of this program, lists what it finds and lets the user
// join it.

#include "netplay/DPlay.h"
#include "platform/WinTypes.h"
#include "session/DirectPlayThread.h"

#include <QDialog>
#include <QString>

class QLabel;
class QListWidget;
class QPushButton;

class CVSessionDlg : public QDialog
{
    Q_OBJECT

public:
    static constexpr UINT kTemplateId = 135;
    static constexpr int kSearchTickId = 1001;
    static constexpr int kConnectTickId = 1002;
    static constexpr int kSearchTickMs = 1000;

    CVSessionDlg(CVDirectPlayThread *engine, const SearchSetup &setup, QWidget *parent = nullptr);
    ~CVSessionDlg() override;

    // The timers' work, public so that tests can run them step by step.
    void OnSearchTick();
    void OnConnectTick();
    // Join button (1007): takes the selected session and ends with OK.
    void OnJoin();
    BOOL IsSearchTimerRunning() const { return m_nSearchTimer != 0; }
    BOOL IsConnectTimerRunning() const { return m_nConnectTimer != 0; }
    const SearchSetup &Setup() const { return m_setup; }

    CVDirectPlayThread *m_pEngine;
    BOOL m_bEnumerating = FALSE;
    BOOL m_bConnecting = FALSE;
    GUID m_guidSelected = GUID_NULL;
    QString m_strSelectedName;
    QString m_strStatus;
    QListWidget *m_wndSessions = nullptr; // 1004
    QLabel *m_wndStatus = nullptr;        // 1003
    QPushButton *m_wndJoin = nullptr;     // 1007

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void KillTimers();
    void ShowStatus();
    void AddSession(const DPSESSIONDESC2 &desc);

    SearchSetup m_setup;
    int m_nSearchTimer = 0;
    int m_nConnectTimer = 0;
    int m_nSearchedHost = 0; // the last number of the address asked now
};
