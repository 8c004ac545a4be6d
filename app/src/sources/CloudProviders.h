#pragma once

#include "sources/CloudSource.h"

#include <QString>

#include <memory>
#include <vector>

class GoogleDriveSource;
class DropboxSource;
class OneDriveSource;

// The cloud providers this program knows, each built once with what the build and the
// environment configure. The rest of the program reaches a provider through this table
// and the CloudSource interface; a provider added later joins the table here.
class CloudProviders {
public:
    // Every provider with its published (or, in development builds, configured) endpoints.
    static CloudProviders configured();

    CloudProviders();
    CloudProviders(CloudProviders&&) noexcept;
    CloudProviders& operator=(CloudProviders&&) noexcept;
    ~CloudProviders();

    // The source of `sourceType`; none when it is not a cloud provider's.
    CloudSource* find(const QString& sourceType) const;
    const std::vector<std::unique_ptr<CloudSource>>& all() const { return m_sources; }
    // Puts `source` in the place of the one of its type (tests point it at a stand-in);
    // the old one is handed back so that its owner can let go of it.
    std::unique_ptr<CloudSource> replace(std::unique_ptr<CloudSource> source);

    // The sign-in flows that are their provider's own: Google's sign-in to the account,
    // Dropbox's redirect on the program's scheme, OneDrive's pasted token.
    GoogleDriveSource& drive() const;
    DropboxSource& dropbox() const;
    OneDriveSource& oneDrive() const;

private:
    std::vector<std::unique_ptr<CloudSource>> m_sources;
};
