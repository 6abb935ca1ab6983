// The stored desktop credential against a real gnome-keyring. These tests only run inside the
// private session bus that tools/keyring-session.sh starts: they must never touch a user's own
// secret store.

#include "platform/Credential.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdio>
#include <unistd.h>

namespace zevrin::test
{
namespace
{
// Returns true only when a session bus address is set, HOME lies under the system temp folder and
// XDG_RUNTIME_DIR starts with HOME's parent folder. For example, HOME /tmp/x/home with runtime
// /tmp/x/run passes, because upToLastOccurrenceOf gives /tmp/x and the runtime path begins with
// it.
bool privateKeyring()
{
    // keyring-session.sh gives the bus its own temporary runtime folder under a temporary HOME.
    const auto home = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    const auto bus = juce::SystemStats::getEnvironmentVariable ("DBUS_SESSION_BUS_ADDRESS", {});
    const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    return bus.isNotEmpty() && home.startsWith (juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName())
           && runtime.startsWith (home.upToLastOccurrenceOf ("/", false, false));
}

// Skips the rest of the test instead of failing it. Each test in this file invokes it before any
// call that could reach the secret store.
#define REQUIRE_PRIVATE_KEYRING() \
    if (! privateKeyring()) GTEST_SKIP() << "runs only in tools/keyring-session.sh"

/** Every item carrying the credential's two identifying attributes, whatever its schema. */
int itemsWithOurAttributes()
{
    // The search uses the two attribute values alone, with no schema, so items saved under any
    // schema with these values are counted. Keys and values are string literals, and the table is
    // created without destroy functions, so unref frees nothing but the table.
    GHashTable* attributes = g_hash_table_new (g_str_hash, g_str_equal);
    g_hash_table_insert (attributes, (gpointer) "service", (gpointer) "com.zevrin.library");
    g_hash_table_insert (attributes, (gpointer) "account", (gpointer) "desktop-connection");
    GError* error = nullptr;
    // SECRET_SEARCH_ALL returns every match rather than the first, and SECRET_SEARCH_UNLOCK
    // unlocks locked items, so a duplicate item shows up as a count above 1.
    GList* items = secret_service_search_sync (nullptr, nullptr, attributes,
                                               static_cast<SecretSearchFlags> (SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                               nullptr, &error);
    g_hash_table_unref (attributes);
    // The error is discarded. After a failed search items is null, and g_list_length of null gives
    // 0.
    g_clear_error (&error);
    const int count = static_cast<int> (g_list_length (items));
    // Each returned item holds a reference, which is released together with the list.
    g_list_free_full (items, g_object_unref);
    return count;
}

/** Captures what the process writes to stdout and stderr while fn runs. */
template <typename Fn>
juce::String outputOf (Fn&& fn)
{
    juce::TemporaryFile capture;
    // Flushing before redirecting keeps text buffered earlier out of the capture file.
    std::fflush (stdout);
    std::fflush (stderr);
    // Duplicates of the original descriptors are kept so that 1 and 2 can be restored after fn
    // returns.
    const int savedOut = ::dup (1), savedErr = ::dup (2);
    FILE* file = std::fopen (capture.getFile().getFullPathName().toRawUTF8(), "w");
    ::dup2 (fileno (file), 1);
    ::dup2 (fileno (file), 2);
    // While fn runs, descriptors 1 and 2 both point at the capture file, so anything fn writes
    // through stdio or straight to either descriptor lands there.
    fn();
    // Flushing again before restoring sends buffered text to the file rather than to the restored
    // descriptors.
    std::fflush (stdout);
    std::fflush (stderr);
    ::dup2 (savedOut, 1);
    ::dup2 (savedErr, 2);
    ::close (savedOut);
    ::close (savedErr);
    // The stream is closed before reading so its contents are complete. The TemporaryFile deletes
    // the file when capture goes out of scope.
    std::fclose (file);
    return capture.getFile().loadFileAsString();
}
} // namespace

TEST (DesktopCredential, ReadsEmptyWhenNothingIsStoredAndClearingNothingIsHarmless)
{
    REQUIRE_PRIVATE_KEYRING();
    // Clearing first makes the test independent of items left by earlier runs or tests.
    clearDesktopCredential();
    EXPECT_EQ (readDesktopCredential(), "");
    // A second clear with nothing stored must neither fail nor create an item, as the zero count
    // confirms.
    clearDesktopCredential();
    EXPECT_EQ (itemsWithOurAttributes(), 0);
}

TEST (DesktopCredential, WriteCreatesThenReplacesOneItem)
{
    REQUIRE_PRIVATE_KEYRING();
    clearDesktopCredential();
    const juce::String first = R"({"token":"zdt_first","accountId":"123e4567-e89b-12d3-a456-426614174000","email":"a@example.com"})";
    // ASSERT stops the test if the write fails, since the reads and counts below would then mean
    // nothing.
    ASSERT_TRUE (writeDesktopCredential (first));
    EXPECT_EQ (readDesktopCredential(), first);
    EXPECT_EQ (itemsWithOurAttributes(), 1);

    const juce::String second = R"({"token":"zdt_second"})";
    // The second write must replace the first item, not add another, so the count stays at 1.
    ASSERT_TRUE (writeDesktopCredential (second));
    EXPECT_EQ (readDesktopCredential(), second);
    EXPECT_EQ (itemsWithOurAttributes(), 1);

    clearDesktopCredential();
    EXPECT_EQ (readDesktopCredential(), "");
    EXPECT_EQ (itemsWithOurAttributes(), 0);
}

TEST (DesktopCredential, NonAsciiTextReadsBackUnchanged)
{
    REQUIRE_PRIVATE_KEYRING();
    // Both members hold multi-byte UTF-8 sequences, so the round trip through the store must keep
    // every byte.
    const auto text = juce::String::fromUTF8 ("{\"email\":\"z\xc3\xb6\xc3\xa9@example.com\",\"name\":\"\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb9\"}");
    ASSERT_TRUE (writeDesktopCredential (text));
    EXPECT_EQ (readDesktopCredential(), text);
    // Clearing here lets later tests start from an empty store.
    clearDesktopCredential();
}

TEST (DesktopCredential, OtherItemsOfTheStoreAreLeftAlone)
{
    REQUIRE_PRIVATE_KEYRING();
    // Another program's secret with the same account name but another service.
    static const SecretSchema other { "org.example.Other", SECRET_SCHEMA_NONE,
                                      { { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
                                        { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
                                        { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } },
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr };
    // This item uses another schema name and another service value but the same account value. It
    // therefore tells matching on both attributes apart from matching on account alone.
    ASSERT_TRUE (secret_password_store_sync (&other, SECRET_COLLECTION_DEFAULT, "other", "other-secret", nullptr, nullptr,
                                             "service", "org.example.other", "account", "desktop-connection", nullptr));
    ASSERT_TRUE (writeDesktopCredential ("ours"));
    clearDesktopCredential();
    // Looking it up through its own schema after clearDesktopCredential shows that the item
    // survived.
    gchar* kept = secret_password_lookup_sync (&other, nullptr, nullptr, "service", "org.example.other",
                                               "account", "desktop-connection", nullptr);
    ASSERT_NE (kept, nullptr);
    EXPECT_STREQ (kept, "other-secret");
    // Strings from secret_password_lookup_sync are released with secret_password_free.
    secret_password_free (kept);
    // The other program's item must not be read back as our credential either.
    EXPECT_EQ (readDesktopCredential(), "");
}

TEST (DesktopCredential, NothingOfTheSecretIsPrinted)
{
    REQUIRE_PRIVATE_KEYRING();
    // A distinctive value, so any printing of it is easy to find in the capture.
    const juce::String secret = "zdt_do-not-print-me";
    const auto printed = outputOf ([&]
    {
        // Write, read and clear all run inside the capture. The read result is discarded because
        // only the printed text matters.
        writeDesktopCredential (secret);
        (void) readDesktopCredential();
        clearDesktopCredential();
    });
    EXPECT_FALSE (printed.contains (secret));
}

} // namespace zevrin::test
