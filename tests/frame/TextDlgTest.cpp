// The text tool's dialog: sizes per face, the byte limit, position and results.

#include "canvas/TextDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QLineEdit>
#include <QSet>
#include <QTest>
#include <gtest/gtest.h>

namespace
{

// Builds CStringDlg directly, works its boxes from code and reads its public members and result,
// without running it modally. The faces come from the fonts installed on the machine, so tests
// that need a real one get it from ScalableFace and stop if there is none. A choice goes through
// Choose, which acts as a user would, and Items reads back what a box offers. The text and the
// remember box are judged after accept or reject, while face and size follow each choice at once.
QStringList Items(const QComboBox *box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// An installed scalable face to choose in the dialog, by its plain name
// (the font database adds " [foundry]" to a family several foundries make).
QString ScalableFace()
{
    // section keeps what stands before the first " [": "Courier [x]" becomes "Courier", and a name
    // without a foundry stays whole.
    for (const QString &family : QFontDatabase::families())
        if (QFontDatabase::isScalable(family))
            return family.section(QLatin1String(" ["), 0, 0);
    // Without a scalable font the result is empty, which the callers assert against.
    return {};
}

// setCurrentIndex alone does not emit activated, which Qt keeps for choices by the user, so it is
// emitted by hand. A text that is not in the box stops here and does not select -1.
void Choose(QComboBox *box, const QString &text)
{
    const int index = box->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    box->setCurrentIndex(index);
    emit box->activated(index);
}

} // namespace

TEST(TextDialog, UnknownFaceKeepsItsNameAndOffersOnlyFourteen)
{
    CStringDlg dialog(10, 20, QStringLiteral("FixedSys"), 14);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("ｽﾄﾘﾝｸﾞ"));
    EXPECT_EQ(Items(dialog.m_cbSize), QStringList{QStringLiteral("14")});
    EXPECT_EQ(dialog.m_cbSize->currentText(), QStringLiteral("14"));
    // A face that is not installed cannot be selected, so its name is shown as the placeholder and
    // still comes back in m_strFace.
    EXPECT_EQ(dialog.m_cbFace->currentIndex(), -1);
    EXPECT_EQ(dialog.m_cbFace->placeholderText(), QStringLiteral("FixedSys"));
    EXPECT_GT(dialog.m_cbFace->count(), 0);
    EXPECT_TRUE(dialog.m_bRemember);
    EXPECT_TRUE(dialog.m_checkRemember->isChecked());

    dialog.m_editText->setText(QStringLiteral("hello"));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.m_strText, QStringLiteral("hello"));
    EXPECT_EQ(dialog.m_strFace, QStringLiteral("FixedSys"));
    EXPECT_EQ(dialog.m_nSize, 14);
    EXPECT_FALSE(dialog.m_bFontChanged);
}

TEST(TextDialog, ChoosingAFaceRefillsSizesAndKeepsTheSize)
{
    const QString face = ScalableFace();
    ASSERT_FALSE(face.isEmpty());
    CStringDlg dialog(0, 0, QStringLiteral("FixedSys"), 14);
    Choose(dialog.m_cbFace, face);
    EXPECT_TRUE(dialog.m_bFontChanged);
    EXPECT_EQ(dialog.m_strFace, face);
    // In numeric order.
    EXPECT_EQ(Items(dialog.m_cbSize), (QStringList{"8", "9", "10", "11", "12", "14", "16", "18", "20", "22",
                                                   "24", "26", "28", "36", "48", "72"}));
    EXPECT_EQ(dialog.m_cbSize->currentText(), QStringLiteral("14"));
    // The item carries its size as data too, so the number need not be read from the text.
    EXPECT_EQ(dialog.m_cbSize->currentData().toInt(), 14);

    Choose(dialog.m_cbSize, QStringLiteral("36"));
    EXPECT_EQ(dialog.m_nSize, 36);
    // FillSizes is called directly with a name that is not installed. The box then shows 14 while
    // m_nSize still says 36, so the two can differ.
    dialog.m_cbFace->setCurrentIndex(-1);
    dialog.FillSizes(QStringLiteral("No Such Face"));
    EXPECT_EQ(Items(dialog.m_cbSize), QStringList{QStringLiteral("14")});
    EXPECT_EQ(dialog.m_nSize, 36); // the old size is not among the new ones
}

