#pragma once

#include "host/platform/clipboard_pasteboard.h"
#include "host/platform/session_events.h"
#include "runtime/binary_messenger.h"
#include "runtime/event_channel.h"
#include "runtime/standard_method_codec.h"

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace tavlimo::host {

class AppDelegate;

// What stops clipboard access while it lasts. The application not yet active since start-up
// counts too: a copy made before the user ever saw the program is not taken.
struct ClipboardSessionState {
    bool activationPending = false;
    bool screenLocked = false;
    bool sessionInactive = false;
    bool systemSleeping = false;
    bool displaySleeping = false;

    bool blocked() const { return activationPending || screenLocked || sessionInactive || systemSleeping || displaySleeping; }
};

// The host's half of clipboard sync. It watches the desktop's clipboard and hands every local
// copy that may be shared to the library; it writes received content only while the clipboard
// is still as the library last saw it (the revision); it marks what it wrote, so that this content
// is neither captured again nor cleared once the user replaced it; and it reports at every moment
// whether clipboard access is allowed. It answers "tavlimo/clipboard", sends on
// "tavlimo/clipboard/events" and owns the clipboard entries at the top of the status menu.
// Main thread only.
class ClipboardAdapter : public QObject {
    Q_OBJECT
public:
    static constexpr char kMethodChannel[] = "tavlimo/clipboard";
    static constexpr char kEventChannel[] = "tavlimo/clipboard/events";
    // The type that marks content this adapter wrote.
    static inline const QString kMarkerType = QStringLiteral("com.tavlimo.clipboard.owner.v1");
    static constexpr qsizetype kMaxTextBytes = 262'144;
    static constexpr qsizetype kMaxEventIdBytes = 512;
    static constexpr int kPollIntervalMs = 500;

    struct Options {
        // Whether the application is active now (by default Qt's application state).
        std::function<bool()> applicationActive;
        // Opens the desktop's clipboard privacy settings; Linux has none (false).
        std::function<bool(const QUrl&)> openSettings;
        // Whether the system has a clipboard-read prompt; Linux has none, so asking for the read
        // permission is answered "clipboard_permission_unavailable".
        bool hasReadPermissionPrompt = false;
        // Milliseconds since the epoch (by default the system time).
        std::function<qint64()> nowMs;
        // The session's lifecycle signals and the 0.5-second poll; off in tests that drive it.
        bool observeSystem = true;
        // The signals to follow while observing; the desktop's own when none is given.
        SessionEvents* sessionEvents = nullptr;
        // Where the status menu lives; without one the tray entries are only remembered.
        AppDelegate* delegate = nullptr;
    };

    ClipboardAdapter(runtime::BinaryMessenger* messenger, ClipboardPasteboard& pasteboard, Options options,
                     QObject* parent = nullptr);
    ~ClipboardAdapter() override;

    // One method call; "write" and the others of the read and write rules are answered here too.
    runtime::MethodResult handle(const runtime::MethodCall& call);
    // One tick of the poll.
    void poll();

    const QString& session() const { return session_; }
    QString revision() const;
    QString status() const;
    const QString& lastStatus() const { return lastStatus_; }
    bool canWrite() const;
    const ClipboardSessionState& lifecycle() const { return lifecycle_; }

    // The status-menu entries' actions.
    void openAction();
    void toggleAction();
    QAction* statusMenuItem() const { return statusMenu_; }
    QAction* openMenuItem() const { return openMenu_; }
    QAction* pauseMenuItem() const { return pauseMenu_; }

private:
    struct Owned {
        QString session;
        QString event;
        QString marker;
        qint64 count = 0;
    };

    void observeSystem(SessionEvents& events);
    void setLifecycle(bool ClipboardSessionState::*flag, bool value, bool clearsActivation = false);
    void invalidate();
    void checkActivation();
    void emitStatus(std::optional<QString> status = std::nullopt);
    void send(const QVariantMap& event);
    QVariantMap snapshot() const;

    runtime::MethodResult configure(const QVariantMap& arguments);
    QVariant read(const QVariantMap& arguments);
    runtime::MethodResult requestReadPermissionCall(const QVariantMap& arguments);
    bool openPermissionSettings(const QVariantMap& arguments);
    void updateTray(const QVariantMap& arguments);

    // The read and write rules.
    std::optional<QVariantMap> readContent();
    bool write(const QVariantMap& arguments);
    bool clearIfOwned(const QVariantMap& arguments);
    void requestReadPermission();
    QVariantMap contentEvent(const QString& contentType, const QByteArray& bytes) const;

    ClipboardPasteboard& pasteboard_;
    Options options_;
    runtime::BinaryMessenger* messenger_;
    bool permissionPromptAttempted_ = false;
    QString session_;
    quint64 generation_ = 0;
    bool enabled_ = false;
    bool capture_ = false;
    ClipboardSessionState lifecycle_;
    qint64 observedCount_ = 0;
    std::optional<qint64> lastLocalCopy_;
    std::optional<Owned> owned_;
    std::shared_ptr<runtime::EventSink> sink_;
    std::unique_ptr<QTimer> timer_;
    std::unique_ptr<SessionEvents> ownSessionEvents_;
    QString lastStatus_ = QStringLiteral("paused");
    QPointer<QAction> statusMenu_;
    QPointer<QAction> openMenu_;
    QPointer<QAction> pauseMenu_;
    QPointer<QMenu> menuOfItems_;
    std::optional<QVariantMap> trayArguments_;
};

} // namespace tavlimo::host
