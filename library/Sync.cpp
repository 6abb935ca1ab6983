/*
 * Brings the library folder in line with the service's listing for one account, writing every file
 * through atomicText. syncLibrary removes temporaries a killed pass left, fetches and verifies the
 * listing, then for each entry reuses the stored creation file when its document checksum matches
 * or downloads it, checks checksum, validator, kind and name, and writes it. Only after all
 * creation files does it write the account's index.json, then active.json, and last it reports
 * entries not yet marked installed. atomicText writes a temporary file beside the target, flushes
 * it, renames it over the target and flushes the folder.
 */
#include "library/Sync.h"

#include "documents/Documents.h"
#include "library/LibraryFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <regex>
#include <set>
#include <unistd.h>

namespace zevrin
{
namespace
{
const char* const expiredMessage = "Your connection expired. Connect your account again.";
const char* const offlineMessage = "Offline. Your installed creations are still ready to play.";
const char* const unverifiedMessage = "The library response could not be verified.";
const char* const invalidEntryMessage = "An invalid library entry was rejected.";
const char* const downloadMessage = "Could not download a creation. Your previous library is unchanged.";
const char* const damagedMessage = "This creation needs a newer player, or its download was damaged. Your previous library is unchanged.";
const char* const metadataMessage = "Creation metadata did not match its download.";
const char* const creationWriteMessage = "Could not save the licensed creation.";
const char* const indexWriteMessage = "Could not save your library index.";
const char* const activeWriteMessage = "Could not select your account library.";

SyncResult failure (const char* message, bool revoked = false)
{
    return { juce::Result::fail (message), revoked };
}

juce::String kindOf (const juce::var& document)
{
    // Any document with a generator or synth member counts as an instrument, all others as
    // effects; syncLibrary compares this with the entry's kind.
    if (document.hasProperty ("generator") || document.hasProperty ("synth"))
        return "instrument";
    return "effect";
}

/** Every line break (CR LF, lone CR, LF) as LF, in UTF-8 without a byte-order mark. */
juce::MemoryBlock unixText (const juce::String& text)
{
    juce::MemoryBlock bytes;
    const char* source = text.toRawUTF8();
    juce::MemoryOutputStream out (bytes, false);
    // Example: "a\r\nb\rc" becomes "a\nb\nc": each CR is written as LF, and an LF right after a CR
    // is skipped.
    for (; *source != 0; ++source)
    {
        if (*source == '\r')
        {
            out.writeByte ('\n');
            if (source[1] == '\n')
                ++source;
        }
        else
        {
            out.writeByte (*source);
        }
    }
    out.flush();
    // The output stream may have grown the block beyond what it wrote; trimming keeps only the
    // written bytes.
    bytes.setSize (out.getDataSize());
    return bytes;
}

bool writeAll (int fd, const char* data, size_t size)
{
    // write may store fewer bytes than asked, so the loop advances past what was written; EINTR is
    // retried, any other error fails.
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t> (written);
    }
    return true;
}

/** Makes a folder's entries (a rename, a new child) durable. */
void syncFolder (const juce::File& folder)
{
    // O_DIRECTORY makes the open fail unless the path is a folder; a folder that cannot be opened
    // is left unsynced.
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}

/** The framework names the temporary file for "<stem><.ext>" "<stem>_temp<random hex><.ext>",
    with a number added when that name is taken. */
std::string temporaryNamePattern (const std::string& stem, const std::string& extension)
{
    // For stem "index" and extension "\\.json" this matches "index_tempab12.json" and
    // "index_tempab12_3.json", but not "index.json" itself.
    return stem + "_temp[0-9a-f]{1,8}(_?[0-9]+)?" + extension;
}

void removeMatchingFiles (const juce::File& folder, const std::regex& pattern)
{
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
        if (std::regex_match (file.getFileName().toStdString(), pattern))
            file.deleteFile();
}

juce::Array<juce::File> uuidFolders (const juce::File& parent)
{
    juce::Array<juce::File> folders;
    for (const auto& folder : parent.findChildFiles (juce::File::findDirectories, false))
        if (safeUuid (folder.getFileName()))
            folders.add (folder);
    return folders;
}
} // namespace

