/*
 * Catches any exception thrown while an event is delivered and reports it to the error reporter
 * with the current stack; notify then returns false for that event.
 */
#include "Application.h"

#include "core/ErrorReporter.h"

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ErrorReporter::capture(std::current_exception(), StackTrace::current(),
                               QString::fromLatin1(ErrorReporter::kEventHandler));
        return false;
    }
}
