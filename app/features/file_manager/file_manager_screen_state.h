#pragma once

#include "app/features/common/screen_state.h"

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

namespace tavlimo {

// The page of the files tab: it waits for the index of stored files to be ready, then shows
// the received files (segment 1) or the sent files (segment 0).
class FileManagerScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged FINAL)
    Q_PROPERTY(int segment READ segment NOTIFY segmentChanged FINAL)
    Q_PROPERTY(bool showsSent READ showsSent NOTIFY segmentChanged FINAL)
    Q_PROPERTY(QStringList segments READ segments NOTIFY textsChanged FINAL)
public:
    using ScreenState::ScreenState;

    bool loading() const { return loading_; }
    int segment() const { return segment_; }
    bool showsSent() const { return segment_ == 0; }
    QStringList segments() const;

    Q_INVOKABLE void mount();
    Q_INVOKABLE void unmount() { mounted_ = false; }
    Q_INVOKABLE void selectSegment(int segment);

signals:
    void loadingChanged();
    void segmentChanged();

private:
    QCoro::Task<> initialize();

    bool mounted_ = false;
    bool loading_ = true;
    int segment_ = 1;
};

} // namespace tavlimo
