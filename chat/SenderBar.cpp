/*
 * Builds the bar's four controls and turns their signals into command(id); a listener then reads
 * the details back through the getters. The Fill methods rebuild the two icon lists from
 * g_pAppState with signals blocked, while the Choose methods leave signals on. Each recipient
 * entry carries the participant's id as item data and each face entry its icon number, so
 * selections are resolved by data, not by the visible text. Without an application state the
 * recipient list holds just "All Players" and the face list is empty.
 */
#include "chat/SenderBar.h"

#include "controls/DialogUnits.h"
#include "resources/Resource.h"
#include "settings/AppState.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace
{

constexpr int kIconSide = 16;

// The width is in dialog units: 77 becomes 154 pixels. The height is left to the combo box, and
// the parent owns the result.
QComboBox *MakeImageList(QWidget *parent, int widthUnits, const char *name)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setIconSize(QSize(kIconSide, kIconSide));
    box->setFixedWidth(vdlg::Size(widthUnits, 0).width());
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return box;
}

} // namespace

CVSenderBar::CVSenderBar(QWidget *parent) : QToolBar(parent)
{
    setObjectName(QStringLiteral("SenderBar"));
    setWindowTitle(QStringLiteral("Message Sender"));
    setAllowedAreas(Qt::TopToolBarArea | Qt::BottomToolBarArea);
    setIconSize(QSize(kIconSide, kIconSide));

    m_text = new QComboBox(this);
    m_text->setObjectName(QStringLiteral("SenderText"));
    m_text->setEditable(true);
    // Without this, Enter would also add the typed line to the drop-down list of examples.
    m_text->setInsertPolicy(QComboBox::NoInsert);
    m_text->setMaxVisibleItems(13);
    m_text->setMinimumWidth(vdlg::Size(140, 0).width());
    m_text->setFixedWidth(vdlg::Size(281, 0).width());
    // Typed text is plain text; Enter in the field sends, as the button does.
    connect(m_text->lineEdit(), &QLineEdit::returnPressed, this, [this] { emit command(IDC_SENDER_SEND); });
    addWidget(m_text);

    m_recipients = MakeImageList(this, 77, "SenderRecipients");
    // This signal fires for changes made by code as well as by the user, which is why filling the
    // list needs a signal blocker.
    connect(m_recipients, &QComboBox::currentIndexChanged, this,
            [this] { emit command(IDC_SENDER_RECIPIENT); });
    addWidget(m_recipients);

    m_faces = MakeImageList(this, 24, "SenderFaces");
    connect(m_faces, &QComboBox::currentIndexChanged, this, [this] { emit command(IDC_SENDER_FACE); });
    addWidget(m_faces);

    m_send = new QPushButton(this);
    m_send->setObjectName(QStringLiteral("SenderSend"));
    m_send->setText(QStringLiteral("<"));
    m_send->setDefault(true);
    m_send->setToolTip(QStringLiteral("Send"));
    // 11 x 10 units are 22 x 20 pixels; the margins add 2 on every side, giving 26 x 24.
    m_send->setFixedSize(vdlg::Size(11, 10).grownBy(QMargins(2, 2, 2, 2)));
    connect(m_send, &QPushButton::clicked, this, [this] { emit command(IDC_SENDER_SEND); });
    addWidget(m_send);
}

QString CVSenderBar::Text() const
{
    return m_text->currentText();
}

QString CVSenderBar::TakeText()
{
    const QString text = Text();
    m_text->setEditText(QString());
    return text;
}

void CVSenderBar::SetText(const QString &text)
{
    m_text->setEditText(text);
}

// Clearing an editable combo box empties its field, and the first entry added to an empty list
// becomes current and fills it. The typed line is therefore saved first and put back last.
void CVSenderBar::FillExamples(const QStringList &lines)
{
    const QString typed = Text();
    m_text->clear();
    m_text->addItems(lines);
    m_text->setEditText(typed);
}

void CVSenderBar::FillRecipients(DPID target)
{
    // Covers the clearing, the adding and the final selection, each of which could otherwise emit
    // a command. A caller that depends on the selection has to read it afterwards.
    const QSignalBlocker quiet(m_recipients);
    m_recipients->clear();
    m_recipients->addItem(QStringLiteral("All Players"), QVariant::fromValue<DPID>(0));
    if (g_pAppState != nullptr) {
        const int icons = g_pAppState->FaceIconCount();
        g_pAppState->ForEachPlayer(FALSE, [this, icons](CVPlayer *player) {
            // Someone whose icon this program does not have is not listed.
            if (player->m_nFaceIcon >= icons)
                return;
            m_recipients->addItem(g_pAppState->FaceIcon(player->m_nFaceIcon),
                                  QString::fromUtf8(player->GetName()),
                                  QVariant::fromValue<DPID>(player->m_dpid));
        });
    }
    // Ids are stored and searched as the same DPID type so that the variants compare equal. A
    // target that is not listed gives -1, which falls back to entry 0.
    const int listed = m_recipients->findData(QVariant::fromValue<DPID>(target));
    m_recipients->setCurrentIndex(listed >= 0 ? listed : 0);
}

// TRUE with id 0 means "All Players", which differs from FALSE, where id is left untouched.
BOOL CVSenderBar::SelectedRecipient(DPID &id) const
{
    const int index = m_recipients->currentIndex();
    if (index < 0)
        return FALSE;
    id = m_recipients->itemData(index).value<DPID>();
    return TRUE;
}

int CVSenderBar::RecipientCount() const
{
    return m_recipients->count();
}

// An index outside the list yields an invalid variant and so 0, the same value as "All Players".
DPID CVSenderBar::RecipientId(int index) const
{
    return m_recipients->itemData(index).value<DPID>();
}

QString CVSenderBar::RecipientText(int index) const
{
    return m_recipients->itemText(index);
}

// Emits a command only if the selection really changes; choosing the current entry again is
// silent.
void CVSenderBar::ChooseRecipient(int index)
{
    m_recipients->setCurrentIndex(index);
}

int CVSenderBar::FillFaceIcons(int icon)
{
    const QSignalBlocker quiet(m_faces);
    m_faces->clear();
    const int count = g_pAppState != nullptr ? g_pAppState->FaceIconCount() : 0;
    for (int i = 0; i < count; ++i)
        m_faces->addItem(g_pAppState->FaceIcon(i), QString(), i);
    const int selected = icon >= 0 && icon < count ? icon : 0;
    // With 5 icons, icon 3 selects 3 and icon 7 selects 0. An empty list has no current entry,
    // though the returned value is still 0.
    m_faces->setCurrentIndex(count > 0 ? selected : -1);
    return selected;
}

int CVSenderBar::FaceIconCount() const
{
    return m_faces->count();
}

int CVSenderBar::CurrentFaceIndex() const
{
    return m_faces->currentIndex();
}

int CVSenderBar::SelectedFaceIcon() const
{
    const int index = m_faces->currentIndex();
    return index < 0 ? -1 : m_faces->itemData(index).toInt();
}

int CVSenderBar::SelectFaceIcon(int index)
{
    // Checked first because setCurrentIndex would clear the selection for an index outside the
    // list.
    if (index < 0 || index >= m_faces->count())
        return -1;
    const QSignalBlocker quiet(m_faces);
    m_faces->setCurrentIndex(index);
    return m_faces->itemData(index).toInt();
}

void CVSenderBar::ChooseFaceIcon(int index)
{
    m_faces->setCurrentIndex(index);
}
