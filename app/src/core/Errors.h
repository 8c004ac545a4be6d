#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

// An error raised by the program itself when an operation is not possible in the
// current state. Its text form is "Bad state: " followed by the message.
class StateError : public std::runtime_error {
public:
    explicit StateError(const QString& message);

    QString message() const { return m_message; }

private:
    QString m_message;
};

// A peer could not be reached at all (no connection, TLS failure, time-out, a
// connection closed before the answer). Kept apart from refusals so callers can
// tell "offline" from "refused".
class NetworkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text form of any error: what screens show and what the error log records.
QString errorText(const std::exception& error);
QString errorText(const std::exception_ptr& error);

// A readable type name for an error, used where reports group errors by kind.
QString errorTypeName(const std::exception_ptr& error);
QString errorTypeName(const std::exception& error);
