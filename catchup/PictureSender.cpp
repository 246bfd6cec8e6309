// Sending the picture to late joiners.

#include "catchup/PictureSender.h"

#include <QBuffer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace
{

// Runs on a worker thread. A failed save gives an empty array, which Encoded reports to the joiner
// as no picture.
QByteArray EncodePng(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG", CPictureSender::kPngQuality))
        return QByteArray();
    return bytes;
}

} // namespace

CPictureSender::CPictureSender(SendFn send, QObject *parent) : QObject(parent)
{
    m_send = [this, send = std::move(send)](const std::vector<std::uint8_t> &block, DPID to) {
        if (!send(block, to))
            return false;
        // Refused blocks are not counted.
        m_bytesSent += block.size();
        return true;
    };
    m_watch.setInterval(1000);
    connect(&m_watch, &QTimer::timeout, this, &CPictureSender::CheckSilence);
}

CPictureSender::~CPictureSender()
{
    Clear();
}

void CPictureSender::Start(DPID joiner, const QImage &canvas, std::vector<catchup::Record> records)
{
    // A repeated Start replaces the joiner's running transfer. The new id lets OnBlock tell late
    // answers to the old one apart.
    End(joiner);
    Transfer &t = m_transfers[joiner];
    t.joiner = joiner;
    t.id = m_nextId++;
    t.heard.start();
    catchup::Header header;
    header.transfer = t.id;
    // A null canvas still gets a header, with 1 by 1 as its size, because the receiver heeds a
    // Stop only after a header.
    header.width = canvas.isNull() ? 1 : canvas.width();
    header.height = canvas.isNull() ? 1 : canvas.height();
    if (records.size() > catchup::kMaxRecords)
        records.resize(catchup::kMaxRecords);
    header.records = std::move(records);
    if (!m_send(catchup::Write(header), joiner)) {
        m_transfers.erase(joiner);
        return;
    }
    if (canvas.isNull()) {
        m_send(catchup::Write(catchup::Stop{t.id, catchup::StopReason::NoPicture}), joiner);
        m_transfers.erase(joiner);
        return;
    }
    // A copy of its own: the canvas goes on changing while the worker reads.
    const QImage picture = canvas.copy();
    t.encoding = std::make_unique<QFutureWatcher<QByteArray>>();
    // Connected before setFuture, so a quick encode cannot finish unnoticed. The lambda keeps the
    // joiner's id rather than a reference, since the transfer may have ended by then.
    connect(t.encoding.get(), &QFutureWatcher<QByteArray>::finished, this, [this, joiner] { Encoded(joiner); });
    t.encoding->setFuture(QtConcurrent::run([picture] { return EncodePng(picture); }));
    m_watch.start();
}

void CPictureSender::Encoded(DPID joiner)
{
    auto it = m_transfers.find(joiner);
    if (it == m_transfers.end() || !it->second.encoding)
        return;
    Transfer &t = it->second;
    t.png = t.encoding->result();
    // This runs inside the watcher's own finished signal, so deleting it directly would destroy
    // the object that is emitting. The null pointer left behind also marks the encoding as done
    // for CheckSilence.
    t.encoding.release()->deleteLater();
    if (t.png.isEmpty() || static_cast<std::uint64_t>(t.png.size()) > catchup::kMaxPictureBytes) {
        m_send(catchup::Write(catchup::Stop{t.id, catchup::StopReason::NoPicture}), joiner);
        End(joiner);
        return;
    }
    t.count = catchup::PiecesFor(static_cast<std::uint32_t>(t.png.size()));
    m_pictureBytes += static_cast<std::uint64_t>(t.png.size());
    Pump(t);
}

void CPictureSender::SetHeld(bool held)
{
    m_held = held;
    if (held)
        return;
    // Pump may end a transfer and erase it from the map, so the ids are copied first and each is
    // looked up again.
    std::vector<DPID> joiners;
    for (const auto &[joiner, t] : m_transfers)
        joiners.push_back(joiner);
    for (DPID joiner : joiners)
        if (auto it = m_transfers.find(joiner); it != m_transfers.end()) {
            // Time spent held must not count as the joiner's silence.
            it->second.heard.restart();
            Pump(it->second);
        }
}

// Does nothing before the PNG is made, as count is still 0. With kWindow 2, pieces 0 and 1 go out
// and the loop stops at 2 - 0; an acknowledgement of 1 makes it 2 - 1, so piece 2 follows. A
// caller must not touch `t` afterwards, because a refused send erases it.
void CPictureSender::Pump(Transfer &t)
{
    while (!m_held && t.sent < t.count && t.sent - t.acked < kWindow) {
        const std::uint32_t offset = t.sent * catchup::kPieceBytes;
        // The last piece carries just what remains of the PNG.
        const std::uint32_t length =
            std::min<std::uint32_t>(catchup::kPieceBytes, static_cast<std::uint32_t>(t.png.size()) - offset);
        catchup::Piece piece;
        piece.transfer = t.id;
        piece.index = t.sent;
        piece.count = t.count;
        piece.bytes.assign(t.png.constData() + offset, t.png.constData() + offset + length);
        if (!m_send(catchup::Write(piece), t.joiner)) {
            End(t.joiner); // the session would not take it: the joiner is leaving or gone
            return;
        }
        ++t.sent;
    }
}

void CPictureSender::OnBlock(DPID from, const std::vector<std::uint8_t> &block)
{
    auto it = m_transfers.find(from);
    if (it == m_transfers.end())
        return;
    Transfer &t = it->second;
    if (const auto ack = catchup::ReadAck(block.data(), block.size())) {
        // Only a step forward within what was sent counts.
        if (ack->transfer != t.id || ack->received <= t.acked || ack->received > t.sent)
            return;
        t.acked = ack->received;
        t.heard.restart();
        if (t.acked == t.count)
            End(from);
        else
            Pump(t);
        return;
    }
    if (const auto stop = catchup::ReadStop(block.data(), block.size()); stop && stop->transfer == t.id)
        End(from);
}

void CPictureSender::Forget(DPID joiner)
{
    End(joiner);
}

void CPictureSender::Clear()
{
    while (!m_transfers.empty())
        End(m_transfers.begin()->first);
}

// Takes the id by value, which matters because callers pass ids stored in the very entry being
// erased. An unknown joiner is ignored.
void CPictureSender::End(DPID joiner)
{
    auto it = m_transfers.find(joiner);
    if (it == m_transfers.end())
        return;
    // A worker still compressing finishes on its own; its result is not
    // wanted, and the watcher may go at once.
    m_transfers.erase(it);
    if (m_transfers.empty())
        m_watch.stop();
}

void CPictureSender::CheckSilence()
{
    std::vector<DPID> silent;
    // A transfer still encoding has sent no pieces to answer, so it is passed over. Ids are
    // collected first because End erases from the map being walked.
    for (const auto &[joiner, t] : m_transfers)
        if (!m_held && !t.encoding && t.heard.elapsed() > kSilenceMs)
            silent.push_back(joiner);
    for (DPID joiner : silent)
        End(joiner);
}
