/*
 * Asks for a session's password in a modal dialog that lives only as long as the question. Ask
 * returns the field's text on OK and an empty optional on cancel, so an empty password stays
 * distinct from no answer.
 */
#include "session/PasswordDlg.h"

#include "netplay/KeyExchange.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CVPasswordDlg::CVPasswordDlg(const QString &sessionName, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("PasswordDlg"));
    setWindowTitle(QStringLiteral("ﾊﾟｽﾜｰﾄﾞ"));
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(QStringLiteral("The session \"%1\" needs a password.").arg(sessionName), this);
    label->setObjectName(QStringLiteral("Question"));
    layout->addWidget(label);
    m_wndPassword = new QLineEdit(this);
    m_wndPassword->setObjectName(QStringLiteral("Password"));
    m_wndPassword->setEchoMode(QLineEdit::Password);
    m_wndPassword->setMaxLength(static_cast<int>(netplay::kMaxPasswordBytes));
    layout->addWidget(m_wndPassword);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("ｷｬﾝｾﾙ"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    m_wndPassword->setFocus();
}

QString CVPasswordDlg::Password() const
{
    return m_wndPassword->text();
}

std::optional<QString> CVPasswordDlg::Ask(const QString &sessionName, QWidget *parent)
{
    CVPasswordDlg dialog(sessionName, parent);
    // exec runs its own event loop, so timers and other events of the program are still handled
    // while the question is open.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // The text is copied out here because the field is a child of the dialog and is destroyed with
    // it on return.
    return dialog.Password();
}
