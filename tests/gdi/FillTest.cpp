// Flood fill, solid fills, the AND blit, text and the dirty rectangle.

#include "GdiTestSupport.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>

#include <deque>
#include <random>

using namespace gditest;

namespace
{

// Checks the drawing canvas pixel by pixel: each test draws on a Paper, calls an operation, and
// compares the pixels of a colour, or the whole image, with a result worked out separately. Pen,
// brush, raster operation, colours and background mode stay set on the canvas between calls, so a
// test sets what it depends on or relies on the starting values. TakeDirtyRect returns the area
// painted since it was last called and resets it, so a test that wants one operation's area has to
// take the earlier ones away first.
void Diamond(Paper &paper)
{
    paper.dc.SelectPen(vgdi::GdiPen(PS_SOLID, 1, kBlack));
    paper.dc.MoveTo(20, 5);
    // The sides run at 45 degrees, so neighbouring pixels of a side touch only at their corners. A
    // fill that also stepped diagonally would slip between them.
    paper.dc.LineTo(35, 20);
    paper.dc.LineTo(20, 35);
    paper.dc.LineTo(5, 20);
    // LineTo leaves out its end point. Each corner is painted as the start of the next side, and
    // this last one ends at (20, 5), which the first side painted, so the outline is closed.
    paper.dc.LineTo(20, 5);
}

// The area a surface fill must cover, found the slow obvious way.
PixelSet Reachable(const Paper &paper, int x, int y)
{
    const COLORREF surface = paper.At(x, y);
    // The seed is put in without a test, so it has to lie on the canvas.
    PixelSet area{{x, y}};
    std::deque<Pixel> todo{{x, y}};
    while (!todo.empty()) {
        const Pixel p = todo.front();
        todo.pop_front();
        for (const Pixel &n : {Pixel{p.first - 1, p.second}, Pixel{p.first + 1, p.second},
                               Pixel{p.first, p.second - 1}, Pixel{p.first, p.second + 1}}) {
            // The colour is tested first, so pixels of other colours never enter the set. insert
            // reports false for a pixel already there, so each one is queued once and the loop
            // ends.
            if (paper.At(n.first, n.second) == surface && area.insert(n).second)
                todo.push_back(n);
        }
    }
    return area;
}

TEST(FloodFill, DiamondOfDiagonalLinesHoldsIt)
{
    Paper paper(40, 40);
    Diamond(paper);
    const PixelSet outline = paper.WithColour(kBlack);
    // Found before the fill, because the search reads the colours that the fill is about to
    // change.
    const PixelSet inside = Reachable(paper, 20, 20);
    // Drops the area of the outline, so the check at the end sees the fill alone.
    paper.dc.TakeDirtyRect();
    paper.dc.SelectBrush(vgdi::GdiSolidBrush(kRed));
    EXPECT_TRUE(paper.dc.FloodFillSurface(20, 20));
    EXPECT_EQ(paper.WithColour(kRed), inside);
    EXPECT_EQ(paper.WithColour(kBlack), outline);
    EXPECT_EQ(paper.At(0, 0), kWhite);
    // This pixel lies just above the top corner at (20, 5), where a leak would come out.
    EXPECT_EQ(paper.At(20, 4), kWhite);
    EXPECT_EQ(paper.dc.TakeDirtyRect(), Bounds(inside));
}

TEST(FloodFill, MatchesThePlainFourConnectedArea)
{
    // Random scribbles of several colours; from many seeds every brush and
    // raster operation must paint exactly the 4-connected area.
    std::mt19937 random(7);
    for (int round = 0; round < 12; ++round) {
        Paper paper(90, 70);
        const COLORREF colours[] = {kBlack, kRed, kGreen};
        for (int i = 0; i < 25; ++i) {
            // The pen is 1 to 3 pixels wide, so the outlines have both thin diagonals and solid
            // edges.
            paper.dc.SelectPen(vgdi::GdiPen(PS_SOLID, 1 + int(random() % 3), colours[random() % 3]));
            paper.dc.MoveTo(int(random() % 90), int(random() % 70));
            paper.dc.LineTo(int(random() % 90), int(random() % 70));
        }
        // The seed may fall on a line; the area is then the connected part of that line's colour.
        const int x = int(random() % 90);
        const int y = int(random() % 70);
        const PixelSet area = Reachable(paper, x, y);
        const COLORREF surface = paper.At(x, y);
        // Every brush starts from this copy. It also keeps the colours that pixels outside the
        // area must still have afterwards.
        const QImage before = paper.image.copy();

        struct Brush {
            QBrush brush;
            int rop;
        };
        const Brush brushes[] = {{vgdi::GdiSolidBrush(kBlue), R2_COPYPEN},
                                 {vgdi::GdiSolidBrush(kCyan), R2_XORPEN},
                                 {vgdi::GdiHatchBrush(HS_CROSS, kBlue), R2_COPYPEN}};
        for (const Brush &b : brushes) {
            paper.image = before.copy();
            paper.dc.SelectBrush(b.brush);
            // The operation stays set from the brush before, so it is set on each pass. The
            // background colour below matters for the hatch, whose gaps are painted with it.
            paper.dc.SetROP2(b.rop);
            paper.dc.SetBkColor(kYellow);
            EXPECT_TRUE(paper.dc.FloodFillSurface(x, y));
            for (int py = 0; py < 70; ++py) {
                for (int px = 0; px < 90; ++px) {
                    const bool in = area.count({px, py}) > 0;
                    const COLORREF was = vgdi::ColorrefFromColor(before.pixelColor(px, py));
                    if (!in) {
                        ASSERT_EQ(paper.At(px, py), was) << px << "," << py;
                    } else if (b.rop == R2_XORPEN) {
                        // The result depends on the surface: white XORed with RGB(0, 255, 255)
                        // gives RGB(255, 0, 0).
                        ASSERT_EQ(paper.At(px, py), surface ^ kCyan);
                    } else if (b.brush.style() == Qt::SolidPattern) {
                        ASSERT_EQ(paper.At(px, py), kBlue);
                    } else {
                        // The hatch repeats every 8 pixels from the canvas's corner and not from
                        // the seed: lines lie in rows 3, 11, 19 and in columns 4, 12, 20.
                        const bool line = py % 8 == 3 || px % 8 == 4;
                        ASSERT_EQ(paper.At(px, py), line ? kBlue : kYellow) << px << "," << py;
                    }
                }
            }
        }
    }
}

TEST(FloodFill, EdgeCases)
{
    {
        SCOPED_TRACE("seed outside the canvas");
        Paper paper(20, 20);
        paper.dc.SelectBrush(vgdi::GdiSolidBrush(kRed));
        // Each seed is one step past a different edge, the valid range being 0 to 19. These are
        // refused with false, and nothing is marked dirty.
        for (const QPoint &seed : {QPoint(-1, 5), QPoint(5, -1), QPoint(20, 5), QPoint(5, 20)})
            EXPECT_FALSE(paper.dc.FloodFillSurface(seed.x(), seed.y()));
        EXPECT_TRUE(paper.Changed().empty());
        EXPECT_TRUE(paper.dc.TakeDirtyRect().isEmpty());
    }
    {
        SCOPED_TRACE("the brush has the surface colour");
        Paper paper(40, 40);
        Diamond(paper);
        paper.dc.SelectBrush(vgdi::GdiSolidBrush(kWhite));
        // Painting leaves the colour as it was, so the fill cannot tell from the colour where it
        // has already been. It must still come to an end and report success.
        EXPECT_TRUE(paper.dc.FloodFillSurface(2, 2));
        paper.dc.SelectBrush(vgdi::GdiSolidBrush(kRed));
        paper.dc.SetROP2(R2_MASKPEN);
        EXPECT_TRUE(paper.dc.FloodFillSurface(20, 5)); // on the outline: red AND black is black
        EXPECT_EQ(paper.WithColour(kRed), PixelSet{});
    }
    {
        SCOPED_TRACE("hollow brush");
        Paper paper(20, 20);
        paper.dc.SelectBrush(vgdi::GdiNullBrush());
        // Painting nothing is still a success; the seed was on the canvas.
        EXPECT_TRUE(paper.dc.FloodFillSurface(3, 3));
        EXPECT_TRUE(paper.Changed().empty());
    }
    {
        SCOPED_TRACE("hatch in transparent mode leaves its gaps");
        Paper paper(30, 30);
        paper.dc.SelectBrush(vgdi::GdiHatchBrush(HS_FDIAGONAL, kWhite)); // white lines on white
        paper.dc.SetBkMode(TRANSPARENT);
        EXPECT_TRUE(paper.dc.FloodFillSurface(3, 3));
        EXPECT_TRUE(paper.Changed().empty());
        // The first fill left the paper all white, so this one covers the whole canvas again.
        paper.dc.SelectBrush(vgdi::GdiHatchBrush(HS_FDIAGONAL, kBlack));
        EXPECT_TRUE(paper.dc.FloodFillSurface(3, 3));
        // The lines fall where x and y leave the same remainder by 8, such as (3, 3), (4, 4) and
        // (11, 3).
        PixelSet diagonal;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 30; ++x)
                if (x % 8 == y % 8)
                    diagonal.insert({x, y});
        EXPECT_EQ(paper.Changed(), diagonal);
    }
}

