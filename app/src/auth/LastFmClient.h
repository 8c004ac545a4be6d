#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <stdexcept>
#include <utility>

// Last.fm's published addresses: the web service and the page where a user allows an
// application access to their account.
struct LastFmEndpoints {
    QUrl api{QStringLiteral("https://ws.audioscrobbler.com/2.0/")};
    QUrl authorize{QStringLiteral("https://www.last.fm/api/auth/")};
};

// The application's key and shared secret (build settings in the program, anything in tests).
struct LastFmCredentials {
    QString apiKey;
    QString secret;

    bool complete() const { return !apiKey.isEmpty() && !secret.isEmpty(); }
};

// The web service answered with one of its error codes, or with an HTTP failure and no
// code (`code` 0). `status` is the HTTP status.
class LastFmError : public std::runtime_error {
public:
    LastFmError(int code, int status, const QString& message);

    int code() const { return m_code; }
    int status() const { return m_status; }
    // Worth sending again later: the service is down or busy (5xx, 8, 11, 16, 29, 429).
    bool temporary() const;
    // The session key is no longer valid (9): the account must be connected again.
    bool sessionInvalid() const { return m_code == 9; }
    // The user has not allowed access to this token yet (14).
    bool tokenNotAuthorized() const { return m_code == 14; }

private:
    int m_code;
    int m_status;
};

struct LastFmSession {
    QString name;
    QString key;
};

using LastFmParams = QList<std::pair<QString, QString>>;

// Signed calls to the Last.fm web service 2.0. Every call carries `api_key` and
// `api_sig`: the service refuses write calls and the session calls without one.
class LastFmClient {
public:
    LastFmClient(QNetworkAccessManager& network, LastFmEndpoints endpoints, LastFmCredentials credentials,
                 bool allowLoopbackHttp);

    // MD5 (lower-case hex) of the parameters sorted by name, each name followed by its
    // value, then the secret. `format` and `callback` are not signed.
    static QString signature(const LastFmParams& params, const QString& secret);

    // POSTs `method` with `params`, `api_key`, `api_sig` and `format=json`; returns the
    // answer's body. Throws NetworkError when the service cannot be reached, LastFmError
    // when it refuses, StateError when the endpoint may not carry credentials.
    QCoro::Task<QByteArray> call(QString method, LastFmParams params);

    QCoro::Task<QString> getToken();
    QCoro::Task<LastFmSession> getSession(QString token);
    // The page where the user allows this application access for `token`.
    QUrl authorizationUrl(const QString& token) const;

    const LastFmCredentials& credentials() const { return m_credentials; }

private:
    QNetworkAccessManager& m_network;
    LastFmEndpoints m_endpoints;
    LastFmCredentials m_credentials;
    bool m_allowLoopbackHttp;
};
