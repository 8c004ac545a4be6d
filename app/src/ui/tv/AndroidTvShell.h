#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

class AlbumGridView;
class AppState;
class QLabel;
class QStackedWidget;
class TrackListView;

// The layout for a television across the room: the program's name and the account,
// a grid of albums that Enter plays, and one row of tracks. No tabs, no mini player;
// the arrows move the focus, which is always visible.
class AndroidTvShell : public QWidget {
    Q_OBJECT
public:
    static constexpr int trackRowLimit = 30;
    static constexpr int trackTileWidth = 360;

    // Whether the root shows this layout: the build's FORCE_TV_UI, the --tv switch,
    // or what detection found.
    static bool looksLikeTv;
    // Asks the platform whether it is a television. Desktop platforms have no answer to
    // give, so the value that was forced (build setting or command line) stands.
    static QCoro::Task<> detect();

    explicit AndroidTvShell(AppState& state, QWidget* parent = nullptr);

    AlbumGridView* albumGrid() const { return m_grid; }
    TrackListView* trackRow() const { return m_tracks; }
    QLabel* accountText() const { return m_account; }
    // The hint shown instead of the grid when there are no albums.
    QLabel* emptyText() const { return m_empty; }
    void activateAlbum(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    // Gives the keyboard to the albums (or the tracks without albums), so that the
    // focus is visible from the first frame.
    void takeFocus();

    AppState& m_state;
    QLabel* m_account;
    QStackedWidget* m_albums;
    QLabel* m_empty;
    AlbumGridView* m_grid;
    TrackListView* m_tracks;
    qint64 m_shownGeneration = -1;
};
