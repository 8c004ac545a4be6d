/*
 * Builds the account-server exception with its text and optional HTTP status; sessionExpired()
 * uses status 401.
 */
#include "ApiException.h"

ApiException::ApiException(const QString& message, std::optional<int> statusCode)
    : std::runtime_error(message.toStdString()), m_message(message), m_statusCode(statusCode) {}

ApiException ApiException::sessionExpired() {
    return ApiException(QStringLiteral("Session expired — please sign in again"), 401);
}
