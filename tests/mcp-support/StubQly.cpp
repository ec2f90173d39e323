// Stands in for `qly` at Contents/Helpers/qly of a fixture bundle. What it does is set
// by the file "qly.mode" beside it (one line: a mode and its value), and every run
// appends one JSON line about itself to "qly.log" beside it, so tests can see the
// words, the files and the process conditions the server gave it.
//
// Modes: echo (default), fail, silent-fail, bytes N, not-utf8 STATUS, hang,
// sleep MILLISECONDS, wait FILE, and ok (prints {"ok":true} at once and logs nothing,
// for benchmarks).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string link(const std::string& path)
{
    std::error_code error;
    const fs::path target = fs::read_symlink(path, error);
    return error ? std::string() : target.string();
}

std::string octalMode(const fs::path& path)
{
    struct stat metadata {};
    if (::stat(path.c_str(), &metadata) != 0)
        return "missing";
    std::ostringstream text;
    text << std::oct << (metadata.st_mode & 07777);
    return text.str();
}

std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written <= 0)
            return;
        done += static_cast<std::size_t>(written);
    }
}

void log(const fs::path& file, const json& entry)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    writeAll(fd, entry.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
    ::close(fd);
}

// The descriptors this process holds beyond the standard three, with their targets.
json extraDescriptors()
{
    json found = json::array();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        const std::string name = entry.path().filename().string();
        const std::string target = link(entry.path().string());
        if (name == "0" || name == "1" || name == "2" || target.rfind("/proc/", 0) == 0)
            continue;
        found.push_back(name + " -> " + target);
    }
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    const fs::path self = argv[0];
    const fs::path folder = self.parent_path();
    std::string mode = "echo";
    std::string value;
    {
        std::ifstream modeFile(folder / "qly.mode");
        if (modeFile)
            modeFile >> mode >> value;
    }

    if (mode == "ok") {
        writeAll(1, "{\"ok\":true}\n");
        return 0;
    }

    std::vector<std::string> words(argv + 1, argv + argc);
    json shown = json::array();
    json script;
    for (std::size_t i = 0; i < words.size(); ++i) {
        shown.push_back(words[i]);
        if (words[i] == "--file" && i + 1 < words.size()) {
            const fs::path file = words[i + 1];
            script = {{"path", file.string()},
                      {"text", contents(file)},
                      {"mode", octalMode(file)},
                      {"folderMode", octalMode(file.parent_path())}};
            // The path differs on every run; replies show the file's text instead.
            shown.push_back("@script.txt:" + contents(file));
            ++i;
        }
    }

    std::error_code ignored;
    log(folder / "qly.log", {{"event", "start"},
                             {"argv0", argv[0]},
                             {"words", words},
                             {"script", script},
                             {"pid", ::getpid()},
                             {"parent", link("/proc/" + std::to_string(::getppid()) + "/exe")},
                             {"stdin", link("/proc/self/fd/0")},
                             {"stdout", link("/proc/self/fd/1")},
                             {"stderr", link("/proc/self/fd/2")},
                             {"stdoutMode", octalMode(link("/proc/self/fd/1"))},
                             {"cwd", fs::current_path(ignored).string()},
                             {"descriptors", extraDescriptors()}});

    int status = 0;
    if (mode == "fail") {
        writeAll(2, "{\"error\":\"Refused by the stub.\"}\n");
        status = 1;
    } else if (mode == "silent-fail") {
        status = 3;
    } else if (mode == "bytes") {
        writeAll(1, std::string(std::stoul(value), 'x'));
    } else if (mode == "not-utf8") {
        status = std::stoi(value);
        writeAll(status == 0 ? 1 : 2, "{\"text\":\"\xff\xfe\"}\n");
    } else if (mode == "fifo-reply") {
        // What answers is a FIFO in place of the reply file.
        const std::string reply = link("/proc/self/fd/1");
        if (::unlink(reply.c_str()) != 0 || ::mkfifo(reply.c_str(), 0600) != 0)
            status = 4;
    } else if (mode == "hang") {
        for (;;)
            ::pause();
    } else {
        if (mode == "sleep")
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(value)));
        if (mode == "wait") {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (!fs::exists(value) && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        writeAll(1, json{{"words", shown}}.dump() + "\n");
    }
    log(folder / "qly.log", {{"event", "end"}, {"pid", ::getpid()}});
    return status;
}
