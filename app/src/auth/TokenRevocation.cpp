#include "TokenRevocation.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>

void TokenRevocation::send(QNetworkAccessManager& network, QNetworkRequest request, QByteArray body,
                           QString provider) {
    request.setTransferTimeout(static_cast<int>(std::chrono::milliseconds(kRevokeTimeout).count()));
    // A redirect would carry the token to wherever it points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Owned by the network manager: a source that goes away takes the request with it.
    QNetworkReply* reply = network.post(request, body);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, provider] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status >= 400 || status == 0) {
            qDebug().noquote() << provider << "token revocation failed:"
                               << (status > 0 ? QStringLiteral("status %1").arg(status)
                                              : reply->errorString());
        }
        reply->deleteLater();
    });
}
