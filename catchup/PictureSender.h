#pragma once

// The host's side of a late joiner's catch-up.
//
// When a player joins, the window calls Start while it handles that join.
// Every message the host's session put before the join has been drawn by
// then and none after it: the session passes a joiner exactly the messages
// it puts after the join, so the picture taken now, with the records those
// messages are replayed with, is exactly what the joiner lacks. The header
// (size and records) goes out at once, so on the way to the joiner it
// separates the host's own operations already in the picture from those
// after it. The picture is then compressed as PNG on a worker thread and
// sent in pieces, at most kWindow ahead of the joiner's acknowledgements.
// The window keeps what waits toward the joiner well inside what the session
// hands its transport at once: beyond that it would drop the participants'
// unguaranteed drawing toward the joiner rather than make it wait behind the
// picture. A joiner that never answers (a program without the catch-up)
// costs only the first pieces.

#include "catchup/PictureWire.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QImage>
#include <QObject>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

class CPictureSender : public QObject
{
    Q_OBJECT
public:
    // Sends one block to one player; FALSE when the session refused it.
    using SendFn = std::function<bool(const std::vector<std::uint8_t> &block, DPID to)>;

    static constexpr std::uint32_t kWindow = 2;  // pieces sent ahead of the acknowledgements
    static constexpr int kSilenceMs = 15000;     // a joiner silent this long is given up
    static constexpr int kPngQuality = 80;       // Qt's PNG scale: 100 is the least compression

    explicit CPictureSender(SendFn send, QObject *parent = nullptr);
    ~CPictureSender() override;

    // Takes `canvas` (copied now) for `joiner` with `records`, the roster as
    // it stands, and starts the transfer. A null canvas sends the header and
    // then says there is no picture.
    void Start(DPID joiner, const QImage &canvas, std::vector<catchup::Record> records);
    // An acknowledgement or a stop from a joiner.
    void OnBlock(DPID from, const std::vector<std::uint8_t> &block);
    // The joiner left: its transfer ends.
    void Forget(DPID joiner);
    // The session is over: every transfer ends.
    void Clear();
    std::size_t Transfers() const { return m_transfers.size(); }
    // What all transfers have sent so far: blocks on the wire, and the PNG
    // files they carried.
    std::uint64_t BytesSent() const { return m_bytesSent; }
    std::uint64_t PictureBytes() const { return m_pictureBytes; }
    // Holds the pieces back while set (headers still go out at once): lets
    // a test keep catch-ups open for as long as it needs.
    void SetHeld(bool held);

private:
    struct Transfer {
        DPID joiner = 0;
        std::uint32_t id = 0;
        std::unique_ptr<QFutureWatcher<QByteArray>> encoding;
        QByteArray png;
        std::uint32_t count = 0; // pieces; 0 until the PNG is made
        std::uint32_t sent = 0;
        std::uint32_t acked = 0;
        QElapsedTimer heard;
    };

    void Encoded(DPID joiner);
    // Sends what the window allows; ends the transfer when all is acknowledged.
    void Pump(Transfer &t);
    void End(DPID joiner);
    void CheckSilence();

    SendFn m_send;
    std::map<DPID, Transfer> m_transfers;
    std::uint32_t m_nextId = 1;
    bool m_held = false;
    std::uint64_t m_bytesSent = 0;
    std::uint64_t m_pictureBytes = 0;
    QTimer m_watch;
};
