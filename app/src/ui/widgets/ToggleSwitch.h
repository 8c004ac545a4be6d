#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>

// An on/off switch: a rounded track with a knob that slides to the accent side when on.
// A click, Space or Enter flips it and `clicked(bool)` tells what the user chose;
// showValue from code sends nothing.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {44, 26}; }
    // Shows `on` without reporting it (the value came from the state, not the user).
    void showValue(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void nextCheckState() override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    void slideTo(bool on);

    QVariantAnimation m_knob;
};
