// Prints the hardware address of the machine's primary network interface,
// followed by a newline; prints nothing when there is none. The program keeps
// the address in every archive it makes, so the pick must be stable from one
// run to the next: interfaces are taken by index, then by name, and the first
// that is up, not the loopback and has a real (non-zero) address wins.

#include <QList>
#include <QNetworkInterface>
#include <QString>

#include <algorithm>
#include <cstdio>

namespace {

bool hasRealAddress(const QString& address)
{
    if (address.isEmpty())
        return false;
    for (QChar c : address) {
        if (c != QLatin1Char('0') && c != QLatin1Char(':'))
            return true;
    }
    return false;
}

} // namespace

int main()
{
    QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    std::sort(interfaces.begin(), interfaces.end(), [](const QNetworkInterface& a, const QNetworkInterface& b) {
        if (a.index() != b.index())
            return a.index() < b.index();
        return a.name() < b.name();
    });

    for (const QNetworkInterface& interface : interfaces) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        const QString address = interface.hardwareAddress();
        if (!hasRealAddress(address))
            continue;
        std::printf("%s\n", address.toLatin1().constData());
        return 0;
    }
    return 0;
}
