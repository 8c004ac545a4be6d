/*
 * Builds one source card: an icon badge painted into a pixmap, a title, a subtitle and two buttons
 * whose click handlers run whatever Action was set last. A click starts a detached coroutine with
 * its own copy of the current action, so an action replaced during a run does not affect the run.
 * Failures of the primary action show a snack bar while the card is visible; failures of the
 * secondary action are swallowed.
 */
#include "CloudCard.h"

#include "core/Guard.h"
#include "state/AppState.h"
#include "ui/shell/StatusText.h"
#include "ui/theme/AppTheme.h"
#include "ui/widgets/SnackBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The card's icon in the accent colour on a circle of the surface colour.
QPixmap avatar(IconKind icon) {
    // The badge is drawn at twice its size with a device pixel ratio of 2, so it stays sharp on
    // high-density screens. The 22-pixel icon sits inset 11 pixels on each side of the 44-pixel
    // circle.
    const qreal scale = 2.0;
    QPixmap pixmap(static_cast<int>(44 * scale), static_cast<int>(44 * scale));
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::surface());
    p.drawEllipse(QRectF(0, 0, 44, 44));
    Icons::paint(p, QRectF(11, 11, 22, 22), icon, AppTheme::accent());
    return pixmap;
}

} // namespace

CloudCard::CloudCard(AppState& state, IconKind icon, const QString& title, QWidget* parent)
    : QFrame(parent), m_state(state), m_title(new QLabel(title, this)), m_subtitle(new QLabel(this)),
      m_primary(new QPushButton(this)), m_secondaryButton(new QPushButton(this)) {
    setObjectName(QStringLiteral("cloudCard"));
    setAccessibleName(title);
    setThemeRole(this, ThemeRole::card);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 10);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    auto* badge = new QLabel(this);
    badge->setPixmap(avatar(icon));
    badge->setFixedSize(44, 44);
    row->addWidget(badge, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title->setObjectName(QStringLiteral("cloudTitle"));
    m_title->setFont(AppTheme::font(16, QFont::Bold));
    texts->addWidget(m_title);
    m_subtitle->setObjectName(QStringLiteral("cloudSubtitle"));
    m_subtitle->setWordWrap(true);
    m_subtitle->setFont(AppTheme::font(12));
    setThemeRole(m_subtitle, ThemeRole::muted);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    m_primary->setObjectName(QStringLiteral("cloudPrimary"));
    setThemeRole(m_primary, ThemeRole::tonal);
    row->addWidget(m_primary, 0, Qt::AlignVCenter);
    column->addLayout(row);
    m_secondaryButton->setObjectName(QStringLiteral("cloudSecondary"));
    setThemeRole(m_secondaryButton, ThemeRole::text);
    column->addWidget(m_secondaryButton, 0, Qt::AlignRight);
    m_secondaryButton->hide();

    connect(m_primary, &QPushButton::clicked, this, [this] {
        if (m_primaryAction) {
            startDetached(runPrimary(QPointer<CloudCard>(this), m_primaryAction),
                          QStringLiteral("CloudsPage"));
        }
    });
    connect(m_secondaryButton, &QPushButton::clicked, this, [this] {
        if (m_secondaryAction) {
            startDetached(runSecondary(m_secondaryAction), QStringLiteral("CloudsPage"));
        }
    });
}

void CloudCard::setSubtitle(const QString& text) {
    m_subtitle->setText(text);
}

void CloudCard::setPrimary(const QString& label, Action action) {
    m_primary->setText(label);
    m_primaryAction = std::move(action);
}

void CloudCard::setSecondary(const QString& label, Action action) {
    m_secondaryAction = std::move(action);
    m_secondaryButton->setText(label);
    // The action is stored before the visibility test, which reads it. An empty std::function
    // tests false, so a label without an action stays hidden.
    m_secondaryButton->setVisible(!label.isEmpty() && m_secondaryAction);
}

// Only the enabled state changes; a run that has already started is not stopped.
void CloudCard::setBusy(bool busy) {
    m_primary->setEnabled(!busy);
    m_secondaryButton->setEnabled(!busy);
}

QString CloudCard::title() const {
    return m_title->text();
}

QString CloudCard::subtitle() const {
    return m_subtitle->text();
}

// self is read before any check, so the card must be alive when this starts, which holds because
// its own click handler starts it. The state is taken now so the failure message can use it after
// the await.
QCoro::Task<> CloudCard::runPrimary(QPointer<CloudCard> self, Action action) {
    AppState& state = self->m_state;
    try {
        // Calling the action can itself throw, so the call sits inside the try along with the
        // await.
        QCoro::Task<> task = action();
        co_await std::move(task);
    } catch (...) {
        if (self && self->isVisible()) {
            SnackBar::show(self, statusOr(state, QStringLiteral("Something went wrong")));
        }
    }
}

QCoro::Task<> CloudCard::runSecondary(Action action) {
    try {
        QCoro::Task<> task = action();
        co_await std::move(task);
    } catch (...) {
        // The removal flow reports its own failures.
    }
}
