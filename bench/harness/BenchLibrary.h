#pragma once

#include <QElapsedTimer>
#include <QStringList>
#include <QTemporaryDir>

#include <filesystem>
#include <optional>
#include <vector>

class ScriptContext;

// A library of 10,000 scripts with 2 KB bodies of prose, in a folder under TMPDIR
// (default /tmp) removed with the object: every 97th script pinned, every 13th
// archived, numbered in creation order. The same seed makes the same library in
// every run, so figures compare across runs.
class BenchLibrary {
public:
    static constexpr int scripts = 10000;
    static constexpr int bodyBytes = 2048;

    enum class Titles {
        Words, // two words of the prose and the number ("river town 42")
        Numbered, // "Talk 42"
    };

    // `prefix` names the folder, for telling the programs' folders apart.
    explicit BenchLibrary(const QString& prefix, Titles titles = Titles::Words);

    QString folder() const { return folder_.path(); }
    std::filesystem::path file() const;
    QString defaultsFile() const;

private:
    QTemporaryDir folder_;
};

// Line `index` of a script read aloud, repeated to `bytes` characters.
QString linedBody(int index, int bytes);

// Adds `count` scripts to `context`, "Script 0" onwards in manual order, each with
// its linedBody() of `bodyBytes`, and saves them.
void addLinedScripts(ScriptContext& context, int count, int bodyBytes);

// Figures from a child process of the benchmark program, for cold measurements.
namespace ColdChild {

// The milliseconds since `timer` last (re)started; restarts it for the next lap.
double lapMs(QElapsedTimer& timer);

// Starts this program again with `arguments` and reads back the `count` figures
// it prints on one line, separated by spaces; nothing if it failed.
std::optional<std::vector<double>> run(const QStringList& arguments, int count);

} // namespace ColdChild
