#pragma once

namespace tavlimo {

class ConnectionVerificationService;
class MessageHandlerService;
class WebServerService;

// Plugs admission and the inbound pipeline into the server facade: every admitted socket goes
// to the verification service, every frame to the pipeline, every ended connection to the
// verification bookkeeping; the verification service's hooks reach back into the registry.
class AdmissionWiring {
public:
    static void connect(
        WebServerService& server, ConnectionVerificationService& verification, MessageHandlerService& pipeline);
};

} // namespace tavlimo
