/*
 * Shows one playlist's tracks and offers play all, rename and delete. refresh runs on every
 * AppState change. It reads the state's current copy of the playlist by id, updates the shortened
 * title, and rebuilds the track list only when the shown ids or the library generation changed. It
 * then switches the stack between the empty text and the list. Play, rename and delete run as
 * detached coroutines that hold the page and the state through QPointer and check them after each
 * await, since either may be gone by then.
 */
#include "PlaylistDetailPage.h"

#include "core/Guard.h"
#include "state/AppState.h"
#include "ui/library/GroupIndexList.h"
#include "ui/library/TrackListView.h"
#include "ui/playlists/PlaylistFlows.h"
#include "ui/theme/AppTheme.h"
#include "ui/widgets/BarButton.h"
#include "ui/widgets/Dialogs.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSet>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The stack positions; the inserts below use them, so the enum and the insert order must agree.
enum Content { emptyContent = 0, tracksContent = 1 };

// The values the menu actions carry; onMenuChoice compares against them.
const QString kRename = QStringLiteral("rename");
const QString kDelete = QStringLiteral("delete");

} // namespace

PlaylistDetailPage::PlaylistDetailPage(AppState& state, Playlist given, QWidget* parent)
    : Route(parent), m_state(state), m_given(std::move(given)), m_menu(new QMenu(this)),
      m_content(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("playlistDetailPage"));
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* actions = new QWidget(this);
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(4);
    m_play = barButton(IconKind::play, QStringLiteral("Play all"), actions);
    m_play->setObjectName(QStringLiteral("playAll"));
    m_more = barButton(IconKind::moreVert, QStringLiteral("More"), actions);
    m_more->setObjectName(QStringLiteral("playlistMenuButton"));
    m_more->setPopupMode(QToolButton::InstantPopup);
    m_more->setMenu(m_menu);
    actionRow->addWidget(m_play);
    actionRow->addWidget(m_more);
    QWidget* bar = makeRouteTitleBar(this, m_given.name, actions);
    // The label is found by its object name and used at once, so the bar must hold a QLabel named
    // "routeTitle".
    m_title = bar->findChild<QLabel*>(QStringLiteral("routeTitle"));
    // Plain text, so a name with markup characters shows as typed.
    m_title->setTextFormat(Qt::PlainText);
    // A long name is shortened with an ellipsis instead of widening the window.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Lets eventFilter shorten the title again whenever the label's width changes.
    m_title->installEventFilter(this);
    column->addWidget(bar);

    m_menu->setObjectName(QStringLiteral("playlistMenu"));
    for (const auto& [label, value] :
         {std::pair{QStringLiteral("Rename"), kRename}, std::pair{QStringLiteral("Delete"), kDelete}}) {
        QAction* action = m_menu->addAction(label);
        action->setData(value);
        // The lambda keeps its own copy of the value, and that copy is what onMenuChoice receives.
        connect(action, &QAction::triggered, this, [this, value = value] { onMenuChoice(value); });
    }

    m_empty = new QLabel(QStringLiteral("Empty playlist — add tracks from the library menu."), m_content);
    m_empty->setObjectName(QStringLiteral("emptyPlaylist"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setContentsMargins(24, 24, 24, 24);
    setThemeRole(m_empty, ThemeRole::muted);
    // No queue of its own: a tap plays within the library's search result.
    m_list = new TrackListView(state, TrackListView::QueueRule::none, m_content);
    m_list->setObjectName(QStringLiteral("playlistTracks"));
    // Inserted at the enum's positions, so setCurrentIndex in refresh picks the right child.
    m_content->insertWidget(emptyContent, m_empty);
    m_content->insertWidget(tracksContent, m_list);
    column->addWidget(m_content, 1);

    connect(m_play, &QToolButton::clicked, this, [this] {
        // playlist() is read at click time, so the newest version of the playlist plays.
        startDetached(PlaylistFlows::play(QPointer<QWidget>(this), QPointer<AppState>(&m_state), playlist()),
                      QStringLiteral("PlaylistDetailPage"));
    });
    // Connected before the first refresh, so no change can fall between the two.
    connect(&state, &AppState::changed, this, &PlaylistDetailPage::refresh);
    refresh();
}

Playlist PlaylistDetailPage::playlist() const {
    // A linear search by id; when the state no longer has it (for example just after a delete),
    // the playlist given at construction is shown.
    for (const Playlist& p : m_state.playlists()) {
        if (p.id == m_given.id) {
            return p;
        }
    }
    return m_given;
}

std::vector<Track> PlaylistDetailPage::tracksOf(const AppState& state, const Playlist& playlist) {
    // A playlist naming one track twice still lists it once.
    QSet<QString> ids;
    for (const PlaylistItem& item : playlist.items) {
        ids.insert(item.trackId);
    }
    std::vector<Track> out;
    // Walking the library, not the items, gives library order: items [b, a, b] over a library [a,
    // b, c] give [a, b].
    for (const Track& t : *state.tracks()) {
        // Each id once, also when the library holds a track twice.
        if (ids.remove(t.id())) {
            out.push_back(t);
        }
    }
    return out;
}

void PlaylistDetailPage::refresh() {
    const Playlist shown = playlist();
    // The full name is kept; showTitle fits it to the label.
    m_titleText = shown.name;
    showTitle();
    std::vector<Track> tracks = tracksOf(m_state, shown);
    QStringList ids;
    for (const Track& t : tracks) {
        ids << t.id();
    }
    // The rows are rebuilt only when what they show changed, so the scroll position and
    // the keyboard's row survive the many notifications of a playing track.
    if (ids != m_shownIds || m_state.libraryGeneration() != m_shownGeneration) {
        m_shownIds = ids;
        m_shownGeneration = m_state.libraryGeneration();
        // As on the card list, the row number is kept and clamped: row 7 with 4 tracks left makes
        // row 3 current.
        const int keep = m_list->currentIndex().row();
        m_list->setTracks(std::make_shared<const std::vector<Track>>(std::move(tracks)));
        if (keep >= 0 && m_list->model()->rowCount() > 0) {
            m_list->setCurrentIndex(
                m_list->model()->index(std::min(keep, m_list->model()->rowCount() - 1), 0));
        }
    }
    // m_shownIds always matches the list as last built, so the empty text shows exactly when the
    // list has no rows.
    m_content->setCurrentIndex(m_shownIds.isEmpty() ? emptyContent : tracksContent);
}

void PlaylistDetailPage::showTitle() {
    // Before layout the label may still be narrow; the resize that follows runs showTitle again.
    const int width = std::max(0, m_title->width());
    m_title->setText(m_title->fontMetrics().elidedText(m_titleText, Qt::ElideRight, width));
    m_title->setToolTip(m_titleText);
}

bool PlaylistDetailPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_title && event->type() == QEvent::Resize) {
        showTitle();
    }
    // The event is only observed and still goes on to the label.
    return Route::eventFilter(watched, event);
}

