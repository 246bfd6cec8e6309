#pragma once

// The main window: menus, tool bars, status bar, the canvas view in the
// middle and the message window on top of it. Every command of the menus and
// tool bars arrives here (one QAction per command id, shared by menu and tool
// bar), and the frame owns the session engine.

#include "chat/ChatHost.h"
#include "platform/WinTypes.h"
#include "portmap/PortMapper.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class CCanvasDocument;
class CPatternSet;
class CPictureReceiver;
class CPlaybackDlg;
class CPictureSender;
class CSessionCanvas;
class CVChatView;
class CVClrBox;
class CVDirectPlayThread;
class CVPropertySheet;
class CVUserInfoView;
class CVSenderBar;
class CVok3View;
class DPM_MESSAGE;
struct CReceivedMessage;
class CVTipWnd;
struct InviteTarget;
class QAction;
class QDockWidget;
class QLabel;
class QMenu;
class QStatusBar;
class QToolBar;

// Tool bars by their id, so that commands can reach a bar without knowing
// which member holds it. The frame owns the bars; the map only points at them.
class CToolBarMap
{
public:
    // Enters `bar` under `id`; FALSE (and nothing changes) when `id` is taken.
    BOOL Add(UINT id, QToolBar *bar);
    // Puts every bar of the map into `frame` (nullptr: m_pFrame) at the top
    // edge, with the bar's caption as its window title. FALSE without a frame.
    BOOL CreateAll(QMainWindow *frame);
    // All bars in one row at the top, in the order of their ids except that
    // the pen-style bar (1202) comes first.
    void DockInRow();
    BOOL IsBarVisible(UINT id) const;
    void ShowBar(UINT id, BOOL show);
    // When `id` has a bar: checks `action` exactly when its command id equals
    // `value`, and returns TRUE. FALSE when `id` has no bar.
    BOOL CheckIfEqual(QAction *action, UINT id, UINT value) const;
    QToolBar *Bar(UINT id) const;

    std::map<UINT, QToolBar *> m_map;
    QMainWindow *m_pFrame = nullptr;
};

class CMainFrame : public QMainWindow, public CChatHost
{
    Q_OBJECT

public:
    CMainFrame();
    ~CMainFrame() override;

    // Builds menus, bars, the status bar and the canvas view. FALSE when a
    // part could not be made (the program then ends).
    BOOL OnCreate();
    // Takes the frame's canvas view (the central widget) into m_pView.
    void FindCanvasView();
    // Once the frame is shown at its final size and place (at once when the
    // window system shows it already, else when it does): the colour box
    // goes to the centre of the frame and shows, and every tool window of the
    // frame (the colour box, floating bars) is kept above it.
    void PlaceColorBox();
    // The colour box (owned by the frame; null before it is made), and
    // showing the local pen in it again.
    CVClrBox *ColorBox() const;
    void RefreshColorBox();
    void KeepToolWindowsAbove();
    // Whether the saved bar state brought the window's place and size back.
    BOOL PlacementRestored() const { return m_bPlacementRestored; }
    // Creates the message window on the canvas view and shows `startupText`.
    BOOL CreateMessageWindow(const QString &startupText);

    // Shows a short status text in the message window; (-1, -1) centres it on
    // the canvas view. keepFormat FALSE centres the lines of the text.
    void ShowMessage(const QString &text, int x = -1, int y = -1, BOOL keepFormat = FALSE) override;
    void ShowMessageRes(UINT id, int x = -1, int y = -1, BOOL keepFormat = FALSE);

    // The window title from its template (see BuildTitle) put on the window.
    void OnUpdateFrameTitle(BOOL addToTitle);
    QString BuildTitle(const QString &prefix) const;

