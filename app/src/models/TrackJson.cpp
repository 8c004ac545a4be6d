// Decoding of tracks: the field rules, applied alike to parsed documents and to the
// streaming decoder that reads large track lists without building a document.

#include "JsonFields.h"
#include "SourceTypes.h"
#include "Track.h"
#include "TrackListDecoder.h"

#include <boost/json/basic_parser_impl.hpp>

#include <string>
#include <unordered_map>

namespace {

using jsonfield::Scalar;

// Record name passed to the jsonfield readers together with each key.
constexpr const char* kRecord = "Track";

// One value per known key. The streaming handler looks a key up once in on_key and keeps the
// result until its value arrives; Unknown covers every other key.
enum class Field {
    Unknown,
    Id,
    StorageAccountId,
    SourceType,
    RemoteId,
    Title,
    Artist,
    Album,
    Genre,
    DurationMs,
    PathOrUri,
    LocalPath,
    MimeType,
    UpdatedAt,
    MediaKind,
    FileSizeBytes,
    ArtworkUrl,
    IsFavorite,
    PlayCount,
    LastPlayedAt,
    Bitrate,
    Lyrics,
    TrackGainDb,
    TrackPeak,
    AlbumGainDb,
    AlbumPeak,
    LoudnessSource,
};

// Linear scan of 26 names with an exact, case-sensitive match, so "Title" gives Unknown and its
// value is ignored.
Field fieldFor(std::string_view key) {
    static const std::pair<std::string_view, Field> kFields[] = {
        {"id", Field::Id},
        {"storageAccountId", Field::StorageAccountId},
        {"sourceType", Field::SourceType},
        {"remoteId", Field::RemoteId},
        {"title", Field::Title},
        {"artist", Field::Artist},
        {"album", Field::Album},
        {"genre", Field::Genre},
        {"durationMs", Field::DurationMs},
        {"pathOrUri", Field::PathOrUri},
        {"localPath", Field::LocalPath},
        {"mimeType", Field::MimeType},
        {"updatedAt", Field::UpdatedAt},
        {"mediaKind", Field::MediaKind},
        {"fileSizeBytes", Field::FileSizeBytes},
        {"artworkUrl", Field::ArtworkUrl},
        {"isFavorite", Field::IsFavorite},
        {"playCount", Field::PlayCount},
        {"lastPlayedAt", Field::LastPlayedAt},
        {"bitrate", Field::Bitrate},
        {"lyrics", Field::Lyrics},
        {"trackGainDb", Field::TrackGainDb},
        {"trackPeak", Field::TrackPeak},
        {"albumGainDb", Field::AlbumGainDb},
        {"albumPeak", Field::AlbumPeak},
        {"loudnessSource", Field::LoudnessSource},
    };
    for (const auto& [name, field] : kFields) {
        if (name == key) {
            return field;
        }
    }
    return Field::Unknown;
}

// A track before any key was read: missing keys keep these values.
TrackFields freshFields() {
    TrackFields f;
    // A track object without an "id" key keeps the text "null" as its id.
    f.id = QStringLiteral("null");
    return f;
}

// Loudness values are advice, not data the record depends on: a value of another type
// or out of range is dropped rather than failing the whole track.
std::optional<double> realValue(const Scalar& v) {
    // Integers of either sign are widened to double. Bool, string and null give nothing, so the
    // field keeps whatever it already held.
    switch (v.kind) {
    case Scalar::Kind::Int64:
        return static_cast<double>(v.int64);
    case Scalar::Kind::UInt64:
        return static_cast<double>(v.uint64);
    case Scalar::Kind::Double:
        return v.real;
    default:
        return std::nullopt;
    }
}

// The loudness block is created only when the first value passes its check, so a track whose
// loudness keys are all rejected keeps none.
Loudness& loudnessOf(TrackFields& f) {
    if (!f.loudness) {
        f.loudness.emplace();
    }
    return *f.loudness;
}

// Takes a pointer to a member so one routine serves both trackGainDb and albumGainDb. A value
// rejected by realValue or checkedGain leaves the member unchanged; for example "trackGainDb":
// "-6" is a string, so nothing is set.
void setGain(TrackFields& f, std::optional<double> Loudness::*member, const Scalar& v) {
    if (const auto value = realValue(v)) {
        if (const auto checked = Loudness::checkedGain(*value)) {
            loudnessOf(f).*member = checked;
        }
    }
}

// Same scheme as setGain, with checkedPeak as the range check.
void setPeak(TrackFields& f, std::optional<double> Loudness::*member, const Scalar& v) {
    if (const auto value = realValue(v)) {
        if (const auto checked = Loudness::checkedPeak(*value)) {
            loudnessOf(f).*member = checked;
        }
    }
}

// Peaks or a source without any gain level nothing: the track counts as not levelled.
void finishFields(TrackFields& f) {
    // Runs only after every key is applied, because keys come in any order: a "trackPeak" read
    // before "trackGainDb" must not be judged before the gain is seen.
    if (f.loudness && !f.loudness->hasGain()) {
        f.loudness.reset();
    }
}

// Sets one field from one scalar. `key` is only passed on to the typed readers. The streaming
// handler passes an empty key because a RecordFormatError there only stops the stream, and the
// document path then meets the same value with its key.
void apply(TrackFields& f, Field field, std::string_view key, const Scalar& v) {
    using namespace jsonfield;
    // Storage account and remote id tell null apart from present here: null gives nothing or an
    // empty string, and any other value is taken in its text form.
    const bool isNull = v.kind == Scalar::Kind::Null;
    switch (field) {
    case Field::Unknown:
        return;
    case Field::Id:
        f.id = textForm(v);
        return;
    case Field::StorageAccountId:
        f.storageAccountId = isNull ? std::nullopt : std::optional<QString>(textForm(v));
        return;
    case Field::SourceType:
        // When typedText gives nothing, the source type falls back to localImport. Likewise,
        // below, title falls back to "Unknown", media kind to audio and favourite to false.
        f.sourceType = typedText(v, kRecord, key).value_or(SourceType::localImport);
        return;
    case Field::RemoteId:
        f.remoteId = isNull ? QString() : textForm(v);
        return;
    case Field::Title:
        f.title = typedText(v, kRecord, key).value_or(QStringLiteral("Unknown"));
        return;
    case Field::Artist:
        f.artist = typedText(v, kRecord, key);
        return;
    case Field::Album:
        f.album = typedText(v, kRecord, key);
        return;
    case Field::Genre:
        f.genre = typedText(v, kRecord, key);
        return;
    case Field::DurationMs:
        // Numeric fields go through lenientInt. Only play count falls back, to 0; the others stay
        // empty when it gives nothing.
        f.durationMs = lenientInt(v);
        return;
    case Field::PathOrUri:
        f.pathOrUri = typedText(v, kRecord, key);
        return;
    case Field::LocalPath:
        f.localPath = typedText(v, kRecord, key);
        return;
    case Field::MimeType:
        f.mimeType = typedText(v, kRecord, key);
        return;
    case Field::UpdatedAt:
        f.updatedAt = lenientDate(v);
        return;
    case Field::MediaKind:
        f.mediaKind = typedText(v, kRecord, key).value_or(MediaKind::audio);
        return;
    case Field::FileSizeBytes:
        f.fileSizeBytes = lenientInt(v);
        return;
    case Field::ArtworkUrl:
        f.artworkUrl = typedText(v, kRecord, key);
        return;
    case Field::IsFavorite:
        f.isFavorite = typedBool(v, kRecord, key).value_or(false);
        return;
    case Field::PlayCount:
        f.playCount = lenientInt(v).value_or(0);
        return;
    case Field::LastPlayedAt:
        f.lastPlayedAt = lenientDate(v);
        return;
    case Field::Bitrate:
        f.bitrate = lenientInt(v);
        return;
    case Field::Lyrics:
        f.lyrics = typedText(v, kRecord, key);
        return;
    case Field::TrackGainDb:
        setGain(f, &Loudness::trackGainDb, v);
        return;
    case Field::TrackPeak:
        setPeak(f, &Loudness::trackPeak, v);
        return;
    case Field::AlbumGainDb:
        setGain(f, &Loudness::albumGainDb, v);
        return;
    case Field::AlbumPeak:
        setPeak(f, &Loudness::albumPeak, v);
        return;
    case Field::LoudnessSource:
        // Only a string naming a known source is kept; other types and unknown names are ignored.
        // A source set without any gain is later dropped by finishFields.
        if (v.kind == Scalar::Kind::String) {
            if (const auto source = Loudness::sourceNamed(textForm(v))) {
                loudnessOf(f).source = *source;
            }
        }
        return;
    }
}

// One QString per distinct value of the fields that repeat across a library. Bounded,
// so a list of all-different values costs a lookup per value and no more memory.
class Interner {
public:
    // The shared string for `utf8`, or nothing when the table is full.
    const QString* find(std::string_view utf8) {
        // The transparent Hash and std::equal_to<> let a string_view be looked up without building
        // a std::string. A std::string is made only when a new value is added.
        auto it = m_strings.find(utf8);
        if (it != m_strings.end()) {
            return &it->second;
        }
        // Once 20,000 distinct values are stored, new values are not added and the caller converts
        // them itself. Values already stored are still shared.
        if (m_strings.size() >= kLimit) {
            return nullptr;
        }
        // Values in an unordered_map do not move on rehash, so the returned pointer stays valid
        // for the Interner's lifetime.
        return &m_strings
                    .emplace(std::string(utf8),
                             QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())))
                    .first->second;
    }