void PlaylistDetailPage::onMenuChoice(const QString& value) {
    // Values other than the two known ones are ignored.
    if (value == kRename) {
        startDetached(_rename(QPointer<PlaylistDetailPage>(this)), QStringLiteral("PlaylistDetailPage"));
    } else if (value == kDelete) {
        startDetached(_delete(QPointer<PlaylistDetailPage>(this)), QStringLiteral("PlaylistDetailPage"));
    }
}

QCoro::Task<> PlaylistDetailPage::_rename(QPointer<PlaylistDetailPage> self) {
    // Only a live, shown page opens the dialog.
    if (!self || !self->isVisible()) {
        co_return;
    }
    QPointer<AppState> state(&self->m_state);
    // The id is taken before the dialog opens, so the rename goes to this playlist even if the
    // state changes while the user types.
    const Playlist current = self->playlist();
    PlaylistFlows::NameDialog ask{QStringLiteral("Rename playlist"), QStringLiteral("renamePlaylistDialog"),
                                  std::nullopt, current.name, QStringLiteral("Save")};
    // Tasks are named before they are awaited: GCC 12 mishandles temporaries in co_await.
    QCoro::Task<std::optional<QString>> asking = PlaylistFlows::askName(self->window(), std::move(ask));
    const std::optional<QString> name = co_await std::move(asking);
    // Cancel, a blank or whitespace-only name, or a state that went away during the dialog ends
    // here without a call.
    if (!name || name->trimmed().isEmpty() || !state) {
        co_return;
    }
    // A failure is said on the page (the state has logged it).
    try {
        // Surrounding spaces are dropped: "  Road  " is saved as "Road".
        const QString trimmed = name->trimmed();
        QCoro::Task<> renaming = state->renamePlaylist(current.id, trimmed);
        co_await std::move(renaming);
    } catch (...) {
        // The page or state may have gone during the await, so the message is shown only when both
        // remain.
        if (self && state) {
            PlaylistFlows::tellFailure(self, *state, QStringLiteral("Could not rename playlist"));
        }
    }
}

QCoro::Task<> PlaylistDetailPage::_delete(QPointer<PlaylistDetailPage> self) {
    if (!self || !self->isVisible()) {
        co_return;
    }
    QPointer<AppState> state(&self->m_state);
    const Playlist current = self->playlist();
    // Held by QPointer because the dialog may be deleted while it is open.
    QPointer<AppDialog> dialog = new AppDialog(self->window(), QStringLiteral("Delete playlist?"));
    dialog->setObjectName(QStringLiteral("deletePlaylistDialog"));
    auto* text = new QLabel(
        QStringLiteral("Remove \"") + current.name + QStringLiteral("\" from your account?"), dialog);
    text->setObjectName(QStringLiteral("deletePlaylistText"));
    // Plain text, so the quoted name shows as typed.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    dialog->body()->addWidget(text);
    dialog->addButton(QStringLiteral("Cancel"), DialogResult::cancel);
    dialog->addButton(QStringLiteral("Delete"), DialogResult::accept);
    QCoro::Task<std::optional<int>> asking = runDialog(dialog);
    const std::optional<int> result = co_await std::move(asking);
    // Anything but accept, including no result at all, leaves the playlist as it is.
    if (result != DialogResult::accept || !state) {
        co_return;
    }
    // A failed delete leaves the page open and says why.
    try {
        QCoro::Task<> deleting = state->deletePlaylist(current.id);
        co_await std::move(deleting);
    } catch (...) {
        if (self && state) {
            PlaylistFlows::tellFailure(self, *state, QStringLiteral("Could not delete playlist"));
        }
        // Returning here keeps the page open after a failed delete.
        co_return;
    }
    if (self && self->isVisible()) {
        // The page is popped only while it is the top route, so a page the user has already
        // covered or left is not popped.
        if (Navigator* nav = Navigator::of(self); nav && nav->top() == self) {
            nav->pop();
        }
    }
}
