#include "DesktopExtensionArchive.h"

#include "FileDescriptor.h"

#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct ArchiveCloser {
    void operator()(archive* handle) const { archive_write_free(handle); }
};
struct EntryFreer {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
using Archive = std::unique_ptr<archive, ArchiveCloser>;
using Entry = std::unique_ptr<archive_entry, EntryFreer>;

// The folder's entries below `folder`, parents before children, by name.
std::vector<fs::path> entriesOf(const fs::path& folder)
{
    std::vector<fs::path> entries;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        entries.push_back(fs::relative(it->path(), folder));
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string archiveError(archive* handle)
{
    const char* text = archive_error_string(handle);
    return text ? text : "the archive could not be written";
}

std::optional<std::string> addFile(archive* handle, const fs::path& source, const std::string& name,
                                   const struct stat& info)
{
    // Looked at before, yet a FIFO put in its place meanwhile must not hold the packing.
    const FileDescriptor opened = openRegularFile(source, O_RDONLY | O_NOFOLLOW);
    const int fd = opened.get();
    if (fd < 0)
        return name + ": " + std::strerror(errno);
    Entry entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), (info.st_mode & S_IXUSR) ? 0755 : 0644);
    archive_entry_set_size(entry.get(), info.st_size);
    archive_entry_set_mtime(entry.get(), info.st_mtime, 0);
    std::optional<std::string> failure;
    if (archive_write_header(handle, entry.get()) != ARCHIVE_OK) {
        failure = archiveError(handle);
    } else {
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                failure = name + ": " + std::strerror(errno);
                break;
            }
            if (got == 0)
                break;
            if (archive_write_data(handle, buffer, static_cast<size_t>(got)) != got) {
                failure = archiveError(handle);
                break;
            }
        }
    }
    return failure;
}

std::optional<std::string> pack(archive* handle, const fs::path& folder)
{
    std::vector<fs::path> entries;
    try {
        entries = entriesOf(folder);
    } catch (const fs::filesystem_error& failure) {
        return failure.code().message();
    }
    for (const fs::path& relative : entries) {
        const fs::path source = folder / relative;
        struct stat info {};
        if (::lstat(source.c_str(), &info) != 0)
            return relative.string() + ": " + std::strerror(errno);
        // Folders come with the files in them: a separate folder entry stops
        // extension installers that write every entry as a file.
        if (S_ISDIR(info.st_mode))
            continue;
        if (!S_ISREG(info.st_mode))
            return relative.string() + ": not a regular file or folder";
        if (auto failure = addFile(handle, source, relative.generic_string(), info))
            return failure;
    }
    return std::nullopt;
}

} // namespace

namespace DesktopExtensionArchive {

std::optional<std::string> write(const fs::path& folder, const fs::path& archive)
{
    const fs::path partial = archive.parent_path() / ("." + archive.filename().string() + ".partial");
    Archive handle(archive_write_new());
    if (!handle)
        return std::string("the archive could not be started");
    std::optional<std::string> failure;
    if (archive_write_set_format_zip(handle.get()) != ARCHIVE_OK
        || archive_write_zip_set_compression_deflate(handle.get()) != ARCHIVE_OK
        || archive_write_open_filename(handle.get(), partial.c_str()) != ARCHIVE_OK) {
        failure = archiveError(handle.get());
    } else {
        failure = pack(handle.get(), folder);
        // Closing writes the central directory: a failure there is a failure too.
        if (archive_write_close(handle.get()) != ARCHIVE_OK && !failure)
            failure = archiveError(handle.get());
    }
    handle.reset();
    if (!failure && ::rename(partial.c_str(), archive.c_str()) != 0)
        failure = std::strerror(errno);
    if (failure)
        ::unlink(partial.c_str());
    return failure;
}

} // namespace DesktopExtensionArchive
