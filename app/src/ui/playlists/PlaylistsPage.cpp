/*
 * The playlists tab: a header with a New button, a sync note, and a stack showing either an empty
 * block with its own create button or the card list. It keeps a copy of the state's playlists in
 * m_shown and replaces it on a state change only when it differs. The card list's rows index into
 * that copy, so open and play act on the same playlist the card showed. Creating runs as a
 * detached coroutine that asks for a name and then calls the state.
 */
#include "PlaylistsPage.h"

#include "core/Guard.h"
#include "state/AppState.h"
#include "ui/playlists/PlaylistCardList.h"
#include "ui/playlists/PlaylistDetailPage.h"
#include "ui/playlists/PlaylistFlows.h"
#include "ui/shell/Navigator.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/Icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// The stack positions, matching the insert order in the constructor.
enum Content { emptyContent = 0, cardsContent = 1 };

// Builds the centred empty view: icon, heading, hint, then the given button, between two stretches
// that keep the group in the middle.
QWidget* makeEmptyBlock(QPushButton* create, QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("noPlaylists"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(32, 24, 32, 48);
    column->setSpacing(12);
    column->addStretch();
    auto* icon = new QLabel(block);
    icon->setPixmap(Icons::icon(IconKind::queueMusic, AppTheme::muted(), 56).pixmap(56));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto* heading = new QLabel(QStringLiteral("No playlists yet"), block);
    heading->setAlignment(Qt::AlignCenter);
    heading->setFont(AppTheme::font(17, QFont::Bold));
    column->addWidget(heading);
    auto* text = new QLabel(QStringLiteral("Create one here, or use “Add to playlist” on any track."), block);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    setThemeRole(text, ThemeRole::muted);
    column->addWidget(text);
    column->addSpacing(8);
    // The stretches on both sides centre the button; the row gets its parent when added to the
    // column.
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(create);
    row->addStretch();
    column->addLayout(row);
    column->addStretch();
    return block;
}

} // namespace

PlaylistsPage::PlaylistsPage(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_content(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("playlistsPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 16, 16, 4);
    auto* title = new QLabel(QStringLiteral("Playlists"), header);
    title->setObjectName(QStringLiteral("playlistsTitle"));
    title->setFont(AppTheme::font(28, QFont::ExtraBold));
    headerRow->addWidget(title, 1);
    m_new =
        new QPushButton(Icons::icon(IconKind::plus, AppTheme::onSurface()), QStringLiteral("New"), header);
    m_new->setObjectName(QStringLiteral("newPlaylist"));
    m_new->setToolTip(QStringLiteral("New playlist"));
    setThemeRole(m_new, ThemeRole::tonal);
    headerRow->addWidget(m_new);
    outer->addWidget(header);
    auto* note = new QLabel(QStringLiteral("Playlists sync with your account across devices."), this);
    note->setObjectName(QStringLiteral("playlistsNote"));
    note->setWordWrap(true);
    note->setContentsMargins(16, 0, 16, 8);
    setThemeRole(note, ThemeRole::muted);
    outer->addWidget(note);

    // Created without a parent; it becomes a child of the empty block once makeEmptyBlock lays it
    // out.
    m_emptyCreate = new QPushButton(QStringLiteral("Create playlist"));
    m_emptyCreate->setObjectName(QStringLiteral("createPlaylist"));
    setThemeRole(m_emptyCreate, ThemeRole::filled);
    m_emptyBlock = makeEmptyBlock(m_emptyCreate, m_content);
    m_list = new PlaylistCardList(m_content);
    m_list->setObjectName(QStringLiteral("playlistCards"));
    m_content->insertWidget(emptyContent, m_emptyBlock);
    m_content->insertWidget(cardsContent, m_list);
    outer->addWidget(m_content, 1);

    // Both create buttons start the same flow.
    const auto create = [this] {
        startDetached(_create(QPointer<PlaylistsPage>(this)), QStringLiteral("PlaylistsPage"));
    };
    connect(m_new, &QPushButton::clicked, this, create);
    connect(m_emptyCreate, &QPushButton::clicked, this, create);
    connect(m_list, &PlaylistCardList::openRequested, this, &PlaylistsPage::openPlaylist);
    connect(m_list, &PlaylistCardList::playRequested, this, &PlaylistsPage::playPlaylist);
    connect(&state, &AppState::changed, this, &PlaylistsPage::onStateChanged);
    // The copy is taken first, so the comparison in onStateChanged finds no difference and the
    // list is not set twice.
    m_shown = state.playlists();
    m_list->setPlaylists(m_shown);
    onStateChanged();
}

void PlaylistsPage::onStateChanged() {
    // "New" waits while an operation runs; the empty block's button stays usable.
    m_new->setEnabled(!m_state.busy());
    // Rebuilding only on a real difference keeps the card list's current row and scroll position
    // through unrelated state changes.
    if (m_state.playlists() != m_shown) {
        m_shown = m_state.playlists();
        m_list->setPlaylists(m_shown);
    }
    // Chosen from m_shown, so the stack always agrees with the cards on display.
    m_content->setCurrentIndex(m_shown.empty() ? emptyContent : cardsContent);
}

void PlaylistsPage::openPlaylist(int row) {
    // A row outside the shown copy does nothing.
    if (row < 0 || row >= static_cast<int>(m_shown.size())) {
        return;
    }
    // Without a navigator above this page, nothing opens.
    if (Navigator* nav = Navigator::of(this)) {
        // The detail page gets a copy of the card's playlist and from then on follows the state by
        // its id.
        nav->push(new PlaylistDetailPage(m_state, m_shown[static_cast<size_t>(row)]));
    }
}

void PlaylistsPage::playPlaylist(int row) {
    if (row < 0 || row >= static_cast<int>(m_shown.size())) {
        return;
    }
    // The same flow as the detail page's play all, reporting on this page.
    startDetached(PlaylistFlows::play(QPointer<QWidget>(this), QPointer<AppState>(&m_state),
                                      m_shown[static_cast<size_t>(row)]),
                  QStringLiteral("PlaylistsPage"));
}

QCoro::Task<> PlaylistsPage::_create(QPointer<PlaylistsPage> self) {
    // Only a live, shown page opens the dialog.
    if (!self || !self->isVisible()) {
        co_return;
    }
    QPointer<AppState> state(&self->m_state);
    // Opens with the label "Name" and "My playlist" already filled in.
    PlaylistFlows::NameDialog ask{QStringLiteral("New playlist"), QStringLiteral("newPlaylistDialog"),
                                  QStringLiteral("Name"), QStringLiteral("My playlist"),
                                  QStringLiteral("Create")};
    // Tasks are named before they are awaited: GCC 12 mishandles temporaries in co_await.
    QCoro::Task<std::optional<QString>> asking = PlaylistFlows::askName(self->window(), std::move(ask));
    const std::optional<QString> name = co_await std::move(asking);
    // Cancel, a blank or whitespace-only name, or a state gone during the dialog ends here without
    // a call.
    if (!name || name->trimmed().isEmpty() || !state) {
        co_return;
    }
    try {
        const QString trimmed = name->trimmed();
        // The new playlist starts with no tracks; the name is sent without surrounding spaces.
        QCoro::Task<> creating = state->createPlaylist(trimmed, QStringList());
        co_await std::move(creating);
    } catch (...) {
        // The page or state may have gone during the await, so the message is shown only when both
        // remain.
        if (self && state) {
            PlaylistFlows::tellFailure(self, *state, QStringLiteral("Could not create playlist"));
        }
    }
}
