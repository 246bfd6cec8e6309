/*
 * Compares picture hashes taken at numbered checkpoints and asks for a resend when one differs.
 * While hosting, a timer polls CheckpointDue and sends ordered checkpoints, and OnCheckpoint
 * answers each one that comes back with a checksum. When joined, OnCheckpoint queues local hashes
 * until OnChecksum finds them by id. Start has to come first, since the handlers return at once
 * while inactive.
 */
#include "catchup/PictureCheck.h"

#include "catchup/PictureWire.h"

#include <chrono>

namespace
{

constexpr int kTickMs = 100;

qint64 NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

CPictureCheck::CPictureCheck(Hooks hooks, QObject *parent) : QObject(parent), m_hooks(std::move(hooks))
{
    connect(&m_timer, &QTimer::timeout, this, &CPictureCheck::OnTick);
}

void CPictureCheck::Start(bool hosting)
{
    Stop();
    m_active = true;
    m_hosting = hosting;
    if (m_hosting)
        m_timer.start(kTickMs);
}

void CPictureCheck::Stop()
{
    m_timer.stop();
    m_active = false;
    m_hosting = false;
    m_changed = false;
    m_repairing = false;
    m_hashes.clear();
}

void CPictureCheck::OnCommitted()
{
    if (!m_active || !m_hosting)
        return;
    m_changed = true;
    m_lastChange = NowMs();
}

bool CPictureCheck::CheckpointDue() const
{
    if (!m_active || !m_hosting || !m_changed)
        return false;
    const qint64 now = NowMs();
    // With the last checkpoint at 5000 and changes still coming, one is due at 6000; if the last
    // change was at 5200, it is due at 5500.
    return now - m_lastCheckpoint >= kIntervalMs || now - m_lastChange >= kPauseMs;
}

void CPictureCheck::OnTick()
{
    if (!CheckpointDue())
        return;
    // A refused send leaves m_changed and the id alone, so the next tick tries again.
    if (m_hooks.send(catchup::Write(catchup::Checkpoint{m_nextId}), true)) {
        ++m_nextId;
        m_changed = false;
        m_lastCheckpoint = NowMs();
    }
}

void CPictureCheck::OnCheckpoint(std::uint32_t id, bool ownCheckpoint)
{
    if (!m_active)
        return;
    const std::uint64_t hash = m_hooks.hash();
    if (ownCheckpoint) {
        if (m_hosting)
            m_hooks.send(catchup::Write(catchup::Checksum{id, hash}), false);
        return;
    }
    m_hashes.emplace_back(id, hash);
    while (m_hashes.size() > kKeptHashes)
        m_hashes.pop_front();
}

void CPictureCheck::OnChecksum(std::uint32_t id, std::uint64_t hash)
{
    if (!m_active || m_hosting)
        return;
    for (auto it = m_hashes.begin(); it != m_hashes.end(); ++it) {
        if (it->first != id)
            continue;
        const bool equal = it->second == hash;
        // Older entries go too: checksums for earlier checkpoints are no longer waited for.
        m_hashes.erase(m_hashes.begin(), it + 1);
        if (equal || m_repairing)
            return;
        if (m_hooks.send(catchup::Write(catchup::Resend{}), true)) {
            m_repairing = true;
            m_hooks.mismatch();
        }
        return;
    }
}
