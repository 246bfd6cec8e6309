// The frame and the chat: the message-sender bar and the chat bar, sending a
// typed line (a command or chat text), the recipient and face-icon lists,
// and what the typed commands and the chat bar ask of the window.

#include "app/MainFrame.h"

#include "app/CursorGlideLoader.h"
#include "app/Vok3App.h"
#include "chat/ChatCommands.h"
#include "chat/ChatView.h"
#include "chat/SenderBar.h"
#include "resources/Resource.h"
#include "session/DirectPlayThread.h"
#include "settings/AppState.h"

#include <QDesktopServices>
#include <QMetaObject>

BOOL CMainFrame::CreateSenderBar()
{
    m_wndSenderBar = new CVSenderBar(this);
    connect(m_wndSenderBar, &CVSenderBar::command, this, [this](UINT id) { OnCommand(id); });
    return TRUE;
}

void CMainFrame::DockSenderBar()
{
    if (m_wndSenderBar == nullptr)
        return;
    addToolBarBreak(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, m_wndSenderBar);
}

BOOL CMainFrame::CreateChatBar()
{
    m_wndChatBar = new CVChatView(this, this);
    addDockWidget(Qt::BottomDockWidgetArea, m_wndChatBar);
    resizeDocks({m_wndChatBar}, {CVChatView::kDefaultHeight}, Qt::Vertical);
    RegisterControlBar(ID_VIEW_CHATBAR, m_wndChatBar);
    return TRUE;
}

void CMainFrame::FillCommandExamples()
{
    if (m_wndSenderBar != nullptr)
        m_wndSenderBar->FillExamples(vchat::ChatCommandExamples());
}

void CMainFrame::OnSend()
{
    if (m_wndSenderBar == nullptr)
        return;
    // The field is empty from here on, whatever becomes of the line.
    const QString text = m_wndSenderBar->TakeText();
    if (text.isEmpty())
        return;
    const vchat::ChatCommandTargets targets{this, m_pView, m_pEngine, m_wndSenderBar, ColorBox()};
    if (vchat::RunChatCommands(targets, text))
        return;
    // The session does not hand a line back to its sender: this is the
    // sender's copy, shown even when the line could not be sent.
    if (m_pEngine != nullptr)
        m_pEngine->SendChat(text.toStdString());
    if (m_wndChatBar != nullptr) {
        const CVPlayer local = g_pAppState != nullptr ? g_pAppState->LocalPlayerCopy() : g_localPlayer;
        m_wndChatBar->AddLine(QString::fromUtf8(local.GetName()), text, local.m_nFaceIcon);
    }
}

void CMainFrame::OnRecipientChange()
{
    DPID target = 0;
    if (m_wndSenderBar != nullptr && m_pEngine != nullptr && m_wndSenderBar->SelectedRecipient(target))
        m_pEngine->m_idChatTarget = target;
}

void CMainFrame::FillFaceIconList()
{
    if (m_wndSenderBar == nullptr)
        return;
    const int chosen = m_wndSenderBar->FillFaceIcons(g_localPlayer.m_nFaceIcon);
    if (chosen != g_localPlayer.m_nFaceIcon)
        ChangeLocalPlayer([chosen](CVPlayer &local) { local.m_nFaceIcon = chosen; });
}

void CMainFrame::OnFaceIconChange()
{
    if (m_wndSenderBar != nullptr)
        vchat::ChooseFaceIcon(m_wndSenderBar->SelectedFaceIcon(), m_pEngine);
}

// ---------------------------------------------------------------------------
// What the typed commands and the chat bar ask of the window

BOOL CMainFrame::CopyText(const QString &text)
{
    return CVok3App::CopyTextToClipboard(text);
}

BOOL CMainFrame::OpenUrl(const QUrl &url)
{
    if (g_pApp != nullptr && g_pApp->m_openUrl)
        return g_pApp->m_openUrl(url);
    return QDesktopServices::openUrl(url);
}

void CMainFrame::GlideCursor(int x, int y)
{
    if (g_pAppState != nullptr)
        StartCursorGlide(g_pAppState->m_strModuleDir, x, y);
}

void CMainFrame::RequestClose()
{
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}
