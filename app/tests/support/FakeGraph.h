#pragma once

#include "support/FakeHttpServer.h"
#include "support/FakeOAuth.h"

#include "sources/OneDriveSource.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

// Microsoft Graph v1.0 and the identity platform's endpoints on a loopback port, as
// far as the program uses them: authorize (redirects to the app's loopback address),
// token (PKCE, refresh with rotation), /me, a drive's children with @odata.nextLink
// paging, items with their pre-authenticated download addresses, and those downloads.
class FakeGraph {
public:
    FakeGraph();

    MicrosoftEndpoints endpoints() const;
    FakeHttpServer& http() { return m_http; }
    FakeOAuth& oauth() { return m_oauth; }

    // Content. The drive's root is "root".
    void addFolder(const QString& id, const QString& parent, const QString& name);
    void addFile(const QString& id, const QString& parent, const QString& name,
                 std::optional<qint64> size = 1000, QByteArray content = {});

    std::optional<QString> mail = QStringLiteral("olli@example.com");
    QString userPrincipalName = QStringLiteral("olli@contoso.onmicrosoft.com");
    int pageSize = 200; // children per answer, at most the $top asked for
    // Download addresses handed out so far answer 401 from now on.
    void expireDownloads() { ++m_downloadGeneration; }
    // A token as a user would paste it: accepted, but nothing can renew it.
    QString pastedToken();
    // A source of the program pointed here, connected with a pasted token.
    std::unique_ptr<OneDriveSource> connectedSource();

    int childrenCalls() const { return m_childrenCalls; }
    // The path and query of every Graph request, in order.
    const QList<QByteArray>& graphTargets() const { return m_targets; }

private:
    struct Item {
        QString id;
        QString parent;
        QString name;
        bool folder = false;
        std::optional<qint64> size;
        QByteArray content;
    };
    FakeHttpServer::Response handle(const FakeHttpServer::Request& request);
    FakeHttpServer::Response graph(const QUrl& url);
    FakeHttpServer::Response children(const QString& parent, const QUrl& url);
    QJsonObject itemJson(const Item& item) const;

    FakeHttpServer m_http;
    FakeOAuth m_oauth;
    QList<Item> m_items;
    QList<QByteArray> m_targets;
    QHash<QString, std::pair<QString, int>> m_downloads; // token -> item id, generation
    int m_downloadGeneration = 0;
    int m_childrenCalls = 0;
    int m_pasted = 0;
};