TEST(FloodFill, FillsAFullCanvas)
{
    // The area has 1,920,000 pixels. A fill that called itself for each neighbour could run out of
    // stack here.
    Paper paper(1600, 1200);
    paper.dc.SelectBrush(vgdi::GdiSolidBrush(kRed));
    EXPECT_TRUE(paper.dc.FloodFillSurface(800, 600));
    QImage red(1600, 1200, QImage::Format_RGB32);
    // A COLORREF has red in its lowest byte and Qt's colour value has blue there, so the colour is
    // converted.
    red.fill(vgdi::RgbFromColorref(kRed));
    EXPECT_EQ(paper.image, red);
    EXPECT_EQ(paper.dc.TakeDirtyRect(), QRect(0, 0, 1600, 1200));
}

TEST(FillSolidRect, IgnoresPenBrushAndRasterOperation)
{
    Paper paper(30, 30);
    paper.dc.SelectPen(vgdi::GdiPen(PS_SOLID, 5, kBlack));
    paper.dc.SelectBrush(vgdi::GdiNullBrush());
    // If the raster operation counted, red over white would not come out as red.
    paper.dc.SetROP2(R2_XORPEN);
    // A QRect made from two points includes both, so this is 15 by 19 pixels. The next one gives a
    // position and a size, and covers 10 to 13 both ways.
    paper.dc.FillSolidRect(QRect(QPoint(5, 6), QPoint(19, 24)), kRed); // covers 5..19 x 6..24
    paper.dc.FillSolidRect(QRect(10, 10, 4, 4), kGreen);
    EXPECT_EQ(paper.WithColour(kRed), Minus(Block(5, 6, 19, 24), Block(10, 10, 13, 13)));
    EXPECT_EQ(paper.WithColour(kGreen), Block(10, 10, 13, 13));
    // The call also leaves its colour behind as the background colour, which later text and
    // hatches use.
    EXPECT_EQ(paper.dc.GetBkColor(), kGreen);
    EXPECT_EQ(paper.dc.TakeDirtyRect(), QRect(QPoint(5, 6), QPoint(19, 24)));

    // It runs from -10 to 4 across and from -10 to 1 down, so 5 by 2 pixels remain on the canvas.
    paper.dc.FillSolidRect(QRect(-10, -10, 15, 12), kBlue); // clipped
    EXPECT_EQ(paper.WithColour(kBlue), Block(0, 0, 4, 1));
    // An empty rectangle paints nothing but still sets the background colour.
    paper.dc.FillSolidRect(QRect(), kYellow);
    EXPECT_TRUE(paper.WithColour(kYellow).empty());
    EXPECT_EQ(paper.dc.GetBkColor(), kYellow);
}

