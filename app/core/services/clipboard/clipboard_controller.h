#pragma once

#include "app/core/platform/preference_store.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

namespace tavlimo {

// The clipboard sync controller. Sync needs a signed-in account, which this build does not
// have yet; it keeps the chosen origin and stays idle.
class ClipboardController : public QObject {
    Q_OBJECT
public:
    static constexpr char originKey[] = "clipboard.origin";
    static constexpr char defaultOrigin[] = "https://clipboard.orvanta.app";

    static ClipboardController& instance();
    explicit ClipboardController(PreferenceStore& preferences);

    // Does its work only the first time.
    QCoro::Task<> initialize();
    const QString& origin() const { return origin_; }

signals:
    void changed();

private:
    PreferenceStore& preferences_;
    bool initialized_ = false;
    QString origin_;
};

} // namespace tavlimo
