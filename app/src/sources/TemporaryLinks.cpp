#include "TemporaryLinks.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace {

// A link that would run out while the player opens it is as good as gone.
constexpr std::chrono::minutes kMargin{5};
// A host that does not answer a HEAD quickly is not waited for: the link is replaced.
constexpr int kProbeTimeoutMs = 3000;
// A link its host just took is not asked about again (a play resolves its track more than once).
constexpr qint64 kTrustSeconds = 15;

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

} // namespace

TemporaryLinks::TemporaryLinks(QNetworkAccessManager& network, std::chrono::seconds lifetime)
    : m_network(network), m_lifetime(lifetime), m_clock([] { return QDateTime::currentDateTimeUtc(); }) {}

void TemporaryLinks::issued(const QString& subject, const QString& link) {
    const QDateTime now = m_clock();
    m_issuedAt.insert(link, now);
    m_latest.insert(subject, link);
    // Just handed out, it serves: a play that asks for it again at once (the player's
    // window after the play request) needs no request to its host.
    m_servedAt.insert(link, now);
}

void TemporaryLinks::clear() {
    m_issuedAt.clear();
    m_latest.clear();
    m_servedAt.clear();
}

QCoro::Task<std::optional<int>> TemporaryLinks::probe(QUrl link) {
    QNetworkRequest request(link);
    request.setTransferTimeout(kProbeTimeoutMs);
    // No credentials travel with a temporary link: it is its own authorisation.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(m_network.head(request));
    co_await reply.get();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    co_return status.isValid() ? std::optional<int>(status.toInt()) : std::nullopt;
}

QCoro::Task<QString> TemporaryLinks::usable(QString subject, std::optional<QString> stored, Request request) {
    QString candidate = m_latest.value(subject);
    if (candidate.isEmpty() && stored) {
        candidate = *stored;
    }
    if (!candidate.isEmpty()) {
        const QDateTime issuedAt = m_issuedAt.value(candidate);
        const bool withinLifetime =
            !issuedAt.isValid() ||
            m_clock() < issuedAt.addSecs(
                            std::chrono::duration_cast<std::chrono::seconds>(m_lifetime - kMargin).count());
        const QDateTime servedAt = m_servedAt.value(candidate);
        if (withinLifetime && servedAt.isValid() && m_clock() < servedAt.addSecs(kTrustSeconds)) {
            co_return candidate;
        }
        if (withinLifetime) {
            const std::optional<int> status = co_await probe(QUrl(candidate));
            if (status && !refuses(*status)) {
                m_servedAt.insert(candidate, m_clock());
                co_return candidate;
            }
        }
    }
    const QString fresh = co_await request(subject);
    issued(subject, fresh);
    co_return fresh;
}
