#pragma once

// The small question a joiner meets when the session it chose needs a
// password: one hidden field, OK and cancel.

#include <QDialog>
#include <QString>

#include <optional>

class QLineEdit;

class CVPasswordDlg : public QDialog
{
    Q_OBJECT

public:
    CVPasswordDlg(const QString &sessionName, QWidget *parent = nullptr);

    QString Password() const;
    QLineEdit *m_wndPassword = nullptr;

    // Asks for the password of `sessionName`; nothing when the user cancels.
    static std::optional<QString> Ask(const QString &sessionName, QWidget *parent);
};