TEST(BitBltAnd, AndsTheSixteenSquareSourceClipped)
{
    QImage source(16, 16, QImage::Format_RGB32);
    // Black clears what is under it, white keeps it, and RGB(255, 255, 0) over RGB(0, 255, 255)
    // leaves RGB(0, 255, 0), so each colour tests a different outcome.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            source.setPixel(x, y,
                            (x + y) % 3 == 0   ? qRgb(0, 0, 0)
                            : (x + y) % 3 == 1 ? qRgb(255, 255, 0)
                                               : qRgb(255, 255, 255));
    // Three colours fit in the table of 256, so the expected values can be read from the source
    // before conversion.
    const QImage mono = source.convertToFormat(QImage::Format_Indexed8); // any format is taken
    // The square lies wholly inside, then is cut at the top left, then at the bottom right, and
    // last ends at x = -5, off the canvas.
    for (const QPoint &at : {QPoint(2, 3), QPoint(-3, -2), QPoint(14, 15), QPoint(-20, 4)}) {
        SCOPED_TRACE(testing::Message() << at.x() << "," << at.y());
        Paper paper(24, 24, kCyan);
        paper.dc.BitBltAnd(at.x(), at.y(), mono);
        for (int y = 0; y < 24; ++y) {
            for (int x = 0; x < 24; ++x) {
                const int sx = x - at.x();
                const int sy = y - at.y();
                COLORREF expected = kCyan;
                if (sx >= 0 && sx < 16 && sy >= 0 && sy < 16)
                    expected &= vgdi::ColorrefFromColor(source.pixelColor(sx, sy));
                ASSERT_EQ(paper.At(x, y), expected) << x << "," << y;
            }
        }
        // At (14, 15) a part of 10 by 9 pixels is left; at (-20, 4) the intersection is empty.
        EXPECT_EQ(paper.dc.TakeDirtyRect(), QRect(at, QSize(16, 16)) & QRect(0, 0, 24, 24));
    }
}

