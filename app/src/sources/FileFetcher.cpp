/*
 * Copies a file to a target on this device, either by streaming an http(s) address or by reading a
 * local file, on worker threads of a private pool. fetch() queues fetchHere() on that pool and
 * posts its progress back to the fetcher's thread. fetchHere() picks fetchRemote() or copyLocal().
 * fetchRemote() runs one runHop() per request in a redirect chain and judges each Hop. Both paths
 * write through a QSaveFile that is committed only after a complete, checked copy, and they check
 * a shared atomic cancel flag as they go.
 */
#include "FileFetcher.h"

#include "core/AppConfig.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace {

// The loop below runs hops 0 through 5: the first request plus at most five redirects; a sixth
// redirect ends in "too many redirects".
constexpr int kMaxRedirects = 5;
// A local copy reads 1 MiB per step, and cancel is checked between steps, so a cancel takes effect
// within one chunk.
constexpr qint64 kChunk = 1 << 20;
constexpr int kProgressEveryMs = 50;
constexpr int kCancelPollMs = 50;
// A stalled connection fails instead of hanging the download for ever.
constexpr int kTransferTimeoutMs = 30000;

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
               b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

FetchOutcome outcome(FetchOutcome::Result result, int status, QString message, qint64 bytes = 0) {
    FetchOutcome o;
    o.result = result;
    o.status = status;
    o.message = std::move(message);
    o.bytes = bytes;
    return o;
}

// Throttles the progress calls of one fetch.
class ProgressGate {
public:
    // The gate keeps only a reference to the report function, so that function must outlive the
    // gate; in fetchHere both live for the same call.
    explicit ProgressGate(const std::function<void(qint64, qint64)>& report) : m_report(report) {
        m_clock.start();
    }
    // The latest numbers are always recorded, but they are reported only once 50 ms have passed
    // since the last report (or since construction). Offers at 10, 30 and 60 ms give one report at
    // 60 ms; last() then sends whatever was held back.
    void offer(qint64 received, qint64 total) {
        m_received = received;
        m_total = total;
        if (m_report && m_clock.elapsed() >= kProgressEveryMs) {
            m_clock.restart();
            m_report(received, total);
        }
    }
    void last() {
        if (m_report) {
            m_report(m_received, m_total);
        }
    }

private:
    const std::function<void(qint64, qint64)>& m_report;
    QElapsedTimer m_clock;
    qint64 m_received = 0;
    qint64 m_total = -1;
};

// The parent folders are created first. QSaveFile writes to a temporary file until commit, so the
// target itself is not touched yet.
bool openTarget(QSaveFile& out, QString* error) {
    QDir().mkpath(QFileInfo(out.fileName()).absolutePath());
    if (!out.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("Cannot write %1: %2").arg(out.fileName(), out.errorString());
        return false;
    }
    return true;
}

// Status is 0 here because a local copy has none; fetchRemote overwrites it with the final HTTP
// status.
FetchOutcome commit(QSaveFile& out, qint64 bytes) {
    if (!out.commit()) {
        return outcome(FetchOutcome::Result::failed, 0,
                       QStringLiteral("Cannot save %1: %2").arg(out.fileName(), out.errorString()));
    }
    return outcome(FetchOutcome::Result::done, 0, QString(), bytes);
}

// On any early return the QSaveFile is destroyed without a commit, so its temporary file is
// discarded and the target keeps its old contents.
FetchOutcome copyLocal(const FetchRequest& request, ProgressGate& progress, const std::atomic_bool& cancel) {
    QFile in(request.source);
    if (!in.open(QIODevice::ReadOnly)) {
        return outcome(FetchOutcome::Result::failed, 0,
                       QStringLiteral("Cannot read %1: %2").arg(request.source, in.errorString()));
    }
    QSaveFile out(request.target);
    QString error;
    if (!openTarget(out, &error)) {
        return outcome(FetchOutcome::Result::failed, 0, error);
    }
    const qint64 total = in.size();
    qint64 copied = 0;
    while (!in.atEnd()) {
        if (cancel) {
            out.cancelWriting();
            return outcome(FetchOutcome::Result::cancelled, 0, QStringLiteral("Download cancelled"));
        }
        const QByteArray chunk = in.read(kChunk);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
            return outcome(FetchOutcome::Result::failed, 0,
                           QStringLiteral("Cannot read %1: %2").arg(request.source, in.errorString()));
        }
        if (out.write(chunk) != chunk.size()) {
            return outcome(FetchOutcome::Result::failed, 0,
                           QStringLiteral("Cannot write %1: %2").arg(request.target, out.errorString()));
        }
        copied += chunk.size();
        progress.offer(copied, total);
    }
    progress.last();
    return commit(out, copied);
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request of the chain: its body goes to `out` only when the answer is a success.
struct Hop {
    int status = 0;
    QUrl location;
    qint64 received = 0;
    qint64 declared = -1;
    QString failure;
    bool cancelled = false;
    bool writeFailed = false;
};

