#pragma once

#include "DavServer.h"

// Debian's apache2 with mod_dav_fs.
class ApacheDavServer : public DavServer {
public:
    static constexpr const char* binary = "/usr/sbin/apache2";

    // Whether apache2 is installed; when not, why tests skip.
    static bool isInstalled();
    QString missing() const override;

protected:
    std::optional<Launch> configure(const QString& base, int port) override;
};
