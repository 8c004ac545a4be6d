/*
 * Attaches the session's bearer token only to requests for the listed origins. send() gets the
 * header through authorizationFor(), which refuses any other destination, and turns off automatic
 * redirects before sending through httpCall. On a 401 it asks the session once for a renewed token
 * and sends again; a second 401 goes back to the caller as it came.
 */
#include "AuthorizedClient.h"

#include "Destination.h"
#include "OAuthSession.h"

#include <QNetworkRequest>

#include <stdexcept>

AuthorizedClient::AuthorizedClient(QNetworkAccessManager& network, OAuthSession& session, QList<QUrl> origins,
                                   bool allowLoopbackHttp)
    : m_network(network), m_session(session), m_origins(std::move(origins)),
      m_allowLoopbackHttp(allowLoopbackHttp) {}

bool AuthorizedClient::mayAuthorize(const QUrl& url) const {
    // An empty origin list refuses every URL.
    for (const QUrl& origin : m_origins) {
        if (Destination::mayCarryCredentials(url, origin, m_allowLoopbackHttp)) {
            return true;
        }
    }
    return false;
}

QCoro::Task<QByteArray> AuthorizedClient::authorizationFor(QUrl url) {
    // The check runs before the token is fetched, so a refused URL never causes a refresh. The
    // error text strips user info and query, so those parts never reach the message.
    if (!mayAuthorize(url)) {
        throw std::runtime_error(
            QStringLiteral("Refusing to send credentials to %1").arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)).toStdString());
    }
    const QString token = co_await m_session.freshAccessToken();
    co_return "Bearer " + token.toUtf8();
}

QCoro::Task<HttpReply> AuthorizedClient::get(QUrl url) {
    co_return co_await send("GET", std::move(url), {}, {});
}

QCoro::Task<HttpReply> AuthorizedClient::post(QUrl url, QByteArray body, QByteArray contentType) {
    co_return co_await send("POST", std::move(url), std::move(body), std::move(contentType));
}

QCoro::Task<HttpReply> AuthorizedClient::send(QByteArray method, QUrl url, QByteArray body,
                                              QByteArray contentType) {
    QNetworkRequest request(url);
    // A redirect would carry the bearer header to wherever it points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!contentType.isEmpty()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    }
    const QByteArray authorization = co_await authorizationFor(url);
    request.setRawHeader("authorization", authorization);
    HttpReply reply = co_await httpCall(m_network, request, method, body);
    // There is at most one retry, and only when refreshToken() reports a token to renew with;
    // otherwise the 401 reply is returned unchanged.
    if (reply.status == 401 && m_session.refreshToken()) {
        // The token expired early or was revoked: renew once and repeat. Requests that
        // left together come back refused together; the first one renews, the others
        // take its token instead of renewing again.
        const QString refused = QString::fromUtf8(authorization.mid(7));
        QCoro::Task<QString> renewing = m_session.renewRefused(refused);
        const QString token = co_await std::move(renewing);
        request.setRawHeader("authorization", "Bearer " + token.toUtf8());
        reply = co_await httpCall(m_network, request, method, body);
    }
    co_return reply;
}
