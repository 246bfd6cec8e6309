// Address blocks, the search datagrams and the receive layouts: the bytes
// that cross between callers, services and peers.

#include "Participant.h"

#include "netplay/Address.h"
#include "netplay/FakeDirectPlay.h"
#include "netplay/Wire.h"

#include <gtest/gtest.h>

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
    damaged[0] ^= 1;
    EXPECT_FALSE(ParseCompoundAddress(damaged.data()));
}

TEST(SearchDatagrams, RoundTripAndNoAmplification)
{
    wire::EnumReply reply;
    reply.nonce = 0xABCDEF01;
    reply.session = {NewGuid(), nptest::kAppGuid, DPSESSION_JOINDISABLED, 10,
                     std::string(40, 'x') + "日本語テキスト"};
    reply.currentPlayers = 3;
    const std::string replyBytes = wire::EncodeEnumReply(reply);
    const std::string requestBytes = wire::EncodeEnumRequest({7, nptest::kAppGuid});
    EXPECT_LE(replyBytes.size(), requestBytes.size());

    const auto decoded = wire::DecodeEnumReply(replyBytes.data(), replyBytes.size());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->nonce, reply.nonce);
    EXPECT_EQ(decoded->session.instance, reply.session.instance);
    EXPECT_EQ(decoded->session.flags, reply.session.flags);
    EXPECT_EQ(decoded->currentPlayers, 3u);
    // Cut to the field, on a character boundary.
    EXPECT_LE(decoded->session.name.size(), wire::kEnumNameBytes);
    EXPECT_EQ(reply.session.name.rfind(decoded->session.name, 0), 0u);

    const auto request = wire::DecodeEnumRequest(requestBytes.data(), requestBytes.size());
    ASSERT_TRUE(request);
    EXPECT_EQ(request->nonce, 7u);
    EXPECT_EQ(request->application, nptest::kAppGuid);

    std::string wrongVersion = requestBytes;
    wrongVersion[8] = 2;
    std::string wrongMagic = requestBytes;
    wrongMagic[0] = 'Q';
    for (const std::string &bad :
         {requestBytes.substr(0, 127), requestBytes + "x", wrongVersion, wrongMagic, replyBytes})
        EXPECT_FALSE(wire::DecodeEnumRequest(bad.data(), bad.size()));
    EXPECT_FALSE(wire::DecodeEnumReply(requestBytes.data(), requestBytes.size()));
}

TEST(PacketReader, RefusesWhatRunsPastTheEnd)
{
    const std::string p = wire::Writer(wire::Kind::Chat).U32(5).U16(100).Bytes("abc", 3).Data();
    wire::Reader r(p.data(), p.size());
    r.U8();
    EXPECT_EQ(r.U32(), 5u);
    EXPECT_EQ(r.Text(kMaxChatBytes), "");
    EXPECT_FALSE(r.Ok());
    EXPECT_FALSE(r.AtEnd());
    const std::string longName = wire::Writer(wire::Kind::CreatePlayer).Text(std::string(300, 'n')).Data();
    wire::Reader n(longName.data() + 1, longName.size() - 1);
    n.Text(kMaxNameBytes);
    EXPECT_FALSE(n.Ok());
}

TEST(SystemMessages, LaidOutWithTheirTextsInsideTheCallersBuffer)
{
    FakeNetwork network;
    nptest::Participant host(network.Create(), "hana");
    ASSERT_EQ(host.Initialize("1.2.3.4"), DP_OK);
    ASSERT_EQ(host.Host("studio", 0), DP_OK);
    auto *fake = static_cast<FakeDirectPlay *>(host.dp);
    fake->InjectPlayerCreated(77, "名前");
    fake->InjectChat(77, 0, "line");

    std::vector<unsigned char> buffer(1024);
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
    EXPECT_LT(reinterpret_cast<const unsigned char *>(create->dpnName.lpszShortNameA), buffer.data() + size);

    size = buffer.size();
    ASSERT_EQ(host.dp->Receive(&from, &to, DPRECEIVE_ALL, buffer.data(), &size), DP_OK);
    const auto *chat = reinterpret_cast<const DPMSG_CHAT *>(buffer.data());
    EXPECT_EQ(chat->dwType, DPSYS_CHAT);
    EXPECT_EQ(chat->idFromPlayer, 77u);
    EXPECT_EQ(std::string(chat->lpChat->lpszMessageA), "line");
    EXPECT_EQ(size, sizeof(DPMSG_CHAT) + sizeof(DPCHAT) + 5);

    // The session description: size first, then the record and its name.
    DWORD descSize = 0;
    ASSERT_EQ(host.dp->GetSessionDesc(nullptr, &descSize), DPERR_BUFFERTOOSMALL);
    EXPECT_EQ(descSize, sizeof(DPSESSIONDESC2) + 7);
    std::vector<unsigned char> desc(descSize);
    ASSERT_EQ(host.dp->GetSessionDesc(desc.data(), &descSize), DP_OK);
    const auto *d = reinterpret_cast<const DPSESSIONDESC2 *>(desc.data());
    EXPECT_EQ(std::string(d->lpszSessionNameA), "studio");
    EXPECT_EQ(d->dwCurrentPlayers, 2u);
}
