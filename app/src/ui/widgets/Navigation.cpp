/*
 * Builds the program's navigation in one of two shapes from one list of destinations. The rail is
 * a fixed-width column with an optional leading widget; the bar is a fixed-height row whose
 * buttons share the width. Each NavButton paints its own pill, icon and label. Clicks are reported
 * by index through destinationSelected, and setCurrentIndex marks which button is selected.
 * makeChip builds a themed push button with an icon.
 */
#include "Navigation.h"

#include "ui/theme/AppTheme.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPushButton>

NavButton::NavButton(const NavDestination& destination, bool rail, QWidget* parent)
    : QAbstractButton(parent), m_destination(destination), m_rail(rail) {
    setText(destination.label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(destination.label);
}

void NavButton::setSelected(bool selected) {
    m_selected = selected;
    update();
}

QSize NavButton::sizeHint() const {
    // The rail's 88-pixel width matches the fixed width of the rail view.
    return m_rail ? QSize(88, 64) : QSize(72, 64);
}

void NavButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 56 × 30 pill is centred across the button, 6 px from the top. The 24-pixel icon at y 9
    // sits inside it, and the label goes below it at y 40.
    const QRectF pill(width() / 2.0 - 28, 6, 56, 30);
    if (m_selected) {
        QColor indicator = AppTheme::accent();
        indicator.setAlphaF(0.2F);
        p.setPen(Qt::NoPen);
        p.setBrush(indicator);
        p.drawRoundedRect(pill, 15, 15);
    } else if (underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 14));
        p.drawRoundedRect(pill, 15, 15);
    }
    // Keyboard focus is a ring, never a filled pill: it must not pass for a second
    // chosen destination.
    if (hasFocus()) {
        p.setPen(QPen(AppTheme::onSurface(), 1.5));
        p.setBrush(Qt::NoBrush);
        // The ring is 2 px outside the pill with a radius 2 larger, so it follows the pill's
        // curve.
        p.drawRoundedRect(pill.adjusted(-2, -2, 2, 2), 17, 17);
    }
    // The rail marks the selection in the accent colour; the bar by the indicator.
    QColor iconColor = AppTheme::muted();
    if (m_selected) {
        iconColor = m_rail ? AppTheme::accent() : AppTheme::onSurface();
    }
    Icons::paint(p, QRectF(width() / 2.0 - 12, 9, 24, 24),
                 m_selected ? m_destination.selectedIcon : m_destination.icon, iconColor);
    QFont f = AppTheme::font(12);
    if (m_selected) {
        f.setBold(true);
    }
    p.setFont(f);
    p.setPen(m_selected && m_rail ? AppTheme::accent() : AppTheme::muted());
    p.drawText(QRectF(0, 40, width(), 20), Qt::AlignHCenter | Qt::AlignTop, text());
}

NavigationView::NavigationView(Kind kind, const std::vector<NavDestination>& destinations, QWidget* leading,
                               QWidget* parent)
    : QWidget(parent), m_kind(kind) {
    setObjectName(kind == Kind::rail ? QStringLiteral("navigationRail") : QStringLiteral("navigationBar"));
    QBoxLayout* layout = nullptr;
    if (kind == Kind::rail) {
        layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 18, 0, 8);
        layout->setSpacing(4);
        setFixedWidth(88);
        if (leading) {
            layout->addWidget(leading, 0, Qt::AlignHCenter);
            layout->addSpacing(18);
        }
    } else {
        layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 6, 8, 6);
        layout->setSpacing(0);
        setFixedHeight(76);
    }
    for (size_t i = 0; i < destinations.size(); ++i) {
        auto* button = new NavButton(destinations[i], kind == Kind::rail, this);
        m_buttons.push_back(button);
        // In the bar, a stretch of 1 makes the buttons share the width equally. In the rail they
        // keep their hint, and the stretch added after the loop pushes them to the top.
        layout->addWidget(button, kind == Kind::bar ? 1 : 0);
        connect(button, &QAbstractButton::clicked, this,
                [this, i] { emit destinationSelected(static_cast<int>(i)); });
    }
    if (kind == Kind::rail) {
        layout->addStretch();
    }
    // The first destination starts selected; this emits no destinationSelected.
    setCurrentIndex(0);
}

void NavigationView::setCurrentIndex(int index) {
    // An index outside the list, such as -1, leaves every button unselected.
    m_current = index;
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        m_buttons[i]->setSelected(static_cast<int>(i) == index);
    }
}

void NavigationView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), AppTheme::surface());
}

QPushButton* makeChip(IconKind icon, const QString& label, QWidget* parent) {
    // The icon is drawn at 18 px in the onSurface colour, and the chip theme role styles the
    // button.
    auto* chip = new QPushButton(Icons::icon(icon, AppTheme::onSurface(), 18), label, parent);
    chip->setIconSize(QSize(18, 18));
    setThemeRole(chip, ThemeRole::chip);
    chip->setCursor(Qt::PointingHandCursor);
    return chip;
}
