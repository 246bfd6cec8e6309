// The pen record: tool range, pens and brushes, raster mode, patterns, wire image.

#include "RecordCompare.h"
#include "WireTestUtil.h"

#include "canvas/CanvasPaint.h"
#include "platform/GdiCanvas.h"
#include "platform/PatternSet.h"
#include "protocol/DrawMessages.h"
#include "settings/AppState.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

using Range = CRange<unsigned int>;

Range Tool(unsigned int value)
{
    // Arguments are lower bound, upper bound, value; both bounds belong to the range.
    return Range(2000, 2010, value);
}

TEST(Range, ClampsAndWraps)
{
    Range tool = Tool(2004);
    // Assigning a plain number keeps the bounds and moves the value to the nearest one: 1999
    // becomes 2000 and 2011 becomes 2010.
    EXPECT_EQ((tool = 1999u).GetValue(), 2000u);
    EXPECT_EQ((tool = 2011u).GetValue(), 2010u);
    EXPECT_EQ((tool = 0u).GetValue(), 2000u);
    EXPECT_EQ((tool = 0xFFFFFFFFu).GetValue(), 2010u);

    tool = 2010u;
    // Stepping differs from assigning: going past a bound continues at the opposite one instead of
    // stopping.
    EXPECT_EQ((++tool).GetValue(), 2000u);
    EXPECT_EQ((--tool).GetValue(), 2010u);
    tool = 2005u;
    EXPECT_EQ((++tool).GetValue(), 2006u);
    EXPECT_EQ((--tool).GetValue(), 2005u);

    // Postfix forms hand back the old value with the range's bounds.
    tool = 2010u;
    const Range old = tool++;
    EXPECT_EQ(old.GetValue(), 2010u);
    EXPECT_EQ(old.m_nMin, 2000u);
    EXPECT_EQ(old.m_nMax, 2010u);
    EXPECT_EQ(tool.GetValue(), 2000u);
    // Returns 2000 from before the step, while the range itself has already wrapped down to 2010.
    EXPECT_EQ((tool--).GetValue(), 2000u);
    EXPECT_EQ(tool.GetValue(), 2010u);
}

