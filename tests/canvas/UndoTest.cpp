// Undo and redo on the committed picture: a step taken out comes out as if
// it had never been drawn, whatever was drawn above it, and every rule that
// decides it reads only the order.

#include "CanvasFixture.h"

#include "canvas/CanvasDocument.h"
#include "platform/GdiCanvas.h"
#include "platform/PatternSet.h"
#include "protocol/UndoWire.h"

#include <QRandomGenerator>
#include <QSignalSpy>

#include <functional>
#include <map>

namespace
{

// The two senders the cases draw with. kSelf is the id the document is told is its own in Fresh,
// so A and B both count as others there.
constexpr DPID kA = 10;
constexpr DPID kB = 11;
constexpr DPID kSelf = 1;

// Ordered messages with their senders; `inStep` marks those of the step
// the case takes out.
struct Script {
    // The message is shared, not copied, when an Op is copied, so a change through the reference
    // Add returned reaches the stored op too.
    struct Op {
        DPID sender;
        std::shared_ptr<DPM_MESSAGE> message;
        bool inStep;
    };
    std::vector<Op> ops;
    // Read by Add at the moment an op is appended; changing it later leaves the ops already in the
    // list as they were.
    bool marking = false;

    // The returned reference points at the message on the heap, not into the vector, so it stays
    // valid when a later Add makes ops grow.
    template <class M> M &Add(DPID sender)
    {
        auto m = std::make_shared<M>();
        ops.push_back(Op{sender, m, marking});
        return *m;
    }
    // The first point goes out as FREELINEA and the ones after it as FREELINEB, so a line of three
    // points is three messages. The cases still expect a single undo to take out the whole stroke.
    void Line(DPID s, std::initializer_list<QPoint> points, bool swap = false)
    {
        bool first = true;
        for (const QPoint &p : points) {
            DPM_FREELINEA &m = first ? Add<DPM_FREELINEA>(s) : Add<DPM_FREELINEB>(s);
            m.m_pt = ToPoints(p);
            m.m_bSwap = swap ? 1 : 0;
            first = false;
        }
    }
    // QRect's bottomRight() is the last pixel inside, not one past it: QRect(10, 10, 50, 30)
    // becomes the corners (10, 10) and (59, 39).
    void Rect(DPID s, QRect r, bool fill, bool ellipse = false)
    {
        if (ellipse) {
            auto &m = Add<DPM_ELLIPSE>(s);
            m.m_pt1 = ToPoints(r.topLeft());
            m.m_pt2 = ToPoints(r.bottomRight());
            m.m_bFill = fill;
        } else {
            auto &m = Add<DPM_RECT>(s);
            m.m_pt1 = ToPoints(r.topLeft());
            m.m_pt2 = ToPoints(r.bottomRight());
            m.m_bFill = fill;
        }
    }
    void Fill(DPID s, QPoint p) { Add<DPM_FLOODFILL>(s).m_pt = ToPoints(p); }
    void Text(DPID s, QPoint p)
    {
        auto &m = Add<DPM_STRING>(s);
        m.SetText("Ab");
        m.m_pt = ToPoints(p);
    }
    void Erase(DPID s) { Add<DPM_ERASEALL>(s).m_bUsePrimary = 0; }
    // Colours are reset to black on white before `change` runs, so a case names only what differs.
    // A second Pen of the same sender does not build on the first; it starts again from these
    // values.
    void Pen(DPID s, const std::function<void(CVPenData &)> &change)
    {
        auto &m = Add<DPM_PENDAT>(s);
        m.m_pen.lopnColor = 0x00000000;
        m.m_pen.m_crSecondary = 0x00FFFFFF;
        change(m.m_pen);
    }
};

// Compares two routes to the same picture: the document, fed by Play and changed by ApplyUndo, and
// a plain replay on a blank image by Without. The two must use the same size, pattern set and
// starting records, or they differ for reasons that have nothing to do with undo.
class UndoTest : public CanvasTest
{
protected:
    // The stamp is put into m_patterns before Fresh hands that set to the document, so the pattern
    // case finds a pattern on both routes. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        CanvasTest::SetUp();
        QImage stamp(16, 16, QImage::Format_RGB32);
        stamp.fill(Qt::white);
        for (int i = 0; i < 16; ++i)
            stamp.setPixel(i, i, qRgb(0, 0, 0));
        const QString path = QDir(m_dir.path()).filePath("p0.bmp");
        ASSERT_TRUE(stamp.save(path, "BMP"));
        ASSERT_NE(m_patterns->Add(path), nullptr);
        Fresh();
    }

