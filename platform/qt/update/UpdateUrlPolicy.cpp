/*
 * Decides whether the updater may fetch a URL. An absolute https URL with a host always passes.
 * With allowLocal, a file URL with no host and a non-empty path passes, and so does an http URL to
 * localhost or a loopback address.
 */
#include "UpdateUrlPolicy.h"

#include <QHostAddress>
#include <QUrl>

namespace UpdateUrlPolicy {

bool allows(const QUrl& url, bool allowLocal)
{
    if (!url.isValid() || url.isRelative())
        return false;
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    if (!allowLocal)
        return false;
    if (scheme == QLatin1String("file"))
        return url.host().isEmpty() && !url.path().isEmpty();
    if (scheme == QLatin1String("http")) {
        const QString host = url.host();
        return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
    }
    return false;
}

} // namespace UpdateUrlPolicy
