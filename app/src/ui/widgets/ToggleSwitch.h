#pragma once

#include <QAbstractButton>

// An on/off switch: a pill-shaped track with a round thumb, the accent colour when on.
// It is a checkable button, so a click, Space or Enter toggles it and `clicked(bool)`
// tells what the user chose; setChecked from code sends no `clicked`.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(52, 32); }
    // Shows `on` without reporting it (the value came from the state, not the user).
    void showValue(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};
