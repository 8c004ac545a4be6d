// Files and folders handed to the program from the desktop or the command line:
// played as they are without entering the library, or imported on request.

#include "PlaybackFixture.h"

#include "core/Errors.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

struct OpenPaths : ::testing::Test {
    PlaybackFixture f;
    AppState& s = f.s();

    QString wav(const QString& relative) { return f.file(relative, makeWav(8000, 1, 800)); }
    QString media(const QString& relative) const {
        return f.state.dir.filePath(QStringLiteral("media/") + relative);
    }

    // The files the player was given, relative to the media folder, in queue order.
    QStringList queued() const {
        QStringList out;
        const QDir root(f.state.dir.filePath(QStringLiteral("media")));
        for (const auto& source : f.scripted->sources) {
            out << root.relativeFilePath(source.location);
        }
        return out;
    }
};

// Runs an operation; the text of its failure, empty when it succeeded.
QString failureOf(QCoro::Task<> task) {
    try {
        runTask(std::move(task));
    } catch (...) {
        return errorText(std::current_exception());
    }
    return QString();
}

TEST_F(OpenPaths, PlaysFilesAndFoldersInNameOrderWithoutImportingThem) {
    wav(QStringLiteral("Album/02 Second.wav"));
    wav(QStringLiteral("Album/01 First.wav"));
    wav(QStringLiteral("Album/Bonus/03 Extra.wav"));
    wav(QStringLiteral("Album/.hidden.wav"));
    f.file(QStringLiteral("Album/notes.txt"), "not media");
    wav(QStringLiteral("Single.wav"));
    f.file(QStringLiteral("readme.txt"), "not media");
    struct Case {
        const char* name;
        QStringList paths;
        QStringList played;
        std::optional<QString> status;
    };
    const std::vector<Case> cases{
        {"a folder: its files, then its folders",
         {media(QStringLiteral("Album"))},
         {"Album/01 First.wav", "Album/02 Second.wav", "Album/Bonus/03 Extra.wav"},
         std::nullopt},
        {"one file", {media(QStringLiteral("Single.wav"))}, {"Single.wav"}, std::nullopt},
        {"files in the order given, then a folder",
         {media(QStringLiteral("Single.wav")), media(QStringLiteral("Album/Bonus"))},
         {"Single.wav", "Album/Bonus/03 Extra.wav"},
         std::nullopt},
        {"a path that names nothing is reported, the rest plays",
         {media(QStringLiteral("Gone.wav")), media(QStringLiteral("Single.wav"))},
         {"Single.wav"},
         QStringLiteral("Not found: Gone.wav")},
        {"nothing playable",
         {media(QStringLiteral("readme.txt"))},
         {},
         QStringLiteral("Nothing to play in readme.txt")},
    };
    // Cases that leave a status come last: a status stays until the next one.
    const size_t libraryBefore = s.tracks()->size();
    for (const Case& c : cases) {
        f.scripted->sources.clear();
        const QString failure = failureOf(s.openPaths(c.paths));
        EXPECT_EQ(failure.isEmpty(), c.played.size() > 0) << c.name << ": " << failure.toStdString();
        if (!c.played.isEmpty()) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return queued().size() == c.played.size(); }, 5000))
                << c.name << ": " << queued().join(QLatin1Char('|')).toStdString();
        }
        EXPECT_EQ(queued(), c.played) << c.name;
        EXPECT_EQ(s.statusMessage(), c.status) << c.name;
        EXPECT_EQ(s.tracks()->size(), libraryBefore) << c.name << ": opened files stay out of the library";
    }
    EXPECT_TRUE(QDir(s.localImport().libraryDirectory()).isEmpty(QDir::Files));
}

TEST_F(OpenPaths, ImportCopiesTheMediaOfFilesAndFoldersIntoTheLibrary) {
    wav(QStringLiteral("Drop/One.wav"));
    wav(QStringLiteral("Drop/Inner/Two.wav"));
    f.file(QStringLiteral("Drop/cover.jpg"), "not media");
    const QString three = wav(QStringLiteral("Three.wav"));
    runTask(s.importPaths({media(QStringLiteral("Drop")), three}));
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Added 3 item(s) to this device library"));
    QStringList titles;
    for (const Track& t : *s.tracks()) {
        if (t.sourceType() == QStringLiteral("local_import") && t.pathOrUri() &&
            t.pathOrUri()->startsWith(s.localImport().libraryDirectory())) {
            titles << t.title();
        }
    }
    titles.sort();
    EXPECT_EQ(titles, (QStringList{"One", "Three", "Two"}));

    // Only unplayable files: a clear message and nothing added.
    const size_t before = s.tracks()->size();
    EXPECT_FALSE(failureOf(s.importPaths({media(QStringLiteral("Drop/cover.jpg"))})).isEmpty());
    EXPECT_TRUE(s.statusMessage()->contains(QStringLiteral("No supported files were selected.")));
    EXPECT_EQ(s.tracks()->size(), before);
}

// A long import tells which file it copies, out of how many, and stops after the file
// under way when asked; what was copied by then is in the library.
TEST_F(OpenPaths, AnImportShowsItsProgressAndStopsAfterTheFileUnderWay) {
    for (int i = 1; i <= 6; ++i) {
        wav(QStringLiteral("Many/%1 Song.wav").arg(i));
    }
    s.setProgressThrottle(0ms);
    std::vector<AppState::ImportProgress> seen;
    const auto note = [&] {
        const std::optional<AppState::ImportProgress>& p = s.importProgress();
        if (p && (seen.empty() || seen.back().done != p->done || seen.back().current != p->current ||
                  seen.back().stopping != p->stopping)) {
            seen.push_back(*p);
            if (p->done == 2 && !p->stopping) {
                s.cancelImport();
            }
        }
    };
    const QMetaObject::Connection watch = QObject::connect(&s, &AppState::changed, note);
    const QMetaObject::Connection ticks = QObject::connect(&s, &AppState::progressChanged, note);
    const size_t before = s.tracks()->size();
    runTask(s.importPaths({media(QStringLiteral("Many"))}));
    QObject::disconnect(watch);
    QObject::disconnect(ticks);

    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].done, 0);
    EXPECT_EQ(seen[0].total, 6);
    EXPECT_EQ(seen[1].current, QStringLiteral("1 Song.wav"));
    EXPECT_EQ(seen[2].done, 1);
    EXPECT_EQ(seen[2].current, QStringLiteral("2 Song.wav"));
    EXPECT_EQ(seen[3].done, 2);
    EXPECT_EQ(seen[3].current, QStringLiteral("3 Song.wav"));
    EXPECT_TRUE(seen[4].stopping);
    // The third file was under way when the stop came: it is copied whole, no further.
    EXPECT_EQ(s.tracks()->size(), before + 3);
    EXPECT_EQ(s.statusMessage(),
              QStringLiteral("Import stopped: added 3 of 6 item(s) to this device library"));
    EXPECT_FALSE(s.importProgress().has_value());
    const QDir library(s.localImport().libraryDirectory());
    EXPECT_EQ(library.entryList({QStringLiteral("*.wav")}, QDir::Files).size(), 3);

    // Run to its end, the import reports every file and leaves no progress behind.
    seen.clear();
    runTask(
        s.importPaths({media(QStringLiteral("Many/5 Song.wav")), media(QStringLiteral("Many/6 Song.wav"))}));
    EXPECT_EQ(s.statusMessage(), QStringLiteral("Added 2 item(s) to this device library"));
    EXPECT_FALSE(s.importProgress().has_value());
}

} // namespace
