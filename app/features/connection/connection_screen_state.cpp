#include "app/features/connection/connection_screen_state.h"

#include "app/core/utils/debug_print.h"
#include "app/core/utils/async.h"
#include "app/features/common/lan_server_status.h"
#include "app/features/common/screen_services.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>
#include <QUrl>

namespace tavlimo {

namespace {

const Logger& logger()
{
    static const Logger log(QStringLiteral("ConnectionScreenState"));
    return log;
}

} // namespace

ConnectionScreenState::ConnectionScreenState(QObject* parent) : ScreenState(parent)
{
    connect(this, &ScreenState::servicesChanged, this, &ConnectionScreenState::changed);
    connect(this, &ScreenState::textsChanged, this, &ConnectionScreenState::changed);
}

ConnectionScreenState::~ConnectionScreenState()
{
    unmount();
}

QString ConnectionScreenState::statusText() const
{
    const AppLocalizations& texts = this->texts();
    switch (state_) {
    case ServerState::starting:
        return texts.serverStarting();
    case ServerState::running:
        return texts.serverStatusPort(texts.running(), QString::number(services() ? services()->parts().server->port() : 0));
    case ServerState::stopping:
        return texts.serverStopping();
    case ServerState::stopped:
        return texts.stopped();
    case ServerState::error:
        return texts.serverError();
    case ServerState::waitingForNetwork:
        return texts.serverWaitingForNetwork();
    }
    return {};
}

QString ConnectionScreenState::statusColor() const
{
    switch (state_) {
    case ServerState::running:
        return QStringLiteral("green");
    case ServerState::stopped:
        return QStringLiteral("grey");
    case ServerState::error:
        return QStringLiteral("red");
    case ServerState::waitingForNetwork:
        return QStringLiteral("orange");
    default:
        return QStringLiteral("blue");
    }
}

QString ConnectionScreenState::stateIcon() const
{
    switch (state_) {
    case ServerState::stopped:
        return QStringLiteral("stop_circle");
    case ServerState::error:
        return QStringLiteral("exclamation_circle");
    case ServerState::waitingForNetwork:
        return QStringLiteral("wifi_slash");
    default:
        return QStringLiteral("arrow_circular");
    }
}

QString ConnectionScreenState::stateText() const
{
    const AppLocalizations& texts = this->texts();
    switch (state_) {
    case ServerState::stopped:
        return texts.serverStopped();
    case ServerState::error:
        return texts.serverError();
    case ServerState::stopping:
        return texts.serverStopping();
    case ServerState::waitingForNetwork:
        return texts.serverWaitingForNetwork();
    default:
        return texts.serverStarting();
    }
}

QString ConnectionScreenState::stateHint() const
{
    return state_ == ServerState::waitingForNetwork ? texts().serverWaitingForNetworkHint() : QString();
}

QString ConnectionScreenState::withPort(const QString& address) const
{
    // QUrl writes an IPv6 host in brackets, as a browser reads it.
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(address);
    url.setPort(services()->parts().server->port());
    return url.toString();
}

QString ConnectionScreenState::connectionAddress() const
{
    const std::optional<QString> serverIp =
        services() && services()->parts().server ? services()->parts().server->serverIp() : std::nullopt;
    const QString address = !addresses_.isEmpty() ? addresses_.first() : serverIp.value_or(QString());
    if (address.isEmpty())
        return texts().gettingAddress();
    return withPort(address);
}

QStringList ConnectionScreenState::otherAddresses() const
{
    QStringList others;
    for (qsizetype i = 1; i < addresses_.size(); ++i)
        others << withPort(addresses_[i]);
    return others;
}

QString ConnectionScreenState::errorDetailsToggleText() const
{
    const AppLocalizations& texts = this->texts();
    return errorDetailsOpen_ ? texts.hideErrorDetails() : texts.showErrorDetails();
}

QString ConnectionScreenState::lastErrorMessage() const
{
    if (!services() || !services()->parts().server)
        return {};
    return services()->parts().server->lastErrorMessage().value_or(QString());
}

void ConnectionScreenState::mount()
{
    if (mounted_ || !services() || !services()->parts().server)
        return;
    mounted_ = true;
    LanServerStatus& server = *services()->parts().server;
    // A server that is starting or failed shows as stopped until its next state event; one
    // that waits for a network says so.
    if (server.isRunning())
        state_ = ServerState::running;
    else
        state_ = server.isWaitingForNetwork() ? ServerState::waitingForNetwork : ServerState::stopped;
    emit changed();
    if (running())
        startDetached(refreshAddresses(), logger(), QStringLiteral("Error getting IP addresses: "));
    stateSubscription_ = connect(&server, &LanServerStatus::serverState, this, &ConnectionScreenState::onServerState);
    refreshTimer_ = services()->clock().schedule(
        refreshInterval,
        [this] {
            if (mounted_ && running())
                startDetached(refreshAddresses(), logger(), QStringLiteral("Error getting IP addresses: "));
        },
        true);
}

void ConnectionScreenState::unmount()
{
    mounted_ = false;
    QObject::disconnect(stateSubscription_);
    refreshTimer_.reset();
    copiedNoticeTimer_.reset();
}

void ConnectionScreenState::onServerState(ServerState state)
{
    if (!mounted_)
        return;
    state_ = state;
    emit changed();
    if (running())
        startDetached(refreshAddresses(), logger(), QStringLiteral("Error getting IP addresses: "));
}

QCoro::Task<> ConnectionScreenState::refreshAddresses()
{
    if (!mounted_ || !services()->parts().localAddresses)
        co_return;
    QPointer<ConnectionScreenState> self(this);
    QStringList found;
    bool failedToList = false;
    try {
        found = co_await services()->parts().localAddresses();
    } catch (...) {
        failedToList = true;
        debugPrint(QStringLiteral("Error getting IP addresses: ") + describeException(std::current_exception()));
    }
    if (!self || !mounted_)
        co_return;
    if (failedToList) {
        if (const std::optional<QString> own = services()->parts().server->serverIp()) {
            addresses_ = QStringList{*own};
            emit changed();
        }
        co_return;
    }
    addresses_ = found;
    emit changed();
}

void ConnectionScreenState::restart()
{
    if (!mounted_ || !restartEnabled())
        return;
    // The outcome shows through the state stream.
    startDetached(services()->parts().server->restart(), logger(), QStringLiteral("Server restart failed: "));
}

void ConnectionScreenState::toggleErrorDetails()
{
    errorDetailsOpen_ = !errorDetailsOpen_;
    emit changed();
}

void ConnectionScreenState::toggleHotspotHelp()
{
    hotspotHelpOpen_ = !hotspotHelpOpen_;
    emit changed();
}

void ConnectionScreenState::copyAddress(const QString& text)
{
    if (!mounted_)
        return;
    startDetached(copy(text), logger(), QStringLiteral("Error copying to clipboard: "));
}

QCoro::Task<> ConnectionScreenState::copy(QString text)
{
    QPointer<ConnectionScreenState> self(this);
    QString failure;
    try {
        if (!services()->parts().copyText)
            throw std::runtime_error("no clipboard");
        co_await services()->parts().copyText(text);
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    if (!self || !mounted_)
        co_return;
    if (!failure.isEmpty()) {
        debugPrint(QStringLiteral("Error copying to clipboard: ") + failure);
        errorDialogText_ = texts().copyFailed() + QStringLiteral(": ") + failure;
        emit changed();
        co_return;
    }
    copiedNoticeOpen_ = true;
    emit changed();
    copiedNoticeTimer_ = services()->clock().schedule(copiedNoticeDuration, [this] { dismissCopiedNotice(); });
}

void ConnectionScreenState::dismissCopiedNotice()
{
    copiedNoticeTimer_.reset();
    if (!copiedNoticeOpen_)
        return;
    copiedNoticeOpen_ = false;
    emit changed();
}

void ConnectionScreenState::dismissErrorDialog()
{
    if (errorDialogText_.isEmpty())
        return;
    errorDialogText_.clear();
    emit changed();
}

} // namespace tavlimo