// The size is given in pixels, so the glyphs do not depend on the resolution of the screen.
QFont TestFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(16);
    return font;
}

TEST(TextOut, TransparentPaintsOnlyGlyphsInTheTextColour)
{
    Paper paper(200, 60);
    paper.dc.SetTextColor(kBlue);
    paper.dc.SetBkColor(kRed);
    paper.dc.SetBkMode(TRANSPARENT);
    const QRect covered = paper.dc.TextOut(10, 20, "Hello W", TestFont());
    const PixelSet ink = paper.Changed();
    ASSERT_FALSE(ink.empty());
    EXPECT_EQ(paper.WithColour(kBlue), ink); // no antialiasing: one colour only
    EXPECT_TRUE(covered.contains(Bounds(ink)));
    // The y given is the top of the text, not its baseline, so no ink may lie above it.
    EXPECT_GE(Bounds(ink).top(), 20);
    EXPECT_EQ(covered.topLeft(), QPoint(10, 20));
}

TEST(TextOut, OpaqueFillsTheCellWithTheBackgroundColour)
{
    Paper paper(200, 60);
    paper.dc.SetTextColor(kBlue);
    paper.dc.SetBkColor(kRed);
    paper.dc.SetBkMode(OPAQUE);
    const QRect covered = paper.dc.TextOut(10, 20, "Hello W", TestFont());
    // The text is drawn without antialiasing, so it is measured that way too; the widths could
    // differ otherwise.
    const QFontMetrics metrics([] {
        QFont f = TestFont();
        f.setStyleStrategy(QFont::NoAntialias);
        return f;
    }());
    const QRect cell(10, 20, metrics.horizontalAdvance("Hello W"), metrics.height());
    // The cell is all background or text; glyphs may reach past it.
    EXPECT_TRUE(covered.contains(cell));
    // Only the part of the cell without ink is red. Ink that reaches past the cell is blue and
    // gets no background around it.
    EXPECT_EQ(paper.WithColour(kRed),
              Minus(Block(10, 20, cell.right(), cell.bottom()), paper.WithColour(kBlue)));
    EXPECT_EQ(paper.Changed(), Union(paper.WithColour(kRed), paper.WithColour(kBlue)));
    EXPECT_TRUE(covered.contains(Bounds(paper.Changed())));
    EXPECT_FALSE(paper.WithColour(kBlue).empty());
    EXPECT_EQ(paper.dc.TakeDirtyRect(), covered);

    // The same text gives the same pixels every time.
    Paper again(200, 60);
    // The background mode is not set here: a new canvas starts out opaque, so the two images have
    // to match.
    again.dc.SetTextColor(kBlue);
    again.dc.SetBkColor(kRed);
    again.dc.TextOut(10, 20, "Hello W", TestFont());
    EXPECT_EQ(again.image, paper.image);
}