TEST(Range, StepsWrapAtTheEndsOfTheNumbers)
{
    // Here the bounds are also the limits of the unsigned type, so the step overflows the number
    // itself: 0xFFFFFFFF + 1 must give 0, and 0 - 1 must give 0xFFFFFFFF.
    Range all(0, 0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_EQ((++all).GetValue(), 0u);
    EXPECT_EQ((--all).GetValue(), 0xFFFFFFFFu);
    // With a single allowed value each step wraps straight back to it.
    Range one(7, 7, 7);
    EXPECT_EQ((++one).GetValue(), 7u);
    EXPECT_EQ((--one).GetValue(), 7u);
}

TEST(Range, AssignmentTakesBoundsThenClampsValue)
{
    Range narrow(5, 6, 5);
    // Writing the member directly bypasses the clamping that assignment does.
    narrow.m_nValue = 9; // out of its own range, as a peer might send it
    Range tool = Tool(2004);
    // The order matters: with the bounds 5..6 taken first, 9 becomes 6. Clamping against the old
    // 2000..2010 first would give 2000, which lies outside the new range.
    tool = narrow;
    EXPECT_EQ(tool.m_nMin, 5u);
    EXPECT_EQ(tool.m_nMax, 6u);
    EXPECT_EQ(tool.GetValue(), 6u);
}

TEST(Range, ComparisonsLookAtValuesOnly)
{
    const Range a(0, 100, 3);
    const Range b(2000, 2010, 2000);
    const Range c(50, 60, 50);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(a <= b);
    EXPECT_FALSE(a > b);
    EXPECT_FALSE(a >= b);
    EXPECT_TRUE(a != b);
    EXPECT_FALSE(a == b);
    // Equal although the bounds are 50..60 and 0..100, because both values are 50.
    EXPECT_TRUE(c == Range(0, 100, 50));
    EXPECT_TRUE(c <= Range(0, 100, 50));
    EXPECT_TRUE(c >= Range(0, 100, 50));
}

TEST(PenData, NewRecordDrawsBlackSolidWidthOneInCopyMode)
{
    CVPenData pen;
    QImage image(8, 8, QImage::Format_RGB32);
    vgdi::GdiCanvas canvas(&image);
    // Starts from another mode, so that the copy mode seen below can only come from PreparePen.
    canvas.SetROP2(R2_XORPEN);
    const auto qpen = pen.PreparePen(&canvas);
    ASSERT_TRUE(qpen);
    EXPECT_EQ(canvas.GetROP2(), R2_COPYPEN);
    EXPECT_EQ(qpen->style(), Qt::SolidLine);
    EXPECT_EQ(qpen->width(), 1);
    EXPECT_EQ(vgdi::ColorrefFromColor(qpen->color()), 0u);
    const auto brush = pen.PrepareBrush(&canvas);
    ASSERT_TRUE(brush);
    EXPECT_EQ(brush->style(), Qt::SolidPattern);
    EXPECT_EQ(vgdi::ColorrefFromColor(brush->color()), 0u);
    EXPECT_EQ(pen.m_tool.GetValue(), 2004u);
    EXPECT_EQ(pen.m_crSecondary, 0x00FFFFFFu);
    EXPECT_FALSE(pen.IsPattern());
}

TEST(PenData, SwapUsesSecondaryExceptForHatchLines)
{
    CVPenData pen;
    // Red differs from the white default of the secondary colour, so each check below shows which
    // of the two was used.
    pen.lopnColor = RGB(255, 0, 0);
    pen.ToggleSecondary();
    EXPECT_EQ(vgdi::ColorrefFromColor(pen.MakePen().color()), 0x00FFFFFFu);
    EXPECT_EQ(vgdi::ColorrefFromColor(pen.MakeSolidBrush().color()), 0x00FFFFFFu);
    // Hatch lines keep the primary colour even while the swap is on; only the pen and the solid
    // brush change to white.
    const QBrush hatch = pen.MakeHatchBrush(HS_CROSS);
    EXPECT_EQ(hatch.style(), Qt::CrossPattern);
    EXPECT_EQ(vgdi::ColorrefFromColor(hatch.color()), RGB(255, 0, 0));
    pen.ToggleSecondary();
    EXPECT_EQ(vgdi::ColorrefFromColor(pen.MakePen().color()), RGB(255, 0, 0));
    EXPECT_EQ(pen.MakeNullBrush().style(), Qt::NoBrush);
}

TEST(PenData, BrushByFillKind)
{
    struct Row {
        UINT brushStyle;
        int hatch;
        // Empty means that PrepareBrush returns no brush at all, which is not the same as a brush
        // of style Qt::NoBrush.
        std::optional<Qt::BrushStyle> expected;
    };
    // The hatch number counts only for BS_HATCHED, so the solid row ignores its 3. Hatches run
    // from 0 to 5, which puts 6 and -1 just outside on either side.
    const Row rows[] = {
        {BS_SOLID, 3, Qt::SolidPattern},
        {BS_HATCHED, HS_HORIZONTAL, Qt::HorPattern},
        {BS_HATCHED, HS_DIAGCROSS, Qt::DiagCrossPattern},
        {BS_NULL, 0, std::nullopt},
        {3, 0, std::nullopt},
        {0xFFFFFFFFu, 0, std::nullopt},
        {BS_HATCHED, 6, std::nullopt},
        {BS_HATCHED, -1, std::nullopt},
    };
    QImage image(8, 8, QImage::Format_RGB32);
    vgdi::GdiCanvas canvas(&image);
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.brushStyle << "/" << row.hatch);
        CVPenData pen;
        pen.m_nBrushStyle = row.brushStyle;
        pen.m_nHatch = row.hatch;
        const auto brush = pen.PrepareBrush(&canvas);
        // Compares only whether a brush exists; the style may be read only when there is one.
        ASSERT_EQ(brush.has_value(), row.expected.has_value());
        if (brush) {
            EXPECT_EQ(brush->style(), *row.expected);
        }
    }
}

TEST(PenData, PenStylesThatMakeNoPen)
{
    QImage image(8, 8, QImage::Format_RGB32);
    vgdi::GdiCanvas canvas(&image);
    // Numbers that are no pen style, among them 100 and 103, which lie in the pattern numbering
    // that starts at 100. Unknown styles give an empty result rather than falling back to a solid
    // pen.
    for (UINT style : {6u, 99u, 100u, 103u, 0xFFFFFFFFu}) {
        CVPenData pen;
        pen.lopnStyle = style;
        EXPECT_FALSE(pen.PreparePen(&canvas)) << style;
    }
    CVPenData dashed;
    dashed.lopnStyle = PS_DASHDOTDOT;
    ASSERT_TRUE(dashed.PreparePen(&canvas));
    EXPECT_EQ(dashed.PreparePen(&canvas)->style(), Qt::DashDotDotLine);
}