    // Runs the command with the given id, as menu, tool bar or key would.
    void OnCommand(UINT id);
    // Brings enabled and checked states of every command up to date.
    void UpdateCommandUI();
    // The sealed connections (MainFrame_Seal.cpp): the code of the one to
    // participant `id`, as the user list shows it, and the status bar's
    // pane for the session code and for password tries slowed.
    QString SessionCodeOf(DPID id) const;
    void UpdateSealPane();
    QAction *Action(UINT id) const;

    // Copy address (32780) and Copy invite (32812), MainFrame_Invite.cpp:
    // the address others join at, and the invite link to it.
    void OnCopyIp();
    void OnCopyInvite();
    // The address and port others join this computer at: the router's
    // outside ones while it forwards the session's port, else this
    // computer's own address and the usual port. FALSE without an address.
    BOOL ReachableAddress(QString &address, std::uint16_t &port) const;
    // Joins the session at `target` after the user agreed (m_confirm, with
    // a question naming the address), through the session search of the
    // connection dialog. TRUE when joined; otherwise says why, if anything
    // went wrong.
    BOOL JoinInvite(const InviteTarget &target);
    // While this computer hosts, the router is asked to forward the
    // session's port; its answers arrive in OnPortMapStatus.
    void StartPortMapping();
    void StopPortMapping();
    void OnPortMapStatus(const portmap::MapStatus &status);
    // How the router is found; tests point it at their own routers.
    portmap::MapperOptions m_portMapOptions = portmap::MapperOptions::FromEnvironment();
    void OnCopyCanvas();
    // Saves the canvas at its real size to a file the user names (PNG or
    // BMP); SaveCanvasAs does it for a given name and says how it went.
    void OnSaveCanvas();
    BOOL SaveCanvasAs(const QString &path);
    // Plays a session's recording on the canvas (MainFrame_Recording.cpp):
    // the user picks the file; PlayRecording opens the player for `path`,
    // or says why not (in a session, a file that cannot be played). Null
    // when nothing plays.
    void OnPlayRecording();
    CPlaybackDlg *PlayRecording(const QString &path);
    bool IsPlayingRecording() const;
    void OnErase();
    void OnFill();
    void OnTool(UINT id);
    // The pen-style bar's list (399), pen and brush (32792, 32793), mask
    // (32796), and the local pen record to all participants.
    void OnPenStyle();
    void OnPenOrBrush(UINT id);
    void OnMask();
    void SendPenData();
    void OnBarToggle(UINT id);
    // Floats the chat and user bars when they are docked, docks them when
    // they float (command 32773).
    void OnToggleDocking();
    // The settings sheet (32778, F5), then what its changes call for.
    void OnSettings();
    // After the sheet ended with OK: hands the user page's values to the
    // local record, announces a new name, updates the host's session, applies
    // the window page's fonts, sets the guaranteed switch, and shows the
    // result. Nothing when no page recorded a change.
    void AfterSettings(CVPropertySheet &sheet);
    void OnActive();
    void OnAway();
    void OnActivateApp(BOOL active);
    void OnTimer(int id);
    void SetAwayState(BOOL active, BOOL notify, BOOL manual);

    // Sessions: connect (32771) and disconnect (32772); the version check
    // that comes before connecting; the host's removal of a player.
    void OnConnect();
    // After a connection was tried: the session opened, or what went wrong
    // shown. TRUE when a session is open.
    BOOL AfterConnect(BOOL opened);
    // The engine has opened a session (hosted or joined): the local player
    // is made and, after a join, the host's picture awaited. FALSE when the
    // player could not be made.
    BOOL OnSessionOpened();
    void OnDisconnect();
    BOOL CheckDirectXVersion();
    // What a failed connection shows, by the engine's last result.
    static QString ConnectFailureText(std::int32_t hr);
    void KillPlayerById(DPID id);
    // The host lets everyone it removed join again (the user list's popup).
    void AllowEveryoneAgain();
    // Whether `from` (the session's sender id) may move or resize the window,
    // glide the cursor or change the tool (`type` of its message), as the
    // settings say; when not, the status bar names the sender, once a minute
    // at most.
    bool MayActOnDesktop(DPID from, int type);
    // Window and cursor commands dropped so far, as the settings asked.
    int m_nDesktopRefused = 0;
    // The session engine's events (see CSessionEvent) and the handlers of the
    // messages it queues. Always 1.
    LRESULT OnSessionEvent(WPARAM code, LPARAM param);
    void OnControlMessage(DPM_MESSAGE *msg, DPID from);
    // What the engine received, in its order: each message to the catch-up
    // or to its handler.
    void OnMessagesReceived(std::vector<CReceivedMessage> &messages);
    void OnReceivedMessage(CReceivedMessage &received);
    // A departure: shown, and the record goes.
    void OnPlayerLeft(DPID id);

