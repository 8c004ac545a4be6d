// The full player, its transports, the mini player and the queue sheet, driven with
// the real audio handler on a scripted player and real audio files.

#include "UiFixture.h"

#include "support/MediaFiles.h"
#include "ui/player/MiniPlayer.h"
#include "ui/player/NowPlayingScreen.h"
#include "ui/player/PlayerControls.h"
#include "ui/player/QueueSheet.h"
#include "ui/player/Transports.h"
#include "ui/player/VideoPort.h"
#include "ui/shell/Navigator.h"
#include "ui/widgets/BufferedSeekBar.h"
#include "ui/widgets/Sheet.h"
#include "ui/widgets/VinylCover.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;

TEST(PlayerTimes, Format) {
    const std::vector<std::pair<qint64, QString>> cases = {
        {0, QStringLiteral("00:00")},         {59999, QStringLiteral("00:59")},
        {187000, QStringLiteral("03:07")},    {4500000, QStringLiteral("1:15:00")},
        {3787000, QStringLiteral("1:03:07")}, {36000000, QStringLiteral("10:00:00")},
    };
    for (const auto& [ms, text] : cases) {
        // Streaming the millisecond value labels any failing case. The cases above show that
        // seconds are truncated, not rounded: 59999 ms gives 00:59. Hours appear only from one
        // hour up and are not zero-padded: 3787000 ms is 1 h 3 min 7 s, giving 1:03:07.
        EXPECT_EQ(PlayerControls::_fmt(milliseconds(ms)), text) << ms;
    }
}

// Audio tracks backed by one real WAV file.
struct AudioLibrary {
    // The tone is written into the fixture's directory. A failed open is recorded by EXPECT_TRUE,
    // but construction still finishes, so later tests fail on playback instead of stopping here.
    explicit AudioLibrary(UiFixture& ui) {
        path = ui.f->dir.filePath(QStringLiteral("tone.wav"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(makeWav(8000, 1, 8000));
    }
    // Every track points at the same WAV file. Tracks differ only by the id "s" plus the index, so
    // two calls with the same index give tracks with the same id.
    Track track(int i) const {
        return withFields(uiTrack(QStringLiteral("s%1").arg(i)),
                          [this](TrackFields& f) { f.pathOrUri = path; });
    }
    std::vector<Track> tracks(int n) const {
        std::vector<Track> out;
        for (int i = 0; i < n; ++i) {
            out.push_back(track(i));
        }
        return out;
    }
    QString path;
};

struct ShownPlayer {
    // The window is shown before the screen is pushed, and the short wait lets the pending show,
    // resize and layout events run before a test reads geometry.
    explicit ShownPlayer(AppState& state, QSize size = QSize(900, 800)) {
        window.resize(size);
        nav = new Navigator(&window);
        nav->resize(size);
        // A base widget sits under the pushed screens. After Escape pops the only screen, the
        // depth reads 0, so the base is not counted.
        nav->setBase(new QWidget);
        window.show();
        screen = new NowPlayingScreen(state);
        nav->push(screen);
        QTest::qWait(5);
    }
    QWidget window;
    Navigator* nav;
    NowPlayingScreen* screen;
};

// With nothing playing, every text falls back to a placeholder, the record shows no artwork and
// does not spin, and the seek bar stays disabled with both clocks at 00:00.
TEST(NowPlaying, NothingPlayingShowsTheStillRecordAndADisabledSeekBar) {
    UiFixture ui;
    ui.bootstrap();
    ShownPlayer shown(ui.s());
    NowPlayingScreen& screen = *shown.screen;
    EXPECT_FALSE(screen.videoMode());
    EXPECT_EQ(screen.titleText(), QStringLiteral("Nothing playing"));
    EXPECT_EQ(screen.artistText(), QStringLiteral("Unknown artist"));
    EXPECT_EQ(screen.sourceText(), QStringLiteral("Library"));
    ASSERT_NE(screen.cover(), nullptr);
    EXPECT_FALSE(screen.cover()->showsArtwork());
    EXPECT_FALSE(screen.cover()->isSpinning());
    ASSERT_NE(screen.audioTransport(), nullptr);
    EXPECT_FALSE(screen.audioTransport()->seekBar()->isEnabled());
    EXPECT_EQ(screen.audioTransport()->positionLabel()->text(), QStringLiteral("00:00"));
    EXPECT_EQ(screen.audioTransport()->durationLabel()->text(), QStringLiteral("00:00"));
    EXPECT_EQ(screen.audioTransport()->queueButton()->text(), QStringLiteral("Queue (0)"));

    // Leaving the screen pops it.
    QTest::keyClick(&screen, Qt::Key_Escape);
    // Escape pops the screen when it is not in fullscreen. Compare the video test, where the same
    // key only leaves fullscreen.
    EXPECT_EQ(shown.nav->depth(), 0);
}

// A track without a cover after one with a cover: the record, not the previous cover,
// in the full player as in the mini player, when the next one comes by a skip.
TEST(NowPlaying, ATrackWithoutACoverShowsTheRecordNotThePreviousCover) {
    UiFixture ui;
    ui.bootstrap();
    AudioLibrary library(ui);
    const QString art = ui.f->dir.filePath(QStringLiteral("cover.png"));
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    ASSERT_TRUE(image.save(art));
    const std::vector<Track> tracks{
        withFields(library.track(0), [&](TrackFields& f) { f.artworkUrl = art; }), library.track(1),
        withFields(library.track(2), [&](TrackFields& f) { f.artworkUrl = art; })};
    // The first track, which has artwork, starts the session, and the whole list becomes the
    // queue. The middle track has no artworkUrl.
    runTask(ui.s().playTrack(tracks[0], tracks));
    ShownPlayer shown(ui.s());
    NowPlayingScreen& screen = *shown.screen;
    // Artwork appears asynchronously after the screen is built, so the test polls instead of
    // asserting at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.cover()->showsArtwork(); }, 5000));

    runTask(ui.handler->skipToNext());
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.titleText() == tracks[1].title(); }, 5000));
    // Checked twice: once as soon as the title changes, and again after playback reports playing.
    // A late update must not bring the first track's cover back onto the record.
    EXPECT_FALSE(screen.cover()->showsArtwork());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.handler->playbackState().playing; }, 2000));
    EXPECT_FALSE(screen.cover()->showsArtwork());

    runTask(ui.handler->skipToNext());
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.titleText() == tracks[2].title(); }, 5000));
    // The third track has its own artwork, which must replace the record again after the skip.
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen.cover()->showsArtwork(); }, 5000));
}

