// Another program on the X server that holds the CLIPBOARD selection and answers its requests
// itself, the way a password manager or a hostile program might:
//   tavlimo_x_clipboard_owner MODE TEXT [SECOND_TEXT]
// It offers TEXT as plain text and prints "owned" once it holds the clipboard. MODE:
//   plain            nothing else
//   slow-hint        also KDE's password-manager hint, answered "secret" only after six seconds
//   empty-hint       also the hint, answered with nothing
//   unreadable-hint  also the hint, whose every request is refused
//   switch-owner     when it has named its types, a second window of it takes the clipboard with
//                    SECOND_TEXT and the hint, before the first one's answer reaches the reader;
//                    a request for the text then finds the second owner
// It ends when nobody of it holds the clipboard any more, or after two minutes.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

xcb_connection_t* connection = nullptr;

xcb_atom_t atom(const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

struct Owner {
    xcb_window_t window = XCB_WINDOW_NONE;
    std::string text;
    bool hint = false;
    bool owns = false;
};

struct Atoms {
    xcb_atom_t clipboard, targets, utf8, textPlainUtf8, textPlain, hint;
};

void answer(const xcb_selection_request_event_t& request, xcb_atom_t property)
{
    xcb_selection_notify_event_t notify {};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = property;
    xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(connection);
}

void put(const xcb_selection_request_event_t& request, xcb_atom_t type, int format, const void* data, uint32_t units)
{
    const xcb_atom_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property, type,
                        static_cast<uint8_t>(format), units, data);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: tavlimo_x_clipboard_owner MODE TEXT [SECOND_TEXT]\n", stderr);
        return 2;
    }
    const std::string mode = argv[1];
    int screenNumber = 0;
    connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        std::fputs("no X server\n", stderr);
        return 3;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    const Atoms atoms {atom("CLIPBOARD"),  atom("TARGETS"),    atom("UTF8_STRING"),
                       atom("text/plain;charset=utf-8"), atom("text/plain"), atom("x-kde-passwordManagerHint")};

    const auto window = [&] {
        const xcb_window_t id = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, id, screens.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        return id;
    };
    std::vector<Owner> owners(mode == "switch-owner" ? 2 : 1);
    owners[0] = Owner {window(), argv[2], mode.find("hint") != std::string::npos};
    if (owners.size() == 2)
        owners[1] = Owner {window(), argc > 3 ? argv[3] : argv[2], true};
    const auto take = [&](Owner& owner) {
        xcb_set_selection_owner(connection, owner.window, atoms.clipboard, XCB_CURRENT_TIME);
        owner.owns = true;
    };
    take(owners[0]);
    xcb_get_selection_owner_reply_t* check =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atoms.clipboard), nullptr);
    const bool holding = check && check->owner == owners[0].window;
    std::free(check);
    if (!holding) {
        std::fputs("could not take the clipboard\n", stderr);
        return 4;
    }
    std::printf("owned\n");
    std::fflush(stdout);

    // Hint requests answered late, in slow-hint mode.
    std::vector<std::pair<Clock::time_point, xcb_selection_request_event_t>> late;
    const Clock::time_point end = Clock::now() + std::chrono::minutes(2);
    bool switched = false;
    while (Clock::now() < end) {
        for (auto it = late.begin(); it != late.end();) {
            if (Clock::now() < it->first) {
                ++it;
                continue;
            }
            put(it->second, atoms.utf8, 8, "secret", 6);
            answer(it->second, it->second.property);
            it = late.erase(it);
        }
        xcb_generic_event_t* event = xcb_poll_for_event(connection);
        if (!event) {
            if (xcb_connection_has_error(connection))
                return 5;
            pollfd readable {xcb_get_file_descriptor(connection), POLLIN, 0};
            ::poll(&readable, 1, 50);
            continue;
        }
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_SELECTION_CLEAR) {
            const auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(event);
            bool anyOwns = false;
            for (Owner& owner : owners) {
                if (owner.window == clear->owner)
                    owner.owns = false;
                anyOwns = anyOwns || owner.owns;
            }
            std::free(event);
            if (!anyOwns)
                return 0;
            continue;
        }
        if (type != XCB_SELECTION_REQUEST) {
            std::free(event);
            continue;
        }
        const xcb_selection_request_event_t request = *reinterpret_cast<xcb_selection_request_event_t*>(event);
        std::free(event);
        Owner* owner = nullptr;
        for (Owner& candidate : owners)
            if (candidate.window == request.owner)
                owner = &candidate;
        if (!owner) {
            answer(request, XCB_ATOM_NONE);
            continue;
        }
        const xcb_atom_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
        if (request.target == atoms.targets) {
            std::vector<xcb_atom_t> offered {atoms.targets, atoms.utf8, XCB_ATOM_STRING, atoms.textPlainUtf8, atoms.textPlain};
            if (owner->hint)
                offered.push_back(atoms.hint);
            put(request, XCB_ATOM_ATOM, 32, offered.data(), static_cast<uint32_t>(offered.size()));
            if (owners.size() == 2 && owner == &owners[0] && !switched) {
                // The second owner takes over before the reader hears of the first one's types.
                switched = true;
                take(owners[1]);
                xcb_get_selection_owner_reply_t* done = xcb_get_selection_owner_reply(
                    connection, xcb_get_selection_owner(connection, atoms.clipboard), nullptr);
                std::free(done);
            }
            answer(request, property);
        } else if (request.target == atoms.hint && owner->hint) {
            if (mode == "slow-hint") {
                late.emplace_back(Clock::now() + std::chrono::seconds(6), request);
            } else if (mode == "empty-hint") {
                put(request, atoms.utf8, 8, "", 0);
                answer(request, property);
            } else if (mode == "unreadable-hint") {
                answer(request, XCB_ATOM_NONE);
            } else {
                put(request, atoms.utf8, 8, "secret", 6);
                answer(request, property);
            }
        } else if (request.target == atoms.utf8 || request.target == XCB_ATOM_STRING
                   || request.target == atoms.textPlainUtf8 || request.target == atoms.textPlain) {
            // After the switch the text is the second owner's, whichever window is asked: what a
            // reader that trusted the first owner's types would get.
            const Owner& holder = owners.size() == 2 && switched ? owners[1] : *owner;
            put(request, request.target, 8, holder.text.data(), static_cast<uint32_t>(holder.text.size()));
            answer(request, property);
        } else {
            answer(request, XCB_ATOM_NONE);
        }
    }
    return 0;
}