// Runs one GET with a nested event loop on the calling thread. Redirects are handled manually, so
// each one comes back to fetchRemote, which decides about headers and scheme downgrades.
Hop runHop(QNetworkAccessManager& network, const QUrl& url, const QMap<QString, QString>& headers,
           QSaveFile& out, ProgressGate& progress, const std::atomic_bool& cancel) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(kTransferTimeoutMs);
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    }
    Hop hop;
    QNetworkReply* reply = network.get(request);
    QEventLoop loop;
    // Only the first call, while the status is still 0, reads the status and Content-Length; -1
    // marks an undeclared length.
    const auto readStatus = [&] {
        if (hop.status == 0) {
            hop.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            hop.declared = length.isValid() ? length.toLongLong() : -1;
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, readStatus);
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        readStatus();
        const QByteArray chunk = reply->readAll();
        if (hop.status < 200 || hop.status > 299 || hop.writeFailed) {
            return; // an error page or a redirect's body is never the file
        }
        if (out.write(chunk) != chunk.size()) {
            hop.writeFailed = true;
            hop.failure = QStringLiteral("Cannot write %1: %2").arg(out.fileName(), out.errorString());
            // Aborting makes the reply finish, which ends the loop; writeFailed keeps later chunks
            // from being written.
            reply->abort();
            return;
        }
        hop.received += chunk.size();
        progress.offer(hop.received, hop.declared);
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer poll;
    // The cancel flag is set from another thread without any signal, so it is polled every 50 ms;
    // hop.cancelled makes sure abort runs only once.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (cancel && !hop.cancelled) {
            hop.cancelled = true;
            reply->abort();
        }
    });
    poll.start(kCancelPollMs);
    // A reply that has already finished would not emit finished again, and the loop would never
    // quit.
    if (!reply->isFinished()) {
        loop.exec();
    }
    readStatus();
    // Bytes still buffered after finished go through the same readyRead handler, so the tail of
    // the body is written with the same checks.
    if (!hop.cancelled && !hop.writeFailed && reply->bytesAvailable() > 0) {
        emit reply->readyRead();
    }
    if (isRedirect(hop.status)) {
        hop.location = url.resolved(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
    }
    // Redirects and error statuses are reported by their status in fetchRemote. Only answers below
    // 300, including 0 when no status came at all, carry the network error text.
    if (hop.failure.isEmpty() && reply->error() != QNetworkReply::NoError && hop.status < 300) {
        hop.failure = reply->errorString();
    }
    delete reply;
    return hop;
}

