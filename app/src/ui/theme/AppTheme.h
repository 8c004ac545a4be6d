#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QString>

class QApplication;

// The one dark theme of the program. Every colour, radius and font of the screens
// comes from here; widgets pick their look by a "role" property that the style
// sheet built here knows, never by style sheets of their own.
class AppTheme {
public:
    // The named colours; they carry meaning on every screen.
    static QColor accent() { return QColor(0x3D, 0xDB, 0xA0); }
    static QColor accentDark() { return QColor(0x1F, 0x8F, 0x68); }
    static QColor surface() { return QColor(0x0F, 0x1C, 0x28); }
    static QColor card() { return QColor(0x16, 0x26, 0x36); }
    static QColor background() { return QColor(0x07, 0x10, 0x19); }
    static QColor muted() { return QColor(0x9B, 0xB0, 0xC3); }
    static QColor onSurface() { return Qt::white; }

    static constexpr int cardRadius = 18;
    static constexpr int fieldRadius = 14;
    static constexpr int buttonRadius = 14;

    // The palette and style sheet of the dark theme.
    struct Theme {
        QPalette palette;
        QString styleSheet;
        QFont font;
    };
    static Theme dark();

    // Installs the dark theme on the application (style, palette, font, style sheet).
    static void apply(QApplication& app);

    // A font of the theme's family, `size` logical pixels high (the sizes the screens
    // name are logical pixels, so they look the same at every DPI setting).
    static QFont font(qreal size, int weight = QFont::Normal);
};

// Roles known to the theme's style sheet (set with QWidget::setProperty("role", ...)).
namespace ThemeRole {
inline constexpr const char* card = "card";
inline constexpr const char* filled = "filled";       // accent button, background-coloured text
inline constexpr const char* tonal = "tonal";         // filled button in the card colour
inline constexpr const char* outlined = "outlined";   // accent text in a thin frame
inline constexpr const char* text = "text";           // flat text button in the accent colour
inline constexpr const char* icon = "icon";           // flat round icon button
inline constexpr const char* muted = "muted";         // secondary text
inline constexpr const char* heading = "heading";     // bold section heading
inline constexpr const char* title = "title";         // title bar title
inline constexpr const char* attention = "attention"; // accent-coloured text
inline constexpr const char* chip = "chip";
} // namespace ThemeRole

// Sets a widget's theme role and re-polishes it so the style sheet applies at once.
class QWidget;
void setThemeRole(QWidget* widget, const char* role);
