#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

// Everything needed to push a notification to an app on a real iPhone or iPad through Apple's
// push service with token-based authentication: the credentials and their persistence, the
// signing key in the user's keychain, the ES256 provider token and its reuse, the request, and
// the helpers and advice texts around them. It sends nothing itself (see APNsTransport.h).
//
// The signing key is the user's own ".p8" key, chosen at run time; its PEM text goes only into the
// keychain and is never logged, shown or stored anywhere else. Main thread only.
namespace APNs {

enum class Environment { sandbox, production };
inline constexpr Environment allEnvironments[] = {Environment::sandbox, Environment::production};
// "sandbox" / "production".
std::string rawValue(Environment environment);
// Any text other than "production" reads as sandbox.
Environment environmentFromRawValue(const std::string& raw);
// "Development" / "Production".
std::string label(Environment environment);
// The push service's host for the environment.
std::string host(Environment environment);

struct Credentials {
    std::string keyID;
    std::string teamID;
    std::string fileName;
    bool operator==(const Credentials&) const = default;
};
void to_json(nlohmann::json& json, const Credentials& credentials);
void from_json(const nlohmann::json& json, Credentials& credentials);

// A rejection by the push service (status 0: no request could be built, or no HTTP answer).
struct Failure : std::exception {
    int status = 0;
    std::string reason;
    Failure(int status, std::string reason);
    // reason + " (" + status + ")".
    std::string description() const;
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// Any other error of this namespace: a domain, a code and the text shown to the user.
struct Error : std::exception {
    std::string domain;
    long code = 0;
    std::string text;
    Error(std::string domain, long code, std::string text)
        : domain(std::move(domain))
        , code(code)
        , text(std::move(text)) {}
    std::string description() const { return text; }
    const char* what() const noexcept override { return text.c_str(); }
};

// A P-256 private key held by the crypto library. Copies share the key.
class SigningKey {
public:
    // Parses the PEM form ("PRIVATE KEY" or "EC PRIVATE KEY") of a P-256 private key; throws
    // Error (domain "CryptoKit") with the crypto library's reason when it is not one.
    static SigningKey fromPEM(const std::string& pem);
    // The 64-byte raw ECDSA signature (r then s, 32 bytes each, big-endian) of SHA-256(bytes).
    std::vector<std::uint8_t> signature(const std::string& bytes) const;
    // The public key in PEM form (tests check tokens with it).
    std::string publicKeyPEM() const;

private:
    std::shared_ptr<void> key_;
};

// The one provider token of the process and what it was made for. Main thread only, no lock.
struct TokenCacheEntry {
    Credentials credentials;
    std::string token;
    std::chrono::system_clock::time_point issuedAt;
};
std::optional<TokenCacheEntry>& tokenCache();

// An HTTP request as the push service takes it.
struct Request {
    std::string url;
    std::string method = "POST";
    std::vector<std::pair<std::string, std::string>> headers; // in the order they are set
    std::string body;                                         // the payload's bytes as typed
    std::chrono::seconds timeout{60};
};

inline constexpr const char* keychainService = "com.corvantel.Tidewright.apns-key";
inline constexpr const char* credentialsKey = "apns.credentials";

std::optional<Credentials> loadCredentials();
// Checks the key, stores it (the item of its key ID replaced in place, then every other item of
// the service deleted) and then the credentials. A refused store throws and changes nothing.
void saveKey(const std::string& pem, const Credentials& credentials);
void removeKey();
SigningKey loadSigningKey();
std::string cachedProviderToken(const Credentials& credentials, const SigningKey& key,
                                std::chrono::system_clock::time_point now);
std::string providerToken(const SigningKey& key, const std::string& keyID, const std::string& teamID,
                          std::chrono::system_clock::time_point now);
// Compact JSON with sorted keys, then base64url without padding.
std::string base64URL(const nlohmann::json& dictionary);
// Base64url without padding of raw bytes.
std::string base64URL(const std::vector<std::uint8_t>& bytes);
std::optional<Request> makeRequest(const std::string& payload, const std::string& deviceToken,
                                   const std::string& topic, Environment environment, const std::string& jwt);
std::string normalizedToken(const std::string& text);
bool isValidToken(const std::string& text);
bool isBackgroundPush(const std::string& payload);
std::optional<std::string> keyID(const std::string& fileName);
std::optional<std::string> message(const std::string& reason);
// The short reason phrase of an HTTP status ("internal server error").
std::string localizedStatusText(int status);

} // namespace APNs