private:
    static constexpr size_t kLimit = 20'000;
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, QString, Hash, std::equal_to<>> m_strings;
};

// Fields whose values repeat from track to track, and the value as it is stored.
std::optional<QString>* repeatedField(TrackFields& f, Field field) {
    // The five optional text fields whose string values are shared through the Interner. Every
    // other field gives null and goes through apply.
    switch (field) {
    case Field::StorageAccountId:
        return &f.storageAccountId;
    case Field::Artist:
        return &f.artist;
    case Field::Album:
        return &f.album;
    case Field::Genre:
        return &f.genre;
    case Field::MimeType:
        return &f.mimeType;
    default:
        return nullptr;
    }
}

// Streams a list of flat track objects into tracks. Anything it does not take on
// itself (a list or object inside a track, a list element that is not an object,
// a value of the wrong type, broken JSON) stops it, and the caller decodes the
// whole text as a document instead, so both paths give the same answer.
class TrackListHandler {
public:
    // basic_parser reads these limits from its handler. The largest size_t leaves sizes unbounded
    // here, while nesting is bounded by max_depth in Impl.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    // Filled in list order as each track object closes; finish() moves it out.
    std::vector<Track> tracks;

    bool on_document_begin(boost::system::error_code&) { return true; }
    bool on_document_end(boost::system::error_code&) { return true; }

