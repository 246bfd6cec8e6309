/*
 * Lets the user enter a short text and choose a face and size, and leaves the result in public
 * members for the caller. The constructor builds the controls and then fills them from those
 * members. A choice of face or size is written to the members at once and rebuilds the size list
 * where needed, while the text and the remember box are taken over only when done() accepts them.
 * The face list holds shortened family names, so a lookup in the font database shortens its names
 * the same way.
 */
#include "canvas/TextDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QValidator>

#include <algorithm>

namespace
{

// Refuses any edit that would make the text longer than the byte limit, so a
// character that does not fit is never typed or pasted in.
class ByteLimitValidator : public QValidator
{
public:
    ByteLimitValidator(int maxBytes, QObject *parent) : QValidator(parent), m_maxBytes(maxBytes) {}
    State validate(QString &input, int &) const override
    {
        // Bytes are counted, not characters: with a limit of 50, sixteen kana of three bytes each
        // fit (48) and a seventeenth (51) does not. Invalid makes the line edit drop the change,
        // where Intermediate would let it in.
        return input.toUtf8().size() <= m_maxBytes ? Acceptable : Invalid;
    }

private:
    int m_maxBytes;
};

// The face list keeps its entries sorted as text, whatever order they come in.
void InsertSorted(QComboBox *box, const QString &text)
{
    int at = 0;
    // Equal texts are passed over, so a new entry lands behind those that differ only in case.
    while (at < box->count() && QString::compare(box->itemText(at), text, Qt::CaseInsensitive) <= 0)
        ++at;
    box->insertItem(at, text);
}

// A family the font database lists once per foundry ("Name [Foundry]") is one
// face to the user, and the plain name finds it.
QString FamilyName(const QString &family)
{
    // "Fixed [Misc]" becomes "Fixed". A bracket at position 0 would leave an empty name, so such a
    // family stays whole, as does one without a bracket (-1).
    const qsizetype bracket = family.lastIndexOf(QLatin1String(" ["));
    return bracket > 0 && family.endsWith(QLatin1Char(']')) ? family.left(bracket) : family;
}

} // namespace

CStringDlg::CStringDlg(int x, int y, const QString &face, int size, QWidget *parent)
    : QDialog(parent,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_nPosX(x), m_nPosY(y), m_strFace(face), m_nSize(size)
{
    setWindowTitle(QStringLiteral("ｽﾄﾘﾝｸﾞ"));
    setFont(QFont(QStringLiteral("ＭＳ Ｐゴシック"), 9));

    m_editText = new QLineEdit(this);
    m_editText->setObjectName(QStringLiteral("text"));
    m_editText->setValidator(new ByteLimitValidator(kMaxTextBytes, m_editText));
    m_checkRemember = new QCheckBox(QStringLiteral("記憶"), this);
    m_checkRemember->setObjectName(QStringLiteral("remember"));
    m_cbFace = new QComboBox(this);
    m_cbFace->setObjectName(QStringLiteral("face"));
    m_cbFace->setMaxVisibleItems(20);
    m_cbSize = new QComboBox(this);
    m_cbSize->setObjectName(QStringLiteral("size"));
    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("ｷｬﾝｾﾙ"), this);

    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    layout->addWidget(m_editText, 0, 0, 1, 3);
    layout->addWidget(m_checkRemember, 0, 3);
    layout->addWidget(ok, 0, 4);
    layout->addWidget(m_cbFace, 1, 0, 1, 2);
    layout->addWidget(m_cbSize, 1, 2, 1, 2);
    layout->addWidget(cancel, 1, 4);
    layout->setColumnStretch(0, 1);

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The activated signal comes only from a choice by the user, so filling the lists from code
    // does not set m_bFontChanged.
    connect(m_cbFace, &QComboBox::activated, this, [this] { OnSelChangeFace(); });
    connect(m_cbSize, &QComboBox::activated, this, [this] { OnSelChangeSize(); });

    // Runs last, as it fills the controls created above.
    OnInitDialog();
}

int CStringDlg::DoModal()
{
    return exec();
}

void CStringDlg::OnInitDialog()
{
    m_checkRemember->setChecked(m_bRemember);
    m_editText->setText(m_strText);
    move(m_nPosX, m_nPosY);

    FillFaces();
    int face = -1;
    for (int i = 0; i < m_cbFace->count(); ++i) {
        // A prefix is enough, and the first match in the sorted list wins: "Courier" is found
        // before "Courier New".
        if (m_cbFace->itemText(i).startsWith(m_strFace, Qt::CaseInsensitive)) {
            face = i;
            break;
        }
    }
    m_cbFace->setCurrentIndex(face);
    if (face < 0)
        m_cbFace->setPlaceholderText(m_strFace); // a face this machine lacks stays readable

    FillSizes(m_strFace);
    const int size = m_cbSize->findData(m_nSize);
    // A size the list lacks, such as 13, leaves the box without a selection and m_nSize as the
    // caller gave it.
    if (size >= 0) {
        m_cbSize->setCurrentIndex(size);
        m_nSize = m_cbSize->itemData(size).toInt();
    }
    m_editText->setFocus();
}

