#pragma once

// Numeric identifiers of the program's commands, tools, bars, controls and
// texts. Menus, tool bars and the string table are keyed by them, and the
// messages that switch a participant's tool carry the tool ids on the wire.

#include "platform/WinTypes.h"

// Resources of the main window.
constexpr UINT IDR_MAINFRAME = 106; // menu, accelerators, document strings
constexpr UINT IDS_SETTINGS_SECTION = 107;
constexpr UINT IDD_ABOUTBOX = 100;
constexpr UINT IDB_ABOUT = 136;
constexpr UINT IDD_SENDER_BAR = 105;
constexpr UINT IDR_CHAT_POPUP = 130;
constexpr UINT IDD_COLOR_BOX = 146;
constexpr UINT IDB_USER_TAB = 168;
constexpr UINT IDD_STRING = 172;
constexpr UINT IDR_BAR_MENU = 173;

// Control bars; their ids double as the commands that show and hide them.
constexpr UINT ID_VIEW_USERBAR = 103;
constexpr UINT ID_VIEW_CHATBAR = 104;
constexpr UINT ID_FILE_BAR = 1200;
constexpr UINT ID_VIEW_BAR = 1201;
constexpr UINT ID_PENSTYLE_BAR = 1202;
constexpr UINT ID_TOOLS_BAR = 1203;
constexpr UINT ID_HELP_BAR = 1204;
constexpr UINT ID_VIEW_STATUS_BAR = 59393;
constexpr UINT ID_PENSTYLE_LIST = 399;

// Menu and tool-bar commands.
constexpr UINT ID_CONNECT = 32771;
constexpr UINT ID_DISCONNECT = 32772;
constexpr UINT ID_TOGGLE_DOCKING = 32773;
constexpr UINT ID_SETTINGS = 32778;
constexpr UINT ID_ERASE = 32779;
constexpr UINT ID_COPY_IP = 32780;
constexpr UINT ID_FILL = 32781;
constexpr UINT ID_PEN = 32792;
constexpr UINT ID_BRUSH = 32793;
constexpr UINT ID_MASK = 32796;
constexpr UINT ID_COPY_CANVAS = 32802;
constexpr UINT ID_SAVE_CANVAS = 32811; // beyond the original commands
constexpr UINT ID_COPY_INVITE = 32812; // beyond the original commands
constexpr UINT ID_PLAY_RECORDING = 32814;
constexpr UINT ID_TEXT_TOOL = 32804;
constexpr UINT ID_AWAY = 32805;
constexpr UINT ID_ACTIVE = 32806;
constexpr UINT ID_CHAT_COPY = 32808;
constexpr UINT ID_CHAT_OPEN_URL = 32809;
constexpr UINT ID_APP_ABOUT = 57664;
constexpr UINT ID_APP_EXIT = 57665;
constexpr UINT ID_HELP = 57670;
constexpr UINT ID_FILE_NEW = 57600;

// The remembered strings of the canvas popup menu.
constexpr UINT ID_REMEMBERED_FIRST = 5000;
constexpr UINT ID_REMEMBERED_LAST = 5019;

// Drawing tools (the numbers a pen record's tool holds).
constexpr UINT ID_TOOL_NULL = 2000;
constexpr UINT ID_TOOL_INVERSE = 2001;
constexpr UINT ID_TOOL_PICKER = 2002;
constexpr UINT ID_TOOL_FLOODFILL = 2003;
constexpr UINT ID_TOOL_FREELINE = 2004;
constexpr UINT ID_TOOL_LINE = 2005;
constexpr UINT ID_TOOL_RECT = 2006;
constexpr UINT ID_TOOL_FRAME = 2007;
constexpr UINT ID_TOOL_ELLIPSE_FRAME = 2008;
constexpr UINT ID_TOOL_ELLIPSE = 2009;
constexpr UINT ID_TOOL_POLYGON = 2010;
constexpr UINT ID_TOOL_FIRST = ID_TOOL_NULL;
constexpr UINT ID_TOOL_LAST = ID_TOOL_POLYGON;

// Controls of the connection and session-search dialogs.
constexpr UINT IDC_CONNECT_FRAME = 1000;
constexpr UINT IDC_CONNECT_HOST = 1001;
constexpr UINT IDC_CONNECT_TYPE = 1002;
constexpr UINT IDC_SEARCH_STATUS = 1003;
constexpr UINT IDC_SEARCH_LIST = 1004;
constexpr UINT IDC_CONNECT_ADDRESS = 1005;
constexpr UINT IDC_SEARCH_SECONDS = 1006;
constexpr UINT IDC_SEARCH_JOIN = 1007;

