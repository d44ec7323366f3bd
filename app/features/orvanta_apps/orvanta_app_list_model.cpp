/*
 * Presents a list of apps as rows for a QML view. setApps replaces the rows and works out every
 * tagline once, in the language of the texts it is given, while data derives the icon, the
 * platform line and the tappable flag when a role is asked for. The icon files arrive separately
 * through setIconFiles and are looked up by icon address, so a row can be drawn before its icon is
 * there.
 */
#include "app/features/orvanta_apps/orvanta_app_list_model.h"

#include "app/l10n/app_localizations.h"

#include <QUrl>

namespace tavlimo {

int OrvantaAppListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(apps_.size());
}

QHash<int, QByteArray> OrvantaAppListModel::roleNames() const
{
    return {{AppIdRole, "appId"},         {NameRole, "name"},       {TaglineRole, "tagline"},
            {PlatformsRole, "platforms"}, {IconSourceRole, "iconSource"}, {CurrentRole, "current"},
            {TappableRole, "tappable"},   {AccessibleLabelRole, "accessibleLabel"}};
}

QVariant OrvantaAppListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= apps_.size())
        return {};
    const OrvantaApp& app = apps_[index.row()];
    const bool current = app.id == currentAppId_;
    switch (role) {
    case AppIdRole:
        return app.id;
    case NameRole:
        return app.name;
    case TaglineRole:
        // taglines_ runs parallel to apps_, one entry per row, so the same row number fits both.
        return taglines_[index.row()];
    case PlatformsRole:
        return app.platforms.join(QStringLiteral(" · "));
    case IconSourceRole:
        return iconSourceFor(app);
    case CurrentRole:
        return current;
    case TappableRole:
        return !current && opensWebsite(app);
    case AccessibleLabelRole:
        return app.name + QStringLiteral("，") + taglines_[index.row()] + QStringLiteral("，")
               + app.platforms.join(QLatin1Char(' '));
    default:
        return {};
    }
}

void OrvantaAppListModel::setApps(const QList<OrvantaApp>& apps, const QString& currentAppId,
                                  const AppLocalizations& texts)
{
    beginResetModel();
    // The caller may pass the list that apps() returns, to renew the taglines after a language
    // change; assigning a list to itself leaves it unchanged.
    apps_ = apps;
    currentAppId_ = currentAppId;
    taglines_.clear();
    for (const OrvantaApp& app : apps_)
        taglines_.append(taglineFor(app, texts));
    endResetModel();
}

void OrvantaAppListModel::setIconFiles(const QHash<QString, QString>& files)
{
    iconFiles_ = files;
    // Without rows there is no first or last index to name in the signal. With rows the range
    // spans them all, because the whole map was replaced.
    if (!apps_.isEmpty())
        emit dataChanged(index(0), index(int(apps_.size()) - 1), {IconSourceRole});
}

QString OrvantaAppListModel::iconSourceFor(const OrvantaApp& app) const
{
    if (app.hasBundledIcon())
        return QStringLiteral("qrc:/") + app.assetPath();
    if (!app.iconUrl)
        return {};
    const auto file = iconFiles_.constFind(*app.iconUrl);
    return file == iconFiles_.constEnd() ? QString() : QUrl::fromLocalFile(*file).toString();
}

QString OrvantaAppListModel::taglineFor(const OrvantaApp& app, const AppLocalizations& texts)
{
    if (app.id == QLatin1String("tavlimo"))
        return texts.appDirTavlimoTagline();
    if (app.id == QLatin1String("keplio"))
        return texts.appDirKeplioTagline();
    if (app.id == QLatin1String("murmo"))
        return texts.appDirMurmoTagline();
    if (app.id == QLatin1String("pixoro"))
        return texts.appDirPixoroTagline();
    return app.tagline.value_or(QString());
}

bool OrvantaAppListModel::opensWebsite(const OrvantaApp& app)
{
    // In strict mode a malformed address yields an empty QUrl, whose scheme is empty, so the
    // answer is false. QUrl lower-cases the scheme, so "HTTPS" passes too.
    return app.website && QUrl(*app.website, QUrl::StrictMode).scheme() == QLatin1String("https");
}

} // namespace tavlimo