// The record is 0.7 of the shorter side wherever the window can hold it beside or
// above the controls, and the lines and the transport never overlap it.
TEST(NowPlaying, TheRecordIsSevenTenthsOfTheShorterSideAndClearOfTheControls) {
    // When fullSize is true, the record must be 0.7 of the shorter side to within half a pixel.
    // When it is false, the record only has to be smaller, because the window is too small for the
    // full size.
    struct Case {
        QSize size;
        bool fullSize;
    };
    const std::vector<Case> cases = {
        {QSize(1100, 720), true},  // the window's first size: the controls go beside the record
        {QSize(1920, 1050), true}, // a maximised window
        {QSize(700, 1000), true},  // tall: the controls go below the record
        {QSize(360, 480), false},  // the smallest window shrinks the record to fit
    };
    UiFixture ui;
    ui.bootstrap();
    AudioLibrary library(ui);
    QHash<QString, HeaderMap> headers;
    // Each case below builds a new screen over the same session of two tracks.
    runTask(ui.handler->playTracks(library.tracks(2), headers, 0));
    for (const Case& c : cases) {
        ShownPlayer shown(ui.s(), c.size);
        NowPlayingScreen& screen = *shown.screen;
        // The record size derives from the screen's size, so the test waits until the screen has
        // taken the window size, then flushes pending events before measuring.
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen.size() == c.size; }, 2000)) << c.size.width();
        QCoreApplication::processEvents();
        VinylCover* cover = screen.cover();
        ASSERT_NE(cover, nullptr);
        // Worked values: 1100x720 gives 504, 1920x1050 gives 735, 700x1000 gives 490, and 360x480
        // gives 252, which the smallest case must stay below.
        const double want = 0.7 * std::min(c.size.width(), c.size.height());
        if (c.fullSize) {
            EXPECT_NEAR(cover->coverSize(), want, 0.5) << c.size.width() << "x" << c.size.height();
        } else {
            EXPECT_LT(cover->coverSize(), want);
        }
        const double side = cover->coverSize();
        const QPoint centre = cover->mapTo(&screen, cover->rect().center());
        // The disc is rebuilt as a square of coverSize around the widget's centre in screen
        // coordinates. The overlap checks then test the drawn record, not the cover widget's whole
        // rectangle.
        const QRect disc(centre.x() - int(side / 2), centre.y() - int(side / 2), int(side), int(side));
        EXPECT_TRUE(screen.rect().contains(disc)) << c.size.width();
        AudioTransport* transport = screen.audioTransport();
        ASSERT_NE(transport, nullptr);
        const QRect controls(transport->mapTo(&screen, QPoint(0, 0)), transport->size());
        EXPECT_TRUE(screen.rect().contains(controls)) << c.size.width();
        // Both the transport and the title label must keep clear of the disc, and the transport
        // must also lie fully inside the screen.
        EXPECT_FALSE(controls.intersects(disc)) << c.size.width();
        QWidget* title = screen.findChild<QWidget*>(QStringLiteral("nowPlayingTitle"));
        ASSERT_NE(title, nullptr);
        EXPECT_FALSE(QRect(title->mapTo(&screen, QPoint(0, 0)), title->size()).intersects(disc))
            << c.size.width();
    }
}

