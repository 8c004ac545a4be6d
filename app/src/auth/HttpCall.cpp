/*
 * Sends one request through a QNetworkAccessManager, waits for the finished reply and copies out
 * its status, body and content type.
 */
#include "HttpCall.h"

#include "core/Errors.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace {

constexpr int kTransferTimeoutMs = 60'000;

struct ReplyDeleter {
    // deleteLater frees the reply once control is back in the event loop, and this also happens
    // when the status check throws.
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

} // namespace

QCoro::Task<HttpReply> httpCall(QNetworkAccessManager& network, QNetworkRequest request, QByteArray method,
                                QByteArray body) {
    request.setTransferTimeout(kTransferTimeoutMs);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(
        method == "GET" ? network.get(request) : network.sendCustomRequest(request, method, body));
    co_await reply.get();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without an HTTP status no answer arrived at all, for example after a refused connection or
    // the timeout, so the reply's error text is thrown.
    if (!status.isValid()) {
        throw NetworkError(reply->errorString().toStdString());
    }
    HttpReply out;
    out.status = status.toInt();
    out.body = reply->readAll();
    out.contentType = reply->rawHeader("content-type");
    co_return out;
}
