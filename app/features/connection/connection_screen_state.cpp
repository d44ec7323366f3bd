#include "app/features/connection/connection_screen_state.h"

#include "app/core/startup/debug_print.h"
#include "app/core/utils/async.h"
#include "app/features/common/lan_server_status.h"
#include "app/features/common/screen_services.h"
#include "app/features/common/screen_texts.h"

#include <QPointer>

namespace tavlimo {

namespace {

const Logger& logger()
{
    static const Logger log(QStringLiteral("ConnectionScreenState"));
    return log;
}

} // namespace

ConnectionScreenState::ConnectionScreenState(QObject* parent) : QObject(parent) {}

ConnectionScreenState::~ConnectionScreenState()
{
    unmount();
}

void ConnectionScreenState::setServices(ScreenServices* services)
{
    if (services_ == services)
        return;
    services_ = services;
    emit servicesChanged();
    emit changed();
}

void ConnectionScreenState::setTexts(const AppLocalizations* texts)
{
    if (texts_ == texts)
        return;
    texts_ = texts;
    emit changed();
}

QString ConnectionScreenState::statusText() const
{
    const AppLocalizations& texts = textsOrEnglish(texts_);
    switch (state_) {
    case ServerState::starting:
        return texts.serverStarting();
    case ServerState::running:
        return texts.serverStatusPort(texts.running(), QString::number(services_ ? services_->parts().server->port() : 0));
    case ServerState::stopping:
        return texts.serverStopping();
    case ServerState::stopped:
        return texts.stopped();
    case ServerState::error:
        return texts.serverError();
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
    default:
        return QStringLiteral("arrow_circular");
    }
}

QString ConnectionScreenState::stateText() const
{
    const AppLocalizations& texts = textsOrEnglish(texts_);
    switch (state_) {
    case ServerState::stopped:
        return texts.serverStopped();
    case ServerState::error:
        return texts.serverError();
    case ServerState::stopping:
        return texts.serverStopping();
    default:
        return texts.serverStarting();
    }
}

QString ConnectionScreenState::withPort(const QString& address) const
{
    return QStringLiteral("http://") + address + QLatin1Char(':') + QString::number(services_->parts().server->port());
}

QString ConnectionScreenState::connectionAddress() const
{
    const std::optional<QString> serverIp =
        services_ && services_->parts().server ? services_->parts().server->serverIp() : std::nullopt;
    const QString address = !addresses_.isEmpty() ? addresses_.first() : serverIp.value_or(QString());
    if (address.isEmpty())
        return textsOrEnglish(texts_).gettingAddress();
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
    const AppLocalizations& texts = textsOrEnglish(texts_);
    return errorDetailsOpen_ ? texts.hideErrorDetails() : texts.showErrorDetails();
}

QString ConnectionScreenState::lastErrorMessage() const
{
    if (!services_ || !services_->parts().server)
        return {};
    return services_->parts().server->lastErrorMessage().value_or(QString());
}

void ConnectionScreenState::mount()
{
    if (mounted_ || !services_ || !services_->parts().server)
        return;
    mounted_ = true;
    LanServerStatus& server = *services_->parts().server;
    // A server that is starting or failed shows as stopped until its next state event.
    state_ = server.isRunning() ? ServerState::running : ServerState::stopped;
    emit changed();
    if (running())
        startDetached(refreshAddresses(), logger(), QStringLiteral("Error getting IP addresses: "));
    stateSubscription_ = connect(&server, &LanServerStatus::serverState, this, &ConnectionScreenState::onServerState);
    refreshTimer_ = services_->clock().schedule(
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
    if (!mounted_ || !services_->parts().localAddresses)
        co_return;
    QPointer<ConnectionScreenState> self(this);
    QStringList found;
    bool failedToList = false;
    try {
        found = co_await services_->parts().localAddresses();
    } catch (...) {
        failedToList = true;
        debugPrint(QStringLiteral("Error getting IP addresses: ") + describeException(std::current_exception()));
    }
    if (!self || !mounted_)
        co_return;
    if (failedToList) {
        if (const std::optional<QString> own = services_->parts().server->serverIp()) {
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
    startDetached(services_->parts().server->restart(), logger(), QStringLiteral("Server restart failed: "));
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
        if (!services_->parts().copyText)
            throw std::runtime_error("no clipboard");
        co_await services_->parts().copyText(text);
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    if (!self || !mounted_)
        co_return;
    if (!failure.isEmpty()) {
        debugPrint(QStringLiteral("Error copying to clipboard: ") + failure);
        errorDialogText_ = textsOrEnglish(texts_).copyFailed() + QStringLiteral(": ") + failure;
        emit changed();
        co_return;
    }
    copiedNoticeOpen_ = true;
    emit changed();
    copiedNoticeTimer_ = services_->clock().schedule(copiedNoticeDuration, [this] { dismissCopiedNotice(); });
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
