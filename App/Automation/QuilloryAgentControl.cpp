/*
 * Runs the application's side of a file-based agent connection. start() prepares a private folder,
 * clears leftover request and response files, publishes a connection record with this launch's
 * random token and then watches the folder with inotify; each change calls receiveRequests(),
 * which hands every request file to serve(). serve() opens and checks the file, decodes it and
 * writes the answer from reply(), which checks the token and the access switch before passing the
 * arguments to the interpreter. The token, the switch and the watcher are the state these steps
 * share.
 */
#include "QuilloryAgentControl.h"

#include "AgentCommandInterpreter.h"
#include "AgentFiles.h"
#include "AgentRequestWatcher.h"
#include "Defaults.h"
#include "Paths.h"
#include "ScriptContext.h"

#include <sodium.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t maxRequestSize = AgentFiles::maxRequestSize;

// Every setup failure reads as this prefix followed by its cause.
QString unavailable(const std::string& description)
{
    return QStringLiteral("Local agent connection unavailable: %1").arg(QString::fromStdString(description));
}

// Compares only the text after the last dot: "a.b.request" matches "request", and a name without a
// dot matches nothing.
bool hasExtension(const std::string& name, std::string_view extension)
{
    const auto dot = name.rfind('.');
    return dot != std::string::npos && std::string_view(name).substr(dot + 1) == extension;
}

bool sameToken(const std::string& given, const std::string& ours)
{
    // Constant time, so the token cannot be guessed byte by byte from timings.
    return given.size() == ours.size() && sodium_memcmp(given.data(), ours.data(), ours.size()) == 0;
}

} // namespace

// The token is two random UUID texts joined, made once per launch; the access switch starts from
// the stored preference.
QuilloryAgentControl::QuilloryAgentControl(Session& session, ScriptContainer& storage, ShortcutSettings& shortcuts,
                                           AppUpdater& updates, Defaults& defaults, QObject* parent)
    : QObject(parent)
    , session_(session)
    , context_(storage.mainContext())
    , shortcuts_(shortcuts)
    , updates_(updates)
    , defaults_(defaults)
    , allowed_(Preferences::agentAccess.read(defaults))
    , directory_(AgentFiles::directory(Paths::applicationSupport()))
    , token_(AgentFiles::randomUuidText() + AgentFiles::randomUuidText())
    , interpreter_(std::make_unique<AgentCommandInterpreter>(session, context_, shortcuts, updates, defaults, *this))
{
}

QuilloryAgentControl::~QuilloryAgentControl() = default;

bool QuilloryAgentControl::running() const
{
    return watcher_ != nullptr;
}

int QuilloryAgentControl::descriptor() const
{
    return watcher_ ? watcher_->descriptor() : -1;
}

void QuilloryAgentControl::setEnabled(bool enabled)
{
    // The preference is written on every call, but enabledChanged is emitted only when the value
    // differs.
    const bool changed = allowed_ != enabled;
    allowed_ = enabled;
    Preferences::agentAccess.write(defaults_, enabled);
    if (changed)
        emit enabledChanged(enabled);
}

void QuilloryAgentControl::setError(std::optional<QString> error)
{
    // An equal error, or nullopt again, emits nothing.
    if (error_ == error)
        return;
    error_ = std::move(error);
    emit errorChanged();
}

std::string QuilloryAgentControl::applicationPath()
{
    char buffer[PATH_MAX];
    // An empty path comes back when the executable link cannot be resolved; otherwise three parent
    // steps climb from the executable to the application folder.
    if (!::realpath("/proc/self/exe", buffer))
        return {};
    // …/X.app/Contents/MacOS/<executable>
    return fs::path(buffer).parent_path().parent_path().parent_path().string();
}

