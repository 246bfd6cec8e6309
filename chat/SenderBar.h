#pragma once

// The message-sender bar: a thin bar at the top or bottom of the main window
// with the line to send (its drop-down list offers example commands), the
// recipient list, the face-icon chooser and the send button. The bar only
// reports: each of its commands reaches the main window as command(id).

#include "platform/WinTypes.h"

#include <QStringList>
#include <QToolBar>

class QComboBox;
class QPushButton;

class CVSenderBar : public QToolBar
{
    Q_OBJECT

public:
    explicit CVSenderBar(QWidget *parent = nullptr);

    // The typed line, and the same taken out of the field (which is empty
    // afterwards; the line is not added to the drop-down list).
    QString Text() const;
    QString TakeText();
    void SetText(const QString &text);
    void FillExamples(const QStringList &lines);

    // "All Players" (0), then every remote participant whose face icon this
    // program has, with that icon and the participant's id. The entry of
    // `target` is selected when it is listed, otherwise "All Players".
    // Filling does not report a change.
    void FillRecipients(DPID target);
    // The id of the selected recipient; FALSE when none is selected.
    BOOL SelectedRecipient(DPID &id) const;
    // The recipient entries' ids and texts, in list order.
    int RecipientCount() const;
    DPID RecipientId(int index) const;
    QString RecipientText(int index) const;
    // Selects the recipient entry `index` as the user would (reported).
    void ChooseRecipient(int index);

    // One entry per face icon, in index order. Selects entry `icon` when it
    // exists, else entry 0; returns the index selected (0 also for an empty
    // list). Filling does not report a change.
    int FillFaceIcons(int icon);
    int FaceIconCount() const;
    int CurrentFaceIndex() const;
    // The icon number of the selected entry; -1 when none is selected.
    int SelectedFaceIcon() const;
    // Selects entry `index` without reporting it; the entry's icon number,
    // or -1 (and the selection unchanged) when there is no such entry.
    int SelectFaceIcon(int index);
    // Selects entry `index` as the user would (reported).
    void ChooseFaceIcon(int index);

    QComboBox *TextBox() const { return m_text; }
    QComboBox *RecipientBox() const { return m_recipients; }
    QComboBox *FaceBox() const { return m_faces; }
    QPushButton *SendButton() const { return m_send; }

signals:
    // IDC_SENDER_SEND, IDC_SENDER_FACE or IDC_SENDER_RECIPIENT.
    void command(UINT id);

private:
    QComboBox *m_text = nullptr;
    QComboBox *m_recipients = nullptr;
    QComboBox *m_faces = nullptr;
    QPushButton *m_send = nullptr;
};
