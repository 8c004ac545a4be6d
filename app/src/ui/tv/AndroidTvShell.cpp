/*
 * Builds the television layout and keeps it in step with AppState. Every state change calls
 * refresh, which always updates the account line but rebuilds the album grid and track row only
 * when the library generation differs from the one last shown, keeping the focused album by name
 * across a rebuild. Focus moves between the two areas by keys: Down on the grid's last row hands
 * it to the track row, and Up in the track row, caught by an event filter, hands it back. Enter,
 * Select or a click on an album plays it and opens the now-playing screen.
 */
#include "AndroidTvShell.h"

#include "core/AppConfig.h"
#include "core/Guard.h"
#include "state/AppState.h"
#include "ui/library/ImportProgressStrip.h"
#include "ui/library/TrackListView.h"
#include "ui/player/NowPlayingScreen.h"
#include "ui/theme/AppTheme.h"
#include "ui/tv/AlbumGrid.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

// Set during static initialisation from AppConfig; detect leaves it as it is.
bool AndroidTvShell::looksLikeTv = AppConfig::forceTvUi();

QCoro::Task<> AndroidTvShell::detect() {
    // No desktop platform says "television"; leaving the flag keeps a forced layout.
    co_return;
}

AndroidTvShell::AndroidTvShell(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_account(new QLabel(this)), m_albums(new QStackedWidget(this)),
      m_empty(new QLabel(QStringLiteral("Sync your library to browse on TV"), m_albums)),
      m_grid(new AlbumGridView(m_albums)),
      m_tracks(new TrackListView(state, TrackListView::QueueRule::windowAround, this)) {
    setObjectName(QStringLiteral("tvShell"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("Rizazo Dedod Oruzor"), this);
    title->setFont(AppTheme::font(44, QFont::ExtraBold));
    column->addWidget(title);
    column->addSpacing(8);
    m_account->setObjectName(QStringLiteral("tvAccount"));
    m_account->setFont(AppTheme::font(20));
    setThemeRole(m_account, ThemeRole::muted);
    column->addWidget(m_account);
    column->addSpacing(24);
    auto* heading = new QLabel(QStringLiteral("Albums"), this);
    heading->setFont(AppTheme::font(26, QFont::Bold));
    column->addWidget(heading);
    column->addSpacing(12);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setFont(AppTheme::font(20));
    setThemeRole(m_empty, ThemeRole::muted);
    m_albums->addWidget(m_empty);
    m_albums->addWidget(m_grid);
    column->addWidget(m_albums, 1);
    column->addSpacing(12);
    m_tracks->setObjectName(QStringLiteral("tvTrackRow"));
    // One horizontal row of fixed-width tiles, with no wrapping and no scroll bars.
    m_tracks->setFlow(QListView::LeftToRight);
    m_tracks->setWrapping(false);
    m_tracks->setRowWidth(trackTileWidth);
    m_tracks->setFixedHeight(120);
    m_tracks->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_tracks->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tracks->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(m_tracks);
    // Files dropped on the window are imported here too.
    column->addWidget(new ImportProgressStrip(state, this));

    connect(m_grid, &AlbumGridView::albumActivated, this, &AndroidTvShell::activateAlbum);
    // A pointer works too, for a television layout on a computer.
    connect(m_grid, &QListView::clicked, this,
            [this](const QModelIndex& index) { activateAlbum(index.row()); });
    // With an empty track row nothing happens and the focus stays in the grid; otherwise the first
    // track is made current if none is, so the row shows a focus.
    connect(m_grid, &AlbumGridView::leaveDown, this, [this] {
        if (m_tracks->model()->rowCount() > 0) {
            if (!m_tracks->currentIndex().isValid()) {
                m_tracks->setCurrentIndex(m_tracks->model()->index(0, 0));
            }
            m_tracks->setFocus(Qt::TabFocusReason);
        }
    });
    // Lets eventFilter catch Up inside the track row.
    m_tracks->installEventFilter(this);
    connect(&state, &AppState::changed, this, &AndroidTvShell::refresh);
    // The content is built first so takeFocus can see whether albums or tracks exist.
    refresh();
    takeFocus();
}

void AndroidTvShell::takeFocus() {
    // With neither albums nor tracks the focus is left where it is.
    if (m_grid->albumModel()->rowCount() > 0) {
        m_grid->setFocus(Qt::OtherFocusReason);
    } else if (m_tracks->model()->rowCount() > 0) {
        if (!m_tracks->currentIndex().isValid()) {
            m_tracks->setCurrentIndex(m_tracks->model()->index(0, 0));
        }
        m_tracks->setFocus(Qt::OtherFocusReason);
    }
}

void AndroidTvShell::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QWidget* focus = window()->focusWidget();
    // Takes the focus only when it is outside the shell, so showing the shell again keeps a focus
    // already in the track row.
    if (!focus || !isAncestorOf(focus)) {
        takeFocus();
    }
}

void AndroidTvShell::refresh() {
    m_account->setText(m_state.session() ? m_state.session()->user.email
                                         : QStringLiteral("Sign in on phone first"));
    // The account line changes on every call; the rest only when the library generation moved.
    // m_shownGeneration starts at -1.
    if (m_state.libraryGeneration() == m_shownGeneration) {
        return;
    }
    m_shownGeneration = m_state.libraryGeneration();
    // Remembered before setAlbums resets the model and the grid jumps back to row 0.
    const QString focusedAlbum = m_grid->currentIndex().isValid()
                                     ? m_grid->albumModel()->albumAt(m_grid->currentIndex().row()).name
                                     : QString();
    std::vector<AlbumGridModel::Album> albums;
    for (const GroupIndex::Group& group : m_state.albums().groups()) {
        albums.push_back({group.name, group.tracks});
    }
    // QString's operator< compares code units, so case and accents are not folded: uppercase names
    // sort before lowercase ones.
    std::sort(albums.begin(), albums.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    const auto kept =
        std::find_if(albums.begin(), albums.end(), [&](const auto& a) { return a.name == focusedAlbum; });
    // With duplicate names the first match wins; an album that no longer exists falls back to row
    // 0.
    const int keptRow = kept == albums.end() ? 0 : static_cast<int>(kept - albums.begin());
    const bool empty = albums.empty();
    m_grid->albumModel()->setAlbums(std::move(albums));
    if (!empty) {
        m_grid->setCurrentIndex(m_grid->albumModel()->index(keptRow, 0));
    }
    // The cast gives both branches of the conditional one type.
    m_albums->setCurrentWidget(empty ? static_cast<QWidget*>(m_empty) : m_grid);

    const TrackRows audio = m_state.tracksOfKind(false);
    // Only audio tracks, at most trackRowLimit (30) of them, handed to the row in a shared vector.
    m_tracks->setTracks(std::make_shared<const std::vector<Track>>(audio.slice(0, trackRowLimit)));
}

void AndroidTvShell::activateAlbum(int row) {
    // Rows outside the grid and albums without tracks are ignored.
    if (row < 0 || row >= m_grid->albumModel()->rowCount()) {
        return;
    }
    const std::vector<Track> tracks = m_grid->albumModel()->albumAt(row).tracks;
    if (tracks.empty()) {
        return;
    }
    // playTrack gets the album's first track together with the whole list; the task runs detached,
    // tagged with the shell's name.
    startDetached(m_state.playTrack(tracks.front(), tracks), QStringLiteral("AndroidTvShell"));
    openNowPlaying(this, m_state);
}

bool AndroidTvShell::eventFilter(QObject* watched, QEvent* event) {
    // Up from the track row goes back to the albums.
    if (watched == m_tracks && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Up && m_grid->isVisible()) {
        m_grid->setFocus(Qt::BacktabFocusReason);
        // Returning true consumes the key so the track row never sees it.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void AndroidTvShell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Fills the whole shell with one fixed background colour.
    p.fillRect(rect(), QColor(0x07, 0x0B, 0x0A));
}
