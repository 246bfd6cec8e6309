// LineTo: which pixels a line sets, its ends, ties, styles and wide pens.

#include "GdiTestSupport.h"

#include <random>

using namespace gditest;

namespace
{

// `count` pixels from (x, y) in steps of (dx, dy).
PixelSet Run(int x, int y, int dx, int dy, int count)
{
    // With dx of -1 the run goes leftwards: Run(40, 20, -1, 0, 6) gives x = 40 down to 35, so a
    // line to x = 34 has its end left out. A count of 0 gives the empty set.
    PixelSet pixels;
    for (int i = 0; i < count; ++i)
        pixels.insert({x + i * dx, y + i * dy});
    return pixels;
}

// `name` becomes the suffix of the generated test's name, so it must be unique in the suite and
// hold letters, digits or underscores. `pixels` lists what lands on the 300 x 60 canvas, after
// clipping.
struct LineCase {
    const char *name;
    QPoint from;
    QPoint to;
    PixelSet pixels;
};

class Lines : public ::testing::TestWithParam<LineCase>
{
};

TEST_P(Lines, SetExactlyTheseWidthOnePixels)
{
    const LineCase &c = GetParam();
    // ClippedRight depends on this width: a line from x = 295 to 310 keeps x = 295..299, five
    // pixels.
    Paper paper(300, 60);
    paper.dc.MoveTo(c.from.x(), c.from.y());
    paper.dc.LineTo(c.to.x(), c.to.y());
    EXPECT_EQ(paper.Changed(), c.pixels);
    // The dirty rectangle must be the tight bounds of the painted pixels, not of the requested
    // line. For ZeroLength and WhollyOutside the set is empty and Bounds gives a default QRect, so
    // the canvas must report just that.
    EXPECT_EQ(paper.dc.TakeDirtyRect(), Bounds(c.pixels));
}

INSTANTIATE_TEST_SUITE_P(
    Gdi, Lines,
    ::testing::Values(
        // Start pixel drawn, end pixel left out, in all eight directions.
        LineCase{"East", {40, 20}, {46, 20}, Run(40, 20, 1, 0, 6)},
        LineCase{"West", {40, 20}, {34, 20}, Run(40, 20, -1, 0, 6)},
        LineCase{"South", {40, 20}, {40, 26}, Run(40, 20, 0, 1, 6)},
        LineCase{"North", {40, 20}, {40, 14}, Run(40, 20, 0, -1, 6)},
        LineCase{"SouthEast", {40, 20}, {46, 26}, Run(40, 20, 1, 1, 6)},
        LineCase{"NorthWest", {40, 20}, {34, 14}, Run(40, 20, -1, -1, 6)},
        LineCase{"NorthEast", {40, 20}, {46, 14}, Run(40, 20, 1, -1, 6)},
        LineCase{"SouthWest", {40, 20}, {34, 26}, Run(40, 20, -1, 1, 6)},
        // A half-pixel tie puts the minor coordinate on the smaller value,
        // whichever way the line is drawn.
        LineCase{"TieForwards", {280, 14}, {284, 16}, {{280, 14}, {281, 14}, {282, 15}, {283, 15}}},
        LineCase{"TieBackwards", {284, 16}, {280, 14}, {{284, 16}, {283, 15}, {282, 15}, {281, 14}}},
        LineCase{"TieSteepForwards", {10, 10}, {12, 14}, {{10, 10}, {10, 11}, {11, 12}, {11, 13}}},
        LineCase{"TieSteepBackwards", {12, 14}, {10, 10}, {{12, 14}, {11, 13}, {11, 12}, {10, 11}}},
        LineCase{"TieUpwards", {280, 16}, {284, 14}, {{280, 16}, {281, 15}, {282, 15}, {283, 14}}},
        LineCase{"ShallowNoTie", {0, 0}, {6, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 2}}},
        LineCase{"ZeroLength", {40, 20}, {40, 20}, {}},
        // Clipped at the edges; negative coordinates are fine.
        LineCase{"ClippedLeft", {-5, 3}, {4, 3}, Run(0, 3, 1, 0, 4)},
        LineCase{"ClippedDiagonal", {-3, -3}, {3, 3}, Run(0, 0, 1, 1, 3)},
        LineCase{"ClippedRight", {295, 50}, {310, 50}, Run(295, 50, 1, 0, 5)},
        LineCase{"WhollyOutside", {-50, -10}, {400, -10}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LineChain, PaintsEveryJointOnceUnderXor)
{
    // White XOR white is black: a joint painted twice would come back white.
    Paper paper(40, 40);
    paper.dc.SelectPen(vgdi::GdiPen(PS_SOLID, 1, kWhite));
    paper.dc.SetROP2(R2_XORPEN);
    // One MoveTo serves all four lines, because LineTo leaves the current position at its end
    // point. That point is not painted by its own line but is the first pixel of the next. The
    // last line stops short of (10, 10), which the first line has painted, so 4 x 10 pixels make
    // up the 40-pixel outline.
    paper.dc.MoveTo(10, 10);
    paper.dc.LineTo(20, 10);
    paper.dc.LineTo(20, 20);
    paper.dc.LineTo(10, 20);
    paper.dc.LineTo(10, 10);
    const PixelSet square = Minus(Block(10, 10, 20, 20), Block(11, 11, 19, 19));
    EXPECT_EQ(paper.WithColour(kBlack), square);
    // Together with the check above, this rules out changed pixels of any colour but black.
    EXPECT_EQ(paper.Changed(), square);
}

TEST(LineChain, XorTwiceRestoresThePicture)
{
    Paper paper(64, 64);
    paper.dc.SelectPen(vgdi::GdiPen(PS_SOLID, 1, kCyan));
    paper.dc.Rectangle(5, 5, 50, 50); // something under the lines
    // A deep copy, so that drawing through `dc` cannot alter the picture to compare with.
    const QImage before = paper.image.copy();
    // Set after the rectangle, which has to be painted in the default mode, and kept in force
    // while the loop below changes pens.
    paper.dc.SetROP2(R2_XORPEN);
    for (int width : {1, 4}) {
        paper.dc.SelectPen(vgdi::GdiPen(PS_SOLID, width, kRed));
        // The second pass must hit the same pixels as the first. Where lines of one pass cross or
        // overlap, a pixel may flip more than once, but two equal passes still make an even number
        // of flips. MoveTo is repeated because a pass ends at (8, 12).
        for (int pass = 0; pass < 2; ++pass) {
            paper.dc.MoveTo(2, 60);
            paper.dc.LineTo(30, 3);
            paper.dc.LineTo(61, 40);
            paper.dc.LineTo(8, 12);
        }
        EXPECT_EQ(paper.image, before) << "width " << width;
    }
}

// Renders a horizontal line of `length` pixels as 'x' (pen), '-' (gap in the
// background colour) and '.' (untouched).
std::string Dashes(UINT style, int mode, int length, int from = 0)
{
    Paper paper(length + from + 2, 3);
    paper.dc.SelectPen(vgdi::GdiPen(style, 1, kBlack));
    // Red tells a gap painted in the background colour from a pixel left white.
    paper.dc.SetBkColor(kRed);
    paper.dc.SetBkMode(mode);
    paper.dc.MoveTo(from, 1);
    // The end pixel is left out, so ending at from + length paints or skips exactly `length`
    // positions.
    paper.dc.LineTo(from + length, 1);
    std::string row;
    for (int x = from; x < from + length; ++x)
        row += paper.At(x, 1) == kBlack ? 'x' : paper.At(x, 1) == kRed ? '-' : '.';
    return row;
}

TEST(LineStyle, DashPatternsInOpaqueAndTransparentMode)
{
    struct Case {
        UINT style;
        // One period of 24 pixels, written as Dashes returns it in opaque mode. Shorter patterns
        // are repeated to fill it: PS_DOT comes round after 6 pixels.
        std::string period;
    };
    const Case cases[] = {
        {PS_SOLID, "xxxxxxxxxxxxxxxxxxxxxxxx"},      {PS_DASH, "xxxxxxxxxxxxxxxxxx------"},
        {PS_DOT, "xxx---xxx---xxx---xxx---"},        {PS_DASHDOT, "xxxxxxxxx------xxx------"},
        {PS_DASHDOTDOT, "xxxxxxxxx---xxx---xxx---"},
    };
    for (const Case &c : cases) {
        // Two periods and five pixels more, 53 in all, show that the pattern wraps round correctly
        // and may be cut off in the middle of a dash.
        const std::string twice = c.period + c.period + c.period.substr(0, 5);
        EXPECT_EQ(Dashes(c.style, OPAQUE, int(twice.size())), twice) << "style " << c.style;
        // In transparent mode the gaps fall in the same places but leave the canvas untouched.
        std::string transparent = twice;
        std::replace(transparent.begin(), transparent.end(), '-', '.');
        EXPECT_EQ(Dashes(c.style, TRANSPARENT, int(twice.size())), transparent) << "style " << c.style;
    }
    EXPECT_EQ(Dashes(PS_NULL, OPAQUE, 10), "..........");
}

TEST(LineStyle, PhaseRestartsAtEveryLineTo)
{
    Paper paper(60, 3);
    paper.dc.SelectPen(vgdi::GdiPen(PS_DOT, 1, kBlack));
    paper.dc.SetBkMode(TRANSPARENT);
    paper.dc.MoveTo(0, 1);
    paper.dc.LineTo(4, 1); // xxx. (the fourth pixel is a gap)
    paper.dc.LineTo(12, 1);
    // The second line starts afresh at x = 4: three on, three off, two on, up to x = 11. Had the
    // phase carried over, x = 4 and 5 would be gaps. The last '.' is the end pixel at x = 12.
    EXPECT_EQ(paper.Picture(QRect(0, 1, 13, 1))[0], "ooo.ooo...oo.");
}

TEST(LineStyle, CountedAlongTheLongerAxis)
{
    // A steep dotted line: three rows on, three rows off, whatever the x.
    Paper paper(20, 30);
    paper.dc.SelectPen(vgdi::GdiPen(PS_DOT, 1, kBlack));
    paper.dc.SetBkMode(TRANSPARENT);
    paper.dc.MoveTo(2, 0);
    // dx is 10 and dy is 24, so the line takes 24 steps down the rows, and the dash pattern
    // advances by one pixel a row.
    paper.dc.LineTo(12, 24);
    const PixelSet black = paper.WithColour(kBlack);
    std::string onRows;
    for (int y = 0; y < 24; ++y) {
        bool on = false;
        for (const Pixel &p : black)
            on = on || p.second == y;
        onRows += on ? 'x' : '.';
    }
    EXPECT_EQ(onRows, "xxx...xxx...xxx...xxx...");
    // Twelve rows are on, so twelve pixels means one in each of them; the string above would not
    // notice a second pixel in a row.
    EXPECT_EQ(black.size(), 12u);
}

TEST(LineStyle, DashedZeroLengthLinePaintsNothing)
{
    Paper paper(10, 10);
    paper.dc.SelectPen(vgdi::GdiPen(PS_DASH, 1, kBlack));
    paper.dc.MoveTo(5, 5);
    paper.dc.LineTo(5, 5);
    EXPECT_TRUE(paper.Changed().empty());
}

TEST(WidePen, WidthThreeLineHasRoundCaps)
{
    Paper paper(130, 20);
    paper.dc.SelectPen(vgdi::GdiPen(PS_SOLID, 3, kBlack));
    paper.dc.MoveTo(10, 10);
    paper.dc.LineTo(110, 10);
    // A wide line covers its end point, unlike a line of width 1. The middle row reaches one pixel
    // past both ends, 9..111, while the rows above and below stop at 10 and 110, which is the
    // plus-shaped dot swept along the line.
    const PixelSet expected =
        Union(Block(9, 10, 111, 10), Union(Block(10, 9, 110, 9), Block(10, 11, 110, 11)));
    EXPECT_EQ(paper.Changed(), expected);
    EXPECT_EQ(paper.dc.TakeDirtyRect(), QRect(QPoint(9, 9), QPoint(111, 11)));
}

TEST(WidePen, ZeroLengthPaintsTheDot)
{
    struct Case {
        int width;
        std::vector<std::string> dot;
    };
    // Width 3 is the 5-pixel plus; larger dots are round, even widths
    // lean one pixel up and left of the point.
    const Case cases[] = {
        {2, {".....", ".oo..", ".oo..", ".....", "....."}},
        {3, {".....", "..o..", ".ooo.", "..o..", "....."}},
        {4, {"......", "..oo..", ".oooo.", ".oooo.", "..oo..", "......"}},
        {5, {".......", "..ooo..", ".ooooo.", ".ooooo.", ".ooooo.", "..ooo..", "......."}},
    };
    for (const Case &c : cases) {
        Paper paper(20, 20);
        paper.dc.SelectPen(vgdi::GdiPen(PS_SOLID, c.width, kBlack));
        paper.dc.MoveTo(10, 10);
        paper.dc.LineTo(10, 10);
        const int size = int(c.dot.size());
        // The point (10, 10) sits at index `half` of the window in both directions. For width 4
        // the window starts at 7 and the dot covers 8..11: two pixels before the point and one
        // after it.
        const int half = size / 2;
        EXPECT_EQ(paper.Picture(QRect(10 - half, 10 - half, size, size)), c.dot) << "width " << c.width;
        // The picture shows just the window; the bounds of all changed pixels catch strays outside
        // it.
        EXPECT_EQ(Bounds(paper.Changed()).size(), QSize(c.width, c.width)) << "width " << c.width;
    }
}

TEST(WidePen, IsSolidWhateverItsStyle)
{
    Paper dashed(60, 10);
    dashed.dc.SelectPen(vgdi::GdiPen(PS_DASHDOT, 2, kBlack));
    dashed.dc.MoveTo(2, 5);
    // At 53 pixels the line is longer than two dash periods, so a pattern that was still applied
    // would leave visible gaps.
    dashed.dc.LineTo(55, 5);
    Paper solid(60, 10);
    solid.dc.SelectPen(vgdi::GdiPen(PS_SOLID, 2, kBlack));
    solid.dc.MoveTo(2, 5);
    solid.dc.LineTo(55, 5);
    EXPECT_EQ(dashed.image, solid.image);
}

TEST(WidePen, XorPaintsEachPixelOfALineOnce)
{
    // Under XOR with white on white a pixel painted twice would turn back
    // white: the XOR footprint must equal the copied one, for every slope.
    const QPoint ends[] = {{50, 3}, {55, 40}, {20, 57}, {3, 30}, {31, 31}, {47, 12}};
    // Even and odd widths are both tried. The end (31, 31) is one step away, so there the round
    // ends overlap almost completely, the hardest case for painting once.
    for (int width : {2, 3, 6, 9}) {
        for (const QPoint &end : ends) {
            Paper copied(64, 64);
            copied.dc.SelectPen(vgdi::GdiPen(PS_SOLID, width, kBlack));
            copied.dc.MoveTo(30, 30);
            copied.dc.LineTo(end.x(), end.y());
            Paper xored(64, 64);
            xored.dc.SelectPen(vgdi::GdiPen(PS_SOLID, width, kWhite));
            xored.dc.SetROP2(R2_XORPEN);
            xored.dc.MoveTo(30, 30);
            xored.dc.LineTo(end.x(), end.y());
            EXPECT_EQ(xored.Changed(), copied.Changed()) << "width " << width;
            // The footprint check compares positions alone; this one also demands full black, so
            // no blended edge colours.
            EXPECT_EQ(xored.Changed(), xored.WithColour(kBlack));
        }
    }
}

TEST(WidePen, ClippedAtEveryEdge)
{
    Paper paper(20, 20);
    paper.dc.SelectPen(vgdi::GdiPen(PS_SOLID, 7, kBlack));
    paper.dc.MoveTo(-10, -10);
    paper.dc.LineTo(40, 40);
    // The line runs far past two corners, yet the dirty rectangle must stay within the canvas.
    EXPECT_EQ(paper.dc.TakeDirtyRect(), QRect(0, 0, 20, 20));
    EXPECT_EQ(paper.At(0, 0), kBlack);
    EXPECT_EQ(paper.At(19, 19), kBlack);
    // This corner is about 13 pixels from the diagonal, well beyond the pen's half width of 3.5.
    EXPECT_EQ(paper.At(19, 0), kWhite);
}

TEST(Pens, GdiCodesMapToPens)
{
    EXPECT_EQ(vgdi::GdiPen(PS_SOLID, 1, kRed).style(), Qt::SolidLine);
    EXPECT_EQ(vgdi::GdiPen(PS_DASH, 1, kRed).style(), Qt::DashLine);
    EXPECT_EQ(vgdi::GdiPen(PS_DOT, 1, kRed).style(), Qt::DotLine);
    EXPECT_EQ(vgdi::GdiPen(PS_DASHDOT, 1, kRed).style(), Qt::DashDotLine);
    EXPECT_EQ(vgdi::GdiPen(PS_DASHDOTDOT, 1, kRed).style(), Qt::DashDotDotLine);
    EXPECT_EQ(vgdi::GdiPen(PS_NULL, 1, kRed).style(), Qt::NoPen);
    // An unknown style code gives a pen that draws nothing, rather than a solid one.
    EXPECT_EQ(vgdi::GdiPen(103, 1, kRed).style(), Qt::NoPen);
    EXPECT_EQ(vgdi::GdiPen(PS_SOLID, 0, kRed).width(), 1);
    // Three different components expose swapped channels: a COLORREF keeps red in its lowest byte,
    // a QRgb keeps blue there.
    EXPECT_EQ(vgdi::ColorrefFromColor(vgdi::GdiPen(PS_SOLID, 4, RGB(1, 2, 3)).color()), RGB(1, 2, 3));
    EXPECT_EQ(vgdi::RgbFromColorref(RGB(1, 2, 3)), qRgb(1, 2, 3));
}

TEST(Pens, AbsurdWidthFromAPeerStillDraws)
{
    EXPECT_EQ(vgdi::GdiPen(PS_SOLID, 1 << 30, kBlack).width(), vgdi::kMaxPenWidth);
    QPen wide(Qt::black);
    wide.setWidth(30000); // QPen refuses 32768 and more
    // GdiPen clamps its width, but `wide` is built directly and skips that clamp, so the drawing
    // code has to cope with a huge width by itself.
    for (const QPen &pen : {vgdi::GdiPen(PS_SOLID, 1 << 30, kBlack), wide}) {
        Paper paper(40, 40);
        paper.dc.SelectPen(pen);
        paper.dc.MoveTo(20, 20);
        paper.dc.LineTo(21, 20);
        // The pen is far wider than the canvas, so all 40 x 40 pixels must turn black.
        EXPECT_EQ(paper.WithColour(kBlack).size(), 1600u);
    }
}

} // namespace

namespace
{

// The rule written out the slow way: step i of n along the longer axis puts
// the minor coordinate at the nearest pixel to its exact value, an exact
// half going to the smaller coordinate.
PixelSet ReferenceLine(QPoint from, QPoint to)
{
    const int dx = to.x() - from.x();
    const int dy = to.y() - from.y();
    // At exactly 45 degrees either axis gives the same pixels, since the minor coordinate is then
    // a whole number at every step.
    const bool xMajor = std::abs(dx) >= std::abs(dy);
    // Equal points give n = 0: the loop is skipped, nothing is divided by zero and the result is
    // empty.
    const int n = std::max(std::abs(dx), std::abs(dy));
    PixelSet pixels;
    for (int i = 0; i < n; ++i) {
        const int major =
            (xMajor ? from.x() : from.y()) + i * (xMajor ? (dx > 0 ? 1 : -1) : (dy > 0 ? 1 : -1));
        // exact minor = minor0 + i * dMinor / n; twice it, over n, to spot halves
        const int minor0 = xMajor ? from.y() : from.x();
        const int dMinor = xMajor ? dy : dx;
        // Integers keep halves exact. For (280, 14) to (284, 16) at i = 1, n is 4 and `twice` is
        // 112 + 4 = 116, which stands for 14.5. Adding 3 and dividing by 8 gives 14, the smaller
        // neighbour.
        const long twice = 2L * minor0 * n + 2L * i * dMinor; // 2 * exact * n
        // nearest integer, halves down: floor((2 * exact * n + n - 1) / (2n)) for n > 0
        const long num = twice + n - 1;
        const long den = 2L * n;
        // C++ division truncates towards zero, so a negative numerator needs its floor worked out
        // by hand. With n = 4 an exact -0.5 gives num = -1 and den = 8, hence -((1 + 7) / 8) = -1;
        // plain division would give 0.
        const long minor = num >= 0 ? num / den : -((-num + den - 1) / den);
        pixels.insert(xMajor ? Pixel{major, int(minor)} : Pixel{int(minor), major});
    }
    return pixels;
}

TEST(LineRule, RandomLinesFollowTheRoundingRule)
{
    // A fixed seed, so a failing round comes up again on the next run.
    std::mt19937 random(11);
    for (int round = 0; round < 400; ++round) {
        // Coordinates run from -5 to 64 on a canvas of 0..59, so lines may start or end beyond any
        // edge.
        const QPoint from(int(random() % 70) - 5, int(random() % 70) - 5);
        const QPoint to(int(random() % 70) - 5, int(random() % 70) - 5);
        Paper paper(60, 60);
        paper.dc.MoveTo(from.x(), from.y());
        paper.dc.LineTo(to.x(), to.y());
        // The reference line is worked out in full and then trimmed. Clipping in the canvas must
        // therefore drop pixels without shifting the rounding of those that remain, as restarting
        // the line at the canvas edge could do.
        PixelSet expected;
        for (const Pixel &p : ReferenceLine(from, to))
            if (p.first >= 0 && p.first < 60 && p.second >= 0 && p.second < 60)
                expected.insert(p);
        // ASSERT stops at the first line that differs, and the message gives its end points for
        // replaying it alone.
        ASSERT_EQ(paper.Changed(), expected)
            << from.x() << "," << from.y() << " -> " << to.x() << "," << to.y();
    }
}

} // namespace
