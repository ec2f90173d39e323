#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

// The in-process window requests "qly.agent.window": the agent control posts a
// request whose object is one word, and every receiver gets it at once, on the
// posting thread, before post() returns. The words a receiver acts on are
// "library", "reader", "close-reader" and "settings"; any other object (another
// word, a value that is not a string, or none) is delivered too and means nothing.
//
// The agent control posts on the main thread:
//     AgentWindowRequests::shared().post(AgentWindowRequests::reader);
class AgentWindowRequests : public QObject {
    Q_OBJECT

public:
    static inline const QString name = QStringLiteral("qly.agent.window");
    static inline const QString library = QStringLiteral("library");
    static inline const QString reader = QStringLiteral("reader");
    static inline const QString closeReader = QStringLiteral("close-reader");
    static inline const QString settings = QStringLiteral("settings");

    // The application's one channel for these requests, from any sender.
    static AgentWindowRequests& shared();

    explicit AgentWindowRequests(QObject* parent = nullptr);
    ~AgentWindowRequests() override;

    // Delivers `object` to every receiver before returning. Main thread only.
    void post(const QVariant& object = QVariant());

signals:
    void posted(const QVariant& object);
};
