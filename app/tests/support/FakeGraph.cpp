/*
 * Serves a fake Microsoft Graph and sign-in host from one FakeHttpServer whose handler is
 * handle(). handle() passes authorize and token requests to the FakeOAuth member, serves download
 * addresses itself, and hands every other GET under /v1.0/ to graph() once FakeOAuth accepts the
 * request. graph() answers /me, single items and children listings, which children() pages with a
 * numeric skip token. Each file lookup mints a download token tied to the current download
 * generation, so expireDownloads() voids every address handed out before it.
 */
#include "FakeGraph.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

// Wraps the code and message in an object under "error", the shape of Graph's error bodies.
FakeHttpServer::Response graphError(int status, const QString& code, const QString& message) {
    return jsonResponse(
        status, {{QStringLiteral("error"),
                  QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}});
}

} // namespace

FakeGraph::FakeGraph() : m_oauth(QStringLiteral("EwB.fake"), QStringLiteral("M.R3_rt-1")) {
    m_oauth.clientId = QStringLiteral("00000000-test-client");
    m_oauth.rotateRefreshTokens = true;
    // The handler is set here rather than at construction because m_http is built before m_oauth;
    // until this line no request reaches handle().
    m_http.setHandler([this](const FakeHttpServer::Request& request) { return handle(request); });
}

// The third address is the server's root, so the program's Graph paths such as /v1.0/me land on
// this same port.
MicrosoftEndpoints FakeGraph::endpoints() const {
    return {m_http.url(QStringLiteral("/common/oauth2/v2.0/authorize")),
            m_http.url(QStringLiteral("/common/oauth2/v2.0/token")), m_http.url(QString())};
}

void FakeGraph::addFolder(const QString& id, const QString& parent, const QString& name) {
    // Folders never carry a size or content.
    m_items.append({id, parent, name, true, std::nullopt, {}});
}

void FakeGraph::addFile(const QString& id, const QString& parent, const QString& name,
                        std::optional<qint64> size, QByteArray content) {
    m_items.append({id, parent, name, false, size, std::move(content)});
}

QString FakeGraph::pastedToken() {
    // The counter makes each call's token distinct: "EwB.pasted-1", then "EwB.pasted-2".
    const QString token = QStringLiteral("EwB.pasted-%1").arg(++m_pasted);
    m_oauth.acceptToken(token);
    return token;
}

std::unique_ptr<OneDriveSource> FakeGraph::connectedSource() {
    // The opener always returns false, so this source cannot open a browser sign-in; it connects
    // only through restore() with a fresh pasted token.
    auto source = std::make_unique<OneDriveSource>(
        m_oauth.clientId, endpoints(), [](const QUrl&) { return false; }, true);
    source->restore(pastedToken(), std::nullopt, std::nullopt);
    return source;
}

QJsonObject FakeGraph::itemJson(const Item& item) const {
    QJsonObject json{{QStringLiteral("id"), item.id}, {QStringLiteral("name"), item.name}};
    // Size appears only when known, so a file added with std::nullopt lists without one.
    if (item.size) {
        json.insert(QStringLiteral("size"), *item.size);
    }
    if (item.folder) {
        // Every folder reports childCount 0 and every file audio/wav, whatever was actually added.
        json.insert(QStringLiteral("folder"), QJsonObject{{QStringLiteral("childCount"), 0}});
    } else {
        json.insert(QStringLiteral("file"),
                    QJsonObject{{QStringLiteral("mimeType"), QStringLiteral("audio/wav")}});
    }
    return json;
}

FakeHttpServer::Response FakeGraph::handle(const FakeHttpServer::Request& request) {
    const QUrl url(QString::fromLatin1(request.target));
    const QString path = url.path();
    if (path == QLatin1String("/common/oauth2/v2.0/authorize") && request.method == "GET") {
        return m_oauth.authorize(url, [](const QUrlQuery& q) {
            return formValue(q, "scope") == QLatin1String("Files.Read offline_access User.Read") &&
                   formValue(q, "redirect_uri").startsWith(QLatin1String("http://127.0.0.1:"));
        });
    }
    if (path == QLatin1String("/common/oauth2/v2.0/token") && request.method == "POST") {
        return m_oauth.token(request);
    }
    if (path.startsWith(QLatin1String("/download/"))) {
        // mid(10) strips "/download/". A token minted at generation 0 answers 401 once
        // expireDownloads() has raised the generation to 1.
        const auto it = m_downloads.constFind(path.mid(10));
        if (it == m_downloads.constEnd() || it->second != m_downloadGeneration) {
            return {401, "expired", {}};
        }
        // Downloads need no Authorization header and are not recorded in graphTargets(); HEAD gets
        // the headers with an empty body.
        for (const Item& item : m_items) {
            if (item.id == it->first) {
                return {200,
                        request.method == "HEAD" ? QByteArray() : item.content,
                        {{"Content-Type", "audio/wav"}}};
            }
        }
        return {404, "gone", {}};
    }
    if (request.method != "GET" || !path.startsWith(QLatin1String("/v1.0/"))) {
        return graphError(400, QStringLiteral("BadRequest"), QStringLiteral("Unsupported request"));
    }
    // Recorded before the token check, so refused requests also show up in graphTargets().
    m_targets.append(request.target);
    if (!m_oauth.authorized(request)) {
        return graphError(401, QStringLiteral("InvalidAuthenticationToken"),
                          QStringLiteral("Access token has expired."));
    }
    return graph(url);
}

