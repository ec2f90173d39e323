// What a user waits for in software updates: "Preparing the update" (the
// archive's signature over all its bytes, then unpacking and checking the new
// application folder), and the General settings pane coming on screen. Each
// has a cold figure, the first time in a fresh process (run the program with
// --benchmark_filter=Cold... to get it), and a warm one. And what a whole
// session holds in memory for a release far larger than a real one.
#include "AppUpdater.h"
#include "Defaults.h"
#include "UpdateFeed.h"
#include "UpdateSettingsView.h"
#include "UpdateSigningKey.h"
#include "UpdateStaging.h"
#include "UpdateTestSupport.h"
#include "UpdateUserDriver.h"
#include "Updater.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <memory>

namespace {

// Whether anything ran before in this process, so a cold figure is really cold.
bool warmedUp = false;

bool takeColdTurn(benchmark::State& state)
{
    if (std::exchange(warmedUp, true)) {
        state.SkipWithError("a cold figure must be the first benchmark of its process");
        return false;
    }
    return true;
}

struct Release {
    QTemporaryDir folder;
    QString archive;
    QByteArray signature;
    std::optional<UpdateSigningKey> key;
    qint64 bytes = 0;
};

QByteArray plist(const QString& key)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                          "<key>CFBundleIdentifier</key><string>dev.corvane.quillory</string>\n"
                          "<key>CFBundleName</key><string>Quillory</string>\n"
                          "<key>CFBundleExecutable</key><string>Quillory</string>\n"
                          "<key>CFBundleShortVersionString</key><string>2.0</string>\n"
                          "<key>CFBundleVersion</key><string>2</string>\n"
                          "<key>UpdatePublicEDKey</key><string>%1</string>\n</dict>\n</plist>\n")
        .arg(key)
        .toUtf8();
}

void add(archive* out, const QString& path, const QByteArray& contents, int mode)
{
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, path.toUtf8().constData());
    archive_entry_set_filetype(entry, contents.isNull() ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, static_cast<mode_t>(mode));
    archive_entry_set_size(entry, contents.size());
    archive_write_header(out, entry);
    if (!contents.isEmpty())
        archive_write_data(out, contents.constData(), static_cast<size_t>(contents.size()));
    archive_entry_free(entry);
}