void QuilloryAgentControl::start()
{
    if (watcher_)
        return;
    std::error_code error;
    fs::create_directories(directory_, error);
    if (error)
        return setError(unavailable(error.message()));
    // Closed to group and others, also when the folder existed before; never
    // through a link, and never another user's folder.
    struct stat status {};
    if (::lstat(directory_.c_str(), &status) != 0)
        return setError(unavailable(std::strerror(errno)));
    // A non-folder reports ENOTDIR; a folder owned by another user reports EPERM.
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        return setError(unavailable(std::strerror(S_ISDIR(status.st_mode) ? EPERM : ENOTDIR)));
    if (::chmod(directory_.c_str(), 0700) != 0)
        return setError(unavailable(std::strerror(errno)));

    // Leftovers of an earlier launch carry a token that is no longer valid.
    fs::directory_iterator entries(directory_, error);
    if (error)
        return setError(unavailable(error.message()));
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // Only request and response files are removed; the connection record is rewritten below
        // and other names stay.
        if (hasExtension(name, AgentFiles::requestExtension) || hasExtension(name, AgentFiles::responseExtension)) {
            std::error_code ignored;
            fs::remove(entry.path(), ignored);
        }
    }

    // The record carries this process id, the application path and the token.
    const auto record = encode(AgentConnection{1, static_cast<std::int32_t>(::getpid()), applicationPath(), token_});
    if (!record)
        return setError(unavailable("the connection record could not be encoded"));
    // Written with mode 0600 before it is renamed into place.
    error = AgentFiles::writeAtomically(directory_ / AgentFiles::connectionFileName, *record);
    if (error)
        return setError(unavailable(error.message()));

    const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify < 0)
        return setError(unavailable(std::strerror(errno)));
    // Creations, deletions and moves into or out of the folder all wake the watcher; IN_ONLYDIR
    // makes the watch fail if the path is not a folder.
    if (::inotify_add_watch(inotify, directory_.c_str(),
                            IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR)
        < 0) {
        // errno is saved first, since close() may overwrite it.
        const int failure = errno;
        ::close(inotify);
        return setError(unavailable(std::strerror(failure)));
    }
    // The watcher is given the inotify descriptor; from here running() is true and descriptor()
    // reports it.
    watcher_ = std::make_unique<AgentRequestWatcher>(inotify);
    connect(watcher_.get(), &AgentRequestWatcher::changed, this, &QuilloryAgentControl::receiveRequests);
    emit runningChanged(true);
    setError(std::nullopt);
    // A request that landed before the watcher ran is served now, not at the next change.
    receiveRequests();
}

void QuilloryAgentControl::receiveRequests()
{
    std::error_code error;
    fs::directory_iterator entries(directory_, error);
    if (error)
        return;
    // Names are collected first and served afterwards, so serving, which removes files and writes
    // responses in this same folder, does not change it during the iteration.
    std::vector<std::pair<std::string, std::string>> requests;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (const auto uuid = AgentFiles::requestUuid(name))
            requests.emplace_back(name, *uuid);
    }
    for (const auto& [name, uuid] : requests)
        serve(name, uuid);
}

void QuilloryAgentControl::serve(const std::string& fileName, const std::string& uuid)
{
    const fs::path file = directory_ / fileName;
    std::error_code ignored;
    // Every check runs on the opened file: no link is followed, and a FIFO cannot
    // stall the main thread.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    // A file that cannot be opened, a link among them, is removed and never answered.
    if (fd < 0) {
        fs::remove(file, ignored);
        return;
    }
    struct stat status {};
    std::optional<AgentRequest> request;
    // Only a regular file of this user, 1 to maxRequestSize bytes, is read; anything else leaves
    // request empty and is removed below.
    if (::fstat(fd, &status) == 0 && status.st_uid == ::geteuid() && S_ISREG(status.st_mode) && status.st_size >= 1
        && status.st_size <= static_cast<off_t>(maxRequestSize)) {
        // The size is judged again on what is read: the file may have changed.
        if (const auto bytes = AgentFiles::readAtMost(fd, maxRequestSize); bytes && !bytes->empty())
            request = decodeRequest(*bytes);
    }
    ::close(fd);
    if (!request) {
        fs::remove(file, ignored);
        return;
    }

    const AgentResponse response = reply(*request);
    // When the response cannot be encoded no answer is written, but the request is still removed.
    if (const auto encoded = encode(response))
        AgentFiles::writeAtomically(directory_ / (uuid + "." + std::string(AgentFiles::responseExtension)), *encoded);
    fs::remove(file, ignored);
}

AgentResponse QuilloryAgentControl::reply(const AgentRequest& request)
{
    // The token is checked before the switch, so a client with an old token hears of the expired
    // connection even while access is off.
    if (!sameToken(request.token, token_))
        return AgentCommand::failure("Connection expired. Reconnect to the running app.");
    if (!allowed_)
        return AgentCommand::failure("Local agent access is disabled. Enable it in Settings > General.");
    return interpreter_->execute(request.arguments);
}
