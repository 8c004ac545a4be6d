#pragma once

#include "support/FakeHttpServer.h"
#include "support/FakeOAuth.h"

#include "sources/DropboxSource.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Dropbox on a loopback port, as far as the program uses it: the authorization page
// (redirects to rizazodedodoruzor://oauth/dropbox), the token endpoint, the API v2
// RPC endpoints (list_folder with cursors, get_temporary_link, get_metadata,
// get_current_account) and the temporary links themselves, which serve parts of a file
// as Range headers ask and can be made to expire.
class FakeDropbox {
public:
    FakeDropbox();

    DropboxEndpoints endpoints() const;
    FakeHttpServer& http() { return m_http; }
    FakeOAuth& oauth() { return m_oauth; }

    // Content. Paths are absolute ("/Music/a.mp3"); folders above a file are made as needed.
    void addFolder(const QString& path);
    void addFile(const QString& path, std::optional<qint64> size = 1000, QByteArray content = {});
    // A "deleted" entry, as listings report recently removed files.
    void addDeleted(const QString& path);
    void removeFile(const QString& path);

    QString email = QStringLiteral("dora@example.com");
    int pageSize = 100; // entries per list_folder answer
    // Every temporary link handed out so far answers 410 from now on.
    void expireLinks() { ++m_linkGeneration; }

    // Signs the stand-in in without a browser: the tokens a finished sign-in would hold.
    TokenGrant grantWithoutBrowser();
    // A source of the program pointed here and holding those tokens.
    std::unique_ptr<DropboxSource> connectedSource();

    int listCalls() const { return m_listCalls; }
    // The bearer token of every token/revoke call, in order.
    const QStringList& revokedTokens() const { return m_revoked; }
    int continueCalls() const { return m_continueCalls; }
    int linksIssued() const { return m_linksIssued; }
    // The JSON bodies of every RPC call to `endpoint` ("/2/files/list_folder"), in order.
    QList<QJsonObject> bodiesOf(const QString& endpoint) const;

private:
    struct Entry {
        QString path;
        QString id;
        bool folder = false;
        bool deleted = false;
        std::optional<qint64> size;
        QByteArray content;
    };
    FakeHttpServer::Response handle(const FakeHttpServer::Request& request);
    FakeHttpServer::Response rpc(const QString& path, const QJsonObject& body);
    FakeHttpServer::Response listFolder(const QJsonObject& body);
    FakeHttpServer::Response page(const QList<QJsonObject>& all, int offset);
    FakeHttpServer::Response link(const FakeHttpServer::Request& request, const QString& token);
    const Entry* find(const QString& pathOrId) const;

    FakeHttpServer m_http;
    FakeOAuth m_oauth;
    QList<Entry> m_entries;
    QHash<QString, QList<QJsonObject>> m_cursors; // cursor -> the whole listing
    QHash<QString, int> m_cursorOffsets;
    QHash<QString, std::pair<QString, int>> m_links; // link token -> path, generation
    QList<std::pair<QString, QJsonObject>> m_calls;
    QStringList m_revoked;
    int m_linkGeneration = 0;
    int m_listCalls = 0;
    int m_continueCalls = 0;
    int m_linksIssued = 0;
    int m_nextId = 0;
};
