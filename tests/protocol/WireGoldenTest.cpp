// Every message type against hand-written wire blocks, in both directions.

#include "RecordCompare.h"
#include "WireTestUtil.h"

#include "protocol/DrawMessages.h"

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

namespace
{

// Fifteen 32-bit little-endian values, 60 bytes in all: d0070000 is 0x07D0, or 2000. They have to
// agree with SamplePen(). Keep this above kPlayerWire, which copies it while the globals here are
// initialised in the order they are defined.
const Bytes kPenWire = Hex("00000000 02000000 05000000 00000000 33221100 ffffff00 02000000 04000000"
                           "00000000 00000000 d0070000 da070000 d7070000 00000000 01000000");

// 172 bytes. The first text takes 50, three for Ann and 47 zeros, and two more zeros bring the
// next value, 0x01020304, to offset 60, a multiple of four. After the 60 pen bytes come four
// zeros, a 32-byte face (5 + 27) and the numbers 20, -1 and 300.
const Bytes kPlayerWire = Hex("00000000 03000000") + Text("Ann") + Zeros(47) + Hex("0000 04030201") +
                          kPenWire + Hex("00000000") + Text("Arial") + Zeros(27) +
                          Hex("14000000 ffffffff 2c010000");

// One message seen from both sides. Each call of build gives a new object that the caller has to
// delete, so the tests put it in a unique_ptr at once; check only borrows its pointer.
struct GoldenCase {
    const char *name;
    std::function<DPM_MESSAGE *()> build;
    Bytes wire;
    // Checks the fields of a message read from `wire`.
    std::function<void(DPM_MESSAGE *)> check;
};

// Makes a message on the heap, owned by the caller. A type of 0 keeps the code the constructor
// set; another value replaces it before fill runs, for a class that serves two codes. T has to be
// named in the call, since it cannot be deduced from a lambda.
template <typename T> T *Made(std::function<void(T &)> fill, std::uint8_t type = 0)
{
    T *message = new T;
    if (type)
        message->m_nType = type;
    fill(*message);
    return message;
}

// Casts to the class a check expects and throws if the message is null or of another class, so
// that no check reads through a null pointer. The throw ends the running test, and the cases after
// it are not tried.
template <typename T> T &Must(DPM_MESSAGE *message)
{
    T *typed = dynamic_cast<T *>(message);
    if (!typed)
        throw std::bad_cast();
    return *typed;
}

// Both coordinates are reported even when the first is wrong, since EXPECT_EQ carries on.
void ExpectPoint(POINTS pt, int x, int y)
{
    EXPECT_EQ(pt.x, x);
    EXPECT_EQ(pt.y, y);
}

// Each wire block opens with an 8-byte header: four zeros, the type code at offset 4, three zeros.
// The numbers behind it are little-endian. When adding a case, write hex letters in lower case:
// Hex() skips whatever it does not know, capitals included, and the block would come out short.
std::vector<GoldenCase> Cases()
{
    return {
        {"bare header", [] { return new DPM_MESSAGE; }, Hex("00000000 01000000"), [](DPM_MESSAGE *) {}},
        {"player join", [] { return Made<DPM_PLAYERJOIN>([](auto &m) { m.m_player = SamplePlayer(); }); },
         Hex("00000000 02000000") + kPlayerWire,
         [](DPM_MESSAGE *m) { ExpectSamePlayer(Must<DPM_PLAYERJOIN>(m).m_player, SamplePlayer()); }},
        {"user state",
         [] {
             return Made<DPM_USERSTATECHANGED>([](auto &m) {
                 m.m_bActive = FALSE;
                 m.m_nFaceIcon = 7;
             });
         },
         Hex("00000000 04000000 00000000 07000000"),
         [](DPM_MESSAGE *m) {
             EXPECT_EQ(Must<DPM_USERSTATECHANGED>(m).m_bActive, FALSE);
             EXPECT_EQ(Must<DPM_USERSTATECHANGED>(m).m_nFaceIcon, 7);
         }},
        {"user font", [] { return Made<DPM_USERFONT>([](auto &m) { m.SetFont("MS Gothic", 16); }); },
         Hex("00000000 05000000") + Text("MS Gothic") + Zeros(23) + Hex("10000000"),
         [](DPM_MESSAGE *m) {
             // The face fills a fixed 32 bytes on the wire, 9 of text and 23 zeros, and GetFace()
             // has to give back the text without the padding.
             EXPECT_EQ(Must<DPM_USERFONT>(m).GetFace(), "MS Gothic");
             EXPECT_EQ(Must<DPM_USERFONT>(m).m_nSize, 16);
         }},
        {"kill player", [] { return Made<DPM_KILLPLAYER>([](auto &m) { m.m_dpid = 0xDEADBEEF; }); },
         Hex("00000000 0a000000 efbeadde"),
         [](DPM_MESSAGE *m) { EXPECT_EQ(Must<DPM_KILLPLAYER>(m).m_dpid, 0xDEADBEEFu); }},
        {"move window",
         [] {
             return Made<DPM_MOVEWND>([](auto &m) {
                 // Window positions are signed 16-bit values: -2 is 0xFFFE, written fe ff, and 768
                 // is 0x0300, written 00 03.
                 m.m_x = -2;
                 m.m_y = 768;
             });
         },
         Hex("00000000 0b000000 feff 0003"),
         [](DPM_MESSAGE *m) {
             EXPECT_EQ(Must<DPM_MOVEWND>(m).m_x, -2);
             EXPECT_EQ(Must<DPM_MOVEWND>(m).m_y, 768);
         }},
        {"resize window",
         [] {
             return Made<DPM_RESIZEWND>([](auto &m) {
                 m.m_cx = 640;
                 m.m_cy = 480;
             });
         },
         Hex("00000000 0c000000 8002 e001"),
         [](DPM_MESSAGE *m) {
             EXPECT_EQ(Must<DPM_RESIZEWND>(m).m_cx, 640);
             EXPECT_EQ(Must<DPM_RESIZEWND>(m).m_cy, 480);
         }},
        {"move mouse",
         [] {
             return Made<DPM_MOVEMOUSE>([](auto &m) {
                 m.m_x = 100;
                 m.m_y = -100;
             });
         },
         Hex("00000000 0d000000 6400 9cff"),
         [](DPM_MESSAGE *m) {
             EXPECT_EQ(Must<DPM_MOVEMOUSE>(m).m_x, 100);
             EXPECT_EQ(Must<DPM_MOVEMOUSE>(m).m_y, -100);
         }},
        {"set tool", [] { return Made<DPM_SETTOOL>([](auto &m) { m.m_nTool = 2011; }); },
         Hex("00000000 0e000000 db070000"),
         [](DPM_MESSAGE *m) { EXPECT_EQ(Must<DPM_SETTOOL>(m).m_nTool, 2011u); }},
        {"ping", [] { return Made<DPM_PING>([](auto &m) { m.m_dpidOrigin = 42; }); },
         Hex("00000000 0f000000 2a000000"),
         [](DPM_MESSAGE *m) { EXPECT_EQ(Must<DPM_PING>(m).m_dpidOrigin, 42u); }},
        {"pen record", [] { return Made<DPM_PENDAT>([](auto &m) { m.m_pen = SamplePen(); }); },
         Hex("00000000 13000000 00000000") + kPenWire,
         [](DPM_MESSAGE *m) {
             // The builder never touches m_bSwap, so the four zeros ahead of the pen bytes also
             // pin down that a new message starts with it FALSE.
             EXPECT_EQ(Must<DPM_PENDAT>(m).m_bSwap, FALSE);
             ExpectSamePen(Must<DPM_PENDAT>(m).m_pen, SamplePen());
         }},
        {"free line first point",
         [] {
             return Made<DPM_FREELINEA>([](auto &m) {
                 // This turns the four bytes after the header from 0 into 1, and they read back as
                 // m_bSwap.
                 m.MarkSecondary();
                 m.m_pt = POINTS{-5, 7};
             });
         },
         Hex("00000000 14000000 01000000 fbff 0700"),
         [](DPM_MESSAGE *m) {
             // Must would also let a derived class through; comparing typeid pins the result to
             // DPM_FREELINEA itself.
             EXPECT_EQ(typeid(*m), typeid(DPM_FREELINEA));
             EXPECT_EQ(Must<DPM_FREELINEA>(m).m_bSwap, TRUE);
             ExpectPoint(Must<DPM_FREELINEA>(m).m_pt, -5, 7);
         }},
        {"free line next point",
         [] { return Made<DPM_FREELINEB>([](auto &m) {
                  // The two ends of the signed 16-bit range: 0x7FFF goes out as ff 7f and 0x8000
                  // as 00 80.
                  m.m_pt = POINTS{32767, -32768};
              }); },
         Hex("00000000 15000000 00000000 ff7f 0080"),
         [](DPM_MESSAGE *m) { ExpectPoint(Must<DPM_FREELINEB>(m).m_pt, 32767, -32768); }},
        {"free line next point, second code",
         [] {
             // The same class as the case before, with code 0x16 in place of 0x15. The factory has
             // to turn both codes into a DPM_FREELINEB.
             return Made<DPM_FREELINEB>([](auto &m) { m.m_pt = POINTS{1, 2}; }, DPMT_FREELINEB_ALT);
         },
         Hex("00000000 16000000 00000000 0100 0200"),
         [](DPM_MESSAGE *m) { ExpectPoint(Must<DPM_FREELINEB>(m).m_pt, 1, 2); }},
        {"filled rectangle",
         [] {
             return Made<DPM_RECT>([](auto &m) {
                 m.m_pt1 = POINTS{10, 10};
                 m.m_pt2 = POINTS{50, 40};
                 // The flag takes four bytes, which makes the block 24 long: 8 of header, 4 for
                 // m_bSwap, 4 for each point and 4 here.
                 m.m_bFill = TRUE;
             });
         },
         Hex("00000000 17000000 00000000 0a00 0a00 3200 2800 01000000"),
         [](DPM_MESSAGE *m) {
             ExpectPoint(Must<DPM_RECT>(m).m_pt1, 10, 10);
             ExpectPoint(Must<DPM_RECT>(m).m_pt2, 50, 40);
             EXPECT_EQ(Must<DPM_RECT>(m).m_bFill, TRUE);
         }},
        // The fill flag, not the code, says whether it is filled: both travel as they are.
        {"rectangle outline code with the fill flag",
         [] {
             return Made<DPM_RECT>(
                 [](auto &m) {
                     // m_pt2 is left alone while the wire block has zeros for it, so this case
                     // relies on the constructor clearing it.
                     m.m_pt1 = POINTS{-1, 0};
                     m.m_bFill = TRUE;
                 },
                 DPMT_RECT);
         },
         Hex("00000000 18000000 00000000 ffff 0000 0000 0000 01000000"),
         [](DPM_MESSAGE *m) {
             ExpectPoint(Must<DPM_RECT>(m).m_pt1, -1, 0);
             EXPECT_EQ(Must<DPM_RECT>(m).m_bFill, TRUE);
         }},
        {"filled ellipse",
         [] {
             return Made<DPM_ELLIPSE>([](auto &m) {
                 m.m_pt1 = POINTS{1, 2};
                 m.m_pt2 = POINTS{3, 4};
                 m.m_bFill = TRUE;
             });
         },
         Hex("00000000 19000000 00000000 0100 0200 0300 0400 01000000"),
         [](DPM_MESSAGE *m) {
             ExpectPoint(Must<DPM_ELLIPSE>(m).m_pt1, 1, 2);
             ExpectPoint(Must<DPM_ELLIPSE>(m).m_pt2, 3, 4);
             EXPECT_EQ(Must<DPM_ELLIPSE>(m).m_bFill, TRUE);
         }},
        {"ellipse outline",
         [] {
             return Made<DPM_ELLIPSE>(
                 [](auto &m) {
                     m.MarkSecondary();
                     // Only the second point is set: m_pt1 and m_bFill have to be zero from
                     // construction. In the block -3 is fd ff and -4 is fc ff.
                     m.m_pt2 = POINTS{-3, -4};
                 },
                 DPMT_ELLIPSE);
         },
         Hex("00000000 1a000000 01000000 0000 0000 fdff fcff 00000000"),
         [](DPM_MESSAGE *m) {
             EXPECT_EQ(Must<DPM_ELLIPSE>(m).m_bSwap, TRUE);
             ExpectPoint(Must<DPM_ELLIPSE>(m).m_pt2, -3, -4);
             EXPECT_EQ(Must<DPM_ELLIPSE>(m).m_bFill, FALSE);
         }},
        {"flood fill", [] { return Made<DPM_FLOODFILL>([](auto &m) {
                                m.m_pt = POINTS{640, 480};
                            }); },
         Hex("00000000 1b000000 00000000 8002 e001"),
         [](DPM_MESSAGE *m) { ExpectPoint(Must<DPM_FLOODFILL>(m).m_pt, 640, 480); }},
        {"canvas text",
         [] {
             return Made<DPM_STRING>([](auto &m) {
                 m.m_pt = POINTS{1, 2};
                 // The text has a fixed slot of 52 bytes, here 5 and 47 zeros, so the block is 68
                 // bytes long however short the text is.
                 m.SetText("Hello");
             });
         },
         Hex("00000000 1c000000 00000000 0100 0200") + Text("Hello") + Zeros(47),
         [](DPM_MESSAGE *m) {
             EXPECT_EQ(typeid(*m), typeid(DPM_STRING));
             ExpectPoint(Must<DPM_STRING>(m).m_pt, 1, 2);
             EXPECT_EQ(Must<DPM_STRING>(m).GetText(), "Hello");
         }},
        {"erase all",
         [] {
             return Made<DPM_ERASEALL>([](auto &m) {
                 m.MarkSecondary();
                 m.m_bUsePrimary = TRUE;
             });
         },
         Hex("00000000 1d000000 01000000 01000000"),
         [](DPM_MESSAGE *m) {
             EXPECT_EQ(Must<DPM_ERASEALL>(m).m_bSwap, TRUE);
             EXPECT_EQ(Must<DPM_ERASEALL>(m).m_bUsePrimary, TRUE);
         }},
        {"show message",
         [] {
             return Made<DPM_SHOWMESSAGE>([](auto &m) {
                 m.m_pt = POINTS{-7, 9};
                 // The slot is 52 bytes as for canvas text and is counted in bytes, not
                 // characters: 3 + 1 are used here, which leaves 48 zeros.
                 m.SetText("\xE3\x81\x82!"); // a three-byte character
             });
         },
         Hex("00000000 1e000000 00000000 f9ff 0900 e38182 21") + Zeros(48),
         [](DPM_MESSAGE *m) {
             ExpectPoint(Must<DPM_SHOWMESSAGE>(m).m_pt, -7, 9);
             EXPECT_EQ(Must<DPM_SHOWMESSAGE>(m).GetText(), "\xE3\x81\x82!");
         }},
        {"colour fill", [] { return Made<DPM_COLORFILL>([](auto &m) { m.m_crColor = RGB(255, 0, 0x80); }); },
         Hex("00000000 1f000000 00000000 ff008000"),
         [](DPM_MESSAGE *m) { EXPECT_EQ(Must<DPM_COLORFILL>(m).m_crColor, 0x008000FFu); }},
    };
}

// The writing direction. GetSize() has to agree with the length that Serialize() really produces.
// A mismatch does not stop the loop, and the trace says which case it belongs to.
TEST(WireGolden, WritesExactBlocks)
{
    for (const GoldenCase &c : Cases()) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<DPM_MESSAGE> message(c.build());
        EXPECT_EQ(message->GetSize(), c.wire.size());
        EXPECT_EQ(message->Serialize(), c.wire);
    }
}

