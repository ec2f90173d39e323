/*
 * Keeps a cloud database as a plain folder that several computers reach through a share or a
 * file-syncing service. An account file holds the user record name; each record gets a folder
 * under records holding one version file per kept generation, named by a zero-padded generation
 * and a random tag, plus one asset file per asset field of that version. fetch takes the newest
 * generation as the head and reads its version file and assets; saveIfUnchanged stages assets
 * outside the lock, then under an open-file lock compares the head with the record's change tag,
 * renames the assets in and writes the version file last as the commit. Failures become
 * CloudErrors whose codes tell whether trying again may help.
 */
#include "FolderCloudStore.h"

#include "CloudError.h"
#include "DurableFile.h"
#include "FileDescriptor.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using json = nlohmann::json;
using Code = CloudError::Code;

namespace {

constexpr std::string_view lockFileName = "quillory.lock";
constexpr std::string_view recordsFolderName = "records";
constexpr std::string_view versionSuffix = ".version";
constexpr std::string_view assetSuffix = ".asset";
// A version file name is 16 generation digits, a dash, a 32-digit tag and the suffix, 57
// characters in all; account and version files may hold at most 1 MiB.
constexpr std::size_t generationDigits = 16;
constexpr std::size_t tagDigits = 32;
constexpr std::size_t smallFileLimit = 1 << 20;
constexpr std::size_t assetLimit = std::size_t{1} << 31;

std::string quoted(const fs::path& path)
{
    return "\u201C" + path.string() + "\u201D";
}

// Refusals become permissionFailure; a missing path, an absent medium or an unreachable network
// become networkUnavailable, which isNetworkLike counts as passing by itself; anything else is
// internalError.
CloudError::Code codeForErrno(int code)
{
    switch (code) {
    case EACCES:
    case EPERM:
    case EROFS:
        return Code::permissionFailure;
    case ENOENT:
    case ENOTDIR:
    case ESTALE:
    case ETIMEDOUT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case ENOTCONN:
    case ECONNREFUSED:
    case ECONNRESET:
    case ENOMEDIUM:
        return Code::networkUnavailable;
    default:
        return Code::internalError;
    }
}

[[noreturn]] void failWithErrno(const fs::path& location, int code)
{
    CloudError::Code kind = codeForErrno(code);
    if (kind == Code::networkUnavailable)
        throw CloudError(kind,
                         "The sync location " + quoted(location) + " is not available. Check that it is connected.");
    if (kind == Code::permissionFailure)
        throw CloudError(kind, "Quillory may not use the sync location " + quoted(location) + ": " + std::strerror(code)
                                   + ".");
    throw CloudError(kind,
                     "The sync location " + quoted(location) + " could not be used: " + std::strerror(code) + ".");
}

// stat follows links, so a symbolic link to a folder is accepted as the location.
void requireFolder(const fs::path& location)
{
    struct stat status {};
    if (::stat(location.c_str(), &status) != 0)
        failWithErrno(location, errno);
    if (!S_ISDIR(status.st_mode))
        throw CloudError(Code::internalError, "The sync location " + quoted(location) + " is not a folder.");
}

// Names the database accepts for records and fields: they become file names.
bool isPlainName(std::string_view name, bool allowDots)
{
    // With dots allowed, "Notes-1.v2" passes; without, '-' and '.' are refused anywhere, and a
    // leading one, an empty name or one over 100 characters is always refused.
    if (name.empty() || name.size() > 100 || name.front() == '.' || name.front() == '-')
        return false;
    return std::all_of(name.begin(), name.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
               || (allowDots && (c == '-' || c == '.'));
    });
}

