/*
 * Builds and owns the table of cloud sources, one per provider, and finds them by source type or
 * by concrete class. configured() fills the table in a fixed order, giving each provider its
 * client id, its endpoints, the function that opens the browser and the loopback-HTTP setting.
 * find and replace match on sourceType(), while the typed accessors match on the object's class.
 * Each source is owned through unique_ptr, so a pointer or reference handed out stays valid until
 * that source is replaced or the table is destroyed.
 */
#include "CloudProviders.h"

#include "core/AppConfig.h"
#include "platform/UrlLauncher.h"
#include "sources/DropboxSource.h"
#include "sources/GoogleDriveSource.h"
#include "sources/OneDriveSource.h"

#include <stdexcept>

CloudProviders::CloudProviders() = default;
CloudProviders::CloudProviders(CloudProviders&&) noexcept = default;
CloudProviders& CloudProviders::operator=(CloudProviders&&) noexcept = default;
CloudProviders::~CloudProviders() = default;

CloudProviders CloudProviders::configured() {
    // Read once, so all three providers get the same loopback setting.
    const bool loopbackHttp = AppConfig::allowsLoopbackHttp();
    CloudProviders providers;
    providers.m_sources.push_back(std::make_unique<GoogleDriveSource>(
        AppConfig::googleClientId(), GoogleEndpoints::configured(), &Platform::openInBrowser, loopbackHttp));
    providers.m_sources.push_back(std::make_unique<DropboxSource>(
        AppConfig::dropboxAppKey(), DropboxEndpoints::configured(), &Platform::openInBrowser, loopbackHttp));
    providers.m_sources.push_back(std::make_unique<OneDriveSource>(AppConfig::microsoftClientId(),
                                                                   MicrosoftEndpoints::configured(),
                                                                   &Platform::openInBrowser, loopbackHttp));
    return providers;
}

// Linear search that returns the first source of that type, and null for an unknown type or an
// empty table.
CloudSource* CloudProviders::find(const QString& sourceType) const {
    for (const std::unique_ptr<CloudSource>& source : m_sources) {
        if (source->sourceType() == sourceType) {
            return source.get();
        }
    }
    return nullptr;
}

// `source` must not be null, since its type is read. When a slot of that type exists, the swap
// leaves the previous owner in `source` to be returned; otherwise the new source is appended and
// null comes back.
std::unique_ptr<CloudSource> CloudProviders::replace(std::unique_ptr<CloudSource> source) {
    for (std::unique_ptr<CloudSource>& slot : m_sources) {
        if (slot->sourceType() == source->sourceType()) {
            std::swap(slot, source);
            return source;
        }
    }
    m_sources.push_back(std::move(source));
    return nullptr;
}

namespace {

// Returns the first source whose dynamic class is `Source` or derives from it. It throws when none
// is found, for example after replace put an object of another class under that source type.
template <typename Source> Source& typed(const std::vector<std::unique_ptr<CloudSource>>& sources) {
    for (const std::unique_ptr<CloudSource>& source : sources) {
        if (auto* found = dynamic_cast<Source*>(source.get())) {
            return *found;
        }
    }
    throw std::logic_error("a cloud provider is missing from the table");
}

} // namespace

GoogleDriveSource& CloudProviders::drive() const {
    return typed<GoogleDriveSource>(m_sources);
}

DropboxSource& CloudProviders::dropbox() const {
    return typed<DropboxSource>(m_sources);
}

OneDriveSource& CloudProviders::oneDrive() const {
    return typed<OneDriveSource>(m_sources);
}