// Controls of the message-sender bar.
constexpr UINT IDC_SENDER_TEXT = 1003;
constexpr UINT IDC_SENDER_SEND = 1008;
constexpr UINT IDC_SENDER_FACE = 1042;
constexpr UINT IDC_SENDER_RECIPIENT = 1043;

// About box.
constexpr UINT IDC_ABOUT_TEXT = 1009;

// Colour box.
constexpr UINT IDC_CLR_FRAME = 1000;
constexpr UINT IDC_CLR_TOGGLE = 1013;
constexpr UINT IDC_CLR_RED = 1014;
constexpr UINT IDC_CLR_GREEN = 1015;
constexpr UINT IDC_CLR_BLUE = 1016;
constexpr UINT IDC_CLR_PRIMARY = 1017;
constexpr UINT IDC_CLR_WIDTH = 1018;
constexpr UINT IDC_CLR_SAMPLE_FIRST = 1019;
constexpr UINT IDC_CLR_SAMPLE_LAST = 1034;
constexpr UINT IDC_CLR_SECONDARY = 1035;
constexpr UINT IDC_CLR_WIDTH_LABEL = 1037;

// Text tool dialog.
constexpr UINT IDC_STRING_TEXT = 1053;
constexpr UINT IDC_STRING_REMEMBER = 1054;
constexpr UINT IDC_STRING_FACE = 1055;
constexpr UINT IDC_STRING_SIZE = 1056;

// User list popup commands.
constexpr UINT ID_KILL_USER = 32799;
constexpr UINT ID_USER_INFO = 32800;
constexpr UINT ID_ALLOW_EVERYONE = 32813; // beyond the original commands: the host lifts its bars

// Settings sheet: its pages and their controls.
constexpr UINT IDD_USER_PAGE = 1500;
constexpr UINT IDD_WND_PAGE = 1501;
constexpr UINT IDD_CHAT_PAGE = 1502;
constexpr UINT IDC_SET_NAME = 1010;
constexpr UINT IDC_SET_FACE = 1032;
constexpr UINT IDC_SET_SIZE = 1033;
constexpr UINT IDC_SET_AUTOHIDE = 1034;
constexpr UINT IDC_SET_TITLE = 1035;
constexpr UINT IDC_SET_DXCHECK = 1038;
constexpr UINT IDC_SET_SAVEBARS = 1039;
constexpr UINT IDC_SET_SAVECOLORS = 1040;
constexpr UINT IDC_SET_GUARANTEED = 1041;
constexpr UINT IDC_SET_CLOSE_SESSION = 1043;
constexpr UINT IDC_SET_MAXUSERS = 1044;
constexpr UINT IDC_SET_HOST_GROUP = 1045;
constexpr UINT IDC_SET_MAXUSERS_LABEL = 1047;
constexpr UINT IDC_SET_USERCOLOR = 1048;
constexpr UINT IDC_SET_AWAY = 1051;
constexpr UINT IDC_SET_LIMITER = 1054;
constexpr UINT IDC_SET_DESKTOP = 1060; // beyond the original controls: who may act on my desktop

// Texts shown in the message window and the status bar.
constexpr UINT IDS_OLD_DIRECTX = 61205;
constexpr UINT IDS_CONNECTION_LOST = 61206;
constexpr UINT IDS_CREATE_PLAYER_FAILED = 61208;
constexpr UINT IDS_LOGGED_ON = 61209;
constexpr UINT IDS_DISCONNECTED = 61210;
constexpr UINT IDS_SETTINGS_CHANGED = 61211;
constexpr UINT IDS_CANNOT_TERMINATE = 61212;
constexpr UINT IDS_PLUGIN_ERROR = 61213;
constexpr UINT IDS_CLIPBOARD_TEXT_OK = 61214;
constexpr UINT IDS_SESSION_STATUS_CHANGED = 61215;
constexpr UINT IDS_DIRECTPLAY_FAILED = 61216;
constexpr UINT IDS_OPERATION_CANCELED = 61217;
constexpr UINT IDS_CANVAS_COPIED = 61218;
constexpr UINT IDS_COPY_FAILED = 61219;
constexpr UINT ID_INDICATOR_ACTIVE = 61220;
constexpr UINT IDS_NO_URL = 61221;
constexpr UINT IDS_ABOUT_TEXT = 57605;
