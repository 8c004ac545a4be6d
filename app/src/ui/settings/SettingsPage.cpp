/*
 * Builds the settings tab as one centred, scrolling column of cards and keeps each row's text,
 * switch and enabled state in step with the application state. The constructor makes each card
 * through addCard and each row through addRow. It keeps pointers to the rows whose contents change
 * and wires clicks to preference setters, page pushes or tasks started with startDetached. refresh
 * rereads the state and the preferences and rewrites those rows. It runs once at the end of the
 * constructor and again on each changed signal of either object, so every member widget it touches
 * must exist before those connections are made. The static line formatters need no page and can be
 * called on their own.
 */
#include "SettingsPage.h"

#include "core/AppConfig.h"
#include "core/Guard.h"
#include "state/AppState.h"
#include "state/PreferencesService.h"
#include "ui/clouds/CloudsPage.h"
#include "ui/settings/CastRow.h"
#include "ui/settings/EqualizerPage.h"
#include "ui/settings/LastFmRow.h"
#include "ui/settings/LoudnessRow.h"
#include "ui/shell/Navigator.h"
#include "ui/theme/AppTheme.h"
#include "ui/widgets/BarButton.h"
#include "ui/widgets/Sheet.h"
#include "ui/widgets/SnackBar.h"
#include "ui/widgets/ToggleSwitch.h"

#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A one-pixel horizontal rule that takes its look from the theme's divider role. addRow puts one
// between rows, and the playback card adds some by hand around the rows it builds without addRow.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    setThemeRole(line, "divider");
    return line;
}

} // namespace

