/*
 * Takes titles, artists, album, genre, track number, year, whole-second length, lyrics, loudness
 * and the first embedded picture from a file TagLib has opened, and writes cover bytes to disk.
 * read opens a path with fast audio properties, passes the file to embedded, copies the subset
 * that MediaTags holds and stores any picture through saveArt under the given key. Exceptions from
 * TagLib are logged and the fallback title is used. embedded works on any opened TagLib::File, so
 * other code can call it with files whose bytes come from elsewhere.
 */
#include "MediaMetadataReader.h"

#include "sources/LoudnessTags.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/rifffile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

namespace {

QString fromTag(const TagLib::String& s) {
    return QString::fromStdWString(s.toWString());
}

// Surrounding white space trimmed; an empty value counts as absent.
std::optional<QString> clean(const TagLib::String& s) {
    QString text = fromTag(s).trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Uses only the first value of the key; a missing key, an empty value list or a whitespace-only
// value all give nothing.
std::optional<QString> property(const TagLib::PropertyMap& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end() || it->second.isEmpty()) {
        return std::nullopt;
    }
    return clean(it->second.front());
}

// The first APIC frame whatever its picture type; a frame that does not cast to
// AttachedPictureFrame gives empty bytes.
TagLib::ByteVector pictureFromId3(TagLib::ID3v2::Tag* tag) {
    if (!tag) {
        return {};
    }
    const TagLib::ID3v2::FrameList frames = tag->frameList("APIC");
    if (frames.isEmpty()) {
        return {};
    }
    const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frames.front());
    return picture ? picture->picture() : TagLib::ByteVector();
}

TagLib::ByteVector pictureFromXiph(TagLib::Ogg::XiphComment* comment) {
    if (!comment || comment->pictureList().isEmpty()) {
        return {};
    }
    return comment->pictureList().front()->data();
}

// The first embedded picture, whatever the container keeps it in.
TagLib::ByteVector firstPicture(TagLib::File* file) {
    // MP3s are searched only in ID3v2, never in APE. FLAC prefers its picture blocks over pictures
    // in the Xiph comment. MP4 uses the first "covr" item, and Ogg Vorbis and Opus use their Xiph
    // comment. WAV uses its ID3v2 chunk, and any other type gives empty bytes.
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
        return pictureFromId3(mpeg->ID3v2Tag());
    }
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
        if (!flac->pictureList().isEmpty()) {
            return flac->pictureList().front()->data();
        }
        return pictureFromXiph(flac->xiphComment());
    }
    if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
        TagLib::MP4::Tag* tag = mp4->tag();
        if (tag && tag->contains("covr")) {
            const TagLib::MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
            if (!covers.isEmpty()) {
                return covers.front().data();
            }
        }
        return {};
    }
    if (auto* vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) {
        return pictureFromXiph(vorbis->tag());
    }
    if (auto* opus = dynamic_cast<TagLib::Ogg::Opus::File*>(file)) {
        return pictureFromXiph(opus->tag());
    }
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
        return pictureFromId3(wav->ID3v2Tag());
    }
    return {};
}

} // namespace

// Creates nested directories as needed, then writes the bytes unchanged to artKey plus ".jpg",
// replacing an existing file of that name. A failed open, a short write or a failed flush returns
// nothing.
std::optional<QString> MediaMetadataReader::saveArt(const QString& artDirectory, const QString& artKey,
                                                    const QByteArray& bytes) {
    if (!QDir().mkpath(artDirectory)) {
        qDebug() << "save art failed: cannot create" << artDirectory;
        return std::nullopt;
    }
    QFile file(QDir(artDirectory).filePath(artKey + QStringLiteral(".jpg")));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        qDebug() << "save art failed:" << file.errorString();
        return std::nullopt;
    }
    return QUrl::fromLocalFile(file.fileName()).toString();
}

EmbeddedTags MediaMetadataReader::embedded(TagLib::File& file) {
    EmbeddedTags tags;
    TagLib::Tag* tag = file.tag();
    // TagLib's tag of a WAV file is its ID3v2 chunk only; most writers use RIFF INFO.
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(&file);
        wav && (!tag || tag->isEmpty()) && wav->hasInfoTag()) {
        tag = wav->InfoTag();
    }
    // Without any tag only length, loudness and picture are filled; album artist and lyrics come
    // from the file's unified properties even when tag is the INFO chunk.
    if (tag) {
        const TagLib::PropertyMap properties = file.properties();
        tags.title = clean(tag->title());
        tags.albumArtist = property(properties, "ALBUMARTIST");
        tags.artist = clean(tag->artist());
        if (!tags.artist) {
            tags.artist = tags.albumArtist;
        }
        tags.album = clean(tag->album());
        tags.genre = clean(tag->genre());
        // TagLib reports zero for an unset track or year, so zero is left absent.
        if (tag->track() > 0) {
            tags.trackNumber = static_cast<int>(tag->track());
        }
        if (tag->year() > 0) {
            tags.year = static_cast<int>(tag->year());
        }
        tags.lyrics = property(properties, "LYRICS");
    }
    // lengthInSeconds is already whole seconds: a 3.9 s file gives 3000 ms, and anything under one
    // second gives none. The cast before multiplying keeps the product in 64 bits.
    if (const TagLib::AudioProperties* audio = file.audioProperties();
        audio && audio->lengthInSeconds() >= 1) {
        tags.durationMs = static_cast<qint64>(audio->lengthInSeconds()) * 1000;
    }
    // Loudness is read from the same open file, with no second open of the path.
    tags.loudness = LoudnessTags::fromFields(LoudnessTags::fieldsOf(&file));
    const TagLib::ByteVector picture = firstPicture(&file);
    tags.picture = QByteArray(picture.data(), static_cast<qsizetype>(picture.size()));
    return tags;
}

// title is held apart so the fallback applies in every case where none was found: an unopenable
// file, an exception, or a file without a title tag.
MediaTags MediaMetadataReader::read(const QString& path, const QString& fallbackTitle, const QString& artKey,
                                    const QString& artDirectory) {
    MediaTags tags;
    std::optional<QString> title;
    try {
        const QByteArray encoded = QFile::encodeName(path);
        TagLib::FileRef ref(encoded.constData(), true, TagLib::AudioProperties::Fast);
        if (!ref.isNull()) {
            const EmbeddedTags found = embedded(*ref.file());
            title = found.title;
            tags.artist = found.artist;
            tags.album = found.album;
            tags.genre = found.genre;
            tags.lyrics = found.lyrics;
            tags.durationMs = found.durationMs;
            tags.loudness = found.loudness;
            // A picture that fails to save only leaves artworkUrl empty; the other tags are kept.
            if (!found.picture.isEmpty()) {
                tags.artworkUrl = saveArt(artDirectory, artKey, found.picture);
            }
        }
    } catch (const std::exception& e) {
        qDebug() << "reading the tags of" << path << "failed:" << e.what();
    }
    tags.title = title.value_or(fallbackTitle);
    return tags;
}
