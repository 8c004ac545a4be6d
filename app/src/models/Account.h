#pragma once

#include <QString>

#include <boost/json/object.hpp>

#include <optional>

// A storage account registered on the server.
struct StorageAccount {
    QString id;
    QString type; // a source-type id
    QString label;
    std::optional<QString> externalAccountId;

    static StorageAccount fromJson(const boost::json::object& json);
    bool operator==(const StorageAccount&) const = default;
};

struct UserAccount {
    QString id;
    QString email;
    QString displayName;

    static UserAccount fromJson(const boost::json::object& json);
    bool operator==(const UserAccount&) const = default;
};

// The result of every sign-in and token refresh; all four fields are required.
struct AuthSession {
    QString accessToken;
    QString refreshToken;
    UserAccount user;
    QString deviceId;

    static AuthSession fromJson(const boost::json::object& json);
    bool operator==(const AuthSession&) const = default;
};

// One member of the user's household share.
struct FamilyMember {
    QString id;
    QString email;
    QString displayName;
    std::optional<QString> role;
    std::optional<QString> memberUserId;

    static FamilyMember fromJson(const boost::json::object& json);
    bool operator==(const FamilyMember&) const = default;
};

// The account's storage usage.
struct PlanInfo {
    qint64 usedBytes = 0;
    qint64 quotaBytes = 0;

    static PlanInfo fromJson(const boost::json::object& json);
    // Share of the quota in use, 0 to 1; 0 without a quota.
    double usedRatio() const;
    bool operator==(const PlanInfo&) const = default;
};
