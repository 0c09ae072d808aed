// A minimal desktop Secret Service for tests: one unlocked collection, items kept in memory,
// sessions in "plain" only (the client then falls back from its encrypted algorithm, as with a
// service that does not offer it). Runs on the session bus named by DBUS_SESSION_BUS_ADDRESS,
// prints "ready" once it owns "org.freedesktop.secrets", and a line per item created or deleted
// (label and attributes, never the secret). With "--refuse-sessions" it owns the name but refuses
// every session, like a service that cannot be used.
#include <gio/gio.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// The paths are constants because there is exactly one collection and one session. Items get their
// paths below kCollectionPath as they are created.
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kCollectionPath = "/org/freedesktop/secrets/collection/login";
constexpr const char* kDefaultAliasPath = "/org/freedesktop/secrets/aliases/default";
constexpr const char* kSessionPath = "/org/freedesktop/secrets/session/s1";

// main and CreateItem pick the interfaces by position (0 service, 1 collection, 2 item), so their
// order here matters. GDBus turns away calls whose method or argument types are not declared here
// before a handler runs, which is why the handlers unpack parameters without checking types first.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession"><arg name="algorithm" type="s" direction="in"/><arg name="input" type="v" direction="in"/>
      <arg name="output" type="v" direction="out"/><arg name="result" type="o" direction="out"/></method>
    <method name="SearchItems"><arg name="attributes" type="a{ss}" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="locked" type="ao" direction="out"/></method>
    <method name="Unlock"><arg name="objects" type="ao" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="prompt" type="o" direction="out"/></method>
    <method name="GetSecrets"><arg name="items" type="ao" direction="in"/><arg name="session" type="o" direction="in"/>
      <arg name="secrets" type="a{o(oayays)}" direction="out"/></method>
    <method name="ReadAlias"><arg name="name" type="s" direction="in"/><arg name="collection" type="o" direction="out"/></method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Collection">
    <method name="CreateItem"><arg name="properties" type="a{sv}" direction="in"/><arg name="secret" type="(oayays)" direction="in"/>
      <arg name="replace" type="b" direction="in"/><arg name="item" type="o" direction="out"/><arg name="prompt" type="o" direction="out"/></method>
    <property name="Items" type="ao" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Locked" type="b" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Item">
    <method name="Delete"><arg name="prompt" type="o" direction="out"/></method>
    <method name="GetSecret"><arg name="session" type="o" direction="in"/><arg name="secret" type="(oayays)" direction="out"/></method>
    <property name="Attributes" type="a{ss}" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Locked" type="b" access="read"/>
  </interface>
</node>)xml";

struct Item
{
    std::string label;
    std::map<std::string, std::string> attributes;
    std::string secret, contentType;
    // Id of the exported D-Bus object, needed to take it off the bus on Delete. It has to be
    // carried over when the item's contents are replaced.
    guint registration = 0;
};

// main sets both pointers before it registers an object. The handlers run from the main loop on
// that same thread, so the globals need no lock.
GDBusNodeInfo* g_node = nullptr;
GDBusConnection* g_bus = nullptr;
std::map<std::string, Item> g_items;   // by object path
bool g_refuseSessions = false;          // answer every OpenSession with an error
// Only goes up, so a deleted item's path is not handed out again: after item 1 is created and
// deleted, the next one ends in "/2".
int g_nextItem = 1;

// Copies the strings out of an a{ss} dictionary. The "&s" pointers borrow from `dict`, and the
// copies let callers unref it as soon as this returns. If a key is repeated, its last value stays.
std::map<std::string, std::string> ReadAttributes (GVariant* dict)
{
    std::map<std::string, std::string> out;
    GVariantIter iter;
    g_variant_iter_init (&iter, dict);
    const gchar *key = nullptr, *value = nullptr;
    while (g_variant_iter_next (&iter, "{&s&s}", &key, &value))
        out[key] = value;
    return out;
}

// Builds the array of object paths whose items pass `filter`, in the map's string order, so a path
// ending in "/10" comes before one ending in "/2". The result is a floating reference that the
// enclosing g_variant_new or GDBus takes over, so callers do not unref it.
GVariant* Paths (bool (*filter) (const Item&, const std::map<std::string, std::string>&),
                 const std::map<std::string, std::string>& wanted)
{
    GVariantBuilder b;
    g_variant_builder_init (&b, G_VARIANT_TYPE ("ao"));
    for (const auto& [path, item] : g_items)
        if (filter (item, wanted))
            g_variant_builder_add (&b, "o", path.c_str());
    return g_variant_builder_end (&b);
}

