/*
 * Catches Qt messages and uncaught exceptions, turns them into error reports and sends them. Both
 * hooks may run on a foreign thread, so they copy what they got, queue a call to the tracker's own
 * thread and pass the error on. There handleToolkitError or handlePlatformError classifies it and
 * adds context and tags, startSend asks the budget, and sendError scrubs the fields and awaits the
 * client. The static Qt hook reaches its object through activeTracker, which start() sets and the
 * destructor clears. The budget counters are plain integers, which is one more reason for the
 * queued calls.
 */
#include "app/telemetry/error_tracker.h"

#include "app/core/utils/async.h"
#include "app/telemetry/device_info_collector.h"
#include "app/telemetry/models/error_records.h"
#include "app/telemetry/pii_scrubber.h"
#include "app/telemetry/vobrin_http_client.h"

#include <QMetaObject>
#include <QRegularExpression>
#include <QThread>

#include <atomic>

namespace tavlimo::telemetry {

namespace {

// Qt's message handler is a plain function: it finds the tracker and the handler before it here.
std::atomic<ErrorTracker*> activeTracker{nullptr};
std::atomic<QtMessageHandler> handlerBefore{nullptr};

QString levelName(QtMsgType type)
{
    switch (type) {
    case QtWarningMsg: return QStringLiteral("warning");
    case QtCriticalMsg: return QStringLiteral("critical");
    case QtFatalMsg: return QStringLiteral("fatal");
    default: return QStringLiteral("message");
    }
}

// Gives text such as "Qt warning in TimelineWidget::paint at a.cpp:12". Function and file may be
// null, as in release builds where Qt records no message context by default, and their parts are
// then left out. handleToolkitError later searches this text for a widget name.
QString describeContext(QtMsgType type, const QMessageLogContext& context)
{
    QString text = QStringLiteral("Qt ") + levelName(type);
    if (context.function)
        text += QStringLiteral(" in ") + QString::fromUtf8(context.function);
    if (context.file)
        text += QStringLiteral(" at ") + QString::fromUtf8(context.file) + QLatin1Char(':') + QString::number(context.line);
    return text;
}

} // namespace

ErrorTracker::ErrorTracker(const VobrinStatusConfig& config, VobrinHttpClient& client,
                           std::function<QString()> deviceId, std::function<std::optional<QString>()> sessionId,
                           std::function<QString()> osVersion, Clock& clock, QObject* parent)
    : QObject(parent),
      config_(config),
      client_(client),
      deviceId_(std::move(deviceId)),
      sessionId_(std::move(sessionId)),
      osVersion_(std::move(osVersion)),
      clock_(clock)
{
}

ErrorTracker::~ErrorTracker()
{
    if (!started_)
        return;
    // The installed callback holds a bare this pointer, so it has to be replaced before the object
    // goes.
    runtime::setUncaughtErrorHandler(std::move(previousRuntimeHandler_));
    // activeTracker names another tracker if one was started later; the Qt hook is then left in
    // place for it.
    if (activeTracker.load() == this) {
        qInstallMessageHandler(handlerBefore.load());
        activeTracker.store(nullptr);
    }
}

void ErrorTracker::start()
{
    // A second run would save the tracker's own hook as the handler before it, and onQtMessage
    // would then call itself without end.
    if (started_)
        return;
    // The device context stays {"free_memory_mb": 0}: nothing else is worth a platform call.
    activeTracker.store(this);
    handlerBefore.store(qInstallMessageHandler(&ErrorTracker::onQtMessage));
    previousRuntimeHandler_ = runtime::setUncaughtErrorHandler(
        [this](const std::exception_ptr& error, const QString& stack) { return onUncaughtError(error, stack); });
    started_ = true;
}

void ErrorTracker::onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // A message that Qt raises while one is being handed over is passed on, not reported again.
    static thread_local bool reporting = false;
    ErrorTracker* tracker = activeTracker.load();
    if (tracker && !reporting && (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)) {
        reporting = true;
        ToolkitErrorDetails details;
        // The pointers in the context are valid only during this call, so their text is copied
        // into QStrings before the report is queued.
        details.library = QString::fromUtf8(context.category ? context.category : "default");
        details.exception = message;
        details.context = describeContext(type, context);
        details.silent = type == QtWarningMsg;
        // Messages come from any thread and from inside Qt's own code: the report is made later, on
        // the tracker's thread.
        QMetaObject::invokeMethod(
            tracker, [tracker, details] { tracker->handleToolkitError(details); }, Qt::QueuedConnection);
        reporting = false;
    }
    // Runs for debug and info messages as well, so the earlier handler's output stays complete.
    if (QtMessageHandler before = handlerBefore.load())
        before(type, context, message);
}

bool ErrorTracker::onUncaughtError(const std::exception_ptr& error, const QString& stack)
{
    QMetaObject::invokeMethod(
        this, [this, error, stack] { handlePlatformError(error, stack); }, Qt::QueuedConnection);
    if (previousRuntimeHandler_)
        previousRuntimeHandler_(error, stack);
    // Reported, not handled: whoever raised it still prints it.
    return false;
}

void ErrorTracker::handlePlatformError(const std::exception_ptr& error, const QString& stack)
{
    const ErrorCategory category = classifyError(error);
    const ErrorSeverity severity = ErrorSeverity::critical;
    Json context = Json::object();
    context["is_platform_crash"] = true;
    startSend(enrichContext(std::move(context), severity, category), describeException(error),
              stack.isEmpty() ? std::nullopt : std::optional<QString>(stack),
              enrichTags(Json::object(), severity, category), errorTypeOf(category));
}

