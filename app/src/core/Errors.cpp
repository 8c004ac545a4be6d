/*
 * Turns any error into the text and type name that screens, logs and reports use, rethrowing an
 * exception_ptr to reach the std::exception inside it.
 */
#include "Errors.h"

#include <boost/core/demangle.hpp>

#include <typeinfo>

StateError::StateError(const QString& message)
    : std::runtime_error(("Bad state: " + message).toStdString()), m_message(message) {}

QString errorText(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

QString errorText(const std::exception_ptr& error) {
    if (!error) {
        return QStringLiteral("Unknown error");
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QString errorTypeName(const std::exception_ptr& error) {
    if (!error) {
        return QStringLiteral("Error");
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorTypeName(e);
    } catch (...) {
        return QStringLiteral("UnknownException");
    }
}

QString errorTypeName(const std::exception& error) {
    // typeid of a polymorphic reference names the dynamic type, so a StateError caught as
    // std::exception still reads "StateError".
    return QString::fromStdString(boost::core::demangle(typeid(error).name()));
}
