#include "canvas/TipWnd.h"

#include <QFontMetricsF>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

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

TEST(TipWnd, SizeFollowsTheLinesUpToTheFirstEmptyOne)
{
    TipFixture f;
    const QFontMetricsF metrics(f.tip.TextFont());
    struct Case {
        const char *text;
        QString widest;
        int lines;
    } cases[] = {
        {"ab\nlonger line", "longer line", 2},
        {"first\n\nignored because after an empty line", "first", 1},
        {"one", "one", 1},
    };
    for (const Case &c : cases) {
        f.tip.SetText(QString::fromUtf8(c.text), TIP_KEEP_FORMAT);
        const QSize expected(std::ceil(metrics.horizontalAdvance(c.widest)) + 4,
                             (std::ceil(metrics.height()) + 1) * c.lines + 3);
        EXPECT_EQ(f.tip.GetTipSize(), expected) << c.text;
        EXPECT_EQ(f.tip.size(), expected) << c.text;
        // The widest line fits the text area without being folded.
        const QRectF laid = metrics.boundingRect(QRectF(0, 0, expected.width() - 4, 1000),
                                                 Qt::AlignHCenter | Qt::TextWordWrap, c.widest);
        EXPECT_LE(laid.height(), metrics.height()) << c.text;
    }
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

TEST(TipWnd, RealTimerHidesWithinTwoPeriods)
{
    TipFixture f;
    f.tip.SetAutoHide(1);
    f.tip.Show(TRUE);
    EXPECT_TRUE(f.tip.IsVisible());
    QTest::qWait(900);
    EXPECT_TRUE(f.tip.IsVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.tip.IsVisible(); }, 2500));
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
