/*
 * Follows the CLIPBOARD selection over a private xcb connection and reads the list of formats its
 * owner offers. connect() opens the connection, makes a window, subscribes to XFixes notices and
 * hands out an object only after a first sync() succeeds. From then on events are read only inside
 * sync() and targets(), and both pass them to take(), which updates the shared state_ and
 * answeredProperty_. Nothing here locks, so calls on one object must not overlap.
 */
#include "host/platform/x11_clipboard_owner.h"

#include <QDeadlineTimer>
#include <QSet>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <poll.h>

namespace tavlimo::host {

namespace {

// An owner offering more targets than this is not read.
constexpr quint32 kMaxTargets = 1024;
// Tested before new names are added, so the cache can pass it: with 4096 names held, a list of
// 1024 new ones brings it to 5120, and the next call clears it.
constexpr std::size_t kMaxCachedAtomNames = 4096;

// The targets that name no content of their own.
const QSet<QString> kMetaTargets = {QStringLiteral("TARGETS"), QStringLiteral("TIMESTAMP"),
                                    QStringLiteral("MULTIPLE"), QStringLiteral("SAVE_TARGETS"),
                                    QStringLiteral("DELETE"), QStringLiteral("INCR")};

// xcb allocates replies and events with malloc, so they are released with free, not delete.
template <typename Reply> using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply> ReplyPointer<Reply> owned(Reply* reply) { return ReplyPointer<Reply>(reply, &std::free); }

quint32 internAtom(xcb_connection_t* connection, const char* name)
{
    // The 0 lets the server create an atom that does not exist yet, so NONE means that the request
    // itself failed.
    const auto reply = owned(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

std::unique_ptr<X11ClipboardOwner> X11ClipboardOwner::connect()
{
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect never returns null: a failed connection is an object in an error state, which
    // still has to be disconnected.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    // The query also tells the server which version this client speaks, which XFixes expects
    // before its other requests.
    const auto version =
        xfixes && xfixes->present
            ? owned(xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 5, 0), nullptr))
            : owned<xcb_xfixes_query_version_reply_t>(nullptr);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The iterator can only step forward. For display ":0.1" the number is 1, so it steps once;
    // running out of screens leaves rem at 0.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (!version || screens.rem == 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    Atoms atoms;
    atoms.clipboard = internAtom(connection, "CLIPBOARD");
    atoms.targets = internAtom(connection, "TARGETS");
    atoms.property = internAtom(connection, "_TAVLIMO_CLIPBOARD_TARGETS");

    // A window of its own that receives the conversions it asks for; it is never shown.
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    // The last two events are needed as well, since an owner that closes its window or quits gives
    // up the clipboard without a new owner being set.
    xcb_xfixes_select_selection_input(connection, window, atoms.clipboard,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                          | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                          | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    // The object owns the connection from here on, so a failed sync below closes it through the
    // destructor. The server assigns XFixes event numbers at run time, hence the stored base.
    auto owner = std::unique_ptr<X11ClipboardOwner>(
        new X11ClipboardOwner(connection, window, atoms, static_cast<quint8>(xfixes->first_event)));
    // An owner from before the subscription sends no event. This call finds it by asking, so
    // changes goes from 0 to 1 while acquiredAt stays 0.
    if (!owner->sync())
        return nullptr;
    return owner;
}

X11ClipboardOwner::X11ClipboardOwner(xcb_connection_t* connection, quint32 window, Atoms atoms, quint8 xfixesEvent)
    : connection_(connection)
    , window_(window)
    , atoms_(atoms)
    , xfixesEvent_(xfixesEvent)
{
}

// Disconnecting also makes the server destroy the window and end the subscription.
X11ClipboardOwner::~X11ClipboardOwner() { xcb_disconnect(connection_); }

void X11ClipboardOwner::take(void* raw)
{
    const auto event = owned(static_cast<xcb_generic_event_t*>(raw));
    // The top bit marks an event that another client sent, as selection owners do with their
    // answers: SelectionNotify, 31, arrives as 159 and would match nothing unmasked.
    const quint8 type = event->response_type & 0x7f;
    if (type == xfixesEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto* change = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event.get());
        if (change->selection != atoms_.clipboard)
            return;
        ++state_.changes;
        state_.owner = change->owner;
        state_.acquiredAt = change->selection_timestamp;
    } else if (type == XCB_SELECTION_NOTIFY) {
        const auto* answer = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
        if (answer->requestor == window_ && answer->selection == atoms_.clipboard && answer->target == atoms_.targets)
            answeredProperty_ = answer->property;
    }
}

void X11ClipboardOwner::drainQueued()
{
    // Takes only what xcb has already read and never reads the socket, so it cannot wait.
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection_))
        take(event);
}