// The reading direction: the hand-written block goes through the factory, and the built message
// serves only to tell which class should come out.
TEST(WireGolden, ReadsExactFields)
{
    for (const GoldenCase &c : Cases()) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<DPM_MESSAGE> built(c.build());
        const auto parsed = Parse(c.wire);
        // Asserted because parsed is dereferenced below; a refused block therefore ends the test
        // for the remaining cases too.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(typeid(*parsed), typeid(*built));
        // The class alone would not show a lost code, as 0x15 and 0x16 both give a DPM_FREELINEB.
        EXPECT_EQ(parsed->m_nType, c.wire[4]);
        c.check(parsed.get());
    }
}

// Reserved header bytes and bytes past the wire size play no part.
TEST(WireGolden, IgnoresReservedBytesAndTrailingBytes)
{
    for (const GoldenCase &c : Cases()) {
        SCOPED_TRACE(c.name);
        // Four bytes more than the type needs. The factory asks for at least the wire size, not
        // exactly it, so the block has to be accepted.
        Bytes noisy = c.wire + Hex("5a5a5a5a");
        // Offset 4 is left out because it holds the type code, which the factory goes by.
        for (int i : {0, 1, 2, 3, 5, 6, 7})
            noisy[i] = 0xA5;
        const auto parsed = Parse(noisy);
        ASSERT_TRUE(parsed);
        // Writing the message again has to give zeros in the header and no tail, which shows that
        // none of the noise was kept in it.
        EXPECT_EQ(parsed->Serialize(), c.wire);
        c.check(parsed.get());
    }
}

} // namespace
