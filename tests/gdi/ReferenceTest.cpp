// Pictures, dots and ellipse footprints drawn by the reference GDI renderer
// (tests/fixtures/gdi), which the drawing layer must match pixel for pixel:
// wide slanted lines, the wide pen's dot at every width from 2 to 99, the
// ellipse's outline and footprint with and without a pen, the brush under
// an ellipse's outline, 1 x 1 and one-pixel-thick figures, and where the
// dashes of a figure's outline start.

#include "GdiTestSupport.h"

#include <fstream>
#include <sstream>

using namespace gditest;

namespace
{

std::string FixturePath(const char *name)
{
    return std::string(PALVANE_FIXTURE_DIR) + "/gdi/" + name;
}

// The lines of a fixture that are neither empty nor comments. A comment
// starts with '#' and has a space in it; a picture row (where '#' is a red
// pixel) never does.
std::vector<std::string> FixtureLines(const char *name)
{
    std::ifstream in(FixturePath(name));
    EXPECT_TRUE(in) << "cannot read " << FixturePath(name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && !(line[0] == '#' && line.find(' ') != std::string::npos))
            lines.push_back(line);
    return lines;
}

std::vector<std::string> Words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

int Number(const std::string &word)
{
    return int(std::stol(word, nullptr, 0));
}

std::string Joined(const std::vector<std::string> &rows)
{
    std::string text;
    for (const std::string &row : rows)
        text += row + "\n";
    return text;
}

// One operation in the reference renderer's syntax (see the fixture's head).
void Replay(vgdi::GdiCanvas &dc, const std::vector<std::string> &op)
{
    const std::string &name = op.at(0);
    const auto n = [&](size_t i) { return Number(op.at(i)); };
    const auto colour = [&](size_t i) { return COLORREF(std::stoul(op.at(i), nullptr, 0)); };
    if (name == "pen")
        dc.SelectPen(vgdi::GdiPen(UINT(n(1)), n(2), colour(3)));
    else if (name == "brush" && op.at(1) == "solid")
        dc.SelectBrush(vgdi::GdiSolidBrush(colour(2)));
    else if (name == "brush" && op.at(1) == "null")
        dc.SelectBrush(vgdi::GdiNullBrush());
    else if (name == "rop2")
        dc.SetROP2(n(1));
    else if (name == "bk")
        dc.SetBkColor(colour(1));
    else if (name == "bkmode")
        dc.SetBkMode(op.at(1) == "opaque" ? OPAQUE : TRANSPARENT);
    else if (name == "line") {
        dc.MoveTo(n(1), n(2));
        dc.LineTo(n(3), n(4));
    } else if (name == "rect")
        dc.Rectangle(n(1), n(2), n(3), n(4));
    else if (name == "ellipse")
        dc.Ellipse(n(1), n(2), n(3), n(4));
    else if (name == "fillrect")
        dc.FillSolidRect(QRect(QPoint(n(1), n(2)), QPoint(n(3) - 1, n(4) - 1)), colour(5));
    else
        ADD_FAILURE() << "unknown operation " << name;
}

struct PictureCase {
    std::string name; // group/case: what it shows
    QSize size;
    std::vector<std::vector<std::string>> ops;
    std::vector<std::string> picture;
};

std::vector<PictureCase> PictureCases()
{
    std::vector<PictureCase> cases;
    const std::vector<std::string> lines = FixtureLines("reference-pictures.txt");
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("case ", 0) != 0) {
            ADD_FAILURE() << "expected a case at: " << lines[i];
            break;
        }
        PictureCase c;
        c.name = lines[i].substr(5);
        const std::vector<std::string> size = Words(lines.at(++i));
        c.size = QSize(Number(size.at(1)), Number(size.at(2)));
        while (lines.at(++i) != "picture")
            c.ops.push_back(Words(lines[i]));
        while (lines.at(++i) != "end")
            c.picture.push_back(lines[i]);
        cases.push_back(c);
    }
    return cases;
}