std::optional<X11ClipboardOwner::State> X11ClipboardOwner::sync()
{
    const auto reply = owned(xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, atoms_.clipboard), nullptr));
    if (!reply || xcb_connection_has_error(connection_))
        return std::nullopt;
    // Every event the server sent before its answer came ahead of it and waits in the queue
    // (with perhaps some it sent after, which only count sooner).
    const quint64 before = state_.changes;
    drainQueued();
    // The reply is used only when no event was counted, because a queued event may be newer than
    // the reply and must not be overwritten by it.
    if (state_.changes == before && reply->owner != state_.owner) {
        // An owner that changed without a word (it never should) counts as a change all the same.
        ++state_.changes;
        state_.owner = reply->owner;
    }
    return state_;
}

std::optional<QStringList> X11ClipboardOwner::targets(std::chrono::milliseconds wait)
{
    // An answer still owed to an earlier request is not taken for this one's.
    drainQueued();
    // Reset after the drain, since draining can itself set it.
    answeredProperty_.reset();
    // An answer that came after an earlier call gave up may still lie in the property.
    xcb_delete_property(connection_, window_, atoms_.property);
    xcb_convert_selection(connection_, window_, atoms_.clipboard, atoms_.targets, atoms_.property, XCB_CURRENT_TIME);
    // xcb buffers requests; without the flush the owner might not be asked before the deadline.
    xcb_flush(connection_);
    const QDeadlineTimer deadline(wait);
    while (!answeredProperty_) {
        // Events xcb has already read do not make the descriptor readable, so they are taken
        // before poll sleeps. Clipboard changes that arrive meanwhile are counted as usual.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_))
            take(event);
        if (answeredProperty_)
            break;
        // Tested after the events are taken, so an answer already here counts even when the time
        // is up.
        if (xcb_connection_has_error(connection_) || deadline.hasExpired())
            return std::nullopt;
        // An early or interrupted wake-up only goes round the loop again with the time that is
        // left.
        pollfd readable {xcb_get_file_descriptor(connection_), POLLIN, 0};
        ::poll(&readable, 1, static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
    if (*answeredProperty_ == XCB_ATOM_NONE)
        return std::nullopt;
    // Lengths count units of 4 bytes, so the limit is a number of atoms: a list of 1025 leaves
    // bytes_after at 4. The 1 deletes the property once it is read to its end.
    const auto property = owned(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 1, window_, *answeredProperty_, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxTargets),
        nullptr));
    // A list of atoms, whole: anything else (an INCR transfer among them), or a list too long to
    // read at once, is no answer.
    if (!property || (property->type != XCB_ATOM_ATOM && property->type != atoms_.targets) || property->format != 32
        || property->bytes_after != 0)
        return std::nullopt;
    // Format 32 means 4 bytes an item, so a value of 20 bytes holds 5 atoms.
    const int count = xcb_get_property_value_length(property.get()) / 4;
    return namesOf(static_cast<const quint32*>(xcb_get_property_value(property.get())), count);
}

std::optional<QStringList> X11ClipboardOwner::namesOf(const quint32* atoms, int count)
{
    // Cleared before the lookups, because the names of this list are read back from the map below.
    if (atomNames_.size() > kMaxCachedAtomNames)
        atomNames_.clear();
    // Asked all at once: one wait for every name not known yet.
    std::map<quint32, xcb_get_atom_name_cookie_t> asked;
    for (int i = 0; i < count; ++i)
        if (atoms[i] != XCB_ATOM_NONE && !atomNames_.count(atoms[i]) && !asked.count(atoms[i]))
            asked.emplace(atoms[i], xcb_get_atom_name(connection_, atoms[i]));
    for (const auto& [atom, cookie] : asked) {
        const auto name = owned(xcb_get_atom_name_reply(connection_, cookie, nullptr));
        // One atom without a name rejects the whole list rather than shortening it.
        if (!name)
            return std::nullopt;
        atomNames_[atom] = QString::fromUtf8(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
    }
    QStringList names;
    for (int i = 0; i < count; ++i) {
        const auto known = atomNames_.find(atoms[i]);
        // Keeps the owner's order and the first of any repeats: TARGETS, text/plain, text/html,
        // text/plain becomes text/plain, text/html. Zero atoms were never looked up and drop out
        // here.
        if (known == atomNames_.end() || kMetaTargets.contains(known->second) || names.contains(known->second))
            continue;
        names.append(known->second);
    }
    return names;
}

} // namespace tavlimo::host
