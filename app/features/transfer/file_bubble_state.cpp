/*
 * Derives what a file bubble shows from its inputs and checks whether a media file is really on
 * disk. The setters store through assign() and report through changed(), so an equal value causes
 * no signal. A new path or status also restarts the disk check, once the component is complete.
 * The check repeats on a timer until the file is found or the attempts run out, and
 * setAvailability() records the outcome.
 */
#include "app/features/transfer/file_bubble_state.h"

#include "app/core/utils/debug_print.h"
#include "app/features/common/screen_services.h"
#include "app/features/transfer/transfer_formats.h"
#include "app/l10n/app_localizations.h"

#include <QFileInfo>

#include <cmath>

namespace tavlimo {

namespace {

template <typename T>
bool assign(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

// Absent and null values both read as 0, so callers need only one test.
double orZero(const QVariant& value) { return value.isValid() && !value.isNull() ? value.toDouble() : 0; }

// Rounds down, so 0.996 gives "99" and "100" is not shown before the fraction reaches 1.
QString wholePercent(double fraction) { return QString::number(qint64(std::floor(fraction * 100))); }

} // namespace

FileBubbleState::FileBubbleState(QObject* parent) : ScreenState(parent)
{
    // The displayed texts depend on both the inputs and the language table, so either change is
    // passed on as one signal.
    connect(this, &FileBubbleState::inputsChanged, this, &FileBubbleState::textsOrInputsChanged);
    connect(this, &ScreenState::textsChanged, this, &FileBubbleState::textsOrInputsChanged);
}

FileBubbleState::~FileBubbleState() = default;

void FileBubbleState::setName(const QString& name)
{
    if (assign(name_, name))
        changed(false);
}

void FileBubbleState::setPath(const QString& path)
{
    if (assign(path_, path))
        changed(true);
}

void FileBubbleState::setIsPeer(bool peer)
{
    if (assign(isPeer_, peer))
        changed(false);
}

void FileBubbleState::setStatus(const QString& status)
{
    if (assign(status_, status))
        changed(true);
}

void FileBubbleState::setTransferProgress(double progress)
{
    if (assign(transferProgress_, progress))
        changed(false);
}

void FileBubbleState::setPrepareProgress(const QVariant& progress)
{
    if (assign(prepareProgress_, progress))
        changed(false);
}

void FileBubbleState::setTransferSpeed(const QVariant& speed)
{
    if (assign(transferSpeed_, speed))
        changed(false);
}

void FileBubbleState::setRemainingTime(const QVariant& seconds)
{
    if (assign(remainingTime_, seconds))
        changed(false);
}

void FileBubbleState::setIsImage(bool image)
{
    if (assign(isImage_, image))
        changed(false);
}

void FileBubbleState::setIsVideo(bool video)
{
    if (assign(isVideo_, video))
        changed(false);
}

void FileBubbleState::changed(bool pathOrStatus)
{
    // Emitted before the check, so listeners see the new input before any change of availability
    // it leads to.
    emit inputsChanged();
    // A bubble that is rebuilt with another path or status looks for its file again.
    if (pathOrStatus && complete_)
        startAvailabilityCheck();
}

void FileBubbleState::componentComplete()
{
    // QML assigns the initial properties before completion. The flag holds back checks during that
    // phase, so a single one starts here with all inputs set.
    complete_ = true;
    startAvailabilityCheck();
}

QString FileBubbleState::availability() const
{
    switch (availability_) {
    case Availability::available:
        return QStringLiteral("available");
    case Availability::missing:
        return QStringLiteral("missing");
    case Availability::unchecked:
        break;
    }
    return QStringLiteral("unchecked");
}

bool FileBubbleState::running() const
{
    return status_ == QLatin1String("preparing") || status_ == QLatin1String("transferring");
}

QString FileBubbleState::contentText() const
{
    const AppLocalizations& texts = this->texts();
    // Each status handled below supplies a lead placed before the name, as in "lead: name"; any
    // other status shows the bare name.
    QString lead;
    if (status_ == QLatin1String("preparing"))
        lead = isPeer_ ? texts.received() : texts.fileSendLabel();
    else if (status_ == QLatin1String("transferring"))
        lead = texts.fileIsBeingTransferred();
    else if (status_ == QLatin1String("failed"))
        lead = texts.transferFailed();
    else if (status_ == QLatin1String("cancelled"))
        lead = isImage_ ? texts.image() : isVideo_ ? texts.video() : texts.file();
    else
        return name_;
    return lead + QStringLiteral(": ") + name_;
}

QString FileBubbleState::statusText() const
{
    const AppLocalizations& texts = this->texts();
    // The percentage appears only once progress is above zero: 0.425 gives "42", while an unset
    // value gives the plain text.
    if (status_ == QLatin1String("preparing"))
        return orZero(prepareProgress_) > 0 ? texts.filePreparingWithProgress(wholePercent(orZero(prepareProgress_)))
                                             : texts.filePreparing();
    if (status_ == QLatin1String("failed"))
        return texts.transferFailed();
    if (status_ == QLatin1String("cancelled"))
        return texts.filePreparingCancelled();
    return {};
}

QString FileBubbleState::speedText() const
{
    const double speed = orZero(transferSpeed_);
    if (status_ != QLatin1String("transferring") || speed <= 0)
        return {};
    // An empty remaining time leaves the speed alone, without the separator.
    const QString remaining = transfer_format::remainingTime(orZero(remainingTime_));
    const QString text = transfer_format::speed(speed);
    return remaining.isEmpty() ? text : text + QStringLiteral(" · ") + remaining;
}

double FileBubbleState::fraction() const
{
    // Preparing has its own progress value; every other status uses the transfer's.
    return status_ == QLatin1String("preparing") ? orZero(prepareProgress_) : transferProgress_;
}

QString FileBubbleState::percentText() const { return wholePercent(fraction()) + QLatin1Char('%'); }

QString FileBubbleState::typeIcon() const { return transfer_format::typeIcon(name_); }

QString FileBubbleState::pathName() const { return QFileInfo(path_).fileName(); }

QUrl FileBubbleState::fileUrl() const { return path_.isEmpty() ? QUrl() : QUrl::fromLocalFile(path_); }

void FileBubbleState::startAvailabilityCheck()
{
    retry_.reset();
    if (!mediaView())
        return;
    // A new path or status gets the full number of attempts. The previous availability stays in
    // place until this check settles.
    attempts_ = 0;
    attempt();
}

// A file counts as present only when it exists, is readable and has content, so one that was
// created but not yet written is tried again. The attempt that reaches the limit settles on
// missing, so n attempts have n - 1 pauses between them.
void FileBubbleState::attempt()
{
    ++attempts_;
    const QFileInfo file(path_);
    bool present = false;
    if (file.exists()) {
        if (file.isReadable())
            present = file.size() > 0;
        else
            debugPrint(QStringLiteral("文件存在但不可读，第 %1 次尝试: ").arg(attempts_) + QStringLiteral("permission denied"));
    }
    if (present)
        return setAvailability(Availability::available);
    if (attempts_ >= kAvailabilityAttempts)
        return setAvailability(Availability::missing);
    // Without services there is no clock to wait on, so no further attempt is scheduled and the
    // availability stays as it was.
    if (services())
        retry_ = services()->clock().schedule(kAvailabilityPause, [this] { attempt(); });
}

void FileBubbleState::setAvailability(Availability availability)
{
    // This can run inside the callback of retry_ itself, so the timer must tolerate being
    // destroyed while it fires.
    retry_.reset();
    // A repeated check with the same outcome emits nothing.
    if (availability_ == availability)
        return;
    availability_ = availability;
    emit availabilityChanged();
}

} // namespace tavlimo