// Every case of one group drawn on a white canvas of its size.
void CheckPictures(const std::string &group)
{
    int checked = 0;
    for (const PictureCase &c : PictureCases()) {
        if (c.name.rfind(group + "/", 0) != 0)
            continue;
        SCOPED_TRACE(c.name);
        Paper paper(c.size.width(), c.size.height());
        for (const std::vector<std::string> &op : c.ops)
            Replay(paper.dc, op);
        EXPECT_EQ(Joined(paper.Picture()), Joined(c.picture));
        ++checked;
    }
    EXPECT_GT(checked, 0) << "no cases of " << group;
}

TEST(ReferencePictures, WideSlantedLinesAreABodyWithRoundEnds)
{
    CheckPictures("wide-line");
}

TEST(ReferencePictures, EllipseOutlineAndFootprint)
{
    CheckPictures("ellipse");
}

TEST(ReferencePictures, EllipseWithoutPen)
{
    CheckPictures("ellipse-null-pen");
}

TEST(ReferencePictures, BrushUnderTheEllipseOutline)
{
    CheckPictures("ellipse-brush-under-pen");
}

TEST(ReferencePictures, OnePixelThickFiguresAreTracedThereAndBack)
{
    CheckPictures("thin-figure-xor");
}

TEST(ReferencePictures, WhereOutlineDashesStart)
{
    CheckPictures("dash-start");
}

// "key: inset inset ...": the pixels of each row of a w x h box at (left,
// top), an x marking an empty row.
PixelSet RowsFromInsets(const std::vector<std::string> &insets, int left, int top, int w)
{
    PixelSet pixels;
    for (size_t j = 0; j < insets.size(); ++j) {
        if (insets[j] == "x")
            continue;
        const int inset = Number(insets[j]);
        for (int x = left + inset; x <= left + w - 1 - inset; ++x)
            pixels.insert({x, top + int(j)});
    }
    return pixels;
}

TEST(ReferenceDots, EveryWidthFromTwoToNinetyNine)
{
    int widths = 0;
    for (const std::string &line : FixtureLines("reference-dots.txt")) {
        std::vector<std::string> words = Words(line);
        const int width = Number(words.at(0));
        words.erase(words.begin());
        ASSERT_EQ(int(words.size()), width);
        SCOPED_TRACE(testing::Message() << "width " << width);
        const int centre = width / 2 + 3;
        Paper paper(width + 6, width + 6);
        paper.dc.SelectPen(vgdi::GdiPen(PS_SOLID, width, kBlack));
        paper.dc.MoveTo(centre, centre);
        paper.dc.LineTo(centre, centre);
        const int corner = centre - width / 2;
        EXPECT_EQ(paper.Changed(), RowsFromInsets(words, corner, corner, width));
        ++widths;
    }
    EXPECT_EQ(widths, 98);
}

TEST(ReferenceEllipses, FootprintIsTheSameWithAndWithoutPen)
{
    int sizes = 0;
    for (const std::string &line : FixtureLines("reference-ellipses.txt")) {
        std::vector<std::string> words = Words(line);
        const std::string key = words.at(0);
        words.erase(words.begin());
        const int w = Number(key.substr(0, key.find('x')));
        const int h = Number(key.substr(key.find('x') + 1));
        ASSERT_EQ(int(words.size()), h) << key;
        SCOPED_TRACE(key);
        const PixelSet footprint = RowsFromInsets(words, 2, 2, w);
        for (const QPen &pen : {vgdi::GdiPen(PS_NULL, 1, kBlack), vgdi::GdiPen(PS_SOLID, 1, kBlack)}) {
            Paper paper(w + 4, h + 4);
            paper.dc.SelectPen(pen);
            paper.dc.SelectBrush(vgdi::GdiSolidBrush(kRed));
            paper.dc.Ellipse(2, 2, 2 + w, 2 + h);
            EXPECT_EQ(paper.Changed(), footprint) << (pen.style() == Qt::NoPen ? "null pen" : "width-1 pen");
        }
        ++sizes;
    }
    EXPECT_GT(sizes, 150);
}

} // namespace