    // m_depth is 0 outside the list, 1 inside the top list and 2 inside a track. Only the
    // outermost array is accepted; an array at depth 1 or 2 is a nested list and stops the stream.
    bool on_array_begin(boost::system::error_code& ec) {
        if (m_depth != 0) {
            return stop(ec);
        }
        m_depth = 1;
        return true;
    }
    bool on_array_end(std::size_t, boost::system::error_code&) {
        m_depth = 0;
        return true;
    }
    // Only an object directly inside the top list starts a track; a top-level object or an object
    // inside a track stops the stream. Each track starts from freshFields, so no value carries
    // over from the previous track.
    bool on_object_begin(boost::system::error_code& ec) {
        if (m_depth != 1) {
            return stop(ec);
        }
        m_depth = 2;
        m_fields = freshFields();
        return true;
    }
    // Only objects at depth 1 get past on_object_begin, so the end seen here closes a track.
    bool on_object_end(std::size_t, boost::system::error_code&) {
        m_depth = 1;
        finishFields(m_fields);
        // m_fields is left moved-from here; the next on_object_begin resets it before use.
        tracks.emplace_back(std::move(m_fields));
        return true;
    }
    // A key split across written pieces arrives in parts, which collect in m_key until on_key
    // brings the last one.
    bool on_key_part(boost::json::string_view part, std::size_t, boost::system::error_code&) {
        m_key.append(part.data(), part.size());
        return true;
    }
    // For example, "durationMs" split as "durat" and "ionMs": on_key_part stores "durat", then
    // on_key appends "ionMs", looks up "durationMs" and clears m_key for the next key. A key that
    // arrives whole is looked up in place, without a copy.
    bool on_key(boost::json::string_view part, std::size_t, boost::system::error_code&) {
        if (m_key.empty()) {
            m_field = fieldFor(std::string_view(part.data(), part.size()));
        } else {
            m_key.append(part.data(), part.size());
            m_field = fieldFor(m_key);
            m_key.clear();
        }
        return true;
    }
    bool on_string_part(boost::json::string_view part, std::size_t, boost::system::error_code&) {
        m_string.append(part.data(), part.size());
        return true;
    }
    // Same scheme as keys. m_string is cleared only after value() has used the text, because
    // v.text points into it.
    bool on_string(boost::json::string_view part, std::size_t, boost::system::error_code& ec) {
        Scalar v;
        v.kind = Scalar::Kind::String;
        if (m_string.empty()) {
            v.text = std::string_view(part.data(), part.size());
            return value(v, ec);
        }
        m_string.append(part.data(), part.size());
        v.text = m_string;
        const bool ok = value(v, ec);
        m_string.clear();
        return ok;
    }
    // Number parts need no buffering, because the parser hands over the complete number in
    // on_int64, on_uint64 or on_double.
    bool on_number_part(boost::json::string_view, boost::system::error_code&) { return true; }
    bool on_int64(std::int64_t i, boost::json::string_view, boost::system::error_code& ec) {
        Scalar v;
        v.kind = Scalar::Kind::Int64;
        v.int64 = i;
        return value(v, ec);
    }
    bool on_uint64(std::uint64_t u, boost::json::string_view, boost::system::error_code& ec) {
        Scalar v;
        v.kind = Scalar::Kind::UInt64;
        v.uint64 = u;
        return value(v, ec);
    }
    bool on_double(double d, boost::json::string_view, boost::system::error_code& ec) {
        Scalar v;
        v.kind = Scalar::Kind::Double;
        v.real = d;
        return value(v, ec);
    }
    bool on_bool(bool b, boost::system::error_code& ec) {
        Scalar v;
        v.kind = Scalar::Kind::Bool;
        v.boolean = b;
        return value(v, ec);
    }
    bool on_null(boost::system::error_code& ec) { return value(Scalar{}, ec); }
    bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }

