#pragma once

#include "app/core/models/file_manager_entry.h"
#include "app/core/utils/clock.h"
#include "app/features/common/screen_state.h"
#include "app/features/file_manager/file_list_model.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace tavlimo {

// The list of one side of the file manager, sent or received: it reloads the index when it is
// first shown, when its side changes and when the user refreshes; sorts by name, date, size or
// type; searches by name and kind; and deletes one file or every file of the side. The sort,
// the search text and the kind carry over from one side to the other.
class FileListState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool sent READ sent WRITE setSent NOTIFY sentChanged FINAL)
    Q_PROPERTY(tavlimo::FileListModel* files READ files CONSTANT FINAL)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged FINAL)
    Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged FINAL)
    Q_PROPERTY(QString sortKey READ sortKey NOTIFY sortChanged FINAL)
    Q_PROPERTY(bool ascending READ ascending NOTIFY sortChanged FINAL)
    Q_PROPERTY(QString sortLabel READ sortLabel NOTIFY sortChanged FINAL)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchChanged FINAL)
    Q_PROPERTY(int selectedKind READ selectedKind NOTIFY searchChanged FINAL)
    Q_PROPERTY(QString selectedKindLabel READ selectedKindLabel NOTIFY searchChanged FINAL)
    Q_PROPERTY(QStringList sortKeys READ sortKeys CONSTANT FINAL)
    Q_PROPERTY(QStringList kindLabels READ kindLabels NOTIFY textsChanged FINAL)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY sentChanged FINAL)
    Q_PROPERTY(QString emptyHint READ emptyHint NOTIFY sentChanged FINAL)
    Q_PROPERTY(QString deleteAllText READ deleteAllText NOTIFY sentChanged FINAL)
public:
    explicit FileListState(QObject* parent = nullptr);
    ~FileListState() override;

    bool sent() const { return sent_; }
    void setSent(bool sent);
    FileListModel* files() { return &files_; }
    bool loading() const { return loading_; }
    bool empty() const { return files_.rowCount() == 0; }
    QString sortKey() const { return sortKey_; }
    bool ascending() const { return ascending_; }
    // The label of the key followed by "↑" or "↓".
    QString sortLabel() const;
    QString searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    // An index of the kinds (image … other), or -1 for every kind.
    int selectedKind() const { return selectedKind_ ? int(*selectedKind_) : -1; }
    QString selectedKindLabel() const;
    // "name", "date", "size", "type".
    QStringList sortKeys() const;
    // The labels of the kinds, in their order.
    QStringList kindLabels() const;
    QString emptyTitle() const;
    QString emptyHint() const;
    QString deleteAllText() const;

    // Shown: the list loads after its first frame.
    Q_INVOKABLE void mount();
    Q_INVOKABLE void unmount();
    Q_INVOKABLE void load();
    // A choice in the sort dialog.
    Q_INVOKABLE void chooseSort(const QString& key);
    // A choice in the kind selector: an index of the kinds, or -1 for all.
    Q_INVOKABLE void selectKind(int kind);
    Q_INVOKABLE void search();
    // The failed-load dialog has closed.
    Q_INVOKABLE void errorDialogClosed();

    Q_INVOKABLE QVariantMap entryAt(int row) const;
    // The action menu's message: size and date of the entry.
    Q_INVOKABLE QString actionMenuMessage(int row) const;
    Q_INVOKABLE QString deleteText(int row) const;
    Q_INVOKABLE void deleteEntry(int row);
    Q_INVOKABLE void deleteAll();

signals:
    void sentChanged();
    void loadingChanged();
    void emptyChanged();
    void sortChanged();
    void searchChanged();
    // A load failed: the dialog's text.
    void loadFailed(const QString& text);

private:
    QCoro::Task<> loadFiles();
    QCoro::Task<> deleteOne(FileManagerEntry entry);
    QCoro::Task<> deleteSide(bool sent);
    void show(std::vector<FileManagerEntry> entries);
    void setLoading(bool loading);

    bool sent_ = false;
    FileListModel files_;
    bool mounted_ = false;
    bool loading_ = true;
    QString sortKey_ = QStringLiteral("date");
    bool ascending_ = false;
    QString searchText_;
    std::optional<FileType> selectedKind_;
    std::unique_ptr<ClockTimer> firstFrame_;
};

} // namespace tavlimo
