/*
 * Builds the tabbed shell: a navigation rail with a one-pixel divider beside a content column, and
 * a navigation bar under both, with only the rail or only the bar shown depending on the width.
 * The column holds the current page on top, then the import progress strip, then the mini player.
 * Picking a destination in either view calls setTab, which builds a fresh page and deletes the old
 * one. Tab requests from the state carry a serial, and each new serial switches the tab at most
 * once, a frame later.
 */
#include "HomeShell.h"

#include "state/AppState.h"
#include "ui/folders/FoldersPage.h"
#include "ui/library/ImportProgressStrip.h"
#include "ui/library/LibraryPage.h"
#include "ui/player/MiniPlayer.h"
#include "ui/player/NowPlayingScreen.h"
#include "ui/playlists/PlaylistsPage.h"
#include "ui/settings/SettingsPage.h"
#include "ui/shell/BrandMark.h"
#include "ui/shell/HomePage.h"
#include "ui/theme/AppTheme.h"
#include "ui/widgets/Navigation.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The order here must match the indices in createPage's switch (0 Home to 4 Settings); the rail
// and the bar each get their own copy.
std::vector<NavDestination> destinations() {
    return {
        {IconKind::homeOutlined, IconKind::home, QStringLiteral("Home")},
        {IconKind::libraryOutlined, IconKind::library, QStringLiteral("Library")},
        {IconKind::folderOutlined, IconKind::folder, QStringLiteral("Folders")},
        {IconKind::queueMusicOutlined, IconKind::queueMusic, QStringLiteral("Playlists")},
        {IconKind::settingsOutlined, IconKind::settings, QStringLiteral("Settings")},
    };
}

} // namespace

HomeShell::HomeShell(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state),
      m_rail(new NavigationView(NavigationView::Kind::rail, destinations(), new BrandMark(state), this)),
      m_divider(new QFrame(this)),
      m_bar(new NavigationView(NavigationView::Kind::bar, destinations(), nullptr, this)),
      m_miniPlayer(new MiniPlayer(state, this)) {
    setObjectName(QStringLiteral("homeShell"));
    m_divider->setFixedWidth(1);
    m_divider->setProperty("role", QStringLiteral("divider"));

    auto* column = new QWidget(this);
    m_content = new QVBoxLayout(column);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(0);
    // An import runs on whatever tab the files were dropped on; its progress shows on every tab.
    m_content->addWidget(new ImportProgressStrip(state, column));
    m_content->addWidget(m_miniPlayer);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_rail);
    row->addWidget(m_divider);
    row->addWidget(column, 1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addLayout(row, 1);
    outer->addWidget(m_bar);

    connect(m_rail, &NavigationView::destinationSelected, this, &HomeShell::setTab);
    connect(m_bar, &NavigationView::destinationSelected, this, &HomeShell::setTab);
    // The mini player itself opens Now Playing on a tap, so no tab change is involved.
    connect(m_miniPlayer, &MiniPlayer::tapped, this, [this] { openNowPlaying(this, m_state); });
    connect(&state, &AppState::changed, this, &HomeShell::onStateChanged);

    // Inserted at index 0 with stretch 1, the page sits above the strip and the mini player and
    // takes all the spare height.
    m_page = createPage(0);
    m_content->insertWidget(0, m_page, 1);
    // Settles which navigation shows at the starting width; resizeEvent keeps it right after that.
    updateNavigationKind();
    // A shell made after requests (signing in again) follows the last one once.
    onStateChanged();
}

bool HomeShell::showsRail() const {
    // For example, a width of 899 shows the bar and a width of 900 shows the rail.
    return width() >= railMinWidth;
}

void HomeShell::updateNavigationKind() {
    const bool rail = showsRail();
    m_rail->setVisible(rail);
    m_divider->setVisible(rail);
    m_bar->setVisible(!rail);
}

void HomeShell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateNavigationKind();
}

void HomeShell::onStateChanged() {
    const int serial = m_state.shellTabRequestSerial();
    // m_actedSerial starts at 0, so a serial of 0 is never acted on, and a serial that was already
    // handled returns here on every later state change.
    if (m_actedSerial >= serial) {
        return;
    }
    m_actedSerial = serial;
    // The tab is read now, so the deferred call uses this request even if the state changes before
    // it runs.
    const int requested = m_state.shellTab();
    // After the current frame, and only while the shell is still shown.
    QTimer::singleShot(0, this, [this, requested] {
        // If the shell was hidden meanwhile, or already shows that tab, the current page is kept
        // instead of being rebuilt.
        if (isVisible() && m_index != requested) {
            setTab(requested);
        }
    });
}

void HomeShell::setTab(int index) {
    // Out-of-range input is pinned to a real tab: 7 becomes 4 (Settings) and -1 becomes 0.
    index = std::clamp(index, 0, tabCount - 1);
    m_index = index;
    m_rail->setCurrentIndex(index);
    m_bar->setCurrentIndex(index);
    // Selecting the current tab again still builds a new page. The new page goes in before the old
    // one is removed, and the old one is deleted later rather than at once.
    QWidget* old = m_page;
    m_page = createPage(index);
    m_content->insertWidget(0, m_page, 1);
    m_page->show();
    if (old) {
        m_content->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
}

QWidget* HomeShell::createPage(int index) {
    switch (index) {
    case 0:
        // Pages are made without a parent; inserting them into m_content's layout reparents them
        // to the column.
        return new HomePage(m_state);
    case 1:
        return new LibraryPage(m_state);
    case 2:
        return new FoldersPage(m_state);
    case 3:
        return new PlaylistsPage(m_state);
    // Index 4, and any other value that reaches here, gives Settings.
    default:
        return new SettingsPage(m_state);
    }
}