// True when the item has all wanted pairs; further attributes on the item do not matter. A search
// for {service=a} finds an item with {service=a, account=b}, but {service=a, account=c} does not.
// With no wanted pairs each item matches.
bool Matches (const Item& item, const std::map<std::string, std::string>& wanted)
{
    for (const auto& [k, v] : wanted)
    {
        auto it = item.attributes.find (k);
        if (it == item.attributes.end() || it->second != v)
            return false;
    }
    return true;
}

// Filter for the "locked" half of a SearchItems answer, which stays empty because no item here can
// be locked.
bool None (const Item&, const std::map<std::string, std::string>&) { return false; }

// Packs the protocol's secret structure: session, algorithm parameters, value and content type.
// The value is passed with its length, so zero bytes inside a secret survive. The floating result
// is consumed by the "@" formats of the callers.
GVariant* SecretStruct (const Item& item)
{
    return g_variant_new ("(o@ay@ays)", kSessionPath,
                          g_variant_new_fixed_array (G_VARIANT_TYPE_BYTE, "", 0, 1),
                          g_variant_new_fixed_array (G_VARIANT_TYPE_BYTE, item.secret.data(), item.secret.size(), 1),
                          item.contentType.c_str());
}

GVariant* AttributesVariant (const Item& item)
{
    GVariantBuilder b;
    g_variant_builder_init (&b, G_VARIANT_TYPE ("a{ss}"));
    for (const auto& [k, v] : item.attributes)
        g_variant_builder_add (&b, "{ss}", k.c_str(), v.c_str());
    return g_variant_builder_end (&b);
}

// Writes one log line that tests search as text. Attributes come out in key order because they sit
// in a std::map, so "account" precedes "service". The flush is needed because stdout is
// block-buffered when it is a pipe, and a reader would otherwise see nothing until much later.
void PrintItem (const char* what, const Item& item)
{
    std::string line = std::string (what) + " label=" + item.label;
    for (const auto& [k, v] : item.attributes)
        line += " " + k + "=" + v;
    std::printf ("%s\n", line.c_str());
    std::fflush (stdout);
}

void OnItemCall (GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method, GVariant* params,
                 GDBusMethodInvocation* inv, gpointer);
GVariant* OnItemProperty (GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* name, GError**, gpointer);

// One table serves all items, and the handlers tell them apart by object path. The setter slot is
// null because the XML declares its properties read-only.
const GDBusInterfaceVTable kItemVTable = { OnItemCall, OnItemProperty, nullptr, {} };

void OnItemCall (GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method, GVariant* params,
                 GDBusMethodInvocation* inv, gpointer)
{
    auto it = g_items.find (path);
    if (it == g_items.end())
    {
        g_dbus_method_invocation_return_dbus_error (inv, "org.freedesktop.Secret.Error.NoSuchObject", "no such item");
        return;
    }
    if (g_strcmp0 (method, "Delete") == 0)
    {
        // Printing and unregistering both read the entry, so they have to come before the erase,
        // which invalidates `it`.
        PrintItem ("deleted", it->second);
        g_dbus_connection_unregister_object (g_bus, it->second.registration);
        g_items.erase (it);
        // In this protocol the path "/" in a prompt field means that the client has no prompt to
        // wait for.
        g_dbus_method_invocation_return_value (inv, g_variant_new ("(o)", "/"));
    }
    else
    {
        (void) params;
        // GetSecret is the only other method the XML declares for an item. Its session argument is
        // ignored because there is just one session.
        g_dbus_method_invocation_return_value (inv, g_variant_new ("(@(oayays))", SecretStruct (it->second)));
    }
}

GVariant* OnItemProperty (GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* name, GError**, gpointer)
{
    auto it = g_items.find (path);
    if (it == g_items.end())
        return nullptr;
    if (g_strcmp0 (name, "Attributes") == 0)
        return AttributesVariant (it->second);
    if (g_strcmp0 (name, "Label") == 0)
        return g_variant_new_string (it->second.label.c_str());
    // "Locked" is the one declared property left at this point.
    return g_variant_new_boolean (FALSE);
}