TEST(NowPlaying, TheAudioSeekBarSeeksOnlyWhenReleased) {
    UiFixture ui;
    ui.bootstrap();
    AudioLibrary library(ui);
    std::vector<Track> tracks = library.tracks(3);
    QHash<QString, HeaderMap> headers;
    runTask(ui.handler->playTracks(tracks, headers, 0));
    // The scripted player reports 75 minutes, which is 4500000 ms and shows as 1:15:00 by the
    // format rules tested above.
    ui.scripted->reportDuration(std::chrono::seconds(75 * 60));
    ShownPlayer shown(ui.s());
    AudioTransport* transport = shown.screen->audioTransport();
    ASSERT_NE(transport, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return transport->seekBar()->isEnabled(); }, 2000));
    EXPECT_EQ(transport->durationLabel()->text(), QStringLiteral("1:15:00"));
    EXPECT_EQ(shown.screen->titleText(), tracks[0].title());
    EXPECT_EQ(transport->queueButton()->text(), QStringLiteral("Queue (3)"));

    BufferedSeekBar* bar = transport->seekBar();
    // The seek count is captured before the drag, so seeks made while starting playback are not
    // counted.
    const size_t seeksBefore = ui.scripted->seeks.size();
    const int y = bar->height() / 2;
    // Positions are measured along the groove between the two insets: the press lands at a quarter
    // of it and the drag moves to the middle.
    const int track = bar->width() - 2 * BufferedSeekBar::inset;
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(BufferedSeekBar::inset + track / 4, y));
    QTest::mouseMove(bar, QPoint(BufferedSeekBar::inset + track / 2, y));
    // During the wait the clock ticks. No seek may be sent, and the bar must keep showing the held
    // drag value rather than the playback position.
    QTest::qWait(300); // the clock refreshes meanwhile; the drag value holds
    EXPECT_EQ(ui.scripted->seeks.size(), seeksBefore);
    ASSERT_TRUE(transport->dragValue().has_value());
    EXPECT_EQ(bar->value(), *transport->dragValue());
    // The expected seek target is read from the bar before release, at the same x the release
    // uses.
    const qint64 released = bar->valueAt(BufferedSeekBar::inset + track / 2);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(BufferedSeekBar::inset + track / 2, y));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.scripted->seeks.size() == seeksBefore + 1; }, 2000));
    // The seek is recorded as a duration and compared in whole milliseconds with the bar's value.
    EXPECT_EQ(std::chrono::duration_cast<milliseconds>(ui.scripted->seeks.back()).count(), released);
    EXPECT_FALSE(transport->dragValue().has_value());
}

