/*
 * Persists pending scrobbles as a versioned JSON document holding a list of entries. encode writes
 * the whole list; decode validates each entry, keeps the valid ones and records only the first
 * problem. load reads and decodes the file, moves a faulty file aside and rewrites the entries
 * that survived. Each mutator rewrites the whole file through write, which throws on failure and
 * leaves memory as it is. Per-account selection uses sameAccount.
 */
#include "ScrobbleQueue.h"

#include "core/ErrorReporter.h"
#include "core/StackTrace.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <boost/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace {

// decode rejects any other version, and encode writes this one.
constexpr int kVersion = 1;

QString textOf(const boost::json::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Goes through UTF-8 bytes. The QByteArray outlives the view because boost::json::string copies
// the bytes.
boost::json::string jsonText(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return boost::json::string(std::string_view(utf8.constData(), size_t(utf8.size())));
}

// One entry, or the reason it is not one.
std::optional<PendingScrobble> entryOf(const boost::json::value& v, QString& why) {
    if (!v.is_object()) {
        why = QStringLiteral("an entry is not an object");
        return std::nullopt;
    }
    const auto& o = v.as_object();
    const auto* artist = o.if_contains("artist");
    const auto* track = o.if_contains("track");
    const auto* album = o.if_contains("album");
    const auto* timestamp = o.if_contains("timestamp");
    // The artist must be text but may be empty; the track must be non-empty text.
    if (!artist || !artist->is_string() || !track || !track->is_string() ||
        textOf(track->as_string()).isEmpty()) {
        why = QStringLiteral("an entry has no artist or track");
        return std::nullopt;
    }
    // The album may be missing, null or text; anything else rejects the entry.
    if (album && !album->is_string() && !album->is_null()) {
        why = QStringLiteral("an entry's album is not text");
        return std::nullopt;
    }
    // The timestamp must be a positive int64. A number written with a fraction or exponent parses
    // as a double and fails here.
    if (!timestamp || !timestamp->is_int64() || timestamp->as_int64() <= 0) {
        why = QStringLiteral("an entry has no valid timestamp");
        return std::nullopt;
    }
    // Entries written before plays named their account have none: the caller decides.
    const auto* account = o.if_contains("account");
    // The account may be missing, null or non-empty text; an empty string is rejected.
    if (account && !(account->is_string() && !account->as_string().empty()) && !account->is_null()) {
        why = QStringLiteral("an entry's account is not a name");
        return std::nullopt;
    }
    PendingScrobble e;
    e.artist = textOf(artist->as_string());
    e.track = textOf(track->as_string());
    if (album && album->is_string()) {
        e.album = textOf(album->as_string());
    }
    e.timestamp = timestamp->as_int64();
    if (account && account->is_string()) {
        e.account = textOf(account->as_string());
    }
    return e;
}

} // namespace

ScrobbleQueue::ScrobbleQueue(QString path) : m_path(std::move(path)) {}

// A missing album is written as null and a missing account is omitted. decode maps both back to
// none, so a round trip keeps the entries and their order.
QByteArray ScrobbleQueue::encode(const std::vector<PendingScrobble>& entries) {
    boost::json::array list;
    for (const PendingScrobble& e : entries) {
        boost::json::object o;
        o["artist"] = jsonText(e.artist);
        o["track"] = jsonText(e.track);
        o["album"] = e.album ? boost::json::value(jsonText(*e.album)) : boost::json::value(nullptr);
        o["timestamp"] = e.timestamp;
        if (e.account) {
            o["account"] = jsonText(*e.account);
        }
        list.push_back(std::move(o));
    }
    boost::json::object root;
    root["version"] = kVersion;
    root["scrobbles"] = std::move(list);
    const std::string text = boost::json::serialize(root);
    return QByteArray(text.data(), qsizetype(text.size()));
}

// On a parse error no entries come back. A missing list is reported before a bad version.
ScrobbleQueue::Decoded ScrobbleQueue::decode(const QByteArray& text) {
    Decoded out;
    boost::system::error_code ec;
    const boost::json::value root =
        boost::json::parse(std::string_view(text.constData(), size_t(text.size())), ec);
    if (ec) {
        out.problem = QStringLiteral("not JSON (%1)").arg(QString::fromStdString(ec.message()));
        return out;
    }
    const auto* list = root.is_object() ? root.as_object().if_contains("scrobbles") : nullptr;
    const auto* version = root.is_object() ? root.as_object().if_contains("version") : nullptr;
    if (!list || !list->is_array()) {
        out.problem = QStringLiteral("no list of scrobbles");
        return out;
    }
    if (!version || !version->is_int64() || version->as_int64() != kVersion) {
        out.problem = QStringLiteral("an unknown version");
        return out;
    }
    for (const auto& v : list->as_array()) {
        QString why;
        if (auto e = entryOf(v, why)) {
            out.entries.push_back(std::move(*e));
        } else if (out.problem.isEmpty()) {
            out.problem = why;
        }
    }
    return out;
}

