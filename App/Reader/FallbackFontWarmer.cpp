#include "FallbackFontWarmer.h"

#include <QTextLayout>
#include <QThread>
#include <QTimer>

namespace {

// Shaping a line looks up, and opens, a font for each writing system in it.
void layOut(const QString& text, const QFont& font)
{
    QTextLayout layout(text, font);
    layout.setCacheEnabled(false);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
        line.setLineWidth(100000.0);
    layout.endLayout();
}

} // namespace

FallbackFontWarmer::FallbackFontWarmer(const QFont& font, QObject* parent)
    : QObject(parent)
    , font_(font)
{
}

FallbackFontWarmer::~FallbackFontWarmer()
{
    // Fonts must not outlive the application: the worker is waited for.
    if (worker_)
        worker_->wait();
}

const QStringList& FallbackFontWarmer::samples()
{
    static const QStringList texts = {
        QStringLiteral("Добрый вечер"), // Cyrillic
        QStringLiteral("Καλησπέρα"), // Greek
        QStringLiteral("שלום לכולם"), // Hebrew
        QStringLiteral("مرحبا بكم"), // Arabic
        QStringLiteral("नमस्ते दोस्तों"), // Devanagari
        QStringLiteral("নমস্কার"), // Bengali
        QStringLiteral("สวัสดีครับ"), // Thai
        QStringLiteral("今天晚上我们"), // Chinese
        QStringLiteral("こんばんは、カタカナ"), // Japanese kana
        QStringLiteral("안녕하세요"), // Korean
        QStringLiteral("🎉👏🏽"), // emoji
    };
    return texts;
}

void FallbackFontWarmer::start()
{
    if (worker_)
        return;
    QFont shared = font_;
    worker_ = QThread::create([shared] {
        // Any change detaches a shared font: the worker's copy is then its own.
        QFont font = shared;
        font.setPixelSize(shared.pixelSize() > 0 ? shared.pixelSize() : 16);
        for (const QString& sample : samples())
            layOut(sample, font);
    });
    worker_->setParent(this);
    next_ = new QTimer(this);
    next_->setInterval(0);
    connect(next_, &QTimer::timeout, this, &FallbackFontWarmer::warmNext);
    connect(worker_, &QThread::finished, next_, qOverload<>(&QTimer::start));
    worker_->start(QThread::LowPriority);
}

void FallbackFontWarmer::warmNext()
{
    if (isFinished()) {
        next_->stop();
        return;
    }
    layOut(samples().at(warmed_), font_);
    ++warmed_;
    if (isFinished()) {
        next_->stop();
        emit finished();
    }
}