private:
    // The error code only makes the parser stop. write() treats every stop alike, so which code is
    // set is not reported anywhere.
    bool stop(boost::system::error_code& ec) {
        ec = boost::json::error::extra_data;
        return false;
    }
    bool value(const Scalar& v, boost::system::error_code& ec) {
        // Values are taken only inside a track. A scalar that is the whole document, or that is a
        // list element, stops the stream.
        if (m_depth != 2) {
            return stop(ec);
        }
        // String values of the repeated fields, source type and media kind are stored straight
        // from the shared table, bypassing apply. When the table is full they fall through to
        // apply.
        if (v.kind == Scalar::Kind::String) {
            if (std::optional<QString>* target = repeatedField(m_fields, m_field)) {
                if (const QString* shared = m_interner.find(v.text)) {
                    *target = *shared;
                    return true;
                }
            } else if (m_field == Field::SourceType || m_field == Field::MediaKind) {
                if (const QString* shared = m_interner.find(v.text)) {
                    (m_field == Field::SourceType ? m_fields.sourceType : m_fields.mediaKind) = *shared;
                    return true;
                }
            }
        }
        // A RecordFormatError from a typed reader ends the stream instead of escaping the parser,
        // so decodeTrackList can decode the text again on the document path.
        try {
            apply(m_fields, m_field, {}, v);
        } catch (const RecordFormatError&) {
            return stop(ec);
        }
        return true;
    }

    int m_depth = 0;
    // The field of the latest key; the next value is applied to it.
    Field m_field = Field::Unknown;
    std::string m_key;
    std::string m_string;
    TrackFields m_fields;
    Interner m_interner;
};

} // namespace

