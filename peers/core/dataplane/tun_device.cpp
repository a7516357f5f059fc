#include "tun_device.h"

#include "tun_routes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kerravo::corepeer {

std::unique_ptr<TunDevice> TunDevice::open(const QString &name, int mtu, bool offload, QString &error,
                                           int queues) {
    if (!tunroutes::isDeviceName(name)) {
        error = QStringLiteral("\"%1\" is not a device name").arg(name);
        return nullptr;
    }
    const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error =
            QStringLiteral("cannot open /dev/net/tun: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    ifreq request{};
    request.ifr_flags =
        IFF_TUN | IFF_NO_PI | (offload ? IFF_VNET_HDR : 0) | (queues > 1 ? IFF_MULTI_QUEUE : 0);
    const QByteArray bytes = name.toLatin1();
    std::memcpy(request.ifr_name, bytes.constData(), std::min<size_t>(bytes.size(), IFNAMSIZ - 1));
    // A device of its own only: a device of that name that exists already
    // (another program's, another user's persistent one) is not taken over,
    // so nothing the core adds to its device outlives the core.
    ifreq first = request;
    first.ifr_flags |= IFF_TUN_EXCL;
    if (::ioctl(fd, TUNSETIFF, &first) < 0) {
        const int code = errno;
        ::close(fd);
        error = code == EPERM ? QStringLiteral("creating the TUN device needs the helper service's rights "
                                               "(the core was not started through it)")
                : code == EBUSY
                    ? QStringLiteral("a network device named %1 exists already (another program's or another "
                                     "user's): the core makes a device of its own; give it another name")
                          .arg(name)
                    : QStringLiteral("cannot create the TUN device %1: %2")
                          .arg(name, QString::fromLocal8Bit(std::strerror(code)));
        return nullptr;
    }
    if (offload && ::ioctl(fd, TUNSETOFFLOAD, TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6) < 0) {
        const int code = errno;
        ::close(fd);
        error = QStringLiteral("the TUN device %1 takes no segmentation offload: %2")
                    .arg(name, QString::fromLocal8Bit(std::strerror(code)));
        return nullptr;
    }
    std::unique_ptr<TunDevice> device(new TunDevice(fd, name, mtu, offload));
    // The other queues: a queue that cannot be had leaves fewer of them.
    for (int i = 1; i < queues; ++i) {
        const int more = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ifreq again = request;
        if (more < 0)
            break;
        if (::ioctl(more, TUNSETIFF, &again) < 0 ||
            (offload && ::ioctl(more, TUNSETOFFLOAD, TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6) < 0)) {
            ::close(more);
            break;
        }
        device->moreQueues_.push_back(more);
    }
    for (const QStringList &step :
         {QStringList{"-4", "address", "replace", tunroutes::deviceAddress, "dev", name},
          // A long queue: bursts of many streams wait for the core's reader, not dropped.
          QStringList{"link", "set", "dev", name, "mtu", QString::number(mtu), "txqueuelen", "20000",
                      "up"}}) {
        if (QString failed = tunroutes::runIp(step); !failed.isEmpty()) {
            error = failed;
            return nullptr;
        }
    }
    // Without duplicate address detection: the address is usable at once.
    device->ipv6_ =
        tunroutes::runIp({"-6", "address", "replace", tunroutes::deviceAddress6, "dev", name, "nodad"})
            .isEmpty();
    return device;
}

TunDevice::~TunDevice() {
    for (const int fd : moreQueues_)
        ::close(fd);
    ::close(fd_);
}

} // namespace kerravo::corepeer