FakeHttpServer::Response FakeGraph::graph(const QUrl& url) {
    const QString path = url.path();
    if (path == QLatin1String("/v1.0/me")) {
        QJsonObject me{{QStringLiteral("userPrincipalName"), userPrincipalName}};
        me.insert(QStringLiteral("mail"), mail ? QJsonValue(*mail) : QJsonValue(QJsonValue::Null));
        return jsonResponse(200, me);
    }
    if (path == QLatin1String("/v1.0/me/drive/root/children")) {
        return children(QStringLiteral("root"), url);
    }
    const QString prefix = QStringLiteral("/v1.0/me/drive/items/");
    if (!path.startsWith(prefix)) {
        return graphError(400, QStringLiteral("BadRequest"), QStringLiteral("Unsupported segment"));
    }
    QString rest = path.mid(prefix.size());
    const bool listing = rest.endsWith(QLatin1String("/children"));
    if (listing) {
        // Drops the nine characters of "/children". A file's id is listed too, as an empty set of
        // children.
        rest.chop(9);
    }
    // Ids are percent-decoded, so one with reserved characters matches as it was passed to
    // addFolder() or addFile().
    const QString id = QUrl::fromPercentEncoding(rest.toUtf8());
    for (const Item& item : m_items) {
        if (item.id != id) {
            continue;
        }
        if (listing) {
            return children(id, url);
        }
        QJsonObject json = itemJson(item);
        if (!item.folder) {
            // m_downloads never shrinks, so tokens stay unique: d1, d2, and so on. Every lookup of
            // a file mints a new address, even for the same item.
            const QString token = QStringLiteral("d%1").arg(m_downloads.size() + 1);
            m_downloads.insert(token, {item.id, m_downloadGeneration});
            json.insert(QStringLiteral("@microsoft.graph.downloadUrl"),
                        m_http.url(QStringLiteral("/download/") + token).toString());
        }
        return jsonResponse(200, json);
    }
    return graphError(404, QStringLiteral("itemNotFound"),
                      QStringLiteral("The resource could not be found."));
}

FakeHttpServer::Response FakeGraph::children(const QString& parent, const QUrl& url) {
    // Counts every call, including ones rejected for their $select.
    ++m_childrenCalls;
    const QUrlQuery query(url);
    if (formValue(query, "$select") != QLatin1String("id,name,size,folder,file")) {
        return graphError(400, QStringLiteral("BadRequest"), QStringLiteral("Unexpected $select"));
    }
    const int top = formValue(query, "$top").toInt();
    // With $top=100 and pageSize 200 a page holds 100; without $top and pageSize 3 it holds 3;
    // pageSize 0 still gives 1.
    const int size = std::max(1, std::min(top > 0 ? top : 200, pageSize));
    // The skip token is a plain offset into the parent's children in the order they were added;
    // without one the page starts at 0.
    const int offset = formValue(query, "$skiptoken").toInt();
    QList<Item> all;
    for (const Item& item : m_items) {
        if (item.parent == parent) {
            all << item;
        }
    }
    QJsonArray value;
    for (int i = offset; i < std::min<int>(offset + size, all.size()); ++i) {
        value.append(itemJson(all[i]));
    }
    QJsonObject answer{{QStringLiteral("value"), value}};
    // With 5 children and pages of 2, offsets 0 and 2 get a next link, while offset 4 returns the
    // last item without one.
    if (offset + size < all.size()) {
        QUrl next = url;
        QUrlQuery nextQuery(query);
        nextQuery.removeAllQueryItems(QStringLiteral("$skiptoken"));
        nextQuery.addQueryItem(QStringLiteral("$skiptoken"), QString::number(offset + size));
        next.setQuery(nextQuery);
        // The request target carries no host, so scheme, host and port are set to make the next
        // link absolute to this server.
        next.setScheme(QStringLiteral("http"));
        next.setHost(QStringLiteral("127.0.0.1"));
        next.setPort(m_http.port());
        answer.insert(QStringLiteral("@odata.nextLink"), next.toString(QUrl::FullyEncoded));
    }
    return jsonResponse(200, answer);
}
