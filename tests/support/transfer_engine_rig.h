#pragma once

#include "app/core/platform/preference_store.h"
#include "app/core/services/device_identity/device_fingerprint.h"
#include "app/core/services/download_token_manager.h"
#include "app/core/services/file_service/file_service.h"
#include "app/core/services/message_store_service.h"
#include "app/core/services/web_server/device_manager_service.h"
#include "app/core/services/web_server/discovery_service.h"
#include "app/core/utils/path_manager.h"
#include "tests/support/device_keys.h"
#include "tests/support/scripted_transfer_link.h"
#include "tests/support/virtual_clock.h"

#include <QTemporaryDir>

#include <functional>

namespace tavlimo::test {

// This device's file-transfer engine as start-up composes it (FileService with its folders, the
// message store and real keys), in virtual time, with the LAN server replaced by a scripted
// link so the test plays the other device "peer", whose key the link reports as presented.
struct TransferEngineRig {
    static inline const QString kPeer = QStringLiteral("peer");

    TransferEngineRig();

    // Advances virtual time by `step` until `condition` holds (false after `maxSteps`); chunk
    // encoders that run in workers finish within each step.
    bool runUntil(const std::function<bool()>& condition, Clock::Duration step = Clock::Duration(20),
                  int maxSteps = 20000);
    void settle();
    // A file of random bytes in the rig's own folder.
    QString makeFile(const QString& name, qint64 size);
    // The transfer id of the newest file message of the peer's chat.
    QString lastTransferId() const;
    std::optional<MessageFileModel> filePart(const QString& transferId) const;
    // Answers each "file_info" with an acknowledgement from `from` (the peer unless changed).
    void acknowledgeAnnouncements(const QString& from = kPeer, bool accepted = true);

    VirtualClock clock;
    QTemporaryDir folder;
    DeviceKeys keys{clock};
    DeviceKeys peerKeys{clock};
    ScriptedTransferLink link;
    PathManager paths{folder.path() + QStringLiteral("/documents"), folder.path() + QStringLiteral("/tmp")};
    MessageStoreService store{[this] { return link.deviceId; }, nullptr};
    MemoryPreferenceStore preferences;
    DiscoveryService discovery{clock};
    DeviceManagerService devices{{&preferences, &discovery, &clock, DeviceFingerprint::shortId, {}}};
    DownloadTokenManager tokens{clock};
    FileService files{{link, keys.crypto, paths, store, tokens, devices, clock}};
};

} // namespace tavlimo::test
