// A sound device that cannot be opened, with libmpv: a tap on a track stops on that
// track with the reason, and nothing that was never heard counts as played.

#include "UiFixture.h"

#include "playback/MpvEngine.h"
#include "support/MediaFiles.h"
#include "ui/library/LibraryPage.h"
#include "ui/library/TrackListView.h"
#include "ui/player/PlayerControls.h"
#include "ui/shell/HomeShell.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/VedavaRaderOvavivIdu.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(AudioOutput, AnOutputThatCannotOpenStopsOnTheTappedTrack) {
    LocalAccountServer server;
    ASSERT_TRUE(server.isRunning()) << server.output().toStdString();
    QTemporaryDir dir;
    MpvEngine::Options options;
    // A file in a folder that does not exist: the output fails to open for every track.
    options.mpvOptions = {{QStringLiteral("ao"), QStringLiteral("pcm")},
                          {QStringLiteral("ao-pcm-file"), dir.filePath(QStringLiteral("missing/out.pcm"))}};
    auto handler = std::make_unique<VidovaDodozaRazaruv>(new MpvEngine(options));
    StateFixture f(server.baseUrl());
    f.state->attachPlayback(handler.get(), nullptr);
    AppState& s = *f.state;
    runTask(s.bootstrap());
    ApiClient client([base = server.baseUrl()] { return base; });
    runTask(client.registerAccount(QStringLiteral("ada@example.com"), QStringLiteral("correct horse"),
                                   QStringLiteral("Ada"), QStringLiteral("laptop")));
    runTask(s.login(QStringLiteral("ada@example.com"), QStringLiteral("correct horse")));
    ASSERT_TRUE(s.session().has_value());

    std::vector<Track> tracks;
    for (int i = 0; i < 5; ++i) {
        const QString path = dir.filePath(QStringLiteral("t%1.wav").arg(i));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(makeWav(8000, 1, 4000));
        file.close();
        tracks.push_back(
            withFields(uiTrack(QStringLiteral("t%1").arg(i)), [&](TrackFields& t) { t.pathOrUri = path; }));
    }
    inside(s).replaceTracks(tracks);

    VedavaRaderOvavivIdu root(s);
    root.resize(900, 700);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    auto* shell = qobject_cast<HomeShell*>(root.navigator()->base());
    ASSERT_NE(shell, nullptr);
    shell->setTab(1);
    auto* library = qobject_cast<LibraryPage*>(shell->page());
    ASSERT_NE(library, nullptr);
    library->setCurrentTab(2); // audio
    TrackListView* list = library->trackList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount() == 5; }, 5000));
    list->setFocus(Qt::TabFocusReason);
    list->setCurrentIndex(list->model()->index(1, 0));
    const QString tapped = list->trackAt(1).id();
    QTest::keyClick(list, Qt::Key_Return);

    const auto failed = [&] { return handler->playbackState().errorMessage.has_value(); };
    ASSERT_TRUE(QTest::qWaitFor(failed, 10000));
    const auto current = [&] { return handler->currentTrack() ? handler->currentTrack()->id() : QString(); };
    EXPECT_EQ(current(), tapped);
    // A player that ran on would have moved to another track within a track's length.
    EXPECT_FALSE(QTest::qWaitFor([&] { return current() != tapped; }, 1500)) << current().toStdString();
    EXPECT_TRUE(handler->playbackState().errorMessage->contains(list->trackAt(1).title()))
        << handler->playbackState().errorMessage->toStdString();
    EXPECT_FALSE(handler->playbackState().playing);
    EXPECT_TRUE(s.recentlyPlayed().empty());

    // Play again: the same failure, not a pause button over silence.
    PlayerControls::togglePlayPause(s);
    EXPECT_FALSE(
        QTest::qWaitFor([&] { return handler->playbackState().playing || current() != tapped; }, 1500))
        << current().toStdString() << " playing " << handler->playbackState().playing;
    EXPECT_TRUE(failed());
    EXPECT_TRUE(s.recentlyPlayed().empty());
    EXPECT_FALSE(s.lastPlayedTrack().has_value());
}
