#pragma once

// The self-check of the committed picture: a safety net under the host's
// one order, which makes every participant's committed picture equal at
// every place in it. Should anything still make one differ, the check finds
// it and the participant asks for the picture again.
//
// The host, about once a second while people draw and once when drawing
// pauses, puts a checkpoint into the order. Every participant notes the
// hash of its committed picture when it reaches the checkpoint (so at the
// very same place), and the host, on reaching its own, sends its hash.
// A participant whose hash differs sends a request for the picture through
// the order; at that place the host sends its picture through the catch-up,
// and the participant holds what comes after it (see CPictureReceiver).

#include "platform/WinTypes.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

class CPictureCheck : public QObject
{
    Q_OBJECT
public:
    struct Hooks {
        // The hash of the committed picture as it stands now.
        std::function<std::uint64_t()> hash;
        // Sends a block of this program's own kind: through the order
        // (`ordered`) to everyone, or to everyone at once.
        std::function<bool(const std::vector<std::uint8_t> &block, bool ordered)> send;
        // The picture differs from the host's: the request is on its way.
        std::function<void()> mismatch;
    };

    // While people draw, a checkpoint at most this often; after the last
    // change, one once drawing has paused this long.
    static constexpr int kIntervalMs = 1000;
    static constexpr int kPauseMs = 300;
    // The hashes a participant keeps for checkpoints whose host hash has
    // not come yet.
    static constexpr std::size_t kKeptHashes = 16;

    explicit CPictureCheck(Hooks hooks, QObject *parent = nullptr);

    // Hosting (checkpoints go out) or joined; off outside a session.
    void Start(bool hosting);
    void Stop();

    // The committed picture changed (host: a checkpoint is due).
    void OnCommitted();
    // A checkpoint reached in the order: the host's own back at its place,
    // or the host's as a joiner receives it. `ownCheckpoint`: this
    // participant put it there.
    void OnCheckpoint(std::uint32_t id, bool ownCheckpoint);
    // The host's hash at one of its checkpoints (joiners).
    void OnChecksum(std::uint32_t id, std::uint64_t hash);
    // The request for the picture came back at its place, or the picture
    // that answered it is in: a new request may be made after that.
    void RepairDone() { m_repairing = false; }
    bool Repairing() const { return m_repairing; }
    // Whether a checkpoint is due now (for tests and the timer).
    bool CheckpointDue() const;

private:
    void OnTick();

    Hooks m_hooks;
    bool m_active = false;
    bool m_hosting = false;
    bool m_changed = false;
    bool m_repairing = false;
    std::uint32_t m_nextId = 1;
    qint64 m_lastChange = 0;
    qint64 m_lastCheckpoint = 0;
    std::deque<std::pair<std::uint32_t, std::uint64_t>> m_hashes;
    QTimer m_timer;
};
