#pragma once

#include "app/features/common/screen_state.h"
#include "app/features/orvanta_apps/orvanta_app_list_model.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

namespace tavlimo {

// One shown copy of the maker's app list (its page, the account page): the directory's entries
// in display order with this application last and marked, the icons that are fetched while it
// is shown, one impression per section and a tap that opens an app's site.
class OrvantaAppsSectionState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString currentAppId READ currentAppId WRITE setCurrentAppId NOTIFY placeChanged FINAL)
    Q_PROPERTY(QString position READ position WRITE setPosition NOTIFY placeChanged FINAL)
    Q_PROPERTY(tavlimo::OrvantaAppListModel* apps READ apps CONSTANT FINAL)
    Q_PROPERTY(bool empty READ empty NOTIFY appsChanged FINAL)
public:
    explicit OrvantaAppsSectionState(QObject* parent = nullptr);
    ~OrvantaAppsSectionState() override;

    QString currentAppId() const { return currentAppId_; }
    void setCurrentAppId(const QString& id);
    QString position() const { return position_; }
    void setPosition(const QString& position);
    OrvantaAppListModel* apps() { return &apps_; }
    bool empty() const { return apps_.rowCount() == 0; }
    bool impressionReported() const { return impressionReported_; }

    // The website with "from=<current id>" added to its query.
    static QString linkWithOrigin(const QString& website, const QString& currentAppId);

    // The section is shown: it loads the list and lets the directory refresh itself when due.
    Q_INVOKABLE void mount();
    Q_INVOKABLE void unmount();
    // A tap on the row of an entry other than this application.
    Q_INVOKABLE void open(const QString& appId);

signals:
    void placeChanged();
    void appsChanged();

private:
    QCoro::Task<> load();
    QCoro::Task<> fetchRemoteIcons();
    void showIcons();

    QString currentAppId_ = QStringLiteral("tavlimo");
    QString position_;
    OrvantaAppListModel apps_;
    QHash<QString, QString> receivedIcons_;
    bool impressionReported_ = false;
    bool mounted_ = false;
};

} // namespace tavlimo
