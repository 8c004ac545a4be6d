// The walk of a linked cloud folder follows the same rules at every provider: it stops
// at its limit (in the middle of a page), at a stop request between pages, passes over
// the files the library holds already, and ends with a clear error when a provider
// hands out a page cursor it gave before. One table, each rule checked at Google Drive,
// Dropbox and OneDrive stand-ins.

#include "sources/DropboxSource.h"
#include "sources/GoogleDriveSource.h"
#include "sources/OneDriveSource.h"

#include "support/AsyncTest.h"
#include "support/Failure.h"
#include "support/FakeDropbox.h"
#include "support/FakeGoogle.h"
#include "support/FakeGraph.h"
#include "support/QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// A 200 answer with a compact JSON body.
FakeHttpServer::Response json(const QJsonObject& body) {
    return {200, QJsonDocument(body).toJson(QJsonDocument::Compact), {{"Content-Type", "application/json"}}};
}

// One provider as the walk sees it: a folder of media files t0.mp3, t1.mp3, … served a
// number per page, and the walk over it.
class WalkStandIn {
public:
    virtual ~WalkStandIn() = default;
    virtual void fill(int count, int perPage) = 0;
    // `known` holds remote ids the library already has; `control` carries the stop flag and the
    // found counter.
    virtual QCoro::Task<std::vector<Track>> walk(WalkControlPtr control, QSet<QString> known) = 0;
    // Every page answers one file and a cursor that goes back and forth between two values.
    virtual void answerInACircle() = 0;
    virtual FakeHttpServer& http() = 0;
    // Listing requests that reached the stand-in.
    int pages() {
        int n = 0;
        for (const FakeHttpServer::Request& r : http().requests()) {
            n += isListing(QString::fromLatin1(r.target)) ? 1 : 0;
        }
        return n;
    }
    virtual bool isListing(const QString& target) const = 0;
};

class DriveWalk : public WalkStandIn {
public:
    // The same sign-in as the tag reader's Drive: a grant, then the refresh token, then a renewal.
    DriveWalk() {
        source.session().accept(
            TokenGrant{QStringLiteral("unused"), std::nullopt, std::nullopt, std::nullopt});
        source.restoreRefreshToken(QStringLiteral("rt-google-1"));
        runTask(source.session().renew());
    }
    // The page size is set before the files are added.
    void fill(int count, int perPage) override {
        google.pageSize = perPage;
        for (int i = 0; i < count; ++i) {
            google.addFile(QStringLiteral("f%1").arg(i), QStringLiteral("dir"),
                           QStringLiteral("t%1.mp3").arg(i), QStringLiteral("audio/mpeg"));
        }
    }
    QCoro::Task<std::vector<Track>> walk(WalkControlPtr control, QSet<QString> known) override {
        return source.walk(QStringLiteral("dir"), std::move(control), std::move(known));
    }
    void answerInACircle() override {
        // Replaces all answers. The first request carries no pageToken, so the answer points to
        // "a"; "a" then points to "b", and "b" back to "a". The file ids f, fa, fb stay distinct.
        google.http().setHandler([](const FakeHttpServer::Request& r) {
            const QString token = QUrlQuery(QUrl(QString::fromLatin1(r.target)))
                                      .queryItemValue(QStringLiteral("pageToken"), QUrl::FullyDecoded);
            const QJsonObject file{{QStringLiteral("id"), QStringLiteral("f") + token},
                                   {QStringLiteral("name"), QStringLiteral("t.mp3")},
                                   {QStringLiteral("mimeType"), QStringLiteral("audio/mpeg")}};
            return json({{QStringLiteral("files"), QJsonArray{file}},
                         {QStringLiteral("nextPageToken"),
                          token == QLatin1String("a") ? QStringLiteral("b") : QStringLiteral("a")}});
        });
    }
    FakeHttpServer& http() override { return google.http(); }
    bool isListing(const QString& target) const override {
        return target.startsWith(QLatin1String("/drive/v3/files?"));
    }

    FakeGoogle google;
    GoogleDriveSource source{google.clientId, google.endpoints(), [](const QUrl&) { return false; }, true};
};