TEST(PenData, MaskRuleAndMissingCanvas)
{
    QImage image(8, 8, QImage::Format_RGB32);
    vgdi::GdiCanvas canvas(&image);
    CVPenData pen;
    pen.m_bMask = TRUE;
    ASSERT_TRUE(pen.PreparePen(&canvas));
    EXPECT_EQ(canvas.GetROP2(), R2_MASKPEN);
    pen.m_bMask = FALSE;
    // The brush sets the mode as well, so it undoes the mask mode that the pen left on the canvas.
    ASSERT_TRUE(pen.PrepareBrush(&canvas));
    EXPECT_EQ(canvas.GetROP2(), R2_COPYPEN);
    // Even a brush that cannot be made sets the mode.
    pen.m_bMask = TRUE;
    pen.m_nBrushStyle = BS_NULL;
    EXPECT_FALSE(pen.PrepareBrush(&canvas));
    EXPECT_EQ(canvas.GetROP2(), R2_MASKPEN);

    EXPECT_FALSE(pen.PreparePen(nullptr));
    EXPECT_FALSE(pen.PrepareBrush(nullptr));
    pen.lopnStyle = 100;
    // A pattern style with neither canvas nor pattern set gives null instead of reaching through
    // either pointer.
    EXPECT_EQ(vcanvas::PreparePattern(pen, nullptr, nullptr), nullptr);
}

TEST(PenData, SetBrushStyle)
{
    CVPenData pen;
    pen.SetBrushStyle(BS_HATCHED, HS_BDIAGONAL);
    EXPECT_EQ(pen.m_nBrushStyle, BS_HATCHED);
    EXPECT_EQ(pen.m_nHatch, HS_BDIAGONAL);
    // Changing to solid takes the style but leaves the stored hatch as it was.
    pen.SetBrushStyle(BS_SOLID, HS_CROSS);
    EXPECT_EQ(pen.m_nBrushStyle, BS_SOLID);
    EXPECT_EQ(pen.m_nHatch, HS_BDIAGONAL); // the hatch stays
    // A style other than solid or hatched is ignored here, so neither field changes.
    pen.SetBrushStyle(BS_NULL, HS_CROSS);
    EXPECT_EQ(pen.m_nBrushStyle, BS_SOLID);
    EXPECT_EQ(pen.m_nHatch, HS_BDIAGONAL);
}

class PatternTest : public testing::Test
{
protected:
    // A fatal failure here keeps the test body from running without a directory to write to.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Patterns are numbered in the order they are added, starting at 0. A fatal failure leaves
    // only this helper; the calling test goes on.
    void AddPatterns(int count)
    {
        for (int i = 0; i < count; ++i) {
            QImage image(16, 16, QImage::Format_RGB32);
            // Gives each picture its own shade of red; up to 7 pictures (6 * 40 = 240) stay within
            // one colour byte.
            image.fill(qRgb(i * 40, 0, 0));
            const QString path = m_dir.filePath(QString("p%1.bmp").arg(i));
            ASSERT_TRUE(image.save(path, "BMP"));
            ASSERT_TRUE(m_patterns.Add(path));
        }
    }

    // Deletes the saved pictures when the test ends. Being declared first, it is destroyed after
    // the pattern set.
    QTemporaryDir m_dir;
    CPatternSet m_patterns;
};

TEST_F(PatternTest, StyleSelectsPatternByNumber)
{
    AddPatterns(4);
    QImage image(8, 8, QImage::Format_RGB32);
    vgdi::GdiCanvas canvas(&image);
    CVPenData pen;
    pen.lopnStyle = 103;
    pen.m_bMask = TRUE;
    EXPECT_TRUE(pen.IsPattern());
    // The number is the style minus 100, so 103 picks pattern 3, the last of the four added.
    // Finding it also sets the raster mode from the mask flag.
    EXPECT_EQ(vcanvas::PreparePattern(pen, &canvas, &m_patterns), m_patterns.Get(3));
    EXPECT_EQ(canvas.GetROP2(), R2_MASKPEN);
    EXPECT_FALSE(pen.PreparePen(&canvas));

    pen.lopnStyle = PS_SOLID;
    EXPECT_EQ(vcanvas::PreparePattern(pen, &canvas, &m_patterns), nullptr);
}

