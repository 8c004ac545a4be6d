/*
 * Implements PreferencesStore over one owned QSettings, made only through makeSettingsStore. Every
 * write, remove and clear is followed by sync, so each change reaches storage before the call
 * returns. Reads turn a missing key into nullopt instead of a default value.
 */
#include "PreferencesStore.h"

#include <QSettings>

namespace {

class SettingsStore : public PreferencesStore {
public:
    // An empty path picks QSettings' default place for the application; any other path opens that
    // INI file.
    explicit SettingsStore(const QString& path)
        : m_settings(path.isEmpty() ? std::make_unique<QSettings>()
                                    : std::make_unique<QSettings>(path, QSettings::IniFormat)) {}

    std::optional<QString> text(const QString& key) const override {
        const QVariant v = m_settings->value(key);
        if (!v.isValid()) {
            return std::nullopt;
        }
        // Any valid value comes back as text, whatever type it was stored as.
        return v.toString();
    }
    std::optional<bool> boolean(const QString& key) const override {
        const QVariant v = m_settings->value(key);
        if (!v.isValid()) {
            return std::nullopt;
        }
        // INI files give text back; "true"/"false" are what setBoolean writes.
        if (v.typeId() == QMetaType::Bool) {
            return v.toBool();
        }
        const QString t = v.toString();
        if (t == QLatin1String("true")) {
            return true;
        }
        if (t == QLatin1String("false")) {
            return false;
        }
        // Any other text, such as "1" or "yes", gives no answer rather than a guess.
        return std::nullopt;
    }
    void setText(const QString& key, const QString& value) override {
        m_settings->setValue(key, value);
        m_settings->sync();
    }
    void setBoolean(const QString& key, bool value) override {
        m_settings->setValue(key, value);
        m_settings->sync();
    }
    void remove(const QString& key) override {
        m_settings->remove(key);
        m_settings->sync();
    }
    void clear() override {
        m_settings->clear();
        m_settings->sync();
    }

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace

std::unique_ptr<PreferencesStore> makeSettingsStore(const QString& path) {
    return std::make_unique<SettingsStore>(path);
}