TEST(QueueSheetList, ListsTheWholeCatalogAndEditsIt) {
    UiFixture ui;
    ui.bootstrap();
    AudioLibrary library(ui);
    std::vector<Track> tracks = library.tracks(300);
    QHash<QString, HeaderMap> headers;
    // Playback starts at index 2, so the third entry must be marked current.
    runTask(ui.handler->playTracks(tracks, headers, 2));
    // The scripted player holds at most five sources, yet the sheet below must list all 300
    // entries from the handler's catalog.
    ASSERT_LE(ui.scripted->sourceCount(), 5); // only a window is loaded

    QWidget window;
    window.resize(700, 900);
    window.show();
    QueueSheet sheet(ui.s(), &window);
    sheet.show();
    EXPECT_EQ(sheet.headerText(), QStringLiteral("Queue · 300"));
    std::vector<QueueEntry*> entries = sheet.entries();
    ASSERT_EQ(entries.size(), 300u);
    EXPECT_TRUE(entries[2]->isCurrent());
    EXPECT_FALSE(entries[3]->isCurrent());
    // The object name is checked exactly as q-s2-2 for the entry of track s2 at position 2.
    EXPECT_EQ(entries[2]->objectName(), QStringLiteral("q-s2-2"));
    EXPECT_TRUE(sheet.clearButton()->isEnabled());

    // A swipe from the end towards the start removes the entry.
    QueueEntry* fifth = entries[5];
    // The swipe on entries[5] presses near its right edge, passes the middle, and releases near
    // the left edge, so it travels almost the full width towards the start.
    const int y = fifth->height() / 2;
    QTest::mousePress(fifth, Qt::LeftButton, {}, QPoint(fifth->width() - 10, y));
    QTest::mouseMove(fifth, QPoint(fifth->width() / 2, y));
    QTest::mouseMove(fifth, QPoint(10, y));
    QTest::mouseRelease(fifth, Qt::LeftButton, {}, QPoint(10, y));
    // Removal goes through the handler. The catalog shrinks first, then the sheet rebuilds, so
    // each is awaited separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.handler->catalog().size() == 299u; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.entries().size() == 299u; }, 2000));

    // Clearing removes all but the playing entry, which leaves one entry that is still current.
    sheet.clearButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.handler->catalog().size() == 1u; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.entries().size() == 1u; }, 2000));
    EXPECT_TRUE(sheet.entries().front()->isCurrent());

    // Removing the last entry empties the sheet and stops playback.
    QTest::keyClick(sheet.entries().front(), Qt::Key_Delete);
    // Deleting the last entry empties the catalog. The sheet then shows its empty label, a zero
    // count and a disabled clear button, and playback is no longer playing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.handler->catalog().empty(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sheet.findChild<QLabel*>(QStringLiteral("queueEmpty")) != nullptr; }, 2000));
    EXPECT_EQ(sheet.headerText(), QStringLiteral("Queue · 0"));
    EXPECT_FALSE(sheet.clearButton()->isEnabled());
    EXPECT_FALSE(ui.handler->playbackState().playing);
}

TEST(QueueSheetList, TapPlaysThatEntry) {
    UiFixture ui;
    ui.bootstrap();
    AudioLibrary library(ui);
    QHash<QString, HeaderMap> headers;
    runTask(ui.handler->playTracks(library.tracks(10), headers, 0));
    QWidget window;
    window.show();
    QueueSheet sheet(ui.s(), &window);
    sheet.show();
    sheet.entries()[7]->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.handler->currentAbsoluteIndex() == 7; }, 5000));
    // The entry list is polled for emptiness before it is indexed, because it may be briefly empty
    // while being rebuilt.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !sheet.entries().empty() && sheet.entries()[7]->isCurrent(); }, 2000));
}

TEST(MiniPlayerBar, HiddenUntilSomethingPlaysThenShowsIt) {
    UiFixture ui;
    ui.bootstrap();
    AudioLibrary library(ui);
    QWidget window;
    auto* mini = new MiniPlayer(ui.s(), &window);
    window.show();
    // The mini player is hidden while nothing is loaded and becomes visible once playback starts.
    EXPECT_FALSE(mini->isVisible());
    // The first track has its artist removed, so the mini player must fall back to "Unknown
    // artist".
    const Track anonymous = withFields(library.track(1), [](TrackFields& f) { f.artist.reset(); });
    std::vector<Track> tracks{anonymous, library.track(2)};
    QHash<QString, HeaderMap> headers;
    runTask(ui.handler->playTracks(tracks, headers, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mini->isVisible(); }, 2000));
    EXPECT_EQ(mini->titleText(), anonymous.title());
    EXPECT_EQ(mini->artistText(), QStringLiteral("Unknown artist"));
    EXPECT_EQ(mini->sourceText(), anonymous.sourceLabel());
    QSignalSpy taps(mini, &MiniPlayer::tapped);
    // A click on the bar's body, away from its buttons, emits tapped exactly once. The next button
    // instead moves the handler to index 1.
    QTest::mouseClick(mini, Qt::LeftButton, {}, QPoint(100, 30));
    EXPECT_EQ(taps.count(), 1);
    mini->nextButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.handler->currentAbsoluteIndex() == 1; }, 5000));
}