// Unknown keys are skipped before a Scalar is built. The same apply and finishFields that the
// stream uses keep both paths alike.
Track Track::fromJson(const boost::json::object& json) {
    TrackFields f = freshFields();
    std::string buffer;
    for (const auto& entry : json) {
        const std::string_view key(entry.key().data(), entry.key().size());
        const Field field = fieldFor(key);
        if (field != Field::Unknown) {
            apply(f, field, key, Scalar::of(&entry.value(), buffer));
        }
    }
    finishFields(f);
    return Track(std::move(f));
}

struct TrackListDecoder::Impl {
    Impl() : parser(options()) {}
    static boost::json::parse_options options() {
        boost::json::parse_options o;
        // Caps nesting at 64, although the handler already stops at the first level below a
        // track's fields.
        o.max_depth = 64;
        return o;
    }
    boost::json::basic_parser<TrackListHandler> parser;
    // Set by the first failed piece and by finish(). A stopped decoder then refuses further input,
    // and a second finish() gives nothing.
    bool stopped = false;
};

TrackListDecoder::TrackListDecoder() : d(std::make_unique<Impl>()) {}
TrackListDecoder::~TrackListDecoder() = default;

bool TrackListDecoder::write(std::string_view piece) {
    if (d->stopped) {
        return false;
    }
    boost::system::error_code ec;
    // more=true tells the parser that more input may follow, so a piece ending mid-token is
    // carried over to the next one. A handler returning false makes it consume less than the whole
    // piece, which also counts as stopped.
    const std::size_t used = d->parser.write_some(true, piece.data(), piece.size(), ec);
    d->stopped = ec || used != piece.size();
    return !d->stopped;
}

std::optional<std::vector<Track>> TrackListDecoder::finish() {
    if (d->stopped) {
        return std::nullopt;
    }
    boost::system::error_code ec;
    // more=false with no data marks the end of input. done() is false when the text ended inside
    // the list, for example "[{" with nothing after it.
    d->parser.write_some(false, nullptr, 0, ec);
    d->stopped = true;
    if (ec || !d->parser.done()) {
        return std::nullopt;
    }
    return std::move(d->parser.handler().tracks);
}

std::vector<Track> decodeTrackList(std::string_view jsonText) {
    TrackListDecoder decoder;
    // write()'s result is not needed here, because finish() reports the same stop.
    decoder.write(jsonText);
    if (std::optional<std::vector<Track>> tracks = decoder.finish()) {
        return std::move(*tracks);
    }
    // The document path gives the precise error, or decodes what the stream did not take.
    const boost::json::value document = jsonfield::parse(jsonText);
    // The fallback decodes the whole text again, so a list that fails near its end is parsed
    // twice.
    if (!document.is_array()) {
        throw RecordFormatError("Track list: expected a list, got " +
                                std::string(document.is_object() ? "object" : "value"));
    }
    std::vector<Track> out;
    out.reserve(document.get_array().size());
    for (const boost::json::value& element : document.get_array()) {
        // elementObject yields each element as an object for fromJson and is given kRecord along
        // with it.
        out.push_back(Track::fromJson(jsonfield::elementObject(element, kRecord)));
    }
    return out;
}
