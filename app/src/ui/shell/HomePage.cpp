/*
 * Builds the home tab: a pinned bar with a sync button and an account menu, over a scrolling body
 * with an error notice, a continue-listening card, shortcut chips, recently played tracks and
 * favorites. rebuild throws the body away and builds it again. It runs once in the constructor,
 * and after that only when onStateChanged finds that the watched values differ from those last
 * shown: library generation, busy flag, status message and account email. Sign-out and the error
 * log path run through startDetached as coroutines that get a guarded pointer to the page.
 */
#include "HomePage.h"

#include "ui/shell/ErrorLogDialog.h"
#include "ui/shell/SyncButton.h"

#include "core/ErrorReporter.h"
#include "core/Guard.h"
#include "state/AppState.h"
#include "ui/library/TrackListView.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/Icons.h"
#include "ui/widgets/Dialogs.h"
#include "ui/widgets/FlowLayout.h"
#include "ui/widgets/Navigation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    setThemeRole(label, ThemeRole::heading);
    label->setContentsMargins(16, 16, 16, 8);
    return label;
}

TrackListView* trackList(AppState& state, TrackListView::QueueRule rule, std::vector<Track> tracks,
                         QWidget* parent) {
    auto* list = new TrackListView(state, rule, parent);
    // The list gets shared ownership of an immutable vector built from the given tracks.
    list->setTracks(std::make_shared<const std::vector<Track>>(std::move(tracks)));
    list->setFitToContents(true);
    return list;
}

} // namespace

