#include "SyncFiles.h"

#include "DurableFile.h"
#include "FileDescriptor.h"
#include "ScriptSyncJson.h"
#include "SyncFailure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace fs = std::filesystem;

namespace SyncFiles {

namespace {

// The checkpoint holds the baseline and a whole pending plan: several libraries.
constexpr std::size_t checkpointLimit = std::size_t{1} << 30;

// Whether the file holds exactly the manifest this version writes for `entries`:
// the two are compared a piece at a time, as the encoding is made.
bool holdsManifestOf(const fs::path& file, const ScriptSyncEntryMap& entries)
{
    struct Differs {};
    const FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const int fd = descriptor.get();
    if (fd < 0)
        return false;
    std::string expected;
    std::string read;
    auto compare = [&](bool last) {
        if (!last && expected.size() < (std::size_t{1} << 20))
            return;
        read.resize(expected.size() + (last ? 1 : 0));
        std::size_t filled = 0;
        while (filled < read.size()) {
            const ssize_t count = ::read(fd, read.data() + filled, read.size() - filled);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            filled += static_cast<std::size_t>(count);
        }
        // At the end, one byte more would be one byte too many.
        if (filled != expected.size() || std::memcmp(read.data(), expected.data(), filled) != 0)
            throw Differs{};
        expected.clear();
    };
    bool same = true;
    try {
        SyncDocuments::encodeManifestTo(expected, 1, entries, [&] { compare(false); });
        compare(true);
    } catch (const Differs&) {
        same = false;
    }
    return same;
}

} // namespace

CheckpointRead readCheckpoint(const fs::path& folder)
{
    CheckpointRead read;
    try {
        std::string text = DurableFile::read(folder / checkpointName, checkpointLimit);
        read.checkpoint = SyncDocuments::decodeCheckpoint(text);
        if (read.checkpoint->version != 1)
            read.failure = std::make_exception_ptr(SyncFailure(SyncFailure::Case::unsupportedVersion));
    } catch (const DurableFile::Error& error) {
        if (error.code() == ENOENT)
            read.absent = true;
        else
            read.failure = std::current_exception();
    } catch (...) {
        read.failure = std::current_exception();
    }
    return read;
}

void writeCheckpoint(const fs::path& folder, const SyncCheckpoint& checkpoint,
                     const std::function<void()>& beforeRename)
{
    // Written as it is encoded: the checkpoint can hold the library five times.
    DurableFile::replace(
        folder / checkpointName,
        [&](DurableFile::Writer& writer) {
            SyncDocuments::encodeTo(writer.buffer(), checkpoint, [&] { writer.spill(); });
        },
        0600, beforeRename);
}

fs::path writeExport(const fs::path& folder, std::string_view prefix, const ScriptSyncValueMap& library,
                     const ScriptId& name)
{
    fs::path file = folder / (std::string(prefix) + name.toString() + ".json");
    DurableFile::createNew(file, ScriptSyncJson::encode(library), 0600);
    return file;
}

fs::path stageOutgoingManifest(const fs::path& folder, const ScriptSyncEntryMap& entries)
{
    // Written as it is encoded; past the limit the write stops and the earlier
    // file stays as it was.
    const fs::path file = folder / outgoingManifestName;
    DurableFile::replace(file, [&](DurableFile::Writer& writer) {
        std::size_t written = 0;
        auto spill = [&] {
            if (written + writer.buffer().size() > manifestLimit)
                throw SyncFailure(SyncFailure::Case::tooLarge);
            const std::size_t gathered = writer.buffer().size();
            writer.spill();
            if (writer.buffer().empty())
                written += gathered;
        };
        SyncDocuments::encodeManifestTo(writer.buffer(), 1, entries, spill);
        spill();
    });
    return file;
}

ScriptSyncEntryMap readManifest(const CloudRecord& record, std::initializer_list<const ScriptSyncEntryMap*> known)
{
    if (!record.changeTag)
        return {};
    const CloudFieldValue* formatVersion = record.field("formatVersion");
    bool isOne = false;
    if (formatVersion) {
        if (const auto* integer = std::get_if<std::int64_t>(formatVersion))
            isOne = *integer == 1;
        else if (const auto* real = std::get_if<double>(formatVersion))
            isOne = std::isfinite(*real) && std::trunc(*real) == 1;
    }
    if (!isOne)
        throw SyncFailure(SyncFailure::Case::unsupportedVersion);
    const CloudFieldValue* manifestField = record.field("manifest");
    const auto* asset = manifestField ? std::get_if<CloudAsset>(manifestField) : nullptr;
    if (!asset || asset->file.empty())
        throw SyncFailure(SyncFailure::Case::missingAsset);
    struct stat status {};
    if (::stat(asset->file.c_str(), &status) == 0 && S_ISREG(status.st_mode)
        && static_cast<std::uintmax_t>(status.st_size) <= manifestLimit) {
        for (const ScriptSyncEntryMap* entries : known) {
            if (entries && holdsManifestOf(asset->file, *entries))
                return *entries;
        }
    }
    std::string bytes;
    try {
        // Size and contents through one open file, at most the limit and a byte.
        bytes = DurableFile::read(asset->file, manifestLimit);
    } catch (const DurableFile::Error& error) {
        if (error.code() == EFBIG)
            throw SyncFailure(SyncFailure::Case::tooLarge);
        throw;
    }
    SyncManifest manifest = SyncDocuments::decodeManifest(bytes);
    if (manifest.version != 1)
        throw SyncFailure(SyncFailure::Case::unsupportedVersion);
    return std::move(manifest.entries);
}

} // namespace SyncFiles