    // A late joiner's catch-up (MainFrame_CatchUp.cpp): the picture sent to
    // each newcomer while hosting, and taken in after joining.
    BOOL IsCatchingUp() const;
    CPictureReceiver *PictureReceiver() const { return m_pPictureReceiver.get(); }
    CPictureSender *PictureSender() const;
    CSessionCanvas *SessionCanvas() const { return m_pSessionCanvas.get(); }
    // The picture the view shows (null before the view is made).
    CCanvasDocument *Document() const;
    // Asks before leaving a session; tests answer it in its place.
    std::function<bool(const QString &question)> m_confirm;

    // The chat: the sender bar's send button (1008), its face-icon (1042)
    // and recipient (1043) lists, and what they show.
    void OnSend();
    void OnFaceIconChange();
    void OnRecipientChange();
    void FillFaceIconList();
    void FillCommandExamples();
    // What the typed commands and the chat bar ask of the window.
    BOOL CopyText(const QString &text) override;
    BOOL OpenUrl(const QUrl &url) override;
    void MoveFrame(int x, int y) override;
    void ResizeFrame(int cx, int cy) override;
    void GlideCursor(int x, int y) override;
    void RequestClose() override;

    // Control bars (chat, user, message-sender) register here under their id
    // so that their menu toggles (103, 104) reach them.
    void RegisterControlBar(UINT id, QWidget *bar);
    QWidget *ControlBar(UINT id) const;

    // Puts `engine` (owned from now on; may be null) in place of the current
    // one, which is closed and deleted, and hands it to the canvas view and
    // the style commands.
    void SetEngine(CVDirectPlayThread *engine);

    CVok3View *m_pView = nullptr;
    QAction *m_undoAction = nullptr;
    QAction *m_redoAction = nullptr;
    // The pattern bitmaps of the program's folder, for the canvas and the style list.
    std::shared_ptr<const CPatternSet> m_patterns;
    CVDirectPlayThread *m_pEngine = nullptr; // owned; deleted by the destructor
    UINT m_nAwayTimerId = 123;
    UINT m_nAwayTimer = 0;
    BOOL m_bManualAway = FALSE;

