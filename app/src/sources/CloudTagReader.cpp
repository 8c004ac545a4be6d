/*
 * Reads a cloud file's embedded tags from parts of it. read() fetches the head and tail through
 * CloudRangeReader, runs parse() on a worker over the cached bytes, and fetches whatever spans the
 * parse reports as wanted, until a parse completes or the round limit is hit. parse() picks
 * TagLib's file type from the first bytes, falling back to the extension nameOf builds; every
 * failure ends as a problem text in the result.
 */
#include "CloudTagReader.h"

#include "core/Errors.h"
#include "sources/CloudSource.h"

#include <QDebug>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <taglib/aifffile.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>

#include <memory>

namespace {

// Bytes read past a span a parse asked for: the next read usually follows it.
constexpr qint64 kReadAhead = 64 * 1024;
// Parses of one file at most; each round that asks for more bytes is one.
constexpr int kMostRounds = 12;

constexpr auto kFast = TagLib::AudioProperties::Fast;

// TagLib's file of the format the first bytes show; the name's extension where they
// show none TagLib knows.
std::unique_ptr<TagLib::File> openByContent(RangeStream& stream, const QByteArray& head) {
    auto* frames = TagLib::ID3v2::FrameFactory::instance();
    // An MPEG file without an ID3v2 tag starts right at a frame, whose sync word sets the first
    // eleven bits.
    if (head.startsWith("ID3") ||
        (head.size() > 1 && static_cast<unsigned char>(head[0]) == 0xFF && (head[1] & 0xE0) == 0xE0)) {
        return std::make_unique<TagLib::MPEG::File>(&stream, frames, true, kFast);
    }
    if (head.startsWith("fLaC")) {
        return std::make_unique<TagLib::FLAC::File>(&stream, frames, true, kFast);
    }
    if (head.startsWith("OggS")) {
        // On the first Ogg page a 27-byte header and, usually, a one-entry segment table come
        // first, so the codec's signature packet starts at byte 28.
        const QByteArray first = head.mid(28, 8);
        if (first.startsWith("OpusHead")) {
            return std::make_unique<TagLib::Ogg::Opus::File>(&stream, true, kFast);
        }
        if (first.startsWith("\x01vorbis")) {
            return std::make_unique<TagLib::Ogg::Vorbis::File>(&stream, true, kFast);
        }
        if (first.startsWith("\x7f"
                             "FLAC")) {
            return std::make_unique<TagLib::Ogg::FLAC::File>(&stream, true, kFast);
        }
        return {};
    }
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WAVE") {
        return std::make_unique<TagLib::RIFF::WAV::File>(&stream, true, kFast);
    }
    if (head.startsWith("FORM") && (head.mid(8, 4) == "AIFF" || head.mid(8, 4) == "AIFC")) {
        return std::make_unique<TagLib::RIFF::AIFF::File>(&stream, true, kFast);
    }
    // An MP4 file starts with a box whose 4-byte size precedes its type, so `ftyp` sits at offset
    // 4.
    if (head.mid(4, 4) == "ftyp") {
        return std::make_unique<TagLib::MP4::File>(&stream, true, kFast);
    }
    // Anything else goes by the extension of the name nameOf chose, so the MIME type or path
    // suffix decides the format.
    return std::unique_ptr<TagLib::File>(TagLib::FileRef::create(stream.name(), true, kFast));
}

} // namespace

CloudTagReader::CloudTagReader(QNetworkAccessManager& network, RangeLimits limits)
    : m_network(network), m_limits(limits) {}

QByteArray CloudTagReader::nameOf(const Track& track) {
    static const std::pair<const char*, const char*> kByMime[] = {
        {"audio/mpeg", "mp3"},  {"audio/mp3", "mp3"},   {"audio/flac", "flac"}, {"audio/x-flac", "flac"},
        {"audio/mp4", "m4a"},   {"audio/x-m4a", "m4a"}, {"audio/aac", "m4a"},   {"audio/ogg", "ogg"},
        {"audio/opus", "opus"}, {"audio/wav", "wav"},   {"audio/x-wav", "wav"}, {"audio/aiff", "aiff"},
    };
    const QString mime = track.mimeType().value_or(QString()).toLower();
    for (const auto& [type, extension] : kByMime) {
        if (mime == QLatin1String(type)) {
            return QByteArray("track.") + extension;
        }
    }
    // A path ending in song.FLAC with no known MIME type gives track.flac; a path without a suffix
    // gives track.bin.
    const QString suffix = QFileInfo(track.pathOrUri().value_or(QString())).suffix().left(8).toLower();
    return "track." + (suffix.isEmpty() ? QByteArray("bin") : suffix.toLatin1());
}