class DropboxWalk : public WalkStandIn {
public:
    void fill(int count, int perPage) override {
        dropbox.pageSize = perPage;
        for (int i = 0; i < count; ++i) {
            dropbox.addFile(QStringLiteral("/dir/t%1.mp3").arg(i));
        }
    }
    QCoro::Task<std::vector<Track>> walk(WalkControlPtr control, QSet<QString> known) override {
        return source->walk(QStringLiteral("/dir"), std::move(control), std::move(known));
    }
    void answerInACircle() override {
        // Dropbox carries its cursor in the JSON body, not the query. The first list_folder
        // request has none, so its answer hands out "a", and has_more always asks for another
        // page.
        dropbox.http().setHandler([](const FakeHttpServer::Request& r) {
            const QString cursor =
                QJsonDocument::fromJson(r.body).object().value(QLatin1String("cursor")).toString();
            const QJsonObject file{{QStringLiteral(".tag"), QStringLiteral("file")},
                                   {QStringLiteral("name"), QStringLiteral("t.mp3")},
                                   {QStringLiteral("id"), QStringLiteral("id:") + cursor},
                                   {QStringLiteral("path_display"), QStringLiteral("/dir/t.mp3")},
                                   {QStringLiteral("size"), 5}};
            return json({{QStringLiteral("entries"), QJsonArray{file}},
                         {QStringLiteral("cursor"),
                          cursor == QLatin1String("a") ? QStringLiteral("b") : QStringLiteral("a")},
                         {QStringLiteral("has_more"), true}});
        });
    }
    FakeHttpServer& http() override { return dropbox.http(); }
    bool isListing(const QString& target) const override {
        return target.startsWith(QLatin1String("/2/files/list_folder"));
    }

    FakeDropbox dropbox;
    std::unique_ptr<DropboxSource> source = dropbox.connectedSource();
};

class GraphWalk : public WalkStandIn {
public:
    void fill(int count, int perPage) override {
        graph.pageSize = perPage;
        graph.addFolder(QStringLiteral("dir"), QStringLiteral("root"), QStringLiteral("Dir"));
        for (int i = 0; i < count; ++i) {
            graph.addFile(QStringLiteral("f%1").arg(i), QStringLiteral("dir"),
                          QStringLiteral("t%1.mp3").arg(i));
        }
    }
    QCoro::Task<std::vector<Track>> walk(WalkControlPtr control, QSet<QString> known) override {
        return source->walk(QStringLiteral("dir"), std::move(control), std::move(known));
    }
    void answerInACircle() override {
        const QString base = graph.http().url(QStringLiteral("/v1.0/me/drive/items/dir/children")).toString();
        graph.http().setHandler([base](const FakeHttpServer::Request& r) {
            const QString skip = QUrlQuery(QUrl(QString::fromLatin1(r.target)))
                                     .queryItemValue(QStringLiteral("$skiptoken"), QUrl::FullyDecoded);
            const QJsonObject file{{QStringLiteral("id"), QStringLiteral("f") + skip},
                                   {QStringLiteral("name"), QStringLiteral("t.mp3")},
                                   {QStringLiteral("size"), 5}};
            const QString next = base +
                                 QStringLiteral("?$select=id,name,size,folder,file&$top=200&$skiptoken=") +
                                 (skip == QLatin1String("a") ? QStringLiteral("b") : QStringLiteral("a"));
            return json(
                {{QStringLiteral("value"), QJsonArray{file}}, {QStringLiteral("@odata.nextLink"), next}});
        });
    }
    FakeHttpServer& http() override { return graph.http(); }
    bool isListing(const QString& target) const override {
        // Matches both the first listing request and every request made from a next link.
        return QUrl(target).path().endsWith(QLatin1String("/children"));
    }

    FakeGraph graph;
    std::unique_ptr<OneDriveSource> source = graph.connectedSource();
};

// `cursorError` is the exact message the walk must fail with when that provider repeats a cursor.
struct Provider {
    const char* name;
    std::function<std::unique_ptr<WalkStandIn>()> make;
    QString cursorError;
};

const std::vector<Provider>& providers() {
    static const std::vector<Provider> list{
        {"Google Drive", [] { return std::make_unique<DriveWalk>(); },
         QStringLiteral("Google Drive sent a page token it had sent before; the listing was stopped there")},
        {"Dropbox", [] { return std::make_unique<DropboxWalk>(); },
         QStringLiteral("Dropbox sent a cursor it had sent before; the listing was stopped there")},
        {"OneDrive", [] { return std::make_unique<GraphWalk>(); },
         QStringLiteral("OneDrive sent a next page link it had sent before; the listing was stopped there")},
    };
    return list;
}