// The URL opener defaults to the system browser through QDesktopServices and can be replaced with
// setUrlOpener. openPortal only looks at the bool it returns.
SettingsPage::SettingsPage(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state),
      m_openUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
    setObjectName(QStringLiteral("settingsPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the content widget follow the viewport's width, so with horizontal scrolling off the
    // column fits the window instead of overflowing it.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    // A readable column on wide windows, the whole width on narrow ones.
    auto* centre = new QHBoxLayout(content);
    centre->setContentsMargins(16, 16, 16, 24);
    auto* holder = new QWidget(content);
    // Caps the column at 760 pixels. The stretch factor and AlignHCenter keep it in the middle of
    // wider windows; on narrower ones it takes whatever width is left after the 16-pixel margins.
    holder->setMaximumWidth(760);
    centre->addWidget(holder, 1, Qt::AlignTop | Qt::AlignHCenter);
    m_column = new QVBoxLayout(holder);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(12);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    auto* heading = new QLabel(QStringLiteral("Settings"), holder);
    heading->setFont(AppTheme::font(28, QFont::ExtraBold));
    m_column->addWidget(heading);
    auto* intro = new QLabel(QStringLiteral("Sync, account, and player configuration."), holder);
    setThemeRole(intro, ThemeRole::muted);
    m_column->addWidget(intro);

    // The first three cards have no section heading, so addCard adds no title label above them.
    QVBoxLayout* card = addCard(QString());
    SheetRow* portal = addRow(card, IconKind::dashboard, QStringLiteral("Account portal"),
                              QStringLiteral("Profile, devices and organisation access in your browser"));
    auto* openIcon = new QLabel;
    openIcon->setPixmap(Icons::icon(IconKind::openInNew, AppTheme::muted(), 20).pixmap(20, 20));
    portal->setTrailing(openIcon);
    connect(portal, &QAbstractButton::clicked, this, &SettingsPage::openPortal);

    card = addCard(QString());
    m_account = addRow(card, IconKind::person, QStringLiteral("Account"), QString());
    // The account row only shows information: it takes no keyboard focus and keeps an arrow cursor
    // so it does not look clickable. The storage, API URL and library rows are set up the same
    // way.
    m_account->setFocusPolicy(Qt::NoFocus);
    m_account->setCursor(Qt::ArrowCursor);

    // The storage card's frame is kept so refresh can hide the whole card while the state has no
    // storage usage.
    card = addCard(QString(), &m_storageCard);
    m_storage = addRow(card, IconKind::cloud, QStringLiteral("Daduzuv Evuri storage"), QString());
    m_storage->setFocusPolicy(Qt::NoFocus);
    m_storage->setCursor(Qt::ArrowCursor);

    // The sync, error log, resume, family and sign-out tasks outlive the click that starts them.
    // They get a guarded pointer that turns null if the page is destroyed while they wait.
    const QPointer<SettingsPage> self(this);
    card = addCard(QStringLiteral("Sync"));
    m_syncNow = addRow(card, IconKind::sync, QStringLiteral("Sync library now"), QString());
    // Started through startDetached with the page's name as its tag, not awaited inside the click
    // handler.
    connect(m_syncNow, &QAbstractButton::clicked, this,
            [self] { startDetached(syncNow(self), QStringLiteral("SettingsPage")); });
    m_syncAll = addRow(card, IconKind::cloudSync, QStringLiteral("Sync library + linked folders"),
                       QStringLiteral("Indexes only folders you linked in Folders"));
    connect(m_syncAll, &QAbstractButton::clicked, this,
            [self] { startDetached(syncEverything(self), QStringLiteral("SettingsPage")); });

    card = addCard(QStringLiteral("Sources"));
    m_sources = addRow(card, IconKind::cloud, QStringLiteral("Connect clouds & storage"), QString());
    auto* chevron = new QLabel;
    chevron->setPixmap(Icons::icon(IconKind::chevronRight, AppTheme::muted(), 20).pixmap(20, 20));
    m_sources->setTrailing(chevron);
    connect(m_sources, &QAbstractButton::clicked, this, &SettingsPage::openSources);

    card = addCard(QStringLiteral("Configuration"));
    // The configured base URL is read once here and shown as the subtitle; refresh never touches
    // this row.
    SheetRow* api = addRow(card, IconKind::server, QStringLiteral("API base URL"), AppConfig::apiBaseUrl());
    api->setFocusPolicy(Qt::NoFocus);
    api->setCursor(Qt::ArrowCursor);
    QToolButton* copy = barButton(IconKind::copy, QStringLiteral("Copy"), nullptr);
    copy->setObjectName(QStringLiteral("copyApiUrl"));
    api->setTrailing(copy);
    // Copies the base URL itself, not the portal address that openPortal builds from it.
    connect(copy, &QToolButton::clicked, this, &SettingsPage::copyApiUrl);
    // Without a reporting key the log file is all there is; with one, the log and Sentry.
    SheetRow* errors = addRow(card, IconKind::shield, QStringLiteral("Error reporting"),
                              AppConfig::sentryDsn().isEmpty()
                                  ? QStringLiteral("Local log only — set SENTRY_DSN to enable Sentry")
                                  : QStringLiteral("Local log and Sentry"));
    // A tap on the error reporting row runs the showErrorLog task, whichever subtitle the row
    // shows.
    connect(errors, &QAbstractButton::clicked, this,
            [self] { startDetached(showErrorLog(self), QStringLiteral("SettingsPage")); });

    card = addCard(QStringLiteral("Playback"));
    m_equalizer = addRow(card, IconKind::equalizer, QStringLiteral("Equalizer"), QString());
    auto* eqChevron = new QLabel;
    eqChevron->setPixmap(Icons::icon(IconKind::chevronRight, AppTheme::muted(), 20).pixmap(20, 20));
    m_equalizer->setTrailing(eqChevron);
    // If no Navigator is found for this page the tap does nothing; otherwise each tap pushes a new
    // EqualizerPage.
    connect(m_equalizer, &QAbstractButton::clicked, this, [this] {
        if (Navigator* nav = Navigator::of(this)) {
            nav->push(new EqualizerPage(m_state));
        }
    });
    // addSwitch puts the switch at the row's end and makes a tap on the row click it. The setter
    // below then gets the bool carried by the switch's clicked signal, and refresh sets the switch
    // from the stored value once the preferences change.
    m_gapless = addSwitch(addRow(card, IconKind::merge, QStringLiteral("Gapless playback"), QString()));
    connect(m_gapless, &QAbstractButton::clicked, this,
            [this](bool on) { m_state.preferences().setGapless(on); });
    // LoudnessRow and CastRow go straight into the layout rather than through addRow, so their
    // dividers are added by hand. The resume row after them still gets a divider from addRow,
    // because the card layout is no longer empty.
    card->addWidget(divider(holder));
    card->addWidget(new LoudnessRow(state, holder));
    auto* cast = new CastRow(state, holder);
    card->addWidget(divider(holder));
    card->addWidget(cast);
    // A tap on this row starts the resumeLast task; unlike the rows around it, it has no switch.
    SheetRow* resume = addRow(card, IconKind::history, QStringLiteral("Resume last session"),
                              QStringLiteral("Load the last track where you left it, paused"));
    connect(resume, &QAbstractButton::clicked, this,
            [self] { startDetached(resumeLast(self), QStringLiteral("SettingsPage")); });
    m_continue = addSwitch(
        addRow(card, IconKind::pictureInPicture, QStringLiteral("Continue playing while browsing"),
               QStringLiteral("Keep media playing in the mini player when you leave the full player")));
    connect(m_continue, &QAbstractButton::clicked, this,
            [this](bool on) { m_state.preferences().setContinueVideoWhileBrowsing(on); });
    m_background = addSwitch(
        addRow(card, IconKind::playCircle, QStringLiteral("Background playback"),
               QStringLiteral("Continue playing when the app is in the background or the screen is locked")));
    connect(m_background, &QAbstractButton::clicked, this,
            [this](bool on) { m_state.preferences().setBackgroundVideoPlayback(on); });

    card = addCard(QStringLiteral("Scrobbling"));
    // The scrobbling card holds only this widget. It takes the state itself, and refresh does not
    // update it.
    m_lastFm = new LastFmRow(state, holder);
    // The row sits inside a card of its own here.
    setThemeRole(m_lastFm, "");
    card->addWidget(m_lastFm);

    card = addCard(QStringLiteral("Household"));
    m_family = addRow(card, IconKind::family, QStringLiteral("Family Share"), QString());
    connect(m_family, &QAbstractButton::clicked, this,
            [self] { startDetached(inviteFamily(self), QStringLiteral("SettingsPage")); });

    card = addCard(QStringLiteral("Library"));
    // Title and subtitle start empty; refresh fills both with the library figures.
    m_library = addRow(card, IconKind::library, QString(), QString());
    m_library->setFocusPolicy(Qt::NoFocus);
    m_library->setCursor(Qt::ArrowCursor);

    m_column->addSpacing(16);
    // The sign-out button sits under the cards, left-aligned. refresh disables it while the state
    // is busy.
    m_signOut = new QPushButton(Icons::icon(IconKind::logout, AppTheme::accent()), QStringLiteral("Sign out"),
                                holder);
    m_signOut->setObjectName(QStringLiteral("signOutButton"));
    setThemeRole(m_signOut, ThemeRole::outlined);
    connect(m_signOut, &QPushButton::clicked, this,
            [self] { startDetached(signOut(self), QStringLiteral("SettingsPage")); });
    m_column->addWidget(m_signOut, 0, Qt::AlignLeft);
    m_status = new QLabel(holder);
    m_status->setObjectName(QStringLiteral("settingsStatus"));
    m_status->setWordWrap(true);
    // Plain text, so a status message that contains markup characters is shown literally.
    m_status->setTextFormat(Qt::PlainText);
    setThemeRole(m_status, ThemeRole::attention);
    m_column->addSpacing(12);
    m_column->addWidget(m_status);
    // The stretch keeps the cards at the top when the content is shorter than the viewport.
    m_column->addStretch(1);

    // refresh runs on each change of either the application state or the preferences. The direct
    // call below fills the rows before the page is first shown.
    connect(&state, &AppState::changed, this, &SettingsPage::refresh);
    connect(&state.preferences(), &PreferencesService::changed, this, &SettingsPage::refresh);
    refresh();
}

// The card frame is parented to the column's holder widget, and addRow puts rows into the returned
// layout. When cardOut is given, it receives the frame.
QVBoxLayout* SettingsPage::addCard(const QString& section, QFrame** cardOut) {
    QWidget* holder = m_column->parentWidget();
    // An empty section means no heading label, as for the first three cards.
    if (!section.isEmpty()) {
        auto* title = new QLabel(section, holder);
        title->setFont(AppTheme::font(14, QFont::Bold));
        setThemeRole(title, ThemeRole::muted);
        title->setContentsMargins(4, 4, 0, 0);
        m_column->addWidget(title);
    }
    auto* card = new QFrame(holder);
    setThemeRole(card, ThemeRole::card);
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(0, 4, 0, 4);
    rows->setSpacing(0);
    m_column->addWidget(card);
    if (cardOut) {
        *cardOut = card;
    }
    return rows;
}

// Each row is parented to the card frame that owns the layout and gets the accent icon colour.
SheetRow* SettingsPage::addRow(QVBoxLayout* card, IconKind icon, const QString& title,
                               const QString& subtitle) {
    QWidget* parent = card->parentWidget();
    // count includes dividers and widgets added directly. So the first item in a card gets no
    // divider, and every later row gets one.
    if (card->count() > 0) {
        card->addWidget(divider(parent));
    }
    auto* row = new SheetRow(icon, title, subtitle, parent);
    row->setIconColor(AppTheme::accent());
    card->addWidget(row);
    return row;
}

ToggleSwitch* SettingsPage::addSwitch(SheetRow* row) {
    auto* toggle = new ToggleSwitch;
    row->setTrailing(toggle);
    // The whole row flips its switch, as a tap on the switch does.
    connect(row, &QAbstractButton::clicked, toggle, &QAbstractButton::click);
    return toggle;
}

// Used bytes are shown in binary megabytes with one decimal and the quota in binary gigabytes with
// none, both rounded by QString::number. Used 0 and quota 5,368,709,120 give "0.0 MB / 5 GB". Used
// space stays in megabytes however large it is: 2,147,483,648 bytes reads "2048.0 MB".
QString SettingsPage::storageLine(const PlanInfo& plan) {
    return QString::number(static_cast<double>(plan.usedBytes) / 1048576.0, 'f', 1) +
           QStringLiteral(" MB / ") +
           QString::number(static_cast<double>(plan.quotaBytes) / 1073741824.0, 'f', 0) +
           QStringLiteral(" GB");
}

// Returns the fallback text when there has been no sync. Otherwise it splits the microsecond count
// into milliseconds for QDateTime and a remainder of 0 to 999 microseconds.
QString SettingsPage::lastSyncLine(const std::optional<Timestamp>& at) {
    if (!at) {
        return QStringLiteral("Never synced this session");
    }
    const auto micros = at->time_since_epoch().count();
    // Floor division. C++ truncates toward zero, so one is subtracted when the remainder is
    // negative. For example, -1500 gives millis -2 and extra 500, which keeps extra in 0..999.
    const qint64 millis = micros / 1000 - (micros % 1000 < 0 ? 1 : 0);
    const int extra = static_cast<int>(micros - millis * 1000);
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(millis).toLocalTime();
    QString text = local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // A non-zero remainder is appended as three more zero-padded digits, so 1,234,567 microseconds
    // after the epoch ends in ".234567". A count that falls on an exact millisecond keeps the
    // three-digit form.
    if (extra != 0) {
        text += QStringLiteral("%1").arg(extra, 3, 10, QLatin1Char('0'));
    }
    return QStringLiteral("Last: ") + text;
}

// The counts fill the placeholders in order; 0, 0 and 0 give "0 audio · 0 video · 0 playlists".
QString SettingsPage::libraryLine(qsizetype audio, qsizetype video, qsizetype playlists) {
    return QStringLiteral("%1 audio · %2 video · %3 playlists").arg(audio).arg(video).arg(playlists);
}

// Walks every SheetRow below the page and returns the first one whose label matches exactly, or
// nullptr when none does. The account row's label follows the signed-in user, so that row is found
// by the user's name, or by "Account" when there is no user.
SheetRow* SettingsPage::row(const QString& title) const {
    for (SheetRow* r : findChildren<SheetRow*>()) {
        if (r->label() == title) {
            return r;
        }
    }
    return nullptr;
}

void SettingsPage::refresh() {
    const AppState& s = m_state;
    const bool busy = s.busy();
    // The user is copied out of the session when there is one. Without a session, both account
    // lines take the fallbacks below.
    const auto& user = s.session() ? std::optional<UserAccount>(s.session()->user) : std::nullopt;
    // An empty display name also falls back to the "Account" title.
    m_account->setText(user && !user->displayName.isEmpty() ? user->displayName : QStringLiteral("Account"));
    m_account->setSubtitle(user ? user->email : QString());
    // The subtitle is only rewritten when usage exists; a hidden card keeps its last text.
    m_storageCard->setVisible(s.storageUsage().has_value());
    if (s.storageUsage()) {
        m_storage->setSubtitle(storageLine(*s.storageUsage()));
    }
    m_syncNow->setSubtitle(lastSyncLine(s.lastSyncAt()));
    // While the state is busy, both sync rows and the sign-out button are disabled, so this page
    // cannot start another of those operations.
    m_syncNow->setEnabled(!busy);
    m_syncAll->setEnabled(!busy);
    m_sources->setSubtitle(QStringLiteral("Drive / Dropbox / OneDrive / Rivovad · %1 linked folder(s)")
                               .arg(s.linkedFolders().size()));
    // When the equalizer is on, the subtitle is "On · " followed by the preset text; otherwise it
    // is "Off".
    if (m_equalizer) {
        m_equalizer->setSubtitle(s.preferences().eqEnabled()
                                     ? QStringLiteral("On · ") + s.preferences().eqPreset()
                                     : QStringLiteral("Off"));
    }
    // Each switch is set from its stored preference on every refresh.
    m_gapless->showValue(s.preferences().gapless());
    m_continue->showValue(s.preferences().continueVideoWhileBrowsing());
    m_background->showValue(s.preferences().backgroundVideoPlayback());
    // With no family members the row invites members; with three it reads "3 member(s)".
    m_family->setSubtitle(s.familyMembers().empty()
                              ? QStringLiteral("Invite household members")
                              : QStringLiteral("%1 member(s)").arg(s.familyMembers().size()));
    // tracksOfKind is called through a non-const reference to the state. false gives the audio
    // count and true the video count, passed as libraryLine's first two arguments.
    AppState& mutableState = m_state;
    const qsizetype audio = static_cast<qsizetype>(mutableState.tracksOfKind(false).size());
    const qsizetype video = static_cast<qsizetype>(mutableState.tracksOfKind(true).size());
    m_library->setText(libraryLine(audio, video, static_cast<qsizetype>(s.playlists().size())));
    // The subtitle counts all tracks, read through the tracks() pointer.
    m_library->setSubtitle(QStringLiteral("%1 total items").arg(s.tracks()->size()));
    m_signOut->setEnabled(!busy);
    // With no message, the label is hidden and set to empty text.
    m_status->setVisible(s.statusMessage().has_value());
    m_status->setText(s.statusMessage().value_or(QString()));
}

void SettingsPage::snack(const QString& text) {
    // Each notice from this page stays up for four seconds.
    SnackBar::show(this, text, std::chrono::milliseconds(4000));
}

void SettingsPage::openPortal() {
    // The portal address is "/portal" made absolute by AppConfig. If the opener reports failure, a
    // snack says so and nothing else happens.
    const QUrl portal(AppConfig::absoluteApiUrl(QStringLiteral("/portal")));
    if (!m_openUrl(portal)) {
        snack(QStringLiteral("Could not open the account portal."));
    }
}

void SettingsPage::copyApiUrl() {
    // Copies the base URL exactly as AppConfig gives it and always confirms with a snack.
    QGuiApplication::clipboard()->setText(AppConfig::apiBaseUrl());
    snack(QStringLiteral("API URL copied"));
}

void SettingsPage::openSources() {
    // Does nothing when the page has no Navigator; otherwise each tap pushes a new CloudsPage.
    if (Navigator* nav = Navigator::of(this)) {
        nav->push(new CloudsPage(m_state));
    }
}
