#pragma once

#include "ui/widgets/ProgressStrip.h"

class AppState;

// Shown while files are copied into the library (picked, dropped or handed over on the
// command line): how far the import is, the file being copied, and a button that stops
// it after that file (the files copied by then stay in the library).
class ImportProgressStrip : public ProgressStrip {
    Q_OBJECT
public:
    explicit ImportProgressStrip(AppState& state, QWidget* parent = nullptr);

private:
    void refresh();

    AppState& m_state;
};
