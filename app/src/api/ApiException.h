#pragma once

#include "core/Errors.h"

#include <QString>

#include <optional>
#include <stdexcept>

// A failure reported by, or about, the account server. Its text form is the message.
class ApiException : public std::runtime_error {
public:
    explicit ApiException(const QString& message, std::optional<int> statusCode = std::nullopt);

    QString message() const { return m_message; }
    std::optional<int> statusCode() const { return m_statusCode; }

    static ApiException sessionExpired();

private:
    QString m_message;
    std::optional<int> m_statusCode;
};