TEST(TextOut, PointSizesAreTakenAtNinetySixDotsPerInch)
{
    // 12 points at 96 dots per inch are 16 pixels, whatever this screen says.
    QFont points = TestFont();
    // This replaces the pixel size that TestFont set. 12 * 96 / 72 = 16, the size the other paper
    // uses.
    points.setPointSize(12);
    Paper byPoints(200, 60);
    const QRect a = byPoints.dc.TextOut(5, 5, "Size 12", points);
    Paper byPixels(200, 60);
    const QRect b = byPixels.dc.TextOut(5, 5, "Size 12", TestFont());
    EXPECT_EQ(a, b);
    EXPECT_EQ(byPoints.image, byPixels.image);
}

TEST(TextOut, ClippedAtTheEdges)
{
    Paper paper(30, 10);
    paper.dc.SetBkColor(kRed);
    // The returned rectangle is the full extent of the text, also where it lies off the canvas;
    // the dirty one is cut to the canvas.
    const QRect covered = paper.dc.TextOut(-7, -5, "Wide text", TestFont());
    EXPECT_TRUE(covered.left() <= -7 && covered.width() > 30);
    EXPECT_EQ(paper.dc.TakeDirtyRect(), covered & QRect(0, 0, 30, 10));
    // In opaque mode, too, an empty text has no cell to fill.
    EXPECT_TRUE(paper.dc.TextOut(5, 5, "", TestFont()).isEmpty());
    EXPECT_TRUE(paper.dc.TakeDirtyRect().isEmpty());
}

TEST(Canvas, StateSettersReturnThePreviousValue)
{
    Paper paper(4, 4);
    // The first return values are those of a new canvas: copy, opaque, white background, black
    // text and the position (0, 0).
    EXPECT_EQ(paper.dc.SetROP2(R2_XORPEN), R2_COPYPEN);
    EXPECT_EQ(paper.dc.SetROP2(R2_MASKPEN), R2_XORPEN);
    EXPECT_EQ(paper.dc.SetBkMode(TRANSPARENT), OPAQUE);
    EXPECT_EQ(paper.dc.SetBkColor(kRed), kWhite);
    EXPECT_EQ(paper.dc.SetTextColor(kBlue), kBlack);
    EXPECT_EQ(paper.dc.MoveTo(3, 2), QPoint(0, 0));
    EXPECT_EQ(paper.dc.MoveTo(0, 0), QPoint(3, 2));
    // Selecting returns the old pen, which is how a caller puts it back; the second call then
    // hands over the dotted one.
    const QPen old = paper.dc.SelectPen(vgdi::GdiPen(PS_DOT, 1, kRed));
    EXPECT_EQ(paper.dc.SelectPen(old).style(), Qt::DotLine);
    const QBrush oldBrush = paper.dc.SelectBrush(vgdi::GdiNullBrush());
    EXPECT_EQ(paper.dc.SelectBrush(oldBrush).style(), Qt::NoBrush);
    // The canvas covers 0 to 3 both ways, so y = 4 is the first row past it.
    EXPECT_EQ(paper.dc.GetPixel(-1, 0), CLR_INVALID);
    EXPECT_EQ(paper.dc.GetPixel(0, 4), CLR_INVALID);
    EXPECT_EQ(paper.dc.GetPixel(3, 3), kWhite);
}

TEST(Canvas, DirtyRectIsTheUnionOfPaintedAreasSinceTheLastTake)
{
    Paper paper(100, 100);
    EXPECT_TRUE(paper.dc.TakeDirtyRect().isEmpty());
    paper.dc.MoveTo(10, 10);
    paper.dc.LineTo(20, 10);
    paper.dc.Rectangle(50, 60, 55, 70);
    // The line stops short of (20, 10) and the rectangle leaves out its right and bottom edges,
    // covering 50 to 54 by 60 to 69. The box around both runs from (10, 10) to (54, 69).
    EXPECT_EQ(paper.dc.TakeDirtyRect(), QRect(QPoint(10, 10), QPoint(54, 69)));
    EXPECT_TRUE(paper.dc.TakeDirtyRect().isEmpty());
    paper.dc.MoveTo(5, 5);
    paper.dc.LineTo(5, 5); // paints nothing
    EXPECT_TRUE(paper.dc.TakeDirtyRect().isEmpty());
}

} // namespace
