#pragma once

// The session search: walks the addresses prefix.N+1, N+2, ... up to .255,
// each for one connection period, asks every second whether the current host
// offers a session of this program, lists what it finds and lets the user
// join it. Given one address (SearchSetup::only, or a session chosen from the
// local network), it asks that address alone; an invitation's search joins
// what it finds there at once.

#include "netplay/DPlay.h"
#include "netplay/LanSearch.h"
#include "platform/WinTypes.h"
#include "session/DirectPlayThread.h"

#include <QDialog>
#include <QString>
#include <QTimer>

#include <functional>
#include <future>
#include <optional>
#include <vector>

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
    // Join button (1007): takes the selected session and ends with OK; a
    // session that needs a password asks for it first (cancelled: the
    // dialog stays).
    void OnJoin();
    // Whether the listed session in `row` needs a password (it shows a lock).
    BOOL NeedsPassword(int row) const;
    // Asks the user for the password of the session named; tests answer
    // in its place.
    std::function<std::optional<QString>(const QString &sessionName)> m_askPassword;
    // Sessions on the local network: asks `targets` (at opening, the
    // broadcast address of every local interface) and lists who answers.
    void StartLanSearch(std::vector<netplay::LanTarget> targets);
    BOOL IsLanSearchRunning() const { return m_lanSearch.valid(); }
    // A session of the local list chosen: the search goes to its address.
    void OnLanChosen(int row);
    BOOL IsSearchTimerRunning() const { return m_nSearchTimer != 0; }
    BOOL IsConnectTimerRunning() const { return m_nConnectTimer != 0; }
    const SearchSetup &Setup() const { return m_setup; }

    CVDirectPlayThread *m_pEngine;
    BOOL m_bEnumerating = FALSE;
    BOOL m_bConnecting = FALSE;
    GUID m_guidSelected = GUID_NULL;
    QString m_strSelectedName;
    QString m_strPassword; // what the user gave for the chosen session
    QString m_strStatus;
    QListWidget *m_wndSessions = nullptr; // 1004
    QLabel *m_wndStatus = nullptr;        // 1003
    QPushButton *m_wndJoin = nullptr;     // 1007
    QListWidget *m_wndLan = nullptr;      // sessions answering on the local network

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void KillTimers();
    void ShowStatus();
    void AddSession(const DPSESSIONDESC2 &desc);
    void CollectLanSearch();
    // Points the session object at `hostText` ("a.b.c.d[:port]"); FALSE,
    // with the status said, when that cannot be done.
    BOOL SearchAt(const std::string &hostText);

    SearchSetup m_setup;
    int m_nSearchTimer = 0;
    int m_nConnectTimer = 0;
    int m_nSearchedHost = 0; // the last number of the address asked now
    std::future<std::vector<netplay::LanSession>> m_lanSearch;
    QTimer m_lanPoll;
};
