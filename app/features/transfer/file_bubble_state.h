/*
 * Declares the QML type behind one file bubble. The delegate writes raw inputs such as path,
 * status, progress and speed, and binds to read-only values that getters work out from them, so
 * the inputs are the shared state. Three signals carry changes: inputsChanged for the inputs and
 * the values taken from them, textsOrInputsChanged for the two texts that also depend on the
 * language, and availabilityChanged for the search for the finished file. That search keeps its
 * result, attempt count and timer apart from the inputs.
 */
#pragma once

#include "app/core/utils/clock.h"
#include "app/features/common/screen_state.h"

#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace tavlimo {

// What one file bubble shows of its message: the content and status lines, the progress with
// its percentage, the speed with the remaining time, the type icon, and, for a completed image
// or video, whether its file is on disk yet (it may appear a moment after the message says
// completed, so it is looked for ten times, 200 ms apart).
class FileBubbleState : public ScreenState, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY inputsChanged FINAL)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY inputsChanged FINAL)
    Q_PROPERTY(bool isPeer READ isPeer WRITE setIsPeer NOTIFY inputsChanged FINAL)
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY inputsChanged FINAL)
    Q_PROPERTY(double transferProgress READ transferProgress WRITE setTransferProgress NOTIFY inputsChanged FINAL)
    Q_PROPERTY(QVariant prepareProgress READ prepareProgress WRITE setPrepareProgress NOTIFY inputsChanged FINAL)
    Q_PROPERTY(QVariant transferSpeed READ transferSpeed WRITE setTransferSpeed NOTIFY inputsChanged FINAL)
    Q_PROPERTY(QVariant remainingTime READ remainingTime WRITE setRemainingTime NOTIFY inputsChanged FINAL)
    Q_PROPERTY(bool isImage READ isImage WRITE setIsImage NOTIFY inputsChanged FINAL)
    Q_PROPERTY(bool isVideo READ isVideo WRITE setIsVideo NOTIFY inputsChanged FINAL)
    Q_PROPERTY(QString availability READ availability NOTIFY availabilityChanged FINAL)
    Q_PROPERTY(bool completed READ completed NOTIFY inputsChanged FINAL)
    Q_PROPERTY(bool running READ running NOTIFY inputsChanged FINAL)
    Q_PROPERTY(bool mediaView READ mediaView NOTIFY inputsChanged FINAL)
    Q_PROPERTY(QString contentText READ contentText NOTIFY textsOrInputsChanged FINAL)
    Q_PROPERTY(QString statusText READ statusText NOTIFY textsOrInputsChanged FINAL)
    Q_PROPERTY(QString speedText READ speedText NOTIFY inputsChanged FINAL)
    Q_PROPERTY(double fraction READ fraction NOTIFY inputsChanged FINAL)
    Q_PROPERTY(QString percentText READ percentText NOTIFY inputsChanged FINAL)
    Q_PROPERTY(QString typeIcon READ typeIcon NOTIFY inputsChanged FINAL)
    Q_PROPERTY(QString pathName READ pathName NOTIFY inputsChanged FINAL)
    Q_PROPERTY(QUrl fileUrl READ fileUrl NOTIFY inputsChanged FINAL)
public:
    // Ten looks with a pause between them make nine pauses, so the last look comes about 1.8
    // seconds after the first.
    static constexpr int kAvailabilityAttempts = 10;
    static constexpr Clock::Duration kAvailabilityPause{200};

    explicit FileBubbleState(QObject* parent = nullptr);
    ~FileBubbleState() override;

    QString name() const { return name_; }
    void setName(const QString& name);
    QString path() const { return path_; }
    void setPath(const QString& path);
    bool isPeer() const { return isPeer_; }
    void setIsPeer(bool peer);
    QString status() const { return status_; }
    void setStatus(const QString& status);
    double transferProgress() const { return transferProgress_; }
    void setTransferProgress(double progress);
    QVariant prepareProgress() const { return prepareProgress_; }
    // The QVariant lets QML pass null or undefined for "no value", which a double could not tell
    // apart from a real 0. The same holds for the speed and the remaining time.
    void setPrepareProgress(const QVariant& progress);
    QVariant transferSpeed() const { return transferSpeed_; }
    void setTransferSpeed(const QVariant& speed);
    QVariant remainingTime() const { return remainingTime_; }
    void setRemainingTime(const QVariant& seconds);
    bool isImage() const { return isImage_; }
    void setIsImage(bool image);
    bool isVideo() const { return isVideo_; }
    void setIsVideo(bool video);

    // "unchecked", "available" or "missing".
    QString availability() const;
    // The comparison is exact and case-sensitive, so an empty or unknown status counts as not
    // completed, and mediaView() is then false as well.
    bool completed() const { return status_ == QLatin1String("completed"); }
    // Preparing or transferring: the progress row shows.
    bool running() const;
    // A completed image or video shows as its thumbnail, without a bubble.
    bool mediaView() const { return completed() && (isImage_ || isVideo_); }
    // This text and statusText() notify through textsOrInputsChanged, so a binding reads them
    // again after a language switch even when no input has changed.
    QString contentText() const;
    QString statusText() const;
    QString speedText() const;
    double fraction() const;
    QString percentText() const;
    QString typeIcon() const;
    // The last component of the path.
    QString pathName() const;
    QUrl fileUrl() const;

    // QQmlParserStatus declares this as pure virtual, so it has to be defined even though nothing
    // is prepared here.
    void classBegin() override {}
    // QML calls this after the object's initial property values are set. Before that the setters
    // run one by one, and path, status and type may not belong together yet.
    void componentComplete() override;

signals:
    // Inputs and derived values share this signal, so setting one input makes QML read all the
    // bindings on it again. A new derived property needs no signal of its own unless it depends on
    // more than the inputs.
    void inputsChanged();
    void textsOrInputsChanged();
    void availabilityChanged();

private:
    enum class Availability { unchecked, available, missing };

    // The caller tells whether path or status changed, the two inputs that decide where a finished
    // file lies and whether there is one to look for.
    void changed(bool pathOrStatus);
    void startAvailabilityCheck();
    void attempt();
    void setAvailability(Availability availability);

    QString name_;
    QString path_;
    bool isPeer_ = false;
    QString status_;
    double transferProgress_ = 0;
    // An invalid QVariant, the initial value of this field and the next two, stands for a value
    // that was not given.
    QVariant prepareProgress_;
    QVariant transferSpeed_;
    QVariant remainingTime_;
    bool isImage_ = false;
    bool isVideo_ = false;
    // This is a different thing from completed(), which reads status_ and speaks of the transfer.
    bool complete_ = false;
    Availability availability_ = Availability::unchecked;
    int attempts_ = 0;
    // The bubble owns its timer. As the last member it is destroyed first, while the fields above
    // still exist.
    std::unique_ptr<ClockTimer> retry_;
};

} // namespace tavlimo
