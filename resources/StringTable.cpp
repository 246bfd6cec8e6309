/*
 * Looks up the program's texts and icons by numeric id. Texts sit in a constant array that is
 * loaded once into a hash, from which LoadResString serves the whole text and the status and
 * tooltip functions their own part. Icons are found by scanning a second array, after the
 * compiled-in resources have been registered.
 */
#include "resources/StringTable.h"

#include "resources/Resource.h"

#include <QHash>

namespace
{

struct Entry {
    UINT id;
    const char *text; // UTF-8
};

// A newline splits a text: the part before it is the status text, the part after it the tooltip.
// The document strings under IDR_MAINFRAME hold more parts, the second of them empty, so
// ResToolTip returns an empty string for that id.
const Entry kStrings[] = {
    {IDR_MAINFRAME, "Vok3\n\nVok3\n\n\nVok3.Document\nVok3 Document"},
    {IDS_SETTINGS_SECTION, "Palvane3 Global Settings"},
    {IDS_ABOUT_TEXT, "Palvane project\r\nVersion 1.2.5 Beta\r\nPaint and chat together.\r\n"},

    {ID_VIEW_USERBAR, "ﾕｰｻﾞﾋﾞｭｰの表示/非表示\nﾕｰｻﾞﾋﾞｭｰ"},
    {ID_VIEW_CHATBAR, "ﾁｬｯﾄﾋﾞｭｰの表示/非表示\nﾁｬｯﾄﾋﾞｭｰ"},
    {ID_FILE_BAR, "ﾌｧｲﾙﾊﾞｰの表示/非表示"},
    {ID_VIEW_BAR, "ﾋﾞｭｰﾊﾞｰの表示/非表示"},
    {ID_PENSTYLE_BAR, "ﾄﾞﾛｰﾂｰﾙﾊﾞｰの表示/非表示"},
    {ID_TOOLS_BAR, "ﾍﾟﾝｽﾀｲﾙﾊﾞｰの表示/非表示"},
    {ID_HELP_BAR, "ﾍﾙﾌﾟﾊﾞｰの表示/非表示"},
    {ID_VIEW_STATUS_BAR, "ｽﾃｰﾀｽ ﾊﾞｰの表示/非表示\nｽﾃｰﾀｽ ﾊﾞｰ"},

    {ID_CONNECT, "ｾｯｼｮﾝを作成するか、ｾｯｼｮﾝに参加します\n接続"},
    {ID_DISCONNECT, "ｾｯｼｮﾝから切断します\n切断"},
    {ID_TOGGLE_DOCKING, "ﾁｬｯﾄﾋﾞｭｰとﾕｰｻﾞﾋﾞｭｰのﾄﾞｯｷﾝｸﾞを切り替えます\nﾄﾞｯｷﾝｸﾞ"},
    {ID_SETTINGS, "設定を変更します\n設定"},
    {ID_ERASE, "ｷｬﾝﾊﾞｽを背景色で消去します\n消去"},
    {ID_COPY_IP, "IPｱﾄﾞﾚｽをｸﾘｯﾌﾟﾎﾞｰﾄﾞにｺﾋﾟｰ\nIPｺﾋﾟｰ"},
    {ID_COPY_INVITE, "このｾｯｼｮﾝへの招待ﾘﾝｸ (palvane://) をｸﾘｯﾌﾟﾎﾞｰﾄﾞにｺﾋﾟｰ\n招待ｺﾋﾟｰ"},
    {ID_FILL, "ｷｬﾝﾊﾞｽを描画色で塗りつぶします\n塗りつぶし"},
    {ID_PEN, "ﾍﾟﾝのｽﾀｲﾙを選びます\nﾍﾟﾝ"},
    {ID_BRUSH, "ﾌﾞﾗｼのｽﾀｲﾙを選びます\nﾌﾞﾗｼ"},
    {ID_MASK, "ﾏｽｸ描画を切り替えます\nﾏｽｸ"},
    {ID_COPY_CANVAS, "ｷｬﾝﾊﾞｽをｸﾘｯﾌﾟﾎﾞｰﾄﾞにｺﾋﾟｰ\nｷｬﾝﾊﾞｽｺﾋﾟｰ"},
    {ID_SAVE_CANVAS, "ｷｬﾝﾊﾞｽをﾌｧｲﾙに保存\n保存"},
    {ID_PLAY_RECORDING, "記録したｾｯｼｮﾝをｷｬﾝﾊﾞｽで再生します\n記録を再生"},
    {ID_TEXT_TOOL, "文字列を描画します\n文字列"},
    {ID_AWAY, "Awayﾓｰﾄﾞに移行します。\naway mode"},
    {ID_ACTIVE, "Activeﾓｰﾄﾞに移行します。\nActive mode"},
    {ID_CHAT_COPY, "選択した行をｸﾘｯﾌﾟﾎﾞｰﾄﾞにｺﾋﾟｰ\nｺﾋﾟｰ"},
    {ID_CHAT_OPEN_URL, "選択した行のURLを開きます\nURLを開く"},
    {ID_APP_ABOUT, "ﾊﾞｰｼﾞｮﾝ情報を表示します\nﾊﾞｰｼﾞｮﾝ"},
    {ID_APP_EXIT, "ｱﾌﾟﾘｹｰｼｮﾝを終了します\n終了"},
    {ID_HELP, "ﾍﾙﾌﾟを表示します\nﾍﾙﾌﾟ"},

    {ID_TOOL_NULL, "ヌル\nヌル"},
    {ID_TOOL_INVERSE, "反転\n反転"},
    {ID_TOOL_PICKER, "抽出\n抽出"},
    {ID_TOOL_FLOODFILL, "塗りつぶし\n塗りつぶし"},
    {ID_TOOL_FREELINE, "自由曲線\n自由曲線"},
    {ID_TOOL_LINE, "直線\n直線"},
    {ID_TOOL_RECT, "矩形\n矩形"},
    {ID_TOOL_FRAME, "フレーム\nフレーム"},
    {ID_TOOL_ELLIPSE_FRAME, "楕円（フレーム）\n楕円（フレーム）"},
    {ID_TOOL_ELLIPSE, "楕円\n楕円"},
    {ID_TOOL_POLYGON, "多角形\n多角形"},

    {IDS_OLD_DIRECTX, "Old verion of DirectX"},
    {IDS_CONNECTION_LOST, "Connection Lost\nThe host refused you."},
    {IDS_CREATE_PLAYER_FAILED, "Failed Create New Player"},
    {IDS_LOGGED_ON, "You Logged on"},
    {IDS_DISCONNECTED, "Disconnected properly."},
    {IDS_SETTINGS_CHANGED, "Setting has been changed"},
    {IDS_CANNOT_TERMINATE, "Application can not be terminated."},
    {IDS_PLUGIN_ERROR, "Plugin error."},
    {IDS_CLIPBOARD_TEXT_OK, "OLE operation succeeded."},
    {IDS_SESSION_STATUS_CHANGED, "Session status has been changed."},
    {IDS_DIRECTPLAY_FAILED, "Direct Play Operation Failed."},
    {IDS_OPERATION_CANCELED, "Operation canceled."},
    {IDS_CANVAS_COPIED, "Copied onto clip board."},
    {IDS_COPY_FAILED, "Failed Copying."},
    {ID_INDICATOR_ACTIVE, "Active"},
    {IDS_NO_URL, "No URL found."},
};

// Bare file names; ResIcon adds the folder and the extension. An id may have a text and no row
// here, as ID_SAVE_CANVAS does.
const struct {
    UINT id;
    const char *file;
} kIcons[] = {
    {ID_CONNECT, "connect"},
    {ID_DISCONNECT, "disconnect"},
    {ID_SETTINGS, "settings"},
    {ID_COPY_CANVAS, "copy_canvas"},
    {ID_TOGGLE_DOCKING, "toggle_docking"},
    {ID_VIEW_CHATBAR, "chat_bar"},
    {ID_VIEW_USERBAR, "user_bar"},
    {ID_ACTIVE, "active"},
    {ID_AWAY, "away"},
    {ID_ERASE, "erase"},
    {ID_FILL, "fill"},
    {ID_PEN, "pen"},
    {ID_BRUSH, "brush"},
    {ID_MASK, "mask"},
    {ID_COPY_IP, "copy_ip"},
    {ID_APP_ABOUT, "about"},
    {ID_HELP, "help"},
    {ID_APP_EXIT, "exit"},
    {IDR_MAINFRAME, "app"},
    {ID_TOOL_NULL, "tool_null"},
    {ID_TOOL_INVERSE, "tool_inverse"},
    {ID_TOOL_PICKER, "tool_picker"},
    {ID_TOOL_FLOODFILL, "tool_floodfill"},
    {ID_TOOL_FREELINE, "tool_freeline"},
    {ID_TOOL_LINE, "tool_line"},
    {ID_TOOL_RECT, "tool_rect"},
    {ID_TOOL_FRAME, "tool_frame"},
    {ID_TOOL_ELLIPSE_FRAME, "tool_ellipse_frame"},
    {ID_TOOL_ELLIPSE, "tool_ellipse"},
    {ID_TOOL_POLYGON, "tool_polygon"},
};

// Built on the first call and shared by later ones; C++ guarantees that a local static is
// initialised once, even with several threads. If an id were listed twice, insert would keep the
// later text.
const QHash<UINT, QString> &Table()
{
    static const QHash<UINT, QString> table = [] {
        QHash<UINT, QString> t;
        for (const Entry &e : kStrings)
            t.insert(e.id, QString::fromUtf8(e.text));
        return t;
    }();
    return table;
}

} // namespace