HomePage::HomePage(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_menu(new QMenu(this)) {
    setObjectName(QStringLiteral("homePage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Pinned title bar.
    auto* bar = new QWidget(this);
    bar->setFixedHeight(56);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(16, 0, 8, 0);
    auto* title = new QLabel(QStringLiteral("Rizazo Dedod Oruzor"), bar);
    setThemeRole(title, ThemeRole::title);
    barRow->addWidget(title, 1);
    m_sync = makeSyncButton(m_state, this, QStringLiteral("Sync library + linked folders"), bar);
    barRow->addWidget(m_sync);
    auto* more = new QToolButton(bar);
    more->setObjectName(QStringLiteral("accountMenuButton"));
    more->setIcon(Icons::icon(IconKind::moreHoriz, AppTheme::onSurface()));
    more->setIconSize(QSize(24, 24));
    more->setToolTip(QStringLiteral("Account"));
    more->setPopupMode(QToolButton::InstantPopup);
    // The menu is owned by the page and opens as soon as the button is pressed.
    more->setMenu(m_menu);
    barRow->addWidget(more);
    outer->addWidget(bar);

    QAction* email = m_menu->addAction(QString());
    email->setObjectName(QStringLiteral("accountEmail"));
    // Disabled so the email line is display only; rebuild finds it by object name and sets its
    // text.
    email->setEnabled(false);
    QAction* logPath = m_menu->addAction(QStringLiteral("Show error log path"));
    QAction* signOutAction = m_menu->addAction(QStringLiteral("Sign out"));
    // The guarded pointer is made when the action fires, so the task can tell if the page goes
    // away while the dialog is open.
    connect(logPath, &QAction::triggered, this, [this] {
        startDetached(showErrorLogPath(QPointer<HomePage>(this)), QStringLiteral("HomePage"));
    });
    connect(signOutAction, &QAction::triggered, this,
            [this] { startDetached(signOut(QPointer<HomePage>(this)), QStringLiteral("HomePage")); });

    // Scrolling body; it can always be scrolled, also when short.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body = new QWidget;
    m_body->setObjectName(QStringLiteral("homeBody"));
    m_bodyColumn = new QVBoxLayout(m_body);
    m_bodyColumn->setContentsMargins(0, 0, 0, 0);
    m_bodyColumn->setSpacing(0);
    scroll->setWidget(m_body);
    scroll->viewport()->setAutoFillBackground(false);
    m_body->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);

    connect(&state, &AppState::changed, this, &HomePage::onStateChanged);
    rebuild();
}

// A case-insensitive substring test. "Sync failed" and "Could not reach server" count as errors
// and "Synced 12 tracks" does not, and only messages that count get the notice at the top of the
// body.
bool HomePage::isErrorNotice(const QString& message) {
    const QString lower = message.toLower();
    return lower.contains(QLatin1String("fail")) || lower.contains(QLatin1String("error")) ||
           lower.contains(QLatin1String("could not"));
}

HomePage::Watched HomePage::watched() const {
    const QString email = m_state.session() ? m_state.session()->user.email : QString();
    // The fourth element is the email, empty without a session; rebuild reads it back with
    // std::get<3>.
    return {m_state.libraryGeneration(), m_state.busy(), m_state.statusMessage(), email};
}

void HomePage::onStateChanged() {
    // Skips rebuild when a state change touches none of the four watched values, so unrelated
    // changes leave the body's widgets alone.
    if (m_shown != watched()) {
        rebuild();
    }
}

void HomePage::rebuild() {
    // Records what is being shown before building, so the next comparison is made against this
    // state.
    m_shown = watched();
    if (QAction* email = m_menu->findChild<QAction*>(QStringLiteral("accountEmail"))) {
        email->setText(std::get<3>(*m_shown));
    }
    if (m_sync) {
        m_sync->setEnabled(!m_state.busy());
    }
    // Empties the column. Spacers and stretches have no widget and are only deleted along with
    // their item. Widgets are hidden at once but deleted later, so a widget whose own signal led
    // here is not destroyed while that signal is still being handled.
    while (QLayoutItem* item = m_bodyColumn->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }

    // A status message is shown here only when isErrorNotice accepts it.
    if (const auto& status = m_state.statusMessage(); status && isErrorNotice(*status)) {
        auto* notice = new QLabel(*status, m_body);
        notice->setObjectName(QStringLiteral("homeNotice"));
        notice->setWordWrap(true);
        notice->setContentsMargins(16, 8, 16, 0);
        setThemeRole(notice, ThemeRole::attention);
        m_bodyColumn->addWidget(notice);
    }

    const std::vector<Track> recent = m_state.recentlyPlayed();
    // The continue-listening card appears only when there is a last played track.
    if (const std::optional<Track> last = m_state.lastPlayedTrack()) {
        m_bodyColumn->addWidget(heading(QStringLiteral("Continue listening"), m_body));
        auto* card = new QWidget(m_body);
        card->setObjectName(QStringLiteral("continueListening"));
        setThemeRole(card, ThemeRole::card);
        card->setAttribute(Qt::WA_StyledBackground);
        auto* cardColumn = new QVBoxLayout(card);
        cardColumn->setContentsMargins(0, 4, 0, 4);
        auto* tile = trackList(m_state, TrackListView::QueueRule::fixed, {*last}, card);
        // The card lists only the last track, but its fixed queue is the whole recently played
        // list, or just that track when the list is empty.
        tile->setFixedQueue(recent.empty() ? std::vector<Track>{*last} : recent);
        cardColumn->addWidget(tile);
        auto* wrap = new QWidget(m_body);
        auto* wrapColumn = new QVBoxLayout(wrap);
        wrapColumn->setContentsMargins(16, 0, 16, 0);
        wrapColumn->addWidget(card);
        m_bodyColumn->addWidget(wrap);
    }

    m_bodyColumn->addWidget(heading(QStringLiteral("Shortcuts"), m_body));
    auto* chips = new QWidget(m_body);
    chips->setObjectName(QStringLiteral("shortcuts"));
    // Chips wrap onto new lines with 10 pixels between them.
    auto* flow = new FlowLayout(chips, 10);
    flow->setContentsMargins(16, 0, 16, 0);
    QPushButton* favorites = makeChip(IconKind::heartOutline, QStringLiteral("Favorites"), chips);
    QPushButton* albums = makeChip(IconKind::album, QStringLiteral("Albums"), chips);
    QPushButton* folders = makeChip(IconKind::folder, QStringLiteral("Folders"), chips);
    flow->addWidget(favorites);
    flow->addWidget(albums);
    flow->addWidget(folders);
    // Each chip asks the state for a shell tab by index; favorites and albums also pass a second
    // index.
    connect(favorites, &QPushButton::clicked, this, [this] { m_state.requestShellTab(1, 4); });
    connect(albums, &QPushButton::clicked, this, [this] { m_state.requestShellTab(1, 0); });
    connect(folders, &QPushButton::clicked, this, [this] { m_state.requestShellTab(2); });
    m_bodyColumn->addWidget(chips);

    m_bodyColumn->addWidget(heading(QStringLiteral("Recently played"), m_body));
    if (recent.empty()) {
        auto* hint = new QLabel(
            QStringLiteral("Play something from Library or Folders — recents show up here."), m_body);
        hint->setObjectName(QStringLiteral("recentHint"));
        hint->setWordWrap(true);
        hint->setContentsMargins(16, 0, 16, 0);
        setThemeRole(hint, ThemeRole::muted);
        m_bodyColumn->addWidget(hint);
    } else {
        // Shows at most recentLimit tracks, while the fixed queue set below is the full recent
        // list, so playback can go past the tracks shown.
        std::vector<Track> shown(
            recent.begin(),
            recent.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(recent.size(), recentLimit)));
        auto* list = trackList(m_state, TrackListView::QueueRule::fixed, std::move(shown), m_body);
        list->setObjectName(QStringLiteral("recentList"));
        list->setFixedQueue(recent);
        m_bodyColumn->addWidget(list);
    }

    // The favorites section is left out when there are none. Otherwise at most favoritesLimit
    // tracks are listed, and the wholeList rule builds the queue from that shown list.
    const TrackList favoriteTracks = m_state.favoriteTracks();
    if (!favoriteTracks->empty()) {
        m_bodyColumn->addWidget(heading(QStringLiteral("Favorites"), m_body));
        std::vector<Track> shown(favoriteTracks->begin(),
                                 favoriteTracks->begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(
                                                               favoriteTracks->size(), favoritesLimit)));
        auto* list = trackList(m_state, TrackListView::QueueRule::wholeList, std::move(shown), m_body);
        list->setObjectName(QStringLiteral("favoritesList"));
        m_bodyColumn->addWidget(list);
    }
    // Bottom padding, then a stretch so that short content stays at the top.
    m_bodyColumn->addSpacing(24);
    m_bodyColumn->addStretch(1);
}

QCoro::Task<> HomePage::signOut(QPointer<HomePage> self) {
    if (!self) {
        co_return;
    }
    // The state reference is taken before the await, so nothing after it goes through the guarded
    // pointer.
    AppState& state = self->m_state;
    try {
        co_await state.logout();
    } catch (...) {
        // The status line carries the failure; the root shows sign-in once the session is gone.
    }
}

QCoro::Task<> HomePage::showErrorLogPath(QPointer<HomePage> self) {
    // A page that is already destroyed becomes a null screen pointer, and showErrorLogDialog then
    // returns without showing anything. No copy button is offered here.
    QCoro::Task<> dialog = showErrorLogDialog(
        QPointer<QWidget>(self.data()),
        QStringLiteral("Exceptions are written here (and to Sentry when DSN is set):"), false);
    co_await std::move(dialog);
}
