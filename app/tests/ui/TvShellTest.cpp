// The television layout: what it shows with and without a library, the albums' order,
// and moving around it with the arrows and Enter the way a remote does.

#include "UiFixture.h"

#include "support/MediaFiles.h"
#include "ui/library/TrackListView.h"
#include "ui/player/NowPlayingScreen.h"
#include "ui/shell/Navigator.h"
#include "ui/shell/VedavaRaderOvavivIdu.h"
#include "ui/tv/AlbumGrid.h"
#include "ui/tv/AndroidTvShell.h"

#include <QFile>
#include <QTemporaryDir>

#include <QTest>

#include <gtest/gtest.h>

namespace {

// ShownTv shows a top-level window whose Navigator has the TV shell, built on the given state, as
// its base. The constructor waits until the window is active, because the focus checks and key
// clicks in the tests go to window.focusWidget(). nav is a child of window and goes with it.
struct ShownTv {
    explicit ShownTv(AppState& state, QSize size = QSize(1280, 800)) {
        window.resize(size);
        nav = new Navigator(&window);
        nav->resize(size);
        shell = new AndroidTvShell(state);
        nav->setBase(shell);
        window.show();
        window.activateWindow();
        // A window that never becomes active is recorded as a failure, but construction still
        // finishes. Later focus checks would then fail step by step.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    QWidget* focused() const { return window.focusWidget(); }
    // The row of the grid's current index. An invalid index gives -1, so "no album selected" is
    // told apart from album 0.
    int currentAlbum() const { return shell->albumGrid()->currentIndex().row(); }

    QWidget window;
    Navigator* nav;
    AndroidTvShell* shell;
};

// `count` audio tracks of the album `album`, ids prefixed with `prefix`; with `files`,
// each has a short WAV file there, so that it can be played.
std::vector<Track> albumTracks(const QString& album, const QString& prefix, int count,
                               const QTemporaryDir* files = nullptr) {
    // Each track starts from uiTrack(id) with its album replaced. With prefix "t5-" and i = 0 the
    // id is "t5-0".
    std::vector<Track> out;
    for (int i = 0; i < count; ++i) {
        const QString id = prefix + QString::number(i);
        QString path;
        if (files) {
            path = files->filePath(id + QStringLiteral(".wav"));
            // If the file cannot be opened, the failure is recorded and the write still goes
            // ahead. The track then points at a missing or empty file.
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(makeWav(8000, 1, 800));
        }
        out.push_back(withFields(uiTrack(id), [&](TrackFields& f) {
            f.album = album;
            // path stays empty when no folder was given. The track then keeps uiTrack's
            // "/music/<id>.mp3" path, which is enough for listing but not for playing.
            if (!path.isEmpty()) {
                f.pathOrUri = path;
            }
        }));
    }
    return out;
}

// Album names in the model's row order, which is the order the grid shows.
QStringList albumNames(const AlbumGridView* grid) {
    QStringList names;
    for (int row = 0; row < grid->albumModel()->rowCount(); ++row) {
        names << grid->albumModel()->albumAt(row).name;
    }
    return names;
}

} // namespace

TEST(TvShell, WithoutALibraryShowsTheSyncHintAndAnEmptyRow) {
    UiFixture ui;
    ui.bootstrap();
    ShownTv tv(ui.s());
    // With no signed-in account, the account label carries this hint instead of an address.
    EXPECT_EQ(tv.shell->accountText()->text(), QStringLiteral("Sign in on phone first"));
    EXPECT_TRUE(tv.shell->emptyText()->isVisible());
    EXPECT_EQ(tv.shell->emptyText()->text(), QStringLiteral("Sync your library to browse on TV"));
    EXPECT_FALSE(tv.shell->albumGrid()->isVisible());
    EXPECT_EQ(tv.shell->trackRow()->model()->rowCount(), 0);

    // Videos alone make no albums and no row.
    inside(ui.s()).replaceTracks({uiTrack(QStringLiteral("v1"), QStringLiteral("video"))});
    // The replacement arrives after the shell is built, so the shell has to follow library
    // changes.
    EXPECT_TRUE(tv.shell->emptyText()->isVisible());
    EXPECT_EQ(tv.shell->trackRow()->model()->rowCount(), 0);
}

// 10 + 10 + 10 + 10 + 5 tracks make 45 audio tracks. That is more than the row's limit, so the cap
// is exercised.
TEST(TvShell, AlbumsSortByCharacterCodesAndTheRowHoldsThirtyTracks) {
    UiFixture ui;
    ui.bootstrap();
    std::vector<Track> tracks;
    for (const auto& [album, prefix, count] : std::vector<std::tuple<QString, QString, int>>{
             {QStringLiteral("beta"), QStringLiteral("b"), 10},
             {QStringLiteral("Zed"), QStringLiteral("z"), 10},
             {QStringLiteral("Alpha"), QStringLiteral("a"), 10},
             {QStringLiteral("Ärger"), QStringLiteral("u"), 10},
             {QStringLiteral("alpha"), QStringLiteral("l"), 5},
         }) {
        const std::vector<Track> some = albumTracks(album, prefix, count);
        tracks.insert(tracks.end(), some.begin(), some.end());
    }
    // Unlike the first test, the library is filled before the shell exists.
    inside(ui.s()).replaceTracks(tracks);
    ShownTv tv(ui.s());
    EXPECT_FALSE(tv.shell->emptyText()->isVisible());
    EXPECT_TRUE(tv.shell->albumGrid()->isVisible());
    // "Alpha" and "Zed" come before "alpha" because capitals have lower codes. "Ärger" comes last
    // because its first character's code lies above every ASCII letter.
    EXPECT_EQ(albumNames(tv.shell->albumGrid()),
              (QStringList{QStringLiteral("Alpha"), QStringLiteral("Zed"), QStringLiteral("alpha"),
                           QStringLiteral("beta"), QStringLiteral("Ärger")}));
    ASSERT_EQ(tv.shell->trackRow()->model()->rowCount(), AndroidTvShell::trackRowLimit);
    // The first thirty audio tracks in the library's order.
    const TrackList audio = ui.s().audioTracks();
    // The row takes tracks in this library order, not grouped by the sorted albums.
    ASSERT_EQ(audio->size(), 45u);
    for (int i = 0; i < AndroidTvShell::trackRowLimit; ++i) {
        EXPECT_EQ(tv.shell->trackRow()->trackAt(i).id(), (*audio)[static_cast<size_t>(i)].id()) << i;
    }
    // Tiles of the row are 360 pixels wide, one after another.
    const QRect first = tv.shell->trackRow()->visualRect(tv.shell->trackRow()->model()->index(0, 0));
    const QRect second = tv.shell->trackRow()->visualRect(tv.shell->trackRow()->model()->index(1, 0));
    EXPECT_EQ(first.width(), AndroidTvShell::trackTileWidth);
    // right() is left() + width() - 1, so right() + 1 means the next tile starts with no gap.
    EXPECT_EQ(second.left(), first.right() + 1);
    EXPECT_EQ(second.top(), first.top());
    // Tiles of the grid: five across, 0.85 times as high as wide.
    const QRect a = tv.shell->albumGrid()->tileRect(0);
    const QRect b = tv.shell->albumGrid()->tileRect(1);
    // The same arithmetic between grid tiles: the pixels strictly between tile 0 and tile 1 number
    // exactly gap.
    EXPECT_EQ(b.left() - a.right() - 1, AlbumGridView::gap);
    EXPECT_NEAR(a.height(), a.width() * 0.85, 1.0);
    // Tile 4 on the same line as tile 0, and still inside the viewport, means five tiles fit
    // across.
    EXPECT_EQ(tv.shell->albumGrid()->tileRect(4).top(), a.top());
    EXPECT_LE(tv.shell->albumGrid()->tileRect(4).right(), tv.shell->albumGrid()->viewport()->width());
}

// Seven albums of three playable tracks each give a grid of 5 + 2 tiles. Album 5 then sits under
// album 0, and album 6 sits under album 1.
TEST(TvShell, ArrowsMoveAcrossTheGridIntoTheRowAndEnterPlaysTheAlbum) {
    UiFixture ui;
    ui.bootstrap();
    QTemporaryDir files;
    std::vector<Track> tracks;
    for (int n = 0; n < 7; ++n) {
        const std::vector<Track> some =
            albumTracks(QStringLiteral("Album %1").arg(n), QStringLiteral("t%1-").arg(n), 3, &files);
        tracks.insert(tracks.end(), some.begin(), some.end());
    }
    inside(ui.s()).replaceTracks(tracks);
    ShownTv tv(ui.s());
    AlbumGridView* grid = tv.shell->albumGrid();
    EXPECT_EQ(tv.focused(), grid); // the focus starts on the first album
    EXPECT_EQ(tv.currentAlbum(), 0);

    struct Step {
        Qt::Key key;
        QWidget* focus;
        int album;
    };
    TrackListView* row = tv.shell->trackRow();
    // Down from album 4 would be index 9, past the last album, so it lands on 6. Up from 6 goes to
    // 6 - 5 = 1. Leaving the grid for the track row keeps the grid's current album.
    const std::vector<Step> steps{
        {Qt::Key_Left, grid, 0}, // the left edge holds
        {Qt::Key_Up, grid, 0},   // so does the top
        {Qt::Key_Right, grid, 1}, {Qt::Key_Right, grid, 2}, {Qt::Key_Right, grid, 3},
        {Qt::Key_Right, grid, 4}, {Qt::Key_Right, grid, 4}, // the row's right edge holds
        {Qt::Key_Down, grid, 6},                            // the shorter row below: its last tile
        {Qt::Key_Down, row, 6},                             // out of the grid into the track row
        {Qt::Key_Up, grid, 6},                              // and back
        {Qt::Key_Up, grid, 1},    {Qt::Key_Down, grid, 6},  {Qt::Key_Left, grid, 5},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        // Each key goes to whatever widget holds the focus now, the way a remote's key would.
        QTest::keyClick(tv.focused(), steps[i].key);
        EXPECT_EQ(tv.focused(), steps[i].focus) << "step " << i;
        EXPECT_EQ(tv.currentAlbum(), steps[i].album) << "step " << i;
    }
    // The visit to the track row moved the focus there but left its current track at the first
    // one.
    EXPECT_EQ(row->currentIndex().row(), 0);

    // Album 5 is current here, so its first track, "t5-0", is expected to play.
    QTest::keyClick(grid, Qt::Key_Return);
    // Playback starts asynchronously, so the test waits up to 5 seconds for the handler to report
    // a track.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.handler->currentTrack().has_value(); }, 5000));
    EXPECT_EQ(ui.handler->currentTrack()->id(), QStringLiteral("t5-0"));
    EXPECT_NE(qobject_cast<NowPlayingScreen*>(tv.nav->top()), nullptr);
    // Escape goes back to the albums.
    QTest::keyClick(tv.nav->top(), Qt::Key_Escape);
    EXPECT_EQ(tv.nav->top(), tv.shell);
}

TEST(TvShell, TheRootShowsItForASignedInTelevision) {
    // If the account server did not start, the assertion message includes its output.
    auto server = std::make_unique<LocalAccountServer>();
    ASSERT_TRUE(server->isRunning()) << server->output().toStdString();
    UiFixture ui(server->baseUrl());
    ui.bootstrap();
    // looksLikeTv is a static shared by every test, so its value is saved here and put back at the
    // end.
    const bool before = AndroidTvShell::looksLikeTv;
    AndroidTvShell::looksLikeTv = true;
    runTask(AndroidTvShell::detect()); // no platform answer: the forced value stands
    EXPECT_TRUE(AndroidTvShell::looksLikeTv);
    // Even on a television, a signed-out state leads to the sign-in content first.
    EXPECT_EQ(VedavaRaderOvavivIdu::choose(ui.s()), VedavaRaderOvavivIdu::Content::auth);
    ui.signIn(*server);
    EXPECT_EQ(VedavaRaderOvavivIdu::choose(ui.s()), VedavaRaderOvavivIdu::Content::tv);
    {
        // The root lives only in this block, so it is destroyed before the flag changes below.
        VedavaRaderOvavivIdu root(ui.s());
        auto* shell = qobject_cast<AndroidTvShell*>(root.navigator()->base());
        ASSERT_NE(shell, nullptr);
        // signIn's default address, shown in place of the signed-out hint.
        EXPECT_EQ(shell->accountText()->text(), QStringLiteral("ada@example.com"));
    }
    AndroidTvShell::looksLikeTv = false;
    // With the flag off, the same signed-in state chooses the ordinary shell.
    EXPECT_EQ(VedavaRaderOvavivIdu::choose(ui.s()), VedavaRaderOvavivIdu::Content::shell);
    AndroidTvShell::looksLikeTv = before;
}