    QStatusBar *m_wndStatusBar = nullptr;
    QLabel *m_wndIndicator = nullptr; // the "Active"/"Away" pane
    QLabel *m_wndOutside = nullptr;   // the router's forwarding while hosting
    QLabel *m_wndSeal = nullptr;      // a joiner's session code; a host slowing password tries
    CToolBarMap m_toolBars;
    QToolBar *m_wndFileBar = nullptr;
    QToolBar *m_wndViewBar = nullptr;
    QToolBar *m_wndHelpBar = nullptr;
    QToolBar *m_wndToolsBar = nullptr;
    QToolBar *m_wndPenBar = nullptr;
    QDockWidget *m_wndUserBar = nullptr;      // the user bar (103)
    CVUserInfoView *m_wndUserView = nullptr; // the user list, the user bar's only page
    CVChatView *m_wndChatBar = nullptr;
    CVSenderBar *m_wndSenderBar = nullptr;
    CVTipWnd *m_wndMessage = nullptr;
    // Whether the start restored the window placement of the last run.
    BOOL m_bPlacementRestored = FALSE;
    QTimer m_awayTimer;   // the away timer; m_nAwayTimer is its id while it runs
    QTimer m_updateTimer; // keeps the bars' button states current
    // While the engine joins again: the status bar counts the time since
    // the connection went away (MainFrame_Reconnect.cpp).
    QTimer m_reconnectTimer;
    QElapsedTimer m_reconnectSince;

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void CreateActions();
    void CreateMenus();
    BOOL CreateToolBars();
    BOOL CreateStatusBar();
    // Places for the bars that other parts of the program add. Each returns
    // FALSE when its bar could not be made.
    BOOL CreatePenStyleBar();
    // The edit menu (MainFrame_Undo.cpp): undo and redo of one's own steps.
    QMenu *CreateEditMenu();
    void UpdateUndoActions();
    BOOL CreateSenderBar();
    // Puts the sender bar in a row of its own below the tool bars.
    void DockSenderBar();
    BOOL CreateChatBar();
    BOOL CreateUserBar();
    BOOL CreateColorBox();
    void CreateEngine();
    void CreateCatchUp();
    // Lets the catch-up see what the window sends through `engine`.
    void TapOwnSends(CVDirectPlayThread *engine);
    void BeginCatchUp();
    // The session is over (or `dropped`: its connection, while the engine
    // joins again): a picture coming in keeps what it has, those going out
    // end.
    void EndCatchUp(BOOL dropped = FALSE);
    // TRUE when the catch-up holds the message.
    bool TakeForCatchUp(std::unique_ptr<DPM_MESSAGE> &message, DPID from, bool own);
    // The canvas follows the host's order for the session just opened (when
    // the engine orders), with the self-check; and no longer.
    void StartOrder();
    void StopOrder();
    // The connection to the host went away and the engine joins again; and
    // it has: the canvas keeps its order and what was drawn meanwhile, and
    // takes the host's picture in as a newcomer's.
    void OnReconnecting();
    void OnReconnected();
    void ShowReconnectStatus();
    // The host's word of how far behind the others this participant is.
    void ShowBehind(unsigned ms);
    // Clears the status bar when it shows the reconnecting count.
    void ClearReconnectStatus();
    // Why the session ended, as SE_CONNECTION_LOST says it.
    void ShowSessionEnded(LPARAM why);
    // TRUE when the departure waits for the catch-up.
    bool DeferLeavingForCatchUp(DPID id);
    // Closes the session and ends the engine's worker.
    void CloseEngine();
    void OnDestroy();
    // What the chat bar and the user list show of the session.
    void OnChatMessage(DPM_MESSAGE *msg, DPID from);
    void FillRecipientList();
    void RebuildUserList();
    void UpdatePlayerItem(DPID id, BOOL keep);
    void OnToggleStatusBar();
    void OnControlBarToggle(UINT id);
    void StopAwayTimer();
    void AnnounceUserState();
    void SaveBarState();
    void LoadBarState();
    // Players in the session for the title; 0 without a session.
    int SessionPlayerCount() const;

    std::unique_ptr<CPictureReceiver> m_pPictureReceiver;
    // Made when this computer first hosts; its thread talks to the router.
    std::unique_ptr<portmap::PortMapper> m_pPortMapper;
    portmap::MapStatus m_portMap; // its last report, while hosting
    std::unique_ptr<CSessionCanvas> m_pSessionCanvas;
    QPointer<CVClrBox> m_pColorBox;
    QPointer<CPlaybackDlg> m_pPlayback;
    std::map<UINT, QAction *> m_actions;
    std::map<UINT, QWidget *> m_controlBars;
    BOOL m_bDestroyed = FALSE;
    // When the status bar last named someone whose desktop command was dropped.
    std::optional<std::chrono::steady_clock::time_point> m_lastDesktopRefusal;
};
