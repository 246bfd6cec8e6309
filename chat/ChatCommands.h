#pragma once

// The commands a participant can type into the message-sender bar instead
// of chat text ("/rect f 0,0,250,300", "/sys [limitter] 3", ...). A typed
// line is offered to each command in a fixed order; the first that handles
// it ends the line's way, and a line no command handles goes out as chat.
//
// A command finds its keyword anywhere in the line, but reads its fields
// with a pattern that starts with the keyword (see FieldReader.h). A command
// whose fields could not all be read acts on none of them; whether it still
// counts the line as handled is fixed per command.

#include "platform/WinTypes.h"

#include <QString>
#include <QStringList>

class CChatHost;
class CVDirectPlayThread;
class CVClrBox;
class CVSenderBar;
class CVok3View;

namespace vchat
{

// What the commands act on; any of them may be null (then the commands that
// need it do nothing with it).
struct ChatCommandTargets {
    CChatHost *host = nullptr;            // messages, the window, the cursor, closing
    CVok3View *view = nullptr;            // drawing
    CVDirectPlayThread *engine = nullptr; // sending and the session switches
    CVSenderBar *sender = nullptr;        // the face-icon list
    CVClrBox *colorBox = nullptr;         // shows and sends pen changes, when there is one
};

using ChatCommand = BOOL (*)(const ChatCommandTargets &targets, const QString &line);

// Offers `line` to the commands in order; TRUE when one handled it.
BOOL RunChatCommands(const ChatCommandTargets &targets, const QString &line);

// The example lines the sender bar's drop-down list offers, in order.
QStringList ChatCommandExamples();

// Makes face icon `icon` the local participant's (and the one remembered for
// the next start) and announces the record to all; FALSE, and nothing
// changed, when this program has no such icon.
BOOL ChooseFaceIcon(int icon, CVDirectPlayThread *engine);

// The texts the "/sys" command shows.
QString SysAcceptedText(const QString &name);

} // namespace vchat