// Reads label, attributes and secret into a new Item, then either overwrites the item with the
// same attributes or exports a new object. The log line is written before the reply, so it is
// already out when the client learns the result.
void CreateItem (GVariant* params, GDBusMethodInvocation* inv)
{
    GVariant *properties = nullptr, *secret = nullptr;
    gboolean replace = FALSE;
    // The "@" formats return owned references, released below once their contents have been copied
    // into `item`.
    g_variant_get (params, "(@a{sv}@(oayays)b)", &properties, &secret, &replace);
    Item item;
    if (GVariant* label = g_variant_lookup_value (properties, "org.freedesktop.Secret.Item.Label", G_VARIANT_TYPE_STRING))
    {
        item.label = g_variant_get_string (label, nullptr);
        g_variant_unref (label);
    }
    if (GVariant* attrs = g_variant_lookup_value (properties, "org.freedesktop.Secret.Item.Attributes", G_VARIANT_TYPE ("a{ss}")))
    {
        item.attributes = ReadAttributes (attrs);
        g_variant_unref (attrs);
    }
    // Index 2 in (oayays) is the secret value, after the session path and the parameters; index 3
    // is the content type.
    GVariant* value = g_variant_get_child_value (secret, 2);
    gsize length = 0;
    const auto* bytes = static_cast<const char*> (g_variant_get_fixed_array (value, &length, 1));
    // GLib may return a null pointer for an array without elements, and std::string::assign must
    // not be given one. The explicit length keeps zero bytes.
    item.secret.assign (bytes != nullptr ? bytes : "", length);
    g_variant_unref (value);
    const gchar* contentType = nullptr;
    // "&s" borrows from `secret`, so the copy into `item` has to happen before the unref.
    g_variant_get_child (secret, 3, "&s", &contentType);
    item.contentType = contentType;
    g_variant_unref (secret);
    g_variant_unref (properties);

    std::string path;
    // Replacing needs the whole attribute set to be equal, unlike the subset test in Matches. An
    // item with {service=a, account=b} is not replaced by one that carries a third attribute; that
    // becomes a second item.
    if (replace)
        for (auto& [p, existing] : g_items)
            if (existing.attributes == item.attributes)
                path = p;
    if (! path.empty())
    {
        // The object stays exported at its path, so only the data changes. Without copying the id,
        // the assignment would reset it to 0 and a later Delete could not unregister the object.
        item.registration = g_items[path].registration;
        g_items[path] = item;
        PrintItem ("replaced", item);
    }
    else
    {
        path = std::string (kCollectionPath) + "/" + std::to_string (g_nextItem++);
        // Exported before the reply below names the path, so the client can call the item as soon
        // as it knows of it.
        item.registration = g_dbus_connection_register_object (g_bus, path.c_str(), g_node->interfaces[2], &kItemVTable,
                                                               nullptr, nullptr, nullptr);
        g_items[path] = item;
        PrintItem ("created", item);
    }
    g_dbus_method_invocation_return_value (inv, g_variant_new ("(oo)", path.c_str(), "/"));
}

// Serves the collection under its own path and under its alias. The path argument is left unnamed
// because both lead to the same g_items.
void OnCollectionCall (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                       GDBusMethodInvocation* inv, gpointer)
{
    if (g_strcmp0 (method, "CreateItem") == 0)
        CreateItem (params, inv);
    else
        g_dbus_method_invocation_return_dbus_error (inv, "org.freedesktop.DBus.Error.UnknownMethod", method);
}

GVariant* OnCollectionProperty (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer)
{
    if (g_strcmp0 (name, "Items") == 0)
        return Paths ([] (const Item&, const std::map<std::string, std::string>&) { return true; }, {});
    if (g_strcmp0 (name, "Label") == 0)
        return g_variant_new_string ("Login");
    return g_variant_new_boolean (FALSE);
}

