// The byte cache under the ranged reads of cloud files, and the TagLib stream over it.

#include "sources/RangeStream.h"

#include <gtest/gtest.h>

namespace {

// Builds the bytes a file would hold from `offset` for `length` bytes: byte i is (offset + i) %
// 251. Pieces inserted separately therefore match one pattern over the joined range. For example,
// pattern(10, 3) is 10, 11, 12 and pattern(251, 1) is 0.
QByteArray pattern(qint64 offset, qint64 length) {
    QByteArray out(length, Qt::Uninitialized);
    for (qint64 i = 0; i < length; ++i) {
        out[i] = static_cast<char>((offset + i) % 251);
    }
    return out;
}

} // namespace

// Each case fills a fresh cache with pattern pieces, then checks three things: the gaps reported
// for the asked range, the bytes held (overlaps counted once), and, where nothing is missing, the
// exact bytes read back. For "a piece bridging two", pieces 0..5, 10..15 and 3..12 become one
// piece 0..15, so `held` is 15, not 19.
TEST(RangeCache, PiecesJoinAndGapsAreExact) {
    struct Case {
        const char* label;
        std::vector<ByteRange> inserted;
        ByteRange asked;
        std::vector<ByteRange> gaps;
        // Total distinct bytes in the cache after every insert. In "two holes" three 5-byte pieces
        // give 15, and the asked range 0..25 leaves the gaps 5..10 and 15..20.
        qint64 held;
    };
    const Case cases[] = {
        {"empty cache", {}, {10, 20}, {{10, 20}}, 0},
        {"one piece covers it", {{0, 100}}, {10, 20}, {}, 100},
        {"gap before and after", {{10, 10}}, {0, 40}, {{0, 10}, {20, 20}}, 10},
        {"touching pieces join", {{0, 10}, {10, 10}}, {0, 20}, {}, 20},
        {"overlapping pieces join", {{0, 15}, {10, 15}, {5, 2}}, {0, 25}, {}, 25},
        {"a piece inside another", {{0, 50}, {10, 5}}, {0, 50}, {}, 50},
        {"two holes", {{0, 5}, {10, 5}, {20, 5}}, {0, 25}, {{5, 5}, {15, 5}}, 15},
        {"a piece bridging two", {{0, 5}, {10, 5}, {3, 9}}, {0, 15}, {}, 15},
        {"asked past every piece", {{0, 5}}, {100, 5}, {{100, 5}}, 5},
    };
    for (const Case& c : cases) {
        // A new cache per case, so no piece from an earlier case is held.
        RangeCache cache;
        for (const ByteRange& r : c.inserted) {
            cache.insert(r.offset, pattern(r.offset, r.length));
        }
        EXPECT_EQ(cache.missing(c.asked), c.gaps) << c.label;
        EXPECT_EQ(cache.heldBytes(), c.held) << c.label;
        // `read` is only checked where `missing` reported no gap, that is, where every asked byte
        // is held.
        if (c.gaps.empty()) {
            EXPECT_EQ(cache.read(c.asked), pattern(c.asked.offset, c.asked.length)) << c.label;
        }
    }
}

// The cache is 1000 bytes long with only 0..100 and 900..1000 held. Reads inside those pieces are
// served, and a read that touches any missing byte returns nothing while recording what it lacked.
TEST(RangeStream, ServesHeldBytesAndStopsAtTheFirstMissingOne) {
    RangeCache cache;
    cache.setSize(1000);
    cache.insert(0, pattern(0, 100));
    cache.insert(900, pattern(900, 100));
    RangeStream stream(cache, "track.mp3");

    EXPECT_EQ(stream.length(), 1000);
    const TagLib::ByteVector first = stream.readBlock(10);
    EXPECT_EQ(QByteArray(first.data(), first.size()), pattern(0, 10));
    EXPECT_EQ(stream.tell(), 10);
    // Seeking 50 from the end lands at 950, so a 500-byte read is cut to the 50 bytes up to the
    // length set by setSize.
    stream.seek(-50, TagLib::IOStream::End);
    const TagLib::ByteVector tail = stream.readBlock(500); // cut at the end of the file
    EXPECT_EQ(QByteArray(tail.data(), tail.size()), pattern(950, 50));
    EXPECT_TRUE(stream.wanted().empty());

    stream.seek(80);
    // The read 80..120 is refused whole, although 80..100 is held. `wanted` lists only the missing
    // part, 100..120.
    EXPECT_TRUE(stream.readBlock(40).isEmpty()); // 100..120 is not held
    ASSERT_EQ(stream.wanted(), (std::vector<ByteRange>{{100, 20}}));
    // Once a read went unserved nothing more is: the parse is to be run again.
    stream.seek(0);
    EXPECT_TRUE(stream.readBlock(10).isEmpty());
    EXPECT_EQ(stream.wanted(), (std::vector<ByteRange>{{100, 20}}));
}
