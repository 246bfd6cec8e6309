// Address blocks, the search datagrams and the receive layouts: the bytes
// that cross between callers, services and peers.

#include "Participant.h"

#include "netplay/Address.h"
#include "netplay/FakeDirectPlay.h"
#include "netplay/Packets.h"

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <tuple>

using namespace netplay;

TEST(AddressBlock, SizeQueryThenBuildThenRead)
{
    IDirectPlayLobby3A *lobby = CreateLobby();
    const std::string host = "192.168.0.7";
    const DPCOMPOUNDADDRESSELEMENT elements[2] = {{DPAID_ServiceProvider, sizeof(GUID), &DPSPGUID_TCPIP},
                                                  {DPAID_INet, DWORD(host.size() + 1), host.c_str()}};
    DWORD size = 0;
    ASSERT_EQ(lobby->CreateCompoundAddress(elements, 2, nullptr, &size), DPERR_BUFFERTOOSMALL);
    ASSERT_GT(size, 0u);
    std::vector<unsigned char> block(size);
    // Kept apart from size, which the next call still needs. One byte less must fail, so the size
    // reported before is the exact need.
    DWORD tooSmall = size - 1;
    EXPECT_EQ(lobby->CreateCompoundAddress(elements, 2, block.data(), &tooSmall), DPERR_BUFFERTOOSMALL);
    ASSERT_EQ(lobby->CreateCompoundAddress(elements, 2, block.data(), &size), DP_OK);
    lobby->Release();

    const auto parsed = ParseCompoundAddress(block.data());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->serviceProvider, DPSPGUID_TCPIP);
    EXPECT_EQ(parsed->hostText.value_or("?"), host);

    // A damaged block is refused, not read past its end.
    std::vector<unsigned char> damaged = block;
    damaged[12 + 16] = 0xFF; // the first element claims far more data than there is
    EXPECT_FALSE(ParseCompoundAddress(damaged.data()));
    damaged = block;
    // The damage starts again from the intact copy, so one fault is tested at a time; flipping a
    // bit changes the byte whatever it held.
    damaged[0] ^= 1;
    EXPECT_FALSE(ParseCompoundAddress(damaged.data()));
}

TEST(SearchDatagrams, RoundTripAndNoAmplification)
{
    wire::EnumReply reply;
    reply.nonce = 0xABCDEF01;
    // The name is 61 bytes long: 40 of ASCII and seven characters of three bytes each. A limit
    // beyond byte 40 can fall inside a character, which must then be dropped whole.
    reply.session = {NewGuid(), nptest::kAppGuid, DPSESSION_JOINDISABLED, 10,
                     std::string(40, 'x') + "日本語テキスト"};
    reply.currentPlayers = 3;
    const std::string replyBytes = wire::EncodeEnumReply(reply);
    const std::string requestBytes = wire::EncodeEnumRequest({7, nptest::kAppGuid});
    // The sender address of a UDP request is unproven, so a reply no larger than its request keeps
    // a host from sending a third party more than it was sent itself.
    EXPECT_LE(replyBytes.size(), requestBytes.size());

    const auto decoded = wire::DecodeEnumReply(replyBytes.data(), replyBytes.size());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->nonce, reply.nonce);
    EXPECT_EQ(decoded->session.instance, reply.session.instance);
    EXPECT_EQ(decoded->session.flags, reply.session.flags);
    EXPECT_EQ(decoded->currentPlayers, 3u);
    // Cut to the field, on a character boundary.
    EXPECT_LE(decoded->session.name.size(), wire::kEnumNameBytes);
    // rfind at position 0 tests for a prefix: the decoded name may be shorter than the original
    // but not different.
    EXPECT_EQ(reply.session.name.rfind(decoded->session.name, 0), 0u);

    const auto request = wire::DecodeEnumRequest(requestBytes.data(), requestBytes.size());
    ASSERT_TRUE(request);
    EXPECT_EQ(request->nonce, 7u);
    EXPECT_EQ(request->application, nptest::kAppGuid);

    // Another version is read, and its number kept: the session is found
    // and the user can be told why it cannot be joined.
    EXPECT_EQ(request->version, wire::kProtocolVersion);
    EXPECT_EQ(decoded->version, wire::kProtocolVersion);
    std::string otherRequest = requestBytes;
    // Byte 8 holds the version in both datagrams. It is patched in the bytes because the encoders
    // wrote kProtocolVersion; the decoders must report the other number and not refuse it.
    otherRequest[8] = 7;
    std::string otherReply = replyBytes;
    otherReply[8] = 1;
    ASSERT_TRUE(wire::DecodeEnumRequest(otherRequest.data(), otherRequest.size()));
    EXPECT_EQ(wire::DecodeEnumRequest(otherRequest.data(), otherRequest.size())->version, 7);
    ASSERT_TRUE(wire::DecodeEnumReply(otherReply.data(), otherReply.size()));
    EXPECT_EQ(wire::DecodeEnumReply(otherReply.data(), otherReply.size())->version, 1);

    std::string wrongMagic = requestBytes;
    wrongMagic[0] = 'Q';
    // Cut short, one byte too long, a wrong first byte and a reply in place of a request: the
    // length and the type are both checked.
    for (const std::string &bad : {requestBytes.substr(0, 127), requestBytes + "x", wrongMagic, replyBytes})
        EXPECT_FALSE(wire::DecodeEnumRequest(bad.data(), bad.size()));
    EXPECT_FALSE(wire::DecodeEnumReply(requestBytes.data(), requestBytes.size()));
}

