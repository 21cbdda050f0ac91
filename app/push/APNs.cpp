/*
 * Turns a stored PEM key and its credentials into a signed provider token and a push request, and
 * holds the reading and checking helpers around them. saveKey splits its input between the
 * keychain (the key text) and the defaults (the identifiers as JSON); loadSigningKey and
 * loadCredentials read the two halves back. Both then go to cachedProviderToken, whose result
 * makeRequest puts into the authorization header. The process-wide token cache is the state shared
 * between calls. Key and storage trouble is thrown as Error, while unusable request input comes
 * back as an empty optional.
 */
#include "app/push/APNs.h"

#include <cctype>
#include <map>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "app/commands/SystemHelpers.h"
#include "platform/keychain/Keychain.h"
#include "platform/system/PropertyList.h"

namespace APNs {

std::string rawValue(Environment environment) {
    return environment == Environment::production ? "production" : "sandbox";
}

// Reverses rawValue for both environments, so a stored choice survives the round trip.
Environment environmentFromRawValue(const std::string& raw) {
    return raw == "production" ? Environment::production : Environment::sandbox;
}

std::string label(Environment environment) {
    return environment == Environment::production ? "Production" : "Development";
}

std::string host(Environment environment) {
    return environment == Environment::production ? "api.push.apple.com" : "api.sandbox.push.apple.com";
}

// nlohmann finds this pair by argument-dependent lookup: saveKey's nlohmann::json(credentials)
// lands here, and get<Credentials>() in loadCredentials lands in from_json. Both must use the same
// key names.
void to_json(nlohmann::json& json, const Credentials& credentials) {
    json = {{"keyID", credentials.keyID}, {"teamID", credentials.teamID}, {"fileName", credentials.fileName}};
}

// A missing key or a value that isn't a string throws a nlohmann exception, which loadCredentials
// turns into "no credentials".
void from_json(const nlohmann::json& json, Credentials& credentials) {
    credentials.keyID = json.at("keyID").get<std::string>();
    credentials.teamID = json.at("teamID").get<std::string>();
    credentials.fileName = json.at("fileName").get<std::string>();
}

Failure::Failure(int status, std::string reason)
    : status(status)
    , reason(std::move(reason)) {
    // what() hands out a pointer into text_, so the text is built once and kept; a temporary from
    // description() would dangle. Status 410 with "Unregistered" gives "Unregistered (410)".
    text_ = description();
}

std::string Failure::description() const {
    return reason + " (" + std::to_string(status) + ")";
}

namespace {

// Adds OpenSSL's most recent queued error to the fallback text, or returns the fallback alone when
// the queue is empty, as it can be when a readable key merely has the wrong type.
std::string cryptoReason(const std::string& fallback) {
    const unsigned long code = ERR_peek_last_error();
    std::string text = fallback;
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += " (" + std::string(buffer) + ")";
    }
    // The error queue belongs to the thread and outlives the call, so it is emptied here;
    // otherwise a later failure could report this one's reason.
    ERR_clear_error();
    return text;
}

[[noreturn]] void cryptoError(const std::string& text) {
    throw Error("CryptoKit", 1, cryptoReason(text));
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    // Blank text must leave here, because substr with npos as its start throws out_of_range.
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Lends the pointer without passing ownership, so callers must not free it. The void type in
// SigningKey keeps OpenSSL out of the header.
EVP_PKEY* pkey(const std::shared_ptr<void>& key) {
    return static_cast<EVP_PKEY*>(key.get());
}

} // namespace

SigningKey SigningKey::fromPEM(const std::string& pem) {
    // The BIO reads the string's memory in place without copying it, so pem has to outlive the
    // BIO.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio)
        cryptoError("The key couldn’t be read.");
    // With no callback, OpenSSL takes the last argument as the passphrase instead of prompting on
    // the terminal.
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>(""));
    BIO_free(bio);
    if (!key)
        cryptoError("The data isn’t a private key in PEM form.");
    SigningKey result;
    // Ownership is taken before the curve check, so the throw below also frees the key. Copies of
    // SigningKey share this pointer, and the last one frees it.
    result.key_ = std::shared_ptr<void>(key, [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); });
    char group[64] = {};
    size_t length = 0;
    // ES256 is defined for P-256 only, which OpenSSL names "prime256v1". The type is tested first
    // because other kinds of key have no such group name.
    if (!EVP_PKEY_is_a(key, "EC") ||
        !EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) ||
        std::string(group) != "prime256v1")
        cryptoError("The key isn’t a P-256 private key.");
    return result;
}