void removeLeftoverTemporaries (const juce::File& root)
{
    static const std::regex active (temporaryNamePattern ("active", "\\.json"));
    static const std::regex index (temporaryNamePattern ("index", "\\.json"));
    // A creation file's extension is only its last part: "<revision>-<checksum>.zevrin" is the stem.
    static const std::regex creation (temporaryNamePattern ("[1-9][0-9]*-[0-9a-f]{64}\\.zevrin", "\\.licensed"));

    removeMatchingFiles (root, active);

    // Only UUID-named folders are visited, at both levels, so temporaries are removed only beside
    // the files atomicText writes there.
    for (const auto& account : uuidFolders (root))
    {
        removeMatchingFiles (account, index);

        for (const auto& creationFolder : uuidFolders (account))
            removeMatchingFiles (creationFolder, creation);
    }
}

juce::String licensedDocument (const juce::String& creationFileText)
{
    juce::var parsed;
    parseJsonKeeping (creationFileText, { "format", "document" }, parsed);
    if (! parsed.isObject() || parsed.getProperty ("format", {}).toString() != "zevrin-licensed-v1")
        return {};
    const auto document = parsed.getProperty ("document", {});
    // Only a JSON string holds a document; any other value has no text of its own.
    return document.isString() ? document.toString() : juce::String();
}