TEST(SearchDatagrams, ConnectRefusalRoundTripsIsSmallAndRefusesTheRest)
{
    const wire::ConnectRefusal refusal{{0xDE, 0xAD, 0x01, 0x02}};
    const std::string bytes = wire::EncodeConnectRefusal(refusal);
    EXPECT_TRUE(wire::LooksLikeServiceDatagram(bytes.data(), bytes.size()));
    // Smaller than the connect it answers (a header and ENet's connect command).
    EXPECT_LT(bytes.size(), 2 + sizeof(ENetProtocolConnect));
    const auto back = wire::DecodeConnectRefusal(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->connectId, refusal.connectId);
    EXPECT_EQ(back->version, wire::kProtocolVersion);
    const std::string request = wire::EncodeEnumRequest({7, nptest::kAppGuid});
    for (const std::string &bad : {bytes.substr(0, bytes.size() - 1), bytes + "x", request})
        EXPECT_FALSE(wire::DecodeConnectRefusal(bad.data(), bad.size()));
}

TEST(PacketReader, RefusesWhatRunsPastTheEnd)
{
    const std::string p = wire::Writer(wire::Kind::Chat).U32(5).U16(100).Bytes("abc", 3).Data();
    wire::Reader r(p.data(), p.size());
    r.U8();
    EXPECT_EQ(r.U32(), 5u);
    // The length field says 100 but three bytes follow, so the read gives an empty text rather
    // than the part that is there, and the reader stays failed.
    EXPECT_EQ(r.Text(kMaxChatBytes), "");
    EXPECT_FALSE(r.Ok());
    // After a failure AtEnd() is false too, so a decoder that finishes by asking it cannot take a
    // broken packet for a complete one.
    EXPECT_FALSE(r.AtEnd());
    const std::string longName = wire::Writer(wire::Kind::CreatePlayer).Text(std::string(300, 'n')).Data();
    // Skips the kind byte. The 300 bytes are all present here, so the failure comes from the limit
    // passed to Text() and not from the end of the data.
    wire::Reader n(longName.data() + 1, longName.size() - 1);
    n.Text(kMaxNameBytes);
    EXPECT_FALSE(n.Ok());
}

