/*
 * Maps the keychain operations to blocking libsecret calls. connect() only probes for the service
 * and keeps no connection; each later operation gets its own reference and drops it when done.
 * Reading, deleting and listing all go through search(), whose list and items the caller must
 * free, while addPassword() stores directly. Both paths build their attribute table and schema in
 * the same way, so what one stores the other finds.
 */
#include "platform/keychain/SecretServiceKeychain.h"

#include <cstdlib>

#include <libsecret/secret.h>

#include "platform/system/Environment.h"

namespace platform {

namespace {

// Items are matched by their attributes alone, so an item stored under another schema name with
// the same "service" and "account" is the same item.
const SecretSchema* genericPasswordSchema() {
    // Static because callers get a pointer to it. The entry with a null name ends the attribute
    // list.
    static const SecretSchema schema = {"org.marrowind.GenericPassword",
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// The attribute table of one search or store; the strings stay owned by the caller.
struct Attributes {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    // A null `account` leaves that attribute out, so a search matches the service's items whatever
    // their account.
    Attributes(const std::string& service, const std::string* account = nullptr) {
        // The table has no destroy functions and keeps bare pointers, so `service` and `account`
        // must outlive it. The casts only satisfy GLib's untyped pointers.
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        if (account)
            g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account->c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    // A copy would release the same table twice.
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// The items of `service`: all of them, or the first only; with their secrets when asked.
GList* search(const std::string& service, bool all, bool secrets) {
    SecretService* connection = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    if (!connection)
        return nullptr;
    Attributes attributes(service);
    // Locked items are unlocked for the search, which can make the service prompt the user and
    // block until the answer.
    int flags = SECRET_SEARCH_UNLOCK;
    if (all)
        flags |= SECRET_SEARCH_ALL;
    // Without this flag the items come back without their secrets, and secret_item_get_secret()
    // would give null.
    if (secrets)
        flags |= SECRET_SEARCH_LOAD_SECRETS;
    GList* items = secret_service_search_sync(connection, genericPasswordSchema(), attributes.table,
                                              static_cast<SecretSearchFlags>(flags), nullptr, nullptr);
    g_object_unref(connection);
    return items;
}

std::string accountOf(SecretItem* item) {
    GHashTable* attributes = secret_item_get_attributes(item);
    std::string account;
    // The value belongs to the table, so it is copied before the table is released. An item
    // without the attribute gives an empty string.
    if (auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, "account")))
        account = value;
    g_hash_table_unref(attributes);
    return account;
}

} // namespace

std::unique_ptr<SecretServiceKeychain> SecretServiceKeychain::connect() {
    // Without a session bus there is no Secret Service; don't let GDBus try to launch one.
    if (!platform::environmentValue("DBUS_SESSION_BUS_ADDRESS"))
        return nullptr;
    GError* error = nullptr;
    SecretService* connection = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!connection) {
        g_clear_error(&error);
        return nullptr;
    }
    g_object_unref(connection);
    // The constructor is private, which std::make_unique can't reach.
    return std::unique_ptr<SecretServiceKeychain>(new SecretServiceKeychain());
}

std::optional<std::vector<std::uint8_t>> SecretServiceKeychain::findPassword(const std::string& service) {
    GList* items = search(service, false, true);
    std::optional<std::vector<std::uint8_t>> data;
    // An empty list leaves `data` without a value, whereas an item with an empty secret gives an
    // empty vector, so callers can tell the two apart.
    if (items) {
        if (SecretValue* value = secret_item_get_secret(static_cast<SecretItem*>(items->data))) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            // The length comes from the value, not from a terminator, so zero bytes inside the
            // secret survive.
            data.emplace(bytes, bytes + length);
            secret_value_unref(value);
        }
    }
    g_list_free_full(items, g_object_unref);
    return data;
}

int SecretServiceKeychain::addPassword(const KeychainItem& item) {
    SecretService* connection = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    if (!connection)
        return KeychainStatus::notAvailable;
    Attributes attributes(item.service, &item.account);
    // The explicit size lets the data contain zero bytes; a negative length would make libsecret
    // look for a terminator. The value holds its own copy of the bytes.
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(item.data.data()),
                                          static_cast<gssize>(item.data.size()), "text/plain");
    GError* error = nullptr;
    // Storing with the same service and account updates the existing item in the collection, so
    // adding twice leaves one item with the newer label and secret.
    const gboolean stored =
        secret_service_store_sync(connection, genericPasswordSchema(), attributes.table,
                                  SECRET_COLLECTION_DEFAULT, item.label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    g_object_unref(connection);
    g_clear_error(&error);
    return stored ? KeychainStatus::success : KeychainStatus::notAvailable;
}

int SecretServiceKeychain::deletePasswords(const std::string& service,
                                           const std::optional<std::string>& keepAccount) {
    GList* items = search(service, true, false);
    int status = KeychainStatus::success;
    for (GList* entry = items; entry; entry = entry->next) {
        auto* item = static_cast<SecretItem*>(entry->data);
        // With accounts "a", "b" and "c" and keepAccount "b", "a" and "c" are deleted. Without
        // keepAccount nothing is skipped.
        if (keepAccount && accountOf(item) == *keepAccount)
            continue;
        GError* error = nullptr;
        // A failed deletion doesn't end the loop: the remaining items are still tried, and one
        // failure is enough to change the final status.
        if (!secret_item_delete_sync(item, nullptr, &error))
            status = KeychainStatus::notAvailable;
        g_clear_error(&error);
    }
    g_list_free_full(items, g_object_unref);
    return status;
}

std::vector<std::string> SecretServiceKeychain::accounts(const std::string& service) {
    GList* items = search(service, true, false);
    std::vector<std::string> result;
    for (GList* entry = items; entry; entry = entry->next)
        result.push_back(accountOf(static_cast<SecretItem*>(entry->data)));
    g_list_free_full(items, g_object_unref);
    return result;
}

} // namespace platform