// Entry point of a client's conversation: it opens a session, then searches, unlocks or reads
// secrets by the item paths that SearchItems or CreateItem returned.
void OnServiceCall (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                    GDBusMethodInvocation* inv, gpointer)
{
    if (g_strcmp0 (method, "OpenSession") == 0)
    {
        const gchar* algorithm = nullptr;
        // A null target makes g_variant_get skip the variant, whose content is not used here.
        g_variant_get (params, "(&sv)", &algorithm, nullptr);
        // Tested ahead of the algorithm so that "plain" is refused as well and the client has
        // nothing to fall back to.
        if (g_refuseSessions)
        {
            g_dbus_method_invocation_return_dbus_error (inv, "org.freedesktop.DBus.Error.AccessDenied", "refused");
            return;
        }
        if (g_strcmp0 (algorithm, "plain") != 0)
        {
            g_dbus_method_invocation_return_dbus_error (inv, "org.freedesktop.DBus.Error.NotSupported", "plain only");
            return;
        }
        g_dbus_method_invocation_return_value (inv, g_variant_new ("(vo)", g_variant_new_string (""), kSessionPath));
    }
    else if (g_strcmp0 (method, "SearchItems") == 0)
    {
        GVariant* dict = g_variant_get_child_value (params, 0);
        const auto wanted = ReadAttributes (dict);
        g_variant_unref (dict);
        g_dbus_method_invocation_return_value (inv, g_variant_new ("(@ao@ao)", Paths (Matches, wanted), Paths (None, {})));
    }
    else if (g_strcmp0 (method, "Unlock") == 0)
    {
        GVariant* objects = g_variant_get_child_value (params, 0);
        // Each path asked for is reported as unlocked at once, without a lookup in g_items, and
        // "/" again stands for no prompt.
        g_dbus_method_invocation_return_value (inv, g_variant_new ("(@aoo)", objects, "/"));
    }
    else if (g_strcmp0 (method, "GetSecrets") == 0)
    {
        GVariantBuilder b;
        g_variant_builder_init (&b, G_VARIANT_TYPE ("a{o(oayays)}"));
        GVariantIter* iter = nullptr;
        g_variant_get (params, "(ao&o)", &iter, nullptr);
        const gchar* path = nullptr;
        // Paths without an item are left out and raise no error, so the answer can hold fewer
        // entries than were asked for.
        while (g_variant_iter_next (iter, "&o", &path))
            if (auto it = g_items.find (path); it != g_items.end())
                g_variant_builder_add (&b, "{o@(oayays)}", path, SecretStruct (it->second));
        g_variant_iter_free (iter);
        g_dbus_method_invocation_return_value (inv, g_variant_new ("(@a{o(oayays)})", g_variant_builder_end (&b)));
    }
    else if (g_strcmp0 (method, "ReadAlias") == 0)
    {
        const gchar* alias = nullptr;
        g_variant_get (params, "(&s)", &alias);
        // For an alias other than "default" the reply is "/", the protocol's way of saying that no
        // collection is assigned.
        g_dbus_method_invocation_return_value (inv, g_variant_new ("(o)", g_strcmp0 (alias, "default") == 0 ? kCollectionPath : "/"));
    }
    else
    {
        g_dbus_method_invocation_return_dbus_error (inv, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
}

// "Collections" is the only property declared for the service, so the name needs no test.
GVariant* OnServiceProperty (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer)
{
    const gchar* paths[] = { kCollectionPath };
    return g_variant_new_objv (paths, 1);
}

const GDBusInterfaceVTable kServiceVTable = { OnServiceCall, OnServiceProperty, nullptr, {} };
const GDBusInterfaceVTable kCollectionVTable = { OnCollectionCall, OnCollectionProperty, nullptr, {} };

} // namespace

int main (int argc, char** argv)
{
    g_refuseSessions = argc > 1 && g_strcmp0 (argv[1], "--refuse-sessions") == 0;
    GError* error = nullptr;
    g_node = g_dbus_node_info_new_for_xml (kIntrospection, &error);
    // The bus is not tried after a failed parse, so `error` still holds the parse failure and is
    // not passed on a second time while set.
    g_bus = g_node != nullptr ? g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, &error) : nullptr;
    if (g_bus == nullptr)
    {
        std::fprintf (stderr, "fake secret service: %s\n", error != nullptr ? error->message : "no bus");
        return 1;
    }
    // The objects are registered before the name is requested below, so a client that sees the
    // name owned also finds them there.
    g_dbus_connection_register_object (g_bus, kServicePath, g_node->interfaces[0], &kServiceVTable, nullptr, nullptr, nullptr);
    g_dbus_connection_register_object (g_bus, kCollectionPath, g_node->interfaces[1], &kCollectionVTable, nullptr, nullptr, nullptr);
    // Clients address the default collection through its alias path too.
    g_dbus_connection_register_object (g_bus, kDefaultAliasPath, g_node->interfaces[1], &kCollectionVTable, nullptr, nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new (nullptr, FALSE);
    // Without queueing, a name that already has an owner counts as lost, and the second callback
    // ends the loop instead of leaving the process waiting. Both callbacks are dispatched by the
    // loop, so "ready" appears only once calls can be served.
    g_bus_own_name_on_connection (
        g_bus, "org.freedesktop.secrets", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [] (GDBusConnection*, const gchar*, gpointer) {
            std::printf ("ready\n");
            std::fflush (stdout);
        },
        [] (GDBusConnection*, const gchar*, gpointer l) { g_main_loop_quit (static_cast<GMainLoop*> (l)); }, loop, nullptr);
    g_main_loop_run (loop);
    return 0;
}
