#include "canvas/TipWnd.h"

#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace
{

// A shown parent with one tip window on it, as the view holds its tracker.
struct TipFixture {
    TipFixture()
    {
        parent.resize(300, 200);
        parent.show();
        tip.Create("DrawTrackerWnd", &parent);
        tip.SetTextFont(12, "DejaVu Sans");
        tip.SetAutoHide(3);
    }
    QWidget parent;
    CVTipWnd tip;
};

TEST(TipWnd, TimerIdsFollowTheNumberOfWindows)
{
    CVTipWnd first;
    CVTipWnd second;
    EXPECT_EQ(second.TimerId(), first.TimerId() + 1);
    EXPECT_EQ(first.TimerId(), static_cast<UINT>(100 + g_nTipWndCount - 1));
}

// Which rows and columns of a painted tip hold text ink (the text is red on
// grey, so ink is whatever is clearly redder than it is green or blue).
struct Ink {
    explicit Ink(const QImage &image)
    {
        rows.assign(image.height(), false);
        columns.assign(image.width(), false);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                if (qRed(p) - std::max(qGreen(p), qBlue(p)) > 60)
                    rows[y] = columns[x] = true;
            }
    }
    // Runs of inked rows: one per line of text that was laid out.
    int Bands() const
    {
        int bands = 0;
        for (std::size_t y = 0; y < rows.size(); ++y)
            bands += rows[y] && (y == 0 || !rows[y - 1]);
        return bands;
    }
    std::vector<bool> rows;
    std::vector<bool> columns;
};

TEST(TipWnd, EveryMessageFitsItsBoxInTheFontsThisSystemResolves)
{
    TipFixture f;
    f.tip.SetBkColor(0x00AFAFAF);
    f.tip.SetTextColor(0x000000FF);
    f.tip.SetTextFormat(TIP_DEFAULT_FORMAT);
    const struct {
        const char *face;
        int points;
    } fonts[] = {{"Comic Sans MS", 12}, {"Comic Sans MS", 14}, {"DejaVu Sans", 12}, {"DejaVu Sans", 14}, {"", 0}};
    const char *texts[] = {
        "C has gone.", "Preparing Draw Tracker", "No face icon loaded", "OLE operation succeeded.",
        "Hanako", "Ms.Unknown\nWelcome to Vok third.", "Connection Lost\nThe host refused you.",
    };
    for (const auto &font : fonts) {
        f.tip.SetTextFont(font.points, QString::fromUtf8(font.face));
        for (const char *text : texts) {
            f.tip.SetText(QString::fromUtf8(text), TIP_KEEP_FORMAT);
            f.tip.Show(TRUE);
            const QImage image = f.tip.grab().toImage();
            const Ink ink(image);
            const std::string label = std::string(font.face) + " " + std::to_string(font.points) + ": " + text;
            const int lines = static_cast<int>(QString::fromUtf8(text).count(QLatin1Char('\n'))) + 1;
            EXPECT_EQ(ink.Bands(), lines) << label << " (a line was folded or lost)";
            // Nothing reaches the box's edge: no glyph is cut off.
            for (int edge : {0, 1, image.height() - 2, image.height() - 1})
                EXPECT_FALSE(ink.rows[edge]) << label << " row " << edge << " of " << image.height();
            for (int edge : {0, 1, image.width() - 2, image.width() - 1})
                EXPECT_FALSE(ink.columns[edge]) << label << " column " << edge << " of " << image.width();
        }
    }
}

TEST(TipWnd, SizeFollowsTheLinesUpToTheFirstEmptyOne)
{
    TipFixture f;
    f.tip.SetText("first", TIP_KEEP_FORMAT);
    const QSize one = f.tip.GetTipSize();
    EXPECT_EQ(f.tip.size(), one);
    f.tip.SetText("first\n\nignored because after an empty line", TIP_KEEP_FORMAT);
    EXPECT_EQ(f.tip.GetTipSize(), one);
    f.tip.SetText("first\nfirst", TIP_KEEP_FORMAT);
    EXPECT_EQ(f.tip.GetTipSize().width(), one.width());
    EXPECT_GT(f.tip.GetTipSize().height(), one.height() * 3 / 2);
    // The widest line by its drawn width, not by its bytes: "iiiiii" is
    // longer in bytes than "WWW" but narrower.
    f.tip.SetText("WWW\niiiiii", TIP_KEEP_FORMAT);
    const int both = f.tip.GetTipSize().width();
    f.tip.SetText("WWW", TIP_KEEP_FORMAT);
    EXPECT_EQ(f.tip.GetTipSize().width(), both);
}

