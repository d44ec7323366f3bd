/*
 * Picks a readable name for this device from what the platform's source reports, and shortens the
 * names of browser clients. getSystemDeviceName returns the cached name if there is one; otherwise
 * it awaits askPlatform, which branches on the platform kind and hands the Android and iOS facts
 * to static helpers. Exceptions and empty answers become fallback names, and the resulting name is
 * cached, fallbacks included.
 */
#include "app/core/services/device_name_resolver.h"

#include "app/core/utils/async.h"

namespace tavlimo {

namespace {

QString lastFourUpper(const QString& text) { return text.right(4).toUpper(); }

} // namespace

DeviceNameResolver::DeviceNameResolver(std::shared_ptr<DeviceInfoSource> source, HostPlatform platform)
    : source_(std::move(source))
    , platform_(std::move(platform))
{
}

DeviceNameResolver& DeviceNameResolver::instance()
{
    static DeviceNameResolver resolver(std::make_shared<PluginDeviceInfoSource>(), HostPlatform::current());
    return resolver;
}

QCoro::Task<QString> DeviceNameResolver::askPlatform()
{
    switch (platform_.kind) {
    case HostPlatformKind::macOS: {
        const QString name = co_await source_->macOsComputerName();
        logger_.info(QStringLiteral("macOS device name: ") + name);
        co_return name;
    }
    case HostPlatformKind::Windows:
        co_return co_await source_->windowsComputerName();
    case HostPlatformKind::Linux: {
        const QString name = co_await source_->linuxName();
        co_return name.isEmpty() ? QStringLiteral("Linux Device") : name;
    }
    case HostPlatformKind::Android:
        co_return resolveAndroidName(co_await source_->androidFacts());
    case HostPlatformKind::iOS: {
        const IosDeviceNameFacts facts = co_await source_->iosFacts();
        const QString name = resolveIosName(facts);
        logger_.info(QStringLiteral("iOS device name: %1 (reported: %2)").arg(name, facts.name));
        co_return name;
    }
    default: {
        const QString name = platform_.identifier + QStringLiteral(" Device");
        logger_.warning(QStringLiteral("Unknown platform, using default name: ") + name);
        co_return name;
    }
    }
}

QCoro::Task<QString> DeviceNameResolver::getSystemDeviceName()
{
    // A copy: QCoro 0.8 moves from a non-const lvalue handed to co_return, which emptied the cache.
    if (cachedName_)
        co_return QString(*cachedName_);
    QString name;
    try {
        name = co_await askPlatform();
    } catch (...) {
        logger_.severe(QStringLiteral("Failed to get device name: ") + describeException(std::current_exception()));
        // An identifier "linux" gives "Linux Device"; the check keeps os[0] from indexing an empty
        // string.
        QString os = platform_.identifier;
        if (!os.isEmpty())
            os[0] = os[0].toUpper();
        name = os + QStringLiteral(" Device");
    }
    // Catches answers that are empty without an exception: askPlatform passes the macOS and
    // Windows names on as they come.
    if (name.isEmpty())
        name = QStringLiteral("Unknown Device");
    cachedName_ = name;
    co_return name;
}

QString DeviceNameResolver::resolveAndroidName(const AndroidDeviceNameFacts& facts)
{
    QString name = facts.model;
    // "Acme" and "X5" give "Acme X5", while "ACME" and "Acme X5" keep the model as it is. For a
    // non-empty model an empty manufacturer also counts as a prefix, so no leading space appears.
    if (!facts.model.toLower().startsWith(facts.manufacturer.toLower()))
        name = facts.manufacturer + QLatin1Char(' ') + name;
    // An id "9f3c01ab" adds " (01AB)"; one shorter than four characters adds nothing.
    if (facts.id.size() >= 4)
        name += QStringLiteral(" (") + lastFourUpper(facts.id) + QLatin1Char(')');
    return name;
}

QString DeviceNameResolver::resolveIosName(const IosDeviceNameFacts& facts)
{
    const QString& given = facts.name;
    // These generic names do not tell two devices apart, so they fall through to the model and
    // vendor suffix. The match is exact: "iPhone 2" is returned unchanged.
    if (!given.isEmpty() && given != QLatin1String("iPhone") && given != QLatin1String("iPad")
        && given != QLatin1String("iPod touch"))
        return given;
    QString name = facts.model;
    const QString vendor = facts.identifierForVendor.value_or(QString());
    if (vendor.size() >= 4)
        name += QStringLiteral(" (") + lastFourUpper(vendor) + QLatin1Char(')');
    return name;
}

QString DeviceNameResolver::formatWebClientName(const QString& name, const std::optional<QString>& platform)
{
    const qsizetype slash = name.indexOf(QLatin1Char('/'));
    // Cuts at the first slash: "Browser/1.2" on "Linux" becomes "Browser on Linux".
    const QString browser = slash >= 0 ? name.left(slash) : name;
    if (platform && !platform->isEmpty() && *platform != QLatin1String("Unknown"))
        return browser + QStringLiteral(" on ") + *platform;
    return browser;
}

} // namespace tavlimo
