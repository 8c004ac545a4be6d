/*
 * Reads ReplayGain and Opus R128 loudness values out of TagLib tags and turns them into a
 * Loudness. fieldsOf collects the first value of each wanted field into a map keyed by upper-case
 * name, picking which tags to read by container type. fromFields then parses and range-checks
 * those fields. read opens a path without audio properties and chains the two. A name is stored
 * once, by the first tag that supplies it, so an MP3's ID3v2 value beats the same field in its APE
 * tag.
 */
#include "LoudnessTags.h"

#include <QDebug>
#include <QFile>

#include <taglib/apetag.h>
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>

#include <cmath>

namespace LoudnessTags {
namespace {

// The only field names kept; wanted compares an upper-cased name against these, so add and addMp4
// drop every other field.
const char* const kNames[] = {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_ALBUM_GAIN",
                              "REPLAYGAIN_ALBUM_PEAK", "R128_TRACK_GAIN",       "R128_ALBUM_GAIN"};

bool wanted(const QString& upperName) {
    for (const char* name : kNames) {
        if (upperName == QLatin1String(name)) {
            return true;
        }
    }
    return false;
}

std::optional<double> number(QStringView text) {
    QString t = text.trimmed().toString();
    // Some taggers write the decimal separator of their locale.
    if (!t.contains(QLatin1Char('.')) && t.count(QLatin1Char(',')) == 1) {
        t.replace(QLatin1Char(','), QLatin1Char('.'));
    }
    if (t.startsWith(QLatin1Char('+'))) {
        t.remove(0, 1);
    }
    bool ok = false;
    const double value = t.toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Takes only the first value of each key, and never overwrites a name already in the map, so
// whichever tag is added first takes precedence.
void add(QMap<QString, QString>& fields, const TagLib::PropertyMap& properties) {
    for (const auto& [key, values] : properties) {
        const QString name = QString::fromStdWString(key.toWString()).toUpper();
        if (!values.isEmpty() && wanted(name) && !fields.contains(name)) {
            fields.insert(name, QString::fromStdWString(values.front().toWString()));
        }
    }
}

// MP4 files keep ReplayGain values in freeform atoms ("----:com.apple.iTunes:replaygain_track_gain"),
// whose names writers spell in either case.
void addMp4(QMap<QString, QString>& fields, TagLib::MP4::Tag* tag) {
    if (tag == nullptr) {
        return;
    }
    for (const auto& [key, item] : tag->itemMap()) {
        const QString atom = QString::fromStdWString(key.toWString());
        if (!atom.startsWith(QLatin1String("----:"))) {
            continue;
        }
        // The text after the last colon, e.g. "----:com.apple.iTunes:replaygain_track_gain" gives
        // "REPLAYGAIN_TRACK_GAIN".
        const QString name = atom.section(QLatin1Char(':'), -1).toUpper();
        const TagLib::StringList values = item.toStringList();
        if (!values.isEmpty() && wanted(name) && !fields.contains(name)) {
            fields.insert(name, QString::fromStdWString(values.front().toWString()));
        }
    }
}

// An absent field gives nothing silently; a present field that fails to parse, or that check
// rejects, gives nothing plus a warning showing at most 64 characters of its raw text.
std::optional<double> checked(const QMap<QString, QString>& fields, const char* name,
                              std::optional<double> (*parse)(QStringView),
                              std::optional<double> (*check)(double)) {
    const auto it = fields.constFind(QLatin1String(name));
    if (it == fields.constEnd()) {
        return std::nullopt;
    }
    const std::optional<double> parsed = parse(*it);
    const std::optional<double> value = parsed ? check(*parsed) : std::nullopt;
    if (!value) {
        qWarning().noquote() << "ignoring the loudness tag" << name << "=" << it->left(64)
                             << "(not a usable value)";
    }
    return value;
}

} // namespace

// "-6.54 dB" has its case-insensitive "db" suffix chopped to "-6.54 ", which number trims again
// and reads as -6.54.
std::optional<double> parseGainDb(QStringView text) {
    QStringView t = text.trimmed();
    if (t.endsWith(QLatin1String("db"), Qt::CaseInsensitive)) {
        t.chop(2);
    }
    return number(t);
}

std::optional<double> parsePeak(QStringView text) {
    return number(text);
}

// Only a plain integer within a signed 16-bit range is accepted. Example: "-1280" is -5.0 dB
// against -23 LUFS, returned as 0.0; "256" gives 1.0 + 5 = 6.0.
std::optional<double> parseR128GainDb(QStringView text) {
    bool ok = false;
    const int q78 = text.trimmed().toInt(&ok);
    if (!ok || q78 < -32768 || q78 > 32767) {
        return std::nullopt;
    }
    // Q7.8 fixed point relative to -23 LUFS; ReplayGain aims 5 dB louder, at -18 LUFS.
    return q78 / 256.0 + 5.0;
}

// The mere presence of either R128 field selects that branch, even when its text is unusable; the
// ReplayGain fields and both peaks are then never read.
std::optional<Loudness> fromFields(const QMap<QString, QString>& fields) {
    Loudness l;
    l.source = Loudness::Source::Tag;
    const bool r128 = fields.contains(QStringLiteral("R128_TRACK_GAIN")) ||
                      fields.contains(QStringLiteral("R128_ALBUM_GAIN"));
    if (r128) {
        l.trackGainDb = checked(fields, "R128_TRACK_GAIN", parseR128GainDb, Loudness::checkedGain);
        l.albumGainDb = checked(fields, "R128_ALBUM_GAIN", parseR128GainDb, Loudness::checkedGain);
    } else {
        l.trackGainDb = checked(fields, "REPLAYGAIN_TRACK_GAIN", parseGainDb, Loudness::checkedGain);
        l.albumGainDb = checked(fields, "REPLAYGAIN_ALBUM_GAIN", parseGainDb, Loudness::checkedGain);
        // Opus files carry no peaks; elsewhere a peak belongs to the gain beside it.
        if (l.trackGainDb) {
            l.trackPeak = checked(fields, "REPLAYGAIN_TRACK_PEAK", parsePeak, Loudness::checkedPeak);
        }
        if (l.albumGainDb) {
            l.albumPeak = checked(fields, "REPLAYGAIN_ALBUM_PEAK", parsePeak, Loudness::checkedPeak);
        }
    }
    // Nothing when Loudness::hasGain reports no gain, so peaks alone never produce a result.
    if (!l.hasGain()) {
        return std::nullopt;
    }
    return l;
}

// A null file gives an empty map. MP3s read ID3v2 before APE, MP4s read only freeform atoms, and
// every other type uses TagLib's unified properties.
QMap<QString, QString> fieldsOf(TagLib::File* file) {
    QMap<QString, QString> fields;
    if (file == nullptr) {
        return fields;
    }
    // An MP3's unified properties come from its first tag only; ReplayGain writers of
    // the APE era put their values in an APE tag beside the ID3v2 one.
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
        if (mpeg->hasID3v2Tag()) {
            add(fields, mpeg->ID3v2Tag()->properties());
        }
        if (mpeg->hasAPETag()) {
            add(fields, mpeg->APETag()->properties());
        }
        return fields;
    }
    if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
        addMp4(fields, mp4->tag());
        return fields;
    }
    add(fields, file->properties());
    return fields;
}

// Opens without reading audio properties; an unopenable file gives nothing, and any exception from
// TagLib is logged and also gives nothing.
std::optional<Loudness> read(const QString& path) {
    try {
        const QByteArray encoded = QFile::encodeName(path);
        TagLib::FileRef ref(encoded.constData(), false);
        if (ref.isNull()) {
            return std::nullopt;
        }
        return fromFields(fieldsOf(ref.file()));
    } catch (const std::exception& e) {
        qWarning() << "reading the loudness tags of" << path << "failed:" << e.what();
        return std::nullopt;
    }
}

} // namespace LoudnessTags