TagParse CloudTagReader::parse(const RangeCache& cache, const QByteArray& name) {
    TagParse out;
    RangeStream stream(cache, name);
    const TagLib::ByteVector head = stream.readBlock(64);
    // The stream collects the spans the cache lacks as they are read. Once any is recorded,
    // nothing from this pass is used: the spans go back to read() for the next round.
    if (!stream.wanted().empty()) {
        out.wanted = stream.wanted();
        return out;
    }
    // readBlock moved the position past the head; TagLib's file constructors read from the start.
    stream.seek(0);
    std::unique_ptr<TagLib::File> file = openByContent(stream, QByteArray(head.data(), head.size()));
    if (!stream.wanted().empty()) {
        out.wanted = stream.wanted();
        return out;
    }
    if (!file || !file->isValid()) {
        return out;
    }
    EmbeddedTags tags = MediaMetadataReader::embedded(*file);
    // Reading the tags may touch further spans too, so it is checked just like opening.
    if (!stream.wanted().empty()) {
        out.wanted = stream.wanted();
        return out;
    }
    out.tags = std::move(tags);
    return out;
}

QCoro::Task<CloudTagResult> CloudTagReader::read(CloudSource& source, std::shared_ptr<RequestSlots> gate,
                                                 Track track) {
    CloudTagResult result;
    // Kept in the frame: the reader object may be gone by the end of a cancelled read.
    const std::shared_ptr<const bool> cancelled = m_limits.cancelled;
    CloudRangeReader reader(m_network, source, std::move(gate), track, m_limits);
    const QByteArray name = nameOf(track);
    try {
        std::vector<ByteRange> next{{0, kHead}, {-kTail, kTail}};
        // When the length is already known and fits in head plus tail, one range covers the whole
        // file: a 100 KB file is read as {0, 100 KB} instead of two overlapping ranges.
        if (reader.cache().size() >= 0 && reader.cache().size() <= kHead + kTail) {
            next = {{0, reader.cache().size()}};
        }
        for (int round = 0;; ++round) {
            QCoro::Task<> fetching = reader.fetch(next);
            co_await std::move(fetching);
            // A negative size means the length is still unknown.
            if (reader.cache().size() < 0) {
                throw std::runtime_error("its host did not say how long it is");
            }
            // TagLib parses on a worker: a big cover must not hold up the UI thread.
            // (The future is made before it is awaited: GCC 12 destroys some temporaries of
            // a co_await expression twice.)
            QFuture<TagParse> parsing = QtConcurrent::run(&CloudTagReader::parse, reader.cache(), name);
            const TagParse parsed = co_await parsing;
            if (parsed.wanted.empty()) {
                result.tags = parsed.tags;
                if (!result.tags) {
                    result.problem =
                        QStringLiteral("not readable as audio (truncated, damaged or of another kind)");
                }
                break;
            }
            // round counts from 0, so a twelfth parse that still wants bytes ends the read: at
            // most twelve fetch rounds per file.
            if (round + 1 >= kMostRounds) {
                throw std::runtime_error("its tags point all over the file");
            }
            next.clear();
            for (const ByteRange& gap : parsed.wanted) {
                // Each gap is widened to at least 64 KB from its start: a wanted {5000, 10} is
                // fetched as {5000, 65536}.
                next.push_back({gap.offset, std::max(gap.length, kReadAhead)});
            }
        }
    } catch (const std::exception& e) {
        // Any throw from fetching or from the checks above becomes the result's problem text; this
        // is how read() keeps from throwing.
        result.problem = errorText(e);
    }
    result.bytesAsked = reader.bytesAsked();
    result.requests = reader.requests();
    // A cancelled read also ends in a throw, but it is not logged as a file whose tags failed.
    if (!result.tags && !(cancelled && *cancelled)) {
        qWarning().noquote() << QStringLiteral(
                                    "Reading the tags of the cloud file \"%1\" failed: %2; it keeps its "
                                    "file name as its title")
                                    .arg(track.title(), result.problem);
    }
    co_return result;
}
