#pragma once

// One participant's view of its session, shared by the network service and
// the stand-in: the session's description, the players it knows, and the
// receive queue of its local players with the events that announce it.
// Every member is safe to call from any thread.

#include "netplay/DPlay.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace netplay
{

struct SessionInfo {
    GUID instance = GUID_NULL;
    GUID application = GUID_NULL;
    DWORD flags = 0;
    DWORD maxPlayers = 0; // 0: no limit
    std::string name;
};

// What became of a message handed to the receive queue.
enum class Delivery {
    Queued,   // for at least one local player (or for none that exists)
    Dropped,  // a non-guaranteed message found the queue full
    Overflow, // a guaranteed message found the queue full: the link that
              // brought it cannot keep its promise and must be cut
};

struct InboxLimits {
    std::size_t maxBytes = 8u << 20;
    std::size_t maxMessages = 32768;
};

// Copies `text` (at most `maxBytes`, cut on a character boundary).
std::string BoundedText(const char *text, std::size_t maxBytes);
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kMaxChatBytes = 4096;

class SessionNode
{
public:
    explicit SessionNode(InboxLimits limits = {}) : m_limits(limits) {}

    // Opens the view on a session (drops whatever an earlier one left).
    void Begin(const SessionInfo &info);
    // Forgets the session, its players and every queued message.
    void End();
    bool IsOpen() const;

    SessionInfo Session() const;
    void SetSession(const SessionInfo &info);

    // Enters a player. Players of this participant carry DPPLAYER_LOCAL in
    // `flags`; `localEvent` (may be null) is set whenever a message for such
    // a player is queued. With `announce`, every local player except the new
    // one gets a create-player system message.
    Delivery AddPlayer(DPID id, std::string name, DWORD flags, vplatform::Event *localEvent, bool announce);
    // Removes a player; every remaining local player hears of it. A player
    // whose arrival was announced leaves past the queue's bounds (it leaves
    // once, so its departure is bounded by its arrival, which was counted);
    // one that was there silently leaves within them like any guaranteed
    // message, so that players made silently and removed again, over and
    // over, cannot grow the queue. Queued when the id was unknown (nothing
    // to tell).
    Delivery RemovePlayer(DPID id);
    bool HasPlayer(DPID id) const;
    bool IsLocal(DPID id) const;
    DWORD PlayerFlags(DPID id) const;
    std::size_t PlayerCount() const;
    std::vector<DPID> LocalPlayers() const;
    struct PlayerView {
        DPID id;
        std::string name;
        DWORD flags;
    };
    std::vector<PlayerView> Snapshot() const;

    // A message from `from` to `to` (0: every local player except `from`).
    Delivery DeliverMessage(DPID from, DPID to, const void *data, std::size_t size, bool guaranteed);
    // A chat line; `to` is the sender's target as the recipients see it.
    Delivery DeliverChat(DPID from, DPID to, std::string_view text);
    // `count` more of this participant's ordered messages took their places:
    // every local player hears it (DPSYS_ORDERED), after whatever was queued
    // before; places taken with nothing between them are one message. Within
    // the queue's bounds like any guaranteed message.
    Delivery DeliverOrdered(DWORD count);
    // How long what the host has for this participant takes through its
    // link (DPSYS_BEHIND); dropped rather than past the queue's bounds.
    Delivery DeliverBehind(DWORD ms);
    // Tells every local player the session is gone, and why (DPLOST_*).
    void DeliverSessionLost(DWORD reason);

    std::size_t QueuedMessages() const;
    std::size_t QueuedBytes() const;

    // The interface operations answered from this view.
    HRESULT Receive(DPID *from, DPID *to, DWORD flags, void *data, DWORD *size);
    HRESULT GetSessionDesc(void *data, DWORD *size) const;
    HRESULT EnumPlayers(LPDPENUMPLAYERSCALLBACK2 callback, void *context) const;
    HRESULT GetPlayerFlags(DPID id, DWORD *flags) const;

private:
    enum class Kind { Player, CreatePlayer, DestroyPlayer, SessionLost, Chat, Ordered, Behind };
    struct Entry {
        Kind kind;
        DPID from;
        DPID to;
        DPID subject;         // the player a create/destroy message is about
        DWORD currentPlayers; // for create messages
        std::string bytes;    // message body, chat text or player name
        DPID target = 0;      // a chat line's target as its sender chose it
                              // (for a lost session: the reason)
    };
    struct Player {
        std::string name;
        DWORD flags;
        vplatform::Event *event; // local players only
        bool announced;          // its arrival was queued for the local players
    };

    static std::size_t RenderedSize(const Entry &e);
    static void Render(const Entry &e, void *out);
    template <typename Message> static void RenderPlayerMessage(Message m, const Entry &e, char *base);
    // Queues `e` for one local player and signals its event. Caller holds
    // the lock. `bypassLimit` is for messages bounded by other means.
    Delivery QueueLocked(Entry e, bool guaranteed, bool bypassLimit);
    // Queues a copy for every local player except `except`.
    Delivery QueueForLocalsLocked(const Entry &e, DPID except, bool guaranteed, bool bypassLimit);

    const InboxLimits m_limits;
    mutable std::mutex m_mutex;
    bool m_open = false;
    SessionInfo m_info;
    std::map<DPID, Player> m_players;
    std::deque<Entry> m_inbox;
    std::size_t m_inboxBytes = 0;
};

} // namespace netplay
