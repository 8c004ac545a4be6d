#pragma once

#include <QByteArray>
#include <QNetworkRequest>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

// One finished HTTP exchange with a provider.
struct HttpReply {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};

// Sends `method` with `body` and waits for the whole answer. A stalled exchange fails
// after a minute without a byte. No answer at all throws NetworkError; every status,
// error statuses included, is returned for the caller to judge.
QCoro::Task<HttpReply> httpCall(QNetworkAccessManager& network, QNetworkRequest request, QByteArray method,
                                QByteArray body = {});