bool atomicText (const juce::File& target, const juce::String& text)
{
    const auto folder = target.getParentDirectory();
    juce::Array<juce::File> created;
    // Collects each missing ancestor, outermost first, stopping at the filesystem root whose
    // parent is itself. Example: for /a/b/c/x.json with only /a present, created is [/a/b,
    // /a/b/c], and the loop below syncs /a and /a/b.
    for (auto f = folder; ! f.exists() && f != f.getParentDirectory(); f = f.getParentDirectory())
        created.insert (0, f);
    // isDirectory also rejects a file that already occupies the folder's path.
    if (! folder.createDirectory().wasOk() || ! folder.isDirectory())
        return false;
    // New folders only survive a power loss once their own parents record them.
    for (const auto& f : created)
        syncFolder (f.getParentDirectory());

    juce::TemporaryFile temporary (target);
    const auto bytes = unixText (text);
    {
        // O_EXCL refuses a file already at the temporary name, so nothing stray is reused or
        // appended to.
        const int fd = ::open (temporary.getFile().getFullPathName().toRawUTF8(),
                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        // The data must be on disk before the rename makes it the target, or a power loss could
        // leave an empty or partial target behind.
        const bool written = writeAll (fd, static_cast<const char*> (bytes.getData()), bytes.getSize())
                             && ::fsync (fd) == 0;
        const bool closed = ::close (fd) == 0;
        if (! written || ! closed)
            return false; // the temporary file is removed by its owner
    }
    if (! temporary.overwriteTargetFileWithTemporary())
        return false;
    // Syncing the folder makes the rename itself survive a power loss.
    syncFolder (folder);
    return true;
}

SyncResult syncLibrary (const HttpRequest& request, const DocumentCheck& validateDocument,
                        const juce::String& token, const juce::String& accountId,
                        const juce::File& root)
{
    removeLeftoverTemporaries (root);

    const auto listing = request ("GET", "/api/desktop/library", token, {});
    // Only 401 marks the token revoked; any other status, including no reply, reads as offline.
    if (listing.status != 200)
        return listing.status == 401 ? failure (expiredMessage, true) : failure (offlineMessage);

    // Only the members read below are built (a reply may hold any others).
    juce::var parsed;
    parseJsonKeeping (listing.body, { "accountId", "creations", "id", "checksum", "kind", "revision", "name", "installed" }, parsed);
    const auto* creations = parsed.getProperty ("creations", {}).getArray();
    // The listing must name the connected account, and that id is checked again before it becomes
    // a folder name; more than maxLibraryEntries entries is refused.
    if (parsed.getProperty ("accountId", {}).toString() != accountId || ! safeUuid (accountId)
        || creations == nullptr || creations->size() > maxLibraryEntries)
        return failure (unverifiedMessage);

    const auto accountFolder = root.getChildFile (accountId);
    // Catches an id listed twice. A failure returns at once, so creation files written for earlier
    // entries stay while the index is not replaced.
    std::set<juce::String> seenIds;

    for (const auto& entry : *creations)
    {
        const auto id = entry.getProperty ("id", {}).toString();
        const auto sum = entry.getProperty ("checksum", {}).toString();
        const auto kind = entry.getProperty ("kind", {}).toString();
        const int revision = entryRevision (entry.getProperty ("revision", {}));
        if (! safeUuid (id) || seenIds.count (id) != 0 || ! safeChecksum (sum) || revision < 1
            || (kind != "instrument" && kind != "effect"))
            return failure (invalidEntryMessage);
        seenIds.insert (id);

        const auto file = creationFile (accountFolder, id, revision, sum);
        juce::String text;
        bool present = false;
        // The size is checked before loading, so an oversized stored file is never read and is
        // downloaded again instead.
        if (file.existsAsFile() && file.getSize() <= maxCreationFileBytes)
        {
            text = file.loadFileAsString();
            present = checksum (licensedDocument (text)) == sum;
        }
        if (! present)
        {
            const auto reply = request ("GET", "/api/desktop/document/" + id + "?revision="
                                                   + juce::String (revision),
                                        token, {});
            // The client already refuses larger replies; a request function that does not must
            // still never make the library store an oversized file.
            if (reply.status != 200
                || static_cast<juce::int64> (reply.body.getNumBytesAsUTF8()) > maxCreationFileBytes)
                return failure (downloadMessage);
            text = reply.body;
        }

        // Stored and downloaded texts pass the same checks: checksum, then the validator, which
        // must be set, then kind and name.
        const auto documentText = licensedDocument (text);
        if (checksum (documentText) != sum || validateDocument == nullptr
            || ! validateDocument (documentText).wasOk())
            return failure (damagedMessage);

        const auto document = parseJson (documentText);
        if (kindOf (document) != kind
            || document.getProperty ("name", {}).toString() != entry.getProperty ("name", {}).toString())
            return failure (metadataMessage);

        // Runs for present files too, so a reused file is rewritten with the same text in LF form.
        if (! atomicText (file, text))
            return failure (creationWriteMessage);
    }

    // The index gets the listing body as received, unparsed members included, and only after every
    // creation file is in place.
    if (! atomicText (accountFolder.getChildFile ("index.json"), listing.body))
        return failure (indexWriteMessage);

    // active.json, naming only the account, is written only once this pass's index is in place.
    auto* active = new juce::DynamicObject();
    active->setProperty ("accountId", accountId);
    if (! atomicText (root.getChildFile ("active.json"), toJson (juce::var (active), false, 15)))
        return failure (activeWriteMessage);

    // Entries whose installed member is missing or false are reported; the replies are not read,
    // so a failed report does not fail the pass.
    for (const auto& entry : *creations)
    {
        if (static_cast<bool> (entry.getProperty ("installed", false)))
            continue;
        auto* report = new juce::DynamicObject();
        report->setProperty ("creationId", entry.getProperty ("id", {}));
        report->setProperty ("revision", entry.getProperty ("revision", {}));
        report->setProperty ("checksum", entry.getProperty ("checksum", {}));
        request ("POST", "/api/desktop/installed", token, toJson (juce::var (report), false, 15));
    }
    return {};
}

} // namespace zevrin