    // The sender records are cleared along with the document. Otherwise a pen set in one case
    // would still be in force in the next, while Without starts each time from new records. The
    // size must match the images made in Without.
    void Fresh()
    {
        m_doc = std::make_unique<CCanvasDocument>(m_patterns);
        m_doc->Create(120, 90);
        m_doc->BeginOrdered(CVPlayer("self", kSelf));
        m_records.clear();
    }

    // Every op into the document at its place in the order.
    void Play(const Script &script)
    {
        // operator[] makes a default record the first time a sender appears, just as Without does
        // with its own map.
        for (const Script::Op &op : script.ops)
            m_doc->Replay(*op.message, m_records[op.sender], nullptr, op.sender);
    }

    // The picture had the marked ops never been drawn (the records still
    // change as they did: later messages were drawn with them).
    QImage Without(const Script &script, bool skipMarked = true)
    {
        QImage picture(120, 90, QImage::Format_RGB32);
        picture.fill(Qt::white);
        // Marked ops are drawn here instead of being skipped, because Replay also updates the
        // sender's record. What lands on this image is never looked at.
        QImage scratch = picture.copy();
        vgdi::GdiCanvas dc(&picture);
        vgdi::GdiCanvas away(&scratch);
        std::map<DPID, CVPlayer> records;
        for (const Script::Op &op : script.ops)
            vcanvas::Replay(skipMarked && op.inStep ? away : dc, *op.message, records[op.sender], m_patterns.get());
        return picture;
    }

    // A reference to the document's own picture; a test that needs the state before an undo has to
    // copy it.
    const QImage &Committed() const { return m_doc->Committed().Picture(); }

    std::unique_ptr<CCanvasDocument> m_doc;
    // What Replay knows of each sender, carried from one message to the next.
    std::map<DPID, CVPlayer> m_records;
};