// A video session stand-in: the real one plays through libmpv's render API, which
// these window tests do not drive. It records what the screens ask of it.
class RecordingVideoPort : public VideoPort {
public:
    // Tests set these fields directly and call announce, and the screens then read them back
    // through the overrides below.
    std::optional<Track> open;
    bool playing = false;
    Duration now{0};
    Duration length{0};
    std::optional<QString> error;
    // Every requested seek position is kept in call order, which lets the tests count and compare
    // seeks.
    std::vector<Duration> seeks;
    QStringList cueLoads;
    std::vector<bool> fullscreenCalls;

    std::optional<Track> track() const override { return open; }
    bool isPlaying() const override { return playing; }
    Duration position() const override { return now; }
    Duration duration() const override { return length; }
    std::optional<QString> errorText() const override { return error; }
    void togglePlay() override { playing = !playing; }
    void seek(Duration position) override { seeks.push_back(position); }
    void notifyFullscreen(bool fullscreen) override { fullscreenCalls.push_back(fullscreen); }
    QWidget* createSurface(QWidget*) override { return nullptr; }
    // Each load records the track id and returns one cue covering 0 to 5000 ms with text naming
    // the track. Any position inside that span shows "Hello from" plus the id.
    QCoro::Task<std::vector<SubtitleCue>> loadCues(Track track) override {
        cueLoads << track.id();
        std::vector<SubtitleCue> cues;
        cues.push_back({milliseconds(0), milliseconds(5000), QStringLiteral("Hello from ") + track.id()});
        co_return cues;
    }
    // Emits changed, which prompts the screens to read the fields again.
    void announce() { emit changed(); }
};

TEST(VideoTransportControls, NudgesStayWithinTheVideo) {
    UiFixture ui;
    auto* port = new RecordingVideoPort;
    port->open = uiTrack(QStringLiteral("v"), QStringLiteral("video"));
    port->length = milliseconds(60000);
    VideoPort::attach(ui.s(), port);
    VideoTransport transport(*port, ui.s().playback());
    port->now = milliseconds(55000);
    // Nudges move by seconds and are clamped to the video: 55000 plus 10 s clamps to 60000, and
    // 4000 minus 10 s clamps to 0. A length of 0 removes the upper bound, so 90000 becomes 100000.
    transport.nudge(10);
    port->now = milliseconds(4000);
    transport.nudge(-10);
    port->now = milliseconds(20000);
    transport.nudge(10);
    port->length = milliseconds(0); // unknown length: no upper bound
    port->now = milliseconds(90000);
    transport.nudge(10);
    ASSERT_EQ(port->seeks.size(), 4u);
    EXPECT_EQ(port->seeks[0], milliseconds(60000));
    EXPECT_EQ(port->seeks[1], milliseconds(0));
    EXPECT_EQ(port->seeks[2], milliseconds(30000));
    EXPECT_EQ(port->seeks[3], milliseconds(100000));

    // The slider seeks on every step of a drag.
    port->length = milliseconds(60000);
    // A refresh gives the slider the restored 60000 ms length before the drag. The resize gives
    // the slider a width, so x positions map to values.
    transport.refresh();
    transport.resize(448, 120);
    transport.show();
    BufferedSeekBar* slider = transport.slider();
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(BufferedSeekBar::inset + 100, slider->height() / 2));
    QTest::mouseMove(slider, QPoint(BufferedSeekBar::inset + 200, slider->height() / 2));
    // The press and the move each seek immediately, which brings the count from four to six. The
    // release must add nothing.
    EXPECT_EQ(port->seeks.size(), 6u);
    EXPECT_EQ(port->seeks.back(), milliseconds(slider->valueAt(BufferedSeekBar::inset + 200)));
    // Dragging to the right must move the seek target later than the press position.
    EXPECT_GT(port->seeks.back(), port->seeks[4]);
    QTest::mouseRelease(slider, Qt::LeftButton, {},
                        QPoint(BufferedSeekBar::inset + 200, slider->height() / 2));
    EXPECT_EQ(port->seeks.size(), 6u);
}

