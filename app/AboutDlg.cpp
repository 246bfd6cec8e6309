/*
 * Builds a small fixed-size dialog whose constructor composes the version text once and places its
 * child controls by hand. paintEvent draws the backdrop, icon and title, and Qt paints the
 * children over it, so both sets of coordinates must agree.
 */
#include "app/AboutDlg.h"

#include "resources/Resource.h"
#include "resources/StringTable.h"

#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"));
    setFixedSize(250, 200);
    m_strText = BuildText();

    // Every control is drawn white on black, over the picture.
    QPalette palette;
    palette.setColor(QPalette::Base, Qt::black);
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Button, Qt::black);
    palette.setColor(QPalette::ButtonText, Qt::white);

    m_editText = new QPlainTextEdit(this);
    m_editText->setObjectName(QStringLiteral("aboutText"));
    m_editText->setReadOnly(true);
    m_editText->setPalette(palette);
    // replace() works on a copy, so m_strText keeps its CRLF line ends.
    m_editText->setPlainText(QString(m_strText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // Starts below the title, which ends at y = 44; 6 + 238 = 244 leaves 6 pixels at the right.
    m_editText->setGeometry(6, 50, 238, 100);

    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setPalette(palette);
    ok->setDefault(true);
    ok->setGeometry(190, 160, 54, 30);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

QString CAboutDlg::BuildText()
{
    // No separator is added, so any line break before "MFC DLL Dynamic Linked." must come from the
    // resource text.
    return LoadResString(IDS_ABOUT_TEXT) +
           QStringLiteral("MFC DLL %1 Linked.").arg(QStringLiteral("Dynamic"));
}

void CAboutDlg::paintEvent(QPaintEvent *)
{
    // The program's picture: its palette on a dark ground, under a title.
    QPainter painter(this);
    // Must come first, since it covers the whole client area.
    painter.fillRect(rect(), QColor(24, 24, 48));
    const QIcon icon = ResIcon(IDR_MAINFRAME);
    painter.drawPixmap(8, 8, icon.pixmap(32, 32));
    painter.setPen(Qt::white);
    QFont title = font();
    title.setBold(true);
    title.setPointSize(11);
    painter.setFont(title);
    // x = 48 is the icon's right edge (8 + 32) plus 8.
    painter.drawText(QRect(48, 8, width() - 56, 36), Qt::AlignVCenter | Qt::TextWordWrap,
                     QStringLiteral("Palvane The Third Generation"));
}
