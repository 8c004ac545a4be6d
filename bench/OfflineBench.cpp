// Downloading a large hosted file for offline use, as the user waits for it: from the
// menu's call to the recorded offline copy (resolution, credentials, the transfer to a
// temporary file, the rename, the library update and the server's record), against
// curl fetching the same file from the same account server in the same run. Also the
// longest stall of the UI thread's event loop while the download runs.
//
//   build/bench/offline_bench [megabytes=200] [rounds=5]

#include "BenchSupport.h"

#include "api/ApiClient.h"
#include "core/AppConfig.h"
#include "platform/PreferencesStore.h"
#include "state/AppState.h"
#include "state/AppStateAccess.h"
#include "support/LocalAccountServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Runs the event loop until the task ends, sleeping between events: a loop that polls
// would take a core from the download thread it measures.
template <typename T> T await(QCoro::Task<T> task) {
    std::optional<T> result;
    std::exception_ptr error;
    QEventLoop loop;
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        try {
            result = co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = run();
    if (!done) {
        loop.exec();
    }
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*result);
}

void await(QCoro::Task<> task) {
    auto wrapped = [&]() -> QCoro::Task<bool> {
        co_await std::move(task);
        co_return true;
    };
    await(wrapped());
}

bool writeFile(const QString& path, qint64 bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>((i * 131) ^ (i >> 7));
    }
    for (qint64 left = bytes; left > 0; left -= block.size()) {
        f.write(block.constData(), std::min<qint64>(left, block.size()));
    }
    return true;
}

// The longest gap between the ticks of a 2 ms timer on the UI thread, beyond its interval.
class StallMeter : public QObject {
public:
    StallMeter() {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_timer.setTimerType(Qt::PreciseTimer);
    }
    void start() {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start(2);
    }
    double stop() {
        m_timer.stop();
        return std::max<double>(0.0, static_cast<double>(m_longest) / 1e6 - 2.0);
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QString::fromLocal8Bit(argv[1]).toLongLong() : 200;
    const int rounds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 5;
    const qint64 bytes = megabytes * 1024 * 1024;

    LocalAccountServer server;
    if (!server.isRunning()) {
        std::fprintf(stderr, "account server did not start: %s\n", qPrintable(server.output()));
        return 1;
    }
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("big.flac"));
    if (!writeFile(source, bytes)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
        return 1;
    }
    const QString base = server.baseUrl();
    ApiClient api([base] { return base; });
    auto prefs = makeSettingsStore(dir.filePath(QStringLiteral("prefs.ini")));
    EmptySecureStore secure;
    AppState state(api, secure, *prefs, LibraryCache(dir.filePath(QStringLiteral("cache.json"))),
                   LocalImportSource(dir.path(), nullptr));
    await(api.registerAccount(QStringLiteral("bench@example.com"), QStringLiteral("correct horse"),
                              QStringLiteral("Bench"), QStringLiteral("bench")));
    const Track uploaded = await(api.uploadToRivovad(source, QStringLiteral("Big"), std::nullopt,
                                                     std::nullopt, QStringLiteral("audio")));
    QFile::remove(source);
    const Track hosted = uploaded.copyWith({.pathOrUri = AppConfig::joinApiUrl(base, *uploaded.pathOrUri())});
    const QString url = *hosted.pathOrUri();
    const QString token = api.accessToken().value_or(QString());

    Figures curlRate;
    Figures ourRate;
    Figures stalls;
    const QString curlTarget = dir.filePath(QStringLiteral("curl.out"));
    const auto runCurl = [&] {
        QElapsedTimer clock;
        clock.start();
        const int code =
            QProcess::execute(QStringLiteral("curl"),
                              {QStringLiteral("-sf"), QStringLiteral("-o"), curlTarget, QStringLiteral("-H"),
                               QStringLiteral("authorization: Bearer ") + token, url});
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        if (code != 0 || QFileInfo(curlTarget).size() != bytes) {
            std::fprintf(stderr, "curl failed (%d)\n", code);
            std::exit(1);
        }
        QFile::remove(curlTarget);
        return static_cast<double>(megabytes) / seconds;
    };
    StallMeter meter;
    const auto runOurs = [&] {
        inside(state).replaceTracks({hosted}, false);
        meter.start();
        QElapsedTimer clock;
        clock.start();
        await(state.downloadOffline(hosted));
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        const double stall = meter.stop();
        const Track done = state.tracks()->front();
        if (!done.hasOfflineCopy() || QFileInfo(*done.localPath()).size() != bytes) {
            std::fprintf(stderr, "download failed: %s\n",
                         qPrintable(state.statusMessage().value_or(QString())));
            std::exit(1);
        }
        QFile::remove(*done.localPath());
        stalls.add(stall);
        return static_cast<double>(megabytes) / seconds;
    };
    // Both warm: the server's file in the page cache, connections and code paths used once.
    runCurl();
    runOurs();
    stalls.values.clear();
    for (int i = 0; i < rounds; ++i) {
        // Alternating order, so neither side always follows the other.
        if (i % 2 == 0) {
            curlRate.add(runCurl());
            ourRate.add(runOurs());
        } else {
            ourRate.add(runOurs());
            curlRate.add(runCurl());
        }
    }
    std::printf("offline download of a %lld MB hosted file, %d rounds (MB/s, min / median / max)\n",
                megabytes, rounds);
    std::printf("  curl       %8.1f %8.1f %8.1f\n", curlRate.min(), curlRate.median(), curlRate.max());
    std::printf("  program    %8.1f %8.1f %8.1f\n", ourRate.min(), ourRate.median(), ourRate.max());
    std::printf("  ratio of medians (program / curl): %.2f\n", ourRate.median() / curlRate.median());
    std::printf("  longest UI-thread stall during a download (ms, min / median / max): %.1f %.1f %.1f\n",
                stalls.min(), stalls.median(), stalls.max());
    return 0;
}
