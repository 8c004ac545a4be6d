#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

// The short-lived download links of one provider: when each was handed out, and
// whether one kept in the library still serves. A link past its lifetime, or one its
// host refuses (401, 403, 404, 410), is replaced by a fresh one; a link of unknown
// age (handed out before this run, or on another device) is tried first.
class TemporaryLinks {
public:
    using Request = std::function<QCoro::Task<QString>(QString subject)>;
    using Clock = std::function<QDateTime()>;

    TemporaryLinks(QNetworkAccessManager& network, std::chrono::seconds lifetime);

    void setClock(Clock clock) { m_clock = std::move(clock); }
    // Notes a link just handed out for `subject` (a path or an item id).
    void issued(const QString& subject, const QString& link);
    // A link for `subject` that serves now: `stored` or the latest one issued this run
    // when still good, else a fresh one from `request`.
    QCoro::Task<QString> usable(QString subject, std::optional<QString> stored, Request request);
    // What a link's host answers to a HEAD request: its status, or none without an answer.
    QCoro::Task<std::optional<int>> probe(QUrl link);
    void clear();

    static bool refuses(int status) {
        return status == 401 || status == 403 || status == 404 || status == 410;
    }

private:
    QNetworkAccessManager& m_network;
    std::chrono::seconds m_lifetime;
    Clock m_clock;
    QHash<QString, QDateTime> m_issuedAt; // link -> when it was handed out
    QHash<QString, QString> m_latest;     // subject -> the latest link
    QHash<QString, QDateTime> m_servedAt; // link -> when its host last took it
};
