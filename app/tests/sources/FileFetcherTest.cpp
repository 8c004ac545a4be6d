// Fetching a file onto this device: the finished file only appears when every byte
// arrived; error answers, cut connections and cancelled fetches leave what was there.

#include "sources/FileFetcher.h"
#include "sources/LocalImportSource.h"

#include "support/AsyncTest.h"
#include "support/FakeHttpServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A fixed pattern (i * 7 + 3, cut to a byte), so a copy that is shifted, short or pieced together
// wrongly compares unequal.
QByteArray bytesOf(int n) {
    QByteArray data(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i) {
        data[i] = static_cast<char>(i * 7 + 3);
    }
    return data;
}

// A file that cannot be opened reads as empty.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The ASSERT inside a void helper returns only from the helper, so the calling test carries on
// after a failure.
void write(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Each Fetch owns its own temporary folder, removed with it. `reports` keeps every (received,
// total) progress call in order. `cancel` is the shared flag handed to every fetch; setting it
// asks the fetch in progress to stop.
struct Fetch {
    QTemporaryDir dir;
    FileFetcher fetcher;
    std::vector<std::pair<qint64, qint64>> reports;
    FetchCancel cancel = std::make_shared<std::atomic_bool>(false);

    QString target() const { return dir.filePath(QStringLiteral("t1.mp3")); }

    // Builds the request from the source, the headers and the fixed target, then drives the fetch
    // to its outcome.
    FetchOutcome run(QString source, QMap<QString, QString> headers = {}) {
        FetchRequest request{std::move(source), std::move(headers), target()};
        return runTask(fetcher.fetch(
            request, [this](qint64 r, qint64 t) { reports.emplace_back(r, t); }, cancel));
    }
    // Nothing but the target itself may be left in the folder: no temporary pieces.
    QStringList leftovers() const { return QDir(dir.path()).entryList(QDir::Files); }
};

} // namespace

// 600 KiB sent in 64 KiB pieces 15 ms apart is ten pieces. Fewer than ten reports therefore shows
// throttling, and the last report must be (total, total).
TEST(FileFetcher, AWholeAnswerBecomesTheFileWithProgressThatOnlyGrows) {
    const QByteArray body = bytesOf(600 * 1024);
    FakeHttpServer server([&](const FakeHttpServer::Request&) {
        FakeHttpServer::Response r{200, body, {}};
        r.pieceBytes = 64 * 1024;
        r.pieceIntervalMs = 15;
        return r;
    });
    Fetch f;
    const FetchOutcome out = f.run(server.url(QStringLiteral("/a.mp3")).toString());
    ASSERT_TRUE(out.ok()) << out.message.toStdString();
    EXPECT_EQ(out.bytes, body.size());
    EXPECT_EQ(readAll(f.target()), body);
    EXPECT_EQ(f.leftovers(), QStringList{QStringLiteral("t1.mp3")});
    ASSERT_FALSE(f.reports.empty());
    // Throttled: far fewer reports than pieces would give, never backwards, ending complete.
    EXPECT_LT(f.reports.size(), 10u);
    for (size_t i = 1; i < f.reports.size(); ++i) {
        EXPECT_GE(f.reports[i].first, f.reports[i - 1].first);
    }
    EXPECT_EQ(f.reports.back(), std::make_pair(qint64(body.size()), qint64(body.size())));
}

// Every case starts with an older file at the target. Whatever goes wrong, that file keeps its
// content and no temporary file is left beside it. 401 is told apart as `refused`; the other
// failures are `failed`.
TEST(FileFetcher, ErrorAnswersAndCutConnectionsLeaveThePreviousFileAlone) {
    struct Case {
        const char* name;
        int status;
        qint64 declared;
        bool drop;
        FetchOutcome::Result result;
    };
    const Case cases[] = {
        {"not found", 404, -1, false, FetchOutcome::Result::failed},
        {"gone", 410, -1, false, FetchOutcome::Result::failed},
        {"server error", 500, -1, false, FetchOutcome::Result::failed},
        {"refused", 401, -1, false, FetchOutcome::Result::refused},
        {"cut midway", 200, 400000, false, FetchOutcome::Result::failed},
        {"no answer", 0, -1, true, FetchOutcome::Result::failed},
    };
    for (const Case& c : cases) {
        FakeHttpServer server([&](const FakeHttpServer::Request&) {
            // The "cut midway" case declares 400000 bytes but sends only 100000, so the answer
            // ends early.
            FakeHttpServer::Response r{c.status, bytesOf(c.declared > 0 ? 100000 : 300), {}};
            r.declaredLength = c.declared;
            r.dropConnection = c.drop;
            return r;
        });
        Fetch f;
        write(f.target(), "the copy from before");
        const FetchOutcome out = f.run(server.url(QStringLiteral("/a.mp3")).toString());
        EXPECT_EQ(out.result, c.result) << c.name;
        EXPECT_FALSE(out.message.isEmpty()) << c.name;
        EXPECT_EQ(readAll(f.target()), QByteArray("the copy from before")) << c.name;
        EXPECT_EQ(f.leftovers(), QStringList{QStringLiteral("t1.mp3")}) << c.name;
        // The HTTP status is checked only for error answers; a cut or missing answer has no
        // meaningful status.
        if (c.status >= 400) {
            EXPECT_EQ(out.status, c.status) << c.name;
        }
    }
}

// The body takes about 2.5 s to arrive, so the cancel lands midway. A cancelled fetch leaves no
// file at all, neither the target nor a partial piece.
TEST(FileFetcher, ACancelledFetchStopsAndLeavesNoFile) {
    const QByteArray body = bytesOf(2 * 1024 * 1024);
    FakeHttpServer server([&](const FakeHttpServer::Request&) {
        FakeHttpServer::Response r{200, body, {}};
        r.pieceBytes = 16 * 1024;
        r.pieceIntervalMs = 20; // about 2.5 s for the whole body
        return r;
    });
    Fetch f;
    FetchRequest request{server.url(QStringLiteral("/slow.flac")).toString(), {}, f.target()};
    bool started = false;
    std::optional<FetchOutcome> out;
    auto run = [&]() -> QCoro::Task<> {
        // Latches once any byte has been reported; later calls cannot reset it.
        const FileFetcher::Progress progress = [&](qint64 r, qint64) { started = started || r > 0; };
        QCoro::Task<FetchOutcome> fetching = f.fetcher.fetch(request, progress, f.cancel);
        out = co_await std::move(fetching);
    };
    auto task = run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, 10000));
    *f.cancel = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, 10000));
    EXPECT_EQ(out->result, FetchOutcome::Result::cancelled);
    EXPECT_TRUE(f.leftovers().isEmpty());
}

