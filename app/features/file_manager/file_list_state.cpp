#include "app/features/file_manager/file_list_state.h"

#include "app/core/services/file_manager_service.h"
#include "app/core/utils/async.h"
#include "app/features/common/screen_services.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>

namespace tavlimo {

namespace {

const Logger& logger()
{
    static const Logger log(QStringLiteral("FileListState"));
    return log;
}

constexpr FileType kKinds[] = {FileType::image,    FileType::video,       FileType::audio, FileType::document,
                               FileType::archive,  FileType::application, FileType::other};

QString kindLabel(const AppLocalizations& texts, FileType type)
{
    switch (type) {
    case FileType::image:
        return texts.image();
    case FileType::video:
        return texts.video();
    case FileType::audio:
        return texts.audio();
    case FileType::document:
        return texts.document();
    case FileType::archive:
        return texts.archive();
    case FileType::application:
        return texts.application();
    case FileType::other:
        break;
    }
    return texts.other();
}

QString keyLabel(const AppLocalizations& texts, const QString& key)
{
    if (key == QLatin1String("name"))
        return texts.name();
    if (key == QLatin1String("date"))
        return texts.date();
    if (key == QLatin1String("size"))
        return texts.size();
    if (key == QLatin1String("type"))
        return texts.type();
    return {};
}

} // namespace

FileListState::FileListState(QObject* parent) : ScreenState(parent)
{
    auto emptyMayHaveChanged = [this, wasEmpty = std::make_shared<bool>(true)] {
        if (*wasEmpty == empty())
            return;
        *wasEmpty = empty();
        emit emptyChanged();
    };
    connect(&files_, &QAbstractItemModel::modelReset, this, emptyMayHaveChanged);
    connect(&files_, &QAbstractItemModel::rowsRemoved, this, emptyMayHaveChanged);
    connect(this, &ScreenState::textsChanged, this, [this] {
        emit sortChanged();
        emit searchChanged();
        emit sentChanged();
    });
}

FileListState::~FileListState() = default;

void FileListState::setSent(bool sent)
{
    if (sent_ == sent)
        return;
    sent_ = sent;
    emit sentChanged();
    if (mounted_)
        load();
}

QString FileListState::sortLabel() const
{
    const QString label = keyLabel(texts(), sortKey_);
    if (label.isEmpty())
        return {};
    return label + (ascending_ ? QStringLiteral("↑") : QStringLiteral("↓"));
}

void FileListState::setSearchText(const QString& text)
{
    if (searchText_ == text)
        return;
    searchText_ = text;
    emit searchChanged();
}

QString FileListState::selectedKindLabel() const
{
    return selectedKind_ ? kindLabel(texts(), *selectedKind_) : texts().all();
}

QStringList FileListState::sortKeys() const
{
    return {QStringLiteral("name"), QStringLiteral("date"), QStringLiteral("size"), QStringLiteral("type")};
}

QStringList FileListState::kindLabels() const
{
    QStringList labels;
    for (FileType type : kKinds)
        labels << kindLabel(texts(), type);
    return labels;
}

QString FileListState::emptyTitle() const { return sent_ ? texts().noSentFiles() : texts().noReceivedFiles(); }

QString FileListState::emptyHint() const
{
    return sent_ ? texts().fileEmptySentHint() : texts().fileEmptyReceivedHint();
}

QString FileListState::deleteAllText() const
{
    return sent_ ? texts().confirmDeleteAllSent() : texts().confirmDeleteAllReceived();
}

void FileListState::mount()
{
    if (mounted_ || !services())
        return;
    mounted_ = true;
    firstFrame_ = services()->clock().schedule(std::chrono::milliseconds(0), [this] { load(); });
}

void FileListState::unmount()
{
    mounted_ = false;
    firstFrame_.reset();
}

void FileListState::load()
{
    if (mounted_)
        startDetached(loadFiles(), logger(), QStringLiteral("加载文件失败: "));
}

QCoro::Task<> FileListState::loadFiles()
{
    QPointer<FileListState> self(this);
    FileManagerService* index = services()->parts().fileIndex;
    setLoading(true);
    std::optional<QString> failure;
    try {
        if (!index)
            throw std::runtime_error("no file index");
        co_await index->refreshFiles();
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    if (!self || !self->mounted_)
        co_return;
    if (failure) {
        // The entries shown before stay; the spinner goes once the dialog has closed.
        emit loadFailed(texts().errorOccurred() + QStringLiteral(": ") + *failure);
        co_return;
    }
    show(sent_ ? index->getSentFiles() : index->getReceivedFiles());
    setLoading(false);
}

void FileListState::errorDialogClosed()
{
    if (mounted_)
        setLoading(false);
}

void FileListState::show(std::vector<FileManagerEntry> entries)
{
    FileManagerService::sortFiles(entries, ascending_, sortKey_);
    files_.setEntries(std::move(entries));
}

void FileListState::chooseSort(const QString& key)
{
    if (!sortKeys().contains(key))
        return;
    if (key == sortKey_) {
        ascending_ = !ascending_;
    } else {
        sortKey_ = key;
        ascending_ = key == QLatin1String("name") || key == QLatin1String("type");
    }
    emit sortChanged();
    show(files_.entries());
}

void FileListState::selectKind(int kind)
{
    if (kind >= 0 && kind < int(std::size(kKinds)))
        selectedKind_ = kKinds[kind];
    else
        selectedKind_.reset();
    emit searchChanged();
}

void FileListState::search()
{
    FileManagerService* index = services() ? services()->parts().fileIndex : nullptr;
    if (!index)
        return;
    const std::optional<QString> text = searchText_.isEmpty() ? std::nullopt : std::optional(searchText_);
    show(index->searchFiles(selectedKind_, sent_, text));
}

QVariantMap FileListState::entryAt(int row) const
{
    if (row < 0 || row >= files_.rowCount())
        return {};
    return FileListModel::toVariant(files_.entries().at(row));
}

QString FileListState::actionMenuMessage(int row) const
{
    if (row < 0 || row >= files_.rowCount())
        return {};
    const FileManagerEntry& entry = files_.entries().at(row);
    const AppLocalizations& texts = this->texts();
    return texts.size() + QStringLiteral(": ") + entry.formattedSize() + QStringLiteral(" | ") + texts.date()
           + QStringLiteral(": ") + entry.formattedDate();
}

QString FileListState::deleteText(int row) const
{
    if (row < 0 || row >= files_.rowCount())
        return {};
    return texts().confirmDeleteFile(files_.entries().at(row).name());
}

void FileListState::deleteEntry(int row)
{
    if (mounted_ && row >= 0 && row < files_.rowCount())
        startDetached(deleteOne(files_.entries().at(row)), logger(), QStringLiteral("删除文件失败: "));
}

void FileListState::deleteAll()
{
    if (mounted_)
        startDetached(deleteSide(sent_), logger(), QStringLiteral("删除所有文件失败: "));
}

QCoro::Task<> FileListState::deleteOne(FileManagerEntry entry)
{
    QPointer<FileListState> self(this);
    FileManagerService* index = services()->parts().fileIndex;
    if (!index)
        co_return;
    const bool deleted = co_await index->deleteFile(entry);
    if (deleted && self && self->mounted_)
        self->files_.removeId(entry.id());
}

QCoro::Task<> FileListState::deleteSide(bool sent)
{
    QPointer<FileListState> self(this);
    FileManagerService* index = services()->parts().fileIndex;
    if (!index)
        co_return;
    const bool deleted = co_await index->deleteAllFiles(sent);
    if (deleted && self && self->mounted_)
        self->files_.setEntries({});
}

void FileListState::setLoading(bool loading)
{
    if (loading_ == loading)
        return;
    loading_ = loading;
    emit loadingChanged();
}

} // namespace tavlimo
