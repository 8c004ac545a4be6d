/*
 * Keeps the bytes of one remote file read so far as pieces keyed by offset, and lets TagLib parse
 * from them. insert merges new bytes with neighbouring pieces, missing names the gaps of a span,
 * and read returns a span held inside one piece. RangeStream::readBlock asks missing first. A gap
 * is stored in m_wanted and blocks every later read, so the caller fetches those spans, inserts
 * them and parses again with a new stream.
 */
#include "RangeStream.h"

#include <algorithm>

void RangeCache::insert(qint64 offset, const QByteArray& bytes) {
    if (bytes.isEmpty() || offset < 0) {
        return;
    }
    qint64 start = offset;
    qint64 end = offset + bytes.size();
    // The pieces that overlap or touch the new one are joined with it.
    auto first = m_pieces.upper_bound(start);
    // upper_bound gives the first piece starting after `start`. The piece before it joins when its
    // end reaches `start`: a 100-byte piece at 0 takes new bytes at 100.
    if (first != m_pieces.begin()) {
        auto before = std::prev(first);
        if (before->first + before->second.size() >= start) {
            first = before;
        }
    }
    auto last = first;
    while (last != m_pieces.end() && last->first <= end) {
        ++last;
    }
    if (first != last) {
        start = std::min(start, first->first);
        const auto back = std::prev(last);
        end = std::max(end, back->first + back->second.size());
    }
    QByteArray joined(end - start, Qt::Uninitialized);
    for (auto it = first; it != last; ++it) {
        std::copy(it->second.cbegin(), it->second.cend(), joined.begin() + (it->first - start));
    }
    // The new bytes are copied last, so where they overlap bytes already held, the new ones are
    // kept.
    std::copy(bytes.cbegin(), bytes.cend(), joined.begin() + (offset - start));
    m_pieces.erase(first, last);
    m_pieces.emplace(start, std::move(joined));
}

std::vector<ByteRange> RangeCache::missing(ByteRange range) const {
    std::vector<ByteRange> gaps;
    qint64 at = range.offset;
    auto it = m_pieces.upper_bound(at);
    if (it != m_pieces.begin()) {
        --it;
    }
    for (; it != m_pieces.end() && at < range.end(); ++it) {
        const qint64 pieceEnd = it->first + it->second.size();
        if (pieceEnd <= at) {
            continue;
        }
        if (it->first > at) {
            const qint64 gapEnd = std::min(it->first, range.end());
            gaps.push_back({at, gapEnd - at});
        }
        at = std::max(at, pieceEnd);
    }
    if (at < range.end()) {
        gaps.push_back({at, range.end() - at});
    }
    return gaps;
}

QByteArray RangeCache::read(ByteRange range) const {
    auto it = m_pieces.upper_bound(range.offset);
    if (it == m_pieces.begin() || range.length <= 0) {
        return {};
    }
    --it;
    const qint64 inside = range.offset - it->first;
    // insert joins touching pieces, so a span held in full lies inside one piece. A span that runs
    // past that piece gives empty bytes.
    if (inside + range.length > it->second.size()) {
        return {};
    }
    return it->second.mid(inside, range.length);
}

qint64 RangeCache::heldBytes() const {
    qint64 total = 0;
    for (const auto& [offset, bytes] : m_pieces) {
        total += bytes.size();
    }
    return total;
}

RangeStream::RangeStream(const RangeCache& cache, QByteArray name)
    : m_cache(cache), m_name(std::move(name)) {}

TagLib::ByteVector RangeStream::readBlock(unsigned long length) {
    if (!m_wanted.empty() || m_position >= m_cache.size() || length == 0) {
        return {};
    }
    // Reads are cut at the file's size: at position 90 of a 100-byte file, a 20-byte read asks for
    // 10 bytes.
    const ByteRange range{m_position,
                          std::min<qint64>(static_cast<qint64>(length), m_cache.size() - m_position)};
    std::vector<ByteRange> gaps = m_cache.missing(range);
    if (!gaps.empty()) {
        m_wanted = std::move(gaps);
        return {};
    }
    const QByteArray bytes = m_cache.read(range);
    m_position += bytes.size();
    return TagLib::ByteVector(bytes.constData(), static_cast<unsigned int>(bytes.size()));
}

void RangeStream::seek(long offset, Position p) {
    qint64 base = 0;
    if (p == Current) {
        base = m_position;
    } else if (p == End) {
        base = m_cache.size();
    }
    // A seek is clamped at 0 but may pass the end; readBlock then returns nothing.
    m_position = std::max<qint64>(0, base + offset);
}
