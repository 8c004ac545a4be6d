#pragma once

#include <QString>

#include <memory>
#include <optional>

// The plain preferences: settings and non-secret account data, text keys.
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;

    virtual std::optional<QString> text(const QString& key) const = 0;
    virtual std::optional<bool> boolean(const QString& key) const = 0;
    virtual void setText(const QString& key, const QString& value) = 0;
    virtual void setBoolean(const QString& key, bool value) = 0;
    virtual void remove(const QString& key) = 0;
    virtual void clear() = 0;
};

// QSettings in the platform's usual place, or in an INI file at `path` (tests).
std::unique_ptr<PreferencesStore> makeSettingsStore(const QString& path = QString());