// A release of about 40 MB: a 24 MB program that does not compress, and 2,000
// resource files of 8 KB of text.
std::unique_ptr<Release> makeRelease()
{
    auto release = std::make_unique<Release>();
    if (sodium_init() < 0)
        return release;
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    const QString keyText = QString::fromLatin1(encodeBase64(QByteArrayView(reinterpret_cast<char*>(publicKey), 32)));
    release->key = UpdateSigningKey::decode(keyText.toStdString());

    release->archive = release->folder.filePath(QStringLiteral("Quillory-2.0.zip"));
    archive* out = archive_write_new();
    archive_write_set_format_zip(out);
    archive_write_open_filename(out, QFile::encodeName(release->archive).constData());
    add(out, QStringLiteral("Quillory.app/"), QByteArray(), 0755);
    add(out, QStringLiteral("Quillory.app/Contents/"), QByteArray(), 0755);
    add(out, QStringLiteral("Quillory.app/Contents/Info.plist"), plist(keyText), 0644);
    add(out, QStringLiteral("Quillory.app/Contents/MacOS/"), QByteArray(), 0755);
    QByteArray program(24 << 20, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32*>(program.data()), program.size() / 4);
    add(out, QStringLiteral("Quillory.app/Contents/MacOS/Quillory"), program, 0755);
    add(out, QStringLiteral("Quillory.app/Contents/Resources/"), QByteArray(), 0755);
    const QByteArray text = QByteArray("Quillory reads your script aloud at your pace. ").repeated(170);
    for (int file = 0; file < 2000; ++file)
        add(out, QStringLiteral("Quillory.app/Contents/Resources/resource-%1.txt").arg(file), text, 0644);
    archive_write_close(out);
    archive_write_free(out);

    QFile archiveFile(release->archive);
    archiveFile.open(QIODevice::ReadOnly);
    const QByteArray bytes = archiveFile.readAll();
    release->bytes = bytes.size();
    release->signature.resize(crypto_sign_BYTES);
    crypto_sign_detached(reinterpret_cast<unsigned char*>(release->signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(bytes.constData()),
                         static_cast<unsigned long long>(bytes.size()), secretKey);
    return release;
}

Release& sharedRelease()
{
    static const std::unique_ptr<Release> release = makeRelease();
    return *release;
}

// Verifies and unpacks the release into a new staging folder, which
// `staging` keeps for the caller to remove. The error, or an empty text.
QString prepare(Release& release, std::unique_ptr<QTemporaryDir>& staging)
{
    staging = std::make_unique<QTemporaryDir>(release.folder.filePath(QStringLiteral(".Quillory.app.update-XXXXXX")));
    UpdateStagingRequest request;
    request.archivePath = release.archive;
    request.folder = staging->path();
    request.topLevel = QStringLiteral("Quillory.app");
    request.signature = release.signature;
    request.key = *release.key;
    request.identifier = QStringLiteral("dev.corvane.quillory");
    request.version = QStringLiteral("2.0");
    request.build = 2;
    const std::atomic<bool> stop = false;
    return stageUpdate(request, stop).error;
}

void measurePreparing(benchmark::State& state)
{
    Release& release = sharedRelease();
    std::unique_ptr<QTemporaryDir> staging;
    for (auto _ : state) {
        if (const QString error = prepare(release, staging); !error.isEmpty()) {
            state.SkipWithError(error.toStdString().c_str());
            break;
        }
        state.PauseTiming();
        staging.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * release.bytes);
    state.counters["archive_mb"] = static_cast<double>(release.bytes) / 1e6;
}

void ColdPrepareUpdate(benchmark::State& state)
{
    if (takeColdTurn(state))
        measurePreparing(state);
}

void PrepareUpdate(benchmark::State& state)
{
    if (!std::exchange(warmedUp, true)) {
        std::unique_ptr<QTemporaryDir> staging;
        prepare(sharedRelease(), staging);
    }
    measurePreparing(state);
}

// The pane as the Settings window shows it: built over the service, laid out and
// drawn once.
void showPane(benchmark::State& state)
{
    AppUpdater::Setup setup;
    static QTemporaryDir config;
    static Defaults defaults(config.filePath(QStringLiteral("defaults.json")));
    setup.defaults = &defaults;
    AppUpdater updater(std::move(setup));
    UpdateSettingsView pane(updater);
    pane.show();
    QImage frame(pane.size(), QImage::Format_ARGB32_Premultiplied);
    pane.render(&frame);
    benchmark::DoNotOptimize(frame.constBits());
    if (!updater.startupError())
        state.SkipWithError("expected a build without a signing key");
}

void ColdGeneralPane(benchmark::State& state)
{
    if (!takeColdTurn(state))
        return;
    for (auto _ : state)
        showPane(state);
}

void GeneralPane(benchmark::State& state)
{
    if (!std::exchange(warmedUp, true))
        showPane(state);
    for (auto _ : state)
        showPane(state);
}

// --- A whole session with a large release ------------------------------------

// The process's peak resident memory (VmHWM) in megabytes, and its reset.
double peakMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The installed 1.0 and a feed offering 2.0 as a tar archive of `megabytes`:
// a program of random bytes that does not compress.
struct LargeRelease {
    QTemporaryDir folder;
    QString bundle;
    QString archive;
    QByteArray feed;
    QByteArray feedSignature;
    QString keyText;
    std::unique_ptr<UpdateTest::LocalFeedServer> server;
    qint64 bytes = 0;
};

std::unique_ptr<LargeRelease> makeLargeRelease(qint64 megabytes)
{
    auto release = std::make_unique<LargeRelease>();
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    if (sodium_init() < 0 || crypto_sign_keypair(publicKey, secretKey) != 0)
        return nullptr;
    release->keyText = QString::fromLatin1(encodeBase64(QByteArrayView(reinterpret_cast<char*>(publicKey), 32)));

    release->archive = release->folder.filePath(QStringLiteral("2.0.tar"));
    archive* out = archive_write_new();
    archive_write_set_format_pax_restricted(out);
    archive_write_open_filename(out, QFile::encodeName(release->archive).constData());
    add(out, QStringLiteral("Quillory.app/"), QByteArray(), 0755);
    add(out, QStringLiteral("Quillory.app/Contents/"), QByteArray(), 0755);
    add(out, QStringLiteral("Quillory.app/Contents/Info.plist"), plist(release->keyText), 0644);
    add(out, QStringLiteral("Quillory.app/Contents/MacOS/"), QByteArray(), 0755);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "Quillory.app/Contents/MacOS/Quillory");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0755);
    archive_entry_set_size(entry, megabytes << 20);
    archive_write_header(out, entry);
    archive_entry_free(entry);
    QByteArray piece(1 << 20, Qt::Uninitialized);
    QRandomGenerator generator(11);
    for (qint64 written = 0; written < megabytes; ++written) {
        generator.fillRange(reinterpret_cast<quint32*>(piece.data()), piece.size() / 4);
        archive_write_data(out, piece.constData(), static_cast<size_t>(piece.size()));
    }
    archive_write_close(out);
    archive_write_free(out);

    // Signing reads the whole archive at once; that happens at the publisher's,
    // before the measured session.
    UpdateItem item;
    {
        QFile file(release->archive);
        file.open(QIODevice::ReadOnly);
        release->bytes = file.size();
        const uchar* bytes = file.map(0, file.size());
        item.signature.resize(crypto_sign_BYTES);
        crypto_sign_detached(reinterpret_cast<unsigned char*>(item.signature.data()), nullptr, bytes,
                             static_cast<unsigned long long>(file.size()), secretKey);
        file.unmap(const_cast<uchar*>(bytes));
    }
    item.version = QStringLiteral("2.0");
    item.build = 2;
    item.archiveUrl = QUrl(QStringLiteral("2.0.tar"));
    item.length = release->bytes;
    release->feed = QByteArray::fromStdString(
        nlohmann::json{{"items", nlohmann::json::array({UpdateFeed::toJson(item)})}}.dump());
    QByteArray feedSignature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(feedSignature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(release->feed.constData()),
                         static_cast<unsigned long long>(release->feed.size()), secretKey);
    release->server = std::make_unique<UpdateTest::LocalFeedServer>();
    release->server->serve(QStringLiteral("/feed.json"), release->feed);
    release->server->serve(QStringLiteral("/feed.json.sig"), UpdateFeed::signatureFile(feedSignature));
    release->server->serveFile(QStringLiteral("/2.0.tar"), release->archive);

    release->bundle = release->folder.filePath(QStringLiteral("Applications/Quillory.app"));
    QDir().mkpath(release->bundle + QStringLiteral("/Contents/MacOS"));
    QByteArray installed = plist(release->keyText);
    installed.replace("<string>2.0</string>", "<string>1.0</string>")
        .replace("<string>2</string>", "<string>1</string>");
    installed.replace("</dict>",
                      QStringLiteral("<key>UpdateFeedURL</key><string>http://127.0.0.1:%1/feed.json</string>\n"
                                     "<key>UpdateAllowsLocalFeeds</key><true/>\n</dict>")
                          .arg(release->server->serverPort())
                          .toUtf8());
    QFile info(release->bundle + QStringLiteral("/Contents/Info.plist"));
    info.open(QIODevice::WriteOnly);
    info.write(installed);
    QFile program(release->bundle + QStringLiteral("/Contents/MacOS/Quillory"));
    program.open(QIODevice::WriteOnly);
    program.write("#!/bin/sh\n");
    program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return release;
}

