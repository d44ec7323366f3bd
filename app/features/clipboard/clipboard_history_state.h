#pragma once

#include "app/features/clipboard/clipboard_records_state.h"

namespace tavlimo {

// The whole clipboard history, newest first, or the reason it cannot be shown.
class ClipboardHistoryState : public ClipboardRecordsState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString message READ message NOTIFY changed FINAL)
    Q_PROPERTY(bool canRefresh READ canRefresh NOTIFY changed FINAL)
public:
    using ClipboardRecordsState::ClipboardRecordsState;

    // Empty while the list shows.
    QString message() const;
    bool canRefresh() const;

    Q_INVOKABLE void refresh();
};

} // namespace tavlimo
