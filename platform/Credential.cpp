#include "platform/Credential.h"

#include <libsecret/secret.h>

namespace zevrin
{
namespace
{
// The library manager's identifier and the fixed account name together identify the one item.
constexpr const char* serviceName = "com.zevrin.library";
constexpr const char* accountName = "desktop-connection";

const SecretSchema& credentialSchema()
{
    // Matching on the two attributes only (not on the schema name) keeps the item findable by
    // the same query whatever tool created it.
    static const SecretSchema schema {
        "com.zevrin.library.DesktopConnection",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr
    };
    return schema;
}
} // namespace

juce::String readDesktopCredential()
{
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync (&credentialSchema(), nullptr, &error,
                                                 "service", serviceName,
                                                 "account", accountName,
                                                 nullptr);
    // The error text never holds the secret, but nothing of this exchange is reported anyway:
    // an unreadable item reads as no credential.
    g_clear_error (&error);
    if (secret == nullptr)
        return {};

    auto text = juce::String::fromUTF8 (secret);
    secret_password_free (secret); // wipes the copy libsecret handed us
    return text;
}

bool writeDesktopCredential (const juce::String& text)
{
    GError* error = nullptr;
    // Storing with the same attributes replaces the secret of an existing item.
    const gboolean stored = secret_password_store_sync (&credentialSchema(), SECRET_COLLECTION_DEFAULT,
                                                        "Zevrin Library desktop connection",
                                                        text.toRawUTF8(), nullptr, &error,
                                                        "service", serviceName,
                                                        "account", accountName,
                                                        nullptr);
    const bool ok = stored != FALSE && error == nullptr;
    g_clear_error (&error);
    return ok;
}

void clearDesktopCredential()
{
    GError* error = nullptr;
    secret_password_clear_sync (&credentialSchema(), nullptr, &error,
                                "service", serviceName,
                                "account", accountName,
                                nullptr);
    g_clear_error (&error);
}

} // namespace zevrin
