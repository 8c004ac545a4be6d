/*
 * Reads chosen byte ranges of a cloud-stored track over HTTP into a cache, within a byte budget, a
 * shared cap on open requests and a cancellation flag. fetch trims each range against the known
 * file size and what the cache lacks, checks the total against maxBytes, then starts one fetchOne
 * per gap and awaits them all. fetchOne gets the playable address, then loops over send: it
 * follows redirects, renews a refused token or an expired link once each, and retries temporary
 * failures after a delay. keep validates each successful answer and stores its bytes. RequestSlots
 * hands out request slots in order of arrival.
 */
#include "CloudRangeReader.h"

#include "auth/Destination.h"
#include "core/AppConfig.h"
#include "sources/CloudSource.h"
#include "sources/TemporaryLinks.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <exception>
#include <memory>
#include <stdexcept>

namespace {

// Qt aborts a request when no data moves for this long.
constexpr int kTransferTimeoutMs = 30'000;
// The count is per range and starts again when a fresh link is fetched.
constexpr int kMostRedirects = 5;

// deleteLater leaves the deletion to the event loop, so the reply is not destroyed while Qt may
// still be delivering its signals.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

std::runtime_error failure(const QString& message) {
    return std::runtime_error(message.toStdString());
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Status 0 stands for an answer without an HTTP status (a network error); 429 and every 5xx status
// are also retried.
bool isRetryable(int status) {
    return status == 0 || status == 429 || status >= 500;
}

// For example, 1572864 bytes gives "1.5 MiB".
QString mib(qint64 bytes) {
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MiB");
}

} // namespace

class RequestSlots::Turn : public QObject {
    Q_OBJECT
signals:
    void given();
};

// The shared_ptr in the queue keeps the Turn alive while its waiter is suspended. Waiters are
// served first come, first served.
QCoro::Task<> RequestSlots::acquire() {
    if (m_busy < m_count) {
        ++m_busy;
        co_return;
    }
    auto turn = std::make_shared<Turn>();
    m_waiting.push_back(turn);
    co_await qCoro(turn.get(), &Turn::given);
}

// Must be called once for each completed acquire. For example, with a count of 2 and three
// requests, the third waits, and the first release resumes it while m_busy stays 2.
void RequestSlots::release() {
    if (m_waiting.empty()) {
        --m_busy;
        return;
    }
    // The slot passes to the next request as it is: the count of busy ones stays.
    const std::shared_ptr<Turn> next = m_waiting.front();
    m_waiting.pop_front();
    emit next->given();
}

// A negative or absent size leaves the cache's size unknown until an answer tells it.
CloudRangeReader::CloudRangeReader(QNetworkAccessManager& network, CloudSource& source,
                                   std::shared_ptr<RequestSlots> gate, Track track, RangeLimits limits)
    : m_network(network), m_source(source), m_gate(std::move(gate)), m_track(std::move(track)),
      m_limits(std::move(limits)) {
    if (m_track.fileSizeBytes() && *m_track.fileSizeBytes() >= 0) {
        m_cache.setSize(*m_track.fileSizeBytes());
    }
}

// Called after every await, so a cancelled read stops at its next point of resumption.
void CloudRangeReader::checkGoingOn() const {
    if (m_limits.cancelled && *m_limits.cancelled) {
        throw failure(QStringLiteral("cancelled"));
    }
}

QCoro::Task<> CloudRangeReader::fetch(std::vector<ByteRange> ranges) {
    checkGoingOn();
    std::vector<ByteRange> needed;
    for (ByteRange range : ranges) {
        // A negative offset asks for a suffix of -offset bytes. With a known size of 1000, an
        // offset of -128 becomes 872..999, and -2000 becomes the whole file.
        if (range.offset < 0 && m_cache.size() >= 0) {
            const qint64 start = std::max<qint64>(0, m_cache.size() + range.offset);
            range = {start, m_cache.size() - start};
        }
        if (range.offset < 0) {
            needed.push_back(range); // a suffix of a file of unknown size
            continue;
        }
        if (m_cache.size() >= 0) {
            // Clipped to the file: offset 900 with length 200 in a 1000-byte file keeps 100 bytes,
            // and an offset at or past the end leaves nothing to fetch.
            range.length = std::min(range.length, m_cache.size() - range.offset);
        }
        if (range.length <= 0) {
            continue;
        }
        for (const ByteRange& gap : m_cache.missing(range)) {
            needed.push_back(gap);
        }
    }
    // Bytes already asked for by earlier calls count too, so the budget covers the reader's whole
    // life and is checked before any request goes out.
    qint64 total = m_bytesAsked;
    for (const ByteRange& range : needed) {
        total += range.offset < 0 ? -range.offset : range.length;
    }
    if (total > m_limits.maxBytes) {
        throw failure(QStringLiteral("its tags would take more than %1 to read").arg(mib(m_limits.maxBytes)));
    }
    // The ranges go out together; each is awaited so that none outlives the reader.
    std::vector<QCoro::Task<>> running;
    running.reserve(needed.size());
    for (const ByteRange& range : needed) {
        running.push_back(fetchOne(range));
    }
    // Later failures are dropped, but their tasks are still awaited before the first one is
    // rethrown.
    std::exception_ptr first;
    for (QCoro::Task<>& task : running) {
        try {
            co_await std::move(task);
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

QCoro::Task<> CloudRangeReader::fetchOne(ByteRange range) {
    if (!m_address) {
        QCoro::Task<QString> asking = m_source.playableAddress(m_track);
        m_address = co_await std::move(asking);
        checkGoingOn();
    }
    QUrl address(*m_address);
    // Each kind of recovery is bounded: one renewed token, one fresh link, and retries up to
    // m_limits.attempts sends.
    bool refused = false;
    bool renewedLink = false;
    int attempt = 0;
    int redirects = 0;
    for (;;) {
        QCoro::Task<Answer> sending = send(address, range, refused);
        const Answer answer = co_await std::move(sending);
        checkGoingOn();
        if (answer.status == 200 || answer.status == 206) {
            keep(answer, range);
            co_return;
        }
        if (isRedirect(answer.status) && !answer.location.isEmpty()) {
            const QUrl next = address.resolved(QUrl::fromEncoded(answer.location));
            const bool downgrade = address.scheme() == QLatin1String("https") &&
                                   next.scheme() != QLatin1String("https") &&
                                   !(AppConfig::allowsLoopbackHttp() && Destination::isLoopback(next));
            const bool web =
                next.scheme() == QLatin1String("https") || next.scheme() == QLatin1String("http");
            // A redirect is refused after more than five hops, when it goes from https to another
            // scheme (a loopback target is exempt if the config allows it), when its scheme is not
            // a web one, or when its address is invalid.
            if (++redirects > kMostRedirects || downgrade || !web || !next.isValid()) {
                throw failure(QStringLiteral("its host redirected it to an address that is not followed"));
            }
            address = next;
            continue;
        }
        // The same test send uses, so it tells whether a token actually went with this request.
        const bool credentialsWent = m_source.credentialOrigin() &&
                                     Destination::mayCarryCredentials(address, *m_source.credentialOrigin(),
                                                                      AppConfig::allowsLoopbackHttp());
        if ((answer.status == 401 || answer.status == 403) && credentialsWent && !refused) {
            // send passes this flag on to tokenForStream.
            refused = true; // the next token is a renewed one
            continue;
        }
        if (m_source.linksRunOut() && TemporaryLinks::refuses(answer.status) && !renewedLink) {
            renewedLink = true;
            QCoro::Task<QString> asking = m_source.freshAddress(m_track);
            m_address = co_await std::move(asking);
            checkGoingOn();
            address = QUrl(*m_address);
            redirects = 0;
            continue;
        }
        // With attempts at 3, a host that keeps answering 503 gets three sends in total before the
        // error is thrown.
        if (isRetryable(answer.status) && ++attempt < m_limits.attempts) {
            QCoro::Task<> waiting = QCoro::sleepFor(retryDelay(answer, attempt));
            co_await std::move(waiting);
            checkGoingOn();
            continue;
        }
        if (answer.status == 0) {
            throw failure(QStringLiteral("no answer from its host (%1)").arg(answer.error));
        }
        throw failure(QStringLiteral("its host answered %1").arg(answer.status));
    }
}

QCoro::Task<CloudRangeReader::Answer> CloudRangeReader::send(QUrl address, ByteRange range, bool refused) {
    QNetworkRequest request(address);
    // Manual policy, so fetchOne checks each hop itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(kTransferTimeoutMs);
    // Offsets are those of the file as stored: no compressed answer.
    request.setRawHeader("Accept-Encoding", "identity");
    // A suffix is sent as, for example, "bytes=-500"; otherwise the last byte of the range is
    // given inclusively.
    request.setRawHeader("Range", range.offset < 0 ? "bytes=" + QByteArray::number(range.offset)
                                                   : "bytes=" + QByteArray::number(range.offset) + '-' +
                                                         QByteArray::number(range.end() - 1));
    if (const std::optional<QUrl> origin = m_source.credentialOrigin();
        origin && Destination::mayCarryCredentials(address, *origin, AppConfig::allowsLoopbackHttp())) {
        QCoro::Task<QString> asking = m_source.tokenForStream(refused);
        const QString token = co_await std::move(asking);
        checkGoingOn();
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    }
    // The slots are shared with the frame: they outlive an owner that went away.
    const std::shared_ptr<RequestSlots> gate = m_gate;
    // Taken after the token has arrived, so a wait for a token does not hold a slot.
    QCoro::Task<> queueing = gate->acquire();
    co_await std::move(queueing);
    // The destructor releases the slot on every exit, including throws.
    struct Slot {
        std::shared_ptr<RequestSlots> gate;
        ~Slot() { gate->release(); }
    } slot{gate};
    checkGoingOn();
    ++m_requests;
    m_bytesAsked += range.offset < 0 ? -range.offset : range.length;
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(m_network.get(request));
    // A host that ignores the range and sends the whole file is cut off at the limit.
    const qint64 most = m_limits.maxBytes;
    QNetworkReply* raw = reply.get();
    // An abort here shows up as OperationCanceledError, which is reported as an oversized answer.
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [raw, most](qint64 received, qint64) {
        if (received > most) {
            raw->abort();
        }
    });
    co_await raw;
    Answer answer;
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (raw->error() == QNetworkReply::OperationCanceledError) {
        throw failure(QStringLiteral("its host sent more than %1 for one range").arg(mib(most)));
    }
    // No HTTP status: the answer carries only the error text.
    if (!status.isValid()) {
        answer.error = raw->errorString();
        co_return answer;
    }
    answer.status = status.toInt();
    answer.body = raw->readAll();
    answer.contentRange = raw->rawHeader("content-range");
    answer.retryAfter = raw->rawHeader("retry-after");
    answer.location = raw->rawHeader("location");
    m_bytesReceived += answer.body.size();
    co_return answer;
}

void CloudRangeReader::keep(const Answer& answer, ByteRange range) {
    // A 200 body is taken as the whole file starting at offset 0, so its length becomes the file
    // size.
    if (answer.status == 200) {
        // The whole file (a host without ranges, or a file shorter than the range).
        m_cache.setSize(answer.body.size());
        m_cache.insert(0, answer.body);
        return;
    }
    // For example, "bytes 100-149/1000" gives first 100, last 149 and size 1000, so the body must
    // be 50 bytes; "*" leaves the size unknown. At most 15 digits keeps the numbers within qint64.
    static const QRegularExpression form(QStringLiteral("^bytes (\\d{1,15})-(\\d{1,15})/(\\d{1,15}|\\*)$"));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(answer.contentRange.trimmed()));
    if (!match.hasMatch()) {
        throw failure(QStringLiteral("its host answered a range without a readable Content-Range"));
    }
    const qint64 first = match.captured(1).toLongLong();
    const qint64 last = match.captured(2).toLongLong();
    const bool sized = match.captured(3) != QLatin1String("*");
    const qint64 size = sized ? match.captured(3).toLongLong() : -1;
    if (last < first || (sized && last >= size) || answer.body.size() != last - first + 1) {
        throw failure(QStringLiteral("its host sent a range that does not match what it says it is"));
    }
    // A suffix request accepts any start, since its start was not known.
    if (range.offset >= 0 && first != range.offset) {
        throw failure(QStringLiteral("its host sent another range than the one asked for"));
    }
    if (sized) {
        m_cache.setSize(size);
    }
    m_cache.insert(first, answer.body);
}

// A Retry-After date in the past gives no wait, and any asked-for wait is capped at
// longestRetryAfter. Otherwise the wait doubles with each attempt and stops growing after the
// seventh: with a firstBackoff of 500 ms, attempt 3 waits 2000 ms and attempt 10 waits 32000 ms.
std::chrono::milliseconds CloudRangeReader::retryDelay(const Answer& answer, int attempt) const {
    using namespace std::chrono;
    if (answer.status == 429 || answer.status == 503) {
        // Retry-After is either seconds or an HTTP date.
        bool isNumber = false;
        const qint64 seconds = answer.retryAfter.trimmed().toLongLong(&isNumber);
        std::optional<milliseconds> asked;
        if (isNumber && seconds >= 0) {
            asked = std::chrono::seconds(seconds);
        } else if (!answer.retryAfter.isEmpty()) {
            const QDateTime when =
                QDateTime::fromString(QString::fromLatin1(answer.retryAfter.trimmed()), Qt::RFC2822Date);
            if (when.isValid()) {
                asked = milliseconds(std::max<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(when)));
            }
        }
        if (asked) {
            return std::min<milliseconds>(*asked, m_limits.longestRetryAfter);
        }
    }
    return m_limits.firstBackoff * (1 << std::min(attempt - 1, 6));
}

#include "CloudRangeReader.moc"