std::string randomHex(std::size_t bytes)
{
    std::vector<unsigned char> random(bytes);
    std::size_t filled = 0;
    // getrandom may fill less than asked or be interrupted, so it is called until every byte is
    // set; each byte gives two hex digits, so randomHex(8) is 16 characters.
    while (filled < bytes) {
        ssize_t got = ::getrandom(random.data() + filled, bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw CloudError(Code::internalError,
                             std::string("No random numbers are available: ") + std::strerror(errno) + ".");
        }
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : random) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// One saved version, as its file name says.
struct Version {
    std::uint64_t generation = 0;
    std::string tag;

    std::string stem() const
    {
        std::string number = std::to_string(generation);
        // Zero-padded so file names sort as the numbers do: generation 42 with tag t gives
        // "0000000000000042-t".
        return std::string(generationDigits - number.size(), '0') + number + "-" + tag;
    }
    std::string fileName() const { return stem() + std::string(versionSuffix); }
    std::string assetName(std::string_view field) const
    {
        return stem() + "." + std::string(field) + std::string(assetSuffix);
    }

    // Compares the generation first, then the tag, so sorting orders by generation and breaks ties
    // by tag.
    friend auto operator<=>(const Version& a, const Version& b) = default;
};

std::optional<Version> versionFromFileName(std::string_view name)
{
    // Any other entry, such as an asset, a temporary file or ".", has the wrong length or suffix
    // and is skipped by returning none.
    if (name.size() != generationDigits + 1 + tagDigits + versionSuffix.size() || !name.ends_with(versionSuffix)
        || name[generationDigits] != '-')
        return std::nullopt;
    Version version;
    for (std::size_t i = 0; i < generationDigits; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return std::nullopt;
        version.generation = version.generation * 10 + static_cast<std::uint64_t>(name[i] - '0');
    }
    version.tag = std::string(name.substr(generationDigits + 1, tagDigits));
    // Only lowercase hex digits are accepted in the tag, as randomHex writes it.
    if (!std::all_of(version.tag.begin(), version.tag.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return std::nullopt;
    return version;
}

// The versions in a record's folder, newest first; none when the folder is missing.
std::vector<Version> listVersions(const fs::path& location, const fs::path& folder)
{
    std::vector<Version> versions;
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) {
        if (errno == ENOENT)
            return versions;
        failWithErrno(location, errno);
    }
    // readdir returns null both at the end and on failure; errno cleared beforehand tells the two
    // apart.
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        if (auto version = versionFromFileName(entry->d_name))
            versions.push_back(std::move(*version));
    }
    int code = errno;
    ::closedir(directory);
    if (code != 0)
        failWithErrno(location, code);
    // Newest generation first, by the comparison Version defines.
    std::sort(versions.begin(), versions.end(), std::greater<>());
    return versions;
}

// The newest version; two different versions of the newest generation fail closed.
std::optional<Version> headOf(const std::vector<Version>& versions, const fs::path& location,
                              std::string_view recordName)
{
    if (versions.empty())
        return std::nullopt;
    // Once sorted, only the first two can share the top generation, and then their tags differ;
    // this fails as internalError, which is not network-like, so sync halts until one is removed.
    if (versions.size() > 1 && versions[1].generation == versions[0].generation) {
        throw CloudError(Code::internalError,
                         "The sync location " + quoted(location) + " holds two different newest versions of \u201C"
                             + std::string(recordName) + "\u201D (" + versions[0].fileName() + " and "
                             + versions[1].fileName()
                             + "), saved at once by two computers through a file-syncing service. Sync stops here so "
                               "that neither is overwritten; remove the one that should not be kept.");
    }
    return versions[0];
}

json fieldToJson(const CloudFieldValue& value, const std::string& assetName, std::uint64_t assetSize)
{
    return std::visit(
        [&](const auto& field) -> json {
            using T = std::decay_t<decltype(field)>;
            // Asset fields store only the asset file's name and byte size, as {"asset": name,
            // "size": n}; fetch finds the file beside the version and checks its size against n.
            if constexpr (std::is_same_v<T, std::int64_t>)
                return json{{"integer", field}};
            else if constexpr (std::is_same_v<T, double>)
                return json{{"double", field}};
            else if constexpr (std::is_same_v<T, std::string>)
                return json{{"string", field}};
            else
                return json{{"asset", assetName}, {"size", assetSize}};
        },
        value);
}

// internalError, not network-like, so callers stop instead of retrying or saving over it.
[[noreturn]] void damaged(const fs::path& location, const std::string& file)
{
    throw CloudError(Code::internalError, "The sync location " + quoted(location) + " holds a damaged version \u201C"
                                              + file + "\u201D. Sync stops here so that nothing is saved over it.");
}

// An open lock file holding an exclusive lock for the life of this object. The
// lock belongs to this open file, not to the process, so two savers in one
// process exclude each other as two processes (or NFS clients) do.
class SaveLock {
public:
    SaveLock(const fs::path& location, std::chrono::milliseconds timeout)
    {
        const fs::path file = location / lockFileName;
        // Created when missing; openRegularFile refuses anything but a regular file at that name
        // with EINVAL.
        FileDescriptor opened = openRegularFile(file, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
        if (opened.get() < 0 && errno == EINVAL)
            throw CloudError(Code::internalError, "The sync location " + quoted(location) + " holds \u201C"
                                                      + std::string(lockFileName)
                                                      + "\u201D, which is not a regular file.");
        if (opened.get() < 0)
            failWithErrno(location, errno);
        // Released so the destructor closes fd_; until the lock is taken, each failure path closes
        // it by hand.
        fd_ = opened.release();
        // A zeroed start and length lock from the start to the end of the file, that is the whole
        // file.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // F_OFD_SETLK never waits, so a held lock is retried every 20 ms until the timeout, which
        // becomes serviceUnavailable for a later retry.
        while (::fcntl(fd_, F_OFD_SETLK, &lock) != 0) {
            int code = errno;
            // EAGAIN and EACCES mean another holder; EINTR simply tries again.
            if (code != EAGAIN && code != EACCES && code != EINTR) {
                ::close(fd_);
                failWithErrno(location, code);
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ::close(fd_);
                throw CloudError(Code::serviceUnavailable,
                                 "The sync location " + quoted(location)
                                     + " is busy: another computer is saving there. Sync will try again.");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;
    // Closing the file releases its lock.
    ~SaveLock() { ::close(fd_); }

private:
    int fd_ = -1;
};

// A version file that names an asset which a file-syncing service has not
// delivered whole yet.
[[noreturn]] void notArrived(const fs::path& location)
{
    throw CloudError(Code::serviceUnavailable, "The newest version at the sync location " + quoted(location)
                                                   + " has not fully arrived yet. Sync will try again.");
}

void removeQuietly(const fs::path& file)
{
    // An empty path, a staged file already renamed into place, is skipped.
    if (!file.empty())
        ::unlink(file.c_str());
}

// Temporary files of saves that crashed; an hour's grace leaves alone one that a
// file-syncing service is still delivering from a save elsewhere.
void removeAbandonedTemporaryFiles(const fs::path& folder)
{
    std::error_code error;
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // Matches both the temporaries of DurableFile::replace and the staged asset files of
        // saveIfUnchanged; errors while listing or looking are ignored.
        if (name.starts_with(".") && name.find(".tmp-") != std::string::npos) {
            std::error_code ignored;
            if (entry.is_regular_file(ignored) && entry.last_write_time(ignored) < cutoff)
                removeQuietly(entry.path());
        }
    }
}

} // namespace

FolderCloudStore::FolderCloudStore(std::optional<fs::path> location)
    : FolderCloudStore(std::move(location), Options{})
{
}

FolderCloudStore::FolderCloudStore(std::optional<fs::path> location, Options options)
    : location_(std::move(location))
    , options_(options)
{
}

FolderCloudStore::Account FolderCloudStore::account() const
{
    // Without a location, a default-built Account.
    if (!location_)
        return {};
    const fs::path& location = *location_;
    requireFolder(location);
    std::string text;
    try {
        text = DurableFile::read(location / accountFileName, smallFileLimit);
    } catch (const DurableFile::Error& error) {
        if (error.code() != ENOENT)
            failWithErrno(location, error.code());
        // No account file: an empty folder is simply not set up, while one holding files may still
        // be receiving it, so serviceUnavailable invites a retry.
        std::error_code listing;
        if (fs::is_empty(location, listing))
            return {};
        if (listing)
            failWithErrno(location, listing.value());
        throw CloudError(Code::serviceUnavailable,
                         "The sync location " + quoted(location) + " holds files but no account file \u201C"
                             + std::string(accountFileName) + "\u201D; it may still be arriving.");
    }
    try {
        json document = json::parse(text);
        const json& name = document.at("userRecordName");
        // format must be 1 and userRecordName a non-empty string; any mismatch, missing key or
        // parse error is reported as a damaged account file.
        if (document.at("format") != 1 || !name.is_string() || name.get_ref<const std::string&>().empty())
            throw std::invalid_argument("account");
        return {CloudAccountStatus::available, name.get<std::string>()};
    } catch (const std::exception&) {
        throw CloudError(Code::internalError,
                         "The account file of the sync location " + quoted(location) + " is damaged.");
    }
}

std::string FolderCloudStore::userRecordName() const
{
    Account current = account();
    // Anything but an available account with a name is notAuthenticated; errors from account()
    // pass through.
    if (current.status != CloudAccountStatus::available || !current.userRecordName) {
        throw CloudError(Code::notAuthenticated,
                         location_ ? "No account is set up at the sync location " + quoted(*location_) + "."
                                   : std::string("No sync location is set up on this computer."));
    }
    return *current.userRecordName;
}

CloudRecord FolderCloudStore::fetch(std::string_view recordName, const std::optional<fs::path>& copyAssetsInto) const
{
    if (!location_)
        throw CloudError(Code::notAuthenticated, "No sync location is set up on this computer.");
    const fs::path& location = *location_;
    if (!isPlainName(recordName, true))
        throw CloudError(Code::invalidArguments, "\u201C" + std::string(recordName)
                                                     + "\u201D is not a record name the sync location "
                                                     + quoted(location) + " can hold.");
    requireFolder(location);
    const fs::path folder = location / recordsFolderName / recordName;
    // A listing holding two newest versions throws here, before anything is read.
    std::optional<Version> head = headOf(listVersions(location, folder), location, recordName);
    if (!head)
        throw CloudError(Code::unknownItem, "The sync location " + quoted(location) + " holds no record \u201C"
                                                + std::string(recordName) + "\u201D.");

    std::string text;
    try {
        text = DurableFile::read(folder / head->fileName(), smallFileLimit);
    } catch (const DurableFile::Error& error) {
        // Removed by a saver between the listing and the read: look again later.
        if (error.code() == ENOENT)
            throw CloudError(Code::serviceUnavailable, "The sync location " + quoted(location)
                                                           + " changed while it was read. Sync will try again.");
        // A version file over 1 MiB (EFBIG) or not a regular file (EINVAL) is damaged rather than
        // absent.
        if (error.code() == EFBIG || error.code() == EINVAL)
            damaged(location, head->fileName());
        failWithErrno(location, error.code());
    }

    CloudRecord record;
    record.recordName = std::string(recordName);
    // The stem, generation and tag together, is the change tag a later saveIfUnchanged must find
    // still at the head.
    record.changeTag = head->stem();
    try {
        json document = json::parse(text);
        // The contents must agree with the file name, so a version file copied or renamed under
        // another name is not trusted.
        if (document.at("format") != 1 || document.at("recordName") != recordName
            || document.at("generation") != head->generation || document.at("tag") != head->tag)
            damaged(location, head->fileName());
        record.recordType = document.at("recordType").get<std::string>();
        for (const auto& [name, value] : document.at("fields").items()) {
            if (!isPlainName(name, false) || !value.is_object() || value.size() < 1)
                damaged(location, head->fileName());
            // The first key present with a fitting type decides, checked as integer, double,
            // string, asset; "double" takes any number, so {"double": 3} reads as 3.0.
            if (auto found = value.find("integer"); found != value.end() && found->is_number_integer())
                record.fields.emplace(name, found->get<std::int64_t>());
            else if (found = value.find("double"); found != value.end() && found->is_number())
                record.fields.emplace(name, found->get<double>());
            else if (found = value.find("string"); found != value.end() && found->is_string())
                record.fields.emplace(name, found->get<std::string>());
            else if (found = value.find("asset"); found != value.end() && found->is_string()) {
                const std::string assetName = found->get<std::string>();
                const auto size = value.at("size").get<std::uint64_t>();
                // The named asset must be the one this version and field imply, so a version can
                // only point at its own asset file in the record's folder.
                if (assetName != head->assetName(name))
                    damaged(location, head->fileName());
                const fs::path asset = folder / assetName;
                struct stat status {};
                // lstat, so a link is seen as a link and, below, judged damaged.
                if (::lstat(asset.c_str(), &status) != 0) {
                    if (errno != ENOENT)
                        failWithErrno(location, errno);
                    notArrived(location);
                }
                // Recorded size 1000: a 600-byte file is still arriving and retried later; a
                // 1200-byte file, or anything not a regular file, is damaged.
                if (S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) < size)
                    notArrived(location);
                if (!S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) != size)
                    damaged(location, assetName);
                // Without a copy folder the field points at the asset file inside the location.
                if (!copyAssetsInto) {
                    record.fields.emplace(name, CloudAsset{asset});
                    continue;
                }
                // Copied under the field name and a fresh random name, unflushed, as the copy need
                // not survive a crash.
                const fs::path copy = *copyAssetsInto / (name + "-" + randomHex(8) + std::string(assetSuffix));
                try {
                    // A count other than the recorded size means the asset changed between the
                    // check and the copy; the copy is dropped and the fetch retried later.
                    if (DurableFile::copyNew(asset, copy, 0600, false) != size) {
                        removeQuietly(copy);
                        notArrived(location);
                    }
                } catch (const DurableFile::Error& error) {
                    removeQuietly(copy);
                    if (error.code() == ENOENT)
                        throw CloudError(Code::serviceUnavailable,
                                         "The sync location " + quoted(location)
                                             + " changed while it was read. Sync will try again.");
                    failWithErrno(location, error.code());
                }
                record.fields.emplace(name, CloudAsset{copy});
            } else {
                damaged(location, head->fileName());
            }
        }
    } catch (const json::exception&) {
        // A missing key or a wrong type in the JSON makes the version damaged.
        damaged(location, head->fileName());
    }
    return record;
}

CloudRecord FolderCloudStore::saveIfUnchanged(const CloudRecord& record) const
{
    if (!location_)
        throw CloudError(Code::notAuthenticated, "No sync location is set up on this computer.");
    const fs::path& location = *location_;
    if (!isPlainName(record.recordName, true))
        throw CloudError(Code::invalidArguments, "\u201C" + record.recordName
                                                     + "\u201D is not a record name the sync location "
                                                     + quoted(location) + " can hold.");
    // Field names are checked before anything is written, as they become parts of asset file
    // names.
    for (const auto& [name, value] : record.fields) {
        if (!isPlainName(name, false))
            throw CloudError(Code::invalidArguments, "\u201C" + name + "\u201D is not a field name the sync location "
                                                         + quoted(location) + " can hold.");
    }
    requireFolder(location);

    const fs::path records = location / recordsFolderName;
    const fs::path folder = records / record.recordName;
    for (const fs::path& needed : {records, folder}) {
        // A folder made here has its parent flushed so the new entry survives a crash; one that
        // already exists is used as it is.
        if (::mkdir(needed.c_str(), 0700) == 0) {
            try {
                DurableFile::syncFolder(needed.parent_path());
            } catch (const DurableFile::Error& error) {
                failWithErrno(location, error.code());
            }
        } else if (errno != EEXIST) {
            failWithErrno(location, errno);
        }
    }

    // The assets are copied in beside the versions first, under temporary names,
    // so the lock is held only for the check and the renames.
    struct Staged {
        std::string field;
        fs::path temporary;
        std::uint64_t size = 0;
    };
    std::vector<Staged> staged;
    // On every exit, returned or thrown, removes each staged file whose temporary path was not
    // cleared after its rename.
    struct Discard {
        std::vector<Staged>& files;
        ~Discard()
        {
            for (const Staged& file : files)
                removeQuietly(file.temporary);
        }
    } discard{staged};
    for (const auto& [name, value] : record.fields) {
        if (const auto* asset = std::get_if<CloudAsset>(&value)) {
            // The name starts with a dot and holds .tmp-, so versionFromFileName never takes it
            // for a version and an abandoned one is removed after an hour.
            Staged file{name, folder / ("." + name + ".asset.tmp-" + randomHex(6)), 0};
            try {
                // Flushed, so the asset is whole on disk before the version file that names it is
                // written.
                file.size = DurableFile::copyNew(asset->file, file.temporary);
            } catch (const DurableFile::Error& error) {
                removeQuietly(file.temporary);
                failWithErrno(location, error.code());
            }
            staged.push_back(std::move(file));
        }
    }

    // Held until the function returns, covering the check, the renames, the version write and the
    // pruning.
    SaveLock lock(location, options_.lockTimeout);
    const std::vector<Version> versions = listVersions(location, folder);
    const std::optional<Version> head = headOf(versions, location, record.recordName);
    const std::optional<std::string> current = head ? std::optional(head->stem()) : std::nullopt;
    // A new record (no tag) matches only when there is no head, a fetched one only when its tag is
    // the head's stem: a tag from generation 3 while the head is generation 4 gives
    // serverRecordChanged.
    if (current != record.changeTag)
        throw CloudError(Code::serverRecordChanged, "Another computer saved \u201C" + record.recordName
                                                        + "\u201D at the sync location " + quoted(location)
                                                        + " first.");

    // The next generation follows the head, or is 1; the tag is 16 random bytes, 32 hex digits.
    Version next{head ? head->generation + 1 : 1, randomHex(tagDigits / 2)};
    json fields = json::object();
    // The answer: the record with its new tag, its asset fields pointing at the files now in the
    // location.
    CloudRecord saved = record;
    saved.changeTag = next.stem();
    try {
        for (const auto& [name, value] : record.fields) {
            const std::string assetName = next.assetName(name);
            std::uint64_t size = 0;
            // Fields that are not assets have no staged file and keep size 0, which fieldToJson
            // does not write for them.
            auto file = std::find_if(staged.begin(), staged.end(),
                                     [&](const Staged& item) { return item.field == name; });
            if (file != staged.end()) {
                if (::rename(file->temporary.c_str(), (folder / assetName).c_str()) != 0)
                    failWithErrno(location, errno);
                // Cleared so Discard does not remove the asset now in place.
                file->temporary.clear();
                size = file->size;
                saved.fields[name] = CloudAsset{folder / assetName};
            }
            fields[name] = fieldToJson(value, assetName, size);
        }
        json document{{"format", 1},
                      {"recordType", record.recordType},
                      {"recordName", record.recordName},
                      {"generation", next.generation},
                      {"tag", next.tag},
                      {"fields", std::move(fields)}};
        // The version file is the commit: readers see the new version only once
        // it and every asset it names are whole.
        DurableFile::replace(folder / next.fileName(), document.dump());
    } catch (const DurableFile::Error& error) {
        failWithErrno(location, error.code());
    } catch (const json::exception& error) {
        // Raised by dump, for example on a string that is not valid UTF-8.
        throw CloudError(Code::invalidArguments, std::string("The record could not be written: ") + error.what());
    }

    // Old generations go; their files are never read again once newer ones are whole.
    for (const Version& old : versions) {
        // With two kept older generations and next generation 10, generation 8 and newer stay
        // while 7 and older go; asset files are looked for only under the field names of the
        // record just saved.
        if (old.generation + static_cast<std::uint64_t>(options_.keptOlderGenerations) >= next.generation)
            continue;
        removeQuietly(folder / old.fileName());
        for (const auto& [name, value] : record.fields)
            removeQuietly(folder / old.assetName(name));
    }
    // Runs after each successful save, still under the lock.
    removeAbandonedTemporaryFiles(folder);
    return saved;
}

std::string FolderCloudStore::setUp(const fs::path& folder)
{
    // A store on `folder` reads the account it already holds, or the one another set-up creates
    // first.
    FolderCloudStore store(folder);
    std::error_code error;
    if (!fs::exists(folder, error)) {
        // Only the last folder is made: a mistyped path or a share that is not
        // mounted must not become a location on this computer that syncs with
        // nothing.
        const fs::path parent = folder.parent_path();
        struct stat status {};
        // ENOENT and ENOTDIR leave status zeroed, whose mode is not a folder, so a missing parent
        // becomes the invalidArguments message below.
        if (::stat(parent.c_str(), &status) != 0 && errno != ENOENT && errno != ENOTDIR)
            failWithErrno(folder, errno);
        if (!S_ISDIR(status.st_mode))
            throw CloudError(Code::invalidArguments, "The folder " + quoted(parent)
                                                         + " does not exist. Create it, or connect the disk or share "
                                                           "that holds it, then set up sync again.");
        try {
            // The parent exists, so only the last folder is created, owner-only and checked to be
            // this user's.
            DurableFile::createPrivateFolder(folder);
        } catch (const DurableFile::Error& failure) {
            failWithErrno(folder, failure.code());
        }
    }
    std::error_code listing;
    // A folder without an account file must be empty; an error from listing it is reported
    // instead.
    if (!fs::exists(folder / accountFileName, listing) && !fs::is_empty(folder, listing)) {
        if (listing)
            failWithErrno(folder, listing.value());
        throw CloudError(Code::invalidArguments,
                         "The folder " + quoted(folder)
                             + " already holds other files. Choose an empty folder, or one already set up for sync.");
    }
    // A folder already set up keeps its account and name.
    Account existing = store.account();
    if (existing.status == CloudAccountStatus::available)
        return *existing.userRecordName;

    // An underscore and 32 random hex digits.
    const std::string name = "_" + randomHex(16);
    json document{{"format", 1}, {"userRecordName", name}};
    try {
        DurableFile::createNew(folder / accountFileName, document.dump());
    } catch (const DurableFile::Error& failure) {
        // Another set-up won the race: join its account.
        if (failure.code() == EEXIST)
            return store.userRecordName();
        failWithErrno(folder, failure.code());
    }
    return name;
}
