#pragma once

#include "app/core/utils/clock.h"
#include "app/core/utils/json.h"
#include "app/telemetry/error_kinds.h"
#include "app/telemetry/vobrin_status_config.h"
#include "runtime/uncaught_errors.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace tavlimo::telemetry {

class VobrinHttpClient;

// What Qt reported through its message handler.
struct ToolkitErrorDetails {
    QString library;  // the logging category ("qml", "qt.network.ssl", "default")
    QString exception; // the message
    std::optional<QString> stack;
    QString context; // where it was reported
    QStringList information;
    bool silent = false; // a warning rather than a critical or fatal message
};

// Reports to the telemetry service the errors that reach the program's two global hooks: Qt's
// message handler (warnings, critical and fatal messages) and the runtime's uncaught-error
// handler (failed detached tasks, exceptions thrown out of slots and event handlers). Each
// hook passes every error on to the one that was installed before. Reports are scrubbed field
// by field, never queued and never retried; a report that cannot be sent is lost.
class ErrorTracker : public QObject {
    Q_OBJECT
public:
    // Every message could become a request: at most this many at once, and this many a minute.
    static constexpr int maxReportsInFlight = 4;
    static constexpr int maxReportsPerMinute = 30;

    ErrorTracker(const VobrinStatusConfig& config, VobrinHttpClient& client, std::function<QString()> deviceId,
                 std::function<std::optional<QString>()> sessionId, std::function<QString()> osVersion, Clock& clock,
                 QObject* parent = nullptr);
    // Gives both hooks back to the handlers that were there before.
    ~ErrorTracker() override;

    // Installs the hooks, once.
    void start();
    bool isStarted() const { return started_; }

private:
    static void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);
    bool onUncaughtError(const std::exception_ptr& error, const QString& stack);

    void handlePlatformError(const std::exception_ptr& error, const QString& stack);
    void handleToolkitError(const ToolkitErrorDetails& details);
    static ErrorCategory classifyToolkitError(const ToolkitErrorDetails& details);
    Json enrichContext(Json base, ErrorSeverity severity, ErrorCategory category) const;
    Json enrichTags(Json base, ErrorSeverity severity, ErrorCategory category) const;
    void startSend(Json extraData, QString message, std::optional<QString> stackTrace, Json tags, QString errorType);
    bool takeFromBudget();
    QCoro::Task<bool> sendError(Json extraData, QString message, std::optional<QString> stackTrace, Json tags,
                                QString errorType);

    const VobrinStatusConfig& config_;
    VobrinHttpClient& client_;
    std::function<QString()> deviceId_;
    std::function<std::optional<QString>()> sessionId_;
    std::function<QString()> osVersion_;
    Clock& clock_;
    bool started_ = false;
    QtMessageHandler previousQtHandler_ = nullptr;
    runtime::UncaughtErrorHandler previousRuntimeHandler_;
    Json deviceContext_ = Json{{"free_memory_mb", 0}};
    int inFlight_ = 0;
    qint64 budgetWindowStartMs_ = 0;
    int budgetWindowCount_ = 0;
};

} // namespace tavlimo::telemetry
