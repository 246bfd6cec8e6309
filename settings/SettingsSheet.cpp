/*
 * Builds the settings dialog and runs its OK. The constructor creates the three pages, puts them
 * in tabs and lets them set up their controls; accept then validates the pages and has them store
 * their values. The page base class ties a control to its identifier through an object name and
 * supplies its tool tip. Each page keeps its own change flags, which GetChangedFlags joins for the
 * caller.
 */
#include "settings/SettingsSheet.h"

#include "protocol/Player.h"
#include "resources/Resource.h"
#include "settings/AppState.h"
#include "settings/SettingsSheetChatPage.h"
#include "settings/SettingsSheetUserPage.h"
#include "settings/SettingsSheetWndPage.h"

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace
{

struct Tip {
    UINT id;
    const char *text;
};

// The controls' tool tips; "\n" breaks a line.
const Tip kToolTips[] = {
    {IDC_SET_NAME, "ﾊﾝﾄﾞﾙﾈｰﾑを入力します"},
    {IDC_SET_FACE, "ﾄﾞﾛｰﾄﾗｯｶｰのﾌｫﾝﾄです"},
    {IDC_SET_SIZE, "ﾄﾞﾛｰﾄﾗｯｶｰのﾌｫﾝﾄｻｲｽﾞです"},
    {IDC_SET_AUTOHIDE, "ﾄﾞﾛｰﾄﾗｯｶｰを表示する時間です"},
    {IDC_SET_TITLE, "ｳｨﾝﾄﾞｳﾀｲﾄﾙﾊﾞｰに表示するﾃｷｽﾄです"},
    {IDC_SET_DXCHECK, "接続時にDirectXのﾊﾞｰｼﾞｮﾝをﾁｪｯｸします"},
    {IDC_SET_SAVEBARS, "ﾊﾞｰの状態を起動時に復元します。"},
    {IDC_SET_SAVECOLORS, "ｻﾝﾌﾟﾙｶﾗｰを起動時に復元します。"},
    {IDC_SET_GUARANTEED,
     "全てのﾃﾞｰﾀ送信を保証して送信します。ただし、保証無しの場合より、数倍の時間がかかります。"},
    {IDC_SET_CLOSE_SESSION, "ｾｯｼｮﾝを閉じると、それ以降新しいﾕｰｻﾞが参加できなくなります。"},
    {IDC_SET_MAXUSERS,
     "ｾｯｼｮﾝに参加できるﾕｰｻﾞ数です。\n現在参加中のﾕｰｻﾞ数より小さい値を指定しても無視されます。"},
    {IDC_SET_AWAY, "指定された時間Vok3から離れていると、他のﾕｰｻﾞに通知します。\n０を設定すると、通知しません。"},
    {IDC_SET_LIMITER, "連続して送信するような描画に負荷を設け、ｱﾌﾟﾘｹｰｼｮﾝの負荷を低減させます。"},
};

// White on black, at most 300 pixels wide so that long texts wrap.
constexpr const char *kToolTipStyle =
    "QToolTip { color: #ffffff; background-color: #000000; border: 1px solid #808080; max-width: 300px; }";

} // namespace

// ---------------------------------------------------------------------------
// CVPropertyPageEx

CVPropertyPageEx::CVPropertyPageEx(UINT templateId, const QString &caption, QWidget *parent)
    : QWidget(parent), m_nTemplateId(templateId), m_strCaption(caption)
{
    setObjectName(QStringLiteral("Page%1").arg(templateId));
}

BOOL CVPropertyPageEx::Validate(QString &, QWidget *&)
{
    return TRUE;
}

QString CVPropertyPageEx::ControlName(UINT id)
{
    // Register sets this name and Control searches for it, so both must get it from here:
    // identifier 1001 gives "ctl1001".
    return QStringLiteral("ctl%1").arg(id);
}

QString CVPropertyPageEx::ToolTipText(UINT id)
{
    for (const Tip &tip : kToolTips)
        if (tip.id == id)
            return QString::fromUtf8(tip.text);
    return {};
}

// ---------------------------------------------------------------------------
// CVPropertySheet

CVPropertySheet::CVPropertySheet(const QString &caption, QWidget *parent, int firstPage) : QDialog(parent)
{
    setObjectName(QStringLiteral("SettingsSheet"));
    setWindowTitle(caption);
    setStyleSheet(QString::fromUtf8(kToolTipStyle));

    // Created without a parent; addTab below hands each page to the tab widget, which Qt deletes
    // with the dialog.
    m_userPage = new CVUserPage;
    m_wndPage = new CVWndPage;
    m_chatPage = new CVChatPage;
    m_tabs = new QTabWidget(this);
    m_tabs->setUsesScrollButtons(true); // one row of tabs, never stacked
    // The order here fixes the page numbers: firstPage 0 is the user page, 1 the window page and 2
    // the chat page. Any other number opens the user page.
    for (CVPropertyPageEx *page : {static_cast<CVPropertyPageEx *>(m_userPage),
                                   static_cast<CVPropertyPageEx *>(m_wndPage),
                                   static_cast<CVPropertyPageEx *>(m_chatPage)})
        m_tabs->addTab(page, page->Caption());
    m_tabs->setCurrentIndex(firstPage >= 0 && firstPage < m_tabs->count() ? firstPage : 0);

    // OK and Cancel; no Apply.
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CVPropertySheet::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CVPropertySheet::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(buttons);

    // g_pLocalPlayer is null until a CVAppState has been constructed, so the application state
    // must exist before the sheet.
    m_userPage->ExchangePlayer(g_pLocalPlayer, TRUE);
    m_userPage->OnInitDialog();
    m_wndPage->OnInitDialog();
    m_chatPage->OnInitDialog();

    m_warn = [this](const QString &text) { QMessageBox::warning(this, windowTitle(), text); };
}

CVPropertySheet::~CVPropertySheet() = default;

int CVPropertySheet::GetChangedFlags() const
{
    // Each flag is one bit, so a name change (2) on one page and a window change (4) on another
    // give 6.
    return m_userPage->m_nChanged | m_wndPage->m_nChanged | m_chatPage->m_nChanged;
}

void CVPropertySheet::accept()
{
    // All pages are checked before any is stored, so an error on the last page keeps the first
    // from storing its values.
    for (int i = 0; i < m_tabs->count(); ++i) {
        auto *page = static_cast<CVPropertyPageEx *>(m_tabs->widget(i));
        QString error;
        QWidget *focus = nullptr;
        if (!page->Validate(error, focus)) {
            // The failing page comes to the front before the message, and the focus moves only
            // after m_warn returns, when the message box is gone.
            m_tabs->setCurrentIndex(i);
            if (m_warn)
                m_warn(error);
            if (focus != nullptr)
                focus->setFocus();
            return;
        }
    }
    m_userPage->OnApply();
    m_wndPage->OnApply();
    m_chatPage->OnApply();
    QDialog::accept();
}