namespace
{

// Each kind's fields, compared.
auto Fields(const wire::JoinRequest &p)
{
    // std::tie gives references into the packet, compared by value, so the tuple must not outlive
    // the packet.
    return std::tie(p.version, p.instance, p.application);
}
// Has to stand before the overloads for JoinAccept and SessionDesc, which call it: its return type
// is deduced and must be known by then.
auto Fields(const SessionInfo &s)
{
    return std::tie(s.instance, s.application, s.flags, s.maxPlayers, s.name);
}
auto Fields(const wire::JoinAccept &p)
{
    return Fields(p.session);
}
auto Fields(const wire::JoinRefuse &p)
{
    return std::tie(p.result);
}
auto Fields(const wire::PlayerAdded &p)
{
    return std::tie(p.id, p.flags, p.announce, p.name);
}
auto Fields(const wire::PlayerRemoved &p)
{
    return std::tie(p.id);
}
auto Fields(const wire::CreatePlayer &p)
{
    return std::tie(p.tag, p.name, p.secret, p.previous, p.proof);
}
auto Fields(const wire::CreatePlayerReply &p)
{
    return std::tie(p.tag, p.result, p.id, p.placed, p.name);
}
auto Fields(const wire::DestroyPlayer &p)
{
    return std::tie(p.id);
}
auto Fields(const wire::Data &p)
{
    return std::tie(p.guaranteed, p.from, p.to, p.body);
}
auto Fields(const wire::Chat &p)
{
    return std::tie(p.from, p.to, p.text);
}
auto Fields(const wire::SessionDesc &p)
{
    return Fields(p.session);
}
auto Fields(const wire::Ordered &p)
{
    return std::tie(p.from, p.bodies);
}
auto Fields(const wire::OrderedPlaced &p)
{
    return std::tie(p.count);
}
auto Fields(const wire::Behind &p)
{
    return std::tie(p.ms);
}
auto Fields(const wire::KeyShare &p)
{
    return std::tie(p.share);
}
auto Fields(const wire::JoinConfirm &p)
{
    return std::tie(p.confirm);
}

// Round trip, every cut, one byte too many and another kind's reader.
template <typename Packet> void CheckPacket(const Packet &sample, const char *what)
{
    SCOPED_TRACE(what);
    const std::string bytes = wire::Encode(sample);
    ASSERT_EQ(static_cast<std::uint8_t>(bytes[0]), static_cast<std::uint8_t>(Packet::kKind));
    const auto back = wire::Decode<Packet>(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_TRUE(Fields(*back) == Fields(sample));
    // Every shorter length, 0 included, must be refused, so a decoder cannot treat a trailing
    // field as optional. The number of decodes grows with the sample, which makes the largest
    // samples the slow ones.
    for (std::size_t n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(wire::Decode<Packet>(bytes.data(), n)) << "cut to " << n << " bytes";
    // Decoding must use up the whole packet, so even one spare byte refuses it.
    const std::string longer = bytes + "x";
    EXPECT_FALSE(wire::Decode<Packet>(longer.data(), longer.size()));
    std::string otherKind = bytes;
    otherKind[0] = static_cast<char>(0xEE);
    EXPECT_FALSE(wire::Decode<Packet>(otherKind.data(), otherKind.size()));
}

} // namespace

TEST(SessionPackets, EachKindRoundTripsAndRefusesEveryCut)
{
    const SessionInfo session{NewGuid(), nptest::kAppGuid, DPSESSION_KEEPALIVE, 10, "studio 日本"};
    // 300 does not fit in one byte, so a length written or read too narrowly shows up.
    const std::string body(300, '\x01');
    wire::JoinRequest request{wire::kProtocolVersion, NewGuid(), nptest::kAppGuid,
                              netplay::kx::Mode::Password};
    request.sid.fill(0x11);
    request.share.fill(0x22);
    CheckPacket(request, "join request");
    CheckPacket(wire::JoinAccept{session}, "join accept");
    CheckPacket(wire::JoinRefuse{DPERR_NONEWPLAYERS}, "join refuse");
    CheckPacket(wire::PlayerAdded{0x1234, DPPLAYER_SESSIONHOST, true, "hana"}, "player added");
    CheckPacket(wire::PlayerAdded{0x1235, 0, false, ""}, "player added, silent, no name");
    CheckPacket(wire::PlayerRemoved{0x1234}, "player removed");
    CheckPacket(wire::CreatePlayer{7, "aki"}, "create player");
    // A secret that needs all 64 bits and differs in each byte reveals truncation or a mixed-up
    // byte order.
    wire::CreatePlayer claiming{8, "aki", 0xFEDCBA9876543210ull, 0x1236};
    claiming.proof.fill(0x33);
    CheckPacket(claiming, "create player claiming another");
    CheckPacket(wire::CreatePlayerReply{7, DP_OK, 0x1236, 0, {}}, "create player reply");
    CheckPacket(wire::CreatePlayerReply{8, DP_OK, 0x1237, 4000, "aki (2)"},
                "create player reply with placements and a name");
    CheckPacket(wire::DestroyPlayer{0x1236}, "destroy player");
    CheckPacket(wire::Data{true, 0x1236, 0, body}, "guaranteed data");
    CheckPacket(wire::Data{false, 0x1236, 0x1234, "x"}, "data");
    CheckPacket(wire::Chat{0x1236, 0, "hello"}, "chat");
    CheckPacket(wire::SessionDesc{session}, "session description");
    CheckPacket(wire::Ordered{0x1236, {"x"}}, "one ordered message");
    const std::string largest(kMaxSendSize, 'L');
    // Bodies of 300, 2 and kMaxSendSize bytes in one packet: each length must lead the reader to
    // the start of the next body.
    CheckPacket(wire::Ordered{0x1236, {body, "ab", largest}}, "ordered messages together");
    CheckPacket(wire::OrderedPlaced{1}, "placed");
    // The highest count still accepted; FieldsOutOfRangeAreRefused checks that one more is
    // refused, and does the same for kMaxBehindMs.
    CheckPacket(wire::OrderedPlaced{wire::kMaxPlacedCount}, "placed, many");
    CheckPacket(wire::Behind{0}, "caught up");
    CheckPacket(wire::Behind{wire::kMaxBehindMs}, "far behind");
    wire::KeyShare share;
    // Each byte is different, so swapped or shifted bytes are noticed, which a uniform fill would
    // hide.
    for (std::size_t i = 0; i < share.share.size(); ++i)
        share.share[i] = static_cast<std::uint8_t>(0xA0 + i);
    CheckPacket(share, "key share");
    wire::JoinConfirm confirm;
    confirm.confirm.fill(0x5C);
    CheckPacket(confirm, "join confirm");
}

TEST(SessionPackets, FieldsOutOfRangeAreRefused)
{
    // The sample serves just to name the packet type; its value is not read. The callers write the
    // fields one by one to get bytes with a value out of range.
    auto refused = [](const std::string &bytes, auto sample) {
        return !wire::Decode<decltype(sample)>(bytes.data(), bytes.size());
    };
    using wire::Kind;
    using wire::Writer;
    // DirectPlay uses id 0 for the system and for all players, so no player may carry it.
    EXPECT_TRUE(
        refused(Writer(Kind::PlayerAdded).U32(0).U32(0).U8(1).Text("zero").Data(), wire::PlayerAdded{}));
    // DPPLAYER_LOCAL holds from one participant's own view, so it has no place in what a peer is
    // told.
    EXPECT_TRUE(refused(Writer(Kind::PlayerAdded).U32(5).U32(DPPLAYER_LOCAL).U8(1).Text("x").Data(),
                        wire::PlayerAdded{}));
    // The announce byte must be 0 or 1; 2 is refused rather than read as true.
    EXPECT_TRUE(refused(Writer(Kind::PlayerAdded).U32(5).U32(0).U8(2).Text("x").Data(), wire::PlayerAdded{}));
    EXPECT_TRUE(refused(Writer(Kind::PlayerAdded).U32(5).U32(0).U8(1).Text(std::string(300, 'n')).Data(),
                        wire::PlayerAdded{}));
    EXPECT_TRUE(refused(Writer(Kind::Data).U8(2).U32(1).U32(0).U32(1).Bytes("x", 1).Data(), wire::Data{}));
    EXPECT_TRUE(refused(Writer(Kind::Data).U8(1).U32(1).U32(0).U32(0).Data(), wire::Data{}));
    // The body is there in full, so the refusal comes from the limit and not from a short packet.
    const std::string tooBig(kMaxSendSize + 1, 'b');
    EXPECT_TRUE(refused(
        Writer(Kind::Data).U8(1).U32(1).U32(0).U32(tooBig.size()).Bytes(tooBig.data(), tooBig.size()).Data(),
        wire::Data{}));
    EXPECT_TRUE(refused(Writer(Kind::Chat).U32(1).U32(0).Text(std::string(kMaxChatBytes + 1, 'c')).Data(),
                        wire::Chat{}));
    EXPECT_TRUE(refused(Writer(Kind::Ordered).U32(1).U8(0).Data(), wire::Ordered{}));
    EXPECT_TRUE(refused(Writer(Kind::OrderedPlaced).U32(0).Data(), wire::OrderedPlaced{}));
    const std::string zeros(48, '\0');
    EXPECT_TRUE(refused(
        Writer(Kind::JoinRequest).U16(4).Guid(NewGuid()).Guid(NewGuid()).U8(3).Bytes(zeros.data(), 48).Data(),
        wire::JoinRequest{}))
        << "an unknown key exchange";
    EXPECT_TRUE(refused(Writer(Kind::OrderedPlaced).U32(wire::kMaxPlacedCount + 1).Data(), wire::OrderedPlaced{}));
    EXPECT_TRUE(refused(Writer(Kind::Behind).U32(wire::kMaxBehindMs + 1).Data(), wire::Behind{}));
}

TEST(SystemMessages, LaidOutWithTheirTextsInsideTheCallersBuffer)
{
    // Declared before the participant, so that it is destroyed after it.
    FakeNetwork network;
    nptest::Participant host(network.Create(), "hana");
    ASSERT_EQ(host.Initialize("1.2.3.4"), DP_OK);
    ASSERT_EQ(host.Host("studio", 0), DP_OK);
    auto *fake = static_cast<FakeDirectPlay *>(host.dp);
    fake->InjectPlayerCreated(77, "名前");
    fake->InjectChat(77, 0, "line");

    std::vector<unsigned char> buffer(1024);
    // from starts at 1 because DPID_SYSMSG is 0: had Receive left it untouched, the check would
    // fail.
    DPID from = 1, to = 0;
    DWORD size = buffer.size();
    ASSERT_EQ(host.dp->Receive(&from, &to, DPRECEIVE_ALL, buffer.data(), &size), DP_OK);
    EXPECT_EQ(from, DPID_SYSMSG);
    EXPECT_EQ(to, host.id);
    const auto *create = reinterpret_cast<const DPMSG_CREATEPLAYERORGROUP *>(buffer.data());
    EXPECT_EQ(create->dwType, DPSYS_CREATEPLAYERORGROUP);
    EXPECT_EQ(create->dpId, 77u);
    EXPECT_EQ(std::string(create->dpnName.lpszShortNameA), "名前");
    EXPECT_GE(reinterpret_cast<const unsigned char *>(create->dpnName.lpszShortNameA), buffer.data());
    // size now holds the length of the message and not the capacity, so the name must lie within
    // the bytes Receive reported.
    EXPECT_LT(reinterpret_cast<const unsigned char *>(create->dpnName.lpszShortNameA), buffer.data() + size);

    // Sets the capacity again, as Receive overwrote it. The buffer is reused, so create must not
    // be read after the next call.
    size = buffer.size();
    ASSERT_EQ(host.dp->Receive(&from, &to, DPRECEIVE_ALL, buffer.data(), &size), DP_OK);
    const auto *chat = reinterpret_cast<const DPMSG_CHAT *>(buffer.data());
    EXPECT_EQ(chat->dwType, DPSYS_CHAT);
    EXPECT_EQ(chat->idFromPlayer, 77u);
    EXPECT_EQ(std::string(chat->lpChat->lpszMessageA), "line");
    // The text follows the two records: "line" and its terminator make 5 bytes.
    EXPECT_EQ(size, sizeof(DPMSG_CHAT) + sizeof(DPCHAT) + 5);

    // The session description: size first, then the record and its name.
    DWORD descSize = 0;
    ASSERT_EQ(host.dp->GetSessionDesc(nullptr, &descSize), DPERR_BUFFERTOOSMALL);
    // "studio" and its terminator make the 7 bytes after the record.
    EXPECT_EQ(descSize, sizeof(DPSESSIONDESC2) + 7);
    std::vector<unsigned char> desc(descSize);
    ASSERT_EQ(host.dp->GetSessionDesc(desc.data(), &descSize), DP_OK);
    const auto *d = reinterpret_cast<const DPSESSIONDESC2 *>(desc.data());
    EXPECT_EQ(std::string(d->lpszSessionNameA), "studio");
    // The host's own player and the injected player 77.
    EXPECT_EQ(d->dwCurrentPlayers, 2u);
}
