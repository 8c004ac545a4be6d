#pragma once

#include <QApplication>

// The application object. An exception that escapes an event handler is captured
// and the event counts as handled, so one failing handler does not end the program.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
