// The Quillory application: one running copy per user, the shell's start-up,
// and an orderly end on Quit, SIGTERM or SIGINT.
#include "QuilloryApp.h"
#include "SingleInstance.h"
#include "TerminationSignals.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <exception>
#include <optional>

namespace {

void report(const QString& message)
{
    std::fprintf(stderr, "Quillory: %s\n", message.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillory"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLORY_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("dev.corvane.quillory"));

    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &application, &QCoreApplication::quit);

    // Before anything reads the store or the preferences: a second copy only
    // brings the running one forward.
    std::optional<SingleInstance> instance;
    try {
        instance.emplace(QuilloryApp::instanceFolder(), QuilloryApp::instanceName);
    } catch (const std::exception& error) {
        report(QString::fromLocal8Bit(error.what()));
        QMessageBox::critical(nullptr, QStringLiteral("Quillory"),
                              QStringLiteral("Quillory could not start.\n%1").arg(QString::fromLocal8Bit(error.what())));
        return 1;
    }
    switch (instance->claim()) {
    case SingleInstance::Claim::Primary:
        break;
    case SingleInstance::Claim::HandedOver:
        return 0;
    case SingleInstance::Claim::Failed:
        report(instance->errorString());
        QMessageBox::critical(nullptr, QStringLiteral("Quillory"),
                              QStringLiteral("Quillory could not start.\n%1").arg(instance->errorString()));
        return 1;
    }

    int status = 0;
    {
        QuilloryApp quillory;
        QObject::connect(&*instance, &SingleInstance::activationRequested, &quillory, &QuilloryApp::showLibrary);
        quillory.showLibrary();
        status = QApplication::exec();
        if (const auto& failure = quillory.quitSaveError()) {
            report(*failure);
            status = status == 0 ? 1 : status;
        }
    }
    instance->release();
    return status;
}