// The test expects titles without the .mp3 extension, matching numbered().
QStringList titlesOf(const std::vector<Track>& tracks) {
    QStringList out;
    for (const Track& t : tracks) {
        out << t.title();
    }
    return out;
}

QStringList numbered(int from, int to) {
    QStringList out;
    for (int i = from; i < to; ++i) {
        out << QStringLiteral("t%1").arg(i);
    }
    return out;
}

} // namespace

// At 130 files a page, three pages hold 390, so file 500 is the 110th of the fourth. Only four
// pages are asked for, and the fifth never is.
TEST(CloudWalk, StopsAtFiveHundredInTheMiddleOfAPageAndAsksForNoFurtherPage) {
    for (const Provider& p : providers()) {
        const auto stand = p.make();
        // 130 a page: the 500th file is the 110th of the fourth page.
        stand->fill(1200, 130);
        auto control = std::make_shared<WalkControl>();
        const std::vector<Track> tracks = runTask(stand->walk(control, {}));
        EXPECT_EQ(titlesOf(tracks), numbered(0, 500)) << p.name;
        EXPECT_EQ(stand->pages(), 4) << p.name;
        EXPECT_EQ(control->found.load(), 500) << p.name;
    }
}

TEST(CloudWalk, AStopRequestEndsTheWalkBetweenPagesWithWholePagesKept) {
    for (const Provider& p : providers()) {
        const auto stand = p.make();
        stand->fill(400, 100);
        auto control = std::make_shared<WalkControl>();
        // Stopped while the second page is on its way: that page is still taken whole.
        QObject::connect(&stand->http(), &FakeHttpServer::requestReceived, &stand->http(), [&] {
            if (stand->pages() == 2) {
                control->stop = true;
            }
        });
        const std::vector<Track> tracks = runTask(stand->walk(control, {}));
        // Two whole pages of 100 each.
        EXPECT_EQ(titlesOf(tracks), numbered(0, 200)) << p.name;
        EXPECT_EQ(stand->pages(), 2) << p.name;
    }
}

TEST(CloudWalk, APageCursorHandedOutTwiceEndsTheWalkWithAClearError) {
    for (const Provider& p : providers()) {
        const auto stand = p.make();
        stand->answerInACircle();
        // failureOf returns the message of what the walk throws. The five-second limit turns a
        // walk that never ends into a failure instead of a hang.
        EXPECT_EQ(failureOf([&] {
                      runTask(stand->walk(std::make_shared<WalkControl>(), {}), std::chrono::seconds(5));
                  }),
                  p.cursorError)
            << p.name;
        // First page, "a", "b": the next "a" is not asked for.
        EXPECT_EQ(stand->pages(), 3) << p.name;
    }
}

// The library holds the first files already: they are passed over and leave the whole
// limit to files it does not have yet, so every refresh of a large folder goes further.
TEST(CloudWalk, FilesTheLibraryHoldsAreNeitherReturnedNorCounted) {
    for (const Provider& p : providers()) {
        const auto stand = p.make();
        stand->fill(1200, 130);
        QSet<QString> known;
        QStringList seen;
        // Each walk returns the next unknown files. On the second walk, for example, 500 known
        // files are passed over and the next 500 are returned, so found reads 1000.
        for (const auto& [from, to] : std::vector<std::pair<int, int>>{{0, 500}, {500, 1000}, {1000, 1200}}) {
            auto control = std::make_shared<WalkControl>();
            const std::vector<Track> tracks = runTask(stand->walk(control, known));
            EXPECT_EQ(titlesOf(tracks), numbered(from, to)) << p.name << " from " << from;
            // What it met is counted, known or not.
            EXPECT_EQ(control->found.load(), to) << p.name << " from " << from;
            for (const Track& t : tracks) {
                known.insert(t.remoteId());
            }
        }
        auto control = std::make_shared<WalkControl>();
        // With all 1200 known, nothing is returned, yet all 1200 are still counted as met.
        EXPECT_TRUE(runTask(stand->walk(control, known)).empty()) << p.name;
        EXPECT_EQ(control->found.load(), 1200) << p.name;
    }
}