TEST(TipWnd, ShownWindowHidesOnTheSecondTickAndPinnedStays)
{
    TipFixture f;
    f.tip.Show(TRUE);
    ASSERT_TRUE(f.tip.IsVisible());
    f.tip.OnTimer(f.tip.RunningTimer());
    EXPECT_TRUE(f.tip.IsVisible()) << "shown since the last tick";
    f.tip.OnTimer(f.tip.RunningTimer());
    EXPECT_FALSE(f.tip.IsVisible());

    f.tip.SetPinned(TRUE);
    f.tip.Show(TRUE);
    for (int i = 0; i < 4; ++i)
        f.tip.OnTimer(f.tip.RunningTimer());
    EXPECT_TRUE(f.tip.IsVisible());
    f.tip.SetPinned(FALSE);
    f.tip.OnTimer(f.tip.RunningTimer());
    EXPECT_FALSE(f.tip.IsVisible());

    // Another timer's tick is not this window's.
    f.tip.Show(TRUE);
    f.tip.OnTimer(f.tip.RunningTimer());
    f.tip.OnTimer(f.tip.RunningTimer() + 1);
    EXPECT_TRUE(f.tip.IsVisible());
}

// Counts the timer ticks that reach a window while it is shown.
class TicksWhileShown : public QObject
{
public:
    explicit TicksWhileShown(CVTipWnd &tip) : m_tip(tip) { tip.installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer && m_tip.IsVisible())
            ++count;
        return false;
    }
    int count = 0;

private:
    CVTipWnd &m_tip;
};

TEST(TipWnd, RealTimerHidesOnItsSecondTick)
{
    TipFixture f;
    TicksWhileShown ticks(f.tip);
    f.tip.SetAutoHide(1);
    f.tip.Show(TRUE);
    ASSERT_TRUE(f.tip.IsVisible());
    // Whenever the ticks come: the window outlives the first and goes with
    // the second. The bound is only for a timer that never hides it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.tip.IsVisible(); }, 30000));
    EXPECT_EQ(ticks.count, 2);
}

TEST(TipWnd, ZeroAutoHideDisablesTheWindow)
{
    TipFixture f;
    f.tip.SetAutoHide(0);
    EXPECT_FALSE(f.tip.IsEnabled());
    EXPECT_EQ(f.tip.RunningTimer(), 0u);
    f.tip.Show(TRUE);
    EXPECT_FALSE(f.tip.IsVisible());
    f.tip.SetAutoHide(2);
    EXPECT_TRUE(f.tip.IsEnabled());
    EXPECT_EQ(f.tip.RunningTimer(), f.tip.TimerId());
    // A period too long for the timer's milliseconds still runs a timer.
    f.tip.SetAutoHide(std::numeric_limits<int>::max());
    EXPECT_EQ(f.tip.RunningTimer(), f.tip.TimerId());
    f.tip.SetAutoHide(2);
    f.tip.Show(TRUE);
    EXPECT_TRUE(f.tip.IsVisible());
}

TEST(TipWnd, SameTextChangesNothingButTheFormat)
{
    TipFixture f;
    f.tip.SetText("player", TIP_KEEP_FORMAT);
    f.tip.MoveTo(40, 30);
    f.tip.Show(TRUE);
    const QRect before = f.tip.geometry();
    f.tip.SetText("player", DT_LEFT);
    EXPECT_EQ(f.tip.geometry(), before);
    EXPECT_TRUE(f.tip.IsVisible());
    EXPECT_EQ(f.tip.GetTextFormat(), DT_LEFT);
    f.tip.SetText("a much longer name", TIP_KEEP_FORMAT);
    EXPECT_EQ(f.tip.pos(), before.topLeft());
    EXPECT_GT(f.tip.width(), before.width());
    EXPECT_TRUE(f.tip.IsVisible());
}

TEST(TipWnd, FontWithoutAFaceFallsBackToTwelvePointFixedSys)
{
    TipFixture f;
    f.tip.SetTextFont(14, "");
    EXPECT_EQ(f.tip.TextFont().family(), "FixedSys");
    EXPECT_EQ(f.tip.TextFont().pointSize(), 12);
}

TEST(TipWnd, PaintsBoxEdgeAndText)
{
    TipFixture f;
    f.tip.SetBkColor(0x00AFAFAF);
    f.tip.SetTextColor(0x000000FF);
    f.tip.SetText("WWWW", TIP_KEEP_FORMAT);
    f.tip.Show(TRUE);
    const QImage image = f.tip.grab().toImage();
    const int w = image.width(), h = image.height();
    EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(image.pixel(w - 1, h - 1) & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(image.pixel(1, h / 2) & 0xFFFFFF, 0xAFAFAFu);
    bool red = false;
    for (int y = 2; y < h - 2; ++y)
        for (int x = 2; x < w - 2; ++x)
            red = red || (image.pixel(x, y) & 0xFFFFFF) == 0xFF0000u;
    EXPECT_TRUE(red) << "text in the text colour";
}

} // namespace
