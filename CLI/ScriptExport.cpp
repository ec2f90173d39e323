#include "ScriptExport.h"

#include "AgentFiles.h"
#include "AgentJson.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ScriptExport {

namespace {

std::error_code writeAll(int fd, const std::string& bytes)
{
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {errno, std::generic_category()};
        written += static_cast<std::size_t>(n);
    }
    return {};
}

// Creates the file; an existing one is never touched. Plain-text exports get the
// user's default permissions (0666 less the umask).
std::error_code createNew(const std::string& target, const std::string& bytes)
{
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return {errno, std::generic_category()};
    std::error_code error = writeAll(fd, bytes);
    if (::close(fd) != 0 && !error)
        error = {errno, std::generic_category()};
    return error;
}

// Replaces the file whole or not at all.
std::error_code replace(const std::string& target, const std::string& bytes)
{
    const std::filesystem::path file(target);
    const std::filesystem::path temporary = file.parent_path()
                                            / ("." + file.filename().string() + "." + AgentFiles::randomUuidText()
                                               + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return {errno, std::generic_category()};
    std::error_code error = writeAll(fd, bytes);
    if (!error && ::fsync(fd) != 0)
        error = {errno, std::generic_category()};
    if (::close(fd) != 0 && !error)
        error = {errno, std::generic_category()};
    if (!error && ::rename(temporary.c_str(), file.c_str()) != 0)
        error = {errno, std::generic_category()};
    if (error)
        ::unlink(temporary.c_str());
    return error;
}

} // namespace

AgentResponse write(const AgentResponse& shown, const std::string& target, bool overwrite,
                    const std::filesystem::path& workingDirectory)
{
    nlohmann::json reply;
    try {
        reply = AgentJson::parse(shown.output);
    } catch (const nlohmann::json::exception& error) {
        return AgentCommand::failure(std::string("Could not export text: ") + error.what());
    }
    if (!reply.is_object() && !reply.is_array())
        return AgentCommand::failure("Could not export text: the reply is not a JSON object or array.");
    if (!reply.is_object() || !reply.contains("text") || !reply["text"].is_string())
        return AgentCommand::failure("The app returned no script text to export.");

    const std::string& text = reply["text"].get_ref<const std::string&>();
    const std::error_code error = overwrite ? replace(target, text) : createNew(target, text);
    if (error)
        return AgentCommand::failure("Could not export text: " + error.message());

    const std::string absolute = !target.empty() && target.front() == '/' ? target
                                                                          : workingDirectory.string() + "/" + target;
    return AgentResponse{true, AgentJson::reply(nlohmann::json{{"exported", absolute}})};
}

} // namespace ScriptExport
