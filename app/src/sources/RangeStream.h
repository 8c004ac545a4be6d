#pragma once

#include <QByteArray>

#include <taglib/tiostream.h>

#include <map>
#include <vector>

// A span of bytes of a file: [offset, offset + length).
struct ByteRange {
    qint64 offset = 0;
    qint64 length = 0;

    qint64 end() const { return offset + length; }
    bool operator==(const ByteRange&) const = default;
};

// The parts of one remote file read so far, kept as disjoint pieces.
class RangeCache {
public:
    // The file's whole size; -1 while it is not known.
    qint64 size() const { return m_size; }
    void setSize(qint64 size) { m_size = size; }

    // Adds bytes read at `offset`; overlapping and touching pieces are joined.
    void insert(qint64 offset, const QByteArray& bytes);
    // The parts of [offset, offset + length) that are not held.
    std::vector<ByteRange> missing(ByteRange range) const;
    // The bytes of `range`; only meaningful when nothing of it is missing.
    QByteArray read(ByteRange range) const;
    qint64 heldBytes() const;

private:
    std::map<qint64, QByteArray> m_pieces; // by offset
    qint64 m_size = -1;
};

// A read-only TagLib stream over a RangeCache. A read that needs bytes the cache does
// not hold returns nothing and notes the span; from then on every read returns nothing,
// so the parse fails fast and is run again once the span has been fetched.
class RangeStream : public TagLib::IOStream {
public:
    // `name` ends with the extension TagLib may look at; the cache's size must be known.
    RangeStream(const RangeCache& cache, QByteArray name);

    // The spans the first unserved read lacked; empty when every read was served.
    const std::vector<ByteRange>& wanted() const { return m_wanted; }

    TagLib::FileName name() const override { return m_name.constData(); }
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return true; }
    void seek(long offset, Position p = Beginning) override;
    long tell() const override { return static_cast<long>(m_position); }
    long length() override { return static_cast<long>(m_cache.size()); }
    void truncate(long) override {}

private:
    const RangeCache& m_cache;
    QByteArray m_name;
    qint64 m_position = 0;
    std::vector<ByteRange> m_wanted;
};
