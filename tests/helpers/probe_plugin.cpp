// An image-format plugin for BMP files, which Qt loads from QT_PLUGIN_PATH when the program
// reads its first bitmap. Its load writes to the file VELMORA_PROBE_FILE names whether a
// packet socket opened; it reads no image, so Qt's own reader does.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QImageIOPlugin>

class ProbePlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "probe_plugin.json")

public:
    ProbePlugin() {
        const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        const char* result = fd >= 0 ? "opened" : std::strerror(errno);
        if (const char* path = std::getenv("VELMORA_PROBE_FILE"))
            std::ofstream(path) << "AF_PACKET: " << result << '\n';
        if (fd >= 0)
            close(fd);
    }
    Capabilities capabilities(QIODevice*, const QByteArray&) const override { return {}; }
    QImageIOHandler* create(QIODevice*, const QByteArray&) const override { return nullptr; }
};

#include "probe_plugin.moc"
