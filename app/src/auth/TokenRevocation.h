#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

#include <chrono>

class QNetworkAccessManager;

// Tells a provider that a token this device gave up is dead, without waiting for the
// answer: a disconnect or a sign-out never waits on a provider. The request gives up
// after kRevokeTimeout; whatever goes wrong is a debug line (the token is forgotten on
// this device either way, and expires on its own at the provider).
namespace TokenRevocation {

inline constexpr std::chrono::seconds kRevokeTimeout{5};

// POSTs `body` with `request` (its address and headers set by the caller).
void send(QNetworkAccessManager& network, QNetworkRequest request, QByteArray body, QString provider);

} // namespace TokenRevocation