// A user's check of a release of range(0) megabytes, through download, the
// signature and unpacking to the ready question; "peak_mb" is the most memory
// the process held meanwhile.
void LargeUpdateSession(benchmark::State& state)
{
    const auto release = makeLargeRelease(state.range(0));
    if (!release) {
        state.SkipWithError("could not make the release");
        return;
    }
    QTemporaryDir config;
    Defaults defaults(config.filePath(QStringLiteral("defaults.json")));
    for (auto _ : state) {
        // Installs whatever is found and stops at the ready question.
        UpdateTest::RecordingDriver driver;
        driver.answerFound = UpdateChoice::install;
        Updater updater(HostBundle::at(release->bundle), driver, defaults);
        if (!updater.start()) {
            state.SkipWithError(updater.errorString().toStdString().c_str());
            return;
        }
        resetPeak();
        const double before = peakMegabytes();
        updater.checkForUpdates();
        while (!driver.events.contains(QStringLiteral("ready")) && !driver.error)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (driver.error) {
            state.SkipWithError(driver.error->description.toStdString().c_str());
            return;
        }
        state.counters["peak_mb"] = peakMegabytes();
        state.counters["before_mb"] = before;
    }
    state.counters["archive_mb"] = static_cast<double>(release->bytes) / 1e6;
}

} // namespace

// Unpacking runs on a thread of its own: what counts is the time on the clock.
BENCHMARK(ColdPrepareUpdate)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ColdGeneralPane)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PrepareUpdate)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(GeneralPane)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(LargeUpdateSession)->Arg(400)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
