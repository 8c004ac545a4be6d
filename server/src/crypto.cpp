/*
 * Wraps libsodium for the server: URL-safe unpadded base64, random tokens and ids, SHA-256 PKCE
 * challenges, BLAKE2b token hashes, Argon2id password hashes, and secretbox sealing under a
 * 32-byte key kept in a file. initialize must succeed before any other function here runs, since
 * each calls into libsodium. seal emits base64url text that open reverses, so both depend on
 * base64url_encode and base64url_decode. They take a key such as the one load_or_create_key
 * returns.
 */
#include "crypto.hpp"

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace rizazo::crypto {

void initialize() {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium failed to initialise");
}

std::string base64url_encode(std::string_view bytes) {
    // The length counts a terminating NUL, so the buffer is one longer than the text; the resize
    // below trims it. Example: 32 bytes give 43 characters.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    // Decoded bytes never outnumber the input characters, so text.size() is enough room; the
    // string is cut to len afterwards.
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    // Accept both padded and unpadded input: JWKS files in the wild use either.
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    // With no ignored characters and no end pointer, any character outside the alphabet (an inner
    // '=' too) makes the call fail, giving nullopt.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &len, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

std::string random_token() {
    unsigned char buf[32];
    // 32 bytes encode to 43 characters.
    randombytes_buf(buf, sizeof buf);
    return base64url_encode(std::string_view(reinterpret_cast<char*>(buf), sizeof buf));
}

std::string random_id() {
    unsigned char buf[16];
    randombytes_buf(buf, sizeof buf);
    char hex[33];
    // 16 bytes become 32 hex digits plus the NUL, hence 33.
    sodium_bin2hex(hex, sizeof hex, buf, sizeof buf);
    return hex;
}

std::string pkce_challenge(std::string_view verifier) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
    return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string token_hash(std::string_view token) {
    unsigned char out[32];
    // Unkeyed, so one token always yields the same hex and can be looked up by it.
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                       nullptr, 0);
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, out, sizeof out);
    return hex;
}

std::string hash_password(std::string_view password, pwhash_cost cost) {
    char out[crypto_pwhash_STRBYTES];
    // Zero picks the interactive profile; values below libsodium's minimums are then raised to
    // them.
    auto ops = cost.ops != 0 ? cost.ops : crypto_pwhash_OPSLIMIT_INTERACTIVE;
    auto mem = cost.mem_bytes != 0 ? cost.mem_bytes : crypto_pwhash_MEMLIMIT_INTERACTIVE;
    if (ops < crypto_pwhash_OPSLIMIT_MIN)
        ops = crypto_pwhash_OPSLIMIT_MIN;
    if (mem < crypto_pwhash_MEMLIMIT_MIN)
        mem = crypto_pwhash_MEMLIMIT_MIN;
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), ops, mem,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("out of memory while hashing a password");
    // The string records algorithm, costs and salt, so verify_password needs no cost argument.
    return out;
}

bool verify_password(const std::string& stored_hash, std::string_view password) {
    return crypto_pwhash_str_verify(stored_hash.c_str(), password.data(), password.size()) == 0;
}

secret_key load_or_create_key(const std::filesystem::path& file) {
    secret_key key{};
    std::ifstream in(file, std::ios::binary);
    if (in) {
        // A file of the wrong length throws rather than being padded or cut.
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() != key.size())
            throw std::runtime_error("key file " + file.string() + " must hold 32 bytes");
        std::copy(bytes.begin(), bytes.end(), key.begin());
        return key;
    }
    crypto_secretbox_keygen(key.data());
    // O_EXCL: two servers starting at once on one data folder must not write two keys.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        // Another process created the file first, so read its key instead of this fresh one.
        if (errno == EEXIST)
            return load_or_create_key(file);
        throw std::runtime_error("cannot create key file " + file.string());
    }
    bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    // Both failures end in the same throw; fsync runs even after a failed write.
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (!ok)
        throw std::runtime_error("cannot write key file " + file.string());
    return key;
}

std::string seal(const secret_key& key, std::string_view plain) {
    // Layout is nonce, then MAC and ciphertext: a 10-byte secret takes 24 + 16 + 10 = 50 bytes
    // before base64.
    std::string buf(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(buf.data());
    // A new random nonce each call, so sealing one secret twice gives different text.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                          key.data());
    return base64url_encode(buf);
}

std::optional<std::string> open(const secret_key& key, std::string_view sealed) {
    auto raw = base64url_decode(sealed);
    if (!raw || raw->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;
    const auto* nonce = reinterpret_cast<const unsigned char*>(raw->data());
    std::string plain(raw->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    // A wrong key or altered text makes this fail, and open answers nullopt instead of throwing.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   nonce + crypto_secretbox_NONCEBYTES,
                                   raw->size() - crypto_secretbox_NONCEBYTES, nonce, key.data()) != 0)
        return std::nullopt;
    return plain;
}

} // namespace rizazo::crypto
