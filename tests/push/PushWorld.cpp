#include "tests/push/PushWorld.h"

// GLib's headers use Qt's "signals" keyword as a name.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/push/APNsTransport.h"
#include "platform/system/Environment.h"
#include "platform/system/Home.h"

namespace pushtest {

std::string run(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& input) {
    QProcess process;
    QStringList list;
    for (const auto& argument : arguments)
        list << QString::fromStdString(argument);
    process.start(QString::fromStdString(program), list);
    if (!process.waitForStarted(30000))
        throw std::runtime_error(program + " did not start");
    process.write(input.data(), static_cast<qint64>(input.size()));
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw std::runtime_error(program + " failed: " + process.readAllStandardError().toStdString());
    return process.readAllStandardOutput().toStdString();
}

std::string p256KeyPEM() {
    return run("openssl", {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
}

std::string rsaKeyPEM() {
    return run("openssl", {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
}

std::string certificatePEM() {
    const auto key = p256KeyPEM();
    const auto keyFile =
        writeFile(platform::temporaryDirectory() / ("push-cert-key-" + platform::makeUUID() + ".pem"), key);
    const auto certificate = run("openssl", {"req", "-new", "-x509", "-key", keyFile.string(), "-subj",
                                             "/CN=Not a push key", "-days", "1"});
    std::filesystem::remove(keyFile);
    return certificate;
}

std::string publicKeyPEM(const std::string& privateKeyPEM) {
    return run("openssl", {"ec", "-pubout"}, privateKeyPEM);
}

std::filesystem::path writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::optional<std::vector<std::uint8_t>> MemoryKeychain::findPassword(const std::string& service) {
    for (const auto& [key, stored] : items)
        if (key.first == service)
            return stored.data;
    return std::nullopt;
}

int MemoryKeychain::addPassword(const platform::KeychainItem& item) {
    if (refuseAdds)
        return refusal;
    items[{item.service, item.account}] = {item.label, item.data};
    return 0;
}

int MemoryKeychain::deletePasswords(const std::string& service,
                                    const std::optional<std::string>& keepAccount) {
    std::erase_if(items, [&](const auto& entry) {
        return entry.first.first == service && (!keepAccount || entry.first.second != *keepAccount);
    });
    return 0;
}

std::vector<std::string> MemoryKeychain::accounts(const std::string& service) {
    std::vector<std::string> result;
    for (const auto& [key, stored] : items)
        if (key.first == service)
            result.push_back(key.second);
    return result;
}

PushPeer::PushPeer(const std::filesystem::path& folder)
    : folder_(folder) {
    std::filesystem::create_directories(folder_);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start("/usr/bin/python3",
                   {QString(TDW_PUSH_TEST_DIR) + "/push_peer.py", QString::fromStdString(folder_)});
    if (!process_.waitForStarted(30000))
        throw std::runtime_error("the push peer did not start");
    while (!process_.canReadLine())
        if (!process_.waitForReadyRead(60000))
            throw std::runtime_error("the push peer did not listen");
    const std::string port = process_.readLine().trimmed().toStdString();
    APNsTransport::setTestPeer("127.0.0.1:" + port, (folder_ / "ca.pem").string());
}

PushPeer::~PushPeer() {
    APNsTransport::setTestPeer("", "");
    process_.kill();
    process_.waitForFinished(30000);
}

void PushPeer::answer(const std::string& token, int status, const std::string& body) {
    answers_[token] = {status, body};
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [key, value] : answers_)
        json[key] = {value.first, value.second};
    writeFile(folder_ / "answers.json", json.dump());
}

std::vector<std::string> PushPeer::requestLines() const {
    std::vector<std::string> lines;
    std::ifstream stream(folder_ / "requests.jsonl");
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

void SecretServiceSession::set(const char* name, const std::string& value) {
    saved_.emplace_back(name, platform::environmentValue(name));
    platform::setEnvironmentValue(name, value);
}

SecretServiceSession::SecretServiceSession() {
    // Made private (0700) by mkdtemp, in /tmp for a short path.
    char runtime[] = "/tmp/tdw-run-XXXXXX";
    if (::mkdtemp(runtime) == nullptr)
        throw std::runtime_error("cannot make the daemons' runtime folder");
    runtime_ = runtime;
    set("XDG_RUNTIME_DIR", runtime);
    set("XDG_DATA_HOME", (platform::homeDirectory() / ".local/share").string());
    bus_.setProcessChannelMode(QProcess::SeparateChannels);
    bus_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!bus_.waitForStarted(30000))
        throw std::runtime_error("dbus-daemon did not start");
    while (!bus_.canReadLine())
        if (!bus_.waitForReadyRead(60000))
            throw std::runtime_error("dbus-daemon gave no address");
    set("DBUS_SESSION_BUS_ADDRESS", bus_.readLine().trimmed().toStdString());
    // Creates and unlocks the login keyring with a password read from standard input; the Secret
    // Service itself starts on the bus when first asked for.
    run("gnome-keyring-daemon", {"--unlock", "--components=secrets"}, "test-password");
}

SecretServiceSession::~SecretServiceSession() {
    // The keychain's connection to this bus is the process's shared session connection, which by
    // default raises SIGTERM when its bus goes away: a later test that runs the event loop would
    // end the whole program. This bus goes by design, so its connection is let go quietly first.
    if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(connection, FALSE);
        g_object_unref(connection);
    }
    secret_service_disconnect();
    bus_.kill();
    bus_.waitForFinished(30000);
    std::error_code ignored;
    std::filesystem::remove_all(runtime_, ignored);
    for (auto variable = saved_.rbegin(); variable != saved_.rend(); ++variable)
        platform::setEnvironmentValue(variable->first, variable->second);
}

} // namespace pushtest