// An id that is not in the table gives a null QString, with no error reported.
QString LoadResString(UINT id)
{
    return Table().value(id);
}

// For ID_AWAY this drops "away mode"; a text without a newline, such as "Active", comes back
// whole.
QString ResStatusText(UINT id)
{
    return LoadResString(id).section(QLatin1Char('\n'), 0, 0);
}

QString ResToolTip(UINT id)
{
    const QString text = LoadResString(id);
    // Without the test, a text that has no newline would give an empty tooltip, since it has no
    // section 1.
    return text.contains(QLatin1Char('\n')) ? text.section(QLatin1Char('\n'), 1, 1) : text;
}

QIcon ResIcon(UINT id)
{
    // Has to come before the icon path is used, because ":/icons/" resolves only among registered
    // resources.
    InitResources();
    for (const auto &icon : kIcons)
        if (icon.id == id)
            return QIcon(QStringLiteral(":/icons/%1.png").arg(QLatin1String(icon.file)));
    // An id without a row gives a null icon, so callers can test isNull().
    return {};
}

// Outside any namespace, as the resource initialiser requires.
static void InitVok3Resources()
{
    // Vok3 is the resource collection's base name and must match it, or the program will not link.
    Q_INIT_RESOURCE(Vok3);
}

void InitResources()
{
    // InitVok3Resources returns nothing, so the comma expression runs it and then supplies the
    // value for `done`. Being a local static, it runs on the first call only, which lets ResIcon
    // call this each time.
    static const bool done = (InitVok3Resources(), true);
    (void)done;
}