TEST(TextDialog, ListsEachFamilyOnceWithoutItsFoundry)
{
    CStringDlg dialog(0, 0, QStringLiteral("FixedSys"), 14);
    const QStringList faces = Items(dialog.m_cbFace);
    // Names are kept in lower case, so two entries that differ only in case count as the same
    // face.
    QSet<QString> seen;
    for (const QString &face : faces) {
        EXPECT_FALSE(seen.contains(face.toLower())) << face.toStdString();
        EXPECT_FALSE(face.endsWith(QLatin1Char(']'))) << face.toStdString();
        seen.insert(face.toLower());
    }
    // Every installed family is there under its plain name.
    for (QString family : QFontDatabase::families()) {
        family = family.section(QLatin1String(" ["), 0, 0);
        // Names that begin with "@", which Windows uses for vertical variants, are not required to
        // be listed.
        if (!family.startsWith(QLatin1Char('@'))) {
            EXPECT_TRUE(seen.contains(family.toLower())) << family.toStdString();
        }
    }
}

TEST(TextDialog, InitialFaceIsFoundWhateverItsCaseAndItsSizeSelected)
{
    const QString face = ScalableFace();
    ASSERT_FALSE(face.isEmpty());
    CStringDlg dialog(0, 0, face.toUpper(), 20);
    // The box shows the name in its own spelling, so both sides are put in capitals to compare.
    EXPECT_EQ(dialog.m_cbFace->currentText().toUpper(), face.toUpper());
    EXPECT_EQ(dialog.m_cbSize->currentText(), QStringLiteral("20"));
    EXPECT_EQ(dialog.m_nSize, 20);
    // Selecting the first face while the dialog is built does not count as a change by the user.
    EXPECT_FALSE(dialog.m_bFontChanged);

    // A beginning of a name selects the first face that starts with it; the
    // sizes are still looked up for the name as given.
    CStringDlg partial(0, 0, face.left(2).toLower(), 20);
    // For "DejaVu Sans" the dialog is given "de". The face it selects may be another one with that
    // beginning, so only the beginning is compared.
    EXPECT_TRUE(partial.m_cbFace->currentText().startsWith(face.left(2), Qt::CaseInsensitive));
    EXPECT_EQ(partial.m_strFace, face.left(2).toLower());
}

TEST(TextDialog, TextIsLimitedToFiftyBytes)
{
    CStringDlg dialog(0, 0, QStringLiteral("FixedSys"), 14);
    dialog.show();
    // Each "a" is one byte, so the fifty-first is dropped.
    QTest::keyClicks(dialog.m_editText, QString(51, QLatin1Char('a')));
    EXPECT_EQ(dialog.m_editText->text().size(), 50);

    // Three bytes each: the seventeenth would make 51.
    dialog.m_editText->clear();
    // The character has no key of its own, so it is sent as the text of an unknown key. Sixteen
    // make 48 bytes; the limit counts bytes, not characters.
    for (int i = 0; i < 17; ++i)
        QTest::sendKeyEvent(QTest::Click, dialog.m_editText, Qt::Key_unknown, QString(QChar(0x3042)),
                            Qt::NoModifier);
    EXPECT_EQ(dialog.m_editText->text(), QString(16, QChar(0x3042)));
    dialog.reject();
}

TEST(TextDialog, OpensAtTheGivenScreenPositionAndCancelKeepsNothing)
{
    CStringDlg dialog(123, 45, QStringLiteral("FixedSys"), 14);
    dialog.show();
    EXPECT_EQ(dialog.pos(), QPoint(123, 45));
    EXPECT_EQ(dialog.focusWidget(), dialog.m_editText);
    dialog.m_editText->setText(QStringLiteral("typed"));
    dialog.m_checkRemember->setChecked(false);
    // reject copies nothing from the boxes: the text stays empty, and m_bRemember stays true
    // although its box was cleared.
    dialog.reject();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(dialog.m_strText.isEmpty());
    EXPECT_TRUE(dialog.m_bRemember);
}