void ScrobbleQueue::load() {
    // Cleared first, so a missing or unopenable file leaves an empty queue.
    m_entries.clear();
    QFile file(m_path);
    if (!file.exists()) {
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        // Unreadable now (permissions, a lock): left where it is for the next start.
        ErrorReporter::captureText(
            QStringLiteral("ScrobbleQueueError"),
            QStringLiteral("The Last.fm queue %1 could not be opened: %2").arg(m_path, file.errorString()),
            StackTrace::current(), QStringLiteral("LastFmScrobbler"));
        return;
    }
    const Decoded decoded = decode(file.readAll());
    file.close();
    // Assigned before moveAside so that its report counts the entries read.
    m_entries = decoded.entries;
    if (!decoded.problem.isEmpty()) {
        // After the file is moved aside, write recreates it with the entries that survived. When
        // none survived, nothing is written. write can throw out of load.
        moveAside(decoded.problem);
        if (!m_entries.empty()) {
            write();
        }
    }
}

void ScrobbleQueue::moveAside(const QString& reason) {
    // The name includes a UTC time down to milliseconds, so moves in one run get distinct names.
    const QString aside = m_path + QStringLiteral(".unreadable-") +
                          QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    const bool moved = QFile::rename(m_path, aside);
    if (moved) {
        // m_setAside changes only when the rename succeeded; otherwise the report says the file
        // stayed.
        m_setAside = aside;
    }
    ErrorReporter::captureText(
        QStringLiteral("ScrobbleQueueError"),
        QStringLiteral("The Last.fm queue %1 could not be read as it stands (%2); %3 entries were read%4")
            .arg(m_path, reason)
            .arg(m_entries.size())
            .arg(moved ? QStringLiteral(" and the file was kept as ") + aside
                       : QStringLiteral(" and the file could not be moved aside")),
        StackTrace::current(), QStringLiteral("LastFmScrobbler"));
}

// A count larger than the queue yields every entry.
std::vector<PendingScrobble> ScrobbleQueue::oldest(size_t count) const {
    const size_t n = std::min(count, m_entries.size());
    return {m_entries.begin(), m_entries.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Two absent accounts match; an absent account never matches a name. Names compare ignoring case,
// so "ABC" equals "abc".
bool ScrobbleQueue::sameAccount(const std::optional<QString>& a, const std::optional<QString>& b) {
    if (!a || !b) {
        return !a && !b;
    }
    return a->compare(*b, Qt::CaseInsensitive) == 0;
}

// Walks from the front and stops once count matches are collected; count 0 gives none.
std::vector<PendingScrobble> ScrobbleQueue::oldest(size_t count,
                                                   const std::optional<QString>& account) const {
    std::vector<PendingScrobble> out;
    for (const PendingScrobble& e : m_entries) {
        if (out.size() >= count) {
            break;
        }
        if (sameAccount(e.account, account)) {
            out.push_back(e);
        }
    }
    return out;
}

size_t ScrobbleQueue::countFor(const std::optional<QString>& account) const {
    return static_cast<size_t>(
        std::count_if(m_entries.begin(), m_entries.end(),
                      [&](const PendingScrobble& e) { return sameAccount(e.account, account); }));
}

void ScrobbleQueue::dropOldest(size_t count, const std::optional<QString>& account) {
    size_t dropped = 0;
    // erase_if visits front to back, so this stateful predicate drops the first count matching
    // entries. The file is written even when nothing was dropped.
    std::erase_if(m_entries, [&](const PendingScrobble& e) {
        if (dropped < count && sameAccount(e.account, account)) {
            ++dropped;
            return true;
        }
        return false;
    });
    write();
}

void ScrobbleQueue::adoptUnowned(const QString& account) {
    bool changed = false;
    for (PendingScrobble& e : m_entries) {
        // Only entries with no account change, and the file is written only if one did.
        if (!e.account) {
            e.account = account;
            changed = true;
        }
    }
    if (changed) {
        write();
    }
}

size_t ScrobbleQueue::removeIf(const std::function<bool(const PendingScrobble&)>& unwanted) {
    // The file is rewritten only when something was removed.
    const size_t removed = std::erase_if(m_entries, unwanted);
    if (removed > 0) {
        write();
    }
    return removed;
}

void ScrobbleQueue::append(PendingScrobble entry) {
    m_entries.push_back(std::move(entry));
    write();
}

void ScrobbleQueue::dropOldest(size_t count) {
    const size_t n = std::min(count, m_entries.size());
    // The count is clamped, and the file is written even for 0.
    m_entries.erase(m_entries.begin(), m_entries.begin() + static_cast<std::ptrdiff_t>(n));
    write();
}

void ScrobbleQueue::clear() {
    m_entries.clear();
    // The file is deleted rather than rewritten empty. Memory is already cleared when this throws.
    if (QFile::exists(m_path) && !QFile::remove(m_path)) {
        throw std::runtime_error(
            QStringLiteral("The Last.fm queue %1 could not be removed").arg(m_path).toStdString());
    }
}

void ScrobbleQueue::write() {
    // Creates the parent directory first. QSaveFile writes a temporary file that commit swaps in,
    // so a failed write leaves the old file whole.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(encode(m_entries)) < 0 || !file.commit()) {
        throw std::runtime_error(QStringLiteral("The Last.fm queue %1 could not be written: %2")
                                     .arg(m_path, file.errorString())
                                     .toStdString());
    }
}
