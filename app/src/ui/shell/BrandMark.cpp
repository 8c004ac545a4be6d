/*
 * Draws the navigation rail's brand mark: a fixed-size square tile with an accent gradient and the
 * equalizer icon, and under it a caption with the first word of the signed-in user's display name.
 * BrandTile::paint is static and restores the painter's state, so it can draw the same tile with
 * any painter; the widget's paintEvent calls it on its own rect. BrandMark recomputes the caption
 * on every AppState::changed signal.
 */
#include "BrandMark.h"

#include "state/AppState.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/Icons.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

BrandTile::BrandTile(int side, int radius, int iconSize, QWidget* parent)
    : QWidget(parent), m_radius(radius), m_iconSize(iconSize) {
    setFixedSize(side, side);
}

void BrandTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, rect(), m_radius, m_iconSize);
}

void BrandTile::paint(QPainter& p, const QRectF& area, qreal radius, qreal iconSize) {
    // Saving and restoring leaves the caller's painter state as it was once paint returns.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient runs left to right, from the accent colour to its dark shade.
    QLinearGradient gradient(area.topLeft(), area.topRight());
    gradient.setColorAt(0, AppTheme::accent());
    gradient.setColorAt(1, AppTheme::accentDark());
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(area, radius, radius);
    const qreal s = iconSize;
    // The icon square is centred: a 42-pixel tile with a 24-pixel icon leaves 9 pixels on each
    // side.
    Icons::paint(p, QRectF(area.x() + (area.width() - s) / 2, area.y() + (area.height() - s) / 2, s, s),
                 IconKind::equalizer, AppTheme::background());
    p.restore();
}

BrandMark::BrandMark(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_caption(new QLabel(this)) {
    setObjectName(QStringLiteral("brandMark"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new BrandTile(42, 14, 24, this), 0, Qt::AlignHCenter);
    m_caption->setFont(AppTheme::font(11));
    m_caption->setAlignment(Qt::AlignHCenter);
    setThemeRole(m_caption, ThemeRole::muted);
    m_caption->setMaximumWidth(84);
    column->addWidget(m_caption, 0, Qt::AlignHCenter);
    m_caption->setText(caption(state));
    // The caption is recomputed on every state change, not only when the session starts or ends.
    connect(&state, &AppState::changed, this, [this] { m_caption->setText(caption(m_state)); });
}

QString BrandMark::caption(const AppState& state) {
    if (!state.session()) {
        return QStringLiteral("Vazode");
    }
    const QString& name = state.session()->user.displayName;
    // Cuts at the first space, so "First Second" gives "First". A name with no space is returned
    // whole, and an empty name or a leading space gives an empty caption.
    const qsizetype blank = name.indexOf(QLatin1Char(' '));
    return blank < 0 ? name : name.left(blank);
}

QString BrandMark::text() const {
    return m_caption->text();
}