TEST_F(UndoTest, TakenOutAsIfNeverDrawnThenPutBack)
{
    struct Case {
        // Not just a label: the test looks for "still hides" in it to decide whether the undo
        // should leave the picture unchanged. Rewording that case's name turns its expectation
        // round.
        const char *name;
        std::function<void(Script &)> build; // the marked ops are A's last step
    };
    // Marks what `ops` adds. It ends by setting the flag to false rather than restoring it, so
    // calls cannot be nested.
    const auto mark = [](Script &s, const std::function<void()> &ops) {
        s.marking = true;
        ops();
        s.marking = false;
    };
    const auto maskPen = [](CVPenData &pen) {
        pen.lopnColor = 0x0000FF00;
        pen.m_bMask = TRUE;
    };
    // The builders capture the local lambdas by reference, which holds because they are run below
    // in this same scope.
    const Case cases[] = {
        {"free line under a figure",
         [&](Script &s) {
             mark(s, [&] { s.Line(kA, {{5, 5}, {60, 40}, {100, 10}}); });
             s.Rect(kB, QRect(30, 10, 40, 40), true);
         }},
        {"filled rectangle under a line",
         [&](Script &s) {
             mark(s, [&] { s.Rect(kA, QRect(10, 10, 50, 30), true); });
             s.Line(kB, {{0, 20}, {119, 25}});
         }},
        {"ellipse frame and a filled ellipse",
         [&](Script &s) {
             s.Rect(kB, QRect(20, 20, 60, 40), false, true);
             mark(s, [&] { s.Rect(kA, QRect(10, 10, 50, 50), true, true); });
         }},
        {"flood fill drawn over the undone stroke",
         [&](Script &s) {
             // The frame spans x 10 to 89 and y 10 to 69, and the stroke at x = 50 runs from y = 5
             // to 80, cutting it in two. The fill at (20, 30) therefore stops at the stroke. Once
             // the stroke is out, the same fill has to reach the right half as well, so putting
             // back the pixels under the stroke is not enough.
             s.Rect(kB, QRect(10, 10, 80, 60), false);
             mark(s, [&] { s.Line(kA, {{50, 5}, {50, 80}}); });
             s.Pen(kB, [](CVPenData &pen) { pen.lopnColor = 0x000000FF; });
             s.Fill(kB, QPoint(20, 30));
         }},
        {"undone flood fill",
         [&](Script &s) {
             s.Rect(kB, QRect(10, 10, 80, 60), false);
             // The pen change stays unmarked: the undo is to take out the fill, not the colour set
             // before it.
             s.Pen(kA, [](CVPenData &pen) { pen.lopnColor = 0x00FF0000; });
             mark(s, [&] { s.Fill(kA, QPoint(20, 30)); });
             s.Line(kB, {{0, 0}, {119, 89}});
         }},
        {"text",
         [&](Script &s) {
             mark(s, [&] { s.Text(kA, QPoint(30, 30)); });
             s.Line(kB, {{0, 35}, {119, 35}});
         }},
        {"undone clear shows what it covered",
         [&](Script &s) {
             s.Line(kB, {{5, 5}, {100, 80}});
             // The clear is the step taken out, so B's line from before it has to come back, with
             // B's later rectangle still on top.
             mark(s, [&] { s.Erase(kA); });
             s.Rect(kB, QRect(40, 40, 30, 30), true);
         }},
        {"a clear above still hides the undone step",
         [&](Script &s) {
             // The undo still has to report Done here although no pixel changes, since B's clear
             // comes later in the order.
             mark(s, [&] { s.Line(kA, {{5, 5}, {100, 80}}); });
             s.Erase(kB);
             s.Line(kB, {{0, 50}, {119, 50}});
         }},
        {"mask pen above the undone step",
         [&](Script &s) {
             s.Pen(kA, [](CVPenData &pen) { pen.lopnColor = 0x000000FF; });
             mark(s, [&] { s.Rect(kA, QRect(10, 10, 60, 50), true); });
             s.Pen(kB, maskPen);
             // Overlaps A's rectangle in x 30 to 69, y 20 to 59, so the mask pen is drawn both
             // over the undone step and beside it.
             s.Rect(kB, QRect(30, 20, 60, 50), true);
         }},
        {"mask pen as the undone step, below another",
         [&](Script &s) {
             s.Pen(kB, [](CVPenData &pen) { pen.lopnColor = 0x00C0C0C0; });
             s.Rect(kB, QRect(0, 0, 119, 89), true);
             s.Pen(kA, maskPen);
             mark(s, [&] { s.Rect(kA, QRect(10, 10, 60, 50), true); });
             s.Pen(kB, maskPen);
             s.Rect(kB, QRect(30, 20, 60, 50), true);
         }},
        {"stroke in swapped colours, others' strokes interleaved",
         [&](Script &s) {
             s.Pen(kA, [](CVPenData &pen) { pen.m_crSecondary = 0x0000FF00; pen.lopnWidth.x = 5; });
             // An earlier, unmarked step of A's: the undo has to stop after the last stroke and
             // leave this one.
             s.Line(kA, {{5, 80}, {20, 70}});
             mark(s, [&] { s.Line(kA, {{5, 5}, {60, 40}}, true); });
             s.Line(kB, {{0, 40}, {119, 45}});
         }},
        {"pattern pen",
         [&](Script &s) {
             s.Pen(kA, [](CVPenData &pen) { pen.lopnStyle = kPatternStyleBase; });
             mark(s, [&] { s.Line(kA, {{5, 5}, {90, 30}}); });
             s.Rect(kB, QRect(50, 0, 20, 89), false);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Script script;
        c.build(script);
        Play(script);
        // A deep copy, since Committed() refers to the live picture that the undo is about to
        // change.
        const QImage before = Committed().copy();
        // Checks the reference before it is relied on: with nothing left out, both routes must
        // agree. If they do not, the later comparisons would say nothing about undo.
        ASSERT_EQ(before, Without(script, false));
        // The arguments are whose step, who asks, redo or undo, and whether it is one's own
        // request coming back in the order.
        EXPECT_EQ(m_doc->ApplyUndo(kA, kA, false, false), CVCommittedCanvas::Outcome::Done);
        EXPECT_EQ(Committed(), Without(script));
        EXPECT_EQ(Committed() == before, std::string(c.name).find("still hides") != std::string::npos)
            << "the step shows (or stays hidden) as the case says";
        EXPECT_EQ(m_doc->Shown(), Committed()) << "nothing pending: shown as committed";
        EXPECT_EQ(m_doc->ApplyUndo(kA, kA, true, false), CVCommittedCanvas::Outcome::Done);
        EXPECT_EQ(Committed(), before);
    }
}

// Three participants' random steps: undo k of each and redo them gives
// the picture back exactly; undoing every step leaves the canvas blank.
TEST_F(UndoTest, UndoEverythingIsBlankAndRedoGivesItBack)
{
    // The seed is fixed, so a failure can be repeated.
    QRandomGenerator rng(7);
    Script script;
    const DPID senders[] = {kA, kB, 12};
    for (int i = 0; i < 60; ++i) {
        const DPID s = senders[rng.bounded(3)];
        const QPoint p(rng.bounded(120), rng.bounded(90)), q(rng.bounded(120), rng.bounded(90));
        switch (rng.bounded(6)) {
        case 0: script.Line(s, {p, q, QPoint(q.x() / 2, p.y())}); break;
        // p and q come in any order; normalized() swaps the corners where needed so that the
        // rectangle has a positive size.
        case 1: script.Rect(s, QRect(p, q).normalized(), rng.bounded(2) != 0); break;
        case 2: script.Rect(s, QRect(p, q).normalized(), rng.bounded(2) != 0, true); break;
        case 3: script.Fill(s, p); break;
        case 4: script.Pen(s, [&](CVPenData &pen) { pen.lopnColor = rng.generate() & 0xFFFFFF; pen.m_bMask = rng.bounded(3) == 0; }); break;
        default: script.Text(s, p); break;
        }
    }
    Play(script);
    const QImage full = Committed().copy();

    // Nine steps come out, three per sender, although the senders' steps lie mixed in the order.
    // The ASSERT also needs each sender to have at least three steps in the script.
    for (const DPID s : senders)
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(m_doc->ApplyUndo(s, s, false, false), CVCommittedCanvas::Outcome::Done);
    EXPECT_NE(Committed(), full);
    // The senders are taken in the same sequence as for the undo, not in reverse, so the result
    // must not depend on whose step is put back first.
    for (const DPID s : senders)
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(m_doc->ApplyUndo(s, s, true, false), CVCommittedCanvas::Outcome::Done);
    EXPECT_EQ(Committed(), full);

    for (const DPID s : senders)
        while (m_doc->ApplyUndo(s, s, false, false) == CVCommittedCanvas::Outcome::Done) {
        }
    QImage blank(120, 90, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_EQ(Committed(), blank);
    // Having no step left is Nothing, unlike the TooOld that the next test gets when steps remain
    // but lie outside the window.
    EXPECT_EQ(m_doc->ApplyUndo(kA, kA, false, false), CVCommittedCanvas::Outcome::Nothing);
}

TEST_F(UndoTest, RulesOfWhoMayUndoWhatAndTheWindow)
{
    Script script;
    // Offsets reach at most 99 and 69, so with a side of 20 the last corner is (118, 88), still
    // inside the 120 by 90 canvas.
    for (int i = 0; i < 300; ++i)
        script.Rect(kA, QRect(i % 100, i % 70, 20, 20), i % 2 == 0);
    script.Rect(kB, QRect(0, 0, 10, 10), true);
    Play(script);

    // A new step of B leaves nothing of B's to redo; the host's undo of B's
    // step is not B's to put back.
    EXPECT_EQ(m_doc->ApplyUndo(kB, kA, false, false), CVCommittedCanvas::Outcome::Done);
    EXPECT_EQ(m_doc->ApplyUndo(kB, kB, true, false), CVCommittedCanvas::Outcome::Nothing);

    int undone = 0;
    CVCommittedCanvas::Outcome outcome;
    // Keeps the outcome that ended the loop, because the reason for stopping is what is checked
    // next.
    while ((outcome = m_doc->ApplyUndo(kA, kA, false, false)) == CVCommittedCanvas::Outcome::Done)
        ++undone;
    EXPECT_EQ(outcome, CVCommittedCanvas::Outcome::TooOld);
    EXPECT_GE(undone, vcanvas::CanvasHistory::kStepsPerSender);
    // Shows that the window really cut something off: had all 300 come out, the limit would not
    // have been tested.
    EXPECT_LT(undone, 300);
    // What is left is the oldest steps, as drawn.
    Script kept;
    // Repeats the formula above for the steps that remain: with 100 undone, i runs from 0 to 199.
    // B's rectangle is absent because the host's undo took it out and B could not put it back.
    for (int i = 0; i < 300 - undone; ++i)
        kept.Rect(kA, QRect(i % 100, i % 70, 20, 20), i % 2 == 0);
    EXPECT_EQ(Committed(), Without(kept));
}

TEST_F(UndoTest, SnapshotsStayUnderTheCap)
{
    auto &history = m_doc->Committed().History();
    const std::size_t one = static_cast<std::size_t>(Committed().sizeInBytes());
    // Set before anything is played, so the history has to keep within it while it grows. At four
    // bytes a pixel one picture is 120 * 90 * 4 = 43200 bytes, which makes the cap 172800.
    history.SetSnapshotCap(4 * one);
    Script script;
    // i % 3 gives the ids 10, 11 and 12 in turn, a thousand strokes each.
    for (int i = 0; i < 3000; ++i)
        script.Line(static_cast<DPID>(kA + i % 3), {QPoint(i % 120, 0), QPoint(0, i % 90)});
    Play(script);
    EXPECT_LE(history.SnapshotBytes(), 4 * one);
    // The oldest step still in the window comes out right from what is kept.
    int undone = 0;
    while (m_doc->ApplyUndo(kA, kA, false, false) == CVCommittedCanvas::Outcome::Done)
        ++undone;
    // The tight cap may not shorten the window: the promised number of steps must still come out.
    EXPECT_GE(undone, vcanvas::CanvasHistory::kStepsPerSender);
}

class OwnUndoTest : public CanvasTest
{
};

// One's own undo shows at once, before the order returns it, and nothing
// changes when it does; a refused send is taken back off the canvas.
TEST_F(OwnUndoTest, ShownAtOnceAndConfirmedByTheOrder)
{
    CVok3View &view = MakeView();
    // Puts the view's document into ordered mode before the first drawing, so that what is drawn
    // here waits for the order.
    view.Document().BeginOrdered(g_localPlayer);
    const QImage blank = view.Canvas().copy();
    const CanvasRect first{10, 10, 60, 50};
    view.DrawRect(&first, g_pLocalPlayer, TRUE, TRUE);
    // The stroke opens with TRUE on a single point and goes on with FALSE, which makes two
    // messages but one step.
    view.DrawLine({5, 5}, {5, 5}, g_pLocalPlayer, TRUE, TRUE);
    view.DrawLine({5, 5}, {90, 70}, g_pLocalPlayer, FALSE, TRUE);
    const QImage withBoth = view.Canvas().copy();
    EXPECT_TRUE(view.CanUndo());
    EXPECT_FALSE(view.CanRedo());

    // The line (two messages) goes at once; the rectangle stays.
    ASSERT_TRUE(view.Undo());
    EXPECT_TRUE(view.CanRedo());
    QImage rectOnly = blank.copy();
    {
        vgdi::GdiCanvas dc(&rectOnly);
        // A copy, so the replay cannot alter the global local player.
        CVPlayer record = g_localPlayer;
        DPM_RECT rect;
        rect.m_pt1 = ToPoints({10, 10});
        rect.m_pt2 = ToPoints({60, 50});
        rect.m_bFill = 1;
        vcanvas::Replay(dc, rect, record, nullptr);
    }
    EXPECT_EQ(view.Canvas(), rectOnly);

    // The order returns everything, the undo last: nothing moves.
    for (const SentMessage &sent : m_engine.m_sent) {
        // The sent blocks are of two kinds: an undo request is recognised by Read, and the rest
        // are turned back into drawing messages. They must be handled in the order sent, since the
        // undo refers to a stroke committed just before it.
        if (const auto request = vundo::Read(sent.bytes.data(), sent.bytes.size())) {
            view.Document().ApplyUndo(request->target, 1, request->redo, true);
        } else {
            std::unique_ptr<DPM_MESSAGE> m(CVMessageQueue::CreateFromBlock(sent.bytes.data(), sent.bytes.size()));
            view.Document().CommitOwn(*m, 1);
        }
        // Checked after each block, so also at the point where the line is already committed but
        // its undo has not yet come back: it must not flash up again.
        EXPECT_EQ(view.Canvas(), rectOnly);
    }
    // The committed picture has now caught up with the one shown since the undo.
    EXPECT_EQ(view.Document().Committed().Picture(), rectOnly);

    m_engine.m_sent.clear();
    ASSERT_TRUE(view.Redo());
    EXPECT_EQ(view.Canvas(), withBoth);

    // Refused: the rectangle does not stay on this canvas alone.
    m_engine.m_refuse = true;
    // Attached only now, so the count covers the refused send and nothing said earlier.
    QSignalSpy said(&view, &CVok3View::statusText);
    const CanvasRect refused{70, 20, 110, 60};
    view.DrawRect(&refused, g_pLocalPlayer, TRUE, TRUE);
    EXPECT_EQ(view.Canvas(), withBoth);
    EXPECT_EQ(said.count(), 1);
}

} // namespace
