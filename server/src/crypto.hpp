#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace rizazo::crypto {

using secret_key = std::array<unsigned char, 32>;

// Must run once before any other call; throws when libsodium cannot start.
void initialize();

// An opaque bearer token: 256 random bits in URL-safe base64 without padding.
std::string random_token();
// A record id: 128 random bits as lower-case hex.
std::string random_id();
// What the database keeps instead of a token: BLAKE2b-256 in hex. Tokens carry enough
// entropy that a fast hash is safe here, unlike passwords.
std::string token_hash(std::string_view token);
// The S256 code challenge of an OAuth PKCE verifier: SHA-256, URL-safe base64 unpadded.
std::string pkce_challenge(std::string_view verifier);

struct pwhash_cost {
    std::uint64_t ops = 0;     // 0: interactive profile
    std::size_t mem_bytes = 0; // 0: interactive profile
};
std::string hash_password(std::string_view password, pwhash_cost cost);
bool verify_password(const std::string& stored_hash, std::string_view password);

// Reads the key, or creates it (mode 0600) when the file does not exist yet.
secret_key load_or_create_key(const std::filesystem::path& file);
// Authenticated encryption for secrets at rest; the result is base64 of nonce + box.
std::string seal(const secret_key& key, std::string_view plain);
std::optional<std::string> open(const secret_key& key, std::string_view sealed);

std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

} // namespace rizazo::crypto
