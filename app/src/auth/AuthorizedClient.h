#pragma once

#include "HttpCall.h"

#include <QList>
#include <QUrl>

#include <qcoro/qcorotask.h>

class OAuthSession;
class QNetworkAccessManager;

// Sends a provider's API requests with the bearer token of its session: the token is
// fresh when the request starts, a 401 renews it once and repeats the request, and
// the token never leaves the provider's origins (nor travels over plain http, but to
// loopback in development builds).
class AuthorizedClient {
public:
    AuthorizedClient(QNetworkAccessManager& network, OAuthSession& session, QList<QUrl> origins,
                     bool allowLoopbackHttp);

    QCoro::Task<HttpReply> get(QUrl url);
    QCoro::Task<HttpReply> post(QUrl url, QByteArray body, QByteArray contentType);

    // The bearer header value for `url`, or throws when the token may not go there.
    QCoro::Task<QByteArray> authorizationFor(QUrl url);
    bool mayAuthorize(const QUrl& url) const;

private:
    QCoro::Task<HttpReply> send(QByteArray method, QUrl url, QByteArray body, QByteArray contentType);

    QNetworkAccessManager& m_network;
    OAuthSession& m_session;
    QList<QUrl> m_origins;
    bool m_allowLoopbackHttp;
};
