#pragma once

#include "app/features/orvanta_apps/orvanta_app.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace tavlimo {

class AppLocalizations;

// The rows of the maker's app list as they are drawn: names, taglines in the user's language,
// the icon to show and whether a tap opens the app's site.
class OrvantaAppListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the app list's section")
public:
    enum Role {
        AppIdRole = Qt::UserRole + 1,
        NameRole,
        TaglineRole,
        // The platforms joined by " · ", empty when the entry names none.
        PlatformsRole,
        // A bundled asset or a cached file; empty for the placeholder.
        IconSourceRole,
        CurrentRole,
        TappableRole,
        AccessibleLabelRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setApps(const QList<OrvantaApp>& apps, const QString& currentAppId, const AppLocalizations& texts);
    // The icons fetched so far, by icon address; rows that use one are redrawn.
    void setIconFiles(const QHash<QString, QString>& files);
    const QList<OrvantaApp>& apps() const { return apps_; }

    // The line under the name: this app's and the maker's known apps' own words, else the entry's.
    static QString taglineFor(const OrvantaApp& app, const AppLocalizations& texts);
    // A website is only opened over https; an entry with another scheme is shown, not tappable.
    static bool opensWebsite(const OrvantaApp& app);

private:
    QString iconSourceFor(const OrvantaApp& app) const;

    QList<OrvantaApp> apps_;
    QStringList taglines_;
    QString currentAppId_;
    QHash<QString, QString> iconFiles_;
};

} // namespace tavlimo
