#include "app/features/file_manager/file_manager_screen_state.h"

#include "app/core/services/file_manager_service.h"
#include "app/core/utils/async.h"
#include "app/features/common/screen_services.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>

namespace tavlimo {

namespace {

const Logger& logger()
{
    static const Logger log(QStringLiteral("FileManagerScreenState"));
    return log;
}

} // namespace

QStringList FileManagerScreenState::segments() const { return {texts().sent(), texts().received()}; }

void FileManagerScreenState::mount()
{
    if (mounted_ || !services())
        return;
    mounted_ = true;
    startDetached(initialize(), logger(), QStringLiteral("FileManagerService初始化失败: "));
}

QCoro::Task<> FileManagerScreenState::initialize()
{
    QPointer<FileManagerScreenState> self(this);
    // The index logs its own failures and never throws; the lists report theirs when they load.
    if (FileManagerService* index = services()->parts().fileIndex)
        co_await index->init();
    if (self && self->mounted_ && self->loading_) {
        self->loading_ = false;
        emit self->loadingChanged();
    }
}

void FileManagerScreenState::selectSegment(int segment)
{
    if (segment < 0 || segment > 1 || segment == segment_)
        return;
    segment_ = segment;
    emit segmentChanged();
}

} // namespace tavlimo