// Signs in OpenSSL's DER form, then unpacks the two integers into the fixed-width form that JSON
// web tokens require. Every failing step throws an Error.
std::vector<std::uint8_t> SigningKey::signature(const std::string& bytes) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::vector<unsigned char> der;
    size_t length = 0;
    // The first EVP_DigestSign has no output buffer and only reports the largest size the
    // signature can have.
    bool ok = context && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, pkey(key_)) == 1 &&
              EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(bytes.data()),
                             bytes.size()) == 1;
    if (ok) {
        der.resize(length);
        ok = EVP_DigestSign(context, der.data(), &length,
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
        // DER length varies with the values of r and s, so the buffer is cut to the length
        // actually written.
        der.resize(length);
    }
    EVP_MD_CTX_free(context);
    if (!ok)
        cryptoError("The token couldn’t be signed.");
    const unsigned char* cursor = der.data();
    ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size()));
    if (!signature)
        cryptoError("The token couldn’t be signed.");
    std::vector<std::uint8_t> raw(64);
    // Padding on the left keeps s at offset 32: an r that fits in 31 bytes gets one leading zero
    // byte. Without it the halves would shift and the signature would not verify.
    ok = BN_bn2binpad(ECDSA_SIG_get0_r(signature), raw.data(), 32) == 32 &&
         BN_bn2binpad(ECDSA_SIG_get0_s(signature), raw.data() + 32, 32) == 32;
    ECDSA_SIG_free(signature);
    if (!ok)
        cryptoError("The token couldn’t be signed.");
    return raw;
}

std::string SigningKey::publicKeyPEM() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, pkey(key_));
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The BIO owns the memory that data points to, so the text is copied before the BIO is freed.
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(bio);
    return pem;
}

// Returns a reference to a function-local static, so callers can replace or reset the entry as
// well as read it. It starts empty and lasts as long as the process.
std::optional<TokenCacheEntry>& tokenCache() {
    static std::optional<TokenCacheEntry> cache;
    return cache;
}

