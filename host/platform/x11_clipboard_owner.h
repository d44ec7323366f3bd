#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

struct xcb_connection_t;

namespace tavlimo::host {

// Who holds the X server's CLIPBOARD selection, as the server itself tells it on a connection of
// this object's own: the owner window, the time it took the selection, and a count of every
// change (XFixes selection events: a new owner, or a new time of the same owner, or an owner
// gone). Qt's clipboard hears of a new owner only once its event loop gets to the notice, which
// a read in progress does not wait for; asking the server here, a change made while content is
// read is seen before that content is handed on.
class X11ClipboardOwner {
public:
    struct State {
        quint32 owner = 0;      // the owner window; 0 when nobody holds the clipboard
        quint32 acquiredAt = 0; // the server time at which it took the clipboard, when a change told it
        quint64 changes = 0;    // every change since this object was made
        bool operator==(const State&) const = default;
    };

    // None without an X server (DISPLAY) that has the XFixes extension.
    static std::unique_ptr<X11ClipboardOwner> connect();
    ~X11ClipboardOwner();
    X11ClipboardOwner(const X11ClipboardOwner&) = delete;
    X11ClipboardOwner& operator=(const X11ClipboardOwner&) = delete;

    // One round trip to the server, so that every change it made before answering is counted.
    // None once the connection is lost.
    std::optional<State> sync();
    // The types the current owner offers (its TARGETS, asked afresh, by their X names), or none
    // when it does not answer within `wait`, refuses, or answers something that is no list of
    // targets. The meta targets (TARGETS, TIMESTAMP, MULTIPLE …) are left out.
    std::optional<QStringList> targets(std::chrono::milliseconds wait);

private:
    struct Atoms {
        quint32 clipboard = 0;
        quint32 targets = 0;
        quint32 property = 0;
    };

    X11ClipboardOwner(xcb_connection_t* connection, quint32 window, Atoms atoms, quint8 xfixesEvent);
    // Counts a selection change, or keeps the answer to a conversion this object asked for; the
    // event is freed.
    void take(void* event);
    void drainQueued();
    std::optional<QStringList> namesOf(const quint32* atoms, int count);

    xcb_connection_t* connection_;
    quint32 window_;
    Atoms atoms_;
    quint8 xfixesEvent_;
    State state_;
    std::optional<quint32> answeredProperty_; // the property of the last SelectionNotify (0: refused)
    std::map<quint32, QString> atomNames_;
};

} // namespace tavlimo::host
