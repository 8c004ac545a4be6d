/*
 * Builds and installs the program's single dark look: a palette, a base font, and one style sheet
 * for the whole application whose rules are keyed on each widget's "role" property. dark()
 * assembles all three from the named colours and radii. apply() installs them on the application
 * after switching to the Fusion style. setThemeRole() lets a widget change its role after the
 * sheet is in place. Colours enter the sheet as rgba() text built by the helpers below, so alpha
 * variants of one colour are derived in code rather than written out.
 */
#include "AppTheme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <cmath>

namespace {

// Formats a colour in the style sheet's rgba() form, with every channel, alpha included, as an
// integer from 0 to 255; opaque white becomes rgba(255,255,255,255).
QString rgba(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Takes the colour by value, so the caller's copy keeps its alpha. The 0–1 fraction replaces the
// colour's own alpha rather than multiplying it; accent at 0.7 gives the translucent accent used
// for focus borders.
QString withAlpha(QColor c, qreal alpha) {
    c.setAlphaF(static_cast<float>(alpha));
    return rgba(c);
}

} // namespace

QFont AppTheme::font(qreal size, int weight) {
    QFont f(QStringLiteral("DejaVu Sans"));
    // Rounds to the nearest whole pixel and never goes below 1, because a pixel size must be
    // positive: 13.6 gives 14, while 0.3 rounds to 0 and is lifted to 1.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    // The weight arrives as a plain int, so callers can pass QFont::Weight values or numbers
    // between them; it is cast as given.
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

AppTheme::Theme AppTheme::dark() {
    Theme theme;
    QPalette& p = theme.palette;
    p.setColor(QPalette::Window, background());
    p.setColor(QPalette::WindowText, onSurface());
    p.setColor(QPalette::Base, card());
    p.setColor(QPalette::AlternateBase, surface());
    p.setColor(QPalette::Text, onSurface());
    p.setColor(QPalette::PlaceholderText, muted());
    p.setColor(QPalette::Button, card());
    p.setColor(QPalette::ButtonText, onSurface());
    p.setColor(QPalette::Highlight, accent());
    p.setColor(QPalette::HighlightedText, background());
    p.setColor(QPalette::ToolTipBase, card());
    p.setColor(QPalette::ToolTipText, onSurface());
    p.setColor(QPalette::Link, accent());
    p.setColor(QPalette::BrightText, accent());
    p.setColor(QPalette::Light, card().lighter(140));
    p.setColor(QPalette::Midlight, card().lighter(120));
    p.setColor(QPalette::Mid, surface());
    p.setColor(QPalette::Dark, background());
    p.setColor(QPalette::Shadow, Qt::black);
    // The Disabled text roles get the same translucent white, rgba(255,255,255,97), that the style
    // sheet gives disabled buttons, so widgets drawn from the palette and widgets drawn by the
    // sheet grey out alike.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, QColor(255, 255, 255, 97));
    }
    // 14 logical pixels is the base size every widget inherits unless a role rule or the caller
    // sets another.
    theme.font = font(14);

    const QString acc = rgba(accent());
    const QString bg = rgba(background());
    const QString crd = rgba(card());
    const QString mut = rgba(muted());
    // Each arg() call fills the lowest-numbered markers still present, so the order of the chain
    // decides where each value lands. The first call fills %1 accent, %2 background, %3 card, %4
    // faint white border and %5 muted. The next calls fill %6 card radius, %7 field radius, %8 the
    // 0.7 accent for focus borders and %9 button radius. The last call fills %10 lighter card for
    // hover, %11 accent at 0.25, %12 darkened accentDark and %13 accent at 0.12. Reordering a call
    // or numbering a new marker out of sequence shifts every later value.
    theme.styleSheet =
        QStringLiteral(
            "QWidget { color: white; }"
            "QToolTip { background: %3; color: white; border: 1px solid %4; padding: 4px; }"
            "[role=\"card\"] { background: %3; border-radius: %6px; }"
            "[role=\"muted\"] { color: %5; }"
            "[role=\"heading\"] { font-weight: bold; font-size: 16px; }"
            "[role=\"title\"] { font-weight: bold; font-size: 22px; letter-spacing: -0.3px; }"
            "[role=\"attention\"] { color: %1; }"
            "QLineEdit { background: %3; border: none; border-radius: %7px; padding: 12px 14px; "
            "  selection-background-color: %1; selection-color: %2; }"
            "QLineEdit:focus { border: 1px solid %8; }"
            "QPushButton { background: %3; border: none; border-radius: %9px; padding: 10px 16px; }"
            "QPushButton:hover { background: %10; }"
            "QPushButton:disabled { color: rgba(255,255,255,97); }"
            "QPushButton:focus { outline: none; border: 1px solid %8; }"
            "QPushButton[role=\"filled\"] { background: %1; color: %2; padding: 14px 20px; font-weight: "
            "bold; }"
            "QPushButton[role=\"filled\"]:disabled { background: %11; color: rgba(255,255,255,97); }"
            "QPushButton[role=\"tonal\"] { background: %12; color: white; padding: 14px 20px; }"
            "QPushButton[role=\"tonal\"]:disabled { background: %11; color: rgba(255,255,255,97); }"
            "QPushButton[role=\"text\"] { background: transparent; color: %1; padding: 8px 12px; }"
            "QPushButton[role=\"text\"]:disabled { color: rgba(255,255,255,97); }"
            "QPushButton[role=\"text\"]:hover { background: %13; }"
            "QPushButton[role=\"outlined\"] { background: transparent; color: %1; padding: 12px 20px; "
            "border: 1px solid %5; }"
            "QPushButton[role=\"outlined\"]:disabled { color: rgba(255,255,255,97); "
            "border-color: rgba(255,255,255,60); }"
            "QPushButton[role=\"outlined\"]:hover { background: %13; }"
            "QToolButton { background: transparent; border: none; border-radius: 20px; padding: 8px; }"
            "QToolButton:hover { background: rgba(255,255,255,20); }"
            "QToolButton:focus { border: 1px solid %8; }"
            "QToolButton::menu-indicator { image: none; }"
            // A tab bar's scroll buttons cover the tabs they scroll past, and their
            // arrows need the room the round buttons' padding would take.
            "QTabBar QToolButton { background: %3; border: none; border-radius: 0; padding: 0; "
            "  min-width: 28px; }"
            "QTabBar::scroller { width: 56px; }"
            "QPushButton[role=\"chip\"] { background: %3; border: 1px solid %4; border-radius: 8px; "
            "  padding: 6px 12px; text-align: left; }"
            "QPushButton[role=\"chip\"]:checked { background: %11; border-color: %1; }"
            "QMenu { background: %3; border: 1px solid %4; padding: 6px 0; }"
            "QMenu::item { padding: 8px 24px; }"
            "QMenu::item:selected { background: %13; }"
            "QMenu::item:disabled { color: %5; }"
            "QMenu::separator { height: 1px; background: %4; margin: 4px 0; }"
            "QScrollArea, QListView, QAbstractScrollArea { background: transparent; border: none; }"
            "QListView { outline: none; }"
            "QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }"
            "QScrollBar::handle:vertical { background: rgba(255,255,255,40); border-radius: 5px; min-height: "
            "30px; }"
            "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }"
            "QScrollBar::handle:horizontal { background: rgba(255,255,255,40); border-radius: 5px; "
            "min-width: 30px; }"
            "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
            "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"
            "QTabBar::tab { background: transparent; color: %5; padding: 10px 16px; border: none; "
            "  border-bottom: 2px solid transparent; }"
            "QTabBar::tab:selected { color: %1; border-bottom: 2px solid %1; }"
            "QTabBar::tab:focus { color: white; }"
            "QDialog { background: %3; }"
            "QCheckBox::indicator { width: 18px; height: 18px; border: 2px solid %5; border-radius: 3px; }"
            "QCheckBox::indicator:checked { background: %1; border-color: %1; }"
            "QProgressBar { background: rgba(255,255,255,30); border: none; border-radius: 2px; max-height: "
            "4px; }"
            "QProgressBar::chunk { background: %1; border-radius: 2px; }"
            "QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: rgba(255,255,255,40); "
            "}"
            "QSlider::sub-page:horizontal { height: 4px; border-radius: 2px; background: %1; }"
            "QSlider::handle:horizontal { width: 14px; height: 14px; margin: -5px 0; border-radius: 7px; "
            "background: %1; }"
            "QSlider::handle:horizontal:focus { background: white; }"
            "QFrame[role=\"divider\"] { background: rgba(255,255,255,30); border: none; }")
            .arg(acc, bg, crd, rgba(QColor(255, 255, 255, 30)), mut)
            .arg(cardRadius)
            .arg(fieldRadius)
            .arg(withAlpha(accent(), 0.7))
            .arg(buttonRadius)
            .arg(rgba(card().lighter(125)), withAlpha(accent(), 0.25), rgba(accentDark().darker(160)),
                 withAlpha(accent(), 0.12));
    return theme;
}

void AppTheme::apply(QApplication& app) {
    // If Fusion cannot be created, the current style stays. Fusion draws its controls from the
    // application palette, which the next lines set.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        app.setStyle(fusion);
    }
    // The palette is set after the style because changing the application style resets the palette
    // to the style's defaults; setting it first would lose the theme colours.
    const Theme theme = dark();
    app.setPalette(theme.palette);
    app.setFont(theme.font);
    app.setStyleSheet(theme.styleSheet);
}

// Qt does not re-evaluate a style sheet's property selectors when a dynamic property changes. The
// widget is therefore unpolished and polished again, so a role set after the widget is styled
// takes effect at once. The role is stored as a QString to match the quoted values in the sheet's
// [role="..."] selectors.
void setThemeRole(QWidget* widget, const char* role) {
    widget->setProperty("role", QString::fromLatin1(role));
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}