TEST_F(PatternTest, MissingPatternLeavesTheModeAlone)
{
    AddPatterns(3);
    QImage image(8, 8, QImage::Format_RGB32);
    vgdi::GdiCanvas canvas(&image);
    CVPenData pen;
    pen.m_bMask = TRUE;
    // Three patterns have numbers 0 to 2, so 103 asks for the first one missing. The others test
    // the subtraction: 0x80000063 - 100 is 0x7FFFFFFF, the largest int, and 0xFFFFFFFF - 100 would
    // be negative as an int.
    for (UINT style : {103u, 0x80000063u, 0xFFFFFFFFu}) {
        pen.lopnStyle = style;
        EXPECT_EQ(vcanvas::PreparePattern(pen, &canvas, &m_patterns), nullptr) << style;
        // The mask flag is set, yet the canvas keeps its initial copy mode, since nothing was
        // found to draw with.
        EXPECT_EQ(canvas.GetROP2(), R2_COPYPEN);
    }
}

// Type 0x13 is 19. These 12 bytes and the 60 of the record make the 72-byte wire size.
const Bytes kPenHeader = Hex("00000000 13000000 00000000");

// A pen record as a peer sends it: style 1, width 3, tool range and value as given.
Bytes PenBlock(std::uint32_t reserved, std::uint32_t toolMin, std::uint32_t toolMax, std::uint32_t tool,
               std::uint32_t rangeHeader = 0)
{
    // Splits by shifting, so the bytes come out low first whatever the byte order of the machine.
    auto le = [](std::uint32_t v) {
        return Bytes{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    };
    return kPenHeader + le(reserved) + Hex("01000000 03000000 00000000 ff000000 ffffff00 00000000 00000000") +
           Hex("00000000") + le(rangeHeader) + le(toolMin) + le(toolMax) + le(tool) +
           Hex("01000000 00000000");
}

const CVPenData &PenOf(const std::unique_ptr<DPM_MESSAGE> &message)
{
    // The reference points into the message, so callers must keep the message in a variable for as
    // long as they read the pen.
    return dynamic_cast<DPM_PENDAT &>(*message).m_pen;
}

TEST(PenWire, ReservedWordsPlayNoPart)
{
    const auto plain = Parse(PenBlock(0, 2000, 2010, 2005));
    // Differs from the plain block only in the two reserved words, one at the start of the record
    // and one ahead of the tool's bounds.
    const auto noisy = Parse(PenBlock(0xDEADBEEF, 2000, 2010, 2005, 0x12345678));
    ExpectSamePen(PenOf(plain), PenOf(noisy));
    EXPECT_EQ(PenOf(plain).lopnStyle, PS_DASH);
    EXPECT_EQ(PenOf(plain).lopnWidth.x, 3);
    EXPECT_EQ(PenOf(plain).lopnColor, 0xFFu);
}

// The tool of a received record ends up inside the record's range; a range
// whose bounds are crossed is no range, and the program's own is kept.
TEST(PenWire, ToolIsClampedIntoASoundRange)
{
    struct Row {
        std::uint32_t min, max, tool;
        std::uint32_t expectMin, expectMax, expectTool;
    };
    // Crossed bounds such as 3000..1000 are replaced by 2000..2010 before clamping, so 2500
    // becomes 2010. Equal bounds are sound: 5..5 turns 9 into 5.
    const Row rows[] = {
        {2000, 2010, 2015, 2000, 2010, 2010}, {2000, 2010, 5, 2000, 2010, 2000},
        {0, 0xFFFFFFFF, 7, 0, 0xFFFFFFFF, 7}, {3000, 1000, 2500, 2000, 2010, 2010},
        {2010, 2000, 2004, 2000, 2010, 2004}, {5, 5, 9, 5, 5, 5},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.min << ".." << row.max << " " << row.tool);
        const auto message = Parse(PenBlock(0, row.min, row.max, row.tool));
        const CVPenData &pen = PenOf(message);
        EXPECT_EQ(pen.m_tool.m_nMin, row.expectMin);
        EXPECT_EQ(pen.m_tool.m_nMax, row.expectMax);
        EXPECT_EQ(pen.m_tool.GetValue(), row.expectTool);
    }
}

} // namespace
