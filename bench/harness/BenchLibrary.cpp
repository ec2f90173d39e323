#include "BenchLibrary.h"

#include "Script.h"
#include "ScriptContext.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <random>

namespace {

const char* const vocabulary[] = {
    "the",       "river",   "carried",  "our",         "trade",    "for",    "two",      "hundred",   "years",
    "and",       "it",      "will",     "carry",       "hopes",    "more",   "thank",    "you",       "all",
    "coming",    "tonight", "we",       "gather",      "remember", "what",   "this",     "town",      "built",
    "together",  "look",    "ahead",    "let",         "me",       "tell",   "about",    "people",    "who",
    "made",      "that",    "possible", "café",        "naïve",    "résumé", "Zoë",      "quarterly", "numbers",
    "growth",    "team",    "launch",   "customer",    "story",    "moment", "pause",    "breathe",   "welcome",
    "rehearsal", "speech",  "toast",    "wedding",     "keynote",  "panel",  "question", "answer",    "future",
    "market",    "product", "design",   "engineering", "budget",   "plan",
};

QString word(std::mt19937& random)
{
    return QString::fromUtf8(vocabulary[random() % std::size(vocabulary)]);
}

QString body(std::mt19937& random)
{
    QString text;
    text.reserve(BenchLibrary::bodyBytes + 16);
    int words = 0;
    while (text.size() < BenchLibrary::bodyBytes) {
        text += word(random);
        text += ++words % 14 == 0 ? QStringLiteral(".\n") : QStringLiteral(" ");
    }
    text.truncate(BenchLibrary::bodyBytes);
    return text;
}

} // namespace

BenchLibrary::BenchLibrary(const QString& prefix, Titles titles)
    : folder_(QDir::tempPath() + QLatin1Char('/') + prefix + QStringLiteral("-XXXXXX"))
{
    if (!folder_.isValid())
        std::abort();
    auto container = ScriptContainer::open(file());
    ScriptContext& context = container->mainContext();
    std::mt19937 random(7);
    for (int index = 0; index < scripts; ++index) {
        QString title = titles == Titles::Words ? QStringLiteral("%1 %2 %3").arg(word(random), word(random)).arg(index)
                                                : QStringLiteral("Talk %1").arg(index);
        auto script = std::make_unique<Script>(title, body(random));
        script->setManualOrder(index);
        script->setPinned(index % 97 == 0);
        script->setArchived(index % 13 == 0);
        script->setModified(700'000'000.0 + index);
        context.insert(std::move(script));
    }
    context.save();
}

std::filesystem::path BenchLibrary::file() const
{
    return std::filesystem::path(folder_.filePath(QStringLiteral("library.store")).toStdString());
}

QString BenchLibrary::defaultsFile() const
{
    return folder_.filePath(QStringLiteral("defaults.json"));
}

QString linedBody(int index, int bytes)
{
    QString text;
    text.reserve(bytes);
    while (text.size() < bytes)
        text += QStringLiteral("Line %1 of the script, read aloud at a steady pace. ").arg(index);
    text.truncate(bytes);
    return text;
}

void addLinedScripts(ScriptContext& context, int count, int bodyBytes)
{
    for (int index = 0; index < count; ++index) {
        auto script = std::make_unique<Script>(QStringLiteral("Script %1").arg(index), linedBody(index, bodyBytes));
        script->setManualOrder(index);
        context.insert(std::move(script));
    }
    context.save();
}

namespace ColdChild {

double lapMs(QElapsedTimer& timer)
{
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    return ms;
}

std::optional<std::vector<double>> run(const QStringList& arguments, int count)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(120'000) || child.exitCode() != 0)
        return std::nullopt;
    const QList<QByteArray> printed = child.readAllStandardOutput().trimmed().split(' ');
    if (printed.size() != count)
        return std::nullopt;
    std::vector<double> figures;
    for (const QByteArray& figure : printed)
        figures.push_back(figure.toDouble());
    return figures;
}

} // namespace ColdChild
