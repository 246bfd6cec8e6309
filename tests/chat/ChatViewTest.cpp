// The chat bar on its own: the URL found in a line, the lines it keeps and
// shows, and its copy and open commands.

#include "ChatFixture.h"

#include "chat/ChatView.h"

#include <QMenu>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <memory>

// The first URL in the line wins, even after other text. A space, a control character or a
// non-ASCII letter ends it, while a full stop at the end stays part of it.
TEST(ChatUrl, ExtractUrlReturnsTheUrlItself)
{
    const struct {
        const char *text;
        // Empty where the line holds no URL.
        const char *url;
    } cases[] = {
        {"http://example.com/a/b", "http://example.com/a/b"},
        {"see http://example.com/x and more", "http://example.com/x"},
        {"HTTPS://Example.com/", "HTTPS://Example.com/"},
        {"svn+ssh://host/repo.", "svn+ssh://host/repo."},
        {"1http://x", "http://x"},
        {"a://b first, then http://c", "a://b"},
        {"mail me: mailto:a@b.example now", "mailto:a@b.example"},
        {"xmailto:a@b http://c", "http://c"},
        {"http://example.com/パス", "http://example.com/"},
        {"http://example.com/\tx", "http://example.com/"},
        {"no colon here", ""},
        {"time: 12:30", ""},
        {"://nothing before", ""},
        {"", ""},
    };
    // Both sides are read as UTF-8 because one of the cases contains Japanese text.
    for (const auto &c : cases)
        EXPECT_EQ(CVChatView::ExtractUrl(QString::fromUtf8(c.text)), QString::fromUtf8(c.url)) << c.text;
}

TEST(ChatUrl, OnlyWebMailAndFtpUrlsAreOpened)
{
    const struct {
        const char *url;
        bool openable;
    } cases[] = {
        {"http://example.com/", true}, {"https://example.com", true},
        {"ftp://files.example", true}, {"mailto:a@b.example", true},
        {"MAILTO:a@b.example", true},  {"http://", false},
        {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
        {"vok3://session", false},     {"mailto:", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CVChatView::IsOpenableUrl(QString::fromUtf8(c.url)), c.openable) << c.url;
}

// m_view is given the address of m_host, so the host has to stay declared before it; it is then
// built first and destroyed last.
class ChatViewTest : public ::testing::Test
{
protected:
    ChatViewTest()
    {
        // The view is already constructed when this runs, so the state and its icons are in place
        // only for the calls made on it later.
        g_pAppState = &m_state;
        SetFaceIcons(m_state, 2);
    }
    ~ChatViewTest() override { g_pAppState = nullptr; }

    // Rows count from the newest line, which is row 0.
    void Select(int row) { m_view.List()->setCurrentItem(m_view.List()->topLevelItem(row)); }

    CVAppState m_state;
    RecordingHost m_host;
    CVChatView m_view{&m_host};
};

TEST_F(ChatViewTest, NewestLineFirstAsPlainTextAndAtMostTheNewestTenThousand)
{
    m_view.AddLine(QStringLiteral("rin"), QStringLiteral("<b>bold</b>\nnext"), 1);
    EXPECT_EQ(m_view.LineName(0), QStringLiteral("rin"));
    // The tags stay as typed and the line break becomes a space, so an entry keeps to one line.
    EXPECT_EQ(m_view.LineText(0), QStringLiteral("<b>bold</b> next"));
    EXPECT_FALSE(m_view.List()->topLevelItem(0)->icon(0).isNull());
    // Only icons 0 and 1 exist; the line is still added, just without a picture.
    m_view.AddLine(QStringLiteral("hana"), QStringLiteral("unknown icon"), 7);
    EXPECT_TRUE(m_view.List()->topLevelItem(0)->icon(0).isNull());

    // Three more than the limit, numbered from 0. This pushes out the two lines above as well as
    // 0, 1 and 2, so with a limit of 10000 the newest is "10002" and the oldest "3".
    for (int i = 0; i < CVChatView::kMaxLines + 3; ++i)
        m_view.AddLine(QStringLiteral("n"), QString::number(i), 0);
    ASSERT_EQ(m_view.LineCount(), CVChatView::kMaxLines);
    EXPECT_EQ(m_view.LineText(0), QString::number(CVChatView::kMaxLines + 2));
    EXPECT_EQ(m_view.LineText(CVChatView::kMaxLines - 1), QStringLiteral("3"));
}

TEST_F(ChatViewTest, CopyAndOpenWorkOnTheSelectedLine)
{
    // Nothing selected: no menu, and copying reports the failure.
    EXPECT_EQ(m_view.BuildContextMenu(), nullptr);
    m_view.OnCopyLine();
    EXPECT_EQ(m_host.m_shown->text, QStringLiteral("Plugin error."));

    m_view.AddLine(QStringLiteral("a"), QStringLiteral("look at https://example.com/p?q=1 now"), 0);
    m_view.AddLine(QStringLiteral("b"), QStringLiteral("javascript:alert(1)"), 0);
    m_view.AddLine(QStringLiteral("c"), QStringLiteral("file:///etc/passwd"), 0);
    // Adding lines selects none of them, so there is still no menu. The caller owns the menu it
    // gets, hence the unique_ptr.
    const std::unique_ptr<QMenu> menu(m_view.BuildContextMenu());
    EXPECT_EQ(menu, nullptr);

    // The first of the three lines added, now the oldest.
    Select(2);
    const std::unique_ptr<QMenu> shown(m_view.BuildContextMenu());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->actions().size(), 2);
    m_view.OnCopyLine();
    EXPECT_EQ(m_host.m_copied, QStringLiteral("look at https://example.com/p?q=1 now"));
    EXPECT_EQ(m_host.m_shown->text, QStringLiteral("OLE operation succeeded."));
    // A copy the host refuses is reported with the same text as a copy with nothing selected.
    m_host.m_copyWorks = FALSE;
    m_view.OnCopyLine();
    EXPECT_EQ(m_host.m_shown->text, QStringLiteral("Plugin error."));

    // Row 2 is still selected; only the URL goes to the host, without the words around it.
    m_view.OnOpenUrl();
    ASSERT_EQ(m_host.m_opened.size(), 1u);
    EXPECT_EQ(m_host.m_opened[0], QStringLiteral("https://example.com/p?q=1"));
    EXPECT_EQ(m_host.m_shown->text, QStringLiteral("Opened\nhttps://example.com/p?q=1"));

    // The "file:" and "javascript:" lines are answered as if they held no URL, and the count below
    // shows that neither reached the host.
    for (int row : {0, 1}) {
        Select(row);
        m_view.OnOpenUrl();
        EXPECT_EQ(m_host.m_shown->text, QStringLiteral("No URL found.")) << row;
    }
    EXPECT_EQ(m_host.m_opened.size(), 1u);
}