// A redirect within the origin keeps the Authorization header. A redirect to another server, and
// so another origin, drops it, while the file is still fetched from there.
TEST(FileFetcher, CredentialsGoOnlyToTheirOwnOriginAcrossRedirects) {
    FakeHttpServer elsewhere([](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response{200, "moved", {}};
    });
    FakeHttpServer origin([&](const FakeHttpServer::Request& request) {
        if (request.target == "/same") {
            return FakeHttpServer::Response{302, {}, {{"Location", "/file"}}};
        }
        if (request.target == "/away") {
            return FakeHttpServer::Response{
                302, {}, {{"Location", elsewhere.url(QStringLiteral("/f")).toEncoded()}}};
        }
        return FakeHttpServer::Response{200, "here", {}};
    });
    const QMap<QString, QString> bearer{{QStringLiteral("Authorization"), QStringLiteral("Bearer secret")}};
    {
        Fetch f;
        ASSERT_TRUE(f.run(origin.url(QStringLiteral("/same")).toString(), bearer).ok());
        EXPECT_EQ(readAll(f.target()), QByteArray("here"));
        EXPECT_EQ(origin.requests().last().header("authorization"), QByteArray("Bearer secret"));
    }
    {
        Fetch f;
        ASSERT_TRUE(f.run(origin.url(QStringLiteral("/away")).toString(), bearer).ok());
        EXPECT_EQ(readAll(f.target()), QByteArray("moved"));
        ASSERT_EQ(elsewhere.requests().size(), 1);
        EXPECT_TRUE(elsewhere.requests().first().header("authorization").isEmpty());
    }
}

// A plain path is copied instead of requested. A missing source fails and leaves the earlier copy
// in place.
TEST(FileFetcher, AFileOnThisDeviceIsCopied) {
    Fetch f;
    const QString source = f.dir.filePath(QStringLiteral("source.ogg"));
    // 17 bytes past 3 MiB, so the copy must handle a last piece shorter than the rest.
    const QByteArray data = bytesOf(3 * 1024 * 1024 + 17);
    write(source, data);
    const FetchOutcome out = f.run(source);
    ASSERT_TRUE(out.ok()) << out.message.toStdString();
    EXPECT_EQ(readAll(f.target()), data);
    EXPECT_EQ(f.reports.back().first, data.size());

    const FetchOutcome gone = f.run(f.dir.filePath(QStringLiteral("nothing.ogg")));
    EXPECT_EQ(gone.result, FetchOutcome::Result::failed);
    EXPECT_EQ(readAll(f.target()), data);
}

// The name is the id plus the source's extension when that extension is short and plain. Without
// an extension it falls back to mp3, and an unusable extension falls back to bin. An id that is
// empty, holds a slash or starts with a dot gives no name at all.
TEST(OfflineFileName, TakesTheExtensionOfTheSourceWhenItIsShortAndPlain) {
    struct Case {
        const char* id;
        const char* source;
        std::optional<QString> name;
    };
    const Case cases[] = {
        {"t1", "/music/song.flac", QStringLiteral("t1.flac")},
        {"t1", "https://host/media/noextension", QStringLiteral("t1.mp3")},
        {"t1", "https://host/a.mp3?sig=abcdef", QStringLiteral("t1.bin")},
        {"t1", "https://host/a.ogg?x", QStringLiteral("t1.bin")}, // six characters with the query
        {"t1", "https://host/a.mp?x", QStringLiteral("t1.mp")},
        {"t1", "https://host/a.opus", QStringLiteral("t1.opus")},
        {"t1", "https://host/v1.0/files/abc", QStringLiteral("t1.bin")},
        {"t1", "https://host/x.y/z", QStringLiteral("t1.bin")}, // a separator never reaches the name
        {"../escape", "/a.mp3", std::nullopt},
        {"a/b", "/a.mp3", std::nullopt},
        {".hidden", "/a.mp3", std::nullopt},
        {"", "/a.mp3", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocalImportSource::offlineFileName(QString::fromUtf8(c.id), QString::fromUtf8(c.source)),
                  c.name)
            << c.id << " " << c.source;
    }
}
