#pragma once

class QUrl;

// Which addresses the updater fetches from: https with a host name, always. Tests
// also allow file: and http on the loopback interface; no setting of the
// application folder or the environment does.
namespace UpdateUrlPolicy {
bool allows(const QUrl& url, bool allowLocal);
} // namespace UpdateUrlPolicy
