#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tavlimo {

class AppLocalizations;
class ScreenServices;

// What the state of every screen is handed by its view: the services it reaches and the message
// table of the view's language (English until the view hands one over).
class ScreenState : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(tavlimo::ScreenServices* services READ services WRITE setServices NOTIFY servicesChanged FINAL)
    Q_PROPERTY(const tavlimo::AppLocalizations* texts READ textTable WRITE setTexts NOTIFY textsChanged FINAL)
public:
    using QObject::QObject;

    ScreenServices* services() const { return services_; }
    void setServices(ScreenServices* services);
    const AppLocalizations* textTable() const { return texts_; }
    void setTexts(const AppLocalizations* texts);
    // The table to read texts from.
    const AppLocalizations& texts() const;

signals:
    void servicesChanged();
    void textsChanged();

private:
    ScreenServices* services_ = nullptr;
    const AppLocalizations* texts_ = nullptr;
};

} // namespace tavlimo
