#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// What to fetch and where the finished file goes.
struct FetchRequest {
    QString source;                 // an http(s) address or a file on this device
    QMap<QString, QString> headers; // credentials: sent to the source's own origin only
    QString target;                 // appears only once the whole file has arrived
};

struct FetchOutcome {
    enum class Result {
        done,
        refused, // the source answered 401: renew the credentials and try once more
        failed,  // an error status, a broken connection, a short body or a disk error
        cancelled,
    };
    Result result = Result::failed;
    int status = 0; // the HTTP status of the final answer, 0 without one
    QString message;
    qint64 bytes = 0;

    bool ok() const { return result == Result::done; }
};

// A flag the owner sets to stop a running fetch; the fetch then ends as cancelled.
using FetchCancel = std::shared_ptr<std::atomic_bool>;

// Copies files to this device off the UI thread: streamed chunk by chunk into a
// temporary file next to the target and renamed over it only when the copy is
// complete, so a failed, cut or cancelled fetch leaves no file and changes nothing.
// Redirects are followed (https never to plain http), and the request's credentials
// only go to the origin they were given for.
class FileFetcher : public QObject {
    Q_OBJECT
public:
    // Bytes so far and the declared size (-1 when unknown); called on the fetcher's
    // thread, at most about every 50 ms and once at the end.
    using Progress = std::function<void(qint64 received, qint64 total)>;

    explicit FileFetcher(QObject* parent = nullptr);
    ~FileFetcher() override;

    QCoro::Task<FetchOutcome> fetch(FetchRequest request, Progress progress, FetchCancel cancel);

    // The work itself, on the calling thread (which needs no event loop of its own).
    static FetchOutcome fetchHere(const FetchRequest& request,
                                  const std::function<void(qint64, qint64)>& progress,
                                  const std::atomic_bool& cancel);

private:
    QThreadPool m_pool;
    std::vector<std::weak_ptr<std::atomic_bool>> m_running;
};
