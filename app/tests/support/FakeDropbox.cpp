#include "FakeDropbox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Endpoint-specific failures answer 409 with a summary and an error object whose ".tag" names the
// case, which is the shape rpc and listFolder use for unknown paths and cursors.
FakeHttpServer::Response rpcError(const QString& summary, const QString& tag) {
    return jsonResponse(409, {{QStringLiteral("error_summary"), summary},
                              {QStringLiteral("error"), QJsonObject{{QStringLiteral(".tag"), tag}}}});
}

// Returns the text before the last slash, so "/Music/a.mp3" gives "/Music" and "/Music" gives the
// empty root, which ends addFolder's climb. Paths must start with a slash.
QString parentOf(const QString& path) {
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

// Returns the text after the last slash, so "/Music/a.mp3" gives "a.mp3".
QString nameOf(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

FakeDropbox::FakeDropbox() : m_oauth(QStringLiteral("sl.fake"), QStringLiteral("rt-dropbox-1")) {
    m_oauth.clientId = QStringLiteral("test-app-key");
    m_oauth.expiresInSeconds = 14400;
    // Every request the server receives goes through handle, which reads and updates this object's
    // state.
    m_http.setHandler([this](const FakeHttpServer::Request& request) { return handle(request); });
}

DropboxEndpoints FakeDropbox::endpoints() const {
    // The authorization page, plus the server's base URL with no path, under which the token, RPC
    // and link paths are served.
    return {m_http.url(QStringLiteral("/oauth2/authorize")), m_http.url(QString())};
}

void FakeDropbox::addFolder(const QString& path) {
    // The empty root and existing paths stop the recursion, so ancestors are created top-down. On
    // an empty store, "/A/B" adds "/A" as id:1 and then "/A/B" as id:2.
    if (path.isEmpty() || find(path)) {
        return;
    }
    addFolder(parentOf(path));
    m_entries.append({path, QStringLiteral("id:%1").arg(++m_nextId), true, false, std::nullopt, {}});
}

void FakeDropbox::addFile(const QString& path, std::optional<qint64> size, QByteArray content) {
    addFolder(parentOf(path));
    // Size is only what listings report and need not match the content, which only temporary links
    // serve.
    m_entries.append({path, QStringLiteral("id:%1").arg(++m_nextId), false, false, size, std::move(content)});
}

void FakeDropbox::addDeleted(const QString& path) {
    addFolder(parentOf(path));
    // A deleted entry has no id and is skipped by find, so it shows up only in listings, tagged
    // "deleted".
    m_entries.append({path, QString(), false, true, std::nullopt, {}});
}

void FakeDropbox::removeFile(const QString& path) {
    // Drops every entry at that path without regard to case, deleted markers included.
    m_entries.removeIf([&](const Entry& e) { return e.path.compare(path, Qt::CaseInsensitive) == 0; });
}

TokenGrant FakeDropbox::grantWithoutBrowser() {
    // What a finished sign-in leaves: a refresh token, and an access token the stand-in accepts.
    TokenGrant grant;
    grant.accessToken = QStringLiteral("sl.granted-at-set-up");
    m_oauth.acceptToken(grant.accessToken);
    grant.refreshToken = m_oauth.refreshToken();
    grant.expiresAt = QDateTime::currentDateTimeUtc().addSecs(m_oauth.expiresInSeconds);
    return grant;
}

std::unique_ptr<DropboxSource> FakeDropbox::connectedSource() {
    auto source = std::make_unique<DropboxSource>(
        m_oauth.clientId, endpoints(), [](const QUrl&) { return false; }, true);
    const TokenGrant grant = grantWithoutBrowser();
    source->restore(grant.accessToken, grant.refreshToken, grant.expiresAt);
    return source;
}

QList<QJsonObject> FakeDropbox::bodiesOf(const QString& endpoint) const {
    QList<QJsonObject> out;
    for (const auto& [path, body] : m_calls) {
        if (path == endpoint) {
            out << body;
        }
    }
    return out;
}

const FakeDropbox::Entry* FakeDropbox::find(const QString& pathOrId) const {
    for (const Entry& e : m_entries) {
        // Matches either the path without regard to case or the exact id, skips deleted entries,
        // and returns the first match in insertion order.
        if (!e.deleted && (e.path.compare(pathOrId, Qt::CaseInsensitive) == 0 || e.id == pathOrId)) {
            return &e;
        }
    }
    return nullptr;
}

FakeHttpServer::Response FakeDropbox::handle(const FakeHttpServer::Request& request) {
    // The request target holds the path and query, so it is read as a relative URL.
    const QUrl url(QString::fromLatin1(request.target));
    const QString path = url.path();
    if (path == QLatin1String("/oauth2/authorize") && request.method == "GET") {
        return m_oauth.authorize(url, [](const QUrlQuery& q) {
            return formValue(q, "redirect_uri") == DropboxSource::kRedirectUri &&
                   formValue(q, "token_access_type") == QLatin1String("offline") &&
                   formValue(q, "scope")
                       .split(QLatin1Char(' '))
                       .contains(QStringLiteral("files.content.read"));
        });
    }
    if (path == QLatin1String("/oauth2/token") && request.method == "POST") {
        return m_oauth.token(request);
    }
    if (path.startsWith(QLatin1String("/link/"))) {
        // Drops the "/link/" prefix and keeps the link token.
        return link(request, path.mid(6));
    }
    if (request.method != "POST" || !path.startsWith(QLatin1String("/2/"))) {
        return {404, "not found", {}};
    }
    const bool authorized = m_oauth.authorized(request);
    if (path == QLatin1String("/2/auth/token/revoke")) {
        // Revokes the token the call is made with (and, at Dropbox, its refresh token).
        m_revoked << QString::fromLatin1(request.header("authorization").mid(7));
        // Whether the caller is authorized is decided before expiring, so a valid revoke call
        // itself goes on to succeed. An invalid token is still recorded, and the call then gets
        // the 401 below.
        if (authorized) {
            m_oauth.expireAccessTokens();
            m_oauth.revokeRefreshToken();
        }
    }
    if (!authorized) {
        return jsonResponse(
            401, {{QStringLiteral("error_summary"), QStringLiteral("expired_access_token/..")},
                  {QStringLiteral("error"),
                   QJsonObject{{QStringLiteral(".tag"), QStringLiteral("expired_access_token")}}}});
    }
    // The header must match exactly, so a value that adds parameters after the media type is
    // refused.
    if (request.header("content-type") != "application/json") {
        return {400, "Error in call: bad HTTP \"Content-Type\" header", {{"Content-Type", "text/plain"}}};
    }
    // Calls without arguments send the JSON value null.
    QJsonParseError parse{};
    const QJsonDocument doc = request.body.trimmed() == "null"
                                  ? QJsonDocument(QJsonObject())
                                  : QJsonDocument::fromJson(request.body, &parse);
    // An empty or malformed body fails here.
    if (parse.error != QJsonParseError::NoError || doc.isNull()) {
        return {400, "Error in call: could not decode input as JSON", {{"Content-Type", "text/plain"}}};
    }
    // Calls are recorded only after these checks pass, so bodiesOf sees every well-formed call,
    // including calls that rpc then rejects.
    m_calls.append({path, doc.object()});
    return rpc(path, doc.object());
}

FakeHttpServer::Response FakeDropbox::rpc(const QString& path, const QJsonObject& body) {
    const QString target = body.value(QLatin1String("path")).toString();
    if (path == QLatin1String("/2/files/list_folder")) {
        return listFolder(body);
    }
    if (path == QLatin1String("/2/files/list_folder/continue")) {
        // Counted before the cursor is checked, so calls that end in a reset count too.
        ++m_continueCalls;
        const QString cursor = body.value(QLatin1String("cursor")).toString();
        if (!m_cursors.contains(cursor)) {
            return rpcError(QStringLiteral("reset/.."), QStringLiteral("reset"));
        }
        // Pages the stored listing from the saved offset. page files a new cursor, and the old one
        // stays, so replaying a cursor returns the same page again.
        return page(m_cursors.value(cursor), m_cursorOffsets.value(cursor));
    }
    if (path == QLatin1String("/2/files/get_temporary_link")) {
        const Entry* entry = find(target);
        if (!entry || entry->folder) {
            return rpcError(QStringLiteral("path/not_found/"), QStringLiteral("path"));
        }
        // Tokens run t1, t2 and so on. Each call issues a new token, even for the same file.
        const QString token = QStringLiteral("t%1").arg(++m_linksIssued);
        // Stamped with the current generation, which link compares on every fetch.
        m_links.insert(token, {entry->path, m_linkGeneration});
        return jsonResponse(
            200, {{QStringLiteral("metadata"), QJsonObject{{QStringLiteral("name"), nameOf(entry->path)}}},
                  {QStringLiteral("link"), m_http.url(QStringLiteral("/link/") + token).toString()}});
    }
    if (path == QLatin1String("/2/files/get_metadata")) {
        const Entry* entry = find(target);
        if (!entry) {
            return rpcError(QStringLiteral("path/not_found/.."), QStringLiteral("path"));
        }
        return jsonResponse(
            200, {{QStringLiteral(".tag"), entry->folder ? QStringLiteral("folder") : QStringLiteral("file")},
                  {QStringLiteral("id"), entry->id},
                  {QStringLiteral("path_display"), entry->path}});
    }
    // Reached only with a valid token, because unauthorized calls were answered with 401 above.
    if (path == QLatin1String("/2/auth/token/revoke")) {
        return {200, "null", {{"Content-Type", "application/json"}}};
    }
    if (path == QLatin1String("/2/users/get_current_account")) {
        return jsonResponse(200, {{QStringLiteral("account_id"), QStringLiteral("dbid:fake")},
                                  {QStringLiteral("email"), email},
                                  {QStringLiteral("name"),
                                   QJsonObject{{QStringLiteral("display_name"), QStringLiteral("Dora")}}}});
    }
    return {400, "Unknown API function", {{"Content-Type", "text/plain"}}};
}

FakeHttpServer::Response FakeDropbox::listFolder(const QJsonObject& body) {
    ++m_listCalls;
    const QString folder = body.value(QLatin1String("path")).toString();
    const bool recursive = body.value(QLatin1String("recursive")).toBool();
    // The empty path means the root, which needs no entry.
    if (!folder.isEmpty()) {
        const Entry* entry = find(folder);
        if (!entry || !entry->folder) {
            return rpcError(QStringLiteral("path/not_found/.."), QStringLiteral("path"));
        }
    }
    // The root takes the stored spelling, so "/music" lists under "/Music" when that is how the
    // folder was added.
    const QString root = folder.isEmpty() ? QString() : find(folder)->path;
    QList<QJsonObject> all;
    for (const Entry& e : m_entries) {
        // Recursive listing takes everything below root plus a slash, which for the root is every
        // entry. Otherwise only entries whose parent equals root are taken. Deleted markers are
        // included either way.
        const bool inside = recursive ? e.path.startsWith(root + QLatin1Char('/'), Qt::CaseInsensitive)
                                      : parentOf(e.path).compare(root, Qt::CaseInsensitive) == 0;
        if (!inside) {
            continue;
        }
        QJsonObject json{{QStringLiteral(".tag"), e.deleted  ? QStringLiteral("deleted")
                                                  : e.folder ? QStringLiteral("folder")
                                                             : QStringLiteral("file")},
                         {QStringLiteral("name"), nameOf(e.path)},
                         {QStringLiteral("path_lower"), e.path.toLower()},
                         {QStringLiteral("path_display"), e.path}};
        if (!e.deleted) {
            json.insert(QStringLiteral("id"), e.id);
        }
        if (!e.folder && !e.deleted && e.size) {
            json.insert(QStringLiteral("size"), *e.size);
        }
        all << json;
    }
    // Entries come out in insertion order.
    return page(all, 0);
}

FakeHttpServer::Response FakeDropbox::page(const QList<QJsonObject>& all, int offset) {
    QJsonArray entries;
    // With 250 entries and pageSize 100, offset 0 gives entries 0 to 99 with has_more set and a
    // cursor saved at offset 100. The cursor then gives 100 to 199, and the next gives 200 to 249
    // with has_more false.
    for (int i = offset; i < std::min<int>(offset + pageSize, all.size()); ++i) {
        entries.append(all[i]);
    }
    const bool more = offset + pageSize < all.size();
    // Cursors are never removed, so numbering by count gives cursor-1, cursor-2 and so on without
    // repeats. Even the last page gets one.
    const QString cursor = QStringLiteral("cursor-%1").arg(m_cursors.size() + 1);
    m_cursors.insert(cursor, all);
    m_cursorOffsets.insert(cursor, offset + pageSize);
    return jsonResponse(200, {{QStringLiteral("entries"), entries},
                              {QStringLiteral("cursor"), cursor},
                              {QStringLiteral("has_more"), more}});
}

FakeHttpServer::Response FakeDropbox::link(const FakeHttpServer::Request& request, const QString& token) {
    if (!m_links.contains(token)) {
        return {404, "not found", {}};
    }
    const auto [path, generation] = m_links.value(token);
    // The generation is checked before the path, so an expired link answers 410 even if its file
    // is gone.
    if (generation != m_linkGeneration) {
        return {410, "link expired", {}};
    }
    const Entry* entry = find(path);
    // A file removed after its link was issued answers 404.
    if (!entry) {
        return {404, "not found", {}};
    }
    // Serves the requested part of the stored content, always as audio/wav whatever the file is.
    return FakeHttpServer::servePart(request, entry->content, "audio/wav");
}
