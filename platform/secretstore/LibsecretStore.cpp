/*
 * Stores, finds and removes passwords in the desktop's Secret Service through libsecret, with each
 * item keyed by service and account. Connect first probes the session bus through ServiceAnswers
 * and only then asks libsecret for its service object, which Impl holds until the store is
 * destroyed. Store, Lookup and Remove then follow one pattern: take the lock, build the attribute
 * table, make one blocking call, report an error and free what was allocated.
 */
#include "secretstore/LibsecretStore.h"

#include <libsecret/secret.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace secretstore {
namespace {

constexpr const char* kSecretsBusName = "org.freedesktop.secrets";

// The one schema of the maker's generic-password items.
const SecretSchema* Schema()
{
    // Built once, on first use, and kept for the life of the process, so the returned pointer
    // stays valid.
    static const SecretSchema schema = [] {
        SecretSchema s;
        // libsecret reads the attribute list up to an entry with a null name, so the entries after
        // the two set here must be zero.
        std::memset (&s, 0, sizeof s);
        s.name = "com.pellavo.GenericPassword";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "service";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        s.attributes[1].name = "account";
        s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

// Attribute table of one item; freed by the caller with g_hash_table_unref.
GHashTable* Attributes (const std::string& service, const std::string& account)
{
    // Keys are string literals and get no free function; values are copies that the table frees
    // with g_free.
    auto* table = g_hash_table_new_full (g_str_hash, g_str_equal, nullptr, g_free);
    g_hash_table_insert (table, const_cast<char*> ("service"), g_strdup (service.c_str()));
    g_hash_table_insert (table, const_cast<char*> ("account"), g_strdup (account.c_str()));
    return table;
}

// Address of the session bus as GIO would find it, without the auto-launch fallback that could
// start a bus of its own: the environment first, then the per-user socket.
std::string SessionBusAddress()
{
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv ("DBUS_SESSION_BUS_ADDRESS"); env != nullptr && *env != 0)
        return env;
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != 0)
    {
        std::string path = std::string (runtime) + "/bus";
        struct stat st {};
        // Only a real socket counts. With XDG_RUNTIME_DIR=/run/user/1000 the result is
        // "unix:path=/run/user/1000/bus"; without a socket there the function returns an empty
        // string, which ServiceAnswers takes as no bus.
        if (::stat (path.c_str(), &st) == 0 && S_ISSOCK (st.st_mode))
            return "unix:path=" + path;
    }
    return {};
}

// True when `reply` (a one-element tuple holding a string array) lists `name`.
bool ListsName (GVariant* reply, const char* name)
{
    bool found = false;
    GVariantIter* iter = nullptr;
    g_variant_get (reply, "(as)", &iter);
    const gchar* entry = nullptr;
    // "&s" lends a pointer into `reply` instead of copying, so `entry` is not freed. The iterator
    // is allocated by g_variant_get and must be.
    while (! found && g_variant_iter_next (iter, "&s", &entry))
        found = std::strcmp (entry, name) == 0;
    g_variant_iter_free (iter);
    return found;
}

// Calls one method of the bus daemon; null on failure or time-out.
GVariant* CallBus (GDBusConnection* bus, const char* method, GVariant* args, const char* replyType, int timeoutMs)
{
    // A floating `args` is consumed by the call, so callers don't release it, but they must unref
    // the reply. A reply of another type than `replyType` also comes back as null.
    return g_dbus_connection_call_sync (bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        method, args, G_VARIANT_TYPE (replyType), G_DBUS_CALL_FLAGS_NONE, timeoutMs,
                                        nullptr, nullptr);
}

// Writes one diagnostic line for a failed call (the service's message names no secret) and
// frees the error.
void Report (const char* operation, GError* error)
{
    // A null error means there is nothing to report, so callers can call this after success too.
    // After a real error the pointer is dangling and must not be read again.
    if (error == nullptr)
        return;
    std::fprintf (stderr, "secret store: %s failed: %s\n", operation, error->message);
    g_error_free (error);
}

} // namespace

struct LibsecretStore::Impl
{
    // Holds one reference, handed over by Connect and dropped in the destructor.
    SecretService* service = nullptr;
    ~Impl()
    {
        if (service != nullptr)
            g_object_unref (service);
    }
};

