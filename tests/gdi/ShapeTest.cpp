// Rectangle and Ellipse: their footprint, pen and brush, hatches and
// raster operations.

#include "GdiTestSupport.h"

using namespace gditest;

namespace
{

// The selection stays in force for every figure drawn on that paper until the next one, so several
// shapes can share a call. Background colour, background mode and raster operation are left as
// they were; tests that depend on them set them separately.
void UsePenAndBrush(Paper &paper, const QPen &pen, const QBrush &brush)
{
    paper.dc.SelectPen(pen);
    paper.dc.SelectBrush(brush);
}

TEST(Rectangle, OutlineAndInteriorExcludeRightAndBottom)
{
    // Every order of the corners draws the same rectangle.
    const QRect corners[] = {{10, 90, 40, 114}, {40, 114, 10, 90}, {40, 90, 10, 114}, {10, 114, 40, 90}};
    for (const QRect &c : corners) { // x, y, width, height stand for left, top, right, bottom
        // A fresh paper for each corner order, so that pixels left by one order cannot hide what
        // another fails to paint.
        Paper paper(60, 130);
        UsePenAndBrush(paper, vgdi::GdiPen(PS_SOLID, 1, kBlack), vgdi::GdiSolidBrush(kRed));
        paper.dc.Rectangle(c.x(), c.y(), c.width(), c.height());
        // Block takes inclusive corners, while Rectangle leaves out its right and bottom edge:
        // right 40 and bottom 114 make column 39 and row 113 the last ones painted. The pen takes
        // the outer ring and the brush starts one pixel further in.
        EXPECT_EQ(paper.WithColour(kBlack), Minus(Block(10, 90, 39, 113), Block(11, 91, 38, 112)));
        EXPECT_EQ(paper.WithColour(kRed), Block(11, 91, 38, 112));
        EXPECT_EQ(paper.Changed(), Block(10, 90, 39, 113));
        // A QRect built from two points includes both of them, so the numbers match those of
        // Block. The dirty rectangle has to fit the painted pixels exactly, with no margin.
        EXPECT_EQ(paper.dc.TakeDirtyRect(), QRect(QPoint(10, 90), QPoint(39, 113)));
    }
}

TEST(Rectangle, NullPenAndHollowBrush)
{
    struct Case {
        const char *name;
        QPen pen;
        QBrush brush;
        // The pixels expected in each colour. Together they must also account for every changed
        // pixel, so a case cannot pass with a stray pixel in some third colour.
        PixelSet black;
        PixelSet red;
    };
    const PixelSet outline = Minus(Block(10, 90, 39, 113), Block(11, 91, 38, 112));
    const Case cases[] = {
        // Without a pen the fill loses the right column and bottom row.
        {"null pen", vgdi::GdiPen(PS_NULL, 1, kBlack), vgdi::GdiSolidBrush(kRed), {}, Block(10, 90, 38, 112)},
        {"hollow brush", vgdi::GdiPen(PS_SOLID, 1, kBlack), vgdi::GdiNullBrush(), outline, {}},
        {"neither", vgdi::GdiPen(PS_NULL, 1, kBlack), vgdi::GdiNullBrush(), {}, {}},
    };
    for (const Case &c : cases) {
        Paper paper(60, 130);
        UsePenAndBrush(paper, c.pen, c.brush);
        paper.dc.Rectangle(10, 90, 40, 114);
        EXPECT_EQ(paper.WithColour(kBlack), c.black) << c.name;
        EXPECT_EQ(paper.WithColour(kRed), c.red) << c.name;
        EXPECT_EQ(paper.Changed(), Union(c.black, c.red)) << c.name;
    }
}

// A box with equal left and right, or equal top and bottom, has no pixels once its far edges are
// excluded. The 3-pixel pen matters here: stroked around such a box it would still leave marks, so
// the test shows that the whole figure is dropped, not just its fill.
TEST(Rectangle, EmptyRectanglesDrawNothing)
{
    Paper paper(30, 30);
    UsePenAndBrush(paper, vgdi::GdiPen(PS_SOLID, 3, kBlack), vgdi::GdiSolidBrush(kRed));
    paper.dc.Rectangle(5, 5, 5, 20);
    paper.dc.Rectangle(5, 5, 20, 5);
    EXPECT_TRUE(paper.Changed().empty());
    EXPECT_TRUE(paper.dc.TakeDirtyRect().isEmpty());
}

TEST(Rectangle, OnePixelWideIsALine)
{
    Paper paper(30, 30);
    UsePenAndBrush(paper, vgdi::GdiPen(PS_SOLID, 1, kBlack), vgdi::GdiSolidBrush(kRed));
    // With right 6 excluded only column 5 remains, rows 5 to 19. The pen takes all of it and no
    // interior is left for the red brush.
    paper.dc.Rectangle(5, 5, 6, 20);
    EXPECT_EQ(paper.Changed(), Block(5, 5, 5, 19));
    EXPECT_EQ(paper.WithColour(kBlack), Block(5, 5, 5, 19));
}

TEST(Rectangle, WidePenIsCentredWithRoundedCorners)
{
    Paper paper(40, 40);
    UsePenAndBrush(paper, vgdi::GdiPen(PS_SOLID, 3, kBlack), vgdi::GdiSolidBrush(kRed));
    paper.dc.Rectangle(10, 10, 30, 25);
    // A width-1 outline would run along columns 10 and 29 and rows 10 and 24. The 3-pixel pen adds
    // one pixel on either side: columns 9 to 11 and 28 to 30, rows 9 to 11 and 23 to 25. The first
    // and last rows stop one pixel short at both ends, which rounds the corners.
    PixelSet pen = Block(10, 9, 29, 9);
    for (const PixelSet &part : {Block(9, 10, 30, 11), Block(9, 12, 11, 22), Block(28, 12, 30, 22),
                                 Block(9, 23, 30, 24), Block(10, 25, 29, 25)})
        pen = Union(pen, part);
    EXPECT_EQ(paper.WithColour(kBlack), pen);
    // The brush gets only what lies inside the inner edge of the pen, so a wider pen shrinks the
    // fill as well as growing outwards.
    EXPECT_EQ(paper.WithColour(kRed), Block(12, 12, 27, 22));
    EXPECT_EQ(paper.At(9, 9), kWhite); // the rounded corner
    EXPECT_EQ(paper.Changed(), Union(pen, Block(12, 12, 27, 22)));
}

// The gaps of a dashed pen are painted in the background colour, so black and red together must
// make up the same ring as a solid pen. In the top row, read from the right, the dash covers
// columns 49 to 32 (18 pixels), the gap 31 to 26 (6 pixels), and the next dash begins at 25.
TEST(Rectangle, DashedOutlineKeepsItsFootprint)
{
    Paper paper(60, 60);
    UsePenAndBrush(paper, vgdi::GdiPen(PS_DASH, 1, kBlack), vgdi::GdiSolidBrush(kGreen));
    paper.dc.SetBkColor(kRed);
    paper.dc.Rectangle(5, 5, 50, 40);
    const PixelSet outline = Minus(Block(5, 5, 49, 39), Block(6, 6, 48, 38));
    EXPECT_EQ(Union(paper.WithColour(kBlack), paper.WithColour(kRed)), outline);
    // Without this check a pen that ignored its dash style and drew solid black would pass the
    // footprint test above.
    EXPECT_FALSE(paper.WithColour(kRed).empty());
    EXPECT_EQ(paper.WithColour(kGreen), Block(6, 6, 48, 38));
    // The dashes start at the top-right corner and run leftwards along the top.
    EXPECT_EQ(paper.Picture(QRect(24, 5, 26, 1))[0], "oo######oooooooooooooooooo");
}

// Mirrors a picture left-right or top-bottom.
std::vector<std::string> Mirrored(std::vector<std::string> rows, bool horizontally)
{
    // The rows arrive by value, so reversing them leaves the caller's picture intact for the
    // comparison.
    if (horizontally) {
        for (std::string &row : rows)
            std::reverse(row.begin(), row.end());
    } else {
        std::reverse(rows.begin(), rows.end());
    }
    return rows;
}

TEST(Ellipse, SymmetricWithOneFootprintForEveryPen)
{
    // The shapes themselves are pinned by the reference pictures
    // (ReferenceTest.cpp); here, sizes across the board.
    for (int w = 3; w <= 40; w += 3) {
        // Heights run 3, 7, 11 up to 39 and are all odd, while the widths alternate between odd
        // and even, so both kinds of horizontal symmetry axis occur: through a column and between
        // two.
        for (int h = 3; h <= 40; h += 4) {
            SCOPED_TRACE(testing::Message() << w << " x " << h);
            // Six spare pixels on each side of the box let anything painted outside it show up in
            // the footprint.
            Paper paper(w + 12, h + 12);
            UsePenAndBrush(paper, vgdi::GdiPen(PS_SOLID, 1, kBlack), vgdi::GdiSolidBrush(kRed));
            paper.dc.Ellipse(6 + w, 6 + h, 6, 6); // corners given backwards
            const QRect box(6, 6, w, h);
            const PixelSet footprint = paper.Changed();
            EXPECT_TRUE(box.contains(Bounds(footprint)));
            const std::vector<std::string> picture = paper.Picture(box);
            EXPECT_EQ(Mirrored(picture, true), picture);
            EXPECT_EQ(Mirrored(picture, false), picture);
            // Every outline pixel touches the outside.
            for (const Pixel &p : paper.WithColour(kBlack)) {
                int outside = 0;
                // Only the four direct neighbours count. An outline pixel with all four inside the
                // footprint would mean that the line is thicker than it needs to be.
                for (const Pixel &n : {Pixel{p.first - 1, p.second}, Pixel{p.first + 1, p.second},
                                       Pixel{p.first, p.second - 1}, Pixel{p.first, p.second + 1}})
                    outside += footprint.count(n) == 0 ? 1 : 0;
                EXPECT_GT(outside, 0) << p.first << "," << p.second;
            }
            // Without a pen the ellipse keeps its whole footprint.
            Paper unlined(w + 12, h + 12);
            // This differs from Rectangle, whose fill loses its right column and bottom row under
            // a null pen.
            UsePenAndBrush(unlined, vgdi::GdiPen(PS_NULL, 1, kBlack), vgdi::GdiSolidBrush(kRed));
            unlined.dc.Ellipse(6, 6, 6 + w, 6 + h);
            EXPECT_EQ(unlined.WithColour(kRed), footprint);
            // With the hollow brush only the outline is painted.
            Paper hollow(w + 12, h + 12);
            UsePenAndBrush(hollow, vgdi::GdiPen(PS_SOLID, 1, kBlack), vgdi::GdiNullBrush());
            hollow.dc.Ellipse(6, 6, 6 + w, 6 + h);
            EXPECT_EQ(hollow.Changed(), paper.WithColour(kBlack));
        }
    }
}

TEST(Ellipse, WidePenIsSymmetricAndCentredOnTheOutline)
{
    // Our own rule (the reference's wide-pen ellipses are lopsided): the dot
    // stamped on every pixel of the width-1 outline.
    const QRect boxes[] = {{20, 15, 41, 29}, {30, 20, 7, 5}, {35, 10, 4, 40}};
    for (const QRect &box : boxes) {
        // Odd and even widths are both needed because an even pen cannot be centred on a pixel.
        // Some pens are also wider than the box: 8 pixels on a box of 7 x 5.
        for (int width : {2, 3, 5, 8}) {
            SCOPED_TRACE(testing::Message() << box.width() << " x " << box.height() << ", width " << width);
            const auto draw = [&](Paper &paper, int penWidth, const QBrush &brush) {
                UsePenAndBrush(paper, vgdi::GdiPen(PS_SOLID, penWidth, kBlack), brush);
                // Right and bottom are computed as left + width and top + height because Ellipse
                // excludes them; QRect::right() and bottom() are one less and would shrink the
                // figure.
                paper.dc.Ellipse(box.left(), box.top(), box.left() + box.width(), box.top() + box.height());
            };
            Paper thin(80, 60);
            draw(thin, 1, vgdi::GdiSolidBrush(kRed));
            Paper wide(80, 60);
            draw(wide, width, vgdi::GdiSolidBrush(kRed));
            // The pen covers the thin outline and reaches half its width outwards.
            const PixelSet pen = wide.WithColour(kBlack);
            for (const Pixel &p : thin.WithColour(kBlack))
                EXPECT_EQ(pen.count(p), 1u);
            // The pen's reach to either side of the thin outline, with up + down + 1 equal to the
            // width. Width 5 gives 2 and 2; width 8 gives 4 and 3, the extra pixel going up and
            // left.
            const int up = width / 2;
            const int down = (width - 1) / 2;
            EXPECT_EQ(Bounds(wide.Changed()), Bounds(thin.Changed()).adjusted(-up, -up, down, down));
            // The brush fills what the pen leaves of the footprint.
            EXPECT_EQ(wide.WithColour(kRed), Minus(thin.Changed(), pen));
            // The pen is mirror-symmetric both ways (about an axis half a pixel
            // up and left of the box's for even widths); so is the whole
            // figure for odd widths.
            Paper hollow(80, 60);
            draw(hollow, width, vgdi::GdiNullBrush());
            EXPECT_EQ(hollow.Changed(), pen);
            // For even widths the list names the hollow paper twice, so the filled figure is not
            // tested for symmetry there.
            for (const Paper *paper : {&hollow, width % 2 == 1 ? &wide : &hollow}) {
                // Cropping to the painted bounds puts the mirror axis in the middle of the figure
                // itself, which for even widths is not the middle of the box.
                const std::vector<std::string> picture = paper->Picture(Bounds(paper->Changed()));
                EXPECT_EQ(Mirrored(picture, true), picture);
                EXPECT_EQ(Mirrored(picture, false), picture);
            }
        }
    }
}

TEST(Figures, XorPaintsEachPixelOnceAndTwiceRestores)
{
    // Except where the reference paints a pixel twice: the outline of an
    // ellipse drawn with a width-1 pen over its brush, and figures one pixel
    // thick (see ReferenceTest.cpp). Drawing twice restores the picture in
    // every case.
    struct Case {
        const char *name;
        int width;
        UINT style;
        bool ellipse;
        QRect box;
        // False for the figures in which some pixels are painted twice. They skip the comparison
        // with a plain drawing but must still vanish when drawn again.
        bool once;
    };
    const QRect box(8, 6, 45, 38);
    const Case cases[] = {
        {"thin rectangle", 1, PS_SOLID, false, box, true},
        {"wide rectangle", 5, PS_SOLID, false, box, true},
        {"dotted rectangle", 1, PS_DOT, false, box, true},
        {"wide ellipse", 6, PS_SOLID, true, box, true},
        {"flat wide ellipse", 7, PS_SOLID, true, QRect(8, 20, 50, 3), true},
        {"thin ellipse", 1, PS_SOLID, true, box, false},
        {"dash-dot ellipse", 1, PS_DASHDOT, true, box, false},
        {"one-pixel rectangle", 1, PS_SOLID, false, QRect(8, 20, 40, 1), false},
        {"one-pixel ellipse", 1, PS_DOT, true, QRect(30, 5, 1, 40), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto draw = [&](Paper &paper) {
            const QRect &b = c.box;
            if (c.ellipse)
                paper.dc.Ellipse(b.left(), b.top(), b.left() + b.width(), b.top() + b.height());
            else
                paper.dc.Rectangle(b.left(), b.top(), b.left() + b.width(), b.top() + b.height());
        };
        // White XOR white is black: a pixel painted twice would stay white.
        Paper paper(64, 52);
        UsePenAndBrush(paper, vgdi::GdiPen(c.style, c.width, kWhite),
                       vgdi::GdiHatchBrush(HS_DIAGCROSS, kWhite));
        // The gaps of the dotted pen and of the hatch are painted in the background colour. With
        // white there too, the XOR inverts every pixel of the figure, not just dots and hatch
        // lines.
        paper.dc.SetBkColor(kWhite);
        paper.dc.SetROP2(R2_XORPEN);
        draw(paper);
        if (c.once) {
            // The same figure in plain black without XOR gives the footprint to compare with,
            // since painting a pixel twice makes no difference there. A pixel that XOR painted
            // twice would be missing from the first set.
            Paper copied(64, 52);
            UsePenAndBrush(copied, vgdi::GdiPen(c.style, c.width, kBlack), vgdi::GdiSolidBrush(kBlack));
            copied.dc.SetBkColor(kBlack);
            draw(copied);
            EXPECT_EQ(paper.Changed(), copied.Changed());
            EXPECT_EQ(paper.Changed(), paper.WithColour(kBlack));
        }
        // Each drawing touches a pixel the same number of times, so after two the count is even
        // and XOR cancels out, even where one drawing paints a pixel twice.
        draw(paper);
        EXPECT_TRUE(paper.Changed().empty());
    }
}

TEST(Figures, OverlappingXorFiguresRestoreWhenDrawnAgain)
{
    Paper paper(80, 80);
    paper.dc.SelectPen(vgdi::GdiPen(PS_SOLID, 1, kBlue));
    paper.dc.MoveTo(0, 40);
    paper.dc.LineTo(80, 40);
    // A copy with pixels of its own, which the drawing that follows cannot alter.
    const QImage before = paper.image.copy();
    UsePenAndBrush(paper, vgdi::GdiPen(PS_SOLID, 3, kRed), vgdi::GdiSolidBrush(kGreen));
    paper.dc.SetROP2(R2_XORPEN);
    // The figures overlap one another and the blue line. XOR does not depend on order, so the
    // second pass need not run backwards: each colour meets each pixel an even number of times.
    for (int pass = 0; pass < 2; ++pass) {
        paper.dc.Rectangle(5, 5, 50, 50);
        paper.dc.Ellipse(30, 30, 75, 70);
        paper.dc.Rectangle(20, 10, 60, 60);
    }
    EXPECT_EQ(paper.image, before);
}

TEST(RasterOperations, MaskPenAndsPenAndBrushWithThePicture)
{
    // Stripes of red, green, blue and white; a yellow pen or brush across
    // them leaves red and green, turns blue black and white yellow.
    const auto striped = [](Paper &paper) {
        const COLORREF stripes[] = {kRed, kGreen, kBlue, kWhite};
        for (int i = 0; i < 4; ++i)
            paper.dc.FillSolidRect(QRect(0, i * 5, 20, 5), stripes[i]);
    };
    // Rows 2, 7, 12 and 17 are the middles of the four 5-pixel stripes, so one column shows the
    // result on every colour.
    const auto check = [](const Paper &paper, int x) {
        EXPECT_EQ(paper.At(x, 2), kRed);
        EXPECT_EQ(paper.At(x, 7), kGreen);
        EXPECT_EQ(paper.At(x, 12), kBlack);
        EXPECT_EQ(paper.At(x, 17), kYellow);
    };
    Paper pen(20, 20);
    striped(pen);
    pen.dc.SelectPen(vgdi::GdiPen(PS_SOLID, 1, kYellow));
    pen.dc.SetROP2(R2_MASKPEN);
    pen.dc.MoveTo(10, 0);
    pen.dc.LineTo(10, 20);
    check(pen, 10);
    EXPECT_EQ(pen.At(11, 12), kBlue);

    Paper brush(20, 20);
    striped(brush);
    UsePenAndBrush(brush, vgdi::GdiPen(PS_NULL, 1, kBlack), vgdi::GdiSolidBrush(kYellow));
    brush.dc.SetROP2(R2_MASKPEN);
    // Under the null pen the fill loses its last column and row, so this covers columns 5 to 13
    // and rows 0 to 19. A bottom of 20 would leave row 19 unpainted.
    brush.dc.Rectangle(5, 0, 15, 21);
    check(brush, 8);
    EXPECT_EQ(brush.At(15, 12), kBlue);

    Paper fill(20, 20);
    striped(fill);
    fill.dc.SelectBrush(vgdi::GdiSolidBrush(kYellow));
    fill.dc.SetROP2(R2_MASKPEN);
    // One seed in each stripe, so that the fill meets all four colours; the raster operation has
    // to apply to flood fills too.
    for (int y : {2, 7, 12, 17})
        EXPECT_TRUE(fill.dc.FloodFillSurface(3, y));
    check(fill, 3);
}

TEST(Hatches, AlignedToTheCanvasOriginWithOpaqueOrTransparentGaps)
{
    struct Case {
        int hatch;
        // Tells whether a canvas pixel lies on a hatch line. It takes canvas coordinates, not
        // offsets within the figure: the vertical hatch in a rectangle that starts at x = 3 has
        // its lines at columns 4, 12 and 20.
        bool (*line)(int x, int y);
    };
    const Case cases[] = {
        {HS_HORIZONTAL, [](int, int y) { return y % 8 == 3; }},
        {HS_VERTICAL, [](int x, int) { return x % 8 == 4; }},
        {HS_FDIAGONAL, [](int x, int y) { return x % 8 == y % 8; }},
        {HS_BDIAGONAL, [](int x, int y) { return x % 8 + y % 8 == 7; }},
        {HS_CROSS, [](int x, int y) { return y % 8 == 3 || x % 8 == 4; }},
        {HS_DIAGCROSS, [](int x, int y) { return x % 8 == y % 8 || x % 8 + y % 8 == 7; }},
    };
    for (const Case &c : cases) {
        for (int mode : {OPAQUE, TRANSPARENT}) {
            SCOPED_TRACE(testing::Message() << "hatch " << c.hatch << " mode " << mode);
            Paper paper(32, 32);
            UsePenAndBrush(paper, vgdi::GdiPen(PS_NULL, 1, kBlack), vgdi::GdiHatchBrush(c.hatch, kBlue));
            paper.dc.SetBkColor(kRed);
            paper.dc.SetBkMode(mode);
            paper.dc.Rectangle(3, 5, 23, 26); // fills 3..21 x 5..24
            for (int y = 0; y < 32; ++y) {
                for (int x = 0; x < 32; ++x) {
                    const bool inside = x >= 3 && x <= 21 && y >= 5 && y <= 24;
                    // Opaque gaps take the red background colour, while transparent ones let the
                    // white paper through.
                    const COLORREF gap = mode == OPAQUE ? kRed : kWhite;
                    const COLORREF expected = !inside ? kWhite : c.line(x, y) ? kBlue : gap;
                    // ASSERT ends the test at the first wrong pixel, where EXPECT could report up
                    // to 1024 of them for each hatch and mode.
                    ASSERT_EQ(paper.At(x, y), expected) << x << "," << y;
                }
            }
        }
    }
}

TEST(Hatches, GdiCodesMapToBrushes)
{
    EXPECT_EQ(vgdi::GdiHatchBrush(HS_HORIZONTAL, kRed).style(), Qt::HorPattern);
    EXPECT_EQ(vgdi::GdiHatchBrush(HS_DIAGCROSS, kRed).style(), Qt::DiagCrossPattern);
    // Codes 6 and -1 lie just outside the hatch styles, which run from 0 to 5. They give a brush
    // that paints nothing rather than some default pattern.
    EXPECT_EQ(vgdi::GdiHatchBrush(6, kRed).style(), Qt::NoBrush);
    EXPECT_EQ(vgdi::GdiHatchBrush(-1, kRed).style(), Qt::NoBrush);
    EXPECT_EQ(vgdi::GdiSolidBrush(kRed).style(), Qt::SolidPattern);
    // Three different components reveal a swap of red and blue, which COLORREF and Qt's colours
    // store in opposite order; a grey would come through unnoticed.
    EXPECT_EQ(vgdi::ColorrefFromColor(vgdi::GdiSolidBrush(RGB(9, 8, 7)).color()), RGB(9, 8, 7));
    EXPECT_EQ(vgdi::GdiNullBrush().style(), Qt::NoBrush);
}

TEST(Figures, ClippedWithNegativeCoordinates)
{
    Paper paper(20, 20);
    UsePenAndBrush(paper, vgdi::GdiPen(PS_SOLID, 4, kBlack), vgdi::GdiSolidBrush(kRed));
    paper.dc.Ellipse(-30, -30, 10, 10);
    paper.dc.Rectangle(-5, 15, 40, 40);
    // The corners lie beyond the 16-bit range and the outline is far off the paper, so only the
    // brush can reach the visible pixels.
    paper.dc.Ellipse(-40000, -40000, 40000, 40000);
    // The dirty rectangle gathers all three figures, since it was not taken in between, and is
    // clipped to the 20 x 20 paper.
    EXPECT_EQ(paper.dc.TakeDirtyRect(), QRect(0, 0, 20, 20));
    EXPECT_EQ(paper.At(0, 0), kRed); // inside the huge ellipse
}

} // namespace