TEST(NowPlayingVideo, CuesLoadOncePerVideoAndClearForAudio) {
    UiFixture ui;
    ui.bootstrap();
    auto* port = new RecordingVideoPort;
    port->open = uiTrack(QStringLiteral("v1"), QStringLiteral("video"));
    port->length = milliseconds(60000);
    port->now = milliseconds(1000);
    VideoPort::attach(ui.s(), port);
    ShownPlayer shown(ui.s());
    NowPlayingScreen& screen = *shown.screen;
    EXPECT_TRUE(screen.videoMode());
    // In video mode, the source label gains the " · Video" suffix.
    EXPECT_EQ(screen.sourceText(), port->open->sourceLabel() + QStringLiteral(" · Video"));
    // Cues load asynchronously. At 1000 ms the caption falls inside the single cue.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen.cues().empty(); }, 2000));
    EXPECT_EQ(screen.captionText(), QStringLiteral("Hello from v1"));
    const auto* caption = screen.findChild<QLabel*>(QStringLiteral("caption"));
    ASSERT_NE(caption, nullptr);
    // The caption must render plain text, so no markup in a cue is treated as formatting.
    EXPECT_EQ(caption->textFormat(), Qt::PlainText) << "no markup of a subtitle file is interpreted";
    ASSERT_NE(screen.videoTransport(), nullptr);
    EXPECT_TRUE(screen.videoTransport()->subtitlesButton()->isVisibleTo(screen.videoTransport()));
    EXPECT_EQ(screen.videoTransport()->subtitlesButton()->toolTip(), QStringLiteral("Hide subtitles"));

    port->now = milliseconds(2000);
    port->announce();
    port->announce();
    // Repeated change signals for the same track id must not load the cues again.
    EXPECT_EQ(port->cueLoads, QStringList{"v1"});

    // Turning subtitles off empties the caption and flips the button's tooltip to its "Show" form.
    screen.videoTransport()->subtitlesButton()->click();
    EXPECT_FALSE(screen.subtitlesOn());
    EXPECT_TRUE(screen.captionText().isEmpty());
    EXPECT_EQ(screen.videoTransport()->subtitlesButton()->toolTip(), QStringLiteral("Show subtitles"));

    port->open = uiTrack(QStringLiteral("v2"), QStringLiteral("video"));
    port->announce();
    // A new track id triggers a second load, and the screen's cue owner switches to v2.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return screen.cuesTrackId() == QStringLiteral("v2") && !screen.cues().empty(); }, 2000));
    EXPECT_EQ(port->cueLoads, (QStringList{"v1", "v2"}));

    // A player error covers the picture; the controls stay usable.
    port->error = QStringLiteral("Video failed: codec not supported");
    port->announce();
    // An error text is shown over the picture, while the transport stays enabled.
    EXPECT_EQ(screen.videoErrorText(), QStringLiteral("Video failed: codec not supported"));
    EXPECT_TRUE(screen.videoTransport()->isEnabled());
    screen.videoTransport()->fullscreenButton()->click();
    EXPECT_TRUE(screen.isFullscreen());
    // Entering fullscreen is reported to the port exactly once with true.
    EXPECT_EQ(port->fullscreenCalls, std::vector<bool>{true});
    // Escape only leaves fullscreen here, so the navigator still holds the screen.
    QTest::keyClick(&screen, Qt::Key_Escape);
    EXPECT_FALSE(screen.isFullscreen());
    EXPECT_EQ(shown.nav->depth(), 1); // Escape left fullscreen, not the screen

    port->open.reset();
    port->error.reset();
    // With no open track, the screen returns to audio mode, and both the cues and their owner id
    // are cleared.
    port->announce();
    EXPECT_FALSE(screen.videoMode());
    EXPECT_TRUE(screen.cues().empty());
    EXPECT_FALSE(screen.cuesTrackId().has_value());
}

} // namespace
