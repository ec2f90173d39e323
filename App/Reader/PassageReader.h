#pragma once

#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

class PassageText;
class PassageTransitionOverlay;
class QScrollArea;
class ReadingPlan;
class QVariantAnimation;
class Session;

// "Passages" mode of the reader: the current passage in the reader's type, and
// under it a muted preview of the next one. A change of passage slides the new
// one in from below while the old one leaves upwards (not under Reduce Motion or
// while the position is dragged) and returns the view to its top.
class PassageReader : public QWidget {
    Q_OBJECT

public:
    explicit PassageReader(Session& session, QWidget* parent = nullptr);
    ~PassageReader() override;

    static constexpr double lineSpacingFactor = 0.22;
    static constexpr int previewPixelSize = 17;
    static constexpr int previewLineLimit = 3;
    static constexpr int transitionMilliseconds = 250;

    // The current passage's font: the system font at `pixelSize`, in the serif
    // ("Serif") or monospaced ("Mono") design, else the default design.
    static QFont passageFont(double pixelSize, const QString& face);

    // `pixelSize` must be a finite, sensible size; the window guards it.
    void setTypography(double pixelSize, const QString& face);

    bool transitioning() const;
    QScrollArea* scrollArea() const { return scroll_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void sync();
    void startTransition(const QPixmap& outgoing);
    void finishTransition();
    void applyScrollBarStyle();

    Session& session_;
    QScrollArea* scroll_ = nullptr;
    QWidget* fallback_ = nullptr;
    QWidget* block_ = nullptr;
    PassageText* current_ = nullptr;
    QWidget* divider_ = nullptr;
    PassageText* upNext_ = nullptr;
    PassageText* next_ = nullptr;

    PassageTransitionOverlay* overlay_ = nullptr;
    QVariantAnimation* animation_ = nullptr;

    bool shown_ = false;
    std::int64_t passageIndex_ = -1;
    // The plan shown, by identity: a new plan never passes for a freed one.
    std::weak_ptr<const ReadingPlan> plan_;
    bool styling_ = false;
    bool typographySet_ = false;
    double typographySize_ = 0.0;
    QString typographyFace_;
};
