/*
 * Builds the Last.fm settings row and redraws it from the scrobbler on every state change: the
 * title, a subtitle chosen by the first matching condition, and which of the connect, cancel and
 * unlink buttons show. Connect and unlink run as detached coroutines that report through a snack
 * bar; cancel calls the state directly.
 */
#include "LastFmRow.h"

#include "core/Guard.h"
#include "playback/LastFmScrobbler.h"
#include "state/AppState.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/Icons.h"
#include "ui/widgets/SnackBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

LastFmRow::LastFmRow(AppState& state, QWidget* parent)
    : QFrame(parent), m_state(state), m_title(new QLabel(this)), m_subtitle(new QLabel(this)),
      m_connect(new QPushButton(QStringLiteral("Connect"), this)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), this)),
      m_unlink(new QPushButton(QStringLiteral("Unlink"), this)) {
    setObjectName(QStringLiteral("lastFmRow"));
    setThemeRole(this, ThemeRole::card);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(16);
    auto* icon = new QLabel(this);
    icon->setPixmap(Icons::icon(IconKind::equalizer, AppTheme::accent(), 24).pixmap(24, 24));
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title->setObjectName(QStringLiteral("lastFmTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_subtitle->setObjectName(QStringLiteral("lastFmSubtitle"));
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setWordWrap(true);
    setThemeRole(m_subtitle, ThemeRole::muted);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    m_connect->setObjectName(QStringLiteral("lastFmConnect"));
    m_cancel->setObjectName(QStringLiteral("lastFmCancel"));
    m_unlink->setObjectName(QStringLiteral("lastFmUnlink"));
    m_unlink->setToolTip(QStringLiteral("Unlink Last.fm"));
    // All three buttons are added once and share the text theme role; refresh only toggles which
    // are visible.
    for (QPushButton* b : {m_connect, m_cancel, m_unlink}) {
        setThemeRole(b, ThemeRole::text);
        row->addWidget(b);
    }
    connect(m_connect, &QPushButton::clicked, this,
            [this] { startDetached(connectAccount(this), QStringLiteral("LastFmRow")); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_state.cancelLastFmConnect(); });
    connect(m_unlink, &QPushButton::clicked, this,
            [this] { startDetached(unlink(this), QStringLiteral("LastFmRow")); });
    // Any AppState change redraws the whole row; refresh reads everything fresh and keeps no state
    // of its own.
    connect(&m_state, &AppState::changed, this, &LastFmRow::refresh);
    refresh();
}

QString LastFmRow::titleText() const {
    const LastFmScrobbler& s = m_state.scrobbler();
    // A connected scrobbler without a username shows "Last.fm · " with nothing after it.
    return s.isConnected() ? QStringLiteral("Last.fm · ") + s.username().value_or(QString())
                           : QStringLiteral("Connect Last.fm");
}

QString LastFmRow::subtitleText() const {
    const LastFmScrobbler& s = m_state.scrobbler();
    // The checks run in order, so an unavailable scrobbler reports its missing setting even while
    // connecting or connected, and the pending count shows only once connected.
    if (!s.available()) {
        // A key without its secret cannot sign a call.
        return s.hasApiKey() ? QStringLiteral("Set LASTFM_API_SECRET to enable")
                             : QStringLiteral("Set LASTFM_API_KEY to enable");
    }
    if (s.connecting()) {
        return QStringLiteral("Allow access in the browser, then come back here");
    }
    if (!s.isConnected()) {
        return QStringLiteral("Scrobble what you play to your Last.fm profile");
    }
    // For example, three waiting plays read "3 play(s) waiting to be sent".
    if (s.pendingCount() > 0) {
        return QString::number(s.pendingCount()) + QStringLiteral(" play(s) waiting to be sent");
    }
    return QStringLiteral("Scrobbling what you play");
}

void LastFmRow::refresh() {
    const LastFmScrobbler& s = m_state.scrobbler();
    m_title->setText(titleText());
    m_subtitle->setText(subtitleText());
    m_connect->setVisible(s.available() && !s.isConnected() && !s.connecting());
    // Enabled follows busy regardless of visibility, so the button is greyed while the state runs
    // other work.
    m_connect->setEnabled(!m_state.busy());
    m_cancel->setVisible(s.connecting());
    m_unlink->setVisible(s.isConnected());
}

QCoro::Task<> LastFmRow::connectAccount(QPointer<LastFmRow> self) {
    // The state is reached through self before the await; after it, only the guarded pointer is
    // checked.
    AppState& state = self->m_state;
    bool failed = false;
    try {
        co_await state.connectLastFm();
    } catch (...) {
        failed = true;
    }
    if (self) {
        // A status message set by the state wins over both fallbacks, whether or not the connect
        // threw.
        SnackBar::show(self,
                       state.statusMessage().value_or(failed ? QStringLiteral("Could not connect Last.fm")
                                                             : QStringLiteral("Connected Last.fm")));
    }
}

QCoro::Task<> LastFmRow::unlink(QPointer<LastFmRow> self) {
    AppState& state = self->m_state;
    bool failed = false;
    try {
        co_await state.disconnectLastFm();
    } catch (...) {
        failed = true;
    }
    if (self) {
        // Unlike connect, a failure always shows the fixed text, and the status message is used
        // only on success.
        SnackBar::show(self, failed ? QStringLiteral("Could not unlink Last.fm")
                                    : state.statusMessage().value_or(QStringLiteral("Disconnected Last.fm")));
    }
}