FetchOutcome fetchRemote(const FetchRequest& request, ProgressGate& progress,
                         const std::atomic_bool& cancel) {
    // One target serves the whole chain; since only 2xx bodies are written, the bodies of redirect
    // pages never reach the file.
    QSaveFile out(request.target);
    QString error;
    if (!openTarget(out, &error)) {
        return outcome(FetchOutcome::Result::failed, 0, error);
    }
    QNetworkAccessManager network;
    const QUrl origin(request.source);
    QUrl url = origin;
    for (int hops = 0; hops <= kMaxRedirects; ++hops) {
        // Credentials belong to the origin they were issued for, not to wherever it sends us.
        const QMap<QString, QString> headers =
            sameOrigin(url, origin) ? request.headers : QMap<QString, QString>{};
        const Hop hop = runHop(network, url, headers, out, progress, cancel);
        if (hop.cancelled) {
            out.cancelWriting();
            return outcome(FetchOutcome::Result::cancelled, 0, QStringLiteral("Download cancelled"));
        }
        if (isRedirect(hop.status)) {
            // Moving from https to any other scheme is refused, and so are invalid or non-http
            // locations; the status of the redirect is kept in the outcome.
            const bool downgrade =
                url.scheme() == QLatin1String("https") && hop.location.scheme() != QLatin1String("https");
            if (!hop.location.isValid() || !AppConfig::isHttpUrl(hop.location.toString()) || downgrade) {
                return outcome(
                    FetchOutcome::Result::failed, hop.status,
                    QStringLiteral("Download failed: the source redirected to an address it may not use"));
            }
            url = hop.location;
            continue;
        }
        // 401 comes back as refused, not failed, so the caller can renew its credentials and try
        // once more.
        if (hop.status == 401) {
            return outcome(FetchOutcome::Result::refused, 401, QStringLiteral("Download refused (HTTP 401)"));
        }
        if (hop.status >= 400) {
            return outcome(FetchOutcome::Result::failed, hop.status,
                           QStringLiteral("Download failed (HTTP %1)").arg(hop.status));
        }
        if (!hop.failure.isEmpty()) {
            return outcome(FetchOutcome::Result::failed, hop.status,
                           QStringLiteral("Download failed: ") + hop.failure);
        }
        if (hop.status < 200 || hop.status > 299) {
            return outcome(FetchOutcome::Result::failed, hop.status,
                           QStringLiteral("Download failed: unexpected answer (HTTP %1)").arg(hop.status));
        }
        // This check applies only when a length was declared: a body that declared 1000 bytes but
        // delivered 800 fails with "after 800 of 1000 bytes" and is never committed.
        if (hop.declared >= 0 && hop.received != hop.declared) {
            return outcome(FetchOutcome::Result::failed, hop.status,
                           QStringLiteral("Download failed: the connection ended after %1 of %2 bytes")
                               .arg(hop.received)
                               .arg(hop.declared));
        }
        progress.last();
        FetchOutcome done = commit(out, hop.received);
        done.status = hop.status;
        return done;
    }
    return outcome(FetchOutcome::Result::failed, 0, QStringLiteral("Download failed: too many redirects"));
}

} // namespace

FileFetcher::FileFetcher(QObject* parent) : QObject(parent) {
    // Each running download holds one thread for its whole length; a few at once is plenty.
    m_pool.setMaxThreadCount(4);
}

// Setting every live cancel flag makes running fetches stop at their next poll or chunk, so
// waitForDone does not wait out whole downloads.
FileFetcher::~FileFetcher() {
    for (const std::weak_ptr<std::atomic_bool>& running : m_running) {
        if (const FetchCancel cancel = running.lock()) {
            *cancel = true;
        }
    }
    m_pool.waitForDone();
}

FetchOutcome FileFetcher::fetchHere(const FetchRequest& request,
                                    const std::function<void(qint64, qint64)>& progress,
                                    const std::atomic_bool& cancel) {
    ProgressGate gate(progress);
    if (AppConfig::isHttpUrl(request.source)) {
        return fetchRemote(request, gate, cancel);
    }
    return copyLocal(request, gate, cancel);
}

// Without a flag from the caller the fetch gets its own, so the destructor can still stop it.
// Expired entries are pruned before each push, so m_running holds only fetches whose flag is still
// alive somewhere.
QCoro::Task<FetchOutcome> FileFetcher::fetch(FetchRequest request, Progress progress, FetchCancel cancel) {
    if (!cancel) {
        cancel = std::make_shared<std::atomic_bool>(false);
    }
    std::erase_if(m_running, [](const std::weak_ptr<std::atomic_bool>& r) { return r.expired(); });
    m_running.push_back(cancel);
    // Progress is handed to this object's thread. The destructor waits for every fetch,
    // so `this` outlives the worker; calls still queued then are dropped with it.
    const std::function<void(qint64, qint64)> post = [this, progress](qint64 received, qint64 total) {
        if (progress) {
            QMetaObject::invokeMethod(
                this, [progress, received, total] { progress(received, total); }, Qt::QueuedConnection);
        }
    };
    // The request is moved into the worker's lambda; co_await resumes this coroutine when the
    // future completes, on its own thread.
    QFuture<FetchOutcome> running = QtConcurrent::run(
        &m_pool, [request = std::move(request), post, cancel] { return fetchHere(request, post, *cancel); });
    co_return co_await running;
}
