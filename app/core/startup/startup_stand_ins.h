#pragma once

// Temporary stand-ins for services that start-up and the root view call and that are being
// built elsewhere. Each keeps the name and call shape of the real service in its own
// namespace, so nothing collides when the real one arrives; production_startup.cpp is the only
// user and switches over one by one.

#include <functional>

namespace tavlimo::standin {

// Only the background-transfer callback list, which the server facade does not have yet.
class WebServerService {
public:
    static WebServerService& instance();
    void addBackgroundTransferCallback(std::function<void(bool)> callback);
};

} // namespace tavlimo::standin
