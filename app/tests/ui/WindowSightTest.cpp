// A video keeps playing while the window is out of sight only when background playback
// is on: the window minimised, hidden, or the program suspended by the system.

#include "SourcesUiFixture.h"

#include "ui/shell/VedavaRaderOvavivIdu.h"

namespace {

enum class Leaves { minimised, hidden, suspended };

} // namespace

TEST(WindowSight, AVideoPausesOutOfSightUnlessBackgroundPlaybackIsOn) {
    SourcesUi ui;
    ASSERT_TRUE(ui.server.isRunning()) << ui.server.output().toStdString();
    AppState& s = ui.s();
    const QString clip = makeVideo(ui.f.state.dir.filePath(QStringLiteral("media/clip.mkv")),
                                   QStringLiteral("testsrc=size=160x120:rate=25"), 30);
    const Track video = ui.f.localTrack(QStringLiteral("v1"), clip, QStringLiteral("video"));
    VideoSession& session = *s.videoSession();

    struct Case {
        const char* name;
        Leaves leaves;
        bool background;
        bool keepsPlaying;
    };
    for (const Case& c : {
             Case{"minimised, background off", Leaves::minimised, false, false},
             Case{"hidden, background off", Leaves::hidden, false, false},
             Case{"suspended, background off", Leaves::suspended, false, false},
             Case{"minimised, background on", Leaves::minimised, true, true},
         }) {
        SCOPED_TRACE(c.name);
        s.preferences().setBackgroundVideoPlayback(c.background);
        VedavaRaderOvavivIdu root(s);
        ASSERT_EQ(root.content(), VedavaRaderOvavivIdu::Content::shell);
        root.resize(900, 700);
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
        runTask(s.playTrack(video, {video}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return session.isPlaying(); }, 10000));

        switch (c.leaves) {
        case Leaves::minimised:
            root.showMinimized();
            break;
        case Leaves::hidden:
            root.hide();
            break;
        case Leaves::suspended:
            // What the platform reports when the system suspends the program.
            emit qGuiApp->applicationStateChanged(Qt::ApplicationSuspended);
            break;
        }
        if (c.keepsPlaying) {
            // Playing on means the position moves on after the window went away.
            const auto at = session.position();
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return session.position() > at + std::chrono::milliseconds(300); }, 10000));
            EXPECT_TRUE(session.isPlaying());
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !session.isPlaying(); }, 5000));
        }
        runTask(s.stopPlayback());
    }
}
