#include "app/core/services/file_service/send_folder_copies.h"

#include "app/core/models/message_model.h"
#include "app/core/services/message_store_service.h"
#include "app/core/utils/async.h"
#include "app/core/utils/path_manager.h"

#include <QFile>
#include <QFileInfo>

#include <QCoroTimer>

#include <algorithm>
#include <stdexcept>

namespace tavlimo {

void SendFolderCopies::end(const QString& transferId)
{
    preparing_.remove(transferId);
    cancelled_.remove(transferId);
}

bool SendFolderCopies::cancelPreparing(const QString& transferId)
{
    if (!preparing_.contains(transferId))
        return false;
    cancelled_.insert(transferId);
    logger_.info(QStringLiteral("已请求取消文件准备: ") + transferId);
    return true;
}

QCoro::Task<bool> SendFolderCopies::copy(QString sourcePath, QString targetPath, QString transferId, qint64 total)
{
    QFile source(sourcePath);
    QFile target(targetPath);
    try {
        PathManager::ensureFolder(QFileInfo(targetPath).absolutePath());
        logger_.info(QStringLiteral("开始复制文件: %1 字节").arg(total));
        if (!source.open(QIODevice::ReadOnly))
            throw std::runtime_error(source.errorString().toStdString());
        if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error(target.errorString().toStdString());
        qint64 copied = 0;
        int lastPercent = -1;
        while (copied < total) {
            if (cancelled_.contains(transferId)) {
                source.close();
                target.close();
                QFile::remove(targetPath);
                logger_.info(QStringLiteral("文件复制已取消: ") + transferId);
                co_return false;
            }
            const QByteArray block = source.read(std::min(kBlockSize, total - copied));
            if (block.isEmpty())
                break;
            if (target.write(block) != block.size())
                throw std::runtime_error(target.errorString().toStdString());
            copied += block.size();
            const int percent = int(copied * 100 / total);
            if (percent != lastPercent) {
                logger_.info(QStringLiteral("复制进度: %1% (%2/%3)").arg(percent).arg(copied).arg(total));
                updatePrepareProgress(transferId, double(copied) / double(total));
            }
            // Let the interface, a cancellation and the other transfers run between blocks.
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            lastPercent = percent;
        }
        if (!target.flush())
            throw std::runtime_error(target.errorString().toStdString());
        target.close();
        source.close();
        logger_.info(QStringLiteral("文件复制完成: %1 字节").arg(copied));
        co_return true;
    } catch (...) {
        source.close();
        target.close();
        QFile::remove(targetPath);
        logger_.severe(QStringLiteral("文件复制失败: ") + describeException(std::current_exception()));
        throw;
    }
}

void SendFolderCopies::updatePrepareProgress(const QString& transferId, double progress)
{
    logger_.info(QStringLiteral("准备进度: %1%").arg(qRound(progress * 100)));
    const auto message = messageStore_.getMessageByTransferId(transferId);
    if (!message) {
        logger_.warning(QStringLiteral("未找到消息: transferId=") + transferId);
        return;
    }
    messageStore_.updateMessage(message->copyWithPrepareProgress(progress));
}

} // namespace tavlimo
