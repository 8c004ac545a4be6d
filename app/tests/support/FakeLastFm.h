#pragma once

#include "support/FakeHttpServer.h"

#include "auth/LastFmClient.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The Last.fm web service 2.0 on a loopback port, as far as the program uses it: the
// authorisation page (a GET there stands for the user allowing access), auth.getToken,
// auth.getSession, track.updateNowPlaying and track.scrobble. Like the service it checks
// api_key and api_sig on every call (MD5 of the parameters sorted by name, name and value
// concatenated, then the secret, `format` and `callback` left out) and answers with the
// service's error codes.
class FakeLastFm {
public:
    FakeLastFm();

    LastFmEndpoints endpoints() const;
    LastFmCredentials credentials() const { return {apiKey, secret}; }
    FakeHttpServer& http() { return m_http; }

    QString apiKey = QStringLiteral("fake-api-key");
    QString secret = QStringLiteral("fake-shared-secret");
    QString userName = QStringLiteral("rj");

    // A session the service accepts, as if a user had connected earlier.
    QString addSession();
    void revokeSessions() { m_sessions.clear(); }

    // While set, every web service call is answered with this error code (and HTTP 200 for
    // the service's own codes, as Last.fm does for some of them), or with a bare HTTP 503
    // when `unavailable` is set.
    std::optional<int> failWith;
    bool unavailable = false;

    struct Scrobble {
        QString artist;
        QString track;
        std::optional<QString> album;
        qint64 timestamp = 0;
    };
    // Accepted scrobble calls, one list per call.
    const QList<QList<Scrobble>>& batches() const { return m_batches; }
    // The user whose session sent each of those calls.
    const QStringList& batchUsers() const { return m_batchUsers; }
    struct NowPlaying {
        QString artist;
        QString track;
        std::optional<QString> album;
    };
    const QList<NowPlaying>& nowPlaying() const { return m_nowPlaying; }
    // Calls refused because of a missing or wrong signature.
    int badSignatures() const { return m_badSignatures; }
    // Every web service call's method, in order, refused ones included.
    const QStringList& methods() const { return m_methods; }

    // The service's own signature rule, written independently of the program's.
    static QString expectedSignature(const QList<std::pair<QString, QString>>& params, const QString& secret);

private:
    FakeHttpServer::Response handle(const FakeHttpServer::Request& request);
    FakeHttpServer::Response call(const QList<std::pair<QString, QString>>& params);

    FakeHttpServer m_http;
    int m_serial = 0;
    QSet<QString> m_tokens;
    QSet<QString> m_allowedTokens;
    QSet<QString> m_sessions;
    QHash<QString, QString> m_sessionUsers; // session key -> the user it was made for
    QStringList m_batchUsers;
    QList<QList<Scrobble>> m_batches;
    QList<NowPlaying> m_nowPlaying;
    QStringList m_methods;
    int m_badSignatures = 0;
};