// Absent data, malformed JSON and missing fields all give nullopt, so callers see one "not set up"
// case.
std::optional<Credentials> loadCredentials() {
    const auto data = defaults().dataValue(credentialsKey);
    if (!data)
        return std::nullopt;
    try {
        return nlohmann::json::parse(data->begin(), data->end()).get<Credentials>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

void saveKey(const std::string& pem, const Credentials& credentials) {
    // The result is dropped: this call is here to throw on an unusable key before the keychain is
    // touched. The text is stored untrimmed below, and loadSigningKey trims it again.
    SigningKey::fromPEM(trimmed(pem));
    auto& keychain = platform::Keychain::shared();
    // The new item goes in first (replacing one of the same key ID), so that a refused store
    // keeps the working key; only then do the service's other items go.
    const int status =
        keychain.addPassword({keychainService, credentials.keyID, "Marrowind APNs key " + credentials.keyID,
                              std::vector<std::uint8_t>(pem.begin(), pem.end())});
    if (status != platform::KeychainStatus::success)
        throw Error("NSOSStatusErrorDomain", status,
                    "Couldn’t save the key in the Keychain (" + std::to_string(status) + ").");
    // The key ID passed here names the item to keep. Leaving a single item matters because
    // loadSigningKey looks up by service alone.
    keychain.deletePasswords(keychainService, credentials.keyID);
    const std::string json = nlohmann::json(credentials).dump();
    if (!defaults().set(credentialsKey, platform::PlistValue(platform::Data(json.begin(), json.end()))))
        throw Error("NSCocoaErrorDomain", 512, "The credentials couldn’t be saved.");
}

void removeKey() {
    platform::Keychain::shared().deletePasswords(keychainService);
    defaults().remove(credentialsKey);
}

SigningKey loadSigningKey() {
    // No key ID is given, which relies on saveKey having left one item for the service.
    const auto data = platform::Keychain::shared().findPassword(keychainService);
    if (!data || data->empty())
        throw Error("APNs", 1, "No push key saved yet.");
    // Invalid UTF-8 can't be part of a PEM text; the parser refuses it either way.
    return SigningKey::fromPEM(trimmed(std::string(data->begin(), data->end())));
}

// Each three bytes become four characters of six bits. A remainder of one byte gives two
// characters and of two bytes three: "Man" becomes "TWFu", "Ma" "TWE" and "M" "TQ". A 64-byte
// signature therefore takes 86 characters.
std::string base64URL(const std::vector<std::uint8_t>& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Adding to i rather than subtracting from size() keeps the unsigned comparison right for
    // empty input, which yields an empty string.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned n = bytes[i] << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
    } else if (i + 2 == bytes.size()) {
        const unsigned n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
    }
    return out;
}

std::string base64URL(const nlohmann::json& dictionary) {
    // nlohmann's objects keep their keys sorted; dump() without indent is compact.
    const std::string json = dictionary.dump();
    return base64URL(std::vector<std::uint8_t>(json.begin(), json.end()));
}

std::string providerToken(const SigningKey& key, const std::string& keyID, const std::string& teamID,
                          std::chrono::system_clock::time_point now) {
    // The issue time is in whole seconds since 1970, as the token format expects.
    const auto iat = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    std::string text = base64URL(nlohmann::json{{"alg", "ES256"}, {"kid", keyID}});
    text += ".";
    text += base64URL(nlohmann::json{{"iss", teamID}, {"iat", iat}});
    // The signature covers the encoded header and claims with the dot between them, exactly as
    // sent, so text must not change after this line.
    const auto signature = key.signature(text);
    return text + "." + base64URL(signature);
}

std::string cachedProviderToken(const Credentials& credentials, const SigningKey& key,
                                std::chrono::system_clock::time_point now) {
    auto& cache = tokenCache();
    // Reuse needs equal credentials and an age under 2400 seconds: at 2399 the old token is
    // returned, at 2400 a new one is signed. Apple's service rejects tokens over an hour old and
    // also ones renewed too often, so the limit has to stay between the two.
    if (cache && cache->credentials == credentials && now - cache->issuedAt < std::chrono::seconds(2400))
        return cache->token;
    std::string token = providerToken(key, credentials.keyID, credentials.teamID, now);
    cache = TokenCacheEntry{credentials, token, now};
    return token;
}

std::optional<Request> makeRequest(const std::string& payload, const std::string& deviceToken,
                                   const std::string& topic, Environment environment,
                                   const std::string& jwt) {
    // Spaces and brackets from a pasted token disappear here, so the check below effectively tests
    // the length of what is left.
    const std::string token = normalizedToken(deviceToken);
    if (!isValidToken(token) || topic.empty())
        return std::nullopt;
    // The topic goes into a header line: a line break in it would add headers of its own.
    if (topic.find_first_of("\r\n") != std::string::npos)
        return std::nullopt;
    Request request;
    request.url = "https://" + host(environment) + "/3/device/" + token;
    request.body = payload;
    // Push type and priority must agree: Apple's service requires priority 5 for background
    // pushes, so both follow from this one flag.
    const bool background = isBackgroundPush(payload);
    request.headers = {{"authorization", "bearer " + jwt},
                       {"apns-topic", topic},
                       {"apns-push-type", background ? "background" : "alert"},
                       {"apns-priority", background ? "5" : "10"}};
    return request;
}

std::string normalizedToken(const std::string& text) {
    // Only ASCII hex digits are kept, so nothing but ASCII ever reaches the request path.
    std::string out;
    for (const char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool isValidToken(const std::string& text) {
    // Two digits make a byte, so the minimum is 32 bytes and an odd count can't be a whole token.
    // Longer tokens are accepted.
    if (text.size() < 64 || text.size() % 2 != 0)
        return false;
    for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

bool isBackgroundPush(const std::string& payload) {
    // With exceptions turned off, bad JSON gives a discarded value, and such a payload counts as
    // an alert push.
    const auto root = nlohmann::json::parse(payload, nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return false;
    const auto aps = root.find("aps");
    if (aps == root.end() || !aps->is_object())
        return false;
    const auto available = aps->find("content-available");
    // Both 1 and 1.0 pass, while true and "1" do not.
    if (available == aps->end() || !available->is_number() || available->get<double>() != 1.0)
        return false;
    // Presence alone decides, so even a null "alert" makes the push an alert.
    return !aps->contains("alert") && !aps->contains("sound") && !aps->contains("badge");
}

std::optional<std::string> keyID(const std::string& fileName) {
    const std::string prefix = "AuthKey_";
    const std::string suffix = ".p8";
    // The length test comes first so that prefix and suffix can't overlap and the subtraction
    // below can't wrap. "AuthKey_abc123defg.p8" yields "ABC123DEFG".
    if (fileName.size() < prefix.size() + suffix.size() || fileName.rfind(prefix, 0) != 0 ||
        fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    std::string id = fileName.substr(prefix.size(), fileName.size() - prefix.size() - suffix.size());
    if (id.size() != 10)
        return std::nullopt;
    for (char& c : id) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return std::nullopt;
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return id;
}

// Looks up advice by the exact reason string; a reason without an entry gives nullopt, leaving the
// caller to choose its own text.
std::optional<std::string> message(const std::string& reason) {
    static const std::map<std::string, std::string> advice = {
        {"BadDeviceToken",
         "The token doesn’t match this environment. Xcode builds use Development; TestFlight "
         "and App Store builds use Production."},
        {"DeviceTokenNotForTopic",
         "The token belongs to another app, or the key’s team doesn’t own this bundle ID."},
        {"TopicDisallowed",
         "The token belongs to another app, or the key’s team doesn’t own this bundle ID."},
        {"InvalidProviderToken", "Check the Key ID and Team ID, and that the key is enabled for APNs."},
        {"MissingProviderToken", "Check the Key ID and Team ID, and that the key is enabled for APNs."},
        {"ExpiredProviderToken", "This Mac’s clock may be off."},
        {"TooManyProviderTokenUpdates",
         "Wait a minute and send again; the signed token is reused from then on."},
        {"BadTopic", "Check the app’s bundle ID."},
        {"MissingTopic", "Check the app’s bundle ID."},
        {"PayloadTooLarge", "Payloads can be at most 4 KB."},
        {"Unregistered", "The app was uninstalled or its token is no longer valid."},
    };
    const auto found = advice.find(reason);
    if (found == advice.end())
        return std::nullopt;
    return found->second;
}

std::string localizedStatusText(int status) {
    static const std::map<int, std::string> texts = {
        {200, "no error"},
        {400, "bad request"},
        {401, "unauthorized"},
        {403, "forbidden"},
        {404, "not found"},
        {405, "method not allowed"},
        {408, "request timed out"},
        {410, "no longer exists"},
        {413, "request too large"},
        {429, "too many requests"},
        {500, "internal server error"},
        {502, "bad gateway"},
        {503, "service unavailable"},
        {504, "gateway timed out"},
    };
    // Exact codes win over the ranges below: 200 is "no error" but 201 is "success", 418 falls to
    // "client error", and 302 or 0 ends as "unknown".
    const auto found = texts.find(status);
    if (found != texts.end())
        return found->second;
    if (status >= 200 && status < 300)
        return "success";
    if (status >= 400 && status < 500)
        return "client error";
    if (status >= 500 && status < 600)
        return "server error";
    return "unknown";
}

} // namespace APNs