bool LibsecretStore::ServiceAnswers (int timeoutMs)
{
    const auto address = SessionBusAddress();
    if (address.empty())
        return false;
    auto flags = static_cast<GDBusConnectionFlags> (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                    | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    // This opens a private connection, not the process's shared one, so closing it below disturbs
    // no other user of the bus.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync (address.c_str(), flags, nullptr, nullptr, nullptr);
    if (bus == nullptr)
        return false;
    bool answers = false;
    // A service that is already running owns its name, which settles the question with one call.
    if (auto* owned = CallBus (bus, "NameHasOwner", g_variant_new ("(s)", kSecretsBusName), "(b)", timeoutMs))
    {
        gboolean has = FALSE;
        g_variant_get (owned, "(b)", &has);
        answers = has != FALSE;
        g_variant_unref (owned);
    }
    if (! answers)
    {
        // A service that is not running still counts if the bus can start it on demand.
        // `timeoutMs` applies to each of the two calls separately.
        if (auto* names = CallBus (bus, "ListActivatableNames", nullptr, "(as)", timeoutMs))
        {
            answers = ListsName (names, kSecretsBusName);
            g_variant_unref (names);
        }
    }
    g_dbus_connection_close_sync (bus, nullptr, nullptr);
    g_object_unref (bus);
    return answers;
}

std::unique_ptr<LibsecretStore> LibsecretStore::Connect (int timeoutMs)
{
    // Asked first so that libsecret is not started on a machine where no bus or no secret service
    // would respond.
    if (! ServiceAnswers (timeoutMs))
        return nullptr;
    GError* error = nullptr;
    auto* service = secret_service_get_sync (SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr)
    {
        Report ("connect", error);
        return nullptr;
    }
    // Sets the limit for later calls made through this proxy that name no time-out of their own.
    g_dbus_proxy_set_default_timeout (G_DBUS_PROXY (service), timeoutMs);
    auto impl = std::make_unique<Impl>();
    impl->service = service;
    return std::unique_ptr<LibsecretStore> (new LibsecretStore (std::move (impl)));
}

LibsecretStore::LibsecretStore (std::unique_ptr<Impl> impl) : m_impl (std::move (impl)) {}

// Defaulted here, where Impl is complete, because destroying the store deletes its Impl.
LibsecretStore::~LibsecretStore() = default;

bool LibsecretStore::Store (const std::string& service, const std::string& account, const std::string& secret)
{
    std::lock_guard<std::mutex> lock (m_lock);
    auto* attributes = Attributes (service, account);
    // The length is passed along, so a secret containing NUL bytes is kept whole.
    auto* value = secret_value_new (secret.data(), static_cast<gssize> (secret.size()), "text/plain");
    gchar* label = g_strdup_printf ("%s (%s)", service.c_str(), account.c_str());
    GError* error = nullptr;
    // An item with the same service and account is updated, not duplicated. The label is only the
    // text shown to users; lookups go by the attributes.
    const bool ok = secret_service_store_sync (m_impl->service, Schema(), attributes, SECRET_COLLECTION_DEFAULT, label,
                                               value, nullptr, &error)
                    != FALSE;
    Report ("store", error);
    g_free (label);
    secret_value_unref (value);
    g_hash_table_unref (attributes);
    return ok;
}

std::optional<std::string> LibsecretStore::Lookup (const std::string& service, const std::string& account)
{
    std::lock_guard<std::mutex> lock (m_lock);
    auto* attributes = Attributes (service, account);
    GError* error = nullptr;
    auto* value = secret_service_lookup_sync (m_impl->service, Schema(), attributes, nullptr, &error);
    Report ("lookup", error);
    g_hash_table_unref (attributes);
    // Null means either no such item or a failed call; only the failure has printed a line, and
    // the caller sees nullopt for both.
    if (value == nullptr)
        return std::nullopt;
    gsize length = 0;
    // `bytes` belongs to `value`, so it must be copied before the unref below.
    const gchar* bytes = secret_value_get (value, &length);
    std::optional<std::string> result;
    // Copying can run out of memory. Catching that here lets the unref still run, and the caller
    // gets nullopt.
    try
    {
        result = std::string (bytes, length);
    }
    catch (...)
    {
    }
    secret_value_unref (value);
    return result;
}

bool LibsecretStore::Remove (const std::string& service, const std::string& account)
{
    std::lock_guard<std::mutex> lock (m_lock);
    auto* attributes = Attributes (service, account);
    GError* error = nullptr;
    secret_service_clear_sync (m_impl->service, Schema(), attributes, nullptr, &error);
    // Taken from the error, not the call's return value, which is also false when no item matched.
    // It must be read before Report frees the error.
    const bool ok = error == nullptr;   // "nothing to clear" is not an error
    Report ("remove", error);
    g_hash_table_unref (attributes);
    return ok;
}

} // namespace secretstore
