#pragma once

#include "ui/widgets/ProgressStrip.h"

class AppState;

// Shown while a linked folder is being indexed: which folder, how many media files the
// walk met so far, and a button that stops it (what was found by then is kept).
class IndexProgressStrip : public ProgressStrip {
    Q_OBJECT
public:
    explicit IndexProgressStrip(AppState& state, QWidget* parent = nullptr);

private:
    void refresh();

    AppState& m_state;
};
