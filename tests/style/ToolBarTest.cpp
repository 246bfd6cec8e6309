// The pen-style bar: the list's entries and values in both modes, with and
// without patterns, the selection it shows for a pen, and what each choice
// does to the local pen and the record sent.

#include "StyleFixture.h"

#include "controls/StyleCommands.h"
#include "controls/ToolBar.h"
#include "platform/PatternSet.h"
#include "resources/Resource.h"

#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace
{

// The index is the pattern number, so the picture test can look up the colour it expects. None of
// the colours is white, which keeps the body of a bitmap apart from its white corner.
const QColor kPatternColors[3] = {QColor(200, 0, 0), QColor(0, 150, 0), QColor(0, 0, 180)};

// A "patterns" folder with three usable 16 x 16 bitmaps (numbers 0, 1, 2 by
// name order, each one colour with a white top-left pixel) among files that
// must be skipped: a 16 x 15 bitmap, a ".bmp" that is no bitmap, a text file.
class PatternFolder
{
public:
    // The names interleave usable and unusable files: a, b_small, c, d_junk, e. Numbers must run
    // on over the skipped ones, so c.bmp is pattern 1 and e.bmp pattern 2, not 2 and 4. The two
    // QFile objects close when the constructor ends, so their content is on disk before a test
    // loads the folder.
    PatternFolder()
    {
        const char *names[3] = {"a.bmp", "c.bmp", "e.bmp"};
        for (int i = 0; i < 3; ++i) {
            QImage image(16, 16, QImage::Format_RGB32);
            image.fill(kPatternColors[i]);
            // This one pixel lets the picture test see white turn transparent in the list while
            // the stored pattern keeps it.
            image.setPixelColor(0, 0, Qt::white);
            image.save(m_dir.filePath(names[i]), "BMP");
        }
        QImage small(16, 15, QImage::Format_RGB32);
        small.fill(Qt::black);
        small.save(m_dir.filePath("b_small.bmp"), "BMP");
        QFile junk(m_dir.filePath("d_junk.bmp"));
        junk.open(QIODevice::WriteOnly);
        junk.write("not a bitmap");
        QFile text(m_dir.filePath("notes.txt"));
        text.open(QIODevice::WriteOnly);
        text.write("x");
    }
    QString Path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

class ToolBarTest : public StyleTest
{
protected:
    // The argument serves both as a switch and as the expected count, so only 0 and 3 can pass:
    // any other number loads the same three bitmaps and fails the last assertion. A failed ASSERT
    // leaves only this method, and the calling test carries on.
    void Build(int patterns)
    {
        ASSERT_TRUE(m_bar.CreateBar(nullptr, ID_PENSTYLE_BAR, 125));
        // A folder that does not exist stands for an installation without patterns.
        m_set = CPatternSet::Load(patterns ? m_patterns.Path() : m_patterns.Path() + "/missing");
        m_bar.ShowPatterns(m_set.get());
        ASSERT_EQ(m_bar.PatternCount(), patterns);
    }
    QComboBox *Combo() { return m_bar.StyleCombo(); }
    QStringList Texts()
    {
        QStringList texts;
        for (int i = 0; i < Combo()->count(); ++i)
            texts << Combo()->itemText(i);
        return texts;
    }
    QList<int> Values()
    {
        QList<int> values;
        for (int i = 0; i < Combo()->count(); ++i)
            values << Combo()->itemData(i).toInt();
        return values;
    }
    // Asks for 16 x 16, the size of the pattern bitmaps, so that pixel positions in the picture
    // match those in the file.
    QImage EntryPicture(int index) { return Combo()->itemIcon(index).pixmap(16, 16).toImage(); }
    // Chooses list entry `index` and runs the style command.
    void Choose(int index)
    {
        // Calling the command directly gives its result at once. The bar's own styleCommand signal
        // would arrive only through the event loop.
        Combo()->setCurrentIndex(index);
        vstyle::OnPenStyle(&m_bar, m_engine);
    }

    PatternFolder m_patterns;
    // The bar is handed a plain pointer to this set, so the set is kept here and declared before
    // the bar: members are destroyed in reverse order, and the bar goes first.
    std::shared_ptr<const CPatternSet> m_set;
    CVToolBar m_bar;
};

TEST_F(ToolBarTest, ListEntriesAndValuesInBothModes)
{
    const QStringList lines = {"SOLID", "DASH", "DOT", "DASHDOT", "DASHDOTDOT"};
    const QStringList fills = {"SOLID",     "HORIZONTAL", "VERTICAL", "FDIAGONAL",
                               "BDIAGONAL", "CROSS",      "DIAGCROSS"};
    struct Case {
        BOOL penMode;
        int patterns;
        QStringList texts;
        QList<int> values;
    };
    // A pattern's value is 100 plus its number, and the highest number comes first, so pattern 2
    // is listed right after the five line styles with value 102. In brush mode loaded patterns
    // change nothing: the same seven fills are expected with 0 and with 3.
    const Case cases[] = {
        {TRUE, 0, lines, {0, 1, 2, 3, 4}},
        {TRUE, 3, lines + QStringList{"ﾊﾟﾀｰﾝ 2", "ﾊﾟﾀｰﾝ 1", "ﾊﾟﾀｰﾝ 0"}, {0, 1, 2, 3, 4, 102, 101, 100}},
        {FALSE, 0, fills, {0, 1, 2, 3, 4, 5, 6}},
        {FALSE, 3, fills, {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "pen mode " << c.penMode << ", patterns " << c.patterns);
        CVToolBar bar;
        ASSERT_TRUE(bar.CreateBar(nullptr, ID_PENSTYLE_BAR, 125));
        const auto set = CPatternSet::Load(c.patterns ? m_patterns.Path() : m_patterns.Path() + "/missing");
        bar.ShowPatterns(set.get());
        CVPenData pen;
        pen.m_bPenMode = c.penMode;
        bar.FillStyles(pen);
        QStringList texts;
        QList<int> values;
        for (int i = 0; i < bar.StyleCombo()->count(); ++i) {
            texts << bar.StyleCombo()->itemText(i);
            values << bar.StyleCombo()->itemData(i).toInt();
        }
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(values, c.values);
        // A new pen is solid in both of its halves, and SOLID is entry 0 of either list.
        EXPECT_EQ(bar.StyleCombo()->currentIndex(), 0);
    }
}

TEST_F(ToolBarTest, PatternEntriesShowTheirOwnPictureWithWhiteSeeThrough)
{
    Build(3);
    m_bar.FillStyles(LocalPen());
    // Entries 5, 6, 7 are patterns 2, 1, 0.
    for (int n = 0; n < 3; ++n) {
        // Pixel (8, 8) lies inside the coloured body and (0, 0) is the white corner, so the two
        // checks cover the colour kept and the colour made transparent.
        const QImage picture = EntryPicture(7 - n);
        EXPECT_EQ(picture.pixelColor(8, 8), kPatternColors[n]) << "pattern " << n;
        EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0) << "pattern " << n;
    }
    // The stored pattern keeps its white pixel.
    EXPECT_EQ(m_set->Get(0)->Image().pixelColor(0, 0), QColor(Qt::white));
    // Every named style shows the one common picture.
    EXPECT_FALSE(EntryPicture(0).isNull());
    // Entries 0 and 4 are the first and last line styles, and entry 5 is the first pattern.
    EXPECT_EQ(EntryPicture(0), EntryPicture(4));
    EXPECT_NE(EntryPicture(0), EntryPicture(5));
}

TEST_F(ToolBarTest, FillEntriesGiveTheHatchOfTheirName)
{
    Build(0);
    struct Case {
        int entry;
        UINT brushStyle;
        int hatch;
    };
    // The order matters: SOLID runs last, straight after DIAGCROSS, and so still finds that hatch
    // code in the pen. For the hatched fills the code is one less than the entry, for example
    // entry 4 gives HS_BDIAGONAL, which is 3.
    const Case cases[] = {
        {1, BS_HATCHED, HS_HORIZONTAL}, {2, BS_HATCHED, HS_VERTICAL}, {3, BS_HATCHED, HS_FDIAGONAL},
        {4, BS_HATCHED, HS_BDIAGONAL},  {5, BS_HATCHED, HS_CROSS},    {6, BS_HATCHED, HS_DIAGCROSS},
        {0, BS_SOLID, HS_DIAGCROSS}, // solid keeps the last hatch code
    };
    // The mode must be set before the list is filled, since it decides whether line styles or
    // fills are listed.
    LocalPen().m_bPenMode = FALSE;
    m_bar.FillStyles(LocalPen());
    for (const Case &c : cases) {
        SCOPED_TRACE(Combo()->itemText(c.entry).toStdString());
        // The engine keeps its records from one case to the next, so each case counts from where
        // the last one ended.
        const std::size_t before = Sent().size();
        Choose(c.entry);
        EXPECT_EQ(LocalPen().m_nBrushStyle, c.brushStyle);
        EXPECT_EQ(LocalPen().m_nHatch, c.hatch);
        ASSERT_EQ(Sent().size(), before + 1);
        // In the pen record the brush style is the word at byte 36 and the hatch the word at byte
        // 40.
        EXPECT_EQ(WireWord(Sent().back().bytes, 36), c.brushStyle);
        EXPECT_EQ(WireWord(Sent().back().bytes, 40), std::uint32_t(c.hatch));
        EXPECT_EQ(LocalPen().lopnStyle, UINT(PS_SOLID)); // the pen half is left alone
    }
}

TEST_F(ToolBarTest, ListSelectsThePensCurrentStyle)
{
    Build(3);
    struct Case {
        BOOL penMode;
        UINT style;
        UINT brushStyle;
        int hatch;
        int selected;
    };
    // Only the half that belongs to the mode counts. The brush cases all carry PS_DOT, which would
    // select entry 2 if the pen half were read; instead HS_BDIAGONAL (3) selects entry 4. Pattern
    // 101 is in the list, yet a pen that holds it selects nothing. An unknown hatch also selects
    // nothing, whereas a fill kind that is not hatched falls back to SOLID.
    const Case cases[] = {
        {TRUE, PS_DASHDOT, BS_SOLID, 0, 3},
        {TRUE, 101, BS_SOLID, 0, -1}, // a pattern pen: nothing selected
        {TRUE, 7, BS_SOLID, 0, -1},   // no such entry
        {FALSE, PS_DOT, BS_HATCHED, HS_BDIAGONAL, 4},
        {FALSE, PS_DOT, BS_HATCHED, HS_HORIZONTAL, 1},
        {FALSE, PS_DOT, BS_SOLID, HS_CROSS, 0},
        {FALSE, PS_DOT, 1, HS_CROSS, 0}, // a fill kind without brush
        {FALSE, PS_DOT, BS_HATCHED, 9, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "pen mode " << c.penMode << ", style " << c.style << ", fill "
                                        << c.brushStyle << "/" << c.hatch);
        CVPenData pen;
        pen.m_bPenMode = c.penMode;
        pen.lopnStyle = c.style;
        pen.m_nBrushStyle = c.brushStyle;
        pen.m_nHatch = c.hatch;
        m_bar.FillStyles(pen);
        EXPECT_EQ(Combo()->currentIndex(), c.selected);
        if (c.selected == 4) {
            EXPECT_EQ(Combo()->currentText(), "BDIAGONAL");
        }
        // With nothing selected the bar reports -2, which differs from the combo box's own index
        // of -1.
        EXPECT_EQ(m_bar.GetSelectedValue(), c.selected < 0 ? -2 : Combo()->itemData(c.selected).toInt());
    }
}

TEST_F(ToolBarTest, PatternPenLeavesNoSelectionUntilTheUserPicksOne)
{
    Build(3);
    LocalPen().lopnStyle = 101;
    m_bar.FillStyles(LocalPen());
    EXPECT_EQ(m_bar.GetSelectedValue(), -2);
    // Running the command with no entry selected must leave the pattern pen as it is and send
    // nothing; otherwise merely showing such a pen could lose its pattern.
    vstyle::OnPenStyle(&m_bar, m_engine);
    EXPECT_EQ(LocalPen().lopnStyle, 101u);
    EXPECT_TRUE(Sent().empty());

    Choose(Combo()->findText("ﾊﾟﾀｰﾝ 0"));
    EXPECT_EQ(LocalPen().lopnStyle, 100u);
    ASSERT_EQ(Sent().size(), 1u);
    // The pen style is the word at byte 16 of the record, and a pattern travels there as its list
    // value, 100 for pattern 0.
    EXPECT_EQ(WireWord(Sent()[0].bytes, 16), 100u);
    Choose(Combo()->findText("DASH"));
    EXPECT_EQ(LocalPen().lopnStyle, UINT(PS_DASH));
    EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(ToolBarTest, UserChoiceReachesTheFrameAfterTheListIsDone)
{
    Build(0);
    m_bar.FillStyles(LocalPen());
    // The spy is attached before the second fill, so a command caused by filling would be counted
    // along with the key press.
    QSignalSpy command(&m_bar, &CVToolBar::styleCommand);
    m_bar.FillStyles(LocalPen()); // filling is no choice
    QTest::keyClick(Combo(), Qt::Key_Down);
    EXPECT_EQ(Combo()->currentIndex(), 1);
    EXPECT_EQ(command.count(), 0); // posted, not called
    // Waiting runs the event loop, which is what delivers the posted command. The count of exactly
    // one afterwards also shows that neither fill had posted one of its own.
    EXPECT_TRUE(command.wait(1000));
    EXPECT_EQ(command.count(), 1);
}

TEST_F(ToolBarTest, PenAndBrushButtonsRefillTheListAndSendNothing)
{
    Build(3);
    LocalPen().lopnStyle = PS_DOT;
    // Both halves of the pen get a style other than solid, so each switch of mode has to bring
    // back its own: CROSS for the brush, DOT for the pen.
    LocalPen().SetBrushStyle(BS_HATCHED, HS_CROSS);
    m_bar.FillStyles(LocalPen());

    vstyle::OnPenOrBrush(ID_BRUSH, &m_bar);
    EXPECT_FALSE(LocalPen().m_bPenMode);
    EXPECT_EQ(Combo()->count(), 7);
    EXPECT_EQ(Combo()->currentText(), "CROSS");

    vstyle::OnPenOrBrush(ID_PEN, &m_bar);
    EXPECT_TRUE(LocalPen().m_bPenMode);
    // Five line styles and three patterns; the patterns were absent from the seven fills and
    // return with pen mode.
    EXPECT_EQ(Combo()->count(), 8);
    EXPECT_EQ(Combo()->currentText(), "DOT");
    EXPECT_TRUE(Sent().empty());
}

TEST_F(ToolBarTest, MaskTogglesAndSendsOnePenRecordEachTime)
{
    vstyle::OnMask(m_engine);
    EXPECT_TRUE(LocalPen().m_bMask);
    ASSERT_EQ(Sent().size(), 1u);
    // This refers into the engine's own list, which the next send may move in memory, so it is
    // read only before the second toggle.
    const std::vector<std::uint8_t> &record = Sent()[0].bytes;
    ASSERT_EQ(record.size(), 72u);
    // Byte 4 holds the message type, and byte 68 below it the mask flag.
    EXPECT_EQ(record[4], 19);
    EXPECT_EQ(WireWord(record, 8), 0u); // colour-swap flag word
    EXPECT_EQ(record[68], 1);
    EXPECT_EQ(Sent()[0].to, 0u); // to everyone

    vstyle::OnMask(m_engine);
    EXPECT_FALSE(LocalPen().m_bMask);
    ASSERT_EQ(Sent().size(), 2u);
    EXPECT_EQ(Sent()[1].bytes[68], 0);
}

TEST_F(ToolBarTest, WithoutEngineNothingIsSent)
{
    // Without an engine the send reports failure, but the mask below still toggles: the local pen
    // changes whether or not anyone can be told.
    EXPECT_FALSE(vstyle::SendPenData(nullptr));
    vstyle::OnMask(nullptr);
    EXPECT_TRUE(LocalPen().m_bMask);
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(vstyle::SendPenData(m_engine));
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(ToolBarTest, ValuesTheListCannotHoldAreRefused)
{
    CVPenData pen;
    // The pen starts in pen mode. Here 5 is the first value past DASHDOTDOT and 99 the last one
    // below the patterns, while -2 is what the bar reports for no selection.
    for (int value : {-2, -1, 5, 99}) {
        EXPECT_FALSE(vstyle::ApplyStyleValue(value, pen)) << value;
    }
    pen.m_bPenMode = FALSE;
    // Fills end at 6, so 7 is refused, and 100 is refused because patterns count only in pen mode.
    for (int value : {-2, 7, 100}) {
        EXPECT_FALSE(vstyle::ApplyStyleValue(value, pen)) << value;
    }
    // A refused value must leave both halves of the pen untouched.
    EXPECT_EQ(pen.lopnStyle, UINT(PS_SOLID));
    EXPECT_EQ(pen.m_nBrushStyle, UINT(BS_SOLID));
}

} // namespace