void CStringDlg::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Repeated after the base handler, which can place the dialog by itself.
    move(m_nPosX, m_nPosY);
    raise();
    m_editText->setFocus();
}

void CStringDlg::FillFaces()
{
    for (const QString &listed : QFontDatabase::families()) {
        const QString family = FamilyName(listed);
        // Vertical-writing variants are not for canvas text.
        if (family.startsWith(QLatin1Char('@')))
            continue;
        // Several foundries of one family shorten to the same name, which must be listed once.
        bool present = false;
        for (int i = 0; i < m_cbFace->count() && !present; ++i)
            present = QString::compare(m_cbFace->itemText(i), family, Qt::CaseInsensitive) == 0;
        if (!present)
            InsertSorted(m_cbFace, family);
    }
}

QList<int> CStringDlg::SizesForFace(const QString &face)
{
    QList<int> sizes;
    if (face.isEmpty())
        return sizes;
    const QStringList families = QFontDatabase::families();
    const auto found = std::find_if(families.begin(), families.end(), [&](const QString &family) {
        return QString::compare(FamilyName(family), face, Qt::CaseInsensitive) == 0;
    });
    if (found == families.end())
        return sizes;
    // A scalable face draws every size; a bitmap face only the sizes below
    // its widest character at its largest size.
    int limit = 1 << 30;
    if (!QFontDatabase::isScalable(*found)) {
        const QList<int> own = QFontDatabase::pointSizes(*found);
        // 12 stands in when the database reports no sizes for a bitmap face.
        const int largest = own.isEmpty() ? 12 : *std::max_element(own.begin(), own.end());
        limit = QFontMetrics(QFont(*found, largest)).maxWidth();
    }
    for (int size : kSizes) {
        // Stopping at the first size that is too large relies on kSizes being in ascending order:
        // a limit of 15 yields 8, 9, 10, 11, 12 and 14.
        if (size >= limit)
            break;
        sizes.append(size);
    }
    return sizes;
}

void CStringDlg::FillSizes(const QString &face)
{
    const int current = m_cbSize->currentIndex();
    // Read before clear() discards the entries; it stays invalid when nothing was selected, as on
    // the first fill.
    const QVariant previous = current >= 0 ? m_cbSize->itemData(current) : QVariant();
    m_cbSize->clear();
    // In numeric order, as the table lists them.
    for (int size : SizesForFace(face))
        m_cbSize->addItem(QString::number(size), size);
    if (m_cbSize->count() == 0)
        m_cbSize->addItem(QString::number(kFallbackSize), kFallbackSize);
    // A combo box selects the first entry added to an empty list by itself. Clearing that keeps
    // the box from showing a size nobody chose: if 36 was selected and the new list ends at 14,
    // the box is blank and m_nSize stays 36.
    m_cbSize->setCurrentIndex(-1);
    if (previous.isValid()) {
        const int again = m_cbSize->findData(previous);
        if (again >= 0) {
            m_cbSize->setCurrentIndex(again);
            m_nSize = previous.toInt();
        }
    }
}

void CStringDlg::OnSelChangeFace()
{
    if (m_cbFace->currentIndex() < 0)
        return;
    m_strFace = m_cbFace->currentText();
    m_bFontChanged = TRUE;
    FillSizes(m_strFace);
}

void CStringDlg::OnSelChangeSize()
{
    if (m_cbSize->currentIndex() < 0)
        return;
    m_nSize = m_cbSize->currentData().toInt();
    m_bFontChanged = TRUE;
}

void CStringDlg::done(int result)
{
    // Accept and reject both end here. On a rejection the text and the remember flag keep their
    // old values.
    if (result == QDialog::Accepted) {
        const QString text = m_editText->text();
        if (text.toUtf8().size() > kMaxTextBytes) {
            QMessageBox::warning(this, windowTitle(),
                                 QStringLiteral("Enter no more than %1 characters.").arg(kMaxTextBytes));
            m_editText->setFocus();
            // Returning without the base call keeps the dialog open for another try.
            return;
        }
        m_strText = text;
        m_bRemember = m_checkRemember->isChecked() ? TRUE : FALSE;
    }
    QDialog::done(result);
}
