/*
 * Builds the account model structs from JSON objects through the jsonfield readers. Required
 * fields throw RecordFormatError when absent, null or of the wrong kind. Optional fields become
 * nullopt or a fallback. kRecord names the record in every error message, e.g. "UserAccount.email:
 * missing".
 */
#include "Account.h"

#include "JsonFields.h"

#include <algorithm>

StorageAccount StorageAccount::fromJson(const boost::json::object& json) {
    using namespace jsonfield;
    constexpr const char* kRecord = "StorageAccount";
    StorageAccount s;
    s.id = requiredText(json, "id", kRecord);
    s.type = requiredText(json, "type", kRecord);
    // A missing or null label falls back to the type id.
    s.label = text(json, "label", kRecord).value_or(s.type);
    s.externalAccountId = text(json, "externalAccountId", kRecord);
    return s;
}

UserAccount UserAccount::fromJson(const boost::json::object& json) {
    using namespace jsonfield;
    constexpr const char* kRecord = "UserAccount";
    UserAccount u;
    u.id = requiredText(json, "id", kRecord);
    u.email = requiredText(json, "email", kRecord);
    u.displayName = text(json, "displayName", kRecord).value_or(QString());
    return u;
}

AuthSession AuthSession::fromJson(const boost::json::object& json) {
    using namespace jsonfield;
    constexpr const char* kRecord = "AuthSession";
    AuthSession s;
    s.accessToken = requiredText(json, "accessToken", kRecord);
    s.refreshToken = requiredText(json, "refreshToken", kRecord);
    // A missing user, or a user that is not an object, throws. Errors inside it name UserAccount.
    s.user = UserAccount::fromJson(requiredObject(json, "user", kRecord));
    s.deviceId = requiredText(json, "deviceId", kRecord);
    return s;
}

FamilyMember FamilyMember::fromJson(const boost::json::object& json) {
    using namespace jsonfield;
    constexpr const char* kRecord = "FamilyMember";
    FamilyMember m;
    // The id is read leniently, so a numeric id 42 becomes "42" instead of throwing.
    m.id = textForm(find(json, "id"));
    const auto memberEmail = text(json, "memberEmail", kRecord);
    const auto email = text(json, "email", kRecord);
    const auto displayName = text(json, "displayName", kRecord);
    // The email prefers memberEmail, then email, then empty. The display name falls back along the
    // same chain.
    m.email = memberEmail.value_or(email.value_or(QString()));
    m.displayName = displayName.value_or(memberEmail.value_or(email.value_or(QString())));
    m.role = text(json, "role", kRecord);
    if (const auto* v = find(json, "memberUserId")) {
        // Set only when present and non-null, and a value of any kind is turned into text.
        m.memberUserId = textForm(v);
    }
    return m;
}

PlanInfo PlanInfo::fromJson(const boost::json::object& json) {
    using namespace jsonfield;
    PlanInfo p;
    // Both sizes are lenient: "1024" as text gives 1024, and an unparseable or absent value gives
    // 0.
    p.usedBytes = lenientInt(find(json, "usedBytes")).value_or(0);
    p.quotaBytes = lenientInt(find(json, "quotaBytes")).value_or(0);
    return p;
}

double PlanInfo::usedRatio() const {
    // A zero or negative quota counts as no quota.
    if (quotaBytes < 1) {
        return 0.0;
    }
    // For example, 150 bytes used of a 100-byte quota gives 1.5, which is clamped to 1.0.
    return std::clamp(static_cast<double>(usedBytes) / static_cast<double>(quotaBytes), 0.0, 1.0);
}