void ErrorTracker::handleToolkitError(const ToolkitErrorDetails& details)
{
    const ErrorCategory category = classifyToolkitError(details);
    Json context = Json::object();
    context["library"] = json::toStd(details.library);
    context["error_context"] = json::toStd(details.context);
    if (!details.information.isEmpty())
        context["additional_info"] = json::toStd(details.information.mid(0, 5).join(QLatin1Char('\n')));
    context["is_silent"] = details.silent;
    const ErrorSeverity severity = details.silent ? ErrorSeverity::high : ErrorSeverity::critical;
    // Looks for a capitalised name with this ending: "Qt warning in TimelineWidget::paint" gives
    // "TimelineWidget". A context without a match is tagged "unknown".
    static const QRegularExpression widget(QStringLiteral("([A-Z][a-zA-Z]+Widget?)"));
    const QRegularExpressionMatch match = widget.match(details.context);
    Json tags = Json::object();
    tags["widget"] = json::toStd(match.hasMatch() ? match.captured(1) : QStringLiteral("unknown"));
    startSend(enrichContext(std::move(context), severity, category), details.exception, details.stack,
              enrichTags(std::move(tags), severity, category), errorTypeOf(category));
}

ErrorCategory ErrorTracker::classifyToolkitError(const ToolkitErrorDetails& details)
{
    // The first match wins, and the comparison is case-sensitive. A category such as "qml" or
    // "default" contains none of the words and is filed as exception.
    const QString& library = details.library;
    if (library.contains(QLatin1String("widgets")) || library.contains(QLatin1String("rendering"))
        || library.contains(QLatin1String("gesture")))
        return ErrorCategory::ui;
    if (library.contains(QLatin1String("assertion")))
        return ErrorCategory::assertion;
    return ErrorCategory::exception;
}

Json ErrorTracker::enrichContext(Json base, ErrorSeverity severity, ErrorCategory category) const
{
    base["severity"] = json::toStd(errorSeverityName(severity));
    base["category"] = json::toStd(errorCategoryName(category));
    base["timestamp_ms"] = clock_.nowMs();
    base["is_debug"] = false;
    // Merged last, so a device value replaces a key of the same name set above. With the initial
    // deviceContext_ this adds free_memory_mb as 0.
    for (const auto& [key, value] : deviceContext_.items())
        base[key] = value;
    return base;
}

Json ErrorTracker::enrichTags(Json base, ErrorSeverity severity, ErrorCategory category) const
{
    base["severity"] = json::toStd(errorSeverityName(severity));
    base["category"] = json::toStd(errorCategoryName(category));
    base["build_mode"] = "release";
    return base;
}

bool ErrorTracker::takeFromBudget()
{
    const qint64 now = clock_.nowMs();
    // A fixed window, not a sliding one. With a window opened at 100,000 ms and 30 reports taken,
    // a call at 159,999 is refused; at 160,000 the difference reaches 60,000 and the count starts
    // again from 0.
    if (now - budgetWindowStartMs_ >= 60'000) {
        budgetWindowStartMs_ = now;
        budgetWindowCount_ = 0;
    }
    if (inFlight_ >= maxReportsInFlight || budgetWindowCount_ >= maxReportsPerMinute)
        return false;
    // Taken before the report is sent, so one that fails later still uses up its place; a refused
    // one uses none.
    ++budgetWindowCount_;
    return true;
}

void ErrorTracker::startSend(Json extraData, QString message, std::optional<QString> stackTrace, Json tags,
                             QString errorType)
{
    if (!takeFromBudget())
        return;
    // sendError answers false for every failure and never throws, so nothing is lost unseen here.
    [[maybe_unused]] auto running
        = sendError(std::move(extraData), std::move(message), std::move(stackTrace), std::move(tags), std::move(errorType));
}

// The parameters are taken by value because the coroutine can outlive startSend, which returns
// while the network call is still pending.
QCoro::Task<bool> ErrorTracker::sendError(Json extraData, QString message, std::optional<QString> stackTrace,
                                          Json tags, QString errorType)
{
    // Raised before the first suspension, so the next takeFromBudget already sees this report. The
    // guard below lowers it on each way out, exceptions included.
    ++inFlight_;
    struct InFlight {
        int& count;
        ~InFlight() { --count; }
    } inFlight{inFlight_};
    try {
        ErrorRequest request;
        request.appKey = config_.appKey;
        request.deviceId = deviceId_();
        request.message = PiiScrubber::scrub(message);
        request.stackTrace = PiiScrubber::scrubNullable(stackTrace);
        request.extraData = PiiScrubber::scrubMap(extraData);
        request.tags = PiiScrubber::scrubStringMap(tags);
        request.errorType = errorType;
        // Taken from the scrubbed message, so the name cannot bring back text that the scrubber
        // removed.
        request.errorName = extractErrorName(request.message, errorType);
        request.sessionId = sessionId_();
        request.platform = DeviceInfoCollector::platformName();
        request.osVersion = osVersion_();
        request.timestamp = clock_.nowMs();
        const ErrorResponse response = co_await client_.reportError(std::move(request));
        co_return response.isSuccess();
    } catch (...) {
        co_return false;
    }
}

} // namespace tavlimo::telemetry
