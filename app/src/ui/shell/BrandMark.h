#pragma once

#include <QWidget>

class AppState;
class QLabel;
class QPainter;
class QRectF;

// The top of the navigation rail: the gradient tile with equaliser bars, and under
// it the first word of the signed-in user's name ("Vazode" when nobody is).
class BrandMark : public QWidget {
    Q_OBJECT
public:
    explicit BrandMark(AppState& state, QWidget* parent = nullptr);

    static QString caption(const AppState& state);
    QString text() const;

private:
    AppState& m_state;
    QLabel* m_caption;
};

// The 42 × 42 (or larger) tile with the accent gradient and the equaliser icon.
class BrandTile : public QWidget {
    Q_OBJECT
public:
    BrandTile(int side, int radius, int iconSize, QWidget* parent = nullptr);
    // Paints the tile into `area`: the accent gradient in a rounded square and the
    // equalizer bars. The program's desktop icon is drawn with it too.
    static void paint(QPainter& painter, const QRectF& area, qreal radius, qreal iconSize);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_radius;
    int m_iconSize;
};
