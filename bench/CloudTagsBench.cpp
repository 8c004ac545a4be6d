// Reading the tags of cloud files over range requests, as enrichment after indexing does
// it: files per second and bytes asked per file for a folder of MP3 files (3-5 minutes,
// 128 kbit/s, some with a cover) on the Drive stand-in on loopback. Each answer of the
// stand-in leaves 50 ms after its request arrived (a timer on the serving side), like a
// distant provider's round trip. The reads run as the program runs them: four files at a
// time sharing four request slots of one provider. The reference, in the same run, is
// the same reader taking one file and one request at a time.
//
//   build/bench/cloud_tags_bench [files=500] [rounds=3] [delay-ms=50]

#include "BenchSupport.h"

#include "sources/CloudTagReader.h"
#include "sources/GoogleDriveSource.h"
#include "support/FakeGoogle.h"
#include "support/MediaFiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace {

// A handful of distinct MP3 files; the folder repeats them under different names.
std::vector<QByteArray> makeFiles() {
    QTemporaryDir dir;
    const QString cover =
        makePicture(dir.filePath(QStringLiteral("cover.jpg")), QStringLiteral("testsrc=size=500x500"));
    std::vector<QByteArray> out;
    for (int i = 0; i < 6; ++i) {
        const QString path = makeAudio(
            dir.filePath(QStringLiteral("%1.mp3").arg(i)),
            QStringLiteral("sine=frequency=%1:duration=%2").arg(220 + 40 * i).arg(180 + 20 * i), {},
            (i % 2 == 0 ? withCover(cover) : QStringList()) +
                QStringList{QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"),
                            QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k")} +
                withTags({QStringLiteral("title=Tune %1").arg(i), QStringLiteral("artist=Bench"),
                          QStringLiteral("album=Loopback"),
                          QStringLiteral("REPLAYGAIN_TRACK_GAIN=-7.00 dB")}));
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        out.push_back(file.readAll());
    }
    return out;
}

struct Outcome {
    int read = 0;
    qint64 bytes = 0;
};

// Reads every track with `filesAtOnce` readers sharing `slotCount` request slots.
QCoro::Task<Outcome> readAll(CloudTagReader& reader, CloudSource& source, std::vector<Track> tracks,
                             int filesAtOnce, int slotCount) {
    auto gate = std::make_shared<RequestSlots>(slotCount);
    std::deque<Track> queue(tracks.begin(), tracks.end());
    Outcome outcome;
    auto worker = [](CloudTagReader& r, CloudSource& s, std::shared_ptr<RequestSlots> g, std::deque<Track>& q,
                     Outcome& out) -> QCoro::Task<> {
        while (!q.empty()) {
            const Track t = q.front();
            q.pop_front();
            QCoro::Task<CloudTagResult> reading = r.read(s, g, t);
            const CloudTagResult result = co_await std::move(reading);
            out.read += result.tags ? 1 : 0;
            out.bytes += result.bytesAsked;
        }
    };
    std::vector<QCoro::Task<>> workers;
    for (int i = 0; i < filesAtOnce; ++i) {
        workers.push_back(worker(reader, source, gate, queue, outcome));
    }
    for (QCoro::Task<>& w : workers) {
        co_await std::move(w);
    }
    co_return outcome;
}

// The result of `task`, with the event loop running until it is there.
template <typename T> T resultOf(QCoro::Task<T> task) {
    std::optional<T> result;
    auto keep = [](QCoro::Task<T> inner, std::optional<T>& out) -> QCoro::Task<> {
        out = co_await std::move(inner);
    };
    QCoro::Task<> running = keep(std::move(task), result);
    wait(running);
    return std::move(*result);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 500;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const int delayMs = argc > 3 ? std::atoi(argv[3]) : 50;

    const std::vector<QByteArray> contents = makeFiles();
    FakeGoogle google;
    GoogleDriveSource source(
        google.clientId, google.endpoints(), [](const QUrl&) { return false; }, true);
    source.session().accept(TokenGrant{QStringLiteral("unused"), std::nullopt, std::nullopt, std::nullopt});
    source.restoreRefreshToken(QStringLiteral("rt-google-1"));
    resultOf(source.session().renew());
    qint64 totalSize = 0;
    for (int i = 0; i < files; ++i) {
        const QByteArray& content = contents[i % contents.size()];
        totalSize += content.size();
        google.addFile(QStringLiteral("f%1").arg(i), QStringLiteral("root"),
                       QStringLiteral("song %1.mp3").arg(i), QStringLiteral("audio/mpeg"), content.size(),
                       false, content);
    }
    const std::vector<Track> tracks = resultOf(source.walk(QStringLiteral("root")));
    google.mediaDelayMs = delayMs;

    QNetworkAccessManager network;
    CloudTagReader reader(network);
    Figures rate;
    Figures perFile;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = resultOf(readAll(reader, source, tracks, 4, 4));
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        if (outcome.read != static_cast<int>(tracks.size())) {
            std::fprintf(stderr, "only %d of %zu files were read\n", outcome.read, tracks.size());
            return 1;
        }
        rate.add(outcome.read / seconds);
        perFile.add(static_cast<double>(outcome.bytes) / outcome.read / 1024.0);
    }
    // The reference: one file and one request at a time, on a fifth of the files.
    const std::vector<Track> some(tracks.begin(), tracks.begin() + std::max<size_t>(1, tracks.size() / 5));
    QElapsedTimer clock;
    clock.start();
    const Outcome one = resultOf(readAll(reader, source, some, 1, 1));
    const double reference = one.read / (static_cast<double>(clock.nsecsElapsed()) / 1e9);

    std::printf("cloud tags: %d MP3 files (%.1f MiB each on average), %d ms per answer, %d rounds\n", files,
                static_cast<double>(totalSize) / files / (1024.0 * 1024.0), delayMs, rounds);
    std::printf("  files per second, 4 at a time:  min %.1f  median %.1f  max %.1f  (aim >= 20)\n",
                rate.min(), rate.median(), rate.max());
    std::printf("  KiB asked per file:             min %.1f  median %.1f  max %.1f  (aim <= 300)\n",
                perFile.min(), perFile.median(), perFile.max());
    std::printf("  reference, one at a time:       %.1f files per second; ratio %.2f\n", reference,
                rate.median() / reference);
    return 0;
}
