#pragma once

// The About box: the program's picture with its version text on top.

#include <QDialog>
#include <QString>

class QPlainTextEdit;

class CAboutDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget *parent = nullptr);

    // The version text: three lines, then how the program is linked.
    static QString BuildText();

    QString m_strText;
    QPlainTextEdit *m_editText = nullptr;

protected:
    void paintEvent(QPaintEvent *event) override;
};
