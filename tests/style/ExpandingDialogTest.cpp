// The expanding dialog: collapsed at first show, what is disabled outside
// the marker, the sizes on collapsing and expanding, the one-way toggle.

#include "controls/ExpandingDialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace
{

// The dialog knows its marker and its toggle only by these ids. The test dialog ties them to
// widgets with SetControlId, and the last test leaves kMarker untied on purpose.
constexpr UINT kMarker = 1000;
constexpr UINT kToggle = 1001;

// A 300 x 200 layout whose marker covers the top-left 120 x 80 pixels.
class TestDialog : public CExpandingDialog
{
public:
    // The base constructor gets only ids, as the widgets do not exist yet; they are looked up
    // later. checkToggle swaps the push button for a check box, so both kinds are tried as toggle.
    explicit TestDialog(BOOL canCollapse, bool checkToggle = false)
        : CExpandingDialog(1, nullptr, kMarker, kToggle, "more", "less", canCollapse)
    {
        auto *marker = new QFrame(this);
        marker->setGeometry(0, 0, 120, 80);
        SetControlId(marker, kMarker);
        if (checkToggle)
            m_toggle = new QCheckBox(this);
        else
            m_toggle = new QPushButton(this);
        // Inside the marker, so the toggle stays visible and enabled in the collapsed dialog and
        // can open it again.
        m_toggle->setGeometry(10, 10, 60, 20);
        SetControlId(m_toggle, kToggle);
        m_inside = new QLineEdit(this);
        m_inside->setGeometry(10, 40, 60, 20);
        m_straddling = new QLineEdit(this);
        // Covers x 100 to 159 while the marker ends at 119. An overlap of 20 pixels is enough to
        // keep it enabled when collapsed.
        m_straddling->setGeometry(100, 40, 60, 20); // crosses the right edge
        m_touching = new QLineEdit(this);
        // Starts at x 120, one past the marker's last column, so nothing overlaps and it counts as
        // outside.
        m_touching->setGeometry(120, 10, 60, 20); // starts right after the marker
        m_outside = new QLineEdit(this);
        m_outside->setGeometry(200, 150, 60, 20);
        // A handler of the derived dialog runs after the switch.
        connect(m_toggle, &QAbstractButton::clicked, this,
                [this] { m_seenExpanded.push_back(IsExpanded()); });
        // The size at the first show is kept as the full size, so it has to be set before show().
        resize(300, 200);
    }

    // Returning FALSE refuses the switch before anything has changed.
    BOOL OnBeforeToggle(BOOL) override { return m_bAllowToggle; }

    QAbstractButton *m_toggle;
    QLineEdit *m_inside;
    QLineEdit *m_straddling;
    QLineEdit *m_touching;
    QLineEdit *m_outside;
    BOOL m_bAllowToggle = TRUE;
    // One entry for each click, holding the state the derived handler found.
    std::vector<BOOL> m_seenExpanded;
};

TEST(ExpandingDialog, FirstShowCollapsesToTheMarkerAndDisablesWhatLiesOutside)
{
    TestDialog dialog(TRUE);
    dialog.show();
    EXPECT_FALSE(dialog.IsExpanded());
    EXPECT_EQ(dialog.size(), QSize(120, 80));
    // Fatal, because the optional is dereferenced next.
    ASSERT_TRUE(dialog.FullSize().has_value());
    EXPECT_EQ(*dialog.FullSize(), QSize(300, 200));
    EXPECT_TRUE(dialog.GetDlgItem(kMarker)->isHidden());
    EXPECT_EQ(dialog.m_toggle->text(), "more");
    EXPECT_TRUE(dialog.m_inside->isEnabled());
    EXPECT_TRUE(dialog.m_straddling->isEnabled());
    EXPECT_FALSE(dialog.m_touching->isEnabled());
    EXPECT_FALSE(dialog.m_outside->isEnabled());
}

TEST(ExpandingDialog, TogglingRestoresTheFullSizeButKeepsThePosition)
{
    TestDialog dialog(TRUE);
    dialog.show();
    QTest::mouseClick(dialog.m_toggle, Qt::LeftButton);
    EXPECT_TRUE(dialog.IsExpanded());
    EXPECT_EQ(dialog.size(), QSize(300, 200));
    EXPECT_EQ(dialog.m_toggle->text(), "less");
    EXPECT_TRUE(dialog.m_outside->isEnabled());
    EXPECT_TRUE(dialog.m_touching->isEnabled());

    QTest::mouseClick(dialog.m_toggle, Qt::LeftButton);
    EXPECT_EQ(dialog.size(), QSize(120, 80));
    EXPECT_FALSE(dialog.m_outside->isEnabled());

    dialog.move(dialog.pos() + QPoint(37, 23));
    // Read back instead of computed, as the window system may place the window elsewhere than
    // asked.
    const QPoint moved = dialog.pos();
    QTest::mouseClick(dialog.m_toggle, Qt::LeftButton);
    EXPECT_EQ(dialog.size(), QSize(300, 200));
    EXPECT_EQ(dialog.pos(), moved);
    // The derived dialog's own handler saw each new state.
    EXPECT_EQ(dialog.m_seenExpanded, (std::vector<BOOL>{TRUE, FALSE, TRUE}));
}

TEST(ExpandingDialog, OneWayToggleIsDisabledForGoodAfterExpanding)
{
    // canCollapse is FALSE: the dialog can be expanded once and not collapsed again, so the label
    // never changes to "less".
    TestDialog dialog(FALSE, true);
    dialog.show();
    QTest::mouseClick(dialog.m_toggle, Qt::LeftButton);
    EXPECT_TRUE(dialog.IsExpanded());
    EXPECT_FALSE(dialog.m_toggle->isEnabled());
    EXPECT_EQ(dialog.m_toggle->text(), "more");
    dialog.Expand(TRUE); // already expanded: nothing changes
    EXPECT_FALSE(dialog.m_toggle->isEnabled());
}

TEST(ExpandingDialog, RefusedToggleChangesNothing)
{
    TestDialog dialog(TRUE);
    dialog.show();
    // Cleared after show(), so the dialog is already collapsed and the refusal concerns the click
    // alone.
    dialog.m_bAllowToggle = FALSE;
    QTest::mouseClick(dialog.m_toggle, Qt::LeftButton);
    EXPECT_FALSE(dialog.IsExpanded());
    EXPECT_EQ(dialog.size(), QSize(120, 80));
    EXPECT_FALSE(dialog.m_outside->isEnabled());
}

TEST(ExpandingDialog, WithoutMarkerNothingHappens)
{
    // The base class itself, with no widget under the marker id. Without a marker there is no
    // collapsed size, so the first show leaves the dialog expanded at 200 x 100 and records no
    // full size.
    CExpandingDialog dialog(1, nullptr, kMarker, kToggle, ">", "<", TRUE);
    auto *toggle = new QPushButton(&dialog);
    dialog.SetControlId(toggle, kToggle);
    dialog.resize(200, 100);
    dialog.show();
    EXPECT_TRUE(dialog.IsExpanded());
    EXPECT_EQ(dialog.size(), QSize(200, 100));
    EXPECT_FALSE(dialog.FullSize().has_value());
}

} // namespace
