#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QProcess>

#include "platform/keychain/Keychain.h"

// Shared pieces of the push tests: keys made with the openssl tool, an in-memory keychain that
// can refuse to store, the stand-in push service and a private Secret Service.
namespace pushtest {

// Runs a program to its end with `input` on its standard input; answers its standard output.
// Throws std::runtime_error when it can't start or exits with another status than 0.
std::string run(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& input = {});

// Key material in PEM form, made fresh by the openssl tool.
std::string p256KeyPEM();     // PKCS#8 "PRIVATE KEY", as Apple's .p8 files hold it
std::string rsaKeyPEM();      // an RSA private key
std::string certificatePEM(); // a self-signed certificate
std::string publicKeyPEM(const std::string& privateKeyPEM);

// Writes `text` to `path` and answers the path.
std::filesystem::path writeFile(const std::filesystem::path& path, const std::string& text);

// A keychain in memory; `refuseAdds` makes every store fail with `refusal`.
class MemoryKeychain final : public platform::Keychain {
public:
    struct Stored {
        std::string label;
        std::vector<std::uint8_t> data;
    };
    std::map<std::pair<std::string, std::string>, Stored> items; // (service, account)
    bool refuseAdds = false;
    int refusal = -25293;

    std::optional<std::vector<std::uint8_t>> findPassword(const std::string& service) override;
    int addPassword(const platform::KeychainItem& item) override;
    int deletePasswords(const std::string& service, const std::optional<std::string>& keepAccount) override;
    std::vector<std::string> accounts(const std::string& service) override;
};

// Puts a keychain in place for the guard's life.
class ScopedKeychain {
public:
    explicit ScopedKeychain(platform::Keychain& keychain) { platform::Keychain::setShared(&keychain); }
    ~ScopedKeychain() { platform::Keychain::setShared(nullptr); }
};

// The stand-in push service (push_peer.py) on a free port, with its own CA; the transport is
// pointed at it for the peer's life.
class PushPeer {
public:
    explicit PushPeer(const std::filesystem::path& folder);
    ~PushPeer();
    // Scripts the answer to pushes to `token`.
    void answer(const std::string& token, int status, const std::string& body);
    // The requests received so far, in order (see push_peer.py).
    std::vector<std::string> requestLines() const;

private:
    std::filesystem::path folder_;
    std::map<std::string, std::pair<int, std::string>> answers_;
    QProcess process_;
};

// A session bus of its own with gnome-keyring's Secret Service, its login keyring unlocked, in
// the current (temporary) home folder. $DBUS_SESSION_BUS_ADDRESS points at it for its life.
class SecretServiceSession {
public:
    SecretServiceSession();
    ~SecretServiceSession();

private:
    // Sets `name` for the session's life; the destructor puts back what was there.
    void set(const char* name, const std::string& value);

    QProcess bus_;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
    // The daemons' runtime folder: a short path of its own, since their socket paths must fit in
    // a socket address however long $TMPDIR (and so the scratch home's path) is.
    std::filesystem::path runtime_;
};

} // namespace pushtest
